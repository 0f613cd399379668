// The running daemon: the steps of start-up that follow a complete Config.
#ifndef VELBO_DAEMON_H_
#define VELBO_DAEMON_H_

#include <chrono>
#include <string>

#include "velbo/settings.h"

namespace velbo {

// The detail-mode line for a cycle that starts `late` after its tick because
// the cycle before was still running: "cycle started 2.5 s late: the one
// before ran past its tick" (seconds with one decimal, rounded down).
std::string LateStartNote(std::chrono::nanoseconds late);

// Blocks SIGUSR1, the "check now" signal, in the calling thread and so in
// every thread it makes afterwards: the process must call it first thing in
// main, before any other thread exists. RunDaemon takes the signal only
// while its schedule sleeps, so one sent during start-up or during a cycle
// waits for the cycle's end, and the default action (ending the process)
// never applies.
void BlockCheckNowSignal();

// Creates the one dnspod::DNSPod client from `config` and the state of its
// records, runs the first update cycle at once, then one on every tick of
// Config::Interval, one cycle at a time (a tick due while a cycle runs waits
// for it). SIGUSR1 starts a cycle at once, or right after the running one.
// Never returns: the process runs until it is killed. With `detail`, the
// cycles run in detail mode (CycleOptions::detail) and a late start is
// logged (LateStartNote).
[[noreturn]] void RunDaemon(const Config& config, bool detail = false);

}  // namespace velbo

#endif  // VELBO_DAEMON_H_
