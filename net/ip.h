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

}  // namespace net

#endif  // NET_IP_H_
