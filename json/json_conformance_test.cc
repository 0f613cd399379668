// Runs every case of the JSONTestSuite parsing collection (its test_parsing/
// directory, copied unchanged into tests/data/json-test-suite/) through the
// reader: "y_" texts must be accepted, "n_" texts refused without crashing,
// and "i_" texts, where RFC 8259 leaves readers free, as the reply decoding
// needs them (see kRefusedImplementationDefined).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "json/json.h"

namespace json {
namespace {

// The "i_" texts the reader refuses: they are not UTF-8 JSON texts (a
// byte-order mark, or UTF-16). Every other "i_" text is accepted: invalid
// UTF-8 and unpaired surrogates decode to U+FFFD, numbers of any size are
// well-formed, and 500 levels of nesting are within the cap.
const std::set<std::string>& kRefusedImplementationDefined =
    *new std::set<std::string>{
        "i_string_UTF-16LE_with_BOM.json",
        "i_string_utf16BE_no_BOM.json",
        "i_string_utf16LE_no_BOM.json",
        "i_structure_UTF-8_BOM_empty_object.json",
    };

struct Probe {
  std::string a;
  std::vector<Probe> list;
};

const Fields<Probe>& ProbeFields() {
  static const Fields<Probe>* const fields = [] {
    auto* f = new Fields<Probe>;
    f->Text("a", &Probe::a).List("", &Probe::list, *f);
    return f;
  }();
  return *fields;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(JsonConformanceTest, TestParsingCollection) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(VELBO_JSON_TEST_SUITE_DIR)) {
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  int counts[3] = {0, 0, 0};  // y_, n_, i_
  for (const auto& path : files) {
    const std::string name = path.filename().string();
    const std::string text = ReadFile(path);
    bool want_accept;
    if (name.starts_with("y_")) {
      want_accept = true;
      ++counts[0];
    } else if (name.starts_with("n_")) {
      want_accept = false;
      ++counts[1];
    } else if (name.starts_with("i_")) {
      want_accept = !kRefusedImplementationDefined.contains(name);
      ++counts[2];
    } else {
      continue;
    }
    const base::Error checked = Check(text);
    EXPECT_EQ(want_accept, checked.ok()) << name << ": " << checked.message();
    // The binding walk must judge well-formedness exactly as Check does,
    // whatever it binds on the way.
    Probe probe;
    bool well_formed = false;
    internal::Decode(text, ProbeFields().binding(), &probe, &well_formed);
    EXPECT_EQ(want_accept, well_formed) << name;
  }
  EXPECT_EQ(95, counts[0]);
  EXPECT_EQ(188, counts[1]);
  EXPECT_EQ(35, counts[2]);
}

}  // namespace
}  // namespace json
