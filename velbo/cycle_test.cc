#include "velbo/cycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dnspod/dnspod.h"
#include "tests/peers/address_echo.h"
#include "tests/peers/fake_dnspod.h"
#include "tests/peers/http_server.h"
#include "tests/support/log_lines.h"
#include "tests/support/manual_clock.h"

namespace velbo {
namespace {

using peers::AaaaRecord;
using peers::AddressEcho;
using peers::ARecord;
using peers::DnspodCall;
using peers::FakeDnspod;
using peers::HttpServer;
using peers::ScriptedReply;
using test_support::FailureLine;
using test_support::NoChangeLine;
using test_support::SuccessLine;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

constexpr char kToken[] = "13490,6b5976c68aba5b14a0558b77c17c3932";

using std::chrono::minutes;
using std::chrono::seconds;

// Runs cycles against a local address echo and a local fake DNSPod over
// plain HTTP, on a clock the test moves, capturing the log lines without
// their date and time.
class CycleTest : public testing::Test {
 protected:
  CycleTest() {
    echo_server_.SetHandler(echo_.AsHandler());
    dnspod_server_.SetHandler(dnspod_.AsHandler());
    log_file_ = std::tmpfile();
    logger_ = std::make_unique<Logger>(fileno(log_file_));
    config_.Ipv4Echo = {echo_server_.url() + "/"};
    options_.logger = logger_.get();
    options_.clock = &clock_;
    config_.LoginToken = kToken;
  }
  ~CycleTest() override { std::fclose(log_file_); }

  void AddPair(const std::string& domain, const std::string& prefix) {
    config_.DomainList.push_back(DomainConfig{domain, prefix});
  }

  // Forgets what earlier cycles learnt, as a restart would.
  void Restart() { keeper_.reset(); }

  // Runs one cycle (with `api`, by default the client talking to the fake)
  // and returns the lines it logged, headers stripped.
  std::vector<std::string> Cycle(dnspod::RecordApi* api = nullptr) {
    if (keeper_ == nullptr) keeper_ = std::make_unique<Keeper>(config_);
    UpdateDnspodRecord(api != nullptr ? *api : client_, config_, *keeper_,
                       options_);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = pread(fileno(log_file_), buf, sizeof buf, log_offset_)) > 0) {
      text.append(buf, n);
      log_offset_ += n;
    }
    std::vector<std::string> lines;
    for (size_t pos = 0, end; pos < text.size(); pos = end + 1) {
      end = text.find('\n', pos);
      const std::string line = text.substr(pos, end - pos);
      EXPECT_THAT(line, testing::MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} "
                                              "[0-9]{2}:[0-9]{2}:[0-9]{2} .+"));
      lines.push_back(line.substr(std::min<size_t>(20, line.size())));
    }
    return lines;
  }

  // The detail line naming the echo that gave `ip`.
  std::string SourceLine(const std::string& ip = "203.0.113.7") {
    return "IPv4 address " + ip + " from " + echo_server_.url() + "/";
  }

  // `lines` after their first, which must name the echo that gave the
  // address (a detail-mode cycle whose address is new).
  std::vector<std::string> AfterSourceLine(std::vector<std::string> lines) {
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return lines;
    EXPECT_EQ(SourceLine(), lines[0]);
    lines.erase(lines.begin());
    return lines;
  }

  // Moves the clock on by `d`, then runs a cycle.
  std::vector<std::string> CycleAfter(std::chrono::nanoseconds d) {
    clock_.Advance(d);
    return Cycle();
  }

  // The requests the fake answered since the last call.
  std::vector<std::string> NewCalls() {
    std::vector<std::string> out;
    const std::vector<DnspodCall> calls = dnspod_.calls();
    for (; seen_calls_ < calls.size(); ++seen_calls_) {
      const DnspodCall& c = calls[seen_calls_];
      out.push_back(c.path + " " + c.Field("domain").value_or("") +
                    (c.path == "/Record.List"
                         ? ""
                         : " " + c.Field("sub_domain").value_or("")));
    }
    return out;
  }

  AddressEcho echo_{"203.0.113.7\n"};
  FakeDnspod dnspod_;
  HttpServer echo_server_;
  HttpServer dnspod_server_;
  dnspod::DNSPod client_{kToken, dnspod_server_.url()};
  test_support::ManualClock clock_;
  Config config_;
  std::unique_ptr<Keeper> keeper_;
  FILE* log_file_;
  off_t log_offset_ = 0;
  std::unique_ptr<Logger> logger_;
  CycleOptions options_;
  size_t seen_calls_ = 0;
};

TEST_F(CycleTest, FailedProbeLogsNothingAndAsksNoDnspod) {
  AddPair("example.com", "home");
  dnspod_.SetRecords("example.com", {ARecord("1", "home", "198.51.100.1")});
  for (const char* body : {"", "<html>502 Bad Gateway</html>", "1.2.3.4:80"}) {
    echo_.SetBody(body);
    EXPECT_THAT(Cycle(), IsEmpty()) << body;
  }
  EXPECT_EQ(0u, dnspod_.calls().size());
}

TEST_F(CycleTest, FirstCycleUpdatesEveryPairThenReportsNoChange) {
  AddPair("example.com", "home");
  AddPair("example.org", "office");
  dnspod_.SetRecords("example.com", {ARecord("11", "home", "198.51.100.1")});
  // Already correct: counts as a success without an update request.
  dnspod_.SetRecords("example.org", {ARecord("22", "office", "203.0.113.7")});

  EXPECT_THAT(Cycle(),
              ElementsAre(SuccessLine("203.0.113.7", "home.example.com"),
                          SuccessLine("203.0.113.7", "office.example.org")));
  EXPECT_EQ(2u, dnspod_.call_count("/Record.List"));
  EXPECT_EQ(1u, dnspod_.call_count("/Record.Ddns"));

  EXPECT_THAT(CycleAfter(seconds(30)),
              ElementsAre(NoChangeLine("203.0.113.7")));
  // Without a re-check, a record that holds the address is never read again
  // while the address stays the same.
  EXPECT_THAT(CycleAfter(std::chrono::hours(24 * 365)),
              ElementsAre(NoChangeLine("203.0.113.7")));
  EXPECT_EQ(3u, dnspod_.calls().size()) << "DNSPod asked without a change";
}

// One record's one-off failure is tried again on the next cycle, alone: the
// record that took the address is not listed or written again, and no
// "no change" line hides the failed one.
TEST_F(CycleTest, AFailedRecordIsRetriedNextCycleWhileTheOtherIsNotTouched) {
  AddPair("example.com", "www");
  AddPair("example.org", "office");
  dnspod_.SetStateful(true);
  dnspod_.SetRecords("example.com", {ARecord("11", "www", "198.51.100.1")});
  dnspod_.SetRecords("example.org", {ARecord("22", "office", "198.51.100.1")});
  // A 500 with an error page, once.
  dnspod_.QueueListing("example.org", ScriptedReply{500, "<html>oops</html>"});

  EXPECT_THAT(Cycle(),
              ElementsAre(SuccessLine("203.0.113.7", "www.example.com"),
                          FailureLine("203.0.113.7", "office.example.org")));
  EXPECT_THAT(NewCalls(), ElementsAre("/Record.List example.com",
                                      "/Record.Ddns example.com www",
                                      "/Record.List example.org"));

  EXPECT_THAT(CycleAfter(seconds(30)),
              ElementsAre(SuccessLine("203.0.113.7", "office.example.org")));
  EXPECT_THAT(NewCalls(), ElementsAre("/Record.List example.org",
                                      "/Record.Ddns example.org office"));

  EXPECT_THAT(CycleAfter(seconds(30)),
              ElementsAre(NoChangeLine("203.0.113.7")));
  EXPECT_THAT(NewCalls(), IsEmpty());
  EXPECT_EQ("203.0.113.7", dnspod_.Records("example.org")[0].value);
}

// Failures that are nobody's to wait for (an error page, a refusal without
// a known meaning) are tried again on every cycle, each logged again.
TEST_F(CycleTest, FailuresWithoutABackOffAreRetriedEveryCycle) {
  AddPair("example.com", "home");
  AddPair("example.net", "lab");
  dnspod_.ScriptListing("example.com", ScriptedReply{500, "<html>oops</html>"});
  dnspod_.ScriptListing(
      "example.net",
      ScriptedReply{200, peers::StatusJson("3", "Unknown error")});
  const std::vector<std::string> failures = {
      FailureLine("203.0.113.7", "home.example.com"),
      FailureLine("203.0.113.7", "lab.example.net")};
  EXPECT_EQ(failures, Cycle());
  EXPECT_EQ(failures, CycleAfter(seconds(30)));
  EXPECT_EQ(failures, CycleAfter(seconds(30)));
  EXPECT_EQ(6u, dnspod_.call_count("/Record.List"));
}

// A record that is not there waits 5, then 10, 20, 40 and 60 minutes between
// listings, while the others carry on; once it exists it is published.
TEST_F(CycleTest, AMissingRecordWaitsAndIsPublishedOnceItExists) {
  AddPair("example.com", "www");
  AddPair("example.com", "nosuch");
  dnspod_.SetStateful(true);
  dnspod_.SetRecords("example.com", {ARecord("11", "www", "198.51.100.1")});

  EXPECT_THAT(Cycle(),
              ElementsAre(SuccessLine("203.0.113.7", "www.example.com"),
                          FailureLine("203.0.113.7", "nosuch.example.com")));
  NewCalls();
  // Waiting is not "no change": the record does not hold the address.
  for (int waited = 1; waited < 10; ++waited) {
    EXPECT_THAT(CycleAfter(seconds(30)), IsEmpty()) << waited;
  }
  EXPECT_THAT(NewCalls(), IsEmpty());
  EXPECT_THAT(CycleAfter(seconds(30)),
              ElementsAre(FailureLine("203.0.113.7", "nosuch.example.com")))
      << "five minutes after it was found missing";
  EXPECT_THAT(NewCalls(), ElementsAre("/Record.List example.com"));
  EXPECT_THAT(CycleAfter(minutes(10) - seconds(1)), IsEmpty());
  EXPECT_THAT(CycleAfter(seconds(1)),
              ElementsAre(FailureLine("203.0.113.7", "nosuch.example.com")));
  EXPECT_THAT(CycleAfter(minutes(20) - seconds(1)), IsEmpty());
  EXPECT_EQ(1u, NewCalls().size()) << "ten minutes after the second look";

  // The user creates it meanwhile: the next listing finds it.
  dnspod_.SetRecords("example.com", {ARecord("11", "www", "203.0.113.7"),
                                     ARecord("12", "nosuch", "198.51.100.1")});
  EXPECT_THAT(CycleAfter(seconds(1)),
              ElementsAre(SuccessLine("203.0.113.7", "nosuch.example.com")));
  EXPECT_THAT(NewCalls(), ElementsAre("/Record.List example.com",
                                      "/Record.Ddns example.com nosuch"));
  EXPECT_THAT(CycleAfter(seconds(30)),
              ElementsAre(NoChangeLine("203.0.113.7")));
}

// A refused credential: no request with it for 5 minutes after the reply,
// then 10, 20, 40, 60; the cycle that meets the refusal skips its remaining
// requests. DNSPod locks the login after about 30 failures in 5 minutes.
TEST_F(CycleTest, ARefusedLoginPausesEveryRecordAndDoubles) {
  AddPair("example.com", "www");
  AddPair("example.org", "office");
  AddPair("example.net", "lab");
  dnspod_.SetStateful(true);
  for (const char* domain : {"example.com", "example.org", "example.net"}) {
    dnspod_.SetRecords(domain, {ARecord("1", "www", "198.51.100.1"),
                                ARecord("2", "office", "198.51.100.1"),
                                ARecord("3", "lab", "198.51.100.1")});
  }
  dnspod_.ExpectLoginToken("13490,another-token");

  EXPECT_THAT(Cycle(),
              ElementsAre(FailureLine("203.0.113.7", "www.example.com")));
  EXPECT_THAT(NewCalls(), ElementsAre("/Record.List example.com"));
  for (int pause : {5, 10, 20, 40, 60, 60}) {
    EXPECT_THAT(CycleAfter(minutes(pause) - seconds(1)), IsEmpty()) << pause;
    EXPECT_THAT(NewCalls(), IsEmpty()) << pause;
    EXPECT_THAT(CycleAfter(seconds(1)),
                ElementsAre(FailureLine("203.0.113.7", "www.example.com")))
        << pause;
    EXPECT_THAT(NewCalls(), ElementsAre("/Record.List example.com")) << pause;
  }

  // The user fixes the token (velbo would be restarted; the stand-in just
  // starts accepting it): after the pause, every record is published.
  dnspod_.ExpectLoginToken(kToken);
  EXPECT_THAT(CycleAfter(minutes(60)),
              ElementsAre(SuccessLine("203.0.113.7", "www.example.com"),
                          SuccessLine("203.0.113.7", "office.example.org"),
                          SuccessLine("203.0.113.7", "lab.example.net")));
  // An accepted reply starts the pauses over at 5 minutes.
  dnspod_.ExpectLoginToken("13490,another-token");
  echo_.SetBody("203.0.113.8");
  EXPECT_THAT(CycleAfter(seconds(30)),
              ElementsAre(FailureLine("203.0.113.8", "www.example.com")));
  EXPECT_THAT(CycleAfter(minutes(5) - seconds(1)), IsEmpty());
  NewCalls();
  EXPECT_THAT(CycleAfter(seconds(1)),
              ElementsAre(FailureLine("203.0.113.8", "www.example.com")));
}

// A new address ends the waits of the records, which must follow it at once;
// a refused credential stays paused.
TEST_F(CycleTest, AnAddressChangeEndsRecordWaitsButNotALoginPause) {
  AddPair("example.com", "www");
  AddPair("example.com", "nosuch");
  dnspod_.SetRecords("example.com", {ARecord("11", "www", "198.51.100.1")});
  EXPECT_THAT(Cycle(),
              ElementsAre(SuccessLine("203.0.113.7", "www.example.com"),
                          FailureLine("203.0.113.7", "nosuch.example.com")));
  EXPECT_THAT(CycleAfter(seconds(30)), IsEmpty());

  echo_.SetBody("203.0.113.8");
  EXPECT_THAT(CycleAfter(seconds(30)),
              ElementsAre(SuccessLine("203.0.113.8", "www.example.com"),
                          FailureLine("203.0.113.8", "nosuch.example.com")));

  dnspod_.ExpectLoginToken("13490,another-token");
  echo_.SetBody("203.0.113.9");
  EXPECT_THAT(CycleAfter(seconds(30)),
              ElementsAre(FailureLine("203.0.113.9", "www.example.com")));
  NewCalls();
  echo_.SetBody("203.0.113.10");
  EXPECT_THAT(CycleAfter(seconds(30)), IsEmpty());
  EXPECT_THAT(NewCalls(), IsEmpty());
}

// DNSPod's limit codes: a locked domain holds back its record for an hour,
// a limited account every record.
TEST_F(CycleTest, RateLimitsWaitAnHour) {
  AddPair("example.com", "www");
  AddPair("example.org", "office");
  dnspod_.SetRecords("example.com", {ARecord("11", "www", "198.51.100.1")});
  dnspod_.SetRecords("example.org", {ARecord("22", "office", "198.51.100.1")});
  dnspod_.ScriptUpdate(
      "example.com",
      ScriptedReply{200, peers::StatusJson("21", "Domain locked")});
  EXPECT_THAT(Cycle(),
              ElementsAre(FailureLine("203.0.113.7", "www.example.com"),
                          SuccessLine("203.0.113.7", "office.example.org")));
  dnspod_.ClearScripts("example.com");
  EXPECT_THAT(CycleAfter(minutes(60) - seconds(1)), IsEmpty());
  EXPECT_THAT(CycleAfter(seconds(1)),
              ElementsAre(SuccessLine("203.0.113.7", "www.example.com")));

  echo_.SetBody("203.0.113.8");
  dnspod_.ScriptListing("example.com",
                        ScriptedReply{200, peers::StatusJson("-2", "limit")});
  EXPECT_THAT(CycleAfter(seconds(30)),
              ElementsAre(FailureLine("203.0.113.8", "www.example.com")));
  dnspod_.ClearScripts("example.com");
  NewCalls();
  EXPECT_THAT(CycleAfter(minutes(60) - seconds(1)), IsEmpty());
  EXPECT_THAT(NewCalls(), IsEmpty());
  EXPECT_THAT(CycleAfter(seconds(1)),
              ElementsAre(SuccessLine("203.0.113.8", "www.example.com"),
                          SuccessLine("203.0.113.8", "office.example.org")));
}

// With "recheck", a record that holds the address is listed again that long
// after its last successful listing: put back when someone changed it, left
// alone (no write, which DNSPod counts against the record) when it is right.
TEST_F(CycleTest, RecheckRestoresAChangedRecordAndWritesNothingOtherwise) {
  config_.Recheck = minutes(10);
  AddPair("example.com", "www");
  AddPair("example.org", "office");
  dnspod_.SetStateful(true);
  dnspod_.SetRecords("example.com", {ARecord("11", "www", "198.51.100.1")});
  dnspod_.SetRecords("example.org", {ARecord("22", "office", "198.51.100.1")});
  EXPECT_EQ(2u, Cycle().size());
  NewCalls();

  // Changed in the console behind velbo's back.
  dnspod_.SetRecords("example.com", {ARecord("11", "www", "192.0.2.1")});
  EXPECT_THAT(CycleAfter(minutes(10) - seconds(1)),
              ElementsAre(NoChangeLine("203.0.113.7")));
  EXPECT_THAT(NewCalls(), IsEmpty());
  // The re-check makes requests, so the success lines stand in for the
  // no-change line.
  EXPECT_THAT(CycleAfter(seconds(1)),
              ElementsAre(SuccessLine("203.0.113.7", "www.example.com"),
                          SuccessLine("203.0.113.7", "office.example.org")));
  EXPECT_THAT(NewCalls(), ElementsAre("/Record.List example.com",
                                      "/Record.Ddns example.com www",
                                      "/Record.List example.org"));
  EXPECT_EQ("203.0.113.7", dnspod_.Records("example.com")[0].value);

  // Spelled otherwise, it is the same address: nothing is written.
  dnspod_.SetRecords("example.org", {ARecord("22", "office", "203.0.113.007")});
  EXPECT_THAT(CycleAfter(minutes(10)),
              ElementsAre(SuccessLine("203.0.113.7", "www.example.com"),
                          SuccessLine("203.0.113.7", "office.example.org")));
  EXPECT_THAT(NewCalls(), ElementsAre("/Record.List example.com",
                                      "/Record.List example.org"));

  // A record deleted meanwhile is missing again, and waits.
  dnspod_.SetRecords("example.org", {});
  EXPECT_THAT(CycleAfter(minutes(10)),
              ElementsAre(SuccessLine("203.0.113.7", "www.example.com"),
                          FailureLine("203.0.113.7", "office.example.org")));
  EXPECT_THAT(CycleAfter(seconds(30)), IsEmpty());
}

// ------------------------------------------------------------ detail mode

TEST_F(CycleTest, DetailModeSaysWhyTheProbeFailed) {
  options_.detail = true;
  AddPair("example.com", "home");
  static const struct {
    int status;
    const char* body;
    const char* want;
  } kCases[] = {
      {200, "", "no address in reply"},
      {200, "1.2.3.4:80", "no address in reply"},
      {503, "<html>Service Unavailable</html>", "status 503"},
      {404, "", "status 404"},
  };
  for (const auto& c : kCases) {
    echo_.SetStatus(c.status);
    echo_.SetBody(c.body);
    EXPECT_THAT(Cycle(), ElementsAre("address probe failed: " +
                                     echo_server_.url() + "/: " + c.want))
        << c.status << " " << c.body;
  }
  // The status alone never fails a probe: an address in a 503 counts.
  echo_.SetBody("203.0.113.7");
  dnspod_.SetRecords("example.com", {ARecord("11", "home", "203.0.113.7")});
  EXPECT_THAT(Cycle(), ElementsAre(SourceLine(),
                                   "公网IP：203.0.113.7，域名记录："
                                   "home.example.com，刷新成功"));

  // No reply at all: the HTTP client's own words.
  HttpServer gone;
  config_.Ipv4Echo = {gone.url() + "/"};
  gone.Stop();
  std::vector<std::string> lines = Cycle();
  ASSERT_EQ(1u, lines.size());
  EXPECT_THAT(lines[0], testing::StartsWith("address probe failed: "));
  EXPECT_GT(lines[0].size(), std::string("address probe failed: ").size());
  EXPECT_EQ(1u, dnspod_.call_count("/Record.List"));
}

// The first echo of a list fails in each way an echo can fail; the second
// gives the address, the record gets it, and detail mode names the one that
// failed. The next cycle starts again at the first.
TEST_F(CycleTest, AFailingEchoFallsThroughToTheNext) {
  options_.detail = true;
  AddPair("example.com", "home");
  dnspod_.SetRecords("example.com", {ARecord("11", "home", "198.51.100.1")});
  HttpServer gone;
  const std::string gone_url = gone.url() + "/";
  gone.Stop();
  AddressEcho first_echo{""};
  HttpServer first;
  first.SetHandler(first_echo.AsHandler());
  const std::string first_url = first.url() + "/";
  static const struct {
    const char* label;
    bool refused;
    int status;
    const char* body;
    const char* why;  // the probe's message; "" for the HTTP client's own
  } kCases[] = {
      {"refused", true, 200, "", ""},
      {"500", false, 500, "<html>oops</html>", "status 500"},
      {"junk", false, 200, "hello\n", "no address in reply"},
      {"wrong family", false, 200, "2001:db8::1\n", "no IPv4 address in reply"},
      {"unreachable", false, 200, "10.1.2.3", "address 10.1.2.3 is private"},
  };
  for (const auto& c : kCases) {
    Restart();
    first_echo.SetStatus(c.status);
    first_echo.SetBody(c.body);
    const std::string url = c.refused ? gone_url : first_url;
    config_.Ipv4Echo = {url, echo_server_.url() + "/"};
    const std::vector<std::string> lines = Cycle();
    ASSERT_EQ(3u, lines.size()) << c.label;
    if (*c.why != '\0') {
      EXPECT_EQ("address probe failed: " + url + ": " + c.why, lines[0])
          << c.label;
    } else {
      EXPECT_THAT(lines[0],
                  testing::StartsWith("address probe failed: " + url + ": "))
          << c.label;
    }
    EXPECT_EQ(SourceLine(), lines[1]) << c.label;
    EXPECT_EQ(SuccessLine("203.0.113.7", "home.example.com"), lines[2])
        << c.label;
  }
  // The first echo is asked again first, and once it answers, only it.
  const std::size_t asked = first_echo.request_count();
  const std::size_t asked_second = echo_.request_count();
  EXPECT_THAT(CycleAfter(seconds(30)),
              ElementsAre("address probe failed: " + first_url +
                              ": address 10.1.2.3 is private",
                          NoChangeLine("203.0.113.7")));
  EXPECT_EQ(asked + 1, first_echo.request_count());
  EXPECT_EQ(asked_second + 1, echo_.request_count());
  first_echo.SetBody("203.0.113.7");
  EXPECT_THAT(CycleAfter(seconds(30)),
              ElementsAre("IPv4 address 203.0.113.7 from " + first_url,
                          NoChangeLine("203.0.113.7")));
  EXPECT_EQ(asked_second + 1, echo_.request_count());
}

// Every echo of the list fails: each is named, and no record is asked about.
TEST_F(CycleTest, EveryEchoFailingEndsTheHalf) {
  options_.detail = true;
  AddPair("example.com", "home");
  echo_.SetStatus(503);
  echo_.SetBody("busy");
  config_.Ipv4Echo = {echo_server_.url() + "/a", echo_server_.url() + "/b"};
  EXPECT_THAT(
      Cycle(),
      ElementsAre(
          "address probe failed: " + echo_server_.url() + "/a: status 503",
          "address probe failed: " + echo_server_.url() + "/b: status 503"));
  EXPECT_EQ(0u, dnspod_.calls().size());
  // Default mode says nothing of it.
  options_.detail = false;
  EXPECT_THAT(CycleAfter(seconds(30)), IsEmpty());
}

TEST_F(CycleTest, DetailModeAddsTheReasonToEachFailureLine) {
  options_.detail = true;
  const std::string secret = "6b5976c68aba5b14a0558b77c17c3932";
  static const struct {
    const char* label;
    std::optional<ScriptedReply> listing;
    std::vector<peers::DnspodRecord> records;
    std::optional<ScriptedReply> update;
    std::string reason;
    // The wait note that follows: who waits and why; none when empty.
    std::string wait = "";
  } kCases[] = {
      {"listing refused",
       ScriptedReply{200, peers::StatusJson("-1", "Login failed")},
       {},
       {},
       "Record.List: status code \"-1\", message \"Login failed\"",
       "all records wait: login refused"},
      {"listing refused without a message",
       ScriptedReply{200, "{\"status\":{\"code\":\"10\"}}"},
       {},
       {},
       "Record.List: status code \"10\", message \"\"",
       "home.example.com waits: record missing"},
      {"listing not JSON",
       ScriptedReply{500, "<html>oops</html>"},
       {},
       {},
       "Record.List: status 500: json: unexpected character at offset 0"},
      {"no such record",
       {},
       {ARecord("11", "www", "198.51.100.1")},
       {},
       "no A record named \"home\"",
       "home.example.com waits: record missing"},
      {"record without id",
       {},
       {ARecord("", "home", "198.51.100.1")},
       {},
       "A record \"home\" has no id",
       "home.example.com waits: record missing"},
      {"update refused",
       {},
       {ARecord("11", "home", "198.51.100.1")},
       ScriptedReply{200, peers::StatusJson("8", "Record id invalid")},
       "Record.Ddns: status code \"8\", message \"Record id invalid\"",
       "home.example.com waits: record missing"},
      {"update refused, message of the wrong type",
       {},
       {ARecord("11", "home", "198.51.100.1")},
       ScriptedReply{200, "{\"status\":{\"code\":\"8\",\"message\":[1]}}"},
       "Record.Ddns: status code \"8\", message \"\"",
       "home.example.com waits: record missing"},
      {"update not JSON",
       {},
       {ARecord("11", "home", "198.51.100.1")},
       ScriptedReply{502, ""},
       "Record.Ddns: status 502: json: unexpected end of text at offset 0"},
      // Remote texts are quoted: a line feed cannot start a forged line.
      {"message with a line feed",
       ScriptedReply{200, peers::StatusJson("-1", "bad\n2026/01/01 fake")},
       {},
       {},
       "Record.List: status code \"-1\", message \"bad\\n2026/01/01 fake\"",
       "all records wait: login refused"},
      // dnspod::DNSPod echoing the credential, whole, in parts or as it was
      // sent.
      {"echoed credential",
       ScriptedReply{200,
                     peers::StatusJson("-1", std::string("token ") + kToken +
                                                 " id 13490"
                                                 " secret " +
                                                 secret)},
       {},
       {},
       "Record.List: status code \"-1\", message \"token *** id *** secret "
       "***\"",
       "all records wait: login refused"},
      {"echoed request body",
       ScriptedReply{200,
                     peers::StatusJson(
                         "-1", std::string("login_token=13490%2C") + secret)},
       {},
       {},
       "Record.List: status code \"-1\", message \"login_token=***\"",
       "all records wait: login refused"},
      {"echoed credential in the update's code",
       {},
       {ARecord("11", "home", "198.51.100.1")},
       ScriptedReply{200, peers::StatusJson(secret, "")},
       "Record.Ddns: status code \"***\", message \"\""},
  };
  AddPair("example.com", "home");
  for (const auto& c : kCases) {
    Restart();
    dnspod_.ClearScripts("example.com");
    if (c.listing) dnspod_.ScriptListing("example.com", *c.listing);
    if (c.update) dnspod_.ScriptUpdate("example.com", *c.update);
    dnspod_.SetRecords("example.com", c.records);
    const std::vector<std::string> lines = AfterSourceLine(Cycle());
    ASSERT_FALSE(lines.empty()) << c.label;
    EXPECT_EQ("公网IP：203.0.113.7，域名记录：home.example.com，刷新失败：" +
                  c.reason,
              lines[0])
        << c.label;
    if (c.wait.empty()) {
      EXPECT_EQ(1u, lines.size()) << c.label;
    } else {
      // "<who> waits: <why>" stands for "<who> waits until hh:mm:ss: <why>".
      const std::size_t colon = c.wait.find(':');
      ASSERT_EQ(2u, lines.size()) << c.label;
      EXPECT_THAT(lines[1], testing::MatchesRegex(
                                c.wait.substr(0, colon) +
                                " until [0-2][0-9]:[0-5][0-9]:[0-6][0-9]" +
                                c.wait.substr(colon)))
          << c.label;
    }
    for (const std::string& line : lines) {
      EXPECT_THAT(line, Not(HasSubstr(secret))) << c.label;
      EXPECT_THAT(line, Not(HasSubstr("13490"))) << c.label;
    }
  }
}

// A wait is noted once, when it starts, with its end in local time; the
// cycles that pass while it lasts say nothing of it.
TEST_F(CycleTest, DetailModeSaysUntilWhenEachWaitLastsOnce) {
  options_.detail = true;
  AddPair("example.com", "www");
  AddPair("example.com", "gone");
  dnspod_.SetRecords("example.com", {ARecord("11", "www", "198.51.100.1")});
  // The end of a wait `d` from now, as the note writes it.
  auto local_time_in = [](std::chrono::seconds d) {
    const std::time_t t = std::chrono::system_clock::to_time_t(
        std::chrono::system_clock::now() + d);
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return std::string(text);
  };
  // Either second, should the clock tick over between the two readings.
  const std::string before = local_time_in(minutes(5));
  std::vector<std::string> lines = AfterSourceLine(Cycle());
  const std::string after = local_time_in(minutes(5));
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(SuccessLine("203.0.113.7", "www.example.com"), lines[0]);
  EXPECT_THAT(lines[1],
              testing::StartsWith(
                  FailureLine("203.0.113.7", "gone.example.com") + "："));
  EXPECT_THAT(lines[2], testing::AnyOf("gone.example.com waits until " +
                                           before + ": record missing",
                                       "gone.example.com waits until " + after +
                                           ": record missing"));
  for (int tick = 1; tick < 10; ++tick) {
    EXPECT_THAT(CycleAfter(seconds(30)), IsEmpty()) << tick;
  }
  lines = CycleAfter(seconds(30));
  ASSERT_EQ(2u, lines.size());
  EXPECT_THAT(lines[1], testing::MatchesRegex(
                            "gone.example.com waits until .*: record missing"));
}

TEST_F(CycleTest, DetailModeNamesTheHttpClientsErrorForDnspod) {
  options_.detail = true;
  AddPair("example.com", "home");
  HttpServer gone;
  dnspod::DNSPod client(kToken, gone.url());
  gone.Stop();
  const std::vector<std::string> lines = AfterSourceLine(Cycle(&client));
  ASSERT_EQ(1u, lines.size());
  EXPECT_THAT(lines[0],
              testing::StartsWith("公网IP：203.0.113.7，域名记录：home."
                                  "example.com，刷新失败：Record.List: "));
  EXPECT_GT(lines[0].size(),
            std::string("公网IP：203.0.113.7，域名记录：home.example.com，"
                        "刷新失败：Record.List: ")
                .size());
}

// Another service's client slots in where DNSPod's was: the cycle only
// lists and changes records through dnspod::RecordApi.
TEST_F(CycleTest, AnyRecordApiServesTheCycle) {
  // Holds one record per name and type; a name listed in `refuse` fails its
  // change with a rate limit.
  class TableApi : public dnspod::RecordApi {
   public:
    base::Error ListRecords(
        const std::string& domain, const std::string& name,
        const std::string& type,
        std::vector<dnspod::ListedRecord>* records) override {
      asked.push_back("list " + domain + " " + name + " " + type);
      records->assign(1, dnspod::ListedRecord{name + "-id", "198.51.100.1",
                                              "default", "0", "600"});
      return base::Error();
    }
    base::Error SetRecordValue(const std::string& domain,
                               const std::string& name, const std::string& type,
                               const dnspod::ListedRecord& record,
                               const std::string& value) override {
      asked.push_back("set " + domain + " " + record.id + " " + type + " " +
                      value);
      if (name == refuse) {
        return base::Error::Failure(base::ErrorKind::kRateLimited,
                                    "Zone.Update: too often");
      }
      return base::Error();
    }
    std::string refuse;
    std::vector<std::string> asked;
  } api;
  api.refuse = "lab";
  options_.detail = true;
  AddPair("example.com", "home");
  AddPair("example.net", "lab");
  const std::vector<std::string> lines = AfterSourceLine(Cycle(&api));
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(SuccessLine("203.0.113.7", "home.example.com"), lines[0]);
  EXPECT_EQ(FailureLine("203.0.113.7", "lab.example.net") +
                "：Zone.Update: too often",
            lines[1]);
  // The service's kind decides the wait, whichever service it is.
  EXPECT_THAT(lines[2], testing::MatchesRegex(
                            "lab.example.net waits until .*: rate limited"));
  EXPECT_THAT(api.asked, ElementsAre("list example.com home A",
                                     "set example.com home-id A 203.0.113.7",
                                     "list example.net lab A",
                                     "set example.net lab-id A 203.0.113.7"));
  EXPECT_THAT(CycleAfter(seconds(30)), IsEmpty());
  EXPECT_EQ(4u, api.asked.size());
  EXPECT_EQ(0u, dnspod_.calls().size());
}

TEST_F(CycleTest, DetailModeLeavesOtherLinesAsTheyAre) {
  options_.detail = true;
  AddPair("example.com", "home");
  AddPair("example.org", "office");
  dnspod_.SetRecords("example.com", {ARecord("11", "home", "198.51.100.1")});
  dnspod_.SetRecords("example.org", {ARecord("22", "office", "203.0.113.7")});
  EXPECT_THAT(
      Cycle(),
      ElementsAre(SourceLine(), SuccessLine("203.0.113.7", "home.example.com"),
                  SuccessLine("203.0.113.7", "office.example.org")));
  EXPECT_THAT(CycleAfter(seconds(30)),
              ElementsAre(NoChangeLine("203.0.113.7")));
}

// The same, with an IPv6 address echo of its own and "AAAA" pairs.
class AaaaCycleTest : public CycleTest {
 protected:
  AaaaCycleTest() {
    echo6_server_.SetHandler(echo6_.AsHandler());
    config_.Ipv6Echo = {echo6_server_.url() + "/"};
  }

  void AddAaaaPair(const std::string& domain, const std::string& prefix) {
    config_.DomainList.push_back(
        DomainConfig{domain, prefix, RecordType::kAaaa});
  }

  AddressEcho echo6_{"2001:DB8:0:0:0:0:0:42\n"};
  HttpServer echo6_server_;
};

TEST_F(AaaaCycleTest, OnlyAaaaPairsSkipTheOtherProbe) {
  AddAaaaPair("example.com", "nas");
  AddAaaaPair("example.org", "cam");
  dnspod_.SetStateful(true);
  dnspod_.SetRecords("example.com", {AaaaRecord("11", "nas", "2001:db8::1")});
  dnspod_.SetRecords("example.org", {AaaaRecord("22", "cam", "2001:db8::1")});

  EXPECT_THAT(Cycle(),
              ElementsAre(SuccessLine("2001:db8::42", "nas.example.com"),
                          SuccessLine("2001:db8::42", "cam.example.org")));
  EXPECT_EQ(2u, dnspod_.call_count("/Record.Modify"));
  EXPECT_EQ(0u, dnspod_.call_count("/Record.Ddns"));

  EXPECT_THAT(CycleAfter(seconds(30)),
              ElementsAre(NoChangeLine("2001:db8::42")));
  EXPECT_EQ(4u, dnspod_.calls().size()) << "DNSPod asked without a change";

  echo6_.SetBody("2001:db8::43");
  EXPECT_THAT(CycleAfter(seconds(30)),
              ElementsAre(SuccessLine("2001:db8::43", "nas.example.com"),
                          SuccessLine("2001:db8::43", "cam.example.org")));
  EXPECT_EQ(0u, echo_.request_count()) << "the IPv4 probe was asked";
  EXPECT_EQ(3u, echo6_.request_count());
}

// Quiet mode: each family logs its no-change line once per address, again
// after a new address was published or a request was made, and never
// because of the other family's lines.
TEST_F(AaaaCycleTest, QuietModeSaysNoChangeOncePerAddressAndFamily) {
  config_.quiet = true;
  AddPair("example.com", "www");
  AddAaaaPair("example.com", "nas");
  dnspod_.SetStateful(true);
  dnspod_.SetRecords("example.com", {ARecord("11", "www", "198.51.100.1"),
                                     AaaaRecord("12", "nas", "2001:db8::1")});

  EXPECT_THAT(Cycle(),
              ElementsAre(SuccessLine("203.0.113.7", "www.example.com"),
                          SuccessLine("2001:db8::42", "nas.example.com")));
  EXPECT_THAT(
      CycleAfter(seconds(30)),
      ElementsAre(NoChangeLine("203.0.113.7"), NoChangeLine("2001:db8::42")));
  EXPECT_THAT(CycleAfter(seconds(30)), IsEmpty());
  EXPECT_THAT(CycleAfter(seconds(30)), IsEmpty());

  // A new IPv4 address: its records are published, and its no-change line
  // comes once more; the IPv6 half stays silent throughout.
  echo_.SetBody("203.0.113.8");
  EXPECT_THAT(CycleAfter(seconds(30)),
              ElementsAre(SuccessLine("203.0.113.8", "www.example.com")));
  EXPECT_THAT(CycleAfter(seconds(30)),
              ElementsAre(NoChangeLine("203.0.113.8")));
  EXPECT_THAT(CycleAfter(seconds(30)), IsEmpty());

  // Back to the first address: it is news again.
  echo_.SetBody("203.0.113.7");
  EXPECT_THAT(CycleAfter(seconds(30)),
              ElementsAre(SuccessLine("203.0.113.7", "www.example.com")));
  EXPECT_THAT(CycleAfter(seconds(30)),
              ElementsAre(NoChangeLine("203.0.113.7")));

  // A failed publication says nothing of no change; its retry publishes,
  // and only then comes the no-change line.
  echo_.SetBody("203.0.113.9");
  dnspod_.QueueListing("example.com", ScriptedReply{500, "<html>oops</html>"});
  EXPECT_THAT(CycleAfter(seconds(30)),
              ElementsAre(FailureLine("203.0.113.9", "www.example.com")));
  EXPECT_THAT(CycleAfter(seconds(30)),
              ElementsAre(SuccessLine("203.0.113.9", "www.example.com")));
  EXPECT_THAT(CycleAfter(seconds(30)),
              ElementsAre(NoChangeLine("203.0.113.9")));
  EXPECT_THAT(CycleAfter(seconds(30)), IsEmpty());
}

TEST_F(AaaaCycleTest, ARecordsFirstThenAaaaEachInFileOrder) {
  AddAaaaPair("example.com", "nas");
  AddPair("example.com", "www");
  AddAaaaPair("example.org", "cam");
  AddPair("example.org", "home");
  dnspod_.SetRecords("example.com", {ARecord("11", "www", "198.51.100.1"),
                                     AaaaRecord("12", "nas", "2001:db8::1")});
  // Already current, spelled otherwise: no change is sent.
  dnspod_.SetRecords("example.org",
                     {ARecord("21", "home", "198.51.100.1"),
                      AaaaRecord("22", "cam", "2001:DB8::0042")});

  EXPECT_THAT(Cycle(),
              ElementsAre(SuccessLine("203.0.113.7", "www.example.com"),
                          SuccessLine("203.0.113.7", "home.example.org"),
                          SuccessLine("2001:db8::42", "nas.example.com"),
                          SuccessLine("2001:db8::42", "cam.example.org")));
  EXPECT_EQ(4u, dnspod_.call_count("/Record.List"));
  EXPECT_EQ(2u, dnspod_.call_count("/Record.Ddns"));
  EXPECT_EQ(1u, dnspod_.call_count("/Record.Modify"));

  // Each half compares with its own address.
  EXPECT_THAT(
      CycleAfter(seconds(30)),
      ElementsAre(NoChangeLine("203.0.113.7"), NoChangeLine("2001:db8::42")));
  echo_.SetBody("198.51.100.9");
  EXPECT_THAT(CycleAfter(seconds(30)),
              ElementsAre(SuccessLine("198.51.100.9", "www.example.com"),
                          SuccessLine("198.51.100.9", "home.example.org"),
                          NoChangeLine("2001:db8::42")));
}

TEST_F(AaaaCycleTest, AFailingHalfLeavesTheOtherAlone) {
  AddPair("example.com", "www");
  AddAaaaPair("example.com", "nas");
  dnspod_.SetRecords("example.com", {ARecord("11", "www", "198.51.100.1"),
                                     AaaaRecord("12", "nas", "2001:db8::1")});
  // Replies of the IPv6 echo that give no IPv6 address end that half alone.
  for (const char* body : {"", "203.0.113.7", "::ffff:203.0.113.7",
                           "<html>503 Service Unavailable</html>"}) {
    echo6_.SetBody(body);
    Restart();
    EXPECT_THAT(Cycle(),
                ElementsAre(SuccessLine("203.0.113.7", "www.example.com")))
        << body;
  }
  EXPECT_EQ(0u, dnspod_.call_count("/Record.Modify"));

  // And the other way round.
  echo_.SetBody("<html>502 Bad Gateway</html>");
  echo6_.SetBody("2001:db8::42\n");
  EXPECT_THAT(CycleAfter(seconds(30)),
              ElementsAre(SuccessLine("2001:db8::42", "nas.example.com")));

  // A failing AAAA record leaves the A half as it was, and is tried again
  // next cycle while the A half reports no change.
  echo_.SetBody("203.0.113.7");
  echo6_.SetBody("2001:db8::43");
  dnspod_.ScriptUpdate("example.com", ScriptedReply{502, "<html>oops</html>"});
  const std::vector<std::string> want = {
      NoChangeLine("203.0.113.7"),
      FailureLine("2001:db8::43", "nas.example.com")};
  EXPECT_EQ(want, CycleAfter(seconds(30)));
  EXPECT_EQ(want, CycleAfter(seconds(30)));
  EXPECT_EQ(3u, dnspod_.call_count("/Record.Modify"));
}

// A record with an interface ID gets the probed /64 prefix joined with it;
// the others get the probed address. The no-change line names the probed
// address, and a new prefix moves the joined record along.
TEST_F(AaaaCycleTest, ASuffixJoinsTheProbedPrefix) {
  AddAaaaPair("example.com", "router");
  config_.DomainList.push_back(
      DomainConfig{"example.com", "cam", RecordType::kAaaa,
                   net::ParseIp("::1234:5678:9abc:def0")});
  dnspod_.SetStateful(true);
  dnspod_.SetRecords("example.com", {AaaaRecord("11", "router", "2001:db8::1"),
                                     AaaaRecord("12", "cam", "2001:db8::1")});
  echo6_.SetBody("2001:db8:1:2:aaaa:bbbb:cccc:dddd\n");
  EXPECT_THAT(
      Cycle(),
      ElementsAre(
          SuccessLine("2001:db8:1:2:aaaa:bbbb:cccc:dddd", "router.example.com"),
          SuccessLine("2001:db8:1:2:1234:5678:9abc:def0", "cam.example.com")));
  EXPECT_THAT(CycleAfter(seconds(30)),
              ElementsAre(NoChangeLine("2001:db8:1:2:aaaa:bbbb:cccc:dddd")));
  echo6_.SetBody("2001:db8:9::5\n");
  EXPECT_THAT(CycleAfter(seconds(30)),
              ElementsAre(SuccessLine("2001:db8:9::5", "router.example.com"),
                          SuccessLine("2001:db8:9:0:1234:5678:9abc:def0",
                                      "cam.example.com")));
  std::vector<std::string> written;
  for (const DnspodCall& call : dnspod_.calls()) {
    if (call.path != "/Record.List") {
      written.push_back(call.Field("sub_domain").value_or("") + " " +
                        call.Field("value").value_or(""));
    }
  }
  EXPECT_THAT(written, ElementsAre("router 2001:db8:1:2:aaaa:bbbb:cccc:dddd",
                                   "cam 2001:db8:1:2:1234:5678:9abc:def0",
                                   "router 2001:db8:9::5",
                                   "cam 2001:db8:9:0:1234:5678:9abc:def0"));
}

TEST_F(AaaaCycleTest, DetailModeExplainsTheIpv6Half) {
  options_.detail = true;
  AddAaaaPair("example.com", "nas");
  dnspod_.SetRecords("example.com", {ARecord("11", "nas", "198.51.100.1")});

  // An IPv4 reply cannot go into an "AAAA" record.
  echo6_.SetBody("203.0.113.9\n");
  EXPECT_THAT(Cycle(),
              ElementsAre("IPv6 address probe failed: " + echo6_server_.url() +
                          "/: no IPv6 address in reply"));
  echo6_.SetBody("2001:db8::42");
  std::vector<std::string> lines = CycleAfter(seconds(30));
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("IPv6 address 2001:db8::42 from " + echo6_server_.url() + "/",
            lines[0]);
  lines.erase(lines.begin());
  EXPECT_EQ(FailureLine("2001:db8::42", "nas.example.com") +
                "：no AAAA record named \"nas\"",
            lines[0]);
  EXPECT_THAT(lines[1], testing::MatchesRegex(
                            "nas.example.com waits until .*: record missing"));
  EXPECT_EQ(0u, dnspod_.call_count("/Record.Modify"));
}

TEST_F(CycleTest, ControlBytesInNamesAreEscapedInTheLog) {
  const std::string prefix("ho\0me\r", 6);
  const std::string domain = "exa\x1b[2Jmple.com";
  AddPair(domain, prefix);
  dnspod_.SetRecords(domain, {ARecord("11", prefix, "198.51.100.1")});
  EXPECT_THAT(Cycle(),
              ElementsAre("公网IP：203.0.113.7，域名记录：ho\\x00me\\x0d."
                          "exa\\x1b[2Jmple.com，刷新成功"));
  // The names themselves go to dnspod::DNSPod unchanged.
  ASSERT_EQ(2u, dnspod_.calls().size());
  EXPECT_EQ(prefix, dnspod_.calls()[1].Field("sub_domain"));
}

}  // namespace
}  // namespace velbo
