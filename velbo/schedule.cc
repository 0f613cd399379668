#include "velbo/schedule.h"

#include <condition_variable>
#include <mutex>

namespace velbo {
namespace {

class SteadyClock : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }

  bool SleepUntil(TimePoint deadline, std::stop_token stop) override {
    std::unique_lock<std::mutex> lock(mu_);
    // Nothing ever notifies cv_ but a stop request, so this is a plain sleep
    // that a stop can cut short.
    cv_.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
};

}  // namespace

Clock& SystemClock() {
  static SteadyClock* clock = new SteadyClock;
  return *clock;
}

void RunSchedule(const std::function<void()>& task,
                 std::chrono::nanoseconds period, Clock& clock,
                 std::stop_token stop, const LateStart& late) {
  // The timer is created only once the first task has started, so its first
  // tick falls due one period after that start.
  Clock::TimePoint due = clock.Now() + period;
  task();
  for (;;) {
    Clock::TimePoint now = clock.Now();
    if (now >= due) {
      // The tick fell due while the task ran: it waited, and the next run
      // starts now.
      if (stop.stop_requested()) return;
      if (late) late(now - due);
    } else if (!clock.SleepUntil(due, stop)) {
      return;
    } else {
      now = clock.Now();
    }
    // The ticks that fell due since `due` collapse into the one taken now,
    // as a one-slot tick queue would have it; the timer keeps its phase.
    do {
      due += period;
    } while (due <= now);
    task();
  }
}

}  // namespace velbo
