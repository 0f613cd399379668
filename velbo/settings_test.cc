#include "velbo/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/quote.h"
#include "tesma/tesma.h"
#include "tests/support/temp_dir.h"
#include "velbo/build_config.h"

namespace velbo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using test_support::TempDir;

Config ConfigOf(const std::string& content,
                std::vector<std::string>* notes = nullptr) {
  TempDir dir;
  return GetIniConfig(dir.Write("velbo.ini", content), notes);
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

// The domain-section filter against RE2 with the pattern and options the
// settings were once filtered with, so no settings file changes meaning. The
// table says what each name should give; RE2 must agree with it too, so a
// different RE2 cannot silently move the goalposts.
class DomainSectionNameTest : public ::testing::Test {
 protected:
  static RE2::Options Options() {
    RE2::Options options;
    options.set_log_errors(false);
    return options;
  }
  static bool Re2Says(const std::string& name) {
    static const RE2 kPattern("^domain<.+>$", Options());
    return RE2::PartialMatch(name, kPattern);
  }
};

TEST_F(DomainSectionNameTest, Table) {
  const std::string kLong(100000, 'a');
  std::string long_utf8;
  for (int i = 0; i < 50000; ++i) long_utf8 += "\xC3\xA9";
  static const struct {
    std::string name;
    bool want;
  } kCases[] = {
      {"domain<a>", true},
      {"domain<home>", true},
      {"domain<>", false},
      {"domain<<>>", true},
      {"domain<>>", true},
      {"domain<a>b", false},
      {"domain<a>>b", false},
      {"Domain<a>", false},
      {"DOMAIN<a>", false},
      {"domain", false},
      {"domain<", false},
      {"domain>", false},
      {"domain<a", false},
      {"xdomain<a>", false},
      {"", false},
      // Spaces count as characters, but not before or after the name.
      {"domain< >", true},
      {"domain< a >", true},
      {" domain<a>", false},
      {"domain<a> ", false},
      {"domain <a>", false},
      // Control bytes: a line feed is the one byte "." refuses.
      {"domain<\n>", false},
      {"domain<a\nb>", false},
      {"domain<a>\n", false},
      {"domain<\r>", true},
      {"domain<\t>", true},
      {"domain<\x7F>", true},
      {std::string("domain<\0>", 9), true},
      {std::string("domain<a\0b>", 11), true},
      {std::string("domain<a>\0", 10), false},
      // Valid UTF-8 of every length.
      {"domain<\xC3\xA9>", true},          // é
      {"domain<\xE4\xBE\x8B>", true},      // 例
      {"domain<\xF0\x9F\x98\x80>", true},  // U+1F600
      {"domain<\xF4\x8F\xBF\xBF>", true},  // U+10FFFF
      {"domain<\xEF\xBB\xBF"
       "a>",
       true},  // a byte-order mark
      // Invalid UTF-8 that RE2's "." still takes: it checks lead byte and
      // count of continuation bytes only.
      {"domain<\xE0\x80\x80>", true},      // overlong U+0000
      {"domain<\xF0\x80\x80\x80>", true},  // overlong U+0000
      {"domain<\xED\xA0\x80>", true},      // surrogate D800
      {"domain<\xF4\x90\x80\x80>", true},  // U+110000
      // Invalid UTF-8 that it refuses.
      {"domain<\x80>", false},  // lone continuation
      {"domain<a\xBF>", false},
      {"domain<\xC0\x80>", false},  // C0 and C1 never lead
      {"domain<\xC1\xBF>", false},
      {"domain<\xC3>", false},  // cut short
      {"domain<\xE4\xBE>", false},
      {"domain<\xF0\x9F\x98>", false},
      {"domain<\xC3\xA9\xA9>", false},      // one continuation too many
      {"domain<\xF5\x80\x80\x80>", false},  // F5-FF never lead
      {"domain<\xFF>", false},
      {"domain<\xC3>>", false},  // ">" is no continuation
      {"domain<\xC3\xA9>\xFF", false},
      // Long names: no length limit either way.
      {"domain<" + kLong + ">", true},
      {"domain<" + long_utf8 + ">", true},
      {"domain<" + long_utf8 + "\xC3>", false},
      {"domain<" + kLong + "\n>", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want, IsDomainSectionName(c.name)) << base::Quote(c.name);
    EXPECT_EQ(c.want, Re2Says(c.name)) << base::Quote(c.name);
  }
}

// Every label of one or two bytes, and every label of up to four bytes made
// of the bytes where the decision changes (the line feed, ">", the ends of
// the continuation and lead ranges): four bytes is the longest sequence "."
// takes, so this covers how each kind of sequence starts, ends and is cut.
TEST_F(DomainSectionNameTest, LabelsAgreeWithRe2) {
  std::vector<std::string> labels;
  for (int a = 0; a < 256; ++a) {
    labels.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) {
      labels.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
  }
  static const unsigned char kEdges[] = {
      0x00, 0x09, 0x0A, 0x0B, '<',  '>',  0x7F, 0x80, 0xBF, 0xC0,
      0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  std::vector<std::string> grown = {""};
  for (int len = 1; len <= 4; ++len) {
    std::vector<std::string> next;
    for (const std::string& prefix : grown) {
      for (unsigned char e : kEdges)
        next.push_back(prefix + static_cast<char>(e));
    }
    grown = std::move(next);
    if (len >= 3) labels.insert(labels.end(), grown.begin(), grown.end());
  }
  for (const std::string& label : labels) {
    const std::string name = "domain<" + label + ">";
    ASSERT_EQ(Re2Says(name), IsDomainSectionName(name)) << base::Quote(name);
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

TEST(GetIniConfigTest, RecordType) {
  static const struct {
    const char* line;  // the section's type line, "" for none
    const char* want;  // "A", "AAAA", or "" when the section is left out
  } kCases[] = {
      {"", "A"},
      {"type = A\n", "A"},
      {"type = AAAA\n", "AAAA"},
      {"type =\n", "A"},
      {"type = \"AAAA\"\n", "AAAA"},
      {"type =   AAAA  \n", "AAAA"},
      // Not the key "type": no type at all, and a note names the slip.
      {"Type = AAAA\n", "A"},
      {"type = aaaa\n", ""},
      {"type = a\n", ""},
      {"type = MX\n", ""},
      {"type = AAAA A\n", ""},
      {"type = 'A'A\n", ""},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> notes;
    Config config =
        ConfigOf(std::string("[common]\nid = 1\ntoken = t\n[domain<x>]\n") +
                     c.line + "domain = example.com\nprefix = www\n",
                 &notes);
    if (*c.want == '\0') {
      EXPECT_THAT(config.DomainList, IsEmpty()) << c.line;
      ASSERT_FALSE(notes.empty()) << c.line;
      EXPECT_THAT(notes[0], ::testing::StartsWith(
                                "settings: section [domain<x>] skipped: type "))
          << c.line;
      EXPECT_TRUE(config.Empty()) << c.line;
      continue;
    }
    const RecordType want =
        std::string(c.want) == "AAAA" ? RecordType::kAaaa : RecordType::kA;
    EXPECT_THAT(config.DomainList,
                ElementsAre(DomainConfig{"example.com", "www", want}))
        << c.line;
    if (std::string_view(c.line).starts_with("Type")) {
      EXPECT_THAT(notes, ElementsAre("settings: [domain<x>] line 5: unknown "
                                     "key Type; did you mean type?"));
    } else {
      EXPECT_THAT(notes, IsEmpty()) << c.line;
    }
  }
}

TEST(GetIniConfigTest, MixedTypesKeepFileOrder) {
  std::vector<std::string> notes;
  Config config = ConfigOf(
      "[common]\nid = 1\ntoken = t\n"
      "[domain<v6>]\ndomain = example.com\nprefix = nas\ntype = AAAA\n"
      "[domain<v4>]\ndomain = example.com\nprefix = www\n"
      "[domain<mx>]\ndomain = example.com\nprefix = mail\ntype = MX\n"
      "[domain<v6b>]\ndomain = example.org\nprefix = nas\ntype = AAAA\n"
      "[domain<v4b>]\ndomain = example.org\nprefix = www\ntype = A\n"
      "[domain<bad>]\ndomain = example.net\nprefix = x\ntype = TXT\n",
      &notes);
  EXPECT_THAT(config.DomainList,
              ElementsAre(DomainConfig{"example.com", "nas", RecordType::kAaaa},
                          DomainConfig{"example.com", "www", RecordType::kA},
                          DomainConfig{"example.org", "nas", RecordType::kAaaa},
                          DomainConfig{"example.org", "www", RecordType::kA}));
  EXPECT_THAT(
      notes,
      ElementsAre(
          "settings: section [domain<mx>] skipped: type \"MX\" is neither A "
          "nor AAAA",
          "settings: section [domain<bad>] skipped: type \"TXT\" is neither A "
          "nor AAAA"));

  // "AAAA" records alone are something to do.
  Config only_aaaa = ConfigOf(
      "[common]\nid = 1\ntoken = t\n"
      "[domain<v6>]\ndomain = example.com\nprefix = nas\ntype = AAAA\n");
  EXPECT_FALSE(only_aaaa.Empty());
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

// Reads `content` as a settings file and returns the notes, checking that
// asking for them changes nothing in the Config.
std::vector<std::string> NotesOf(const std::string& content) {
  TempDir dir;
  const std::string path = dir.Write("velbo.ini", content);
  std::vector<std::string> notes;
  Config config = GetIniConfig(path, &notes);
  Config plain = GetIniConfig(path);
  EXPECT_EQ(plain.LoginToken, config.LoginToken) << content;
  EXPECT_EQ(plain.DomainList, config.DomainList) << content;
  return notes;
}

// "recheck" is whole minutes from 0 (off) to a day; anything else leaves
// re-checks off and says so in a note.
TEST(GetIniConfigTest, Recheck) {
  static const struct {
    const char* line;  // in [common]; "" for none
    int want;          // minutes
    bool noted;
  } kCases[] = {
      {"", 0, false},
      {"recheck = 0\n", 0, false},
      {"recheck = 1\n", 1, false},
      {"recheck = 60\n", 60, false},
      {"recheck = 1440\n", 1440, false},
      {"recheck = 007\n", 7, false},
      {"recheck = \"15\"\n", 15, false},
      {"recheck =\n", 0, false},
      {"recheck = 1441\n", 0, true},
      {"recheck = 99999999999999999999\n", 0, true},
      {"recheck = -5\n", 0, true},
      {"recheck = +5\n", 0, true},
      {"recheck = 5m\n", 0, true},
      {"recheck = 1.5\n", 0, true},
      {"recheck = 1 0\n", 0, true},
      {"recheck = ５\n", 0, true},
      {"Recheck = 5\n", 0, true},  // not the key "recheck": named
  };
  for (const auto& c : kCases) {
    std::vector<std::string> notes;
    Config config =
        ConfigOf(std::string("[common]\nid = 1\ntoken = t\n") + c.line +
                     "[domain<x>]\ndomain = example.com\n"
                     "prefix = www\n",
                 &notes);
    EXPECT_EQ(std::chrono::minutes(c.want), config.Recheck) << c.line;
    if (c.noted) {
      ASSERT_EQ(1u, notes.size()) << c.line;
      EXPECT_THAT(notes[0], ::testing::MatchesRegex(
                                "settings: \\[common\\] recheck \".*\" is "
                                "not a whole number of minutes from 0 to "
                                "1440: no re-check|"
                                "settings: \\[common\\] line 4: unknown key "
                                "Recheck; did you mean recheck\\?"))
          << c.line;
    } else {
      EXPECT_THAT(notes, IsEmpty()) << c.line;
    }
    EXPECT_FALSE(config.Empty()) << c.line;
  }
}

TEST(GetIniConfigNotesTest, SayWhatIsMissing) {
  const std::string credential = "[common]\nid = 13490\ntoken = secret\n";
  const std::string pair = "[domain<a>]\ndomain = example.com\nprefix = www\n";
  const std::string no_pair =
      "settings: no [domain<...>] section gives a complete pair";
  static const struct {
    std::string content;
    std::vector<std::string> want;
  } kCases[] = {
      {credential + pair, {}},
      {"", {"settings: [common] lacks id and token", no_pair}},
      {"[common]\nid = 13490\n" + pair, {"settings: [common] lacks token"}},
      {"[common]\ntoken = secret\nid =\n" + pair,
       {"settings: [common] lacks id"}},
      // Above the first header the keys belong to no [common].
      {"id = 13490\ntoken = secret\n" + pair,
       {"settings: line 1: key id stands before any section header and is "
        "not read",
        "settings: line 2: key token stands before any section header and "
        "is not read",
        "settings: [common] lacks id and token"}},
      {credential, {no_pair}},
      {credential + "[Domain<a>]\ndomain = example.com\nprefix = www\n",
       {no_pair}},
      {credential + "[domain<a>]\nprefix = www\n" +
           "[domain<b>]\ndomain = example.com\nprefix = \"\"\n" +
           "[domain<c>]\n",
       {"settings: section [domain<a>] skipped: no domain",
        "settings: section [domain<b>] skipped: no prefix",
        "settings: section [domain<c>] skipped: no domain and no prefix",
        no_pair}},
      // A skipped section is named even when others make a complete pair.
      {credential + "[domain<spare>]\ndomain = example.net\n" + pair,
       {"settings: section [domain<spare>] skipped: no prefix"}},
      // The worked example without the token: both reasons, in file order.
      {WorkedExample(false),
       {"settings: [common] lacks token",
        "settings: section [domain<spare>] skipped: no prefix"}},
      // Names that Quote would change are shown quoted, so a control byte
      // cannot end the log line early or forge another.
      {credential + "[domain<\x1b[31m>]\n[domain<a\tb>]\n[domain<\"x\">]\n",
       {"settings: section [\"domain<\\x1b[31m>\"] skipped: "
        "no domain and no prefix",
        "settings: section [\"domain<a\\tb>\"] skipped: "
        "no domain and no prefix",
        "settings: section [\"domain<\\\"x\\\">\"] skipped: "
        "no domain and no prefix",
        no_pair}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want, NotesOf(c.content)) << c.content;
  }
}

// The slips a new user makes in the sections velbo reads are named with
// their line; the values are never shown, and sections velbo does not read
// are left alone.
TEST(GetIniConfigNotesTest, NameUnknownKeysAndComments) {
  const std::string pair = "[domain<a>]\ndomain = example.com\nprefix = www\n";
  const std::string no_pair =
      "settings: no [domain<...>] section gives a complete pair";
  static const struct {
    std::string content;
    std::vector<std::string> want;
  } kCases[] = {
      {"[common]\nid = 13490\ntokne = s3cret\n" + pair,
       {"settings: [common] line 3: unknown key tokne; did you mean token?",
        "settings: [common] lacks token"}},
      {"[common]\nid = 13490\ntoken = s3cret\n"
       "[domain<a>]\ndomian = example.com\nprefx = www\n",
       {"settings: [domain<a>] line 5: unknown key domian; did you mean "
        "domain?",
        "settings: [domain<a>] line 6: unknown key prefx; did you mean prefix?",
        "settings: section [domain<a>] skipped: no domain and no prefix",
        no_pair}},
      // Case slips, two slips in a long key, and no guess where none is close
      // ("ip" is one slip from "id", "x" two).
      {"[common]\nID = 13490\nTOKEN = s3cret\nallowprivat = yes\n"
       "colour = red\nip = 1\nx = 1\n" +
           pair,
       {"settings: [common] line 2: unknown key ID; did you mean id?",
        "settings: [common] line 3: unknown key TOKEN; did you mean token?",
        "settings: [common] line 4: unknown key allowprivat; did you mean "
        "allow_private?",
        "settings: [common] line 5: unknown key colour",
        "settings: [common] line 6: unknown key ip; did you mean id?",
        "settings: [common] line 7: unknown key x",
        "settings: [common] lacks id and token"}},
      // A key of the other kind of section is sent where it belongs.
      {"[common]\nid = 1\ntoken = t\ndomain = example.com\n"
       "[domain<a>]\nid = 2\ndomain = example.com\nprefix = www\n",
       {"settings: [common] line 4: key domain belongs in a [domain<...>] "
        "section",
        "settings: [domain<a>] line 6: key id belongs in [common]"}},
      // Comments after a value become part of it; the hint names the line
      // and the key, never the value.
      {"[common]\nid = 13490 ; my account\ntoken = s3cret\t# work\n"
       "[domain<a>]\ndomain = example.com\nprefix = www #home\n",
       {"settings: [common] line 2: the value of id holds \" ;\": a comment "
        "must stand on a line of its own",
        "settings: [common] line 3: the value of token holds \" #\": a "
        "comment must stand on a line of its own",
        "settings: [domain<a>] line 6: the value of prefix holds \" #\": a "
        "comment must stand on a line of its own"}},
      // ";" and "#" inside a value, after no white space, are no comment.
      {"[common]\nid = 1;2\ntoken = a#b\napi_url = https://x.test/#f\n" + pair,
       {"settings: [common] api_url \"https://x.test/#f\" refused: not an "
        "https address"}},
      // Both at once: an unknown key whose value holds a comment.
      {"[common]\nid = 1\ntoken = t\nrecheck5 = 5 ; minutes\n" + pair,
       {"settings: [common] line 4: unknown key recheck5; did you mean "
        "recheck?",
        "settings: [common] line 4: the value of recheck5 holds \" ;\": a "
        "comment must stand on a line of its own"}},
      // Notes come in file order, whatever the order of the sections.
      {"[domain<a>]\ndomain = example.com\nprefix = www\nkind = A\n"
       "[common]\nid = 1\ntoken = t\nproxy = x\n"
       "[domain<a>]\ntype = A\nname = x\n",
       {"settings: [domain<a>] line 4: unknown key kind",
        "settings: [common] line 8: unknown key proxy",
        "settings: [domain<a>] line 11: unknown key name"}},
      // Sections velbo does not read may hold anything; the keys other
      // versions read are known.
      {"[common]\nid = 1\ntoken = t\nquiet = yes\nlog = syslog\n"
       "interval = 60\nipv4_echo = https://e.test\nipv6_echo = "
       "https://e6.test\n"
       "ipv4_interface = eth0\nipv6_interface = eth0\n"
       "[domain<a>]\ndomain = example.com\nprefix = www\ntype = AAAA\n"
       "ipv6_suffix = ::1\n"
       "[notes]\ncolour = red ; mine\n[Domain<b>]\ndomian = x\n",
       {}},
      // A key or section name that would break a log line is quoted, and a
      // long key is cut.
      {"[common]\nid = 1\ntoken = t\nk\x1b[31m = v\n" + std::string(100, 'k') +
           " = v\n" + pair,
       {"settings: [common] line 4: unknown key \"k\\x1b[31m\"",
        "settings: [common] line 5: unknown key " + std::string(64, 'k') +
            " (36 more bytes)"}},
  };
  for (const auto& c : kCases) {
    const std::vector<std::string> notes = NotesOf(c.content);
    EXPECT_EQ(c.want, notes) << c.content;
    for (const std::string& note : notes) {
      EXPECT_EQ(std::string::npos, note.find("s3cret")) << note;
      EXPECT_EQ(std::string::npos, note.find("13490")) << note;
    }
  }
}

// A byte-order mark spoils the first line; the note names the file and the
// remedy, and the file is still read as before.
TEST(GetIniConfigNotesTest, ByteOrderMark) {
  TempDir dir;
  const std::string path =
      dir.Write("velbo.ini",
                "\xEF\xBB\xBF[common]\nid = 1\ntoken = t\n"
                "[domain<a>]\ndomain = example.com\nprefix = www\n");
  std::vector<std::string> notes;
  const Config config = GetIniConfig(path, &notes);
  EXPECT_EQ("", config.LoginToken);
  EXPECT_THAT(
      notes,
      ElementsAre("settings file " + base::Quote(path) +
                      " starts with a UTF-8 byte-order mark, which spoils its "
                      "first line: remove the byte-order mark",
                  "settings: line 2: key id stands before any section header "
                  "and is not read",
                  "settings: line 3: key token stands before any section "
                  "header and is not read",
                  "settings: [common] lacks id and token"));

  // Before a domain section the mark costs nothing but is still named.
  notes.clear();
  const Config later = GetIniConfig(
      dir.Write("later.ini",
                "\xEF\xBB\xBF[domain<a>]\ndomain = example.com\nprefix = www\n"
                "[common]\nid = 1\ntoken = t\n[domain<b>]\n"
                "domain = example.com\nprefix = www\n"),
      &notes);
  EXPECT_EQ("1,t", later.LoginToken);
  ASSERT_FALSE(notes.empty());
  EXPECT_THAT(notes[0], ::testing::EndsWith("remove the byte-order mark"));
}

// The signed API's key pair: complete, it wins over id/token and stands in
// for them; half of it is named; api_url must be https.
TEST(GetIniConfigTest, SignedApiSettings) {
  const std::string pair = "[domain<a>]\ndomain = example.com\nprefix = www\n";
  const std::string keys = "secret_id = AKIDx\nsecret_key = sk\n";
  const std::string signed_note =
      "settings: [common] secret_id and secret_key given: records go through "
      "Tencent Cloud API 3.0";
  static const struct {
    std::string content;
    std::vector<std::string> want_notes;
    bool signed_api;
    bool empty;
    std::string api_url;
  } kCases[] = {
      {"[common]\n" + keys + pair, {signed_note}, true, false, ""},
      {"[common]\nid = 1\ntoken = t\n" + keys + pair,
       {signed_note + ", not the id/token pair"},
       true,
       false,
       ""},
      {"[common]\nsecret_id = AKIDx\n" + pair,
       {"settings: [common] lacks secret_key",
        "settings: [common] lacks id and token"},
       false,
       true,
       ""},
      {"[common]\nid = 1\ntoken = t\nsecret_key = sk\n" + pair,
       {"settings: [common] lacks secret_id"},
       false,
       false,
       ""},
      {"[common]\n" + keys +
           "api_url = https://dnspod.intl.tencentcloudapi.com/\n" + pair,
       {signed_note},
       true,
       false,
       "https://dnspod.intl.tencentcloudapi.com"},
      {"[common]\n" + keys + "api_url = HTTPS://[::1]:8443\n" + pair,
       {signed_note},
       true,
       false,
       "HTTPS://[::1]:8443"},
      {"[common]\n" + keys + "api_url = http://dnspod.example\n" + pair,
       {signed_note,
        "settings: [common] api_url \"http://dnspod.example\" "
        "refused: not an https address"},
       true,
       true,
       "http://dnspod.example"},
      {"[common]\n" + keys + "api_url = https://a.example/x?y\n" + pair,
       {signed_note,
        "settings: [common] api_url \"https://a.example/x?y\" "
        "refused: not an https address"},
       true,
       true,
       "https://a.example/x?y"},
      {"[common]\n" + keys + "api_url = https://user@a.example\n" + pair,
       {signed_note,
        "settings: [common] api_url \"https://user@a.example\" "
        "refused: not an https address"},
       true,
       true,
       "https://user@a.example"},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> notes;
    const Config config = ConfigOf(c.content, &notes);
    EXPECT_EQ(c.want_notes, notes) << c.content;
    EXPECT_EQ(c.signed_api, config.UsesSignedApi()) << c.content;
    EXPECT_EQ(c.empty, config.Empty()) << c.content;
    EXPECT_EQ(c.api_url, config.ApiUrl) << c.content;
    if (c.signed_api) {
      EXPECT_EQ("AKIDx", config.SecretId) << c.content;
      EXPECT_EQ("sk", config.SecretKey) << c.content;
    }
    // The key pair's values never reach a note.
    for (const std::string& note : notes) {
      EXPECT_EQ(std::string::npos, note.find("AKIDx")) << note;
      EXPECT_EQ(std::string::npos, note.find("= sk")) << note;
    }
  }
}

// log names one of two places, exactly; anything else refuses the file with
// a line of its own, not a detail note. quiet is a switch like
// allow_private.
TEST(GetIniConfigTest, LogAndQuiet) {
  const std::string pair = "[domain<a>]\ndomain = example.com\nprefix = www\n";
  static const struct {
    const char* lines;  // under [common]
    bool syslog;
    const char* refused;  // "" = accepted
    bool quiet;
    const char* note;  // "" = none
  } kCases[] = {
      {"", false, "", false, ""},
      {"log =\n", false, "", false, ""},
      {"log = stderr\n", false, "", false, ""},
      {"log = syslog\n", true, "", false, ""},
      {"log = Syslog\n", false,
       "settings: [common] log \"Syslog\" is neither stderr nor syslog", false,
       ""},
      {"log = /var/log/velbo\n", false,
       "settings: [common] log \"/var/log/velbo\" is neither stderr nor "
       "syslog",
       false, ""},
      {"log = sys\x1blog\n", false,
       "settings: [common] log \"sys\\x1blog\" is neither stderr nor syslog",
       false, ""},
      {"quiet = yes\n", false, "", true, ""},
      {"quiet = On\n", false, "", true, ""},
      {"quiet = no\n", false, "", false, ""},
      {"quiet =\n", false, "", false, ""},
      {"quiet = always\n", false, "", false,
       "settings: [common] quiet \"always\" is neither yes nor no; no"},
      {"log = syslog\nquiet = 1\n", true, "", true, ""},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> notes;
    const Config config = ConfigOf(
        std::string("[common]\nid = 1\ntoken = t\n") + c.lines + pair, &notes);
    EXPECT_EQ(c.syslog, config.log_to_syslog) << c.lines;
    EXPECT_EQ(c.refused, config.log_refused) << c.lines;
    EXPECT_EQ(c.quiet, config.quiet) << c.lines;
    EXPECT_FALSE(config.Empty()) << c.lines;
    if (*c.note == '\0') {
      EXPECT_THAT(notes, IsEmpty()) << c.lines;
    } else {
      EXPECT_THAT(notes, ElementsAre(c.note)) << c.lines;
    }
  }
  // A long value shows only its start.
  const Config config =
      ConfigOf("[common]\nid = 1\ntoken = t\nlog = " + std::string(1000, 's') +
                   "\n" + pair,
               nullptr);
  EXPECT_EQ("settings: [common] log \"" + std::string(64, 's') +
                " (936 more bytes)\" is neither stderr nor syslog",
            config.log_refused);
}

// allow_private is a switch spelt in any of the usual ways and any letter
// case; anything else is no, with a note naming the value.
TEST(GetIniConfigTest, AllowPrivate) {
  const std::string pair = "[domain<a>]\ndomain = example.com\nprefix = www\n";
  static const struct {
    const char* line;  // under [common]; "" = no key
    bool want;
    bool noted;
  } kCases[] = {
      {"", false, false},
      {"allow_private =\n", false, false},
      {"allow_private = yes\n", true, false},
      {"allow_private = YES\n", true, false},
      {"allow_private = True\n", true, false},
      {"allow_private = 1\n", true, false},
      {"allow_private = oN\n", true, false},
      {"allow_private = no\n", false, false},
      {"allow_private = FALSE\n", false, false},
      {"allow_private = 0\n", false, false},
      {"allow_private = Off\n", false, false},
      {"allow_private = y\n", false, true},
      {"allow_private = yes please\n", false, true},
      {"allow_private = 2\n", false, true},
      {"allow_private = \"\xff\"\n", false, true},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> notes;
    const Config config = ConfigOf(
        std::string("[common]\nid = 1\ntoken = t\n") + c.line + pair, &notes);
    EXPECT_EQ(c.want, config.allow_private) << c.line;
    EXPECT_EQ(1u, config.DomainList.size()) << c.line;
    if (c.noted) {
      ASSERT_EQ(1u, notes.size()) << c.line;
      EXPECT_TRUE(notes[0].starts_with("settings: [common] allow_private \""))
          << notes[0];
      EXPECT_TRUE(notes[0].ends_with("\" is neither yes nor no; no"))
          << notes[0];
    } else {
      EXPECT_THAT(notes, IsEmpty()) << c.line;
    }
  }
  std::vector<std::string> notes;
  ConfigOf("[common]\nid = 1\ntoken = t\nallow_private = maybe\n" + pair,
           &notes);
  EXPECT_THAT(notes, ElementsAre("settings: [common] allow_private \"maybe\" "
                                 "is neither yes nor no; no"));
  // A long value shows only its start.
  notes.clear();
  ConfigOf("[common]\nid = 1\ntoken = t\nallow_private = " +
               std::string(1000, 'y') + "\n" + pair,
           &notes);
  EXPECT_THAT(
      notes,
      ElementsAre("settings: [common] allow_private \"" + std::string(64, 'y') +
                  " (936 more bytes)\" is neither yes nor no; no"));
}

// interval is whole seconds from 30 to 86400; anything else is an error
// that stops velbo, said in Config::Error and among the notes.
TEST(GetIniConfigTest, IntervalBounds) {
  const std::string pair = "[domain<a>]\ndomain = example.com\nprefix = www\n";
  static const struct {
    const char* line;  // under [common]; "" = no key
    long long want;    // seconds; 0: refused
  } kCases[] = {
      {"", 30},
      {"interval =\n", 30},
      {"interval = 30\n", 30},
      {"interval = 0030\n", 30},
      {"interval = 31\n", 31},
      {"interval = 600\n", 600},
      {"interval = 86400\n", 86400},
      {"interval = 29\n", 0},
      {"interval = 0\n", 0},
      {"interval = 86401\n", 0},
      {"interval = 99999999999999999999999\n", 0},
      {"interval = -60\n", 0},
      {"interval = 60s\n", 0},
      {"interval = 1e3\n", 0},
      {"interval = 6 0\n", 0},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> notes;
    const Config config = ConfigOf(
        std::string("[common]\nid = 1\ntoken = t\n") + c.line + pair, &notes);
    if (c.want != 0) {
      EXPECT_EQ(c.want, config.Interval.count()) << c.line;
      EXPECT_EQ("", config.Error) << c.line;
      EXPECT_FALSE(config.Empty()) << c.line;
      EXPECT_THAT(notes, IsEmpty()) << c.line;
    } else {
      EXPECT_TRUE(config.Empty()) << c.line;
      EXPECT_TRUE(config.Error.starts_with("settings: [common] interval \""))
          << config.Error;
      EXPECT_TRUE(config.Error.ends_with(
          "\" is not a whole number of seconds from 30 to 86400"))
          << config.Error;
      EXPECT_THAT(notes, ElementsAre(config.Error)) << c.line;
    }
  }
}

// The echo lists: white-space separated https URLs in order; missing or
// empty gives the built-in list; any URL that is not https is refused, with
// a note for each, and velbo does not start.
TEST(GetIniConfigTest, EchoLists) {
  const std::string head = "[common]\nid = 1\ntoken = t\n";
  const std::string pair = "[domain<a>]\ndomain = example.com\nprefix = www\n";
  std::vector<std::string> notes;
  Config config = ConfigOf(head + pair, &notes);
  EXPECT_EQ(DefaultEchoes(RecordType::kA), config.Ipv4Echo);
  EXPECT_EQ(DefaultEchoes(RecordType::kAaaa), config.Ipv6Echo);
  EXPECT_THAT(notes, IsEmpty());

  config =
      ConfigOf(head +
                   "ipv4_echo = https://a.example/ip \t HTTPS://b.example\n"
                   "ipv6_echo = https://c.example:8443/?family=6\n" +
                   pair,
               &notes);
  EXPECT_THAT(config.Ipv4Echo,
              ElementsAre("https://a.example/ip", "HTTPS://b.example"));
  EXPECT_THAT(config.Ipv6Echo, ElementsAre("https://c.example:8443/?family=6"));
  EXPECT_FALSE(config.EchoRefused);
  EXPECT_FALSE(config.Empty());
  EXPECT_THAT(notes, IsEmpty());

  static const struct {
    const char* lines;
    std::vector<std::string> want_notes;
  } kRefused[] = {
      {"ipv4_echo = http://a.example\n",
       {"settings: [common] ipv4_echo \"http://a.example\" refused: not an "
        "https URL"}},
      {"ipv6_echo = https://a.example http://b.example ftp://c.example\n",
       {"settings: [common] ipv6_echo \"http://b.example\" refused: not an "
        "https URL",
        "settings: [common] ipv6_echo \"ftp://c.example\" refused: not an "
        "https URL"}},
      {"ipv4_echo = https://\n",
       {"settings: [common] ipv4_echo \"https://\" refused: not an https "
        "URL"}},
      {"ipv4_echo = api.ipify.org\n",
       {"settings: [common] ipv4_echo \"api.ipify.org\" refused: not an https "
        "URL"}},
  };
  for (const auto& c : kRefused) {
    notes.clear();
    config = ConfigOf(head + c.lines + pair, &notes);
    EXPECT_TRUE(config.EchoRefused) << c.lines;
    EXPECT_TRUE(config.Empty()) << c.lines;
    EXPECT_EQ(c.want_notes, notes) << c.lines;
  }
}

TEST(DefaultEchoesTest, StartWithTheBuildTimeUrlAndAreHttpsOnly) {
  for (RecordType family : {RecordType::kA, RecordType::kAaaa}) {
    const std::vector<std::string> list = DefaultEchoes(family);
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(family == RecordType::kA ? publicIpProbeUrl : publicIpv6ProbeUrl,
              list[0]);
    for (const std::string& url : list) {
      EXPECT_TRUE(url.starts_with("https://")) << url;
    }
  }
}

TEST(GetIniConfigTest, Interfaces) {
  const Config config = ConfigOf(
      "[common]\nid = 1\ntoken = t\nipv4_interface = pppoe-wan\n"
      "ipv6_interface = wan6\n"
      "[domain<a>]\ndomain = example.com\nprefix = www\n");
  EXPECT_EQ("pppoe-wan", config.Ipv4Interface);
  EXPECT_EQ("wan6", config.Ipv6Interface);
  EXPECT_FALSE(config.Empty());
  EXPECT_EQ("", ConfigOf(WorkedExample(true)).Ipv4Interface);
}

// ipv6_suffix is an interface ID for an AAAA section: the first 64 bits
// zero, the last not. Anything else skips its section with a note.
TEST(GetIniConfigTest, Ipv6Suffix) {
  const std::string head = "[common]\nid = 1\ntoken = t\n";
  static const struct {
    const char* type;
    const char* suffix;
    const char* want;  // canonical interface ID; nullptr: skipped
    const char* note;
  } kCases[] = {
      {"AAAA", "::1234:5678:9abc:def0", "::1234:5678:9abc:def0", ""},
      {"AAAA", "::1", "::1", ""},
      {"AAAA", "0:0:0:0:0:0:0:A", "::a", ""},
      {"AAAA", "::ffff:0:0:0", "::ffff:0:0:0", ""},
      {"AAAA", "2001:db8::1", nullptr,
       "ipv6_suffix \"2001:db8::1\" is no interface ID"},
      {"AAAA", "::", nullptr, "ipv6_suffix \"::\" is no interface ID"},
      {"AAAA", "1.2.3.4", nullptr,
       "ipv6_suffix \"1.2.3.4\" is no interface ID"},
      {"AAAA", "::1/64", nullptr, "ipv6_suffix \"::1/64\" is no interface ID"},
      {"AAAA", "nas", nullptr, "ipv6_suffix \"nas\" is no interface ID"},
      {"A", "::1", nullptr, "ipv6_suffix is for AAAA records only"},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> notes;
    const Config config =
        ConfigOf(head + "[domain<nas>]\ndomain = example.com\nprefix = nas\n" +
                     "type = " + c.type + "\nipv6_suffix = " + c.suffix +
                     "\n[domain<www>]\ndomain = example.com\nprefix = www\n",
                 &notes);
    if (c.want != nullptr) {
      ASSERT_EQ(2u, config.DomainList.size()) << c.suffix;
      ASSERT_TRUE(config.DomainList[0].Ipv6Suffix) << c.suffix;
      EXPECT_EQ(c.want, net::FormatIp(*config.DomainList[0].Ipv6Suffix))
          << c.suffix;
      EXPECT_THAT(notes, IsEmpty()) << c.suffix;
    } else {
      ASSERT_EQ(1u, config.DomainList.size()) << c.suffix;
      EXPECT_EQ("www", config.DomainList[0].Prefix);
      EXPECT_THAT(notes, ElementsAre(std::string("settings: section [domain<"
                                                 "nas>] skipped: ") +
                                     c.note))
          << c.suffix;
    }
    // The other section has none.
    EXPECT_FALSE(config.DomainList.back().Ipv6Suffix) << c.suffix;
  }
}

TEST(GetIniConfigNotesTest, UnreadableFileIsTheOnlyNote) {
  TempDir dir;
  static const struct {
    std::string path;
    std::string want;
  } kCases[] = {
      {dir.path() + "/missing.ini",
       "settings file \"" + dir.path() +
           "/missing.ini\" cannot be read: No such file or directory"},
      {dir.path(),
       "settings file \"" + dir.path() + "\" cannot be read: Is a directory"},
      {"", "settings file \"\" cannot be read: No such file or directory"},
      {dir.path() + "/tab\tname.ini",
       "settings file \"" + dir.path() +
           "/tab\\tname.ini\" cannot be read: No such file or directory"},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> notes;
    Config config = GetIniConfig(c.path, &notes);
    EXPECT_TRUE(config.Empty()) << c.path;
    EXPECT_THAT(notes, ElementsAre(c.want)) << c.path;
  }
}

// The settings the OpenWrt service writes from its UCI fixture
// (tests/openwrt/velbo.uci, written by tests/openwrt/init_test.sh into
// rendered.ini): every value in double quotes reads back byte for byte as UCI
// holds it, white space, quotes, "=", ";" and "#" included.
TEST(GetIniConfigTest, OpenWrtServiceSettingsReadBackAsUciHoldsThem) {
  tesma::Tesma doc;
  ASSERT_TRUE(doc.LoadFile(VELBO_OPENWRT_RENDERED).ok());
  static const struct {
    const char* section;
    const char* key;
    const char* want;
  } kCases[] = {
      {"common", "id", "13490"},
      {"common", "token", "6b5976c68aba5b14a0558b77c17c3932"},
      {"common", "recheck", "60"},
      {"common", "ipv4_echo",
       "https://echo.example.net/ip https://echo.example.org/"},
      {"common", "log", "syslog"},
      {"domain<home>", "domain", "example.com"},
      {"domain<cfg3>", "prefix", " spaced "},
      {"domain<cfg3>", "type", "AAAA"},
      {"domain<cfg3>", "ipv6_suffix", "::1234:5678:9abc:def0"},
      {"domain<cfg4>", "domain", "\"quoted\""},
      {"domain<cfg4>", "prefix", "'x'"},
      {"domain<cfg4>", "type", "a = b ; c # d"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want, doc.GetString(c.section, c.key))
        << c.section << " " << c.key;
  }

  std::vector<std::string> notes;
  Config config = GetIniConfig(VELBO_OPENWRT_RENDERED, &notes);
  EXPECT_EQ("13490,6b5976c68aba5b14a0558b77c17c3932", config.LoginToken);
  EXPECT_EQ(std::chrono::minutes(60), config.Recheck);
  // The third record's type is no type velbo knows: that section is skipped.
  EXPECT_THAT(
      config.DomainList,
      ElementsAre(DomainConfig{"example.com", "home", RecordType::kA},
                  DomainConfig{"example.org", " spaced ", RecordType::kAaaa,
                               net::ParseIp("::1234:5678:9abc:def0")}));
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
