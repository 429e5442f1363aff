// Record engine at 10 000 and 100 000 records: put, all/any key queries,
// the timeline (with "off" and by the store walk) and the tag listing.
//
// Each index is written directly (store, off, next_id, posting lists, a
// tombstone for every 50th record) so that setting up 100 000 records does
// not cost 100 000 puts.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "upkeep/compact.h"
#include "engine/oru.h"
#include "platform/platform.h"
#include "store/post.h"
#include "store/store.h"

namespace {

// Times puts, key queries, timelines and the tag listing on an index whose files are written
// straight to disk. index_of calls build on first use of a size and caches the result, so the
// benchmarks of one size share a folder and an open handle, and records added by BM_Put stay for
// those that run later. The queries and listings count their results through small callbacks that
// receive a pointer to a long. The struct owns both handle and folder, and closes the handle
// before removing the folder.
struct BenchIndex {
  std::string dir;
  IndexHandle h{};
  ~BenchIndex() {
    oru_close(&h);
    (void)compact_rmtree(dir.c_str());
  }
};

// The file is closed even after a short write, and a failing close counts as failure, since
// buffered bytes may only reach the disk then.
bool write_whole(const std::string &path, const std::string &bytes) {
  FILE *f = plat_fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok = plat_fwrite(bytes.data(), bytes.size(), f) == bytes.size();
  return plat_fclose(f) == 0 && ok;
}

// Returns null if a step fails; the unique_ptr then destroys the half-built index and removes its
// folder.
std::unique_ptr<BenchIndex> build(long n) {
  auto bi = std::make_unique<BenchIndex>();
  char tmp[4096];
  if (plat_tmp_dir(tmp, sizeof tmp) != 0) return nullptr;
  bi->dir =
      std::string(tmp) + "/oru-bench-" + std::to_string(plat_getpid()) + "-" + std::to_string(n);
  (void)compact_rmtree(bi->dir.c_str());
  if (plat_mkdir(bi->dir.c_str()) != 0) return nullptr;

  std::string store, off, tomb;
  std::map<std::string, std::string> lists;
  for (long id = 1; id <= n; ++id) {
    char off_line[32];
    // The offset is taken before the line is appended and counts from 1, so the first entry is
    // 00000000001. Each entry is 11 digits and a newline, 12 bytes.
    snprintf(off_line, sizeof off_line, "%011ld\n", (long)store.size() + 1);
    off += off_line;
    char kbuf[16], mbuf[16];
    // Gives ten k lists and a hundred m lists: id 113 goes into k3 and m13.
    snprintf(kbuf, sizeof kbuf, "k%ld", id % 10);
    snprintf(mbuf, sizeof mbuf, "m%ld", id % 100);
    std::string k = kbuf, m = mbuf;
    char ts[32];
    // Holds seconds, not days. For n = 10000 the divisor is 334, so the last id lands 2586826
    // seconds after the start, just under 30 days.
    long day = id * 86400L / (n / 30 + 1);  // spread over about a month
    struct tm t;
    (void)plat_gmtime(1767225600LL + day, &t);
    strftime(ts, sizeof ts, "%Y-%m-%dT%H:%M:%SZ", &t);
    store += std::to_string(id) + "|" + ts + "|all " + k + " " + m + "|value number " +
             std::to_string(id) + "\n";
    // Ids are added in rising order, so each list comes out sorted.
    for (const std::string &key : {std::string("all"), k, m})
      lists[key] += std::to_string(id) + "\n";
    // Deleted ids stay in the store and the lists; only this file marks them. They all end in 00
    // or 50, so the m lists queried below hold none.
    if (id % 50 == 0) tomb += std::to_string(id) + "|2026-01-01T00:00:00Z|0000000000000000\n";
  }
  if (!write_whole(bi->dir + "/store", store) || !write_whole(bi->dir + "/off", off) ||
      !write_whole(bi->dir + "/tomb", tomb) ||
      !write_whole(bi->dir + "/next_id", std::to_string(n + 1) + "\n"))
    return nullptr;
  for (const auto &[key, ids] : lists) {
    char path[4096];
    if (post_path(bi->dir.c_str(), key.c_str(), 1, path, sizeof path) != 0) return nullptr;
    if (!write_whole(path, ids)) return nullptr;
  }
  // Opened last, when all the files are in place.
  if (oru_open(&bi->h, bi->dir.c_str()) != 0) return nullptr;
  return bi;
}

// A failed build leaves the slot empty, so the next call for that size tries again. Callers must
// return on null; the run is already marked as skipped.
BenchIndex *index_of(benchmark::State &state) {
  static std::map<long, std::unique_ptr<BenchIndex>> cache;
  long n = state.range(0);
  auto &slot = cache[n];
  if (!slot) slot = build(n);
  if (!slot) state.SkipWithError("could not build the index");
  return slot.get();
}

int count_id(long, void *user) {
  ++*static_cast<long *>(user);
  return 0;
}

void BM_Put(benchmark::State &state) {
  BenchIndex *bi = index_of(state);
  if (!bi) return;
  long i = 0;
  for (auto _ : state) {
    // The counter gives each put within one call a different value.
    std::string v = "bench put " + std::to_string(state.range(0)) + " " + std::to_string(i++);
    long id = oru_put(&bi->h, "all k1 fresh", v.c_str());
    if (id <= 0) state.SkipWithError("put failed");
    benchmark::DoNotOptimize(id);
  }
}

void run_query(benchmark::State &state, std::vector<const char *> keys, int any) {
  BenchIndex *bi = index_of(state);
  if (!bi) return;
  for (auto _ : state) {
    long n = 0;
    if (oru_get(&bi->h, keys.data(), (int)keys.size(), any, count_id, &n) != 0)
      state.SkipWithError("query failed");
    benchmark::DoNotOptimize(n);
  }
}

void BM_QueryAll(benchmark::State &state) {
  // Every id in m13 is also in k3, so of the 10000 built records 100 match.
  run_query(state, {"k3", "m13"}, 0);
}
void BM_QueryAny(benchmark::State &state) {
  // The three lists share no id, so 10000 built records give 300 matches.
  run_query(state, {"m3", "m4", "m5"}, 1);
}

int count_row(long, const char *, const char *, const char *, void *user) {
  ++*static_cast<long *>(user);
  return 0;
}

void BM_Timeline(benchmark::State &state) {
  BenchIndex *bi = index_of(state);
  if (!bi) return;
  for (auto _ : state) {
    long n = 0;
    if (oru_timeline(&bi->h, 0, 500, nullptr, nullptr, count_row, &n) != 0)
      state.SkipWithError("timeline failed");
    benchmark::DoNotOptimize(n);
  }
}

// The same without "off": one walk of the store.
void BM_TimelineWalk(benchmark::State &state) {
  BenchIndex *bi = index_of(state);
  if (!bi) return;
  // Other benchmarks use the same folder, so the file is only renamed and is put back after the
  // loop. The timeline call is the same as in BM_Timeline, which leaves the missing file as the
  // difference between the two.
  std::string off = bi->dir + "/off", kept = bi->dir + "/off.kept";
  if (oru_rename(off.c_str(), kept.c_str()) != 0) {
    state.SkipWithError("could not move off aside");
    return;
  }
  for (auto _ : state) {
    long n = 0;
    if (oru_timeline(&bi->h, 0, 500, nullptr, nullptr, count_row, &n) != 0)
      state.SkipWithError("timeline failed");
    benchmark::DoNotOptimize(n);
  }
  (void)oru_rename(kept.c_str(), off.c_str());
}

int count_tag(const char *, long, void *user) {
  ++*static_cast<long *>(user);
  return 0;
}

void BM_Tags(benchmark::State &state) {
  BenchIndex *bi = index_of(state);
  if (!bi) return;
  for (auto _ : state) {
    long n = 0;
    if (oru_tags(&bi->h, count_tag, &n) != 0) state.SkipWithError("tags failed");
    benchmark::DoNotOptimize(n);
  }
}

}  // namespace

// Benchmarks run in the order registered by default, so the later ones see an index that already
// holds the records put here.
BENCHMARK(BM_Put)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryAll)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryAny)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Timeline)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimelineWalk)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tags)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
