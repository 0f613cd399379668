// The address probe against a real local address echo on 127.0.0.1.
#include "velbo/probe.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "net/limits.h"
#include "net/transport.h"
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
    const char* want;  // "" = no address: kMalformedReply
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
      EXPECT_TRUE(error.Is(base::ErrorKind::kMalformedReply))
          << c.body << ": " << error.message();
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

  // One byte more fails as the exchange fails, whatever the body holds.
  echo.SetBody(padded + "\n");
  std::string body;
  net::ExchangeOptions options;
  options.max_body = net::kMaxProbeBody;
  const base::Error direct =
      net::Exchange(server.url() + "/", nullptr, &body, options);
  ASSERT_FALSE(direct.ok());
  error = GetPublicNetworkIp(&ip, server.url() + "/");
  EXPECT_EQ(direct, error);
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
  // The exchange's own errors, passed up unchanged.
  net::ExchangeOptions options;
  options.max_body = kMaxProbeBody;
  for (const std::string& url :
       {server.url() + "/", std::string("ftp://127.0.0.1/")}) {
    std::string body;
    const base::Error direct = net::Exchange(url, nullptr, &body, options);
    ASSERT_FALSE(direct.ok()) << url;
    std::string ip = "stale";
    EXPECT_EQ(direct, GetPublicNetworkIp(&ip, url)) << url;
    EXPECT_EQ("", ip) << url;
  }
}

// An address read over plain HTTP could come from anyone on the way: the
// probe follows no redirect to an http URL, and asks nothing there.
TEST(ProbeTest, NoRedirectToPlainHttp) {
  peers::AddressEcho plain_echo("198.51.100.77\n");
  HttpServer plain;
  plain.SetHandler(plain_echo.AsHandler());
  HttpServer redirecting;
  redirecting.SetHandler([&plain](const Request&) {
    return Response::Redirect(302, plain.url() + "/");
  });
  std::string ip = "stale";
  base::Error error = GetPublicNetworkIp(&ip, redirecting.url() + "/");
  EXPECT_EQ(
      base::Error::Failure(
          base::ErrorKind::kNetwork,
          "redirect to a URL that is not https refused: " + plain.url() + "/"),
      error);
  EXPECT_EQ("", ip);
  EXPECT_EQ(0u, plain_echo.request_count());
}

// When the body is no address, the status says why: a failing status is the
// service's refusal (429 its limit), a 2xx one a reply that is no address.
TEST(ProbeTest, NoAddressFailsByTheStatus) {
  static const struct {
    int status;
    const char* body;
    base::ErrorKind kind;
    const char* message;
  } kCases[] = {
      {200, "", base::ErrorKind::kMalformedReply, "no address in reply"},
      {204, "", base::ErrorKind::kMalformedReply, "no address in reply"},
      {200, "<html>hello</html>", base::ErrorKind::kMalformedReply,
       "no address in reply"},
      {503, "<html>Service Unavailable</html>", base::ErrorKind::kRefused,
       "status 503"},
      {404, "", base::ErrorKind::kRefused, "status 404"},
      {304, "", base::ErrorKind::kRefused, "status 304"},
      {429, "slow down", base::ErrorKind::kRateLimited, "status 429"},
  };
  peers::AddressEcho echo;
  HttpServer server;
  server.SetHandler(echo.AsHandler());
  for (const auto& c : kCases) {
    echo.SetStatus(c.status);
    echo.SetBody(c.body);
    std::string ip = "stale";
    const base::Error error = GetPublicNetworkIp(&ip, server.url() + "/");
    EXPECT_TRUE(error.Is(c.kind))
        << c.status << " " << c.body << ": " << error.message();
    EXPECT_EQ(c.message, error.message()) << c.status << " " << c.body;
    EXPECT_EQ("", ip) << c.status << " " << c.body;
  }
}

TEST(ProbeTest, Ipv6Replies) {
  static const struct {
    const char* body;
    const char* want;   // the address, or "" on failure
    const char* error;  // the failure's message (kMalformedReply)
  } kCases[] = {
      {"2001:DB8::0042\n", "2001:db8::42", ""},
      {" 2001:db8:0:0:1:0:0:1\r\n", "2001:db8::1:0:0:1", ""},
      {"::192.0.2.1", "::c000:201", ""},  // IPv4-compatible is not mapped
      {"203.0.113.7\n", "", "no IPv6 address in reply"},
      {"::ffff:198.51.100.1", "", "no IPv6 address in reply"},
      {"0:0:0:0:0:FFFF:c633:6401", "", "no IPv6 address in reply"},
      {"", "", "no address in reply"},
      {"fe80::1%eth0", "", "no address in reply"},
      {"[2001:db8::1]", "", "no address in reply"},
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
      EXPECT_TRUE(error.Is(base::ErrorKind::kMalformedReply)) << c.body;
      EXPECT_EQ(c.error, error.message()) << c.body;
    }
    EXPECT_EQ(c.want, ip) << c.body;
  }

  // The exchange's own failures come back unchanged, as from the other probe.
  std::string body;
  const base::Error direct =
      net::Exchange("ftp://127.0.0.1/", nullptr, &body, {});
  ASSERT_FALSE(direct.ok());
  std::string ip = "stale";
  EXPECT_EQ(direct, GetPublicNetworkIpv6(&ip, "ftp://127.0.0.1/"));
  EXPECT_EQ("", ip);
}

}  // namespace
}  // namespace velbo
