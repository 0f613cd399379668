#include "velbo/settings.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "base/redact.h"
#include "base/whitespace.h"
#include "tesma/tesma.h"
#include "velbo/build_config.h"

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

// Whether `url` begins with "https://" (scheme in any case) and names
// something after it: an address read over plain HTTP could come from anyone
// on the way.
bool IsHttpsUrl(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

// Whether `url` is "https://" (scheme in any case) followed by a host and
// nothing but an optional port and "/": credentials go only over TLS, to the
// host named.
bool IsHttpsBase(std::string_view url) {
  if (!IsHttpsUrl(url)) return false;
  std::string_view rest = url.substr(std::string_view("https://").size());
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

// The seconds `text` spells when it is decimal digits alone (leading zeros
// allowed) of value kMinInterval to kMaxInterval, else nullopt.
std::optional<std::chrono::seconds> IntervalSeconds(std::string_view text) {
  if (text.empty()) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > kMaxInterval.count()) return std::nullopt;
  }
  if (value < kMinInterval.count()) return std::nullopt;
  return std::chrono::seconds(value);
}

// The words of `text`, split at ASCII white space: the dialect's values
// keep the blanks and tabs inside a line.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = text.find_first_not_of(" \t\r\n\v\f", pos);
    if (start == std::string_view::npos) break;
    size_t end = text.find_first_of(" \t\r\n\v\f", start);
    if (end == std::string_view::npos) end = text.size();
    words.emplace_back(text.substr(start, end - start));
    pos = end;
  }
  return words;
}

// Fills *list from the echo key `key` of section "common", or with
// `defaults` when it is missing or empty. Returns false, with a note for
// each, when it holds a URL that is not https.
template <typename Note>
bool ReadEchoes(const tesma::Tesma& doc, const char* key,
                std::vector<std::string> defaults,
                std::vector<std::string>* list, const Note& note) {
  *list = Words(doc.GetString("common", key));
  if (list->empty()) {
    *list = std::move(defaults);
    return true;
  }
  bool ok = true;
  for (const std::string& url : *list) {
    if (IsHttpsUrl(url)) continue;
    ok = false;
    note(std::string("settings: [common] ") + key + " " +
         base::Quote(base::CapDetail(url, 64)) + " refused: not an https URL");
  }
  return ok;
}

// The interface ID `text` spells (an IPv6 address whose first 64 bits are
// zero and whose last 64 are not), else nullopt.
std::optional<net::IpAddress> InterfaceId(std::string_view text) {
  std::optional<net::IpAddress> id = net::ParseIp(base::TrimSpace(text));
  if (!id || net::IsIpv4(*id)) return std::nullopt;
  bool high_zero = true, low_zero = true;
  for (size_t i = 0; i < 8; ++i) high_zero = high_zero && (*id)[i] == 0;
  for (size_t i = 8; i < 16; ++i) low_zero = low_zero && (*id)[i] == 0;
  if (!high_zero || low_zero) return std::nullopt;
  return id;
}

// Where a key is read: section "common", or each domain section.
enum class Scope { kCommon, kRecord };

// Every key the program reads, and where: the one list the notes on unknown
// keys compare against, so a key the program learns to read goes here too.
constexpr struct {
  std::string_view name;
  Scope scope;
} kKnownKeys[] = {
    {"id", Scope::kCommon},
    {"token", Scope::kCommon},
    {"secret_id", Scope::kCommon},
    {"secret_key", Scope::kCommon},
    {"api_url", Scope::kCommon},
    {"recheck", Scope::kCommon},
    {"allow_private", Scope::kCommon},
    {"ipv4_echo", Scope::kCommon},
    {"ipv6_echo", Scope::kCommon},
    {"ipv4_interface", Scope::kCommon},
    {"ipv6_interface", Scope::kCommon},
    {"interval", Scope::kCommon},
    {"log", Scope::kCommon},
    {"quiet", Scope::kCommon},
    {"domain", Scope::kRecord},
    {"prefix", Scope::kRecord},
    {"type", Scope::kRecord},
    {"ipv6_suffix", Scope::kRecord},
};

// The number of single-byte insertions, deletions, substitutions and swaps
// of two neighbours that turn `a` into `b` (optimal string alignment), ASCII
// case ignored: the common slips of typing a key ("tokne", "domian", "ID").
size_t TypingDistance(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  const auto same = [&lower](char x, char y) { return lower(x) == lower(y); };
  const size_t n = b.size() + 1;
  // Three rows of the distance table: two back, one back and this one.
  std::vector<size_t> before(n), last(n), row(n);
  for (size_t j = 0; j < n; ++j) last[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j < n; ++j) {
      const size_t cost = same(a[i - 1], b[j - 1]) ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) &&
          same(a[i - 2], b[j - 1])) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    std::swap(before, last);
    std::swap(last, row);
  }
  return last[n - 1];
}

// The known key of `scope` nearest to the unknown `key`, or "" when none is
// close: one slip for a key of up to four bytes, two for a longer one, so
// a short key is not "corrected" into an unrelated one. On a tie the key
// listed first wins.
std::string_view NearestKey(std::string_view key, Scope scope) {
  // A key far longer than any known one is no slip; this also bounds the
  // work on a long line.
  constexpr size_t kLongestCompared = 32;
  if (key.size() > kLongestCompared) return {};
  std::string_view best;
  size_t best_distance = 0;
  for (const auto& known : kKnownKeys) {
    if (known.scope != scope) continue;
    const size_t distance = TypingDistance(key, known.name);
    const size_t allowed = known.name.size() <= 4 ? 1 : 2;
    if (distance <= allowed && (best.empty() || distance < best_distance)) {
      best = known.name;
      best_distance = distance;
    }
  }
  return best;
}

// Whether `name` is a key the program reads in `scope`.
bool IsKnown(std::string_view name, Scope scope) {
  for (const auto& known : kKnownKeys) {
    if (known.scope == scope && known.name == name) return true;
  }
  return false;
}

// The ";" or "#" that follows white space (a space or a tab) in `value`, or
// '\0' when there is none: the dialect has no comment after a value, so
// "id = 1 ; mine" gives the value "1 ; mine".
char TrailingComment(std::string_view value) {
  for (size_t i = 1; i < value.size(); ++i) {
    if ((value[i] == ';' || value[i] == '#') &&
        (value[i - 1] == ' ' || value[i - 1] == '\t')) {
      return value[i];
    }
  }
  return '\0';
}

// The notes on the keys of the sections the program reads, as pairs of line
// number and text: keys standing before any section header, keys it does not
// read (with the nearest known key, or where the key belongs when it is
// known elsewhere) and values that hold what looks like a comment.
std::vector<std::pair<size_t, std::string>> KeyNotes(const tesma::Tesma& doc) {
  std::vector<std::pair<size_t, std::string>> notes;
  const auto shown_key = [](std::string_view key) {
    return ShownName(base::CapDetail(key, 64));
  };
  const std::vector<std::string> implicit = doc.SectionKeys("");
  const std::vector<size_t> implicit_lines = doc.SectionKeyLines("");
  for (size_t i = 0; i < implicit.size(); ++i) {
    notes.emplace_back(implicit_lines[i],
                       "settings: line " + std::to_string(implicit_lines[i]) +
                           ": key " + shown_key(implicit[i]) +
                           " stands before any section header and is not "
                           "read");
  }
  for (const std::string& name : doc.SectionNames()) {
    Scope scope;
    if (name == "common") {
      scope = Scope::kCommon;
    } else if (IsDomainSectionName(name)) {
      scope = Scope::kRecord;
    } else {
      continue;
    }
    const std::vector<std::string> keys = doc.SectionKeys(name);
    const std::vector<size_t> lines = doc.SectionKeyLines(name);
    for (size_t i = 0; i < keys.size(); ++i) {
      const std::string where = "settings: [" + ShownName(name) + "] line " +
                                std::to_string(lines[i]) + ": ";
      const std::string& key = keys[i];
      if (!IsKnown(key, scope)) {
        const Scope other =
            scope == Scope::kCommon ? Scope::kRecord : Scope::kCommon;
        std::string text = where + "unknown key " + shown_key(key);
        if (IsKnown(key, other)) {
          text = where + "key " + key + " belongs in " +
                 (other == Scope::kCommon ? "[common]"
                                          : "a [domain<...>] section");
        } else if (std::string_view near = NearestKey(key, scope);
                   !near.empty()) {
          text += "; did you mean " + std::string(near) + "?";
        }
        notes.emplace_back(lines[i], std::move(text));
      }
      // The value itself is never shown: it may be the credential.
      if (const char opener = TrailingComment(doc.GetString(name, key));
          opener != '\0') {
        notes.emplace_back(lines[i], where + "the value of " + shown_key(key) +
                                         " holds \" " + opener +
                                         "\": a comment must stand on a line "
                                         "of its own");
      }
    }
  }
  std::stable_sort(
      notes.begin(), notes.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  return notes;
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

std::vector<std::string> DefaultEchoes(RecordType family) {
  // Each answers the bare address as text over https, on a host name that
  // has only addresses of its family, and each is run by another operator.
  std::vector<std::string> list;
  if (family == RecordType::kA) {
    list = {publicIpProbeUrl, "https://ipv4.icanhazip.com",
            "https://v4.ident.me"};
  } else {
    list = {publicIpv6ProbeUrl, "https://ipv6.icanhazip.com",
            "https://v6.ident.me"};
  }
  // A build whose own URL is one of the others asks it once.
  for (size_t i = 1; i < list.size(); ++i) {
    if (list[i] == list[0]) list.erase(list.begin() + i--);
  }
  return list;
}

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
  if (notes != nullptr) {
    if (doc.StartsWithByteOrderMark()) {
      note("settings file " + base::Quote(path) +
           " starts with a UTF-8 byte-order mark, which spoils its first "
           "line: remove the byte-order mark");
    }
    for (auto& [line, text] : KeyNotes(doc)) note(std::move(text));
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
    const std::string suffix = doc.GetString(name, "ipv6_suffix");
    if (!suffix.empty()) {
      pair.Ipv6Suffix = InterfaceId(suffix);
      if (pair.Type != RecordType::kAaaa) {
        note("settings: section [" + ShownName(name) +
             "] skipped: ipv6_suffix is for AAAA records only");
        continue;
      }
      if (!pair.Ipv6Suffix) {
        note("settings: section [" + ShownName(name) +
             "] skipped: ipv6_suffix " +
             base::Quote(base::CapDetail(suffix, 64)) + " is no interface ID");
        continue;
      }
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
  const bool ipv4_ok = ReadEchoes(
      doc, "ipv4_echo", DefaultEchoes(RecordType::kA), &config.Ipv4Echo, note);
  const bool ipv6_ok =
      ReadEchoes(doc, "ipv6_echo", DefaultEchoes(RecordType::kAaaa),
                 &config.Ipv6Echo, note);
  config.EchoRefused = !ipv4_ok || !ipv6_ok;
  config.Ipv4Interface =
      std::string(base::TrimSpace(doc.GetString("common", "ipv4_interface")));
  config.Ipv6Interface =
      std::string(base::TrimSpace(doc.GetString("common", "ipv6_interface")));
  const std::string interval = doc.GetString("common", "interval");
  if (std::optional<std::chrono::seconds> seconds = IntervalSeconds(interval)) {
    config.Interval = *seconds;
  } else if (!interval.empty()) {
    // The file may hold a value of any length: the error shows its start.
    config.Error = "settings: [common] interval " +
                   base::Quote(base::CapDetail(interval, 64)) +
                   " is not a whole number of seconds from 30 to 86400";
    note(config.Error);
  }
  ReadLogKeys(doc, &config, note);
  return config;
}

}  // namespace velbo
