#include "velbo/settings.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "base/quote.h"
#include "base/redact.h"
#include "tesma/tesma.h"

namespace velbo {
namespace {

// The target of /proc/self/exe, or "" when it cannot be read.
std::string ReadExecutablePath() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    // Possibly truncated: try again with more room.
    buf.resize(buf.size() * 2);
  }
}

// The shortest path naming the same file as `path` by lexical processing
// alone: repeated slashes, "." elements and ".." elements after a name are
// removed, as is ".." at the start of a rooted path and any trailing slash
// but the root's. The empty path cleans to ".".
std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size()
                                                       : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  if (out.empty()) out = ".";
  return out;
}

// Names what is missing of two things, at least one of them: "a", "b" or
// "a<joint>b".
std::string Lacking(bool lacks_a, std::string_view a, bool lacks_b,
                    std::string_view b, std::string_view joint = " and ") {
  if (lacks_a && lacks_b)
    return std::string(a) + std::string(joint) + std::string(b);
  return std::string(lacks_a ? a : b);
}

// A section name as a note shows it: as it is when every byte is printable,
// else quoted, so that a control byte cannot break or fake a log line.
std::string ShownName(const std::string& name) {
  std::string quoted = base::Quote(name);
  return quoted == "\"" + name + "\"" ? name : quoted;
}

// Whether `url` is "https://" (scheme in any case) followed by a host and
// nothing but an optional port and "/": credentials go only over TLS, to the
// host named.
bool IsHttpsBase(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  std::string_view rest = url.substr(kScheme.size());
  while (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty() || rest.front() == ':') return false;
  for (char c : rest) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                    c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

// The switch `value` spells, ignoring ASCII case: true for yes, true, 1 and
// on; false for no, false, 0, off and the empty text; nullopt otherwise.
std::optional<bool> YesOrNo(std::string_view value) {
  static const struct {
    const char* text;
    bool value;
  } kSpellings[] = {{"yes", true}, {"true", true}, {"1", true},
                    {"on", true},  {"no", false},  {"false", false},
                    {"0", false},  {"off", false}, {"", false}};
  for (const auto& s : kSpellings) {
    std::string_view text = s.text;
    if (text.size() == value.size() &&
        std::equal(text.begin(), text.end(), value.begin(), [](char a, char b) {
          return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
        })) {
      return s.value;
    }
  }
  return std::nullopt;
}

// The length of the character RE2's "." (UTF-8 mode, "\n" excluded) takes at
// the start of `s`, or 0 when it takes none there. RE2 does not check the
// value a sequence encodes, only its lead byte and the count of continuation
// bytes after it.
size_t DotLength(std::string_view s) {
  const unsigned char lead = static_cast<unsigned char>(s.front());
  if (lead < 0x80) return lead == '\n' ? 0 : 1;
  size_t n;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

// The value of `text` when it is decimal digits alone (leading zeros
// allowed) of value 0 to kMaxRecheckMinutes, else nullopt.
std::optional<int> Minutes(std::string_view text) {
  constexpr int kMaxRecheckMinutes = 24 * 60;
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > kMaxRecheckMinutes) return std::nullopt;
  }
  return value;
}

// Reads [common] log and quiet into *config, with a note for a quiet value
// that is no switch.
template <typename Note>
void ReadLogKeys(const tesma::Tesma& doc, Config* config, Note& note) {
  const std::string log = doc.GetString("common", "log");
  if (log == "syslog") {
    config->log_to_syslog = true;
  } else if (!log.empty() && log != "stderr") {
    // The file may hold a value of any length: the line shows its start.
    config->log_refused = "settings: [common] log " +
                          base::Quote(base::CapDetail(log, 64)) +
                          " is neither stderr nor syslog";
  }
  const std::string quiet = doc.GetString("common", "quiet");
  if (std::optional<bool> on = YesOrNo(quiet)) {
    config->quiet = *on;
  } else {
    note("settings: [common] quiet " + base::Quote(base::CapDetail(quiet, 64)) +
         " is neither yes nor no; no");
  }
}

}  // namespace

bool IsDomainSectionName(std::string_view name) {
  constexpr std::string_view kOpen = "domain<";
  // "domain<>" is too short: the label between the brackets is not empty.
  if (name.size() <= kOpen.size() + 1 || !name.starts_with(kOpen) ||
      !name.ends_with('>')) {
    return false;
  }
  std::string_view label =
      name.substr(kOpen.size(), name.size() - kOpen.size() - 1);
  while (!label.empty()) {
    const size_t n = DotLength(label);
    if (n == 0) return false;
    label.remove_prefix(n);
  }
  return true;
}

std::string RelativeFileFor(std::string_view exe_path, std::string_view name) {
  if (exe_path.empty()) return std::string(name);
  size_t slash = exe_path.rfind('/');
  std::string dir = CleanPath(slash == std::string_view::npos
                                  ? std::string_view()
                                  : exe_path.substr(0, slash + 1));
  if (!dir.ends_with('/')) dir += '/';
  return dir + std::string(name);
}

std::string RelativeFile(std::string_view name) {
  static const std::string exe_path = ReadExecutablePath();
  return RelativeFileFor(exe_path, name);
}

Config GetIniConfig(const std::string& path) {
  return GetIniConfig(path, nullptr);
}

Config GetIniConfig(const std::string& path, std::vector<std::string>* notes) {
  // Notes cost nothing unless asked for.
  auto note = [notes](std::string text) {
    if (notes != nullptr) notes->push_back(std::move(text));
  };
  Config config;
  tesma::Tesma doc;
  if (base::Error error = doc.LoadFile(path); !error.ok()) {
    note("settings file " + base::Quote(path) +
         " cannot be read: " + error.message());
    return config;
  }

  std::string id = doc.GetString("common", "id");
  std::string token = doc.GetString("common", "token");
  std::string secret_id = doc.GetString("common", "secret_id");
  std::string secret_key = doc.GetString("common", "secret_key");
  const bool signed_api = !secret_id.empty() && !secret_key.empty();
  if (!secret_id.empty() != !secret_key.empty()) {
    note(std::string("settings: [common] lacks ") +
         (secret_id.empty() ? "secret_id" : "secret_key"));
  }
  if (!id.empty() && !token.empty()) {
    config.LoginToken = id + "," + token;
  } else if (!signed_api) {
    note(std::string("settings: [common] lacks ") +
         Lacking(id.empty(), "id", token.empty(), "token"));
  }
  if (signed_api) {
    config.SecretId = std::move(secret_id);
    config.SecretKey = std::move(secret_key);
    note(std::string("settings: [common] secret_id and secret_key given: "
                     "records go through Tencent Cloud API 3.0") +
         (config.LoginToken.empty() ? "" : ", not the id/token pair"));
  }
  config.ApiUrl = doc.GetString("common", "api_url");
  if (!config.ApiUrl.empty() && !IsHttpsBase(config.ApiUrl)) {
    config.ApiUrlRefused = true;
    note("settings: [common] api_url " + base::Quote(config.ApiUrl) +
         " refused: not an https address");
  }
  // The signed API's paths start at the base: "https://host/" is
  // "https://host".
  while (config.ApiUrl.ends_with('/')) config.ApiUrl.pop_back();

  const std::string recheck = doc.GetString("common", "recheck");
  if (std::optional<int> minutes = Minutes(recheck)) {
    config.Recheck = std::chrono::minutes(*minutes);
  } else if (!recheck.empty()) {
    // The file may hold a value of any length: the note shows its start.
    note("settings: [common] recheck " +
         base::Quote(base::CapDetail(recheck, 64)) +
         " is not a whole number of minutes from 0 to 1440: no re-check");
  }

  for (const std::string& name : doc.SectionNames()) {
    if (!IsDomainSectionName(name)) continue;
    DomainConfig pair{doc.GetString(name, "domain"),
                      doc.GetString(name, "prefix")};
    if (pair.Domain.empty() || pair.Prefix.empty()) {
      note("settings: section [" + ShownName(name) + "] skipped: no " +
           Lacking(pair.Domain.empty(), "domain", pair.Prefix.empty(), "prefix",
                   " and no "));
      continue;
    }
    // A file without "type" keys must behave as before AAAA records existed,
    // so a missing or empty type is "A".
    const std::string type = doc.GetString(name, "type");
    if (type == "AAAA") {
      pair.Type = RecordType::kAaaa;
    } else if (!type.empty() && type != "A") {
      note("settings: section [" + ShownName(name) + "] skipped: type " +
           base::Quote(type) + " is neither A nor AAAA");
      continue;
    }
    config.DomainList.push_back(std::move(pair));
  }
  if (config.DomainList.empty()) {
    note("settings: no [domain<...>] section gives a complete pair");
  }
  if (std::optional<bool> allow =
          YesOrNo(doc.GetString("common", "allow_private"))) {
    config.allow_private = *allow;
  } else {
    // The file may hold a value of any length: the note shows its start.
    note("settings: [common] allow_private " +
         base::Quote(
             base::CapDetail(doc.GetString("common", "allow_private"), 64)) +
         " is neither yes nor no; no");
  }
  ReadLogKeys(doc, &config, note);
  return config;
}

}  // namespace velbo
