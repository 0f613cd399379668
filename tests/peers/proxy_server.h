// An HTTP proxy on 127.0.0.1 for tests: lets a client reach fixed public
// host names (the probe and dnspod::DNSPod endpoints) on local peers, without
// ever connecting anywhere but loopback.
#ifndef VELBO_TESTS_PEERS_PROXY_SERVER_H_
#define VELBO_TESTS_PEERS_PROXY_SERVER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace peers {

// Listens on 127.0.0.1 on an ephemeral port from construction until Stop()
// or destruction, one thread per client connection (keep-alive). It
// - tunnels "CONNECT host:port" (replies "200 Connection established", then
//   relays bytes both ways until either side closes);
// - forwards absolute-form requests ("GET http://host:port/path HTTP/1.1"),
//   rewritten to origin-form with Proxy-* headers dropped, keeping the
//   connection to the peer open for the next request to the same authority.
// An authority ("host:port", host compared without case; port 80 when an
// absolute-form URL gives none) goes to the local port its route names;
// 127.0.0.1:N and localhost:N go to local port N; anything else gets
// "502 Bad Gateway", as does a route whose peer refuses the connection.
//
// Stop() (also run by the destructor) closes every socket and joins all
// threads. Setup failures abort the test process with a message.
//
// Thread-safe: every method may be called from any thread.
class ProxyServer {
 public:
  ProxyServer();
  ~ProxyServer();
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT", for HTTP_PROXY / HTTPS_PROXY.
  std::string url() const;

  // Routes `authority` ("api.ipify.org:443") to 127.0.0.1:`local_port`,
  // replacing an earlier route for it.
  void AddRoute(const std::string& authority, std::uint16_t local_port);

  // CONNECT tunnels opened (200 sent) so far.
  std::size_t tunnels_opened() const;
  // Absolute-form requests forwarded to a peer so far.
  std::size_t requests_forwarded() const;
  // Requests refused with 502 so far.
  std::size_t requests_refused() const;
  // Client connections accepted so far.
  std::size_t connections_accepted() const;
  // CONNECT and absolute-form requests that named `authority`, refused ones
  // included. Authorities are counted normalized: lower-case host, explicit
  // port ("example.test:80").
  std::size_t count_for(const std::string& authority) const;

  // Stops serving; idempotent.
  void Stop();

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

}  // namespace peers

#endif  // VELBO_TESTS_PEERS_PROXY_SERVER_H_
