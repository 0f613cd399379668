#include "velbo/address_source.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/quote.h"
#include "net/userinfo.h"
#include "velbo/probe.h"

namespace velbo {
namespace {

base::Error Network(std::string text) {
  return base::Error::Failure(base::ErrorKind::kNetwork, std::move(text));
}

// The address `entry` holds when it is of `family`, else nullopt.
std::optional<net::IpAddress> AddressOf(const ifaddrs& entry,
                                        RecordType family) {
  if (entry.ifa_addr == nullptr) return std::nullopt;
  net::IpAddress address{};
  if (family == RecordType::kA && entry.ifa_addr->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry.ifa_addr);
    // Held IPv4-mapped, as net::ParseIp holds it.
    address[10] = address[11] = 0xff;
    std::memcpy(&address[12], &in->sin_addr, 4);
    return address;
  }
  if (family == RecordType::kAaaa && entry.ifa_addr->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry.ifa_addr);
    std::memcpy(address.data(), &in6->sin6_addr, 16);
    // An IPv4-mapped address cannot go into an "AAAA" record.
    if (net::IsIpv4(address)) return std::nullopt;
    return address;
  }
  return std::nullopt;
}

// Why `address` cannot be published, or nullptr when it can.
const char* RefusalOf(const net::IpAddress& address, bool allow_private) {
  const char* reason = net::NonPublicReason(address);
  if (reason == nullptr) return nullptr;
  // The ranges a site assigns to itself, as for an echo's answer.
  const std::string_view r = reason;
  if (allow_private && (r == "private" || r == "unique-local")) return nullptr;
  return reason;
}

}  // namespace

base::Error ReadInterfaceAddress(const std::string& name, RecordType family,
                                 bool allow_private, std::string* ip) {
  ip->clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return Network(std::string("interfaces cannot be read: ") +
                   std::strerror(errno));
  }
  bool found = false;
  std::string passed_over;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr || name != entry->ifa_name) continue;
    found = true;
    const std::optional<net::IpAddress> address = AddressOf(*entry, family);
    if (!address) continue;
    if (const char* reason = RefusalOf(*address, allow_private)) {
      if (passed_over.empty()) {
        passed_over = " (" + net::FormatIp(*address) + " is " + reason + ")";
      }
      continue;
    }
    *ip = net::FormatIp(*address);
    break;
  }
  freeifaddrs(list);
  if (!ip->empty()) return base::Error();
  if (!found) return Network("no interface " + base::Quote(name));
  return Network("interface " + base::Quote(name) + " has no public " +
                 (family == RecordType::kA ? "IPv4" : "IPv6") + " address" +
                 passed_over);
}

base::Error FindPublicAddress(const Config& config, RecordType family,
                              std::string* ip, std::string* source,
                              const EchoFailed& failed) {
  ip->clear();
  source->clear();
  const bool v4 = family == RecordType::kA;
  const std::string& interface =
      v4 ? config.Ipv4Interface : config.Ipv6Interface;
  if (!interface.empty()) {
    base::Error error =
        ReadInterfaceAddress(interface, family, config.allow_private, ip);
    if (error.ok()) *source = "interface " + base::Quote(interface);
    return error;
  }
  base::Error error = Network("no address echo");
  for (const std::string& url : v4 ? config.Ipv4Echo : config.Ipv6Echo) {
    error = v4 ? GetPublicNetworkIp(ip, url, config.allow_private)
               : GetPublicNetworkIpv6(ip, url, config.allow_private);
    if (error.ok()) {
      *source = net::MaskUserinfo(url);
      return error;
    }
    if (failed) failed(url, error);
  }
  return error;
}

net::IpAddress JoinSuffix(const net::IpAddress& address,
                          const net::IpAddress& suffix) {
  net::IpAddress joined = address;
  std::memcpy(&joined[8], &suffix[8], 8);
  return joined;
}

}  // namespace velbo
