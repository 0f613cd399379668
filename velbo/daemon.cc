#include "velbo/daemon.h"

#include <cstdlib>

#include "dnspod/dnspod.h"
#include "dnspod/tencent_api.h"
#include "velbo/cycle.h"
#include "velbo/schedule.h"

namespace velbo {

void RunDaemon(const Config& config, bool detail) {
  // Lives as long as the process: the detached cycles borrow it.
  static dnspod::RecordApi* client =
      config.UsesSignedApi()
          ? static_cast<dnspod::RecordApi*>(new dnspod::TencentApi(
                config.SecretId, config.SecretKey,
                config.ApiUrl.empty() ? dnspod::tencentApiBase : config.ApiUrl))
          : new dnspod::DNSPod(config.LoginToken);
  CycleOptions options;
  options.detail = detail;
  RunSchedule(
      [&config, options] { UpdateDnspodRecord(*client, config, options); });
  // RunSchedule returns only on a stop request, and the daemon makes none.
  std::abort();
}

}  // namespace velbo
