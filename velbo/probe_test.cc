// The address probe against a real local address echo on 127.0.0.1.
#include "velbo/probe.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "net/limits.h"
#include "tests/peers/address_echo.h"
#include "tests/peers/http_server.h"

namespace velbo {
namespace {

using net::kMaxProbeBody;
using peers::HttpServer;
using peers::Request;
using peers::Response;

TEST(ProbeTest, Replies) {
  static const struct {
    const char* body;
    const char* want;  // "" = "ip not found"
  } kCases[] = {
      {"203.0.113.7\n", "203.0.113.7"},
      {" \r\n203.0.113.7 \r\n\r\n", "203.0.113.7"},
      {"\xc2\xa0\xe3\x80\x80"
       "203.0.113.7\xe2\x80\xa8",
       "203.0.113.7"},
      {"203.000.113.007", "203.0.113.7"},
      {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"0:0:0:0:0:0:0:0", "::"},
      {"::ffff:198.51.100.1\n", "198.51.100.1"},
      {"", ""},
      {" \t\r\n ", ""},
      {"256.1.1.1", ""},
      {"1.2.3", ""},
      {"1.2.3.4.5", ""},
      {"1.2.3.4:80", ""},
      {"1.2.3.4/24", ""},
      {"fe80::1%eth0", ""},
      {"\xef\xbb\xbf"
       "203.0.113.7",
       ""},
      {"203.0.113.7 203.0.113.8", ""},
      {"{\"ip\":\"203.0.113.7\"}", ""},
      {"<html><body>502 Bad Gateway</body></html>", ""},
  };
  peers::AddressEcho echo;
  HttpServer server;
  server.SetHandler(echo.AsHandler());
  for (const auto& c : kCases) {
    echo.SetBody(c.body);
    std::string ip = "stale";
    base::Error error = GetPublicNetworkIp(&ip, server.url() + "/");
    if (*c.want != '\0') {
      EXPECT_TRUE(error.ok()) << c.body << ": " << error.message();
    } else {
      EXPECT_EQ(base::Error::Failure("ip not found"), error) << c.body;
    }
    EXPECT_EQ(c.want, ip) << c.body;
  }
}

TEST(ProbeTest, BodyLimit) {
  // The address padded with white space to exactly the limit, and one byte
  // more.
  std::string padded = "203.0.113.7";
  padded.resize(net::kMaxProbeBody, ' ');
  peers::AddressEcho echo(padded);
  HttpServer server;
  server.SetHandler(echo.AsHandler());
  std::string ip;
  base::Error error = GetPublicNetworkIp(&ip, server.url() + "/");
  EXPECT_TRUE(error.ok()) << error.message();
  EXPECT_EQ("203.0.113.7", ip);

  echo.SetBody(padded + "\n");
  error = GetPublicNetworkIp(&ip, server.url() + "/");
  EXPECT_EQ(base::Error::Failure("reply body larger than " +
                                 std::to_string(net::kMaxProbeBody) + " bytes"),
            error);
  EXPECT_EQ("", ip);
}

TEST(ProbeTest, StatusDoesNotMatter) {
  peers::AddressEcho echo("198.51.100.1");
  echo.SetStatus(500);
  HttpServer server;
  server.SetHandler(echo.AsHandler());
  std::string ip;
  base::Error error = GetPublicNetworkIp(&ip, server.url() + "/");
  EXPECT_TRUE(error.ok()) << error.message();
  EXPECT_EQ("198.51.100.1", ip);
}

TEST(ProbeTest, ClientAndReadErrorsComeBackWithNoAddress) {
  HttpServer server;
  server.SetHandler([](const Request&) {
    Response resp = Response::Text(200, "203.0.113.7");
    resp.reset_after_bytes = 5;
    return resp;
  });
  std::string ip = "stale";
  base::Error error = GetPublicNetworkIp(&ip, server.url() + "/");
  EXPECT_FALSE(error.ok());
  EXPECT_NE("ip not found", error.message());
  EXPECT_EQ("", ip);

  ip = "stale";
  error = GetPublicNetworkIp(&ip, "ftp://127.0.0.1/");
  EXPECT_FALSE(error.ok());
  EXPECT_NE("ip not found", error.message());
  EXPECT_EQ("", ip);
}

TEST(ProbeTest, ReasonSaysWhyAndLeavesTheErrorAsItIs) {
  static const struct {
    int status;
    const char* body;
    const char* reason;  // "" = success
  } kCases[] = {
      {200, "203.0.113.7", ""},
      {500, "198.51.100.1", ""},
      {200, "", "no address in reply"},
      {204, "", "no address in reply"},
      {200, "<html>hello</html>", "no address in reply"},
      {503, "<html>Service Unavailable</html>", "status 503"},
      {404, "", "status 404"},
      {304, "", "status 304"},
  };
  peers::AddressEcho echo;
  HttpServer server;
  server.SetHandler(echo.AsHandler());
  for (const auto& c : kCases) {
    echo.SetStatus(c.status);
    echo.SetBody(c.body);
    std::string plain_ip, ip, reason = "stale";
    base::Error plain = GetPublicNetworkIp(&plain_ip, server.url() + "/");
    base::Error error = GetPublicNetworkIp(&ip, server.url() + "/", &reason);
    EXPECT_EQ(plain, error) << c.status << " " << c.body;
    EXPECT_EQ(plain_ip, ip) << c.status << " " << c.body;
    if (*c.reason != '\0') {
      EXPECT_EQ(c.reason, reason) << c.status << " " << c.body;
    } else {
      EXPECT_TRUE(error.ok()) << c.status << " " << c.body;
    }
  }

  // No reply: the reason is the HTTP client's error itself.
  std::string ip, reason;
  base::Error error = GetPublicNetworkIp(&ip, "ftp://127.0.0.1/", &reason);
  EXPECT_FALSE(error.ok());
  EXPECT_EQ(error.message(), reason);
}

TEST(ProbeTest, Ipv6Replies) {
  static const struct {
    const char* body;
    const char* want;   // the address, or "" on failure
    const char* error;  // the failure's text
  } kCases[] = {
      {"2001:DB8::0042\n", "2001:db8::42", ""},
      {" 2001:db8:0:0:1:0:0:1\r\n", "2001:db8::1:0:0:1", ""},
      {"::192.0.2.1", "::c000:201", ""},  // IPv4-compatible is not mapped
      {"203.0.113.7\n", "", "ipv6 not found"},
      {"::ffff:198.51.100.1", "", "ipv6 not found"},
      {"0:0:0:0:0:FFFF:c633:6401", "", "ipv6 not found"},
      {"", "", "ip not found"},
      {"fe80::1%eth0", "", "ip not found"},
      {"[2001:db8::1]", "", "ip not found"},
  };
  peers::AddressEcho echo;
  HttpServer server;
  server.SetHandler(echo.AsHandler());
  for (const auto& c : kCases) {
    echo.SetBody(c.body);
    std::string ip = "stale";
    base::Error error = GetPublicNetworkIpv6(&ip, server.url() + "/");
    if (*c.error == '\0') {
      EXPECT_TRUE(error.ok()) << c.body << ": " << error.message();
    } else {
      EXPECT_EQ(base::Error::Failure(c.error), error) << c.body;
    }
    EXPECT_EQ(c.want, ip) << c.body;
  }

  // The exchange's own failures come back unchanged, as from the other probe.
  std::string ip = "stale";
  base::Error error = GetPublicNetworkIpv6(&ip, "ftp://127.0.0.1/");
  EXPECT_FALSE(error.ok());
  EXPECT_NE("ip not found", error.message());
  EXPECT_EQ("", ip);
}

}  // namespace
}  // namespace velbo
