// The settings reader on any file content: every lookup answers, and the
// rendered text reads back into the same sections, keys and values, except
// for the two shapes rendering is known not to carry (see Unrenderable).
//
// LoadFile takes a path, so the bytes go into a memfd opened through
// /proc/self/fd: a regular file that never touches the disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/whitespace.h"
#include "fuzz/fuzz_check.h"
#include "tesma/tesma.h"

namespace {

// The longest filter taken from the input: RE2 is linear in the text, but a
// long pattern only slows the run without reaching new code.
constexpr std::size_t kMaxPattern = 64;

class MemFile {
 public:
  MemFile() : fd_(memfd_create("settings_fuzz", MFD_CLOEXEC)) {
    FUZZ_CHECK(fd_ >= 0);
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }

  // Replaces the file's content with `text`; returns its path.
  const std::string& Hold(std::string_view text) {
    FUZZ_CHECK(ftruncate(fd_, 0) == 0);
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = pwrite(fd_, text.data() + done, text.size() - done,
                         static_cast<off_t>(done));
      FUZZ_CHECK(n > 0);
      done += static_cast<std::size_t>(n);
    }
    return path_;
  }

 private:
  int fd_;
  std::string path_;
};

MemFile& File() {
  static MemFile* file = new MemFile;
  return *file;
}

// Every section with its keys and values, in order.
struct Dump {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> keys;
  std::vector<std::vector<std::string>> values;
  bool operator==(const Dump&) const = default;
};

Dump Read(const tesma::Tesma& doc) {
  Dump d;
  d.names = doc.GetNames("");
  for (const std::string& name : d.names) {
    std::vector<std::string> keys = doc.GetNameKeys(name, "");
    std::vector<std::string> values;
    for (const std::string& key : keys) {
      values.push_back(doc.GetString(name, key));
    }
    d.keys.push_back(std::move(keys));
    d.values.push_back(std::move(values));
  }
  return d;
}

bool InClassS(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// The two shapes whose rendering reads back differently, by design: a value
// with white space at an end that reading trims while neither end is in the
// class \s (which decides the quoting), and a key starting with "[" beside a
// value ending in "]" (the line looks like a section header).
bool Unrenderable(const Dump& d) {
  for (std::size_t i = 0; i < d.names.size(); ++i) {
    for (std::size_t k = 0; k < d.keys[i].size(); ++k) {
      const std::string& v = d.values[i][k];
      if (base::TrimSpace(v).size() != v.size() && !InClassS(v.front()) &&
          !InClassS(v.back())) {
        return true;
      }
      if (d.keys[i][k].starts_with('[') && v.ends_with(']')) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view text = velbo::fuzz::AsText(data, size);
  tesma::Tesma doc;
  const base::Error loaded = doc.LoadFile(File().Hold(text));
  // A file beyond the bound is refused as too large, whatever it holds.
  if (text.size() > tesma::kMaxFileSize) {
    FUZZ_CHECK(loaded.Is(base::ErrorKind::kTooLarge));
    FUZZ_CHECK(doc.GetNames("").empty());
    return 0;
  }
  FUZZ_CHECK(loaded.ok());
  const Dump dump = Read(doc);

  // The implicit section is always listed first; the implicit section's name
  // and the empty name reach the same keys.
  FUZZ_CHECK(!dump.names.empty() && dump.names[0] == "BuiltCommon");
  FUZZ_CHECK(doc.GetNameKeys("", "") == dump.keys[0]);
  for (std::size_t i = 0; i < dump.names.size(); ++i) {
    for (std::size_t k = 0; k < dump.keys[i].size(); ++k) {
      FUZZ_CHECK(!dump.keys[i][k].empty());
    }
  }

  // Filters taken from the input's first line: a filtered list keeps the
  // order of the full one and holds only its names.
  std::string_view pattern = text.substr(0, text.find('\n'));
  if (pattern.size() > kMaxPattern) pattern = pattern.substr(0, kMaxPattern);
  std::vector<std::string> some = doc.GetNames(pattern);
  std::size_t at = 0;
  for (const std::string& name : some) {
    while (at < dump.names.size() && dump.names[at] != name) ++at;
    FUZZ_CHECK(at < dump.names.size());
    ++at;
  }
  for (const std::string& name : dump.names) {
    (void)doc.GetNameKeys(name, pattern);
  }
  (void)doc.GetString(pattern, pattern);

  // The rendered text reads back into the same document.
  const std::string rendered = doc.String();
  if (Unrenderable(dump) || rendered.size() > tesma::kMaxFileSize) return 0;
  tesma::Tesma again;
  FUZZ_CHECK(again.LoadFile(File().Hold(rendered)).ok());
  const Dump dump_again = Read(again);
  if (!(dump_again == dump)) {
    velbo::fuzz::PrintEscaped("rendered", rendered);
    FUZZ_CHECK(dump_again == dump);
  }
  FUZZ_CHECK(again.String() == rendered);
  return 0;
}
