// Runs the real velbo executable and checks what start-up writes and how the
// process ends.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/quote.h"
#include "tests/support/banner.h"
#include "tests/support/spawn.h"
#include "tests/support/temp_dir.h"
#include "velbo/build_config.h"

namespace velbo {
namespace {

constexpr char kExe[] = VELBO_EXE;

using test_support::ExpectedBanner;

std::string Usage() {
  const auto dir = std::filesystem::canonical(kExe).parent_path();
  return std::string("Usage of ") + kExe + ":\n  -c string\n    \t (default " +
         base::Quote((dir / "velbo.ini").string()) + ")\n";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// How standard output of the child is set up. kSharedWithStderr sends both
// streams into one file, which shows the order of what was written.
enum class Stdout { kFile, kSharedWithStderr, kClosedPipe, kClosed };

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;
};

class VelboEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These runs check the default bytes; detail mode must not be inherited.
    unsetenv("VELBO_VERBOSE");
    // Nor may the journal's variable of a test run under systemd.
    unsetenv("JOURNAL_STREAM");
  }
  void TearDown() override {
    unsetenv("VELBO_VERBOSE");
    unsetenv("JOURNAL_STREAM");
  }

  // "<device>:<inode>" of the file at `path`, made empty when missing, as
  // JOURNAL_STREAM names a stream. Run() truncates the files it writes but
  // keeps them, so the name still holds for the child's standard error.
  std::string StreamName(const std::string& path) {
    if (access(path.c_str(), F_OK) != 0)
      Write(path.substr(dir_.size() + 1), "");
    struct stat st {};
    EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }

  std::string Write(const std::string& name, const std::string& content) {
    return tmp_.Write(name, content);
  }

  // Runs velbo with `args`, SIGPIPE at its default action as a shell leaves
  // it, and waits for it to end.
  Outcome Run(const std::vector<std::string>& args,
              Stdout out_mode = Stdout::kFile) {
    const std::string out_path = dir_ + "/stdout";
    const std::string err_path = dir_ + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipe_fds[2] = {-1, -1};
    switch (out_mode) {
      case Stdout::kFile:
      case Stdout::kSharedWithStderr:
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        break;
      case Stdout::kClosedPipe:
        if (pipe(pipe_fds) != 0) ADD_FAILURE() << "pipe failed";
        close(pipe_fds[0]);  // nobody will ever read
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
        break;
      case Stdout::kClosed:
        posix_spawn_file_actions_addclose(&actions, 1);
        break;
    }
    if (out_mode == Stdout::kSharedWithStderr) {
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }

    Outcome outcome;
    std::vector<std::string> argv = {kExe};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid =
        test_support::Spawn(argv, test_support::CurrentEnvironment(), &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_fds[1] >= 0) close(pipe_fds[1]);
    if (pid < 0) return outcome;
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) outcome.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) outcome.signal = WTERMSIG(wstatus);
    if (out_mode == Stdout::kFile || out_mode == Stdout::kSharedWithStderr) {
      outcome.out = ReadFile(out_path);
    }
    if (out_mode != Stdout::kSharedWithStderr) outcome.err = ReadFile(err_path);
    return outcome;
  }

  test_support::TempDir tmp_;
  const std::string dir_ = tmp_.path();
};

TEST_F(VelboEntryTest, HelpPrintsBannerThenUsage) {
  for (const char* arg : {"-h", "-help", "--help"}) {
    Outcome got = Run({arg});
    EXPECT_EQ(ExpectedBanner(), got.out) << arg;
    EXPECT_EQ(Usage(), got.err) << arg;
    EXPECT_EQ(2, got.status) << arg;
  }
  Outcome shared = Run({"-h"}, Stdout::kSharedWithStderr);
  EXPECT_EQ(ExpectedBanner() + Usage(), shared.out);
}

TEST_F(VelboEntryTest, VersionFollowsTheBannerOnStandardOutput) {
  for (const char* arg : {"-version", "--version"}) {
    Outcome got = Run({arg});
    EXPECT_EQ(ExpectedBanner() + "velbo " + kVersion + "\n", got.out) << arg;
    EXPECT_EQ("", got.err) << arg;
    EXPECT_EQ(0, got.status) << arg;
  }
}

// A log setting velbo cannot follow stops start-up with one line on standard
// error, in default mode too; the line carries an error priority only when
// JOURNAL_STREAM names standard error itself.
TEST_F(VelboEntryTest, RefusedLogSettingIsAnErrorWithItsPriority) {
  const std::string settings =
      Write("velbo.ini",
            "[common]\nid = 1\ntoken = t\nlog = /var/log/velbo.log\n"
            "[domain<a>]\ndomain = example.com\nprefix = www\n");
  const std::string line =
      "settings: [common] log \"/var/log/velbo.log\" is neither stderr nor "
      "syslog";
  const std::string header =
      "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
  static const struct {
    const char* journal;  // which file JOURNAL_STREAM names; "" = unset
    const char* prefix;
  } kCases[] = {
      {"", ""},
      {"stderr", "<3>"},
      {"stdout", ""},
      {"other", ""},
  };
  for (const auto& c : kCases) {
    unsetenv("JOURNAL_STREAM");
    if (*c.journal != '\0') {
      setenv("JOURNAL_STREAM", StreamName(dir_ + "/" + c.journal).c_str(), 1);
    }
    Outcome got = Run({"-c", settings});
    EXPECT_EQ(ExpectedBanner(), got.out) << c.journal;
    EXPECT_THAT(got.err,
                testing::MatchesRegex(c.prefix + header + "settings: .*\n"))
        << c.journal;
    EXPECT_TRUE(got.err.ends_with(line + "\n")) << got.err;
    EXPECT_EQ(1, got.status) << c.journal;
  }
}

// Detail-mode notes about settings that leave nothing to do are warnings.
TEST_F(VelboEntryTest, DetailNotesInTheJournalAreWarnings) {
  const std::string settings = Write(
      "velbo.ini", "[common]\nid = 1\n[domain<a>]\ndomain = example.com\n");
  setenv("VELBO_VERBOSE", "1", 1);
  setenv("JOURNAL_STREAM", StreamName(dir_ + "/stderr").c_str(), 1);
  Outcome got = Run({"-c", settings});
  EXPECT_EQ(0, got.status);
  EXPECT_THAT(got.err,
              testing::MatchesRegex(
                  "(<4>[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                  "settings: [^\n]*\n)+"));
  EXPECT_THAT(got.err, testing::HasSubstr("settings: [common] lacks token\n"));
}

TEST_F(VelboEntryTest, CommandLineErrors) {
  static const struct {
    std::vector<std::string> args;
    std::string message;
  } kCases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"-c"}, "flag needs an argument: -c"},
      {{"---c"}, "bad flag syntax: ---c"},
  };
  for (const auto& c : kCases) {
    Outcome got = Run(c.args);
    EXPECT_EQ(ExpectedBanner(), got.out) << c.args[0];
    EXPECT_EQ(c.message + "\n" + Usage(), got.err) << c.args[0];
    EXPECT_EQ(2, got.status) << c.args[0];
  }
}

TEST_F(VelboEntryTest, IncompleteSettingsEndQuietly) {
  const std::string pair = "[domain<a>]\ndomain = example.com\nprefix = www\n";
  const std::vector<std::vector<std::string>> kCases = {
      {"-c", dir_ + "/missing.ini"},
      {"-c="},
      {"-c", dir_},
      {"-c", Write("no_pair.ini",
                   "[common]\nid = 1\ntoken = t\n"
                   "[domain<a>]\ndomain = example.com\n")},
      {"-c", Write("no_token.ini", "[common]\nid = 1\n" + pair)},
      {"-c", Write("outside.ini", "id = 1\ntoken = t\n" + pair)},
      // The only domain section has a type that is neither A nor AAAA.
      {"-c", Write("other_type.ini",
                   "[common]\nid = 1\ntoken = t\n" + pair + "type = CNAME\n")},
  };
  for (const auto& args : kCases) {
    Outcome got = Run(args);
    EXPECT_EQ(ExpectedBanner(), got.out) << args.back();
    EXPECT_EQ("", got.err) << args.back();
    EXPECT_EQ(0, got.status) << args.back();
  }
}

// Settings velbo refuses: an interval out of bounds is said in every mode,
// on one log line, and an echo that is not https is said only in detail mode
// (as the other notes are); either way velbo does not start and ends with
// status 0, which a service manager leaves stopped.
TEST_F(VelboEntryTest, RefusedAddressSettingsEndAtStart) {
  const std::string head = "[common]\nid = 1\ntoken = t\n";
  const std::string pair = "[domain<a>]\ndomain = example.com\nprefix = www\n";
  Outcome got = Run({"-c", Write("fast.ini", head + "interval = 5\n" + pair)});
  EXPECT_EQ(ExpectedBanner(), got.out);
  EXPECT_THAT(got.err,
              testing::MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} "
                                    "[0-9]{2}:[0-9]{2}:[0-9]{2} settings: "
                                    "\\[common\\] interval \"5\" is not a "
                                    "whole number of seconds from 30 to "
                                    "86400\n"));
  EXPECT_EQ(0, got.status);

  got = Run({"-c", Write("plain.ini",
                         head + "ipv4_echo = http://echo.example\n" + pair)});
  EXPECT_EQ(ExpectedBanner(), got.out);
  EXPECT_EQ("", got.err);
  EXPECT_EQ(0, got.status);
}

// A settings path that names no regular file, or a file too large to read,
// counts as a file that cannot be read: start-up ends at once with status 0,
// also when the path is a FIFO no one writes to or an endless device.
TEST_F(VelboEntryTest, UnreadableSettingsKindsEndQuietly) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  std::string oversized =
      "[common]\nid = 1\ntoken = t\n"
      "[domain<a>]\ndomain = example.com\nprefix = www\n";
  // Over the 256 KiB a settings file may have.
  while (oversized.size() <= 256 * 1024) {
    oversized += "; " + std::string(60, 'x') + "\n";
  }
  for (const std::string& path :
       {fifo, std::string("/dev/zero"), std::string("/dev/urandom"),
        Write("oversized.ini", oversized)}) {
    Outcome got = Run({"-c", path});
    EXPECT_EQ(ExpectedBanner(), got.out) << path;
    EXPECT_EQ("", got.err) << path;
    EXPECT_EQ(0, got.status) << path;
  }
}

TEST_F(VelboEntryTest, UnwritableStdoutIsIgnored) {
  const std::string missing = dir_ + "/missing.ini";
  for (Stdout mode : {Stdout::kClosedPipe, Stdout::kClosed}) {
    Outcome got = Run({"-c", missing}, mode);
    EXPECT_EQ(0, got.signal) << static_cast<int>(mode);
    EXPECT_EQ(0, got.status) << static_cast<int>(mode);
    EXPECT_EQ("", got.err) << static_cast<int>(mode);

    got = Run({"-h"}, mode);
    EXPECT_EQ(2, got.status) << static_cast<int>(mode);
    EXPECT_EQ(Usage(), got.err) << static_cast<int>(mode);
  }
}

}  // namespace
}  // namespace velbo
