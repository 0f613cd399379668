#include "velbo/schedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/no_new_threads.h"

namespace velbo {
namespace {

using std::chrono::seconds;

// A clock that moves only when the test says so.
class ManualClock : public Clock {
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

  // Waits until the schedule has gone to sleep for the n-th time, that is,
  // until it has handled everything that was due before.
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

// Counts task starts; tasks can be held running until released.
struct Tasks {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  int running = 0;
  bool hold = false;

  void Run() {
    std::unique_lock<std::mutex> lock(mu);
    ++started;
    ++running;
    cv.notify_all();
    cv.wait(lock, [&] { return !hold; });
    --running;
    cv.notify_all();
  }
  void AwaitStarted(int n) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return started >= n; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu);
    hold = false;
    cv.notify_all();
  }
  void AwaitIdle() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return running == 0; });
  }
  int Started() {
    std::lock_guard<std::mutex> lock(mu);
    return started;
  }
};

class ScheduleTest : public testing::Test {
 protected:
  void Start() {
    schedule_ = std::jthread([this](std::stop_token stop) {
      RunSchedule([tasks = tasks_] { tasks->Run(); }, seconds(30), clock_,
                  stop);
    });
  }
  void TearDown() override {
    schedule_.request_stop();
    schedule_.join();
    tasks_->Release();
    tasks_->AwaitIdle();
  }

  ManualClock clock_;
  std::shared_ptr<Tasks> tasks_ = std::make_shared<Tasks>();
  std::jthread schedule_;
};

TEST_F(ScheduleTest, FirstTaskAtOnceThenOnePerPeriod) {
  Start();
  clock_.AwaitSleeps(1);
  tasks_->AwaitStarted(1);
  EXPECT_EQ(1, tasks_->Started());

  clock_.Advance(seconds(29));
  clock_.AwaitSleeps(1);
  EXPECT_EQ(1, tasks_->Started()) << "ticked before the period was over";

  clock_.Advance(seconds(1));
  clock_.AwaitSleeps(2);
  tasks_->AwaitStarted(2);
  clock_.Advance(seconds(30));
  clock_.AwaitSleeps(3);
  tasks_->AwaitStarted(3);
  EXPECT_EQ(3, tasks_->Started());
}

TEST_F(ScheduleTest, SlowTasksDoNotDelayLaterOnes) {
  tasks_->hold = true;  // no task ends until the test releases them
  Start();
  for (int tick = 1; tick <= 3; ++tick) {
    clock_.AwaitSleeps(tick);
    clock_.Advance(seconds(30));
  }
  clock_.AwaitSleeps(4);
  tasks_->AwaitStarted(4);
  std::lock_guard<std::mutex> lock(tasks_->mu);
  EXPECT_EQ(4, tasks_->running);
}

TEST_F(ScheduleTest, TicksMissedWhileLateCollapseIntoOneAndKeepThePhase) {
  Start();
  clock_.AwaitSleeps(1);
  // Three periods and a bit pass at once: the queue holds one tick, so one
  // task starts now, and the next falls due at the fourth period.
  clock_.Advance(seconds(95));
  clock_.AwaitSleeps(2);
  tasks_->AwaitStarted(2);
  EXPECT_EQ(2, tasks_->Started());

  clock_.Advance(seconds(24));  // t = 119 s
  clock_.AwaitSleeps(2);
  EXPECT_EQ(2, tasks_->Started());
  clock_.Advance(seconds(1));  // t = 120 s
  clock_.AwaitSleeps(3);
  tasks_->AwaitStarted(3);
  EXPECT_EQ(3, tasks_->Started());
}

TEST(ScheduleRealClockTest, RunsRepeatedlyWithAShortPeriod) {
  auto count = std::make_shared<std::atomic<int>>(0);
  std::jthread schedule([count](std::stop_token stop) {
    RunSchedule([count] { ++*count; }, std::chrono::milliseconds(20),
                SystemClock(), stop);
  });
  for (int i = 0; i < 500 && count->load() < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  schedule.request_stop();
  schedule.join();
  EXPECT_GE(count->load(), 4);
}

// A clock that moves to each deadline at once, so the schedule runs through
// its ticks on the calling thread, and that stops it after `ticks` of them.
class SteppingClock : public Clock {
 public:
  SteppingClock(int ticks, std::function<void(int)> on_tick)
      : ticks_(ticks), on_tick_(std::move(on_tick)) {}
  TimePoint Now() override { return now_; }
  bool SleepUntil(TimePoint deadline, std::stop_token) override {
    now_ = deadline;
    if (++sleeps_ > ticks_) return false;
    on_tick_(sleeps_);
    return true;
  }

 private:
  TimePoint now_{};
  int sleeps_ = 0;
  const int ticks_;
  const std::function<void(int)> on_tick_;
};

// No thread can be made for the first task and the first two ticks: those
// are skipped, without ending the process, and the later ticks start theirs.
TEST(ScheduleDeathTest, TicksWithoutAThreadAreSkipped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!test_support::ForbidNewThreads()) {
          std::fprintf(stderr, "threads could not be forbidden\n");
          std::exit(1);
        }
        auto tasks = std::make_shared<Tasks>();
        SteppingClock clock(4, [](int tick) {
          if (tick == 3) test_support::AllowNewThreads();
        });
        RunSchedule([tasks] { tasks->Run(); }, seconds(30), clock);
        // Detached, the started tasks may still be on their way.
        tasks->AwaitStarted(2);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::fprintf(stderr, "report: %d tasks started\n", tasks->Started());
        std::exit(0);
      },
      testing::ExitedWithCode(0), "report: 2 tasks started\n");
}

}  // namespace
}  // namespace velbo
