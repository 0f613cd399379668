// The HTTP exchange every remote call goes through, and the public-address
// probe.
//
// Every exchange runs under the same rules: a 10-second limit over the whole
// exchange (redirects and body included), the standard redirect policy,
// proxies from the environment, server certificates verified against the
// system trust store, gzip asked for and decoded, no cookies. All exchanges
// share one process-wide transport (connection pool, proxy configuration,
// trust store), so these functions are safe to call from any number of threads
// at once.
#ifndef VELBO_REMOTE_HTTP_H_
#define VELBO_REMOTE_HTTP_H_

#include <chrono>
#include <cstddef>
#include <string>

#include "base/error.h"
#include "velbo/build_config.h"
#include "velbo/remote/form.h"
#include "velbo/remote/limits.h"

namespace velbo {

// FormValues and EncodeForm(), the body PostFormRequest sends, come from
// "velbo/remote/form.h".

// The bounds of one POST (see "velbo/remote/limits.h").
struct PostLimits {
  // The largest reply body accepted, after decompression; a longer one fails
  // the exchange with "reply body larger than N bytes".
  std::size_t max_body = kMaxListingBody;
  // When the exchange must be over; the default (the clock's epoch) means
  // kExchangeTimeLimit after the call starts. A caller that decodes the reply
  // takes its deadline before the call and keeps to it while decoding.
  std::chrono::steady_clock::time_point deadline{};
};

// POSTs `form` to `url`. On success stores the whole reply body, whatever the
// HTTP status, in *body and returns no error. When no reply was obtained,
// clears *body and returns the HTTP client's error unchanged. When reading
// the body failed (also when it outgrew limits.max_body), stores the bytes
// read so far and returns the read error.
base::Error PostFormRequest(const std::string& url, const FormValues& form,
                            std::string* body, const PostLimits& limits = {});

// GETs `url` (the address-echo endpoint) and stores the caller's public
// address, in canonical text, in *ip. On failure clears *ip and returns the
// HTTP client's error ("reply body larger than N bytes" for a body longer
// than kMaxProbeBody), or "ip not found" when the trimmed body is no address.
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

#endif  // VELBO_REMOTE_HTTP_H_
