#include "tesma/tesma.h"

#include <algorithm>
#include <utility>

#include "base/file.h"
#include "base/whitespace.h"

namespace tesma {
namespace {

// The white space a value is quoted for at its ends: tab, line feed, form
// feed, carriage return and space (RE2's \s). A vertical tab or non-ASCII
// white space is left bare; String() in tesma.h says what that costs.
bool IsQuotedSpace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool IsQuote(char c) { return c == '"' || c == '\'' || c == '`'; }

// True when `v` is at least two bytes long and starts and ends with the same
// quote character.
bool IsQuotedPair(std::string_view v) {
  return v.size() >= 2 && IsQuote(v.front()) && v.front() == v.back();
}

}  // namespace

Tesma::Tesma() : commonField("BuiltCommon") {}

base::Error Tesma::LoadFile(const std::string& path) {
  std::string content;
  base::Error err = base::ReadWholeFile(path, kMaxFileSize, &content);
  if (!err.ok()) return err;
  // Trimmed in place: the file's text is held once, not copied.
  const std::string_view trimmed = base::TrimSpace(content);
  const size_t begin = static_cast<size_t>(trimmed.data() - content.data());
  content.erase(begin + trimmed.size());
  firstLine = 1 + static_cast<size_t>(std::count(
                      content.begin(), content.begin() + begin, '\n'));
  content.erase(0, begin);
  data = std::move(content);
  parse();
  return base::Error();
}

void Tesma::parse() {
  Map<Map<std::string>> new_map;
  std::vector<std::string> new_names;
  Map<std::vector<std::string>> new_keys;
  Map<std::vector<size_t>> new_lines;

  new_map[commonField];
  new_names.push_back(commonField);
  Map<std::string>* values = &new_map[commonField];
  std::string current = commonField;

  std::string_view rest = data;
  for (size_t number = firstLine;; ++number) {
    size_t eol = rest.find('\n');
    std::string_view line = base::TrimSpace(rest.substr(0, eol));
    if (line.size() >= 3 && line.front() != '#' && line.front() != ';') {
      if (line.front() == '[' && line.back() == ']') {
        std::string_view name =
            base::TrimSpace(line.substr(1, line.size() - 2));
        if (!name.empty()) {
          auto [it, added] = new_map.try_emplace(std::string(name));
          if (added) new_names.push_back(it->first);
          values = &it->second;
          current = it->first;
        }
      } else {
        size_t sep = line.find('=');
        if (sep == std::string_view::npos) sep = line.find(' ');
        if (sep != std::string_view::npos) {
          std::string_view key = base::TrimSpace(line.substr(0, sep));
          std::string_view value = base::TrimSpace(line.substr(sep + 1));
          if (!key.empty() && values->find(key) == values->end()) {
            if (IsQuotedPair(value)) value = value.substr(1, value.size() - 2);
            auto [kit, unused] = new_keys.try_emplace(current);
            kit->second.emplace_back(key);
            new_lines[current].push_back(number);
            values->emplace(std::string(key), std::string(value));
          }
        }
      }
    }
    if (eol == std::string_view::npos) break;
    rest.remove_prefix(eol + 1);
  }

  dataMap = std::move(new_map);
  nameList = std::move(new_names);
  dataKeyList = std::move(new_keys);
  dataKeyLine = std::move(new_lines);
}

std::string Tesma::GetString(std::string_view section,
                             std::string_view key) const {
  if (section.empty()) section = commonField;
  auto sit = dataMap.find(section);
  if (sit == dataMap.end()) return std::string();
  auto kit = sit->second.find(key);
  if (kit == sit->second.end()) return std::string();
  return kit->second;
}

std::vector<std::string> Tesma::SectionNames() const { return nameList; }

std::vector<std::string> Tesma::SectionKeys(std::string_view section) const {
  if (section.empty()) section = commonField;
  auto it = dataKeyList.find(section);
  if (it == dataKeyList.end()) return {};
  return it->second;
}

std::vector<size_t> Tesma::SectionKeyLines(std::string_view section) const {
  if (section.empty()) section = commonField;
  auto it = dataKeyLine.find(section);
  if (it == dataKeyLine.end()) return {};
  return it->second;
}

bool Tesma::StartsWithByteOrderMark() const {
  return data.starts_with("\xEF\xBB\xBF");
}

std::string Tesma::String() const {
  std::vector<std::string> lines;
  for (const std::string& name : nameList) {
    if (name != commonField) {
      lines.push_back((lines.empty() ? "[" : "\n[") + name + "]");
    }
    for (const std::string& key : SectionKeys(name)) {
      std::string value = GetString(name, key);
      std::string line = key + " = ";
      // A value that starts or ends with white space would lose it on
      // reading, so it is written between double quotes.
      if (!value.empty() &&
          (IsQuotedSpace(value.front()) || IsQuotedSpace(value.back()))) {
        line += '"' + value + '"';
      } else if (IsQuotedPair(value)) {
        // A different quote pair around the value's own, so reading removes
        // only the added one.
        char q = value.front() == '"' ? '`' : '"';
        line += q + value + q;
      } else {
        line += value;
      }
      lines.push_back(std::move(line));
    }
  }

  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace tesma
