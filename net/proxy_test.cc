#include "net/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

namespace net {
namespace {

// An environment holding exactly `vars`.
Getenv FakeEnv(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(ProxyTest, ReadPrefersUpperCaseAndSkipsEmpty) {
  ProxyConfig c = ReadProxyConfig(FakeEnv({{"HTTP_PROXY", "http://up:1"},
                                           {"http_proxy", "http://low:1"},
                                           {"HTTPS_PROXY", ""},
                                           {"https_proxy", "http://low:2"},
                                           {"no_proxy", "a.test"}}));
  EXPECT_EQ("http://up:1", c.http);
  EXPECT_EQ("http://low:2", c.https);
  EXPECT_EQ("a.test", c.no_proxy);
  EXPECT_EQ("", ReadProxyConfig(FakeEnv({})).http);
}

TEST(ProxyTest, Choose) {
  const ProxyConfig both{"http://h:1", "http://s:2", ""};
  const ProxyConfig http_only{"http://h:1", "", ""};
  const ProxyConfig https_only{"", "http://s:2", ""};
  auto excluding = [](std::string list) {
    return ProxyConfig{"http://h:1", "http://s:2", std::move(list)};
  };
  static const struct {
    ProxyConfig config;
    const char* scheme;
    const char* host;
    const char* want;
  } kCases[] = {
      {both, "http", "example.test", "http://h:1"},
      {both, "https", "example.test", "http://s:2"},
      {both, "HTTPS", "example.test", "http://s:2"},
      {http_only, "https", "example.test", "http://h:1"},
      {https_only, "http", "example.test", ""},
      {ProxyConfig{}, "https", "example.test", ""},
      // Loopback and localhost always go direct.
      {both, "http", "localhost", ""},
      {both, "https", "LocalHost", ""},
      {both, "http", "127.0.0.1", ""},
      {both, "http", "127.1.2.3", ""},
      {both, "http", "[::1]", ""},
      {both, "http", "::1", ""},
      {both, "http", "velbo.localhost", "http://h:1"},
      {both, "http", "128.0.0.1", "http://h:1"},
      // The exclusion list.
      {excluding("*"), "https", "example.test", ""},
      {excluding("example.test"), "https", "example.test", ""},
      {excluding("example.test"), "https", "api.example.test", ""},
      {excluding("example.test"), "https", "badexample.test", "http://s:2"},
      {excluding(".example.test"), "https", "api.example.test", ""},
      {excluding(".example.test"), "https", "example.test", "http://s:2"},
      {excluding("other.test, EXAMPLE.test ,x"), "http", "Example.Test", ""},
      {excluding("other.test,,x"), "http", "example.test", "http://h:1"},
      {excluding("a.test"), "http", "test", "http://h:1"},
      // A subdomain needs a non-empty label before the entry.
      {excluding("com"), "https", ".com", "http://s:2"},
      {excluding("com"), "https", "a.com", ""},
      {excluding("example.test"), "https", ".example.test", "http://s:2"},
      {excluding("example.test"), "https", "a..example.test", "http://s:2"},
      {excluding(".example.test"), "https", "..example.test", "http://s:2"},
      {excluding(".example.test"), "https", "a.b.example.test", ""},
      {excluding("192.0.2.1"), "http", "192.0.2.1", ""},
      {excluding("192.0.2.1"), "http", "192.0.2.10", "http://h:1"},
      {excluding("2001:db8::1"), "http", "[2001:DB8:0::1]", ""},
      {excluding("[2001:db8::1]"), "http", "[2001:db8::1]", ""},
      {excluding("2.1"), "http", "192.0.2.1", "http://h:1"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want, ChooseProxy(c.config, c.scheme, c.host))
        << c.scheme << "://" << c.host << " NO_PROXY=" << c.config.no_proxy;
  }
}

}  // namespace
}  // namespace net
