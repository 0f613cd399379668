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

TEST(IpTest, Family) {
  static const struct {
    const char* in;
    bool want;
  } kCases[] = {
      {"192.0.2.1", true},        {"::ffff:192.0.2.1", true}, {"0.0.0.0", true},
      {"::192.0.2.1", false},     {"2001:db8::1", false},     {"::", false},
      {"::fffe:c000:201", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want, IsIpv4(*ParseIp(c.in))) << c.in;
  }
}

// The reason an address is refused, or "public".
std::string Reach(std::string_view in) {
  std::optional<IpAddress> address = ParseIp(in);
  if (!address) return "no address: " + std::string(in);
  const char* reason = NonPublicReason(*address);
  return reason != nullptr ? reason : "public";
}

// Each block's first and last address, and the addresses just outside it.
TEST(IpTest, ReachableFromTheInternet) {
  static const struct {
    const char* in;
    const char* want;
  } kCases[] = {
      // IPv4.
      {"0.0.0.0", "unspecified"},
      {"0.0.0.1", "this network"},
      {"0.255.255.255", "this network"},
      {"1.0.0.0", "public"},
      {"9.255.255.255", "public"},
      {"10.0.0.0", "private"},
      {"10.255.255.255", "private"},
      {"11.0.0.0", "public"},
      {"100.63.255.255", "public"},
      {"100.64.0.0", "shared"},
      {"100.127.255.255", "shared"},
      {"100.128.0.0", "public"},
      {"126.255.255.255", "public"},
      {"127.0.0.0", "loopback"},
      {"127.0.0.1", "loopback"},
      {"127.255.255.255", "loopback"},
      {"128.0.0.0", "public"},
      {"169.253.255.255", "public"},
      {"169.254.0.0", "link-local"},
      {"169.254.255.255", "link-local"},
      {"169.255.0.0", "public"},
      {"172.15.255.255", "public"},
      {"172.16.0.0", "private"},
      {"172.31.255.255", "private"},
      {"172.32.0.0", "public"},
      {"192.167.255.255", "public"},
      {"192.168.0.0", "private"},
      {"192.168.255.255", "private"},
      {"192.169.0.0", "public"},
      {"198.17.255.255", "public"},
      {"198.18.0.0", "benchmarking"},
      {"198.19.255.255", "benchmarking"},
      {"198.20.0.0", "public"},
      {"223.255.255.255", "public"},
      {"224.0.0.0", "multicast"},
      {"239.255.255.255", "multicast"},
      {"240.0.0.0", "reserved"},
      {"255.255.255.254", "reserved"},
      {"255.255.255.255", "broadcast"},
      // The documentation ranges stand for public addresses.
      {"192.0.2.0", "public"},
      {"192.0.2.255", "public"},
      {"198.51.100.0", "public"},
      {"198.51.100.255", "public"},
      {"203.0.113.0", "public"},
      {"203.0.113.255", "public"},
      {"8.8.8.8", "public"},
      // IPv4 spelt as IPv6 is IPv4.
      {"::ffff:10.0.0.1", "private"},
      {"::ffff:0:0", "unspecified"},
      {"::ffff:203.0.113.7", "public"},
      // IPv6.
      {"::", "unspecified"},
      {"::1", "loopback"},
      {"::2", "reserved"},
      {"::127.0.0.1", "reserved"},  // IPv4-compatible
      {"::fffe:ffff:ffff", "reserved"},
      {"::1:0:0:0", "reserved"},
      {"64:ff9b::203.0.113.7", "reserved"},  // NAT64
      {"100::", "reserved"},                 // discard only
      {"1fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "reserved"},
      {"2000::", "public"},
      {"2001:1:ffff:ffff:ffff:ffff:ffff:ffff", "public"},
      {"2001:2::", "benchmarking"},
      {"2001:2:0:ffff:ffff:ffff:ffff:ffff", "benchmarking"},
      {"2001:2:1::", "public"},
      {"2001:db8::", "public"},
      {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", "public"},
      {"2400:cb00::1", "public"},
      {"3fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "public"},
      {"4000::", "reserved"},
      {"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "reserved"},
      {"fc00::", "unique-local"},
      {"fd00::1", "unique-local"},
      {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "unique-local"},
      {"fe00::", "reserved"},
      {"fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "reserved"},
      {"fe80::", "link-local"},
      {"fe80::1", "link-local"},
      {"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "link-local"},
      {"fec0::", "site-local"},
      {"feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "site-local"},
      {"ff00::", "multicast"},
      {"ff02::1", "multicast"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "multicast"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.want, Reach(c.in)) << c.in;
}

}  // namespace
}  // namespace net
