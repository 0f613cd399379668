// One update cycle: probe the public address and bring every configured "A"
// record that does not hold it (or whose re-check is due) to it, logging one
// line per outcome; then the same for the "AAAA" records with the public
// IPv6 address.
#ifndef VELBO_CYCLE_H_
#define VELBO_CYCLE_H_

#include <string>

#include "dnspod/record_api.h"
#include "velbo/logger.h"
#include "velbo/record_state.h"
#include "velbo/schedule.h"
#include "velbo/settings.h"

namespace velbo {

// What a cycle talks to; the defaults are the production ones.
struct CycleOptions {
  Logger* logger = &Logger::StdErr();
  // The monotonic clock every wait and re-check is measured on.
  Clock* clock = &SystemClock();
  // Detail mode: also log why each address source failed ("address probe
  // failed: ", for an echo its URL and ": ", then the error's message; for
  // IPv6 "IPv6 address probe failed: "), which source gave the address when
  // it or the address is another than last time ("IPv4 address <ip> from
  // <source>", the source as FindPublicAddress names it), add the error's
  // message to each failure line, after "刷新失败" and a full-width colon, and
  // say when a failure makes records wait ("<prefix>.<domain> waits until
  // hh:mm:ss: <kind>", or "all records wait until hh:mm:ss: <kind>" when the
  // credential rests), once for each wait. Off: the log reports outcomes only.
  bool detail = false;
};

// Runs one update cycle: when `config` holds "A" records, the IPv4 address
// source (FindPublicAddress) and those records; then, when it holds "AAAA"
// records, the IPv6 source and those records. An "AAAA" record with an
// Ipv6Suffix gets the probed address's /64 prefix joined with it. `keeper`
// carries what earlier cycles learnt and must have been made from `config`.
//
// Within a half, in DomainList order, each record that does not hold the
// address, and each whose re-check is due (Config::Recheck), goes through
// dnspod::PublishRecord on `api`, unless it or the credential waits out a
// back-off (Keeper says which and how long); every such record gets a
// success (Priority::kNotice) or failure (kError) line. A half that sends no
// request and whose records all hold the address logs the no-change line
// (kInfo) instead; with Config::quiet, only the first time for that address
// since the half last sent a request. A new address ends
// the record waits of its half. Never fails outward: a failed probe ends its
// half silently (with one line in detail mode). One cycle at a time: the
// Keeper is not shared by concurrent cycles.
void UpdateDnspodRecord(dnspod::RecordApi& api, const Config& config,
                        Keeper& keeper,
                        const CycleOptions& options = CycleOptions());

}  // namespace velbo

#endif  // VELBO_CYCLE_H_
