// The public-address probe: asks an address echo for the caller's public
// address, through the HTTP exchange.
#ifndef VELBO_PROBE_H_
#define VELBO_PROBE_H_

#include <string>

#include "base/error.h"
#include "velbo/build_config.h"

namespace velbo {

// GETs `url` (the address-echo endpoint) and stores the caller's public
// address, in canonical text, in *ip. On failure clears *ip and returns the
// HTTP client's error ("reply body larger than N bytes" for a body longer
// than net::kMaxProbeBody), or "ip not found" when the trimmed body is no
// address.
base::Error GetPublicNetworkIp(std::string* ip,
                               const std::string& url = publicIpProbeUrl);

// As GetPublicNetworkIp(ip, url); on failure also stores in *reason why, in
// a few words for the detail log: the HTTP client's error, "status N" when
// the body is no address and the final reply's status N is not 2xx, or
// "no address in reply". The returned error is the same as without it.
base::Error GetPublicNetworkIp(std::string* ip, const std::string& url,
                               std::string* reason);

// GETs `url` (the IPv6 address-echo endpoint) and stores the caller's public
// IPv6 address, in canonical text, in *ip. The same as GetPublicNetworkIp,
// except that a reply holding an IPv4 address, or an IPv4-mapped IPv6 one,
// is refused too: such an address cannot go into an "AAAA" record. On
// failure clears *ip and returns the HTTP client's error, "ip not found"
// when the trimmed body is no address, or "ipv6 not found" when it is an
// IPv4 one. *reason, when given, as for GetPublicNetworkIp, or "no IPv6
// address in reply".
base::Error GetPublicNetworkIpv6(std::string* ip,
                                 const std::string& url = publicIpv6ProbeUrl,
                                 std::string* reason = nullptr);

}  // namespace velbo

#endif  // VELBO_PROBE_H_
