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

// Which redirects an exchange follows. A redirect it may not follow fails the
// exchange before anything is sent to the target.
enum class Redirects {
  // Only to the origin of the exchange's first URL: the same scheme, host
  // and port (the scheme's default when none is given). For requests that
  // carry a credential, which must reach no other host and never go out in
  // plain text.
  kSameOrigin,
  // Only to https URLs, on any host: an answer read over plain HTTP could
  // have been written by anyone on the way.
  kHttpsOnly,
  // To any http or https URL.
  kAnywhere,
};

// How long past its deadline a caller waits for its exchange at most. The
// transport ends every request by its deadline itself; this only bounds the
// wait should its thread be held up all the same, so that no caller ever
// waits much beyond its own time limit.
inline constexpr std::chrono::milliseconds kCallerGrace{1000};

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
  // Which redirects are followed.
  Redirects redirects = Redirects::kSameOrigin;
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
  // Nothing is read, connected or started yet: the transport thread starts
  // with the first exchange (and again with a later one, when it could not).
  explicit Transport(TransportConfig config);
  // Ends the transport thread and closes its connections. No caller may be
  // waiting for an exchange on this transport; exchanges whose callers
  // stopped waiting at their deadline are ended.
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
// Redirects allowed by options.redirects are followed, 301/302/303 as a GET
// without body, 307/308 with method and body kept; at most kMaxRequests
// requests within kExchangeTimeLimit (or by options.deadline), name lookups
// included, and no body longer than options.max_body. The call returns by
// the deadline and kCallerGrace at the latest, whatever holds the exchange
// up.
//
// On success stores the final reply's whole body, whatever its status, and
// returns no error. On failure returns an error of kind
// - kTimeout when the deadline passed: the HTTP client's text, or "exchange
//   not over by its deadline" when the transport did not answer in time;
// - kTooLarge when the body outgrew options.max_body ("reply body larger
//   than N bytes") or a header line libcurl's buffer for it ("reply header
//   line longer than N bytes");
// - kSettings when the proxy chosen is no URL libcurl can use ("proxy
//   http://***@host:port cannot be used: <why>", its user name and password
//   masked), and when a TLS exchange failed for want of any trusted
//   certificate (or kTooLarge, as the trust store's reason says; it follows
//   the client's text in parentheses);
// - kNetwork otherwise: the HTTP client's text for no connection, a TLS or
//   protocol fault, a URL libcurl cannot use, too many redirects or a
//   redirect without a usable Location; "redirect to another origin
//   refused: <target>" or "redirect to a URL that is not https refused:
//   <target>" (the target with any user name and password masked) for a
//   redirect options.redirects forbids; "cannot start the transport thread:
//   <why>" when the process has no thread to spare.
// Any proxy URL a text quotes has its user name and password masked. Then
// stores in *reply the body bytes read so far when the final reply's headers
// had arrived, else clears it. Safe from any number of threads at once.
base::Error Exchange(const std::string& url, const std::string* post_body,
                     std::string* reply, const ExchangeOptions& options = {});

}  // namespace net

#endif  // NET_TRANSPORT_H_
