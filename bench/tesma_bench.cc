// Loading and querying a large settings file.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tesma/tesma.h"
#include "tests/support/temp_path.h"

namespace {

// A settings file of exactly 10,000 lines: a comment, three implicit keys,
// then 666 sections of a header, a blank line and twelve key lines of mixed
// shapes (spaced, bare, quoted, space-separated, repeated).
std::string MakeSettingsText() {
  std::string s = "; generated settings\nmode = fast\nlevel 3\nname = \"x\"\n";
  int lines = 4;
  for (int i = 0; lines < 10000; ++i) {
    s += "\n[domain<host" + std::to_string(i) + ">]\n";
    lines += 2;
    for (int k = 0; k < 12 && lines < 10000; ++k, ++lines) {
      switch (k % 4) {
        case 0:
          s += "domain = example" + std::to_string(i) + ".com\n";
          break;
        case 1:
          s += "prefix" + std::to_string(k) + " = 'home " + std::to_string(i) +
               "'\n";
          break;
        case 2:
          s += "  key" + std::to_string(k) + "\tvalue with spaces   \n";
          break;
        default:
          s += "domain = repeated, ignored\n";
      }
    }
  }
  return s;
}

// The file's path, kept alive until the exit handler has removed it.
const std::string* settings_path = nullptr;

// Writes the file once per process and removes it at exit.
const std::string& SettingsFile() {
  if (settings_path == nullptr) {
    std::string tmpl = test_support::TempRoot() + "/tesma_bench_XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0) {
      std::perror(
          ("tesma_bench: cannot make a file in " + test_support::TempRoot())
              .c_str());
      std::exit(1);
    }
    close(fd);
    std::ofstream(tmpl, std::ios::binary) << MakeSettingsText();
    settings_path = new std::string(tmpl);
    std::atexit([] { std::remove(settings_path->c_str()); });
  }
  return *settings_path;
}

void BM_LoadFile10kLines(benchmark::State& state) {
  const std::string& path = SettingsFile();
  tesma::Tesma doc;
  for (auto _ : state) {
    base::Error err = doc.LoadFile(path);
    if (!err.ok()) state.SkipWithError(err.message().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(MakeSettingsText().size()));
}
BENCHMARK(BM_LoadFile10kLines)->Unit(benchmark::kMicrosecond);

void BM_GetNamesDomainFilter(benchmark::State& state) {
  tesma::Tesma doc;
  if (!doc.LoadFile(SettingsFile()).ok()) state.SkipWithError("load failed");
  for (auto _ : state) {
    benchmark::DoNotOptimize(doc.GetNames("^domain<.+>$"));
  }
}
BENCHMARK(BM_GetNamesDomainFilter)->Unit(benchmark::kMicrosecond);

void BM_String10kLines(benchmark::State& state) {
  tesma::Tesma doc;
  if (!doc.LoadFile(SettingsFile()).ok()) state.SkipWithError("load failed");
  for (auto _ : state) {
    benchmark::DoNotOptimize(doc.String());
  }
}
BENCHMARK(BM_String10kLines)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
