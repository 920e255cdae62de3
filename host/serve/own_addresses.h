// own_addresses.h - the addresses this machine's interfaces hold (IPv4 and IPv6, as
// inet_ntop writes them, without an IPv6 zone), for a server bound to every address
// (--bind 0.0.0.0 or ::) to know a request sent to one of them as sent to itself.
#ifndef QEL_HOST_SERVE_OWN_ADDRESSES_H
#define QEL_HOST_SERVE_OWN_ADDRESSES_H

#include <set>
#include <string>

namespace qel::host::serve {

// Empty where the interfaces cannot be listed.
std::set<std::string> machine_addresses();

// 0.0.0.0 or :: (written any way inet_pton reads it): every address of the machine.
bool is_every_address(const std::string& bind);

}  // namespace qel::host::serve

#endif
