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
    const char* want;   // the address, or "" on failure
    const char* error;  // the failure's message (kMalformedReply)
  } kCases[] = {
      {"203.0.113.7\n", "203.0.113.7", ""},
      {" \r\n203.0.113.7 \r\n\r\n", "203.0.113.7", ""},
      {"\xc2\xa0\xe3\x80\x80"
       "203.0.113.7\xe2\x80\xa8",
       "203.0.113.7", ""},
      {"203.000.113.007", "203.0.113.7", ""},
      {"::ffff:198.51.100.1\n", "198.51.100.1", ""},
      // An "A" record holds only an IPv4 address.
      {"2001:DB8:0:0:1:0:0:1", "", "no IPv4 address in reply"},
      {"2001:db8:0:1:1:1:1:1", "", "no IPv4 address in reply"},
      {"0:0:0:0:0:0:0:0", "", "no IPv4 address in reply"},
      {"::192.0.2.1", "", "no IPv4 address in reply"},
      {"", "", "no address in reply"},
      {" \t\r\n ", "", "no address in reply"},
      {"256.1.1.1", "", "no address in reply"},
      {"1.2.3", "", "no address in reply"},
      {"1.2.3.4.5", "", "no address in reply"},
      {"1.2.3.4:80", "", "no address in reply"},
      {"1.2.3.4/24", "", "no address in reply"},
      {"fe80::1%eth0", "", "no address in reply"},
      {"\xef\xbb\xbf"
       "203.0.113.7",
       "", "no address in reply"},
      {"203.0.113.7 203.0.113.8", "", "no address in reply"},
      {"{\"ip\":\"203.0.113.7\"}", "", "no address in reply"},
      {"<html><body>502 Bad Gateway</body></html>", "", "no address in reply"},
  };
  peers::AddressEcho echo;
  HttpServer server;
  server.SetHandler(echo.AsHandler());
  for (const auto& c : kCases) {
    echo.SetBody(c.body);
    std::string ip = "stale";
    base::Error error = GetPublicNetworkIp(&ip, server.url() + "/");
    if (*c.error == '\0') {
      EXPECT_TRUE(error.ok()) << c.body << ": " << error.message();
    } else {
      EXPECT_TRUE(error.Is(base::ErrorKind::kMalformedReply))
          << c.body << ": " << error.message();
      EXPECT_EQ(c.error, error.message()) << c.body;
    }
    EXPECT_EQ(c.want, ip) << c.body;
  }
}

// Addresses the internet cannot reach are refused on both sides, naming
// their class; allow_private lets through only the ranges a site assigns
// itself, never loopback, link-local, shared, multicast and the like. The
// documentation ranges count as public.
TEST(ProbeTest, AddressesTheInternetCannotReach) {
  static const struct {
    const char* body;
    const char* error;          // without allow_private; "" = accepted
    const char* private_error;  // with allow_private; "" = accepted
  } kV4[] = {
      {"192.0.2.1", "", ""},
      {"198.51.100.1", "", ""},
      {"203.0.113.1", "", ""},
      {"8.8.8.8", "", ""},
      {"10.0.0.1", "address 10.0.0.1 is private", ""},
      {"172.16.5.4", "address 172.16.5.4 is private", ""},
      {"192.168.1.1", "address 192.168.1.1 is private", ""},
      {"::ffff:10.0.0.1", "address 10.0.0.1 is private", ""},
      {"127.0.0.1", "address 127.0.0.1 is loopback",
       "address 127.0.0.1 is loopback"},
      {"100.64.0.1", "address 100.64.0.1 is shared",
       "address 100.64.0.1 is shared"},
      {"169.254.1.1", "address 169.254.1.1 is link-local",
       "address 169.254.1.1 is link-local"},
      {"0.0.0.0", "address 0.0.0.0 is unspecified",
       "address 0.0.0.0 is unspecified"},
      {"255.255.255.255", "address 255.255.255.255 is broadcast",
       "address 255.255.255.255 is broadcast"},
      {"224.0.0.1", "address 224.0.0.1 is multicast",
       "address 224.0.0.1 is multicast"},
  };
  static const struct {
    const char* body;
    const char* error;
    const char* private_error;
  } kV6[] = {
      {"2001:db8::1", "", ""},
      {"2400:cb00::1", "", ""},
      {"fd00::1", "address fd00::1 is unique-local", ""},
      {"::1", "address ::1 is loopback", "address ::1 is loopback"},
      {"fe80::1", "address fe80::1 is link-local",
       "address fe80::1 is link-local"},
      {"::", "address :: is unspecified", "address :: is unspecified"},
      {"ff02::1", "address ff02::1 is multicast",
       "address ff02::1 is multicast"},
      {"::192.0.2.1", "address ::c000:201 is reserved",
       "address ::c000:201 is reserved"},
  };
  peers::AddressEcho echo;
  HttpServer server;
  server.SetHandler(echo.AsHandler());
  auto check = [&](const char* body, bool allow_private, const char* want_error,
                   bool ipv6) {
    echo.SetBody(body);
    std::string ip = "stale";
    const base::Error error =
        ipv6 ? GetPublicNetworkIpv6(&ip, server.url() + "/", allow_private)
             : GetPublicNetworkIp(&ip, server.url() + "/", allow_private);
    if (*want_error == '\0') {
      EXPECT_TRUE(error.ok())
          << body << " " << allow_private << ": " << error.message();
      EXPECT_NE("", ip) << body << " " << allow_private;
    } else {
      EXPECT_TRUE(error.Is(base::ErrorKind::kMalformedReply))
          << body << " " << allow_private;
      EXPECT_EQ(want_error, error.message()) << body << " " << allow_private;
      EXPECT_EQ("", ip) << body << " " << allow_private;
    }
  };
  for (const auto& c : kV4) {
    check(c.body, false, c.error, false);
    check(c.body, true, c.private_error, false);
  }
  for (const auto& c : kV6) {
    check(c.body, false, c.error, true);
    check(c.body, true, c.private_error, true);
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
      // IPv4-compatible is not mapped: an IPv6 address, and not a public one.
      {"::192.0.2.1", "", "address ::c000:201 is reserved"},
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
