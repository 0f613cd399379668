// The daemon's log: one line per event, each prefixed with the local date and
// time, written whole so that lines of concurrent update cycles never mix.
#ifndef VELBO_LOGGER_H_
#define VELBO_LOGGER_H_

#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

namespace velbo {

// Returns "YYYY/MM/DD hh:mm:ss " followed by `message`, with a line feed
// appended only when `message` does not already end with one. The year has at
// least four digits; the other fields two, with a leading zero.
std::string FormatLogLine(const std::tm& local_time, std::string_view message);

// Returns `text` with each byte below 0x20 and the byte 0x7F written as
// "\x" and two lower-case hexadecimal digits, for names from the settings
// file in log lines: a control byte then cannot cut a line short, forge one
// or reach a terminal as a control sequence. Every other byte, UTF-8
// included, stays exactly as it is.
std::string EscapeControls(std::string_view text);

// Writes log lines to a file descriptor. Each line goes out in a single
// write(2) while the logger's lock is held; write failures are ignored.
//
// A Logger is safe for concurrent use from multiple threads.
class Logger {
 public:
  explicit Logger(int fd) : fd_(fd) {}
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Logs `message` with the current local date and time.
  void Log(std::string_view message);

  // The process-wide logger on standard error.
  static Logger& StdErr();

 private:
  const int fd_;
  std::mutex mu_;
};

}  // namespace velbo

#endif  // VELBO_LOGGER_H_
