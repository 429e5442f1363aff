// What forcing writes to disk costs: an append with and without its fsync, a staged rewrite
// durable or not, a put as shipped (forced before it is reported) against the same put left
// unforced, and an import forced once per record batch. Run on the disk the index would live on
// (TMPDIR), not on a memory file system, where a fsync costs nothing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_index.h"
#include "feed/feed.h"
#include "engine/oru.h"

namespace {

using oru_bench::scratch_dir;

void BM_Append(benchmark::State &state) {
  const bool forced = state.range(0) != 0;
  std::string dir = scratch_dir("append");
  std::string path = dir + "/store";
  const char line[] = "12345|2026-03-01T09:05:00Z|work home|a value of typical length here\n";
  long fsyncs_before = plat_faults.fsyncs;
  for (auto _ : state) {
    if (plat_append(path.c_str(), line, sizeof line - 1, 1, nullptr) != 0 ||
        (forced && plat_fsync_path(path.c_str()) != 0)) {
      state.SkipWithError("append failed");
      break;
    }
  }
  state.counters["fsyncs/op"] = benchmark::Counter(
      static_cast<double>(plat_faults.fsyncs - fsyncs_before) / state.iterations());
  (void)compact_rmtree(dir.c_str());
}
BENCHMARK(BM_Append)->ArgName("forced")->Arg(0)->Arg(1);

void BM_StagedRewrite(benchmark::State &state) {
  const bool durable = state.range(0) != 0;
  std::string dir = scratch_dir("staged");
  std::string target = dir + "/config", staging = dir + "/config.tmp";
  std::string body(1024, 'x');
  for (auto _ : state) {
    StagedFile sf;
    if (sf.open(staging.c_str(), target.c_str()) != 0 ||
        plat_fwrite(body.data(), body.size(), sf.file()) != body.size() ||
        sf.commit(durable) != 0) {
      state.SkipWithError("rewrite failed");
      break;
    }
  }
  (void)compact_rmtree(dir.c_str());
}
BENCHMARK(BM_StagedRewrite)->ArgName("durable")->Arg(0)->Arg(1);

// A put of a new value under two keys. forced = 0 defers all forcing (as an import batch does),
// so the put forces nothing, as before puts were forced; the deferral ends (and forces) untimed.
void BM_Put(benchmark::State &state) {
  const bool forced = state.range(0) != 0;
  std::string dir = scratch_dir("put");
  IndexHandle h{};
  if (oru_open(&h, dir.c_str()) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  if (!forced) plat_sync_defer(1);
  long n = 0, fsyncs_before = plat_faults.fsyncs;
  for (auto _ : state) {
    std::string value = "value number " + std::to_string(++n);
    if (oru_put(&h, "work home", value.c_str()) <= 0) {
      state.SkipWithError("put failed");
      break;
    }
  }
  state.counters["fsyncs/op"] = benchmark::Counter(
      static_cast<double>(plat_faults.fsyncs - fsyncs_before) / state.iterations());
  if (!forced) plat_sync_defer(0);
  oru_close(&h);
  (void)compact_rmtree(dir.c_str());
}
BENCHMARK(BM_Put)->ArgName("forced")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A delete of a live record: its tombstone forced before it is reported.
void BM_Delete(benchmark::State &state) {
  std::string dir = scratch_dir("del");
  IndexHandle h{};
  if (oru_open(&h, dir.c_str()) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  long n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    long id = oru_put(&h, "k", ("doomed " + std::to_string(++n)).c_str());
    state.ResumeTiming();
    if (id <= 0 || oru_del(&h, id) != 0) {
      state.SkipWithError("delete failed");
      break;
    }
  }
  oru_close(&h);
  (void)compact_rmtree(dir.c_str());
}
BENCHMARK(BM_Delete)->Unit(benchmark::kMicrosecond);

// An import of n records into an empty index: forced once per record batch.
void BM_Import(benchmark::State &state) {
  const long n = state.range(0);
  oru_bench::GeneratedIndex src = oru_bench::generate("isrc", n);
  IndexHandle s{};
  char *buf = nullptr;
  size_t len = 0;
  FILE *mem = open_memstream(&buf, &len);
  if (!mem || oru_open(&s, src.dir.c_str()) != 0 || feed_export(&s, mem) != 0) {
    if (mem) fclose(mem);
    state.SkipWithError("export failed");
    return;
  }
  fclose(mem);
  oru_close(&s);
  long fsyncs = 0, runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = scratch_dir("import");
    IndexHandle h{};
    FILE *in = fmemopen(buf, len, "r");
    bool ok = in && oru_open(&h, dir.c_str()) == 0;
    long before = plat_faults.fsyncs;
    state.ResumeTiming();
    oru_blobmap map{};
    long skipped = 0;
    ok = ok && import_run(&h, in, &map, &skipped) > 0;
    state.PauseTiming();
    fsyncs += plat_faults.fsyncs - before;
    runs++;
    oru_blobmap_free(&map);
    if (in) fclose(in);
    oru_close(&h);
    (void)compact_rmtree(dir.c_str());
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("import failed");
      break;
    }
  }
  state.counters["fsyncs/record"] =
      benchmark::Counter(static_cast<double>(fsyncs) / (static_cast<double>(runs) * n));
  free(buf);
  oru_bench::remove_index(src);
}
BENCHMARK(BM_Import)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
