#include "velbo/remote/trust_store.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace velbo::transport {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// The store's text being gathered, each distinct block once. Blocks are
// found again by a hash of their bytes and compared with the text itself, so
// telling duplicates apart costs no second copy of the store.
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

  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
  // hash of a block's bytes -> its offset and size in text_
  std::unordered_multimap<std::size_t, std::pair<std::size_t, std::size_t>>
      blocks_;
};

// Appends each certificate block of `pem` not seen before; returns how many
// blocks `pem` held.
int AppendCertificates(std::string_view pem, Gathered* out) {
  int found = 0;
  std::string_view pem_block;
  while (NextCertificate(&pem, &pem_block)) {
    std::string block;
    block.reserve(pem_block.size() + 1);
    for (std::size_t cr; (cr = pem_block.find('\r')) != pem_block.npos;) {
      block.append(pem_block.substr(0, cr));
      pem_block.remove_prefix(cr + 1);
    }
    block.append(pem_block);
    block.push_back('\n');
    ++found;
    out->Add(block);
  }
  return found;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  // Sized once: a bundle grown by doubling would briefly take three times
  // its size.
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    text.reserve(static_cast<std::size_t>(st.st_size));
  }
  char chunk[4096];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  return text;
}

// Appends the certificates of the regular files in `dir`, in name order so
// the store does not depend on the directory's internal order; returns how
// many blocks the files held.
int AppendDirectory(const std::string& dir, Gathered* out) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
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
    if (std::optional<std::string> text = ReadFile(path)) {
      found += AppendCertificates(*text, out);
    }
  }
  return found;
}

}  // namespace

bool NextCertificate(std::string_view* pem, std::string_view* block) {
  std::size_t begin = pem->find(kBegin);
  if (begin == std::string_view::npos) return false;
  std::size_t end = pem->find(kEnd, begin + kBegin.size());
  if (end == std::string_view::npos) return false;
  end += kEnd.size();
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

std::string LoadTrustStore(const TrustSources& sources) {
  Gathered store;
  for (const std::string& file : sources.files) {
    if (std::optional<std::string> text = ReadFile(file)) {
      AppendCertificates(*text, &store);
      break;
    }
  }
  for (const std::string& dir : sources.dirs) {
    if (AppendDirectory(dir, &store) > 0) break;
  }
  return store.Take();
}

}  // namespace velbo::transport
