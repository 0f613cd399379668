#include "velbo/record_state.h"

#include <algorithm>
#include <iterator>

namespace velbo {
namespace {

// The waits of both back-offs: doubling from 5 minutes up to an hour.
constexpr std::chrono::minutes kSteps[] = {
    std::chrono::minutes(5), std::chrono::minutes(10), std::chrono::minutes(20),
    std::chrono::minutes(40), std::chrono::minutes(60)};
constexpr unsigned kLastStep = std::size(kSteps) - 1;

}  // namespace

std::chrono::minutes LoginPause(unsigned step) {
  return kSteps[std::min(step, kLastStep)];
}

std::chrono::minutes MissingWait(unsigned step) {
  return kSteps[std::min(step, kLastStep)];
}

Keeper::Keeper(const Config& config) : records_(config.DomainList.size()) {
  families_.reserve(config.DomainList.size());
  for (const DomainConfig& pair : config.DomainList) {
    families_.push_back(pair.Type);
  }
}

void Keeper::Probed(RecordType family, const std::string& address) {
  std::string& last = family == RecordType::kA ? last_a_ : last_aaaa_;
  if (address == last) return;
  last = address;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (families_[i] != family) continue;
    records_[i].due = Clock::TimePoint::min();
    records_[i].missing_step = 0;
  }
}

bool Keeper::FirstNoChange(RecordType family, const std::string& address) {
  std::string& told = family == RecordType::kA ? quiet_a_ : quiet_aaaa_;
  if (told == address) return false;
  told = address;
  return true;
}

void Keeper::Requested(RecordType family) {
  (family == RecordType::kA ? quiet_a_ : quiet_aaaa_).clear();
}

bool Keeper::Holds(std::size_t i, const std::string& address) const {
  return !address.empty() && records_[i].held == address;
}

bool Keeper::NewSource(RecordType family, const std::string& address,
                       const std::string& source) {
  std::string& last = family == RecordType::kA ? source_a_ : source_aaaa_;
  std::string now = address + " " + source;
  if (now == last) return false;
  last = std::move(now);
  return true;
}

Step Keeper::Next(std::size_t i, const std::string& address,
                  Clock::TimePoint now, std::chrono::minutes recheck) const {
  const Record& r = records_[i];
  const bool holds = Holds(i, address);
  // A record holds an address only after a successful listing, so
  // `listed` is set whenever it does.
  if (holds && (recheck.count() <= 0 || (r.listed != Clock::TimePoint::min() &&
                                         now - r.listed < recheck))) {
    return Step::kNothing;
  }
  if (now < r.due || now < paused_until_) return Step::kWait;
  return holds ? Step::kRecheck : Step::kPublish;
}

void Keeper::Listed(std::size_t i, Clock::TimePoint now) {
  records_[i].listed = now;
  login_step_ = 0;
}

void Keeper::Published(std::size_t i, const std::string& address) {
  Record& r = records_[i];
  r.held = address;
  r.due = Clock::TimePoint::min();
  r.missing_step = 0;
}

std::optional<Wait> Keeper::Failed(std::size_t i, const base::Error& error,
                                   Clock::TimePoint now) {
  Record& r = records_[i];
  switch (error.kind()) {
    case base::ErrorKind::kLoginRefused:
      paused_until_ = now + LoginPause(login_step_);
      paused_why_ = error.kind();
      login_step_ = std::min(login_step_ + 1, kLastStep);
      return Wait{paused_until_, paused_why_, true};
    case base::ErrorKind::kAccountLimited:
      paused_until_ = now + kLimitWait;
      paused_why_ = error.kind();
      return Wait{paused_until_, paused_why_, true};
    case base::ErrorKind::kRecordMissing:
      // Whatever it held, it is gone now.
      r.held.clear();
      r.due = now + MissingWait(r.missing_step);
      r.missing_step = std::min(r.missing_step + 1, kLastStep);
      return Wait{r.due, error.kind(), false};
    case base::ErrorKind::kRateLimited:
      r.due = now + kLimitWait;
      return Wait{r.due, error.kind(), false};
    default:
      return std::nullopt;
  }
}

std::optional<Wait> Keeper::CredentialWait(Clock::TimePoint now) const {
  if (now < paused_until_) return Wait{paused_until_, paused_why_, true};
  return std::nullopt;
}

}  // namespace velbo
