// The peers of a soak run: an address echo and a DNSPod stand-in whose
// replies fail at random (failed probes, HTTP 500s, resets, stalls, bad JSON,
// refusals: a wrong login, a locked domain, an unknown error), whose echoed
// address changes now and then and one of whose records comes and goes,
// until the faults are switched off; and, on demand, a stand-in that refuses
// every login.
#ifndef VELBO_TESTS_PEERS_SOAK_PEERS_H_
#define VELBO_TESTS_PEERS_SOAK_PEERS_H_

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/peers/address_echo.h"
#include "tests/peers/fake_dnspod.h"
#include "tests/peers/http_server.h"

namespace peers {

// What can go wrong with one reply.
enum class SoakFault {
  kNone,
  kStatus500,    // HTTP 500 with a short text body
  kReset,        // the connection reset before any reply byte
  kResetInBody,  // reset after the headers and part of the body
  kStall,        // no reply for longer than the client waits
  kStallInBody,  // headers and part of the body, then silence
  kBadBody,      // status 200 with a body the client must refuse: no address
                 // for the echo, malformed JSON for DNSPod
  kRefused,      // DNSPod only: a well-formed reply with a failure code,
                 // one of kRefusalCodes
  kCount
};

const char* SoakFaultName(SoakFault fault);

// The status codes of kRefused, drawn at random: a refused login (every
// request then rests), a locked domain (on a change, its record rests) and
// an error of no known meaning (tried again on the next cycle).
inline constexpr const char* kRefusalCodes[] = {"-1", "21", "3"};

// How a soak run behaves.
struct SoakPlan {
  std::uint64_t seed = 1;
  // Chance that one reply carries a fault, while faults are on.
  double fault_rate = 0.1;
  // Chance that a probe first moves the echoed address on.
  double change_rate = 0.05;
  // How long a stall lasts: longer than the client's limit on one exchange.
  std::chrono::milliseconds stall{11000};
  // The share of faults that are stalls. Each holds the one running cycle
  // for the client's whole limit (10 s), so they are kept rare: the run
  // still meets some without lasting hours.
  double stall_share = 0.02;
  // The records kept at the fake DNSPod: domain -> record names.
  std::vector<std::pair<std::string, std::vector<std::string>>> records = {
      {"example.com", {"www", "home"}}, {"example.org", {"office", "guest"}}};
  // The record that comes and goes while faults are on (it must be one of
  // `records`): deleted, then put back as it was, at random.
  std::string flaky_domain = "example.org";
  std::string flaky_name = "guest";
  // Chance that a probe first deletes or restores the flaky record.
  double flap_rate = 0.05;
};

// Holds the echo and the fake DNSPod (stateful: accepted updates change the
// records) and wraps both handlers with the faults. Plug EchoHandler() and
// DnspodHandler() into two HttpServers; the object must outlive them.
//
// Thread-safe: every method may be called from any thread.
class SoakPeers {
 public:
  explicit SoakPeers(SoakPlan plan);

  Handler EchoHandler();
  Handler DnspodHandler();

  // Switches the faults, the address changes and the flaky record's comings
  // and goings off (for good; the record is put back) or on.
  void SetFaults(bool on);
  // While on, every DNSPod request is refused with status code "-1" (a
  // wrong login) and counted in login_refusals().
  void SetLoginRefused(bool on);
  std::size_t login_refusals() const;
  // Moves the echoed address on to a new one, now.
  void ChangeAddress();
  // The address the echo answers now.
  std::string address() const;

  // GETs the echo received: one per update cycle of the client.
  std::size_t probes() const;
  // Faults injected so far, by kind (index: SoakFault).
  std::array<std::size_t, static_cast<std::size_t>(SoakFault::kCount)> faults()
      const;
  // How often the echoed address changed.
  std::size_t address_changes() const;
  // How often the flaky record was deleted.
  std::size_t deletions() const;
  // "name.domain=value" for every record whose value is not address().
  std::vector<std::string> WrongRecords() const;

 private:
  // All need mu_ held.
  void ChangeAddressLocked();
  // Deletes the flaky record from the fake, or puts it back.
  void FlapLocked();
  SoakFault Draw(bool dnspod);
  Response Faulty(SoakFault fault, Response good, bool dnspod);

  const SoakPlan plan_;
  AddressEcho echo_;
  FakeDnspod dnspod_;

  mutable std::mutex mu_;
  std::mt19937_64 random_;
  bool faults_on_ = true;
  std::string address_;
  std::size_t next_address_ = 0;
  std::size_t probes_ = 0;
  std::size_t changes_ = 0;
  bool login_refused_ = false;
  std::size_t login_refusals_ = 0;
  // The flaky record while it is deleted.
  std::optional<DnspodRecord> away_;
  std::size_t deletions_ = 0;
  std::array<std::size_t, static_cast<std::size_t>(SoakFault::kCount)>
      faults_{};
};

}  // namespace peers

#endif  // VELBO_TESTS_PEERS_SOAK_PEERS_H_
