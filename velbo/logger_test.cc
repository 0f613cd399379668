#include "velbo/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace velbo
