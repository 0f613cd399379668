// IP address text: parsing of the IPv4 and IPv6 forms and canonical text.
#ifndef NET_IP_H_
#define NET_IP_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net {

// An IP address as 128 bits, network byte order. An IPv4 address is held in
// its IPv4-mapped form (::ffff:a.b.c.d), so both spellings compare equal.
using IpAddress = std::array<std::uint8_t, 16>;

// Parses `text`, taken as a whole with nothing around it. Its first "." or ":"
// picks the form: IPv4 is four dotted decimal parts of value 0 to 255
// (leading zeros allowed, read as decimal); IPv6 is the RFC 4291 text form,
// hexadecimal groups of value at most FFFF (leading zeros allowed), at most
// one "::" standing for one or more zero groups, and an optional IPv4 tail.
// Returns nullopt for anything else: zones, brackets, ports, prefix lengths,
// surrounding blanks. Safe from several threads.
std::optional<IpAddress> ParseIp(std::string_view text);

// Returns the canonical text of `address`: dotted decimal for IPv4 and
// IPv4-mapped addresses; otherwise eight lower-case hexadecimal groups
// without leading zeros, the longest run of two or more zero groups (the
// first on ties) written "::". Safe from several threads.
std::string FormatIp(const IpAddress& address);

// True for the loopback addresses: 127.0.0.0/8 (also IPv4-mapped) and ::1.
bool IsLoopbackIp(const IpAddress& address);

// True for an IPv4 address, that is one held IPv4-mapped.
bool IsIpv4(const IpAddress& address);

// Returns nullptr when `address` can be reached from the internet; otherwise
// a short reason, for the detail log: "unspecified" (0.0.0.0, ::), "this
// network" (the rest of 0.0.0.0/8), "loopback" (127.0.0.0/8, ::1),
// "link-local" (169.254.0.0/16, fe80::/10), "private" (10.0.0.0/8,
// 172.16.0.0/12, 192.168.0.0/16), "shared" (100.64.0.0/10), "benchmarking"
// (198.18.0.0/15, 2001:2::/48), "multicast" (224.0.0.0/4, ff00::/8),
// "broadcast" (255.255.255.255), "unique-local" (fc00::/7), "site-local"
// (fec0::/10), or "reserved": the rest of 240.0.0.0/4, and every IPv6
// address outside 2000::/3, the only block global unicast addresses are
// given from (IPv4-compatible and NAT64 addresses included). The
// documentation ranges 192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24 and
// 2001:db8::/32 count as reachable: examples and tests use them as public
// addresses. Safe from several threads.
const char* NonPublicReason(const IpAddress& address);

}  // namespace net

#endif  // NET_IP_H_
