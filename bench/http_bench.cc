// The HTTP exchange against a local HTTPS peer.
//
//   http_bench [benchmark flags]
//     Sequential form POSTs, reusing the pooled connection versus opening a
//     new connection (TCP and TLS handshake) for each.
//   http_bench --serve DIR
//     Writes a test CA to DIR/ca.pem, serves the address echo over HTTPS,
//     prints its URL and runs until standard input closes.
//   http_bench --get URL
//     One probe exchange, then exits: run it under /usr/bin/time -v with
//     SSL_CERT_FILE=DIR/ca.pem to see the peak RSS of a process that made
//     one HTTPS exchange with the trust store loaded.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "net/http.h"
#include "net/transport.h"
#include "tests/peers/address_echo.h"
#include "tests/peers/http_server.h"
#include "tests/peers/test_ca.h"
#include "velbo/probe.h"

namespace {

using peers::HttpServer;
using peers::Request;
using peers::Response;
using peers::TestCa;

HttpServer* g_server = nullptr;
const net::Transport* g_transport = nullptr;

const net::FormValues kForm = {{"login_token", {"12345,0123456789abcdef"}},
                               {"format", {"json"}},
                               {"domain", {"example.com"}}};

void BM_Post(benchmark::State& state, bool fresh_connection) {
  const std::string body = net::EncodeForm(kForm);
  const std::string url = g_server->url() + "/Record.List";
  const std::size_t connections_before = g_server->connections_accepted();
  std::string reply;
  for (auto _ : state) {
    base::Error error = net::Exchange(
        url, &body, &reply,
        {.fresh_connection = fresh_connection, .transport = g_transport});
    if (!error.ok()) {
      state.SkipWithError(error.message().c_str());
      break;
    }
  }
  state.counters["connections"] = static_cast<double>(
      g_server->connections_accepted() - connections_before);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_Post, pooled_connection, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_Post, new_connection_each, true)->UseRealTime();

int Serve(const std::string& dir) {
  TestCa ca;
  if (!ca.WriteCertFile(dir + "/ca.pem").ok()) return 1;
  peers::AddressEcho echo;
  HttpServer server(ca.Issue({"localhost"}, {"127.0.0.1"}));
  server.SetHandler(echo.AsHandler());
  std::printf("%s/\n", server.url().c_str());
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}

int GetOnce(const std::string& url) {
  std::string ip;
  base::Error error = velbo::GetPublicNetworkIp(&ip, url);
  std::printf("%s\n", error.ok() ? ip.c_str() : error.message().c_str());
  return error.ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) return Serve(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--get") == 0) return GetOnce(argv[2]);

  // The benchmark's transport trusts only a throwaway CA, and talks to its
  // peer directly. The scratch directory is made under TMPDIR.
  std::string dir =
      (std::filesystem::temp_directory_path() / "velbo_http_bench_XXXXXX")
          .string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  std::filesystem::create_directories(dir + "/empty");
  TestCa ca;
  if (!ca.WriteCertFile(dir + "/ca.pem").ok()) return 1;
  net::TransportConfig config;
  config.trust = {{dir + "/ca.pem"}, {dir + "/empty"}};
  auto transport = std::make_unique<net::Transport>(config);
  g_transport = transport.get();
  auto server =
      std::make_unique<HttpServer>(ca.Issue({"localhost"}, {"127.0.0.1"}));
  server->SetHandler([](const Request&) {
    return Response::Text(200, R"({"status":{"code":"1"}})",
                          "application/json");
  });
  g_server = server.get();

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  server.reset();
  transport.reset();
  std::filesystem::remove_all(dir);
  return 0;
}
