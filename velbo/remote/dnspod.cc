#include "velbo/remote/dnspod.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "velbo/quote.h"
#include "velbo/remote/http.h"
#include "velbo/remote/ip.h"
#include "velbo/remote/json.h"

namespace velbo {
namespace {

const json::Fields<RecordList>& RecordListFields() {
  static const json::Fields<RecordList>* const fields = [] {
    auto* status = new json::Fields<ListStatus>;
    status->Text("code", &ListStatus::Code)
        .Text("message", &ListStatus::Message)
        .Text("created_at", &ListStatus::CreatedAt);
    auto* record = new json::Fields<RecordInfo>;
    record->Text("id", &RecordInfo::Id)
        .Text("ttl", &RecordInfo::Ttl)
        .Text("value", &RecordInfo::Value)
        .Text("enabled", &RecordInfo::Enabled)
        .Text("status", &RecordInfo::Status)
        .Text("updated_on", &RecordInfo::UpdatedOn)
        .Text("name", &RecordInfo::Name)
        .Text("line", &RecordInfo::Line)
        .Text("line_id", &RecordInfo::LineId)
        .Text("type", &RecordInfo::Type)
        .Text("monitor_status", &RecordInfo::MonitorStatus)
        .Text("remark", &RecordInfo::Remark)
        .Text("use_aqb", &RecordInfo::UseAqb)
        .Text("mx", &RecordInfo::Mx);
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

base::Error DecodeRecordList(std::string_view body, RecordList* out) {
  return json::Decode(body, RecordListFields(), out);
}

base::Error DecodeDdnsReply(std::string_view body, DdnsReply* out) {
  return json::Decode(body, DdnsReplyFields(), out);
}

DNSPod::DNSPod(std::string login_token, std::string api_base)
    : login_token_(std::move(login_token)), api_base_(std::move(api_base)) {}

FormValues DNSPod::publicRequest() const {
  return FormValues{{"login_token", {login_token_}}, {"format", {"json"}}};
}

std::string DNSPod::Redact(std::string text) const {
  // Longest first, so that the whole credential goes before its parts.
  std::vector<std::string> secrets;
  auto add = [&secrets](const std::string& secret) {
    if (secret.empty()) return;
    secrets.push_back(secret);
    // As it went on the wire, should a reply echo the request body.
    secrets.push_back(EncodeForm({{"x", {secret}}}).substr(2));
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
  FormValues form = publicRequest();
  form["domain"] = {domain};
  std::string body;
  base::Error error = PostFormRequest(api_base_ + "/Record.List", form, &body);
  if (!error.ok()) {
    if (reason != nullptr) *reason = "Record.List: " + Redact(error.message());
    return error;
  }

  auto list = std::make_shared<RecordList>();
  error = DecodeRecordList(body, list.get());
  if (!error.ok()) {
    if (reason != nullptr) *reason = "Record.List: " + Redact(error.message());
    return error;
  }
  if (list->Status.Code != "1") {
    if (reason != nullptr) {
      *reason = "Record.List: status code " + Quote(Redact(list->Status.Code)) +
                ", message " + Quote(Redact(list->Status.Message));
    }
    return base::Error::Failure(list->Status.Message);
  }

  // The snapshot is never modified again: drop the vector's growth slack
  // (up to half of its capacity; a fifth of a large listing's heap).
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
                                 std::shared_ptr<const RecordList>* list,
                                 const RecordInfo** chosen,
                                 std::string* reason) {
  base::Error error = GetRecordList(domain, reason);
  if (!error.ok()) return error;

  // Read back what was just stored: another call for the same domain may
  // have stored its own listing since, and that one is as good.
  *list = CachedRecordList(domain);
  *chosen = nullptr;
  for (const RecordInfo& record : (*list)->Records) {
    if (record.Name == sub_domain && record.Type == type) {
      *chosen = &record;
      break;
    }
  }
  if (*chosen == nullptr || (*chosen)->Id.empty()) {
    if (reason != nullptr) {
      *reason = *chosen == nullptr
                    ? "no " + type + " record named " + Quote(sub_domain)
                    : type + " record " + Quote(sub_domain) + " has no id";
    }
    return base::Error::Failure("record not found");
  }
  return base::Error();
}

base::Error DNSPod::postChange(const std::string& method,
                               const FormValues& form, const char* refused_text,
                               std::string* reason) {
  std::string body;
  base::Error error = PostFormRequest(api_base_ + "/" + method, form, &body);
  if (!error.ok()) {
    if (reason != nullptr) *reason = method + ": " + Redact(error.message());
    return error;
  }

  DdnsReply reply;
  error = DecodeDdnsReply(body, &reply);
  if (!error.ok()) {
    if (reason != nullptr) *reason = method + ": " + Redact(error.message());
    return error;
  }
  if (reply.Status.Code != "1") {
    if (reason != nullptr) {
      // A message of the wrong type only leaves the message empty here.
      DdnsRefusalReply refusal;
      (void)json::Decode(body, DdnsRefusalReplyFields(), &refusal);
      *reason = method + ": status code " + Quote(Redact(reply.Status.Code)) +
                ", message " + Quote(Redact(refusal.Status.Message));
    }
    return base::Error::Failure(refused_text);
  }
  return base::Error();
}

base::Error DNSPod::SetDdnsRecord(const std::string& domain,
                                  const std::string& sub_domain,
                                  const std::string& value,
                                  std::string* reason) {
  std::shared_ptr<const RecordList> list;
  const RecordInfo* chosen = nullptr;
  base::Error error =
      chooseRecord(domain, sub_domain, "A", &list, &chosen, reason);
  if (!error.ok()) return error;
  if (chosen->Value == value) return base::Error();

  FormValues form = publicRequest();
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
  std::shared_ptr<const RecordList> list;
  const RecordInfo* chosen = nullptr;
  base::Error error =
      chooseRecord(domain, sub_domain, "AAAA", &list, &chosen, reason);
  if (!error.ok()) return error;
  // DNSPod locks a record that is changed to its own value too often, so an
  // address already there, however it is spelled, is never sent again.
  const std::optional<IpAddress> held = ParseIp(chosen->Value);
  if (held && held == ParseIp(value)) return base::Error();

  FormValues form = publicRequest();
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

}  // namespace velbo
