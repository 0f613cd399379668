#include "net/cert_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace net {
namespace {

// A DER Name holding one common name of the given string type.
std::string CommonName(unsigned char tag, const std::string& value) {
  std::string atv = std::string("\x06\x03\x55\x04\x03", 5) +
                    static_cast<char>(tag) + static_cast<char>(value.size()) +
                    value;
  std::string rdn =
      "\x30" + std::string(1, static_cast<char>(atv.size())) + atv;
  std::string set =
      "\x31" + std::string(1, static_cast<char>(rdn.size())) + rdn;
  return "\x30" + std::string(1, static_cast<char>(set.size())) + set;
}

uint64_t Hash(const std::string& name) {
  return CertificateIndex::NameHash(
      reinterpret_cast<const unsigned char*>(name.data()), name.size());
}

// Names a TLS library takes as equal must meet in the index, or a trusted
// issuer would never be offered to the handshake.
TEST(CertificateIndexTest, NamesEqualToTlsLibrariesHashAlike) {
  using namespace std::string_view_literals;
  static const struct {
    unsigned char tag;
    std::string_view value;
    bool same;
  } kCases[] = {
      {0x13, "Velbo Root CA", true},    // PrintableString
      {0x0c, "Velbo Root CA", true},    // UTF8String
      {0x0c, "VELBO ROOT CA", true},    // letters without case
      {0x0c, "Velbo  Root CA ", true},  // white space
      {0x1e, "\0V\0e\0l\0b\0o\0 \0R\0o\0o\0t\0 \0C\0A"sv, true},  // BMPString
      {0x0c, "Velbo Root CA 2", false},
      {0x0c, "Velbo Roat CA", false},
  };
  const uint64_t want = Hash(CommonName(0x13, "Velbo Root CA"));
  for (const auto& c : kCases) {
    EXPECT_EQ(c.same, Hash(CommonName(c.tag, std::string(c.value))) == want)
        << int{c.tag} << " " << c.value;
  }
}

}  // namespace
}  // namespace net
