// The DNSPod client against a real local stand-in for DNSPod, over HTTPS on
// 127.0.0.1 with a throwaway CA.
#include "dnspod/dnspod.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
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
    const char* want_error;   // nullptr: success
    const char* want_update;  // the record_id updated, nullptr: no update
  } kCases[] = {
      {"aaaa before a",
       {Record("1", "www", "AAAA", "2001:db8::1"),
        ARecord("2", "www", "1.1.1.1")},
       "www",
       nullptr,
       "2"},
      {"two a records",
       {ARecord("1", "www", "1.1.1.1"), ARecord("2", "www", "2.2.2.2")},
       "www",
       nullptr,
       "1"},
      {"other names first",
       {ARecord("1", "mail", "1.1.1.1"), ARecord("2", "www2", "1.1.1.1"),
        ARecord("3", "www", "1.1.1.1")},
       "www",
       nullptr,
       "3"},
      {"at sign",
       {ARecord("1", "www", "1.1.1.1"), ARecord("2", "@", "1.1.1.1")},
       "@",
       nullptr,
       "2"},
      {"at sign is no wildcard",
       {ARecord("1", "www", "1.1.1.1")},
       "@",
       "record not found",
       nullptr},
      {"name case",
       {ARecord("1", "www", "1.1.1.1")},
       "WWW",
       "record not found",
       nullptr},
      {"type case",
       {Record("1", "www", "a", "1.1.1.1")},
       "www",
       "record not found",
       nullptr},
      {"no trimming",
       {ARecord("1", "www ", "1.1.1.1")},
       "www",
       "record not found",
       nullptr},
      {"only cname",
       {Record("1", "www", "CNAME", "example.net.")},
       "www",
       "record not found",
       nullptr},
      {"empty listing", {}, "www", "record not found", nullptr},
      {"first match without id",
       {ARecord("", "www", "1.1.1.1"), ARecord("2", "www", "1.1.1.1")},
       "www",
       "record not found",
       nullptr},
      {"only a later match holds the address",
       {ARecord("1", "www", "1.1.1.1"), ARecord("2", "www", kAddress)},
       "www",
       nullptr,
       "1"},
      {"first already holds it",
       {ARecord("1", "www", kAddress), ARecord("2", "www", "1.1.1.1")},
       "www",
       nullptr,
       nullptr},
  };
  int n = 0;
  for (const auto& c : kCases) {
    const std::string domain = "case" + std::to_string(n++) + ".example";
    fake_.SetRecords(domain, c.records);
    base::Error e = client_.SetDdnsRecord(domain, c.host, kAddress);
    if (c.want_error == nullptr) {
      EXPECT_TRUE(e.ok()) << c.name << ": " << e.message();
    } else {
      EXPECT_EQ(base::Error::Failure(c.want_error), e) << c.name;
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

// Marks a case whose error is the JSON reader's own text.
constexpr char kJsonError[] = "<json error>";

void ExpectError(const char* want, const base::Error& got,
                 const std::string& what) {
  if (want == nullptr) {
    EXPECT_TRUE(got.ok()) << what << ": " << got.message();
  } else if (want == kJsonError) {
    EXPECT_FALSE(got.ok()) << what;
    EXPECT_TRUE(got.message().starts_with("json: "))
        << what << ": " << got.message();
  } else {
    EXPECT_EQ(base::Error::Failure(want), got) << what;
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
    const char* want_error;  // nullptr: success
  } kCases[] = {
      {200, R"({"status":{"code":"1"},"records":[)" + www + "]}", nullptr},
      {200, R"({"status":{"code":"1"}})", "record not found"},
      {200, R"({"status":{"code":"1"},"records":[]})", "record not found"},
      {200, R"({"status":{"code":"1"},"records":null})", "record not found"},
      {200, R"({"status":{"code":"1"},"records":[null,)" + www + "]}", nullptr},
      {200, R"({"records":[)" + www + R"(],"status":{"code":"1"}})", nullptr},
      {200, R"({"STATUS":{"CODE":"1"},"Records":[)" + www + "]}", nullptr},
      {200,
       R"({"status":{"code":"1","message":"ok"},"records":[)" + www +
           R"(],"domain":{"id":1,"grade":"DP_Free","ttl":600,"tags":[]}})",
       nullptr},
      {500, R"({"status":{"code":"1"},"records":[)" + www + "]}", nullptr},
      {200,
       R"({"status":{"code":"0001","message":"m1"},"records":[)" + www + "]}",
       "m1"},
      {200,
       R"({"status":{"code":" 1","message":"m2"},"records":[)" + www + "]}",
       "m2"},
      {200, R"({"status":{"code":"6","message":"Domain id invalid"}})",
       "Domain id invalid"},
      {200, R"({"status":{"code":"-1"},"records":[)" + www + "]}", ""},
      {200, R"({"status":{"code":"1","message":null,"Message":"late"}})",
       "record not found"},
      {200, R"({"records":[)" + www + "]}", ""},
      {200, R"({"status":null,"records":[)" + www + "]}", ""},
      {200, "null", ""},
      {200, R"({"status":{"code":1},"records":[)" + www + "]}", kJsonError},
      // The record keys the client does not keep must still hold texts: a
      // string, null or no value passes, any other type fails the listing.
      {200,
       R"({"status":{"code":"1"},"records":[{"id":"9","ttl":"600","value":"1.1.1.1","enabled":"1","status":"enabled","updated_on":"2026-01-01 00:00:00","name":"www","line":"L","line_id":"0","type":"A","monitor_status":"","remark":"","use_aqb":"no","mx":"0"}]})",
       nullptr},
      {200,
       R"({"status":{"code":"1"},"records":[{"id":"9","name":"www","type":"A","value":"1.1.1.1","line":"L","ttl":null,"enabled":null,"status":null,"updated_on":null,"monitor_status":null,"remark":null,"use_aqb":null,"mx":null}]})",
       nullptr},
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
       nullptr},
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
    ExpectError(c.want_error,
                client_.SetDdnsRecord(domain, "www", "203.0.113.7"), c.body);
    const std::vector<DnspodCall> calls = CallsFor(domain);
    const bool updated = c.want_error == nullptr;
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
    const char* want_error;  // nullptr: success
  } kCases[] = {
      {200,
       R"({"status":{"code":"1","message":"Action completed successful"}})",
       nullptr},
      {200, R"({"Status":{"CODE":"1"}})", nullptr},
      {200, R"({"status":{"code":"1","message":5},"record":[true]})", nullptr},
      {500, R"({"status":{"code":"1"}})", nullptr},
      {200, R"({"status":{"code":"-1","message":"Login failed"}})",
       "update record error"},
      {200, R"({"status":{"code":"1 "}})", "update record error"},
      {200, R"({"status":{}})", "update record error"},
      {200, "{}", "update record error"},
      {200, "null", "update record error"},
      {200, R"({"status":null})", "update record error"},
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
    ExpectError(c.want_error,
                client_.SetDdnsRecord(domain, "www", "203.0.113.7"), c.body);
    EXPECT_EQ(2u, CallsFor(domain).size()) << c.body;
  }
}

// The HTTP client's errors come back unchanged and stop the call there.
TEST_F(DnspodTest, TransportErrorsComeBackUnchanged) {
  std::string closed_url;
  {
    HttpServer closed;
    closed_url = closed.url();
  }
  DNSPod unreachable(kToken, closed_url);
  base::Error e =
      unreachable.SetDdnsRecord("example.com", "www", "203.0.113.7");
  EXPECT_FALSE(e.ok());
  EXPECT_FALSE(e.message().empty());
  EXPECT_EQ(nullptr, unreachable.CachedRecordList("example.com"));

  // The update's reply is cut off halfway through its body: the read error
  // comes back, not a decoding error or "update record error".
  fake_.SetRecords("example.com", {ARecord("7", "www", "198.51.100.1")});
  server_.SetHandler([this](const peers::Request& request) {
    if (request.target != "/Record.Ddns") return fake_.Handle(request);
    peers::Response cut = peers::Response::Text(
        200, R"({"status":{"code":"1","message":"Action completed"}})",
        "application/json");
    cut.reset_after_bytes = 10;
    return cut;
  });
  e = client_.SetDdnsRecord("example.com", "www", "203.0.113.7");
  EXPECT_FALSE(e.ok());
  EXPECT_FALSE(e.message().empty());
  EXPECT_FALSE(e.message().starts_with("json: ")) << e.message();
  EXPECT_NE("update record error", e.message());
}

// Replies longer than their limit fail like a transport error; the cache
// keeps what it had.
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
  EXPECT_EQ(
      base::Error::Failure(base::ErrorKind::kTooLarge,
                           "reply body larger than " +
                               std::to_string(net::kMaxListingBody) + " bytes"),
      client_.SetDdnsRecord("at.example", "www", "1.1.1.1"));
  ASSERT_NE(nullptr, client_.CachedRecordList("at.example"));
  EXPECT_EQ(1u, client_.CachedRecordList("at.example")->Records.size());

  fake_.SetRecords("up.example", {ARecord("7", "www", "198.51.100.1")});
  const std::string ok = R"({"status":{"code":"1"}})";
  fake_.ScriptUpdate("up.example",
                     ScriptedReply{200, padded(ok, net::kMaxUpdateBody)});
  EXPECT_TRUE(client_.SetDdnsRecord("up.example", "www", "203.0.113.7").ok());
  fake_.ScriptUpdate("up.example",
                     ScriptedReply{200, padded(ok, net::kMaxUpdateBody + 1)});
  EXPECT_EQ(
      base::Error::Failure(base::ErrorKind::kTooLarge,
                           "reply body larger than " +
                               std::to_string(net::kMaxUpdateBody) + " bytes"),
      client_.SetDdnsRecord("up.example", "www", "203.0.113.7"));
}

TEST_F(DnspodTest, CacheHoldsTheLastSuccessfulListingOfEachDomain) {
  fake_.SetStateful(true);
  fake_.SetRecords("a.example", {ARecord("1", "www", "198.51.100.1")});
  fake_.SetRecords("b.example", {ARecord("2", "www", "198.51.100.2")});
  EXPECT_EQ(nullptr, client_.CachedRecordList("a.example"));

  ASSERT_TRUE(client_.SetDdnsRecord("a.example", "www", "203.0.113.7").ok());
  ASSERT_TRUE(client_.SetDdnsRecord("b.example", "www", "203.0.113.7").ok());
  EXPECT_EQ("203.0.113.7", fake_.Records("a.example")[0].value);
  // The update does not touch the cache: it shows the listed value.
  const auto a_before = client_.CachedRecordList("a.example");
  ASSERT_NE(nullptr, a_before);
  ASSERT_EQ(1u, a_before->Records.size());
  EXPECT_EQ("198.51.100.1", a_before->Records[0].Value);
  EXPECT_EQ("1", a_before->Status.Code);
  const auto b_before = client_.CachedRecordList("b.example");

  // A failing listing leaves its own entry as it was, and the others alone.
  fake_.QueueListing("a.example",
                     ScriptedReply{200, R"({"status":{"code":"8"}})"});
  EXPECT_FALSE(client_.GetRecordList("a.example").ok());
  fake_.QueueListing("a.example", ScriptedReply{200, "<html></html>"});
  EXPECT_FALSE(client_.GetRecordList("a.example").ok());
  EXPECT_EQ(a_before, client_.CachedRecordList("a.example"));
  EXPECT_EQ(b_before, client_.CachedRecordList("b.example"));
  EXPECT_FALSE(client_.GetRecordList("unknown.example").ok());
  EXPECT_EQ(nullptr, client_.CachedRecordList("unknown.example"));

  // The next listing replaces the entry; a snapshot taken before stays as
  // it was.
  ASSERT_TRUE(client_.GetRecordList("a.example").ok());
  const auto a_after = client_.CachedRecordList("a.example");
  ASSERT_NE(nullptr, a_after);
  ASSERT_EQ(1u, a_after->Records.size());
  EXPECT_EQ("203.0.113.7", a_after->Records[0].Value);
  EXPECT_EQ("198.51.100.1", a_before->Records[0].Value);
  EXPECT_EQ(b_before, client_.CachedRecordList("b.example"));

  // Now the record holds the address: one listing, no update.
  const std::size_t updates = fake_.call_count("/Record.Ddns");
  EXPECT_TRUE(client_.SetDdnsRecord("a.example", "www", "203.0.113.7").ok());
  EXPECT_EQ(updates, fake_.call_count("/Record.Ddns"));
}

// Overlapping cycles call the one client from many threads, for the same
// and for different domains, while one domain keeps failing.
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
        if (bad != base::Error::Failure("Domain id invalid")) ++wrong_errors;
        const auto cached = client_.CachedRecordList(domain);
        if (cached == nullptr || cached->Records.size() != 2) ++failures;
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
  EXPECT_EQ(nullptr, client_.CachedRecordList("unknown.example"));
  EXPECT_EQ(static_cast<std::size_t>(2 * kThreads * kCallsPerThread),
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
                "&sub_domain=nas&value=2001%3Adb8%3A%3A42",
            calls[1].body);
  // Without a line_id in the listing, the default line by its name.
  EXPECT_EQ("/Record.Modify", calls[3].path);
  EXPECT_EQ("domain=example.com&format=json&login_token=" +
                std::string(kEncodedToken) +
                "&record_id=32&record_line=%E9%BB%98%E8%AE%A4"
                "&record_type=AAAA&sub_domain=cam&value=2001%3Adb8%3A%3A42",
            calls[3].body);
  const std::vector<DnspodRecord> after = fake_.Records("example.com");
  EXPECT_EQ("198.51.100.1", after[0].value);
  EXPECT_EQ("2001:db8::42", after[1].value);
  EXPECT_EQ("2001:db8::42", after[2].value);
  EXPECT_EQ(0u, fake_.call_count("/Record.Ddns"));
}

// Which record is chosen (the first "AAAA" one named like the host, with an
// id) and when it already holds the address: compared as an address, however
// DNSPod spells it, so an unchanged value is never sent.
TEST_F(DnspodTest, ChoosesTheFirstAaaaRecordAndComparesAddresses) {
  static const char kAddress[] = "2001:db8::42";
  const struct {
    const char* name;
    std::vector<DnspodRecord> records;
    const char* want_error;   // nullptr: success
    const char* want_modify;  // the record_id changed, nullptr: no change
  } kCases[] = {
      {"a before aaaa",
       {ARecord("1", "nas", "1.1.1.1"), AaaaRecord("2", "nas", "2001:db8::1")},
       nullptr,
       "2"},
      {"two aaaa records",
       {AaaaRecord("1", "nas", "2001:db8::1"),
        AaaaRecord("2", "nas", "2001:db8::2")},
       nullptr,
       "1"},
      {"only an a record",
       {ARecord("1", "nas", "1.1.1.1")},
       "record not found",
       nullptr},
      {"type case",
       {Record("1", "nas", "aaaa", "2001:db8::1")},
       "record not found",
       nullptr},
      {"name case",
       {AaaaRecord("1", "NAS", "2001:db8::1")},
       "record not found",
       nullptr},
      {"first match without id",
       {AaaaRecord("", "nas", "2001:db8::1"),
        AaaaRecord("2", "nas", "2001:db8::1")},
       "record not found",
       nullptr},
      {"same text", {AaaaRecord("1", "nas", kAddress)}, nullptr, nullptr},
      {"upper case",
       {AaaaRecord("1", "nas", "2001:DB8::42")},
       nullptr,
       nullptr},
      {"leading zeros",
       {AaaaRecord("1", "nas", "2001:0db8:0000:0000:0000:0000:0000:0042")},
       nullptr,
       nullptr},
      {"another address",
       {AaaaRecord("1", "nas", "2001:db8::43")},
       nullptr,
       "1"},
      {"not an address",
       {AaaaRecord("1", "nas", "2001:db8::42 ")},
       nullptr,
       "1"},
      {"empty value", {AaaaRecord("1", "nas", "")}, nullptr, "1"},
  };
  int n = 0;
  for (const auto& c : kCases) {
    const std::string domain = "aaaa" + std::to_string(n++) + ".example";
    fake_.SetRecords(domain, c.records);
    base::Error e = client_.SetAaaaRecord(domain, "nas", kAddress);
    if (c.want_error == nullptr) {
      EXPECT_TRUE(e.ok()) << c.name << ": " << e.message();
    } else {
      EXPECT_EQ(base::Error::Failure(c.want_error), e) << c.name;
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
    const char* want_error;  // nullptr: success
  } kCases[] = {
      {200, R"({"status":{"code":"1","message":"ok"},"record":{"id":"1"}})",
       nullptr},
      {500, R"({"status":{"code":"1"}})", nullptr},
      {200, R"({"status":{"code":"-15","message":"locked"}})",
       "modify record error"},
      {200, R"({"status":{"code":1}})", kJsonError},
      {502, "<html>Bad Gateway</html>", kJsonError},
      {200, "null", "modify record error"},
  };
  int n = 0;
  for (const auto& c : kCases) {
    const std::string domain = "modify" + std::to_string(n++) + ".example";
    fake_.SetRecords(domain, {AaaaRecord("1", "nas", "2001:db8::1")});
    fake_.ScriptUpdate(domain, ScriptedReply{c.status, c.body});
    ExpectError(c.want_error,
                client_.SetAaaaRecord(domain, "nas", "2001:db8::42"), c.body);
  }

  // The listing's failure ends the call before any change is asked.
  const std::size_t modifies = fake_.call_count("/Record.Modify");
  EXPECT_EQ(base::Error::Failure("Domain id invalid"),
            client_.SetAaaaRecord("unknown.example", "nas", "2001:db8::42"));
  // The fake itself refuses an IPv4 address for an AAAA record.
  fake_.SetRecords("v4.example", {AaaaRecord("1", "nas", "2001:db8::1")});
  EXPECT_EQ(base::Error::Failure("modify record error"),
            client_.SetAaaaRecord("v4.example", "nas", "203.0.113.7"));
  EXPECT_EQ(modifies + 1, fake_.call_count("/Record.Modify"));
}

// The records kept, their order and fields, and the first-match lookup.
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
  EXPECT_EQ((RecordInfo{"1", "2001:db8::1", "www", "L1", "10", "AAAA"}),
            list.Records[0]);
  EXPECT_EQ((RecordInfo{"2", "1.1.1.1", "www", "默认", "0", "A"}),
            list.Records[1]);
  EXPECT_EQ((RecordInfo{"3", "2.2.2.2", "www", "", "", "A"}), list.Records[2]);
  EXPECT_EQ(list.Records[1], list.Records.FindFirst("www", "A"));
  EXPECT_EQ(list.Records[0], list.Records.FindFirst("www", "AAAA"));
  EXPECT_EQ(std::nullopt, list.Records.FindFirst("www", "a"));
  EXPECT_EQ(std::nullopt, list.Records.FindFirst("", "A"));
  EXPECT_EQ(std::nullopt, list.Records.FindFirst("WWW", "A"));
}

// The decoded listing costs at most the texts it keeps plus 24 bytes per
// record, whatever the number of elements: at most about twice a listing
// body of plain text, four times one of invalid UTF-8 (each such byte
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
      {"smallest kept", repeated(R"({"name":"a","type":"A"})"), 1, 1.15},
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
