// The rounds of a paired, interleaved benchmark (slices of one process
// timed in an order that changes from round to round) and the figures it
// reports from them.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// WHEREWIT_BENCH_ROUNDS, default 5.
inline int Rounds() {
  const char* r = std::getenv("WHEREWIT_BENCH_ROUNDS");
  int n = r ? std::atoi(r) : 5;
  return n > 0 ? n : 5;
}

// WHEREWIT_BENCH_ONLY: the one slice to run, for a profile of it (the
// paired figures are then meaningless); null for every slice.
inline const char* OnlySlice() {
  return std::getenv("WHEREWIT_BENCH_ONLY");
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double Min(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// The counters name_min and name_median of the rounds' values.
inline void ReportMinAndMedian(benchmark::State& state, const std::string& name,
                               const std::vector<double>& values) {
  state.counters[name + "_min"] = Min(values);
  state.counters[name + "_median"] = Median(values);
}

}  // namespace bench
