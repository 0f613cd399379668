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

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void Welcome() {
  for (const std::string& line : BannerLines()) WriteAll(STDOUT_FILENO, line);
}

}  // namespace velbo
