#include "velbo/schedule.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/manual_clock.h"
#include "tests/support/no_new_threads.h"

namespace velbo {
namespace {

using std::chrono::seconds;
using test_support::ManualClock;

// Counts task runs; a run can be held until the test releases it.
struct Tasks {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  int running = 0;
  int most_running = 0;
  bool hold = false;

  void Run() {
    std::unique_lock<std::mutex> lock(mu);
    ++started;
    ++running;
    most_running = std::max(most_running, running);
    cv.notify_all();
    cv.wait(lock, [&] { return !hold; });
    --running;
    cv.notify_all();
  }
  void AwaitStarted(int n) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return started >= n; });
  }
  void Hold() {
    std::lock_guard<std::mutex> lock(mu);
    hold = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu);
    hold = false;
    cv.notify_all();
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
      RunSchedule(
          [this] { tasks_.Run(); }, seconds(30), clock_, stop,
          [this](Clock::TimePoint::duration late) {
            std::lock_guard<std::mutex> lock(tasks_.mu);
            late_.push_back(std::chrono::duration_cast<seconds>(late).count());
          });
    });
  }
  void TearDown() override {
    schedule_.request_stop();
    tasks_.Release();
    if (schedule_.joinable()) schedule_.join();
  }
  std::vector<long> Late() {
    std::lock_guard<std::mutex> lock(tasks_.mu);
    return late_;
  }

  ManualClock clock_;
  Tasks tasks_;
  std::vector<long> late_;  // guarded by tasks_.mu
  std::jthread schedule_;
};

TEST_F(ScheduleTest, FirstTaskAtOnceThenOnePerPeriod) {
  Start();
  clock_.AwaitSleeps(1);
  EXPECT_EQ(1, tasks_.Started());

  clock_.Advance(seconds(29));
  clock_.AwaitSleeps(1);
  EXPECT_EQ(1, tasks_.Started()) << "ticked before the period was over";

  clock_.Advance(seconds(1));
  clock_.AwaitSleeps(2);
  EXPECT_EQ(2, tasks_.Started());
  clock_.Advance(seconds(30));
  clock_.AwaitSleeps(3);
  EXPECT_EQ(3, tasks_.Started());
  EXPECT_TRUE(Late().empty());
}

// A tick that falls due while a task runs waits for it; the ticks after it
// are dropped, the next run starts as soon as the running one ends, and the
// timer keeps its phase.
TEST_F(ScheduleTest, ATickDueDuringATaskWaitsAndOnlyOneWaits) {
  tasks_.Hold();
  Start();
  tasks_.AwaitStarted(1);
  clock_.Advance(seconds(95));  // the ticks of 30, 60 and 90 s fall due
  // Nothing can show that a run did not start, short of waiting a while: a
  // schedule that started runs beside the held one would have done so now.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(1, tasks_.Started());

  tasks_.Release();
  clock_.AwaitSleeps(1);
  EXPECT_EQ(2, tasks_.Started()) << "one waiting tick, one run";
  EXPECT_EQ(std::vector<long>{65}, Late()) << "due at 30 s, started at 95 s";
  {
    std::lock_guard<std::mutex> lock(tasks_.mu);
    EXPECT_EQ(1, tasks_.most_running);
  }

  clock_.Advance(seconds(24));  // t = 119 s
  clock_.AwaitSleeps(1);
  EXPECT_EQ(2, tasks_.Started());
  clock_.Advance(seconds(1));  // t = 120 s
  clock_.AwaitSleeps(2);
  EXPECT_EQ(3, tasks_.Started());
  EXPECT_EQ(std::vector<long>{65}, Late()) << "on time is not late";
}

// The schedule itself waking late (the machine was suspended) takes one
// tick for all it missed, on time as far as the tasks go.
TEST_F(ScheduleTest, TicksMissedWhileAsleepCollapseIntoOneAndKeepThePhase) {
  Start();
  clock_.AwaitSleeps(1);
  clock_.Advance(seconds(95));
  clock_.AwaitSleeps(2);
  EXPECT_EQ(2, tasks_.Started());

  clock_.Advance(seconds(24));  // t = 119 s
  clock_.AwaitSleeps(2);
  EXPECT_EQ(2, tasks_.Started());
  clock_.Advance(seconds(1));  // t = 120 s
  clock_.AwaitSleeps(3);
  EXPECT_EQ(3, tasks_.Started());
  EXPECT_TRUE(Late().empty());
}

// A stop request ends the schedule once the running task has returned.
TEST_F(ScheduleTest, StopWaitsForTheRunningTask) {
  tasks_.Hold();
  Start();
  tasks_.AwaitStarted(1);
  clock_.Advance(seconds(30));
  schedule_.request_stop();
  tasks_.Release();
  schedule_.join();
  EXPECT_EQ(1, tasks_.Started()) << "a stopped schedule started another run";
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
  explicit SteppingClock(int ticks) : ticks_(ticks) {}
  TimePoint Now() override { return now_; }
  bool SleepUntil(TimePoint deadline, std::stop_token) override {
    now_ = deadline;
    return ++sleeps_ <= ticks_;
  }

 private:
  TimePoint now_{};
  int sleeps_ = 0;
  const int ticks_;
};

// The schedule makes no thread of its own: when none can be made (the
// system's limit on threads reached), every tick still runs its task.
TEST(ScheduleDeathTest, RunsEveryTaskWhenNoThreadCanBeMade) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!test_support::ForbidNewThreads()) {
          std::fprintf(stderr, "threads could not be forbidden\n");
          std::exit(1);
        }
        int runs = 0;
        SteppingClock clock(4);
        RunSchedule([&runs] { ++runs; }, seconds(30), clock);
        // Threads again before exit: a sanitizer's exit-time check makes one.
        test_support::AllowNewThreads();
        std::fprintf(stderr, "report: %d tasks run\n", runs);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "report: 5 tasks run\n");
}

// Check-now requests run on the system's monotonic time: an hour's period
// keeps the timer out of these tests, so every run after the first is one a
// request started.
class CheckNowTest : public testing::Test {
 protected:
  void Start(CheckNow& check_now) {
    schedule_ = std::jthread([this, &check_now](std::stop_token stop) {
      RunSchedule([this] { tasks_.Run(); }, std::chrono::hours(1),
                  SystemClock(), stop, nullptr, &check_now);
    });
  }
  // Ends the schedule and returns how many runs it started in all.
  int Stop() {
    schedule_.request_stop();
    tasks_.Release();
    schedule_.join();
    return tasks_.Started();
  }

  Tasks tasks_;
  std::jthread schedule_;
};

TEST_F(CheckNowTest, ARequestStartsARunAtOnce) {
  CheckNow check_now;
  Start(check_now);
  tasks_.AwaitStarted(1);
  check_now.Request();
  tasks_.AwaitStarted(2);
  check_now.Request();
  tasks_.AwaitStarted(3);
  EXPECT_EQ(3, Stop());
  EXPECT_EQ(1, tasks_.most_running);
}

// Requests made while a run goes on start one run after it, never one beside
// it.
TEST_F(CheckNowTest, RequestsDuringARunMakeOneRunAfterIt) {
  CheckNow check_now;
  tasks_.Hold();
  Start(check_now);
  tasks_.AwaitStarted(1);
  for (int i = 0; i < 5; ++i) check_now.Request();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(1, tasks_.Started());
  tasks_.Release();
  tasks_.AwaitStarted(2);
  // The second run has taken every request: stopping now leaves it the last.
  EXPECT_EQ(2, Stop());
  EXPECT_EQ(1, tasks_.most_running);
}

CheckNow* signal_target = nullptr;
void RequestFromSignal(int) { signal_target->Request(); }

// The signal's handler makes the request; a thread that blocks the signal
// takes it while its schedule sleeps.
TEST_F(CheckNowTest, ASignalMakesTheRequest) {
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &usr1, &old_mask));
  CheckNow check_now(SIGUSR1);
  signal_target = &check_now;
  struct sigaction action {
  }, old_action{};
  action.sa_handler = RequestFromSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(0, sigaction(SIGUSR1, &action, &old_action));
  Start(check_now);  // the schedule's thread inherits the blocked signal
  tasks_.AwaitStarted(1);
  ASSERT_EQ(0, kill(getpid(), SIGUSR1));
  tasks_.AwaitStarted(2);
  EXPECT_EQ(2, Stop());
  sigaction(SIGUSR1, &old_action, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  signal_target = nullptr;
}

}  // namespace
}  // namespace velbo
