#include "velbo/logger.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace velbo {

std::string FormatLogLine(const std::tm& local_time, std::string_view message) {
  // Big enough for any int year: "-2147483648/12/31 23:59:59 ".
  char header[40];
  int n = std::snprintf(header, sizeof header, "%04d/%02d/%02d %02d:%02d:%02d ",
                        local_time.tm_year + 1900, local_time.tm_mon + 1,
                        local_time.tm_mday, local_time.tm_hour,
                        local_time.tm_min, local_time.tm_sec);
  std::string line(header, n > 0 ? static_cast<size_t>(n) : 0);
  line.append(message);
  if (message.empty() || message.back() != '\n') line.push_back('\n');
  return line;
}

std::string EscapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// The decimal number at the start of *text, which must hold one that fits;
// *text is left after it.
bool ParseDecimal(std::string_view* text, unsigned long long* value) {
  *value = 0;
  std::size_t n = 0;
  for (; n < text->size() && (*text)[n] >= '0' && (*text)[n] <= '9'; ++n) {
    const unsigned long long digit = (*text)[n] - '0';
    if (*value > (~0ULL - digit) / 10) return false;
    *value = *value * 10 + digit;
  }
  text->remove_prefix(n);
  return n > 0;
}

}  // namespace

bool IsJournalStream(const char* journal_stream, int fd) {
  if (journal_stream == nullptr) return false;
  std::string_view text = journal_stream;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (!ParseDecimal(&text, &device) || !text.starts_with(':')) return false;
  text.remove_prefix(1);
  if (!ParseDecimal(&text, &inode) || !text.empty()) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

namespace {

using Clock = std::chrono::steady_clock;

// The lost-lines notice, without date and time.
std::string LostNotice(std::uint64_t lost) {
  return "(" + std::to_string(lost) + " log lines lost)";
}

// "<N>" for the journal.
std::string JournalPrefix(Priority priority) {
  return "<" + std::to_string(static_cast<int>(priority)) + ">";
}

// Writes all of `text`, waiting for room when the descriptor is non-blocking
// (a flag another process sharing it may have set); gives up on errors.
void WriteWhole(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) return;
    } else {
      return;
    }
  }
}

// Whether `fd` takes data without waiting.
bool Writable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

}  // namespace

SyslogClient::SyslogClient(std::string path) : path_(std::move(path)) {}

SyslogClient::~SyslogClient() { Disconnect(); }

void SyslogClient::Send(int facility_and_priority, std::string_view message) {
  static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char head[64];
  const int n = std::snprintf(
      head, sizeof head,
      "<%d>%.3s %2d %02d:%02d:%02d velbo[%d]: ", facility_and_priority,
      kMonths + 3 * (local.tm_mon % 12), local.tm_mday, local.tm_hour,
      local.tm_min, local.tm_sec, static_cast<int>(getpid()));
  std::string datagram(head, n > 0 ? static_cast<std::size_t>(n) : 0);
  datagram.append(message);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fd_ < 0 && !Connect()) return;
    // A stream carries the NUL that ends each message.
    const std::size_t size = datagram.size() + (stream_ ? 1 : 0);
    if (send(fd_, datagram.c_str(), size, MSG_NOSIGNAL) ==
        static_cast<ssize_t>(size)) {
      return;
    }
    Disconnect();
  }
}

bool SyslogClient::Connect() {
  sockaddr_un address{};
  if (path_.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    fd_ = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address),
                sizeof address) == 0) {
      stream_ = type == SOCK_STREAM;
      return true;
    }
    const bool wrong_type = errno == EPROTOTYPE;
    Disconnect();
    if (!wrong_type) return false;
  }
  return false;
}

void SyslogClient::Disconnect() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

struct Logger::State {
  explicit State(int fd) : fd(fd) {}

  struct Entry {
    // The bytes for the descriptor; for syslog, the message alone.
    std::string text;
    std::uint64_t number;
    // For syslog: the line's priority, and the lines lost before it, which
    // get a notice of their own first.
    bool to_syslog = false;
    Priority priority = Priority::kInfo;
    std::uint64_t lost_before = 0;
  };

  // Hands `entry` to its target.
  void Deliver(const Entry& entry) {
    if (!entry.to_syslog) {
      WriteWhole(fd, entry.text);
      return;
    }
    if (entry.lost_before != 0) {
      syslog_client.Send(LOG_DAEMON | LOG_WARNING,
                         LostNotice(entry.lost_before));
    }
    syslog_client.Send(LOG_DAEMON | static_cast<int>(entry.priority),
                       entry.text);
  }

  const int fd;
  // Used by the writer thread alone.
  SyslogClient syslog_client;
  LogTarget target = LogTarget::kPlain;
  std::mutex mu;
  // The writer waits on `work` for entries; Log() and the destructor wait on
  // `done` for them to be written.
  std::condition_variable work;
  std::condition_variable done;
  std::thread writer;
  bool writer_running = false;
  bool closing = false;
  std::deque<Entry> queue;
  std::size_t queued_bytes = 0;
  // Entries are numbered from 1 as they are accepted; `written` is the
  // number of the last one the writer finished.
  std::uint64_t accepted = 0;
  std::uint64_t written = 0;
  // Whether the writer is inside a write, and since when.
  bool in_write = false;
  Clock::time_point write_started;
  // Lines dropped since the last one that got through.
  std::uint64_t lost = 0;

  // Waits on `done` until `finished` holds or the writer has been stuck in
  // one write for kStallGrace; returns whether `finished` holds.
  template <typename Predicate>
  bool AwaitUnlessStuck(std::unique_lock<std::mutex>& lock,
                        Predicate finished) {
    while (!finished()) {
      if (!in_write) {
        done.wait(lock);
        continue;
      }
      const Clock::time_point stuck_at = write_started + kStallGrace;
      if (Clock::now() >= stuck_at) return false;
      done.wait_until(lock, stuck_at);
    }
    return true;
  }

  void RunWriter() {
    std::unique_lock<std::mutex> lock(mu);
    while (true) {
      work.wait(lock, [&] { return !queue.empty() || closing; });
      if (queue.empty()) break;
      Entry entry = std::move(queue.front());
      queue.pop_front();
      queued_bytes -= entry.text.size();
      in_write = true;
      write_started = Clock::now();
      // Those waiting for the queue to move now wait with a time limit.
      done.notify_all();
      lock.unlock();
      Deliver(entry);
      lock.lock();
      in_write = false;
      written = entry.number;
      done.notify_all();
    }
    writer_running = false;
    done.notify_all();
  }

  // Starts the writer thread unless it runs; returns whether it runs.
  bool StartWriter(const std::shared_ptr<State>& self) {
    if (writer_running) return true;
    try {
      // The thread shares the state, so that a writer stuck past the
      // logger's end still has it.
      writer = std::thread([self] { self->RunWriter(); });
    } catch (const std::system_error&) {
      return false;
    }
    writer_running = true;
    return true;
  }
};

Logger::Logger(int fd) : state_(std::make_shared<State>(fd)) {}

Logger::~Logger() {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mu);
  if (!s.writer.joinable()) return;
  s.closing = true;
  s.work.notify_all();
  if (s.AwaitUnlessStuck(lock, [&] { return !s.writer_running; })) {
    lock.unlock();
    s.writer.join();
    return;
  }
  // The writer finishes the write it is stuck in whenever it can, and then
  // nothing more: the descriptor may be closed by then.
  s.queue.clear();
  s.queued_bytes = 0;
  s.writer.detach();
}

void Logger::SetTarget(LogTarget target) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->target = target;
}

void Logger::Log(std::string_view message, Priority priority) {
  std::time_t now = std::time(nullptr);
  std::tm local_time{};
  localtime_r(&now, &local_time);

  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mu);
  State::Entry entry;
  entry.to_syslog = s.target == LogTarget::kSyslog;
  entry.priority = priority;
  if (entry.to_syslog) {
    // The system logger ends the message itself.
    if (message.ends_with('\n')) message.remove_suffix(1);
    entry.text = std::string(message);
  } else {
    entry.text = FormatLogLine(local_time, message);
    if (s.target == LogTarget::kJournal) {
      entry.text.insert(0, JournalPrefix(priority));
    }
  }
  // Takes the count of lost lines into the entry: a notice line in front of
  // its text, or for syslog a notice of its own.
  auto with_lost_notice = [&] {
    if (s.lost == 0) return;
    if (entry.to_syslog) {
      entry.lost_before = s.lost;
    } else {
      std::string notice = FormatLogLine(local_time, LostNotice(s.lost));
      if (s.target == LogTarget::kJournal) {
        notice.insert(0, JournalPrefix(Priority::kWarning));
      }
      entry.text.insert(0, notice);
    }
    s.lost = 0;
  };
  if (!s.StartWriter(state_)) {
    if (!entry.to_syslog && Writable(s.fd)) {
      with_lost_notice();
      WriteWhole(s.fd, entry.text);
    } else {
      ++s.lost;
    }
    return;
  }
  if (!s.queue.empty() &&
      (s.queue.size() >= kQueueMaxLines ||
       s.queued_bytes + entry.text.size() > kQueueMaxBytes)) {
    ++s.lost;
    return;
  }
  with_lost_notice();
  s.queued_bytes += entry.text.size();
  const std::uint64_t number = ++s.accepted;
  entry.number = number;
  s.queue.push_back(std::move(entry));
  s.work.notify_one();
  s.AwaitUnlessStuck(lock, [&] { return s.written >= number; });
}

Logger& Logger::StdErr() {
  static Logger* logger = new Logger(STDERR_FILENO);
  return *logger;
}

}  // namespace velbo
