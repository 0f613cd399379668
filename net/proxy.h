// The proxy rules of the HTTP exchange: which proxy, if any, a request goes
// through, from the usual proxy environment variables.
#ifndef NET_PROXY_H_
#define NET_PROXY_H_

#include <string>
#include <string_view>

#include "net/environment.h"

namespace net {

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

}  // namespace net

#endif  // NET_PROXY_H_
