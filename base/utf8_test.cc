#include "base/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace base {
namespace {

TEST(Utf8Test, DecodeTable) {
  static const struct {
    std::string in;
    std::size_t want_len;  // 0: not well-formed at the start
    char32_t want_cp;
  } kCases[] = {
      {"a", 1, U'a'},
      {std::string("\0x", 2), 1, 0},
      {"\xC2\x80", 2, 0x80},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xE4\xB8\xADx", 3, 0x4E2D},  // only the first character counts
      // Not well-formed.
      {"", 0, 0},
      {"\x80", 0, 0},              // lone continuation byte
      {"\xC0\x80", 0, 0},          // overlong NUL
      {"\xC1\xBF", 0, 0},          // overlong
      {"\xE0\x9F\xBF", 0, 0},      // overlong three-byte form
      {"\xED\xA0\x80", 0, 0},      // surrogate U+D800
      {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong four-byte form
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},  // lead byte never used
      {"\xE4\xB8", 0, 0},          // truncated
      {"\xE4\x41\xAD", 0, 0},      // continuation byte missing
  };
  for (const auto& c : kCases) {
    char32_t cp = 0;
    EXPECT_EQ(c.want_len, DecodeUtf8(c.in, &cp))
        << testing::PrintToString(c.in);
    if (c.want_len != 0) {
      EXPECT_EQ(static_cast<uint32_t>(c.want_cp), static_cast<uint32_t>(cp))
          << testing::PrintToString(c.in);
    }
  }
}

TEST(Utf8Test, EncodeDecodeRoundTrip) {
  for (char32_t cp : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u,
                      0xFFFDu, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string text;
    AppendUtf8(cp, &text);
    char32_t back = 0;
    ASSERT_EQ(text.size(), DecodeUtf8(text, &back))
        << static_cast<uint32_t>(cp);
    EXPECT_EQ(static_cast<uint32_t>(cp), static_cast<uint32_t>(back));
  }
}

}  // namespace
}  // namespace base
