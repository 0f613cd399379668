#include "net/tls.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "net/trust_store.h"

namespace net {
namespace {

// The system's bundle, as the store reads it without SSL_CERT_FILE; empty
// when the system has none.
std::string SystemBundle() {
  const TrustSources fixed =
      DefaultTrustSources([](const char*) -> const char* { return nullptr; });
  std::string pem;
  (void)LoadTrustStore({fixed.files, {}}, &pem);
  return pem;
}

// The system bundle in the TLS library's own form: each certificate the
// library reads is kept once, and blocks it cannot read are left out without
// losing the others.
TEST(TrustAnchorsTest, KeepsEveryReadableCertificate) {
  const std::string system = SystemBundle();
  if (system.empty()) GTEST_SKIP() << "no system trust store";
  std::size_t blocks = 0;
  std::string_view rest = system, block;
  while (NextCertificate(&rest, &block)) ++blocks;
  const std::string garbage =
      "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n"
      "-----END CERTIFICATE-----\n";
  EXPECT_EQ(0u, TrustAnchors("").size());
  EXPECT_EQ(0u, TrustAnchors(garbage).size());
  const std::size_t kept = TrustAnchors(system).size();
  // The router builds' TLS library is trimmed, and may not read a CA that
  // uses a curve it leaves out; nearly all must be kept.
  EXPECT_LE(kept, blocks);
  EXPECT_GT(kept, blocks * 9 / 10);
  EXPECT_EQ(kept, TrustAnchors(garbage + system + garbage).size());
}

}  // namespace
}  // namespace net
