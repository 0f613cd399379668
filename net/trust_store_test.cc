#include "net/trust_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "tests/support/temp_dir.h"

namespace net {
namespace {

using base::ErrorKind;

// An environment holding exactly `vars`.
Getenv FakeEnv(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

// The store of `sources`; "error: <kind>" when it failed.
std::string Load(const TrustSources& sources) {
  std::string pem = "before";
  base::Error error = LoadTrustStore(sources, &pem);
  if (!error.ok()) {
    EXPECT_EQ("", pem);
    return std::string("error: ") + base::ErrorKindName(error.kind());
  }
  return pem;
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
  TrustSources empty = DefaultTrustSources(
      FakeEnv({{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}}));
  EXPECT_EQ(fixed.files, empty.files);
  EXPECT_EQ(fixed.dirs, empty.dirs);
}

TEST(TrustStoreTest, NextCertificate) {
  static const struct {
    const char* in;
    const char* want;  // the blocks found, joined by "|"
  } kCases[] = {
      {"", ""},
      {"no markers", ""},
      {"x-----BEGIN CERTIFICATE-----A-----END CERTIFICATE-----y",
       "-----BEGIN CERTIFICATE-----A-----END CERTIFICATE-----"},
      {"-----BEGIN CERTIFICATE-----A-----END CERTIFICATE----------BEGIN "
       "CERTIFICATE-----B-----END CERTIFICATE-----",
       "-----BEGIN CERTIFICATE-----A-----END CERTIFICATE-----|"
       "-----BEGIN CERTIFICATE-----B-----END CERTIFICATE-----"},
      // An unfinished block ends the text; an end without a begin is text.
      {"-----END CERTIFICATE----------BEGIN CERTIFICATE-----A", ""},
      {"-----BEGIN PRIVATE KEY-----K-----END PRIVATE KEY-----", ""},
  };
  for (const auto& c : kCases) {
    std::string_view pem = c.in, block;
    std::string got;
    while (NextCertificate(&pem, &block)) {
      if (!got.empty()) got += '|';
      got += block;
    }
    EXPECT_EQ(c.want, got) << c.in;
  }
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

  // Distinct certificate blocks filling about `size` bytes; `tag` keeps them
  // apart from those of other calls.
  static std::string Certs(std::size_t size, char tag) {
    std::string text;
    for (int i = 0; text.size() < size; ++i) {
      text += Cert(std::string(1, tag) + std::to_string(i) +
                   std::string(1000, 'A'));
    }
    return text;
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

  EXPECT_EQ(Cert("AAAA") + Cert("BBBB") + Cert("CCCC"),
            Load({{root_ + "/missing.crt", bundle}, {root_ + "/dir"}}));
}

TEST_F(TrustStoreFiles, FirstReadableFileAndFirstYieldingDirectory) {
  std::string first = Write("first.crt", "no certificate here\n");
  std::string second = Write("second.crt", Cert("BBBB"));
  Write("empty/readme.txt", "nothing");
  Write("certs/x.pem", Cert("CCCC"));
  Write("later/y.pem", Cert("DDDD"));
  // The first readable file counts even when it holds no certificate; the
  // directories are tried until one yields a certificate.
  EXPECT_EQ(Cert("CCCC"), Load({{first, second},
                                {root_ + "/none", root_ + "/empty",
                                 root_ + "/certs", root_ + "/later"}}));
  EXPECT_EQ("error: settings",
            Load({{root_ + "/none.crt"}, {root_ + "/none"}}));
  EXPECT_EQ("error: settings", Load({{first}, {root_ + "/empty"}}));
  EXPECT_EQ("error: settings", Load({}));
}

// A file that is no regular file or is beyond a bound is refused like a
// missing one, at once: the next source is tried, and a store left without
// a certificate fails, of kind kTooLarge when a bound refused a file.
TEST_F(TrustStoreFiles, RefusesFilesWithoutWaitingOrReadingWithoutEnd) {
  const std::string fifo = root_ + "/fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::string over =
      Write("over.pem", Certs(kMaxTrustFileBytes + 1, 'o'));
  const std::string at_bound =
      Write("at_bound.pem", Certs(kMaxTrustFileBytes - 2000, 'b'));
  const std::string dir = root_ + "/dir";
  Write("dir/c.pem", Cert("CCCC"));
  Write("notes.txt", "no certificate");
  const struct {
    std::string file;
    std::string want_alone;   // with no directory: the error's kind
    std::string want_reason;  // what the error says of the file
  } kCases[] = {
      {fifo, "error: settings", "not a regular file"},
      {"/dev/zero", "error: settings", "not a regular file"},
      {root_, "error: settings", std::system_category().message(EISDIR)},
      {root_ + "/missing.pem", "error: settings",
       std::system_category().message(ENOENT)},
      {over, "error: too large", std::system_category().message(EFBIG)},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want_alone, Load({{c.file}, {root_ + "/none"}})) << c.file;
    EXPECT_EQ(Cert("CCCC"), Load({{c.file}, {dir}})) << c.file;
    std::string pem;
    const base::Error error = LoadTrustStore({{c.file}, {}}, &pem);
    EXPECT_NE(std::string::npos,
              error.message().find(base::Quote(c.file) + ": " + c.want_reason))
        << c.file << ": " << error.message();
  }
  const std::string within = Load({{at_bound}, {}});
  EXPECT_GT(within.size(), kMaxTrustFileBytes - 2000);
  EXPECT_LE(within.size(), kMaxTrustFileBytes);
}

// The store as a whole is bounded too: once a file's bytes would take it past
// kMaxTrustStoreBytes, that file is refused, and the files before it stay.
TEST_F(TrustStoreFiles, StoreIsBounded) {
  const std::size_t third = kMaxTrustStoreBytes * 3 / 8;
  Write("dir/1.pem", Certs(third, 'a'));
  Write("dir/2.pem", Certs(third, 'b'));
  Write("dir/3.pem", Certs(third, 'c'));
  const std::string store = Load({{}, {root_ + "/dir"}});
  EXPECT_LE(store.size(), kMaxTrustStoreBytes);
  EXPECT_NE(std::string::npos, store.find(Cert("a0" + std::string(1000, 'A'))));
  EXPECT_NE(std::string::npos, store.find(Cert("b0" + std::string(1000, 'A'))));
  EXPECT_EQ(std::string::npos, store.find(Cert("c0" + std::string(1000, 'A'))));

  // Blocks the store holds already take no room again.
  Write("dups/1.pem", Certs(third, 'a'));
  Write("dups/2.pem", Certs(third, 'a'));
  Write("dups/3.pem", Certs(third, 'b'));
  const std::string deduplicated = Load({{}, {root_ + "/dups"}});
  EXPECT_NE(std::string::npos,
            deduplicated.find(Cert("b0" + std::string(1000, 'A'))));
}

TEST(TrustStoreTest, SystemStoreIsDeduplicated) {
  // Debian's directory holds links to the same certificates as its bundle.
  std::string store;
  if (!LoadTrustStore(DefaultTrustSources(FakeEnv({})), &store).ok()) {
    GTEST_SKIP() << "no system trust store";
  }
  std::string bundle_only;
  ASSERT_TRUE(
      LoadTrustStore({DefaultTrustSources(FakeEnv({})).files, {"/nonexistent"}},
                     &bundle_only)
          .ok());
  EXPECT_GE(store.size(), bundle_only.size());
  EXPECT_LT(store.size(), bundle_only.size() * 11 / 10);
}

}  // namespace
}  // namespace net
