#include "net/http.h"

#include "net/transport.h"

namespace net {

base::Error PostFormRequest(const std::string& url, const FormValues& form,
                            std::string* body, const PostLimits& limits) {
  const std::string encoded = EncodeForm(form);
  ExchangeOptions options;
  options.max_body = limits.max_body;
  options.deadline = limits.deadline;
  options.transport = limits.transport;
  options.final_status = limits.status;
  // The form holds the login token: it goes to the configured origin alone.
  options.redirects = Redirects::kSameOrigin;
  return Exchange(url, &encoded, body, options);
}

}  // namespace net
