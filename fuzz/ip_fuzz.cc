// Address parsing and canonical text. Properties: the canonical text of a
// parsed address parses back to the same address and is its own canonical
// text; every address the C library's inet_pton reads, net::ParseIp reads the
// same (net::ParseIp is the more lenient: it also allows leading zeros).
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "net/ip.h"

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
  (void)net::IsLoopbackIp(*ip);
  return 0;
}
