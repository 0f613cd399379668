#include "net/trust_store.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/quote.h"

namespace net {
namespace {

// The store's text being gathered, each distinct block once, and what became
// of each source tried. Blocks are found again by a hash of their bytes and
// compared with the text itself, so telling duplicates apart costs no second
// copy of the store.
class Gathered {
 public:
  // Appends `block` unless the text holds it already.
  void Add(std::string_view block) {
    const std::size_t hash = std::hash<std::string_view>()(block);
    auto [it, end] = blocks_.equal_range(hash);
    for (; it != end; ++it) {
      if (std::string_view(text_).substr(it->second.first, it->second.second) ==
          block) {
        return;
      }
    }
    blocks_.emplace(hash, std::make_pair(text_.size(), block.size()));
    text_.append(block);
  }

  std::size_t size() const { return text_.size(); }
  std::string Take() { return std::move(text_); }

  // How many blocks the file `id` held, if it was read before.
  std::optional<int> BlocksOf(const base::FileId& id) const {
    auto it = files_.find(id);
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  void Remember(const base::FileId& id, int blocks) { files_[id] = blocks; }

  // Notes what became of the source at `path`.
  void Note(const std::string& path, const std::string& what) {
    if (!notes_.empty()) notes_ += "; ";
    notes_ += base::Quote(path) + ": " + what;
  }
  void NoteTooLarge() { too_large_ = true; }

  // Why the store holds no certificate.
  base::Error Failure() const {
    return base::Error::Failure(
        too_large_ ? base::ErrorKind::kTooLarge : base::ErrorKind::kSettings,
        "no trusted certificate: " + notes_);
  }

 private:
  std::map<base::FileId, int> files_;
  std::string text_;
  // hash of a block's bytes -> its offset and size in text_
  std::unordered_multimap<std::size_t, std::pair<std::size_t, std::size_t>>
      blocks_;
  std::string notes_;
  bool too_large_ = false;
};

// `pem_block` with its carriage returns dropped and a line feed after it:
// the same certificate reads the same from files of either line ending.
std::string CanonicalBlock(std::string_view pem_block) {
  std::string block;
  block.reserve(pem_block.size() + 1);
  for (std::size_t cr; (cr = pem_block.find('\r')) != pem_block.npos;) {
    block.append(pem_block.substr(0, cr));
    pem_block.remove_prefix(cr + 1);
  }
  block.append(pem_block);
  block.push_back('\n');
  return block;
}

// Appends each certificate block of `pem` not seen before; returns how many
// blocks `pem` held.
int AppendCertificates(std::string_view pem, Gathered* out) {
  int found = 0;
  std::string_view pem_block;
  while (NextCertificate(&pem, &pem_block)) {
    ++found;
    out->Add(CanonicalBlock(pem_block));
  }
  return found;
}

// Appends the certificates of the file at `path`; returns how many blocks it
// held, or -1 when it cannot be read or is refused for a bound: larger than
// kMaxTrustFileBytes, or so large that its bytes would take the store past
// kMaxTrustStoreBytes. A file read
// before (the system directory links every certificate twice and also holds
// the bundle) is not read again: its blocks are in the store already.
// `st`, when given, is the file's stat result already at hand.
int AppendFile(const std::string& path, const struct stat* st, Gathered* out) {
  if (st != nullptr) {
    const base::FileId id{static_cast<std::uint64_t>(st->st_dev),
                          static_cast<std::uint64_t>(st->st_ino)};
    if (std::optional<int> blocks = out->BlocksOf(id)) return *blocks;
  }
  std::string text;
  base::FileId id;
  const base::Error error =
      base::ReadWholeFile(path, kMaxTrustFileBytes, &text, &id);
  if (!error.ok()) {
    out->Note(path, error.message());
    if (error.Is(base::ErrorKind::kTooLarge)) out->NoteTooLarge();
    return -1;
  }
  if (std::optional<int> blocks = out->BlocksOf(id)) return *blocks;
  if (text.size() > kMaxTrustStoreBytes - out->size()) {
    out->Note(path, "the trust store would pass " +
                        std::to_string(kMaxTrustStoreBytes) + " bytes");
    out->NoteTooLarge();
    return -1;
  }
  const int blocks = AppendCertificates(text, out);
  if (blocks == 0) out->Note(path, "no certificate");
  out->Remember(id, blocks);
  return blocks;
}

// Appends the certificates of the regular files in `dir`, in name order so
// the store does not depend on the directory's internal order; returns how
// many blocks the files held.
int AppendDirectory(const std::string& dir, Gathered* out) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    out->Note(dir, std::system_category().message(errno));
    return 0;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  int found = 0;
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    struct stat st;
    // stat follows symbolic links: the system directory is mostly links.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    found += std::max(0, AppendFile(path, &st, out));
  }
  if (found == 0) out->Note(dir, "no certificate");
  return found;
}

}  // namespace

bool NextCertificate(std::string_view* pem, std::string_view* block) {
  std::size_t begin = pem->find(kCertificateBegin);
  if (begin == std::string_view::npos) return false;
  std::size_t end =
      pem->find(kCertificateEnd, begin + kCertificateBegin.size());
  if (end == std::string_view::npos) return false;
  end += kCertificateEnd.size();
  *block = pem->substr(begin, end - begin);
  pem->remove_prefix(end);
  return true;
}

TrustSources DefaultTrustSources(const Getenv& getenv) {
  TrustSources sources;
  const char* file = getenv("SSL_CERT_FILE");
  if (file != nullptr && *file != '\0') {
    sources.files = {file};
  } else {
    sources.files = {"/etc/ssl/certs/ca-certificates.crt",
                     "/etc/pki/tls/certs/ca-bundle.crt",
                     "/etc/ssl/ca-bundle.pem", "/etc/pki/tls/cacert.pem",
                     "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"};
  }
  const char* dir = getenv("SSL_CERT_DIR");
  if (dir != nullptr && *dir != '\0') {
    sources.dirs = {dir};
  } else {
    sources.dirs = {"/etc/ssl/certs",         "/system/etc/security/cacerts",
                    "/usr/local/share/certs", "/etc/pki/tls/certs",
                    "/etc/openssl/certs",     "/var/ssl/certs"};
  }
  return sources;
}

base::Error LoadTrustStore(const TrustSources& sources, std::string* pem) {
  Gathered store;
  for (const std::string& file : sources.files) {
    if (AppendFile(file, nullptr, &store) >= 0) break;
  }
  for (const std::string& dir : sources.dirs) {
    if (AppendDirectory(dir, &store) > 0) break;
  }
  *pem = store.Take();
  if (pem->empty()) return store.Failure();
  return base::Error();
}

}  // namespace net
