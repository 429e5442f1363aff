// Appending records to the store and reading them back by id, with and without "off".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "upkeep/compact.h"
#include "platform/platform.h"
#include "store/store.h"

namespace {

// A fresh index folder under the temporary folder, removed afterwards.
struct BenchIndex {
  std::string dir;
  IndexHandle h{};
  BenchIndex() {
    char tmp[4096];
    unsigned char r[8];
    if (plat_tmp_dir(tmp, sizeof tmp) != 0 || plat_random(r, sizeof r) != 0) return;
    char name[4200];
    snprintf(name, sizeof name, "%s/oru-bench-%02x%02x%02x%02x%02x%02x%02x%02x", tmp, r[0], r[1],
             r[2], r[3], r[4], r[5], r[6], r[7]);
    dir = name;
    if (store_open(&h, dir.c_str()) != 0) dir.clear();
  }
  ~BenchIndex() {
    store_close(&h);
    if (!dir.empty() && compact_rmtree(dir.c_str()) != 0) fprintf(stderr, "left %s\n", dir.c_str());
  }
  // Appends n records as a put does (next_id, line, off entry).
  bool fill(long n, bool with_off) {
    std::string value;
    for (long id = 1; id <= n; id++) {
      value = "record number " + std::to_string(id) + " with a value of typical length";
      long off = -1;
      if (store_append(h.path, id, "2026-03-01T09:05:00Z", "work home", value.c_str(), &off) != 0)
        return false;
      if (with_off && off_append(&h, off) != 0) return false;
    }
    h.next_id = n + 1;
    return store_save_next_id(&h) == 0;
  }
};

int take_value(long, const char *value, void *user) {
  *static_cast<size_t *>(user) += value[0] != '\0';
  return 0;
}

// The store's share of a put: save next_id, append the line and its off entry. range(1) 0
// leaves next_id out, to show the cost of the line append alone.
void BM_Append(benchmark::State &state) {
  BenchIndex ix;
  if (ix.dir.empty()) {
    state.SkipWithError("no index");
    return;
  }
  long id = 0;
  const bool save_next = state.range(1) != 0;
  std::string value(static_cast<size_t>(state.range(0)), 'v');
  for (auto _ : state) {
    long off = -1;
    ++id;
    ix.h.next_id = id + 1;
    if ((save_next && store_save_next_id(&ix.h) != 0) ||
        store_append(ix.h.path, id, "2026-03-01T09:05:00Z", "work home", value.c_str(), &off) !=
            0 ||
        off_append(&ix.h, off) != 0) {
      state.SkipWithError("append failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Append)->Args({32, 1})->Args({1024, 1})->Args({32, 0});

// Every id in ascending order through off: one entry read and one line read per record.
void BM_ReadByIdWithOff(benchmark::State &state) {
  BenchIndex ix;
  const long n = state.range(0);
  if (ix.dir.empty() || !ix.fill(n, true)) {
    state.SkipWithError("fill failed");
    return;
  }
  size_t seen = 0;
  for (auto _ : state) {
    for (long id = 1; id <= n; id++) {
      long off;
      if (off_get(ix.h.path, id, &off) != 1 ||
          store_value_at(&ix.h, id, off, take_value, &seen) != 1) {
        state.SkipWithError("lookup failed");
        return;
      }
    }
  }
  benchmark::DoNotOptimize(seen);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReadByIdWithOff)->Arg(1000)->Arg(10000);

// Every id in ascending order without off: the sequential cursor makes it one forward pass.
void BM_ReadByIdSequential(benchmark::State &state) {
  BenchIndex ix;
  const long n = state.range(0);
  if (ix.dir.empty() || !ix.fill(n, false)) {
    state.SkipWithError("fill failed");
    return;
  }
  size_t seen = 0;
  for (auto _ : state) {
    ix.h.cursor_off = -1;
    ix.h.cursor_id = 0;
    for (long id = 1; id <= n; id++) {
      if (store_value_seq(&ix.h, id, take_value, &seen) != 1) {
        state.SkipWithError("lookup failed");
        return;
      }
    }
  }
  benchmark::DoNotOptimize(seen);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReadByIdSequential)->Arg(1000)->Arg(10000);

// Loading next_id on a large store reads only its tail.
void BM_LoadNextId(benchmark::State &state) {
  BenchIndex ix;
  if (ix.dir.empty() || !ix.fill(state.range(0), false)) {
    state.SkipWithError("fill failed");
    return;
  }
  for (auto _ : state) {
    if (store_load_next_id(&ix.h) != 0) {
      state.SkipWithError("load failed");
      break;
    }
  }
}
BENCHMARK(BM_LoadNextId)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
