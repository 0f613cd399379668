#include "velbo/daemon.h"

#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "dnspod/dnspod.h"
#include "dnspod/tencent_api.h"
#include "velbo/cycle.h"
#include "velbo/record_state.h"
#include "velbo/schedule.h"

namespace velbo {

namespace {

// The schedule's check-now requests, for the signal handler.
CheckNow* check_now_target = nullptr;

void OnCheckNowSignal(int) {
  if (check_now_target != nullptr) check_now_target->Request();
}

}  // namespace

void BlockCheckNowSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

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
  // Lives as long as the process: the handler may run until its end.
  static CheckNow* const check_now = new CheckNow(SIGUSR1);
  check_now_target = check_now;
  struct sigaction action {};
  action.sa_handler = OnCheckNowSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &action, nullptr);
  RunSchedule([&] { UpdateDnspodRecord(client, config, keeper, options); },
              config.Interval, SystemClock(), {}, late, check_now);
  // RunSchedule returns only on a stop request, and the daemon makes none.
  std::abort();
}

}  // namespace velbo
