// Runs the real velbo executable as a child process and watches what it
// writes, for the end-to-end tests and the whole-cycle bench.
#ifndef VELBO_TESTS_SUPPORT_VELBO_PROCESS_H_
#define VELBO_TESTS_SUPPORT_VELBO_PROCESS_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// The executable under test: $VELBO_E2E_BINARY, else the one built beside
// the tests. When $VELBO_E2E_EMULATOR is set (e.g. qemu-mipsel-static) the
// executable runs under it.
std::vector<std::string> VelboCommand();

// A running velbo. Standard output and standard error are collected in the
// background. The destructor kills the process if it still runs.
//
// Not thread-safe except where noted: one test thread drives it.
class VelboProcess {
 public:
  // Starts the executable with `args` after the program name, in an
  // environment made of the current one without the proxy and trust-store
  // variables, plus `env`. With `closed_stdio`, the process starts with its
  // standard input, output and error closed.
  VelboProcess(const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env,
               bool closed_stdio = false);
  ~VelboProcess();
  VelboProcess(const VelboProcess&) = delete;
  VelboProcess& operator=(const VelboProcess&) = delete;

  // What the process wrote so far (safe while the readers run).
  std::string Stdout();
  std::string Stderr();
  // The complete lines of standard error so far, date and time stripped.
  std::vector<std::string> LogMessages();

  // Waits until standard error holds at least `n` complete lines; returns
  // false on time-out.
  bool WaitForLogLines(size_t n, std::chrono::seconds timeout);

  // Waits for the process to end; returns its wait status, or nullopt on
  // time-out.
  std::optional<int> Wait(std::chrono::seconds timeout);
  // Waits until the process's standard output and error have both reached
  // their end (it has ended and left no child holding them), so that Stdout()
  // and Stderr() then hold everything it wrote.
  void WaitForOutputEnd();
  // Sends `signal` to the process.
  void Kill(int signal);

  pid_t pid() const { return pid_; }
  // The resources the process used, valid once Wait() has seen it end.
  const rusage& usage() const { return usage_; }

 private:
  void Read(int fd, std::string* out);

  pid_t pid_ = -1;
  std::optional<int> status_;
  rusage usage_{};
  std::mutex mu_;
  std::condition_variable cv_;
  std::string stdout_;
  std::string stderr_;
  std::thread out_reader_;
  std::thread err_reader_;
};

}  // namespace test_support

#endif  // VELBO_TESTS_SUPPORT_VELBO_PROCESS_H_
