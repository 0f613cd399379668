// PublishRecord over a record API held in memory: what it asks of the API,
// and what it makes of the answers. The DNSPod client's own tests show the
// same choices on the wire.
#include "dnspod/record_api.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace dnspod {
namespace {

using base::Error;
using base::ErrorKind;

// Answers ListRecords with `listed` (or `list_error`) and SetRecordValue with
// `set_error`, and keeps every change it is asked for.
class MemoryApi : public RecordApi {
 public:
  struct Change {
    std::string domain, name, type;
    ListedRecord record;
    std::string value;
  };

  Error ListRecords(const std::string& domain, const std::string& name,
                    const std::string& type,
                    std::vector<ListedRecord>* records) override {
    listed_for = domain + " " + name + " " + type;
    *records = list_error.ok() ? listed : std::vector<ListedRecord>();
    return list_error;
  }
  Error SetRecordValue(const std::string& domain, const std::string& name,
                       const std::string& type, const ListedRecord& record,
                       const std::string& value) override {
    changes.push_back(Change{domain, name, type, record, value});
    return set_error;
  }

  std::vector<ListedRecord> listed;
  Error list_error;
  Error set_error;
  std::string listed_for;
  std::vector<Change> changes;
};

ListedRecord Listed(std::string id, std::string value) {
  return ListedRecord{std::move(id), std::move(value), "默认", "0", "600"};
}

TEST(PublishRecordTest, ChoosesTheFirstListedRecordAndComparesByType) {
  const struct {
    const char* label;
    const char* type;
    std::vector<ListedRecord> listed;
    const char* address;
    const char* want_changed;  // the id of the record changed; "": none
  } kCases[] = {
      {"first of two",
       "A",
       {Listed("1", "1.1.1.1"), Listed("2", "2.2.2.2")},
       "203.0.113.7",
       "1"},
      {"first already holds it",
       "A",
       {Listed("1", "203.0.113.7"), Listed("2", "1.1.1.1")},
       "203.0.113.7",
       ""},
      // An "A" value counts as text: the same address spelled otherwise is
      // written again.
      {"a by text", "A", {Listed("1", "203.000.113.007")}, "203.0.113.7", "1"},
      {"aaaa by address",
       "AAAA",
       {Listed("1", "2001:DB8:0::0042")},
       "2001:db8::42",
       ""},
      {"aaaa changed",
       "AAAA",
       {Listed("1", "2001:db8::43")},
       "2001:db8::42",
       "1"},
      {"aaaa held value no address",
       "AAAA",
       {Listed("1", "")},
       "2001:db8::42",
       "1"},
  };
  for (const auto& c : kCases) {
    MemoryApi api;
    api.listed = c.listed;
    EXPECT_TRUE(
        PublishRecord(api, "example.com", "www", c.type, c.address).ok())
        << c.label;
    EXPECT_EQ(std::string("example.com www ") + c.type, api.listed_for)
        << c.label;
    if (*c.want_changed == '\0') {
      EXPECT_TRUE(api.changes.empty()) << c.label;
      continue;
    }
    ASSERT_EQ(1u, api.changes.size()) << c.label;
    const MemoryApi::Change& change = api.changes[0];
    EXPECT_EQ("example.com", change.domain) << c.label;
    EXPECT_EQ("www", change.name) << c.label;
    EXPECT_EQ(c.type, change.type) << c.label;
    EXPECT_EQ(c.address, change.value) << c.label;
    // The record goes back whole, as listed: a client may need its line or
    // its time to live to change it.
    EXPECT_EQ(c.listed[0], change.record) << c.label;
    EXPECT_EQ(c.want_changed, change.record.id) << c.label;
  }
}

// HeldBy::kAddress compares an "A" value as an address too; the default
// keeps an "A" value's text.
TEST(PublishRecordTest, HeldByAddressComparesEveryTypeAsAddresses) {
  const struct {
    const char* type;
    const char* held;
    const char* address;
    bool changed;
  } kCases[] = {
      {"A", "203.000.113.007", "203.0.113.7", false},
      {"A", "203.0.113.7", "203.0.113.7", false},
      {"A", "203.0.113.8", "203.0.113.7", true},
      {"A", "", "203.0.113.7", true},
      {"A", "203.0.113.7 ", "203.0.113.7", true},
      {"AAAA", "2001:DB8::0042", "2001:db8::42", false},
      {"AAAA", "2001:db8::43", "2001:db8::42", true},
  };
  for (const auto& c : kCases) {
    MemoryApi api;
    api.listed = {Listed("1", c.held)};
    EXPECT_TRUE(PublishRecord(api, "example.com", "www", c.type, c.address,
                              HeldBy::kAddress)
                    .ok())
        << c.type << " " << c.held;
    EXPECT_EQ(c.changed, !api.changes.empty()) << c.type << " " << c.held;
  }
}

TEST(PublishRecordTest, FailuresAndTheirKinds) {
  const Error listing = Error::Failure(ErrorKind::kLoginRefused,
                                       "Record.List: status code \"-1\"");
  const Error change = Error::Failure(ErrorKind::kRateLimited,
                                      "Record.Ddns: status code \"21\"");
  const struct {
    const char* label;
    std::vector<ListedRecord> listed;
    Error list_error;
    Error set_error;
    Error want;
    bool changed;
    bool want_listed;  // what PublishRecord reports of the listing
  } kCases[] = {
      {"listing fails",
       {Listed("1", "1.1.1.1")},
       listing,
       Error(),
       listing,
       false,
       false},
      {"none listed",
       {},
       Error(),
       Error(),
       Error::Failure(ErrorKind::kRecordMissing, "no A record named \"www\""),
       false,
       true},
      {"first without id",
       {Listed("", "1.1.1.1"), Listed("2", "1.1.1.1")},
       Error(),
       Error(),
       Error::Failure(ErrorKind::kRecordMissing, "A record \"www\" has no id"),
       false,
       true},
      {"change fails",
       {Listed("1", "1.1.1.1")},
       Error(),
       change,
       change,
       true,
       true},
      {"changed",
       {Listed("1", "1.1.1.1")},
       Error(),
       Error(),
       Error(),
       true,
       true},
  };
  for (const auto& c : kCases) {
    MemoryApi api;
    api.listed = c.listed;
    api.list_error = c.list_error;
    api.set_error = c.set_error;
    bool listed = !c.want_listed;
    EXPECT_EQ(c.want, PublishRecord(api, "example.com", "www", "A", "9.9.9.9",
                                    HeldBy::kTypeRule, &listed))
        << c.label;
    EXPECT_EQ(c.changed, !api.changes.empty()) << c.label;
    EXPECT_EQ(c.want_listed, listed) << c.label;
  }
}

}  // namespace
}  // namespace dnspod
