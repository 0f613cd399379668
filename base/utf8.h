// UTF-8 decoding and encoding of single code points.
#ifndef BASE_UTF8_H_
#define BASE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// U+FFFD, which stands in for bytes that are not well-formed UTF-8.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Returns the length (1 to 4) of the well-formed UTF-8 sequence at the start
// of `s` and stores its code point in *cp; returns 0, leaving *cp alone, when
// `s` is empty or does not start with one (Unicode table 3-7: no overlong
// forms, no surrogates, nothing above U+10FFFF). Safe from several threads.
std::size_t DecodeUtf8(std::string_view s, char32_t* cp);

// Appends the UTF-8 encoding of the Unicode scalar value `cp` to *out.
void AppendUtf8(char32_t cp, std::string* out);

}  // namespace base

#endif  // BASE_UTF8_H_
