// ASCII-only text helpers, for protocol words (schemes, host names) that
// compare without case.
#ifndef BASE_ASCII_H_
#define BASE_ASCII_H_

#include <string>
#include <string_view>

namespace base {

// Returns `s` with A to Z turned into a to z; every other byte unchanged.
inline std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace base

#endif  // BASE_ASCII_H_
