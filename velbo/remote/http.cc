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
  ip->clear();
  std::string body;
  // A failed read drops whatever bytes came: a partial address is no address.
  transport::ExchangeOptions options;
  options.max_body = kMaxProbeBody;
  if (base::Error error = transport::Exchange(url, nullptr, &body, options);
      !error.ok()) {
    return error;
  }
  std::optional<IpAddress> address = ParseIp(base::TrimSpace(body));
  if (!address) return base::Error::Failure("ip not found");
  *ip = FormatIp(*address);
  return base::Error();
}

}  // namespace velbo
