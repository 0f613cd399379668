// Measures the real velbo executable over whole update cycles against local
// peers over TLS, through the proxy: peak RSS and CPU time of start-up plus
// the first full cycle for a given number of pairs, the TLS connections that
// cycle opened, and, with --idle-seconds, the CPU and RSS of the no-change
// cycles that follow. With --change, the address echo then answers a new
// address and the cycle that follows (every record listed and updated again)
// is measured on its own: DNSPod requests, bytes of their replies, CPU and
// peak RSS per address change. --domains spreads the pairs evenly over that
// many domains (each record's listing is its whole domain).
//
//   cycle_bench [--pairs N]... [--domains D] [--change] [--idle-seconds S]
//
// $VELBO_E2E_BINARY names another executable to measure (the static build).
//
// The trust store is the full system one (SSL_CERT_FILE unset, so the
// system bundle is read) plus the test CA, which SSL_CERT_DIR names in place
// of the system directory (whose certificates the bundle holds anyway).
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dnspod/api_base.h"
#include "tests/peers/address_echo.h"
#include "tests/peers/endpoint.h"
#include "tests/peers/fake_dnspod.h"
#include "tests/peers/http_server.h"
#include "tests/peers/proxy_server.h"
#include "tests/peers/test_ca.h"
#include "tests/support/settings_text.h"
#include "tests/support/temp_path.h"
#include "tests/support/velbo_process.h"
#include "velbo/build_config.h"

namespace velbo {
namespace {

using namespace std::chrono_literals;

// The CPU time of a live process (all threads), in ms: Linux's CPU-time clock
// of another process.
double ProcessCpuMs(pid_t pid) {
  timespec t{};
  if (clock_gettime(static_cast<clockid_t>(((~pid) << 3) | 2), &t) != 0) {
    return -1;
  }
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// VmHWM (peak RSS) of a live process, in KB, from /proc.
long PeakRssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

double CpuMs(const rusage& u) {
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// VmRSS of a live process, in KB, from /proc.
long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

struct Options {
  int domains = 1;
  bool change = false;
  int idle_seconds = 0;
};

void Measure(int pairs, const Options& options) {
  const int idle_seconds = options.idle_seconds;
  const std::string made = test_support::MakeTempDir("velbo-cycle-bench-");
  if (made.empty()) {
    std::perror("cycle_bench: cannot make a temporary directory");
    std::exit(1);
  }
  const std::filesystem::path dir = made;
  std::filesystem::create_directories(dir / "certs");
  peers::TestCa ca;
  if (!ca.WriteCertFile((dir / "certs" / "test-ca.pem").string()).ok()) {
    std::abort();
  }
  peers::AddressEcho echo("203.0.113.7\n");
  peers::FakeDnspod dnspod;
  dnspod.SetStateful(true);
  std::vector<std::vector<peers::DnspodRecord>> records(options.domains);
  std::vector<std::pair<std::string, std::string>> settings_pairs;
  auto domain_name = [&](int d) {
    return options.domains == 1 ? std::string("example.com")
                                : "d" + std::to_string(d) + ".example.com";
  };
  for (int i = 1; i <= pairs; ++i) {
    const std::string prefix = "host" + std::to_string(i);
    const int d = (i - 1) % options.domains;
    records[d].push_back(
        peers::ARecord(std::to_string(1000 + i), prefix, "198.51.100.1"));
    settings_pairs.emplace_back(domain_name(d), prefix);
  }
  std::ofstream(dir / "velbo.ini", std::ios::binary)
      << test_support::SettingsText("13490", "6b5976c68aba5b14a0558b77c17c3932",
                                    settings_pairs);
  for (int d = 0; d < options.domains; ++d) {
    dnspod.SetRecords(domain_name(d), records[d]);
  }
  // The executable's own endpoints, as the build settings name them.
  peers::Endpoint probe, api;
  if (!peers::ParseEndpoint(publicIpProbeUrl, &probe) ||
      !peers::ParseEndpoint(dnspod::dnspodApiBase, &api)) {
    std::fprintf(stderr, "cannot read %s or %s\n", publicIpProbeUrl,
                 dnspod::dnspodApiBase);
    std::exit(1);
  }
  std::unique_ptr<peers::HttpServer> echo_server = ServerFor(ca, probe);
  std::unique_ptr<peers::HttpServer> dnspod_server = ServerFor(ca, api);
  echo_server->SetHandler(echo.AsHandler());
  std::atomic<std::size_t> reply_bytes{0};
  dnspod_server->SetHandler([&dnspod, &reply_bytes](const peers::Request& r) {
    peers::Response response = dnspod.Handle(r);
    reply_bytes += response.body.size();
    return response;
  });
  peers::ProxyServer proxy;
  proxy.AddRoute(probe.authority, echo_server->port());
  proxy.AddRoute(api.authority, dnspod_server->port());

  test_support::VelboProcess velbo(
      {"-c", (dir / "velbo.ini").string()},
      {{"HTTPS_PROXY", proxy.url()},
       {"SSL_CERT_DIR", (dir / "certs").string()}});
  const auto start = std::chrono::steady_clock::now();
  if (!velbo.WaitForLogLines(pairs, 600s)) {
    std::fprintf(stderr, "no first cycle: %s\n", velbo.Stderr().c_str());
    std::exit(1);
  }
  const double wall_ms = std::chrono::duration<double, std::milli>(
                             std::chrono::steady_clock::now() - start)
                             .count();
  const std::size_t tunnels = proxy.tunnels_opened();
  const std::size_t handshakes =
      echo_server->tls_handshakes() + dnspod_server->tls_handshakes();
  const long rss_after_cycle = RssKb(velbo.pid());

  if (options.change) {
    // Every record holds the address now; a new one makes the next cycle list
    // and update all of them again.
    const std::size_t requests = dnspod.calls().size();
    const std::size_t bytes = reply_bytes;
    const double cpu = ProcessCpuMs(velbo.pid());
    echo.SetBody("198.51.100.9\n");
    if (!velbo.WaitForLogLines(2 * pairs, 600s)) {
      std::fprintf(stderr, "no second cycle: %s\n", velbo.Stderr().c_str());
      std::exit(1);
    }
    std::printf(
        "pairs=%d domains=%d change: dnspod_requests=%zu reply_bytes=%zu "
        "cpu_ms=%.1f peak_rss_kb=%ld\n",
        pairs, options.domains, dnspod.calls().size() - requests,
        reply_bytes - bytes, ProcessCpuMs(velbo.pid()) - cpu,
        PeakRssKb(velbo.pid()));
  }

  long rss_after_idle = -1;
  std::size_t idle_cycles = 0;
  if (idle_seconds > 0) {
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    rss_after_idle = RssKb(velbo.pid());
    idle_cycles = velbo.LogMessages().size() - pairs;
  }
  velbo.Kill(SIGKILL);
  velbo.Wait(30s);
  const rusage& u = velbo.usage();

  std::printf(
      "pairs=%d first_cycle_wall_ms=%.0f cpu_ms=%.1f peak_rss_kb=%ld "
      "rss_after_first_cycle_kb=%ld tunnels=%zu tls_handshakes=%zu "
      "dnspod_requests=%zu",
      pairs, wall_ms, CpuMs(u), u.ru_maxrss, rss_after_cycle, tunnels,
      handshakes, dnspod.calls().size());
  if (idle_seconds > 0) {
    std::printf(" idle_seconds=%d no_change_cycles=%zu rss_after_idle_kb=%ld",
                idle_seconds, idle_cycles, rss_after_idle);
  }
  std::printf("\n");
  std::fflush(stdout);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velbo

int main(int argc, char** argv) {
  std::vector<int> pairs;
  velbo::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--change") {
      options.change = true;
    } else if (i + 1 >= argc) {
      break;
    } else if (flag == "--pairs") {
      pairs.push_back(std::atoi(argv[++i]));
    } else if (flag == "--domains") {
      options.domains = std::max(1, std::atoi(argv[++i]));
    } else if (flag == "--idle-seconds") {
      options.idle_seconds = std::atoi(argv[++i]);
    }
  }
  if (pairs.empty()) pairs = {1, 10, 100};
  for (int n : pairs) velbo::Measure(n, options);
  return 0;
}
