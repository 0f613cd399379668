// What the fuzz targets share: a property check that stops the run with a
// message, and the split of one input into several fields.
#ifndef VELBO_FUZZ_FUZZ_CHECK_H_
#define VELBO_FUZZ_FUZZ_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Aborts, so libFuzzer saves the input, when a property does not hold. Unlike
// assert() it stays on in every build type.
#define FUZZ_CHECK(cond)                                                       \
  do {                                                                         \
    if (!(cond)) {                                                             \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, \
                   #cond);                                                     \
      std::abort();                                                            \
    }                                                                          \
  } while (0)

namespace velbo::fuzz {

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The pieces of `text` between NUL bytes (a text without NUL is one piece).
// NUL separates the fields because arguments and environment values are C
// strings, which cannot hold one.
inline std::vector<std::string> SplitAtNul(std::string_view text) {
  std::vector<std::string> pieces;
  for (;;) {
    std::size_t nul = text.find('\0');
    pieces.emplace_back(text.substr(0, nul));
    if (nul == std::string_view::npos) return pieces;
    text.remove_prefix(nul + 1);
  }
}

// Prints `text` with the bytes outside printable ASCII as \xNN, for the
// message before a failed check.
inline void PrintEscaped(const char* label, std::string_view text) {
  std::fprintf(stderr, "%s: \"", label);
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", c);
    }
  }
  std::fprintf(stderr, "\"\n");
}

}  // namespace velbo::fuzz

#endif  // VELBO_FUZZ_FUZZ_CHECK_H_
