// The built-in endpoint URLs as the test peers see them: which host and port
// the proxy peer routes, and a local server that can stand in for each.
#ifndef VELBO_TESTS_PEERS_ENDPOINT_H_
#define VELBO_TESTS_PEERS_ENDPOINT_H_

#include <memory>
#include <string>
#include <string_view>

#include "tests/peers/http_server.h"
#include "tests/peers/test_ca.h"

namespace peers {

// The parts of an endpoint URL the proxy routes by.
struct Endpoint {
  bool https = false;
  std::string host;       // without IPv6 brackets
  std::string authority;  // "host:port" as in the URL, the port always explicit
};

// Reads an http:// or https:// URL into *out; false when it is neither or
// names no host.
bool ParseEndpoint(std::string_view url, Endpoint* out);

// A local server standing in for `endpoint`: HTTPS with a certificate from
// `ca` for the endpoint's host when the URL is https, else plain HTTP.
std::unique_ptr<HttpServer> ServerFor(const TestCa& ca,
                                      const Endpoint& endpoint);

}  // namespace peers

#endif  // VELBO_TESTS_PEERS_ENDPOINT_H_
