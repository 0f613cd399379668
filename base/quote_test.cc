#include "base/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(QuoteTest, Table) {
  static const struct {
    std::string in;
    std::string want;
  } kCases[] = {
      {"", R"("")"},
      {"/usr/local/bin/velbo.ini", R"("/usr/local/bin/velbo.ini")"},
      {" a b ", R"(" a b ")"},
      {"a\"b\\c'`", R"("a\"b\\c'`")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1b\x1f", 4), R"("\x00\x01\x1b\x1f")"},
      {"\x7f", R"("\u007f")"},
      // Bytes outside well-formed UTF-8, one escape per byte.
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},
      {"\xe3\x80x", R"("\xe3\x80x")"},
      {"\x80", R"("\x80")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong "/"
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate U+D800
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      // Printable non-ASCII stays as it is.
      {"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80",
       "\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\""},
      {"\xe8\x85\xbe\xe8\xae\xaf\xef\xbc\x9a",
       "\"\xe8\x85\xbe\xe8\xae\xaf\xef\xbc\x9a\""},
      // Not printable: controls, format characters, spaces other than
      // U+0020, private use and unassigned code points.
      {"\xc2\x85", R"("\u0085")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xc2\xad", R"("\u00ad")"},
      {"\xcd\xb8", R"("\u0378")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xe3\x80\x80", R"("\u3000")"},
      {"\xee\x80\x80", R"("\ue000")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
      {"x\xe2\x80\x8by\xff\"", R"("x\u200by\xff\"")"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want, Quote(c.in)) << c.in;
  }
}

TEST(QuoteTest, PrintableBoundaries) {
  static const struct {
    char32_t c;
    bool want;
  } kCases[] = {
      {0x1F, false},     {0x20, true},      {0x7E, true},    {0x7F, false},
      {0x9F, false},     {0xA0, false},     {0xA1, true},    {0x4E2D, true},
      {0xD7FF, false},   {0xFFFD, true},    {0xFFFE, false}, {0x1F600, true},
      {0x10FFFF, false}, {0x110000, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want, IsPrintable(c.c)) << std::hex << uint32_t{c.c};
  }
}

}  // namespace
}  // namespace base
