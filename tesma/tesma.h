// tesma reads settings files written in a small INI dialect and answers
// lookups on them.
//
// The dialect: the file is split into lines at line feeds and every line is
// trimmed of Unicode white space. Lines shorter than three bytes and lines
// starting with "#" or ";" are ignored. "[name]" opens a section; any other
// line is a key line, split at its first "=" or, lacking one, at its first
// space. A value wrapped in a matching pair of ", ' or ` loses that pair. Key
// lines before the first header belong to the implicit section "BuiltCommon".
// In a section, the first line of a key wins. Lines of no known shape are
// ignored silently.
#ifndef TESMA_TESMA_H_
#define TESMA_TESMA_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace tesma {

// The largest settings file LoadFile reads, in bytes: room for thousands of
// sections (a domain section takes about 55 bytes, so over 4,000 fit),
// while a wrong path cannot make a long-running program read an unbounded
// file. A loaded document takes up to about 20 times its file's size (a
// file of nothing but tiny distinct keys), so this also bounds its memory
// to about 5 MB.
inline constexpr std::size_t kMaxFileSize = 256 * 1024;

// One settings document: created empty, filled by LoadFile, then read.
//
// Not synchronized: LoadFile must not overlap any other call on the same
// document; all other methods only read and may run concurrently.
class Tesma {
 public:
  // A new, empty document whose implicit section is named "BuiltCommon".
  Tesma();

  // Reads the whole file at `path` and replaces the document's content with
  // it. Returns success, or the failure of the read (base::ReadWholeFile):
  // kind kSettings carrying the system's description of it (e.g. "No such
  // file or directory", "Is a directory"); on failure the document is left
  // exactly as it was. Only a regular file is read, and never waited for:
  // any other kind (a FIFO, a device such as /dev/zero, a socket) fails with
  // "not a regular file", and a file larger than kMaxFileSize with kind
  // kTooLarge and "File too large". File content never makes a load fail.
  // Memory held afterwards is proportional to the file's size.
  base::Error LoadFile(const std::string& path);

  // The value of `key` in `section` (the implicit section when `section` is
  // empty); the empty string when the section or key does not exist.
  std::string GetString(std::string_view section, std::string_view key) const;

  // The section names, implicit section first, then in order of first
  // appearance.
  std::vector<std::string> SectionNames() const;

  // The keys of `section` (the implicit section when empty) in order of first
  // appearance. Empty when the section does not exist or has no key.
  std::vector<std::string> SectionKeys(std::string_view section) const;

  // The line numbers (counted from 1 in the loaded file, blank lines at its
  // start included) of the lines that gave SectionKeys(section), in the same
  // order. Empty when the section does not exist or has no key.
  std::vector<size_t> SectionKeyLines(std::string_view section) const;

  // Whether the loaded file's text, after any white space at its start,
  // begins with a UTF-8 byte-order mark (EF BB BF). The dialect does not
  // skip one: it stays at the start of the first line, which then reads as
  // a key line or not at all. False for a document never loaded.
  bool StartsWithByteOrderMark() const;

  // The filtered listings. They are the only part of tesma that uses RE2 and
  // live in their own source file, tesma_regex.cc, so a static program that
  // calls neither links no regex engine.

  // SectionNames(), or with a non-empty `pattern` (RE2 syntax, unanchored
  // search) only the names it matches; an invalid pattern yields an empty
  // list.
  std::vector<std::string> GetNames(std::string_view pattern) const;

  // SectionKeys(section), filtered by `pattern` as GetNames does. Empty when
  // the section does not exist or has no key, or when the pattern is invalid.
  std::vector<std::string> GetNameKeys(std::string_view section,
                                       std::string_view pattern) const;

  // The document as text: sections in order, a blank line before each header
  // but one that opens the text, one "key = value" line per key, values
  // quoted when their ends would otherwise be lost. Lines are joined by line
  // feeds with none after the last. Never fails.
  //
  // LoadFile reads the text back into the same sections, keys and values,
  // except where the dialect cannot say it: a value that starts or ends with
  // a white-space character the quoting does not cover (a vertical tab, or
  // non-ASCII white space such as U+00A0 or U+3000) comes back trimmed, and a
  // key that itself reads as a section header (such as "[x") does not come
  // back as a key.
  std::string String() const;

 private:
  // Hashing that lets the maps be searched with a string_view.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const {
      return std::hash<std::string_view>()(s);
    }
  };
  template <typename V>
  using Map = std::unordered_map<std::string, V, Hash, std::equal_to<>>;

  // Splits `data` into lines and rebuilds dataMap, nameList and dataKeyList.
  void parse();

  // The loaded file's content, trimmed of white space at both ends.
  std::string data;
  // Section name -> key -> value.
  Map<Map<std::string>> dataMap;
  // Section names: commonField first, then in order of first header.
  std::vector<std::string> nameList;
  // Section name -> its keys in order of first appearance; only for sections
  // holding at least one key.
  Map<std::vector<std::string>> dataKeyList;
  // Section name -> the line number of each key in dataKeyList's order.
  Map<std::vector<size_t>> dataKeyLine;
  // The line number of data's first line: trimming may have removed blank
  // lines before it.
  size_t firstLine = 1;
  // Name of the implicit section holding the key lines before any header.
  std::string commonField;
};

}  // namespace tesma

#endif  // TESMA_TESMA_H_
