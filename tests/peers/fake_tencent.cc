#include "tests/peers/fake_tencent.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

#include "json/json.h"
#include "tests/peers/fake_dnspod.h"

namespace peers {
namespace {

// The stand-in's own digests, straight from OpenSSL, so a fault in the
// client's signer cannot cancel out here.
std::string Hex(const unsigned char* bytes, unsigned int n) {
  std::string out;
  char two[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

std::string Sha256Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  return Hex(md, n);
}

std::string Hmac(const std::string& key, const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), md,
       &n);
  return std::string(reinterpret_cast<const char*>(md), n);
}

std::string UtcDate(std::int64_t t, const char* format) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char text[64];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

// The body's keys this stand-in reads; numbers are kept as their text.
struct Params {
  std::string Domain, Subdomain, SubDomain, RecordType, RecordId, RecordLine,
      Value, Ttl;
};

const json::Fields<Params>& ParamFields() {
  static const json::Fields<Params>* const fields = [] {
    auto* f = new json::Fields<Params>;
    f->Text("Domain", &Params::Domain)
        .Text("RecordType", &Params::RecordType)
        .Number("RecordId", &Params::RecordId)
        .Text("RecordLine", &Params::RecordLine)
        .Text("Value", &Params::Value)
        .Number("Ttl", &Params::Ttl);
    return f;
  }();
  return *fields;
}

// "Subdomain" (the listing's key) and "SubDomain" (the change's) fold to
// the same key, so which one was sent is told from the raw body.
bool HasKey(const std::string& body, const std::string& key) {
  return body.find("\"" + key + "\"") != std::string::npos;
}

std::string RecordJson(const TencentZoneRecord& r) {
  return "{\"RecordId\":" + std::to_string(r.id) +
         ",\"Value\":" + JsonQuote(r.value) +
         ",\"Status\":\"ENABLE\",\"UpdatedOn\":\"2026-01-01 00:00:00\","
         "\"Name\":" +
         JsonQuote(r.name) + ",\"Line\":" + JsonQuote(r.line) +
         ",\"LineId\":" + JsonQuote(r.line_id) +
         ",\"Type\":" + JsonQuote(r.type) +
         ",\"Weight\":null,\"MonitorStatus\":\"\",\"Remark\":\"\",\"TTL\":" +
         std::to_string(r.ttl) + ",\"MX\":0,\"DefaultNS\":false}";
}

}  // namespace

FakeTencent::FakeTencent(std::string secret_id, std::string secret_key)
    : secret_id_(std::move(secret_id)), secret_key_(std::move(secret_key)) {}

void FakeTencent::SetRecords(const std::string& domain,
                             std::vector<TencentZoneRecord> records) {
  std::lock_guard<std::mutex> lock(mu_);
  zone_[domain] = std::move(records);
}

std::vector<TencentZoneRecord> FakeTencent::Records(
    const std::string& domain) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = zone_.find(domain);
  return it == zone_.end() ? std::vector<TencentZoneRecord>{} : it->second;
}

void FakeTencent::SetClockOffset(std::int64_t seconds) {
  std::lock_guard<std::mutex> lock(mu_);
  clock_offset_ = seconds;
}

void FakeTencent::QueueError(std::string code) {
  std::lock_guard<std::mutex> lock(mu_);
  queued_errors_.push_back(std::move(code));
}

std::vector<TencentCall> FakeTencent::calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::size_t FakeTencent::call_count(const std::string& action) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::size_t n = 0;
  for (const TencentCall& c : calls_) n += c.action == action ? 1 : 0;
  return n;
}

Handler FakeTencent::AsHandler() {
  return [this](const Request& request) { return Handle(request); };
}

std::string FakeTencent::CheckSignature(const Request& request,
                                        std::int64_t now) const {
  const std::string content_type = request.GetHeader("Content-Type");
  const std::string stamp = request.GetHeader("X-TC-Timestamp");
  const std::string authorization = request.GetHeader("Authorization");
  if (request.method != "POST" || request.target != "/" ||
      content_type != "application/json; charset=utf-8" ||
      request.GetHeader("X-TC-Version") != "2021-03-23" || stamp.empty() ||
      stamp.find_first_not_of("0123456789") != std::string::npos ||
      stamp.size() > 12) {
    return "AuthFailure.InvalidAuthorization";
  }
  // TC3-HMAC-SHA256 Credential=<id>/<date>/dnspod/tc3_request,
  // SignedHeaders=content-type;host, Signature=<hex>
  static const std::string kHead = "TC3-HMAC-SHA256 Credential=";
  static const std::string kMiddle =
      "/dnspod/tc3_request, SignedHeaders=content-type;host, Signature=";
  if (authorization.rfind(kHead, 0) != 0) {
    return "AuthFailure.InvalidAuthorization";
  }
  const std::size_t middle = authorization.find(kMiddle);
  if (middle == std::string::npos) return "AuthFailure.InvalidAuthorization";
  const std::string credential =
      authorization.substr(kHead.size(), middle - kHead.size());
  const std::size_t slash = credential.rfind('/');
  if (slash == std::string::npos) return "AuthFailure.InvalidAuthorization";
  const std::string id = credential.substr(0, slash);
  const std::string date = credential.substr(slash + 1);
  const std::string signature = authorization.substr(middle + kMiddle.size());
  if (id != secret_id_) return "AuthFailure.SecretIdNotFound";
  const std::int64_t timestamp = std::stoll(stamp);
  if (timestamp > now + 300 || timestamp < now - 300) {
    return "AuthFailure.SignatureExpire";
  }
  if (date != UtcDate(timestamp, "%Y-%m-%d")) {
    return "AuthFailure.SignatureFailure";
  }
  std::string host = request.host;
  if (!host.empty() && host[0] == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  const std::string canonical = "POST\n/\n\ncontent-type:" + content_type +
                                "\nhost:" + host + "\n\ncontent-type;host\n" +
                                Sha256Hex(request.body);
  const std::string to_sign = "TC3-HMAC-SHA256\n" + stamp + "\n" + date +
                              "/dnspod/tc3_request\n" + Sha256Hex(canonical);
  std::string key = Hmac("TC3" + secret_key_, date);
  key = Hmac(key, "dnspod");
  key = Hmac(key, "tc3_request");
  const std::string want = Hmac(key, to_sign);
  if (signature != Hex(reinterpret_cast<const unsigned char*>(want.data()),
                       static_cast<unsigned int>(want.size()))) {
    return "AuthFailure.SignatureFailure";
  }
  return "";
}

std::string FakeTencent::Describe(const std::string& body,
                                  std::string* code) const {
  Params p;
  if (!json::Decode(body, ParamFields(), &p).ok() || p.Domain.empty() ||
      !HasKey(body, "Subdomain") || p.RecordType.empty()) {
    *code = "MissingParameter";
    return "";
  }
  // The listing's "Subdomain" is read through the change's binding.
  struct Sub {
    std::string Subdomain;
  } sub;
  static const json::Fields<Sub>* const sub_fields = [] {
    auto* f = new json::Fields<Sub>;
    f->Text("Subdomain", &Sub::Subdomain);
    return f;
  }();
  (void)json::Decode(body, *sub_fields, &sub);
  auto it = zone_.find(p.Domain);
  if (it == zone_.end()) {
    *code = "ResourceNotFound.NoDataOfDomain";
    return "";
  }
  std::string list;
  std::size_t n = 0;
  for (const TencentZoneRecord& r : it->second) {
    if (r.name != sub.Subdomain || r.type != p.RecordType) continue;
    list += (n++ == 0 ? "" : ",") + RecordJson(r);
  }
  if (n == 0) {
    *code = "ResourceNotFound.NoDataOfRecord";
    return "";
  }
  return "\"RecordCountInfo\":{\"SubdomainCount\":" + std::to_string(n) +
         ",\"ListCount\":" + std::to_string(n) +
         ",\"TotalCount\":" + std::to_string(n) + "},\"RecordList\":[" + list +
         "],";
}

std::string FakeTencent::Modify(const std::string& body, std::string* code) {
  Params p;
  if (!json::Decode(body, ParamFields(), &p).ok() || p.Domain.empty() ||
      p.RecordId.empty() || p.RecordLine.empty() || p.Value.empty()) {
    *code = "MissingParameter";
    return "";
  }
  struct Sub {
    std::string SubDomain;
  } sub;
  static const json::Fields<Sub>* const sub_fields = [] {
    auto* f = new json::Fields<Sub>;
    f->Text("SubDomain", &Sub::SubDomain);
    return f;
  }();
  (void)json::Decode(body, *sub_fields, &sub);
  auto it = zone_.find(p.Domain);
  if (it != zone_.end()) {
    for (TencentZoneRecord& r : it->second) {
      if (std::to_string(r.id) != p.RecordId) continue;
      r.value = p.Value;
      r.line = p.RecordLine;
      // What the service does with the keys left out.
      r.name = HasKey(body, "SubDomain") ? sub.SubDomain : "@";
      r.ttl = p.Ttl.empty() ? 600 : std::stoull(p.Ttl);
      return "\"RecordId\":" + p.RecordId + ",";
    }
  }
  *code = "InvalidParameter.RecordIdInvalid";
  return "";
}

Response FakeTencent::Handle(const Request& request) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count() +
      clock_offset_;
  TencentCall call{request.GetHeader("X-TC-Action"), request.headers,
                   request.body, ""};
  std::string fields;
  call.code = CheckSignature(request, now);
  if (call.code.empty() && !queued_errors_.empty()) {
    call.code = queued_errors_.front();
    queued_errors_.pop_front();
  }
  if (call.code.empty()) {
    if (call.action == "DescribeRecordList") {
      fields = Describe(request.body, &call.code);
    } else if (call.action == "ModifyDynamicDNS") {
      fields = Modify(request.body, &call.code);
    } else {
      call.code = "InvalidAction";
    }
  }
  const std::string request_id =
      "00000000-0000-0000-0000-" + std::to_string(++request_ids_);
  std::string body;
  if (call.code.empty()) {
    body =
        "{\"Response\":{" + fields + "\"RequestId\":\"" + request_id + "\"}}";
  } else {
    body = "{\"Response\":{\"Error\":{\"Code\":" + JsonQuote(call.code) +
           ",\"Message\":\"refused by the stand-in\"},\"RequestId\":\"" +
           request_id + "\"}}";
  }
  calls_.push_back(std::move(call));
  Response response = Response::Text(200, body, "application/json");
  response.headers.push_back(
      {"Date", UtcDate(now, "%a, %d %b %Y %H:%M:%S GMT")});
  return response;
}

}  // namespace peers
