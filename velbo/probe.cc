#include "velbo/probe.h"

#include <optional>
#include <string_view>

#include "base/redact.h"
#include "base/whitespace.h"
#include "net/ip.h"
#include "net/limits.h"
#include "net/transport.h"

namespace velbo {
namespace {

// The families a probe may accept.
enum class Family { kIpv4, kIpv6 };

base::Error Malformed(std::string text) {
  return base::Error::Failure(base::ErrorKind::kMalformedReply,
                              std::move(text));
}

// Whether allow_private opens `reason`'s class: the ranges a site assigns to
// itself (RFC 1918, RFC 4193), which a split-horizon name may point at.
// Shared space belongs to a carrier, link-local addresses need an interface
// to mean anything, and the rest (unspecified, loopback, multicast,
// broadcast, reserved) name no host at all.
bool OpenedByAllowPrivate(std::string_view reason) {
  return reason == "private" || reason == "unique-local";
}

base::Error Probe(std::string* ip, const std::string& url, Family family,
                  bool allow_private) {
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
    return base::Error::Failure(error.kind(), base::CapDetail(error.message()));
  }
  std::optional<net::IpAddress> address = net::ParseIp(base::TrimSpace(body));
  if (!address) {
    // The status does not decide (an address in a 500 reply counts), but
    // when the body is no address it is the likelier explanation.
    if (status >= 200 && status < 300) return Malformed("no address in reply");
    return base::Error::Failure(status == 429 ? base::ErrorKind::kRateLimited
                                              : base::ErrorKind::kRefused,
                                "status " + std::to_string(status));
  }
  // An "A" record holds only an IPv4 address and an "AAAA" record only an
  // IPv6 one; an IPv4-mapped address is IPv4 here.
  if (family == Family::kIpv4 && !net::IsIpv4(*address)) {
    return Malformed("no IPv4 address in reply");
  }
  if (family == Family::kIpv6 && net::IsIpv4(*address)) {
    return Malformed("no IPv6 address in reply");
  }
  // An echo names an address the internet cannot reach only when something
  // between velbo and the echo is wrong: a hijacking proxy, a broken echo.
  if (const char* reason = net::NonPublicReason(*address);
      reason != nullptr && !(allow_private && OpenedByAllowPrivate(reason))) {
    return Malformed("address " + net::FormatIp(*address) + " is " + reason);
  }
  *ip = net::FormatIp(*address);
  return base::Error();
}

}  // namespace

base::Error GetPublicNetworkIp(std::string* ip, const std::string& url,
                               bool allow_private) {
  return Probe(ip, url, Family::kIpv4, allow_private);
}

base::Error GetPublicNetworkIpv6(std::string* ip, const std::string& url,
                                 bool allow_private) {
  return Probe(ip, url, Family::kIpv6, allow_private);
}

}  // namespace velbo
