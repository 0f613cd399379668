#include "dnspod/dnspod.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "base/redact.h"
#include "json/json.h"
#include "net/http.h"
#include "net/limits.h"

namespace dnspod {
namespace {

const json::Fields<RecordList>& RecordListFields() {
  static const json::Fields<RecordList>* const fields = [] {
    auto* status = new json::Fields<ListStatus>;
    status->Text("code", &ListStatus::Code)
        .Text("message", &ListStatus::Message)
        .Text("created_at", &ListStatus::CreatedAt);
    // The keys velbo does not keep are checked all the same: a value of the
    // wrong type there (a numeric "ttl", a boolean "enabled") fails the
    // listing as it would in a kept field. In the order DNSPod lists them,
    // so each key is found at the first comparison.
    auto* record = new json::Fields<RecordInfo>;
    record->Text("id", &RecordInfo::Id)
        .Text("ttl", &RecordInfo::Ttl)
        .Text("value", &RecordInfo::Value)
        .Check("enabled")
        .Check("status")
        .Check("updated_on")
        .Text("name", &RecordInfo::Name)
        .Text("line", &RecordInfo::Line)
        .Text("line_id", &RecordInfo::LineId)
        .Text("type", &RecordInfo::Type)
        .Check("monitor_status")
        .Check("remark")
        .Check("use_aqb")
        .Check("mx");
    auto* list = new json::Fields<RecordList>;
    list->Record("status", &RecordList::Status, *status)
        .List("records", &RecordList::Records, *record);
    return list;
  }();
  return *fields;
}

const json::Fields<DdnsReply>& DdnsReplyFields() {
  static const json::Fields<DdnsReply>* const fields = [] {
    auto* status = new json::Fields<DdnsStatus>;
    status->Text("code", &DdnsStatus::Code);
    auto* reply = new json::Fields<DdnsReply>;
    reply->Record("status", &DdnsReply::Status, *status);
    return reply;
  }();
  return *fields;
}

// The status of a refused update, decoded again, only for the detail log,
// with the message the update's decoding does not read.
struct DdnsRefusal {
  std::string Code;
  std::string Message;
};

const json::Fields<DdnsRefusal>& DdnsRefusalFields() {
  static const json::Fields<DdnsRefusal>* const fields = [] {
    auto* status = new json::Fields<DdnsRefusal>;
    status->Text("code", &DdnsRefusal::Code)
        .Text("message", &DdnsRefusal::Message);
    return status;
  }();
  return *fields;
}

struct DdnsRefusalReply {
  DdnsRefusal Status;
};

const json::Fields<DdnsRefusalReply>& DdnsRefusalReplyFields() {
  static const json::Fields<DdnsRefusalReply>* const fields = [] {
    auto* reply = new json::Fields<DdnsRefusalReply>;
    reply->Record("status", &DdnsRefusalReply::Status, DdnsRefusalFields());
    return reply;
  }();
  return *fields;
}

// What DNSPod's status codes other than "1" mean, for the kind of a
// refusal, which decides how long the update cycle waits before it asks
// again. The meanings are those of DNSPod's public API documentation: its
// list of codes every method may answer ("共通返回") and each method's own
// list. A code not listed here, or listed for another method, is kRefused:
// tried again on the next cycle.
//
// The waits matter because DNSPod locks an account's API login for an hour
// after about 30 failed logins in 5 minutes, and a record for an hour after
// more than 5 unchanged writes in an hour.
struct CodeKind {
  const char* method;  // nullptr: every method
  const char* code;
  base::ErrorKind kind;
};

constexpr CodeKind kCodeKinds[] = {
    // Every method. A refused credential pauses every request made with it.
    {nullptr, "-1", base::ErrorKind::kLoginRefused},  // login failed
    // Logging in from outside the account's permitted area is refused.
    {nullptr, "85", base::ErrorKind::kLoginRefused},
    // The whole account is held back for a while, so every record waits.
    {nullptr, "-2", base::ErrorKind::kAccountLimited},  // API use over limit
    // Too many failed logins: the account is blocked for a while. The record
    // methods also list -8 as "the domain of an agent's user needs an
    // upgrade"; waiting costs nothing there, while trying a blocked login
    // again on every tick keeps the block.
    {nullptr, "-8", base::ErrorKind::kAccountLimited},
    {nullptr, "83", base::ErrorKind::kAccountLimited},  // the account is locked
    // The listing. A domain that is not in the account (6) has no records
    // either: both wait like a missing record, which the user may add later.
    {"Record.List", "6", base::ErrorKind::kRecordMissing},   // bad domain
    {"Record.List", "10", base::ErrorKind::kRecordMissing},  // no records
    // The changes.
    {"Record.Ddns", "8", base::ErrorKind::kRecordMissing},  // bad record id
    {"Record.Modify", "8", base::ErrorKind::kRecordMissing},
    // A locked or banned domain refuses changes for an hour or more; asking
    // on every tick only prolongs a lock.
    {"Record.Ddns", "21", base::ErrorKind::kRateLimited},  // domain locked
    {"Record.Modify", "21", base::ErrorKind::kRateLimited},
    {"Record.Ddns", "-15", base::ErrorKind::kRateLimited},  // domain banned
    {"Record.Modify", "-15", base::ErrorKind::kRateLimited},
};

// Whether `text` is a non-empty run of the digits 0 to 9 and nothing else.
bool IsDecimal(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

// The kind of `method`'s refusal with status `code`.
base::ErrorKind StatusKind(std::string_view method, std::string_view code) {
  for (const CodeKind& c : kCodeKinds) {
    if (code == c.code && (c.method == nullptr || method == c.method)) {
      return c.kind;
    }
  }
  return base::ErrorKind::kRefused;
}

}  // namespace

void RecordInfoList::push_back(RecordInfo&& record) {
  if (record.Name.empty() || record.Type.empty()) return;
  const std::string* const fields[kFields] = {
      &record.Id,     &record.Value, &record.Name, &record.Line,
      &record.LineId, &record.Type,  &record.Ttl};
  std::size_t total = texts_.size();
  for (const std::string* f : fields) total += f->size();
  if (total > std::numeric_limits<std::uint32_t>::max()) return;
  for (const std::string* f : fields) {
    texts_ += *f;
    ends_.push_back(static_cast<std::uint32_t>(texts_.size()));
  }
}

void RecordInfoList::clear() {
  texts_.clear();
  ends_.clear();
}

void RecordInfoList::shrink_to_fit() {
  texts_.shrink_to_fit();
  ends_.shrink_to_fit();
}

std::string_view RecordInfoList::Field(std::size_t i, std::size_t k) const {
  const std::size_t at = kFields * i + k;
  const std::size_t start = at == 0 ? 0 : ends_[at - 1];
  return std::string_view(texts_).substr(start, ends_[at] - start);
}

RecordInfo RecordInfoList::operator[](std::size_t i) const {
  return RecordInfo{std::string(Field(i, 0)), std::string(Field(i, 1)),
                    std::string(Field(i, 2)), std::string(Field(i, 3)),
                    std::string(Field(i, 4)), std::string(Field(i, 5)),
                    std::string(Field(i, 6))};
}

std::vector<RecordInfo> RecordInfoList::FindAll(std::string_view name,
                                                std::string_view type) const {
  std::vector<RecordInfo> found;
  for (std::size_t i = 0; i < size(); ++i) {
    if (Field(i, 2) == name && Field(i, 5) == type) found.push_back((*this)[i]);
  }
  return found;
}

base::Error DecodeRecordList(std::string_view body, RecordList* out,
                             std::chrono::steady_clock::time_point deadline) {
  return json::Decode(body, RecordListFields(), out, deadline);
}

base::Error DecodeDdnsReply(std::string_view body, DdnsReply* out,
                            std::chrono::steady_clock::time_point deadline) {
  return json::Decode(body, DdnsReplyFields(), out, deadline);
}

DNSPod::DNSPod(std::string login_token, std::string api_base)
    : login_token_(std::move(login_token)),
      api_base_(std::move(api_base)),
      secrets_(base::CredentialForms(login_token_)) {}

net::FormValues DNSPod::publicRequest() const {
  return net::FormValues{{"login_token", {login_token_}}, {"format", {"json"}}};
}

std::string DNSPod::Redact(std::string_view text) const {
  return base::Redact(text, secrets_);
}

std::string DNSPod::Shown(std::string_view text) const {
  // Capped before quoting, so that the bound holds for the text itself and
  // the note of what was cut stays outside the quotes.
  const std::string redacted = Redact(text);
  const std::string capped = base::CapDetail(redacted);
  if (capped.size() == redacted.size()) return base::Quote(redacted);
  const std::size_t kept = capped.rfind(" (");
  return base::Quote(std::string_view(capped).substr(0, kept)) +
         capped.substr(kept);
}

base::Error DNSPod::failedExchange(const std::string& method,
                                   const base::Error& error) const {
  return base::Error::Failure(
      error.kind(), method + ": " + base::CapDetail(Redact(error.message())));
}

base::Error DNSPod::undecodable(const std::string& method, long status,
                                const base::Error& error) const {
  // A body that is no JSON and came with a status outside 2xx is most likely
  // an error page: the status tells more than the reader's complaint.
  if (status >= 200 && status < 300) return failedExchange(method, error);
  return base::Error::Failure(
      error.kind(), method + ": status " + std::to_string(status) + ": " +
                        base::CapDetail(Redact(error.message())));
}

base::Error DNSPod::refusal(const std::string& method, const std::string& code,
                            const std::string& message) const {
  return base::Error::Failure(
      StatusKind(method, code),
      method + ": status code " + Shown(code) + ", message " + Shown(message));
}

base::Error DNSPod::GetRecordList(const std::string& domain, RecordList* list) {
  static const std::string kMethod = "Record.List";
  *list = RecordList();
  net::FormValues form = publicRequest();
  form["domain"] = {domain};
  // One time limit covers receiving the listing and decoding it.
  net::PostLimits limits;
  limits.max_body = net::kMaxListingBody;
  limits.deadline = std::chrono::steady_clock::now() + net::kExchangeTimeLimit;
  long status = 0;
  limits.status = &status;
  std::string body;
  base::Error error =
      net::PostFormRequest(api_base_ + "/" + kMethod, form, &body, limits);
  if (!error.ok()) return failedExchange(kMethod, error);

  error = DecodeRecordList(body, list, limits.deadline);
  if (!error.ok() || list->Status.Code != "1") {
    // Nothing of a failed listing is kept: the caller sees only the error.
    RecordList failed = std::move(*list);
    *list = RecordList();
    if (!error.ok()) return undecodable(kMethod, status, error);
    return refusal(kMethod, failed.Status.Code, failed.Status.Message);
  }
  return base::Error();
}

base::Error DNSPod::ListRecords(const std::string& domain,
                                const std::string& name,
                                const std::string& type,
                                std::vector<ListedRecord>* records) {
  records->clear();
  // The listing lives only for this call: once the record is chosen nothing
  // of the reply is needed, and keeping listings would hold megabytes per
  // domain between cycles.
  RecordList list;
  if (base::Error error = GetRecordList(domain, &list); !error.ok()) {
    return error;
  }
  for (RecordInfo& r : list.Records.FindAll(name, type)) {
    records->push_back(ListedRecord{std::move(r.Id), std::move(r.Value),
                                    std::move(r.Line), std::move(r.LineId),
                                    std::move(r.Ttl)});
  }
  return base::Error();
}

base::Error DNSPod::SetRecordValue(const std::string& domain,
                                   const std::string& name,
                                   const std::string& type,
                                   const ListedRecord& record,
                                   const std::string& value) {
  net::FormValues form = publicRequest();
  form["domain"] = {domain};
  form["record_id"] = {record.id};
  form["sub_domain"] = {name};
  form["value"] = {value};
  if (type == "A") {
    // The dynamic-DNS method takes the line by the name the listing gave.
    form["record_line"] = {record.line};
    return postChange("Record.Ddns", form);
  }
  form["record_type"] = {type};
  // Without a ttl, Record.Modify resets the record to DNSPod's default time
  // to live; the listed one is sent back when it is a plain number.
  if (IsDecimal(record.ttl)) form["ttl"] = {record.ttl};
  if (record.line_id.empty()) {
    // The default line, named as DNSPod names it.
    form["record_line"] = {"默认"};
  } else {
    form["record_line_id"] = {record.line_id};
  }
  return postChange("Record.Modify", form);
}

base::Error DNSPod::postChange(const std::string& method,
                               const net::FormValues& form) {
  net::PostLimits limits;
  limits.max_body = net::kMaxUpdateBody;
  limits.deadline = std::chrono::steady_clock::now() + net::kExchangeTimeLimit;
  long status = 0;
  limits.status = &status;
  std::string body;
  base::Error error =
      net::PostFormRequest(api_base_ + "/" + method, form, &body, limits);
  if (!error.ok()) return failedExchange(method, error);

  DdnsReply reply;
  error = DecodeDdnsReply(body, &reply, limits.deadline);
  if (!error.ok()) return undecodable(method, status, error);
  if (reply.Status.Code != "1") {
    // Decoded again for the message, which the update's decoding does not
    // read; a message of the wrong type only leaves it empty here.
    DdnsRefusalReply refused;
    (void)json::Decode(body, DdnsRefusalReplyFields(), &refused);
    return refusal(method, reply.Status.Code, refused.Status.Message);
  }
  return base::Error();
}

base::Error DNSPod::SetDdnsRecord(const std::string& domain,
                                  const std::string& sub_domain,
                                  const std::string& value) {
  return PublishRecord(*this, domain, sub_domain, "A", value);
}

base::Error DNSPod::SetAaaaRecord(const std::string& domain,
                                  const std::string& sub_domain,
                                  const std::string& value) {
  return PublishRecord(*this, domain, sub_domain, "AAAA", value);
}

}  // namespace dnspod
