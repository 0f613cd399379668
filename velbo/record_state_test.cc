#include "velbo/record_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velbo {
namespace {

using base::Error;
using base::ErrorKind;
using std::chrono::minutes;

constexpr minutes kNoRecheck{0};

Config TwoFamilies() {
  Config config;
  config.LoginToken = "1,t";
  config.DomainList = {{"example.com", "www"},
                       {"example.com", "home"},
                       {"example.com", "nas", RecordType::kAaaa}};
  return config;
}

Error Failure(ErrorKind kind) { return Error::Failure(kind, "m"); }

class KeeperTest : public testing::Test {
 protected:
  // The time `m` minutes after the start.
  static Clock::TimePoint At(double m) {
    return Clock::TimePoint{} +
           std::chrono::duration_cast<Clock::TimePoint::duration>(
               std::chrono::duration<double, std::ratio<60>>(m));
  }
  // Publishes record `i` at `address` at time `m`.
  void Publish(std::size_t i, const std::string& address, double m) {
    keeper_.Listed(i, At(m));
    keeper_.Published(i, address);
  }

  const Config config_ = TwoFamilies();
  Keeper keeper_{config_};
};

TEST_F(KeeperTest, UnknownRecordsArePublishedKnownOnesLeftAlone) {
  keeper_.Probed(RecordType::kA, "203.0.113.7");
  EXPECT_EQ(Step::kPublish, keeper_.Next(0, "203.0.113.7", At(0), kNoRecheck));
  Publish(0, "203.0.113.7", 0);
  EXPECT_EQ(Step::kNothing, keeper_.Next(0, "203.0.113.7", At(1), kNoRecheck));
  EXPECT_EQ(Step::kNothing,
            keeper_.Next(0, "203.0.113.7", At(100000), kNoRecheck));
  EXPECT_EQ(Step::kPublish, keeper_.Next(1, "203.0.113.7", At(1), kNoRecheck));
  // A failure that is nobody's to wait for: the next cycle tries again.
  for (ErrorKind kind :
       {ErrorKind::kNetwork, ErrorKind::kTimeout, ErrorKind::kMalformedReply,
        ErrorKind::kRefused, ErrorKind::kTooLarge}) {
    EXPECT_FALSE(keeper_.Failed(1, Failure(kind), At(1)).has_value())
        << ErrorKindName(kind);
    EXPECT_EQ(Step::kPublish, keeper_.Next(1, "203.0.113.7", At(1), kNoRecheck))
        << ErrorKindName(kind);
  }
  // A new address: the record that held the old one must follow it.
  keeper_.Probed(RecordType::kA, "203.0.113.8");
  EXPECT_EQ(Step::kPublish, keeper_.Next(0, "203.0.113.8", At(2), kNoRecheck));
}

// Refused logins pause every record for 5, 10, 20, 40, 60, 60 minutes after
// the reply; an accepted reply starts over at 5.
TEST_F(KeeperTest, ARefusedLoginPausesEveryRecordAndDoubles) {
  keeper_.Probed(RecordType::kA, "203.0.113.7");
  keeper_.Probed(RecordType::kAaaa, "2001:db8::42");
  double t = 0;
  for (int want : {5, 10, 20, 40, 60, 60, 60}) {
    const std::optional<Wait> wait =
        keeper_.Failed(0, Failure(ErrorKind::kLoginRefused), At(t));
    ASSERT_TRUE(wait.has_value());
    EXPECT_TRUE(wait->credential);
    EXPECT_EQ(ErrorKind::kLoginRefused, wait->why);
    EXPECT_EQ(At(t + want), wait->until) << want;
    for (std::size_t i : {0, 1, 2}) {
      const std::string ip = i == 2 ? "2001:db8::42" : "203.0.113.7";
      EXPECT_EQ(Step::kWait,
                keeper_.Next(i, ip, At(t + want - 0.01), kNoRecheck))
          << want << " " << i;
      EXPECT_EQ(Step::kPublish, keeper_.Next(i, ip, At(t + want), kNoRecheck))
          << want << " " << i;
    }
    EXPECT_TRUE(keeper_.CredentialWait(At(t + want - 0.01)).has_value());
    EXPECT_FALSE(keeper_.CredentialWait(At(t + want)).has_value());
    t += want;
  }
  // A new address does not lift the pause.
  keeper_.Failed(0, Failure(ErrorKind::kLoginRefused), At(t));
  keeper_.Probed(RecordType::kA, "203.0.113.9");
  EXPECT_EQ(Step::kWait, keeper_.Next(0, "203.0.113.9", At(t + 1), kNoRecheck));

  // Any accepted reply starts the steps over.
  keeper_.Listed(1, At(t + 60));
  const std::optional<Wait> wait =
      keeper_.Failed(0, Failure(ErrorKind::kLoginRefused), At(t + 60));
  ASSERT_TRUE(wait.has_value());
  EXPECT_EQ(At(t + 65), wait->until);
}

TEST_F(KeeperTest, ALimitedAccountPausesEveryRecordAnHour) {
  keeper_.Probed(RecordType::kA, "203.0.113.7");
  for (int round = 0; round < 3; ++round) {
    const double t = round * 60;
    const std::optional<Wait> wait =
        keeper_.Failed(1, Failure(ErrorKind::kAccountLimited), At(t));
    ASSERT_TRUE(wait.has_value());
    EXPECT_TRUE(wait->credential);
    EXPECT_EQ(At(t + 60), wait->until);
    EXPECT_EQ(Step::kWait,
              keeper_.Next(0, "203.0.113.7", At(t + 59), kNoRecheck));
  }
  // It leaves the login steps alone.
  EXPECT_EQ(
      At(185),
      keeper_.Failed(0, Failure(ErrorKind::kLoginRefused), At(180))->until);
}

// A missing record waits 5, 10, 20, 40, 60, 60 minutes on its own; a new
// address ends the wait and starts the steps over.
TEST_F(KeeperTest, AMissingRecordWaitsAloneUntilTheAddressChanges) {
  keeper_.Probed(RecordType::kA, "203.0.113.7");
  Publish(0, "203.0.113.7", 0);
  double t = 0;
  for (int want : {5, 10, 20, 40, 60, 60}) {
    const std::optional<Wait> wait =
        keeper_.Failed(0, Failure(ErrorKind::kRecordMissing), At(t));
    ASSERT_TRUE(wait.has_value());
    EXPECT_FALSE(wait->credential);
    EXPECT_EQ(At(t + want), wait->until);
    EXPECT_EQ(Step::kWait,
              keeper_.Next(0, "203.0.113.7", At(t + want - 0.01), kNoRecheck));
    EXPECT_EQ(Step::kPublish, keeper_.Next(1, "203.0.113.7", At(t), kNoRecheck))
        << "another record waits too";
    EXPECT_FALSE(keeper_.CredentialWait(At(t)).has_value());
    t += want;
  }
  EXPECT_FALSE(keeper_.Holds(0, "203.0.113.7"))
      << "a missing record holds nothing";

  // The other family's new address changes nothing here.
  keeper_.Failed(0, Failure(ErrorKind::kRecordMissing), At(t));
  keeper_.Probed(RecordType::kAaaa, "2001:db8::42");
  EXPECT_EQ(Step::kWait, keeper_.Next(0, "203.0.113.7", At(t), kNoRecheck));
  keeper_.Probed(RecordType::kA, "203.0.113.8");
  EXPECT_EQ(Step::kPublish, keeper_.Next(0, "203.0.113.8", At(t), kNoRecheck));
  EXPECT_EQ(
      At(t + 5),
      keeper_.Failed(0, Failure(ErrorKind::kRecordMissing), At(t))->until);
}

TEST_F(KeeperTest, ARateLimitedRecordWaitsAnHourAlone) {
  keeper_.Probed(RecordType::kA, "203.0.113.7");
  const std::optional<Wait> wait =
      keeper_.Failed(0, Failure(ErrorKind::kRateLimited), At(3));
  ASSERT_TRUE(wait.has_value());
  EXPECT_FALSE(wait->credential);
  EXPECT_EQ(At(63), wait->until);
  EXPECT_EQ(Step::kWait, keeper_.Next(0, "203.0.113.7", At(62.9), kNoRecheck));
  EXPECT_EQ(Step::kPublish, keeper_.Next(0, "203.0.113.7", At(63), kNoRecheck));
  EXPECT_EQ(Step::kPublish, keeper_.Next(1, "203.0.113.7", At(3), kNoRecheck));
}

// With a re-check interval, a record that holds the address is listed again
// that long after its last successful listing, unless something waits.
TEST_F(KeeperTest, RecheckCountsFromTheLastSuccessfulListing) {
  const minutes recheck{15};
  keeper_.Probed(RecordType::kA, "203.0.113.7");
  Publish(0, "203.0.113.7", 0);
  EXPECT_EQ(Step::kNothing, keeper_.Next(0, "203.0.113.7", At(14.9), recheck));
  EXPECT_EQ(Step::kRecheck, keeper_.Next(0, "203.0.113.7", At(15), recheck));
  // A listing that succeeded but found nothing to change counts.
  keeper_.Listed(0, At(15));
  keeper_.Published(0, "203.0.113.7");
  EXPECT_EQ(Step::kNothing, keeper_.Next(0, "203.0.113.7", At(29.9), recheck));
  // A failed listing does not: the next cycle tries again.
  EXPECT_FALSE(keeper_.Failed(0, Failure(ErrorKind::kNetwork), At(30)));
  EXPECT_EQ(Step::kRecheck, keeper_.Next(0, "203.0.113.7", At(30.5), recheck));
  // A paused credential holds re-checks back too.
  keeper_.Failed(0, Failure(ErrorKind::kLoginRefused), At(31));
  EXPECT_EQ(Step::kWait, keeper_.Next(0, "203.0.113.7", At(35), recheck));
  EXPECT_TRUE(keeper_.Holds(0, "203.0.113.7"));
}

}  // namespace
}  // namespace velbo
