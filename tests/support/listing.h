// DNSPod listing replies written by hand, for tests that feed the client
// records of shapes the fake service never produces (missing keys, values of
// the wrong type, hostile sizes). peers::ListingJson builds the well-formed
// ones from records.
#ifndef VELBO_TESTS_SUPPORT_LISTING_H_
#define VELBO_TESTS_SUPPORT_LISTING_H_

#include <string>

namespace test_support {

// A listing reply whose status code is "1", holding `records`: JSON values
// joined by commas, given verbatim.
inline std::string ListingOf(const std::string& records) {
  return R"({"status":{"code":"1"},"records":[)" + records + "]}";
}

}  // namespace test_support

#endif  // VELBO_TESTS_SUPPORT_LISTING_H_
