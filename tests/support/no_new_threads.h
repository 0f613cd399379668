// Making thread creation fail, for tests of what code does then. Only for the
// child process of a death test: a process that was root stays "nobody".
#ifndef VELBO_TESTS_SUPPORT_NO_NEW_THREADS_H_
#define VELBO_TESTS_SUPPORT_NO_NEW_THREADS_H_

#include <sys/resource.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace test_support {

inline rlimit& SavedProcessLimit() {
  static rlimit saved{};
  return saved;
}

// Whether a new thread can be made now.
inline bool CanMakeThread() {
  try {
    std::thread([] {}).join();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Lowers the soft limit on the processes (threads included) of this
// process's user to one, so that making a thread fails with EAGAIN, as it
// does when a system runs out of threads. The limit does not bind root, so
// root first becomes the user "nobody" (65534). Returns whether making a
// thread now fails.
inline bool ForbidNewThreads() {
  rlimit& saved = SavedProcessLimit();
  if (getrlimit(RLIMIT_NPROC, &saved) != 0) return false;
  rlimit low = saved;
  low.rlim_cur = 1;
  if (setrlimit(RLIMIT_NPROC, &low) != 0) return false;
  if (CanMakeThread() && geteuid() == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) return false;
  }
  return !CanMakeThread();
}

// Raises the limit ForbidNewThreads() lowered back to what it was.
inline void AllowNewThreads() { setrlimit(RLIMIT_NPROC, &SavedProcessLimit()); }

}  // namespace test_support

#endif  // VELBO_TESTS_SUPPORT_NO_NEW_THREADS_H_
