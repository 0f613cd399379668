// velbo_soak_daemon: the daemon's own code with a short period, for soak
// runs. It does what RunDaemon does (settings read by GetIniConfig, one
// dnspod::DNSPod client, one Keeper, UpdateDnspodRecord on every tick of
// RunSchedule, one cycle at a time), except that the period and the two
// endpoints come from the command line (the shipped executable fixes them,
// and a soak run cannot wait 30 seconds per cycle), and that the cycles'
// clock runs as much faster than the real one as the period is shorter than
// 30 seconds, so back-off waits of minutes pass in as many cycles as they
// would in the shipped daemon.
//
//   velbo_soak_daemon SETTINGS PROBE_URL API_BASE PERIOD_MS
//
// Runs until it is killed; exits with status 1 when the settings are
// incomplete, 2 on a usage error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dnspod/dnspod.h"
#include "velbo/cycle.h"
#include "velbo/record_state.h"
#include "velbo/schedule.h"
#include "velbo/settings.h"

namespace {

// The monotonic clock, `scale` times faster from its creation on.
class ScaledClock : public velbo::Clock {
 public:
  explicit ScaledClock(long scale)
      : scale_(scale), origin_(std::chrono::steady_clock::now()) {}

  TimePoint Now() override {
    return origin_ + (std::chrono::steady_clock::now() - origin_) * scale_;
  }
  bool SleepUntil(TimePoint deadline, std::stop_token stop) override {
    const auto real = origin_ + (deadline - origin_) / scale_;
    return velbo::SystemClock().SleepUntil(real, stop);
  }

 private:
  const long scale_;
  const TimePoint origin_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: velbo_soak_daemon SETTINGS PROBE_URL API_BASE "
                 "PERIOD_MS\n");
    return 2;
  }
  velbo::Config config = velbo::GetIniConfig(argv[1]);
  config.Ipv4Echo = {argv[2]};
  if (config.Empty()) return 1;
  const long period_ms = std::strtol(argv[4], nullptr, 10);
  if (period_ms <= 0) return 2;
  dnspod::DNSPod client(config.LoginToken, argv[3]);
  velbo::Keeper keeper(config);
  ScaledClock clock(
      std::max(1L, static_cast<long>(
                       std::chrono::milliseconds(velbo::kUpdatePeriod).count() /
                       period_ms)));
  velbo::CycleOptions options;
  options.clock = &clock;

  velbo::RunSchedule(
      [&] { velbo::UpdateDnspodRecord(client, config, keeper, options); },
      std::chrono::milliseconds(period_ms));
  return 0;
}
