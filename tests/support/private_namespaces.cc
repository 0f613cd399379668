#include "tests/support/private_namespaces.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/support/spawn.h"

namespace test_support {
namespace {

constexpr char kInsideVariable[] = "VELBO_TEST_IN_PRIVATE_NAMESPACES";

std::string ErrnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

std::string SelfPath() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "";
}

std::string FindUnshare() {
  for (const char* path : {"/usr/bin/unshare", "/bin/unshare"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

// Runs `argv` with standard output and error going to one pipe, collects
// them until the process closes it or `timeout` passes (then kills it), and
// waits for it.
NamespacedRun RunCapturing(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env,
                           std::chrono::seconds timeout) {
  NamespacedRun run;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    run.output = ErrnoText("pipe");
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  const pid_t pid = Spawn(argv, env, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    run.output = "cannot start " + argv[0];
    return run;
  }
  const auto end = std::chrono::steady_clock::now() + timeout;
  bool killed = false;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
      run.output +=
          "\n(killed after " + std::to_string(timeout.count()) + " s)\n";
    }
    pollfd pfd{fds[0], POLLIN, 0};
    const int ready =
        ::poll(&pfd, 1, killed ? 1000 : static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      if (killed) break;
      continue;
    }
    char buffer[4096];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

}  // namespace

bool InPrivateNamespaces() {
  const char* inside = std::getenv(kInsideVariable);
  return inside != nullptr && *inside != '\0';
}

namespace {

// Makes the copy's outcome the running test's (GTEST_SKIP returns from here).
void ReportCopy(const NamespacedRun& run, std::string_view needed_for) {
  if (!run.started) {
    GTEST_SKIP() << "no private namespaces here, so no " << needed_for
                 << " of the test's own: " << run.output;
  }
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
      << run.output;
  for (std::size_t at = 0, end;
       (end = run.output.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = run.output.substr(at, end - at);
    if (line.starts_with("figure: ")) std::printf("%s\n", line.c_str());
  }
  if (run.output.find("[  SKIPPED ]") != std::string::npos) {
    GTEST_SKIP() << run.output;
  }
}

}  // namespace

bool RanCopyInPrivateNamespaces(std::chrono::seconds timeout,
                                std::string_view needed_for) {
  if (InPrivateNamespaces()) return false;
  ReportCopy(RunInPrivateNamespaces(timeout), needed_for);
  return true;
}

NamespacedRun RunInPrivateNamespaces(std::chrono::seconds timeout) {
  const testing::TestInfo* test =
      testing::UnitTest::GetInstance()->current_test_info();
  const std::string name =
      std::string(test->test_suite_name()) + "." + test->name();
  const std::string unshare = FindUnshare();
  const std::string self = SelfPath();
  if (unshare.empty() || self.empty()) {
    return {false, 0, "no unshare program, or no path to this test binary"};
  }
  std::vector<std::string> env = CurrentEnvironment();
  // The copy runs this one test: a shard setting inherited from a sharded
  // run would give it to another shard, and the copy would run nothing.
  std::erase_if(env, [](const std::string& entry) {
    return entry.starts_with("GTEST_TOTAL_SHARDS=") ||
           entry.starts_with("GTEST_SHARD_INDEX=") ||
           entry.starts_with("GTEST_SHARD_STATUS_FILE=");
  });
  env.push_back(std::string(kInsideVariable) + "=1");
  // Root may make the namespaces directly; anyone else, and root in a
  // container that forbids it, through a user namespace of their own.
  std::vector<std::vector<std::string>> ways;
  if (::geteuid() == 0) ways.push_back({});
  ways.push_back({"--user", "--map-root-user"});
  std::string why;
  for (const std::vector<std::string>& way : ways) {
    std::vector<std::string> argv = {unshare};
    argv.insert(argv.end(), way.begin(), way.end());
    for (const char* arg : {"--mount", "--net", "--"}) argv.push_back(arg);
    for (const std::string& arg :
         {self, "--gtest_filter=" + name, std::string("--gtest_color=no")}) {
      argv.push_back(arg);
    }
    NamespacedRun run = RunCapturing(argv, env, timeout);
    run.started = run.output.find("[ RUN      ] " + name) != std::string::npos;
    if (run.started) return run;
    why += run.output;
  }
  return {false, 0, why};
}

std::string BringLoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ErrnoText("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    error = ErrnoText("SIOCGIFFLAGS lo");
  } else {
    request.ifr_flags |= IFF_UP;
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
      error = ErrnoText("SIOCSIFFLAGS lo");
    }
  }
  ::close(fd);
  return error;
}

std::string BindMount(const std::string& source, const std::string& target) {
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return ErrnoText("mount --bind " + source + " " + target);
  }
  return "";
}

}  // namespace test_support
