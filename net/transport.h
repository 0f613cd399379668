// Internals of the HTTP exchange, shared by http.cc, its tests and the
// benchmarks: one exchange with our own redirect handling on the process-wide
// transport. Not for other callers.
#ifndef NET_TRANSPORT_H_
#define NET_TRANSPORT_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/limits.h"
#include "net/proxy.h"
#include "net/trust_store.h"

namespace net {

// The overall time limit of one exchange, redirects and body included.
inline constexpr std::chrono::milliseconds kTimeLimit = kExchangeTimeLimit;

// At most this many requests per exchange: the first and nine redirects.
inline constexpr int kMaxRequests = 10;

struct ExchangeOptions {
  // Open a new connection for every request and close it afterwards, so the
  // cost of a connection can be measured against the pool.
  bool fresh_connection = false;
  // When not null, receives the HTTP status of the final reply (the one that
  // is not a redirect), or 0 when its headers never arrived.
  long* final_status = nullptr;
  // The largest body accepted, counted after decompression. The first byte
  // beyond it fails the exchange at once with the error "reply body larger
  // than N bytes"; the bytes kept until then are the "bytes read so far".
  std::size_t max_body = kMaxListingBody;
  // When the exchange must be over. The default (the clock's epoch) means
  // kTimeLimit after Exchange starts; a caller that goes on to decode the
  // reply sets it so the one limit covers the decoding too.
  std::chrono::steady_clock::time_point deadline{};
};

// Runs one exchange on the process-wide transport: a POST of `*post_body`
// (with Content-Type "application/x-www-form-urlencoded") when it is not
// null, else a GET. Redirects 301/302/303 become a GET without body, 307/308
// keep method and body; at most kMaxRequests requests within kTimeLimit (or
// by options.deadline), and no body longer than options.max_body.
// On success stores the final reply's whole body, whatever its status, and
// returns no error. On failure returns the HTTP client's error text, and
// stores in *reply the body bytes read so far when the final reply's headers
// had arrived, else clears it. Safe from any number of threads at once.
base::Error Exchange(const std::string& url, const std::string* post_body,
                     std::string* reply, const ExchangeOptions& options = {});

}  // namespace net

#endif  // NET_TRANSPORT_H_
