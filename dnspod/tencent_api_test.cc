// The signed API client against a real local stand-in over HTTPS on
// 127.0.0.1 with a throwaway CA; the stand-in checks every signature on its
// own.
#include "dnspod/tencent_api.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/error.h"
#include "dnspod/tc3_signer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "net/http.h"
#include "tests/peers/fake_tencent.h"
#include "tests/peers/http_server.h"
#include "tests/peers/test_ca.h"

namespace dnspod {
namespace {

using base::ErrorKind;
using peers::FakeTencent;
using peers::HttpServer;
using peers::TencentZoneRecord;
using ::testing::HasSubstr;

constexpr char kId[] = "AKIDvelboTestSecretId0000000000000000";
constexpr char kKey[] = "velboTestSecretKey000000000000000";

const peers::TestCa& Ca() {
  static const peers::TestCa* const ca = [] {
    auto* made = new peers::TestCa;
    const std::string path = ::testing::TempDir() + "velbo_tencent_test_ca_" +
                             std::to_string(getpid()) + ".pem";
    base::Error e = made->WriteCertFile(path);
    if (!e.ok()) ADD_FAILURE() << e.message();
    setenv("SSL_CERT_FILE", path.c_str(), 1);
    return made;
  }();
  return *ca;
}

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TencentZoneRecord Zone(std::uint64_t id, std::string name, std::string type,
                       std::string value, std::uint64_t ttl = 600) {
  TencentZoneRecord r;
  r.id = id;
  r.name = std::move(name);
  r.type = std::move(type);
  r.value = std::move(value);
  r.ttl = ttl;
  return r;
}

// ------------------------------------------------------ decoding, mapping

TEST(TencentReplyTest, Decoding) {
  static const struct {
    const char* in;
    const char* want;  // ids and values, "|", the error code
    bool ok;
  } kCases[] = {
      {R"({"Response":{"RecordList":[{"RecordId":1,"Value":"1.2.3.4",)"
       R"("Name":"www","Type":"A","Line":"默认","LineId":"0","TTL":600,)"
       R"("Weight":null,"MX":0,"DefaultNS":false,"Status":"ENABLE"}],)"
       R"("RequestId":"r"}})",
       "1=1.2.3.4/600|", true},
      // Every field is optional; null leaves it empty.
      {R"({"Response":{"RecordList":[{"Name":"www"},{"RecordId":null,)"
       R"("Value":null,"TTL":null}]}})",
       "=/,=/|", true},
      {R"({"response":{"error":{"code":"AuthFailure.SignatureFailure",)"
       R"("message":"m"}}})",
       "|AuthFailure.SignatureFailure", true},
      // A record id written as a text is not the service's reply.
      {R"({"Response":{"RecordList":[{"RecordId":"1"}]}})", "=/|", false},
      {R"({"Response":{"Error":"x"}})", "|", false},
      {"<html>502</html>", "|", false},
      {"", "|", false},
  };
  for (const auto& c : kCases) {
    TencentReply reply;
    base::Error error = DecodeTencentReply(c.in, &reply);
    std::string got;
    for (std::size_t i = 0; i < reply.RecordList.size(); ++i) {
      const TencentRecord& r = reply.RecordList[i];
      got += (i ? "," : "") + r.RecordId + "=" + r.Value + "/" + r.Ttl;
    }
    got += "|" + reply.Error.Code;
    EXPECT_EQ(c.want, got) << c.in;
    EXPECT_EQ(c.ok, error.ok()) << c.in;
  }
}

TEST(TencentReplyTest, ErrorCodesDecideTheKind) {
  static const struct {
    const char* code;
    ErrorKind want;
  } kCases[] = {
      {"AuthFailure.SignatureFailure", ErrorKind::kLoginRefused},
      {"AuthFailure.SecretIdNotFound", ErrorKind::kLoginRefused},
      {"AuthFailure.UnauthorizedOperation", ErrorKind::kLoginRefused},
      {"AuthFailure", ErrorKind::kLoginRefused},
      {"AuthFailure.SignatureExpire", ErrorKind::kTimeout},
      {"RequestLimitExceeded", ErrorKind::kAccountLimited},
      {"RequestLimitExceeded.UinLimitExceeded", ErrorKind::kAccountLimited},
      {"LimitExceeded.FailedLoginLimitExceeded", ErrorKind::kAccountLimited},
      {"LimitExceeded.RecordTtlLimit", ErrorKind::kRateLimited},
      {"FailedOperation.FrequencyLimit", ErrorKind::kRateLimited},
      {"ResourceNotFound.NoDataOfRecord", ErrorKind::kRecordMissing},
      {"InvalidParameter.RecordIdInvalid", ErrorKind::kRecordMissing},
      {"ResourceNotFound.NoDataOfDomain", ErrorKind::kRefused},
      {"AuthFailureX", ErrorKind::kRefused},
      {"InternalError", ErrorKind::kRefused},
      {"", ErrorKind::kRefused},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(base::ErrorKindName(c.want),
              base::ErrorKindName(TencentErrorKind(c.code)))
        << c.code;
  }
}

TEST(TencentReplyTest, ClockSkewText) {
  // 1797267600 is 2026-12-14 17:00:00 UTC.
  static const struct {
    const char* date;
    std::int64_t sent;
    const char* want;
  } kCases[] = {
      {"Mon, 14 Dec 2026 17:00:00 GMT", 1797267600 + 3600,
       "the local clock is 3600 s ahead of the service's (reply Date "
       "\"Mon, 14 Dec 2026 17:00:00 GMT\")"},
      {"Mon, 14 Dec 2026 17:00:00 GMT", 1797267600 - 400,
       "the local clock is 400 s behind the service's (reply Date "
       "\"Mon, 14 Dec 2026 17:00:00 GMT\")"},
      {"", 0, "the local clock is off by more than 5 minutes"},
      {"yesterday", 0, "the local clock is off by more than 5 minutes"},
      {"Mon, 14 Dec 2026 17:00:00 GMT trailing", 0,
       "the local clock is off by more than 5 minutes"},
      // The calendar: the epoch, a leap day, a leap second, the last day of
      // a year.
      {"Thu, 01 Jan 1970 00:00:00 GMT", 5,
       "the local clock is 5 s ahead of the service's (reply Date "
       "\"Thu, 01 Jan 1970 00:00:00 GMT\")"},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400,
       "the local clock is 0 s ahead of the service's (reply Date "
       "\"Tue, 29 Feb 2000 00:00:00 GMT\")"},
      {"Sat, 31 Dec 2016 23:59:60 GMT", 1483228800,
       "the local clock is 0 s ahead of the service's (reply Date "
       "\"Sat, 31 Dec 2016 23:59:60 GMT\")"},
      {"Thu, 31 Dec 2026 23:59:59 GMT", 1798761599 + 1,
       "the local clock is 1 s ahead of the service's (reply Date "
       "\"Thu, 31 Dec 2026 23:59:59 GMT\")"},
      // Dates a reply must not carry: no such day, hour or name, the
      // obsolete forms, a zone other than GMT, a day without its zero.
      {"Mon, 29 Feb 2027 00:00:00 GMT", 0,
       "the local clock is off by more than 5 minutes"},
      {"Mon, 31 Apr 2026 00:00:00 GMT", 0,
       "the local clock is off by more than 5 minutes"},
      {"Mon, 14 Dec 2026 24:00:00 GMT", 0,
       "the local clock is off by more than 5 minutes"},
      {"Mon, 14 Dek 2026 17:00:00 GMT", 0,
       "the local clock is off by more than 5 minutes"},
      {"onT, 14 Dec 2026 17:00:00 GMT", 0,
       "the local clock is off by more than 5 minutes"},
      {"Monday, 14-Dec-26 17:00:00 GMT", 0,
       "the local clock is off by more than 5 minutes"},
      {"Mon Dec 14 17:00:00 2026", 0,
       "the local clock is off by more than 5 minutes"},
      {"Mon, 14 Dec 2026 17:00:00 UTC", 0,
       "the local clock is off by more than 5 minutes"},
      {"Mon,  4 Dec 2026 17:00:00 GMT", 0,
       "the local clock is off by more than 5 minutes"},
      {"Mon, 14 Dec 2026 17:0a:00 GMT", 0,
       "the local clock is off by more than 5 minutes"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want, ClockSkewText(c.date, c.sent)) << c.date;
  }
}

TEST(TencentReplyTest, JsonStringEscapes) {
  EXPECT_EQ(R"("a\"b\\c\u000a\u0001默认")", JsonString("a\"b\\c\n\x01默认"));
}

// ------------------------------------------------- against the stand-in

class TencentApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Ca(); }
  void SetUp() override { server_.SetHandler(fake_.AsHandler()); }

  FakeTencent fake_{kId, kKey};
  HttpServer server_{Ca().Issue({"localhost"}, {"127.0.0.1"})};
  TencentApi client_{kId, kKey, server_.url()};
};

TEST_F(TencentApiTest, ListsThenModifiesKeepingLineAndTtl) {
  TencentZoneRecord www = Zone(17, "www", "A", "1.1.1.1", 120);
  www.line = "电信";
  www.line_id = "10=0";
  fake_.SetRecords("example.com", {Zone(16, "www", "AAAA", "::1"), www,
                                   Zone(18, "www", "A", "3.3.3.3")});
  ASSERT_TRUE(
      PublishRecord(client_, "example.com", "www", "A", "2.2.2.2").ok());

  const std::vector<peers::TencentCall> calls = fake_.calls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ("DescribeRecordList", calls[0].action);
  EXPECT_EQ(R"({"Domain":"example.com","Subdomain":"www","RecordType":"A"})",
            calls[0].body);
  EXPECT_EQ("ModifyDynamicDNS", calls[1].action);
  EXPECT_EQ(R"({"Domain":"example.com","SubDomain":"www","RecordId":17,)"
            R"("RecordLine":"电信","Value":"2.2.2.2","Ttl":120})",
            calls[1].body);
  for (const peers::TencentCall& c : calls) {
    EXPECT_EQ("", c.code) << c.action;
    EXPECT_EQ("2021-03-23", peers::FindHeader(c.headers, "X-TC-Version"));
    EXPECT_EQ("application/json; charset=utf-8",
              peers::FindHeader(c.headers, "Content-Type"));
  }
  const std::vector<TencentZoneRecord> after = fake_.Records("example.com");
  EXPECT_EQ("2.2.2.2", after[1].value);
  EXPECT_EQ("www", after[1].name);
  EXPECT_EQ(120u, after[1].ttl);
  EXPECT_EQ("3.3.3.3", after[2].value);
}

TEST_F(TencentApiTest, WritesOnlyWhatDiffers) {
  fake_.SetRecords("example.com", {Zone(1, "v6", "AAAA", "2001:DB8:0:0::01"),
                                   Zone(2, "v4", "A", "1.2.3.4")});
  EXPECT_TRUE(
      PublishRecord(client_, "example.com", "v6", "AAAA", "2001:db8::1").ok());
  EXPECT_TRUE(PublishRecord(client_, "example.com", "v4", "A", "1.2.3.4").ok());
  EXPECT_EQ(0u, fake_.call_count("ModifyDynamicDNS"));
  EXPECT_TRUE(
      PublishRecord(client_, "example.com", "v6", "AAAA", "2001:db8::2").ok());
  EXPECT_EQ("2001:db8::2", fake_.Records("example.com")[0].value);
}

TEST_F(TencentApiTest, NoSuchRecordIsMissing) {
  fake_.SetRecords("example.com", {Zone(2, "v4", "A", "1.2.3.4")});
  base::Error error =
      PublishRecord(client_, "example.com", "nope", "A", "1.2.3.4");
  EXPECT_TRUE(error.Is(ErrorKind::kRecordMissing)) << error.message();
  EXPECT_EQ("no A record named \"nope\"", error.message());
  EXPECT_EQ("ResourceNotFound.NoDataOfRecord", fake_.calls()[0].code);
}

TEST_F(TencentApiTest, WrongKeyIsALoginFailureAndNamesNoSecret) {
  fake_.SetRecords("example.com", {Zone(2, "v4", "A", "1.2.3.4")});
  TencentApi wrong_key(kId, "anotherSecretKey", server_.url());
  base::Error error =
      PublishRecord(wrong_key, "example.com", "v4", "A", "9.9.9.9");
  EXPECT_TRUE(error.Is(ErrorKind::kLoginRefused)) << error.message();
  EXPECT_EQ(
      "DescribeRecordList: code \"AuthFailure.SignatureFailure\", message "
      "\"refused by the stand-in\"",
      error.message());
  TencentApi wrong_id("AKIDother", kKey, server_.url());
  error = PublishRecord(wrong_id, "example.com", "v4", "A", "9.9.9.9");
  EXPECT_TRUE(error.Is(ErrorKind::kLoginRefused)) << error.message();
  EXPECT_EQ(0u, fake_.call_count("ModifyDynamicDNS"));
}

TEST_F(TencentApiTest, AClockOffByMoreThanFiveMinutesIsNamed) {
  fake_.SetRecords("example.com", {Zone(2, "v4", "A", "1.2.3.4")});
  static const struct {
    std::int64_t offset;  // the client's clock minus the service's
    const char* direction;
  } kCases[] = {
      {3600, " s ahead of the service's (reply Date \""},
      {-301, " s behind the service's (reply Date \""},
  };
  for (const auto& c : kCases) {
    TencentApi skewed(kId, kKey, server_.url(),
                      [&c] { return Now() + c.offset; });
    base::Error error =
        PublishRecord(skewed, "example.com", "v4", "A", "9.9.9.9");
    EXPECT_TRUE(error.Is(ErrorKind::kTimeout)) << error.message();
    EXPECT_THAT(error.message(), HasSubstr("\"AuthFailure.SignatureExpire\""));
    EXPECT_THAT(error.message(), HasSubstr(c.direction)) << c.offset;
    // The seconds, give or take the clock ticking between request and reply.
    const std::string marker = "the local clock is ";
    const std::size_t at = error.message().find(marker);
    ASSERT_NE(std::string::npos, at) << error.message();
    const long seconds = std::stol(error.message().substr(at + marker.size()));
    EXPECT_LE(std::abs(c.offset) - 2, seconds) << error.message();
    EXPECT_GE(std::abs(c.offset) + 2, seconds) << error.message();
  }
  // Within the window the service takes it.
  TencentApi close(kId, kKey, server_.url(), [] { return Now() - 200; });
  EXPECT_TRUE(PublishRecord(close, "example.com", "v4", "A", "9.9.9.9").ok());
}

TEST_F(TencentApiTest, RefusalsKeepTheirKindAndLoseTheSecrets) {
  fake_.SetRecords("example.com", {Zone(2, "v4", "A", "1.2.3.4")});
  static const struct {
    const char* code;
    ErrorKind want;
  } kCases[] = {
      {"RequestLimitExceeded", ErrorKind::kAccountLimited},
      {"FailedOperation.FrequencyLimit", ErrorKind::kRateLimited},
      {"AuthFailure.UnauthorizedOperation", ErrorKind::kLoginRefused},
      {"InvalidParameter.DomainInvalid", ErrorKind::kRefused},
  };
  for (const auto& c : kCases) {
    fake_.QueueError(c.code);
    base::Error error =
        PublishRecord(client_, "example.com", "v4", "A", "9.9.9.9");
    EXPECT_EQ(base::ErrorKindName(c.want), base::ErrorKindName(error.kind()))
        << c.code;
  }
  // A reply that echoes the key pair shows neither.
  server_.SetHandler([](const peers::Request&) {
    return peers::Response::Text(
        200,
        std::string(
            R"({"Response":{"Error":{"Code":"AuthFailure","Message":")") +
            kId + " " + kKey + R"("}}})",
        "application/json");
  });
  base::Error error =
      PublishRecord(client_, "example.com", "v4", "A", "9.9.9.9");
  EXPECT_EQ("DescribeRecordList: code \"AuthFailure\", message \"*** ***\"",
            error.message());
}

TEST_F(TencentApiTest, GatewayErrorsAndRedirectsAreFaultsOfTheMoment) {
  server_.SetHandler([](const peers::Request&) {
    return peers::Response::Text(502, "<html>bad gateway</html>", "text/html");
  });
  base::Error error =
      PublishRecord(client_, "example.com", "v4", "A", "9.9.9.9");
  EXPECT_TRUE(error.Is(ErrorKind::kMalformedReply)) << error.message();
  EXPECT_THAT(error.message(),
              HasSubstr("DescribeRecordList: HTTP status 502"));

  HttpServer elsewhere(Ca().Issue({"localhost"}, {"127.0.0.1"}));
  server_.SetHandler([&](const peers::Request&) {
    return peers::Response::Redirect(307, elsewhere.url() + "/");
  });
  error = PublishRecord(client_, "example.com", "v4", "A", "9.9.9.9");
  EXPECT_TRUE(error.Is(ErrorKind::kNetwork)) << error.message();
  EXPECT_EQ(0u, elsewhere.request_count());
}

// The stand-in itself refuses what the service refuses, so a client that
// passes it signs as the service wants.
TEST_F(TencentApiTest, StandInRefusesForgedRequests) {
  fake_.SetRecords("example.com", {Zone(2, "v4", "A", "1.2.3.4")});
  const std::string payload =
      R"({"Domain":"example.com","Subdomain":"v4","RecordType":"A"})";
  auto send = [&](std::int64_t timestamp, const std::string& authorization) {
    std::string reply;
    EXPECT_TRUE(
        net::PostRequest(
            server_.url() + "/", payload, "application/json; charset=utf-8",
            {"X-TC-Action: DescribeRecordList", "X-TC-Version: 2021-03-23",
             "X-TC-Timestamp: " + std::to_string(timestamp),
             "Authorization: " + authorization},
            &reply)
            .ok());
    return fake_.calls().back().code;
  };
  Tc3Request r;
  r.host = "127.0.0.1";
  r.service = "dnspod";
  r.content_type = "application/json; charset=utf-8";
  r.payload = payload;
  r.timestamp = Now();
  EXPECT_EQ("", send(r.timestamp, Tc3Authorization(kId, kKey, r)));
  EXPECT_EQ("AuthFailure.SignatureFailure",
            send(r.timestamp, Tc3Authorization(kId, "wrong", r)));
  // The credential's date must be the timestamp's.
  std::string forged = Tc3Authorization(kId, kKey, r);
  const std::string date = Tc3Date(r.timestamp);
  forged.replace(forged.find(date), date.size(), Tc3Date(r.timestamp - 86400));
  EXPECT_EQ("AuthFailure.SignatureFailure", send(r.timestamp, forged));
  // A timestamp more than 5 minutes old, however well signed.
  Tc3Request stale = r;
  stale.timestamp = r.timestamp - 360;
  EXPECT_EQ("AuthFailure.SignatureExpire",
            send(stale.timestamp, Tc3Authorization(kId, kKey, stale)));
  // The host is signed: one signed for another host fails.
  Tc3Request other_host = r;
  other_host.host = "dnspod.tencentcloudapi.com";
  EXPECT_EQ("AuthFailure.SignatureFailure",
            send(r.timestamp, Tc3Authorization(kId, kKey, other_host)));
}

}  // namespace
}  // namespace dnspod
