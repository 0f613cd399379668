// Form encoding on any parameter set. The input's pieces between NUL bytes
// are taken as name, value, name, value, ...; a repeated name gets another
// value. Properties: the body uses only the escaping alphabet, and decoding
// it gives back every pair in wire order (names ascending, values in list
// order).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "net/form.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower-case digits are never written
}

bool Unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
}

// Undoes the escaping of one name or value; aborts on a byte the encoding
// never writes.
std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%') {
      FUZZ_CHECK(i + 2 < s.size());
      int hi = HexValue(s[i + 1]);
      int lo = HexValue(s[i + 2]);
      FUZZ_CHECK(hi >= 0 && lo >= 0);
      char c = static_cast<char>(hi * 16 + lo);
      // A byte that stands for itself is never escaped.
      FUZZ_CHECK(!Unreserved(c) && c != ' ');
      out.push_back(c);
      i += 2;
    } else {
      FUZZ_CHECK(Unreserved(s[i]));
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::vector<std::string> pieces =
      velbo::fuzz::SplitAtNul(velbo::fuzz::AsText(data, size));
  net::FormValues form;
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
    form[pieces[i]].push_back(pieces[i + 1]);
  }
  // A lone last piece is a name without values: it emits nothing.
  if (pieces.size() % 2 == 1) form.try_emplace(pieces.back());

  std::vector<std::pair<std::string, std::string>> want;
  for (const auto& [name, values] : form) {
    for (const std::string& value : values) want.emplace_back(name, value);
  }

  const std::string body = net::EncodeForm(form);
  std::vector<std::pair<std::string, std::string>> got;
  if (!body.empty()) {
    std::string_view rest = body;
    for (;;) {
      std::size_t amp = rest.find('&');
      std::string_view pair = rest.substr(0, amp);
      std::size_t eq = pair.find('=');
      FUZZ_CHECK(eq != std::string_view::npos);
      got.emplace_back(Unescape(pair.substr(0, eq)),
                       Unescape(pair.substr(eq + 1)));
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
  }
  FUZZ_CHECK(got == want);
  return 0;
}
