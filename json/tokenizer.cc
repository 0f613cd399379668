#include "json/tokenizer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/utf8.h"
#include "json/limits.h"

namespace json::internal {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at s, which the tokenizer has already checked.
char32_t Hex4(const char* s) {
  char32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 4) | HexValue(s[i]);
  return v;
}

// Bytes that may stand unescaped inside a string and need no second look:
// everything from U+0020 up except '"' and '\\'. Bytes from 0x80 up are
// ordinary here; their UTF-8 is judged when the string is decoded.
constexpr std::array<bool, 256> kOrdinaryInString = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 256; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// True when one of the eight bytes of `word` is '"', '\\' or below 0x20
// (the classic "has a zero byte" test, applied three times).
inline bool NeedsLook(std::uint64_t word) {
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighBits; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighBits;
  return (has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\')) |
          below_space) != 0;
}

// The character a one-letter escape other than 'u' stands for: '"', '\\'
// and '/' stand for themselves.
char SimpleEscape(char e) {
  switch (e) {
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return e;
  }
}

// Appends the character of the escape at raw[i], a backslash, 'u' and four
// hex digits, and returns the index after it. Only a high surrogate directly
// followed by an escaped low one makes a pair; anything else is unpaired and
// becomes U+FFFD, and the escape after a lone high surrogate is read on its
// own.
std::size_t AppendUnicodeEscape(std::string_view raw, std::size_t i,
                                std::string* out) {
  const char* s = raw.data();
  char32_t cp = Hex4(s + i + 2);
  i += 6;
  if (cp >= 0xD800 && cp <= 0xDFFF) {
    char32_t low = 0;
    if (cp <= 0xDBFF && i + 6 <= raw.size() && s[i] == '\\' &&
        s[i + 1] == 'u') {
      low = Hex4(s + i + 2);
    }
    if (low >= 0xDC00 && low <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 6;
    } else {
      cp = base::kReplacementCharacter;
    }
  }
  base::AppendUtf8(cp, out);
  return i;
}

// Appends what the escape at raw[i] stands for; returns the index after it.
std::size_t AppendEscape(std::string_view raw, std::size_t i,
                         std::string* out) {
  if (raw[i + 1] == 'u') return AppendUnicodeEscape(raw, i, out);
  out->push_back(SimpleEscape(raw[i + 1]));
  return i + 2;
}

// Appends the run of ASCII bytes other than '\\' that starts at raw[i];
// returns the index after it.
std::size_t AppendAsciiRun(std::string_view raw, std::size_t i,
                           std::string* out) {
  std::size_t j = i + 1;
  while (j < raw.size() && static_cast<unsigned char>(raw[j]) < 0x80 &&
         raw[j] != '\\') {
    ++j;
  }
  out->append(raw.substr(i, j - i));
  return j;
}

// Appends the UTF-8 character that starts at raw[i], or U+FFFD for a byte
// that starts none; returns the index after what was read.
std::size_t AppendUtf8Character(std::string_view raw, std::size_t i,
                                std::string* out) {
  char32_t cp;
  const std::size_t len = base::DecodeUtf8(raw.substr(i), &cp);
  if (len == 0) {
    base::AppendUtf8(base::kReplacementCharacter, out);
    return i + 1;
  }
  out->append(raw.substr(i, len));
  return i + len;
}

}  // namespace

const char* TokenName(Token t) {
  switch (t) {
    case Token::kBeginObject:
      return "an object";
    case Token::kBeginArray:
      return "an array";
    case Token::kString:
      return "a string";
    case Token::kNumber:
      return "a number";
    case Token::kBool:
      return "a boolean";
    default:
      return "a value";
  }
}

Token Tokenizer::Next() {
  if (failed_) return Token::kError;
  SkipSpace();
  switch (state_) {
    case State::kValue:
      return ReadValue();
    case State::kObjectFirst:
      if (p_ < end_ && *p_ == '}') return Close(Token::kEndObject);
      return ReadKey();
    case State::kObjectNext:
      if (p_ < end_ && *p_ == '}') return Close(Token::kEndObject);
      if (p_ == end_ || *p_ != ',') return Fail("expected ',' or '}'");
      ++p_;
      SkipSpace();
      return ReadKey();
    case State::kArrayFirst:
      if (p_ < end_ && *p_ == ']') return Close(Token::kEndArray);
      return ReadValue();
    case State::kArrayNext:
      if (p_ < end_ && *p_ == ']') return Close(Token::kEndArray);
      if (p_ == end_ || *p_ != ',') return Fail("expected ',' or ']'");
      ++p_;
      SkipSpace();
      return ReadValue();
    case State::kDone:
      if (p_ == end_) return Token::kEnd;
      return Fail("text after the value");
  }
  return Fail("bad state");
}

Token Tokenizer::Fail(const std::string& what, base::ErrorKind kind) {
  failed_ = true;
  error_ = base::Error::Failure(
      kind, "json: " + what + " at offset " + std::to_string(p_ - begin_));
  return Token::kError;
}

void Tokenizer::SkipSpace() {
  while (p_ < end_ &&
         (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
    ++p_;
  }
}

void Tokenizer::AfterValue() {
  if (open_.empty()) {
    state_ = State::kDone;
  } else {
    state_ = open_.back() == '{' ? State::kObjectNext : State::kArrayNext;
  }
}

Token Tokenizer::Open(char bracket, State state, Token token) {
  if (open_.size() >= static_cast<std::size_t>(kMaxDepth)) {
    return Fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels",
                base::ErrorKind::kTooLarge);
  }
  open_.push_back(bracket);
  ++p_;
  state_ = state;
  return token;
}

Token Tokenizer::Close(Token token) {
  ++p_;
  open_.pop_back();
  AfterValue();
  return token;
}

Token Tokenizer::ReadKey() {
  if (p_ == end_ || *p_ != '"') return Fail("expected a key");
  if (!ScanString()) return Token::kError;
  SkipSpace();
  if (p_ == end_ || *p_ != ':') return Fail("expected ':'");
  ++p_;
  state_ = State::kValue;
  return Token::kKey;
}

Token Tokenizer::ReadValue() {
  if (p_ == end_) return Fail("unexpected end of text");
  switch (*p_) {
    case '{':
      return Open('{', State::kObjectFirst, Token::kBeginObject);
    case '[':
      return Open('[', State::kArrayFirst, Token::kBeginArray);
    case '"':
      if (!ScanString()) return Token::kError;
      AfterValue();
      return Token::kString;
    case 't':
      return Literal("true", Token::kBool);
    case 'f':
      return Literal("false", Token::kBool);
    case 'n':
      return Literal("null", Token::kNull);
    default:
      if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return ScanNumber();
      return Fail("unexpected character");
  }
}

Token Tokenizer::Literal(std::string_view word, Token token) {
  if (static_cast<std::size_t>(end_ - p_) < word.size() ||
      std::string_view(p_, word.size()) != word) {
    return Fail("unexpected character");
  }
  p_ += word.size();
  AfterValue();
  return token;
}

void Tokenizer::SkipDigits() {
  while (IsDigit()) ++p_;
}

Token Tokenizer::ScanNumber() {
  const char* const start = p_;
  if (*p_ == '-') ++p_;
  if (!IsDigit()) return Fail("invalid number");
  if (*p_ == '0') {
    ++p_;
  } else {
    SkipDigits();
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (!IsDigit()) return Fail("invalid number");
    SkipDigits();
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (!IsDigit()) return Fail("invalid number");
    SkipDigits();
  }
  raw_ = std::string_view(start, p_ - start);
  raw_plain_ = true;
  AfterValue();
  return Token::kNumber;
}

bool Tokenizer::ScanString() {
  const char* start = ++p_;
  bool plain = true;
  for (;;) {
    if (SkipOrdinary()) plain = false;
    if (p_ == end_) {
      Fail("unterminated string");
      return false;
    }
    if (*p_ == '"') break;
    if (*p_ != '\\') {
      Fail("control character in string");
      return false;
    }
    plain = false;
    if (!ScanEscape()) return false;
  }
  raw_ = std::string_view(start, p_ - start);
  raw_plain_ = plain;
  ++p_;
  return true;
}

bool Tokenizer::SkipOrdinary() {
  // Eight bytes at a time while none of them needs a second look.
  std::uint64_t seen = 0;
  while (end_ - p_ >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p_, 8);
    if (NeedsLook(word)) break;
    seen |= word;
    p_ += 8;
  }
  while (p_ < end_ && kOrdinaryInString[static_cast<unsigned char>(*p_)]) {
    seen |= static_cast<unsigned char>(*p_);
    ++p_;
  }
  return (seen & kHighBits) != 0;
}

bool Tokenizer::ScanEscape() {
  ++p_;
  if (p_ == end_) {
    Fail("unterminated string");
    return false;
  }
  switch (*p_) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      ++p_;
      return true;
    case 'u':
      ++p_;
      for (int i = 0; i < 4; ++i, ++p_) {
        if (p_ == end_ || HexValue(*p_) < 0) {
          Fail("invalid \\u escape");
          return false;
        }
      }
      return true;
    default:
      Fail("invalid escape");
      return false;
  }
}

void Unescape(std::string_view raw, std::string* out) {
  out->clear();
  out->reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c == '\\') {
      i = AppendEscape(raw, i, out);
    } else if (c < 0x80) {
      i = AppendAsciiRun(raw, i, out);
    } else {
      i = AppendUtf8Character(raw, i, out);
    }
  }
}

}  // namespace json::internal
