// The upkeep half of the embedding interface over a generated index of 100 000 records (10%
// deleted): the search result carried through a temporary file and the live count; and a plain
// bundle of 10 000 records written to a file and applied to an empty index.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench_index.h"
#include "upkeep/compact.h"
#include "platform/log.h"
#include "oru_embed.h"

namespace {

struct Opened {
  oru_bench::GeneratedIndex g;
  IndexHandle *h = nullptr;
  explicit Opened(const char *tag, long n) : g(oru_bench::generate(tag, n)) {
    if (!g.dir.empty()) h = oru_embed_open(g.dir.c_str());
  }
  ~Opened() {
    oru_embed_close(h);
    oru_bench::remove_index(g);
  }
};

void BM_EmbedFind(benchmark::State &state, const char *text) {
  Opened ix("embed-find", state.range(0));
  if (!ix.h) return state.SkipWithError("cannot create the index");
  size_t bytes = 0;
  for (auto _ : state) {
    char *t = oru_embed_find(ix.h, text);
    if (!t) return state.SkipWithError("search failed");
    bytes = strlen(t);
    oru_embed_free(t);
  }
  state.counters["result_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// A rare word, and the empty text (every live value comes back).
BENCHMARK_CAPTURE(BM_EmbedFind, rare_word, "WORD4242 ")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EmbedFind, every_value, "")->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_EmbedCount(benchmark::State &state) {
  Opened ix("embed-count", state.range(0));
  if (!ix.h) return state.SkipWithError("cannot create the index");
  for (auto _ : state) benchmark::DoNotOptimize(oru_embed_count(ix.h));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EmbedCount)->Arg(100000)->Unit(benchmark::kMillisecond);

// Export to a file, then import into a fresh index (the import's messages are silenced).
void BM_EmbedBundleFileRoundTrip(benchmark::State &state) {
  Opened ix("embed-bundle", state.range(0));
  if (!ix.h) return state.SkipWithError("cannot create the index");
  log_set_sink([](const char *, size_t, void *) {}, nullptr);
  std::string path = ix.g.dir + "/../" + "oru-bench-bundle-" + std::to_string(plat_getpid());
  for (auto _ : state) {
    std::string dest = oru_bench::scratch_dir("embed-dest");
    IndexHandle *d = dest.empty() ? nullptr : oru_embed_open(dest.c_str());
    if (!d || oru_embed_export_bundle(ix.h, path.c_str()) != 0 ||
        oru_embed_import_bundle(d, path.c_str()) != 0) {
      oru_embed_close(d);
      state.SkipWithError("round trip failed");
      break;
    }
    oru_embed_close(d);
    state.PauseTiming();
    (void)compact_rmtree(dest.c_str());
    state.ResumeTiming();
  }
  (void)plat_remove(path.c_str());
  log_set_sink(nullptr, nullptr);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EmbedBundleFileRoundTrip)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
