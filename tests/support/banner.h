// The banner the executable must print first, built from the build settings,
// as the tests expect it byte for byte.
#ifndef VELBO_TESTS_SUPPORT_BANNER_H_
#define VELBO_TESTS_SUPPORT_BANNER_H_

#include <string>

#include "velbo/build_config.h"

namespace test_support {

inline std::string ExpectedBanner() {
  const std::string rule(40, '-');
  return std::string("welcome to our website ") + velbo::welcomeWebAddress +
         "\n" + rule + "\n" + "腾讯扣扣：" + velbo::welcomeImNumber + "\n" +
         "电子邮箱：" + velbo::welcomeMailAddress + "\n" + rule + "\n";
}

}  // namespace test_support

#endif  // VELBO_TESTS_SUPPORT_BANNER_H_
