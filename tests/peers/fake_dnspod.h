// A stand-in for DNSPod's record API: answers form POSTs to "/Record.List",
// "/Record.Ddns" and "/Record.Modify" from a table of records per domain, or
// with scripted replies, and records every request for byte-for-byte
// assertions.
#ifndef VELBO_TESTS_PEERS_FAKE_DNSPOD_H_
#define VELBO_TESTS_PEERS_FAKE_DNSPOD_H_

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/peers/http_server.h"

namespace peers {

// One DNS record as the listing shows it; every field is a JSON string in
// the reply. The defaults are those of a plain "A" record on the default
// line.
struct DnspodRecord {
  std::string id;
  std::string ttl = "600";
  std::string value;
  std::string enabled = "1";
  std::string status = "enabled";
  std::string updated_on = "2026-01-01 00:00:00";
  std::string name;
  std::string line = "\xe9\xbb\x98\xe8\xae\xa4";  // "默认", the default line
  std::string line_id = "0";
  std::string type = "A";
  std::string monitor_status;
  std::string remark;
  std::string use_aqb = "no";
  std::string mx = "0";
};

// An "A" record with the given id, name and value, other fields default.
DnspodRecord ARecord(std::string id, std::string name, std::string value);
// An "AAAA" record with the given id, name and value, other fields default.
DnspodRecord AaaaRecord(std::string id, std::string name, std::string value);

// The JSON of one record as a listing holds it, every field a string, in
// the order of DnspodRecord's members.
std::string RecordJson(const DnspodRecord& record);

// The JSON of a listing reply, in dnspod::DNSPod's shape and key order:
// {"status":{"code":..,"message":..,"created_at":..},"records":[{"id":..,
// "ttl":..,"value":..,"enabled":..,"status":..,"updated_on":..,"name":..,
// "line":..,"line_id":..,"type":..,"monitor_status":..,"remark":..,
// "use_aqb":..,"mx":..},...]}.
std::string ListingJson(
    const std::vector<DnspodRecord>& records, std::string_view code = "1",
    std::string_view message = "Action completed successful",
    std::string_view created_at = "2026-01-01 00:00:00");

// The JSON of a reply carrying only a status:
// {"status":{"code":..,"message":..,"created_at":..}}.
std::string StatusJson(std::string_view code, std::string_view message,
                       std::string_view created_at = "2026-01-01 00:00:00");

// Text as a JSON string literal, quotes included.
std::string JsonQuote(std::string_view text);

// An application/x-www-form-urlencoded body decoded into its pairs, in
// order ("+" is a space, %XX a byte; a malformed escape is kept as is).
std::vector<std::pair<std::string, std::string>> DecodeForm(
    std::string_view body);

// A reply given verbatim instead of one computed from the records.
struct ScriptedReply {
  int status = 200;
  std::string body;
  // Wait before replying (the server's delay_before_headers).
  std::chrono::milliseconds delay{0};
};

// One request the fake answered.
struct DnspodCall {
  std::string method;
  std::string path;  // the request target, e.g. "/Record.List"
  Headers headers;
  std::string body;  // exactly as received (de-chunked)
  std::vector<std::pair<std::string, std::string>> form;  // decoded body

  // The first value of form field `name`, or nullopt when absent.
  std::optional<std::string> Field(std::string_view name) const;
};

// The fake service. For each POST it decodes the form and, by `domain`:
// - "/Record.List": a queued one-shot reply if any, else the standing
//   scripted reply if set, else the domain's records as ListingJson with
//   code "1", else (unknown domain) code "6" "Domain id invalid";
// - "/Record.Ddns": the standing scripted reply if set, else computed;
//   computed means code "8" "Record id invalid" when no record of the domain
//   has the given record_id, code "17" "Record value invalid" when the record
//   is of type "A" and the value is not dotted-quad IPv4, otherwise code "1"
//   with the record, and in stateful mode the stored value changes.
// - "/Record.Modify": the standing scripted reply if set (the update scripts
//   serve both update methods), else computed; computed means code "8" as
//   above, code "3" "Missing parameter" without record_type or without both
//   record_line and record_line_id, code "17" when the value does not fit
//   record_type ("A": dotted-quad IPv4; "AAAA": IPv6 text that is not
//   IPv4-mapped), otherwise code "1" with the record, and in stateful mode
//   the stored value and type change, and the ttl becomes the request's
//   ttl, or "600" (the service's default) without one.
// When a login token is expected and a request carries another, a computed
// reply becomes the refusal ExpectLoginToken names, by default code "-1"
// "Login failed" (scripted replies are given as scripted). A non-POST gets 405,
// another path 404; both are recorded too. All computed replies have HTTP
// status 200 and Content-Type "application/json".
//
// Plug it into an HttpServer (HTTPS in practice) with
// server.SetHandler(fake.AsHandler()); it must outlive the server.
//
// Thread-safe: every method may be called from any thread.
class FakeDnspod {
 public:
  FakeDnspod() = default;

  // Replaces the records of `domain` (making the domain known).
  void SetRecords(const std::string& domain, std::vector<DnspodRecord> records);
  // The records of `domain` as stored now (empty when unknown).
  std::vector<DnspodRecord> Records(const std::string& domain) const;
  // When on, a successful Record.Ddns changes the stored record's value and
  // updated_on, as the real service does. Off by default.
  void SetStateful(bool stateful);
  // When set, requests whose login_token differs are refused with status
  // code `code` and `message`.
  void ExpectLoginToken(std::string token, std::string code = "-1",
                        std::string message = "Login failed");
  // Listing requests are answered `delay` after they came (0: at once), the
  // request counting as in flight meanwhile: a slow but correct service. A
  // scripted reply's own delay comes on top.
  void SetListingDelay(std::chrono::milliseconds delay);

  // Standing replies for the domain, used until cleared.
  void ScriptListing(const std::string& domain, ScriptedReply reply);
  void ScriptUpdate(const std::string& domain, ScriptedReply reply);
  // One-shot listing replies for the domain, used in order before anything
  // else.
  void QueueListing(const std::string& domain, ScriptedReply reply);
  // Drops the standing and queued replies of the domain.
  void ClearScripts(const std::string& domain);

  // Every request received so far (answered or still being answered), in
  // order of arrival.
  std::vector<DnspodCall> calls() const;
  // How many requests to `path` ("/Record.List", "/Record.Ddns",
  // "/Record.Modify").
  std::size_t call_count(std::string_view path) const;
  // How many requests to `path` for `domain`.
  std::size_t call_count(std::string_view path, std::string_view domain) const;
  // The most requests the fake was answering at the same time so far.
  std::size_t max_in_flight() const;
  // Forgets the requests answered so far, for long runs.
  void ClearCalls();

  Response Handle(const Request& request);
  // A Handler calling Handle() on this object.
  Handler AsHandler();

 private:
  struct Script {
    std::optional<ScriptedReply> standing;
    std::deque<ScriptedReply> queued;
  };
  // Takes the scripted reply for `domain`, if any; needs mu_ held.
  static std::optional<ScriptedReply> TakeScript(
      std::map<std::string, Script>& scripts, const std::string& domain);

  // The reply to `call`, scripted or computed.
  Response Answer(const DnspodCall& call);

  // The computed reply to a "/Record.Modify" for a known domain's
  // `records`; needs mu_ held.
  Response Modify(const DnspodCall& call, std::vector<DnspodRecord>& records);

  mutable std::mutex mu_;
  std::map<std::string, std::vector<DnspodRecord>> records_;
  std::map<std::string, Script> listing_scripts_;
  std::map<std::string, Script> update_scripts_;
  std::optional<std::string> login_token_;
  std::string refusal_code_;
  std::string refusal_message_;
  std::chrono::milliseconds listing_delay_{0};
  std::size_t in_flight_ = 0;
  std::size_t max_in_flight_ = 0;
  bool stateful_ = false;
  std::vector<DnspodCall> calls_;
};

}  // namespace peers

#endif  // VELBO_TESTS_PEERS_FAKE_DNSPOD_H_
