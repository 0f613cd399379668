#include "velbo/remote/dnspod.h"

#include <optional>
#include <utility>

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

base::Error DNSPod::GetRecordList(const std::string& domain) {
  FormValues form = publicRequest();
  form["domain"] = {domain};
  std::string body;
  base::Error error = PostFormRequest(api_base_ + "/Record.List", form, &body);
  if (!error.ok()) return error;

  auto list = std::make_shared<RecordList>();
  error = DecodeRecordList(body, list.get());
  if (!error.ok()) return error;
  if (list->Status.Code != "1")
    return base::Error::Failure(list->Status.Message);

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
  base::Error error = GetRecordList(domain);
  if (!error.ok()) return error;

  // Read back what was just stored: another call for the same domain may
  // have stored its own listing since, and that one is as good.
  const std::shared_ptr<const RecordList> list = CachedRecordList(domain);
  const RecordInfo* chosen = nullptr;
  for (const RecordInfo& record : list->Records) {
    if (record.Name == sub_domain && record.Type == "A") {
      chosen = &record;
      break;
    }
  }
  if (chosen == nullptr || chosen->Id.empty()) {
    return base::Error::Failure("record not found");
  }
  if (chosen->Value == value) return base::Error();

  FormValues form = publicRequest();
  form["domain"] = {domain};
  form["record_id"] = {chosen->Id};
  form["sub_domain"] = {sub_domain};
  form["record_line"] = {chosen->Line};
  form["value"] = {value};
  std::string body;
  error = PostFormRequest(api_base_ + "/Record.Ddns", form, &body);
  if (!error.ok()) return error;

  DdnsReply reply;
  error = DecodeDdnsReply(body, &reply);
  if (!error.ok()) return error;
  if (reply.Status.Code != "1")
    return base::Error::Failure("update record error");
  return base::Error();
}

base::Error DNSPod::SetAaaaRecord(const std::string& domain,
                                  const std::string& sub_domain,
                                  const std::string& value) {
  base::Error error = GetRecordList(domain);
  if (!error.ok()) return error;

  // As in SetDdnsRecord: another call's listing of the domain is as good.
  const std::shared_ptr<const RecordList> list = CachedRecordList(domain);
  const RecordInfo* chosen = nullptr;
  for (const RecordInfo& record : list->Records) {
    if (record.Name == sub_domain && record.Type == "AAAA") {
      chosen = &record;
      break;
    }
  }
  if (chosen == nullptr || chosen->Id.empty()) {
    return base::Error::Failure("record not found");
  }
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
  std::string body;
  error = PostFormRequest(api_base_ + "/Record.Modify", form, &body);
  if (!error.ok()) return error;

  DdnsReply reply;
  error = DecodeDdnsReply(body, &reply);
  if (!error.ok()) return error;
  if (reply.Status.Code != "1")
    return base::Error::Failure("modify record error");
  return base::Error();
}

}  // namespace velbo
