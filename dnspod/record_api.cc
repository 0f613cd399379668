#include "dnspod/record_api.h"

#include <optional>

#include "base/quote.h"
#include "net/ip.h"

namespace dnspod {
namespace {

// Whether a record holding `held` already points at `address`. DNSPod locks
// a record that is changed to its own value too often, so an address already
// there, however it is spelled, must not be sent again; only an "A" record
// under the type rule goes by its text alone.
bool AlreadyHolds(HeldBy rule, const std::string& type, const std::string& held,
                  const std::string& address) {
  if (rule == HeldBy::kTypeRule && type == "A") return held == address;
  const std::optional<net::IpAddress> parsed = net::ParseIp(held);
  return parsed && parsed == net::ParseIp(address);
}

}  // namespace

base::Error PublishRecord(RecordApi& api, const std::string& domain,
                          const std::string& name, const std::string& type,
                          const std::string& address, HeldBy held,
                          bool* listed) {
  if (listed != nullptr) *listed = false;
  std::vector<ListedRecord> records;
  if (base::Error error = api.ListRecords(domain, name, type, &records);
      !error.ok()) {
    return error;
  }
  if (listed != nullptr) *listed = true;
  // Only the first record listed counts: one without an id fails the call
  // even when a later one has an id.
  if (records.empty()) {
    return base::Error::Failure(
        base::ErrorKind::kRecordMissing,
        "no " + type + " record named " + base::Quote(name));
  }
  const ListedRecord& chosen = records.front();
  if (chosen.id.empty()) {
    return base::Error::Failure(
        base::ErrorKind::kRecordMissing,
        type + " record " + base::Quote(name) + " has no id");
  }
  if (AlreadyHolds(held, type, chosen.value, address)) return base::Error();
  return api.SetRecordValue(domain, name, type, chosen, address);
}

}  // namespace dnspod
