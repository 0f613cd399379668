#include "net/transport.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/support/temp_dir.h"
#include "net/cert_index.h"
#include "net/tls.h"

namespace net {
namespace {

Getenv FakeEnv(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(ProxyTest, ReadPrefersUpperCaseAndSkipsEmpty) {
  ProxyConfig c = ReadProxyConfig(FakeEnv({{"HTTP_PROXY", "http://up:1"},
                                           {"http_proxy", "http://low:1"},
                                           {"HTTPS_PROXY", ""},
                                           {"https_proxy", "http://low:2"},
                                           {"no_proxy", "a.test"}}));
  EXPECT_EQ("http://up:1", c.http);
  EXPECT_EQ("http://low:2", c.https);
  EXPECT_EQ("a.test", c.no_proxy);
  EXPECT_EQ("", ReadProxyConfig(FakeEnv({})).http);
}

TEST(ProxyTest, Choose) {
  const ProxyConfig both{"http://h:1", "http://s:2", ""};
  const ProxyConfig http_only{"http://h:1", "", ""};
  const ProxyConfig https_only{"", "http://s:2", ""};
  auto excluding = [](std::string list) {
    return ProxyConfig{"http://h:1", "http://s:2", std::move(list)};
  };
  static const struct {
    ProxyConfig config;
    const char* scheme;
    const char* host;
    const char* want;
  } kCases[] = {
      {both, "http", "example.test", "http://h:1"},
      {both, "https", "example.test", "http://s:2"},
      {both, "HTTPS", "example.test", "http://s:2"},
      {http_only, "https", "example.test", "http://h:1"},
      {https_only, "http", "example.test", ""},
      {ProxyConfig{}, "https", "example.test", ""},
      // Loopback and localhost always go direct.
      {both, "http", "localhost", ""},
      {both, "https", "LocalHost", ""},
      {both, "http", "127.0.0.1", ""},
      {both, "http", "127.1.2.3", ""},
      {both, "http", "[::1]", ""},
      {both, "http", "::1", ""},
      {both, "http", "velbo.localhost", "http://h:1"},
      {both, "http", "128.0.0.1", "http://h:1"},
      // The exclusion list.
      {excluding("*"), "https", "example.test", ""},
      {excluding("example.test"), "https", "example.test", ""},
      {excluding("example.test"), "https", "api.example.test", ""},
      {excluding("example.test"), "https", "badexample.test", "http://s:2"},
      {excluding(".example.test"), "https", "api.example.test", ""},
      {excluding(".example.test"), "https", "example.test", "http://s:2"},
      {excluding("other.test, EXAMPLE.test ,x"), "http", "Example.Test", ""},
      {excluding("other.test,,x"), "http", "example.test", "http://h:1"},
      {excluding("a.test"), "http", "test", "http://h:1"},
      // A subdomain needs a non-empty label before the entry.
      {excluding("com"), "https", ".com", "http://s:2"},
      {excluding("com"), "https", "a.com", ""},
      {excluding("example.test"), "https", ".example.test", "http://s:2"},
      {excluding("example.test"), "https", "a..example.test", "http://s:2"},
      {excluding(".example.test"), "https", "..example.test", "http://s:2"},
      {excluding(".example.test"), "https", "a.b.example.test", ""},
      {excluding("192.0.2.1"), "http", "192.0.2.1", ""},
      {excluding("192.0.2.1"), "http", "192.0.2.10", "http://h:1"},
      {excluding("2001:db8::1"), "http", "[2001:DB8:0::1]", ""},
      {excluding("[2001:db8::1]"), "http", "[2001:db8::1]", ""},
      {excluding("2.1"), "http", "192.0.2.1", "http://h:1"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want, ChooseProxy(c.config, c.scheme, c.host))
        << c.scheme << "://" << c.host << " NO_PROXY=" << c.config.no_proxy;
  }
}

TEST(TrustStoreTest, DefaultSources) {
  TrustSources fixed = DefaultTrustSources(FakeEnv({}));
  ASSERT_EQ(5u, fixed.files.size());
  EXPECT_EQ("/etc/ssl/certs/ca-certificates.crt", fixed.files[0]);
  ASSERT_EQ(6u, fixed.dirs.size());
  EXPECT_EQ("/etc/ssl/certs", fixed.dirs[0]);
  TrustSources named = DefaultTrustSources(
      FakeEnv({{"SSL_CERT_FILE", "/x/ca.pem"}, {"SSL_CERT_DIR", "/x/dir"}}));
  EXPECT_EQ(std::vector<std::string>{"/x/ca.pem"}, named.files);
  EXPECT_EQ(std::vector<std::string>{"/x/dir"}, named.dirs);
}

// A scratch directory removed at the end of the test.
class TrustStoreFiles : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    return tmp_.Write(name, text);
  }

  static std::string Cert(const std::string& payload) {
    return "-----BEGIN CERTIFICATE-----\n" + payload +
           "\n-----END CERTIFICATE-----\n";
  }

  test_support::TempDir tmp_;
  const std::string root_ = tmp_.path();
};

TEST_F(TrustStoreFiles, JoinsFileAndDirectoryWithoutDuplicates) {
  std::string bundle =
      Write("bundle.crt", "junk\n" + Cert("AAAA") + "text between\r\n" +
                              "-----BEGIN CERTIFICATE-----\r\nBBBB\r\n"
                              "-----END CERTIFICATE-----\r\n" +
                              "-----BEGIN PRIVATE KEY-----\nKKKK\n"
                              "-----END PRIVATE KEY-----\n");
  Write("dir/a.pem", Cert("BBBB"));  // the bundle's, with LF line ends
  Write("dir/b.pem", Cert("CCCC") + Cert("AAAA"));
  Write("dir/sub/c.pem", Cert("DDDD"));  // subdirectories are not read
  std::filesystem::create_symlink(root_ + "/dir/b.pem", root_ + "/dir/link.0");

  std::string store =
      LoadTrustStore({{root_ + "/missing.crt", bundle}, {root_ + "/dir"}});
  EXPECT_EQ(Cert("AAAA") + Cert("BBBB") + Cert("CCCC"), store);
}

TEST_F(TrustStoreFiles, FirstReadableFileAndFirstYieldingDirectory) {
  std::string first = Write("first.crt", "no certificate here\n");
  std::string second = Write("second.crt", Cert("BBBB"));
  Write("empty/readme.txt", "nothing");
  Write("certs/x.pem", Cert("CCCC"));
  Write("later/y.pem", Cert("DDDD"));
  // The first readable file counts even when it holds no certificate; the
  // directories are tried until one yields a certificate.
  EXPECT_EQ(Cert("CCCC"),
            LoadTrustStore({{first, second},
                            {root_ + "/none", root_ + "/empty",
                             root_ + "/certs", root_ + "/later"}}));
  EXPECT_EQ("", LoadTrustStore({{root_ + "/none.crt"}, {root_ + "/none"}}));
}

TEST(TrustStoreTest, SystemStoreIsDeduplicated) {
  // Debian's directory holds links to the same certificates as its bundle.
  std::string store = LoadTrustStore(DefaultTrustSources(FakeEnv({})));
  if (store.empty()) GTEST_SKIP() << "no system trust store";
  std::string bundle_only = LoadTrustStore(
      {DefaultTrustSources(FakeEnv({})).files, {"/nonexistent"}});
  EXPECT_GE(store.size(), bundle_only.size());
  EXPECT_LT(store.size(), bundle_only.size() * 11 / 10);
}

// The system bundle in the TLS library's own form: each certificate the
// library reads is kept once, and blocks it cannot read are left out without
// losing the others.
TEST(TrustAnchorsTest, KeepsEveryReadableCertificate) {
  std::string system =
      LoadTrustStore({DefaultTrustSources(FakeEnv({})).files, {}});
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
