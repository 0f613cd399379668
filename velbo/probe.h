// The public-address probe: asks an address echo for the caller's public
// address, through the HTTP exchange.
#ifndef VELBO_PROBE_H_
#define VELBO_PROBE_H_

#include <string>

#include "base/error.h"
#include "velbo/build_config.h"

namespace velbo {

// GETs `url` (the address-echo endpoint) and stores the caller's public
// IPv4 address, in canonical text, in *ip. Redirects are followed to https
// URLs only, on any host: an address read over plain HTTP could come from
// anyone on the way. On failure clears *ip and returns the HTTP client's
// error with its message capped by base::CapDetail (a body longer than
// net::kMaxProbeBody is one, a redirect to plain HTTP another), or, when the
// trimmed body is no address: a kRateLimited error "status 429" when the
// final reply's status is 429, a kRefused error "status N" for any other
// status N outside 2xx, else a kMalformedReply error "no address in reply".
// The status alone never fails the probe: an address in a 500 reply counts.
// An address is refused too, with a kMalformedReply error: an IPv6 one, "no
// IPv4 address in reply"; one the internet cannot reach
// (net::NonPublicReason), "address <ip> is <reason>" ("address 10.0.0.1 is
// private"). `allow_private` lets the "private" and "unique-local" classes
// through, for a name that only a site's own hosts resolve. Safe from several
// threads.
base::Error GetPublicNetworkIp(std::string* ip,
                               const std::string& url = publicIpProbeUrl,
                               bool allow_private = false);

// GETs `url` (the IPv6 address-echo endpoint) and stores the caller's public
// IPv6 address, in canonical text, in *ip. The same as GetPublicNetworkIp,
// except that a reply holding an IPv4 address, or an IPv4-mapped IPv6 one,
// is refused instead, with a kMalformedReply error "no IPv6 address in
// reply": such an address cannot go into an "AAAA" record. Safe from several
// threads.
base::Error GetPublicNetworkIpv6(std::string* ip,
                                 const std::string& url = publicIpv6ProbeUrl,
                                 bool allow_private = false);

}  // namespace velbo

#endif  // VELBO_PROBE_H_
