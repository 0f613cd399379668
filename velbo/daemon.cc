#include "velbo/daemon.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "dnspod/dnspod.h"
#include "dnspod/tencent_api.h"
#include "velbo/cycle.h"
#include "velbo/record_state.h"
#include "velbo/schedule.h"

namespace velbo {

std::string LateStartNote(std::chrono::nanoseconds late) {
  const long long tenths =
      std::chrono::duration_cast<std::chrono::milliseconds>(late).count() / 100;
  char text[96];
  std::snprintf(text, sizeof text,
                "cycle started %lld.%lld s late: the one before ran past its "
                "tick",
                tenths / 10, tenths % 10);
  return text;
}

void RunDaemon(const Config& config, bool detail) {
  dnspod::DNSPod token_client(config.LoginToken);
  std::unique_ptr<dnspod::TencentApi> signed_client;
  if (config.UsesSignedApi()) {
    signed_client = std::make_unique<dnspod::TencentApi>(
        config.SecretId, config.SecretKey,
        config.ApiUrl.empty() ? dnspod::tencentApiBase : config.ApiUrl);
  }
  dnspod::RecordApi& client =
      signed_client ? static_cast<dnspod::RecordApi&>(*signed_client)
                    : token_client;
  Keeper keeper(config);
  CycleOptions options;
  options.detail = detail;
  LateStart late;
  if (detail) {
    late = [&options](Clock::TimePoint::duration d) {
      options.logger->Log(LateStartNote(d), Priority::kWarning);
    };
  }
  RunSchedule([&] { UpdateDnspodRecord(client, config, keeper, options); },
              kUpdatePeriod, SystemClock(), {}, late);
  // RunSchedule returns only on a stop request, and the daemon makes none.
  std::abort();
}

}  // namespace velbo
