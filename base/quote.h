// Quoting of texts for the command line's usage text.
#ifndef BASE_QUOTE_H_
#define BASE_QUOTE_H_

#include <string>
#include <string_view>

namespace base {

// Returns `s` between double quotes, escaped so that every byte is visible:
// a double quote or backslash gets a backslash before it; BEL, BS, FF, LF,
// CR, TAB and VT become \a \b \f \n \r \t \v; other bytes below 0x20 and
// bytes outside well-formed UTF-8 become \x and two lower-case hex digits;
// other non-printable characters become \u and four hex digits (\U and eight
// above U+FFFF). Printable characters (letters, marks, numbers, punctuation,
// symbols and the ASCII space), non-ASCII ones included, stay as they are.
// Never fails. Safe from several threads.
std::string Quote(std::string_view s);

// Whether `c` is a printable character in the sense of Quote.
bool IsPrintable(char32_t c);

}  // namespace base

#endif  // BASE_QUOTE_H_
