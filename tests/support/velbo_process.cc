#include "tests/support/velbo_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "tests/support/spawn.h"

namespace test_support {

std::vector<std::string> VelboCommand() {
  std::vector<std::string> command;
  if (const char* emulator = std::getenv("VELBO_E2E_EMULATOR");
      emulator != nullptr && *emulator != '\0') {
    command.push_back(emulator);
  }
  const char* binary = std::getenv("VELBO_E2E_BINARY");
  command.push_back(binary != nullptr && *binary != '\0' ? binary
                                                         : VELBO_BINARY);
  return command;
}

VelboProcess::VelboProcess(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env,
                           bool closed_stdio, bool stuck_stderr) {
  // Detail mode (VELBO_VERBOSE) is chosen by each test, never inherited.
  static const std::set<std::string> kCleared = {
      "HTTP_PROXY",    "http_proxy",   "HTTPS_PROXY",  "https_proxy",
      "NO_PROXY",      "no_proxy",     "ALL_PROXY",    "all_proxy",
      "SSL_CERT_FILE", "SSL_CERT_DIR", "VELBO_VERBOSE"};
  std::vector<std::string> env_strings;
  for (const std::string& entry : test_support::CurrentEnvironment()) {
    if (!kCleared.contains(entry.substr(0, entry.find('=')))) {
      env_strings.push_back(entry);
    }
  }
  for (const auto& [name, value] : env)
    env_strings.push_back(name + "=" + value);

  std::vector<std::string> argv_strings = VelboCommand();
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());

  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) std::abort();
  if (stuck_stderr) {
    // Filled without blocking, then made blocking again, as a pipe whose
    // reader went away without closing it is to the writer.
    const int flags = fcntl(err[1], F_GETFL);
    fcntl(err[1], F_SETFL, flags | O_NONBLOCK);
    const std::string filler(4096, '.');
    for (;;) {
      ssize_t n = write(err[1], filler.data(), filler.size());
      if (n <= 0) break;
      stuck_bytes_ += static_cast<size_t>(n);
    }
    fcntl(err[1], F_SETFL, flags);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (closed_stdio) {
    posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  }
  // The test process may ignore SIGPIPE; the daemon starts with defaults.
  pid_ = test_support::Spawn(argv_strings, env_strings, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  out_reader_ = std::thread([this, fd = out[0]] { Read(fd, &stdout_); });
  if (stuck_stderr) {
    stuck_fd_ = err[0];
  } else {
    err_reader_ = std::thread([this, fd = err[0]] { Read(fd, &stderr_); });
  }
}

void VelboProcess::ReadStderr() {
  if (stuck_fd_ < 0) return;
  err_reader_ = std::thread([this, fd = stuck_fd_, skip = stuck_bytes_] {
    Read(fd, &stderr_, skip);
  });
  stuck_fd_ = -1;
  stuck_bytes_ = 0;
}

VelboProcess::~VelboProcess() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(30));
  }
  if (stuck_fd_ >= 0) close(stuck_fd_);
  WaitForOutputEnd();
}

void VelboProcess::WaitForOutputEnd() {
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

void VelboProcess::Read(int fd, std::string* out, size_t skip) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size_t dropped = std::min(skip, static_cast<size_t>(n));
    skip -= dropped;
    std::lock_guard<std::mutex> lock(mu_);
    out->append(buf + dropped, static_cast<size_t>(n) - dropped);
    cv_.notify_all();
  }
  close(fd);
}

std::string VelboProcess::Stdout() {
  std::lock_guard<std::mutex> lock(mu_);
  return stdout_;
}

std::string VelboProcess::Stderr() {
  std::lock_guard<std::mutex> lock(mu_);
  return stderr_;
}

std::vector<std::string> VelboProcess::LogMessages() {
  const std::string text = Stderr();
  std::vector<std::string> lines;
  for (size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos;
       pos = end + 1) {
    // "YYYY/MM/DD hh:mm:ss " is 20 bytes.
    lines.push_back(end - pos >= 20 ? text.substr(pos + 20, end - pos - 20)
                                    : text.substr(pos, end - pos));
  }
  return lines;
}

bool VelboProcess::WaitForLogLines(size_t n, std::chrono::seconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    size_t lines = 0;
    for (char c : stderr_) lines += c == '\n';
    return lines >= n;
  });
}

std::optional<int> VelboProcess::Wait(std::chrono::seconds timeout) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = wait4(pid_, &status, WNOHANG, &usage_);
    if (r == pid_) {
      status_ = status;
      return status_;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void VelboProcess::Kill(int signal) {
  if (pid_ > 0 && !status_) kill(pid_, signal);
}

}  // namespace test_support
