// Trimming of Unicode white space from UTF-8 byte strings.
#ifndef BASE_WHITESPACE_H_
#define BASE_WHITESPACE_H_

#include <string_view>

namespace base {

// Returns the part of `s` left after removing, from both ends, every character
// with the Unicode White_Space property (U+0009 to U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000),
// reading the bytes as UTF-8. A byte that is not part of well-formed UTF-8 is
// not white space, nor is U+FEFF. White space alone trims to the empty view.
// Never fails; the result points into `s`. Safe from several threads.
std::string_view TrimSpace(std::string_view s);

}  // namespace base

#endif  // BASE_WHITESPACE_H_
