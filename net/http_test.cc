// The HTTP exchange against real local peers on 127.0.0.1: plain and HTTPS
// servers with a test CA, a proxy.
//
// The proxy variables and the trust store are read once per process, so this
// process fixes them before the first exchange (the test CA as SSL_CERT_FILE,
// no proxy), and tests that need another environment run their exchanges in a
// child process (a "threadsafe" death test: the test binary is executed
// again, runs only that test and sets its environment before its first
// exchange). The child reports what it saw as one line on standard error.
#include "net/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/transport.h"
#include "net/user_agent.h"
#include "tests/peers/http_server.h"
#include "tests/peers/proxy_server.h"
#include "tests/peers/test_ca.h"
#include "tests/support/temp_dir.h"

namespace net {
namespace {

using peers::CertKey;
using peers::HttpServer;
using peers::ProxyServer;
using peers::Request;
using peers::Response;
using peers::TestCa;
using ::testing::HasSubstr;

// The process's test CA, trusted through SSL_CERT_FILE, and a scratch
// directory holding its certificate.
class TrustEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The death tests re-execute this binary: forking a process whose peers
    // run threads is not safe.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tmp_ = std::make_unique<test_support::TempDir>();
    dir_ = tmp_->path();
    ca_ = std::make_unique<TestCa>();
    ASSERT_TRUE(ca_->WriteCertFile(CaFile()).ok());
    std::filesystem::create_directories(dir_ + "/empty");
    setenv("SSL_CERT_FILE", CaFile().c_str(), 1);
    // An empty directory keeps the system's certificates out of the store.
    setenv("SSL_CERT_DIR", (dir_ + "/empty").c_str(), 1);
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
                             "https_proxy", "NO_PROXY", "no_proxy"}) {
      unsetenv(name);
    }
  }
  void TearDown() override { tmp_.reset(); }

  const TestCa& ca() const { return *ca_; }
  std::string CaFile() const { return dir_ + "/ca.pem"; }
  const std::string& dir() const { return dir_; }

 private:
  std::unique_ptr<test_support::TempDir> tmp_;
  std::string dir_;
  std::unique_ptr<TestCa> ca_;
};

TrustEnvironment* const g_env = static_cast<TrustEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TrustEnvironment));

// A certificate from the trusted CA for the names the tests use.
CertKey TrustedCert() {
  return g_env->ca().Issue({"localhost", "example.test"}, {"127.0.0.1"});
}

struct Reply {
  base::Error error;
  std::string body;
};

Reply Post(const std::string& url, const FormValues& form) {
  Reply r;
  r.error = PostFormRequest(url, form, &r.body);
  return r;
}

Reply Get(const std::string& url) {
  Reply r;
  r.error = net::Exchange(url, nullptr, &r.body);
  return r;
}

// "ok <body>" or "error <body>": what the child processes report.
std::string Summary(const Reply& r) {
  return (r.error.ok() ? "ok " : "error ") + r.body;
}

// Runs `child` (in the child process of a death test) with the environment
// changed as given (nullopt unsets), prints its report on standard error and
// ends the process with status 0.
void RunInChild(const std::map<std::string, std::optional<std::string>>& env,
                const std::function<std::string()>& child) {
  for (const auto& [name, value] : env) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::string report = child();
  std::fprintf(stderr, "report: %s\n", report.c_str());
  std::fflush(stderr);
  // Skips destructors: the peers' threads are still serving.
  _exit(0);
}

const FormValues kForm = {{"format", {"json"}}, {"domain", {"example.com"}}};
constexpr char kEncodedForm[] = "domain=example.com&format=json";

// --------------------------------------------------------------- requests

TEST(HttpTest, PostSendsTheFormAndReturnsTheBodyOfAnyStatus) {
  HttpServer http;
  HttpServer https(TrustedCert());
  const std::string json = R"({"status":{"code":"-1","message":"x"}})";
  for (HttpServer* server : {&http, &https}) {
    server->SetHandler([&](const Request&) {
      return Response::Text(500, json, "application/json");
    });
    Reply r = Post(server->url() + "/Record.List", kForm);
    ASSERT_TRUE(r.error.ok()) << server->url() << ": " << r.error.message();
    EXPECT_EQ(json, r.body);

    ASSERT_EQ(1u, server->request_count());
    const Request req = server->requests()[0];
    EXPECT_EQ("POST", req.method);
    EXPECT_EQ("/Record.List", req.target);
    EXPECT_EQ(kEncodedForm, req.body);
    EXPECT_EQ("application/x-www-form-urlencoded",
              req.GetHeader("Content-Type"));
    EXPECT_EQ(std::to_string(req.body.size()), req.GetHeader("Content-Length"));
    // DNSPod asks API clients for "name/version (contact address)".
    EXPECT_EQ(kUserAgent, req.GetHeader("User-Agent"));
    EXPECT_THAT(
        req.GetHeader("User-Agent"),
        ::testing::MatchesRegex("velbo/[0-9]+\\.[0-9]+\\.[0-9]+ \\(.+@.+\\)"));
    EXPECT_EQ("gzip", req.GetHeader("Accept-Encoding"));
    EXPECT_FALSE(req.HasHeader("Cookie"));
  }
}

TEST(HttpTest, EmptyFormPostsAnEmptyBody) {
  HttpServer server;
  Reply r = Post(server.url() + "/", {});
  ASSERT_TRUE(r.error.ok()) << r.error.message();
  ASSERT_EQ(1u, server.request_count());
  EXPECT_EQ("", server.requests()[0].body);
  EXPECT_EQ("0", server.requests()[0].GetHeader("Content-Length"));
}

TEST(HttpTest, GetSendsNoBody) {
  HttpServer server;
  server.SetHandler([](const Request&) { return Response::Text(404, "nf"); });
  Reply r = Get(server.url() + "/ip");
  ASSERT_TRUE(r.error.ok()) << r.error.message();
  EXPECT_EQ("nf", r.body);
  const Request req = server.requests()[0];
  EXPECT_EQ("GET", req.method);
  EXPECT_EQ("", req.body);
  EXPECT_FALSE(req.HasHeader("Content-Type"));
  EXPECT_FALSE(req.HasHeader("Content-Length"));
}

// ------------------------------------------------------------- redirects

TEST(HttpTest, RedirectsByStatus) {
  static const struct {
    int status;
    const char* method;
    const char* body;
  } kCases[] = {
      {301, "GET", ""},
      {302, "GET", ""},
      {303, "GET", ""},
      {307, "POST", kEncodedForm},
      {308, "POST", kEncodedForm},
  };
  HttpServer server;
  for (const auto& c : kCases) {
    server.ClearRequests();
    const int status = c.status;
    server.SetHandler([status](const Request& req) {
      if (req.target == "/a/start") return Response::Redirect(status, "end");
      return Response::Text(200, "final " + req.target);
    });
    Reply r = Post(server.url() + "/a/start", kForm);
    ASSERT_TRUE(r.error.ok()) << c.status << ": " << r.error.message();
    EXPECT_EQ("final /a/end", r.body) << c.status;
    std::vector<Request> reqs = server.requests();
    ASSERT_EQ(2u, reqs.size()) << c.status;
    EXPECT_EQ("POST", reqs[0].method) << c.status;
    EXPECT_EQ(c.method, reqs[1].method) << c.status;
    EXPECT_EQ(c.body, reqs[1].body) << c.status;
    EXPECT_EQ(std::string(c.method) == "POST",
              reqs[1].HasHeader("Content-Type"))
        << c.status;
  }
}

TEST(HttpTest, RedirectAcrossSchemesAndServers) {
  HttpServer https(TrustedCert());
  https.SetHandler([](const Request& req) {
    return Response::Text(200, req.method + " " + req.body);
  });
  HttpServer http;
  http.SetHandler([&](const Request&) {
    return Response::Redirect(307, https.url() + "/there");
  });
  Reply r = Post(http.url() + "/here", kForm);
  ASSERT_TRUE(r.error.ok()) << r.error.message();
  EXPECT_EQ(std::string("POST ") + kEncodedForm, r.body);
}

TEST(HttpTest, AtMostTenRequests) {
  HttpServer server;
  // /N redirects to /N+1 until /limit, which answers.
  std::atomic<int> limit{0};
  server.SetHandler([&](const Request& req) {
    int n = std::stoi(req.target.substr(1));
    if (n >= limit) return Response::Text(200, "reached " + req.target);
    return Response::Redirect(302, "/" + std::to_string(n + 1));
  });

  limit = 10;  // nine redirects, the tenth request answers
  Reply r = Get(server.url() + "/1");
  ASSERT_TRUE(r.error.ok()) << r.error.message();
  EXPECT_EQ("reached /10", r.body);
  EXPECT_EQ(10u, server.request_count());

  server.ClearRequests();
  limit = 11;  // the tenth reply asks for an eleventh request
  r = Get(server.url() + "/1");
  EXPECT_FALSE(r.error.ok());
  EXPECT_NE("", r.error.message());
  EXPECT_EQ("", r.body);
  EXPECT_EQ(10u, server.request_count());
}

TEST(HttpTest, RedirectWithoutUsableLocationFails) {
  static const char* const kLocations[] = {nullptr, "", "http://[::1"};
  HttpServer server;
  for (const char* location : kLocations) {
    server.SetHandler([location](const Request&) {
      Response resp = Response::Text(302, "moved");
      if (location != nullptr) resp.headers = {{"Location", location}};
      return resp;
    });
    Reply r = Get(server.url() + "/");
    EXPECT_FALSE(r.error.ok()) << (location ? location : "(none)");
    EXPECT_EQ("", r.body) << (location ? location : "(none)");
  }
}

TEST(HttpTest, OtherStatusesAreTheReply) {
  HttpServer server;
  server.SetHandler([](const Request&) {
    Response resp = Response::Text(300, "choices");
    resp.headers.push_back({"Location", "/elsewhere"});
    return resp;
  });
  Reply r = Get(server.url() + "/");
  ASSERT_TRUE(r.error.ok()) << r.error.message();
  EXPECT_EQ("choices", r.body);
  EXPECT_EQ(1u, server.request_count());
}

TEST(HttpTest, RedirectToAnotherSchemeFails) {
  HttpServer server;
  server.SetHandler([&](const Request&) {
    return Response::Redirect(
        302, "ftp://127.0.0.1:" + std::to_string(server.port()) + "/x");
  });
  Reply r = Get(server.url() + "/");
  EXPECT_FALSE(r.error.ok());
  EXPECT_EQ("", r.body);
  EXPECT_EQ(1u, server.request_count());
}

// --------------------------------------------------------------- failures

TEST(HttpTest, BadUrlsFailWithTheClientsError) {
  HttpServer server;
  const std::string port = std::to_string(server.port());
  const std::string kUrls[] = {
      "",
      "not a url",
      "127.0.0.1:" + port + "/",
      "ftp://127.0.0.1:" + port + "/",
      "file:///etc/hostname",
      "http://",
      "http://127.0.0.1:99999/",
  };
  for (const std::string& url : kUrls) {
    Reply r = Post(url, kForm);
    EXPECT_FALSE(r.error.ok()) << url;
    EXPECT_NE("", r.error.message()) << url;
    EXPECT_EQ("", r.body) << url;
  }
  EXPECT_EQ(0u, server.request_count());
}

TEST(HttpTest, ConnectionRefusedFails) {
  std::string url;
  {
    HttpServer gone;
    url = gone.url() + "/";
  }
  Reply r = Post(url, kForm);
  EXPECT_FALSE(r.error.ok());
  EXPECT_EQ("", r.body);
}

TEST(HttpTest, TimeLimitBeforeTheHeadersGivesNoBody) {
  HttpServer server;
  server.SetHandler([](const Request&) {
    Response resp = Response::Text(200, "too late");
    resp.delay_before_headers = std::chrono::seconds(30);
    return resp;
  });
  auto start = std::chrono::steady_clock::now();
  Reply r = Post(server.url() + "/", kForm);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.error.ok());
  EXPECT_EQ("", r.body);
  // Only a sanity bound: the limit ended the exchange, not the server.
  EXPECT_LT(took, std::chrono::seconds(25));
}

TEST(HttpTest, StalledBodyGivesTheBytesSoFarAndAnError) {
  HttpServer server;
  server.SetHandler([](const Request&) {
    Response resp = Response::Text(200, "0123456789abcdefghij");
    resp.stall_after_bytes = 10;
    return resp;
  });
  auto start = std::chrono::steady_clock::now();
  Reply r = Post(server.url() + "/", kForm);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.error.ok());
  EXPECT_NE("", r.error.message());
  EXPECT_EQ("0123456789", r.body);
  EXPECT_LT(took, std::chrono::seconds(25));
}

TEST(HttpTest, TimeLimitCoversRedirects) {
  // Each hop answers after 4 s: the third cannot finish within the limit.
  HttpServer server;
  server.SetHandler([](const Request& req) {
    Response resp =
        req.target == "/3"
            ? Response::Text(200, "done")
            : Response::Redirect(302, req.target == "/1" ? "/2" : "/3");
    resp.delay_before_headers = std::chrono::seconds(4);
    return resp;
  });
  Reply r = Get(server.url() + "/1");
  EXPECT_FALSE(r.error.ok());
  EXPECT_EQ("", r.body);
  EXPECT_EQ(3u, server.request_count());
}

TEST(HttpTest, LostConnectionDuringTheBodyGivesTheBytesSoFar) {
  HttpServer server;
  server.SetHandler([](const Request&) {
    Response resp = Response::Text(200, std::string(1000, 'x'));
    resp.chunked = true;
    resp.chunk_size = 100;
    resp.reset_after_bytes = 250;  // within the third chunk
    return resp;
  });
  Reply r = Post(server.url() + "/", kForm);
  EXPECT_FALSE(r.error.ok());
  EXPECT_FALSE(r.body.empty());
  EXPECT_LT(r.body.size(), 1000u);
  EXPECT_EQ(std::string(r.body.size(), 'x'), r.body);
}

TEST(HttpTest, LostConnectionDuringARedirectGivesNoBody) {
  HttpServer server;
  server.SetHandler([](const Request&) {
    Response resp = Response::Redirect(302, "/next");
    resp.body = std::string(1000, 'm');
    resp.reset_after_bytes = 500;
    return resp;
  });
  Reply r = Get(server.url() + "/");
  EXPECT_FALSE(r.error.ok());
  EXPECT_EQ("", r.body);
  EXPECT_EQ(1u, server.request_count());
}

TEST(HttpTest, GzipIsDecoded) {
  HttpServer server;
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
  server.SetHandler([&](const Request&) {
    Response resp = Response::Text(200, text);
    resp.gzip = true;
    return resp;
  });
  Reply r = Post(server.url() + "/", kForm);
  ASSERT_TRUE(r.error.ok()) << r.error.message();
  EXPECT_EQ(text, r.body);
}

TEST(HttpTest, DamagedGzipFails) {
  HttpServer server;
  server.SetHandler([](const Request&) {
    Response resp;
    resp.raw =
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 20\r\n"
        "\r\nthis is not gzip....";
    return resp;
  });
  Reply r = Post(server.url() + "/", kForm);
  EXPECT_FALSE(r.error.ok());
  EXPECT_EQ(std::string::npos, r.body.find("not gzip"));
}

TEST(HttpTest, LargeBodiesComeWhole) {
  // The largest body a POST accepts by default.
  std::string big(kMaxListingBody, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<char>('a' + (i * 7919) % 26);
  }
  HttpServer server(TrustedCert());
  for (bool chunked : {false, true}) {
    server.SetHandler([&](const Request&) {
      Response resp = Response::Text(200, big);
      resp.chunked = chunked;
      return resp;
    });
    Reply r = Post(server.url() + "/", kForm);
    ASSERT_TRUE(r.error.ok()) << r.error.message();
    EXPECT_TRUE(r.body == big)
        << "chunked=" << chunked << " size=" << r.body.size();
  }
}

// A body longer than the limit, counted after gzip is undone, fails the
// exchange as soon as it passes the limit, however it comes: one byte too
// long, without end, or as a small gzip body that inflates without end.
TEST(HttpTest, BodiesOverTheLimitFail) {
  const std::string limit_error =
      "reply body larger than " + std::to_string(kMaxListingBody) + " bytes";
  const struct {
    const char* name;
    Response response;
  } kCases[] = {
      {"one byte over",
       Response::Text(200, std::string(kMaxListingBody + 1, 'x'))},
      {"endless",
       [] {
         Response r = Response::Text(200, "{\"records\":[");
         r.endless = "{\"name\":\"a\",\"type\":\"A\"},";
         return r;
       }()},
      {"endless chunked",
       [] {
         Response r = Response::Text(200, "");
         r.endless = std::string(1000, 'y');
         r.chunked = true;
         return r;
       }()},
      {"gzip bomb",
       [] {
         Response r = Response::Text(200, "");
         r.endless = std::string(4096, '\0');
         r.gzip = true;
         return r;
       }()},
      {"gzip one byte over",
       [] {
         Response r =
             Response::Text(200, std::string(kMaxListingBody + 1, 'z'));
         r.gzip = true;
         return r;
       }()},
  };
  HttpServer server(TrustedCert());
  for (const auto& c : kCases) {
    server.SetHandler([&](const Request&) { return c.response; });
    auto start = std::chrono::steady_clock::now();
    Reply r = Post(server.url() + "/", kForm);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(base::Error::Failure(limit_error), r.error) << c.name;
    EXPECT_LE(r.body.size(), kMaxListingBody) << c.name;
    // Only a sanity bound: the limit ended the exchange, not the time limit.
    EXPECT_LT(took, std::chrono::seconds(8)) << c.name;
  }

  // A caller's own limit, exactly met and passed.
  server.SetHandler([](const Request&) {
    return Response::Text(200, std::string(100, 'b'));
  });
  std::string body;
  EXPECT_TRUE(PostFormRequest(server.url() + "/", kForm, &body,
                              PostLimits{.max_body = 100})
                  .ok());
  EXPECT_EQ(std::string(100, 'b'), body);
  EXPECT_EQ(base::Error::Failure("reply body larger than 99 bytes"),
            PostFormRequest(server.url() + "/", kForm, &body,
                            PostLimits{.max_body = 99}));
}

TEST(HttpTest, CallersDeadlineEndsTheExchange) {
  HttpServer server;
  server.SetHandler([](const Request&) {
    Response resp = Response::Text(200, "late");
    resp.delay_before_headers = std::chrono::seconds(5);
    return resp;
  });
  const auto start = std::chrono::steady_clock::now();
  std::string body;
  base::Error error = PostFormRequest(
      server.url() + "/", kForm, &body,
      PostLimits{.deadline = start + std::chrono::milliseconds(500)});
  EXPECT_FALSE(error.ok());
  EXPECT_EQ("", body);
  // Only a sanity bound: the caller's deadline, not the server, ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// -------------------------------------------------------------------- TLS

TEST(HttpTest, UntrustedCertificateFails) {
  TestCa stranger;
  HttpServer server(stranger.Issue({"localhost"}, {"127.0.0.1"}));
  Reply r = Post(server.url() + "/", kForm);
  EXPECT_FALSE(r.error.ok());
  EXPECT_EQ("", r.body);
  EXPECT_EQ(0u, server.request_count());
}

TEST(HttpTest, HostNameMismatchFails) {
  HttpServer server(g_env->ca().Issue({"other.test"}, {}));
  Reply r = Post(server.url() + "/", kForm);
  EXPECT_FALSE(r.error.ok());
  EXPECT_EQ("", r.body);
  EXPECT_EQ(0u, server.request_count());
}

TEST(HttpEnvTest, SslCertDirIsHonoured) {
  EXPECT_EXIT(RunInChild({{"SSL_CERT_FILE", "/nonexistent/ca.pem"},
                          {"SSL_CERT_DIR", g_env->dir()}},
                         [] {
                           HttpServer server(TrustedCert());
                           server.SetHandler([](const Request&) {
                             return Response::Text(200, "trusted");
                           });
                           return Summary(Post(server.url() + "/", kForm));
                         }),
              ::testing::ExitedWithCode(0), "report: ok trusted");
}

TEST(HttpEnvTest, SslCertFileAloneIsHonoured) {
  EXPECT_EXIT(RunInChild({{"SSL_CERT_FILE", g_env->CaFile()},
                          {"SSL_CERT_DIR", "/nonexistent"}},
                         [] {
                           HttpServer server(TrustedCert());
                           server.SetHandler([](const Request&) {
                             return Response::Text(200, "trusted");
                           });
                           return Summary(Post(server.url() + "/", kForm));
                         }),
              ::testing::ExitedWithCode(0), "report: ok trusted");
}

TEST(HttpEnvTest, NoCertificateAtAllFailsEveryTlsExchange) {
  EXPECT_EXIT(RunInChild({{"SSL_CERT_FILE", "/nonexistent/ca.pem"},
                          {"SSL_CERT_DIR", "/nonexistent"}},
                         [] {
                           HttpServer https(TrustedCert());
                           HttpServer http;
                           http.SetHandler([](const Request&) {
                             return Response::Text(200, "plain");
                           });
                           return Summary(Post(https.url() + "/", kForm)) +
                                  "| " + Summary(Post(http.url() + "/", kForm));
                         }),
              ::testing::ExitedWithCode(0), "report: error \\| ok plain");
}

// Every TestCa has the same subject, so a store holding strangers before the
// real CA offers several issuers of that name: only the one whose key signed
// the server's certificate may count, wherever it is in the store.
TEST(HttpEnvTest, IssuerIsFoundAmongCertificatesOfTheSameName) {
  EXPECT_EXIT(RunInChild({{"SSL_CERT_FILE", g_env->dir() + "/several.pem"},
                          {"SSL_CERT_DIR", "/nonexistent"}},
                         [] {
                           TestCa first, second;
                           std::ofstream(g_env->dir() + "/several.pem")
                               << first.CertPem() << second.CertPem()
                               << g_env->ca().CertPem();
                           HttpServer trusted(TrustedCert());
                           trusted.SetHandler([](const Request&) {
                             return Response::Text(200, "trusted");
                           });
                           TestCa stranger;
                           HttpServer untrusted(
                               stranger.Issue({"localhost"}, {"127.0.0.1"}));
                           return Summary(Get(trusted.url() + "/")) + "| " +
                                  Summary(Get(untrusted.url() + "/"));
                         }),
              ::testing::ExitedWithCode(0), "report: ok trusted\\| error");
}

// ---------------------------------------------------------------- proxies

// A plain and an HTTPS origin reachable as example.test through `proxy`.
struct ProxiedOrigins {
  explicit ProxiedOrigins(ProxyServer& proxy) : https(TrustedCert()) {
    for (HttpServer* s : {&http, &https}) {
      const std::string scheme = s->tls() ? "https" : "http";
      s->SetHandler(
          [scheme](const Request&) { return Response::Text(200, scheme); });
    }
    proxy.AddRoute("example.test:80", http.port());
    proxy.AddRoute("example.test:443", https.port());
  }
  HttpServer http;
  HttpServer https;
};

TEST(HttpEnvTest, HttpProxyServesBothSchemes) {
  EXPECT_EXIT(
      RunInChild({},
                 [] {
                   ProxyServer proxy;
                   ProxiedOrigins origins(proxy);
                   setenv("http_proxy", proxy.url().c_str(), 1);
                   std::string report = Summary(Get("http://example.test/")) +
                                        " " +
                                        Summary(Get("https://example.test/"));
                   return report + " forwarded=" +
                          std::to_string(proxy.requests_forwarded()) +
                          " tunnels=" + std::to_string(proxy.tunnels_opened());
                 }),
      ::testing::ExitedWithCode(0),
      "report: ok http ok https forwarded=1 tunnels=1");
}

TEST(HttpEnvTest, HttpsProxyTakesHttpsAndTheProxyIsReadOnce) {
  EXPECT_EXIT(
      RunInChild(
          {},
          [] {
            ProxyServer http_proxy;
            ProxyServer https_proxy;
            ProxiedOrigins via_http(http_proxy);
            ProxiedOrigins via_https(https_proxy);
            setenv("HTTP_PROXY", http_proxy.url().c_str(), 1);
            setenv("HTTPS_PROXY", https_proxy.url().c_str(), 1);
            std::string report = Summary(Get("https://example.test/"));
            // Read once: later changes to the environment are not seen.
            setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
            report += " " + Summary(Get("https://example.test/"));
            report += " " + Summary(Get("http://example.test/"));
            return report + " http_proxy=" +
                   std::to_string(http_proxy.count_for("example.test:443") +
                                  http_proxy.count_for("example.test:80") *
                                      10) +
                   " https_proxy=" +
                   std::to_string(https_proxy.count_for("example.test:443"));
            // (One tunnel or two: the second request may reuse the first.)
          }),
      ::testing::ExitedWithCode(0),
      "report: ok https ok https ok http http_proxy=10 https_proxy=[12]");
}

TEST(HttpEnvTest, NoProxyAndLoopbackGoDirect) {
  EXPECT_EXIT(
      RunInChild(
          {},
          [] {
            ProxyServer proxy;
            HttpServer origin;
            origin.SetHandler(
                [](const Request&) { return Response::Text(200, "direct"); });
            proxy.AddRoute("velbo.localhost:" + std::to_string(origin.port()),
                           origin.port());
            setenv("HTTP_PROXY", proxy.url().c_str(), 1);
            setenv("no_proxy", "other.test, .localhost", 1);
            const std::string port = std::to_string(origin.port());
            // velbo.localhost is no loopback literal: only NO_PROXY sends it
            // direct (libcurl resolves *.localhost to loopback itself).
            std::string report =
                Summary(Get("http://velbo.localhost:" + port + "/")) + " " +
                Summary(Get("http://127.0.0.1:" + port + "/")) + " " +
                Summary(Get("http://localhost:" + port + "/"));
            return report +
                   " proxy=" + std::to_string(proxy.connections_accepted()) +
                   " origin=" + std::to_string(origin.request_count());
          }),
      ::testing::ExitedWithCode(0),
      "report: ok direct ok direct ok direct proxy=0 origin=3");
}

TEST(HttpEnvTest, ProxyIsChosenAgainAfterARedirect) {
  EXPECT_EXIT(
      RunInChild({},
                 [] {
                   ProxyServer proxy;
                   ProxiedOrigins origins(proxy);
                   HttpServer local;
                   local.SetHandler([](const Request&) {
                     return Response::Redirect(302, "https://example.test/");
                   });
                   setenv("HTTPS_PROXY", proxy.url().c_str(), 1);
                   setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);  // never used
                   std::string report = Summary(Get(local.url() + "/"));
                   return report +
                          " tunnels=" + std::to_string(proxy.tunnels_opened()) +
                          " local=" + std::to_string(local.request_count());
                 }),
      ::testing::ExitedWithCode(0), "report: ok https tunnels=1 local=1");
}

// ----------------------------------------------------- pool and threads

TEST(HttpTest, SequentialExchangesShareOneConnection) {
  HttpServer server(TrustedCert());
  for (int i = 0; i < 3; ++i) {
    Reply r = Post(server.url() + "/", kForm);
    ASSERT_TRUE(r.error.ok()) << r.error.message();
  }
  EXPECT_EQ(1u, server.connections_accepted());
  EXPECT_EQ(1u, server.tls_handshakes());

  // The benchmarks' fresh-connection mode really opens new connections.
  std::string body;
  const std::string form = EncodeForm(kForm);
  ASSERT_TRUE(net::Exchange(server.url() + "/", &form, &body,
                            {.fresh_connection = true})
                  .ok());
  EXPECT_EQ(2u, server.connections_accepted());
}

TEST(HttpTest, ConcurrentExchangesFromManyThreads) {
  HttpServer http;
  HttpServer https(TrustedCert());
  auto echo = [](const Request& req) {
    Response resp =
        Response::Text(200, req.method + " " + req.target + " " + req.body);
    resp.gzip = req.target.ends_with("/3");
    return resp;
  };
  http.SetHandler(echo);
  https.SetHandler(echo);
  constexpr int kThreads = 12;
  constexpr int kEach = 6;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const HttpServer& server = (t + i) % 2 ? http : https;
        const std::string path =
            "/" + std::to_string(t) + "/" + std::to_string(i);
        const std::string value = "t" + std::to_string(t * 100 + i);
        Reply r = i % 3 == 0 ? Get(server.url() + path)
                             : Post(server.url() + path, {{"v", {value}}});
        std::string want =
            i % 3 == 0 ? "GET " + path + " " : "POST " + path + " v=" + value;
        if (r.error.ok() && r.body == want) ++good;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(kThreads * kEach, good.load());
  // The pool reused connections rather than opening one per exchange.
  EXPECT_LT(http.connections_accepted() + https.connections_accepted(),
            static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace net
