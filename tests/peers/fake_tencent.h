// A stand-in for Tencent Cloud API 3.0's DNSPod service: checks the
// TC3-HMAC-SHA256 signature of every request with a canonical request and a
// key chain of its own, and answers "DescribeRecordList" and
// "ModifyDynamicDNS" from an in-memory zone.
#ifndef VELBO_TESTS_PEERS_FAKE_TENCENT_H_
#define VELBO_TESTS_PEERS_FAKE_TENCENT_H_

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/peers/http_server.h"

namespace peers {

// One record of the zone. The defaults are those of a record on the default
// line with a TTL of 600 s.
struct TencentZoneRecord {
  std::uint64_t id = 0;
  std::string name;
  std::string type = "A";
  std::string value;
  std::string line = "\xe9\xbb\x98\xe8\xae\xa4";  // "默认"
  std::string line_id = "0";
  std::uint64_t ttl = 600;
};

// One request the stand-in answered.
struct TencentCall {
  std::string action;  // X-TC-Action
  Headers headers;
  std::string body;
  // The error code it answered with; "" for a success.
  std::string code;
};

// The stand-in. Each POST to "/" is checked, in this order, and refused with
// the service's error reply (HTTP 200, {"Response":{"Error":{"Code",
// "Message"},"RequestId"}}) on the first fault:
// - Content-Type "application/json; charset=utf-8", X-TC-Version
//   "2021-03-23", a decimal X-TC-Timestamp, an Authorization of the form
//   "TC3-HMAC-SHA256 Credential=<id>/<date>/dnspod/tc3_request,
//   SignedHeaders=content-type;host, Signature=<hex>": else
//   "AuthFailure.InvalidAuthorization" (a missing action:
//   "MissingParameter");
// - an id other than the expected one: "AuthFailure.SecretIdNotFound";
// - a timestamp more than 300 s from the stand-in's clock (the system clock
//   plus SetClockOffset): "AuthFailure.SignatureExpire";
// - a credential date other than the timestamp's UTC date, or a signature
//   other than the one the expected key gives for the request as received
//   (the Host header without its port): "AuthFailure.SignatureFailure".
// Every reply carries a Date header from the stand-in's clock. A queued
// error code, if any, answers next instead of the action. Then:
// - "DescribeRecordList" with "Domain", "Subdomain" and "RecordType": the
//   domain's records of that name and type, in zone order, or
//   "ResourceNotFound.NoDataOfRecord" when there is none;
//   "ResourceNotFound.NoDataOfDomain" for an unknown domain;
// - "ModifyDynamicDNS" with "Domain", "RecordId", "RecordLine" and "Value":
//   sets the record's value, as the service does renaming the record to "@"
//   when "SubDomain" is missing and setting its TTL to 600 when "Ttl" is;
//   "InvalidParameter.RecordIdInvalid" for an unknown id,
//   "MissingParameter" without the other keys.
// Plug it into an HttpServer with server.SetHandler(fake.AsHandler()); it
// must outlive the server. Thread-safe.
class FakeTencent {
 public:
  FakeTencent(std::string secret_id, std::string secret_key);

  void SetRecords(const std::string& domain,
                  std::vector<TencentZoneRecord> records);
  std::vector<TencentZoneRecord> Records(const std::string& domain) const;
  // Moves the stand-in's clock `seconds` away from the system clock.
  void SetClockOffset(std::int64_t seconds);
  // The next request that passes the signature check is answered with this
  // error code instead (one-shot, in order).
  void QueueError(std::string code);

  std::vector<TencentCall> calls() const;
  std::size_t call_count(const std::string& action) const;

  Response Handle(const Request& request);
  Handler AsHandler();

 private:
  // The error code of the request's signature, or "" when it is good;
  // needs mu_ held.
  std::string CheckSignature(const Request& request, std::int64_t now) const;
  std::string Describe(const std::string& body, std::string* code) const;
  std::string Modify(const std::string& body, std::string* code);

  const std::string secret_id_;
  const std::string secret_key_;
  mutable std::mutex mu_;
  std::map<std::string, std::vector<TencentZoneRecord>> zone_;
  std::int64_t clock_offset_ = 0;
  std::deque<std::string> queued_errors_;
  std::vector<TencentCall> calls_;
  std::uint64_t request_ids_ = 0;
};

}  // namespace peers

#endif  // VELBO_TESTS_PEERS_FAKE_TENCENT_H_
