#include "tesma/tesma.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tesma {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using test_support::TempDir;

// Loads `content` into `*doc` through a file; fails the test on error.
void LoadText(Tesma* doc, const std::string& content) {
  TempDir dir;
  base::Error err = doc->LoadFile(dir.Write("doc.ini", content));
  ASSERT_TRUE(err.ok()) << err.message();
}

// The whole document as one string: each section as name(key=<value>,...),
// in order, separated by blanks.
std::string Dump(const Tesma& doc) {
  std::string out;
  for (const std::string& name : doc.SectionNames()) {
    if (!out.empty()) out += ' ';
    out += name + "(";
    bool first = true;
    for (const std::string& key : doc.SectionKeys(name)) {
      if (!first) out += ',';
      first = false;
      out += key + "=<" + doc.GetString(name, key) + ">";
    }
    out += ")";
  }
  return out;
}

std::string DumpText(const std::string& content) {
  Tesma doc;
  LoadText(&doc, content);
  return Dump(doc);
}

const char kWorkedExample[] =
    "; sample settings\n"
    "mode = fast\n"
    "x=\n"
    "[ alpha ]\n"
    "port 80\n"
    "port = 81\n"
    "y =\n"
    "w = a=b\n"
    "[beta\n"
    "[ ]\n"
    "z = 'two words'\n"
    "[BuiltCommon]\n"
    "k v = 1\n"
    "[gamma]";

TEST(TesmaTest, WorkedExample) {
  Tesma doc;
  LoadText(&doc, kWorkedExample);

  EXPECT_THAT(doc.SectionNames(), ElementsAre("BuiltCommon", "alpha", "gamma"));
  EXPECT_EQ(
      "BuiltCommon(mode=<fast>,k v=<1>) alpha(port=<80>,y=<>,w=<a=b>,"
      "z=<two words>) gamma()",
      Dump(doc));

  EXPECT_EQ("fast", doc.GetString("", "mode"));
  EXPECT_EQ("fast", doc.GetString("BuiltCommon", "mode"));
  EXPECT_EQ("80", doc.GetString("alpha", "port"));
  EXPECT_EQ("", doc.GetString("alpha", "mode"));
  EXPECT_EQ("", doc.GetString("delta", "port"));
  EXPECT_EQ("", doc.GetString("alpha", ""));

  EXPECT_THAT(doc.GetNames("a"), ElementsAre("alpha", "gamma"));
  EXPECT_THAT(doc.GetNames("^a"), ElementsAre("alpha"));
  EXPECT_THAT(doc.GetNames("("), IsEmpty());
  EXPECT_THAT(doc.GetNames("Common$"), ElementsAre("BuiltCommon"));
  EXPECT_THAT(doc.GetNames("^(alpha|gamma)$"), ElementsAre("alpha", "gamma"));
  EXPECT_THAT(doc.GetNames("ALPHA"), IsEmpty());

  EXPECT_THAT(doc.SectionKeys(""), ElementsAre("mode", "k v"));
  // An empty pattern filters nothing: the plain listings.
  EXPECT_EQ(doc.SectionNames(), doc.GetNames(""));
  for (const char* section : {"", "alpha", "gamma", "delta"}) {
    EXPECT_EQ(doc.SectionKeys(section), doc.GetNameKeys(section, ""))
        << section;
  }
  EXPECT_THAT(doc.GetNameKeys("alpha", "^[py]"), ElementsAre("port", "y"));
  EXPECT_THAT(doc.GetNameKeys("alpha", "[z"), IsEmpty());
  EXPECT_THAT(doc.GetNameKeys("gamma", ""), IsEmpty());
  EXPECT_THAT(doc.GetNameKeys("delta", ""), IsEmpty());
}

TEST(TesmaTest, NewDocumentFindsNothing) {
  Tesma doc;
  EXPECT_THAT(doc.SectionNames(), IsEmpty());
  EXPECT_THAT(doc.GetNames(""), IsEmpty());
  EXPECT_THAT(doc.GetNames("."), IsEmpty());
  EXPECT_THAT(doc.SectionKeys(""), IsEmpty());
  EXPECT_EQ("", doc.GetString("", "k"));
  EXPECT_EQ("", doc.String());
}

TEST(TesmaTest, Dialect) {
  static const struct {
    std::string in;
    std::string want;
  } kCases[] = {
      {"", "BuiltCommon()"},
      {" \n\t\r\n\xE3\x80\x80", "BuiltCommon()"},
      // Line ends.
      {"a = 1\r\n[s]\r\nb = 2\r\n", "BuiltCommon(a=<1>) s(b=<2>)"},
      {"a = 1\rb = 2\r", "BuiltCommon(a=<1\rb = 2>)"},
      {"\n\n\na = 1\n\n", "BuiltCommon(a=<1>)"},
      // A byte-order mark is not white space.
      {"\xEF\xBB\xBF[s]\nk = v", "BuiltCommon(k=<v>)"},
      {"\xEF\xBB\xBFk = v", "BuiltCommon(\xEF\xBB\xBFk=<v>)"},
      // Line lengths count bytes.
      {"x=\nab=\na =\n", "BuiltCommon(ab=<>,a=<>)"},
      {"\xC3\xA9=", "BuiltCommon(\xC3\xA9=<>)"},
      {"[]\n[a]", "BuiltCommon() a()"},
      // Comments are tested on the first byte of the trimmed line.
      {"#k = v\n;k = v\n \t# k = v\nk = v # not a comment",
       "BuiltCommon(k=<v # not a comment>)"},
      {"k = v ; note", "BuiltCommon(k=<v ; note>)"},
      // Separators.
      {"k v w", "BuiltCommon(k=<v w>)"},
      {"k\tv", "BuiltCommon()"},
      {"k\tv w", "BuiltCommon(k\tv=<w>)"},
      {"kv", "BuiltCommon()"},
      {"a b = c", "BuiltCommon(a b=<c>)"},
      {"k==v", "BuiltCommon(k=<=v>)"},
      {"= v\n == v", "BuiltCommon()"},
      {"k \t= \t v \t", "BuiltCommon(k=<v>)"},
      // Headers.
      {"[a=b]\nk = v", "BuiltCommon() a=b(k=<v>)"},
      {"[a] = b", "BuiltCommon([a]=<b>)"},
      {"[a] b", "BuiltCommon([a]=<b>)"},
      {"[A]\n[a]\n[ a ]\nk = v", "BuiltCommon() A() a(k=<v>)"},
      {"[a]\n[ ]\nk = v", "BuiltCommon() a(k=<v>)"},
      {"[\xE3\x80\x80s\xC2\xA0]", "BuiltCommon() s()"},
      {"[a]b]", "BuiltCommon() a]b()"},
      // Repeated sections and keys: the first place and the first value win.
      {"[a]\nk = 1\n[b]\nk = 2\n[a]\nk = 3\nj = 4",
       "BuiltCommon() a(k=<1>,j=<4>) b(k=<2>)"},
      {"k = 1\n[s]\n[BuiltCommon]\nk = 2\nj = 3",
       "BuiltCommon(k=<1>,j=<3>) s()"},
      {"k = \nk = 2", "BuiltCommon(k=<>)"},
      // Quotes.
      {"k = \"\"", "BuiltCommon(k=<>)"},
      {"k = \"", "BuiltCommon(k=<\">)"},
      {"k = \"x'", "BuiltCommon(k=<\"x'>)"},
      {"k = \"\"a\"\"", "BuiltCommon(k=<\"a\">)"},
      {"k = \" x \"", "BuiltCommon(k=< x >)"},
      {"k = 'a'\nj = `b`", "BuiltCommon(k=<a>,j=<b>)"},
      {"k = 'a\" b'", "BuiltCommon(k=<a\" b>)"},
      {"k = \"a\\\"\"", "BuiltCommon(k=<a\\\">)"},
      {"\"k\" = v", "BuiltCommon(\"k\"=<v>)"},
      // Unicode white space at both ends of lines, keys and values.
      {"\xE3\x80\x80k\xC2\xA0=\xC2\xA0v\xE3\x80\x80", "BuiltCommon(k=<v>)"},
      {"k = \"\xE3\x80\x80v\xC2\xA0\"",
       "BuiltCommon(k=<\xE3\x80\x80v\xC2\xA0>)"},
      {"k = v\v", "BuiltCommon(k=<v>)"},
      // A byte outside UTF-8 is kept.
      {"k = v\xFF", "BuiltCommon(k=<v\xFF>)"},
      {"\xFFk = v", "BuiltCommon(\xFFk=<v>)"},
      {"\xFF", "BuiltCommon()"},
      {"[s]\nk = \xC2", "BuiltCommon() s(k=<\xC2>)"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want, DumpText(c.in)) << c.in;
  }
}

TEST(TesmaTest, SecondLoadReplacesEverything) {
  Tesma doc;
  LoadText(&doc, "a = 1\n[x]\nb = 2\n[y]\nc = 3");
  LoadText(&doc, "[z]\nd = 4\n[x]\ne = 5");
  EXPECT_THAT(doc.SectionNames(), ElementsAre("BuiltCommon", "z", "x"));
  EXPECT_EQ("BuiltCommon() z(d=<4>) x(e=<5>)", Dump(doc));
  EXPECT_EQ("", doc.GetString("", "a"));
  EXPECT_EQ("", doc.GetString("x", "b"));
}

// Each key's line number is the line it stands on in the file, counting
// the blank lines that loading trims from the start, the comments and
// ignored lines, and a repeated key's later lines, which add nothing.
TEST(TesmaTest, KeyLines) {
  Tesma doc;
  LoadText(&doc, std::string("\n \n\t\n") + kWorkedExample);
  EXPECT_THAT(doc.SectionKeyLines(""), ElementsAre(5, 16));
  EXPECT_THAT(doc.SectionKeyLines("BuiltCommon"), ElementsAre(5, 16));
  EXPECT_THAT(doc.SectionKeyLines("alpha"), ElementsAre(8, 10, 11, 14));
  EXPECT_THAT(doc.SectionKeyLines("gamma"), IsEmpty());
  EXPECT_THAT(doc.SectionKeyLines("delta"), IsEmpty());

  // CR LF line ends count as one line each; a lone CR ends no line.
  LoadText(&doc, "a = 1\r\n\r\n[s]\r\nb = 2\rc = 3\nd = 4");
  EXPECT_THAT(doc.SectionKeyLines(""), ElementsAre(1));
  EXPECT_THAT(doc.SectionKeyLines("s"), ElementsAre(4, 5));
}

// The mark is reported, and still read as the dialect says: not white
// space, so it spoils the first line.
TEST(TesmaTest, ByteOrderMark) {
  static const struct {
    std::string in;
    bool mark;
  } kCases[] = {
      {"\xEF\xBB\xBF[s]\nk = v", true},
      {"\n  \xEF\xBB\xBF[s]\nk = v", true},
      {"\xEF\xBB\xBF", true},
      {"[s]\nk = v", false},
      {"[s]\nk = \xEF\xBB\xBF", false},
      {"\xEF\xBB[s]\nk = v", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    Tesma doc;
    LoadText(&doc, c.in);
    EXPECT_EQ(c.mark, doc.StartsWithByteOrderMark()) << c.in;
  }
  Tesma doc;
  EXPECT_FALSE(doc.StartsWithByteOrderMark());
  LoadText(&doc, "\xEF\xBB\xBF[s]\nk = v");
  EXPECT_EQ("BuiltCommon(k=<v>)", Dump(doc));
  // A later load of a file without the mark clears it.
  LoadText(&doc, "[s]\nk = v");
  EXPECT_FALSE(doc.StartsWithByteOrderMark());
}

TEST(TesmaTest, FailedLoadChangesNothing) {
  TempDir dir;
  const std::string missing = dir.path() + "/missing.ini";

  Tesma empty;
  base::Error err = empty.LoadFile(missing);
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(std::system_category().message(ENOENT), err.message());
  EXPECT_THAT(empty.SectionNames(), IsEmpty());

  Tesma doc;
  LoadText(&doc, "a = 1\n[x]\nb = 2");
  const std::string before = Dump(doc);

  static const struct {
    std::string path;
    int err;
  } kFailures[] = {
      {missing, ENOENT},
      {"", ENOENT},
      {dir.path(), EISDIR},
      {dir.Write("f", "k = v") + "/below", ENOTDIR},
  };
  for (const auto& c : kFailures) {
    base::Error e = doc.LoadFile(c.path);
    EXPECT_TRUE(e.Is(base::ErrorKind::kSettings)) << c.path;
    EXPECT_EQ(std::system_category().message(c.err), e.message()) << c.path;
    EXPECT_EQ(before, Dump(doc)) << c.path;
  }
}

// Only regular files up to kMaxFileSize are read, and nothing waits: a FIFO
// no one writes to, an endless device or an oversized file fails at once,
// like a missing file, and leaves the document as it was.
TEST(TesmaTest, FileKinds) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::string entry = "[s]\nk = v\n";
  // Fills `size` bytes: `entry`, then comment lines.
  auto sized = [&](std::size_t size) {
    std::string text = entry;
    while (text.size() < size) {
      text += std::string(std::min<std::size_t>(63, size - text.size()), '#');
      if (text.size() < size) text += '\n';
    }
    return text;
  };
  const base::Error not_regular =
      base::Error::Failure(base::ErrorKind::kSettings, "not a regular file");
  const base::Error too_large = base::Error::Failure(
      base::ErrorKind::kTooLarge, std::system_category().message(EFBIG));
  const base::Error is_directory = base::Error::Failure(
      base::ErrorKind::kSettings, std::system_category().message(EISDIR));
  static const base::Error kLoaded;
  const struct {
    std::string path;
    base::Error want;  // the error, or kLoaded
  } kCases[] = {
      {fifo, not_regular},
      {"/dev/zero", not_regular},
      {"/dev/urandom", not_regular},
      {"/dev/null", not_regular},
      {dir.path(), is_directory},
      {dir.Write("over.ini", sized(kMaxFileSize + 1)), too_large},
      {dir.Write("huge.ini", sized(3 * kMaxFileSize)), too_large},
      {dir.Write("limit.ini", sized(kMaxFileSize)), kLoaded},
      {dir.Write("small.ini", entry), kLoaded},
      {"/proc/self/status", kLoaded},  // regular, though its size reads as 0
  };
  for (const auto& c : kCases) {
    Tesma doc;
    LoadText(&doc, "[before]\nb = 1");
    base::Error e = doc.LoadFile(c.path);
    if (c.want == kLoaded) {
      EXPECT_TRUE(e.ok()) << c.path << ": " << e.message();
      EXPECT_NE("BuiltCommon() before(b=<1>)", Dump(doc)) << c.path;
    } else {
      EXPECT_EQ(c.want, e) << c.path << ": " << e.message();
      EXPECT_EQ("BuiltCommon() before(b=<1>)", Dump(doc)) << c.path;
    }
  }
  Tesma doc;
  ASSERT_TRUE(doc.LoadFile(dir.path() + "/limit.ini").ok());
  EXPECT_EQ("v", doc.GetString("s", "k"));
}

TEST(TesmaTest, RendersWorkedExample) {
  Tesma doc;
  LoadText(&doc, kWorkedExample);
  EXPECT_EQ(
      "mode = fast\n"
      "k v = 1\n"
      "\n"
      "[alpha]\n"
      "port = 80\n"
      "y = \n"
      "w = a=b\n"
      "z = two words\n"
      "\n"
      "[gamma]",
      doc.String());
}

TEST(TesmaTest, RenderLayout) {
  static const struct {
    std::string in;
    std::string want;
  } kCases[] = {
      {"", ""},
      {"[BuiltCommon]", ""},
      {"a = 1\nb = 2", "a = 1\nb = 2"},
      {"[a]\n[b]", "[a]\n\n[b]"},
      {"[a]\nk = v\n[b]", "[a]\nk = v\n\n[b]"},
      {"k = v\n[a]\n[b]\nj = w", "k = v\n\n[a]\n\n[b]\nj = w"},
  };
  for (const auto& c : kCases) {
    Tesma doc;
    LoadText(&doc, c.in);
    EXPECT_EQ(c.want, doc.String()) << c.in;
  }
}

TEST(TesmaTest, RenderValueForms) {
  // Each case is the raw value of a line "k = <raw>" and the line rendered.
  static const struct {
    std::string raw;
    std::string want;
  } kCases[] = {
      {"fast", "k = fast"},
      {"", "k = "},
      {"two words", "k = two words"},
      {"\" x\"", "k = \" x\""},
      {"\"x \"", "k = \"x \""},
      {"\"\tx\"", "k = \"\tx\""},
      {"\"x\r\"", "k = \"x\r\""},
      {"\"\fx\"", "k = \"\fx\""},
      {"'\"a\"'", "k = `\"a\"`"},
      {"\"'a'\"", "k = \"'a'\""},
      {"\"`a`\"", "k = \"`a`\""},
      {"\"", "k = \""},
      {"\"a'", "k = \"a'"},
      {"\"\" \"\"", "k = `\" \"`"},
      {"' \"a\" '", "k = \" \"a\" \""},
      // Outside \s: vertical tab and U+00A0 stay bare.
      {"\"\vx\"", "k = \vx"},
      {"\"\xC2\xA0x\"", "k = \xC2\xA0x"},
  };
  for (const auto& c : kCases) {
    Tesma doc;
    LoadText(&doc, "k = " + c.raw);
    EXPECT_EQ(c.want, doc.String()) << c.raw;
  }
}

// Which values are quoted for white space at an end, byte by byte: exactly
// those in which RE2 finds ^\s|\s$, so documents render as they did when
// RE2 decided it. Every byte but the line feed can reach a value, at either
// end, through a quoted one.
TEST(TesmaTest, RenderQuotesTheBytesOfRe2Space) {
  static const RE2 kEdgeSpace("^\\s|\\s$");
  for (int b = 0; b < 256; ++b) {
    if (b == '\n') continue;
    const std::string byte(1, static_cast<char>(b));
    for (const std::string& raw : {byte + "x", "x" + byte}) {
      Tesma doc;
      LoadText(&doc, "k = \"" + raw + "\"");
      const std::string value = doc.GetString("", "k");
      const bool quoted = doc.String() == "k = \"" + value + "\"";
      EXPECT_EQ(RE2::PartialMatch(value, kEdgeSpace), quoted)
          << "byte " << b << " in \"" << raw << "\"";
    }
  }
}

// Random documents built from the pieces of the dialect most likely to upset
// rendering: quotes, brackets, separators, comment marks, ASCII and Unicode
// white space, a byte-order mark and a byte outside UTF-8.
class DocumentGenerator {
 public:
  explicit DocumentGenerator(uint32_t seed) : rng_(seed) {}

  std::string Document() {
    std::string doc;
    int lines = Below(12);
    for (int i = 0; i < lines; ++i) {
      if (i > 0) doc += Below(4) == 0 ? "\r\n" : "\n";
      switch (Below(6)) {
        case 0:
          doc += Pick(kSpaces) + "[" + Text() + "]" + Pick(kSpaces);
          break;
        case 1:
          doc += Text();
          break;
        default: {
          std::string value = Text();
          if (Below(3) == 0) {
            const std::string q = Pick(kQuotes);
            value = q + value + q;
          }
          doc += Pick(kSpaces) + Text() + Pick(kSeparators) + value +
                 Pick(kSpaces);
        }
      }
    }
    return doc;
  }

 private:
  static inline const std::vector<std::string> kSpaces = {
      "", "", "", " ", "\t", "\r", "\v", "\xC2\xA0", "\xE3\x80\x80"};
  static inline const std::vector<std::string> kQuotes = {"\"", "'", "`"};
  static inline const std::vector<std::string> kSeparators = {
      "=", " = ", " ", "= ", " =", "\t=\t"};
  static inline const std::vector<std::string> kPieces = {
      "a",        "b",
      "k",        "value",
      "x y",      " ",
      "  ",       "\t",
      "\r",       "\v",
      "\f",       "\"",
      "'",        "`",
      "[",        "]",
      "=",        "#",
      ";",        "BuiltCommon",
      "\xC2\xA0", "\xE3\x80\x80",
      "\xFF",     "\xEF\xBB\xBF",
      "\xC3\xA9"};

  int Below(int n) {
    return static_cast<int>(rng_() % static_cast<uint32_t>(n));
  }
  const std::string& Pick(const std::vector<std::string>& v) {
    return v[static_cast<size_t>(Below(static_cast<int>(v.size())))];
  }
  std::string Text() {
    std::string s;
    int n = 1 + Below(5);
    for (int i = 0; i < n; ++i) s += Pick(kPieces);
    return s;
  }

  std::mt19937 rng_;
};

// True for the one-byte and multi-byte characters that reading trims but the
// class \s does not hold, and for \s itself when `in_class` is set.
bool EndsInTrimmedSpace(const std::string& v, bool front, bool in_class) {
  static const char* const kOutside[] = {
      "\v",           "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
      "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
      "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  static const char* const kClass[] = {"\t", "\n", "\f", "\r", " "};
  std::string_view s = v;
  for (const char* w : kOutside) {
    if (front ? s.starts_with(w) : s.ends_with(w)) return !in_class;
  }
  for (const char* w : kClass) {
    if (front ? s.starts_with(w) : s.ends_with(w)) return in_class;
  }
  return false;
}

// Whether `doc` holds one of the two shapes that rendering cannot carry
// through a reading: a value with trimmable white space outside \s at an end
// and \s at neither, or a key starting with "[" beside a bare value ending
// in "]".
bool HasUnrenderableShape(const Tesma& doc) {
  for (const std::string& name : doc.SectionNames()) {
    for (const std::string& key : doc.SectionKeys(name)) {
      std::string v = doc.GetString(name, key);
      bool edge_in_class = EndsInTrimmedSpace(v, true, true) ||
                           EndsInTrimmedSpace(v, false, true);
      bool edge_outside = EndsInTrimmedSpace(v, true, false) ||
                          EndsInTrimmedSpace(v, false, false);
      if (edge_outside && !edge_in_class) return true;
      if (key.starts_with("[") && v.ends_with("]")) return true;
    }
  }
  return false;
}

TEST(TesmaTest, RenderingRoundTrips) {
  DocumentGenerator gen(20261214);
  TempDir dir;
  const std::string file = dir.path() + "/doc.ini";
  int checked = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = gen.Document();
    Tesma doc;
    dir.Write("doc.ini", text);
    ASSERT_TRUE(doc.LoadFile(file).ok());
    if (HasUnrenderableShape(doc)) continue;
    ++checked;

    const std::string rendered = doc.String();
    Tesma reread;
    dir.Write("doc.ini", rendered);
    ASSERT_TRUE(reread.LoadFile(file).ok());
    ASSERT_EQ(Dump(doc), Dump(reread)) << "source:\n"
                                       << text << "\nrendered:\n"
                                       << rendered;
    ASSERT_EQ(rendered, reread.String()) << "source:\n" << text;
  }
  // Most documents must take part, or the property says little.
  RecordProperty("checked", checked);
  EXPECT_GT(checked, 1500);
}

}  // namespace
}  // namespace tesma
