// Unicode simple case folding, by which JSON object keys select fields.
#ifndef JSON_CASE_FOLD_H_
#define JSON_CASE_FOLD_H_

#include <string>
#include <string_view>

namespace json {

// The Unicode simple case folding of code point `c` (the C and S mappings of
// CaseFolding.txt, Unicode 14.0); `c` itself when it has none.
char32_t SimpleCaseFold(char32_t c);

// Returns `key`, a UTF-8 text, with every code point simply case-folded and
// every invalid byte turned into U+FFFD: two keys match when their folded
// forms are equal.
std::string FoldKey(std::string_view key);

}  // namespace json

#endif  // JSON_CASE_FOLD_H_
