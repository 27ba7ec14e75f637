// HTTP dates: every request formats one, every reply parses one.
#include "http/DateStamp.h"

#include <benchmark/benchmark.h>

namespace {

// One date text of each form the parser knows. The month-first form goes
// through the C library's local-time conversion.
void BM_Parse(benchmark::State& state, const char* text) {
  for (auto _ : state) {
    DateStamp stamp(text);
    benchmark::DoNotOptimize(stamp.Seconds());
  }
}
BENCHMARK_CAPTURE(BM_Parse, DayFirst, "Sun, 06 Nov 1994 08:49:37 GMT");
BENCHMARK_CAPTURE(BM_Parse, TwoDigitYear, "Sunday, 06-Nov-94 08:49:37 GMT");
BENCHMARK_CAPTURE(BM_Parse, Compact, "19941106T084937Z");
BENCHMARK_CAPTURE(BM_Parse, MonthFirst, "Sun Nov  6 08:49:37 1994");

void BM_Format(benchmark::State& state) {
  int32_t seconds = 784111777;
  for (auto _ : state) {
    DateStamp stamp(seconds++);
    benchmark::DoNotOptimize(stamp.Format());
  }
}
BENCHMARK(BM_Format);

}  // namespace
