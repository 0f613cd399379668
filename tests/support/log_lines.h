// velbo's log lines about a cycle, as the tests expect them byte for byte
// once the date and time in front are stripped.
#ifndef VELBO_TESTS_SUPPORT_LOG_LINES_H_
#define VELBO_TESTS_SUPPORT_LOG_LINES_H_

#include <string>

namespace test_support {

// The line for a record set to the public address `ip`, `record` being the
// full name ("www.example.com").
inline std::string SuccessLine(const std::string& ip,
                               const std::string& record) {
  return "公网IP：" + ip + "，域名记录：" + record + "，刷新成功";
}

// The line for a record that could not be set.
inline std::string FailureLine(const std::string& ip,
                               const std::string& record) {
  return "公网IP：" + ip + "，域名记录：" + record + "，刷新失败";
}

// The same line in detail mode, which adds why after a full-width colon.
inline std::string FailureLine(const std::string& ip, const std::string& record,
                               const std::string& reason) {
  return FailureLine(ip, record) + "：" + reason;
}

// The line for a cycle whose public address `ip` was already published.
inline std::string NoChangeLine(const std::string& ip) {
  return "公网IP：" + ip + "，没有变化";
}

}  // namespace test_support

#endif  // VELBO_TESTS_SUPPORT_LOG_LINES_H_
