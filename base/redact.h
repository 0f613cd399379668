// Clearing secrets out of texts that go into the detail log, and keeping
// those texts short: a reply, a proxy setting or an error message may carry
// the credential in any spelling, and may be megabytes long.
#ifndef BASE_REDACT_H_
#define BASE_REDACT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// What stands in for a secret.
inline constexpr std::string_view kRedacted = "***";

// Returns `text` with every byte that belongs to an occurrence of any of
// `secrets` replaced: each run of such bytes, whether one occurrence or
// several that overlap or touch, becomes one "***". Secrets match ignoring
// ASCII case, so "%2c" and "%2C", or a hexadecimal token echoed in upper
// case, are all found. Empty secrets are ignored.
//
// One pass over `text`: the time is proportional to the length of `text`
// times the length of the longest secret, however many occurrences there are.
// When no secret contains "*", no secret occurs in the result (ignoring case)
// and redacting the result again changes nothing. Safe from several threads.
std::string Redact(std::string_view text,
                   const std::vector<std::string>& secrets);

// The shortest comma-separated part of a credential that is masked on its
// own. A shorter part would mask common words and numbers all over a
// message while guarding almost nothing; it is still masked inside the
// whole credential.
inline constexpr std::size_t kMinSecretPartLength = 4;

// Returns the texts under which `credential` ("13490,abcdef") may show up in
// a reply or an error: the whole credential and each of its comma-separated
// parts of at least kMinSecretPartLength bytes, each as it is and, where it
// differs, form-encoded (letters, digits and "-_.~" kept, space as "+", every
// other byte "%XX") and percent-encoded (the same with a space as "%20").
// Upper- and lower-case hexadecimal escapes need no entries of their own:
// Redact() ignores case. An empty credential gives an empty list. Safe from
// several threads.
std::vector<std::string> CredentialForms(std::string_view credential);

// The length a detail text is cut to.
inline constexpr std::size_t kDetailMaxBytes = 512;

// Returns `text` when it is at most `max_bytes` long; otherwise its first
// `max_bytes` bytes, less the start of a UTF-8 sequence the cut would split,
// followed by " (N more bytes)", N being the number of bytes cut off. Redact
// before capping: a secret cut in two is no longer recognised. Safe from
// several threads.
std::string CapDetail(std::string_view text,
                      std::size_t max_bytes = kDetailMaxBytes);

// Returns `text` with the user information of every URL-like part replaced
// by "***": after each "://", everything up to the last "@" before the next
// space, control byte, double quote or the end of `text` becomes "***".
// The "/" that would end a well-formed authority does not end the search,
// because a malformed URL (an unescaped "@", "/", "?" or "#" in the
// password, a bad port, a misspelt scheme) is exactly when the password ends
// up in an error message; an "@" later in a path costs some detail, never a
// secret. Redacting the result again changes nothing. Safe from several
// threads.
std::string RedactUrlUserinfo(std::string_view text);

}  // namespace base

#endif  // BASE_REDACT_H_
