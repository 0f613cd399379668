// Decoding dnspod::DNSPod listing replies: a typical 10-record listing and a
// large 3,000-record one (about 1.5 MB), with the JSON reader's well-formedness
// check alone for comparison.
//
//   dnspod_bench                  runs the benchmarks
//   dnspod_bench --hold 3000      lists a 3,000-record domain through the
//                                 client from a local server and prints the
//                                 heap its cache entry takes (run it under
//                                 /usr/bin/time -v for the peak RSS)
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "benchmark/benchmark.h"
#include "dnspod/dnspod.h"
#include "json/json.h"
#include "tests/peers/http_server.h"

namespace velbo {
namespace {

// A listing in dnspod::DNSPod's shape: the "status", "domain" and "info"
// objects, then `n` records with the fourteen keys, the default line's name
// escaped as dnspod::DNSPod sends it, a remark, and a few keys nobody binds.
std::string Listing(int n) {
  std::string out =
      R"({"status":{"code":"1","message":"Action completed successful",)"
      R"("created_at":"2026-01-01 08:00:00"},"domain":{"id":"86951234",)"
      R"("name":"example.com","punycode":"example.com","grade":"DP_Free",)"
      R"("owner":"owner@example.com","ext_status":"","ttl":600,)"
      R"("min_ttl_from":"600","dnspod_ns":["f1g1ns1.dnspod.net",)"
      R"("f1g1ns2.dnspod.net"]},"info":{"sub_domains":")" +
      std::to_string(n) + R"(","record_total":")" + std::to_string(n) +
      R"(","records_num":")" + std::to_string(n) + R"("},"records":[)";
  for (int i = 0; i < n; ++i) {
    const std::string id = std::to_string(1000000000 + i * 7919);
    const std::string host = "host-" + std::to_string(i) + ".office";
    if (i > 0) out += ',';
    out += R"({"id":")" + id + R"(","ttl":"600","value":"198.51.)" +
           std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) +
           R"(","enabled":"1","status":"enabled",)"
           R"("updated_on":"2026-01-01 08:00:00","name":")" +
           host +
           R"(","line":"\u9ed8\u8ba4","line_id":"0","type":"A",)"
           R"("weight":null,"monitor_status":"","remark":"Office host )" +
           std::to_string(i) +
           R"(, kept pointing at the current public address by the )"
           R"(updater; \u529e\u516c\u5ba4\u4e3b\u673a \u2014 do not edit )"
           R"(by hand, changes are overwritten every cycle.",)"
           R"("use_aqb":"no","mx":"0","hold":"","sub_domain":")" +
           host + R"(","ttl_update_time":"2026-01-01 08:00:00"})";
  }
  out += "]}";
  return out;
}

void BM_DecodeRecordList(benchmark::State& state) {
  const std::string body = Listing(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    dnspod::RecordList list;
    base::Error e = dnspod::DecodeRecordList(body, &list);
    if (!e.ok() || list.Records.size() != static_cast<size_t>(state.range(0))) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_DecodeRecordList)
    ->Arg(10)
    ->Arg(3000)
    ->Unit(benchmark::kMicrosecond);

void BM_CheckListing(benchmark::State& state) {
  const std::string body = Listing(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    base::Error e = json::Check(body);
    benchmark::DoNotOptimize(e);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_CheckListing)->Arg(10)->Arg(3000)->Unit(benchmark::kMicrosecond);

std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;  // small chunks plus mmap()ed blocks
}

// Lists a domain of `n` records through a real client from a local plain-HTTP
// server and prints the heap the listing takes while its caller holds it,
// then the heap the client still holds once ListRecords has chosen a record
// (nothing of the listing should be left). A first listing of another domain
// warms up the HTTP transport, so its connection pool is not counted.
int HoldListing(int n) {
  const std::string big = Listing(n);
  const std::string small = Listing(1);
  peers::HttpServer server;
  server.SetHandler([&](const peers::Request& request) {
    const bool is_big =
        request.body.find("domain=big.example") != std::string::npos;
    return peers::Response::Text(200, is_big ? big : small, "application/json");
  });
  dnspod::DNSPod client("13490,6b5976c68aba5b14a0558b77c17c3932", server.url());
  dnspod::RecordList warm;
  if (!client.GetRecordList("warm.example", &warm).ok()) return 1;
  const std::size_t before = HeapInUse();
  std::size_t records = 0;
  long long held = 0;
  {
    dnspod::RecordList list;
    if (!client.GetRecordList("big.example", &list).ok()) return 1;
    records = list.Records.size();
    held = static_cast<long long>(HeapInUse()) - static_cast<long long>(before);
  }
  std::vector<dnspod::ListedRecord> found;
  if (!client.ListRecords("big.example", "www", "A", &found).ok()) return 1;
  found.clear();
  found.shrink_to_fit();
  const long long idle =
      static_cast<long long>(HeapInUse()) - static_cast<long long>(before);
  std::printf(
      "records=%zu body_bytes=%zu listing_heap_bytes=%lld "
      "idle_heap_bytes=%lld\n",
      records, big.size(), held, idle);
  return 0;
}

}  // namespace
}  // namespace velbo

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--hold") == 0) {
    return velbo::HoldListing(std::atoi(argv[2]));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
