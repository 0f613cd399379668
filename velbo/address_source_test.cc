#include "velbo/address_source.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "net/ip.h"
#include "tests/support/private_namespaces.h"

namespace velbo {
namespace {

TEST(JoinSuffixTest, KeepsThePrefixAndTakesTheInterfaceId) {
  static const struct {
    const char* address;
    const char* suffix;
    const char* want;
  } kCases[] = {
      {"2001:db8:1:2::", "::1234:5678:9abc:def0",
       "2001:db8:1:2:1234:5678:9abc:def0"},
      // The probed address's own lower 64 bits all go.
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "::1234:5678:9abc:def0",
       "2001:db8:1:2:1234:5678:9abc:def0"},
      {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", "::1",
       "2001:db8:ffff:ffff::1"},
      {"2001:db8::42", "::ffff:0:0:1", "2001:db8::ffff:0:0:1"},
      {"2400:cb00:2049:1::a29f:1804", "::1:0:0:0", "2400:cb00:2049:1:1::"},
  };
  for (const auto& c : kCases) {
    const auto address = net::ParseIp(c.address);
    const auto suffix = net::ParseIp(c.suffix);
    ASSERT_TRUE(address && suffix) << c.address << " " << c.suffix;
    EXPECT_EQ(c.want, net::FormatIp(JoinSuffix(*address, *suffix)))
        << c.address << " + " << c.suffix;
  }
}

TEST(ReadInterfaceAddressTest, LoopbackAndMissingInterfacesGiveNoAddress) {
  std::string ip = "stale";
  base::Error error = ReadInterfaceAddress("lo", RecordType::kA, true, &ip);
  EXPECT_EQ(base::ErrorKind::kNetwork, error.kind());
  EXPECT_EQ(
      "interface \"lo\" has no public IPv4 address (127.0.0.1 is loopback)",
      error.message());
  EXPECT_EQ("", ip);
  error = ReadInterfaceAddress("no-such-if0", RecordType::kAaaa, false, &ip);
  EXPECT_EQ(base::ErrorKind::kNetwork, error.kind());
  EXPECT_EQ("no interface \"no-such-if0\"", error.message());
}

// Runs `command` with the shell; true when it ends with status 0.
bool Shell(const std::string& command) {
  const int status = std::system((command + " 2>&1").c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An interface in a network namespace of the test's own, holding private and
// documentation addresses, in that order: the first address the internet can
// reach is the one, and allow_private opens the private ranges. The kernel
// lists an interface's addresses in the order they were added.
TEST(ReadInterfaceAddressTest, TakesTheFirstReachableAddressOfTheInterface) {
  if (test_support::RanCopyInPrivateNamespaces(std::chrono::seconds(60),
                                               "interface")) {
    return;
  }
  // A dummy interface needs its kernel module; without it the namespace's
  // own loopback interface, which no one else sees, holds the addresses.
  const std::string name = Shell("ip link add wan0 type dummy") ? "wan0" : "lo";
  ASSERT_TRUE(Shell("ip link set " + name + " up"));
  ASSERT_TRUE(Shell("ip addr add 10.1.2.3/8 dev " + name));
  ASSERT_TRUE(Shell("ip addr add 198.51.100.7/24 dev " + name));
  ASSERT_TRUE(Shell("ip addr add 192.0.2.9/24 dev " + name));

  Config config;
  config.Ipv4Interface = name;
  std::string ip, source;
  ASSERT_TRUE(FindPublicAddress(config, RecordType::kA, &ip, &source).ok());
  EXPECT_EQ("198.51.100.7", ip);
  EXPECT_EQ("interface \"" + name + "\"", source);
  config.allow_private = true;
  ASSERT_TRUE(FindPublicAddress(config, RecordType::kA, &ip, &source).ok());
  EXPECT_EQ("10.1.2.3", ip);

  // A family the interface has no public address of fails like a probe.
  config.allow_private = false;
  config.Ipv6Interface = name;
  const bool ipv6 = Shell("ip -6 addr add fd00::5/64 dev " + name + " nodad");
  base::Error error =
      FindPublicAddress(config, RecordType::kAaaa, &ip, &source);
  EXPECT_FALSE(error.ok());
  EXPECT_EQ("", ip);
  EXPECT_EQ("", source);
  if (!ipv6) return;  // IPv6 switched off in this namespace
  EXPECT_TRUE(error.message().starts_with("interface \"" + name +
                                          "\" has no public IPv6 address ("))
      << error.message();
  ASSERT_TRUE(Shell("ip -6 addr add 2001:db8:7::1/64 dev " + name + " nodad"));
  ASSERT_TRUE(FindPublicAddress(config, RecordType::kAaaa, &ip, &source).ok());
  EXPECT_EQ("2001:db8:7::1", ip);
  // No echo was named, and none is asked.
  EXPECT_TRUE(config.Ipv6Echo.empty());
}

}  // namespace
}  // namespace velbo
