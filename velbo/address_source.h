// Where a family's public address comes from: a local interface, read with
// no request at all, or a list of address echoes asked in order.
#ifndef VELBO_ADDRESS_SOURCE_H_
#define VELBO_ADDRESS_SOURCE_H_

#include <functional>
#include <string>

#include "base/error.h"
#include "net/ip.h"
#include "velbo/settings.h"

namespace velbo {

// Stores in *ip, in canonical text, the first address of `family` on the
// local interface `name` (getifaddrs) that the internet can reach
// (net::NonPublicReason; `allow_private` lets the private and unique-local
// classes through, as for an echo's answer). On failure clears *ip and
// returns a kNetwork error: "interfaces cannot be read: <reason>", "no
// interface "<name>"", or "interface "<name>" has no public IPv4 address"
// (IPv6 likewise), with the first address it passed over and why, when there
// was one. Safe from several threads.
base::Error ReadInterfaceAddress(const std::string& name, RecordType family,
                                 bool allow_private, std::string* ip);

// Told of each echo that failed, and why, before the next one is asked.
using EchoFailed =
    std::function<void(const std::string& url, const base::Error& error)>;

// Stores in *ip the public address of `family` from `config`'s source for
// it, and in *source what gave it, for the detail log: "interface "<name>""
// when the family's interface is set (no echo is asked then), else the echo's
// URL with its user name and password masked. The echoes (Ipv4Echo or
// Ipv6Echo) are asked in order until one answers an address of the family
// that the probe accepts; `failed` (when given) hears of each one that did
// not. On failure clears both and returns the error of the last source
// tried: the interface's, the last echo's, or a kNetwork error "no address
// echo" for an empty list. Safe from several threads.
base::Error FindPublicAddress(const Config& config, RecordType family,
                              std::string* ip, std::string* source,
                              const EchoFailed& failed = nullptr);

// The address whose first 64 bits are `address`'s (its /64 prefix) and whose
// last 64 are `suffix`'s (an interface ID). Safe from several threads.
net::IpAddress JoinSuffix(const net::IpAddress& address,
                          const net::IpAddress& suffix);

}  // namespace velbo

#endif  // VELBO_ADDRESS_SOURCE_H_
