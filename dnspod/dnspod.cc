#include "dnspod/dnspod.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "json/json.h"
#include "net/http.h"
#include "net/ip.h"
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
        .Check("ttl")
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

}  // namespace

void RecordInfoList::push_back(RecordInfo&& record) {
  if (record.Name.empty() || record.Type.empty()) return;
  const std::string* const fields[kFields] = {&record.Id,     &record.Value,
                                              &record.Name,   &record.Line,
                                              &record.LineId, &record.Type};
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
                    std::string(Field(i, 4)), std::string(Field(i, 5))};
}

std::optional<RecordInfo> RecordInfoList::FindFirst(
    std::string_view name, std::string_view type) const {
  for (std::size_t i = 0; i < size(); ++i) {
    if (Field(i, 2) == name && Field(i, 5) == type) return (*this)[i];
  }
  return std::nullopt;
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
    : login_token_(std::move(login_token)), api_base_(std::move(api_base)) {}

net::FormValues DNSPod::publicRequest() const {
  return net::FormValues{{"login_token", {login_token_}}, {"format", {"json"}}};
}

std::string DNSPod::Redact(std::string text) const {
  // Longest first, so that the whole credential goes before its parts.
  std::vector<std::string> secrets;
  auto add = [&secrets](const std::string& secret) {
    if (secret.empty()) return;
    secrets.push_back(secret);
    // As it went on the wire, should a reply echo the request body.
    secrets.push_back(net::EncodeForm({{"x", {secret}}}).substr(2));
  };
  add(login_token_);
  for (size_t begin = 0; begin <= login_token_.size();) {
    size_t comma = std::min(login_token_.find(',', begin), login_token_.size());
    add(login_token_.substr(begin, comma - begin));
    begin = comma + 1;
  }
  std::stable_sort(secrets.begin(), secrets.end(),
                   [](const std::string& a, const std::string& b) {
                     return a.size() > b.size();
                   });
  for (const std::string& secret : secrets) {
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

base::Error DNSPod::GetRecordList(const std::string& domain) {
  return GetRecordList(domain, nullptr);
}

base::Error DNSPod::GetRecordList(const std::string& domain,
                                  std::string* reason) {
  net::FormValues form = publicRequest();
  form["domain"] = {domain};
  // One time limit covers receiving the listing and decoding it.
  net::PostLimits limits;
  limits.max_body = net::kMaxListingBody;
  limits.deadline = std::chrono::steady_clock::now() + net::kExchangeTimeLimit;
  std::string body;
  base::Error error =
      net::PostFormRequest(api_base_ + "/Record.List", form, &body, limits);
  if (!error.ok()) {
    if (reason != nullptr) *reason = "Record.List: " + Redact(error.message());
    return error;
  }

  auto list = std::make_shared<RecordList>();
  error = DecodeRecordList(body, list.get(), limits.deadline);
  if (!error.ok()) {
    if (reason != nullptr) *reason = "Record.List: " + Redact(error.message());
    return error;
  }
  if (list->Status.Code != "1") {
    if (reason != nullptr) {
      *reason = "Record.List: status code " +
                base::Quote(Redact(list->Status.Code)) + ", message " +
                base::Quote(Redact(list->Status.Message));
    }
    return base::Error::Failure(list->Status.Message);
  }
  // The body is no longer needed: free it before the listing is stored.
  std::string().swap(body);

  // The snapshot is never modified again: drop the room kept for growth.
  list->Records.shrink_to_fit();
  std::shared_ptr<const RecordList> replaced = std::move(list);
  {
    std::lock_guard<std::mutex> lock(record_list_mu_);
    record_list_[domain].swap(replaced);
  }
  // `replaced` now holds the previous listing, freed here, outside the lock.
  return base::Error();
}

std::shared_ptr<const RecordList> DNSPod::CachedRecordList(
    const std::string& domain) const {
  std::lock_guard<std::mutex> lock(record_list_mu_);
  auto it = record_list_.find(domain);
  return it == record_list_.end() ? nullptr : it->second;
}

base::Error DNSPod::SetDdnsRecord(const std::string& domain,
                                  const std::string& sub_domain,
                                  const std::string& value) {
  return SetDdnsRecord(domain, sub_domain, value, nullptr);
}

base::Error DNSPod::chooseRecord(const std::string& domain,
                                 const std::string& sub_domain,
                                 const std::string& type,
                                 std::optional<RecordInfo>* chosen,
                                 std::string* reason) {
  base::Error error = GetRecordList(domain, reason);
  if (!error.ok()) return error;

  // Read back what was just stored: another call for the same domain may
  // have stored its own listing since, and that one is as good.
  const std::shared_ptr<const RecordList> list = CachedRecordList(domain);
  *chosen = list->Records.FindFirst(sub_domain, type);
  if (!*chosen || (*chosen)->Id.empty()) {
    if (reason != nullptr) {
      *reason =
          !*chosen ? "no " + type + " record named " + base::Quote(sub_domain)
                   : type + " record " + base::Quote(sub_domain) + " has no id";
    }
    return base::Error::Failure("record not found");
  }
  return base::Error();
}

base::Error DNSPod::postChange(const std::string& method,
                               const net::FormValues& form,
                               const char* refused_text, std::string* reason) {
  net::PostLimits limits;
  limits.max_body = net::kMaxUpdateBody;
  limits.deadline = std::chrono::steady_clock::now() + net::kExchangeTimeLimit;
  std::string body;
  base::Error error =
      net::PostFormRequest(api_base_ + "/" + method, form, &body, limits);
  if (!error.ok()) {
    if (reason != nullptr) *reason = method + ": " + Redact(error.message());
    return error;
  }

  DdnsReply reply;
  error = DecodeDdnsReply(body, &reply, limits.deadline);
  if (!error.ok()) {
    if (reason != nullptr) *reason = method + ": " + Redact(error.message());
    return error;
  }
  if (reply.Status.Code != "1") {
    if (reason != nullptr) {
      // A message of the wrong type only leaves the message empty here.
      DdnsRefusalReply refusal;
      (void)json::Decode(body, DdnsRefusalReplyFields(), &refusal);
      *reason = method + ": status code " +
                base::Quote(Redact(reply.Status.Code)) + ", message " +
                base::Quote(Redact(refusal.Status.Message));
    }
    return base::Error::Failure(refused_text);
  }
  return base::Error();
}

base::Error DNSPod::SetDdnsRecord(const std::string& domain,
                                  const std::string& sub_domain,
                                  const std::string& value,
                                  std::string* reason) {
  std::optional<RecordInfo> chosen;
  base::Error error = chooseRecord(domain, sub_domain, "A", &chosen, reason);
  if (!error.ok()) return error;
  if (chosen->Value == value) return base::Error();

  net::FormValues form = publicRequest();
  form["domain"] = {domain};
  form["record_id"] = {chosen->Id};
  form["sub_domain"] = {sub_domain};
  form["record_line"] = {chosen->Line};
  form["value"] = {value};
  return postChange("Record.Ddns", form, "update record error", reason);
}

base::Error DNSPod::SetAaaaRecord(const std::string& domain,
                                  const std::string& sub_domain,
                                  const std::string& value) {
  return SetAaaaRecord(domain, sub_domain, value, nullptr);
}

base::Error DNSPod::SetAaaaRecord(const std::string& domain,
                                  const std::string& sub_domain,
                                  const std::string& value,
                                  std::string* reason) {
  std::optional<RecordInfo> chosen;
  base::Error error = chooseRecord(domain, sub_domain, "AAAA", &chosen, reason);
  if (!error.ok()) return error;
  // DNSPod locks a record that is changed to its own value too often, so an
  // address already there, however it is spelled, is never sent again.
  const std::optional<net::IpAddress> held = net::ParseIp(chosen->Value);
  if (held && held == net::ParseIp(value)) return base::Error();

  net::FormValues form = publicRequest();
  form["domain"] = {domain};
  form["record_id"] = {chosen->Id};
  form["sub_domain"] = {sub_domain};
  form["record_type"] = {"AAAA"};
  if (chosen->LineId.empty()) {
    // The default line, named as DNSPod names it.
    form["record_line"] = {"默认"};
  } else {
    form["record_line_id"] = {chosen->LineId};
  }
  form["value"] = {value};
  return postChange("Record.Modify", form, "modify record error", reason);
}

}  // namespace dnspod
