#include "host/serve/own_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

namespace qel::host::serve {

std::set<std::string> machine_addresses() {
    std::set<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        const void* bytes = nullptr;
        if (a->ifa_addr->sa_family == AF_INET) bytes = &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr;
        if (a->ifa_addr->sa_family == AF_INET6) bytes = &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr;
        if (bytes && ::inet_ntop(a->ifa_addr->sa_family, bytes, text, sizeof text)) out.insert(text);
    }
    ::freeifaddrs(list);
    return out;
}

bool is_every_address(const std::string& bind) {
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, bind.c_str(), &v4) == 1) return v4.s_addr == htonl(INADDR_ANY);
    if (::inet_pton(AF_INET6, bind.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_any, sizeof v6) == 0;
    return false;
}

}  // namespace qel::host::serve
