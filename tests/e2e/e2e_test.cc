// End-to-end tests of the shipped velbo executable, unchanged: its built-in
// endpoints are reached through a local proxy that routes their host names
// to a local HTTPS address echo and a local fake dnspod::DNSPod, and its trust
// store is pointed at a throwaway test CA.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dnspod/api_base.h"
#include "net/limits.h"
#include "tests/peers/address_echo.h"
#include "tests/peers/endpoint.h"
#include "tests/peers/fake_dnspod.h"
#include "tests/peers/fake_tencent.h"
#include "tests/peers/http_server.h"
#include "tests/peers/proxy_server.h"
#include "tests/peers/silent_name_server.h"
#include "tests/peers/test_ca.h"
#include "tests/support/banner.h"
#include "tests/support/listing.h"
#include "tests/support/log_lines.h"
#include "tests/support/private_namespaces.h"
#include "tests/support/settings_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/velbo_process.h"
#include "velbo/build_config.h"
#include "velbo/settings.h"

namespace velbo::e2e {
namespace {

using peers::AaaaRecord;
using peers::AddressEcho;
using peers::ARecord;
using peers::DnspodRecord;
using peers::Endpoint;
using peers::FakeDnspod;
using peers::HttpServer;
using peers::ProxyServer;
using peers::ScriptedReply;
using peers::TestCa;
using std::chrono::seconds;
using test_support::FailureLine;
using test_support::ListingOf;
using test_support::NoChangeLine;
using test_support::SuccessLine;
using test_support::VelboProcess;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

constexpr char kId[] = "13490";
constexpr char kToken[] = "6b5976c68aba5b14a0558b77c17c3932";
constexpr char kTokenOnWire[] =
    "login_token=13490%2C6b5976c68aba5b14a0558b77c17c3932";
// The default line's name, as dnspod::DNSPod lists it and as it goes back on
// the wire.
constexpr char kLineOnWire[] = "record_line=%E9%BB%98%E8%AE%A4";

// The built-in endpoint URL `url`, which the build settings make well-formed.
Endpoint EndpointOf(std::string_view url) {
  Endpoint e;
  EXPECT_TRUE(ParseEndpoint(url, &e)) << url;
  return e;
}

// Long enough for a first cycle, even under an emulator or a sanitizer.
constexpr seconds kFirstCycle{25};

// `text` (a settings file from test_support::SettingsText) with its echo
// lists pinned to the build-time URLs, which the proxy routes to the local
// echoes: a failing echo is then the last one, not followed by the other
// built-in ones (BuiltInEchoesFallThrough tests those).
std::string PinnedEchoes(std::string text) {
  const std::string pins = std::string("ipv4_echo = ") + publicIpProbeUrl +
                           "\nipv6_echo = " + publicIpv6ProbeUrl + "\n";
  const size_t section = text.find("\n[");
  text.insert(section == std::string::npos ? text.size() : section + 1, pins);
  return text;
}

// The detail line naming the IPv4 echo as the source of `ip`.
std::string FromEcho(const std::string& ip = "203.0.113.7") {
  return "IPv4 address " + ip + " from " + publicIpProbeUrl;
}

// The detail line of a failed IPv4 echo.
std::string EchoFailed(const std::string& why) {
  return std::string("address probe failed: ") + publicIpProbeUrl + ": " + why;
}
// From start until the second cycle's line: the 30-second period plus slack.
constexpr seconds kSecondCycle{55};

class EndToEndTest : public testing::Test {
 protected:
  EndToEndTest()
      : probe_(EndpointOf(publicIpProbeUrl)),
        api_(EndpointOf(dnspod::dnspodApiBase)),
        echo_server_(ServerFor(ca_, probe_)),
        dnspod_server_(ServerFor(ca_, api_)) {
    EXPECT_TRUE(ca_.WriteCertFile(CaFile()).ok());
    echo_server_->SetHandler(echo_.AsHandler());
    dnspod_server_->SetHandler(dnspod_.AsHandler());
    dnspod_.ExpectLoginToken(std::string(kId) + "," + kToken);
    proxy_.AddRoute(probe_.authority, echo_server_->port());
    proxy_.AddRoute(api_.authority, dnspod_server_->port());
  }

  ~EndToEndTest() override { velbo_.reset(); }

  std::string CaFile() const { return (dir_ / "ca.pem").string(); }

  // Writes the settings file with the credential and the given
  // (domain, prefix) pairs.
  std::string WriteSettings(
      const std::vector<std::pair<std::string, std::string>>& pairs) {
    return tmp_.Write("velbo.ini", PinnedEchoes(test_support::SettingsText(
                                       kId, kToken, pairs)));
  }

  void Start(const std::string& settings, const std::string& ca_file = "",
             bool closed_stdio = false) {
    std::map<std::string, std::string> env = {
        {"HTTPS_PROXY", proxy_.url()},
        {"HTTP_PROXY", proxy_.url()},
        {"SSL_CERT_FILE", ca_file.empty() ? CaFile() : ca_file}};
    for (const auto& [name, value] : extra_env_) env[name] = value;
    velbo_ =
        std::make_unique<VelboProcess>(std::vector<std::string>{"-c", settings},
                                       env, closed_stdio, stuck_stderr_);
  }

  // Ends the process with SIGTERM and checks that it died of it at once.
  void ExpectEndsOnSigterm() {
    velbo_->Kill(SIGTERM);
    std::optional<int> status = velbo_->Wait(seconds(5));
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(SIGTERM, WTERMSIG(*status));
  }

  // Polls `done` until it holds; false when `timeout` passes first.
  template <typename Done>
  static bool WaitFor(Done done, seconds timeout) {
    for (auto end = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  // Waits until the address echo has answered `n` probes.
  bool WaitForProbes(size_t n, seconds timeout) {
    return WaitFor([&] { return echo_.request_count() >= n; }, timeout);
  }

  std::vector<std::string> Bodies(const std::string& path) {
    std::vector<std::string> bodies;
    for (const auto& call : dnspod_.calls()) {
      if (call.path == path) bodies.push_back(call.body);
    }
    return bodies;
  }

  test_support::TempDir tmp_;  // removed last, after the process ended
  const std::filesystem::path dir_ = tmp_.path();
  const Endpoint probe_;
  const Endpoint api_;
  TestCa ca_;
  AddressEcho echo_{"203.0.113.7\n"};
  FakeDnspod dnspod_;
  std::unique_ptr<HttpServer> echo_server_;
  std::unique_ptr<HttpServer> dnspod_server_;
  ProxyServer proxy_;
  // Added to the environment of the process Start() starts, replacing what
  // Start() would set.
  std::map<std::string, std::string> extra_env_;
  // Start() gives the process a standard error nobody reads (see
  // VelboProcess).
  bool stuck_stderr_ = false;
  std::unique_ptr<VelboProcess> velbo_;
};

TEST_F(EndToEndTest, FirstCycleUpdatesThenNextCycleSeesNoChange) {
  dnspod_.SetStateful(true);
  dnspod_.SetRecords("example.com", {ARecord("1001", "www", "198.51.100.9"),
                                     ARecord("1002", "home", "198.51.100.1")});
  dnspod_.SetRecords("example.org",
                     {ARecord("2001", "office", "198.51.100.1")});
  Start(WriteSettings({{"example.com", "home"}, {"example.org", "office"}}));

  ASSERT_TRUE(velbo_->WaitForLogLines(2, kFirstCycle)) << velbo_->Stderr();
  EXPECT_EQ(test_support::ExpectedBanner(), velbo_->Stdout());
  EXPECT_THAT(velbo_->LogMessages(),
              ElementsAre(SuccessLine("203.0.113.7", "home.example.com"),
                          SuccessLine("203.0.113.7", "office.example.org")));
  EXPECT_THAT(
      Bodies("/Record.List"),
      ElementsAre(
          std::string("domain=example.com&format=json&") + kTokenOnWire,
          std::string("domain=example.org&format=json&") + kTokenOnWire));
  EXPECT_THAT(Bodies("/Record.Ddns"),
              ElementsAre(std::string("domain=example.com&format=json&") +
                              kTokenOnWire + "&record_id=1002&" + kLineOnWire +
                              "&sub_domain=home&value=203.0.113.7",
                          std::string("domain=example.org&format=json&") +
                              kTokenOnWire + "&record_id=2001&" + kLineOnWire +
                              "&sub_domain=office&value=203.0.113.7"));
  EXPECT_EQ("198.51.100.9", dnspod_.Records("example.com")[0].value);
  EXPECT_EQ("203.0.113.7", dnspod_.Records("example.com")[1].value);

  // The second cycle, 30 seconds in: the address is unchanged.
  ASSERT_TRUE(velbo_->WaitForLogLines(3, kSecondCycle)) << velbo_->Stderr();
  EXPECT_EQ(NoChangeLine("203.0.113.7"), velbo_->LogMessages()[2]);
  EXPECT_EQ(4u, dnspod_.calls().size()) << "DNSPod asked without a change";
  EXPECT_EQ(2u, echo_.request_count());

  const std::string output = velbo_->Stdout() + velbo_->Stderr();
  EXPECT_THAT(output, Not(HasSubstr(kToken)));
  ExpectEndsOnSigterm();
}

TEST_F(EndToEndTest, RecordAlreadyCorrectTakesOneListingOnly) {
  dnspod_.SetRecords("example.com", {ARecord("1002", "home", "203.0.113.7")});
  Start(WriteSettings({{"example.com", "home"}}));
  ASSERT_TRUE(velbo_->WaitForLogLines(1, kFirstCycle)) << velbo_->Stderr();
  EXPECT_THAT(velbo_->LogMessages(),
              ElementsAre(SuccessLine("203.0.113.7", "home.example.com")));
  EXPECT_EQ(1u, dnspod_.call_count("/Record.List"));
  EXPECT_EQ(0u, dnspod_.call_count("/Record.Ddns"));
  ExpectEndsOnSigterm();
}

// One record's failure neither stops the next nor hides behind a "no change"
// line: the next cycle tries that record again, alone, and leaves the record
// that took the address untouched.
TEST_F(EndToEndTest, FailedRecordIsRetriedNextCycleWhileTheOtherIsNotTouched) {
  dnspod_.SetStateful(true);
  dnspod_.SetRecords("example.com", {ARecord("1002", "home", "198.51.100.1")});
  dnspod_.SetRecords("example.org",
                     {ARecord("2001", "office", "198.51.100.1")});
  dnspod_.ScriptUpdate(
      "example.com",
      ScriptedReply{200, peers::StatusJson("26", "Record line invalid")});
  Start(WriteSettings({{"example.com", "home"}, {"example.org", "office"}}));
  ASSERT_TRUE(velbo_->WaitForLogLines(2, kFirstCycle)) << velbo_->Stderr();
  EXPECT_THAT(velbo_->LogMessages(),
              ElementsAre(FailureLine("203.0.113.7", "home.example.com"),
                          SuccessLine("203.0.113.7", "office.example.org")));
  dnspod_.ClearScripts("example.com");

  ASSERT_TRUE(velbo_->WaitForLogLines(3, kSecondCycle)) << velbo_->Stderr();
  EXPECT_EQ(SuccessLine("203.0.113.7", "home.example.com"),
            velbo_->LogMessages()[2]);
  EXPECT_EQ(2u, dnspod_.call_count("/Record.Ddns", "example.com"));
  EXPECT_EQ(1u, dnspod_.call_count("/Record.List", "example.org"));
  EXPECT_EQ(1u, dnspod_.call_count("/Record.Ddns", "example.org"));
  EXPECT_EQ("203.0.113.7", dnspod_.Records("example.com")[0].value);
  ExpectEndsOnSigterm();
}

TEST_F(EndToEndTest, FailuresWithoutABackOffAreRetriedEveryCycle) {
  // An error page and a refusal of no known meaning: both tried again.
  dnspod_.SetRecords("example.com", {ARecord("1002", "home", "198.51.100.1")});
  dnspod_.SetRecords("example.net", {ARecord("3001", "lab", "198.51.100.1")});
  dnspod_.ScriptListing("example.com", ScriptedReply{500, "<html>oops</html>"});
  dnspod_.ScriptListing(
      "example.net",
      ScriptedReply{200, peers::StatusJson("3", "Unknown error")});
  Start(WriteSettings({{"example.com", "home"}, {"example.net", "lab"}}));
  ASSERT_TRUE(velbo_->WaitForLogLines(4, kSecondCycle)) << velbo_->Stderr();
  const std::vector<std::string> failures = {
      FailureLine("203.0.113.7", "home.example.com"),
      FailureLine("203.0.113.7", "lab.example.net")};
  std::vector<std::string> lines = velbo_->LogMessages();
  lines.resize(4);
  EXPECT_THAT(lines,
              ElementsAre(failures[0], failures[1], failures[0], failures[1]));
  EXPECT_EQ(4u, dnspod_.call_count("/Record.List"));
  ExpectEndsOnSigterm();
}

// A refused token is not tried on every tick: DNSPod locks the login for an
// hour after about 30 failures in 5 minutes. The first refusal holds back
// every request for 5 minutes.
TEST_F(EndToEndTest, RefusedTokenRestsAfterOneTry) {
  extra_env_["VELBO_VERBOSE"] = "1";
  dnspod_.ExpectLoginToken("13490,another-token");
  for (const char* domain : {"example.com", "example.org"}) {
    dnspod_.SetRecords(domain, {ARecord("1", "home", "198.51.100.1"),
                                ARecord("2", "office", "198.51.100.1")});
  }
  Start(WriteSettings({{"example.com", "home"}, {"example.org", "office"}}));
  ASSERT_TRUE(velbo_->WaitForLogLines(3, kFirstCycle)) << velbo_->Stderr();
  std::vector<std::string> lines = velbo_->LogMessages();
  EXPECT_EQ(FromEcho(), lines[0]);
  EXPECT_EQ(FailureLine("203.0.113.7", "home.example.com",
                        "Record.List: status code \"-1\", message \"Login "
                        "failed\""),
            lines[1]);
  EXPECT_THAT(lines[2],
              testing::MatchesRegex("all records wait until "
                                    "[0-9]{2}:[0-9]{2}:[0-9]{2}: login "
                                    "refused"));
  // The second cycle probes, and asks DNSPod nothing.
  ASSERT_TRUE(WaitForProbes(2, kSecondCycle));
  std::this_thread::sleep_for(seconds(2));
  EXPECT_EQ(1u, dnspod_.calls().size());
  EXPECT_EQ(3u, velbo_->LogMessages().size()) << velbo_->Stderr();
  ExpectEndsOnSigterm();
}

TEST_F(EndToEndTest, ClosedStandardStreamsLeaveConnectionsAlone) {
  // Started with standard input, output and error closed, velbo must not
  // write its log lines into a connection that took one of their numbers: the
  // probe's pooled connection then survives until the next cycle reuses it.
  dnspod_.SetRecords("example.com", {ARecord("1002", "home", "198.51.100.1")});
  dnspod_.SetRecords("example.org",
                     {ARecord("2001", "office", "198.51.100.1")});
  Start(WriteSettings({{"example.com", "home"}, {"example.org", "office"}}), "",
        /*closed_stdio=*/true);
  for (int i = 0; i < 5500 && echo_.request_count() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(2u, echo_.request_count()) << "no second cycle";
  EXPECT_EQ(2u, dnspod_.call_count("/Record.Ddns"));
  EXPECT_EQ(1u, echo_server_->connections_accepted());
  ExpectEndsOnSigterm();
}

TEST_F(EndToEndTest, FailedProbeLogsNothing) {
  echo_.SetBody("<html><body>Service Unavailable</body></html>");
  echo_.SetStatus(503);
  dnspod_.SetRecords("example.com", {ARecord("1002", "home", "198.51.100.1")});
  Start(WriteSettings({{"example.com", "home"}}));
  for (int i = 0; i < 2000 && echo_.request_count() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(1u, echo_.request_count());
  std::this_thread::sleep_for(seconds(2));
  EXPECT_EQ("", velbo_->Stderr());
  EXPECT_EQ(0u, dnspod_.calls().size());
  ExpectEndsOnSigterm();
}

TEST_F(EndToEndTest, UntrustedCertificateLogsNothing) {
  TestCa other_ca;
  const std::string other_file = (dir_ / "other-ca.pem").string();
  ASSERT_TRUE(other_ca.WriteCertFile(other_file).ok());
  dnspod_.SetRecords("example.com", {ARecord("1002", "home", "198.51.100.1")});
  Start(WriteSettings({{"example.com", "home"}}), other_file);
  for (int i = 0; i < 2000 && proxy_.count_for(probe_.authority) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(proxy_.count_for(probe_.authority), 1u) << "the probe never came";
  std::this_thread::sleep_for(seconds(2));
  EXPECT_EQ("", velbo_->Stderr());
  EXPECT_EQ(0u, echo_.request_count());
  EXPECT_EQ(0u, dnspod_.calls().size());
  ExpectEndsOnSigterm();
}

// A slow but correct service (listings take 8 s) and an address change while
// the first cycle runs: that cycle outlasts the 30-second tick, the tick
// waits, the next cycle starts when the first ends and brings every record
// to the newest address. Only one cycle is ever in flight, so no late write
// of the older cycle can leave a record on the old address.
TEST_F(EndToEndTest, SlowApiWithAnAddressChangeEndsOnTheNewestAddress) {
  extra_env_["VELBO_VERBOSE"] = "1";
  dnspod_.SetStateful(true);
  dnspod_.SetListingDelay(std::chrono::milliseconds(8000));
  std::vector<std::pair<std::string, std::string>> pairs;
  const std::vector<std::string> domains = {"a.example", "b.example",
                                            "c.example", "d.example"};
  for (const std::string& domain : domains) {
    dnspod_.SetRecords(domain, {ARecord("1", "www", "198.51.100.1")});
    pairs.emplace_back(domain, "www");
  }
  Start(WriteSettings(pairs));
  // The first cycle has probed and asked for the first listing: the address
  // moves on under it.
  ASSERT_TRUE(
      WaitFor([&] { return dnspod_.calls().size() >= 1; }, kFirstCycle));
  echo_.SetBody("203.0.113.8\n");
  // Once the last listing of the first cycle is asked for, the service is
  // quick again; that cycle still ends after the tick at 30 s.
  ASSERT_TRUE(WaitFor(
      [&] { return dnspod_.call_count("/Record.List", "d.example") >= 1; },
      seconds(40)));
  dnspod_.SetListingDelay(std::chrono::milliseconds(0));

  // Four lines of each cycle, in order, and the note of the late start
  // between them: cycles that ran side by side would mix their lines, and
  // the older one's last write would leave d.example on the old address.
  // Each cycle's address is new: detail mode names its source first.
  ASSERT_TRUE(velbo_->WaitForLogLines(11, seconds(50))) << velbo_->Stderr();
  const std::vector<std::string> lines = velbo_->LogMessages();
  EXPECT_EQ(FromEcho("203.0.113.7"), lines[0]);
  EXPECT_EQ(FromEcho("203.0.113.8"), lines[6]);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(SuccessLine("203.0.113.7", "www." + domains[i]), lines[1 + i]);
    EXPECT_EQ(SuccessLine("203.0.113.8", "www." + domains[i]), lines[7 + i]);
  }
  EXPECT_THAT(lines[5], testing::MatchesRegex(
                            "cycle started [0-9]+\\.[0-9] s late: the one "
                            "before ran past its tick"));
  for (const std::string& domain : domains) {
    EXPECT_EQ("203.0.113.8", dnspod_.Records(domain)[0].value) << domain;
  }
  EXPECT_EQ(1u, dnspod_.max_in_flight());
  EXPECT_EQ(2u, echo_.request_count());
  ExpectEndsOnSigterm();
}

// ------------------------------------------------------------ detail mode
// VELBO_VERBOSE set to anything but "" or "0" makes velbo also say why.

// Every line of `err` has the log's date and time header.
void ExpectLogLines(const std::string& err) {
  for (size_t pos = 0, end; (end = err.find('\n', pos)) != std::string::npos;
       pos = end + 1) {
    EXPECT_THAT(err.substr(pos, end - pos),
                testing::MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} "
                                      "[0-9]{2}:[0-9]{2}:[0-9]{2} .+"));
  }
  EXPECT_TRUE(err.empty() || err.ends_with("\n")) << err;
}

TEST_F(EndToEndTest, DetailModeExplainsWhyStartUpEnded) {
  const std::string pair = "[domain<a>]\ndomain = example.com\nprefix = www\n";
  const std::string credential = test_support::SettingsText(kId, kToken, {});
  const std::string no_pair =
      "settings: no [domain<...>] section gives a complete pair";
  const std::string missing = (dir_ / "missing.ini").string();
  const struct {
    std::string path;
    std::vector<std::string> want;
  } kCases[] = {
      {missing,
       {"settings file \"" + missing +
        "\" cannot be read: No such file or directory"}},
      {dir_.string(),
       {"settings file \"" + dir_.string() +
        "\" cannot be read: Is a directory"}},
      {tmp_.Write("no_token.ini",
                  std::string("[common]\nid = ") + kId + "\n" + pair),
       {"settings: [common] lacks token"}},
      {tmp_.Write(
           "no_pair.ini",
           credential + "[domain<a>]\ndomain = example.com\n[domain<b>]\n"),
       {"settings: section [domain<a>] skipped: no prefix",
        "settings: section [domain<b>] skipped: no domain and no prefix",
        no_pair}},
      {tmp_.Write("nothing.ini", "# nothing here\n"),
       {"settings: [common] lacks id and token", no_pair}},
      // The signed API's key pair goes only over TLS.
      {tmp_.Write("http_api.ini",
                  "[common]\nsecret_id = AKIDe2e\nsecret_key = e2eKey\n"
                  "api_url = http://dnspod.tencentcloudapi.com\n" +
                      pair),
       {"settings: [common] secret_id and secret_key given: records go "
        "through Tencent Cloud API 3.0",
        "settings: [common] api_url \"http://dnspod.tencentcloudapi.com\" "
        "refused: not an https address"}},
      // A byte-order mark, as some editors write one, spoils "[common]".
      {tmp_.Write("bom.ini", std::string("\xEF\xBB\xBF[common]\nid = ") + kId +
                                 "\ntoken = " + kToken + "\n" + pair),
       {"settings file \"" + (dir_ / "bom.ini").string() +
            "\" starts with a UTF-8 byte-order mark, which spoils its first "
            "line: remove the byte-order mark",
        "settings: line 2: key id stands before any section header and is "
        "not read",
        "settings: line 3: key token stands before any section header and is "
        "not read",
        "settings: [common] lacks id and token"}},
      // Slips of typing, and a comment after a value.
      {tmp_.Write("slips.ini", std::string("[common]\nid = ") + kId +
                                   " ; my account\ntokne = " + kToken +
                                   "\n[domain<a>]\ndomian = example.com\n"
                                   "prefix = www\n"),
       {"settings: [common] line 2: the value of id holds \" ;\": a comment "
        "must stand on a line of its own",
        "settings: [common] line 3: unknown key tokne; did you mean token?",
        "settings: [domain<a>] line 5: unknown key domian; did you mean "
        "domain?",
        "settings: [common] lacks token",
        "settings: section [domain<a>] skipped: no domain", no_pair}},
  };
  for (const auto& c : kCases) {
    // Detail off ("0", empty; unset is every other test here): today's bytes.
    for (const char* off : {"0", ""}) {
      VelboProcess quiet({"-c", c.path}, {{"VELBO_VERBOSE", off}});
      std::optional<int> status = quiet.Wait(seconds(20));
      ASSERT_TRUE(status.has_value()) << c.path;
      quiet.WaitForOutputEnd();
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << c.path;
      EXPECT_EQ(test_support::ExpectedBanner(), quiet.Stdout()) << c.path;
      EXPECT_EQ("", quiet.Stderr()) << c.path << " VELBO_VERBOSE=" << off;
    }
    for (const char* on : {"1", "yes"}) {
      VelboProcess detail({"-c", c.path}, {{"VELBO_VERBOSE", on}});
      std::optional<int> status = detail.Wait(seconds(20));
      ASSERT_TRUE(status.has_value()) << c.path;
      detail.WaitForOutputEnd();
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << c.path;
      EXPECT_EQ(test_support::ExpectedBanner(), detail.Stdout()) << c.path;
      ExpectLogLines(detail.Stderr());
      EXPECT_EQ(c.want, detail.LogMessages()) << c.path;
      EXPECT_THAT(detail.Stderr(), Not(HasSubstr(kToken))) << c.path;
    }
  }
}

TEST_F(EndToEndTest, DetailModeSaysWhyTheProbeFailed) {
  extra_env_["VELBO_VERBOSE"] = "1";
  echo_.SetBody("<html><body>Service Unavailable</body></html>");
  echo_.SetStatus(503);
  dnspod_.SetRecords("example.com", {ARecord("1002", "home", "198.51.100.1")});
  Start(WriteSettings({{"example.com", "home"}}));
  ASSERT_TRUE(velbo_->WaitForLogLines(1, kFirstCycle)) << velbo_->Stderr();
  ExpectLogLines(velbo_->Stderr());
  EXPECT_THAT(velbo_->LogMessages(), ElementsAre(EchoFailed("status 503")));
  EXPECT_EQ(0u, dnspod_.calls().size());
  ExpectEndsOnSigterm();
}

TEST_F(EndToEndTest, DetailModeNamesTheTlsFailure) {
  TestCa other_ca;
  const std::string other_file = (dir_ / "other-ca.pem").string();
  ASSERT_TRUE(other_ca.WriteCertFile(other_file).ok());
  extra_env_["VELBO_VERBOSE"] = "1";
  Start(WriteSettings({{"example.com", "home"}}), other_file);
  ASSERT_TRUE(velbo_->WaitForLogLines(1, kFirstCycle)) << velbo_->Stderr();
  const std::vector<std::string> lines = velbo_->LogMessages();
  ASSERT_EQ(1u, lines.size());
  // The words are the TLS library's; only their place is ours.
  EXPECT_THAT(lines[0], testing::StartsWith("address probe failed: "));
  EXPECT_GT(lines[0].size(), std::string("address probe failed: ").size());
  ExpectEndsOnSigterm();
}

TEST_F(EndToEndTest, DetailModeGivesEachFailureItsReason) {
  dnspod_.SetRecords("example.com", {ARecord("1002", "home", "198.51.100.1")});
  dnspod_.SetRecords("example.org",
                     {ARecord("2001", "office", "198.51.100.1")});
  // DNSPod refusing the update and echoing the whole request back.
  dnspod_.ScriptUpdate(
      "example.com",
      ScriptedReply{
          200, peers::StatusJson("7", std::string("refused: ") + kTokenOnWire +
                                          " (" + kId + "," + kToken + ")")});
  const std::string settings = WriteSettings({{"example.com", "home"},
                                              {"example.org", "office"},
                                              {"example.net", "lab"}});
  const std::string refused =
      "Record.Ddns: status code \"7\", message \"refused: login_token=*** "
      "(***)\"";
  const std::string unknown =
      "Record.List: status code \"6\", message \"Domain id invalid\"";
  static const struct {
    const char* verbose;
    bool detail;
  } kModes[] = {{"1", true}, {"0", false}, {"", false}};
  for (const auto& mode : kModes) {
    extra_env_["VELBO_VERBOSE"] = mode.verbose;
    Start(settings);
    // Detail mode adds when the unknown domain's record is tried again.
    ASSERT_TRUE(velbo_->WaitForLogLines(mode.detail ? 5 : 3, kFirstCycle))
        << velbo_->Stderr();
    ExpectLogLines(velbo_->Stderr());
    auto failure = [&](const std::string& record, const std::string& reason) {
      return mode.detail ? FailureLine("203.0.113.7", record, reason)
                         : FailureLine("203.0.113.7", record);
    };
    std::vector<std::string> lines = velbo_->LogMessages();
    if (mode.detail) {
      ASSERT_EQ(5u, lines.size());
      EXPECT_EQ(FromEcho(), lines[0]);
      lines.erase(lines.begin());
      EXPECT_THAT(lines[3], testing::MatchesRegex(
                                "lab.example.net waits until "
                                "[0-9]{2}:[0-9]{2}:[0-9]{2}: record missing"));
      lines.pop_back();
    }
    EXPECT_THAT(lines,
                ElementsAre(failure("home.example.com", refused),
                            SuccessLine("203.0.113.7", "office.example.org"),
                            failure("lab.example.net", unknown)))
        << "VELBO_VERBOSE=" << mode.verbose;
    EXPECT_EQ(test_support::ExpectedBanner(), velbo_->Stdout());
    const std::string output = velbo_->Stdout() + velbo_->Stderr();
    EXPECT_THAT(output, Not(HasSubstr(kToken)));
    EXPECT_THAT(output, Not(HasSubstr(kId)));
    ExpectEndsOnSigterm();
  }
}

// SIGUSR1 checks at once: a new address is published right after the signal,
// long before the next tick. Signals sent while that cycle runs make one more
// cycle after it, never one beside it.
TEST_F(EndToEndTest, Sigusr1ChecksNowAndNeverOverlaps) {
  dnspod_.SetStateful(true);
  dnspod_.SetRecords("example.com", {ARecord("1002", "home", "198.51.100.1")});
  Start(WriteSettings({{"example.com", "home"}}));
  ASSERT_TRUE(velbo_->WaitForLogLines(1, kFirstCycle)) << velbo_->Stderr();
  EXPECT_EQ(1u, echo_.request_count());

  echo_.SetBody("203.0.113.8\n");
  const auto sent = std::chrono::steady_clock::now();
  velbo_->Kill(SIGUSR1);
  ASSERT_TRUE(velbo_->WaitForLogLines(2, seconds(10))) << velbo_->Stderr();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - sent);
  EXPECT_EQ(SuccessLine("203.0.113.8", "home.example.com"),
            velbo_->LogMessages()[1]);
  // Only a bound that tells the signal from the tick, 30 s after start.
  EXPECT_LT(took, seconds(15));
  std::printf("figure: published %lld ms after SIGUSR1\n",
              static_cast<long long>(took.count()));

  // A slow listing keeps the next cycle running while three more signals
  // come.
  dnspod_.SetListingDelay(std::chrono::milliseconds(3000));
  echo_.SetBody("203.0.113.9\n");
  const std::size_t listings = dnspod_.call_count("/Record.List");
  velbo_->Kill(SIGUSR1);
  ASSERT_TRUE(
      WaitFor([&] { return dnspod_.call_count("/Record.List") > listings; },
              seconds(10)));
  for (int i = 0; i < 3; ++i) velbo_->Kill(SIGUSR1);
  dnspod_.SetListingDelay(std::chrono::milliseconds(0));
  ASSERT_TRUE(velbo_->WaitForLogLines(4, seconds(15))) << velbo_->Stderr();
  // Time for a cycle too many to show, short of the next tick.
  std::this_thread::sleep_for(seconds(2));
  EXPECT_THAT(velbo_->LogMessages(),
              ElementsAre(SuccessLine("203.0.113.7", "home.example.com"),
                          SuccessLine("203.0.113.8", "home.example.com"),
                          SuccessLine("203.0.113.9", "home.example.com"),
                          NoChangeLine("203.0.113.9")));
  EXPECT_EQ(4u, echo_.request_count());
  EXPECT_EQ(1u, dnspod_.max_in_flight());
  ExpectEndsOnSigterm();
}

// With no echo list in the settings, a failing build-time echo is followed by
// the next built-in one, which gives the address; its host name is routed
// to a local peer like every endpoint here, so nothing leaves the machine.
TEST_F(EndToEndTest, BuiltInEchoesFallThrough) {
  const std::vector<std::string> echoes = DefaultEchoes(RecordType::kA);
  ASSERT_GE(echoes.size(), 2u);
  const Endpoint second = EndpointOf(echoes[1]);
  AddressEcho second_echo{"203.0.113.44\n"};
  std::unique_ptr<HttpServer> second_server = ServerFor(ca_, second);
  second_server->SetHandler(second_echo.AsHandler());
  proxy_.AddRoute(second.authority, second_server->port());
  echo_.SetStatus(503);
  echo_.SetBody("busy");
  dnspod_.SetRecords("example.com", {ARecord("1002", "home", "198.51.100.1")});
  extra_env_["VELBO_VERBOSE"] = "1";
  Start(tmp_.Write("velbo.ini", test_support::SettingsText(
                                    kId, kToken, {{"example.com", "home"}})));
  ASSERT_TRUE(velbo_->WaitForLogLines(3, kFirstCycle)) << velbo_->Stderr();
  EXPECT_THAT(velbo_->LogMessages(),
              ElementsAre(EchoFailed("status 503"),
                          "IPv4 address 203.0.113.44 from " + echoes[1],
                          SuccessLine("203.0.113.44", "home.example.com")));
  EXPECT_EQ(1u, second_echo.request_count());
  ExpectEndsOnSigterm();
}

// A malformed proxy URL never puts its password into a detail line, however
// it is wrong: an unescaped "@" in the password, a bad port, a misspelt
// scheme.
TEST_F(EndToEndTest, DetailModeMasksTheProxyPassword) {
  const std::string port = std::to_string(proxy_.port());
  const struct {
    std::string proxy;
    std::string want;
  } kCases[] = {
      {"http://velbo:s3c@ret@127.0.0.1:" + port,
       EchoFailed("proxy http://***@127.0.0.1:" + port +
                  " cannot be used: Bad hostname")},
      {"http://velbo:s3cret@127.0.0.1:99999",
       EchoFailed("proxy http://***@127.0.0.1:99999 cannot be used: Port "
                  "number was not a decimal number between 0 and 65535")},
      {"htp://velbo:s3cret@127.0.0.1:" + port,
       EchoFailed("proxy htp://***@127.0.0.1:" + port +
                  " cannot be used: no proxy scheme \"htp\"")},
  };
  extra_env_["VELBO_VERBOSE"] = "1";
  for (const auto& c : kCases) {
    extra_env_["HTTPS_PROXY"] = c.proxy;
    Start(WriteSettings({{"example.com", "home"}}));
    ASSERT_TRUE(velbo_->WaitForLogLines(1, kFirstCycle)) << velbo_->Stderr();
    EXPECT_THAT(velbo_->LogMessages(), ElementsAre(c.want)) << c.proxy;
    EXPECT_THAT(velbo_->Stderr(), Not(HasSubstr("s3c"))) << c.proxy;
    ExpectEndsOnSigterm();
  }
  EXPECT_EQ(0u, proxy_.connections_accepted());
}

// The same, with the IPv6 address-echo endpoint routed to a local echo too.
class AaaaEndToEndTest : public EndToEndTest {
 protected:
  AaaaEndToEndTest()
      : probe6_(EndpointOf(publicIpv6ProbeUrl)),
        echo6_server_(ServerFor(ca_, probe6_)) {
    echo6_server_->SetHandler(echo6_.AsHandler());
    proxy_.AddRoute(probe6_.authority, echo6_server_->port());
  }

  // Writes the settings file: the credential, then `sections` as they are.
  std::string WriteSettingsText(const std::string& sections) {
    return tmp_.Write(
        "velbo.ini",
        PinnedEchoes(test_support::SettingsText(kId, kToken, {})) + sections);
  }

  // Waits until the IPv6 echo has answered `n` probes.
  bool WaitForIpv6Probes(size_t n, seconds timeout) {
    return WaitFor([&] { return echo6_.request_count() >= n; }, timeout);
  }

  const Endpoint probe6_;
  AddressEcho echo6_{"2001:db8::42\n"};
  std::unique_ptr<HttpServer> echo6_server_;
};

// A and AAAA sections mixed, with two sections whose type is neither: the A
// records first, then the AAAA ones, each in file order; an AAAA record that
// already holds the address, spelled in upper case with leading zeros, gets
// no change; the second cycle compares each half with its own address.
TEST_F(AaaaEndToEndTest, MixedRecordsKeepTheirOwnAddresses) {
  dnspod_.SetStateful(true);
  // The user's time to live goes back with the change, or DNSPod would reset
  // it to its default.
  DnspodRecord nas = AaaaRecord("1003", "nas", "2001:db8::1");
  nas.ttl = "120";
  dnspod_.SetRecords("example.com",
                     {ARecord("1001", "www", "198.51.100.9"),
                      ARecord("1002", "mail", "198.51.100.1"), nas});
  dnspod_.SetRecords(
      "example.org",
      {AaaaRecord("2001", "cam", "2001:0DB8:0000:0000:0000:0000:0000:0042"),
       AaaaRecord("2002", "pc", "2001:db8::1")});
  Start(WriteSettingsText(
      "[domain<nas>]\ndomain = example.com\nprefix = nas\ntype = AAAA\n"
      "[domain<www>]\ndomain = example.com\nprefix = www\n"
      "[domain<mx>]\ndomain = example.com\nprefix = mail\ntype = MX\n"
      "[domain<cam>]\ndomain = example.org\nprefix = cam\ntype = AAAA\n"
      "[domain<pc>]\ndomain = example.org\nprefix = pc\ntype = aaaa\n"));

  ASSERT_TRUE(velbo_->WaitForLogLines(3, kFirstCycle)) << velbo_->Stderr();
  EXPECT_EQ(test_support::ExpectedBanner(), velbo_->Stdout());
  EXPECT_THAT(velbo_->LogMessages(),
              ElementsAre(SuccessLine("203.0.113.7", "www.example.com"),
                          SuccessLine("2001:db8::42", "nas.example.com"),
                          SuccessLine("2001:db8::42", "cam.example.org")));
  EXPECT_THAT(Bodies("/Record.Ddns"),
              ElementsAre(std::string("domain=example.com&format=json&") +
                          kTokenOnWire + "&record_id=1001&" + kLineOnWire +
                          "&sub_domain=www&value=203.0.113.7"));
  EXPECT_THAT(Bodies("/Record.Modify"),
              ElementsAre(std::string("domain=example.com&format=json&") +
                          kTokenOnWire +
                          "&record_id=1003&record_line_id=0&record_type=AAAA"
                          "&sub_domain=nas&ttl=120&value=2001%3Adb8%3A%3A42"));
  EXPECT_EQ(3u, dnspod_.call_count("/Record.List"));
  EXPECT_EQ("2001:db8::42", dnspod_.Records("example.com")[2].value);
  EXPECT_EQ("120", dnspod_.Records("example.com")[2].ttl);
  EXPECT_EQ("198.51.100.1", dnspod_.Records("example.com")[1].value)
      << "the mail record's section has type MX: it is left alone";
  EXPECT_EQ("2001:db8::1", dnspod_.Records("example.org")[1].value)
      << "the pc record's section has type aaaa: it is left alone";

  // Only the IPv6 address changes before the second cycle.
  echo6_.SetBody("2001:db8::43\n");
  ASSERT_TRUE(velbo_->WaitForLogLines(6, kSecondCycle)) << velbo_->Stderr();
  std::vector<std::string> lines = velbo_->LogMessages();
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 3, lines.end()),
              ElementsAre(NoChangeLine("203.0.113.7"),
                          SuccessLine("2001:db8::43", "nas.example.com"),
                          SuccessLine("2001:db8::43", "cam.example.org")));
  EXPECT_EQ(1u, dnspod_.call_count("/Record.Ddns"));
  EXPECT_EQ(3u, dnspod_.call_count("/Record.Modify"));
  EXPECT_EQ("2001:db8::43", dnspod_.Records("example.org")[0].value);
  ExpectEndsOnSigterm();
}

// quiet = yes: the third cycle says nothing about an address whose no-change
// line the second gave. Its IPv6 half runs after its IPv4 half has logged
// whatever it would, so the third IPv6 probe marks the end of the IPv4 half.
TEST_F(AaaaEndToEndTest, QuietModeSaysNoChangeOnce) {
  dnspod_.SetStateful(true);
  dnspod_.SetRecords("example.com", {ARecord("1001", "www", "198.51.100.9"),
                                     AaaaRecord("1003", "nas", "2001:db8::1")});
  Start(WriteSettingsText(
      "quiet = yes\n"
      "[domain<www>]\ndomain = example.com\nprefix = www\n"
      "[domain<nas>]\ndomain = example.com\nprefix = nas\ntype = AAAA\n"));
  ASSERT_TRUE(WaitForIpv6Probes(3, kSecondCycle + seconds(30)))
      << velbo_->Stderr();
  std::vector<std::string> ipv4_lines;
  for (const std::string& line : velbo_->LogMessages()) {
    if (line.find("203.0.113.7") != std::string::npos) {
      ipv4_lines.push_back(line);
    }
  }
  EXPECT_THAT(ipv4_lines,
              ElementsAre(SuccessLine("203.0.113.7", "www.example.com"),
                          NoChangeLine("203.0.113.7")));
  EXPECT_EQ(3u, echo_.request_count());
  ExpectEndsOnSigterm();
}

TEST_F(AaaaEndToEndTest, OnlyAaaaRecordsNeverAskTheOtherProbe) {
  DnspodRecord no_line_id = AaaaRecord("3001", "nas", "2001:db8::1");
  no_line_id.line_id = "";
  dnspod_.SetRecords("example.net", {no_line_id});
  Start(WriteSettingsText(
      "[domain<nas>]\ndomain = example.net\nprefix = nas\ntype = AAAA\n"));
  ASSERT_TRUE(velbo_->WaitForLogLines(1, kFirstCycle)) << velbo_->Stderr();
  EXPECT_THAT(velbo_->LogMessages(),
              ElementsAre(SuccessLine("2001:db8::42", "nas.example.net")));
  // Without a line_id the default line goes by its name.
  EXPECT_THAT(Bodies("/Record.Modify"),
              ElementsAre(std::string("domain=example.net&format=json&") +
                          kTokenOnWire + "&record_id=3001&" + kLineOnWire +
                          "&record_type=AAAA&sub_domain=nas&ttl=600"
                          "&value=2001%3Adb8%3A%3A42"));
  // The other probe would have come first in the cycle.
  EXPECT_EQ(0u, proxy_.count_for(probe_.authority));
  EXPECT_EQ(0u, echo_.request_count());
  ExpectEndsOnSigterm();
}

// The first cycle's IPv6 probe gets an IPv4 address, the second cycle's
// other probe an error page: each time only the failing half is silent.
TEST_F(AaaaEndToEndTest, AFailingProbeSilencesOnlyItsHalf) {
  dnspod_.SetRecords("example.com", {ARecord("1001", "www", "198.51.100.1"),
                                     AaaaRecord("1003", "nas", "2001:db8::1")});
  echo6_.SetBody("203.0.113.7\n");
  Start(WriteSettingsText(
      "[domain<nas>]\ndomain = example.com\nprefix = nas\ntype = AAAA\n"
      "[domain<www>]\ndomain = example.com\nprefix = www\n"));
  ASSERT_TRUE(velbo_->WaitForLogLines(1, kFirstCycle)) << velbo_->Stderr();
  ASSERT_TRUE(WaitForIpv6Probes(1, kFirstCycle));
  echo_.SetBody("<html><body>Service Unavailable</body></html>");
  echo_.SetStatus(503);
  echo6_.SetBody("2001:db8::42\n");

  ASSERT_TRUE(velbo_->WaitForLogLines(2, kSecondCycle)) << velbo_->Stderr();
  EXPECT_THAT(velbo_->LogMessages(),
              ElementsAre(SuccessLine("203.0.113.7", "www.example.com"),
                          SuccessLine("2001:db8::42", "nas.example.com")));
  EXPECT_EQ(2u, echo_.request_count());
  EXPECT_EQ(1u, dnspod_.call_count("/Record.Ddns"));
  EXPECT_EQ(1u, dnspod_.call_count("/Record.Modify"));
  ExpectEndsOnSigterm();
}

// ------------------------------------------------------- hostile peers
//
// Peers that stream without end, send gzip bombs, list huge numbers of
// records or stall: each hostile reply fails only its own exchange, velbo's
// peak memory stays within kPeakMemoryBound, and the next cycle works.

// The peak resident memory (VmHWM) velbo may reach against hostile peers.
// A run whose replies are all small peaks at about 18 MB (shared libraries
// included, the test CA as trust store); the largest body accepted (4 MiB)
// and decoding a listing of that size added at most 12 MB in these tests
// (30 MB in all), where the unbounded replies took 0.5 to over 1 GB. The
// bound leaves room for allocator variance and emulated runs. Sanitizer
// builds keep freed memory in quarantine and are not measured.
constexpr long kPeakMemoryBoundKb = 48 * 1024;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif

// The signed API: the key pair alone, the built-in endpoint routed to a
// stand-in that checks every signature.
class SignedApiEndToEndTest : public AaaaEndToEndTest {
 protected:
  static constexpr char kSecretId[] = "AKIDe2eSecretIdForVelbo000000000000";
  static constexpr char kSecretKey[] = "e2eSecretKeyForVelbo000000000000";

  SignedApiEndToEndTest()
      : signed_api_(EndpointOf(dnspod::tencentApiBase)),
        tencent_server_(ServerFor(ca_, signed_api_)) {
    tencent_server_->SetHandler(tencent_.AsHandler());
    proxy_.AddRoute(signed_api_.authority, tencent_server_->port());
    tencent_.SetRecords("example.com",
                        {TencentRecordOf(7001, "www", "A", "198.51.100.9"),
                         TencentRecordOf(7002, "nas", "AAAA", "2001:db8::1")});
  }

  static peers::TencentZoneRecord TencentRecordOf(std::uint64_t id,
                                                  std::string name,
                                                  std::string type,
                                                  std::string value) {
    peers::TencentZoneRecord r;
    r.id = id;
    r.name = std::move(name);
    r.type = std::move(type);
    r.value = std::move(value);
    r.ttl = 300;
    return r;
  }

  // The key pair given (`key` for the secret key) and the two sections.
  std::string WriteKeySettings(const std::string& key) {
    return tmp_.Write(
        "velbo.ini", std::string("[common]\nsecret_id = ") + kSecretId +
                         "\nsecret_key = " + key +
                         "\n[domain<www>]\ndomain = example.com\nprefix = www\n"
                         "[domain<nas>]\ndomain = example.com\nprefix = nas\n"
                         "type = AAAA\n");
  }

  void ExpectNoSecretIn(const std::string& output) {
    EXPECT_THAT(output, Not(HasSubstr(kSecretId)));
    EXPECT_THAT(output, Not(HasSubstr(kSecretKey)));
  }

  const Endpoint signed_api_;
  peers::FakeTencent tencent_{kSecretId, kSecretKey};
  std::unique_ptr<HttpServer> tencent_server_;
};

TEST_F(SignedApiEndToEndTest, KeyPairAloneKeepsAAndAaaaCurrent) {
  Start(WriteKeySettings(kSecretKey));
  ASSERT_TRUE(velbo_->WaitForLogLines(2, kFirstCycle)) << velbo_->Stderr();
  EXPECT_EQ(test_support::ExpectedBanner(), velbo_->Stdout());
  EXPECT_THAT(velbo_->LogMessages(),
              ElementsAre(SuccessLine("203.0.113.7", "www.example.com"),
                          SuccessLine("2001:db8::42", "nas.example.com")));
  const std::vector<peers::TencentZoneRecord> zone =
      tencent_.Records("example.com");
  EXPECT_EQ("203.0.113.7", zone[0].value);
  EXPECT_EQ("2001:db8::42", zone[1].value);
  EXPECT_EQ("www", zone[0].name);
  EXPECT_EQ(300u, zone[1].ttl) << "the record's TTL is kept";
  EXPECT_EQ(2u, tencent_.call_count("DescribeRecordList"));
  EXPECT_EQ(2u, tencent_.call_count("ModifyDynamicDNS"));
  for (const peers::TencentCall& c : tencent_.calls()) {
    EXPECT_EQ("", c.code) << c.action << " " << c.body;
  }
  EXPECT_EQ(0u, dnspod_.calls().size()) << "the token API was asked";
  ExpectNoSecretIn(velbo_->Stdout() + velbo_->Stderr());
  ExpectEndsOnSigterm();
}

TEST_F(SignedApiEndToEndTest, WrongKeyFailsCleanlyAndNamesNoSecret) {
  extra_env_["VELBO_VERBOSE"] = "1";
  Start(WriteKeySettings("aWrongSecretKeyForVelbo0000000000"));
  ASSERT_TRUE(velbo_->WaitForLogLines(4, kFirstCycle)) << velbo_->Stderr();
  const std::vector<std::string> lines = velbo_->LogMessages();
  EXPECT_EQ(FromEcho(), lines[1]);
  EXPECT_THAT(lines[2],
              HasSubstr(FailureLine("203.0.113.7", "www.example.com") +
                        "：DescribeRecordList: code "
                        "\"AuthFailure.SignatureFailure\""));
  EXPECT_EQ(0u, tencent_.call_count("ModifyDynamicDNS"));
  EXPECT_EQ("198.51.100.9", tencent_.Records("example.com")[0].value);
  ExpectNoSecretIn(velbo_->Stdout() + velbo_->Stderr());
  EXPECT_THAT(velbo_->Stderr(),
              Not(HasSubstr("aWrongSecretKeyForVelbo0000000000")));
  ExpectEndsOnSigterm();
}

TEST_F(SignedApiEndToEndTest, WrongClockIsNamedInDetailMode) {
  extra_env_["VELBO_VERBOSE"] = "1";
  // The service's clock is an hour ahead: velbo's is an hour behind.
  tencent_.SetClockOffset(3600);
  Start(WriteKeySettings(kSecretKey));
  ASSERT_TRUE(velbo_->WaitForLogLines(4, kFirstCycle)) << velbo_->Stderr();
  const std::vector<std::string> lines = velbo_->LogMessages();
  EXPECT_THAT(lines[2], HasSubstr("\"AuthFailure.SignatureExpire\""));
  EXPECT_THAT(lines[2], HasSubstr(" s behind the service's (reply Date \""));
  EXPECT_EQ(0u, tencent_.call_count("ModifyDynamicDNS"));
  ExpectNoSecretIn(velbo_->Stdout() + velbo_->Stderr());
  ExpectEndsOnSigterm();
}

// The VmHWM of process `pid` in kB, or -1 when it cannot be read.
long PeakMemoryKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

class HostilePeerTest : public EndToEndTest {
 protected:
  // Serves the address echo's first `n` requests with `hostile`, the rest
  // as usual.
  void HostileProbes(int n, peers::Response hostile) {
    echo_server_->SetHandler(
        [this, n, hostile, count = std::make_shared<std::atomic<int>>(0)](
            const peers::Request& request) {
          if (count->fetch_add(1) < n) return hostile;
          return echo_.Handle(request);
        });
  }

  // Answers the first listing of `domain` with `hostile`; everything else
  // goes to the fake dnspod::DNSPod.
  void HostileListing(const std::string& domain, peers::Response hostile) {
    std::lock_guard<std::mutex> lock(mu_);
    hostile_listings_[domain] = std::move(hostile);
    dnspod_server_->SetHandler([this](const peers::Request& request) {
      if (request.target == "/Record.List") {
        std::string domain;
        for (const auto& [name, value] : peers::DecodeForm(request.body)) {
          if (name == "domain") domain = value;
        }
        std::lock_guard<std::mutex> lock(mu_);
        auto it = hostile_listings_.find(domain);
        if (it != hostile_listings_.end()) {
          peers::Response hostile = std::move(it->second);
          hostile_listings_.erase(it);
          return hostile;
        }
      }
      return dnspod_.Handle(request);
    });
  }

  // Checks velbo's peak memory so far against the bound, and reports it.
  void ExpectPeakMemoryWithinBound() {
    const long peak = PeakMemoryKb(velbo_->pid());
    ASSERT_GT(peak, 0);
    RecordProperty("vm_hwm_kb", std::to_string(peak));
    std::printf("velbo VmHWM: %ld kB\n", peak);
    if (kMeasuresMemory) {
      EXPECT_LE(peak, kPeakMemoryBoundKb) << "VmHWM in kB";
    }
  }

  std::mutex mu_;
  std::map<std::string, peers::Response> hostile_listings_;
};

// The address echo streams without end: the probe fails at the body limit,
// the cycle ends silently, and the next cycle publishes the address.
TEST_F(HostilePeerTest, EndlessProbeReply) {
  peers::Response endless = peers::Response::Text(200, "203.0.113.7");
  endless.endless = std::string(1024, ' ');
  endless.chunked = true;
  HostileProbes(1, endless);
  dnspod_.SetRecords("example.com", {ARecord("1002", "home", "198.51.100.1")});
  Start(WriteSettings({{"example.com", "home"}}));
  ASSERT_TRUE(velbo_->WaitForLogLines(1, kSecondCycle)) << velbo_->Stderr();
  EXPECT_THAT(velbo_->LogMessages(),
              ElementsAre(SuccessLine("203.0.113.7", "home.example.com")));
  EXPECT_EQ(1u, dnspod_.call_count("/Record.List"));
  ExpectPeakMemoryWithinBound();
  ExpectEndsOnSigterm();
}

// Listings that never end, plain or as a gzip bomb (a few kilobytes on the
// wire inflating without end), fail their pairs at the body limit; the next
// cycle lists again and updates every record.
TEST_F(HostilePeerTest, EndlessAndBombedListings) {
  peers::Response bomb = peers::Response::Text(200, "", "application/json");
  bomb.endless = std::string(64 * 1024, '\0');
  bomb.gzip = true;
  peers::Response endless = peers::Response::Text(
      200, R"({"status":{"code":"1"},"records":[)", "application/json");
  endless.endless =
      peers::RecordJson(ARecord("1", "www", "198.51.100.1")) + ",";
  peers::Response bombed_listing = endless;
  bombed_listing.gzip = true;
  HostileListing("a.example", bomb);
  HostileListing("b.example", endless);
  HostileListing("c.example", bombed_listing);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const char* domain : {"a.example", "b.example", "c.example"}) {
    dnspod_.SetRecords(domain, {ARecord("1", "www", "198.51.100.1")});
    pairs.emplace_back(domain, "www");
  }
  Start(WriteSettings(pairs));
  ASSERT_TRUE(velbo_->WaitForLogLines(6, kSecondCycle)) << velbo_->Stderr();
  EXPECT_THAT(velbo_->LogMessages(),
              ElementsAre(FailureLine("203.0.113.7", "www.a.example"),
                          FailureLine("203.0.113.7", "www.b.example"),
                          FailureLine("203.0.113.7", "www.c.example"),
                          SuccessLine("203.0.113.7", "www.a.example"),
                          SuccessLine("203.0.113.7", "www.b.example"),
                          SuccessLine("203.0.113.7", "www.c.example")));
  EXPECT_EQ(3u, dnspod_.call_count("/Record.Ddns"));
  ExpectPeakMemoryWithinBound();
  ExpectEndsOnSigterm();
}

// Listings within the body limit but full of elements: a million empty
// objects (3 MB) and a listing of the largest accepted size packed with
// records, the sought one last. Both decode within the bounds and succeed;
// the next cycle sees no change.
TEST_F(HostilePeerTest, HugeListings) {
  std::string empties;
  for (int i = 0; i < 1000000; ++i) empties += "{},";
  empties += peers::RecordJson(ARecord("1", "www", "198.51.100.1"));
  // The smallest element that is kept costs the most memory per byte.
  std::string packed;
  const std::string filler = R"({"name":"w","type":"A"},)";
  while (packed.size() + filler.size() + 512 < net::kMaxListingBody)
    packed += filler;
  packed += peers::RecordJson(ARecord("2", "www", "198.51.100.1"));
  const std::string packed_listing = ListingOf(packed);
  ASSERT_LE(packed_listing.size(), net::kMaxListingBody);
  dnspod_.SetRecords("a.example", {ARecord("1", "www", "198.51.100.1")});
  dnspod_.ScriptListing("a.example", ScriptedReply{200, ListingOf(empties)});
  dnspod_.SetRecords("b.example", {ARecord("2", "www", "198.51.100.1")});
  dnspod_.ScriptListing("b.example", ScriptedReply{200, packed_listing});
  Start(WriteSettings({{"a.example", "www"}, {"b.example", "www"}}));
  ASSERT_TRUE(velbo_->WaitForLogLines(3, kSecondCycle)) << velbo_->Stderr();
  EXPECT_THAT(velbo_->LogMessages(),
              ElementsAre(SuccessLine("203.0.113.7", "www.a.example"),
                          SuccessLine("203.0.113.7", "www.b.example"),
                          NoChangeLine("203.0.113.7")));
  std::vector<std::string> updated;
  for (const auto& call : dnspod_.calls()) {
    if (call.path == "/Record.Ddns") {
      updated.push_back(call.Field("record_id").value_or(""));
    }
  }
  EXPECT_THAT(updated, ElementsAre("1", "2"));
  ExpectPeakMemoryWithinBound();
  ExpectEndsOnSigterm();
}

// Listings that send three quarters of a large body and then stall, one
// per pair: each pair fails at the time limit while holding its bytes, and
// the next cycle updates every record.
TEST_F(HostilePeerTest, StalledListingsWithManyPairs) {
  std::string records;
  const std::string filler =
      peers::RecordJson(ARecord("7", "w", "198.51.100.7")) + ",";
  while (records.size() + 2 * filler.size() < net::kMaxListingBody) {
    records += filler;
  }
  records += peers::RecordJson(ARecord("1", "www", "198.51.100.1"));
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const char* domain : {"a.example", "b.example", "c.example"}) {
    peers::Response stalled =
        peers::Response::Text(200, ListingOf(records), "application/json");
    stalled.stall_after_bytes = net::kMaxListingBody * 3 / 4;
    HostileListing(domain, stalled);
    dnspod_.SetRecords(domain, {ARecord("1", "www", "198.51.100.1")});
    pairs.emplace_back(domain, "www");
  }
  Start(WriteSettings(pairs));
  // The stalled cycle lasts past the tick at 30 s, which waits for it: the
  // next cycle's lines follow once it ends.
  ASSERT_TRUE(velbo_->WaitForLogLines(6, seconds(75))) << velbo_->Stderr();
  EXPECT_THAT(velbo_->LogMessages(),
              ElementsAre(FailureLine("203.0.113.7", "www.a.example"),
                          FailureLine("203.0.113.7", "www.b.example"),
                          FailureLine("203.0.113.7", "www.c.example"),
                          SuccessLine("203.0.113.7", "www.a.example"),
                          SuccessLine("203.0.113.7", "www.b.example"),
                          SuccessLine("203.0.113.7", "www.c.example")));
  ExpectPeakMemoryWithinBound();
  ExpectEndsOnSigterm();
}

// Standard error is a pipe that is full before the start and that nobody
// reads: the daemon does not wait for it. Both records are updated, and once
// the pipe is read the lines come, or a note of how many were lost.
TEST_F(HostilePeerTest, StuckStandardError) {
  dnspod_.SetStateful(true);
  dnspod_.SetRecords("example.com", {ARecord("1002", "home", "198.51.100.1")});
  dnspod_.SetRecords("example.org",
                     {ARecord("2001", "office", "198.51.100.1")});
  stuck_stderr_ = true;
  Start(WriteSettings({{"example.com", "home"}, {"example.org", "office"}}));
  auto updated = [this] {
    return dnspod_.Records("example.com")[0].value == "203.0.113.7" &&
           dnspod_.Records("example.org")[0].value == "203.0.113.7";
  };
  const auto give_up = std::chrono::steady_clock::now() + kFirstCycle;
  while (!updated() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(updated()) << "the daemon waited for its log reader";
  EXPECT_EQ(2u, dnspod_.call_count("/Record.Ddns"));

  velbo_->ReadStderr();
  ASSERT_TRUE(velbo_->WaitForLogLines(1, seconds(10)));
  const std::vector<std::string> lines = velbo_->LogMessages();
  bool lost = false;
  for (const std::string& line : lines) {
    lost =
        lost || (line.starts_with("(") && line.ends_with(" log lines lost)"));
  }
  if (!lost) {
    ASSERT_TRUE(velbo_->WaitForLogLines(2, seconds(10))) << velbo_->Stderr();
    EXPECT_THAT(velbo_->LogMessages(),
                ElementsAre(SuccessLine("203.0.113.7", "home.example.com"),
                            SuccessLine("203.0.113.7", "office.example.org")));
  }
  ExpectEndsOnSigterm();
}

// A refusal whose message fills the largest listing, made of the token's id
// again and again: in detail mode the failure line stays short and masked,
// and the next cycle updates the record. (The code is one of no known
// meaning, tried again on the next cycle: a refused login would rest.)
TEST_F(HostilePeerTest, HugeRefusalMessageInDetailMode) {
  extra_env_["VELBO_VERBOSE"] = "1";
  std::string message;
  const std::string part = std::string(kId) + ",";
  while (message.size() + part.size() + 256 < net::kMaxListingBody) {
    message += part;
  }
  const std::string body = peers::StatusJson("3", message);
  ASSERT_LE(body.size(), net::kMaxListingBody);
  HostileListing("example.com",
                 peers::Response::Text(200, body, "application/json"));
  dnspod_.SetRecords("example.com", {ARecord("1002", "home", "198.51.100.1")});
  Start(WriteSettings({{"example.com", "home"}}));
  ASSERT_TRUE(velbo_->WaitForLogLines(3, kSecondCycle)) << velbo_->Stderr();
  std::vector<std::string> lines = velbo_->LogMessages();
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(FromEcho(), lines[0]);
  lines.erase(lines.begin());
  EXPECT_THAT(lines[0],
              testing::StartsWith(FailureLine(
                  "203.0.113.7", "home.example.com",
                  "Record.List: status code \"3\", message \"***,***,")));
  EXPECT_THAT(lines[0], testing::EndsWith(" more bytes)"));
  EXPECT_LE(lines[0].size(), 700u) << lines[0].substr(0, 1000);
  EXPECT_EQ(SuccessLine("203.0.113.7", "home.example.com"), lines[1]);
  EXPECT_THAT(velbo_->Stderr(), Not(HasSubstr(kId)));
  ExpectPeakMemoryWithinBound();
  ExpectEndsOnSigterm();
}

// An error page with status 500 and a header line that never ends: detail
// mode says what happened (the status, the header's length) rather than the
// JSON reader's complaint or "Out of memory", and the next cycle updates
// both records.
TEST_F(HostilePeerTest, DetailModeNamesTheRealReason) {
  peers::Response endless_header;
  endless_header.endless_header = std::string(4096, 'h');
  HostileListing("a.example",
                 peers::Response::Text(
                     500, "<html>Internal Server Error</html>", "text/html"));
  HostileListing("b.example", endless_header);
  for (const char* domain : {"a.example", "b.example"}) {
    dnspod_.SetRecords(domain, {ARecord("1", "www", "198.51.100.1")});
  }
  extra_env_["VELBO_VERBOSE"] = "1";
  Start(WriteSettings({{"a.example", "www"}, {"b.example", "www"}}));
  ASSERT_TRUE(velbo_->WaitForLogLines(5, kSecondCycle)) << velbo_->Stderr();
  EXPECT_THAT(
      velbo_->LogMessages(),
      ElementsAre(
          FromEcho(),
          FailureLine("203.0.113.7", "www.a.example",
                      "Record.List: status 500: json: unexpected character at "
                      "offset 0"),
          FailureLine("203.0.113.7", "www.b.example",
                      "Record.List: reply header line longer than 102400 "
                      "bytes"),
          SuccessLine("203.0.113.7", "www.a.example"),
          SuccessLine("203.0.113.7", "www.b.example")));
  ExpectPeakMemoryWithinBound();
  ExpectEndsOnSigterm();
}

// The address echo names an address the internet cannot reach, or one of
// the wrong family: nothing is published and detail mode says why. With
// allow_private a private address is published.
TEST_F(HostilePeerTest, UnreachableAddressesAreNotPublished) {
  extra_env_["VELBO_VERBOSE"] = "1";
  dnspod_.SetRecords("example.com", {ARecord("1002", "home", "198.51.100.1")});
  const std::string settings = WriteSettings({{"example.com", "home"}});
  static const struct {
    const char* body;
    const char* why;
  } kCases[] = {
      {"10.0.0.1", "address 10.0.0.1 is private"},
      {"127.0.0.1", "address 127.0.0.1 is loopback"},
      {"2001:db8::1", "no IPv4 address in reply"},
  };
  for (const auto& c : kCases) {
    echo_.SetBody(c.body);
    Start(settings);
    ASSERT_TRUE(velbo_->WaitForLogLines(1, kFirstCycle)) << velbo_->Stderr();
    EXPECT_THAT(velbo_->LogMessages(), ElementsAre(EchoFailed(c.why)))
        << c.body;
    ExpectEndsOnSigterm();
  }
  EXPECT_EQ(0u, dnspod_.calls().size());

  std::string text = PinnedEchoes(
      test_support::SettingsText(kId, kToken, {{"example.com", "home"}}));
  text.replace(0, std::string("[common]\n").size(),
               "[common]\nallow_private = yes\n");
  echo_.SetBody("10.0.0.1");
  Start(tmp_.Write("private.ini", text));
  ASSERT_TRUE(velbo_->WaitForLogLines(2, kFirstCycle)) << velbo_->Stderr();
  EXPECT_THAT(velbo_->LogMessages(),
              ElementsAre(FromEcho("10.0.0.1"),
                          SuccessLine("10.0.0.1", "home.example.com")));
  const std::vector<std::string> updates = Bodies("/Record.Ddns");
  ASSERT_EQ(1u, updates.size());
  EXPECT_THAT(updates[0], HasSubstr("value=10.0.0.1"));
  ExpectEndsOnSigterm();
}

// Redirects that would take the credential elsewhere. The API answers the
// first listing of one domain with a 307 to another host, and of another
// with a 308 to itself over plain HTTP; both targets are routed to servers
// that would answer with a valid listing. Neither is asked, each pair fails
// naming the target, and the next cycle updates both records.
TEST_F(HostilePeerTest, ApiRedirectsNeverTakeTheTokenElsewhere) {
  const Endpoint elsewhere = EndpointOf("https://elsewhere.test");
  const Endpoint plain = EndpointOf("http://" + api_.host);
  FakeDnspod other_dnspod;
  std::unique_ptr<HttpServer> elsewhere_server = ServerFor(ca_, elsewhere);
  std::unique_ptr<HttpServer> plain_server = ServerFor(ca_, plain);
  for (HttpServer* server : {elsewhere_server.get(), plain_server.get()}) {
    server->SetHandler(other_dnspod.AsHandler());
  }
  proxy_.AddRoute(elsewhere.authority, elsewhere_server->port());
  proxy_.AddRoute(plain.authority, plain_server->port());
  for (const char* domain : {"a.example", "b.example"}) {
    dnspod_.SetRecords(domain, {ARecord("1", "www", "198.51.100.1")});
    other_dnspod.SetRecords(domain, {ARecord("1", "www", "198.51.100.1")});
  }
  const std::string to_elsewhere = "https://elsewhere.test/Record.List";
  const std::string to_plain = "http://" + api_.host + "/Record.List";
  HostileListing("a.example", peers::Response::Redirect(307, to_elsewhere));
  HostileListing("b.example", peers::Response::Redirect(308, to_plain));
  extra_env_["VELBO_VERBOSE"] = "1";
  Start(WriteSettings({{"a.example", "www"}, {"b.example", "www"}}));
  ASSERT_TRUE(velbo_->WaitForLogLines(5, kSecondCycle)) << velbo_->Stderr();
  const std::string refused =
      "Record.List: redirect to another origin refused: ";
  EXPECT_THAT(
      velbo_->LogMessages(),
      ElementsAre(
          FromEcho(),
          FailureLine("203.0.113.7", "www.a.example", refused + to_elsewhere),
          FailureLine("203.0.113.7", "www.b.example", refused + to_plain),
          SuccessLine("203.0.113.7", "www.a.example"),
          SuccessLine("203.0.113.7", "www.b.example")));
  EXPECT_EQ(0u, other_dnspod.calls().size());
  EXPECT_EQ(0u, proxy_.count_for(elsewhere.authority));
  EXPECT_EQ(0u, proxy_.count_for(plain.authority));
  EXPECT_EQ(2u, dnspod_.call_count("/Record.Ddns"));
  ExpectEndsOnSigterm();
}

// The address echo redirects the first probe to itself over plain HTTP,
// where a server would give another address: the probe is refused, nothing
// is published, and the next cycle publishes the address read over HTTPS.
TEST_F(HostilePeerTest, ProbeRedirectToPlainHttpPublishesNothing) {
  const Endpoint plain = EndpointOf("http://" + probe_.host);
  AddressEcho plain_echo{"198.51.100.77\n"};
  std::unique_ptr<HttpServer> plain_server = ServerFor(ca_, plain);
  plain_server->SetHandler(plain_echo.AsHandler());
  proxy_.AddRoute(plain.authority, plain_server->port());
  const std::string to_plain = "http://" + probe_.host + "/";
  HostileProbes(1, peers::Response::Redirect(302, to_plain));
  dnspod_.SetStateful(true);
  dnspod_.SetRecords("example.com", {ARecord("1002", "home", "198.51.100.1")});
  extra_env_["VELBO_VERBOSE"] = "1";
  Start(WriteSettings({{"example.com", "home"}}));
  ASSERT_TRUE(velbo_->WaitForLogLines(3, kSecondCycle)) << velbo_->Stderr();
  EXPECT_THAT(
      velbo_->LogMessages(),
      ElementsAre(EchoFailed("redirect to a URL that is not https "
                             "refused: " +
                             to_plain),
                  FromEcho(), SuccessLine("203.0.113.7", "home.example.com")));
  EXPECT_EQ(0u, plain_echo.request_count());
  EXPECT_EQ(0u, proxy_.count_for(plain.authority));
  EXPECT_EQ(1u, dnspod_.call_count("/Record.Ddns"));
  EXPECT_EQ("203.0.113.7", dnspod_.Records("example.com")[0].value);
  ExpectEndsOnSigterm();
}

// ------------------------------------------------------- stuck name lookup
//
// A name server that never answers, in a copy of the test running in private
// mount and network namespaces: its own /etc/resolv.conf sends every query
// to a silent server on its own 127.0.0.1:53 (see
// tests/support/private_namespaces.h). velbo, started by the copy, inherits
// both.

// Brings the loopback interface up in such a copy, where it starts down,
// before the fixture's peers listen on it.
struct LoopbackUpFirst {
  LoopbackUpFirst() {
    if (!test_support::InPrivateNamespaces()) return;
    const std::string error = test_support::BringLoopbackUp();
    if (!error.empty()) ADD_FAILURE() << error;
  }
};

class StuckLookupTest : private LoopbackUpFirst, public AaaaEndToEndTest {};

// The IPv4 probe goes direct (NO_PROXY) and its name lookup never ends: the
// system's resolver would wait 15 s per attempt, twice. The probe fails by
// its 10-second limit all the same, and the IPv6 half of the same cycle,
// through the proxy, publishes its address right after.
TEST_F(StuckLookupTest, StuckLookupCostsTheProbeOnlyItsTimeLimit) {
  if (test_support::RanCopyInPrivateNamespaces(seconds(180), "resolv.conf")) {
    return;
  }
  const peers::SilentNameServer name_server;
  ASSERT_EQ("", test_support::BindMount(
                    tmp_.Write("resolv.conf", name_server.ResolvConf(15, 2)),
                    "/etc/resolv.conf"));
  ASSERT_EQ("", test_support::BindMount(
                    tmp_.Write("nsswitch.conf", "hosts: files dns\n"),
                    "/etc/nsswitch.conf"));
  dnspod_.SetRecords("example.com", {ARecord("1001", "www", "198.51.100.9"),
                                     AaaaRecord("1003", "nas", "2001:db8::1")});
  extra_env_["NO_PROXY"] = probe_.host;
  extra_env_["VELBO_VERBOSE"] = "1";
  const auto start = std::chrono::steady_clock::now();
  Start(WriteSettingsText(
      "[domain<www>]\ndomain = example.com\nprefix = www\n"
      "[domain<nas>]\ndomain = example.com\nprefix = nas\ntype = AAAA\n"));
  ASSERT_TRUE(velbo_->WaitForLogLines(3, seconds(60))) << velbo_->Stderr();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  const std::vector<std::string> lines = velbo_->LogMessages();
  EXPECT_THAT(lines[0], testing::StartsWith(EchoFailed("")));
  EXPECT_EQ(std::string("IPv6 address 2001:db8::42 from ") + publicIpv6ProbeUrl,
            lines[1]);
  EXPECT_EQ(SuccessLine("2001:db8::42", "nas.example.com"), lines[2]);
  EXPECT_EQ(0u, echo_.request_count());
  // Only a bound: the exchange's limit, not the resolver, ended the probe.
  EXPECT_LT(took, net::kExchangeTimeLimit + seconds(8));
  std::printf(
      "figure: IPv6 half published %lld ms after start, the stuck IPv4 "
      "probe having failed with \"%s\"\n",
      static_cast<long long>(took.count()), lines[0].c_str());
  ExpectEndsOnSigterm();
}

// ------------------------------------------------------- interface source
//
// A router's WAN interface holds the public address: velbo reads it from the
// interface and asks no echo at all. The test runs again in a network
// namespace of its own, where an interface (a dummy one, or the namespace's
// loopback when the kernel has no dummy module) holds a private and a
// documentation address.

class InterfaceSourceTest : private LoopbackUpFirst, public AaaaEndToEndTest {
 protected:
  // Runs `command` with the shell; true when it ends with status 0.
  static bool Shell(const std::string& command) {
    const int status = std::system((command + " 2>&1").c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

TEST_F(InterfaceSourceTest, AddressesComeFromTheInterfaceWithNoEcho) {
  if (test_support::RanCopyInPrivateNamespaces(seconds(120), "interface")) {
    return;
  }
  // A dummy interface needs its kernel module; without it the namespace's
  // own loopback interface, which no one else sees, holds the addresses.
  const std::string name = Shell("ip link add wan0 type dummy") ? "wan0" : "lo";
  ASSERT_TRUE(Shell("ip link set " + name + " up"));
  ASSERT_TRUE(Shell("ip addr add 10.1.2.3/8 dev " + name));
  ASSERT_TRUE(Shell("ip addr add 198.51.100.7/24 dev " + name));
  if (!Shell("ip -6 addr add 2001:db8:7:8::1/64 dev " + name + " nodad")) {
    GTEST_SKIP() << "no IPv6 in this namespace";
  }
  dnspod_.SetStateful(true);
  dnspod_.SetRecords("example.com",
                     {ARecord("1001", "www", "198.51.100.1"),
                      AaaaRecord("1003", "router", "2001:db8::1"),
                      AaaaRecord("1004", "cam", "2001:db8::1")});
  const std::string text =
      test_support::SettingsText(kId, kToken, {}) + "ipv4_interface = " + name +
      "\nipv6_interface = " + name + "\n" +
      "[domain<www>]\ndomain = example.com\nprefix = www\n"
      "[domain<router>]\ndomain = example.com\nprefix = router\ntype = AAAA\n"
      "[domain<cam>]\ndomain = example.com\nprefix = cam\ntype = AAAA\n"
      "ipv6_suffix = ::1234:5678:9abc:def0\n";
  extra_env_["VELBO_VERBOSE"] = "1";
  Start(tmp_.Write("velbo.ini", text));
  ASSERT_TRUE(velbo_->WaitForLogLines(5, kFirstCycle)) << velbo_->Stderr();
  EXPECT_THAT(
      velbo_->LogMessages(),
      ElementsAre(
          "IPv4 address 198.51.100.7 from interface \"" + name + "\"",
          SuccessLine("198.51.100.7", "www.example.com"),
          "IPv6 address 2001:db8:7:8::1 from interface \"" + name + "\"",
          SuccessLine("2001:db8:7:8::1", "router.example.com"),
          SuccessLine("2001:db8:7:8:1234:5678:9abc:def0", "cam.example.com")));
  EXPECT_EQ("2001:db8:7:8:1234:5678:9abc:def0",
            dnspod_.Records("example.com")[2].value);
  EXPECT_EQ(0u, echo_.request_count());
  EXPECT_EQ(0u, echo6_.request_count());
  EXPECT_EQ(0u, proxy_.count_for(probe_.authority));
  EXPECT_EQ(0u, proxy_.count_for(probe6_.authority));
  ExpectEndsOnSigterm();
}

// ------------------------------------------------------------------ syslog
//
// In a copy of the test in private namespaces, /dev is replaced by a
// directory holding the device files velbo may use and a datagram socket
// "log" the test reads: syslog(3) sends there, as to a system logger.

class SyslogTest : private LoopbackUpFirst, public EndToEndTest {
 protected:
  ~SyslogTest() override {
    if (log_fd_ >= 0) ::close(log_fd_);
  }

  // Makes the /dev described above and binds the socket; "" or what failed.
  std::string ReplaceDevWithListener() {
    const std::string dev = (dir_ / "dev").string();
    if (::mkdir(dev.c_str(), 0755) != 0) return "mkdir " + dev;
    for (const char* name : {"null", "zero", "full", "random", "urandom"}) {
      const std::string copy = tmp_.Write("dev/" + std::string(name), "");
      const std::string error =
          test_support::BindMount("/dev/" + std::string(name), copy);
      if (!error.empty()) return error;
    }
    for (const char* name : {"fd", "stdin", "stdout", "stderr"}) {
      const std::string target =
          std::string("/proc/self/fd") +
          (name == std::string("fd")
               ? ""
               : "/" + std::to_string(name == std::string("stdin")    ? 0
                                      : name == std::string("stdout") ? 1
                                                                      : 2));
      if (::symlink(target.c_str(), (dev + "/" + name).c_str()) != 0) {
        return "symlink " + std::string(name);
      }
    }
    log_fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dev + "/log";
    if (log_fd_ < 0 || path.size() >= sizeof address.sun_path) return "socket";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(log_fd_, reinterpret_cast<const sockaddr*>(&address),
               sizeof address) != 0) {
      return "bind " + path;
    }
    if (::mount(dev.c_str(), "/dev", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      return "mount --rbind " + dev + " /dev: " + std::strerror(errno);
    }
    return "";
  }

  // The next datagram the listener gets within `timeout`, or "".
  std::string NextMessage(seconds timeout) {
    pollfd p{log_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count() * 1000)) != 1) {
      return "";
    }
    char buffer[4096];
    const ssize_t n = ::recv(log_fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }

  int log_fd_ = -1;
};

// log = syslog: each line goes to the system logger as "velbo[pid]" of the
// daemon facility, a record set as a notice (3 * 8 + 5) and one that failed
// as an error (3 * 8 + 3), the message as it would stand on standard error,
// which stays empty.
TEST_F(SyslogTest, LinesGoToSyslogWithTheirPriorities) {
  if (test_support::RanCopyInPrivateNamespaces(seconds(120), "/dev/log")) {
    return;
  }
  ASSERT_EQ("", ReplaceDevWithListener());
  dnspod_.SetRecords("example.com", {ARecord("1002", "home", "198.51.100.1")});
  dnspod_.ScriptListing("example.org", ScriptedReply{500, "<html>oops</html>"});
  Start(tmp_.Write("velbo.ini",
                   test_support::SettingsText(kId, kToken, {}) +
                       "log = syslog\n" +
                       "[domain<1>]\ndomain = example.com\nprefix = home\n"
                       "[domain<2>]\ndomain = example.org\nprefix = office\n"));

  const std::string from =
      "[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} velbo\\[" +
      std::to_string(velbo_->pid()) + "\\]: ";
  EXPECT_THAT(
      NextMessage(kFirstCycle),
      testing::MatchesRegex(
          "<29>" + from + SuccessLine("203.0.113.7", "home\\.example\\.com")));
  EXPECT_THAT(NextMessage(kFirstCycle),
              testing::MatchesRegex(
                  "<27>" + from +
                  FailureLine("203.0.113.7", "office\\.example\\.org")));
  EXPECT_EQ(test_support::ExpectedBanner(), velbo_->Stdout());
  EXPECT_EQ("", velbo_->Stderr());
  ExpectEndsOnSigterm();
}

}  // namespace
}  // namespace velbo::e2e
