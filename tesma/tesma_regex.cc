// The filtered listings, kept apart from tesma.cc: they are tesma's only use
// of RE2, and a static archive links per object file, so a program that
// lists names with SectionNames() and SectionKeys() alone never pulls in the
// regex engine (about 400 KB in a static router build).
#include <re2/re2.h>

#include <utility>

#include "tesma/tesma.h"

namespace tesma {
namespace {

// Patterns are compiled without logging: an invalid filter is an ordinary
// outcome (an empty list), not something to report on stderr.
RE2::Options PatternOptions() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

// The elements of `list` in which `pattern` finds a match, in order; all of
// them for an empty pattern, none for an invalid one. The pattern is compiled
// once for the whole list.
std::vector<std::string> Filter(std::vector<std::string> list,
                                std::string_view pattern) {
  if (pattern.empty()) return list;
  const RE2 re(pattern, PatternOptions());
  std::vector<std::string> out;
  if (!re.ok()) return out;
  for (std::string& s : list) {
    if (RE2::PartialMatch(s, re)) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

std::vector<std::string> Tesma::GetNames(std::string_view pattern) const {
  return Filter(SectionNames(), pattern);
}

std::vector<std::string> Tesma::GetNameKeys(std::string_view section,
                                            std::string_view pattern) const {
  return Filter(SectionKeys(section), pattern);
}

}  // namespace tesma
