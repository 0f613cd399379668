// The peers of a soak run: an address echo and a dnspod::DNSPod stand-in whose
// replies fail at random (failed probes, HTTP 500s, resets, stalls, bad JSON,
// refused updates) and whose echoed address changes now and then, until the
// faults are switched off.
#ifndef VELBO_TESTS_PEERS_SOAK_PEERS_H_
#define VELBO_TESTS_PEERS_SOAK_PEERS_H_

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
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
                 // for the echo, malformed JSON for dnspod::DNSPod
  kRefused,      // dnspod::DNSPod only: a well-formed reply with a failure code
  kCount
};

const char* SoakFaultName(SoakFault fault);

// How a soak run behaves.
struct SoakPlan {
  std::uint64_t seed = 1;
  // Chance that one reply carries a fault, while faults are on.
  double fault_rate = 0.1;
  // Chance that a probe first moves the echoed address on.
  double change_rate = 0.05;
  // How long a stall lasts: longer than the client's limit on one exchange.
  std::chrono::milliseconds stall{11000};
  // The records kept at the fake dnspod::DNSPod: domain -> record names.
  std::vector<std::pair<std::string, std::vector<std::string>>> records = {
      {"example.com", {"www", "home"}}, {"example.org", {"office"}}};
};

// Holds the echo and the fake dnspod::DNSPod (stateful: accepted updates change the
// records) and wraps both handlers with the faults. Plug EchoHandler() and
// DnspodHandler() into two HttpServers; the object must outlive them.
//
// Thread-safe: every method may be called from any thread.
class SoakPeers {
 public:
  explicit SoakPeers(SoakPlan plan);

  Handler EchoHandler();
  Handler DnspodHandler();

  // Switches the faults and the address changes off (for good) or on.
  void SetFaults(bool on);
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
  // "name.domain=value" for every record whose value is not address().
  std::vector<std::string> WrongRecords() const;

 private:
  // Both need mu_ held.
  void ChangeAddressLocked();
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
  std::array<std::size_t, static_cast<std::size_t>(SoakFault::kCount)>
      faults_{};
};

}  // namespace peers

#endif  // VELBO_TESTS_PEERS_SOAK_PEERS_H_
