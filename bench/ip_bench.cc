// Address text: parsing plus canonical formatting, per call, for the shapes
// an address-echo endpoint answers with.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "net/ip.h"

namespace {

void BM_ParseAndFormat(benchmark::State& state, const char* text) {
  for (auto _ : state) {
    std::optional<net::IpAddress> address = net::ParseIp(text);
    std::string canonical = address ? net::FormatIp(*address) : "";
    benchmark::DoNotOptimize(canonical);
  }
}

BENCHMARK_CAPTURE(BM_ParseAndFormat, ipv4, "203.0.113.7");
BENCHMARK_CAPTURE(BM_ParseAndFormat, ipv4_leading_zeros, "203.000.113.007");
BENCHMARK_CAPTURE(BM_ParseAndFormat, ipv6_full,
                  "2001:0DB8:0000:0000:0001:0000:0000:0001");
BENCHMARK_CAPTURE(BM_ParseAndFormat, ipv6_compressed, "2001:db8::1");
BENCHMARK_CAPTURE(BM_ParseAndFormat, ipv4_mapped, "::ffff:198.51.100.1");
BENCHMARK_CAPTURE(BM_ParseAndFormat, not_an_address, "<html>502</html>");

}  // namespace

BENCHMARK_MAIN();
