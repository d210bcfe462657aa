// showDiff on the three review cases; run.sh sets the same cases against
// GNU diff and measures peak memory.
#include <benchmark/benchmark.h>

#include "cases.hpp"
#include "commands/diff.hpp"

namespace {

void run(benchmark::State& state, const tesselctl::bench::DiffCase& c) {
  for (auto _ : state) {
    // The same last argument as in diff_tool, so both programs exercise the same call.
    auto diff = tesselctl::commands::showDiff(c.oldText, c.newText, 5);
    benchmark::DoNotOptimize(diff);
  }
  // Counts both texts once per pass, so the reported rate covers old and new input together.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(c.oldText.size() + c.newText.size()));
}

void BM_SmallEdit(benchmark::State& state) {
  // Static because the library may call this function several times while settling the iteration
  // count; the texts are then built only once.
  static const auto c = tesselctl::bench::smallEdit();
  run(state, c);
}
void BM_LargeEdit(benchmark::State& state) {
  static const auto c = tesselctl::bench::largeEdit();
  run(state, c);
}
void BM_NothingInCommon(benchmark::State& state) {
  static const auto c = tesselctl::bench::nothingInCommon();
  run(state, c);
}

BENCHMARK(BM_SmallEdit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LargeEdit)->Unit(benchmark::kMillisecond);
// A fixed count of three passes replaces the library's own search for an iteration count.
BENCHMARK(BM_NothingInCommon)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
