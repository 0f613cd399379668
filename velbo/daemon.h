// The running daemon: the steps of start-up that follow a complete Config.
#ifndef VELBO_DAEMON_H_
#define VELBO_DAEMON_H_

#include "velbo/settings.h"

namespace velbo {

// Creates the one dnspod::DNSPod client from `config`, starts the first update cycle
// in the background, then starts another on every 30-second tick, never
// waiting for earlier cycles. Never returns: the process runs until it is
// killed. `config` must live as long as the process. With `detail`, the
// cycles run in detail mode (CycleOptions::detail).
[[noreturn]] void RunDaemon(const Config& config, bool detail = false);

}  // namespace velbo

#endif  // VELBO_DAEMON_H_
