#include "velbo/logger.h"

#include <unistd.h>

#include <cstdio>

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

void Logger::Log(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local_time{};
  localtime_r(&now, &local_time);
  const std::string line = FormatLogLine(local_time, message);
  std::lock_guard<std::mutex> lock(mu_);
  // A failed or short write is dropped: the log never stops the daemon.
  [[maybe_unused]] ssize_t written = write(fd_, line.data(), line.size());
}

Logger& Logger::StdErr() {
  static Logger* logger = new Logger(STDERR_FILENO);
  return *logger;
}

}  // namespace velbo
