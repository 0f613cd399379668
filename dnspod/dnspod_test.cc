// The DNSPod client against a real local stand-in for DNSPod, over HTTPS on
// 127.0.0.1 with a throwaway CA.
#include "dnspod/dnspod.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "gtest/gtest.h"
#include "net/http.h"
#include "net/limits.h"
#include "tests/peers/fake_dnspod.h"
#include "tests/peers/http_server.h"
#include "tests/peers/test_ca.h"

namespace dnspod {
namespace {

using peers::AaaaRecord;
using peers::ARecord;
using peers::DnspodCall;
using peers::DnspodRecord;
using peers::FakeDnspod;
using peers::HttpServer;
using peers::ScriptedReply;

constexpr base::ErrorKind kAccountLimited = base::ErrorKind::kAccountLimited;
constexpr base::ErrorKind kLoginRefused = base::ErrorKind::kLoginRefused;
constexpr base::ErrorKind kRateLimited = base::ErrorKind::kRateLimited;
constexpr base::ErrorKind kRecordMissing = base::ErrorKind::kRecordMissing;
constexpr base::ErrorKind kRefused = base::ErrorKind::kRefused;

constexpr char kToken[] = "13490,6b5976c68aba5b14a0558b77c17c3932";
constexpr char kEncodedToken[] = "13490%2C6b5976c68aba5b14a0558b77c17c3932";

// The process trusts one test CA, set before the first exchange: the trust
// store is loaded once per process.
const peers::TestCa& Ca() {
  static const peers::TestCa* const ca = [] {
    auto* made = new peers::TestCa;
    const std::string path = ::testing::TempDir() + "velbo_dnspod_test_ca_" +
                             std::to_string(getpid()) + ".pem";
    base::Error e = made->WriteCertFile(path);
    if (!e.ok()) {
      ADD_FAILURE() << e.message();
    }
    setenv("SSL_CERT_FILE", path.c_str(), 1);
    return made;
  }();
  return *ca;
}

DnspodRecord Record(std::string id, std::string name, std::string type,
                    std::string value) {
  DnspodRecord r = ARecord(std::move(id), std::move(name), std::move(value));
  r.type = std::move(type);
  return r;
}

// A listing reply with status code "1" and the given records' JSON.
std::string ListingJsonOf(const std::string& records) {
  return R"({"status":{"code":"1"},"records":[)" + records + "]}";
}

class DnspodTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Ca(); }

  void SetUp() override { server_.SetHandler(fake_.AsHandler()); }

  // The requests the fake received for `domain`, in order.
  std::vector<DnspodCall> CallsFor(const std::string& domain) const {
    std::vector<DnspodCall> out;
    for (DnspodCall& c : fake_.calls()) {
      if (c.Field("domain") == domain) out.push_back(std::move(c));
    }
    return out;
  }

  FakeDnspod fake_;
  HttpServer server_{Ca().Issue({"localhost"}, {"127.0.0.1"})};
  DNSPod client_{kToken, server_.url()};
};

TEST_F(DnspodTest, SendsTheListingThenTheUpdateByteForByte) {
  fake_.SetRecords("example.com", {ARecord("16894439", "www", "198.51.100.1")});
  ASSERT_TRUE(client_.SetDdnsRecord("example.com", "www", "203.0.113.7").ok());

  const std::vector<DnspodCall> calls = fake_.calls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ("POST", calls[0].method);
  EXPECT_EQ("/Record.List", calls[0].path);
  EXPECT_EQ("domain=example.com&format=json&login_token=" +
                std::string(kEncodedToken),
            calls[0].body);
  EXPECT_EQ("application/x-www-form-urlencoded",
            peers::FindHeader(calls[0].headers, "Content-Type"));
  EXPECT_EQ("POST", calls[1].method);
  EXPECT_EQ("/Record.Ddns", calls[1].path);
  // record_line is the line's name as listed ("默认"), not its id.
  EXPECT_EQ("domain=example.com&format=json&login_token=" +
                std::string(kEncodedToken) +
                "&record_id=16894439&record_line=%E9%BB%98%E8%AE%A4"
                "&sub_domain=www&value=203.0.113.7",
            calls[1].body);
  EXPECT_EQ(kToken, client_.LoginToken());
}

// Which record is chosen: the first whose Name equals the host byte for byte
// and whose Type is exactly "A"; its Id must not be empty.
TEST_F(DnspodTest, ChoosesTheFirstARecordNamedLikeTheHost) {
  static const char kAddress[] = "203.0.113.7";
  const struct {
    const char* name;
    std::vector<DnspodRecord> records;
    const char* host;
    bool missing;             // fails as kRecordMissing, else succeeds
    const char* want_update;  // the record_id updated, nullptr: no update
  } kCases[] = {
      {"aaaa before a",
       {Record("1", "www", "AAAA", "2001:db8::1"),
        ARecord("2", "www", "1.1.1.1")},
       "www",
       false,
       "2"},
      {"two a records",
       {ARecord("1", "www", "1.1.1.1"), ARecord("2", "www", "2.2.2.2")},
       "www",
       false,
       "1"},
      {"other names first",
       {ARecord("1", "mail", "1.1.1.1"), ARecord("2", "www2", "1.1.1.1"),
        ARecord("3", "www", "1.1.1.1")},
       "www",
       false,
       "3"},
      {"at sign",
       {ARecord("1", "www", "1.1.1.1"), ARecord("2", "@", "1.1.1.1")},
       "@",
       false,
       "2"},
      {"at sign is no wildcard",
       {ARecord("1", "www", "1.1.1.1")},
       "@",
       true,
       nullptr},
      {"name case", {ARecord("1", "www", "1.1.1.1")}, "WWW", true, nullptr},
      {"type case", {Record("1", "www", "a", "1.1.1.1")}, "www", true, nullptr},
      {"no trimming", {ARecord("1", "www ", "1.1.1.1")}, "www", true, nullptr},
      {"only cname",
       {Record("1", "www", "CNAME", "example.net.")},
       "www",
       true,
       nullptr},
      {"empty listing", {}, "www", true, nullptr},
      {"first match without id",
       {ARecord("", "www", "1.1.1.1"), ARecord("2", "www", "1.1.1.1")},
       "www",
       true,
       nullptr},
      {"only a later match holds the address",
       {ARecord("1", "www", "1.1.1.1"), ARecord("2", "www", kAddress)},
       "www",
       false,
       "1"},
      {"first already holds it",
       {ARecord("1", "www", kAddress), ARecord("2", "www", "1.1.1.1")},
       "www",
       false,
       nullptr},
  };
  int n = 0;
  for (const auto& c : kCases) {
    const std::string domain = "case" + std::to_string(n++) + ".example";
    fake_.SetRecords(domain, c.records);
    base::Error e = client_.SetDdnsRecord(domain, c.host, kAddress);
    if (c.missing) {
      EXPECT_TRUE(e.Is(kRecordMissing)) << c.name << ": " << e.message();
    } else {
      EXPECT_TRUE(e.ok()) << c.name << ": " << e.message();
    }
    const std::vector<DnspodCall> calls = CallsFor(domain);
    ASSERT_EQ(c.want_update ? 2u : 1u, calls.size()) << c.name;
    EXPECT_EQ("/Record.List", calls[0].path) << c.name;
    if (c.want_update) {
      EXPECT_EQ("/Record.Ddns", calls[1].path) << c.name;
      EXPECT_EQ(c.want_update, calls[1].Field("record_id")) << c.name;
      EXPECT_EQ(c.host, calls[1].Field("sub_domain")) << c.name;
      EXPECT_EQ(kAddress, calls[1].Field("value")) << c.name;
    }
  }
}

// What a call should come to: success, the JSON reader's own error passed
// up (its kind is the reader's, its text follows the method's name), or a
// failure of one kind.
struct Outcome {
  enum What { kSuccess, kJsonError, kFailure } what;
  base::ErrorKind kind = base::ErrorKind::kRefused;
};
constexpr Outcome kSucceeds{Outcome::kSuccess};
constexpr Outcome kJsonError{Outcome::kJsonError};
constexpr Outcome Fails(base::ErrorKind kind) {
  return {Outcome::kFailure, kind};
}

// `status` is the HTTP status the reply came with: a JSON error of a reply
// outside 2xx names it.
void ExpectOutcome(const Outcome& want, const base::Error& got,
                   const std::string& method, const std::string& what,
                   int status = 200) {
  const std::string json_prefix =
      status >= 200 && status < 300
          ? method + ": json: "
          : method + ": status " + std::to_string(status) + ": json: ";
  switch (want.what) {
    case Outcome::kSuccess:
      EXPECT_TRUE(got.ok()) << what << ": " << got.message();
      break;
    case Outcome::kJsonError:
      EXPECT_FALSE(got.ok()) << what;
      EXPECT_TRUE(got.message().starts_with(json_prefix))
          << what << ": " << got.message();
      break;
    case Outcome::kFailure:
      EXPECT_TRUE(got.Is(want.kind))
          << what << ": " << (got.ok() ? "ok" : base::ErrorKindName(got.kind()))
          << " " << got.message();
      break;
  }
}

// What a listing reply body leads to. The matching record, when the body
// has one, is "www" "A" id "9" holding another address.
TEST_F(DnspodTest, ListingReplies) {
  const std::string www =
      R"({"id":"9","name":"www","type":"A","value":"1.1.1.1","line":"L"})";
  const struct {
    int status;
    std::string body;
    Outcome want;
  } kCases[] = {
      {200, R"({"status":{"code":"1"},"records":[)" + www + "]}", kSucceeds},
      {200, R"({"status":{"code":"1"}})", Fails(kRecordMissing)},
      {200, R"({"status":{"code":"1"},"records":[]})", Fails(kRecordMissing)},
      {200, R"({"status":{"code":"1"},"records":null})", Fails(kRecordMissing)},
      {200, R"({"status":{"code":"1"},"records":[null,)" + www + "]}",
       kSucceeds},
      {200, R"({"records":[)" + www + R"(],"status":{"code":"1"}})", kSucceeds},
      {200, R"({"STATUS":{"CODE":"1"},"Records":[)" + www + "]}", kSucceeds},
      {200,
       R"({"status":{"code":"1","message":"ok"},"records":[)" + www +
           R"(],"domain":{"id":1,"grade":"DP_Free","ttl":600,"tags":[]}})",
       kSucceeds},
      {500, R"({"status":{"code":"1"},"records":[)" + www + "]}", kSucceeds},
      {500, "<html>Internal Server Error</html>", kJsonError},
      {404, "", kJsonError},
      {200,
       R"({"status":{"code":"0001","message":"m1"},"records":[)" + www + "]}",
       Fails(kRefused)},
      {200,
       R"({"status":{"code":" 1","message":"m2"},"records":[)" + www + "]}",
       Fails(kRefused)},
      {200, R"({"status":{"code":"6","message":"Domain id invalid"}})",
       Fails(kRecordMissing)},
      {200, R"({"status":{"code":"3","message":"Unknown error"}})",
       Fails(kRefused)},
      {200, R"({"status":{"code":"-1"},"records":[)" + www + "]}",
       Fails(kLoginRefused)},
      {200, R"({"status":{"code":"1","message":null,"Message":"late"}})",
       Fails(kRecordMissing)},
      {200, R"({"records":[)" + www + "]}", Fails(kRefused)},
      {200, R"({"status":null,"records":[)" + www + "]}", Fails(kRefused)},
      {200, "null", Fails(kRefused)},
      {200, R"({"status":{"code":1},"records":[)" + www + "]}", kJsonError},
      // The record keys the client does not keep must still hold texts: a
      // string, null or no value passes, any other type fails the listing.
      {200,
       R"({"status":{"code":"1"},"records":[{"id":"9","ttl":"600","value":"1.1.1.1","enabled":"1","status":"enabled","updated_on":"2026-01-01 00:00:00","name":"www","line":"L","line_id":"0","type":"A","monitor_status":"","remark":"","use_aqb":"no","mx":"0"}]})",
       kSucceeds},
      {200,
       R"({"status":{"code":"1"},"records":[{"id":"9","name":"www","type":"A","value":"1.1.1.1","line":"L","ttl":null,"enabled":null,"status":null,"updated_on":null,"monitor_status":null,"remark":null,"use_aqb":null,"mx":null}]})",
       kSucceeds},
      {200,
       R"({"status":{"code":"1"},"records":[{"id":"9","name":"www","type":"A","value":"1.1.1.1","line":"L","ttl":600}]})",
       kJsonError},
      {200,
       R"({"status":{"code":"1"},"records":[{"id":"9","name":"www","type":"A","value":"1.1.1.1","line":"L","enabled":true}]})",
       kJsonError},
      {200,
       R"({"status":{"code":"1"},"records":[{"id":"9","name":"www","type":"A","value":"1.1.1.1","line":"L","STATUS":{}}]})",
       kJsonError},
      {200,
       R"({"status":{"code":"1"},"records":[{"id":"9","name":"www","type":"A","value":"1.1.1.1","line":"L","mx":[10]}]})",
       kJsonError},
      {200,
       R"({"status":{"code":"1"},"records":[)" + www +
           R"(,{"id":"10","type":"MX","mx":10}]})",
       kJsonError},
      // Keys the listing does not name are skipped whatever their type.
      {200,
       R"({"status":{"code":"1"},"records":[{"id":"9","name":"www","type":"A","value":"1.1.1.1","line":"L","weight":10,"extra":{"ttl":1}}]})",
       kSucceeds},
      {200,
       R"({"status":{"code":"1"},"records":[{"id":"9","name":"www","type":"A","line_id":0}]})",
       kJsonError},
      {200, R"({"status":{"code":"1"},"records":{}})", kJsonError},
      {200, R"({"status":{"code":"1"},"records":[)" + www + ",1]}", kJsonError},
      {200, R"({"status":"1","records":[)" + www + "]}", kJsonError},
      {200, R"([{"status":{"code":"1"}}])", kJsonError},
      {200, R"({"status":{"code":"1"},"records":[)" + www + "]} trailing",
       kJsonError},
      {200, "", kJsonError},
      {502, "<html><body><h1>502 Bad Gateway</h1></body></html>", kJsonError},
  };
  int n = 0;
  for (const auto& c : kCases) {
    const std::string domain = "list" + std::to_string(n++) + ".example";
    fake_.ScriptListing(domain, ScriptedReply{c.status, c.body});
    fake_.ScriptUpdate(domain,
                       ScriptedReply{200, R"({"status":{"code":"1"}})"});
    ExpectOutcome(c.want, client_.SetDdnsRecord(domain, "www", "203.0.113.7"),
                  "Record.List", c.body, c.status);
    const std::vector<DnspodCall> calls = CallsFor(domain);
    const bool updated = c.want.what == Outcome::kSuccess;
    ASSERT_EQ(updated ? 2u : 1u, calls.size()) << c.body;
    if (updated) {
      EXPECT_EQ("9", calls[1].Field("record_id")) << c.body;
      EXPECT_EQ("L", calls[1].Field("record_line")) << c.body;
    }
  }
}

// What an update reply body leads to; only its status code is read.
TEST_F(DnspodTest, UpdateReplies) {
  const struct {
    int status;
    std::string body;
    Outcome want;
  } kCases[] = {
      {200,
       R"({"status":{"code":"1","message":"Action completed successful"}})",
       kSucceeds},
      {200, R"({"Status":{"CODE":"1"}})", kSucceeds},
      {200, R"({"status":{"code":"1","message":5},"record":[true]})",
       kSucceeds},
      {500, R"({"status":{"code":"1"}})", kSucceeds},
      {200, R"({"status":{"code":"-1","message":"Login failed"}})",
       Fails(kLoginRefused)},
      {200, R"({"status":{"code":"1 "}})", Fails(kRefused)},
      {200, R"({"status":{}})", Fails(kRefused)},
      {200, "{}", Fails(kRefused)},
      {200, "null", Fails(kRefused)},
      {200, R"({"status":null})", Fails(kRefused)},
      {200, R"({"status":{"code":1}})", kJsonError},
      {200, R"({"status":[{"code":"1"}]})", kJsonError},
      {200, R"("1")", kJsonError},
      {200, R"({"status":{"code":"1"})", kJsonError},
      {503, "<html>Service Unavailable</html>", kJsonError},
  };
  int n = 0;
  for (const auto& c : kCases) {
    const std::string domain = "update" + std::to_string(n++) + ".example";
    fake_.SetRecords(domain, {ARecord("7", "www", "198.51.100.1")});
    fake_.ScriptUpdate(domain, ScriptedReply{c.status, c.body});
    ExpectOutcome(c.want, client_.SetDdnsRecord(domain, "www", "203.0.113.7"),
                  "Record.Ddns", c.body, c.status);
    EXPECT_EQ(2u, CallsFor(domain).size()) << c.body;
  }
}

// A reply that does not decode names the HTTP status it came with when that
// is not a success, so that an error page reads as one; a 2xx reply does not.
TEST_F(DnspodTest, UndecodableReplyNamesAStatusOutside2xx) {
  const std::string page = "<html>Internal Server Error</html>";
  const struct {
    const char* domain;
    ScriptedReply listing;
    ScriptedReply update;
    const char* want;
  } kCases[] = {
      {"list500.example",
       {500, page},
       {},
       "Record.List: status 500: json: unexpected character at offset 0"},
      {"list200.example",
       {200, page},
       {},
       "Record.List: json: unexpected character at offset 0"},
      {"ddns503.example",
       {},
       {503, ""},
       "Record.Ddns: status 503: json: unexpected end of text at offset 0"},
  };
  for (const auto& c : kCases) {
    fake_.SetRecords(c.domain, {ARecord("7", "www", "198.51.100.1")});
    if (!c.listing.body.empty()) fake_.ScriptListing(c.domain, c.listing);
    if (c.update.status != 200) fake_.ScriptUpdate(c.domain, c.update);
    base::Error e = client_.SetDdnsRecord(c.domain, "www", "203.0.113.7");
    EXPECT_EQ(c.want, e.message()) << c.domain;
    EXPECT_TRUE(e.Is(base::ErrorKind::kMalformedReply)) << c.domain;
  }
}

// A refusal's kind follows the status code, as DNSPod documents the codes of
// each method; every other code, however close, is kRefused. The message
// names the method and the code.
TEST_F(DnspodTest, StatusCodesDecideTheKindOfARefusal) {
  const struct {
    const char* method;
    const char* code;
    base::ErrorKind want;
  } kCases[] = {
      {"Record.List", "-1", kLoginRefused},
      {"Record.List", "85", kLoginRefused},
      {"Record.List", "-2", kAccountLimited},
      {"Record.List", "-8", kAccountLimited},
      {"Record.List", "83", kAccountLimited},
      {"Record.List", "6", kRecordMissing},
      {"Record.List", "10", kRecordMissing},
      // The listing's 8, 21 and -15 mean other things than the changes' ones.
      {"Record.List", "8", kRefused},
      {"Record.List", "21", kRefused},
      {"Record.List", "-15", kRefused},
      {"Record.List", "9", kRefused},
      {"Record.List", "-99", kRefused},
      {"Record.List", "-1 ", kRefused},
      {"Record.List", "-01", kRefused},
      {"Record.List", "", kRefused},
      {"Record.Ddns", "-1", kLoginRefused},
      {"Record.Ddns", "-2", kAccountLimited},
      {"Record.Ddns", "8", kRecordMissing},
      {"Record.Ddns", "21", kRateLimited},
      {"Record.Ddns", "-15", kRateLimited},
      {"Record.Ddns", "10", kRefused},
      {"Record.Ddns", "6", kRefused},
      {"Record.Modify", "85", kLoginRefused},
      {"Record.Modify", "83", kAccountLimited},
      {"Record.Modify", "8", kRecordMissing},
      {"Record.Modify", "21", kRateLimited},
      {"Record.Modify", "-15", kRateLimited},
      {"Record.Modify", "10", kRefused},
  };
  int n = 0;
  for (const auto& c : kCases) {
    const std::string method = c.method;
    const std::string domain = "code" + std::to_string(n++) + ".example";
    const ScriptedReply refused{200, peers::StatusJson(c.code, "m")};
    base::Error e;
    if (method == "Record.List") {
      fake_.ScriptListing(domain, refused);
      e = client_.SetDdnsRecord(domain, "www", "203.0.113.7");
    } else if (method == "Record.Ddns") {
      fake_.SetRecords(domain, {ARecord("7", "www", "198.51.100.1")});
      fake_.ScriptUpdate(domain, refused);
      e = client_.SetDdnsRecord(domain, "www", "203.0.113.7");
    } else {
      fake_.SetRecords(domain, {AaaaRecord("7", "www", "2001:db8::1")});
      fake_.ScriptUpdate(domain, refused);
      e = client_.SetAaaaRecord(domain, "www", "2001:db8::42");
    }
    EXPECT_TRUE(e.Is(c.want))
        << method << " " << c.code << ": "
        << (e.ok() ? "ok" : base::ErrorKindName(e.kind()));
    EXPECT_EQ(method + ": status code \"" + c.code + "\", message \"m\"",
              e.message());
  }
}

// A reply may echo the credential in any spelling: every form is masked,
// in the message and in the code alike.
TEST_F(DnspodTest, RefusalsMaskEveryFormOfTheCredential) {
  static const struct {
    const char* code;
    const char* message;
    const char* want;  // the message after "Record.List: "
  } kCases[] = {
      {"-1", "13490,6b5976c68aba5b14a0558b77c17c3932",
       "status code \"-1\", message \"***\""},
      {"-1", "T=13490,6B5976C68ABA5B14A0558B77C17C3932!",
       "status code \"-1\", message \"T=***!\""},
      {"-1", "token 6B5976c68aba5b14A0558b77c17c3932 alone",
       "status code \"-1\", message \"token *** alone\""},
      {"-1", "login_token=13490%2c6b5976c68aba5b14a0558b77c17c3932&format",
       "status code \"-1\", message \"login_token=***&format\""},
      {"-1", "13490%2C6B5976C68ABA5B14A0558B77C17C3932",
       "status code \"-1\", message \"***\""},
      {"-1", "user 13490 refused",
       "status code \"-1\", message \"user *** refused\""},
      {"13490,6b5976c68aba5b14a0558b77c17c3932", "m",
       "status code \"***\", message \"m\""},
      {"6B5976C68ABA5B14A0558B77C17C3932", "",
       "status code \"***\", message \"\""},
  };
  int n = 0;
  for (const auto& c : kCases) {
    const std::string domain = "mask" + std::to_string(n++) + ".example";
    fake_.ScriptListing(
        domain, ScriptedReply{200, peers::StatusJson(c.code, c.message)});
    const base::Error e = client_.SetDdnsRecord(domain, "www", "203.0.113.7");
    EXPECT_EQ(std::string("Record.List: ") + c.want, e.message()) << c.message;
  }
}

// Texts from the reply are cut after redaction, so a message of megabytes
// gives a detail of about 512 bytes, and a credential at the end of a long
// text is still masked before the cut.
TEST_F(DnspodTest, LongRefusalsAreCapped) {
  const std::string padding(4 * 1024 * 1024 - 200, 'x');
  static const struct {
    const char* label;
    std::string code;
    std::string message;
    std::string want;
  } kCases[] = {
      {"long message", "-1", padding,
       "Record.List: status code \"-1\", message \"" + std::string(512, 'x') +
           "\" (" + std::to_string(padding.size() - 512) + " more bytes)"},
      {"long code", padding, "m",
       "Record.List: status code \"" + std::string(512, 'x') + "\" (" +
           std::to_string(padding.size() - 512) +
           " more bytes), message \"m\""},
      {"token inside the cut", "-1",
       std::string(500, 'y') + kToken + std::string(100, 'y'),
       "Record.List: status code \"-1\", message \"" + std::string(500, 'y') +
           "***" + std::string(9, 'y') + "\" (" + std::to_string(91) +
           " more bytes)"},
      {"exactly the cap", "-1", std::string(512, 'z'),
       "Record.List: status code \"-1\", message \"" + std::string(512, 'z') +
           "\""},
  };
  int n = 0;
  for (const auto& c : kCases) {
    const std::string domain = "long" + std::to_string(n++) + ".example";
    fake_.ScriptListing(
        domain, ScriptedReply{200, peers::StatusJson(c.code, c.message)});
    const base::Error e = client_.SetDdnsRecord(domain, "www", "203.0.113.7");
    EXPECT_EQ(c.want, e.message()) << c.label;
  }
  // A reader's error quoting the body is capped as well.
  fake_.ScriptListing("json.example", ScriptedReply{200, padding});
  const base::Error e = client_.SetDdnsRecord("json.example", "www", "1.2.3.4");
  EXPECT_TRUE(e.message().starts_with("Record.List: json: ")) << e.message();
  EXPECT_LE(e.message().size(), 600u);
}

// What the client lists through RecordApi: the records of the name and type,
// in listing order, with what a change needs of each.
TEST_F(DnspodTest, ListRecordsGivesTheMatchesInListingOrder) {
  DnspodRecord first = AaaaRecord("31", "nas", "2001:db8::1");
  first.line = "电信";
  first.line_id = "10=0";
  first.ttl = "120";
  const DnspodRecord second = AaaaRecord("32", "nas", "2001:db8::2");
  fake_.SetRecords("example.com",
                   {ARecord("30", "nas", "198.51.100.1"), first,
                    AaaaRecord("33", "cam", "2001:db8::3"), second});
  const ListedRecord stale{"1", "stale", "", "", ""};
  std::vector<ListedRecord> records = {stale};
  ASSERT_TRUE(client_.ListRecords("example.com", "nas", "AAAA", &records).ok());
  EXPECT_EQ((std::vector<ListedRecord>{
                {"31", "2001:db8::1", "电信", "10=0", "120"},
                {"32", "2001:db8::2", second.line, "0", "600"}}),
            records);
  ASSERT_TRUE(client_.ListRecords("example.com", "web", "A", &records).ok());
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(2u, fake_.call_count("/Record.List"));

  // A failed listing leaves nothing behind.
  records = {stale};
  EXPECT_FALSE(
      client_.ListRecords("unknown.example", "nas", "AAAA", &records).ok());
  EXPECT_TRUE(records.empty());
}

// Expects `got` to be the exchange's own error `direct` as `method` passes
// it up: the same kind, the same text after the method's name.
void ExpectPassedUp(const base::Error& direct, const std::string& method,
                    const base::Error& got) {
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(base::ErrorKindName(direct.kind()),
            base::ErrorKindName(got.kind()));
  // A connection failure's text says how long it took ("after 0 ms"), which
  // may differ between the two exchanges by a millisecond.
  const std::regex elapsed("after [0-9]+ ms");
  EXPECT_EQ(std::regex_replace(method + ": " + direct.message(), elapsed,
                               "after N ms"),
            std::regex_replace(got.message(), elapsed, "after N ms"));
}

// The exchange's own error when posting a bare request for `domain` to
// `url`, with a body bounded to `max_body` bytes.
base::Error PostDirectly(const std::string& url, const std::string& domain,
                         std::size_t max_body) {
  net::PostLimits limits;
  limits.max_body = max_body;
  std::string body;
  return net::PostFormRequest(url, {{"domain", {domain}}}, &body, limits);
}

// The HTTP client's errors come back with their kind and stop the call there.
TEST_F(DnspodTest, TransportErrorsComeBackUnchanged) {
  std::string closed_url;
  {
    HttpServer closed;
    closed_url = closed.url();
  }
  DNSPod unreachable(kToken, closed_url);
  ExpectPassedUp(
      PostDirectly(closed_url + "/Record.List", "example.com",
                   net::kMaxListingBody),
      "Record.List",
      unreachable.SetDdnsRecord("example.com", "www", "203.0.113.7"));

  // The update's reply is cut off halfway through its body: the read error
  // comes back, not a decoding error or a refusal.
  fake_.SetRecords("example.com", {ARecord("7", "www", "198.51.100.1")});
  server_.SetHandler([this](const peers::Request& request) {
    if (request.target != "/Record.Ddns") return fake_.Handle(request);
    peers::Response cut = peers::Response::Text(
        200, R"({"status":{"code":"1","message":"Action completed"}})",
        "application/json");
    cut.reset_after_bytes = 10;
    return cut;
  });
  const base::Error direct = PostDirectly(server_.url() + "/Record.Ddns",
                                          "example.com", net::kMaxUpdateBody);
  const base::Error e =
      client_.SetDdnsRecord("example.com", "www", "203.0.113.7");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(base::ErrorKindName(direct.kind()), base::ErrorKindName(e.kind()));
  EXPECT_TRUE(e.message().starts_with("Record.Ddns: ")) << e.message();
  EXPECT_FALSE(e.message().starts_with("Record.Ddns: json: ")) << e.message();
  EXPECT_FALSE(e.message().starts_with("Record.Ddns: status code"))
      << e.message();
}

// Replies longer than their limit fail like a transport error and leave no
// listing behind.
TEST_F(DnspodTest, ReplyBodyLimits) {
  const std::string www = ListingJsonOf(
      R"({"id":"9","name":"www","type":"A","value":"1.1.1.1","line":"L"})");
  auto padded = [](std::string body, std::size_t size) {
    body.resize(size, ' ');
    return body;
  };
  fake_.ScriptListing("at.example",
                      ScriptedReply{200, padded(www, net::kMaxListingBody)});
  EXPECT_TRUE(client_.SetDdnsRecord("at.example", "www", "1.1.1.1").ok());
  fake_.ScriptListing(
      "at.example", ScriptedReply{200, padded(www, net::kMaxListingBody + 1)});
  ExpectPassedUp(PostDirectly(server_.url() + "/Record.List", "at.example",
                              net::kMaxListingBody),
                 "Record.List",
                 client_.SetDdnsRecord("at.example", "www", "1.1.1.1"));
  EXPECT_TRUE(client_.SetDdnsRecord("at.example", "www", "1.1.1.1")
                  .Is(base::ErrorKind::kTooLarge));
  dnspod::RecordList list;
  EXPECT_TRUE(client_.GetRecordList("at.example", &list)
                  .Is(base::ErrorKind::kTooLarge));
  EXPECT_TRUE(list.Records.empty());

  fake_.SetRecords("up.example", {ARecord("7", "www", "198.51.100.1")});
  const std::string ok = R"({"status":{"code":"1"}})";
  fake_.ScriptUpdate("up.example",
                     ScriptedReply{200, padded(ok, net::kMaxUpdateBody)});
  EXPECT_TRUE(client_.SetDdnsRecord("up.example", "www", "203.0.113.7").ok());
  fake_.ScriptUpdate("up.example",
                     ScriptedReply{200, padded(ok, net::kMaxUpdateBody + 1)});
  const base::Error direct = PostDirectly(server_.url() + "/Record.Ddns",
                                          "up.example", net::kMaxUpdateBody);
  EXPECT_TRUE(direct.message().starts_with("reply body larger than "))
      << direct.message();
  ExpectPassedUp(direct, "Record.Ddns",
                 client_.SetDdnsRecord("up.example", "www", "203.0.113.7"));
  EXPECT_TRUE(client_.SetDdnsRecord("up.example", "www", "203.0.113.7")
                  .Is(base::ErrorKind::kTooLarge));
}

// Nothing of a listing outlives its call: every update lists again, and a
// failed listing gives back nothing of what the caller's list held.
TEST_F(DnspodTest, EveryCallListsAfresh) {
  fake_.SetStateful(true);
  fake_.SetRecords("a.example", {ARecord("1", "www", "198.51.100.1")});
  fake_.SetRecords("b.example", {ARecord("2", "www", "198.51.100.2")});

  ASSERT_TRUE(client_.SetDdnsRecord("a.example", "www", "203.0.113.7").ok());
  ASSERT_TRUE(client_.SetDdnsRecord("b.example", "www", "203.0.113.7").ok());
  EXPECT_EQ("203.0.113.7", fake_.Records("a.example")[0].value);
  EXPECT_EQ(2u, fake_.call_count("/Record.List"));

  dnspod::RecordList list;
  ASSERT_TRUE(client_.GetRecordList("a.example", &list).ok());
  ASSERT_EQ(1u, list.Records.size());
  EXPECT_EQ("203.0.113.7", list.Records[0].Value);
  EXPECT_EQ("1", list.Status.Code);

  // A refusal and a body that is no JSON both leave the list empty.
  fake_.QueueListing("a.example",
                     ScriptedReply{200, R"({"status":{"code":"8"}})"});
  EXPECT_FALSE(client_.GetRecordList("a.example", &list).ok());
  EXPECT_TRUE(list.Records.empty());
  EXPECT_TRUE(list.Status.Code.empty());
  ASSERT_TRUE(client_.GetRecordList("a.example", &list).ok());
  fake_.QueueListing("a.example", ScriptedReply{200, "<html></html>"});
  EXPECT_FALSE(client_.GetRecordList("a.example", &list).ok());
  EXPECT_TRUE(list.Records.empty());

  // Now the record holds the address: one listing, no update.
  const std::size_t listings = fake_.call_count("/Record.List");
  const std::size_t updates = fake_.call_count("/Record.Ddns");
  EXPECT_TRUE(client_.SetDdnsRecord("a.example", "www", "203.0.113.7").ok());
  EXPECT_EQ(listings + 1, fake_.call_count("/Record.List"));
  EXPECT_EQ(updates, fake_.call_count("/Record.Ddns"));
}

// Many threads call the one client at once, for the same and for different
// domains, while one domain keeps failing.
TEST_F(DnspodTest, ManyThreadsShareOneClient) {
  fake_.SetStateful(true);
  const std::vector<std::string> domains = {"a.example", "b.example",
                                            "c.example", "d.example"};
  for (std::size_t i = 0; i < domains.size(); ++i) {
    fake_.SetRecords(domains[i],
                     {ARecord(std::to_string(i + 1), "www", "198.51.100.1"),
                      ARecord("99", "mail", "198.51.100.1")});
  }
  constexpr int kThreads = 12;
  constexpr int kCallsPerThread = 6;
  std::atomic<int> failures{0};
  std::atomic<int> wrong_errors{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        const std::string& domain = domains[(t + i) % domains.size()];
        const std::string host = (t % 3 == 0) ? "mail" : "www";
        if (!client_.SetDdnsRecord(domain, host, "203.0.113.7").ok()) {
          ++failures;
        }
        base::Error bad =
            client_.SetDdnsRecord("unknown.example", "www", "1.2.3.4");
        if (!bad.Is(kRecordMissing) ||
            bad.message().find("Domain id invalid") == std::string::npos) {
          ++wrong_errors;
        }
        dnspod::RecordList list;
        if (!client_.GetRecordList(domain, &list).ok() ||
            list.Records.size() != 2) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(0, wrong_errors.load());
  for (const std::string& domain : domains) {
    for (const DnspodRecord& r : fake_.Records(domain)) {
      EXPECT_EQ("203.0.113.7", r.value) << domain << " " << r.name;
    }
  }
  EXPECT_EQ(static_cast<std::size_t>(3 * kThreads * kCallsPerThread),
            fake_.call_count("/Record.List"));
}

// ------------------------------------------------------------ AAAA records

TEST_F(DnspodTest, AaaaSendsTheListingThenTheModifyByteForByte) {
  fake_.SetStateful(true);
  DnspodRecord on_line = AaaaRecord("31", "nas", "2001:db8::1");
  on_line.line_id = "10=1";
  DnspodRecord no_line_id = AaaaRecord("32", "cam", "2001:db8::1");
  no_line_id.line_id = "";
  fake_.SetRecords("example.com",
                   {ARecord("30", "nas", "198.51.100.1"), on_line, no_line_id});

  ASSERT_TRUE(client_.SetAaaaRecord("example.com", "nas", "2001:db8::42").ok());
  ASSERT_TRUE(client_.SetAaaaRecord("example.com", "cam", "2001:db8::42").ok());

  const std::vector<DnspodCall> calls = fake_.calls();
  ASSERT_EQ(4u, calls.size());
  EXPECT_EQ("/Record.List", calls[0].path);
  EXPECT_EQ("domain=example.com&format=json&login_token=" +
                std::string(kEncodedToken),
            calls[0].body);
  EXPECT_EQ("POST", calls[1].method);
  EXPECT_EQ("/Record.Modify", calls[1].path);
  EXPECT_EQ("application/x-www-form-urlencoded",
            peers::FindHeader(calls[1].headers, "Content-Type"));
  // The record's line goes by its id; the A record of the same name is
  // never touched.
  EXPECT_EQ("domain=example.com&format=json&login_token=" +
                std::string(kEncodedToken) +
                "&record_id=31&record_line_id=10%3D1&record_type=AAAA"
                "&sub_domain=nas&ttl=600&value=2001%3Adb8%3A%3A42",
            calls[1].body);
  // Without a line_id in the listing, the default line by its name.
  EXPECT_EQ("/Record.Modify", calls[3].path);
  EXPECT_EQ("domain=example.com&format=json&login_token=" +
                std::string(kEncodedToken) +
                "&record_id=32&record_line=%E9%BB%98%E8%AE%A4"
                "&record_type=AAAA&sub_domain=cam&ttl=600"
                "&value=2001%3Adb8%3A%3A42",
            calls[3].body);
  const std::vector<DnspodRecord> after = fake_.Records("example.com");
  EXPECT_EQ("198.51.100.1", after[0].value);
  EXPECT_EQ("2001:db8::42", after[1].value);
  EXPECT_EQ("2001:db8::42", after[2].value);
  EXPECT_EQ(0u, fake_.call_count("/Record.Ddns"));
}

// Record.Modify would reset a record's time to live to DNSPod's default, so
// the listed ttl goes back with the change when it is a plain number; the
// dynamic-DNS method keeps the ttl by itself and never gets one.
TEST_F(DnspodTest, ModifyKeepsTheListedTtl) {
  static const struct {
    const char* ttl;
    const char* want;  // the ttl sent; nullptr: none
  } kCases[] = {
      {"120", "120"},      {"600", "600"},    {"0", "0"},
      {"86400", "86400"},  {"", nullptr},     {"600s", nullptr},
      {"-1", nullptr},     {" 600", nullptr}, {"1e3", nullptr},
      {"６００", nullptr},
  };
  int n = 0;
  for (const auto& c : kCases) {
    const std::string domain = "ttl" + std::to_string(n++) + ".example";
    DnspodRecord aaaa = AaaaRecord("1", "nas", "2001:db8::1");
    aaaa.ttl = c.ttl;
    DnspodRecord a = ARecord("2", "www", "198.51.100.1");
    a.ttl = c.ttl;
    fake_.SetRecords(domain, {aaaa, a});
    ASSERT_TRUE(client_.SetAaaaRecord(domain, "nas", "2001:db8::42").ok())
        << c.ttl;
    ASSERT_TRUE(client_.SetDdnsRecord(domain, "www", "203.0.113.7").ok())
        << c.ttl;
    const std::vector<DnspodCall> calls = CallsFor(domain);
    ASSERT_EQ(4u, calls.size()) << c.ttl;
    ASSERT_EQ("/Record.Modify", calls[1].path);
    if (c.want == nullptr) {
      EXPECT_EQ(std::nullopt, calls[1].Field("ttl")) << c.ttl;
    } else {
      EXPECT_EQ(c.want, calls[1].Field("ttl")) << c.ttl;
    }
    ASSERT_EQ("/Record.Ddns", calls[3].path);
    EXPECT_EQ(std::nullopt, calls[3].Field("ttl")) << c.ttl;
  }
}

// Which record is chosen (the first "AAAA" one named like the host, with an
// id) and when it already holds the address: compared as an address, however
// DNSPod spells it, so an unchanged value is never sent.
TEST_F(DnspodTest, ChoosesTheFirstAaaaRecordAndComparesAddresses) {
  static const char kAddress[] = "2001:db8::42";
  const struct {
    const char* name;
    std::vector<DnspodRecord> records;
    bool missing;             // fails as kRecordMissing, else succeeds
    const char* want_modify;  // the record_id changed, nullptr: no change
  } kCases[] = {
      {"a before aaaa",
       {ARecord("1", "nas", "1.1.1.1"), AaaaRecord("2", "nas", "2001:db8::1")},
       false,
       "2"},
      {"two aaaa records",
       {AaaaRecord("1", "nas", "2001:db8::1"),
        AaaaRecord("2", "nas", "2001:db8::2")},
       false,
       "1"},
      {"only an a record", {ARecord("1", "nas", "1.1.1.1")}, true, nullptr},
      {"type case", {Record("1", "nas", "aaaa", "2001:db8::1")}, true, nullptr},
      {"name case", {AaaaRecord("1", "NAS", "2001:db8::1")}, true, nullptr},
      {"first match without id",
       {AaaaRecord("", "nas", "2001:db8::1"),
        AaaaRecord("2", "nas", "2001:db8::1")},
       true,
       nullptr},
      {"same text", {AaaaRecord("1", "nas", kAddress)}, false, nullptr},
      {"upper case", {AaaaRecord("1", "nas", "2001:DB8::42")}, false, nullptr},
      {"leading zeros",
       {AaaaRecord("1", "nas", "2001:0db8:0000:0000:0000:0000:0000:0042")},
       false,
       nullptr},
      {"another address", {AaaaRecord("1", "nas", "2001:db8::43")}, false, "1"},
      {"not an address", {AaaaRecord("1", "nas", "2001:db8::42 ")}, false, "1"},
      {"empty value", {AaaaRecord("1", "nas", "")}, false, "1"},
  };
  int n = 0;
  for (const auto& c : kCases) {
    const std::string domain = "aaaa" + std::to_string(n++) + ".example";
    fake_.SetRecords(domain, c.records);
    base::Error e = client_.SetAaaaRecord(domain, "nas", kAddress);
    if (c.missing) {
      EXPECT_TRUE(e.Is(kRecordMissing)) << c.name << ": " << e.message();
    } else {
      EXPECT_TRUE(e.ok()) << c.name << ": " << e.message();
    }
    const std::vector<DnspodCall> calls = CallsFor(domain);
    ASSERT_EQ(c.want_modify ? 2u : 1u, calls.size()) << c.name;
    if (c.want_modify) {
      EXPECT_EQ("/Record.Modify", calls[1].path) << c.name;
      EXPECT_EQ(c.want_modify, calls[1].Field("record_id")) << c.name;
      EXPECT_EQ(kAddress, calls[1].Field("value")) << c.name;
    }
  }
}

TEST_F(DnspodTest, ModifyReplies) {
  const struct {
    int status;
    std::string body;
    Outcome want;
  } kCases[] = {
      {200, R"({"status":{"code":"1","message":"ok"},"record":{"id":"1"}})",
       kSucceeds},
      {500, R"({"status":{"code":"1"}})", kSucceeds},
      {200, R"({"status":{"code":"-15","message":"domain banned"}})",
       Fails(kRateLimited)},
      {200, R"({"status":{"code":"26","message":"bad line"}})",
       Fails(kRefused)},
      {200, R"({"status":{"code":"21","message":"domain locked"}})",
       Fails(kRateLimited)},
      {200, R"({"status":{"code":1}})", kJsonError},
      {502, "<html>Bad Gateway</html>", kJsonError},
      {200, "null", Fails(kRefused)},
  };
  int n = 0;
  for (const auto& c : kCases) {
    const std::string domain = "modify" + std::to_string(n++) + ".example";
    fake_.SetRecords(domain, {AaaaRecord("1", "nas", "2001:db8::1")});
    fake_.ScriptUpdate(domain, ScriptedReply{c.status, c.body});
    ExpectOutcome(c.want, client_.SetAaaaRecord(domain, "nas", "2001:db8::42"),
                  "Record.Modify", c.body, c.status);
  }

  // The listing's failure ends the call before any change is asked.
  const std::size_t modifies = fake_.call_count("/Record.Modify");
  base::Error e =
      client_.SetAaaaRecord("unknown.example", "nas", "2001:db8::42");
  EXPECT_TRUE(e.Is(kRecordMissing)) << e.message();
  EXPECT_TRUE(e.message().starts_with("Record.List: ")) << e.message();
  // The fake itself refuses an IPv4 address for an AAAA record.
  fake_.SetRecords("v4.example", {AaaaRecord("1", "nas", "2001:db8::1")});
  e = client_.SetAaaaRecord("v4.example", "nas", "203.0.113.7");
  EXPECT_TRUE(e.Is(kRefused)) << e.message();
  EXPECT_TRUE(e.message().starts_with("Record.Modify: ")) << e.message();
  EXPECT_EQ(modifies + 1, fake_.call_count("/Record.Modify"));
}

// The records kept, their order and fields, and the lookup by name and type.
TEST(RecordInfoListTest, KeepsOnlyRecordsThatCanBeChosen) {
  RecordList list;
  ASSERT_TRUE(
      DecodeRecordList(
          ListingJsonOf(
              R"({},null,{"name":"www"},{"type":"A"},{"name":"","type":"A"},)"
              R"({"id":"1","name":"www","type":"AAAA","value":"2001:db8::1",)"
              R"("line":"L1","line_id":"10"},)"
              R"({"ID":"2","Name":"www","TYPE":"A","value":"1.1.1.1",)"
              R"("line":"默认","line_id":"0","ttl":"600"},)"
              R"({"id":"3","name":"www","type":"A","value":"2.2.2.2"})"),
          &list)
          .ok());
  ASSERT_EQ(3u, list.Records.size());
  EXPECT_EQ((RecordInfo{"1", "2001:db8::1", "www", "L1", "10", "AAAA", ""}),
            list.Records[0]);
  EXPECT_EQ((RecordInfo{"2", "1.1.1.1", "www", "默认", "0", "A", "600"}),
            list.Records[1]);
  EXPECT_EQ((RecordInfo{"3", "2.2.2.2", "www", "", "", "A", ""}),
            list.Records[2]);
  EXPECT_EQ((std::vector<RecordInfo>{list.Records[1], list.Records[2]}),
            list.Records.FindAll("www", "A"));
  EXPECT_EQ(std::vector<RecordInfo>{list.Records[0]},
            list.Records.FindAll("www", "AAAA"));
  EXPECT_TRUE(list.Records.FindAll("www", "a").empty());
  EXPECT_TRUE(list.Records.FindAll("", "A").empty());
  EXPECT_TRUE(list.Records.FindAll("WWW", "A").empty());
}

// The decoded listing costs at most the texts it keeps plus 28 bytes per
// record, whatever the number of elements: at most about 1.25 times a listing
// body of plain text, three times one of invalid UTF-8 (each such byte
// becomes the three bytes of U+FFFD).
TEST(RecordInfoListTest, MemoryFollowsTheBodyNotTheElementCount) {
  auto repeated = [](const std::string& element) {
    std::string records;
    while (records.size() + 2 * element.size() + 64 < net::kMaxListingBody) {
      records += element;
      records += ',';
    }
    records += element;
    return ListingJsonOf(records);
  };
  const struct {
    const char* name;
    std::string body;
    std::size_t want_records;  // 0: many, not counted
    double max_factor;         // MemoryUsage() / body size
  } kCases[] = {
      {"empty objects", repeated("{}"), 0, 0.001},
      {"nulls", repeated("null"), 0, 0.001},
      {"unnamed", repeated(R"({"id":"1","value":"1.1.1.1","type":"A"})"), 0,
       0.001},
      {"smallest kept", repeated(R"({"name":"a","type":"A"})"), 1, 1.25},
      {"typical",
       repeated(R"({"id":"16894439","ttl":"600","value":)"
                R"("203.0.113.7","enabled":"1","status":)"
                R"("enabled","updated_on":"2026-01-01 00:00:00",)"
                R"("name":"www","line":"默认","line_id":)"
                R"("0","type":"A","monitor_status":"","remark":)"
                R"("","use_aqb":"no","mx":"0"})"),
       1, 0.5},
      {"invalid utf-8",
       repeated("{\"name\":\"" + std::string(200, '\xff') +
                "\",\"type\":\"A\"}"),
       1, 3.05},
  };
  for (const auto& c : kCases) {
    ASSERT_LE(c.body.size(), net::kMaxListingBody) << c.name;
    RecordList list;
    ASSERT_TRUE(DecodeRecordList(c.body, &list).ok()) << c.name;
    if (c.want_records == 0) {
      EXPECT_EQ(0u, list.Records.size()) << c.name;
    } else {
      EXPECT_GT(list.Records.size(), 1000u) << c.name;
    }
    list.Records.shrink_to_fit();
    EXPECT_LE(list.Records.MemoryUsage(), c.max_factor * c.body.size())
        << c.name << ": " << list.Records.MemoryUsage()
        << " bytes for a body of " << c.body.size();
  }
}

TEST(RecordInfoListTest, DecodingStopsAtTheDeadline) {
  std::string records;
  for (int i = 0; i < 10000; ++i) records += R"({"name":"a","type":"A"},)";
  records += "{}";
  const std::string body = ListingJsonOf(records);
  RecordList list;
  EXPECT_EQ(base::Error::Failure(base::ErrorKind::kTimeout,
                                 "json: decoding ran past the time limit"),
            DecodeRecordList(body, &list,
                             std::chrono::steady_clock::now() -
                                 std::chrono::milliseconds(1)));
  EXPECT_EQ(0u, list.Records.size());
  EXPECT_TRUE(DecodeRecordList(
                  body, &list,
                  std::chrono::steady_clock::now() + std::chrono::seconds(60))
                  .ok());
  EXPECT_EQ(10000u, list.Records.size());
}

}  // namespace
}  // namespace dnspod
