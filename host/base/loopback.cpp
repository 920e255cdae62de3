#include "host/base/loopback.h"

namespace qel::host {

bool is_loopback_host(std::string_view host) {
    return host == "localhost" || host == "::1" || host.substr(0, 4) == "127.";
}

}  // namespace qel::host
