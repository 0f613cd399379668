#include "velbo/probe.h"

#include <optional>
#include <string_view>

#include "base/whitespace.h"
#include "net/ip.h"
#include "net/limits.h"
#include "net/transport.h"

namespace velbo {

base::Error GetPublicNetworkIp(std::string* ip, const std::string& url) {
  ip->clear();
  std::string body;
  long status = 0;
  net::ExchangeOptions options;
  options.final_status = &status;
  options.max_body = net::kMaxProbeBody;
  // An address read over plain HTTP could come from anyone on the way.
  options.redirects = net::Redirects::kHttpsOnly;
  // A failed read drops whatever bytes came: a partial address is no address.
  if (base::Error error = net::Exchange(url, nullptr, &body, options);
      !error.ok()) {
    return error;
  }
  std::optional<net::IpAddress> address = net::ParseIp(base::TrimSpace(body));
  if (!address) {
    // The status does not decide (an address in a 500 reply counts), but
    // when the body is no address it is the likelier explanation.
    if (status >= 200 && status < 300) {
      return base::Error::Failure(base::ErrorKind::kMalformedReply,
                                  "no address in reply");
    }
    return base::Error::Failure(status == 429 ? base::ErrorKind::kRateLimited
                                              : base::ErrorKind::kRefused,
                                "status " + std::to_string(status));
  }
  *ip = net::FormatIp(*address);
  return base::Error();
}

base::Error GetPublicNetworkIpv6(std::string* ip, const std::string& url) {
  // The same exchange and parsing as the other probe, so both keep the same
  // rules and bounds. The canonical text writes IPv4 and IPv4-mapped
  // addresses in dotted decimal: only an address an "AAAA" record can hold
  // has a ":".
  if (base::Error error = GetPublicNetworkIp(ip, url); !error.ok()) {
    return error;
  }
  if (ip->find(':') == std::string::npos) {
    ip->clear();
    return base::Error::Failure(base::ErrorKind::kMalformedReply,
                                "no IPv6 address in reply");
  }
  return base::Error();
}

}  // namespace velbo
