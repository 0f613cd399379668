// velbo_soak: runs the daemon code (velbo_soak_daemon) for thousands of
// update cycles against an address echo and a DNSPod stand-in that fail at
// random, watching the daemon's memory, threads and descriptors.
//
//   velbo_soak --daemon PATH [--cycles N] [--period-ms P] [--fault-rate R]
//              [--change-rate R] [--seed S] [--login-seconds L]
//              [--quiet-seconds Q] [--samples FILE]
//
// The daemon's clock runs as much faster as its period is shorter than 30 s
// (at 50 ms, a cycle stands for 30 s and a minute passes in 100 ms), so its
// back-off waits pass in as many cycles as in the shipped daemon. Four
// phases: faults (until the echo has answered N probes, one per cycle; one
// record comes and goes meanwhile), quiet (everything answered, for Q
// seconds and at least as long as the longest back-off, so every wait and
// every exchange caught in a fault has run out), login (every DNSPod request
// refused as a wrong login, for L seconds), final (logins accepted again, the
// address changes once more and cycles run on until every record holds it,
// the credential's last pause included). The run fails
// when the daemon died or stopped starting cycles, when the login phase saw
// more requests than the login back-off allows, when any record at the fake
// DNSPod does not hold the final address, when the resident memory of the
// second half of the faults phase grew beyond a small margin over the first
// half, or when threads or descriptors after the faults did not come back to
// what they were early on. Exit status 0 on success, 1 on failure, 2 on a
// usage error.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/peers/http_server.h"
#include "tests/peers/soak_peers.h"
#include "tests/peers/test_ca.h"
#include "tests/support/settings_text.h"
#include "tests/support/temp_path.h"

extern char** environ;

namespace peers {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string daemon;
  long cycles = 10000;
  long period_ms = 50;
  double fault_rate = 0.1;
  double change_rate = 0.05;
  unsigned long long seed = 1;
  long login_seconds = 10;
  long quiet_seconds = 15;
  std::string samples;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; i += 2) {
    std::string_view flag = argv[i];
    if (i + 1 >= argc) return false;
    const char* v = argv[i + 1];
    if (flag == "--daemon") {
      o->daemon = v;
    } else if (flag == "--cycles") {
      o->cycles = std::strtol(v, nullptr, 10);
    } else if (flag == "--period-ms") {
      o->period_ms = std::strtol(v, nullptr, 10);
    } else if (flag == "--fault-rate") {
      o->fault_rate = std::strtod(v, nullptr);
    } else if (flag == "--change-rate") {
      o->change_rate = std::strtod(v, nullptr);
    } else if (flag == "--seed") {
      o->seed = std::strtoull(v, nullptr, 10);
    } else if (flag == "--login-seconds") {
      o->login_seconds = std::strtol(v, nullptr, 10);
    } else if (flag == "--quiet-seconds") {
      o->quiet_seconds = std::strtol(v, nullptr, 10);
    } else if (flag == "--samples") {
      o->samples = v;
    } else {
      return false;
    }
  }
  return !o->daemon.empty() && o->cycles > 0 && o->period_ms > 0;
}

enum Phase { kFaults, kQuiet, kLogin, kFinal };

// How many requests a daemon whose credential is refused every time may make
// in `minutes` of its own clock: one at once, then one after each pause of
// 5, 10, 20, 40, 60, 60 ... minutes.
long LoginAttemptsAllowed(double minutes) {
  static const double kPauses[] = {5, 10, 20, 40, 60};
  long attempts = 1;
  double at = 0;
  for (int k = 0;; ++k) {
    at += kPauses[std::min(k, 4)];
    if (at > minutes) return attempts;
    ++attempts;
  }
}

struct Sample {
  double seconds;
  std::size_t probes;
  long rss_kb;
  long threads;
  long fds;
  int phase;  // kFaults, kQuiet, kLogin, kFinal
};

// Reads VmRSS and Threads of `pid` and counts its open descriptors; false
// when the process is gone.
bool Measure(pid_t pid, Sample* s) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return false;
  s->rss_kb = s->threads = -1;
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) s->rss_kb = std::atol(line.c_str() + 6);
    if (line.starts_with("Threads:")) s->threads = std::atol(line.c_str() + 8);
  }
  std::error_code ec;
  s->fds = 0;
  for (auto it = std::filesystem::directory_iterator(
           "/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++s->fds;
  }
  return s->rss_kb >= 0 && s->threads >= 0;
}

long Median(std::vector<long> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// The field `f` of the samples of `phase` whose position in that phase lies
// in [from, to) (fractions of the phase's sample count).
std::vector<long> Window(const std::vector<Sample>& samples, int phase,
                         double from, double to, long Sample::*f) {
  std::vector<const Sample*> in;
  for (const Sample& s : samples) {
    if (s.phase == phase) in.push_back(&s);
  }
  std::vector<long> out;
  const std::size_t n = in.size();
  for (std::size_t i = static_cast<std::size_t>(from * n);
       i < static_cast<std::size_t>(to * n) && i < n; ++i) {
    out.push_back(in[i]->*f);
  }
  return out;
}

long Min(const std::vector<long>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}
long Max(const std::vector<long>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

pid_t StartDaemon(const Options& o, const std::string& dir,
                  const std::string& probe_url, const std::string& api_base) {
  // The environment as given, without proxies (loopback goes direct anyway),
  // with the test CA as the trust store.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv = *e;
    std::string name(kv.substr(0, kv.find('=')));
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    if (lower.ends_with("_proxy") || name == "SSL_CERT_FILE" ||
        name == "SSL_CERT_DIR") {
      continue;
    }
    env.emplace_back(kv);
  }
  // Only the test CA: with the system's directory the transport would parse
  // every system certificate for each new connection, which at a cycle every
  // few dozen milliseconds (not every 30 seconds) is most of the CPU.
  env.push_back("SSL_CERT_FILE=" + dir + "/ca.pem");
  env.push_back("SSL_CERT_DIR=" + dir + "/no-certs");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string settings = dir + "/velbo.ini";
  std::string period = std::to_string(o.period_ms);
  std::string probe = probe_url, api = api_base, exe = o.daemon;
  char* argv[] = {exe.data(), settings.data(), probe.data(),
                  api.data(), period.data(),   nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string log = dir + "/daemon.log";
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  int err =
      posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    std::fprintf(stderr, "soak: cannot start %s: %s\n", exe.c_str(),
                 std::strerror(err));
    return -1;
  }
  return pid;
}

int Run(const Options& o) {
  const std::string dir = test_support::MakeTempDir("velbo-soak-");
  if (dir.empty()) {
    std::perror("soak: cannot make a temporary directory");
    return 1;
  }

  TestCa ca;
  if (!ca.WriteCertFile(dir + "/ca.pem").ok()) return 1;
  std::filesystem::create_directory(dir + "/no-certs");
  SoakPlan plan;
  plan.seed = o.seed;
  plan.fault_rate = o.fault_rate;
  plan.change_rate = o.change_rate;
  {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [domain, names] : plan.records) {
      for (const std::string& name : names) pairs.emplace_back(domain, name);
    }
    // With re-checks every 5 minutes of the daemon's clock (10 cycles), the
    // run also lists records that hold the address.
    std::string text = test_support::SettingsText("13490", "soaktoken", pairs);
    text.insert(text.find('\n', text.find("token = ")) + 1, "recheck = 5\n");
    std::ofstream(dir + "/velbo.ini", std::ios::binary) << text;
  }

  SoakPeers peers(plan);
  const CertKey cert = ca.Issue({"localhost"}, {"127.0.0.1"});
  HttpServer echo(cert);
  HttpServer dnspod(cert);
  echo.SetHandler(peers.EchoHandler());
  dnspod.SetHandler(peers.DnspodHandler());

  const pid_t pid = StartDaemon(o, dir, echo.url() + "/", dnspod.url());
  if (pid < 0) return 1;
  std::printf(
      "soak: daemon pid %d, period %ld ms, %ld cycles of faults at "
      "rate %.2f, files in %s\n",
      static_cast<int>(pid), o.period_ms, o.cycles, o.fault_rate, dir.c_str());
  std::fflush(stdout);

  std::vector<Sample> samples;
  const Clock::time_point start = Clock::now();
  Clock::time_point phase_start = start;
  Clock::time_point last_report = start;
  std::size_t final_probes = 0;
  int phase = kFaults;
  // The daemon's clock runs this many times faster than the real one.
  const double scale = std::max(1.0, 30000.0 / o.period_ms);
  // The quiet phase outlasts the longest back-off (60 minutes of the
  // daemon's clock), so the final address reaches every record.
  const auto quiet =
      std::max(std::chrono::duration<double>(o.quiet_seconds),
               std::chrono::duration<double>(3600.0 / scale + 2.0));
  std::size_t login_refusals = 0;
  double login_minutes = 0;
  bool alive = true;
  bool stuck = false;
  std::size_t last_probes = 0;
  Clock::time_point last_progress = start;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The servers keep every request for assertions; a soak run makes too
    // many.
    echo.ClearRequests();
    dnspod.ClearRequests();
    const Clock::time_point now = Clock::now();
    Sample s;
    s.seconds = std::chrono::duration<double>(now - start).count();
    s.probes = peers.probes();
    s.phase = phase;
    if (!Measure(pid, &s)) {
      alive = false;
      break;
    }
    samples.push_back(s);
    if (s.probes != last_probes) {
      last_probes = s.probes;
      last_progress = now;
    } else if (now - last_progress >= std::chrono::seconds(60)) {
      stuck = true;  // no cycle started for a minute
      break;
    }
    if (now - last_report >= std::chrono::seconds(30)) {
      last_report = now;
      std::printf(
          "soak: %6.0fs phase %d probes %zu rss %ld kB threads %ld "
          "fds %ld\n",
          s.seconds, phase, s.probes, s.rss_kb, s.threads, s.fds);
      std::fflush(stdout);
    }
    if (phase == kFaults && s.probes >= static_cast<std::size_t>(o.cycles)) {
      peers.SetFaults(false);
      phase = kQuiet;
      phase_start = now;
    } else if (phase == kQuiet && now - phase_start >= quiet) {
      peers.SetLoginRefused(true);
      phase = kLogin;
      phase_start = now;
    } else if (phase == kLogin &&
               now - phase_start >= std::chrono::seconds(o.login_seconds)) {
      peers.SetLoginRefused(false);
      login_refusals = peers.login_refusals();
      login_minutes =
          std::chrono::duration<double>(now - phase_start).count() * scale / 60;
      peers.ChangeAddress();
      final_probes = peers.probes();
      phase = kFinal;
      phase_start = now;
    } else if (phase == kFinal &&
               now - phase_start >= std::chrono::seconds(3) &&
               peers.probes() >= final_probes + 20 &&
               peers.WrongRecords().empty()) {
      break;
    } else if (phase == kFinal &&
               now - phase_start >= std::chrono::seconds(60)) {
      break;
    }
  }

  int status = 0;
  if (alive) {
    kill(pid, SIGKILL);
  }
  waitpid(pid, &status, 0);

  bool ok = true;
  if (!alive) {
    std::printf("FAIL: the daemon ended during the run (wait status %d)\n",
                status);
    ok = false;
  }
  if (stuck) {
    std::printf("FAIL: no cycle reached the echo for 60 s\n");
    ok = false;
  }
  // A refused login rests: DNSPod locks the login for an hour after about
  // 30 failures in 5 minutes. One more than the back-off allows, for a
  // cycle that was already asking when the phase began.
  const long login_allowed = LoginAttemptsAllowed(login_minutes) + 1;
  std::printf(
      "soak: login phase: %zu refused requests in %.0f minutes of the "
      "daemon's clock (at most %ld allowed)\n",
      login_refusals, login_minutes, login_allowed);
  if (phase > kLogin &&
      login_refusals > static_cast<std::size_t>(login_allowed)) {
    std::printf("FAIL: a refused login was tried again too soon\n");
    ok = false;
  }
  const std::vector<std::string> wrong = peers.WrongRecords();
  for (const std::string& w : wrong) {
    std::printf("FAIL: record %s, want %s\n", w.c_str(),
                peers.address().c_str());
    ok = false;
  }

  // Growth: resident memory of the faults phase, second half against first
  // half; threads and descriptors after the faults against the early run.
  const auto rss_a = Window(samples, kFaults, 0.25, 0.5, &Sample::rss_kb);
  const auto rss_b = Window(samples, kFaults, 0.75, 1.0, &Sample::rss_kb);
  const auto threads_early =
      Window(samples, kFaults, 0.0, 0.25, &Sample::threads);
  const auto fds_early = Window(samples, kFaults, 0.0, 0.25, &Sample::fds);
  const auto threads_end = Window(samples, kFinal, 0.0, 1.0, &Sample::threads);
  const auto fds_end = Window(samples, kFinal, 0.0, 1.0, &Sample::fds);
  const auto rss_all = Window(samples, kFaults, 0.0, 1.0, &Sample::rss_kb);
  const auto threads_all = Window(samples, kFaults, 0.0, 1.0, &Sample::threads);
  const auto fds_all = Window(samples, kFaults, 0.0, 1.0, &Sample::fds);
  const long rss_growth = Median(rss_b) - Median(rss_a);
  // Allocator arenas may grow at any point of a run; the margin absorbs
  // that, while a leak of a few hundred bytes per cycle still exceeds it
  // over 10,000 cycles.
  const long rss_margin = std::max(2048L, Median(rss_a) / 8);

  const auto faults = peers.faults();
  std::size_t fault_total = 0;
  std::printf("soak: faults:");
  for (std::size_t k = 1; k < faults.size(); ++k) {
    fault_total += faults[k];
    std::printf(" %s %zu", SoakFaultName(static_cast<SoakFault>(k)), faults[k]);
  }
  std::printf(" (total %zu)\n", fault_total);
  std::printf(
      "soak: cycles (probes) %zu, address changes %zu, flaky record "
      "deleted %zu times, %zu samples over %.0fs\n",
      peers.probes(), peers.address_changes(), peers.deletions(),
      samples.size(), samples.empty() ? 0.0 : samples.back().seconds);
  if (!samples.empty()) {
    const Sample& first = samples.front();
    const Sample& last = samples.back();
    std::printf(
        "soak: rss kB   first %ld, faults 1st-half median %ld, "
        "2nd-half median %ld, peak %ld, last %ld (growth %ld, "
        "margin %ld)\n",
        first.rss_kb, Median(rss_a), Median(rss_b), Max(rss_all), last.rss_kb,
        rss_growth, rss_margin);
    std::printf(
        "soak: threads  first %ld, early min %ld, peak %ld, after "
        "faults min %ld, last %ld\n",
        first.threads, Min(threads_early), Max(threads_all), Min(threads_end),
        last.threads);
    std::printf(
        "soak: fds      first %ld, early min %ld, peak %ld, after "
        "faults min %ld, last %ld\n",
        first.fds, Min(fds_early), Max(fds_all), Min(fds_end), last.fds);
  }
  if (rss_growth > rss_margin) {
    std::printf("FAIL: resident memory kept growing\n");
    ok = false;
  }
  if (threads_end.empty() || Min(threads_end) > Min(threads_early) + 2) {
    std::printf("FAIL: threads did not come back after the faults\n");
    ok = false;
  }
  if (fds_end.empty() || Min(fds_end) > Min(fds_early) + 4) {
    std::printf("FAIL: descriptors did not come back after the faults\n");
    ok = false;
  }

  if (!o.samples.empty()) {
    std::ofstream csv(o.samples);
    csv << "seconds,probes,rss_kb,threads,fds,phase\n";
    for (const Sample& s : samples) {
      csv << s.seconds << ',' << s.probes << ',' << s.rss_kb << ',' << s.threads
          << ',' << s.fds << ',' << s.phase << '\n';
    }
  }
  // The daemon's log: one line per outcome.
  std::size_t success = 0, failure = 0, unchanged = 0;
  {
    std::ifstream log(dir + "/daemon.log");
    std::string line;
    while (std::getline(log, line)) {
      if (line.ends_with("刷新成功")) ++success;
      if (line.ends_with("刷新失败")) ++failure;
      if (line.ends_with("没有变化")) ++unchanged;
    }
  }
  std::printf("soak: log lines: %zu success, %zu failure, %zu no change\n",
              success, failure, unchanged);
  echo.Stop();
  dnspod.Stop();
  if (ok) {
    std::filesystem::remove_all(dir);
    std::printf("soak: PASS\n");
  } else {
    std::printf("soak: FAIL (files kept in %s)\n", dir.c_str());
  }
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace peers

int main(int argc, char** argv) {
  peers::Options options;
  if (!peers::ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: velbo_soak --daemon PATH [--cycles N] [--period-ms P]"
                 "\n  [--fault-rate R] [--change-rate R] [--seed S]"
                 " [--login-seconds L]\n  [--quiet-seconds Q]"
                 " [--samples FILE]\n");
    return 2;
  }
  return peers::Run(options);
}
