#include "tests/peers/endpoint.h"

namespace peers {

bool ParseEndpoint(std::string_view url, Endpoint* out) {
  std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  std::string_view scheme = url.substr(0, colon);
  if (scheme != "http" && scheme != "https") return false;
  out->https = scheme == "https";
  std::string_view rest = url.substr(colon + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::size_t port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos &&
      authority.find(']', port_colon) == std::string_view::npos) {
    out->host = std::string(authority.substr(0, port_colon));
    out->authority = std::string(authority);
  } else {
    out->host = std::string(authority);
    out->authority = out->host + (out->https ? ":443" : ":80");
  }
  if (!out->host.empty() && out->host.front() == '[') {
    out->host = out->host.substr(1, out->host.size() - 2);
  }
  return !out->host.empty();
}

std::unique_ptr<HttpServer> ServerFor(const TestCa& ca,
                                      const Endpoint& endpoint) {
  if (!endpoint.https) return std::make_unique<HttpServer>();
  return std::make_unique<HttpServer>(ca.Issue({endpoint.host}, {}));
}

}  // namespace peers
