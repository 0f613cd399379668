// The program's entry: banner, command line and settings, then the daemon.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/write_all.h"
#include "velbo/command_line.h"
#include "velbo/daemon.h"
#include "velbo/logger.h"
#include "velbo/settings.h"
#include "velbo/welcome.h"

namespace {

// A write to a closed pipe must fail with EPIPE, not kill the process: the
// banner and the log lines ignore their write failures, and the program must
// go on running when its reader has gone away.
void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

// A daemon may be started with standard input, output or error closed. The
// first socket opened would then take that number, and the banner or a log
// line would go into a TLS connection. /dev/null takes the place instead.
void OpenStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int null_fd = open("/dev/null", O_RDWR);
      // open() takes the lowest free number, which is `fd` itself.
      if (null_fd >= 0 && null_fd != fd) close(null_fd);
    }
  }
}

// Detail mode, for finding out why velbo does nothing: on when
// VELBO_VERBOSE is set to a non-empty value other than "0". Read once here;
// the cycles get it as a parameter.
bool DetailModeFromEnvironment() {
  const char* value = std::getenv("VELBO_VERBOSE");
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask.
  velbo::BlockCheckNowSignal();
  OpenStandardDescriptors();
  IgnoreBrokenPipes();

  velbo::Welcome();

  const std::string default_path = velbo::RelativeFile("velbo.ini");
  const std::string_view program =
      argc > 0 && argv[0] != nullptr ? argv[0] : "";
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const velbo::CommandLine command_line =
      velbo::ParseCommandLine(program, args, default_path);
  if (!command_line.proceed) {
    base::WriteAll(STDOUT_FILENO, command_line.output);
    base::WriteAll(STDERR_FILENO, command_line.diagnostics);
    return command_line.exit_status;
  }

  const bool detail = DetailModeFromEnvironment();
  // Lives until the process ends: every update cycle reads it.
  std::vector<std::string> notes;
  const velbo::Config config =
      velbo::GetIniConfig(command_line.settings_path, &notes);
  velbo::Logger& log = velbo::Logger::StdErr();
  if (config.log_to_syslog) {
    log.SetTarget(velbo::LogTarget::kSyslog);
  } else if (velbo::IsJournalStream(std::getenv("JOURNAL_STREAM"),
                                    STDERR_FILENO)) {
    log.SetTarget(velbo::LogTarget::kJournal);
  }
  if (detail) {
    // Settings that leave nothing to do need a look; the rest only explain.
    const velbo::Priority priority =
        config.Empty() ? velbo::Priority::kWarning : velbo::Priority::kInfo;
    for (const std::string& note : notes) log.Log(note, priority);
  } else if (!config.Error.empty()) {
    // A value velbo refuses to run with is said in every mode: a file that
    // asks for something velbo will not do must not look like one it runs.
    log.Log(config.Error, velbo::Priority::kError);
  }
  // A log that cannot go where it was asked to would be lost unseen: say so
  // on standard error whatever the mode, and do not start.
  if (!config.log_refused.empty()) {
    log.Log(config.log_refused, velbo::Priority::kError);
    return 1;
  }
  if (config.Empty()) return 0;

  velbo::RunDaemon(config, detail);
}
