// Text search over 100 000 records of which 10% are deleted.

#include <benchmark/benchmark.h>

#include "bench_index.h"
#include "upkeep/find.h"
#include "store/store.h"

namespace {

void BM_Find(benchmark::State &state, const char *text) {
  const long n = state.range(0);
  oru_bench::GeneratedIndex g = oru_bench::generate("find", n);
  IndexHandle h;
  FILE *sink = plat_fopen("/dev/null", "wb");
  if (g.dir.empty() || !sink || store_open(&h, g.dir.c_str()) != 0) {
    state.SkipWithError("cannot create the index");
    if (sink) plat_fclose(sink);
    return;
  }
  int found = 0;
  for (auto _ : state) {
    found = oru_find(&h, text, sink);
    if (found < 0) {
      state.SkipWithError("search failed");
      break;
    }
  }
  state.counters["matches"] = found;
  state.SetItemsProcessed(state.iterations() * n);
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(g.store.size()));
  store_close(&h);
  plat_fclose(sink);
  oru_bench::remove_index(g);
}

// A word held by about one value in 5000, one held by none, and the empty text (every line).
BENCHMARK_CAPTURE(BM_Find, rare_word, "WORD4242 ")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Find, no_match, "nothing like this")
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Find, everything, "")->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
