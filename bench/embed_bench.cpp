// The embedding interface's result texts (recall and timeline of every
// record) and the cost of removing a document, which first makes sure that
// no live value still names its file (one walk of the store), at 1000 and
// 5000 records.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "upkeep/compact.h"
#include "engine/doc.h"
#include "platform/log.h"
#include "oru_embed.h"
#include "platform/platform.h"

namespace {

struct BenchIndex {
  std::string dir;
  IndexHandle *h = nullptr;
  ~BenchIndex() {
    oru_embed_close(h);
    (void)compact_rmtree(dir.c_str());
  }
};

BenchIndex *index_of(long n) {
  static std::map<long, std::unique_ptr<BenchIndex>> built;
  auto &slot = built[n];
  if (slot) return slot.get();
  auto bi = std::make_unique<BenchIndex>();
  char tmp[4096];
  if (plat_tmp_dir(tmp, sizeof tmp) != 0) return nullptr;
  bi->dir = std::string(tmp) + "/oru-embed-bench-" + std::to_string(plat_getpid()) + "-" +
            std::to_string(n);
  (void)compact_rmtree(bi->dir.c_str());
  bi->h = oru_embed_open(bi->dir.c_str());
  if (!bi->h) return nullptr;
  for (long i = 0; i < n; i++) {
    std::string v = "record number " + std::to_string(i) + " with a value of ordinary length";
    if (oru_embed_store(bi->h, i % 10 ? "all some" : "all", v.c_str()) <= 0) return nullptr;
  }
  slot = std::move(bi);
  return slot.get();
}

void BM_EmbedRecall(benchmark::State &state) {
  BenchIndex *bi = index_of(state.range(0));
  if (!bi) return state.SkipWithError("no index");
  for (auto _ : state) {
    char *t = oru_embed_recall(bi->h, "all", 0);
    benchmark::DoNotOptimize(t);
    oru_embed_free(t);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EmbedRecall)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_EmbedTimeline(benchmark::State &state) {
  BenchIndex *bi = index_of(state.range(0));
  if (!bi) return state.SkipWithError("no index");
  for (auto _ : state) {
    char *t = oru_embed_timeline(bi->h, 0, 10000, nullptr, nullptr);
    benchmark::DoNotOptimize(t);
    oru_embed_free(t);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EmbedTimeline)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// A document value whose file no live record names: the whole store is read
// before the (missing) file is removed.
void BM_DocDiscardChecksTheStore(benchmark::State &state) {
  BenchIndex *bi = index_of(state.range(0));
  if (!bi) return state.SkipWithError("no index");
  std::string dir = bi->dir;
  for (auto _ : state) oru_doc_discard(dir.c_str(), "blobs/gone.txt");
}
BENCHMARK(BM_DocDiscardChecksTheStore)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
