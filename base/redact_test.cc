#include "base/redact.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr char kToken[] = "13490,6b5976c68aba5b14a0558b77c17c3932";

TEST(RedactTest, MasksEveryOccurrence) {
  static const struct {
    const char* text;
    std::vector<std::string> secrets;
    const char* want;
  } kCases[] = {
      {"", {"abcd"}, ""},
      {"nothing secret", {}, "nothing secret"},
      {"nothing secret", {""}, "nothing secret"},
      {"abcd", {"abcd"}, "***"},
      {"x abcd y abcd", {"abcd"}, "x *** y ***"},
      // ASCII case is ignored, both ways.
      {"ABCD AbCd", {"abcd"}, "*** ***"},
      {"abcd", {"ABCD"}, "***"},
      {"%2c and %2C", {"%2C"}, "*** and ***"},
      // Only ASCII case: "É" and "é" are different secrets.
      {"\xc3\x89 \xc3\xa9", {"\xc3\xa9"}, "\xc3\x89 ***"},
      // The longest secret at a position wins; a shorter one inside it adds
      // nothing.
      {"ab abcd", {"ab", "abcd"}, "*** ***"},
      {"abcde", {"abcd", "bc"}, "***e"},
      // Overlapping or touching occurrences are one run, masked whole: no
      // tail of a secret is left behind.
      {"xabcdefx", {"abcd", "cdef"}, "x***x"},
      {"abcdabcd", {"abcd"}, "***"},
      {"aaaaa", {"aa"}, "***"},
      // A secret cut off by the end of the text is not an occurrence.
      {"abc", {"abcd"}, "abc"},
      {"xab", {"ab"}, "x***"},
      // Bytes of any value.
      {"a\nb\x01\xff", {"\x01\xff"}, "a\nb***"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want, Redact(c.text, c.secrets)) << c.text;
  }
}

TEST(RedactTest, CredentialInEveryFormItIsEchoed) {
  const std::vector<std::string> forms = CredentialForms(kToken);
  static const struct {
    const char* text;
    const char* want;
  } kCases[] = {
      {"token 13490,6b5976c68aba5b14a0558b77c17c3932 ok", "token *** ok"},
      {"TOKEN 13490,6B5976C68ABA5B14A0558B77C17C3932", "TOKEN ***"},
      {"login_token=13490%2C6b5976c68aba5b14a0558b77c17c3932&format=json",
       "login_token=***&format=json"},
      {"login_token=13490%2c6b5976c68aba5b14a0558b77c17c3932",
       "login_token=***"},
      {"id 13490 secret 6b5976c68aba5b14a0558b77c17c3932", "id *** secret ***"},
      {"6B5976C68ABA5B14A0558B77C17C3932", "***"},
      {"(13490,6b5976c6)", "(***,6b5976c6)"},
      {"record 1349 and 134901", "record 1349 and ***1"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want, Redact(c.text, forms)) << c.text;
  }
}

// A message made of one short secret repeated: every occurrence is a
// replacement, which must not cost a pass over the rest of the text each.
TEST(RedactTest, MegabytesOfOccurrences) {
  static const struct {
    const char* unit;
    std::vector<std::string> secrets;
    const char* want_unit;
  } kCases[] = {
      {"id,", {"id"}, "***,"},
      {"13490,", CredentialForms(kToken), "***,"},
      {"13490%2C", CredentialForms(kToken), "***%2C"},
  };
  constexpr size_t kSize = 4 << 20;
  for (const auto& c : kCases) {
    const std::string unit = c.unit;
    std::string text, want;
    while (text.size() < kSize) {
      text += unit;
      want += c.want_unit;
    }
    EXPECT_EQ(want, Redact(text, c.secrets)) << c.unit;
  }
}

TEST(CredentialFormsTest, WholeCredentialAndLongEnoughParts) {
  EXPECT_THAT(CredentialForms(""), IsEmpty());
  EXPECT_THAT(CredentialForms("token"), ElementsAre("token"));
  EXPECT_THAT(CredentialForms("13490,abcdef"),
              ElementsAre("13490,abcdef", "13490%2Cabcdef", "13490", "abcdef"));
  // Parts under four bytes are masked only inside the whole credential.
  EXPECT_THAT(CredentialForms("abc,defg"),
              ElementsAre("abc,defg", "abc%2Cdefg", "defg"));
  EXPECT_THAT(CredentialForms("a,b"), ElementsAre("a,b", "a%2Cb"));
  EXPECT_THAT(CredentialForms(",,abcd,"),
              ElementsAre(",,abcd,", "%2C%2Cabcd%2C", "abcd"));
  // A space has two encodings.
  EXPECT_THAT(CredentialForms("my key"),
              ElementsAre("my key", "my%20key", "my+key"));
  EXPECT_THAT(CredentialForms("a~b-c_d.e/f"),
              ElementsAre("a~b-c_d.e/f", "a~b-c_d.e%2Ff"));
  EXPECT_THAT(CredentialForms("\xe5\xaf\x86,abcd"),
              ElementsAre("\xe5\xaf\x86,abcd", "%E5%AF%86%2Cabcd", "abcd"));
}

TEST(CapDetailTest, CutsAtACharacterBoundaryAndSaysHowMuch) {
  static const struct {
    std::string text;
    size_t max;
    std::string want;
  } kCases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd (1 more bytes)"},
      {"abc", 0, " (3 more bytes)"},
      // "€" is three bytes, "😀" four: neither is split.
      {"ab\xe2\x82\xac", 5, "ab\xe2\x82\xac"},
      {"ab\xe2\x82\xac", 4, "ab (3 more bytes)"},
      {"ab\xe2\x82\xac", 3, "ab (3 more bytes)"},
      {"ab\xe2\x82\xac!", 5, "ab\xe2\x82\xac (1 more bytes)"},
      {"a\xf0\x9f\x98\x80", 4, "a (4 more bytes)"},
      {"a\xf0\x9f\x98\x80", 2, "a (4 more bytes)"},
      {"a\xf0\x9f\x98\x80", 1, "a (4 more bytes)"},
      // Bytes that are not UTF-8 are cut where the count falls.
      {"\x80\x80\x80\x80\x80", 2, "\x80\x80 (3 more bytes)"},
      {"ab\xe2\x82\x21", 4, "ab\xe2\x82 (1 more bytes)"},
      {"ab\xff\x80\x80", 3, "ab\xff (2 more bytes)"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want, CapDetail(c.text, c.max)) << c.text << " / " << c.max;
  }
  EXPECT_EQ(std::string(512, 'x') + " (88 more bytes)",
            CapDetail(std::string(600, 'x')));
  EXPECT_EQ(std::string(512, 'x'), CapDetail(std::string(512, 'x')));
  EXPECT_EQ(std::string(512, 'x') + " (4193792 more bytes)",
            CapDetail(std::string(4 << 20, 'x')));
}

TEST(RedactUrlUserinfoTest, MasksUserinfoOfWellFormedAndMalformedUrls) {
  static const struct {
    const char* in;
    const char* want;
  } kCases[] = {
      {"http://user:pass@proxy.example:3128", "http://***@proxy.example:3128"},
      {"http://user@proxy.example", "http://***@proxy.example"},
      {"http://@proxy.example", "http://***@proxy.example"},
      // Malformed: an unescaped "@", "/", "#" or "?" in the password, a bad
      // port, a misspelt scheme.
      {"http://user:p@ss@proxy.example:3128", "http://***@proxy.example:3128"},
      {"http://user:pa/ss@proxy.example", "http://***@proxy.example"},
      {"http://user:pa#s?s@proxy.example", "http://***@proxy.example"},
      {"http://user:pass@proxy.example:99999x",
       "http://***@proxy.example:99999x"},
      {"htpp://user:pass@proxy.example", "htpp://***@proxy.example"},
      {"socks5h://user:pass@proxy.example", "socks5h://***@proxy.example"},
      // Inside a message: quotes and blanks end a URL.
      {"proxy \"http://u:p@h:x\": Port number was not a decimal number",
       "proxy \"http://***@h:x\": Port number was not a decimal number"},
      {"from http://a:b@h1/x to https://c:d@h2, mail me@example.org",
       "from http://***@h1/x to https://***@h2, mail me@example.org"},
      {"http://a:b@h1://c:d@h2", "http://***@h2"},
      {"x://a@", "x://***@"},
      // Nothing to mask.
      {"", ""},
      {"://", "://"},
      {"http://", "http://"},
      {"https://dnsapi.cn/Record.List", "https://dnsapi.cn/Record.List"},
      {"user:pass@proxy.example", "user:pass@proxy.example"},
      {"http:// u:p@h", "http:// u:p@h"},
      {"http://u:p\n@h", "http://u:p\n@h"},
      // An "@" in a path is taken for the end of user information: some
      // detail is lost, never a password.
      {"https://h.example/p@q", "https://***@q"},
  };
  for (const auto& c : kCases) {
    const std::string got = RedactUrlUserinfo(c.in);
    EXPECT_EQ(c.want, got) << c.in;
    EXPECT_EQ(got, RedactUrlUserinfo(got)) << c.in;
  }
}

TEST(RedactUrlUserinfoTest, MegabytesOfSchemeSeparators) {
  std::string text;
  while (text.size() < (4 << 20)) text += "://";
  EXPECT_EQ(text, RedactUrlUserinfo(text));
  EXPECT_EQ("a://***@b", RedactUrlUserinfo("a://" + text + "@b"));
}

}  // namespace
}  // namespace base
