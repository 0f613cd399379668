// The HTTP exchange every remote call goes through.
//
// Every exchange runs under the same rules: a 10-second limit over the whole
// exchange (name lookup, redirects and body included), proxies from the
// environment, server certificates verified against the system trust store,
// gzip asked for and decoded, no cookies. A form POST follows redirects
// within its origin only, since its form carries the credential. All exchanges
// share one process-wide transport (connection pool, proxy configuration,
// trust store) unless a caller names another, so these functions are safe to
// call from any number of threads at once.
#ifndef NET_HTTP_H_
#define NET_HTTP_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/error.h"
#include "net/form.h"
#include "net/limits.h"

namespace net {

class Transport;

// FormValues and EncodeForm(), the body PostFormRequest sends, come from
// "net/form.h".

// The bounds of one POST (see "net/limits.h").
struct PostLimits {
  // The largest reply body accepted, after decompression; a longer one fails
  // the exchange with "reply body larger than N bytes" of kind kTooLarge.
  std::size_t max_body = kMaxListingBody;
  // When the exchange must be over; the default (the clock's epoch) means
  // kExchangeTimeLimit after the call starts. A caller that decodes the reply
  // takes its deadline before the call and keeps to it while decoding.
  std::chrono::steady_clock::time_point deadline{};
  // The transport to post on ("net/transport.h"); null means the
  // process-wide one.
  const Transport* transport = nullptr;
  // When not null, receives the HTTP status of the final reply, or 0 when
  // none came: a caller whose body does not decode can say what the server
  // answered instead.
  long* status = nullptr;
};

// POSTs `form` to `url`. A redirect is followed only to the same scheme,
// host and port; one to another origin, or to plain HTTP, fails the call
// before anything is sent there (net::Redirects::kSameOrigin). On success
// stores the whole reply body, whatever the HTTP status, in *body and
// returns no error. When no reply was obtained,
// clears *body and returns the HTTP client's error unchanged. When reading
// the body failed (also when it outgrew limits.max_body), stores the bytes
// read so far and returns the read error. The errors and their kinds are
// Exchange()'s ("net/transport.h").
base::Error PostFormRequest(const std::string& url, const FormValues& form,
                            std::string* body, const PostLimits& limits = {});

// What a POST learnt about its reply besides the body.
struct PostReplyInfo {
  long status = 0;   // the final reply's HTTP status; 0: none arrived
  std::string date;  // its Date header's value; "" when it had none
};

// POSTs `body` with Content-Type `content_type` and the further header lines
// `headers` ("Name: value") to `url`, and never follows a redirect: a
// redirect reply fails the exchange (kind kNetwork), so headers that carry a
// signature reach no other address. Otherwise as PostFormRequest: the reply
// body in *reply, the errors and their kinds Exchange()'s. When `info` is not
// null, it receives the final reply's status and Date header.
base::Error PostRequest(const std::string& url, const std::string& body,
                        const std::string& content_type,
                        const std::vector<std::string>& headers,
                        std::string* reply, const PostLimits& limits = {},
                        PostReplyInfo* info = nullptr);

}  // namespace net

#endif  // NET_HTTP_H_
