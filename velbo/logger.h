// The daemon's log: one line per event, each prefixed with the local date and
// time, written whole so that lines of concurrent update cycles never mix, and
// never waiting long on a reader that does not read.
#ifndef VELBO_LOGGER_H_
#define VELBO_LOGGER_H_

#include <chrono>
#include <cstddef>
#include <ctime>
#include <memory>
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

// How much a line matters, with syslog(3)'s numbers for the same levels. The
// log uses: kError for a record that could not be set, kWarning for what
// else needs a look (a failed probe, a wait that starts, a late cycle, lost
// log lines, settings that leave velbo with nothing to do), kNotice for a
// record set to a new address, kInfo for the no-change line and the other
// settings notes.
enum class Priority {
  kError = 3,
  kWarning = 4,
  kNotice = 5,
  kInfo = 6,
};

// Where a Logger's lines go.
enum class LogTarget {
  // The descriptor, each line as FormatLogLine makes it.
  kPlain,
  // The descriptor, which is the systemd journal: each line is preceded by
  // "<N>", N being its Priority, which the journal takes off and keeps as
  // the line's priority.
  kJournal,
  // The system logger (its socket /dev/log, spoken to as syslog(3) does),
  // ident "velbo" with the process id, facility daemon, at the line's
  // Priority; the message alone, after the logger's own date and time.
  kSyslog,
};

// Whether `journal_stream` (the value of JOURNAL_STREAM, "<device>:<inode>"
// in decimal, or nullptr when unset) names the file open on `fd`: systemd
// sets it when it connects standard output or error to the journal, and a
// process that inherited it but writes elsewhere must not add prefixes.
bool IsJournalStream(const char* journal_stream, int fd);

// The client side of the system logger's socket, spoken to as syslog(3)
// does: one message a datagram (or, when the logger listens on a stream
// socket, each message ended by a NUL), as
// "<facility * 8 + priority>Mmm dd hh:mm:ss velbo[pid]: message" with the
// local time. Connects at the first message and again after a failed send
// (the logger restarted), which is then tried once more; a message no logger
// takes is dropped. Not safe for concurrent use.
class SyslogClient {
 public:
  explicit SyslogClient(std::string path = "/dev/log");
  SyslogClient(const SyslogClient&) = delete;
  SyslogClient& operator=(const SyslogClient&) = delete;
  ~SyslogClient();

  void Send(int facility_and_priority, std::string_view message);

 private:
  bool Connect();
  void Disconnect();

  const std::string path_;
  int fd_ = -1;
  bool stream_ = false;
};

// Writes log lines to a file descriptor, without ever letting a reader that
// stops reading (standard error a pipe nobody empties, a terminal on hold)
// stop the caller.
//
// Lines go through a small queue to one writer thread, which writes each
// whole in one write(2) (more only when the descriptor takes part of it), in
// the order Log() accepted them. Log() returns once its line is written, so
// that under normal conditions a line is out when Log() returns; it stops
// waiting when the writer has spent kStallGrace in one write, and returns at
// once while that write lasts. When the queue is full, lines are dropped and
// counted; the next line that gets through is preceded by the line
// "(N log lines lost)" (with the usual date and time), N being the number
// dropped. Write failures are ignored. (A thread, because the descriptor
// itself cannot be made non-blocking: that flag belongs to the open file
// description, which standard error shares with the shell that started the
// daemon and with every other process writing to it.)
//
// If no writer thread can be made, Log() writes the line itself when poll(2)
// says the descriptor takes data at once (a line longer than the room a pipe
// has left may still wait), and otherwise drops and counts it; each later
// Log() tries to make the thread again.
//
// With LogTarget::kSyslog the writer thread sends to the system logger
// instead, which may block like a write; without a writer thread such lines
// are dropped and counted, since nothing says whether the send would block.
//
// A Logger is safe for concurrent use from multiple threads.
class Logger {
 public:
  // The most lines, and bytes, the queue holds: a few cycles' worth, so that
  // a short hiccup of the reader loses nothing.
  static constexpr std::size_t kQueueMaxLines = 64;
  static constexpr std::size_t kQueueMaxBytes = 64 * 1024;
  // How long Log() waits for a write that does not finish: long enough that
  // a writer merely waiting for a processor is not taken for a stuck one.
  static constexpr std::chrono::milliseconds kStallGrace{250};

  explicit Logger(int fd);
  // Waits for the lines accepted so far to be written, unless the writer is
  // stuck (see kStallGrace): then the lines still queued are dropped, and the
  // writer is left to finish the write it is in on its own.
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Sends the lines logged from now on to `target` (kPlain at first). Meant
  // for start-up, before cycles log: lines queued before stay as they were
  // made.
  void SetTarget(LogTarget target);

  // Logs `message` with the current local date and time, at `priority`.
  void Log(std::string_view message, Priority priority = Priority::kInfo);

  // The process-wide logger on standard error.
  static Logger& StdErr();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velbo

#endif  // VELBO_LOGGER_H_
