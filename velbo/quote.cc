#include "velbo/quote.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace velbo {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

constexpr Range kPrintable[] = {
#include "velbo/printable_table.inc"
};

// Decodes the well-formed UTF-8 character at the start of `s` into `*c` and
// returns its length, or returns 0 when `s` does not start with one
// (overlong forms, surrogates and values above U+10FFFF are not well-formed).
size_t DecodeRune(std::string_view s, char32_t* c) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const auto cont = [&](size_t i) {
    return i < s.size() && (byte(i) & 0xC0) == 0x80;
  };
  const uint8_t b0 = byte(0);
  if (b0 < 0x80) {
    *c = b0;
    return 1;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    *c = (char32_t{b0} & 0x1F) << 6 | (byte(1) & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    char32_t r =
        (char32_t{b0} & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return 0;
    *c = r;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t r = (char32_t{b0} & 0x07) << 18 | (byte(1) & 0x3F) << 12 |
                 (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    if (r < 0x10000 || r > 0x10FFFF) return 0;
    *c = r;
    return 4;
  }
  return 0;
}

void AppendHex(std::string* out, uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    *out += kHex[(v >> shift) & 0xF];
  }
}

}  // namespace

bool IsPrintable(char32_t c) {
  auto it =
      std::upper_bound(std::begin(kPrintable), std::end(kPrintable), c,
                       [](char32_t v, const Range& r) { return v < r.first; });
  return it != std::begin(kPrintable) && c <= std::prev(it)->last;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    char32_t c = 0;
    size_t n = DecodeRune(s, &c);
    if (n == 0) {
      out += "\\x";
      AppendHex(&out, static_cast<uint8_t>(s.front()), 2);
      s.remove_prefix(1);
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (IsPrintable(c)) {
      out.append(s.substr(0, n));
    } else {
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20) {
            out += "\\x";
            AppendHex(&out, c, 2);
          } else if (c <= 0xFFFF) {
            out += "\\u";
            AppendHex(&out, c, 4);
          } else {
            out += "\\U";
            AppendHex(&out, c, 8);
          }
      }
    }
    s.remove_prefix(n);
  }
  out += '"';
  return out;
}

}  // namespace velbo
