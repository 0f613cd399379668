// The bounds of the JSON reader: how much of a text's structure it takes on.
// The size of a text is bounded by whoever hands it over (a reply body's
// bound, in net/limits.h), and its decoding time by the caller's deadline.
#ifndef JSON_LIMITS_H_
#define JSON_LIMITS_H_

namespace json {

// The deepest nesting of arrays and objects a text may have; a deeper text
// fails with kind kTooLarge. The reader never recurses, so the bound is not
// for the stack: it keeps the reader's record of open levels small whatever
// a reply holds. DNSPod replies nest three levels deep; the JSON test
// suite's deepest text, 500.
inline constexpr int kMaxDepth = 10000;

}  // namespace json

#endif  // JSON_LIMITS_H_
