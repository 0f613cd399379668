#include "velbo/remote/http.h"

#include <optional>
#include <string_view>

#include "base/whitespace.h"
#include "velbo/remote/ip.h"
#include "velbo/remote/transport.h"

namespace velbo {

base::Error PostFormRequest(const std::string& url, const FormValues& form,
                            std::string* body, const PostLimits& limits) {
  const std::string encoded = EncodeForm(form);
  transport::ExchangeOptions options;
  options.max_body = limits.max_body;
  options.deadline = limits.deadline;
  return transport::Exchange(url, &encoded, body, options);
}

base::Error GetPublicNetworkIp(std::string* ip, const std::string& url) {
  return GetPublicNetworkIp(ip, url, nullptr);
}

base::Error GetPublicNetworkIp(std::string* ip, const std::string& url,
                               std::string* reason) {
  ip->clear();
  std::string body;
  long status = 0;
  transport::ExchangeOptions options;
  options.final_status = &status;
  options.max_body = kMaxProbeBody;
  // A failed read drops whatever bytes came: a partial address is no address.
  if (base::Error error = transport::Exchange(url, nullptr, &body, options);
      !error.ok()) {
    if (reason != nullptr) *reason = error.message();
    return error;
  }
  std::optional<IpAddress> address = ParseIp(base::TrimSpace(body));
  if (!address) {
    // The status does not decide (an address in a 500 reply counts), but
    // when the body is no address it is the likelier explanation.
    if (reason != nullptr) {
      *reason = status >= 200 && status < 300
                    ? "no address in reply"
                    : "status " + std::to_string(status);
    }
    return base::Error::Failure("ip not found");
  }
  *ip = FormatIp(*address);
  return base::Error();
}

base::Error GetPublicNetworkIpv6(std::string* ip, const std::string& url,
                                 std::string* reason) {
  // The same exchange and parsing as the other probe, so both keep the same
  // rules and bounds. The canonical text writes IPv4 and IPv4-mapped
  // addresses in dotted decimal: only an address an "AAAA" record can hold
  // has a ":".
  if (base::Error error = GetPublicNetworkIp(ip, url, reason); !error.ok()) {
    return error;
  }
  if (ip->find(':') == std::string::npos) {
    ip->clear();
    if (reason != nullptr) *reason = "no IPv6 address in reply";
    return base::Error::Failure("ipv6 not found");
  }
  return base::Error();
}

}  // namespace velbo
