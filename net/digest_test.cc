#include "net/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace net {
namespace {

// The published test vectors (FIPS 180-2 for SHA-256, RFC 4231 for HMAC),
// and a NUL byte inside the data, which must not end it.
TEST(DigestTest, Sha256KnownAnswers) {
  static const struct {
    std::string in;
    const char* want;
  } kCases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string("a\0b", 3),
       "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want, HexLower(Sha256(c.in))) << c.in;
  }
}

TEST(DigestTest, HmacSha256KnownAnswers) {
  static const struct {
    std::string key;
    std::string data;
    const char* want;
  } kCases[] = {
      // RFC 4231 test case 1.
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      // Test case 2: a key shorter than the block.
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // Test case 6: a key longer than the block is hashed first.
      {std::string(131, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want, HexLower(HmacSha256(c.key, c.data))) << c.data;
  }
}

TEST(DigestTest, HexLowerWritesEveryByte) {
  EXPECT_EQ("", HexLower(""));
  EXPECT_EQ("00ff7f80", HexLower(std::string("\x00\xff\x7f\x80", 4)));
}

}  // namespace
}  // namespace net
