// showDiff on the review cases; run.sh sets the same cases against GNU diff
// and git and measures peak memory.
#include <benchmark/benchmark.h>

#include "cases.hpp"
#include "commands/diff.hpp"

namespace {

// The caller builds the case beforehand, so the timed loop holds only the diff and the release of
// its result.
void run(benchmark::State& state, const tesselctl::bench::DiffCase& c) {
  for (auto _ : state) {
    auto diff = tesselctl::commands::showDiff(c.oldText, c.newText, 5);
    // Without this the compiler could drop a result that nothing reads, and part of the work with
    // it.
    benchmark::DoNotOptimize(diff);
  }
  // Throughput counts both texts once per iteration, so three iterations report three times the
  // old and new sizes together.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(c.oldText.size() + c.newText.size()));
}

void BM_SmallEdit(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count; the
  // static builds the texts on the first call only.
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

void BM_EveryOtherLine20k(benchmark::State& state) {
  static const auto c = tesselctl::bench::everyOtherLine20k();
  run(state, c);
}
void BM_EveryOtherLine200k(benchmark::State& state) {
  static const auto c = tesselctl::bench::everyOtherLine200k();
  run(state, c);
}
void BM_UnrelatedFiles(benchmark::State& state) {
  // Like the other statics, these texts stay in memory until the process exits, but a case
  // filtered out is never built.
  static const auto c = tesselctl::bench::unrelatedFiles();
  run(state, c);
}
void BM_ShuffledCopy(benchmark::State& state) {
  static const auto c = tesselctl::bench::shuffledCopy();
  run(state, c);
}

void BM_NearTheAllowance(benchmark::State& state) {
  static const auto c = tesselctl::bench::nearTheAllowance();
  run(state, c);
}

BENCHMARK(BM_SmallEdit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LargeEdit)->Unit(benchmark::kMillisecond);
// A fixed count replaces the library's own choice: three diffs per run, however long each takes.
BENCHMARK(BM_NothingInCommon)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EveryOtherLine20k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EveryOtherLine200k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnrelatedFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShuffledCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NearTheAllowance)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
