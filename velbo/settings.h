// The program's settings: where the settings file lies and what it holds.
#ifndef VELBO_SETTINGS_H_
#define VELBO_SETTINGS_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/ip.h"

namespace velbo {

// The type of DNS record a DomainConfig keeps up to date.
enum class RecordType {
  kA,     // "A": the address of the public-address probe
  kAaaa,  // "AAAA": the IPv6 address of the IPv6 probe
};

// One record to keep up to date: the host Prefix + "." + Domain.
struct DomainConfig {
  // The zone name as dnspod::DNSPod knows it; never empty.
  std::string Domain;
  // The name of the record inside the zone; never empty.
  std::string Prefix;
  // The section's "type": A when the key is missing or empty.
  RecordType Type = RecordType::kA;
  // An "AAAA" section's "ipv6_suffix": an interface ID (an IPv6 address
  // whose first 64 bits are zero, the last 64 not all zero). The record then
  // gets the probed address's /64 prefix joined with it, for a host behind
  // the one that runs velbo; nullopt: the probed address itself.
  std::optional<net::IpAddress> Ipv6Suffix = std::nullopt;

  friend bool operator==(const DomainConfig&, const DomainConfig&) = default;
};

// The settings, built once at start-up and only read afterwards; any number
// of threads may read one Config at the same time.
struct Config {
  // dnspod::DNSPod's login_token: the API token's id, a comma and the token
  // text; empty when either part is missing or empty.
  std::string LoginToken;
  // Tencent Cloud API 3.0's key pair ([common] secret_id, secret_key); both
  // set only when both are non-empty, and then they are used instead of
  // LoginToken.
  std::string SecretId;
  std::string SecretKey;
  // [common] api_url: the signed API's base instead of the built-in one;
  // empty when absent.
  std::string ApiUrl;
  // True when api_url is set and not an https address: velbo does not start.
  bool ApiUrlRefused = false;
  // The accepted domain sections, in the order they first appear in the
  // file, records of both types mixed; the update cycle walks the "A" ones
  // and then the "AAAA" ones, each in this order.
  std::vector<DomainConfig> DomainList;
  // How long after a record was last listed with success it is listed again
  // to see that it still holds the address ("recheck" of section "common",
  // 1 to 1440 whole minutes); zero: never while the address stays the same.
  std::chrono::minutes Recheck{0};
  // [common] allow_private: the probes may return private and unique-local
  // addresses, for names that only a site's own hosts resolve. False unless
  // the key says yes.
  bool allow_private = false;
  // [common] ipv4_echo and ipv6_echo: the address echoes of each family, in
  // the order they are asked; GetIniConfig puts DefaultEchoes(family) here
  // when the key is missing or empty.
  std::vector<std::string> Ipv4Echo;
  std::vector<std::string> Ipv6Echo;
  // True when an echo list holds a URL that is not https: velbo does not
  // start.
  bool EchoRefused = false;
  // [common] ipv4_interface and ipv6_interface: the local interface whose
  // address is the family's public one, read with no request at all; empty:
  // the echoes are asked.
  std::string Ipv4Interface;
  std::string Ipv6Interface;
  // [common] interval: how long after a scheduled cycle's start the next one
  // is due (kMinInterval to kMaxInterval).
  std::chrono::seconds Interval{30};
  // A settings error velbo must not start with, said in every mode (unlike
  // the notes, which only detail mode shows); empty when there is none.
  std::string Error;
  // [common] log: "syslog" sends the log to syslog(3); "stderr", empty or
  // missing keeps it on standard error.
  bool log_to_syslog = false;
  // When [common] log holds any other value: the line that says so, and
  // velbo does not start; empty otherwise.
  std::string log_refused;
  // [common] quiet: the no-change line only once per address of a family,
  // not on every tick. False unless the key says yes.
  bool quiet = false;

  // Whether the records go through Tencent Cloud API 3.0 (a complete key
  // pair) rather than the token API.
  bool UsesSignedApi() const { return !SecretId.empty(); }

  // True when there is nothing to do: no credential, no domain pair, or an
  // api_url that is refused.
  bool Empty() const {
    return (LoginToken.empty() && !UsesSignedApi()) || DomainList.empty() ||
           ApiUrlRefused || EchoRefused || !Error.empty();
  }
};

// The bounds of [common] interval: echoes throttle callers who ask more
// often than every 30 seconds, and a day is the longest a record may lag.
inline constexpr std::chrono::seconds kMinInterval{30};
inline constexpr std::chrono::seconds kMaxInterval{86400};

// The built-in echo list of `family`: the build-time echo URL, then
// well-known echoes run by other operators, so that one service that is
// down, throttles or answers an error page does not stop the updates.
std::vector<std::string> DefaultEchoes(RecordType family);

// The path of `name` in the directory holding the running executable, whose
// path is read from /proc/self/exe on the first call and kept. When that path
// cannot be learnt, returns `name` unchanged (so it is opened relative to the
// working directory). Never fails. Safe from several threads.
std::string RelativeFile(std::string_view name);

// The path of `name` in the directory of the executable at `exe_path`: the
// text before the path's last "/", lexically cleaned, then "/" and `name`
// ("/prog" gives "/name"). Returns `name` unchanged when `exe_path` is empty.
std::string RelativeFileFor(std::string_view exe_path, std::string_view name);

// Whether a section named `name` is a domain section: "domain<", at least one
// character, then ">" ending the name. A character is what RE2's "." takes in
// UTF-8 mode, so the program reads the same sections as when it filtered with
// ^domain<.+>$: any byte below 0x80 but a line feed, or a lead byte C2-DF,
// E0-EF or F0-F4 followed by exactly 1, 2 or 3 bytes 80-BF (overlong forms
// after E0 and F0, surrogates and code points past U+10FFFF included). Any
// other byte (a lone 80-BF, C0, C1, F5-FF, a cut-short sequence) makes the
// name no domain section.
bool IsDomainSectionName(std::string_view name);

// Reads the settings file at `path`: the credential from the keys "id" and
// "token" of section "common", the key pair from its keys "secret_id" and
// "secret_key" and the signed API's base from its key "api_url", the
// re-check interval from its key "recheck" (decimal digits alone, of value 0
// to 1440; anything else, like an absent key, leaves re-checks off), and one
// DomainConfig from the keys "domain" and "prefix" of each section named like
// "domain<label>" that holds both. Such a section's "type" is "A" (or missing
// or empty) for an "A" record and "AAAA" for an "AAAA" record, compared
// exactly; a section with any other type is left out (a note says so, see
// below). Never fails: a file that cannot be read gives an empty Config,
// missing parts leave parts of it empty, and nothing is printed. The
// address sources come from the keys "ipv4_echo" and "ipv6_echo" (https URLs
// separated by white space), "ipv4_interface" and "ipv6_interface" of
// section "common", and a domain section's "ipv6_suffix"; the schedule's
// period from its key "interval" (decimal digits alone, 30 to 86400; missing
// or empty: 30).
Config GetIniConfig(const std::string& path);

// As GetIniConfig(path), and appends to *notes one line for each reason the
// Config came out empty or partial, for the detail log; still prints nothing.
// The lines, in this order:
//   settings file "<path>" cannot be read: <the system's error text>
//     (alone: nothing else is read then)
//   settings file "<path>" starts with a UTF-8 byte-order mark, which spoils
//     its first line: remove the byte-order mark
//   then, in the order of their lines in the file:
//   settings: line <n>: key <key> stands before any section header and is
//     not read
//   settings: [<section>] line <n>: unknown key <key>[; did you mean <known>?]
//     (in [common] and the domain sections, for a key the program does not
//     read there; the nearest known key when it is a slip or two away)
//   settings: [<section>] line <n>: key <key> belongs in [common] | belongs
//     in a [domain<...>] section
//   settings: [<section>] line <n>: the value of <key> holds " ;" | " #": a
//     comment must stand on a line of its own
//   settings: [common] lacks id | lacks token | lacks id and token
//     (only when no complete key pair is given either)
//   settings: [common] lacks secret_id | lacks secret_key (only one given)
//   settings: [common] secret_id and secret_key given: records go through
//     Tencent Cloud API 3.0[, not the id/token pair]
//   settings: [common] api_url "<url>" refused: not an https address
//   settings: [common] recheck "<value>" is not a whole number of minutes
//     from 0 to 1440: no re-check         (a long value shows only its start)
//   settings: section [<name>] skipped: no domain | no prefix |
//     no domain and no prefix          (one per skipped section, file order)
//   settings: no [domain<...>] section gives a complete pair
//   settings: [common] allow_private "<value>" is neither yes nor no; no
//     (when the value is none of yes, true, 1, on, no, false, 0, off,
//     compared ignoring ASCII case; an empty or missing key is no)
//   settings: [common] ipv4_echo "<url>" refused: not an https URL
//     (likewise ipv6_echo; one per such URL; velbo does not start)
//   settings: section [<name>] skipped: ipv6_suffix "<value>" is no
//     interface ID | ipv6_suffix is for AAAA records only
//   settings: [common] interval "<value>" is not a whole number of seconds
//     from 30 to 86400             (also put in Config::Error: no start)
//   settings: [common] quiet "<value>" is neither yes nor no; no
//     (the same spellings as allow_private)
// A refused [common] log value is not a note: it is Config::log_refused,
//   settings: [common] log "<value>" is neither stderr nor syslog
// A path is written as Quote writes it; a section name or key holding bytes
// that Quote would escape is written quoted (a section inside the brackets),
// and a key longer than 64 bytes is cut. The credential's values never
// appear, and the notes on keys show no value at all.
Config GetIniConfig(const std::string& path, std::vector<std::string>* notes);

}  // namespace velbo

#endif  // VELBO_SETTINGS_H_
