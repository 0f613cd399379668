#include "velbo/cycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "dnspod/dnspod.h"
#include "tests/peers/address_echo.h"
#include "tests/peers/fake_dnspod.h"
#include "tests/peers/http_server.h"

namespace velbo {
namespace {

using peers::AaaaRecord;
using peers::AddressEcho;
using peers::ARecord;
using peers::FakeDnspod;
using peers::HttpServer;
using peers::ScriptedReply;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

constexpr char kToken[] = "13490,6b5976c68aba5b14a0558b77c17c3932";

// Runs cycles against a local address echo and a local fake dnspod::DNSPod over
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

  // Runs one cycle (with `api`, by default the client talking to the fake)
  // and returns the lines it logged, headers stripped.
  std::vector<std::string> Cycle(dnspod::RecordApi* api = nullptr) {
    UpdateDnspodRecord(api != nullptr ? *api : client_, config_, options_);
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
  dnspod::DNSPod client_{kToken, dnspod_server_.url()};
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
  EXPECT_EQ(3u, dnspod_.calls().size())
      << "no dnspod::DNSPod request without a change";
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
  echo_.SetBody("192.0.2.9");
  dnspod_.ScriptUpdate("example.org",
                       ScriptedReply{200, peers::StatusJson("21", "Locked")});
  EXPECT_THAT(
      Cycle(),
      ElementsAre("公网IP：192.0.2.9，域名记录：missing.example.com，刷新失败",
                  "公网IP：192.0.2.9，域名记录：office.example.org，刷新失败"));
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

// ------------------------------------------------------------ detail mode

TEST_F(CycleTest, DetailModeSaysWhyTheProbeFailed) {
  options_.detail = true;
  AddPair("example.com", "home");
  static const struct {
    int status;
    const char* body;
    const char* want;
  } kCases[] = {
      {200, "", "address probe failed: no address in reply"},
      {200, "1.2.3.4:80", "address probe failed: no address in reply"},
      {503, "<html>Service Unavailable</html>",
       "address probe failed: status 503"},
      {404, "", "address probe failed: status 404"},
  };
  for (const auto& c : kCases) {
    echo_.SetStatus(c.status);
    echo_.SetBody(c.body);
    EXPECT_THAT(Cycle(), ElementsAre(c.want)) << c.status << " " << c.body;
  }
  // The status alone never fails a probe: an address in a 503 counts.
  echo_.SetBody("203.0.113.7");
  dnspod_.SetRecords("example.com", {ARecord("11", "home", "203.0.113.7")});
  EXPECT_THAT(Cycle(), ElementsAre("公网IP：203.0.113.7，域名记录："
                                   "home.example.com，刷新成功"));

  // No reply at all: the HTTP client's own words.
  HttpServer gone;
  options_.probe_url = gone.url() + "/";
  gone.Stop();
  std::vector<std::string> lines = Cycle();
  ASSERT_EQ(1u, lines.size());
  EXPECT_THAT(lines[0], testing::StartsWith("address probe failed: "));
  EXPECT_GT(lines[0].size(), std::string("address probe failed: ").size());
  EXPECT_EQ(1u, dnspod_.call_count("/Record.List"));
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
  } kCases[] = {
      {"listing refused",
       ScriptedReply{200, peers::StatusJson("-1", "Login failed")},
       {},
       {},
       "Record.List: status code \"-1\", message \"Login failed\""},
      {"listing refused without a message",
       ScriptedReply{200, "{\"status\":{\"code\":\"10\"}}"},
       {},
       {},
       "Record.List: status code \"10\", message \"\""},
      {"listing not JSON",
       ScriptedReply{500, "<html>oops</html>"},
       {},
       {},
       "Record.List: status 500: json: unexpected character at offset 0"},
      {"no such record",
       {},
       {ARecord("11", "www", "198.51.100.1")},
       {},
       "no A record named \"home\""},
      {"record without id",
       {},
       {ARecord("", "home", "198.51.100.1")},
       {},
       "A record \"home\" has no id"},
      {"update refused",
       {},
       {ARecord("11", "home", "198.51.100.1")},
       ScriptedReply{200, peers::StatusJson("8", "Record id invalid")},
       "Record.Ddns: status code \"8\", message \"Record id invalid\""},
      {"update refused, message of the wrong type",
       {},
       {ARecord("11", "home", "198.51.100.1")},
       ScriptedReply{200, "{\"status\":{\"code\":\"8\",\"message\":[1]}}"},
       "Record.Ddns: status code \"8\", message \"\""},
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
       "Record.List: status code \"-1\", message \"bad\\n2026/01/01 fake\""},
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
       "***\""},
      {"echoed request body",
       ScriptedReply{200,
                     peers::StatusJson(
                         "-1", std::string("login_token=13490%2C") + secret)},
       {},
       {},
       "Record.List: status code \"-1\", message \"login_token=***\""},
      {"echoed credential in the update's code",
       {},
       {ARecord("11", "home", "198.51.100.1")},
       ScriptedReply{200, peers::StatusJson(secret, "")},
       "Record.Ddns: status code \"***\", message \"\""},
  };
  AddPair("example.com", "home");
  for (const auto& c : kCases) {
    dnspod_.ClearScripts("example.com");
    if (c.listing) dnspod_.ScriptListing("example.com", *c.listing);
    if (c.update) dnspod_.ScriptUpdate("example.com", *c.update);
    dnspod_.SetRecords("example.com", c.records);
    const std::vector<std::string> lines = Cycle();
    EXPECT_THAT(lines,
                ElementsAre("公网IP：203.0.113.7，域名记录：home.example."
                            "com，刷新失败：" +
                            c.reason))
        << c.label;
    for (const std::string& line : lines) {
      EXPECT_THAT(line, Not(HasSubstr(secret))) << c.label;
      EXPECT_THAT(line, Not(HasSubstr("13490"))) << c.label;
    }
  }
  EXPECT_EQ("", last_ip_.Get());
}

TEST_F(CycleTest, DetailModeNamesTheHttpClientsErrorForDnspod) {
  options_.detail = true;
  AddPair("example.com", "home");
  HttpServer gone;
  dnspod::DNSPod client(kToken, gone.url());
  gone.Stop();
  const std::vector<std::string> lines = Cycle(&client);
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
  EXPECT_THAT(
      Cycle(&api),
      ElementsAre("公网IP：203.0.113.7，域名记录：home.example.com，刷新成功",
                  "公网IP：203.0.113.7，域名记录：lab.example.net，"
                  "刷新失败：Zone.Update: too often"));
  EXPECT_THAT(api.asked, ElementsAre("list example.com home A",
                                     "set example.com home-id A 203.0.113.7",
                                     "list example.net lab A",
                                     "set example.net lab-id A 203.0.113.7"));
  EXPECT_EQ(0u, dnspod_.calls().size());
}

TEST_F(CycleTest, DetailModeLeavesOtherLinesAsTheyAre) {
  options_.detail = true;
  AddPair("example.com", "missing");
  AddPair("example.org", "office");
  dnspod_.SetRecords("example.com", {ARecord("11", "home", "198.51.100.1")});
  dnspod_.SetRecords("example.org", {ARecord("22", "office", "198.51.100.1")});
  EXPECT_THAT(
      Cycle(),
      ElementsAre(
          "公网IP：203.0.113.7，域名记录：missing.example.com，"
          "刷新失败：no A record named \"missing\"",
          "公网IP：203.0.113.7，域名记录：office.example.org，刷新成功"));
  EXPECT_THAT(Cycle(), ElementsAre("公网IP：203.0.113.7，没有变化"));
}

// The same, with an IPv6 address echo of its own and "AAAA" pairs.
class AaaaCycleTest : public CycleTest {
 protected:
  AaaaCycleTest() {
    echo6_server_.SetHandler(echo6_.AsHandler());
    options_.ipv6_probe_url = echo6_server_.url() + "/";
    options_.last_ipv6 = &last_ipv6_;
  }

  void AddAaaaPair(const std::string& domain, const std::string& prefix) {
    config_.DomainList.push_back(
        DomainConfig{domain, prefix, RecordType::kAaaa});
  }

  AddressEcho echo6_{"2001:DB8:0:0:0:0:0:42\n"};
  HttpServer echo6_server_;
  PublishedIp last_ipv6_;
};

TEST_F(AaaaCycleTest, OnlyAaaaPairsSkipTheOtherProbe) {
  AddAaaaPair("example.com", "nas");
  AddAaaaPair("example.org", "cam");
  dnspod_.SetStateful(true);
  dnspod_.SetRecords("example.com", {AaaaRecord("11", "nas", "2001:db8::1")});
  dnspod_.SetRecords("example.org", {AaaaRecord("22", "cam", "2001:db8::1")});

  EXPECT_THAT(
      Cycle(),
      ElementsAre("公网IP：2001:db8::42，域名记录：nas.example.com，刷新成功",
                  "公网IP：2001:db8::42，域名记录：cam.example.org，刷新成功"));
  EXPECT_EQ(2u, dnspod_.call_count("/Record.Modify"));
  EXPECT_EQ(0u, dnspod_.call_count("/Record.Ddns"));
  EXPECT_EQ("2001:db8::42", last_ipv6_.Get());
  EXPECT_EQ("", last_ip_.Get());

  EXPECT_THAT(Cycle(), ElementsAre("公网IP：2001:db8::42，没有变化"));
  EXPECT_EQ(4u, dnspod_.calls().size())
      << "no dnspod::DNSPod request without a change";

  echo6_.SetBody("2001:db8::43");
  EXPECT_THAT(
      Cycle(),
      ElementsAre("公网IP：2001:db8::43，域名记录：nas.example.com，刷新成功",
                  "公网IP：2001:db8::43，域名记录：cam.example.org，刷新成功"));
  EXPECT_EQ(0u, echo_.request_count()) << "the IPv4 probe was asked";
  EXPECT_EQ(3u, echo6_.request_count());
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

  EXPECT_THAT(
      Cycle(),
      ElementsAre("公网IP：203.0.113.7，域名记录：www.example.com，刷新成功",
                  "公网IP：203.0.113.7，域名记录：home.example.org，刷新成功",
                  "公网IP：2001:db8::42，域名记录：nas.example.com，刷新成功",
                  "公网IP：2001:db8::42，域名记录：cam.example.org，刷新成功"));
  EXPECT_EQ(4u, dnspod_.call_count("/Record.List"));
  EXPECT_EQ(2u, dnspod_.call_count("/Record.Ddns"));
  EXPECT_EQ(1u, dnspod_.call_count("/Record.Modify"));

  // Each half compares with its own last published address.
  EXPECT_THAT(Cycle(), ElementsAre("公网IP：203.0.113.7，没有变化",
                                   "公网IP：2001:db8::42，没有变化"));
  echo_.SetBody("198.51.100.9");
  EXPECT_THAT(
      Cycle(),
      ElementsAre("公网IP：198.51.100.9，域名记录：www.example.com，刷新成功",
                  "公网IP：198.51.100.9，域名记录：home.example.org，刷新成功",
                  "公网IP：2001:db8::42，没有变化"));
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
    last_ip_.Set("");
    EXPECT_THAT(
        Cycle(),
        ElementsAre("公网IP：203.0.113.7，域名记录：www.example.com，刷新成功"))
        << body;
  }
  EXPECT_EQ(0u, dnspod_.call_count("/Record.Modify"));
  EXPECT_EQ("", last_ipv6_.Get());

  // And the other way round.
  echo_.SetBody("<html>502 Bad Gateway</html>");
  echo6_.SetBody("2001:db8::42\n");
  EXPECT_THAT(
      Cycle(),
      ElementsAre("公网IP：2001:db8::42，域名记录：nas.example.com，刷新成功"));

  // A failing AAAA record leaves the A half's published address as it was,
  // and is tried again next cycle while the A half reports no change.
  echo_.SetBody("203.0.113.7");
  echo6_.SetBody("2001:db8::43");
  dnspod_.SetRecords("example.com", {ARecord("11", "www", "203.0.113.7")});
  const std::vector<std::string> want = {
      "公网IP：203.0.113.7，没有变化",
      "公网IP：2001:db8::43，域名记录：nas.example.com，刷新失败"};
  EXPECT_EQ(want, Cycle());
  EXPECT_EQ(want, Cycle());
  EXPECT_EQ("2001:db8::42", last_ipv6_.Get());
}

TEST_F(AaaaCycleTest, DetailModeExplainsTheIpv6Half) {
  options_.detail = true;
  AddAaaaPair("example.com", "nas");
  dnspod_.SetRecords("example.com", {ARecord("11", "nas", "198.51.100.1")});

  // An IPv4 reply cannot go into an "AAAA" record.
  echo6_.SetBody("203.0.113.9\n");
  EXPECT_THAT(Cycle(), ElementsAre("IPv6 address probe failed: no IPv6 "
                                   "address in reply"));
  echo6_.SetBody("2001:db8::42");
  EXPECT_THAT(Cycle(), ElementsAre("公网IP：2001:db8::42，域名记录："
                                   "nas.example.com，刷新失败：no AAAA record "
                                   "named \"nas\""));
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
