// Internals of the HTTP exchange, shared by http.cc, its tests and the
// benchmarks: the proxy rules, the trust store, and one exchange with our own
// redirect handling on the process-wide transport. Not for other callers.
#ifndef VELBO_REMOTE_TRANSPORT_H_
#define VELBO_REMOTE_TRANSPORT_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "velbo/error.h"

namespace velbo::transport {

// Looks up an environment variable: its value, or nullptr when unset.
// Injected so the rules below can be tested without touching the process
// environment.
using Getenv = std::function<const char*(const char*)>;

// The proxy settings as read from the environment.
struct ProxyConfig {
  std::string http;      // HTTP_PROXY, else http_proxy
  std::string https;     // HTTPS_PROXY, else https_proxy
  std::string no_proxy;  // NO_PROXY, else no_proxy
};

// Reads the proxy variables; a variable set to the empty text counts as
// unset, so the lower-case spelling is looked at next.
ProxyConfig ReadProxyConfig(const Getenv& getenv);

// Returns the proxy for a request to `scheme`://`host` ("" = direct):
// "localhost", loopback addresses and hosts matched by the NO_PROXY list go
// direct; "https" uses the HTTPS proxy, else the HTTP one; "http" uses the
// HTTP proxy. NO_PROXY is a comma-separated list, blanks around entries
// ignored, host names compared without case: "*" matches every host, an
// entry "example.com" matches that host and its subdomains, ".example.com"
// only the subdomains, an IP address the same address in any spelling.
// `host` may carry the brackets of an IPv6 URL host.
std::string ChooseProxy(const ProxyConfig& config, std::string_view scheme,
                        std::string_view host);

// Where the trust store comes from.
struct TrustSources {
  std::vector<std::string> files;  // the first readable one is used
  std::vector<std::string> dirs;   // the first one yielding a certificate
};

// SSL_CERT_FILE (else the system's fixed list of bundle files) and
// SSL_CERT_DIR (else the fixed list of directories).
TrustSources DefaultTrustSources(const Getenv& getenv);

// Returns the certificates of `sources` as one PEM text: every
// "-----BEGIN CERTIFICATE-----" block of the first readable file and of the
// regular files of the first directory that yields one, each distinct block
// once (the system's directory repeats the bundle's certificates). Empty when
// none was found.
std::string LoadTrustStore(const TrustSources& sources);

// The overall time limit of one exchange, redirects and body included.
inline constexpr std::chrono::milliseconds kTimeLimit{10000};

// At most this many requests per exchange: the first and nine redirects.
inline constexpr int kMaxRequests = 10;

struct ExchangeOptions {
  // Open a new connection for every request and close it afterwards, so the
  // cost of a connection can be measured against the pool.
  bool fresh_connection = false;
};

// Runs one exchange on the process-wide transport: a POST of `*post_body`
// (with Content-Type "application/x-www-form-urlencoded") when it is not
// null, else a GET. Redirects 301/302/303 become a GET without body, 307/308
// keep method and body; at most kMaxRequests requests within kTimeLimit.
// On success stores the final reply's whole body, whatever its status, and
// returns no error. On failure returns the HTTP client's error text, and
// stores in *reply the body bytes read so far when the final reply's headers
// had arrived, else clears it. Safe from any number of threads at once.
Error Exchange(const std::string& url, const std::string* post_body,
               std::string* reply, const ExchangeOptions& options = {});

}  // namespace velbo::transport

#endif  // VELBO_REMOTE_TRANSPORT_H_
