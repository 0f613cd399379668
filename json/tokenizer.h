// The JSON tokenizer and string unescaping, internal to the JSON reader: the
// tokenizer checks the grammar as it goes and delimits strings; the binder in
// json.cc decides which strings it needs and unescapes only those.
#ifndef JSON_TOKENIZER_H_
#define JSON_TOKENIZER_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace json::internal {

enum class Token {
  kBeginObject,
  kEndObject,
  kBeginArray,
  kEndArray,
  kKey,
  kString,
  kNumber,
  kBool,
  kNull,
  kEnd,
  kError,
};

inline bool IsBegin(Token t) {
  return t == Token::kBeginObject || t == Token::kBeginArray;
}

// How an error text names a value of the kind `t` starts ("an object", ...).
const char* TokenName(Token t);

// Splits a text into tokens and checks the grammar as it goes: once it has
// returned kEnd the whole text was well-formed. Strings are only delimited
// and checked here; raw() gives the body for the caller to decode when it
// needs the text.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // The next token; kError (then for good) on the first fault, kEnd once the
  // whole text was read and found well-formed.
  Token Next();

  // The body of the last kKey or kString, between the quotes, undecoded;
  // the text of the last kNumber, as written.
  std::string_view raw() const { return raw_; }
  // True when raw() holds neither escapes nor bytes from 0x80 up, so it is
  // its own text.
  bool raw_plain() const { return raw_plain_; }

  // The fault once Next() returned kError: kind kMalformedReply, or
  // kTooLarge for nesting deeper than kMaxDepth.
  const base::Error& error() const { return error_; }

 private:
  // What the grammar allows next.
  enum class State {
    kValue,        // a value: at the start, after ':' or ','
    kObjectFirst,  // a key or '}'
    kObjectNext,   // ',' or '}'
    kArrayFirst,   // a value or ']'
    kArrayNext,    // ',' or ']'
    kDone,         // only white space
  };
  // Fails for good with an error of `kind` naming `what` and the offset.
  Token Fail(const std::string& what,
             base::ErrorKind kind = base::ErrorKind::kMalformedReply);
  void SkipSpace();
  // Sets the state that follows a complete value.
  void AfterValue();
  Token Open(char bracket, State state, Token token);
  Token Close(Token token);
  Token ReadKey();
  Token ReadValue();
  Token Literal(std::string_view word, Token token);
  bool IsDigit() const { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; }

  void SkipDigits();
  // The number grammar of RFC 8259; the value itself is never needed.
  Token ScanNumber();
  // Delimits the string starting at the '"' under p_ and checks its escapes
  // and that it holds no raw control character.
  bool ScanString();
  // Moves p_ past the bytes of a string that need no second look; returns
  // true when one of them is from 0x80 up.
  bool SkipOrdinary();
  // Checks the escape whose backslash is under p_ and moves p_ past it.
  bool ScanEscape();

  const char* const begin_;
  const char* p_;
  const char* const end_;
  State state_ = State::kValue;
  std::string open_;  // the open brackets, innermost last
  std::string_view raw_;
  bool raw_plain_ = true;
  bool failed_ = false;
  base::Error error_;
};

// Stores the text of a string's body `raw` (between the quotes, already
// checked by the tokenizer) in *out: escapes resolved, invalid UTF-8 bytes
// and unpaired surrogate escapes each replaced by U+FFFD.
void Unescape(std::string_view raw, std::string* out);

}  // namespace json::internal

#endif  // JSON_TOKENIZER_H_
