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

// A request to run the task now ("check now"), which a signal handler may
// make. Requests made while a run is going on, or before a tick that is due
// anyway, make one run between them.
//
// Request() is async-signal-safe and may be called from any thread; the
// rest belongs to the one schedule that uses it.
class CheckNow {
 public:
  // `signal`, when not 0, is unblocked only while the schedule sleeps: a
  // process that blocks it in every thread then takes it there, and a
  // signal sent during a run stays pending until the run is over.
  explicit CheckNow(int signal = 0);
  ~CheckNow();
  CheckNow(const CheckNow&) = delete;
  CheckNow& operator=(const CheckNow&) = delete;

  // Asks for a run now. Keeps errno as it was.
  void Request() const noexcept;
  // Whether a run was asked for since the last call; forgets the requests.
  bool Take();
  // Sleeps until `clock`.Now() >= deadline or a request arrives, and
  // returns true; false as soon as `stop` is requested. Sleeps on the
  // system's monotonic time: `clock` must follow it.
  bool SleepUntil(Clock& clock, Clock::TimePoint deadline,
                  std::stop_token stop);

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  int signal_;
};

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
//
// With `check_now`, a request starts a run at once, or as soon as the
// running one returns; a run that a request started while no tick was due
// starts the timer over, so the next tick falls one period after it.
void RunSchedule(const std::function<void()>& task,
                 std::chrono::nanoseconds period = kUpdatePeriod,
                 Clock& clock = SystemClock(), std::stop_token stop = {},
                 const LateStart& late = nullptr,
                 CheckNow* check_now = nullptr);

}  // namespace velbo

#endif  // VELBO_SCHEDULE_H_
