#include "velbo/cycle.h"

#include "velbo/probe.h"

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

// The record type as the record APIs name it.
const char* TypeName(RecordType type) {
  return type == RecordType::kA ? "A" : "AAAA";
}

// Brings every pair of `type` to `ip`, in DomainList order, unless `ip` is
// the address `last` published.
void PublishRecords(dnspod::RecordApi& api, const Config& config,
                    RecordType type, const std::string& ip, PublishedIp& last,
                    const CycleOptions& options) {
  Logger& logger = *options.logger;
  // Compared once, at the start: a pair's success later in this cycle does
  // not turn the remaining pairs into "no change".
  if (ip == last.Get()) {
    logger.Log("公网IP：" + ip + "，没有变化\n");
    return;
  }
  for (const DomainConfig& pair : config.DomainList) {
    if (pair.Type != type) continue;
    const std::string record =
        EscapeControls(pair.Prefix) + "." + EscapeControls(pair.Domain);
    const base::Error error = dnspod::PublishRecord(
        api, pair.Domain, pair.Prefix, TypeName(type), ip);
    // The log reports outcomes; detail mode adds the error's message, which
    // its maker has cleared of the credential.
    if (error.ok()) {
      logger.Log("公网IP：" + ip + "，域名记录：" + record + "，刷新成功\n");
      last.Set(ip);
    } else if (options.detail) {
      logger.Log("公网IP：" + ip + "，域名记录：" + record + "，刷新失败：" +
                 error.message() + "\n");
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

void UpdateDnspodRecord(dnspod::RecordApi& api, const Config& config,
                        const CycleOptions& options) {
  std::string ip;
  if (HasType(config, RecordType::kA)) {
    if (base::Error error =
            GetPublicNetworkIp(&ip, options.probe_url, config.allow_private);
        error.ok()) {
      PublishRecords(api, config, RecordType::kA, ip, *options.last_ip,
                     options);
    } else if (options.detail) {
      options.logger->Log("address probe failed: " + error.message());
    }
  }
  // A failed IPv4 half above ends only that half: the IPv6 one runs anyway.
  std::string ipv6;
  if (HasType(config, RecordType::kAaaa)) {
    if (base::Error error = GetPublicNetworkIpv6(&ipv6, options.ipv6_probe_url,
                                                 config.allow_private);
        error.ok()) {
      PublishRecords(api, config, RecordType::kAaaa, ipv6, *options.last_ipv6,
                     options);
    } else if (options.detail) {
      options.logger->Log("IPv6 address probe failed: " + error.message());
    }
  }
}

}  // namespace velbo
