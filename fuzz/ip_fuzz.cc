// Address parsing, canonical text and the reachability check. Properties:
// the canonical text of a parsed address parses back to the same address and
// is its own canonical text; every address the C library's inet_pton reads,
// net::ParseIp reads the same (net::ParseIp is the more lenient: it also
// allows leading zeros); net::NonPublicReason gives one of its reasons, and
// agrees with the C library's address class macros wherever they say
// something.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/ip.h"

namespace {

// The reason net::NonPublicReason gives must be one of its documented texts
// and fit the address class the C library sees.
void CheckReason(const net::IpAddress& ip) {
  static const std::set<std::string_view> kReasons = {
      "unspecified", "this network", "loopback",     "link-local",
      "private",     "shared",       "benchmarking", "multicast",
      "broadcast",   "unique-local", "site-local",   "reserved"};
  const char* reason_text = net::NonPublicReason(ip);
  const std::string_view reason = reason_text ? reason_text : "public";
  FUZZ_CHECK(reason == "public" || kReasons.contains(reason));
  FUZZ_CHECK(net::IsLoopbackIp(ip) == (reason == "loopback"));

  in6_addr v6;
  std::memcpy(&v6, ip.data(), 16);
  FUZZ_CHECK(net::IsIpv4(ip) == IN6_IS_ADDR_V4MAPPED(&v6));
  if (net::IsIpv4(ip)) {
    in_addr_t v4;
    std::memcpy(&v4, ip.data() + 12, 4);
    v4 = ntohl(v4);
    if (v4 == INADDR_ANY) FUZZ_CHECK(reason == "unspecified");
    if (v4 == INADDR_BROADCAST) FUZZ_CHECK(reason == "broadcast");
    if (v4 >> 24 == IN_LOOPBACKNET) FUZZ_CHECK(reason == "loopback");
    if (IN_MULTICAST(v4)) FUZZ_CHECK(reason == "multicast");
    if (IN_BADCLASS(v4) && v4 != INADDR_BROADCAST) {
      FUZZ_CHECK(reason == "reserved");
    }
    return;
  }
  if (IN6_IS_ADDR_UNSPECIFIED(&v6)) FUZZ_CHECK(reason == "unspecified");
  if (IN6_IS_ADDR_LOOPBACK(&v6)) FUZZ_CHECK(reason == "loopback");
  if (IN6_IS_ADDR_LINKLOCAL(&v6)) FUZZ_CHECK(reason == "link-local");
  if (IN6_IS_ADDR_SITELOCAL(&v6)) FUZZ_CHECK(reason == "site-local");
  if (IN6_IS_ADDR_MULTICAST(&v6)) FUZZ_CHECK(reason == "multicast");
  if (IN6_IS_ADDR_V4COMPAT(&v6)) FUZZ_CHECK(reason == "reserved");
  // Global unicast is 2000::/3: nothing outside it is public.
  if ((ip[0] & 0xE0) != 0x20) FUZZ_CHECK(reason != "public");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string text(velbo::fuzz::AsText(data, size));
  const std::optional<net::IpAddress> ip = net::ParseIp(text);

  // inet_pton reads a C string: only texts without NUL are comparable.
  if (text.find('\0') == std::string::npos) {
    unsigned char v4[4];
    unsigned char v6[16];
    if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
      FUZZ_CHECK(ip.has_value());
      net::IpAddress want = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
      std::memcpy(want.data() + 12, v4, 4);
      FUZZ_CHECK(*ip == want);
    } else if (inet_pton(AF_INET6, text.c_str(), v6) == 1) {
      FUZZ_CHECK(ip.has_value());
      FUZZ_CHECK(std::memcmp(ip->data(), v6, 16) == 0);
    }
  }
  if (!ip) return 0;

  const std::string canonical = net::FormatIp(*ip);
  const std::optional<net::IpAddress> back = net::ParseIp(canonical);
  if (!back || *back != *ip || net::FormatIp(*back) != canonical) {
    velbo::fuzz::PrintEscaped("input", text);
    velbo::fuzz::PrintEscaped("canonical", canonical);
    FUZZ_CHECK(false);
  }
  // The canonical text is what inet_pton reads too, to the same address.
  unsigned char raw[16];
  if (canonical.find(':') == std::string::npos) {
    FUZZ_CHECK(inet_pton(AF_INET, canonical.c_str(), raw) == 1);
    FUZZ_CHECK(std::memcmp(ip->data() + 12, raw, 4) == 0);
  } else {
    FUZZ_CHECK(inet_pton(AF_INET6, canonical.c_str(), raw) == 1);
    FUZZ_CHECK(std::memcmp(ip->data(), raw, 16) == 0);
  }
  CheckReason(*ip);
  return 0;
}
