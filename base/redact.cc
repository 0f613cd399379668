#include "base/redact.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace base {
namespace {

unsigned char Lower(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + 32)
                                    : byte;
}

// The secrets, lower-cased, as a trie: the longest secret starting at a
// position is found in one walk from the root, whatever the number of
// secrets. The root's children are a table, since every position of the
// text asks it; deeper nodes have few children each.
class SecretTrie {
 public:
  explicit SecretTrie(const std::vector<std::string>& secrets) {
    root_.fill(kNone);
    for (const std::string& secret : secrets) Add(secret);
  }

  // The length of the longest secret that `text` starts with, or 0.
  std::size_t LongestMatch(std::string_view text) const {
    if (text.empty()) return 0;
    std::int32_t node = root_[Lower(text[0])];
    std::size_t longest = 0;
    for (std::size_t i = 1; node != kNone; ++i) {
      if (nodes_[node].terminal) longest = i;
      if (i == text.size()) break;
      node = Child(node, Lower(text[i]));
    }
    return longest;
  }

 private:
  static constexpr std::int32_t kNone = -1;

  struct Node {
    std::vector<std::pair<unsigned char, std::int32_t>> children;
    bool terminal = false;
  };

  std::int32_t Child(std::int32_t node, unsigned char c) const {
    for (const auto& [byte, child] : nodes_[node].children) {
      if (byte == c) return child;
    }
    return kNone;
  }

  std::int32_t NewNode() {
    nodes_.emplace_back();
    return static_cast<std::int32_t>(nodes_.size() - 1);
  }

  void Add(std::string_view secret) {
    if (secret.empty()) return;
    std::int32_t& first = root_[Lower(secret[0])];
    if (first == kNone) first = NewNode();
    std::int32_t node = first;
    for (std::size_t i = 1; i < secret.size(); ++i) {
      const unsigned char c = Lower(secret[i]);
      std::int32_t next = Child(node, c);
      if (next == kNone) {
        next = NewNode();
        nodes_[node].children.emplace_back(c, next);
      }
      node = next;
    }
    nodes_[node].terminal = true;
  }

  std::array<std::int32_t, 256> root_;
  std::vector<Node> nodes_;
};

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
}

// `text` with every byte but letters, digits and "-_.~" written "%XX", a
// space written `space`.
std::string Escape(std::string_view text, std::string_view space) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (Unreserved(byte)) {
      out.push_back(c);
    } else if (byte == ' ') {
      out.append(space);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

void AddForms(std::string_view secret, std::vector<std::string>* forms) {
  forms->emplace_back(secret);
  std::string form_encoded = Escape(secret, "+");
  std::string percent_encoded = Escape(secret, "%20");
  if (percent_encoded != secret && percent_encoded != form_encoded) {
    forms->push_back(std::move(percent_encoded));
  }
  if (form_encoded != secret) forms->push_back(std::move(form_encoded));
}

// The length of the UTF-8 sequence a byte starts, 1 for any byte that starts
// none.
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Whether `c` ends the URL-like part of a text in which user information is
// sought.
bool EndsUrl(unsigned char c) { return c <= 0x20 || c == 0x7F || c == '"'; }

}  // namespace

std::string Redact(std::string_view text,
                   const std::vector<std::string>& secrets) {
  const SecretTrie trie(secrets);
  std::string out;
  out.reserve(text.size());
  // Every position is a possible start, including those inside an earlier
  // occurrence, so that overlapping occurrences are masked whole; the bytes
  // up to `masked_until` belong to an occurrence.
  std::size_t masked_until = 0;
  bool masking = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    masked_until =
        std::max(masked_until, i + trie.LongestMatch(text.substr(i)));
    if (i < masked_until) {
      if (!masking) out.append(kRedacted);
      masking = true;
    } else {
      out.push_back(text[i]);
      masking = false;
    }
  }
  return out;
}

std::vector<std::string> CredentialForms(std::string_view credential) {
  std::vector<std::string> forms;
  if (credential.empty()) return forms;
  AddForms(credential, &forms);
  if (credential.find(',') == std::string_view::npos) return forms;
  for (std::size_t begin = 0; begin <= credential.size();) {
    const std::size_t comma =
        std::min(credential.find(',', begin), credential.size());
    const std::string_view part = credential.substr(begin, comma - begin);
    if (part.size() >= kMinSecretPartLength) AddForms(part, &forms);
    begin = comma + 1;
  }
  return forms;
}

std::string CapDetail(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t cut = max_bytes;
  // Step back over the continuation bytes of a sequence the cut would split,
  // to its lead byte; bytes that are not well-formed UTF-8 are cut anywhere.
  std::size_t start = cut;
  while (start > 0 && cut - start < 3 &&
         IsContinuation(static_cast<unsigned char>(text[start]))) {
    --start;
  }
  const auto lead = static_cast<unsigned char>(text[start]);
  if (!IsContinuation(lead) && start + SequenceLength(lead) > cut) cut = start;
  std::string out(text.substr(0, cut));
  out += " (";
  out += std::to_string(text.size() - cut);
  out += " more bytes)";
  return out;
}

std::string RedactUrlUserinfo(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t scheme_end = text.find("://", pos);
    if (scheme_end == std::string_view::npos) break;
    const std::size_t start = scheme_end + 3;
    std::size_t end = start;
    std::size_t last_at = std::string_view::npos;
    for (; end < text.size() && !EndsUrl(static_cast<unsigned char>(text[end]));
         ++end) {
      if (text[end] == '@') last_at = end;
    }
    if (last_at == std::string_view::npos) {
      out.append(text.substr(pos, end - pos));
    } else {
      out.append(text.substr(pos, start - pos));
      out.append(kRedacted);
      out.append(text.substr(last_at, end - last_at));
    }
    // A "://" further on in the same part has no "@" after it before the
    // part ends: nothing more to mask up to `end`.
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace base
