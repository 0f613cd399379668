// The transport every HTTP exchange runs on, and one exchange with our own
// redirect handling. Internals of the HTTP exchange, shared by http.cc, the
// address probe, the tests and the benchmarks.
#ifndef NET_TRANSPORT_H_
#define NET_TRANSPORT_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "net/environment.h"
#include "net/limits.h"
#include "net/proxy.h"
#include "net/trust_store.h"
#include "net/user_agent.h"

namespace net {

// What a transport is made from.
struct TransportConfig {
  // Which proxy, if any, each request goes through (ChooseProxy).
  ProxyConfig proxies;
  // Where the certificates that server certificates are checked against come
  // from; read on the transport's first request that needs TLS.
  TrustSources trust;
  // The User-Agent of every request.
  std::string user_agent = kUserAgent;

  // The configuration the environment gives: the proxy variables
  // (ReadProxyConfig) and SSL_CERT_FILE / SSL_CERT_DIR (DefaultTrustSources).
  static TransportConfig FromEnvironment(const Getenv& getenv);
};

class Transport;

struct ExchangeOptions {
  // Open a new connection for every request and close it afterwards, so the
  // cost of a connection can be measured against the pool.
  bool fresh_connection = false;
  // When not null, receives the HTTP status of the final reply (the one that
  // is not a redirect), or 0 when its headers never arrived.
  long* final_status = nullptr;
  // The largest body accepted, counted after decompression. The first byte
  // beyond it fails the exchange at once with the error "reply body larger
  // than N bytes" of kind kTooLarge; the bytes kept until then are the
  // "bytes read so far".
  std::size_t max_body = kMaxListingBody;
  // When the exchange must be over. The default (the clock's epoch) means
  // kExchangeTimeLimit after Exchange starts; a caller that goes on to decode
  // the reply sets it so the one limit covers the decoding too.
  std::chrono::steady_clock::time_point deadline{};
  // The transport to run on; null means Transport::Default().
  const Transport* transport = nullptr;
  // The Content-Type of a POST body; empty means
  // "application/x-www-form-urlencoded".
  std::string content_type{};
  // Further request header lines ("Name: value"), sent with every request of
  // the exchange after Content-Type.
  std::vector<std::string> headers{};
  // When false, a redirect reply fails the exchange (kind kNetwork) instead
  // of being followed: a request carrying a signature or a credential in its
  // headers goes only to the address it was made for.
  bool follow_redirects = true;
  // When not null, receives the value of the final reply's Date header, or
  // "" when it had none.
  std::string* reply_date = nullptr;
};

// One thread that runs every request of its exchanges on one libcurl multi
// handle, whose connection cache is the transport's connection pool:
// connections are reused across exchanges and across the threads that start
// them. The thread runs whole exchanges, redirects included; callers hand it
// one exchange at a time and wait for the result without holding a lock.
//
// Safe to use from any number of threads at once.
class Transport {
 public:
  // Starts the transport thread. Nothing is read or connected yet.
  explicit Transport(TransportConfig config);
  // Ends the transport thread and closes its connections. No exchange may be
  // running on this transport.
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // The process-wide transport, made from the environment on first use (so
  // the proxy variables are read then, once, and the trust store on the
  // first TLS exchange) and never destroyed: exchanges may still be running
  // on detached threads while the process exits.
  static const Transport& Default();

  // Runs one exchange on this transport, as Exchange() below says;
  // options.transport is not looked at.
  base::Error Exchange(const std::string& url, const std::string* post_body,
                       std::string* reply,
                       const ExchangeOptions& options) const;

 private:
  class Rep;  // the transport thread and its libcurl handles
  const std::unique_ptr<Rep> rep_;
};

// Runs one exchange: a POST of `*post_body` (with Content-Type
// "application/x-www-form-urlencoded") when it is not null, else a GET.
// Redirects 301/302/303 become a GET without body, 307/308 keep method and
// body; at most kMaxRequests requests within kExchangeTimeLimit (or by
// options.deadline), and no body longer than options.max_body.
//
// On success stores the final reply's whole body, whatever its status, and
// returns no error. On failure returns the HTTP client's error text, of kind
// kTimeout when the deadline passed, kTooLarge when the body outgrew
// options.max_body, kSettings (or kTooLarge) when a TLS exchange failed for
// want of any trusted certificate (the trust store's reason follows the
// client's text in parentheses), else kNetwork (no connection, a TLS or
// protocol fault, a URL libcurl cannot use, too many redirects, a redirect
// without a usable Location). Then stores in *reply the body bytes read so
// far when the final reply's headers had arrived, else clears it. Safe from
// any number of threads at once.
base::Error Exchange(const std::string& url, const std::string* post_body,
                     std::string* reply, const ExchangeOptions& options = {});

}  // namespace net

#endif  // NET_TRANSPORT_H_
