// HTTP dates: every request formats one, every reply parses one.
#include "http/DateStamp.h"

#include <benchmark/benchmark.h>

namespace {

void BM_ParseDayFirst(benchmark::State& state) {
  for (auto _ : state) {
    DateStamp stamp("Sun, 06 Nov 1994 08:49:37 GMT");
    benchmark::DoNotOptimize(stamp.Seconds());
  }
}
BENCHMARK(BM_ParseDayFirst);

void BM_ParseTwoDigitYear(benchmark::State& state) {
  for (auto _ : state) {
    DateStamp stamp("Sunday, 06-Nov-94 08:49:37 GMT");
    benchmark::DoNotOptimize(stamp.Seconds());
  }
}
BENCHMARK(BM_ParseTwoDigitYear);

void BM_ParseCompact(benchmark::State& state) {
  for (auto _ : state) {
    DateStamp stamp("19941106T084937Z");
    benchmark::DoNotOptimize(stamp.Seconds());
  }
}
BENCHMARK(BM_ParseCompact);

// Goes through the C library's local-time conversion.
void BM_ParseMonthFirst(benchmark::State& state) {
  for (auto _ : state) {
    DateStamp stamp("Sun Nov  6 08:49:37 1994");
    benchmark::DoNotOptimize(stamp.Seconds());
  }
}
BENCHMARK(BM_ParseMonthFirst);

void BM_Format(benchmark::State& state) {
  int32_t seconds = 784111777;
  for (auto _ : state) {
    DateStamp stamp(seconds++);
    benchmark::DoNotOptimize(stamp.Format());
  }
}
BENCHMARK(BM_Format);

}  // namespace
