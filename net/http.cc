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

base::Error PostRequest(const std::string& url, const std::string& body,
                        const std::string& content_type,
                        const std::vector<std::string>& headers,
                        std::string* reply, const PostLimits& limits,
                        PostReplyInfo* info) {
  ExchangeOptions options;
  options.max_body = limits.max_body;
  options.deadline = limits.deadline;
  options.transport = limits.transport;
  options.content_type = content_type;
  options.headers = headers;
  options.follow_redirects = false;
  PostReplyInfo ignored;
  PostReplyInfo* out = info != nullptr ? info : &ignored;
  options.final_status = &out->status;
  options.reply_date = &out->date;
  return Exchange(url, &body, reply, options);
}

}  // namespace net
