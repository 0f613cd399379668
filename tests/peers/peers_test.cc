// Exercises the test peers with raw sockets and OpenSSL, independently of
// the HTTP client they exist to test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "tests/peers/address_echo.h"
#include "tests/peers/http_server.h"
#include "tests/peers/test_ca.h"

namespace velbo::peers {
namespace {

// A blocking TCP client for one connection to 127.0.0.1.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ =
        ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    timeval tv{5, 0};  // a broken peer fails the test instead of hanging it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Client() { ::close(fd_); }

  bool connected() const { return connected_; }
  void Send(const std::string& data) {
    ASSERT_EQ(static_cast<ssize_t>(data.size()),
              ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL));
  }
  // Reads until `n` bytes have come, the peer closes, or the read times out.
  std::string Receive(std::size_t n) {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
      ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }
  // Reads one whole reply with a Content-Length body.
  std::string ReceiveReply() {
    std::string out;
    char c;
    while (out.find("\r\n\r\n") == std::string::npos &&
           ::recv(fd_, &c, 1, 0) == 1) {
      out += c;
    }
    std::size_t at = out.find("Content-Length: ");
    if (at == std::string::npos) return out;
    std::size_t n = std::stoul(out.substr(at + 16));
    return out + Receive(n);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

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

}  // namespace
}  // namespace velbo::peers
