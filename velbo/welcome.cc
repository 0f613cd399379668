/*
 * Builds the banner as newline-terminated strings, then writes them in list order.
 */
#include "velbo/welcome.h"

#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/write_all.h"
#include "velbo/build_config.h"

namespace velbo {
namespace {

constexpr std::string_view kRule = "----------------------------------------";

std::vector<std::string> BannerLines() {
  // A string_view cannot be joined to a literal with +, so kRule is converted first.
  return {
      std::string("welcome to our website ") + welcomeWebAddress + "\n",
      std::string(kRule) + "\n",
      std::string("腾讯扣扣：") + welcomeImNumber + "\n",
      std::string("电子邮箱：") + welcomeMailAddress + "\n",
      std::string(kRule) + "\n",
  };
}

}  // namespace

void Welcome() {
  // The returned vector lives until the loop ends, keeping line valid.
  for (const std::string& line : BannerLines())
    base::WriteAll(STDOUT_FILENO, line);
}

}  // namespace velbo
