// The seam between the update cycle and a DNS service: a record API lists
// the records of one name and type and sets one record's value. Choosing the
// record and deciding whether it needs a change happen once, in
// PublishRecord, above every client.
#ifndef DNSPOD_RECORD_API_H_
#define DNSPOD_RECORD_API_H_

#include <string>
#include <vector>

#include "base/error.h"

namespace dnspod {

// One record as a service lists it: what changing its value needs. Each
// field is the service's text, empty when the listing gives none. A plain
// value.
struct ListedRecord {
  std::string id;       // the record's id; empty: it cannot be changed
  std::string value;    // the value the record holds now
  std::string line;     // the name of the record's resolution line
  std::string line_id;  // the id of that line
  std::string ttl;      // the record's time to live, in seconds

  friend bool operator==(const ListedRecord&, const ListedRecord&) = default;
};

// A DNS service's record API, as the update cycle uses it. Abstract so that
// a second service's client slots in beside DNSPod's token API without
// touching the cycle. The schedule runs one cycle at a time, but nothing ties
// a client to it, so every implementation must be safe to call from several
// threads at once.
class RecordApi {
 public:
  virtual ~RecordApi() = default;

  // Lists the records of `domain` whose name is `name` and whose type is
  // `type` ("A", "AAAA"), both byte for byte, into *records (replacing what
  // it held), in the order the service lists them. Returns no error when the
  // listing succeeded, even with no such record; otherwise the failure, its
  // message naming the method that failed, and *records empty.
  virtual base::Error ListRecords(const std::string& domain,
                                  const std::string& name,
                                  const std::string& type,
                                  std::vector<ListedRecord>* records) = 0;

  // Sets the value of `record`, as ListRecords listed it for `name` and
  // `type` in `domain`, to `value`. Returns no error when the service
  // accepted the change; otherwise the failure, its message naming the
  // method that failed.
  virtual base::Error SetRecordValue(const std::string& domain,
                                     const std::string& name,
                                     const std::string& type,
                                     const ListedRecord& record,
                                     const std::string& value) = 0;
};

// How PublishRecord tells that the chosen record already holds the address.
enum class HeldBy {
  // "A": the listed value equals the address byte for byte; any other type:
  // it is the same address (a service may list an IPv6 address in upper
  // case or with leading zeros).
  kTypeRule,
  // The same address, whatever the type: "203.0.113.07" holds 203.0.113.7.
  kAddress,
};

// Points the record of `type` named `name` in `domain` at `address` through
// `api`: lists the records of that name and type, chooses the first one
// listed, and sets its value unless it already holds the address, as `held`
// says. Returns no error when the change was accepted or was not needed; the
// listing's or the change's error unchanged; a kRecordMissing error when no
// such record is listed ("no A record named "www"") or the first has no id
// ("A record "www" has no id"), names written as base::Quote writes them.
// When `listed` is given, sets *listed to whether the listing succeeded (the
// service accepted the credential), whatever came after. Safe from several
// threads when `api` is.
base::Error PublishRecord(RecordApi& api, const std::string& domain,
                          const std::string& name, const std::string& type,
                          const std::string& address,
                          HeldBy held = HeldBy::kTypeRule,
                          bool* listed = nullptr);

}  // namespace dnspod

#endif  // DNSPOD_RECORD_API_H_
