#include "velbo/schedule.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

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

// Starts `task` on a thread of its own. When no thread can be made (the
// system's limit on threads reached), this tick's task is skipped: the
// schedule must outlive a shortage of threads rather than end the process.
void StartTask(const std::function<void()>& task) {
  try {
    std::thread(task).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace

Clock& SystemClock() {
  static SteadyClock* clock = new SteadyClock;
  return *clock;
}

void RunSchedule(const std::function<void()>& task,
                 std::chrono::nanoseconds period, Clock& clock,
                 std::stop_token stop) {
  StartTask(task);
  // The timer is created only now, after the first task has started, so its
  // first tick falls due one period from here.
  Clock::TimePoint due = clock.Now() + period;
  while (clock.SleepUntil(due, stop)) {
    // The main flow only starts a task per tick, so it takes each tick as soon
    // as it is due. When it wakes late, the ticks that fell due meanwhile
    // collapse into the one it takes now, as a one-slot tick queue would have
    // it; the timer keeps its phase.
    StartTask(task);
    const Clock::TimePoint now = clock.Now();
    do {
      due += period;
    } while (due <= now);
  }
}

}  // namespace velbo
