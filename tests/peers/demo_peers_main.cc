// velbo_demo_peers: stands in for the two address-echo endpoints (the
// second answers an IPv6 address) and dnspod::DNSPod on this machine, so the
// shipped velbo can be watched at work without touching any real service. It
// makes a throwaway CA, serves the endpoints over HTTPS behind a local proxy
// that routes their fixed host names, and prints the environment that points
// velbo at them:
//
//   HTTPS_PROXY=http://127.0.0.1:PORT
//   HTTP_PROXY=http://127.0.0.1:PORT
//   SSL_CERT_FILE=DIR/velbo-demo-ca.pem
//
// then one line per request on standard error, until SIGINT or SIGTERM.
#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dnspod/api_base.h"
#include "tests/peers/address_echo.h"
#include "tests/peers/endpoint.h"
#include "tests/peers/fake_dnspod.h"
#include "tests/peers/http_server.h"
#include "tests/peers/proxy_server.h"
#include "tests/peers/test_ca.h"
#include "velbo/build_config.h"

namespace peers {
namespace {

const char kUsage[] =
    "usage: velbo_demo_peers --ca-dir DIR --domain DOMAIN [--prefix P]...\n"
    "         [--aaaa-prefix P]... [--address A] [--address6 A]\n"
    "         [--record-value V] [--login-token T]\n"
    "         [--change-after SECONDS [--new-address A]] [--echo-closes]\n"
    "  --ca-dir        where to write velbo-demo-ca.pem (for SSL_CERT_FILE)\n"
    "  --domain        the dnspod::DNSPod domain to serve\n"
    "  --prefix        a host name inside it with an A record (default www)\n"
    "  --aaaa-prefix   a host name inside it with an AAAA record, starting\n"
    "                  at 2001:db8::1\n"
    "  --address       the address the echo answers (default 203.0.113.7)\n"
    "  --address6      the address the IPv6 echo answers (default\n"
    "                  2001:db8::42)\n"
    "  --record-value  the records' starting value (default 192.0.2.1)\n"
    "  --login-token   refuse dnspod::DNSPod requests with another "
    "login_token\n"
    "  --change-after  answer --new-address (default 198.51.100.9) after\n"
    "                  this many seconds\n"
    "  --echo-closes   the address echo closes the connection after every\n"
    "                  reply, and reports its TLS handshakes\n";

struct Options {
  std::string ca_dir;
  std::string domain;
  std::vector<std::string> prefixes;
  std::vector<std::string> aaaa_prefixes;
  std::string address = "203.0.113.7";
  std::string address6 = "2001:db8::42";
  std::string record_value = "192.0.2.1";
  std::string login_token;
  long change_after = 0;
  std::string new_address = "198.51.100.9";
  bool echo_closes = false;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (flag == "--echo-closes") {
      options->echo_closes = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (flag == "--ca-dir") {
      options->ca_dir = value;
    } else if (flag == "--domain") {
      options->domain = value;
    } else if (flag == "--prefix") {
      options->prefixes.push_back(value);
    } else if (flag == "--aaaa-prefix") {
      options->aaaa_prefixes.push_back(value);
    } else if (flag == "--address") {
      options->address = value;
    } else if (flag == "--address6") {
      options->address6 = value;
    } else if (flag == "--record-value") {
      options->record_value = value;
    } else if (flag == "--login-token") {
      options->login_token = value;
    } else if (flag == "--change-after") {
      char* end = nullptr;
      options->change_after = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || options->change_after < 0) return false;
    } else if (flag == "--new-address") {
      options->new_address = value;
    } else {
      return false;
    }
  }
  if (options->prefixes.empty()) options->prefixes.push_back("www");
  return !options->ca_dir.empty() && !options->domain.empty();
}

int Run(const Options& options) {
  Endpoint probe, probe6, api;
  if (!ParseEndpoint(velbo::publicIpProbeUrl, &probe) ||
      !ParseEndpoint(velbo::publicIpv6ProbeUrl, &probe6) ||
      !ParseEndpoint(dnspod::dnspodApiBase, &api)) {
    std::fprintf(stderr, "velbo_demo_peers: cannot read %s, %s or %s\n",
                 velbo::publicIpProbeUrl, velbo::publicIpv6ProbeUrl,
                 dnspod::dnspodApiBase);
    return 1;
  }

  // The peers' threads inherit this mask, so the signals reach only the
  // sigtimedwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  TestCa ca;
  std::string ca_file = options.ca_dir + "/velbo-demo-ca.pem";
  if (base::Error error = ca.WriteCertFile(ca_file); !error.ok()) {
    std::fprintf(stderr, "velbo_demo_peers: %s\n", error.message().c_str());
    return 1;
  }

  AddressEcho echo(options.address + "\n");
  FakeDnspod dnspod;
  dnspod.SetStateful(true);
  if (!options.login_token.empty()) {
    dnspod.ExpectLoginToken(options.login_token);
  }
  std::vector<DnspodRecord> records;
  int id = 1000001;
  for (const std::string& prefix : options.prefixes) {
    records.push_back(
        ARecord(std::to_string(id++), prefix, options.record_value));
  }
  for (const std::string& prefix : options.aaaa_prefixes) {
    records.push_back(AaaaRecord(std::to_string(id++), prefix, "2001:db8::1"));
  }
  records.push_back(ARecord(std::to_string(id++), "mail", "192.0.2.25"));
  dnspod.SetRecords(options.domain, records);

  std::unique_ptr<HttpServer> echo_server = ServerFor(ca, probe);
  HttpServer* echo_raw = echo_server.get();
  echo_server->SetHandler([&echo, &options, echo_raw](const Request& request) {
    Response response = echo.Handle(request);
    std::fprintf(stderr, "demo peers: address echo %s %s -> %s",
                 request.method.c_str(), request.target.c_str(),
                 response.body.c_str());
    if (options.echo_closes) {
      response.close_after = true;
      std::fprintf(
          stderr, "demo peers: address echo TLS handshakes %zu, resumed %zu\n",
          echo_raw->tls_handshakes(), echo_raw->resumed_tls_handshakes());
    }
    return response;
  });
  AddressEcho echo6(options.address6 + "\n");
  std::unique_ptr<HttpServer> echo6_server = ServerFor(ca, probe6);
  echo6_server->SetHandler([&echo6](const Request& request) {
    Response response = echo6.Handle(request);
    std::fprintf(stderr, "demo peers: IPv6 address echo %s %s -> %s",
                 request.method.c_str(), request.target.c_str(),
                 response.body.c_str());
    return response;
  });
  std::unique_ptr<HttpServer> api_server = ServerFor(ca, api);
  api_server->SetHandler([&dnspod](const Request& request) {
    Response response = dnspod.Handle(request);
    std::vector<std::pair<std::string, std::string>> form =
        DecodeForm(request.body);
    std::string summary;
    for (const auto& [name, value] : form) {
      if (name == "login_token" || name == "format") continue;
      summary += " " + name + "=" + value;
    }
    std::string code = "none";
    std::size_t at = response.body.find("\"code\":\"");
    if (at != std::string::npos) {
      at += 8;
      code = response.body.substr(at, response.body.find('"', at) - at);
    }
    std::fprintf(stderr, "demo peers: dnspod %s%s -> HTTP %d, code %s\n",
                 request.target.c_str(), summary.c_str(), response.status,
                 code.c_str());
    return response;
  });

  ProxyServer proxy;
  proxy.AddRoute(probe.authority, echo_server->port());
  proxy.AddRoute(probe6.authority, echo6_server->port());
  proxy.AddRoute(api.authority, api_server->port());

  std::printf("HTTPS_PROXY=%s\nHTTP_PROXY=%s\nSSL_CERT_FILE=%s\n",
              proxy.url().c_str(), proxy.url().c_str(), ca_file.c_str());
  std::fflush(stdout);

  auto start = std::chrono::steady_clock::now();
  bool changed = options.change_after == 0;
  for (;;) {
    timespec tick{1, 0};
    if (sigtimedwait(&stop_signals, nullptr, &tick) > 0) break;
    if (!changed && std::chrono::steady_clock::now() - start >=
                        std::chrono::seconds(options.change_after)) {
      changed = true;
      echo.SetBody(options.new_address + "\n");
      std::fprintf(stderr, "demo peers: address echo now answers %s\n",
                   options.new_address.c_str());
    }
  }
  // The servers stop (and join their threads) as they go out of scope.
  return 0;
}

}  // namespace
}  // namespace peers

int main(int argc, char** argv) {
  peers::Options options;
  if (!peers::ParseOptions(argc, argv, &options)) {
    std::fputs(peers::kUsage, stderr);
    return 2;
  }
  return peers::Run(options);
}
