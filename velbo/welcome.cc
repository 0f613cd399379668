#include "velbo/welcome.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "velbo/build_config.h"

namespace velbo {
namespace {

constexpr std::string_view kRule = "----------------------------------------";

// Writes all of `line` to standard output, giving up silently on an error.
void WriteLine(std::string_view line) {
  while (!line.empty()) {
    ssize_t n = write(STDOUT_FILENO, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    line.remove_prefix(static_cast<size_t>(n));
  }
}

std::vector<std::string> BannerLines() {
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
  for (const std::string& line : BannerLines()) WriteLine(line);
}

}  // namespace velbo
