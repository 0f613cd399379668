// Exercises the test peers with raw sockets and OpenSSL, independently of
// the HTTP client they exist to test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <latch>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "tests/peers/address_echo.h"
#include "tests/peers/fake_dnspod.h"
#include "tests/peers/http_server.h"
#include "tests/peers/proxy_server.h"
#include "tests/peers/test_ca.h"

namespace peers {
namespace {

// One blocking client connection to 127.0.0.1, optionally upgraded to TLS.
class Client {
 public:
  explicit Client(std::uint16_t port, bool ipv6 = false) {
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (ipv6) {
      sockaddr_in6 addr{};
      addr.sin6_family = AF_INET6;
      addr.sin6_port = htons(port);
      addr.sin6_addr = in6addr_loopback;
      connected_ =
          ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    } else {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      connected_ =
          ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    timeval tv{5, 0};  // a broken peer fails the test instead of hanging it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Client() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    ::close(fd_);
  }

  bool connected() const { return connected_; }

  // Starts TLS trusting only `ca_pem` and checking the certificate against
  // `host` (a name or an IP address). Returns "" or why it failed.
  std::string StartTls(const std::string& ca_pem, const std::string& host) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    BIO* bio = BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size()));
    X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), ca);
    X509_free(ca);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    in6_addr ip;
    if (::inet_pton(AF_INET, host.c_str(), &ip) == 1 ||
        ::inet_pton(AF_INET6, host.c_str(), &ip) == 1) {
      // OpenSSL checks an address against the certificate's IP entries.
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl_, host.c_str());
      SSL_set1_host(ssl_, host.c_str());
    }
    if (SSL_connect(ssl_) != 1) {
      std::string why =
          X509_verify_cert_error_string(SSL_get_verify_result(ssl_));
      SSL_free(ssl_);
      ssl_ = nullptr;
      return why.empty() ? "handshake failed" : why;
    }
    return "";
  }

  void Send(const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      long n = ssl_ != nullptr ? SSL_write(ssl_, data.data() + sent,
                                           static_cast<int>(data.size() - sent))
                               : ::send(fd_, data.data() + sent,
                                        data.size() - sent, MSG_NOSIGNAL);
      ASSERT_GT(n, 0) << "send failed";
      sent += static_cast<std::size_t>(n);
    }
  }
  // Up to `n` bytes: fewer when the peer closes, resets or times out.
  // errno_ tells which.
  std::string Receive(std::size_t n) {
    std::string out;
    char buf[16 * 1024];
    while (out.size() < n) {
      std::size_t want = std::min(sizeof buf, n - out.size());
      long got = ssl_ != nullptr ? SSL_read(ssl_, buf, static_cast<int>(want))
                                 : ::recv(fd_, buf, want, 0);
      last_errno_ = got < 0 ? errno : 0;
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }
  // One reply head, through the blank line.
  std::string ReceiveHead() {
    std::string out;
    while (out.find("\r\n\r\n") == std::string::npos) {
      std::string c = Receive(1);
      if (c.empty()) break;
      out += c;
    }
    return out;
  }
  // One whole reply whose body has a Content-Length.
  std::string ReceiveReply() {
    std::string head = ReceiveHead();
    std::size_t at = head.find("Content-Length: ");
    if (at == std::string::npos) return head;
    return head + Receive(std::stoul(head.substr(at + 16)));
  }
  // True when nothing arrives within `ms` and the connection is still open.
  bool Silent(int ms) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) == 0;
  }
  int last_errno() const { return last_errno_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int last_errno_ = 0;
};

std::string Gunzip(const std::string& data) {
  z_stream zs{};
  inflateInit2(&zs, 16 + 15);
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : "<bad gzip>";
}

TEST(HttpServerTest, AnswersAndLogsPlainGet) {
  AddressEcho echo;
  HttpServer server;
  server.SetHandler(echo.AsHandler());
  ASSERT_EQ("http://127.0.0.1:" + std::to_string(server.port()), server.url());

  Client client(server.port());
  ASSERT_TRUE(client.connected());
  client.Send("GET /ip?x=1 HTTP/1.1\r\nHost: example.test\r\n\r\n");
  EXPECT_EQ(
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
      "Content-Length: 12\r\n\r\n203.0.113.7\n",
      client.ReceiveReply());

  std::vector<Request> requests = server.requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("GET", requests[0].method);
  EXPECT_EQ("/ip?x=1", requests[0].target);
  EXPECT_EQ("example.test", requests[0].host);
  EXPECT_EQ("example.test", requests[0].GetHeader("HOST"));
  EXPECT_EQ(1u, echo.request_count());
}

TEST(HttpServerTest, ListensOnIpv6Loopback) {
  TestCa ca;
  HttpServer server(ca.Issue({}, {"::1"}), Loopback::kIpv6);
  server.SetHandler([](const Request&) { return Response::Text(200, "six"); });
  EXPECT_EQ("https://[::1]:" + std::to_string(server.port()), server.url());
  Client client(server.port(), /*ipv6=*/true);
  ASSERT_TRUE(client.connected());
  ASSERT_EQ("", client.StartTls(ca.CertPem(), "::1"));
  client.Send("GET / HTTP/1.1\r\nHost: [::1]\r\n\r\n");
  EXPECT_NE(std::string::npos, client.ReceiveReply().find("\r\n\r\nsix"));
}

TEST(HttpServerTest, KeepsAliveAndReadsChunkedBodyAfterContinue) {
  HttpServer server;
  server.SetHandler(
      [](const Request& r) { return Response::Text(200, "got " + r.body); });
  Client client(server.port());
  client.Send(
      "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n"
      "Expect: 100-continue\r\n\r\n");
  EXPECT_EQ("HTTP/1.1 100 Continue\r\n\r\n", client.ReceiveHead());
  client.Send("3\r\nabc\r\na;ext=1\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n");
  EXPECT_EQ(
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
      "Content-Length: 17\r\n\r\ngot abc0123456789",
      client.ReceiveReply());
  client.Send("POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nxy");
  EXPECT_EQ(
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
      "Content-Length: 6\r\n\r\ngot xy",
      client.ReceiveReply());

  std::vector<Request> requests = server.requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_TRUE(requests[0].chunked);
  EXPECT_EQ("abc0123456789", requests[0].body);
  EXPECT_EQ("xy", requests[1].body);
  EXPECT_EQ(requests[0].connection, requests[1].connection);
  EXPECT_EQ(1u, requests[1].index_on_connection);
  EXPECT_EQ(1u, server.connections_accepted());
}

TEST(HttpServerTest, ScriptedReplyShapes) {
  HttpServer server;
  server.SetHandler([](const Request& r) {
    Response response = Response::Text(200, "hello hello hello");
    if (r.target == "/gzip") response.gzip = true;
    if (r.target == "/chunked") {
      response.chunked = true;
      response.chunk_size = 8;
    }
    if (r.target == "/redirect") response = Response::Redirect(307, "/x");
    if (r.target == "/close") response.close_after = true;
    return response;
  });
  Client client(server.port());

  client.Send("GET /gzip HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string reply = client.ReceiveReply();
  ASSERT_NE(std::string::npos, reply.find("\r\nContent-Encoding: gzip\r\n"))
      << reply;
  EXPECT_EQ("hello hello hello",
            Gunzip(reply.substr(reply.find("\r\n\r\n") + 4)));

  client.Send("GET /chunked HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string head = client.ReceiveHead();
  EXPECT_NE(std::string::npos, head.find("Transfer-Encoding: chunked"));
  EXPECT_EQ("8\r\nhello he\r\n8\r\nllo hell\r\n1\r\no\r\n0\r\n\r\n",
            client.Receive(37));

  client.Send("GET /redirect HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(
      "HTTP/1.1 307 Temporary Redirect\r\nLocation: /x\r\n"
      "Content-Length: 0\r\n\r\n",
      client.ReceiveReply());

  client.Send("GET /close HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_NE(std::string::npos,
            client.ReceiveReply().find("\r\nConnection: close\r\n"));
  EXPECT_EQ("", client.Receive(1));  // closed by the server
  EXPECT_EQ(0, client.last_errno());
}

TEST(HttpServerTest, SendsLargeBodyWhole) {
  std::string big(5 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
  HttpServer server;
  server.SetHandler(
      [&big](const Request&) { return Response::Text(200, big); });
  Client client(server.port());
  client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string head = client.ReceiveHead();
  EXPECT_NE(std::string::npos, head.find("Content-Length: 5242880\r\n"));
  EXPECT_TRUE(client.Receive(big.size()) == big);
}

TEST(HttpServerTest, StallHoldsBodyUntilStopAndResetAborts) {
  HttpServer server;
  server.SetHandler([](const Request& r) {
    Response response = Response::Text(200, "0123456789");
    if (r.target == "/stall") response.stall_after_bytes = 4;
    if (r.target == "/reset") response.reset_after_bytes = 3;
    return response;
  });

  Client reset(server.port());
  reset.Send("GET /reset HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_NE(std::string::npos, reset.ReceiveHead().find("Content-Length: 10"));
  EXPECT_EQ("012", reset.Receive(10));
  EXPECT_EQ(ECONNRESET, reset.last_errno());

  Client stall(server.port());
  stall.Send("GET /stall HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_NE(std::string::npos, stall.ReceiveHead().find("Content-Length: 10"));
  EXPECT_EQ("0123", stall.Receive(4));
  EXPECT_TRUE(stall.Silent(200));
  server.Stop();  // must not wait for the stalled client
  EXPECT_EQ("", stall.Receive(1));
}

TEST(HttpServerTest, DelayIsCutShortByStop) {
  HttpServer server;
  server.SetHandler([](const Request&) {
    Response response;
    response.delay_before_headers = std::chrono::hours(1);
    return response;
  });
  Client client(server.port());
  client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(client.Silent(100));
  auto start = std::chrono::steady_clock::now();
  server.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(HttpsServerTest, HandshakeVerifiesOnlyAgainstIssuingCa) {
  TestCa ca;
  TestCa other;
  HttpServer server(ca.Issue({"api.example.test"}, {"127.0.0.1"}));
  server.SetHandler([](const Request&) { return Response::Text(200, "tls"); });
  EXPECT_EQ("https://127.0.0.1:" + std::to_string(server.port()), server.url());

  Client good(server.port());
  ASSERT_EQ("", good.StartTls(ca.CertPem(), "api.example.test"));
  good.Send("GET / HTTP/1.1\r\nHost: api.example.test\r\n\r\n");
  EXPECT_NE(std::string::npos, good.ReceiveReply().find("\r\n\r\ntls"));

  Client by_ip(server.port());
  EXPECT_EQ("", by_ip.StartTls(ca.CertPem(), "127.0.0.1"));
  Client wrong_ip(server.port());
  EXPECT_NE("", wrong_ip.StartTls(ca.CertPem(), "127.0.0.2"));
  Client wrong_name(server.port());
  EXPECT_NE("", wrong_name.StartTls(ca.CertPem(), "other.example.test"));
  Client untrusted(server.port());
  EXPECT_NE("", untrusted.StartTls(other.CertPem(), "api.example.test"));

  EXPECT_EQ(2u, server.tls_handshakes());
  EXPECT_EQ(5u, server.connections_accepted());
}

TEST(ProxyServerTest, TunnelsConnectToRoutedHttpsPeer) {
  TestCa ca;
  AddressEcho echo("198.51.100.1\n");
  HttpServer server(ca.Issue({"api.ipify.org"}, {}));
  server.SetHandler(echo.AsHandler());
  ProxyServer proxy;
  proxy.AddRoute("api.ipify.org:443", server.port());

  Client client(proxy.port());
  client.Send(
      "CONNECT api.ipify.org:443 HTTP/1.1\r\nHost: api.ipify.org:443\r\n\r\n");
  EXPECT_EQ("HTTP/1.1 200 Connection established\r\n\r\n",
            client.ReceiveHead());
  ASSERT_EQ("", client.StartTls(ca.CertPem(), "api.ipify.org"));
  for (int i = 0; i < 2; ++i) {
    client.Send("GET / HTTP/1.1\r\nHost: api.ipify.org\r\n\r\n");
    EXPECT_NE(std::string::npos,
              client.ReceiveReply().find("\r\n\r\n198.51.100.1\n"));
  }
  EXPECT_EQ(1u, proxy.tunnels_opened());
  EXPECT_EQ(1u, proxy.count_for("API.ipify.org:443"));
  EXPECT_EQ(1u, server.connections_accepted());
  EXPECT_EQ(2u, echo.request_count());
}

TEST(ProxyServerTest, ForwardsAbsoluteFormAndRefusesUnknownHosts) {
  HttpServer server;
  server.SetHandler([](const Request& r) {
    return Response::Text(200, r.method + " " + r.target + " " + r.body);
  });
  ProxyServer proxy;
  proxy.AddRoute("example.test:80", server.port());

  Client client(proxy.port());
  client.Send(
      "POST http://example.test/p?q=1 HTTP/1.1\r\nHost: example.test\r\n"
      "Proxy-Connection: Keep-Alive\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_NE(std::string::npos,
            client.ReceiveReply().find("\r\n\r\nPOST /p?q=1 abc"));
  client.Send("GET http://localhost:" + std::to_string(server.port()) +
              " HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_NE(std::string::npos, client.ReceiveReply().find("\r\n\r\nGET / "));
  client.Send("GET http://elsewhere.test/ HTTP/1.1\r\nHost: e\r\n\r\n");
  EXPECT_EQ("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n",
            client.ReceiveReply());

  Client tunnel(proxy.port());
  tunnel.Send("CONNECT 192.0.2.1:443 HTTP/1.1\r\nHost: 192.0.2.1:443\r\n\r\n");
  EXPECT_NE(std::string::npos, tunnel.ReceiveReply().find(" 502 "));

  std::vector<Request> requests = server.requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_FALSE(requests[0].HasHeader("Proxy-Connection"));
  EXPECT_EQ("example.test", requests[0].host);
  EXPECT_EQ(2u, proxy.requests_forwarded());
  EXPECT_EQ(2u, proxy.requests_refused());
  EXPECT_EQ(1u, proxy.count_for("example.test:80"));
  EXPECT_EQ(1u, proxy.count_for("elsewhere.test:80"));
  EXPECT_EQ(0u, proxy.tunnels_opened());
}

TEST(ProxyServerTest, PassesOnStallAndReset) {
  HttpServer server;
  server.SetHandler([](const Request& r) {
    Response response = Response::Text(200, "0123456789");
    if (r.target == "/stall") response.stall_after_bytes = 4;
    if (r.target == "/reset") response.reset_after_bytes = 3;
    return response;
  });
  ProxyServer proxy;
  std::string base = "http://127.0.0.1:" + std::to_string(server.port());

  Client reset(proxy.port());
  reset.Send("GET " + base + "/reset HTTP/1.1\r\nHost: h\r\n\r\n");
  reset.ReceiveHead();
  EXPECT_EQ("012", reset.Receive(10));
  EXPECT_EQ(ECONNRESET, reset.last_errno());

  Client stall(proxy.port());
  stall.Send("GET " + base + "/stall HTTP/1.1\r\nHost: h\r\n\r\n");
  stall.ReceiveHead();
  EXPECT_EQ("0123", stall.Receive(4));
  EXPECT_TRUE(stall.Silent(200));
  proxy.Stop();
  EXPECT_EQ("", stall.Receive(1));
}

TEST(FakeDnspodTest, ListsAndUpdatesStatefully) {
  FakeDnspod dnspod;
  dnspod.SetStateful(true);
  dnspod.SetRecords("example.com", {ARecord("16894439", "www", "192.0.2.1")});
  HttpServer server;
  server.SetHandler(dnspod.AsHandler());
  Client client(server.port());
  auto post = [&](const std::string& path, const std::string& body) {
    client.Send("POST " + path +
                " HTTP/1.1\r\nHost: dnsapi.cn\r\nContent-Type: "
                "application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
    std::string reply = client.ReceiveReply();
    return reply.substr(reply.find("\r\n\r\n") + 4);
  };

  const std::string listing =
      "{\"status\":{\"code\":\"1\",\"message\":\"Action completed "
      "successful\",\"created_at\":\"2026-01-01 00:00:00\"},\"records\":[{"
      "\"id\":\"16894439\",\"ttl\":\"600\",\"value\":\"192.0.2.1\","
      "\"enabled\":\"1\",\"status\":\"enabled\",\"updated_on\":\"2026-01-01 "
      "00:00:00\",\"name\":\"www\",\"line\":\"\xe9\xbb\x98\xe8\xae\xa4\","
      "\"line_id\":\"0\",\"type\":\"A\",\"monitor_status\":\"\","
      "\"remark\":\"\",\"use_aqb\":\"no\",\"mx\":\"0\"}]}";
  EXPECT_EQ(listing, post("/Record.List",
                          "domain=example.com&format=json&login_token="
                          "1%2Cabc"));
  std::string updated = post(
      "/Record.Ddns",
      "domain=example.com&format=json&login_token=1%2Cabc&record_id=16894439&"
      "record_line=%E9%BB%98%E8%AE%A4&sub_domain=www&value=203.0.113.7");
  EXPECT_EQ(0u, updated.find("{\"status\":{\"code\":\"1\""));
  EXPECT_EQ("203.0.113.7", dnspod.Records("example.com")[0].value);
  EXPECT_NE(std::string::npos,
            post("/Record.List", "domain=example.com&format=json")
                .find("\"value\":\"203.0.113.7\""));
  EXPECT_EQ(0u,
            post("/Record.Ddns", "domain=example.com&record_id=9&value=1.2.3.4")
                .find("{\"status\":{\"code\":\"8\""));
  EXPECT_EQ(0u, post("/Record.List", "domain=unknown.test&format=json")
                    .find("{\"status\":{\"code\":\"6\""));

  std::vector<DnspodCall> calls = dnspod.calls();
  ASSERT_EQ(5u, calls.size());
  EXPECT_EQ("/Record.Ddns", calls[1].path);
  EXPECT_EQ("1,abc", calls[1].Field("login_token"));
  EXPECT_EQ("\xe9\xbb\x98\xe8\xae\xa4", calls[1].Field("record_line"));
  EXPECT_EQ(2u, dnspod.call_count("/Record.Ddns"));
}

TEST(FakeDnspodTest, QueuedThenStandingScripts) {
  FakeDnspod dnspod;
  dnspod.SetRecords("example.com", {ARecord("1", "www", "192.0.2.1")});
  dnspod.QueueListing("example.com", {500, "<html>oops</html>"});
  dnspod.ScriptListing("example.com", {200, "null"});
  Request request;
  request.method = "POST";
  request.target = "/Record.List";
  request.body = "domain=example.com";
  EXPECT_EQ(500, dnspod.Handle(request).status);
  EXPECT_EQ("null", dnspod.Handle(request).body);
  EXPECT_EQ("null", dnspod.Handle(request).body);
  dnspod.ClearScripts("example.com");
  EXPECT_EQ(ListingJson(dnspod.Records("example.com")),
            dnspod.Handle(request).body);
}

TEST(FakeDnspodTest, RefusesWrongTokenAndNonIpv4Value) {
  FakeDnspod dnspod;
  dnspod.SetStateful(true);
  dnspod.ExpectLoginToken("1,abc");
  dnspod.SetRecords("example.com", {ARecord("7", "www", "192.0.2.1")});
  auto post = [&dnspod](const std::string& path, const std::string& body) {
    Request request;
    request.method = "POST";
    request.target = path;
    request.body = body;
    return dnspod.Handle(request).body;
  };
  EXPECT_EQ(StatusJson("-1", "Login failed"),
            post("/Record.List", "domain=example.com&login_token=1%2Cabd"));
  dnspod.ExpectLoginToken("1,abc", "-8", "Too many failed logins");
  EXPECT_EQ(StatusJson("-8", "Too many failed logins"),
            post("/Record.Ddns", "domain=example.com&login_token=1%2Cabd"));
  EXPECT_EQ(0u, post("/Record.Ddns",
                     "domain=example.com&login_token=1%2Cabc&record_id=7&"
                     "sub_domain=www&value=2001%3Adb8%3A%3A1")
                    .find("{\"status\":{\"code\":\"17\""));
  EXPECT_EQ("192.0.2.1", dnspod.Records("example.com")[0].value);
}

TEST(FakeDnspodTest, ModifiesAaaaRecords) {
  FakeDnspod dnspod;
  dnspod.SetStateful(true);
  dnspod.SetRecords("example.com", {AaaaRecord("7", "nas", "2001:db8::1")});
  auto code = [&dnspod](const std::string& body) {
    Request request;
    request.method = "POST";
    request.target = "/Record.Modify";
    request.body = "domain=example.com&record_id=7&sub_domain=nas&" + body;
    std::string reply = dnspod.Handle(request).body;
    const std::size_t at = reply.find("\"code\":\"") + 8;
    return reply.substr(at, reply.find('"', at) - at);
  };
  static const struct {
    const char* form;
    const char* want_code;
  } kCases[] = {
      {"record_line_id=0&value=2001%3Adb8%3A%3A2", "3"},  // no record_type
      {"record_type=AAAA&value=2001%3Adb8%3A%3A2", "3"},  // no line
      {"record_type=AAAA&record_line_id=0&value=203.0.113.7", "17"},
      {"record_type=AAAA&record_line_id=0&value=%3A%3Affff%3A203.0.113.7",
       "17"},
      {"record_type=A&record_line_id=0&value=2001%3Adb8%3A%3A2", "17"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.want_code, code(c.form)) << c.form;
  EXPECT_EQ("2001:db8::1", dnspod.Records("example.com")[0].value);

  EXPECT_EQ("1", code("record_type=AAAA&record_line=%E9%BB%98%E8%AE%A4&"
                      "value=2001%3Adb8%3A%3A2"));
  EXPECT_EQ("2001:db8::2", dnspod.Records("example.com")[0].value);
  EXPECT_EQ("1", code("record_type=AAAA&record_line_id=0&ttl=120&"
                      "value=2001%3Adb8%3A%3A3"));
  EXPECT_EQ("2001:db8::3", dnspod.Records("example.com")[0].value);
  EXPECT_EQ("120", dnspod.Records("example.com")[0].ttl);
  // Without a ttl the service's default comes back.
  EXPECT_EQ("1",
            code("record_type=AAAA&record_line_id=0&value=2001%3Adb8%3A%3A4"));
  EXPECT_EQ("600", dnspod.Records("example.com")[0].ttl);
  EXPECT_EQ(8u, dnspod.call_count("/Record.Modify"));
  EXPECT_EQ(8u, dnspod.call_count("/Record.Modify", "example.com"));
  EXPECT_EQ(0u, dnspod.call_count("/Record.Modify", "example.org"));
}

// A slow service: listings wait, and the fake counts how many requests it
// answers at once.
TEST(FakeDnspodTest, SlowListingsAndRequestsInFlight) {
  FakeDnspod dnspod;
  dnspod.SetRecords("example.com", {ARecord("1", "www", "192.0.2.1")});
  dnspod.SetListingDelay(std::chrono::milliseconds(300));
  Request request;
  request.method = "POST";
  request.target = "/Record.List";
  request.body = "domain=example.com";
  EXPECT_EQ(ListingJson(dnspod.Records("example.com")),
            dnspod.Handle(request).body);
  EXPECT_EQ(ListingJson(dnspod.Records("example.com")),
            dnspod.Handle(request).body);
  EXPECT_EQ(1u, dnspod.max_in_flight()) << "one after the other";

  std::latch ready(2);
  auto call = [&] {
    ready.arrive_and_wait();
    dnspod.Handle(request);
  };
  std::thread a(call), b(call);
  a.join();
  b.join();
  EXPECT_EQ(2u, dnspod.max_in_flight());
}

TEST(FakeDnspodTest, DecodesForms) {
  static const struct {
    const char* in;
    std::vector<std::pair<std::string, std::string>> want;
  } kCases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"v=a+b%2Bc%2Cd", {{"v", "a b+c,d"}}},
      {"k=%C3%A9&flag&e=", {{"k", "\xc3\xa9"}, {"flag", ""}, {"e", ""}}},
      {"bad=%zz%4", {{"bad", "%zz%4"}}},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.want, DecodeForm(c.in)) << c.in;
}

}  // namespace
}  // namespace peers
