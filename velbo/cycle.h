// One update cycle: probe the public address and, when it changed, bring
// every configured "A" record to it, logging one line per outcome; then the
// same for the "AAAA" records with the public IPv6 address.
#ifndef VELBO_CYCLE_H_
#define VELBO_CYCLE_H_

#include <mutex>
#include <string>

#include "dnspod/record_api.h"
#include "velbo/build_config.h"
#include "velbo/logger.h"
#include "velbo/settings.h"

namespace velbo {

// The address for which a record update last succeeded. Empty at start,
// never cleared. Reads and writes are serialized; no lock is held across a
// network request. Safe for concurrent use.
class PublishedIp {
 public:
  std::string Get() const;
  void Set(const std::string& ip);

 private:
  mutable std::mutex mu_;
  std::string ip_;
};

// The process-wide last published address of the "A" records.
PublishedIp& lastPublicNetworkIp();
// The process-wide last published IPv6 address of the "AAAA" records.
PublishedIp& lastPublicNetworkIpv6();

// What a cycle talks to; the defaults are the production ones.
struct CycleOptions {
  std::string probe_url = publicIpProbeUrl;
  Logger* logger = &Logger::StdErr();
  PublishedIp* last_ip = &lastPublicNetworkIp();
  std::string ipv6_probe_url = publicIpv6ProbeUrl;
  PublishedIp* last_ipv6 = &lastPublicNetworkIpv6();
  // Detail mode: also log why a probe failed ("address probe failed: " and
  // the probe error's message) and add the error's message to each failure
  // line, after "刷新失败" and a full-width colon. Off: the log reports
  // outcomes only.
  bool detail = false;
};

// Runs one update cycle: when `config` holds "A" records, the probe at
// `probe_url` and those records; then, when it holds "AAAA" records, the
// IPv6 probe and those records. Each record goes through
// dnspod::PublishRecord on `api`, whichever service's client that is. Each half
// has its own last published address and its own no-change line, and neither
// half's failure touches the other. Never fails outward: a failed probe ends
// its half silently (with one line in detail mode), a failed pair is logged and
// the next pair is tried. Any number of cycles may run at once on the same
// client and settings.
void UpdateDnspodRecord(dnspod::RecordApi& api, const Config& config,
                        const CycleOptions& options = CycleOptions());

}  // namespace velbo

#endif  // VELBO_CYCLE_H_
