#include "base/whitespace.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(TrimSpaceTest, Table) {
  static const struct {
    std::string in;
    std::string want;
  } kCases[] = {
      {"", ""},
      {"abc", "abc"},
      {" \t\n\v\f\rabc \t\n\v\f\r", "abc"},
      {"  a b  ", "a b"},
      {" \t ", ""},
      // Every multi-byte White_Space character, at both ends.
      {"\xC2\x85x\xC2\x85", "x"},                // U+0085
      {"\xC2\xA0x\xC2\xA0", "x"},                // U+00A0
      {"\xE1\x9A\x80x\xE1\x9A\x80", "x"},        // U+1680
      {"\xE2\x80\x80x\xE2\x80\x8A", "x"},        // U+2000, U+200A
      {"\xE2\x80\x85x\xE2\x80\x87", "x"},        // U+2005, U+2007
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},        // U+2028, U+2029
      {"\xE2\x80\xAFx\xE2\x81\x9F", "x"},        // U+202F, U+205F
      {"\xE3\x80\x80x\xE3\x80\x80", "x"},        // U+3000
      {"\xE3\x80\x80 \xC2\xA0", ""},             // nothing but white space
      {" \xE3\x80\x80\tx y\xC2\xA0 \n", "x y"},  // mixed runs
      // Not white space: U+FEFF, U+200B, U+180E, U+0000.
      {"\xEF\xBB\xBFx\xEF\xBB\xBF", "\xEF\xBB\xBFx\xEF\xBB\xBF"},
      {" \xE2\x80\x8Bx\xE2\x80\x8B ", "\xE2\x80\x8Bx\xE2\x80\x8B"},
      {"\xE1\xA0\x8E", "\xE1\xA0\x8E"},
      {std::string("\0 x", 3), std::string("\0 x", 3)},
      // Bytes outside well-formed UTF-8 stop the trimming.
      {" \xFF ", "\xFF"},
      {"\xFF", "\xFF"},
      {" \x80 x", "\x80 x"},
      {"\xA0 x \xA0", "\xA0 x \xA0"},  // continuation bytes alone
      {"\xC2 x \xC2", "\xC2 x \xC2"},  // lead bytes alone
      {"\xE3\x80 x \xE3\x80", "\xE3\x80 x \xE3\x80"},  // truncated U+3000
      {"x\xE3\x80\x80\x80", "x\xE3\x80\x80\x80"},      // too long at the end
      {"\xC0\xA0x", "\xC0\xA0x"},                      // overlong U+0020
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want, TrimSpace(c.in)) << c.in;
  }
}

TEST(TrimSpaceTest, ResultPointsIntoInput) {
  std::string s = "  abc ";
  std::string_view got = TrimSpace(s);
  EXPECT_EQ(s.data() + 2, got.data());
  EXPECT_EQ(3u, got.size());
}

}  // namespace
}  // namespace base
