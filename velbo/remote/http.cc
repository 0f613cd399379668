#include "velbo/remote/http.h"

#include <optional>
#include <string_view>

#include "base/whitespace.h"
#include "velbo/remote/ip.h"
#include "velbo/remote/transport.h"

namespace velbo {

base::Error PostFormRequest(const std::string& url, const FormValues& form,
                            std::string* body) {
  const std::string encoded = EncodeForm(form);
  return transport::Exchange(url, &encoded, body);
}

base::Error GetPublicNetworkIp(std::string* ip, const std::string& url) {
  ip->clear();
  std::string body;
  // A failed read drops whatever bytes came: a partial address is no address.
  if (base::Error error = transport::Exchange(url, nullptr, &body);
      !error.ok()) {
    return error;
  }
  std::optional<IpAddress> address = ParseIp(base::TrimSpace(body));
  if (!address) return base::Error::Failure("ip not found");
  *ip = FormatIp(*address);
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
    return base::Error::Failure("ipv6 not found");
  }
  return base::Error();
}

}  // namespace velbo
