// A velbo::Clock that moves only when a test says so.
#ifndef VELBO_TESTS_SUPPORT_MANUAL_CLOCK_H_
#define VELBO_TESTS_SUPPORT_MANUAL_CLOCK_H_

#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "velbo/schedule.h"

namespace test_support {

// Starts at the clock's epoch. SleepUntil blocks until Advance() has moved
// the time far enough, or the stop token is requested.
//
// Thread-safe: every method may be called from any thread.
class ManualClock : public velbo::Clock {
 public:
  TimePoint Now() override {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
  }

  bool SleepUntil(TimePoint deadline, std::stop_token stop) override {
    std::unique_lock<std::mutex> lock(mu_);
    ++sleeps_;
    cv_.notify_all();
    bool due = cv_.wait(lock, stop, [&] { return now_ >= deadline; });
    return due && !stop.stop_requested();
  }

  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard<std::mutex> lock(mu_);
    now_ += d;
    cv_.notify_all();
  }

  // Waits until SleepUntil has been called `n` times in all, that is, until
  // a schedule has handled everything that was due before its n-th sleep.
  void AwaitSleeps(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return sleeps_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  TimePoint now_{};
  int sleeps_ = 0;
};

}  // namespace test_support

#endif  // VELBO_TESTS_SUPPORT_MANUAL_CLOCK_H_
