// How the HTTP exchange reads the process environment.
#ifndef NET_ENVIRONMENT_H_
#define NET_ENVIRONMENT_H_

#include <functional>

namespace net {

// Looks up an environment variable: its value, or nullptr when unset.
// Injected so the proxy and trust-store rules can be tested without touching
// the process environment.
using Getenv = std::function<const char*(const char*)>;

}  // namespace net

#endif  // NET_ENVIRONMENT_H_
