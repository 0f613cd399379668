#include "velbo/cycle.h"

#include <cstdio>
#include <ctime>
#include <optional>

#include "net/ip.h"
#include "net/userinfo.h"
#include "velbo/address_source.h"

namespace velbo {
namespace {

// The record type as the record APIs name it.
const char* TypeName(RecordType type) {
  return type == RecordType::kA ? "A" : "AAAA";
}

// `when` on `clock` as local wall-clock time, "hh:mm:ss".
std::string LocalTimeOf(Clock& clock, Clock::TimePoint when) {
  using std::chrono::system_clock;
  const system_clock::time_point wall =
      system_clock::now() +
      std::chrono::duration_cast<system_clock::duration>(when - clock.Now());
  const std::time_t t = system_clock::to_time_t(wall);
  std::tm local{};
  localtime_r(&t, &local);
  char text[40];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour,
                local.tm_min, local.tm_sec);
  return text;
}

// The address `pair` is to hold when its family's address is `probed`.
std::string RecordAddress(const DomainConfig& pair, const std::string& probed) {
  if (!pair.Ipv6Suffix) return probed;
  const std::optional<net::IpAddress> address = net::ParseIp(probed);
  if (!address) return probed;  // never: the probe gives canonical text
  return net::FormatIp(JoinSuffix(*address, *pair.Ipv6Suffix));
}

// Brings the records of `type` to `ip`, in DomainList order, as `keeper`
// says each needs; `start` is when the cycle started.
void PublishRecords(dnspod::RecordApi& api, const Config& config,
                    Keeper& keeper, RecordType type, const std::string& probed,
                    Clock::TimePoint start, const CycleOptions& options) {
  Logger& logger = *options.logger;
  keeper.Probed(type, probed);
  bool requested = false;
  bool all_hold = true;
  for (std::size_t i = 0; i < config.DomainList.size(); ++i) {
    const DomainConfig& pair = config.DomainList[i];
    if (pair.Type != type) continue;
    const std::string ip = RecordAddress(pair, probed);
    // Decided by the cycle's start: a wait ends for the first cycle that
    // starts after it, and a pause that begins in this cycle holds back
    // every request after the reply that caused it.
    const Step step = keeper.Next(i, ip, start, config.Recheck);
    if (step == Step::kNothing) continue;
    if (step == Step::kWait) {
      all_hold = all_hold && keeper.Holds(i, ip);
      continue;
    }
    requested = true;
    const std::string record =
        EscapeControls(pair.Prefix) + "." + EscapeControls(pair.Domain);
    bool listed = false;
    // A re-check writes only when the record holds another address.
    const base::Error error = dnspod::PublishRecord(
        api, pair.Domain, pair.Prefix, TypeName(type), ip,
        step == Step::kRecheck ? dnspod::HeldBy::kAddress
                               : dnspod::HeldBy::kTypeRule,
        &listed);
    const Clock::TimePoint now = options.clock->Now();
    if (listed) keeper.Listed(i, now);
    if (error.ok()) {
      keeper.Published(i, ip);
      logger.Log("公网IP：" + ip + "，域名记录：" + record + "，刷新成功\n",
                 Priority::kNotice);
      continue;
    }
    // The log reports outcomes; detail mode adds the error's message, which
    // its maker has cleared of the credential, and the wait it starts.
    if (options.detail) {
      logger.Log("公网IP：" + ip + "，域名记录：" + record + "，刷新失败：" +
                     error.message() + "\n",
                 Priority::kError);
    } else {
      logger.Log("公网IP：" + ip + "，域名记录：" + record + "，刷新失败\n",
                 Priority::kError);
    }
    const std::optional<Wait> wait = keeper.Failed(i, error, now);
    if (wait && options.detail) {
      logger.Log((wait->credential ? "all records wait until "
                                   : record + " waits until ") +
                     LocalTimeOf(*options.clock, wait->until) + ": " +
                     base::ErrorKindName(wait->why) + "\n",
                 Priority::kWarning);
    }
  }
  if (requested) {
    keeper.Requested(type);
  } else if (all_hold &&
             (!config.quiet || keeper.FirstNoChange(type, probed))) {
    logger.Log("公网IP：" + probed + "，没有变化\n", Priority::kInfo);
  }
}

// Finds `type`'s address and, when the source gives one, brings the records
// of that type to it. In detail mode says which sources failed and, when the
// address or its source changed, which one gave it.
void RunHalf(dnspod::RecordApi& api, const Config& config, Keeper& keeper,
             RecordType type, Clock::TimePoint start,
             const CycleOptions& options) {
  Logger& logger = *options.logger;
  const char* failed_prefix = type == RecordType::kA
                                  ? "address probe failed: "
                                  : "IPv6 address probe failed: ";
  EchoFailed failed;
  if (options.detail) {
    failed = [&](const std::string& url, const base::Error& error) {
      logger.Log(failed_prefix + EscapeControls(net::MaskUserinfo(url)) + ": " +
                     error.message(),
                 Priority::kWarning);
    };
  }
  std::string ip, source;
  const base::Error error =
      FindPublicAddress(config, type, &ip, &source, failed);
  if (!error.ok()) {
    // An echo's failure was told above; an interface's is told here.
    const bool interface =
        !(type == RecordType::kA ? config.Ipv4Interface : config.Ipv6Interface)
             .empty();
    if (options.detail && interface) {
      logger.Log(failed_prefix + EscapeControls(error.message()),
                 Priority::kWarning);
    }
    return;
  }
  if (keeper.NewSource(type, ip, source) && options.detail) {
    logger.Log(std::string(type == RecordType::kA ? "IPv4" : "IPv6") +
               " address " + ip + " from " + EscapeControls(source));
  }
  PublishRecords(api, config, keeper, type, ip, start, options);
}

bool HasType(const Config& config, RecordType type) {
  for (const DomainConfig& pair : config.DomainList) {
    if (pair.Type == type) return true;
  }
  return false;
}

}  // namespace

void UpdateDnspodRecord(dnspod::RecordApi& api, const Config& config,
                        Keeper& keeper, const CycleOptions& options) {
  const Clock::TimePoint start = options.clock->Now();
  if (HasType(config, RecordType::kA)) {
    RunHalf(api, config, keeper, RecordType::kA, start, options);
  }
  // A failed IPv4 half above ends only that half: the IPv6 one runs anyway.
  if (HasType(config, RecordType::kAaaa)) {
    RunHalf(api, config, keeper, RecordType::kAaaa, start, options);
  }
}

}  // namespace velbo
