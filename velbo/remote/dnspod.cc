#include "velbo/remote/dnspod.h"

#include <limits>
#include <utility>

#include "velbo/remote/http.h"
#include "velbo/remote/json.h"
#include "velbo/remote/limits.h"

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
        .Text("value", &RecordInfo::Value)
        .Text("name", &RecordInfo::Name)
        .Text("line", &RecordInfo::Line)
        .Text("line_id", &RecordInfo::LineId)
        .Text("type", &RecordInfo::Type);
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

FormValues DNSPod::publicRequest() const {
  return FormValues{{"login_token", {login_token_}}, {"format", {"json"}}};
}

base::Error DNSPod::GetRecordList(const std::string& domain) {
  FormValues form = publicRequest();
  form["domain"] = {domain};
  // One time limit covers receiving the listing and decoding it.
  PostLimits limits;
  limits.max_body = kMaxListingBody;
  limits.deadline = std::chrono::steady_clock::now() + kExchangeTimeLimit;
  std::string body;
  base::Error error =
      PostFormRequest(api_base_ + "/Record.List", form, &body, limits);
  if (!error.ok()) return error;

  auto list = std::make_shared<RecordList>();
  error = DecodeRecordList(body, list.get(), limits.deadline);
  if (!error.ok()) return error;
  if (list->Status.Code != "1")
    return base::Error::Failure(list->Status.Message);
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
  base::Error error = GetRecordList(domain);
  if (!error.ok()) return error;

  // Read back what was just stored: another call for the same domain may
  // have stored its own listing since, and that one is as good.
  const std::shared_ptr<const RecordList> list = CachedRecordList(domain);
  const std::optional<RecordInfo> chosen =
      list->Records.FindFirst(sub_domain, "A");
  if (!chosen || chosen->Id.empty()) {
    return base::Error::Failure("record not found");
  }
  if (chosen->Value == value) return base::Error();

  FormValues form = publicRequest();
  form["domain"] = {domain};
  form["record_id"] = {chosen->Id};
  form["sub_domain"] = {sub_domain};
  form["record_line"] = {chosen->Line};
  form["value"] = {value};
  PostLimits limits;
  limits.max_body = kMaxUpdateBody;
  limits.deadline = std::chrono::steady_clock::now() + kExchangeTimeLimit;
  std::string body;
  error = PostFormRequest(api_base_ + "/Record.Ddns", form, &body, limits);
  if (!error.ok()) return error;

  DdnsReply reply;
  error = DecodeDdnsReply(body, &reply, limits.deadline);
  if (!error.ok()) return error;
  if (reply.Status.Code != "1")
    return base::Error::Failure("update record error");
  return base::Error();
}

}  // namespace velbo
