// A real HTTP/1.1 server on 127.0.0.1 for tests: plain or HTTPS, keep-alive,
// and replies scripted per request (redirects, gzip, chunked, delays, bodies
// that stall or end in a connection reset).
#ifndef VELBO_TESTS_PEERS_HTTP_SERVER_H_
#define VELBO_TESTS_PEERS_HTTP_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/peers/test_ca.h"

namespace peers {

// One header line, name and value as received (value without surrounding
// blanks).
struct Header {
  std::string name;
  std::string value;
};

// Header lists, in order. Lookup ignores the case of the name.
using Headers = std::vector<Header>;

// The value of the first header named `name` (ASCII case ignored), or
// nullopt when there is none.
std::optional<std::string> FindHeader(const Headers& headers,
                                      std::string_view name);

// A request as the server received it.
struct Request {
  std::string method;    // "GET", "POST", ...
  std::string target;    // as sent, e.g. "/Record.List?x=1"
  std::string version;   // "HTTP/1.1"
  Headers headers;       // in order received
  std::string body;      // de-chunked when sent chunked; never decompressed
  std::string host;      // the Host header's value, empty when absent
  bool chunked = false;  // the body came with chunked coding
  std::size_t connection = 0;           // 0-based index of the connection, in
                                        // order of acceptance
  std::size_t index_on_connection = 0;  // 0 for a connection's first request

  // The first header named `name` (case ignored), or "" when absent.
  std::string GetHeader(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// How to answer one request. The defaults give "200 OK" with the body and a
// Content-Length, keeping the connection open.
struct Response {
  int status = 200;
  Headers headers;  // sent in order, after the status line
  std::string body;

  // Compress the body with gzip and send "Content-Encoding: gzip".
  bool gzip = false;
  // Send the body with chunked transfer coding (chunks of `chunk_size`
  // bytes) instead of a Content-Length.
  bool chunked = false;
  std::size_t chunk_size = 16 * 1024;
  // Wait this long before sending anything (cut short when the server
  // stops).
  std::chrono::milliseconds delay_before_headers{0};
  // Send the headers as for the whole body (same Content-Length), then only
  // this many bytes of the body as it goes on the wire (after gzip and chunk
  // framing), then send nothing more and keep the connection open until the
  // server stops.
  std::optional<std::size_t> stall_after_bytes;
  // Like stall_after_bytes, but abort the connection with a TCP reset
  // (SO_LINGER 0) right after those bytes.
  std::optional<std::size_t> reset_after_bytes;
  // Send "Connection: close" and close the connection after the reply.
  bool close_after = false;
  // When set, these exact bytes are sent instead of a formatted reply (for
  // malformed replies); the connection is closed afterwards. The options
  // above except delay_before_headers are ignored.
  std::optional<std::string> raw;
  // When set, the body never ends: `body`, then these bytes again and again
  // (compressed on the fly when `gzip` is set, so a few kilobytes on the
  // wire stand for many megabytes), until the client goes away or the
  // server stops. The reply carries no Content-Length: it is chunked when
  // `chunked` is set, else ended by closing the connection. The stall and
  // reset options are ignored.
  std::optional<std::string> endless;
  // When set, the reply is the status line and a header line that never
  // ends: "X-Endless: ", then these bytes again and again, until the client
  // goes away or the server stops. Every other option except
  // delay_before_headers is ignored.
  std::optional<std::string> endless_header;

  // A reply with the given status, body and Content-Type.
  static Response Text(int status, std::string body,
                       std::string content_type = "text/plain");
  // A redirect (301, 302, 303, 307, 308) to `location`.
  static Response Redirect(int status, std::string location);
};

// Called once per request on the connection's own thread, so concurrently
// for requests on different connections: it must be thread-safe.
using Handler = std::function<Response(const Request&)>;

// The loopback address a server listens on.
enum class Loopback { kIpv4, kIpv6 };

// The TLS protocol versions an HTTPS server accepts. kNoCommonCipher is TLS
// 1.2 with only the cipher suites that encrypt nothing, which no client
// offers: a server that refuses every handshake.
enum class TlsVersions { kAny, kTls12Only, kTls13Only, kNoCommonCipher };

// Listens on 127.0.0.1 (or ::1) on an ephemeral port from construction until
// Stop()
// or destruction, serving each TCP connection on a thread of its own:
// HTTP/1.1 with keep-alive, Content-Length and chunked request bodies, and
// "Expect: 100-continue" answered with "100 Continue". Requests without a
// handler get "200 OK" with an empty body.
//
// Stop() (also run by the destructor) closes the listening socket and every
// open connection, releases stalled and delayed replies, and joins all
// threads, so it never waits on a client. Objects a handler uses must
// outlive the server (declare them before it), and a handler must not call
// Stop() (it would wait for its own thread).
//
// Setup failures (no socket, bad certificate) abort the test process with a
// message. SIGPIPE is ignored process-wide once the first server starts.
//
// Thread-safe: every method may be called from any thread.
class HttpServer {
 public:
  // A plain-HTTP server.
  HttpServer() : HttpServer(Loopback::kIpv4) {}
  explicit HttpServer(Loopback where);
  // An HTTPS server presenting `tls` (see TestCa::Issue).
  explicit HttpServer(const CertKey& tls, Loopback where = Loopback::kIpv4)
      : HttpServer(tls, TlsVersions::kAny, where) {}
  // An HTTPS server presenting `tls` that accepts only `versions`.
  HttpServer(const CertKey& tls, TlsVersions versions,
             Loopback where = Loopback::kIpv4);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  bool tls() const;
  // "http://127.0.0.1:PORT", "https://127.0.0.1:PORT" or, on IPv6,
  // "http://[::1]:PORT"; no trailing slash.
  std::string url() const;

  // Replaces the handler; requests already being answered keep the old one.
  void SetHandler(Handler handler);

  // A copy of every request received so far, in order of arrival.
  std::vector<Request> requests() const;
  std::size_t request_count() const;
  // Forgets the received requests (counters are kept).
  void ClearRequests();
  // TCP connections accepted so far.
  std::size_t connections_accepted() const;
  // TLS handshakes completed so far (always 0 for plain HTTP).
  std::size_t tls_handshakes() const;
  // Of those, the handshakes that resumed an earlier session (abbreviated,
  // no certificate sent).
  std::size_t resumed_tls_handshakes() const;

  // Stops serving; idempotent.
  void Stop();

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

}  // namespace peers

#endif  // VELBO_TESTS_PEERS_HTTP_SERVER_H_
