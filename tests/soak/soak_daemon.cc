// velbo_soak_daemon: the daemon's own code with a short period, for soak
// runs. It does what RunDaemon does (settings read by GetIniConfig, one dnspod::DNSPod
// client, UpdateDnspodRecord on every tick of RunSchedule), except that the
// period and the two endpoints come from the command line: the shipped
// executable fixes them, and a soak run cannot wait 30 seconds per cycle.
//
//   velbo_soak_daemon SETTINGS PROBE_URL API_BASE PERIOD_MS
//
// Runs until it is killed; exits with status 1 when the settings are
// incomplete, 2 on a usage error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "velbo/cycle.h"
#include "dnspod/dnspod.h"
#include "velbo/schedule.h"
#include "velbo/settings.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: velbo_soak_daemon SETTINGS PROBE_URL API_BASE "
                 "PERIOD_MS\n");
    return 2;
  }
  // The detached cycles borrow these until the process ends.
  static const velbo::Config* config =
      new velbo::Config(velbo::GetIniConfig(argv[1]));
  if (config->Empty()) return 1;
  static dnspod::DNSPod* client = new dnspod::DNSPod(config->LoginToken, argv[3]);
  static velbo::CycleOptions* options = new velbo::CycleOptions;
  options->probe_url = argv[2];
  const long period_ms = std::strtol(argv[4], nullptr, 10);
  if (period_ms <= 0) return 2;

  velbo::RunSchedule(
      [] { velbo::UpdateDnspodRecord(*client, *config, *options); },
      std::chrono::milliseconds(period_ms));
  return 0;
}
