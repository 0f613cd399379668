#include "velbo/logger.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/no_new_threads.h"
#include "tests/support/temp_dir.h"

namespace velbo {
namespace {

std::tm Time(int year, int month, int day, int hour, int min, int sec) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return t;
}

TEST(FormatLogLineTest, HeaderAndLineFeed) {
  static const struct {
    std::tm time;
    const char* message;
    const char* want;
  } kCases[] = {
      {Time(2026, 12, 14, 6, 5, 9), "hello\n", "2026/12/14 06:05:09 hello\n"},
      {Time(2026, 1, 2, 23, 59, 59), "no feed",
       "2026/01/02 23:59:59 no feed\n"},
      {Time(2026, 1, 2, 0, 0, 0), "", "2026/01/02 00:00:00 \n"},
      {Time(2026, 1, 2, 0, 0, 0), "two\n\n", "2026/01/02 00:00:00 two\n\n"},
      {Time(999, 3, 4, 5, 6, 7), "x", "0999/03/04 05:06:07 x\n"},
      {Time(12026, 3, 4, 5, 6, 7), "x", "12026/03/04 05:06:07 x\n"},
      {Time(2026, 5, 6, 7, 8, 9), "公网IP：1.2.3.4，没有变化\n",
       "2026/05/06 07:08:09 公网IP：1.2.3.4，没有变化\n"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want, FormatLogLine(c.time, c.message)) << c.message;
  }
}

TEST(EscapeControlsTest, OnlyControlBytesChange) {
  static const struct {
    std::string in;
    std::string want;
  } kCases[] = {
      {"www", "www"},
      {"", ""},
      {"家.例子", "家.例子"},
      {"a b-c_d~e!\\x41\"'", "a b-c_d~e!\\x41\"'"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\t\r\n", "\\x09\\x0d\\x0a"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"\x1f\x7f", "\\x1f\\x7f"},
      {"\x80\xff\xc2\x85", "\x80\xff\xc2\x85"},  // not control bytes
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want, EscapeControls(c.in)) << c.want;
  }
}

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, n);
  return out;
}

TEST(LoggerTest, ConcurrentLinesNeverMix) {
  FILE* file = std::tmpfile();
  ASSERT_NE(nullptr, file);
  Logger logger(fileno(file));
  const std::string payload(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        logger.Log("thread " + std::to_string(t) + " " + payload + "\n");
      }
    });
  }
  for (auto& th : threads) th.join();

  std::istringstream lines(ReadAll(fileno(file)));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    EXPECT_THAT(line,
                testing::MatchesRegex(
                    "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                    "thread [0-7] x{300}"));
    ++count;
  }
  EXPECT_EQ(8 * 200, count);
  std::fclose(file);
}

constexpr char kHeader[] =
    "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// The lines of `text` with their date and time taken off; a line without
// them is kept whole, so that a test comparing lines sees it.
std::vector<std::string> Messages(const std::string& text) {
  static const std::regex kLine(std::string(kHeader) + "([^\\n]*)");
  std::vector<std::string> messages;
  std::istringstream lines(text);
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    messages.push_back(std::regex_match(line, match, kLine) ? match[1].str()
                                                            : "!" + line);
  }
  return messages;
}

// JOURNAL_STREAM counts only when it names the very file on the descriptor:
// a value inherited by a process whose standard error went elsewhere, or a
// malformed one, gives plain lines.
TEST(IsJournalStreamTest, OnlyTheFileItNames) {
  FILE* file = std::tmpfile();
  FILE* other = std::tmpfile();
  ASSERT_NE(nullptr, file);
  ASSERT_NE(nullptr, other);
  auto name_of = [](FILE* f) {
    struct stat st {};
    EXPECT_EQ(0, fstat(fileno(f), &st));
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  };
  const std::string it = name_of(file);
  EXPECT_TRUE(IsJournalStream(it.c_str(), fileno(file)));
  EXPECT_FALSE(IsJournalStream(it.c_str(), fileno(other)));
  EXPECT_FALSE(IsJournalStream(name_of(other).c_str(), fileno(file)));
  EXPECT_FALSE(IsJournalStream(nullptr, fileno(file)));
  EXPECT_FALSE(IsJournalStream(it.c_str(), 12345)) << "no such descriptor";

  const std::string device = it.substr(0, it.find(':'));
  const std::string inode = it.substr(it.find(':') + 1);
  const std::string kBad[] = {
      "",
      ":",
      device,
      device + ":",
      ":" + inode,
      it + ":",
      it + "x",
      " " + it,
      device + ": " + inode,
      "+" + it,
      "-" + it,
      device + ":" + inode + "0",
      device + ":99999999999999999999999" + inode,
  };
  for (const std::string& value : kBad) {
    EXPECT_FALSE(IsJournalStream(value.c_str(), fileno(file))) << value;
  }
  std::fclose(other);
  std::fclose(file);
}

// Journal lines start with the priority the journal takes off; the text
// after it is the plain line. Plain lines have no prefix.
TEST(LoggerTest, JournalLinesCarryTheirPriority) {
  static const struct {
    Priority priority;
    const char* prefix;
  } kCases[] = {
      {Priority::kError, "<3>"},
      {Priority::kWarning, "<4>"},
      {Priority::kNotice, "<5>"},
      {Priority::kInfo, "<6>"},
  };
  FILE* file = std::tmpfile();
  ASSERT_NE(nullptr, file);
  {
    Logger logger(fileno(file));
    logger.Log("before", Priority::kError);
    logger.SetTarget(LogTarget::kJournal);
    for (const auto& c : kCases) logger.Log("line\n", c.priority);
    logger.SetTarget(LogTarget::kPlain);
    logger.Log("after", Priority::kError);
  }
  std::istringstream lines(ReadAll(fileno(file)));
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(6u, got.size());
  EXPECT_THAT(got[0], testing::MatchesRegex(std::string(kHeader) + "before"));
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_THAT(got[i + 1],
                testing::MatchesRegex(kCases[i].prefix + std::string(kHeader) +
                                      "line"));
  }
  EXPECT_THAT(got[5], testing::MatchesRegex(std::string(kHeader) + "after"));
  std::fclose(file);
}

// A pipe whose read end the test drains when it chooses.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    EXPECT_EQ(0, pipe2(fds, O_CLOEXEC));
    read_fd_ = fds[0];
    write_fd_ = fds[1];
  }
  ~Pipe() {
    CloseWriteEnd();
    if (reader_.joinable()) reader_.join();
    close(read_fd_);
  }

  int write_fd() const { return write_fd_; }
  void CloseWriteEnd() {
    if (write_fd_ >= 0) close(write_fd_);
    write_fd_ = -1;
  }

  // Starts reading everything that comes, until the write end is closed.
  void StartReading() {
    reader_ = std::thread([this] {
      char buf[4096];
      ssize_t n;
      while ((n = read(read_fd_, buf, sizeof buf)) > 0) {
        std::lock_guard<std::mutex> lock(mu_);
        text_.append(buf, static_cast<size_t>(n));
        cv_.notify_all();
      }
    });
  }

  // Waits up to `timeout` for `part` to have come; returns whether it has.
  bool AwaitText(const std::string& part, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout,
                        [&] { return text_.find(part) != std::string::npos; });
  }

  // Everything read, once the write end is closed.
  std::string ReadToEnd() {
    CloseWriteEnd();
    if (reader_.joinable()) reader_.join();
    return text_;
  }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
};

// The pipe is big enough for every line, so nothing waits; each line is in
// the pipe by the time Log() returns, and every byte arrives as it was given.
TEST(LoggerTest, NothingLostAndBytesKeptWhileTheReaderKeepsUp) {
  Pipe pipe;
  ASSERT_GE(fcntl(pipe.write_fd(), F_SETPIPE_SZ, 1 << 20), 1 << 20);
  std::vector<std::string> messages;
  for (int i = 0; i < 2000; ++i) {
    std::string message = "line " + std::to_string(i) + " ";
    // Bytes of every value but the line feed, UTF-8 and not, lengths up to
    // a few hundred bytes (and one line below beyond a pipe's atomic write
    // size).
    for (int j = 0; j < (i * 37) % 600; ++j) {
      const char c = static_cast<char>((i + j * 7) % 256);
      message += c == '\n' ? '.' : c;
    }
    message += "日志";
    messages.push_back(message);
  }
  messages.push_back(std::string(5000, 'x'));
  {
    Logger logger(pipe.write_fd());
    size_t written = 0;
    for (const std::string& message : messages) {
      logger.Log(message);
      written += 20 + message.size() + 1;
      int in_pipe = 0;
      ASSERT_EQ(0, ioctl(pipe.write_fd(), FIONREAD, &in_pipe));
      ASSERT_EQ(written, static_cast<size_t>(in_pipe))
          << "Log() returned before its line was written: " << message;
    }
  }
  pipe.StartReading();
  EXPECT_EQ(messages, Messages(pipe.ReadToEnd()));
}

// Nobody reads the pipe: Log() still returns at once, the lines that do not
// fit are dropped, and once the pipe is read again the next line that gets
// through says how many were lost.
TEST(LoggerTest, StuckReaderLosesLinesButNeverStopsTheCaller) {
  Pipe pipe;
  auto logger = std::make_unique<Logger>(pipe.write_fd());
  constexpr int kLines = 10000;
  const std::string padding(80, '-');
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kLines; ++i) {
    logger->Log("line " + std::to_string(i) + " " + padding);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Liveness, not speed: a blocked Log() would never return at all.
  EXPECT_LT(elapsed, std::chrono::seconds(2));

  // The reader comes back. Until the queue has room again, lines are still
  // dropped, so probe until one arrives.
  pipe.StartReading();
  int probes = 0;
  do {
    logger->Log("probe " + std::to_string(probes));
    ++probes;
  } while (!pipe.AwaitText("probe " + std::to_string(probes - 1) + "\n",
                           std::chrono::milliseconds(200)) &&
           probes < 100);
  logger.reset();
  const std::vector<std::string> got = Messages(pipe.ReadToEnd());

  // The lines that arrived are the first ones, in order, then one notice,
  // then probes; every line logged arrived or is counted in the notice.
  size_t i = 0;
  while (i < got.size() &&
         got[i] == "line " + std::to_string(i) + " " + padding) {
    ++i;
  }
  const size_t first_lines = i;
  EXPECT_GT(first_lines, 0u);
  EXPECT_LT(first_lines, static_cast<size_t>(kLines));
  ASSERT_LT(i, got.size());
  std::smatch match;
  ASSERT_TRUE(std::regex_match(got[i], match,
                               std::regex("\\(([0-9]+) log lines lost\\)")))
      << got[i];
  const size_t lost = std::stoul(match[1].str());
  ++i;
  size_t probes_arrived = 0;
  for (int last_probe = -1; i < got.size(); ++i) {
    ASSERT_TRUE(std::regex_match(got[i], match, std::regex("probe ([0-9]+)")))
        << got[i];
    EXPECT_GT(std::stoi(match[1].str()), last_probe);
    last_probe = std::stoi(match[1].str());
    ++probes_arrived;
  }
  EXPECT_GT(probes_arrived, 0u);
  EXPECT_EQ(kLines + probes, first_lines + lost + probes_arrived);
}

// A stuck reader does not hold up the logger's end either.
TEST(LoggerTest, DestroyedWhileTheReaderIsStuck) {
  Pipe pipe;
  const auto start = std::chrono::steady_clock::now();
  {
    Logger logger(pipe.write_fd());
    for (int i = 0; i < 2000; ++i) logger.Log(std::string(100, 'x'));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // The write the writer was stuck in ends once the pipe is read again.
  pipe.StartReading();
  EXPECT_TRUE(
      pipe.AwaitText(std::string(100, 'x') + "\n", std::chrono::seconds(10)));
}

// The writer thread cannot be made: Log() writes the lines itself, and the
// thread takes over once it can be made.
TEST(LoggerDeathTest, NoThreadForTheWriter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!test_support::ForbidNewThreads()) {
          std::fprintf(stderr, "threads could not be forbidden\n");
          std::exit(1);
        }
        FILE* file = std::tmpfile();
        Logger logger(fileno(file));
        logger.Log("written without a writer thread");
        logger.Log("and again");
        test_support::AllowNewThreads();
        logger.Log("by the writer thread");
        std::string report = "report:";
        for (const std::string& m : Messages(ReadAll(fileno(file)))) {
          report += " [" + m + "]";
        }
        std::fprintf(stderr, "%s\n", report.c_str());
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "report: \\[written without a writer thread\\] \\[and again\\] "
      "\\[by the writer thread\\]\n");
}

// Without a writer thread, a line the full pipe cannot take is counted, and
// in the journal the notice of it carries a warning's priority, the next
// line its own.
TEST(LoggerDeathTest, LostLinesNoticeInTheJournalIsAWarning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int fds[2];
        if (pipe(fds) != 0 || !test_support::ForbidNewThreads()) {
          std::fprintf(stderr, "no pipe, or threads could not be forbidden\n");
          std::exit(1);
        }
        const int flags = fcntl(fds[1], F_GETFL);
        fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
        const std::string chunk(4096, '.');
        while (write(fds[1], chunk.data(), chunk.size()) > 0) {
        }
        while (write(fds[1], ".", 1) > 0) {
        }
        fcntl(fds[1], F_SETFL, flags);
        Logger logger(fds[1]);
        logger.SetTarget(LogTarget::kJournal);
        logger.Log("dropped", Priority::kError);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        char buffer[4096];
        while (read(fds[0], buffer, sizeof buffer) > 0) {
        }
        logger.Log("after", Priority::kNotice);
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        for (char& c : text) {
          if (c == '\n') c = '|';
        }
        std::fprintf(stderr, "report: %s\n", text.c_str());
        // AddressSanitizer's leak check at exit needs a thread of its own.
        test_support::AllowNewThreads();
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      std::string("report: <4>") + kHeader + "\\(1 log lines lost\\)\\|<5>" +
          kHeader + "after\\|\n");
}

// ------------------------------------------------------------ SyslogClient

// A system logger's socket at `path`, of `type`; -1 when it cannot be made.
int BindLogger(const std::string& path, int type) {
  const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
          0 ||
      (type == SOCK_STREAM && listen(fd, 1) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

// What arrives on `fd` within a second, or "".
std::string Receive(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 1000) != 1) return "";
  char buffer[4096];
  const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

std::string Header(int value) {
  return "<" + std::to_string(value) +
         ">[A-Z][a-z]{2} [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
         "velbo\\[" +
         std::to_string(getpid()) + "\\]: ";
}

// One message a datagram; a logger that went away and came back (a restart
// binds a new socket at the same path) gets the next message all the same.
TEST(SyslogClientTest, DatagramsSurviveALoggerRestart) {
  test_support::TempDir dir;
  const std::string path = dir.path() + "/log";
  int logger = BindLogger(path, SOCK_DGRAM);
  ASSERT_GE(logger, 0);
  SyslogClient client(path);
  client.Send(3 * 8 + 5, "first");
  client.Send(3 * 8 + 3, "second line");
  EXPECT_THAT(Receive(logger), testing::MatchesRegex(Header(29) + "first"));
  EXPECT_THAT(Receive(logger),
              testing::MatchesRegex(Header(27) + "second line"));

  close(logger);
  logger = BindLogger(path, SOCK_DGRAM);
  ASSERT_GE(logger, 0);
  client.Send(3 * 8 + 4, "after the restart");
  EXPECT_THAT(Receive(logger),
              testing::MatchesRegex(Header(28) + "after the restart"));
  close(logger);
}

// A logger listening on a stream socket gets each message ended by a NUL.
TEST(SyslogClientTest, StreamMessagesEndWithANul) {
  test_support::TempDir dir;
  const std::string path = dir.path() + "/log";
  const int listener = BindLogger(path, SOCK_STREAM);
  ASSERT_GE(listener, 0);
  SyslogClient client(path);
  client.Send(30, "one");
  const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(connection, 0);
  client.Send(30, "two");
  std::string got;
  for (std::string part; (part = Receive(connection)) != "";) {
    got += part;
    if (std::count(got.begin(), got.end(), '\0') == 2) break;
  }
  const std::size_t end = got.find('\0');
  ASSERT_NE(std::string::npos, end) << got;
  EXPECT_THAT(got.substr(0, end), testing::MatchesRegex(Header(30) + "one"));
  EXPECT_THAT(got.substr(end + 1),
              testing::MatchesRegex(Header(30) + "two" + std::string(1, '\0')));
  close(connection);
  close(listener);
}

// With no logger, messages are dropped at once; the first one sent after a
// logger appears reaches it.
TEST(SyslogClientTest, NoLoggerDropsUntilOneAppears) {
  test_support::TempDir dir;
  const std::string path = dir.path() + "/log";
  SyslogClient client(path);
  client.Send(30, "nobody hears this");
  const int logger = BindLogger(path, SOCK_DGRAM);
  ASSERT_GE(logger, 0);
  client.Send(30, "now someone does");
  EXPECT_THAT(Receive(logger),
              testing::MatchesRegex(Header(30) + "now someone does"));
  close(logger);
}

}  // namespace
}  // namespace velbo
