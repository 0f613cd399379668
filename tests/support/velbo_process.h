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
  // standard input, output and error closed. With `stuck_stderr`, standard
  // error is a pipe filled to the brim before the start that nobody reads
  // until ReadStderr(): a log reader that stopped reading.
  VelboProcess(const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env,
               bool closed_stdio = false, bool stuck_stderr = false);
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
  // Starts reading a stuck standard error; the bytes that filled the pipe
  // before the start are dropped, so Stderr() holds only what the process
  // wrote. Does nothing otherwise.
  void ReadStderr();
  // Sends `signal` to the process.
  void Kill(int signal);

  pid_t pid() const { return pid_; }
  // The resources the process used, valid once Wait() has seen it end.
  const rusage& usage() const { return usage_; }

 private:
  // Appends what `fd` gives to *out until its end, dropping the first `skip`
  // bytes.
  void Read(int fd, std::string* out, size_t skip = 0);

  pid_t pid_ = -1;
  std::optional<int> status_;
  rusage usage_{};
  std::mutex mu_;
  std::condition_variable cv_;
  std::string stdout_;
  std::string stderr_;
  std::thread out_reader_;
  std::thread err_reader_;
  // A stuck standard error's read end and the bytes that fill it; -1 and 0
  // once ReadStderr() took them, or when it is not stuck.
  int stuck_fd_ = -1;
  size_t stuck_bytes_ = 0;
};

}  // namespace test_support

#endif  // VELBO_TESTS_SUPPORT_VELBO_PROCESS_H_
