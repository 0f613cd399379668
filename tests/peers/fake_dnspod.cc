#include "tests/peers/fake_dnspod.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace peers {
namespace {

const char kSuccess[] = "Action completed successful";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out +=
          static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

Response Json(std::string body) {
  return Response::Text(200, std::move(body), "application/json");
}

Response FromScript(const ScriptedReply& reply) {
  Response response =
      Response::Text(reply.status, reply.body, "application/json");
  // The server's own delay, so stopping the server cuts it short.
  response.delay_before_headers = reply.delay;
  return response;
}

bool IsIpv4(const std::string& text) {
  in_addr addr;
  return ::inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

// IPv6 text, but not an IPv4 address in the IPv4-mapped form.
bool IsIpv6(const std::string& text) {
  in6_addr addr;
  return ::inet_pton(AF_INET6, text.c_str(), &addr) == 1 &&
         !IN6_IS_ADDR_V4MAPPED(&addr);
}

}  // namespace

DnspodRecord ARecord(std::string id, std::string name, std::string value) {
  DnspodRecord r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.value = std::move(value);
  return r;
}

DnspodRecord AaaaRecord(std::string id, std::string name, std::string value) {
  DnspodRecord r = ARecord(std::move(id), std::move(name), std::move(value));
  r.type = "AAAA";
  return r;
}

std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string RecordJson(const DnspodRecord& r) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"id", &r.id},
      {"ttl", &r.ttl},
      {"value", &r.value},
      {"enabled", &r.enabled},
      {"status", &r.status},
      {"updated_on", &r.updated_on},
      {"name", &r.name},
      {"line", &r.line},
      {"line_id", &r.line_id},
      {"type", &r.type},
      {"monitor_status", &r.monitor_status},
      {"remark", &r.remark},
      {"use_aqb", &r.use_aqb},
      {"mx", &r.mx},
  };
  std::string out = "{";
  for (const auto& [key, value] : fields) {
    if (out.size() > 1) out += ',';
    out += JsonQuote(key) + ":" + JsonQuote(*value);
  }
  return out + "}";
}

std::string StatusJson(std::string_view code, std::string_view message,
                       std::string_view created_at) {
  return "{\"status\":{\"code\":" + JsonQuote(code) +
         ",\"message\":" + JsonQuote(message) +
         ",\"created_at\":" + JsonQuote(created_at) + "}}";
}

std::string ListingJson(const std::vector<DnspodRecord>& records,
                        std::string_view code, std::string_view message,
                        std::string_view created_at) {
  std::string out = StatusJson(code, message, created_at);
  out.pop_back();  // reopen the outer object
  out += ",\"records\":[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += ',';
    out += RecordJson(records[i]);
  }
  return out + "]}";
}

std::vector<std::pair<std::string, std::string>> DecodeForm(
    std::string_view body) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!body.empty()) {
    std::size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view()
                                         : body.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(Decode(pair), "");
    } else {
      out.emplace_back(Decode(pair.substr(0, eq)), Decode(pair.substr(eq + 1)));
    }
  }
  return out;
}

std::optional<std::string> DnspodCall::Field(std::string_view name) const {
  for (const auto& [key, value] : form) {
    if (key == name) return value;
  }
  return std::nullopt;
}

void FakeDnspod::SetRecords(const std::string& domain,
                            std::vector<DnspodRecord> records) {
  std::lock_guard<std::mutex> lock(mu_);
  records_[domain] = std::move(records);
}

std::vector<DnspodRecord> FakeDnspod::Records(const std::string& domain) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = records_.find(domain);
  return it == records_.end() ? std::vector<DnspodRecord>() : it->second;
}

void FakeDnspod::SetStateful(bool stateful) {
  std::lock_guard<std::mutex> lock(mu_);
  stateful_ = stateful;
}

void FakeDnspod::ExpectLoginToken(std::string token, std::string code,
                                  std::string message) {
  std::lock_guard<std::mutex> lock(mu_);
  login_token_ = std::move(token);
  refusal_code_ = std::move(code);
  refusal_message_ = std::move(message);
}

void FakeDnspod::SetListingDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mu_);
  listing_delay_ = delay;
}

void FakeDnspod::ScriptListing(const std::string& domain, ScriptedReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  listing_scripts_[domain].standing = std::move(reply);
}

void FakeDnspod::ScriptUpdate(const std::string& domain, ScriptedReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  update_scripts_[domain].standing = std::move(reply);
}

void FakeDnspod::QueueListing(const std::string& domain, ScriptedReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  listing_scripts_[domain].queued.push_back(std::move(reply));
}

void FakeDnspod::ClearScripts(const std::string& domain) {
  std::lock_guard<std::mutex> lock(mu_);
  listing_scripts_.erase(domain);
  update_scripts_.erase(domain);
}

std::vector<DnspodCall> FakeDnspod::calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::size_t FakeDnspod::call_count(std::string_view path) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::size_t n = 0;
  for (const DnspodCall& call : calls_) n += call.path == path ? 1 : 0;
  return n;
}

std::size_t FakeDnspod::call_count(std::string_view path,
                                   std::string_view domain) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::size_t n = 0;
  for (const DnspodCall& call : calls_) {
    n += call.path == path && call.Field("domain") == domain ? 1 : 0;
  }
  return n;
}

std::size_t FakeDnspod::max_in_flight() const {
  std::lock_guard<std::mutex> lock(mu_);
  return max_in_flight_;
}

void FakeDnspod::ClearCalls() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.clear();
}

std::optional<ScriptedReply> FakeDnspod::TakeScript(
    std::map<std::string, Script>& scripts, const std::string& domain) {
  auto it = scripts.find(domain);
  if (it == scripts.end()) return std::nullopt;
  if (!it->second.queued.empty()) {
    ScriptedReply reply = std::move(it->second.queued.front());
    it->second.queued.pop_front();
    return reply;
  }
  return it->second.standing;
}

Response FakeDnspod::Handle(const Request& request) {
  DnspodCall call;
  call.method = request.method;
  call.path = request.target;
  call.headers = request.headers;
  call.body = request.body;
  call.form = DecodeForm(request.body);
  std::chrono::milliseconds delay{0};
  {
    // Recorded as it comes, so a test sees a slow request at once.
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(call);
    max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
    if (call.path == "/Record.List") delay = listing_delay_;
  }
  // A slow service: the request is in flight until the reply is computed.
  std::this_thread::sleep_for(delay);
  Response response = Answer(call);
  std::lock_guard<std::mutex> lock(mu_);
  --in_flight_;
  return response;
}

Response FakeDnspod::Answer(const DnspodCall& call) {
  std::string domain = call.Field("domain").value_or("");
  std::string token = call.Field("login_token").value_or("");

  std::optional<ScriptedReply> script;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (call.method != "POST") {
      return Response::Text(405, "method not allowed\n");
    }
    bool listing = call.path == "/Record.List";
    bool modify = call.path == "/Record.Modify";
    if (!listing && !modify && call.path != "/Record.Ddns") {
      return Response::Text(404, "not found\n");
    }
    script = TakeScript(listing ? listing_scripts_ : update_scripts_, domain);
    if (!script) {
      if (login_token_ && token != *login_token_) {
        return Json(StatusJson(refusal_code_, refusal_message_));
      }
      auto it = records_.find(domain);
      if (it == records_.end()) {
        return Json(StatusJson("6", "Domain id invalid"));
      }
      if (listing) return Json(ListingJson(it->second));
      if (modify) return Modify(call, it->second);

      std::string id = call.Field("record_id").value_or("");
      std::string value = call.Field("value").value_or("");
      for (DnspodRecord& record : it->second) {
        if (record.id != id) continue;
        if (record.type == "A" && !IsIpv4(value)) {
          return Json(StatusJson("17", "Record value invalid"));
        }
        std::string name = call.Field("sub_domain").value_or(record.name);
        if (stateful_) {
          record.value = value;
          record.updated_on = "2026-01-01 00:00:01";
        }
        std::string reply = StatusJson("1", kSuccess);
        reply.pop_back();
        reply += ",\"record\":{\"id\":" + JsonQuote(id) +
                 ",\"name\":" + JsonQuote(name) +
                 ",\"value\":" + JsonQuote(value) + "}}";
        return Json(reply);
      }
      return Json(StatusJson("8", "Record id invalid"));
    }
  }
  return FromScript(*script);
}

Response FakeDnspod::Modify(const DnspodCall& call,
                            std::vector<DnspodRecord>& records) {
  std::string id = call.Field("record_id").value_or("");
  std::optional<std::string> type = call.Field("record_type");
  std::string value = call.Field("value").value_or("");
  for (DnspodRecord& record : records) {
    if (record.id != id) continue;
    if (!type ||
        (!call.Field("record_line") && !call.Field("record_line_id"))) {
      return Json(StatusJson("3", "Missing parameter"));
    }
    if ((*type == "A" && !IsIpv4(value)) ||
        (*type == "AAAA" && !IsIpv6(value))) {
      return Json(StatusJson("17", "Record value invalid"));
    }
    std::string name = call.Field("sub_domain").value_or(record.name);
    if (stateful_) {
      record.value = value;
      record.type = *type;
      // Without a ttl the service applies its default, as DNSPod does.
      record.ttl = call.Field("ttl").value_or("600");
      record.updated_on = "2026-01-01 00:00:01";
    }
    std::string reply = StatusJson("1", kSuccess);
    reply.pop_back();
    reply += ",\"record\":{\"id\":" + JsonQuote(id) +
             ",\"name\":" + JsonQuote(name) + ",\"status\":\"enabled\"}}";
    return Json(reply);
  }
  return Json(StatusJson("8", "Record id invalid"));
}

Handler FakeDnspod::AsHandler() {
  return [this](const Request& request) { return Handle(request); };
}

}  // namespace peers
