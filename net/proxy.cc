#include "net/proxy.h"

#include <optional>

#include "base/ascii.h"
#include "net/ip.h"

namespace net {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string_view StripBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

std::string FirstSet(const Getenv& getenv, const char* upper,
                     const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

bool NoProxyMatches(std::string_view list, std::string_view host) {
  std::string lower_host = base::ToLowerAscii(host);
  std::optional<IpAddress> host_ip = ParseIp(host);
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view raw = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view()
                                           : list.substr(comma + 1);
    std::string_view entry = StripBrackets(TrimBlanks(raw));
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (host_ip) {
      std::optional<IpAddress> entry_ip = ParseIp(entry);
      if (entry_ip && *entry_ip == *host_ip) return true;
      continue;
    }
    std::string name = base::ToLowerAscii(entry);
    if (name.front() != '.') {
      if (lower_host == name) return true;
      name.insert(0, 1, '.');
    }
    // A subdomain: the host is one or more labels, then ".name"; the label
    // next to the entry must not be empty (".com" is no subdomain of "com").
    if (lower_host.size() > name.size() && lower_host.ends_with(name) &&
        lower_host[lower_host.size() - name.size() - 1] != '.') {
      return true;
    }
  }
  return false;
}

}  // namespace

ProxyConfig ReadProxyConfig(const Getenv& getenv) {
  ProxyConfig config;
  config.http = FirstSet(getenv, "HTTP_PROXY", "http_proxy");
  config.https = FirstSet(getenv, "HTTPS_PROXY", "https_proxy");
  config.no_proxy = FirstSet(getenv, "NO_PROXY", "no_proxy");
  return config;
}

std::string ChooseProxy(const ProxyConfig& config, std::string_view scheme,
                        std::string_view host) {
  host = StripBrackets(host);
  if (base::ToLowerAscii(host) == "localhost") return "";
  if (std::optional<IpAddress> ip = ParseIp(host); ip && IsLoopbackIp(*ip)) {
    return "";
  }
  std::string proxy;
  std::string lower_scheme = base::ToLowerAscii(scheme);
  if (lower_scheme == "https") {
    proxy = config.https.empty() ? config.http : config.https;
  } else if (lower_scheme == "http") {
    proxy = config.http;
  }
  if (proxy.empty() || NoProxyMatches(config.no_proxy, host)) return "";
  return proxy;
}

}  // namespace net
