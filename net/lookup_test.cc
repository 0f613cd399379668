// Name lookups that never end, against a name server on 127.0.0.1 that never
// answers. The test runs again in private namespaces, so that its own
// /etc/resolv.conf can send every query there (port 53 of a loopback
// interface of its own) without touching the machine's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "net/transport.h"
#include "tests/peers/http_server.h"
#include "tests/peers/silent_name_server.h"
#include "tests/support/private_namespaces.h"
#include "tests/support/temp_dir.h"

namespace net {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

milliseconds Since(steady_clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
}

// The deadline of the exchanges whose name lookup hangs. The resolver's own
// time-out is far beyond it: 4 s for the first attempt, 8 s for the second.
constexpr milliseconds kDeadline{1000};
constexpr int kResolverTimeoutSeconds = 4;
constexpr int kResolverAttempts = 2;
// How long after its deadline a stuck exchange may still take to fail. Only
// a bound: the deadline, not the resolver, must end it.
constexpr milliseconds kMargin{2500};

TEST(NameLookupTest, StuckLookupEndsByTheDeadlineAndHoldsUpNoOtherExchange) {
  if (test_support::RanCopyInPrivateNamespaces(seconds(240), "resolv.conf")) {
    return;
  }

  ASSERT_EQ("", test_support::BringLoopbackUp());
  const peers::SilentNameServer name_server;
  test_support::TempDir tmp;
  ASSERT_EQ("", test_support::BindMount(
                    tmp.Write("resolv.conf",
                              name_server.ResolvConf(kResolverTimeoutSeconds,
                                                     kResolverAttempts)),
                    "/etc/resolv.conf"));
  // Names are looked up in /etc/hosts and then by DNS, nothing else.
  ASSERT_EQ("", test_support::BindMount(
                    tmp.Write("nsswitch.conf", "hosts: files dns\n"),
                    "/etc/nsswitch.conf"));

  peers::HttpServer server;
  server.SetHandler([](const peers::Request&) {
    return peers::Response::Text(200, "by address");
  });
  const std::string port = std::to_string(server.port());
  // Plain http goes direct; https through a proxy whose name hangs as well.
  TransportConfig config;
  config.proxies.https = "http://stuck-proxy.velbo.test:" + port;
  const Transport transport(config);

  const struct {
    const char* what;
    std::string url;
  } kCases[] = {
      {"the origin's name", "http://stuck.velbo.test:" + port + "/"},
      {"the proxy's name", "https://example.test/"},
  };
  for (const auto& c : kCases) {
    std::atomic<bool> done{false};
    base::Error stuck_error;
    milliseconds stuck_took{0};
    std::thread stuck([&] {
      const auto start = steady_clock::now();
      std::string body;
      stuck_error = transport.Exchange(c.url, nullptr, &body,
                                       {.deadline = start + kDeadline});
      stuck_took = Since(start);
      done = true;
    });
    // Exchanges with the server by its address, one after the other, while
    // the lookup hangs and for a while after its deadline, when the
    // transport thread ends the stuck request.
    const auto start = steady_clock::now();
    milliseconds slowest{0};
    int exchanges = 0, failures = 0;
    while (Since(start) < seconds(60) &&
           (!done || Since(start) < kDeadline + kMargin)) {
      const auto before = steady_clock::now();
      std::string body;
      base::Error error =
          transport.Exchange(server.url() + "/", nullptr, &body, {});
      slowest = std::max(slowest, Since(before));
      ++exchanges;
      if (!error.ok() || body != "by address") ++failures;
      std::this_thread::sleep_for(milliseconds(20));
    }
    stuck.join();
    EXPECT_TRUE(stuck_error.Is(base::ErrorKind::kTimeout))
        << c.what << ": " << stuck_error.message();
    EXPECT_LT(stuck_took, kDeadline + kMargin) << c.what;
    EXPECT_EQ(0, failures) << c.what;
    EXPECT_LT(slowest, milliseconds(1000)) << c.what;
    std::printf(
        "figure: lookup of %s stuck: failed after %lld ms (deadline %lld "
        "ms); slowest of %d exchanges by address meanwhile: %lld ms\n",
        c.what, static_cast<long long>(stuck_took.count()),
        static_cast<long long>(kDeadline.count()), exchanges,
        static_cast<long long>(slowest.count()));
  }
}

}  // namespace
}  // namespace net
