// The update schedule: one task at once, then one on every tick of a
// periodic timer, one at a time: a tick that falls due while a task runs
// waits for it to end.
#ifndef VELBO_SCHEDULE_H_
#define VELBO_SCHEDULE_H_

#include <chrono>
#include <functional>
#include <stop_token>

namespace velbo {

// The time source of the schedule. Abstract so tests can move time by hand.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Blocks until Now() >= deadline and returns true, or returns false as soon
  // as `stop` is requested.
  virtual bool SleepUntil(TimePoint deadline, std::stop_token stop) = 0;
};

// The monotonic system clock. Safe for concurrent use.
Clock& SystemClock();

inline constexpr std::chrono::seconds kUpdatePeriod{30};

// Called with how late a task starts after the tick it was due at, when that
// tick fell due while the task before was still running.
using LateStart = std::function<void(Clock::TimePoint::duration late)>;

// Runs `task` at once on the calling thread, then creates a periodic timer of
// `period` and runs `task` again on every tick, one run at a time. A tick
// that falls due while `task` runs waits; when the run ends, the next one
// starts at once (after `late`, when given, is told how late it is). At most
// one tick waits: the ticks that fall due meanwhile are dropped, as from a
// timer whose queue holds one tick, and the timer keeps its phase. So a slow
// task delays the next but never piles runs up, and no thread is made.
// Returns only when `stop` is requested (the daemon never requests it), once
// the running task has returned.
void RunSchedule(const std::function<void()>& task,
                 std::chrono::nanoseconds period = kUpdatePeriod,
                 Clock& clock = SystemClock(), std::stop_token stop = {},
                 const LateStart& late = nullptr);

}  // namespace velbo

#endif  // VELBO_SCHEDULE_H_
