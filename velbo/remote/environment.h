// How the HTTP exchange reads the process environment.
#ifndef VELBO_REMOTE_ENVIRONMENT_H_
#define VELBO_REMOTE_ENVIRONMENT_H_

#include <functional>

namespace velbo::transport {

// Looks up an environment variable: its value, or nullptr when unset.
// Injected so the proxy and trust-store rules can be tested without touching
// the process environment.
using Getenv = std::function<const char*(const char*)>;

}  // namespace velbo::transport

#endif  // VELBO_REMOTE_ENVIRONMENT_H_
