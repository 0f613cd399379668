#include "velbo/cycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/peers/address_echo.h"
#include "tests/peers/fake_dnspod.h"
#include "tests/peers/http_server.h"

namespace velbo {
namespace {

using peers::AddressEcho;
using peers::ARecord;
using peers::FakeDnspod;
using peers::HttpServer;
using peers::ScriptedReply;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr char kToken[] = "13490,6b5976c68aba5b14a0558b77c17c3932";

// Runs cycles against a local address echo and a local fake DNSPod over
// plain HTTP, capturing the log lines without their date and time.
class CycleTest : public testing::Test {
 protected:
  CycleTest() {
    echo_server_.SetHandler(echo_.AsHandler());
    dnspod_server_.SetHandler(dnspod_.AsHandler());
    log_file_ = std::tmpfile();
    logger_ = std::make_unique<Logger>(fileno(log_file_));
    options_.probe_url = echo_server_.url() + "/";
    options_.logger = logger_.get();
    options_.last_ip = &last_ip_;
    config_.LoginToken = kToken;
  }
  ~CycleTest() override { std::fclose(log_file_); }

  void AddPair(const std::string& domain, const std::string& prefix) {
    config_.DomainList.push_back(DomainConfig{domain, prefix});
  }

  // Runs one cycle and returns the lines it logged, headers stripped.
  std::vector<std::string> Cycle() {
    UpdateDnspodRecord(client_, config_, options_);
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

  AddressEcho echo_{"203.0.113.7\n"};
  FakeDnspod dnspod_;
  HttpServer echo_server_;
  HttpServer dnspod_server_;
  DNSPod client_{kToken, dnspod_server_.url()};
  Config config_;
  PublishedIp last_ip_;
  FILE* log_file_;
  off_t log_offset_ = 0;
  std::unique_ptr<Logger> logger_;
  CycleOptions options_;
};

TEST_F(CycleTest, FailedProbeLogsNothingAndAsksNoDnspod) {
  AddPair("example.com", "home");
  dnspod_.SetRecords("example.com", {ARecord("1", "home", "198.51.100.1")});
  for (const char* body : {"", "<html>502 Bad Gateway</html>", "1.2.3.4:80"}) {
    echo_.SetBody(body);
    EXPECT_THAT(Cycle(), IsEmpty()) << body;
  }
  EXPECT_EQ(0u, dnspod_.calls().size());
  EXPECT_EQ("", last_ip_.Get());
}

TEST_F(CycleTest, FirstCycleUpdatesEveryPairThenReportsNoChange) {
  AddPair("example.com", "home");
  AddPair("example.org", "office");
  dnspod_.SetRecords("example.com", {ARecord("11", "home", "198.51.100.1")});
  // Already correct: counts as a success without an update request.
  dnspod_.SetRecords("example.org", {ARecord("22", "office", "203.0.113.7")});

  EXPECT_THAT(
      Cycle(),
      ElementsAre(
          "公网IP：203.0.113.7，域名记录：home.example.com，刷新成功",
          "公网IP：203.0.113.7，域名记录：office.example.org，刷新成功"));
  EXPECT_EQ("203.0.113.7", last_ip_.Get());
  EXPECT_EQ(2u, dnspod_.call_count("/Record.List"));
  EXPECT_EQ(1u, dnspod_.call_count("/Record.Ddns"));

  EXPECT_THAT(Cycle(), ElementsAre("公网IP：203.0.113.7，没有变化"));
  EXPECT_EQ(3u, dnspod_.calls().size()) << "no DNSPod request without a change";
}

TEST_F(CycleTest, AddressIsRememberedAfterOneSuccess) {
  AddPair("example.com", "missing");  // no such record: fails
  AddPair("example.org", "office");
  dnspod_.SetRecords("example.com", {ARecord("11", "home", "198.51.100.1")});
  dnspod_.SetRecords("example.org", {ARecord("22", "office", "198.51.100.1")});

  EXPECT_THAT(
      Cycle(),
      ElementsAre(
          "公网IP：203.0.113.7，域名记录：missing.example.com，刷新失败",
          "公网IP：203.0.113.7，域名记录：office.example.org，刷新成功"));
  EXPECT_THAT(Cycle(), ElementsAre("公网IP：203.0.113.7，没有变化"));

  // A new address walks every pair again, the failed one included.
  echo_.SetBody("2001:DB8:0:0:1:0:0:1");
  EXPECT_THAT(
      Cycle(),
      ElementsAre(
          "公网IP：2001:db8::1:0:0:1，域名记录：missing.example.com，刷新失败",
          "公网IP：2001:db8::1:0:0:1，域名记录：office.example.org，刷新失败"));
  EXPECT_EQ("203.0.113.7", last_ip_.Get()) << "every pair failed: nothing new";
}

TEST_F(CycleTest, EveryPairFailingIsRetriedNextCycle) {
  AddPair("example.com", "home");
  AddPair("example.net", "lab");
  dnspod_.ScriptListing("example.com", ScriptedReply{500, "<html>oops</html>"});
  dnspod_.ScriptListing(
      "example.net",
      ScriptedReply{200, peers::StatusJson("-1", "Login failed")});
  const std::vector<std::string> failures = {
      "公网IP：203.0.113.7，域名记录：home.example.com，刷新失败",
      "公网IP：203.0.113.7，域名记录：lab.example.net，刷新失败"};
  EXPECT_EQ(failures, Cycle());
  EXPECT_EQ("", last_ip_.Get());
  EXPECT_EQ(failures, Cycle());
  EXPECT_EQ(4u, dnspod_.call_count("/Record.List"));
}

TEST_F(CycleTest, ControlBytesInNamesAreEscapedInTheLog) {
  const std::string prefix("ho\0me\r", 6);
  const std::string domain = "exa\x1b[2Jmple.com";
  AddPair(domain, prefix);
  dnspod_.SetRecords(domain, {ARecord("11", prefix, "198.51.100.1")});
  EXPECT_THAT(Cycle(),
              ElementsAre("公网IP：203.0.113.7，域名记录：ho\\x00me\\x0d."
                          "exa\\x1b[2Jmple.com，刷新成功"));
  // The names themselves go to DNSPod unchanged.
  ASSERT_EQ(2u, dnspod_.calls().size());
  EXPECT_EQ(prefix, dnspod_.calls()[1].Field("sub_domain"));
}

}  // namespace
}  // namespace velbo
