#include "velbo/schedule.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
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

CheckNow::CheckNow(int signal) : signal_(signal) {
  int fds[2];
  // Without its pipe the daemon could not keep its promise to answer the
  // signal; a process that cannot make one pipe at start cannot run either.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
  read_fd_ = fds[0];
  write_fd_ = fds[1];
}

CheckNow::~CheckNow() {
  close(read_fd_);
  close(write_fd_);
}

void CheckNow::Request() const noexcept {
  const int saved = errno;
  // A full pipe already holds a request: the byte is not needed.
  [[maybe_unused]] ssize_t n = write(write_fd_, "!", 1);
  errno = saved;
}

bool CheckNow::Take() {
  bool any = false;
  char buf[64];
  while (read(read_fd_, buf, sizeof buf) > 0) any = true;
  return any;
}

bool CheckNow::SleepUntil(Clock& clock, Clock::TimePoint deadline,
                          std::stop_token stop) {
  // A stop request wakes the wait as a request would.
  std::stop_callback wake(stop, [this] { Request(); });
  sigset_t during;
  pthread_sigmask(SIG_SETMASK, nullptr, &during);
  if (signal_ != 0) sigdelset(&during, signal_);
  for (;;) {
    if (stop.stop_requested()) return false;
    const Clock::TimePoint now = clock.Now();
    if (now >= deadline) return true;
    // Rounded up, so that the wait never ends before the deadline.
    const auto left =
        std::chrono::ceil<std::chrono::nanoseconds>(deadline - now);
    const auto seconds = std::chrono::floor<std::chrono::seconds>(left);
    const timespec timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>((left - seconds).count())};
    pollfd fd{read_fd_, POLLIN, 0};
    // The signal's handler runs inside ppoll, which then fails with EINTR;
    // the handler's request makes the pipe readable for the next round.
    if (ppoll(&fd, 1, &timeout, &during) > 0) {
      return !stop.stop_requested();
    }
  }
}

void RunSchedule(const std::function<void()>& task,
                 std::chrono::nanoseconds period, Clock& clock,
                 std::stop_token stop, const LateStart& late,
                 CheckNow* check_now) {
  // The timer is created only once the first task has started, so its first
  // tick falls due one period after that start.
  Clock::TimePoint due = clock.Now() + period;
  task();
  for (;;) {
    Clock::TimePoint now = clock.Now();
    bool requested = check_now != nullptr && check_now->Take();
    if (now >= due) {
      // The tick fell due while the task ran: it waited, and the next run
      // starts now.
      if (stop.stop_requested()) return;
      if (late) late(now - due);
    } else if (requested) {
      // Asked for while the task ran: the next run starts now.
      if (stop.stop_requested()) return;
    } else if (check_now != nullptr) {
      if (!check_now->SleepUntil(clock, due, stop)) return;
      now = clock.Now();
      requested = check_now->Take();
    } else if (!clock.SleepUntil(due, stop)) {
      return;
    } else {
      now = clock.Now();
    }
    if (requested && now < due) {
      // A run asked for between ticks starts the timer over: the check that
      // follows it is a whole period later.
      due = now + period;
    } else {
      // The ticks that fell due since `due` collapse into the one taken now,
      // as a one-slot tick queue would have it; the timer keeps its phase.
      do {
        due += period;
      } while (due <= now);
    }
    task();
  }
}

}  // namespace velbo
