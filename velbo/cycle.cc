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

void UpdateDnspodRecord(DNSPod& client, const Config& config,
                        const CycleOptions& options) {
  std::string ip;
  if (!GetPublicNetworkIp(&ip, options.probe_url).ok()) return;

  // Compared once, at the start: a pair's success later in this cycle does
  // not turn the remaining pairs into "no change".
  if (ip == options.last_ip->Get()) {
    options.logger->Log("公网IP：" + ip + "，没有变化\n");
    return;
  }
  for (const DomainConfig& pair : config.DomainList) {
    const std::string record =
        EscapeControls(pair.Prefix) + "." + EscapeControls(pair.Domain);
    // The error's text is deliberately not logged: the log reports outcomes.
    if (client.SetDdnsRecord(pair.Domain, pair.Prefix, ip).ok()) {
      options.logger->Log("公网IP：" + ip + "，域名记录：" + record +
                          "，刷新成功\n");
      options.last_ip->Set(ip);
    } else {
      options.logger->Log("公网IP：" + ip + "，域名记录：" + record +
                          "，刷新失败\n");
    }
  }
}

}  // namespace velbo
