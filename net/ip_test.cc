#include "net/ip.h"

#include <gtest/gtest.h>

#include <string>

namespace net {
namespace {

// The canonical text of `in`, or "none" when it is no address.
std::string Canonical(std::string_view in) {
  std::optional<IpAddress> address = ParseIp(in);
  return address ? FormatIp(*address) : "none";
}

TEST(IpTest, CanonicalText) {
  static const struct {
    const char* in;
    const char* want;
  } kCases[] = {
      // IPv4, leading zeros read as decimal.
      {"203.0.113.7", "203.0.113.7"},
      {"203.000.113.007", "203.0.113.7"},
      {"010.001.0.00", "10.1.0.0"},
      {"0000000255.0.0.1", "255.0.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      // Zero compression: longest run, first on ties, never a single group.
      {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"2001:db8:0:0:0:1:0:0", "2001:db8::1:0:0"},
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
      {"0:0:0:0:0:0:0:0", "::"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"1:0:0:0:0:0:0:0", "1::"},
      {"0:1:0:1:0:1:0:1", "0:1:0:1:0:1:0:1"},
      {"00ABC:0DEF:0:0:0:0:0:0010", "abc:def::10"},
      {"00000000000ffff::", "ffff::"},
      // "::" at the start, inside, at the end, alone.
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"1:2::7:8", "1:2::7:8"},
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"1:2:3::5:6:7:8", "1:2:3:0:5:6:7:8"},
      // IPv4 tails; mapped written as IPv4, compatible not.
      {"::ffff:198.51.100.1", "198.51.100.1"},
      {"::FFFF:192.0.2.1", "192.0.2.1"},
      {"0:0:0:0:0:ffff:192.0.2.1", "192.0.2.1"},
      {"::ffff:c000:201", "192.0.2.1"},
      {"::192.0.2.1", "::c000:201"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"1::1.2.3.4", "1::102:304"},
      {"1:2:3:4:5::1.2.3.4", "1:2:3:4:5:0:102:304"},
      {"::ffff:001.002.003.004", "1.2.3.4"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.want, Canonical(c.in)) << c.in;
}

TEST(IpTest, NoAddress) {
  static const char* const kCases[] = {
      "",
      "localhost",
      "1234",
      // IPv4 shapes.
      "256.1.1.1",
      "1.2.3",
      "1.2.3.4.5",
      "1.2.3.4:80",
      "1.2.3.4/24",
      "1..2.3",
      ".1.2.3",
      "1.2.3.",
      "1.2.3.-4",
      "1.2.3.+4",
      "1.2.3.0x4",
      " 1.2.3.4",
      "1.2.3.4 ",
      "1.2.3.4\n",
      "1.2.3.4 1.2.3.5",
      "99999999999999999999.1.1.1",
      // IPv6 shapes.
      ":",
      ":::",
      "1:2:3:4:5:6:7",
      "1:2:3:4:5:6:7:8:9",
      "1::2::3",
      "::1::",
      "1:::2",
      ":1:2:3:4:5:6:7",
      "1:2:3:4:5:6:7:",
      "10000::",
      "fffff::",
      "0000010000::",
      "g::",
      "1:2:3:4::5:6:7:8",   // "::" standing for no group
      "::1:2:3:4:5:6:7:8",  // likewise, at the start
      "1:2:3:4:5:6:7:8::",  // and at the end
      "fe80::1%eth0",
      "[::1]",
      "[::1]:80",
      "::1/128",
      "2001:db8::/32",
      // IPv4 tails in the wrong place or too wide.
      "1:2:3:4:5:1.2.3.4",
      "1:2:3:4:5:6:7:1.2.3.4",
      "::1.2.3.4:1",
      "1.2.3.4::",
      "::1.2.3",
      "::256.1.1.1",
      "1:2:3:4:5:6::1.2.3.4",
      "::ffff:1.2.3.4%eth0",
  };
  for (const char* in : kCases) EXPECT_EQ("none", Canonical(in)) << in;
}

TEST(IpTest, Loopback) {
  static const struct {
    const char* in;
    bool want;
  } kCases[] = {
      {"127.0.0.1", true}, {"127.255.0.9", true},  {"::ffff:127.0.0.1", true},
      {"::1", true},       {"128.0.0.1", false},   {"::", false},
      {"::2", false},      {"::127.0.0.1", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want, IsLoopbackIp(*ParseIp(c.in))) << c.in;
  }
}

}  // namespace
}  // namespace net
