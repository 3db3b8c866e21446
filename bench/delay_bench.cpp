// Accuracy and cost of delay_ticks on the real clock: how far each delay
// overshoots its time (median and 99th percentile), and how much CPU time a
// second of waiting costs (1.0 = a core spinning all the time).
//
// The report (zot_bench, bash bench/run.sh) measures the same; this is the
// Google Benchmark version for closer looks:
//
//   cmake -S . -B build-bench -DZOT_BENCH=ON && cmake --build build-bench --target zot_delay_bench
//   ./build-bench/bench/zot_delay_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "timer.h"

namespace {

int64_t clock_ns(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

double percentile_us(std::vector<int64_t>& samples, double fraction) {
  if (samples.empty()) return 0.0;
  const size_t at = std::min(samples.size() - 1, static_cast<size_t>(fraction * samples.size()));
  std::nth_element(samples.begin(), samples.begin() + static_cast<long>(at), samples.end());
  return static_cast<double>(samples[at]) / 1000.0;
}

void BM_delay_ticks(benchmark::State& state) {
  const auto ticks = static_cast<uint32_t>(state.range(0));
  const int64_t wanted_ns =
      static_cast<int64_t>((static_cast<uint64_t>(ticks) * 1000000ULL + TICKS_PER_MS - 1) /
                           TICKS_PER_MS);
  std::vector<int64_t> overshoot;
  overshoot.reserve(static_cast<size_t>(state.max_iterations));
  const int64_t cpu_start = clock_ns(CLOCK_THREAD_CPUTIME_ID);
  const int64_t wall_start = clock_ns(CLOCK_MONOTONIC);
  for (auto _ : state) {
    const int64_t t0 = clock_ns(CLOCK_MONOTONIC);
    delay_ticks(ticks);
    overshoot.push_back(clock_ns(CLOCK_MONOTONIC) - t0 - wanted_ns);
  }
  const double cpu = static_cast<double>(clock_ns(CLOCK_THREAD_CPUTIME_ID) - cpu_start);
  const double wall = static_cast<double>(clock_ns(CLOCK_MONOTONIC) - wall_start);
  state.counters["over_med_us"] = percentile_us(overshoot, 0.50);
  state.counters["over_p99_us"] = percentile_us(overshoot, 0.99);
  state.counters["over_max_us"] = percentile_us(overshoot, 1.0);
  state.counters["cpu_per_s"] = wall > 0 ? cpu / wall : 0.0;
}

// 6 ticks: the default edge spacing (spun); 20 ms: the default programming
// cycle; 25 ms: the default power-up time (both slept, then spun).
BENCHMARK(BM_delay_ticks)->Arg(6)->Iterations(200000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_delay_ticks)->Arg(20 * TICKS_PER_MS)->Iterations(300)->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_delay_ticks)->Arg(25 * TICKS_PER_MS)->Iterations(300)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
