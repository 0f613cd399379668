#include "dnspod/tencent_api.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/quote.h"
#include "dnspod/tc3_signer.h"
#include "json/json.h"
#include "net/http.h"
#include "net/limits.h"

namespace dnspod {
namespace {

constexpr char kService[] = "dnspod";
constexpr char kVersion[] = "2021-03-23";
constexpr char kContentType[] = "application/json; charset=utf-8";

struct Envelope {
  TencentReply Response;
};

const json::Fields<Envelope>& EnvelopeFields() {
  static const json::Fields<Envelope>* const fields = [] {
    auto* error = new json::Fields<TencentError>;
    error->Text("Code", &TencentError::Code)
        .Text("Message", &TencentError::Message);
    // The other keys of a listed record ("Weight", which may be null,
    // "Status", "MX", "DefaultNS", ...) are skipped whatever their values.
    auto* record = new json::Fields<TencentRecord>;
    record->Number("RecordId", &TencentRecord::RecordId)
        .Text("Value", &TencentRecord::Value)
        .Text("Name", &TencentRecord::Name)
        .Text("Type", &TencentRecord::Type)
        .Text("Line", &TencentRecord::Line)
        .Text("LineId", &TencentRecord::LineId)
        .Number("TTL", &TencentRecord::Ttl);
    auto* reply = new json::Fields<TencentReply>;
    reply->Record("Error", &TencentReply::Error, *error)
        .List("RecordList", &TencentReply::RecordList, *record)
        .Text("RequestId", &TencentReply::RequestId);
    auto* envelope = new json::Fields<Envelope>;
    envelope->Record("Response", &Envelope::Response, *reply);
    return envelope;
  }();
  return *fields;
}

// The service's error codes that are not a plain refusal. Codes are matched
// whole, or by prefix where the entry ends in '.' or '*'.
struct CodeKind {
  const char* code;
  base::ErrorKind kind;
};

constexpr CodeKind kCodeKinds[] = {
    // The timestamp is more than 5 minutes from the service's clock: no key
    // is wrong, and once the clock is mended the next cycle passes.
    {"AuthFailure.SignatureExpire", base::ErrorKind::kTimeout},
    // A wrong, disabled or unauthorized key, or a signature that does not
    // match: trying again on every tick only counts more failed logins.
    {"AuthFailure.", base::ErrorKind::kLoginRefused},
    {"AuthFailure", base::ErrorKind::kLoginRefused},
    // Limits of the whole account: the key's request rate, and too many
    // failed logins. Every record waits.
    {"RequestLimitExceeded*", base::ErrorKind::kAccountLimited},
    {"LimitExceeded.FailedLoginLimitExceeded",
     base::ErrorKind::kAccountLimited},
    // DNSPod's own limits of a record behind API 3.0: changes too frequent,
    // a record locked for an hour. That record waits.
    {"LimitExceeded.", base::ErrorKind::kRateLimited},
    {"FailedOperation.FrequencyLimit", base::ErrorKind::kRateLimited},
    // An empty listing.
    {"ResourceNotFound.NoDataOfRecord", base::ErrorKind::kRecordMissing},
    // A change of a record deleted since it was listed.
    {"InvalidParameter.RecordIdInvalid", base::ErrorKind::kRecordMissing},
};

bool Matches(const char* pattern, std::string_view code) {
  std::string_view p = pattern;
  if (p.ends_with('*')) return code.starts_with(p.substr(0, p.size() - 1));
  if (p.ends_with('.')) return code.starts_with(p);
  return code == p;
}

// The host of an "https://host[:port][/...]" base, without the port.
std::string HostOf(const std::string& base) {
  std::string_view rest = base;
  if (const size_t scheme = rest.find("://"); scheme != std::string::npos) {
    rest.remove_prefix(scheme + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
    rest.remove_prefix(at + 1);
  }
  if (rest.starts_with('['))
    return std::string(rest.substr(0, rest.find(']') + 1));
  return std::string(rest.substr(0, rest.find(':')));
}

std::int64_t SystemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

base::Error DecodeTencentReply(std::string_view body, TencentReply* out,
                               std::chrono::steady_clock::time_point deadline) {
  Envelope envelope{std::move(*out)};
  base::Error error = json::Decode(body, EnvelopeFields(), &envelope, deadline);
  *out = std::move(envelope.Response);
  return error;
}

base::ErrorKind TencentErrorKind(std::string_view code) {
  for (const CodeKind& c : kCodeKinds) {
    if (Matches(c.code, code)) return c.kind;
  }
  return base::ErrorKind::kRefused;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Reads an HTTP date in its one current form, "Sun, 06 Nov 1994 08:49:37 GMT",
// into seconds since 1970; false for anything else (the obsolete forms, a
// day the month does not have, text before or after).
bool ParseHttpDate(std::string_view date, std::int64_t* seconds) {
  static constexpr std::string_view kDays = "MonTueWedThuFriSatSun";
  static constexpr std::string_view kMonths =
      "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (date.size() != 29 || date.substr(3, 2) != ", " || date[7] != ' ' ||
      date[11] != ' ' || date[16] != ' ' || date[19] != ':' ||
      date[22] != ':' || date.substr(25) != " GMT") {
    return false;
  }
  const size_t day_name = kDays.find(date.substr(0, 3));
  const size_t month_name = kMonths.find(date.substr(8, 3));
  if (day_name == std::string_view::npos || day_name % 3 != 0 ||
      month_name == std::string_view::npos || month_name % 3 != 0) {
    return false;
  }
  // The decimal field of `width` digits at `at`, or -1.
  const auto number = [date](size_t at, size_t width) {
    int value = 0;
    for (const char c : date.substr(at, width)) {
      if (c < '0' || c > '9') return -1;
      value = value * 10 + (c - '0');
    }
    return value;
  };
  const int day = number(5, 2), year = number(12, 4), hour = number(17, 2),
            minute = number(20, 2), second = number(23, 2);
  const int month = static_cast<int>(month_name / 3) + 1;
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30,
                                       31, 31, 30, 31, 30, 31};
  if (year < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60 || day < 1 ||
      day > kMonthDays[month - 1] + (month == 2 && leap ? 1 : 0)) {
    return false;
  }
  // Days since 1970-01-01 of a date in the proleptic Gregorian calendar, its
  // years counted from March so that the leap day ends each one.
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = y / 400;
  const int year_of_era = y - era * 400;
  const int day_of_year =
      (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const std::int64_t days =
      static_cast<std::int64_t>(era) * 146097 + day_of_era - 719468;
  *seconds = days * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

std::string ClockSkewText(const std::string& date, std::int64_t sent_at) {
  std::int64_t service = 0;
  if (!ParseHttpDate(date, &service)) {
    return "the local clock is off by more than 5 minutes";
  }
  const std::int64_t skew = sent_at - service;
  return "the local clock is " + std::to_string(skew < 0 ? -skew : skew) +
         " s " + (skew < 0 ? "behind" : "ahead of") +
         " the service's (reply Date " + base::Quote(date) + ")";
}

TencentApi::TencentApi(std::string secret_id, std::string secret_key,
                       std::string api_base, Clock clock)
    : secret_id_(std::move(secret_id)),
      secret_key_(std::move(secret_key)),
      api_base_(std::move(api_base)),
      host_(HostOf(api_base_)),
      clock_(clock ? std::move(clock) : Clock(SystemSeconds)) {}

std::string TencentApi::Redact(std::string text) const {
  std::vector<const std::string*> secrets = {&secret_id_, &secret_key_};
  std::stable_sort(secrets.begin(), secrets.end(),
                   [](const std::string* a, const std::string* b) {
                     return a->size() > b->size();
                   });
  for (const std::string* secret : secrets) {
    if (secret->empty()) continue;
    for (size_t at = text.find(*secret); at != std::string::npos;
         at = text.find(*secret, at + 3)) {
      text.replace(at, secret->size(), "***");
    }
  }
  return text;
}

base::Error TencentApi::Call(const std::string& action,
                             const std::string& payload, std::size_t max_body,
                             TencentReply* reply) const {
  Tc3Request signed_part;
  signed_part.host = host_;
  signed_part.service = kService;
  signed_part.content_type = kContentType;
  signed_part.payload = payload;
  signed_part.timestamp = clock_();
  const std::vector<std::string> headers = {
      "X-TC-Action: " + action,
      std::string("X-TC-Version: ") + kVersion,
      "X-TC-Timestamp: " + std::to_string(signed_part.timestamp),
      "Authorization: " +
          Tc3Authorization(secret_id_, secret_key_, signed_part),
  };
  net::PostLimits limits;
  limits.max_body = max_body;
  limits.deadline = std::chrono::steady_clock::now() + net::kExchangeTimeLimit;
  net::PostReplyInfo info;
  std::string body;
  base::Error error = net::PostRequest(api_base_ + "/", payload, kContentType,
                                       headers, &body, limits, &info);
  auto failed = [&](const base::Error& e) {
    return base::Error::Failure(e.kind(), action + ": " + Redact(e.message()));
  };
  if (!error.ok()) return failed(error);
  error = DecodeTencentReply(body, reply, limits.deadline);
  if (!error.ok()) {
    // A reply that is not the service's JSON: a gateway's error page counts
    // as a fault of the moment, tried again next cycle.
    if (info.status != 200) {
      error = base::Error::Failure(
          error.kind(), "HTTP status " + std::to_string(info.status) + ", " +
                            error.message());
    }
    return failed(error);
  }
  if (!reply->Error.Code.empty()) {
    std::string text = action + ": code " +
                       base::Quote(Redact(reply->Error.Code)) + ", message " +
                       base::Quote(Redact(reply->Error.Message));
    const base::ErrorKind kind = TencentErrorKind(reply->Error.Code);
    if (reply->Error.Code == "AuthFailure.SignatureExpire") {
      text += ": " + ClockSkewText(info.date, signed_part.timestamp);
    }
    return base::Error::Failure(kind, text);
  }
  if (info.status != 200) {
    return failed(base::Error::Failure(
        base::ErrorKind::kMalformedReply,
        "HTTP status " + std::to_string(info.status) + " without an error"));
  }
  return base::Error();
}

base::Error TencentApi::ListRecords(const std::string& domain,
                                    const std::string& name,
                                    const std::string& type,
                                    std::vector<ListedRecord>* records) {
  records->clear();
  const std::string payload = "{\"Domain\":" + JsonString(domain) +
                              ",\"Subdomain\":" + JsonString(name) +
                              ",\"RecordType\":" + JsonString(type) + "}";
  TencentReply reply;
  base::Error error =
      Call("DescribeRecordList", payload, net::kMaxListingBody, &reply);
  // No record of that name and type is a listing like any other: whether
  // that is a failure is PublishRecord's to say.
  if (error.Is(base::ErrorKind::kRecordMissing)) return base::Error();
  if (!error.ok()) return error;
  for (TencentRecord& r : reply.RecordList) {
    if (r.Name != name || r.Type != type) continue;
    records->push_back(ListedRecord{std::move(r.RecordId), std::move(r.Value),
                                    std::move(r.Line), std::move(r.LineId),
                                    std::move(r.Ttl)});
  }
  return base::Error();
}

base::Error TencentApi::SetRecordValue(const std::string& domain,
                                       const std::string& name,
                                       const std::string& /*type*/,
                                       const ListedRecord& record,
                                       const std::string& value) {
  // The id and the TTL are the listing's JSON numbers, already checked by
  // the reader; a TTL the listing lacked is the service's default.
  const std::string payload =
      "{\"Domain\":" + JsonString(domain) +
      ",\"SubDomain\":" + JsonString(name) + ",\"RecordId\":" + record.id +
      ",\"RecordLine\":" +
      JsonString(record.line.empty() ? "默认" : record.line) +
      ",\"Value\":" + JsonString(value) +
      ",\"Ttl\":" + (record.ttl.empty() ? std::string("600") : record.ttl) +
      "}";
  TencentReply reply;
  return Call("ModifyDynamicDNS", payload, net::kMaxUpdateBody, &reply);
}

}  // namespace dnspod
