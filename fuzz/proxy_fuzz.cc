// The proxy rules on any environment and request host. The input's pieces
// between NUL bytes are HTTP_PROXY, http_proxy, HTTPS_PROXY, https_proxy,
// NO_PROXY, no_proxy, the scheme and the host; a missing piece is an unset
// variable. Properties: the variables are read upper case first, an empty
// one counting as unset; the choice is direct or the proxy of the scheme;
// a request goes direct despite a proxy only when the host is local or a
// NO_PROXY entry covers it: "*", the same name or address, or a subdomain,
// which has a non-empty label before the entry; and such plain cases do go
// direct.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "fuzz/fuzz_check.h"
#include "net/ip.h"
#include "net/proxy.h"

namespace {

using net::ParseIp;

constexpr const char* kNames[] = {"HTTP_PROXY",  "http_proxy", "HTTPS_PROXY",
                                  "https_proxy", "NO_PROXY",   "no_proxy"};

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string_view StripBrackets(std::string_view s) {
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
    return s.substr(1, s.size() - 2);
  }
  return s;
}

// The NO_PROXY entries as the rules see them: blanks and brackets gone,
// lower case, empty entries dropped.
std::vector<std::string> Entries(std::string_view list) {
  std::vector<std::string> out;
  for (;;) {
    std::size_t comma = list.find(',');
    std::string_view entry = StripBrackets(TrimBlanks(list.substr(0, comma)));
    if (!entry.empty()) out.push_back(base::ToLowerAscii(entry));
    if (comma == std::string_view::npos) return out;
    list.remove_prefix(comma + 1);
  }
}

// True when `host` is `entry` below a non-empty label: a leading-dot entry
// ".x" covers "a.x"; a plain entry "x" covers "a.x" (the dot is the host's).
bool IsBelow(std::string_view host, std::string_view entry) {
  std::string_view suffix = entry;
  std::string dotted;
  if (!entry.starts_with('.')) {
    dotted = "." + std::string(entry);
    suffix = dotted;
  }
  return host.size() > suffix.size() && host.ends_with(suffix);
}

// May the rules send `host` direct because of `entry`?
bool MayCover(std::string_view entry, std::string_view host) {
  if (entry == "*") return true;
  std::optional<net::IpAddress> host_ip = net::ParseIp(host);
  std::optional<net::IpAddress> entry_ip = net::ParseIp(entry);
  if (host_ip && entry_ip && *host_ip == *entry_ip) return true;
  if (entry.starts_with('.')) return IsBelow(host, entry);
  return host == entry || IsBelow(host, entry);
}

// Must the rules send `host` direct because of `entry`? Only the plain
// cases, whose reading is beyond doubt.
bool MustCover(std::string_view entry, std::string_view host) {
  if (entry == "*") return true;
  std::optional<net::IpAddress> host_ip = net::ParseIp(host);
  std::optional<net::IpAddress> entry_ip = net::ParseIp(entry);
  if (host_ip || entry_ip) return host_ip && entry_ip && *host_ip == *entry_ip;
  if (entry.starts_with('.') || host.ends_with('.')) return false;
  if (host == entry) return true;
  // One plain label or more before the entry, the nearest one non-empty.
  return IsBelow(host, entry) && host[host.size() - entry.size() - 2] != '.';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::vector<std::string> pieces =
      velbo::fuzz::SplitAtNul(velbo::fuzz::AsText(data, size));
  auto piece = [&](std::size_t i) -> const std::string* {
    return i < pieces.size() ? &pieces[i] : nullptr;
  };
  net::Getenv getenv = [&](const char* name) -> const char* {
    for (std::size_t i = 0; i < 6; ++i) {
      if (std::string_view(name) == kNames[i]) {
        return piece(i) ? piece(i)->c_str() : nullptr;
      }
    }
    return nullptr;
  };
  auto first_set = [&](std::size_t upper) -> std::string {
    for (std::size_t i : {upper, upper + 1}) {
      if (piece(i) && !piece(i)->empty()) return *piece(i);
    }
    return "";
  };

  const net::ProxyConfig config = net::ReadProxyConfig(getenv);
  FUZZ_CHECK(config.http == first_set(0));
  FUZZ_CHECK(config.https == first_set(2));
  FUZZ_CHECK(config.no_proxy == first_set(4));

  const std::string scheme = piece(6) ? *piece(6) : "https";
  const std::string host = piece(7) ? *piece(7) : "";
  const std::string chosen = net::ChooseProxy(config, scheme, host);

  std::string proxy;
  const std::string lower_scheme = base::ToLowerAscii(scheme);
  if (lower_scheme == "https") {
    proxy = config.https.empty() ? config.http : config.https;
  } else if (lower_scheme == "http") {
    proxy = config.http;
  }
  FUZZ_CHECK(chosen.empty() || chosen == proxy);
  if (proxy.empty()) return 0;

  const std::string name = base::ToLowerAscii(StripBrackets(host));
  std::optional<net::IpAddress> ip = net::ParseIp(name);
  const bool local = name == "localhost" || (ip && net::IsLoopbackIp(*ip));
  bool may = local;
  bool must = local;
  for (const std::string& entry : Entries(config.no_proxy)) {
    may = may || MayCover(entry, name);
    must = must || MustCover(entry, name);
  }
  if ((chosen.empty() && !may) || (!chosen.empty() && must)) {
    velbo::fuzz::PrintEscaped("NO_PROXY", config.no_proxy);
    velbo::fuzz::PrintEscaped("host", host);
    velbo::fuzz::PrintEscaped("chosen", chosen);
    FUZZ_CHECK(false);
  }
  return 0;
}
