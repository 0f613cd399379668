#include "velbo/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tesma/tesma.h"
#include "tests/support/temp_dir.h"

namespace velbo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using test_support::TempDir;

Config ConfigOf(const std::string& content) {
  TempDir dir;
  return GetIniConfig(dir.Write("velbo.ini", content));
}

// The lines of the worked example; `with_token` drops line 3 when false.
std::string WorkedExample(bool with_token) {
  return std::string(
             "[common]\n"
             "id = 13490\n") +
         (with_token ? "token = 6b5976c68aba5b14a0558b77c17c3932\n" : "") +
         "[domain<home>]\n"
         "domain = example.com\n"
         "prefix = home\n"
         "[domain<office>]\n"
         "prefix = office\n"
         "domain = example.org\n"
         "[domain<spare>]\n"
         "domain = example.net\n"
         "[Domain<lab>]\n"
         "domain = example.com\n"
         "prefix = lab\n";
}

TEST(GetIniConfigTest, WorkedExample) {
  Config config = ConfigOf(WorkedExample(true));
  EXPECT_EQ("13490,6b5976c68aba5b14a0558b77c17c3932", config.LoginToken);
  EXPECT_THAT(config.DomainList,
              ElementsAre(DomainConfig{"example.com", "home"},
                          DomainConfig{"example.org", "office"}));
  EXPECT_FALSE(config.Empty());

  Config no_token = ConfigOf(WorkedExample(false));
  EXPECT_EQ("", no_token.LoginToken);
  EXPECT_EQ(2u, no_token.DomainList.size());
  EXPECT_TRUE(no_token.Empty());
}

TEST(GetIniConfigTest, SectionFilter) {
  static const struct {
    const char* name;
    bool accepted;
  } kCases[] = {
      {"domain<home>", true},   {"domain<1>", true},
      {"domain<>>", true},      {"domain<a b>", true},
      {"domain<>", false},      {"Domain<lab>", false},
      {"domain <home>", false}, {"domain<home>x", false},
      {"xdomain<home>", false}, {"domain", false},
      {"common", false},
  };
  for (const auto& c : kCases) {
    Config config =
        ConfigOf(std::string("[common]\nid = 1\ntoken = t\n[") + c.name +
                 "]\ndomain = example.com\nprefix = www\n");
    EXPECT_EQ(c.accepted ? 1u : 0u, config.DomainList.size()) << c.name;
  }
}

TEST(GetIniConfigTest, IncompleteSettings) {
  const std::string pair = "[domain<a>]\ndomain = example.com\nprefix = www\n";
  static const struct {
    std::string content;
    std::string want_token;
    size_t want_pairs;
  } kCases[] = {
      {"", "", 0},
      {"[common]\nid = 1\ntoken = t\n", "1,t", 0},
      {pair, "", 1},
      {"[common]\nid = 1\n" + pair, "", 1},
      {"[common]\ntoken = t\n" + pair, "", 1},
      {"[common]\nid = \ntoken = t\n" + pair, "", 1},
      {"[common]\nid = 1\ntoken = \"\"\n" + pair, "", 1},
      // Above the first header the keys belong to no "common" section.
      {"id = 1\ntoken = t\n" + pair, "", 1},
      {"[Common]\nid = 1\ntoken = t\n" + pair, "", 1},
      {"[common]\nID = 1\nToken = t\n" + pair, "", 1},
      // Values are taken as they are.
      {"[common]\nid = 'a,b'\ntoken = x y\n", "a,b,x y", 0},
      // Pairs lacking a part are skipped.
      {"[common]\nid = 1\ntoken = t\n[domain<a>]\ndomain = example.com\n",
       "1,t", 0},
      {"[common]\nid = 1\ntoken = t\n[domain<a>]\nprefix = www\n", "1,t", 0},
      {"[common]\nid = 1\ntoken = t\n[domain<a>]\ndomain = example.com\n"
       "prefix =\n",
       "1,t", 0},
      {"[common]\nid = 1\ntoken = t\n[domain<a>]\nDomain = example.com\n"
       "Prefix = www\n",
       "1,t", 0},
  };
  for (const auto& c : kCases) {
    Config config = ConfigOf(c.content);
    EXPECT_EQ(c.want_token, config.LoginToken) << c.content;
    EXPECT_EQ(c.want_pairs, config.DomainList.size()) << c.content;
    EXPECT_TRUE(config.Empty()) << c.content;
  }
}

TEST(GetIniConfigTest, RepeatedSectionsAndPairs) {
  Config config = ConfigOf(
      "[common]\nid = 1\n"
      "[domain<a>]\ndomain = example.com\nprefix = www\n"
      "[domain<b>]\ndomain = example.com\nprefix = www\n"
      "[domain<c>]\ndomain = example.org\n"
      "[common]\nid = 2\ntoken = t\n"
      "[domain<c>]\ndomain = example.net\nprefix = mail\n");
  EXPECT_EQ("1,t", config.LoginToken);
  // domain<c> keeps its first place and its first domain.
  EXPECT_THAT(config.DomainList,
              ElementsAre(DomainConfig{"example.com", "www"},
                          DomainConfig{"example.com", "www"},
                          DomainConfig{"example.org", "mail"}));
}

TEST(GetIniConfigTest, UnreadableFileGivesEmptyConfig) {
  TempDir dir;
  const std::string complete = WorkedExample(true);
  std::vector<std::string> paths = {"", dir.path() + "/missing.ini", dir.path(),
                                    dir.Write("f", complete) + "/velbo.ini"};
  if (geteuid() != 0) {  // root reads a file whatever its mode
    std::string locked = dir.Write("locked.ini", complete);
    chmod(locked.c_str(), 0);
    paths.push_back(locked);
  }
  // Not regular files, or too large a one: never read, never waited for.
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  std::string oversized = complete;
  oversized.resize(tesma::kMaxFileSize + 1, '\n');
  for (std::string path : {fifo, std::string("/dev/zero"),
                           dir.Write("oversized.ini", oversized)}) {
    paths.push_back(path);
  }
  for (const std::string& path : paths) {
    Config config = GetIniConfig(path);
    EXPECT_EQ("", config.LoginToken) << path;
    EXPECT_THAT(config.DomainList, IsEmpty()) << path;
    EXPECT_TRUE(config.Empty()) << path;
  }
}

TEST(GetIniConfigTest, RelativePathUsesWorkingDirectory) {
  TempDir dir;
  dir.Write("rel.ini", WorkedExample(true));
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  Config config = GetIniConfig("rel.ini");
  std::filesystem::current_path(old_cwd);
  EXPECT_EQ(2u, config.DomainList.size());
}

TEST(RelativeFileTest, DirectoryOfExecutable) {
  static const struct {
    const char* exe;
    const char* want;
  } kCases[] = {
      {"/prog", "/velbo.ini"},
      {"/usr/local/bin/prog", "/usr/local/bin/velbo.ini"},
      {"/usr//local/./bin/prog", "/usr/local/bin/velbo.ini"},
      {"/usr/local/../bin/prog", "/usr/bin/velbo.ini"},
      {"/../prog", "/velbo.ini"},
      {"bin/prog", "bin/velbo.ini"},
      {"prog", "./velbo.ini"},
      {"", "velbo.ini"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want, RelativeFileFor(c.exe, "velbo.ini")) << c.exe;
  }
}

TEST(RelativeFileTest, UsesRunningExecutable) {
  const auto dir =
      std::filesystem::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ((dir / "velbo.ini").string(), RelativeFile("velbo.ini"));
}

}  // namespace
}  // namespace velbo
