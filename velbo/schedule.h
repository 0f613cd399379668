// The update schedule: one task at once, then one more on every tick of a
// periodic timer, each on a background thread of its own.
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

// Starts `task` on a new background thread at once, then creates a periodic
// timer of `period` and starts `task` again on a new thread on every tick,
// never waiting for earlier tasks. Ticks go through a queue that holds at most
// one undelivered tick; ticks that fall due while one is waiting are dropped.
// When a task's thread cannot be made, that start is skipped and the schedule
// goes on. Returns only when `stop` is requested; the daemon never requests
// it. Started threads are detached: `task` must own or outlive what it uses.
void RunSchedule(const std::function<void()>& task,
                 std::chrono::nanoseconds period = kUpdatePeriod,
                 Clock& clock = SystemClock(), std::stop_token stop = {});

}  // namespace velbo

#endif  // VELBO_SCHEDULE_H_
