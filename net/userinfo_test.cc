#include "net/userinfo.h"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(UserinfoTest, MaskUserinfo) {
  static const struct {
    const char* in;
    const char* want;
  } kCases[] = {
      {"http://user:secret@proxy.test:8080", "http://***@proxy.test:8080"},
      {"https://user@proxy.test/", "https://***@proxy.test/"},
      // Written by hand: an unescaped "@" or "/" in the password.
      {"http://user:p@ss@proxy.test:8080", "http://***@proxy.test:8080"},
      {"http://user:pa/ss@proxy.test:8080", "http://***@proxy.test:8080"},
      {"http://user:p#s?s@proxy.test", "http://***@proxy.test"},
      // No scheme, or a misspelt one.
      {"user:secret@proxy.test:3128", "***@proxy.test:3128"},
      {"htps://user:secret@proxy.test", "htps://***@proxy.test"},
      {"@proxy.test", "***@proxy.test"},
      // Nothing to mask.
      {"http://proxy.test:8080", "http://proxy.test:8080"},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.want, MaskUserinfo(c.in)) << c.in;
}

TEST(UserinfoTest, MaskUrlIn) {
  static const struct {
    const char* text;
    const char* url;
    const char* want;
  } kCases[] = {
      {"Unsupported proxy syntax in 'http://u:s3cret@p:99999'",
       "http://u:s3cret@p:99999",
       "Unsupported proxy syntax in 'http://***@p:99999'"},
      {"a http://u:s@p b http://u:s@p", "http://u:s@p",
       "a http://***@p b http://***@p"},
      // Cut short after the password: the password alone is masked too.
      {"Unsupported proxy syntax in 'http://u:s3cret@p", "http://u:s3cret@p:1",
       "Unsupported proxy syntax in 'http://***@p"},
      {"Could not resolve proxy: p", "http://u:s3cret@p:1",
       "Could not resolve proxy: p"},
      // A URL without a password leaves the text alone.
      {"Could not resolve proxy: p", "http://p:1",
       "Could not resolve proxy: p"},
      {"anything", "", "anything"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want, MaskUrlIn(c.text, c.url)) << c.text << " / " << c.url;
  }
}

}  // namespace
}  // namespace net
