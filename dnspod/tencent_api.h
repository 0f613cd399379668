// The client for Tencent Cloud API 3.0's DNSPod service (the signed API):
// lists records ("DescribeRecordList") and changes one record's value
// ("ModifyDynamicDNS"), behind RecordApi, with a SecretId/SecretKey pair that
// may be a sub-account's key limited to DNSPod.
#ifndef DNSPOD_TENCENT_API_H_
#define DNSPOD_TENCENT_API_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "dnspod/api_base.h"
#include "dnspod/record_api.h"

namespace dnspod {

// The decoded replies below are plain values.

// A reply's "Error" object.
struct TencentError {
  std::string Code;     // "Code", e.g. "AuthFailure.SignatureFailure"
  std::string Message;  // "Message"
};

// One record of "RecordList". RecordId and TTL are JSON numbers, kept as
// their text; every field is empty when its key is missing or null.
struct TencentRecord {
  std::string RecordId;  // "RecordId"
  std::string Value;     // "Value"
  std::string Name;      // "Name"
  std::string Type;      // "Type"
  std::string Line;      // "Line"
  std::string LineId;    // "LineId"
  std::string Ttl;       // "TTL", in seconds
};

// {"Response": {"Error": {...}, "RecordList": [...], "RequestId": ...}}; a
// change's reply has the same shape without the list.
struct TencentReply {
  TencentError Error;
  std::vector<TencentRecord> RecordList;
  std::string RequestId;
};

// Decodes a reply body into *out under the JSON reader's rules (keys match
// ignoring case, unknown keys are skipped whatever their values). Returns the
// reader's error for a body that is not well-formed or holds a value of the
// wrong type in a field above, or once `deadline` passes. Safe from several
// threads.
base::Error DecodeTencentReply(
    std::string_view body, TencentReply* out,
    std::chrono::steady_clock::time_point deadline =
        std::chrono::steady_clock::time_point::max());

// The kind of a refusal with error code `code`: kLoginRefused for
// "AuthFailure.*" (a refused or unauthorized key), except kTimeout for
// "AuthFailure.SignatureExpire" (the request's timestamp is outside the
// service's window: the local clock is off, and a later try may pass);
// kAccountLimited for "RequestLimitExceeded*" and too many failed logins
// (limits of the whole account); kRateLimited for the service's other limits
// and locks ("LimitExceeded.*", "FailedOperation.FrequencyLimit");
// kRecordMissing for "ResourceNotFound.NoDataOfRecord" (an empty listing)
// and an unknown record id; kRefused for every other code.
base::ErrorKind TencentErrorKind(std::string_view code);

// The JSON string literal of `text`, quotes included: '"' and '\' escaped,
// control bytes as \u00XX, every other byte as it is.
std::string JsonString(std::string_view text);

// How far the local clock is from the service's, for the detail text of an
// expired signature: "the local clock is N s ahead of|behind the service's
// (reply Date <date>)" from the reply's Date header and the request's
// timestamp, or "the local clock is off by more than 5 minutes" when `date`
// is empty or not an HTTP date.
std::string ClockSkewText(const std::string& date, std::int64_t sent_at);

// The signed API client. One client serves every update cycle: all methods
// are safe to call from several threads at once; it holds no mutable state.
//
// Every error it returns carries a message for the detail log that starts
// with the action that failed ("DescribeRecordList: ", "ModifyDynamicDNS: "),
// followed by the HTTP or JSON reader's error (whose kind it keeps) or by the
// refusal: code "<code>", message "<message>", both as base::Quote writes
// them. Every occurrence of the SecretId or the SecretKey in such a text is
// replaced by "***".
class TencentApi : public RecordApi {
 public:
  // Seconds since the epoch, for X-TC-Timestamp.
  using Clock = std::function<std::int64_t()>;

  // A client signing with `secret_id` and `secret_key`, posting to
  // `api_base` (https, scheme and host, no trailing slash) + "/", reading
  // the time from `clock` (the system clock by default).
  TencentApi(std::string secret_id, std::string secret_key,
             std::string api_base = tencentApiBase, Clock clock = nullptr);
  TencentApi(const TencentApi&) = delete;
  TencentApi& operator=(const TencentApi&) = delete;

  // RecordApi. ListRecords asks "DescribeRecordList" for the records of
  // `domain` whose subdomain is `name` and whose type is `type`, and keeps
  // those whose Name and Type match byte for byte; an empty listing
  // ("ResourceNotFound.NoDataOfRecord") is no error and no record. The reply
  // may be at most net::kMaxListingBody bytes.
  base::Error ListRecords(const std::string& domain, const std::string& name,
                          const std::string& type,
                          std::vector<ListedRecord>* records) override;
  // Sends "ModifyDynamicDNS" with the record's id, line and TTL as listed
  // (the default line "默认" and 600 s when the listing gave none), so the
  // user's line and TTL are kept, and the subdomain, without which the
  // service would rename the record to "@".
  base::Error SetRecordValue(const std::string& domain, const std::string& name,
                             const std::string& type,
                             const ListedRecord& record,
                             const std::string& value) override;

 private:
  // Posts `payload` as `action`, and decodes the reply into *reply. Returns
  // the exchange's or the decoding's error, or the refusal the reply
  // carries.
  base::Error Call(const std::string& action, const std::string& payload,
                   std::size_t max_body, TencentReply* reply) const;
  std::string Redact(std::string text) const;

  const std::string secret_id_;
  const std::string secret_key_;
  const std::string api_base_;
  const std::string host_;  // of api_base_, without a port: what is signed
  const Clock clock_;
};

}  // namespace dnspod

#endif  // DNSPOD_TENCENT_API_H_
