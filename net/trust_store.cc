#include "net/trust_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace net {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// A file's identity: its device and inode.
using FileId = std::pair<dev_t, ino_t>;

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

  // How many blocks the file `id` held, if it was read before.
  std::optional<int> BlocksOf(const FileId& id) const {
    auto it = files_.find(id);
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  void Remember(const FileId& id, int blocks) { files_[id] = blocks; }

 private:
  std::map<FileId, int> files_;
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

// Reads the whole file at `path`; nullopt when it cannot be opened or read.
// Stores the file's identity in *id.
std::optional<std::string> ReadFile(const std::string& path, FileId* id) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  struct stat st;
  if (fstat(fd, &st) == 0) {
    *id = {st.st_dev, st.st_ino};
    // Sized once: a bundle grown by doubling would briefly take three times
    // its size.
    if (S_ISREG(st.st_mode)) text.reserve(static_cast<std::size_t>(st.st_size));
  }
  char chunk[4096];
  while (true) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      if (n < 0) return std::nullopt;
      return text;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

// Appends the certificates of the file at `path`; returns how many blocks it
// held, or -1 when it cannot be read. A file read before (the system
// directory links every certificate twice and also holds the bundle) is not
// read again: its blocks are in the store already.
// `st`, when given, is the file's stat result already at hand.
int AppendFile(const std::string& path, const struct stat* st, Gathered* out) {
  FileId id{};
  if (st != nullptr) {
    id = {st->st_dev, st->st_ino};
    if (std::optional<int> blocks = out->BlocksOf(id)) return *blocks;
  }
  std::optional<std::string> text = ReadFile(path, &id);
  if (text && st == nullptr) {
    if (std::optional<int> blocks = out->BlocksOf(id)) return *blocks;
  }
  if (!text) return -1;
  int blocks = AppendCertificates(*text, out);
  out->Remember(id, blocks);
  return blocks;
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
    found += std::max(0, AppendFile(path, &st, out));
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
    if (AppendFile(file, nullptr, &store) >= 0) break;
  }
  for (const std::string& dir : sources.dirs) {
    if (AppendDirectory(dir, &store) > 0) break;
  }
  return store.Take();
}

}  // namespace net
