#include <csignal>
#include <exception>
#include <stdexcept>
#include <thread>

#include "gtest/gtest.h"

namespace {

// An exception that leaves a thread: its message is reported (all but the
// type's name) and the process ends with SIGABRT, as with libstdc++'s own
// handler.
TEST(TerseTerminateDeathTest, ReportsWhatWasThrownAndAborts) {
  static const struct {
    void (*run)();
    const char* want;
  } kCases[] = {
      {[] { throw std::runtime_error("settings gone"); },
       "terminate called after throwing an exception\n  what\\(\\):  settings "
       "gone\n"},
      {[] { throw 42; }, "terminate called after throwing an exception\n"},
      {[] { std::terminate(); },
       "terminate called without an active exception\n"},
  };
  for (const auto& c : kCases) {
    EXPECT_EXIT(
        {
          std::thread t(c.run);
          t.join();
        },
        ::testing::KilledBySignal(SIGABRT), c.want)
        << c.want;
  }
}

}  // namespace
