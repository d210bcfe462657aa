// Throughput of the executable digest over a large file (200 MB by default,
// BENCH_CHECKSUM_MB to change). The file is made once in a temporary
// directory and removed at the end.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "updater/updater.hpp"

namespace {

struct BigFile {
  std::filesystem::path dir;
  std::filesystem::path file;
  size_t bytes = 0;

  BigFile() {
    const char* mb = std::getenv("BENCH_CHECKSUM_MB");
    // Megabytes become bytes by a shift of 20: 200 gives 209715200. The cast comes before the
    // shift, so the arithmetic is done in size_t.
    bytes = static_cast<size_t>(mb != nullptr ? std::atol(mb) : 200) << 20;
    std::string pattern = (std::filesystem::temp_directory_path() / "tesselctl-bench-XXXXXX").string();
    // mkdtemp writes the final name into its argument, so it needs a modifiable buffer with a
    // terminating zero.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    dir = ::mkdtemp(name.data());
    file = dir / "tesselctl";
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    unsigned state = 12345;
    // The size is a whole number of 1 MiB blocks, so writing full blocks ends exactly at bytes.
    for (size_t written = 0; written < bytes; written += block.size()) {
      for (auto& c : block) {
        // Unsigned arithmetic wraps, and the seed is fixed, so a given size has the same content
        // on every run. The top byte is used because the low bits of such a generator repeat
        // quickly.
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  ~BigFile() { std::filesystem::remove_all(dir); }
};

const BigFile& bigFile() {
  // Made on first use and kept until the process ends, when the destructor removes the directory.
  static const BigFile file;
  return file;
}

void BM_LocalChecksum(benchmark::State& state) {
  const auto& big = bigFile();
  tesselctl::updater::Environment env{"", "", big.file, nullptr, nullptr};
  for (auto _ : state) {
    auto digest = tesselctl::updater::localChecksum(env);
    if (!digest) {
      state.SkipWithError(digest.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(*digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(big.bytes));
}
BENCHMARK(BM_LocalChecksum)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
