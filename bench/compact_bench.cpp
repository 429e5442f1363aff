// Compaction of 100 000 records of which 10% are deleted.

#include <benchmark/benchmark.h>

#include "bench_index.h"
#include "upkeep/compact.h"
#include "store/store.h"

namespace {

void BM_Compact(benchmark::State &state, bool purge) {
  const long n = state.range(0);
  oru_bench::GeneratedIndex g = oru_bench::generate("compact", n);
  IndexHandle h;
  if (g.dir.empty() || store_open(&h, g.dir.c_str()) != 0) {
    state.SkipWithError("cannot create the index");
    return;
  }
  // A first run files every record, so that each measured run also replaces a full "idx".
  if (oru_compact(&h) != 0) state.SkipWithError("first compaction failed");
  // If the first compaction failed, the loop body never runs, but the close and removal below
  // still do.
  for (auto _ : state) {
    state.PauseTiming();
    // Puts the generated store and tomb back with the timer stopped, so each iteration compacts
    // the same n records with the same tenth deleted.
    bool ok = oru_bench::write_whole(g.dir + "/store", g.store) &&
              oru_bench::write_whole(g.dir + "/tomb", g.tomb);
    state.ResumeTiming();
    // A failed rewrite short-circuits the test, so no compaction runs on half-written input.
    if (!ok || (purge ? oru_compact_purge(&h) : oru_compact(&h)) != 0) {
      state.SkipWithError("compaction failed");
      break;
    }
  }
  // Deleted records count as items too: 100000 per iteration, 10000 of them with tombstones. The
  // byte rate below covers the store text without the tomb.
  state.SetItemsProcessed(state.iterations() * n);
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(g.store.size()));
  store_close(&h);
  oru_bench::remove_index(g);
}

BENCHMARK_CAPTURE(BM_Compact, plain, false)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compact, purge, true)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
