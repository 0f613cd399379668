#include "base/quote.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "base/utf8.h"

namespace base {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

constexpr Range kPrintable[] = {
#include "base/printable_table.inc"
};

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
    size_t n = base::DecodeUtf8(s, &c);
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

}  // namespace base
