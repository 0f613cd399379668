// The HTTP exchange against real local peers on 127.0.0.1: plain and HTTPS
// servers with a test CA, a proxy. Every test runs its exchanges on a
// transport of its own, made from the configuration the test needs (the test
// CA as the one trusted certificate, a proxy, an exclusion list), so no test
// touches the process's environment.
#include "net/http.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "net/tls.h"
#include "net/transport.h"
#include "net/user_agent.h"
#include "tests/peers/http_server.h"
#include "tests/peers/proxy_server.h"
#include "tests/peers/test_ca.h"
#include "tests/support/temp_dir.h"

namespace net {
namespace {

using base::ErrorKind;
using peers::CertKey;
using peers::HttpServer;
using peers::ProxyServer;
using peers::Request;
using peers::Response;
using peers::TestCa;
using peers::TlsVersions;
using ::testing::HasSubstr;
using ::testing::Not;

// The test CA of the whole run and a scratch directory holding its
// certificate: making a CA is slow enough to do once.
class TrustEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    tmp_ = std::make_unique<test_support::TempDir>();
    dir_ = tmp_->path();
    ca_ = std::make_unique<TestCa>();
    ASSERT_TRUE(ca_->WriteCertFile(CaFile()).ok());
    std::filesystem::create_directories(dir_ + "/empty");
  }
  void TearDown() override { tmp_.reset(); }

  const TestCa& ca() const { return *ca_; }
  std::string CaFile() const { return dir_ + "/ca.pem"; }
  // A directory with no certificate.
  std::string EmptyDir() const { return dir_ + "/empty"; }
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

// Trusts the test CA alone (the empty directory keeps the system's
// certificates out) and goes direct.
TransportConfig Trusting(std::vector<std::string> files = {}) {
  TransportConfig config;
  config.trust.files =
      files.empty() ? std::vector<std::string>{g_env->CaFile()} : files;
  config.trust.dirs = {g_env->EmptyDir()};
  return config;
}

struct Reply {
  base::Error error;
  std::string body;
};

Reply Post(const Transport& transport, const std::string& url,
           const FormValues& form, PostLimits limits = {}) {
  limits.transport = &transport;
  Reply r;
  r.error = PostFormRequest(url, form, &r.body, limits);
  return r;
}

Reply Get(const Transport& transport, const std::string& url,
          Redirects redirects = Redirects::kSameOrigin) {
  Reply r;
  r.error = Exchange(url, nullptr, &r.body,
                     {.redirects = redirects, .transport = &transport});
  return r;
}

// "ok <body>", or "<kind> error <body>".
std::string Summary(const Reply& r) {
  if (r.error.ok()) return "ok " + r.body;
  return std::string(base::ErrorKindName(r.error.kind())) + " error" +
         (r.body.empty() ? "" : " " + r.body);
}

// Tests whose exchanges trust the test CA and go direct.
class HttpTest : public ::testing::Test {
 protected:
  Reply Post(const std::string& url, const FormValues& form,
             PostLimits limits = {}) {
    return net::Post(transport_, url, form, limits);
  }
  Reply Get(const std::string& url) { return net::Get(transport_, url); }

  const Transport transport_{Trusting()};
};

const FormValues kForm = {{"format", {"json"}}, {"domain", {"example.com"}}};
constexpr char kEncodedForm[] = "domain=example.com&format=json";

// --------------------------------------------------------------- requests

TEST_F(HttpTest, PostSendsTheFormAndReturnsTheBodyOfAnyStatus) {
  HttpServer http;
  HttpServer https(TrustedCert());
  const std::string json = R"({"status":{"code":"-1","message":"x"}})";
  for (HttpServer* server : {&http, &https}) {
    server->SetHandler([&](const Request&) {
      return Response::Text(500, json, "application/json");
    });
    long status = 0;
    Reply r = Post(server->url() + "/Record.List", kForm, {.status = &status});
    ASSERT_TRUE(r.error.ok()) << server->url() << ": " << r.error.message();
    EXPECT_EQ(json, r.body);
    EXPECT_EQ(500, status);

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

TEST_F(HttpTest, EmptyFormPostsAnEmptyBody) {
  HttpServer server;
  Reply r = Post(server.url() + "/", {});
  ASSERT_TRUE(r.error.ok()) << r.error.message();
  ASSERT_EQ(1u, server.request_count());
  EXPECT_EQ("", server.requests()[0].body);
  EXPECT_EQ("0", server.requests()[0].GetHeader("Content-Length"));
}

TEST_F(HttpTest, GetSendsNoBody) {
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

TEST_F(HttpTest, PostRequestSendsItsHeadersAndReportsStatusAndDate) {
  HttpServer server(TrustedCert());
  server.SetHandler([](const Request&) {
    Response r = Response::Text(503, "{}", "application/json");
    r.headers.push_back({"Date", "Mon, 14 Dec 2026 17:00:00 GMT"});
    return r;
  });
  PostLimits limits;
  limits.transport = &transport_;
  PostReplyInfo info;
  std::string reply;
  base::Error error = PostRequest(
      server.url() + "/", R"({"a":1})", "application/json; charset=utf-8",
      {"X-TC-Action: DescribeRecordList", "Authorization: sig"}, &reply, limits,
      &info);
  ASSERT_TRUE(error.ok()) << error.message();
  EXPECT_EQ("{}", reply);
  EXPECT_EQ(503, info.status);
  EXPECT_EQ("Mon, 14 Dec 2026 17:00:00 GMT", info.date);
  const Request req = server.requests().at(0);
  EXPECT_EQ(R"({"a":1})", req.body);
  EXPECT_EQ("application/json; charset=utf-8", req.GetHeader("Content-Type"));
  EXPECT_EQ("DescribeRecordList", req.GetHeader("X-TC-Action"));
  EXPECT_EQ("sig", req.GetHeader("Authorization"));
}

// A signed request never goes on to another address, whatever the redirect.
TEST_F(HttpTest, PostRequestFollowsNoRedirect) {
  HttpServer target(TrustedCert());
  HttpServer server(TrustedCert());
  for (int status : {301, 302, 307, 308}) {
    server.SetHandler([&](const Request&) {
      return Response::Redirect(status, target.url() + "/");
    });
    PostLimits limits;
    limits.transport = &transport_;
    std::string reply;
    base::Error error =
        PostRequest(server.url() + "/", "{}", "application/json",
                    {"Authorization: s"}, &reply, limits);
    EXPECT_TRUE(error.Is(ErrorKind::kNetwork)) << status;
    EXPECT_THAT(error.message(), HasSubstr("not followed")) << status;
  }
  EXPECT_EQ(0u, target.request_count());
}

// ------------------------------------------------------------- redirects

TEST_F(HttpTest, RedirectsByStatus) {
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

// Which targets each rule follows. A refused redirect fails the exchange
// before anything reaches its target, and names the target with any user
// name and password masked.
TEST_F(HttpTest, RedirectRules) {
  HttpServer http;
  HttpServer other_http;
  HttpServer https(TrustedCert());
  for (HttpServer* s : {&http, &other_http, &https}) {
    s->SetHandler([](const Request& req) {
      if (req.target.starts_with("/to/")) {
        return Response::Redirect(307, req.target.substr(4));
      }
      return Response::Text(200,
                            req.method + " " + req.target + " " + req.body);
    });
  }
  const std::string http_port = std::to_string(http.port());
  const std::string https_port = std::to_string(https.port());
  const std::string reached = std::string("POST /there ") + kEncodedForm;
  const std::string other_origin = "redirect to another origin refused: ";
  const std::string not_https = "redirect to a URL that is not https refused: ";
  const struct {
    Redirects rule;
    HttpServer* from;
    std::string to;
    std::string want;  // the body, or the error's text
  } kCases[] = {
      {Redirects::kSameOrigin, &http, "/there", reached},
      {Redirects::kSameOrigin, &http, http.url() + "/there", reached},
      {Redirects::kSameOrigin, &http,
       "HTTP://127.0.0.1:" + http_port + "/there", reached},
      {Redirects::kSameOrigin, &https, https.url() + "/there", reached},
      // Another port, another host name for the same address, plain HTTP on
      // the same host and port.
      {Redirects::kSameOrigin, &http, other_http.url() + "/there",
       other_origin + other_http.url() + "/there"},
      {Redirects::kSameOrigin, &http,
       "http://localhost:" + http_port + "/there",
       other_origin + "http://localhost:" + http_port + "/there"},
      {Redirects::kSameOrigin, &https, "http://127.0.0.1:" + https_port + "/x",
       other_origin + "http://127.0.0.1:" + https_port + "/x"},
      {Redirects::kSameOrigin, &http,
       "http://user:s3cret@127.0.0.1:" + std::to_string(other_http.port()) +
           "/there",
       other_origin + "http://***@127.0.0.1:" +
           std::to_string(other_http.port()) + "/there"},
      // Any host over https, never plain HTTP.
      {Redirects::kHttpsOnly, &http, https.url() + "/there", reached},
      {Redirects::kHttpsOnly, &https,
       "https://localhost:" + https_port + "/there", reached},
      {Redirects::kHttpsOnly, &https, http.url() + "/there",
       not_https + http.url() + "/there"},
      {Redirects::kHttpsOnly, &http, other_http.url() + "/there",
       not_https + other_http.url() + "/there"},
      {Redirects::kAnywhere, &https, other_http.url() + "/there", reached},
  };
  const std::string form = EncodeForm(kForm);
  for (const auto& c : kCases) {
    for (HttpServer* s : {&http, &other_http, &https}) s->ClearRequests();
    const std::string url = c.from->url() + "/to/" + c.to;
    Reply r;
    r.error = Exchange(url, &form, &r.body,
                       {.redirects = c.rule, .transport = &transport_});
    const std::size_t requests = http.request_count() +
                                 other_http.request_count() +
                                 https.request_count();
    if (c.want == reached) {
      EXPECT_EQ("ok " + reached, Summary(r)) << url;
      EXPECT_EQ(2u, requests) << url;
    } else {
      EXPECT_EQ(base::Error::Failure(ErrorKind::kNetwork, c.want), r.error)
          << url;
      EXPECT_EQ("", r.body) << url;
      EXPECT_EQ(1u, requests) << url << ": the target was asked";
    }
  }
}

// The form carries the credential: PostFormRequest follows no redirect off
// its origin, directly or through a proxy, and the next POST goes on.
TEST(HttpRedirectTest, PostFormRequestKeepsToItsOrigin) {
  ProxyServer proxy;
  HttpServer api(TrustedCert());
  HttpServer elsewhere(g_env->ca().Issue({"other.test"}, {}));
  HttpServer plain;
  proxy.AddRoute("example.test:443", api.port());
  proxy.AddRoute("other.test:443", elsewhere.port());
  proxy.AddRoute("example.test:80", plain.port());
  api.SetHandler([](const Request& req) {
    if (req.target == "/other") {
      return Response::Redirect(307, "https://other.test/Record.List");
    }
    if (req.target == "/plain") {
      return Response::Redirect(308, "http://example.test/Record.List");
    }
    if (req.target == "/here") return Response::Redirect(308, "/Record.List");
    return Response::Text(200, "listed " + req.body);
  });
  TransportConfig config = Trusting();
  config.proxies = {proxy.url(), "", ""};
  const Transport transport(config);
  static const struct {
    const char* path;
    const char* want;
  } kCases[] = {
      {"/other",
       "network error: redirect to another origin refused: "
       "https://other.test/Record.List"},
      {"/plain",
       "network error: redirect to another origin refused: "
       "http://example.test/Record.List"},
      {"/here", "ok listed domain=example.com&format=json"},
  };
  for (const auto& c : kCases) {
    Reply r =
        Post(transport, std::string("https://example.test") + c.path, kForm);
    EXPECT_EQ(c.want, r.error.ok()
                          ? "ok " + r.body
                          : std::string(base::ErrorKindName(r.error.kind())) +
                                " error: " + r.error.message())
        << c.path;
  }
  EXPECT_EQ(0u, proxy.count_for("other.test:443"));
  EXPECT_EQ(0u, proxy.count_for("example.test:80"));
  EXPECT_EQ(0u, elsewhere.request_count());
  EXPECT_EQ(0u, plain.request_count());
}

TEST_F(HttpTest, AtMostTenRequests) {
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
  EXPECT_TRUE(r.error.Is(ErrorKind::kNetwork)) << Summary(r);
  EXPECT_NE("", r.error.message());
  EXPECT_EQ("", r.body);
  EXPECT_EQ(10u, server.request_count());
}

TEST_F(HttpTest, RedirectWithoutUsableLocationFails) {
  static const char* const kLocations[] = {nullptr, "", "http://[::1"};
  HttpServer server;
  for (const char* location : kLocations) {
    server.SetHandler([location](const Request&) {
      Response resp = Response::Text(302, "moved");
      if (location != nullptr) resp.headers = {{"Location", location}};
      return resp;
    });
    Reply r = Get(server.url() + "/");
    EXPECT_TRUE(r.error.Is(ErrorKind::kNetwork))
        << Summary(r) << " " << (location ? location : "(none)");
    EXPECT_EQ("", r.body) << (location ? location : "(none)");
  }
}

TEST_F(HttpTest, OtherStatusesAreTheReply) {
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

TEST_F(HttpTest, RedirectToAnotherSchemeFails) {
  HttpServer server;
  server.SetHandler([&](const Request&) {
    return Response::Redirect(
        302, "ftp://127.0.0.1:" + std::to_string(server.port()) + "/x");
  });
  Reply r = Get(server.url() + "/");
  EXPECT_TRUE(r.error.Is(ErrorKind::kNetwork)) << Summary(r);
  EXPECT_EQ("", r.body);
  EXPECT_EQ(1u, server.request_count());
}

// --------------------------------------------------------------- failures

TEST_F(HttpTest, BadUrlsFailWithTheClientsError) {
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
    EXPECT_TRUE(r.error.Is(ErrorKind::kNetwork)) << Summary(r) << " " << url;
    EXPECT_NE("", r.error.message()) << url;
    EXPECT_EQ("", r.body) << url;
  }
  EXPECT_EQ(0u, server.request_count());
}

TEST_F(HttpTest, ConnectionRefusedFails) {
  std::string url;
  {
    HttpServer gone;
    url = gone.url() + "/";
  }
  Reply r = Post(url, kForm);
  EXPECT_TRUE(r.error.Is(ErrorKind::kNetwork)) << Summary(r);
  EXPECT_EQ("", r.body);
}

TEST_F(HttpTest, TimeLimitBeforeTheHeadersGivesNoBody) {
  HttpServer server;
  server.SetHandler([](const Request&) {
    Response resp = Response::Text(200, "too late");
    resp.delay_before_headers = std::chrono::seconds(30);
    return resp;
  });
  auto start = std::chrono::steady_clock::now();
  Reply r = Post(server.url() + "/", kForm);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.error.Is(ErrorKind::kTimeout)) << Summary(r);
  EXPECT_EQ("", r.body);
  // Only a sanity bound: the limit ended the exchange, not the server.
  EXPECT_LT(took, std::chrono::seconds(25));
}

TEST_F(HttpTest, StalledBodyGivesTheBytesSoFarAndAnError) {
  HttpServer server;
  server.SetHandler([](const Request&) {
    Response resp = Response::Text(200, "0123456789abcdefghij");
    resp.stall_after_bytes = 10;
    return resp;
  });
  auto start = std::chrono::steady_clock::now();
  Reply r = Post(server.url() + "/", kForm);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.error.Is(ErrorKind::kTimeout)) << Summary(r);
  EXPECT_NE("", r.error.message());
  EXPECT_EQ("0123456789", r.body);
  EXPECT_LT(took, std::chrono::seconds(25));
}

TEST_F(HttpTest, TimeLimitCoversRedirects) {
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
  EXPECT_TRUE(r.error.Is(ErrorKind::kTimeout)) << Summary(r);
  EXPECT_EQ("", r.body);
  EXPECT_EQ(3u, server.request_count());
}

TEST_F(HttpTest, LostConnectionDuringTheBodyGivesTheBytesSoFar) {
  HttpServer server;
  server.SetHandler([](const Request&) {
    Response resp = Response::Text(200, std::string(1000, 'x'));
    resp.chunked = true;
    resp.chunk_size = 100;
    resp.reset_after_bytes = 250;  // within the third chunk
    return resp;
  });
  Reply r = Post(server.url() + "/", kForm);
  EXPECT_TRUE(r.error.Is(ErrorKind::kNetwork)) << Summary(r);
  EXPECT_FALSE(r.body.empty());
  EXPECT_LT(r.body.size(), 1000u);
  EXPECT_EQ(std::string(r.body.size(), 'x'), r.body);
}

TEST_F(HttpTest, LostConnectionDuringARedirectGivesNoBody) {
  HttpServer server;
  server.SetHandler([](const Request&) {
    Response resp = Response::Redirect(302, "/next");
    resp.body = std::string(1000, 'm');
    resp.reset_after_bytes = 500;
    return resp;
  });
  Reply r = Get(server.url() + "/");
  EXPECT_TRUE(r.error.Is(ErrorKind::kNetwork)) << Summary(r);
  EXPECT_EQ("", r.body);
  EXPECT_EQ(1u, server.request_count());
}

TEST_F(HttpTest, GzipIsDecoded) {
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

TEST_F(HttpTest, DamagedGzipFails) {
  HttpServer server;
  server.SetHandler([](const Request&) {
    Response resp;
    resp.raw =
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 20\r\n"
        "\r\nthis is not gzip....";
    return resp;
  });
  Reply r = Post(server.url() + "/", kForm);
  EXPECT_TRUE(r.error.Is(ErrorKind::kNetwork)) << Summary(r);
  EXPECT_EQ(std::string::npos, r.body.find("not gzip"));
}

TEST_F(HttpTest, LargeBodiesComeWhole) {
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
TEST_F(HttpTest, BodiesOverTheLimitFail) {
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
    EXPECT_EQ(base::Error::Failure(ErrorKind::kTooLarge, limit_error), r.error)
        << c.name;
    EXPECT_LE(r.body.size(), kMaxListingBody) << c.name;
    // Only a sanity bound: the limit ended the exchange, not the time limit.
    EXPECT_LT(took, std::chrono::seconds(8)) << c.name;
  }

  // A caller's own limit, exactly met and passed.
  server.SetHandler([](const Request&) {
    return Response::Text(200, std::string(100, 'b'));
  });
  Reply r = Post(server.url() + "/", kForm, {.max_body = 100});
  EXPECT_TRUE(r.error.ok()) << r.error.message();
  EXPECT_EQ(std::string(100, 'b'), r.body);
  r = Post(server.url() + "/", kForm, {.max_body = 99});
  EXPECT_EQ(base::Error::Failure(ErrorKind::kTooLarge,
                                 "reply body larger than 99 bytes"),
            r.error);
  EXPECT_LE(r.body.size(), 99u);
  EXPECT_EQ(std::string(r.body.size(), 'b'), r.body);
}

// libcurl keeps one header line in a buffer of 100 KiB; a line that never
// ends fails the exchange as too long at once (not as out of memory), plain
// or over TLS, on a reply or a redirect, and the next exchange goes on.
TEST_F(HttpTest, EndlessHeaderLineIsTooLong) {
  const base::Error too_long = base::Error::Failure(
      ErrorKind::kTooLarge, "reply header line longer than 102400 bytes");
  HttpServer http;
  HttpServer https(TrustedCert());
  for (HttpServer* server : {&http, &https}) {
    server->SetHandler([](const Request& req) {
      if (req.target == "/next") return Response::Text(200, "next");
      Response endless;
      endless.status = req.target == "/redirect" ? 302 : 200;
      endless.endless_header = std::string(1000, 'h');
      return endless;
    });
    for (const char* path : {"/", "/redirect"}) {
      const auto start = std::chrono::steady_clock::now();
      Reply r = Get(server->url() + path);
      EXPECT_EQ(too_long, r.error) << server->url() << path;
      EXPECT_EQ("", r.body) << server->url() << path;
      // Only a sanity bound: the buffer's limit, not the time limit, ended it.
      EXPECT_LT(std::chrono::steady_clock::now() - start,
                std::chrono::seconds(8));
      EXPECT_EQ("ok next", Summary(Get(server->url() + "/next")));
    }
  }
}

TEST_F(HttpTest, CallersDeadlineEndsTheExchange) {
  HttpServer server;
  server.SetHandler([](const Request&) {
    Response resp = Response::Text(200, "late");
    resp.delay_before_headers = std::chrono::seconds(5);
    return resp;
  });
  const auto start = std::chrono::steady_clock::now();
  Reply r = Post(server.url() + "/", kForm,
                 {.deadline = start + std::chrono::milliseconds(500)});
  EXPECT_TRUE(r.error.Is(ErrorKind::kTimeout)) << Summary(r);
  EXPECT_EQ("", r.body);
  // Only a sanity bound: the caller's deadline, not the server, ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// -------------------------------------------------------------------- TLS

TEST_F(HttpTest, UntrustedCertificateFails) {
  TestCa stranger;
  HttpServer server(stranger.Issue({"localhost"}, {"127.0.0.1"}));
  Reply r = Post(server.url() + "/", kForm);
  EXPECT_TRUE(r.error.Is(ErrorKind::kNetwork)) << Summary(r);
  EXPECT_EQ("", r.body);
  EXPECT_EQ(0u, server.request_count());
}

TEST_F(HttpTest, HostNameMismatchFails) {
  HttpServer server(g_env->ca().Issue({"other.test"}, {}));
  Reply r = Post(server.url() + "/", kForm);
  EXPECT_TRUE(r.error.Is(ErrorKind::kNetwork)) << Summary(r);
  EXPECT_EQ("", r.body);
  EXPECT_EQ(0u, server.request_count());
}

// Servers that take one TLS version only; the test CA's keys are ECDSA
// (P-256), so every server here signs with ECDSA alone. TLS 1.2 works on
// every TLS library velbo is built on, TLS 1.3 on those that speak it; a
// server that shares no protocol version or cipher suite with us refuses the
// handshake, and the message says what to mend instead of quoting the TLS
// library.
TEST_F(HttpTest, TlsVersionsAndRefusedHandshakes) {
  constexpr char kRefused[] =
      "TLS handshake refused by 127.0.0.1 (protocol version or cipher "
      "mismatch)";
  const bool tls13 = SpeaksTls13();
  const struct {
    TlsVersions versions;
    const char* name;
    const char* want;
    const char* message;
  } kCases[] = {
      {TlsVersions::kAny, "any", "ok hi", ""},
      {TlsVersions::kTls12Only, "TLS 1.2 only", "ok hi", ""},
      {TlsVersions::kTls13Only, "TLS 1.3 only",
       tls13 ? "ok hi" : "network error", tls13 ? "" : kRefused},
      {TlsVersions::kNoCommonCipher, "no common cipher", "network error",
       kRefused},
  };
  for (const auto& c : kCases) {
    HttpServer server(TrustedCert(), c.versions);
    server.SetHandler([](const Request&) { return Response::Text(200, "hi"); });
    Reply r = Get(server.url() + "/");
    EXPECT_EQ(c.want, Summary(r)) << c.name;
    EXPECT_EQ(c.message, r.error.message()) << c.name;
    EXPECT_EQ(r.error.ok() ? 1u : 0u, server.request_count()) << c.name;
  }
}

// ------------------------------------------------------------ trust sources

// The certificates a transport trusts are those of its trust sources: a
// bundle file, a directory, the first readable of several files.
TEST(HttpTrustTest, TrustSourcesAreHonoured) {
  HttpServer server(TrustedCert());
  server.SetHandler(
      [](const Request&) { return Response::Text(200, "trusted"); });
  const struct {
    const char* name;
    TrustSources trust;
  } kCases[] = {
      {"directory", {{"/nonexistent/ca.pem"}, {g_env->dir()}}},
      {"file", {{g_env->CaFile()}, {"/nonexistent"}}},
      {"first readable file",
       {{"/nonexistent/ca.pem", g_env->CaFile()}, {"/nonexistent"}}},
  };
  for (const auto& c : kCases) {
    TransportConfig config;
    config.trust = c.trust;
    const Transport transport(config);
    EXPECT_EQ("ok trusted", Summary(Post(transport, server.url() + "/", kForm)))
        << c.name;
  }
  // Without the test CA among them, the server is a stranger.
  TransportConfig config;
  config.trust = {{"/nonexistent/ca.pem"}, {g_env->EmptyDir()}};
  const Transport transport(config);
  EXPECT_FALSE(Post(transport, server.url() + "/", kForm).error.ok());
}

// Without any certificate to trust, every TLS exchange fails, of the kind of
// a trust file that cannot be used and saying why; plain HTTP goes on. A
// trust file that is a FIFO, a device or too large is refused at once, never
// waited for or read without end.
TEST(HttpTrustTest, NoUsableTrustStoreFailsEveryTlsExchange) {
  test_support::TempDir tmp;
  const std::string fifo = tmp.path() + "/fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::string big =
      tmp.Write("big.pem", std::string(kMaxTrustFileBytes + 1, 'x'));
  HttpServer https(TrustedCert());
  HttpServer http;
  http.SetHandler([](const Request&) { return Response::Text(200, "plain"); });
  const struct {
    std::string file;
    ErrorKind want;
    std::string reason;
  } kCases[] = {
      {"/nonexistent/ca.pem", ErrorKind::kSettings,
       "No such file or directory"},
      {fifo, ErrorKind::kSettings, "not a regular file"},
      {"/dev/zero", ErrorKind::kSettings, "not a regular file"},
      {big, ErrorKind::kTooLarge, "File too large"},
  };
  for (const auto& c : kCases) {
    TransportConfig config;
    config.trust = {{c.file}, {"/nonexistent"}};
    const Transport transport(config);
    const Reply r = Post(transport, https.url() + "/", kForm);
    EXPECT_TRUE(r.error.Is(c.want)) << c.file << ": " << Summary(r);
    EXPECT_THAT(r.error.message(),
                HasSubstr(base::Quote(c.file) + ": " + c.reason))
        << c.file;
    EXPECT_EQ("ok plain", Summary(Post(transport, http.url() + "/", kForm)))
        << c.file;
  }
  EXPECT_EQ(0u, https.request_count());
}

// Every TestCa has the same subject, so a store holding strangers before the
// real CA offers several issuers of that name: only the one whose key signed
// the server's certificate may count, wherever it is in the store.
TEST(HttpTrustTest, IssuerIsFoundAmongCertificatesOfTheSameName) {
  test_support::TempDir tmp;
  TestCa first, second;
  const std::string several =
      tmp.Write("several.pem",
                first.CertPem() + second.CertPem() + g_env->ca().CertPem());
  const Transport transport(Trusting({several}));
  HttpServer trusted(TrustedCert());
  trusted.SetHandler(
      [](const Request&) { return Response::Text(200, "trusted"); });
  TestCa stranger;
  HttpServer untrusted(stranger.Issue({"localhost"}, {"127.0.0.1"}));
  EXPECT_EQ("ok trusted", Summary(Get(transport, trusted.url() + "/")));
  EXPECT_EQ("network error", Summary(Get(transport, untrusted.url() + "/")));
}

// The trust store is read on the transport's first TLS exchange, not when the
// transport is made, and then kept: a later change of its file is not seen.
TEST(HttpTrustTest, TrustStoreIsReadOnTheFirstTlsExchangeOnly) {
  test_support::TempDir tmp;
  const std::string file = tmp.path() + "/ca.pem";
  const Transport transport(Trusting({file}));
  HttpServer http;
  http.SetHandler([](const Request&) { return Response::Text(200, "plain"); });
  EXPECT_EQ("ok plain", Summary(Get(transport, http.url() + "/")));

  ASSERT_TRUE(g_env->ca().WriteCertFile(file).ok());
  HttpServer https(TrustedCert());
  https.SetHandler(
      [](const Request&) { return Response::Text(200, "trusted"); });
  EXPECT_EQ("ok trusted", Summary(Get(transport, https.url() + "/")));

  TestCa stranger;
  ASSERT_TRUE(stranger.WriteCertFile(file).ok());
  HttpServer another(TrustedCert());  // a new connection, a new handshake
  another.SetHandler(
      [](const Request&) { return Response::Text(200, "trusted"); });
  EXPECT_EQ("ok trusted", Summary(Get(transport, another.url() + "/")));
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

// Trusts the test CA and goes through the given proxies.
TransportConfig Proxied(std::string http, std::string https,
                        std::string no_proxy = "") {
  TransportConfig config = Trusting();
  config.proxies = {std::move(http), std::move(https), std::move(no_proxy)};
  return config;
}

TEST(HttpProxyTest, HttpProxyServesBothSchemes) {
  ProxyServer proxy;
  ProxiedOrigins origins(proxy);
  const Transport transport(Proxied(proxy.url(), ""));
  EXPECT_EQ("ok http", Summary(Get(transport, "http://example.test/")));
  EXPECT_EQ("ok https", Summary(Get(transport, "https://example.test/")));
  EXPECT_EQ(1u, proxy.requests_forwarded());
  EXPECT_EQ(1u, proxy.tunnels_opened());
}

TEST(HttpProxyTest, HttpsProxyTakesHttps) {
  ProxyServer http_proxy;
  ProxyServer https_proxy;
  ProxiedOrigins via_http(http_proxy);
  ProxiedOrigins via_https(https_proxy);
  const Transport transport(Proxied(http_proxy.url(), https_proxy.url()));
  EXPECT_EQ("ok https", Summary(Get(transport, "https://example.test/")));
  EXPECT_EQ("ok https", Summary(Get(transport, "https://example.test/")));
  EXPECT_EQ("ok http", Summary(Get(transport, "http://example.test/")));
  EXPECT_EQ(0u, http_proxy.count_for("example.test:443"));
  EXPECT_EQ(1u, http_proxy.count_for("example.test:80"));
  // One tunnel or two: the second request may reuse the first.
  EXPECT_GE(https_proxy.count_for("example.test:443"), 1u);
  EXPECT_LE(https_proxy.count_for("example.test:443"), 2u);
}

TEST(HttpProxyTest, NoProxyAndLoopbackGoDirect) {
  ProxyServer proxy;
  HttpServer origin;
  origin.SetHandler(
      [](const Request&) { return Response::Text(200, "direct"); });
  const std::string port = std::to_string(origin.port());
  proxy.AddRoute("velbo.localhost:" + port, origin.port());
  const Transport transport(Proxied(proxy.url(), "", "other.test, .localhost"));
  // velbo.localhost is no loopback literal: only NO_PROXY sends it direct
  // (libcurl resolves *.localhost to loopback itself).
  for (const std::string host : {"velbo.localhost", "127.0.0.1", "localhost"}) {
    EXPECT_EQ("ok direct",
              Summary(Get(transport, "http://" + host + ":" + port + "/")))
        << host;
  }
  EXPECT_EQ(0u, proxy.connections_accepted());
  EXPECT_EQ(3u, origin.request_count());
}

// A proxy URL that cannot be used, however it is wrong, fails the exchange
// without its password in the message; so does one that can be used but
// does not answer.
TEST(HttpProxyTest, ProxyPasswordsStayOutOfErrors) {
  static const struct {
    const char* proxy;
    base::ErrorKind kind;
    const char* want;  // "" for libcurl's own text
  } kCases[] = {
      {"http://user:s3c@ret@proxy.test:8080", ErrorKind::kSettings,
       "proxy http://***@proxy.test:8080 cannot be used: Bad hostname"},
      {"http://user:s3cret@proxy.test:99999", ErrorKind::kSettings,
       "proxy http://***@proxy.test:99999 cannot be used: Port number was not "
       "a decimal number between 0 and 65535"},
      {"http://user:s3cret@proxy.test:80x", ErrorKind::kSettings,
       "proxy http://***@proxy.test:80x cannot be used: Port number was not a "
       "decimal number between 0 and 65535"},
      {"htps://user:s3cret@proxy.test:8080", ErrorKind::kSettings,
       "proxy htps://***@proxy.test:8080 cannot be used: no proxy scheme "
       "\"htps\""},
      {"http://user:s3c/ret@proxy.test:8080", ErrorKind::kSettings,
       "proxy http://***@proxy.test:8080 cannot be used: Port number was not "
       "a decimal number between 0 and 65535"},
      {"user:s3cret@127.0.0.1:1", ErrorKind::kNetwork, ""},
  };
  for (const auto& c : kCases) {
    const Transport transport(Proxied("", c.proxy));
    Reply r = Get(transport, "https://example.test/");
    EXPECT_TRUE(r.error.Is(c.kind)) << c.proxy << ": " << Summary(r);
    if (*c.want != '\0') {
      EXPECT_EQ(c.want, r.error.message()) << c.proxy;
    }
    EXPECT_THAT(r.error.message(), Not(HasSubstr("s3c"))) << c.proxy;
  }
}

// A port on 127.0.0.1 that refuses connections while it lives: bound, so
// no one else takes it, but not listening.
class RefusingPort {
 public:
  RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot bind a loopback port";
    }
    port_ = std::to_string(ntohs(addr.sin_port));
  }
  ~RefusingPort() { close(fd_); }
  const std::string& port() const { return port_; }

 private:
  int fd_;
  std::string port_;
};

// A proxy that cannot be reached is named in the failure, by its host and
// port alone: the user name and password it was given stay out, and a URL
// without a port names libcurl's default one.
TEST(HttpProxyTest, UnreachableProxyIsNamed) {
  const RefusingPort refusing;
  const std::string port = refusing.port();
  static const struct {
    std::string http_proxy;
    std::string https_proxy;
    std::string url;
    std::string named;
  } kCases[] = {
      {"", "http://user:s3cret@127.0.0.1:" + port, "https://example.test/",
       "127.0.0.1:" + port},
      {"127.0.0.1:" + port, "", "http://example.test/", "127.0.0.1:" + port},
      {"HTTP://u:s3cret@127.0.0.1:" + port + "/", "", "http://example.test/",
       "127.0.0.1:" + port},
      {"", "https://user:s3cret@127.0.0.1:" + port, "https://example.test/",
       "127.0.0.1:" + port},
      {"socks5h://user:s3cret@127.0.0.1:" + port, "", "http://example.test/",
       "127.0.0.1:" + port},
      // Below the ephemeral ports, so no test peer holds it.
      {"", "http://user:s3cret@127.0.0.1", "https://example.test/",
       "127.0.0.1:1080"},
  };
  for (const auto& c : kCases) {
    const Transport transport(Proxied(c.http_proxy, c.https_proxy));
    Reply r = Get(transport, c.url);
    const std::string given = c.http_proxy + c.https_proxy;
    EXPECT_TRUE(r.error.Is(ErrorKind::kNetwork)) << given << ": " << Summary(r);
    EXPECT_THAT(r.error.message(),
                ::testing::StartsWith("proxy " + c.named + " failed: "))
        << given;
    EXPECT_THAT(r.error.message(), Not(HasSubstr("s3cret"))) << given;
    EXPECT_THAT(r.error.message(), Not(HasSubstr("user"))) << given;
  }

  // A proxy that answers but cannot reach the origin is not blamed for
  // being unreachable.
  ProxyServer proxy;
  const Transport transport(Proxied("", proxy.url()));
  Reply r = Get(transport, "https://nowhere.test/");
  EXPECT_FALSE(r.error.ok());
  EXPECT_THAT(r.error.message(), Not(HasSubstr("proxy 127.0.0.1")))
      << Summary(r);
}

TEST(HttpProxyTest, ProxyIsChosenAgainAfterARedirect) {
  ProxyServer proxy;
  ProxiedOrigins origins(proxy);
  HttpServer local;
  local.SetHandler([](const Request&) {
    return Response::Redirect(302, "https://example.test/");
  });
  // The HTTP proxy is never used: the local server goes direct, the
  // redirect's target through the HTTPS proxy.
  const Transport transport(Proxied("http://127.0.0.1:1", proxy.url()));
  EXPECT_EQ("ok https",
            Summary(Get(transport, local.url() + "/", Redirects::kHttpsOnly)));
  EXPECT_EQ(1u, proxy.tunnels_opened());
  EXPECT_EQ(1u, local.request_count());
}

// ------------------------------------------------------------- transports

TEST(TransportTest, ConfigurationFromTheEnvironment) {
  const std::map<std::string, std::string> env = {
      {"https_proxy", "http://p:1"},
      {"NO_PROXY", "a.test"},
      {"SSL_CERT_FILE", "/x/ca.pem"}};
  const TransportConfig config =
      TransportConfig::FromEnvironment([&](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
      });
  EXPECT_EQ("", config.proxies.http);
  EXPECT_EQ("http://p:1", config.proxies.https);
  EXPECT_EQ("a.test", config.proxies.no_proxy);
  EXPECT_EQ(std::vector<std::string>{"/x/ca.pem"}, config.trust.files);
  ASSERT_FALSE(config.trust.dirs.empty());
  EXPECT_EQ("/etc/ssl/certs", config.trust.dirs[0]);
  EXPECT_EQ(kUserAgent, config.user_agent);
}

// Without a transport named, exchanges run on the process-wide one (which
// sends a loopback request direct whatever the environment's proxies).
TEST(TransportTest, TheProcessWideTransportIsTheDefault) {
  HttpServer server;
  server.SetHandler(
      [](const Request& req) { return Response::Text(200, req.method); });
  std::string body;
  ASSERT_TRUE(PostFormRequest(server.url() + "/", kForm, &body).ok());
  EXPECT_EQ("POST", body);
  ASSERT_TRUE(Exchange(server.url() + "/", nullptr, &body).ok());
  EXPECT_EQ("GET", body);
  EXPECT_EQ(kUserAgent, server.requests()[0].GetHeader("User-Agent"));
  EXPECT_EQ(&Transport::Default(), &Transport::Default());
}

TEST(TransportTest, UserAgentIsTheConfigurations) {
  HttpServer server;
  TransportConfig config = Trusting();
  config.user_agent = "probe/1.0 (probe@example.test)";
  const Transport transport(config);
  ASSERT_TRUE(Get(transport, server.url() + "/").error.ok());
  EXPECT_EQ("probe/1.0 (probe@example.test)",
            server.requests()[0].GetHeader("User-Agent"));
}

// The size of this process's address space in bytes, or 0 when unknown.
std::size_t AddressSpaceBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) return std::stoul(line.substr(7)) * 1024;
  }
  return 0;
}

// A process without room for another thread (here: without address space
// for its stack) fails its exchanges with a clear error instead of
// terminating, and the first exchange once there is room again starts the
// transport's thread.
TEST(TransportTest, NoRoomForTheTransportThreadFailsTheExchangeOnly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own address space leaves no limit to set";
#endif
#if defined(__mips__)
  // The router builds' tests run under a user-mode emulator, whose own
  // address space is what the limit would bound.
  GTEST_SKIP() << "under the emulator the limit bounds the emulator";
#endif
  HttpServer server;
  server.SetHandler([](const Request&) { return Response::Text(200, "up"); });
  const Transport transport(Trusting());
  // New threads get stacks larger than the room left, and larger than any
  // stack the C library keeps from threads that ended, which it would hand
  // out again without asking for room.
  constexpr std::size_t kRoom = 64 * 1024 * 1024;
  pthread_attr_t default_attr;
  ASSERT_EQ(0, pthread_getattr_default_np(&default_attr));
  pthread_attr_t huge_stacks;
  ASSERT_EQ(0, pthread_getattr_default_np(&huge_stacks));
  ASSERT_EQ(0, pthread_attr_setstacksize(&huge_stacks, 4 * kRoom));
  rlimit before{};
  ASSERT_EQ(0, getrlimit(RLIMIT_AS, &before));
  const std::size_t used = AddressSpaceBytes();
  ASSERT_GT(used, 0u);
  rlimit tight = before;
  tight.rlim_cur = used + kRoom;
  ASSERT_EQ(0, pthread_setattr_default_np(&huge_stacks));
  ASSERT_EQ(0, setrlimit(RLIMIT_AS, &tight));
  std::string body;
  base::Error error =
      Exchange(server.url() + "/", nullptr, &body, {.transport = &transport});
  ASSERT_EQ(0, setrlimit(RLIMIT_AS, &before));
  ASSERT_EQ(0, pthread_setattr_default_np(&default_attr));
  pthread_attr_destroy(&huge_stacks);
  pthread_attr_destroy(&default_attr);
  EXPECT_EQ(base::Error::Failure(ErrorKind::kNetwork,
                                 "cannot start the transport thread: Resource "
                                 "temporarily unavailable"),
            error)
      << error.message();
  EXPECT_EQ("", body);
  EXPECT_EQ(0u, server.request_count());
  EXPECT_EQ("ok up", Summary(Get(transport, server.url() + "/")));
}

// ----------------------------------------------------- pool and threads

TEST_F(HttpTest, SequentialExchangesShareOneConnection) {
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
  ASSERT_TRUE(Exchange(server.url() + "/", &form, &body,
                       {.fresh_connection = true, .transport = &transport_})
                  .ok());
  EXPECT_EQ(2u, server.connections_accepted());
}

// A server that closes the connection after every reply costs a handshake per
// exchange; the transport keeps the TLS session, so every handshake after the
// first resumes it (no certificate chain sent or checked again), directly and
// through a proxy's tunnel alike.
TEST(HttpSessionTest, NewConnectionsResumeTheTlsSession) {
  ProxyServer proxy;
  HttpServer server(TrustedCert());
  server.SetHandler([](const Request&) {
    Response r = Response::Text(200, "203.0.113.7\n");
    r.close_after = true;
    return r;
  });
  proxy.AddRoute("example.test:443", server.port());
  static const struct {
    const char* name;
    bool proxied;
  } kCases[] = {{"direct", false}, {"through the proxy", true}};
  for (const auto& c : kCases) {
    const Transport transport(c.proxied ? Proxied("", proxy.url())
                                        : Trusting());
    const std::string url =
        c.proxied ? "https://example.test/" : server.url() + "/";
    const std::size_t handshakes = server.tls_handshakes();
    const std::size_t resumed = server.resumed_tls_handshakes();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ("ok 203.0.113.7\n", Summary(Get(transport, url))) << c.name;
    }
    EXPECT_EQ(3u, server.tls_handshakes() - handshakes) << c.name;
    EXPECT_EQ(2u, server.resumed_tls_handshakes() - resumed) << c.name;
  }
}

TEST_F(HttpTest, ConcurrentExchangesFromManyThreads) {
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
