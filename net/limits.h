// The bounds of the HTTP exchange: how long an exchange may take, how many
// requests it may make and how large a reply body may be. velbo runs for
// months on machines with a few megabytes free, so every reply has a stated
// size and time bound; hitting one fails the exchange like a network error
// (of kind kTimeout or kTooLarge), and the update cycle goes on under its
// usual rules. The trust store's bounds on the files it reads stand beside
// it, in net/trust_store.h.
#ifndef NET_LIMITS_H_
#define NET_LIMITS_H_

#include <chrono>
#include <cstddef>

namespace net {

// The time limit of one exchange: connecting, every redirect, the body with
// its decompression and, for DNSPod replies, decoding the body.
inline constexpr std::chrono::milliseconds kExchangeTimeLimit{10000};

// At most this many requests per exchange: the first and nine redirects.
inline constexpr int kMaxRequests = 10;

// The largest reply bodies accepted, counted after gzip has been undone and
// enforced while the body arrives, so a reply that inflates or streams
// without end costs at most this much memory before the exchange fails.
//
// A DNSPod listing: the service lists at most 3,000 records per reply, about
// 1.6 MB of JSON; 4 MiB leaves room for longer values and names without
// letting a listing grow into tens of megabytes.
inline constexpr std::size_t kMaxListingBody = 4 * 1024 * 1024;
// A DNSPod update reply: a status object and the changed record, well under a
// kilobyte.
inline constexpr std::size_t kMaxUpdateBody = 64 * 1024;
// The address echo's reply: one address (at most 39 characters) with some
// white space around it.
inline constexpr std::size_t kMaxProbeBody = 4 * 1024;

}  // namespace net

#endif  // NET_LIMITS_H_
