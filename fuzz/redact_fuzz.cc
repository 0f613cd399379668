// Masking and capping of detail texts. The input is split at NUL bytes: a
// text, then secrets (the first also taken as a credential and as the user
// information of a URL). Properties: no secret without "*" survives Redact()
// in any ASCII case, and redacting again changes nothing; no spelling of a
// credential that CredentialForms() lists survives; CapDetail() keeps a
// prefix of at most the bound, never splits a UTF-8 sequence of well-formed
// text, and names the exact number of bytes cut; RedactUrlUserinfo() is
// idempotent and masks the whole user information of a URL, "@"s included.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/redact.h"
#include "base/utf8.h"
#include "fuzz/fuzz_check.h"

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
  return Lower(text).find(Lower(part)) != std::string::npos;
}

bool IsUtf8(std::string_view text) {
  char32_t cp;
  while (!text.empty()) {
    const std::size_t n = base::DecodeUtf8(text, &cp);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

// Checks that no secret of `secrets` that can be checked survives in
// `redacted`, and that redacting it again changes nothing.
void CheckRedacted(const std::string& text,
                   const std::vector<std::string>& secrets,
                   const std::string& redacted) {
  bool checkable = true;
  for (const std::string& secret : secrets) {
    // "***" itself could complete a secret made of stars.
    if (secret.find('*') != std::string::npos) {
      checkable = false;
      continue;
    }
    if (!secret.empty() && ContainsIgnoringCase(redacted, secret)) {
      velbo::fuzz::PrintEscaped("text", text);
      velbo::fuzz::PrintEscaped("secret", secret);
      velbo::fuzz::PrintEscaped("redacted", redacted);
      FUZZ_CHECK(false);
    }
  }
  if (checkable) FUZZ_CHECK(base::Redact(redacted, secrets) == redacted);
}

void CheckCapDetail(const std::string& text, std::size_t max) {
  const std::string capped = base::CapDetail(text, max);
  if (text.size() <= max) {
    FUZZ_CHECK(capped == text);
    return;
  }
  // A prefix of the text, cut at most three bytes before the bound, then
  // the count of the bytes cut.
  const std::size_t kept = capped.rfind(" (");
  FUZZ_CHECK(kept != std::string::npos && kept <= max && kept + 3 >= max);
  FUZZ_CHECK(capped == text.substr(0, kept) + " (" +
                           std::to_string(text.size() - kept) + " more bytes)");
  if (IsUtf8(text)) FUZZ_CHECK(IsUtf8(text.substr(0, kept)));
}

// The user information of a URL built from fuzz input is masked whole.
void CheckUserinfo(std::string userinfo, std::string host) {
  auto ends_url = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f || byte == '"';
  };
  std::erase_if(userinfo, ends_url);
  std::erase_if(host, [&](char c) { return ends_url(c) || c == '@'; });
  const std::string url = "http://" + userinfo + "@" + host;
  const std::string want = "http://***@" + host;
  if (base::RedactUrlUserinfo(url) != want) {
    velbo::fuzz::PrintEscaped("url", url);
    velbo::fuzz::PrintEscaped("got", base::RedactUrlUserinfo(url));
    FUZZ_CHECK(false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::vector<std::string> pieces =
      velbo::fuzz::SplitAtNul(velbo::fuzz::AsText(data, size));
  const std::string text = pieces[0];
  const std::vector<std::string> secrets(pieces.begin() + 1, pieces.end());

  CheckRedacted(text, secrets, base::Redact(text, secrets));
  if (!secrets.empty()) {
    const std::vector<std::string> forms = base::CredentialForms(secrets[0]);
    for (const std::string& form : forms) FUZZ_CHECK(!form.empty());
    CheckRedacted(text, forms, base::Redact(text, forms));
    // Planted in the text, the credential is always found.
    const std::string planted = text + secrets[0] + text;
    if (!secrets[0].empty() && secrets[0].find('*') == std::string::npos) {
      FUZZ_CHECK(
          !ContainsIgnoringCase(base::Redact(planted, forms), secrets[0]));
    }
  }

  CheckCapDetail(text, size == 0 ? 0 : data[0] % 64);
  CheckCapDetail(text, size / 2);

  const std::string url_redacted = base::RedactUrlUserinfo(text);
  FUZZ_CHECK(base::RedactUrlUserinfo(url_redacted) == url_redacted);
  if (secrets.size() >= 2) CheckUserinfo(secrets[0], secrets[1]);
  return 0;
}
