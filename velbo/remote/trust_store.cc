#include "velbo/remote/trust_store.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>

namespace velbo::transport {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// Appends each certificate block of `pem` not seen before; returns how many
// blocks `pem` held.
int AppendCertificates(std::string_view pem, std::set<std::string>* seen,
                       std::string* out) {
  int found = 0;
  std::string_view pem_block;
  while (NextCertificate(&pem, &pem_block)) {
    std::string block;
    for (char c : pem_block) {
      if (c != '\r') block.push_back(c);
    }
    block.push_back('\n');
    ++found;
    if (seen->insert(block).second) out->append(block);
  }
  return found;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// Appends the certificates of the regular files in `dir`, in name order so
// the store does not depend on the directory's internal order; returns how
// many blocks the files held.
int AppendDirectory(const std::string& dir, std::set<std::string>* seen,
                    std::string* out) {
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
      found += AppendCertificates(*text, seen, out);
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
  std::set<std::string> seen;
  std::string store;
  for (const std::string& file : sources.files) {
    if (std::optional<std::string> text = ReadFile(file)) {
      AppendCertificates(*text, &seen, &store);
      break;
    }
  }
  for (const std::string& dir : sources.dirs) {
    if (AppendDirectory(dir, &seen, &store) > 0) break;
  }
  return store;
}

}  // namespace velbo::transport
