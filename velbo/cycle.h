// One update cycle: probe the public address and, when it changed, bring
// every configured "A" record to it, logging one line per outcome.
#ifndef VELBO_CYCLE_H_
#define VELBO_CYCLE_H_

#include <mutex>
#include <string>

#include "velbo/build_config.h"
#include "velbo/logger.h"
#include "velbo/remote/dnspod.h"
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

// The process-wide last published address.
PublishedIp& lastPublicNetworkIp();

// What a cycle talks to; the defaults are the production ones.
struct CycleOptions {
  std::string probe_url = publicIpProbeUrl;
  Logger* logger = &Logger::StdErr();
  PublishedIp* last_ip = &lastPublicNetworkIp();
  // Detail mode: also log why a probe failed ("address probe failed: " and
  // the probe's reason) and add the reason to each failure line, after
  // "刷新失败" and a full-width colon. Off: the log reports outcomes only.
  bool detail = false;
};

// Runs one update cycle. Never fails outward: a failed probe ends the cycle
// silently (with one line in detail mode), a failed pair is logged and the
// next pair is tried. Any number of cycles may run at once on the same client
// and settings.
void UpdateDnspodRecord(DNSPod& client, const Config& config,
                        const CycleOptions& options = CycleOptions());

}  // namespace velbo

#endif  // VELBO_CYCLE_H_
