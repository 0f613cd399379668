#include "tests/peers/soak_peers.h"

#include <iterator>
#include <utility>

namespace peers {
namespace {

constexpr std::size_t kFaultKinds = static_cast<std::size_t>(SoakFault::kCount);

}  // namespace

const char* SoakFaultName(SoakFault fault) {
  switch (fault) {
    case SoakFault::kNone:
      return "none";
    case SoakFault::kStatus500:
      return "http-500";
    case SoakFault::kReset:
      return "reset";
    case SoakFault::kResetInBody:
      return "reset-in-body";
    case SoakFault::kStall:
      return "stall";
    case SoakFault::kStallInBody:
      return "stall-in-body";
    case SoakFault::kBadBody:
      return "bad-body";
    case SoakFault::kRefused:
      return "refused";
    case SoakFault::kCount:
      break;
  }
  return "?";
}

SoakPeers::SoakPeers(SoakPlan plan)
    : plan_(std::move(plan)), random_(plan_.seed) {
  ChangeAddress();
  changes_ = 0;
  dnspod_.SetStateful(true);
  int id = 1;
  for (const auto& [domain, names] : plan_.records) {
    std::vector<DnspodRecord> records;
    // Values no cycle ever publishes, so a record left alone is caught.
    for (const std::string& name : names) {
      records.push_back(ARecord(std::to_string(id++), name, "192.0.2.254"));
    }
    dnspod_.SetRecords(domain, std::move(records));
  }
}

void SoakPeers::SetFaults(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_on_ = on;
  if (!on && away_) FlapLocked();
}

void SoakPeers::SetLoginRefused(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  login_refused_ = on;
}

std::size_t SoakPeers::login_refusals() const {
  std::lock_guard<std::mutex> lock(mu_);
  return login_refusals_;
}

std::size_t SoakPeers::deletions() const {
  std::lock_guard<std::mutex> lock(mu_);
  return deletions_;
}

void SoakPeers::FlapLocked() {
  std::vector<DnspodRecord> records = dnspod_.Records(plan_.flaky_domain);
  if (away_) {
    records.push_back(std::move(*away_));
    away_.reset();
  } else {
    for (auto it = records.begin(); it != records.end(); ++it) {
      if (it->name != plan_.flaky_name) continue;
      away_ = std::move(*it);
      records.erase(it);
      ++deletions_;
      break;
    }
  }
  dnspod_.SetRecords(plan_.flaky_domain, std::move(records));
}

void SoakPeers::ChangeAddress() {
  std::lock_guard<std::mutex> lock(mu_);
  ChangeAddressLocked();
}

void SoakPeers::ChangeAddressLocked() {
  // Addresses from the documentation ranges, never the same twice in a row.
  static const char* const kNets[] = {"203.0.113.", "198.51.100.", "192.0.2."};
  std::size_t n = next_address_++;
  address_ = std::string(kNets[n % 3]) + std::to_string(1 + (n / 3) % 250);
  echo_.SetBody(address_ + "\n");
  ++changes_;
}

std::string SoakPeers::address() const {
  std::lock_guard<std::mutex> lock(mu_);
  return address_;
}

std::size_t SoakPeers::probes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return probes_;
}

std::array<std::size_t, kFaultKinds> SoakPeers::faults() const {
  std::lock_guard<std::mutex> lock(mu_);
  return faults_;
}

std::size_t SoakPeers::address_changes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return changes_;
}

std::vector<std::string> SoakPeers::WrongRecords() const {
  const std::string want = address();
  std::vector<std::string> wrong;
  for (const auto& [domain, names] : plan_.records) {
    for (const DnspodRecord& r : dnspod_.Records(domain)) {
      if (r.value != want)
        wrong.push_back(r.name + "." + domain + "=" + r.value);
    }
  }
  return wrong;
}

SoakFault SoakPeers::Draw(bool dnspod) {
  if (!faults_on_) return SoakFault::kNone;
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  if (chance(random_) >= plan_.fault_rate) return SoakFault::kNone;
  SoakFault fault;
  if (chance(random_) < plan_.stall_share) {
    fault = chance(random_) < 0.5 ? SoakFault::kStall : SoakFault::kStallInBody;
  } else {
    // The quick kinds; kRefused is the last kind and only DNSPod refuses.
    static const SoakFault kQuick[] = {
        SoakFault::kStatus500, SoakFault::kReset, SoakFault::kResetInBody,
        SoakFault::kBadBody, SoakFault::kRefused};
    std::uniform_int_distribution<std::size_t> kind(
        0, std::size(kQuick) - (dnspod ? 1 : 2));
    fault = kQuick[kind(random_)];
  }
  ++faults_[static_cast<std::size_t>(fault)];
  return fault;
}

Response SoakPeers::Faulty(SoakFault fault, Response good, bool dnspod) {
  switch (fault) {
    case SoakFault::kNone:
    case SoakFault::kCount:
      return good;
    case SoakFault::kStatus500:
      return Response::Text(500, "internal error\n");
    case SoakFault::kReset:
      good.reset_after_bytes = 0;
      return good;
    case SoakFault::kResetInBody:
      good.reset_after_bytes = good.body.size() / 2;
      return good;
    case SoakFault::kStall:
      good.delay_before_headers = plan_.stall;
      return good;
    case SoakFault::kStallInBody:
      good.stall_after_bytes = good.body.size() / 2;
      return good;
    case SoakFault::kBadBody:
      if (dnspod) {
        good.body.resize(good.body.size() / 2);  // cut JSON is malformed
      } else {
        good.body = "no address here\n";
      }
      return good;
    case SoakFault::kRefused: {
      std::size_t pick;
      {
        std::lock_guard<std::mutex> lock(mu_);
        pick = std::uniform_int_distribution<std::size_t>(
            0, std::size(kRefusalCodes) - 1)(random_);
      }
      return Response::Text(200, StatusJson(kRefusalCodes[pick], "refused"),
                            "application/json");
    }
  }
  return good;
}

Handler SoakPeers::EchoHandler() {
  return [this](const Request& request) {
    SoakFault fault;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++probes_;
      std::uniform_real_distribution<double> chance(0.0, 1.0);
      if (faults_on_ && chance(random_) < plan_.change_rate) {
        ChangeAddressLocked();
      }
      if (faults_on_ && chance(random_) < plan_.flap_rate) FlapLocked();
      fault = Draw(false);
    }
    return Faulty(fault, echo_.Handle(request), false);
  };
}

Handler SoakPeers::DnspodHandler() {
  return [this](const Request& request) {
    SoakFault fault;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (login_refused_) {
        ++login_refusals_;
        return Response::Text(200, StatusJson("-1", "Login failed"),
                              "application/json");
      }
      fault = Draw(true);
    }
    // Faults that come before the service acted leave the records alone;
    // the others lose or spoil the reply of an update that was made.
    if (fault == SoakFault::kStatus500 || fault == SoakFault::kRefused ||
        fault == SoakFault::kReset) {
      return Faulty(fault, Response::Text(200, "{}", "application/json"), true);
    }
    Response good = dnspod_.Handle(request);
    // The fake keeps every call for assertions; a soak run makes too many.
    dnspod_.ClearCalls();
    return Faulty(fault, std::move(good), true);
  };
}

}  // namespace peers
