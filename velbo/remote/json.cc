// The JSON reader: a pull tokenizer that validates as it goes, and a binder
// that walks the tokens with an explicit stack of the records being filled.
#include "velbo/remote/json.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace velbo::json {
namespace {

// Unicode 14.0 simple case folding (status C and S of CaseFolding.txt) as
// ranges: every code point lo, lo + stride, ... up to hi folds to itself plus
// delta. Code points in no range fold to themselves.
struct FoldRange {
  char32_t lo;
  char32_t hi;
  std::int32_t delta;
  std::uint8_t stride;
};

constexpr FoldRange kFoldRanges[] = {
    {0x0041, 0x005A, 32, 1},     {0x00B5, 0x00B5, 775, 1},
    {0x00C0, 0x00D6, 32, 1},     {0x00D8, 0x00DE, 32, 1},
    {0x0100, 0x012E, 1, 2},      {0x0132, 0x0136, 1, 2},
    {0x0139, 0x0147, 1, 2},      {0x014A, 0x0176, 1, 2},
    {0x0178, 0x0178, -121, 1},   {0x0179, 0x017D, 1, 2},
    {0x017F, 0x017F, -268, 1},   {0x0181, 0x0181, 210, 1},
    {0x0182, 0x0184, 1, 2},      {0x0186, 0x0186, 206, 1},
    {0x0187, 0x0187, 1, 1},      {0x0189, 0x018A, 205, 1},
    {0x018B, 0x018B, 1, 1},      {0x018E, 0x018E, 79, 1},
    {0x018F, 0x018F, 202, 1},    {0x0190, 0x0190, 203, 1},
    {0x0191, 0x0191, 1, 1},      {0x0193, 0x0193, 205, 1},
    {0x0194, 0x0194, 207, 1},    {0x0196, 0x0196, 211, 1},
    {0x0197, 0x0197, 209, 1},    {0x0198, 0x0198, 1, 1},
    {0x019C, 0x019C, 211, 1},    {0x019D, 0x019D, 213, 1},
    {0x019F, 0x019F, 214, 1},    {0x01A0, 0x01A4, 1, 2},
    {0x01A6, 0x01A6, 218, 1},    {0x01A7, 0x01A7, 1, 1},
    {0x01A9, 0x01A9, 218, 1},    {0x01AC, 0x01AC, 1, 1},
    {0x01AE, 0x01AE, 218, 1},    {0x01AF, 0x01AF, 1, 1},
    {0x01B1, 0x01B2, 217, 1},    {0x01B3, 0x01B5, 1, 2},
    {0x01B7, 0x01B7, 219, 1},    {0x01B8, 0x01B8, 1, 1},
    {0x01BC, 0x01BC, 1, 1},      {0x01C4, 0x01C4, 2, 1},
    {0x01C5, 0x01C5, 1, 1},      {0x01C7, 0x01C7, 2, 1},
    {0x01C8, 0x01C8, 1, 1},      {0x01CA, 0x01CA, 2, 1},
    {0x01CB, 0x01DB, 1, 2},      {0x01DE, 0x01EE, 1, 2},
    {0x01F1, 0x01F1, 2, 1},      {0x01F2, 0x01F4, 1, 2},
    {0x01F6, 0x01F6, -97, 1},    {0x01F7, 0x01F7, -56, 1},
    {0x01F8, 0x021E, 1, 2},      {0x0220, 0x0220, -130, 1},
    {0x0222, 0x0232, 1, 2},      {0x023A, 0x023A, 10795, 1},
    {0x023B, 0x023B, 1, 1},      {0x023D, 0x023D, -163, 1},
    {0x023E, 0x023E, 10792, 1},  {0x0241, 0x0241, 1, 1},
    {0x0243, 0x0243, -195, 1},   {0x0244, 0x0244, 69, 1},
    {0x0245, 0x0245, 71, 1},     {0x0246, 0x024E, 1, 2},
    {0x0345, 0x0345, 116, 1},    {0x0370, 0x0372, 1, 2},
    {0x0376, 0x0376, 1, 1},      {0x037F, 0x037F, 116, 1},
    {0x0386, 0x0386, 38, 1},     {0x0388, 0x038A, 37, 1},
    {0x038C, 0x038C, 64, 1},     {0x038E, 0x038F, 63, 1},
    {0x0391, 0x03A1, 32, 1},     {0x03A3, 0x03AB, 32, 1},
    {0x03C2, 0x03C2, 1, 1},      {0x03CF, 0x03CF, 8, 1},
    {0x03D0, 0x03D0, -30, 1},    {0x03D1, 0x03D1, -25, 1},
    {0x03D5, 0x03D5, -15, 1},    {0x03D6, 0x03D6, -22, 1},
    {0x03D8, 0x03EE, 1, 2},      {0x03F0, 0x03F0, -54, 1},
    {0x03F1, 0x03F1, -48, 1},    {0x03F4, 0x03F4, -60, 1},
    {0x03F5, 0x03F5, -64, 1},    {0x03F7, 0x03F7, 1, 1},
    {0x03F9, 0x03F9, -7, 1},     {0x03FA, 0x03FA, 1, 1},
    {0x03FD, 0x03FF, -130, 1},   {0x0400, 0x040F, 80, 1},
    {0x0410, 0x042F, 32, 1},     {0x0460, 0x0480, 1, 2},
    {0x048A, 0x04BE, 1, 2},      {0x04C0, 0x04C0, 15, 1},
    {0x04C1, 0x04CD, 1, 2},      {0x04D0, 0x052E, 1, 2},
    {0x0531, 0x0556, 48, 1},     {0x10A0, 0x10C5, 7264, 1},
    {0x10C7, 0x10C7, 7264, 1},   {0x10CD, 0x10CD, 7264, 1},
    {0x13F8, 0x13FD, -8, 1},     {0x1C80, 0x1C80, -6222, 1},
    {0x1C81, 0x1C81, -6221, 1},  {0x1C82, 0x1C82, -6212, 1},
    {0x1C83, 0x1C84, -6210, 1},  {0x1C85, 0x1C85, -6211, 1},
    {0x1C86, 0x1C86, -6204, 1},  {0x1C87, 0x1C87, -6180, 1},
    {0x1C88, 0x1C88, 35267, 1},  {0x1C90, 0x1CBA, -3008, 1},
    {0x1CBD, 0x1CBF, -3008, 1},  {0x1E00, 0x1E94, 1, 2},
    {0x1E9B, 0x1E9B, -58, 1},    {0x1E9E, 0x1E9E, -7615, 1},
    {0x1EA0, 0x1EFE, 1, 2},      {0x1F08, 0x1F0F, -8, 1},
    {0x1F18, 0x1F1D, -8, 1},     {0x1F28, 0x1F2F, -8, 1},
    {0x1F38, 0x1F3F, -8, 1},     {0x1F48, 0x1F4D, -8, 1},
    {0x1F59, 0x1F5F, -8, 2},     {0x1F68, 0x1F6F, -8, 1},
    {0x1F88, 0x1F8F, -8, 1},     {0x1F98, 0x1F9F, -8, 1},
    {0x1FA8, 0x1FAF, -8, 1},     {0x1FB8, 0x1FB9, -8, 1},
    {0x1FBA, 0x1FBB, -74, 1},    {0x1FBC, 0x1FBC, -9, 1},
    {0x1FBE, 0x1FBE, -7173, 1},  {0x1FC8, 0x1FCB, -86, 1},
    {0x1FCC, 0x1FCC, -9, 1},     {0x1FD8, 0x1FD9, -8, 1},
    {0x1FDA, 0x1FDB, -100, 1},   {0x1FE8, 0x1FE9, -8, 1},
    {0x1FEA, 0x1FEB, -112, 1},   {0x1FEC, 0x1FEC, -7, 1},
    {0x1FF8, 0x1FF9, -128, 1},   {0x1FFA, 0x1FFB, -126, 1},
    {0x1FFC, 0x1FFC, -9, 1},     {0x2126, 0x2126, -7517, 1},
    {0x212A, 0x212A, -8383, 1},  {0x212B, 0x212B, -8262, 1},
    {0x2132, 0x2132, 28, 1},     {0x2160, 0x216F, 16, 1},
    {0x2183, 0x2183, 1, 1},      {0x24B6, 0x24CF, 26, 1},
    {0x2C00, 0x2C2F, 48, 1},     {0x2C60, 0x2C60, 1, 1},
    {0x2C62, 0x2C62, -10743, 1}, {0x2C63, 0x2C63, -3814, 1},
    {0x2C64, 0x2C64, -10727, 1}, {0x2C67, 0x2C6B, 1, 2},
    {0x2C6D, 0x2C6D, -10780, 1}, {0x2C6E, 0x2C6E, -10749, 1},
    {0x2C6F, 0x2C6F, -10783, 1}, {0x2C70, 0x2C70, -10782, 1},
    {0x2C72, 0x2C72, 1, 1},      {0x2C75, 0x2C75, 1, 1},
    {0x2C7E, 0x2C7F, -10815, 1}, {0x2C80, 0x2CE2, 1, 2},
    {0x2CEB, 0x2CED, 1, 2},      {0x2CF2, 0x2CF2, 1, 1},
    {0xA640, 0xA66C, 1, 2},      {0xA680, 0xA69A, 1, 2},
    {0xA722, 0xA72E, 1, 2},      {0xA732, 0xA76E, 1, 2},
    {0xA779, 0xA77B, 1, 2},      {0xA77D, 0xA77D, -35332, 1},
    {0xA77E, 0xA786, 1, 2},      {0xA78B, 0xA78B, 1, 1},
    {0xA78D, 0xA78D, -42280, 1}, {0xA790, 0xA792, 1, 2},
    {0xA796, 0xA7A8, 1, 2},      {0xA7AA, 0xA7AA, -42308, 1},
    {0xA7AB, 0xA7AB, -42319, 1}, {0xA7AC, 0xA7AC, -42315, 1},
    {0xA7AD, 0xA7AD, -42305, 1}, {0xA7AE, 0xA7AE, -42308, 1},
    {0xA7B0, 0xA7B0, -42258, 1}, {0xA7B1, 0xA7B1, -42282, 1},
    {0xA7B2, 0xA7B2, -42261, 1}, {0xA7B3, 0xA7B3, 928, 1},
    {0xA7B4, 0xA7C2, 1, 2},      {0xA7C4, 0xA7C4, -48, 1},
    {0xA7C5, 0xA7C5, -42307, 1}, {0xA7C6, 0xA7C6, -35384, 1},
    {0xA7C7, 0xA7C9, 1, 2},      {0xA7D0, 0xA7D0, 1, 1},
    {0xA7D6, 0xA7D8, 1, 2},      {0xA7F5, 0xA7F5, 1, 1},
    {0xAB70, 0xABBF, -38864, 1}, {0xFF21, 0xFF3A, 32, 1},
    {0x10400, 0x10427, 40, 1},   {0x104B0, 0x104D3, 40, 1},
    {0x10570, 0x1057A, 39, 1},   {0x1057C, 0x1058A, 39, 1},
    {0x1058C, 0x10592, 39, 1},   {0x10594, 0x10595, 39, 1},
    {0x10C80, 0x10CB2, 64, 1},   {0x118A0, 0x118BF, 32, 1},
    {0x16E40, 0x16E5F, 32, 1},   {0x1E900, 0x1E921, 34, 1},
};

constexpr char32_t kReplacement = 0xFFFD;

// The length of the well-formed UTF-8 sequence at the start of s[0..n), or 0
// when its first byte starts none (Unicode table 3-7: no overlong forms, no
// surrogates, nothing above U+10FFFF). Stores the code point in *cp.
std::size_t DecodeUtf8(const unsigned char* s, std::size_t n, char32_t* cp) {
  const unsigned char c = s[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (n < len || s[1] < lo || s[1] > hi) return 0;
  char32_t v = c & (0xFF >> (len + 1));
  v = (v << 6) | (s[1] & 0x3F);
  for (std::size_t i = 2; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (s[i] & 0x3F);
  }
  *cp = v;
  return len;
}

void AppendUtf8(char32_t cp, std::string* out) {
  char buf[4];
  std::size_t len;
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    len = 1;
  } else if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    len = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    len = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    len = 4;
  }
  out->append(buf, len);
}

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

// Stores the text of a string's body `raw` (between the quotes, already
// checked by the tokenizer) in *out: escapes resolved, invalid UTF-8 bytes
// and unpaired surrogate escapes each replaced by U+FFFD.
void Unescape(std::string_view raw, std::string* out) {
  out->clear();
  out->reserve(raw.size());
  const char* s = raw.data();
  const std::size_t n = raw.size();
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      const char e = s[i + 1];
      i += 2;
      switch (e) {
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'u': {
          char32_t cp = Hex4(s + i);
          i += 4;
          if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Only a high surrogate directly followed by an escaped low one
            // makes a pair; anything else is unpaired, and the escape after
            // a lone high surrogate is read on its own.
            char32_t low = 0;
            if (cp <= 0xDBFF && i + 6 <= n && s[i] == '\\' && s[i + 1] == 'u') {
              low = Hex4(s + i + 2);
            }
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              i += 6;
            } else {
              cp = kReplacement;
            }
          }
          AppendUtf8(cp, out);
          break;
        }
        default:  // '"', '\\' and '/' stand for themselves
          out->push_back(e);
          break;
      }
    } else if (c < 0x80) {
      std::size_t j = i + 1;
      while (j < n && static_cast<unsigned char>(s[j]) < 0x80 && s[j] != '\\') {
        ++j;
      }
      out->append(s + i, j - i);
      i = j;
    } else {
      char32_t cp;
      const std::size_t len =
          DecodeUtf8(reinterpret_cast<const unsigned char*>(s + i), n - i, &cp);
      if (len == 0) {
        AppendUtf8(kReplacement, out);
        ++i;
      } else {
        out->append(s + i, len);
        i += len;
      }
    }
  }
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

bool IsBegin(Token t) {
  return t == Token::kBeginObject || t == Token::kBeginArray;
}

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

// Splits a text into tokens and checks the grammar as it goes: once it has
// returned kEnd the whole text was well-formed. Strings are only delimited
// and checked here; raw() gives the body for the caller to decode when it
// needs the text.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  Token Next() {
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

  // The body of the last kKey or kString, between the quotes, undecoded.
  std::string_view raw() const { return raw_; }
  // True when raw() holds neither escapes nor bytes from 0x80 up, so it is
  // its own text.
  bool raw_plain() const { return raw_plain_; }

  const Error& error() const { return error_; }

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

  Token Fail(const char* what) {
    failed_ = true;
    error_ = Error::Failure("json: " + std::string(what) + " at offset " +
                            std::to_string(p_ - begin_));
    return Token::kError;
  }

  void SkipSpace() {
    while (p_ < end_ &&
           (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
      ++p_;
    }
  }

  // Sets the state that follows a complete value.
  void AfterValue() {
    if (open_.empty()) {
      state_ = State::kDone;
    } else {
      state_ = open_.back() == '{' ? State::kObjectNext : State::kArrayNext;
    }
  }

  Token Open(char bracket, State state, Token token) {
    if (open_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      return Fail("nesting deeper than 10000 levels");
    }
    open_.push_back(bracket);
    ++p_;
    state_ = state;
    return token;
  }

  Token Close(Token token) {
    ++p_;
    open_.pop_back();
    AfterValue();
    return token;
  }

  Token ReadKey() {
    if (p_ == end_ || *p_ != '"') return Fail("expected a key");
    if (!ScanString()) return Token::kError;
    SkipSpace();
    if (p_ == end_ || *p_ != ':') return Fail("expected ':'");
    ++p_;
    state_ = State::kValue;
    return Token::kKey;
  }

  Token ReadValue() {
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

  Token Literal(std::string_view word, Token token) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word) {
      return Fail("unexpected character");
    }
    p_ += word.size();
    AfterValue();
    return token;
  }

  bool IsDigit() const { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; }

  void SkipDigits() {
    while (IsDigit()) ++p_;
  }

  // The number grammar of RFC 8259; the value itself is never needed.
  Token ScanNumber() {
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
    AfterValue();
    return Token::kNumber;
  }

  // Delimits the string starting at the '"' under p_ and checks its escapes
  // and that it holds no raw control character.
  bool ScanString() {
    const char* start = ++p_;
    bool plain = true;
    for (;;) {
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
      if (seen & kHighBits) plain = false;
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
          break;
        case 'u':
          ++p_;
          for (int i = 0; i < 4; ++i, ++p_) {
            if (p_ == end_ || HexValue(*p_) < 0) {
              Fail("invalid \\u escape");
              return false;
            }
          }
          break;
        default:
          Fail("invalid escape");
          return false;
      }
    }
    raw_ = std::string_view(start, p_ - start);
    raw_plain_ = plain;
    ++p_;
    return true;
  }

  const char* const begin_;
  const char* p_;
  const char* const end_;
  State state_ = State::kValue;
  std::string open_;  // the open brackets, innermost last
  std::string_view raw_;
  bool raw_plain_ = true;
  bool failed_ = false;
  Error error_;
};

// The folded key of the last kKey: the raw key itself when it is plain and
// holds no upper-case letter (the usual case, no copy), else a folded copy
// kept in *buffer.
std::string_view FoldedTokenKey(const Tokenizer& tokens, std::string* buffer) {
  const std::string_view raw = tokens.raw();
  if (tokens.raw_plain()) {
    if (std::none_of(raw.begin(), raw.end(),
                     [](char c) { return c >= 'A' && c <= 'Z'; })) {
      return raw;
    }
    buffer->assign(raw);
    for (char& c : *buffer) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return *buffer;
  }
  std::string unescaped;
  Unescape(raw, &unescaped);
  *buffer = FoldKey(unescaped);
  return *buffer;
}

}  // namespace

char32_t SimpleCaseFold(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  const FoldRange* r = std::upper_bound(
      std::begin(kFoldRanges), std::end(kFoldRanges), c,
      [](char32_t v, const FoldRange& range) { return v < range.lo; });
  if (r == std::begin(kFoldRanges)) return c;
  --r;
  if (c > r->hi || (c - r->lo) % r->stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + r->delta);
}

std::string FoldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  const auto* s = reinterpret_cast<const unsigned char*>(key.data());
  std::size_t i = 0;
  while (i < key.size()) {
    char32_t cp;
    std::size_t len = DecodeUtf8(s + i, key.size() - i, &cp);
    if (len == 0) {
      cp = kReplacement;
      len = 1;
    }
    AppendUtf8(SimpleCaseFold(cp), &out);
    i += len;
  }
  return out;
}

Error Check(std::string_view text) {
  Tokenizer tokens(text);
  for (;;) {
    switch (tokens.Next()) {
      case Token::kEnd:
        return Error();
      case Token::kError:
        return tokens.error();
      default:
        break;
    }
  }
}

namespace internal {

const FieldBinding* RecordBinding::Find(std::string_view folded_key,
                                        std::size_t* hint) const {
  const std::size_t n = fields.size();
  for (std::size_t k = 0, i = *hint; k < n; ++k, ++i) {
    if (i >= n) i = 0;
    if (fields[i].folded_key == folded_key) {
      *hint = i + 1;
      return &fields[i];
    }
  }
  return nullptr;
}

Error Decode(std::string_view text, const RecordBinding& binding, void* record,
             bool* well_formed) {
  // An open container whose values are being bound: an object filling a
  // record, or an array filling a list (list != nullptr).
  struct Frame {
    const RecordBinding* binding;  // the record's fields, or the elements'
    void* target;                  // the record, or the list
    const FieldBinding* list;      // the list's field
    std::size_t hint = 0;          // where to look up the next key
  };
  Tokenizer tokens(text);
  std::vector<Frame> frames;
  int skip_depth = 0;  // > 0 inside a container bound to nothing
  bool at_top = true;
  const FieldBinding* field = nullptr;  // selected by the last key
  std::string key;
  Error mismatch;

  // Records the first type mismatch and skips the value when it is a
  // container.
  auto wrong_type = [&](Token t, const std::string& what) {
    if (mismatch.ok()) {
      mismatch = Error::Failure(std::string("json: ") + TokenName(t) +
                                " where " + what + " belongs");
    }
    if (IsBegin(t)) skip_depth = 1;
  };

  *well_formed = true;
  for (;;) {
    const Token t = tokens.Next();
    if (t == Token::kError) {
      *well_formed = false;
      return tokens.error();
    }
    if (t == Token::kEnd) break;
    if (skip_depth > 0) {
      if (IsBegin(t)) {
        ++skip_depth;
      } else if (t == Token::kEndObject || t == Token::kEndArray) {
        --skip_depth;
      }
      continue;
    }
    if (at_top) {
      at_top = false;
      if (t == Token::kBeginObject) {
        frames.push_back({&binding, record, nullptr});
      } else if (t != Token::kNull) {
        wrong_type(t, "an object");
      }
      continue;
    }
    if (t == Token::kEndObject || t == Token::kEndArray) {
      frames.pop_back();
      continue;
    }
    Frame& frame = frames.back();
    if (t == Token::kKey) {
      field = frame.binding->Find(FoldedTokenKey(tokens, &key), &frame.hint);
      continue;
    }
    if (frame.list != nullptr) {
      // An element of a bound list.
      if (t == Token::kBeginObject) {
        frames.push_back(
            {frame.binding, frame.list->append(frame.target), nullptr});
      } else if (t == Token::kNull) {
        frame.list->append(frame.target);
      } else {
        wrong_type(t, "an element of \"" + frame.list->key + "\"");
      }
      continue;
    }
    // The value of the key just read.
    const FieldBinding* f = field;
    field = nullptr;
    if (f == nullptr) {
      if (IsBegin(t)) skip_depth = 1;
      continue;
    }
    if (t == Token::kNull) {
      if (f->kind == FieldBinding::Kind::kList)
        f->clear(f->member(frame.target));
      continue;
    }
    switch (f->kind) {
      case FieldBinding::Kind::kText:
        if (t != Token::kString) {
          wrong_type(t, "the text \"" + f->key + "\"");
        } else {
          auto* text_field = static_cast<std::string*>(f->member(frame.target));
          if (tokens.raw_plain()) {
            text_field->assign(tokens.raw());
          } else {
            Unescape(tokens.raw(), text_field);
          }
        }
        break;
      case FieldBinding::Kind::kRecord:
        if (t != Token::kBeginObject) {
          wrong_type(t, "the object \"" + f->key + "\"");
        } else {
          frames.push_back({f->nested, f->member(frame.target), nullptr});
        }
        break;
      case FieldBinding::Kind::kList:
        if (t != Token::kBeginArray) {
          wrong_type(t, "the array \"" + f->key + "\"");
        } else {
          void* list = f->member(frame.target);
          f->clear(list);
          frames.push_back({f->nested, list, f});
        }
        break;
    }
  }
  return mismatch;
}

}  // namespace internal
}  // namespace velbo::json
