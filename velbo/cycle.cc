#include "velbo/cycle.h"

#include "velbo/remote/http.h"

namespace velbo {

std::string PublishedIp::Get() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ip_;
}

void PublishedIp::Set(const std::string& ip) {
  std::lock_guard<std::mutex> lock(mu_);
  ip_ = ip;
}

PublishedIp& lastPublicNetworkIp() {
  static PublishedIp* ip = new PublishedIp;
  return *ip;
}

PublishedIp& lastPublicNetworkIpv6() {
  static PublishedIp* ip = new PublishedIp;
  return *ip;
}

namespace {

// Brings every pair of `type` to `ip`, in DomainList order, unless `ip` is
// the address `last` published.
void PublishRecords(DNSPod& client, const Config& config, RecordType type,
                    const std::string& ip, PublishedIp& last, Logger& logger) {
  // Compared once, at the start: a pair's success later in this cycle does
  // not turn the remaining pairs into "no change".
  if (ip == last.Get()) {
    logger.Log("公网IP：" + ip + "，没有变化\n");
    return;
  }
  for (const DomainConfig& pair : config.DomainList) {
    if (pair.Type != type) continue;
    const std::string record = pair.Prefix + "." + pair.Domain;
    const base::Error error =
        type == RecordType::kA
            ? client.SetDdnsRecord(pair.Domain, pair.Prefix, ip)
            : client.SetAaaaRecord(pair.Domain, pair.Prefix, ip);
    // The error's text is deliberately not logged: the log reports outcomes.
    if (error.ok()) {
      logger.Log("公网IP：" + ip + "，域名记录：" + record + "，刷新成功\n");
      last.Set(ip);
    } else {
      logger.Log("公网IP：" + ip + "，域名记录：" + record + "，刷新失败\n");
    }
  }
}

bool HasType(const Config& config, RecordType type) {
  for (const DomainConfig& pair : config.DomainList) {
    if (pair.Type == type) return true;
  }
  return false;
}

}  // namespace

void UpdateDnspodRecord(DNSPod& client, const Config& config,
                        const CycleOptions& options) {
  std::string ip;
  if (HasType(config, RecordType::kA) &&
      GetPublicNetworkIp(&ip, options.probe_url).ok()) {
    PublishRecords(client, config, RecordType::kA, ip, *options.last_ip,
                   *options.logger);
  }
  // A failed IPv4 half above ends only that half: the IPv6 one runs anyway.
  std::string ipv6;
  if (HasType(config, RecordType::kAaaa) &&
      GetPublicNetworkIpv6(&ipv6, options.ipv6_probe_url).ok()) {
    PublishRecords(client, config, RecordType::kAaaa, ipv6, *options.last_ipv6,
                   *options.logger);
  }
}

}  // namespace velbo
