// The support containers on the paths that use them most: building a
// request URL piece by piece, formatting coordinates, copying header values
// and sorting the signer's query fields.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "support/CQXByteString.h"
#include "support/CQXStringList.h"
#include "support/ProductVersion.h"

namespace {

void AppendPieces(benchmark::State& state) {
  const int pieces = static_cast<int>(state.range(0));
  for (auto _ : state) {
    CQXByteString url("https://places.example.net/");
    for (int i = 0; i < pieces; ++i) url.Append("segment/");
    benchmark::DoNotOptimize(url.Text());
  }
  state.SetItemsProcessed(state.iterations() * pieces);
}
BENCHMARK(AppendPieces)->Arg(4)->Arg(64);

void FormatPlacesQuery(benchmark::State& state) {
  CQXByteString query;
  for (auto _ : state) {
    query.Format("v1/system/places?lat=%.12lf&long=%.12lf&place_data=true", 45.764043, 4.835659);
    benchmark::DoNotOptimize(query.Text());
  }
}
BENCHMARK(FormatPlacesQuery);

void CopyAndModify(benchmark::State& state) {
  CQXByteString header("X-ZTC-CLIENT-VERSION: " WHEREWIT_VERSION_TEXT);
  for (auto _ : state) {
    CQXByteString copy(header);  // shares the record
    copy.Append('!');            // makes it private
    benchmark::DoNotOptimize(copy.Text());
  }
}
BENCHMARK(CopyAndModify);

void SortQueryFields(benchmark::State& state) {
  const int fields = static_cast<int>(state.range(0));
  char text[32];
  for (auto _ : state) {
    state.PauseTiming();
    CQXStringList list;
    for (int i = 0; i < fields; ++i) {
      std::snprintf(text, sizeof text, "field%03d=%d", (i * 37) % fields, i);
      list.AddString(CQXByteString(text));
    }
    state.ResumeTiming();
    list.Sort(true, false);
    benchmark::DoNotOptimize(list.Head());
  }
}
BENCHMARK(SortQueryFields)->Arg(5)->Arg(50);

}  // namespace
