#include "velbo/daemon.h"

#include <gtest/gtest.h>

#include <chrono>

namespace velbo {
namespace {

using std::chrono::milliseconds;

TEST(LateStartNoteTest, SecondsWithOneDecimalRoundedDown) {
  static const struct {
    milliseconds late;
    const char* want;
  } kCases[] = {
      {milliseconds(0),
       "cycle started 0.0 s late: the one before ran past "
       "its tick"},
      {milliseconds(99),
       "cycle started 0.0 s late: the one before ran past "
       "its tick"},
      {milliseconds(2599),
       "cycle started 2.5 s late: the one before ran past "
       "its tick"},
      {milliseconds(65000),
       "cycle started 65.0 s late: the one before ran "
       "past its tick"},
      {milliseconds(3600123),
       "cycle started 3600.1 s late: the one before "
       "ran past its tick"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want, LateStartNote(c.late)) << c.late.count();
  }
}

}  // namespace
}  // namespace velbo
