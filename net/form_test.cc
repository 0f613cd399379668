#include "net/form.h"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(FormTest, Encode) {
  static const struct {
    FormValues in;
    const char* want;
  } kCases[] = {
      {{}, ""},
      {{{"format", {"json"}}, {"domain", {"example.com"}}},
       "domain=example.com&format=json"},
      {{{"v", {"a b+c,d"}}}, "v=a+b%2Bc%2Cd"},
      {{{"v", {"*/é"}}}, "v=%2A%2F%C3%A9"},
      {{{"v", {"AZaz09-_.~"}}}, "v=AZaz09-_.~"},
      {{{"v", {std::string("\0\x7f\xff&=%", 6)}}}, "v=%00%7F%FF%26%3D%25"},
      // Raw bytes decide the order: upper case before lower case, and a
      // multi-byte character after ASCII.
      {{{"b", {"1"}}, {"B", {"2"}}, {"a", {"3"}}, {"é", {"4"}}, {"z", {"5"}}},
       "B=2&a=3&b=1&z=5&%C3%A9=4"},
      {{{"a", {"1", "2"}}, {"b", {}}, {"c", {""}}}, "a=1&a=2&c="},
      {{{"a", {}}}, ""},
      {{{"a b", {"x"}}, {"", {"y"}}}, "=y&a+b=x"},
  };
  for (const auto& c : kCases) {
    std::string shown;
    for (const auto& [name, values] : c.in) shown += name + ";";
    EXPECT_EQ(c.want, EncodeForm(c.in)) << shown;
  }
}

}  // namespace
}  // namespace net
