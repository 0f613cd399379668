// The JSON reader on any reply body, into both reply records. Properties:
// decoding fails whenever the text is malformed, and then leaves the record
// untouched; decoded texts are well-formed UTF-8; a decoded listing written
// back as JSON decodes to the same listing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "dnspod/dnspod.h"
#include "fuzz/fuzz_check.h"
#include "json/json.h"

namespace {

using dnspod::RecordInfo;
using dnspod::RecordList;

bool IsUtf8(std::string_view s) {
  while (!s.empty()) {
    char32_t cp;
    std::size_t n = base::DecodeUtf8(s, &cp);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

// `s` as a JSON string literal: quotes, backslashes and control characters
// escaped, everything else as is.
void AppendQuoted(std::string_view s, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      *out += "\\u00";
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 0xF]);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
  out->push_back('"');
}

// Every text field a listing keeps of a record, by its key.
template <class F>
void ForEachField(const dnspod::RecordInfo& r, F f) {
  f("id", r.Id);
  f("value", r.Value);
  f("name", r.Name);
  f("line", r.Line);
  f("line_id", r.LineId);
  f("type", r.Type);
  f("ttl", r.Ttl);
}

std::string ToJson(const dnspod::RecordList& list) {
  std::string out = "{\"status\":{\"code\":";
  AppendQuoted(list.Status.Code, &out);
  out += ",\"message\":";
  AppendQuoted(list.Status.Message, &out);
  out += ",\"created_at\":";
  AppendQuoted(list.Status.CreatedAt, &out);
  out += "},\"records\":[";
  for (std::size_t i = 0; i < list.Records.size(); ++i) {
    if (i > 0) out += ',';
    out += '{';
    bool first = true;
    ForEachField(list.Records[i], [&](const char* key, const std::string& v) {
      if (!first) out += ',';
      first = false;
      AppendQuoted(key, &out);
      out += ':';
      AppendQuoted(v, &out);
    });
    out += '}';
  }
  out += "]}";
  return out;
}

bool SameList(const dnspod::RecordList& a, const dnspod::RecordList& b) {
  if (a.Status.Code != b.Status.Code || a.Status.Message != b.Status.Message ||
      a.Status.CreatedAt != b.Status.CreatedAt ||
      a.Records.size() != b.Records.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.Records.size(); ++i) {
    std::string fa, fb;
    ForEachField(a.Records[i], [&](const char*, const std::string& v) {
      AppendQuoted(v, &fa);
    });
    ForEachField(b.Records[i], [&](const char*, const std::string& v) {
      AppendQuoted(v, &fb);
    });
    if (fa != fb) return false;
  }
  return true;
}

bool IsEmpty(const dnspod::RecordList& list) {
  return SameList(list, dnspod::RecordList());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view text = velbo::fuzz::AsText(data, size);
  const bool well_formed = json::Check(text).ok();

  dnspod::RecordList list;
  base::Error list_error = dnspod::DecodeRecordList(text, &list);
  dnspod::DdnsReply ddns;
  base::Error ddns_error = dnspod::DecodeDdnsReply(text, &ddns);

  if (!well_formed) {
    FUZZ_CHECK(!list_error.ok() && !list_error.message().empty());
    FUZZ_CHECK(!ddns_error.ok());
    FUZZ_CHECK(IsEmpty(list));
    FUZZ_CHECK(ddns.Status.Code.empty());
    return 0;
  }

  // Well-formed: whatever was filled is well-formed UTF-8, mismatched types
  // or not.
  FUZZ_CHECK(IsUtf8(list.Status.Code) && IsUtf8(list.Status.Message) &&
             IsUtf8(list.Status.CreatedAt) && IsUtf8(ddns.Status.Code));
  for (std::size_t i = 0; i < list.Records.size(); ++i) {
    const dnspod::RecordInfo r = list.Records[i];
    // Records that can never be chosen are not kept.
    FUZZ_CHECK(!r.Name.empty() && !r.Type.empty());
    ForEachField(
        r, [](const char*, const std::string& v) { FUZZ_CHECK(IsUtf8(v)); });
  }

  // Both records read "status"."code" the same way, so they agree on it.
  FUZZ_CHECK(list.Status.Code == ddns.Status.Code);

  // The decoded listing, written back, is well-formed and decodes to itself.
  const std::string json = ToJson(list);
  if (!json::Check(json).ok()) {
    velbo::fuzz::PrintEscaped("written back", json);
    FUZZ_CHECK(json::Check(json).ok());
  }
  dnspod::RecordList again;
  FUZZ_CHECK(dnspod::DecodeRecordList(json, &again).ok());
  FUZZ_CHECK(SameList(again, list));
  return 0;
}
