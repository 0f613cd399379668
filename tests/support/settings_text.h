// velbo settings files for tests and benches that run the executable or the
// daemon's code.
#ifndef VELBO_TESTS_SUPPORT_SETTINGS_TEXT_H_
#define VELBO_TESTS_SUPPORT_SETTINGS_TEXT_H_

#include <string>
#include <utility>
#include <vector>

namespace test_support {

// A settings file with the credential `id` and `token` and one domain
// section per (domain, prefix) pair, in order, for A records.
inline std::string SettingsText(
    const std::string& id, const std::string& token,
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string text = "[common]\nid = " + id + "\ntoken = " + token + "\n";
  int n = 0;
  for (const auto& [domain, prefix] : pairs) {
    text += "\n[domain<" + std::to_string(++n) + ">]\ndomain = " + domain +
            "\nprefix = " + prefix + "\n";
  }
  return text;
}

}  // namespace test_support

#endif  // VELBO_TESTS_SUPPORT_SETTINGS_TEXT_H_
