// loopback.h - the one rule of which addresses reach only this machine: localhost, any
// 127.x.y.z and ::1. A listener or server bound elsewhere can be reached by others, which
// every command that binds one warns of.
#ifndef QEL_HOST_BASE_LOOPBACK_H
#define QEL_HOST_BASE_LOOPBACK_H

#include <string_view>

namespace qel::host {

bool is_loopback_host(std::string_view host);

}  // namespace qel::host

#endif
