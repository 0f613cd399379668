#include "velbo/settings.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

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

}  // namespace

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
  Config config;
  tesma::Tesma doc;
  if (!doc.LoadFile(path).ok()) return config;

  std::string id = doc.GetString("common", "id");
  std::string token = doc.GetString("common", "token");
  if (!id.empty() && !token.empty()) config.LoginToken = id + "," + token;

  for (const std::string& name : doc.GetNames("^domain<.+>$")) {
    DomainConfig pair{doc.GetString(name, "domain"),
                      doc.GetString(name, "prefix")};
    if (pair.Domain.empty() || pair.Prefix.empty()) continue;
    // A file without "type" keys must behave as before AAAA records existed,
    // so a missing or empty type is "A".
    const std::string type = doc.GetString(name, "type");
    if (type == "AAAA") {
      pair.Type = RecordType::kAaaa;
    } else if (!type.empty() && type != "A") {
      config.Skipped.push_back(
          SkippedSection{name, "type \"" + type + "\" is neither A nor AAAA"});
      continue;
    }
    config.DomainList.push_back(std::move(pair));
  }
  return config;
}

}  // namespace velbo
