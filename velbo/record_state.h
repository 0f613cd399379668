// What the update cycles know of each configured record between cycles: the
// address it holds, when it may be asked about again and why it waits, and
// whether the credential itself must rest. Every wait is measured on the
// schedule's monotonic Clock.
#ifndef VELBO_RECORD_STATE_H_
#define VELBO_RECORD_STATE_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "velbo/schedule.h"
#include "velbo/settings.h"

namespace velbo {

// Why requests wait, and until when.
struct Wait {
  Clock::TimePoint until;
  base::ErrorKind why;  // the kind of the failure that started the wait
  bool credential;      // the credential rests: every record waits
};

// What one cycle should do for one record.
enum class Step {
  kNothing,  // it holds the address and no re-check is due
  kWait,     // it waits out a back-off (its own or the credential's)
  kPublish,  // it does not hold the address: list it and write if needed
  kRecheck,  // it holds the address, but was listed too long ago: list it
             // and write only if the listed value is another address
};

// The state of every record of one Config, and of its one credential. The
// memory is a few words per configured record, fixed when it is made: it
// never grows with time.
//
// DNSPod locks an account's API login for an hour after about 30 failed
// logins in 5 minutes, and a record after more than 5 unchanged writes in an
// hour, so failures are told apart by their kind:
// - a refused credential pauses every request for 5, 10, 20, 40, 60, 60 ...
//   minutes after the reply that said so; any reply the service accepted
//   starts the steps over at 5;
// - an account the service limits or locks pauses every request 60 minutes;
// - a missing record waits 5, 10, 20, 40, 60, 60 ... minutes, on its own;
// - a rate-limited (locked) record waits 60 minutes, on its own;
// - every other failure (network, time-out, malformed or refused reply) is
//   tried again on the next cycle.
// A new address ends the waits of every record of its family at once (the
// record must follow it); a paused credential stays paused.
//
// Not thread-safe: the schedule runs one cycle at a time, and only that
// cycle uses the Keeper.
class Keeper {
 public:
  // The state of `config`'s records, all unknown: the first cycle lists
  // every record.
  explicit Keeper(const Config& config);
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;

  // Records that `family`'s probe gave `address`. When it differs from the
  // last address of that family, every record of the family stops waiting
  // and starts its back-off steps over.
  void Probed(RecordType family, const std::string& address);

  // Whether `family`'s address `address` came from another `source`, or is
  // another address, than last time this was asked; remembers both.
  bool NewSource(RecordType family, const std::string& address,
                 const std::string& source);

  // What to do at `now` for record `i` (an index into the Config's
  // DomainList) given the family's current `address`, with re-checks every
  // `recheck` (zero: never).
  Step Next(std::size_t i, const std::string& address, Clock::TimePoint now,
            std::chrono::minutes recheck) const;
  // Whether record `i` is known to hold `address`.
  bool Holds(std::size_t i, const std::string& address) const;

  // Record `i`'s listing succeeded at `now` (the credential was accepted).
  void Listed(std::size_t i, Clock::TimePoint now);
  // Record `i` now holds `address`: its back-off starts over.
  void Published(std::size_t i, const std::string& address);
  // Record `i` failed with `error` at `now`. Returns the wait this starts,
  // for the record alone or, for a refused or limited credential, for every
  // record (see CredentialWait); nullopt when the next cycle may try again.
  std::optional<Wait> Failed(std::size_t i, const base::Error& error,
                             Clock::TimePoint now);

  // For quiet mode: whether the no-change line for `family` at `address`
  // is the first since the family's last request, which it then remembers.
  bool FirstNoChange(RecordType family, const std::string& address);
  // A cycle sent requests for `family`: its next no-change line is a first.
  void Requested(RecordType family);

  // The credential's pause while it lasts at `now`, else nullopt.
  std::optional<Wait> CredentialWait(Clock::TimePoint now) const;

 private:
  struct Record {
    std::string held;  // the address it is known to hold; empty: unknown
    // No request for it before this.
    Clock::TimePoint due = Clock::TimePoint::min();
    // Its last successful listing, from which a re-check counts.
    Clock::TimePoint listed = Clock::TimePoint::min();
    unsigned missing_step = 0;  // missing-record waits so far
  };

  // For Probed: the family of each record, and the last address of each.
  std::vector<RecordType> families_;
  std::vector<Record> records_;
  std::string last_a_;
  std::string last_aaaa_;
  // For NewSource: each family's last address and its source.
  std::string source_a_;
  std::string source_aaaa_;
  // The address of each family's last no-change line since its last
  // request; empty: none yet.
  std::string quiet_a_;
  std::string quiet_aaaa_;

  Clock::TimePoint paused_until_ = Clock::TimePoint::min();
  base::ErrorKind paused_why_ = base::ErrorKind::kLoginRefused;
  unsigned login_step_ = 0;  // refused logins since the last accepted reply
};

// The waits of the back-off steps, in order; the last repeats.
std::chrono::minutes LoginPause(unsigned step);
std::chrono::minutes MissingWait(unsigned step);
// The wait for a rate limit, of a record or of the whole account.
inline constexpr std::chrono::minutes kLimitWait{60};

}  // namespace velbo

#endif  // VELBO_RECORD_STATE_H_
