// Tombstone and key-tombstone lookups at scale: a single tomb_contains (one
// read of the file) against a TombSet loaded once per operation, and the
// cost of that load. "tomb" holds 100 000 lines, every other id deleted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "history/kfile.h"
#include "platform/platform.h"
#include "history/tomb.h"

namespace {

constexpr long kEntries = 100000;

// A scratch index folder with "tomb" and "ktomb" filled once per process.
class Fixture {
 public:
  Fixture() {
    char base[4096];
    if (plat_tmp_dir(base, sizeof base) != 0) snprintf(base, sizeof base, "/tmp");
    dir_ = std::string(base) + "/oru-history-bench-" + std::to_string(plat_getpid());
    if (plat_mkdir(dir_.c_str()) != 0) abort();
    std::string tomb, ktomb;
    char line[128];
    for (long i = 0; i < kEntries; ++i) {
      long id = 2 * i + 1;
      snprintf(line, sizeof line, "%ld|2026-03-01T09:00:00Z|%016lx\n", id,
               static_cast<unsigned long>(id) * 0x9e3779b97f4a7c15UL);
      tomb += line;
      snprintf(line, sizeof line, "%ld|2026-03-01T09:00:00Z|%016lx|key%ld\n", id,
               static_cast<unsigned long>(id), i % 50);
      ktomb += line;
    }
    write(dir_ + "/tomb", tomb);
    write(dir_ + "/ktomb", ktomb);
  }
  ~Fixture() {
    plat_remove((dir_ + "/tomb").c_str());
    plat_remove((dir_ + "/ktomb").c_str());
    plat_rmdir(dir_.c_str());
  }
  const char *dir() const { return dir_.c_str(); }

 private:
  static void write(const std::string &path, const std::string &bytes) {
    FILE *f = plat_fopen(path.c_str(), "wb");
    if (!f || plat_fwrite(bytes.data(), bytes.size(), f) != bytes.size() || plat_fclose(f) != 0)
      abort();
  }
  std::string dir_;
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

// One question answered from the file: the cost a scan would pay per record.
void BM_TombContainsFile(benchmark::State &state) {
  const char *dir = fixture().dir();
  long id = 2 * kEntries;  // not deleted: the whole file is read
  for (auto _ : state) benchmark::DoNotOptimize(tomb_contains(dir, id));
}
BENCHMARK(BM_TombContainsFile)->Unit(benchmark::kMillisecond);

// Loading the set: paid once per operation.
void BM_TombSetLoad(benchmark::State &state) {
  const char *dir = fixture().dir();
  for (auto _ : state) {
    TombSet set;
    if (set.load(dir) != 0) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(set.size());
  }
}
BENCHMARK(BM_TombSetLoad)->Unit(benchmark::kMillisecond);

// A scan of 200 000 records against the loaded set.
void BM_TombSetScan(benchmark::State &state) {
  TombSet set;
  if (set.load(fixture().dir()) != 0) state.SkipWithError("load failed");
  for (auto _ : state) {
    long dead = 0;
    for (long id = 1; id <= 2 * kEntries; ++id) dead += set.contains(id);
    benchmark::DoNotOptimize(dead);
  }
  state.SetItemsProcessed(state.iterations() * 2 * kEntries);
}
BENCHMARK(BM_TombSetScan)->Unit(benchmark::kMillisecond);

void BM_KtombContainsFile(benchmark::State &state) {
  const char *dir = fixture().dir();
  for (auto _ : state) benchmark::DoNotOptimize(ktomb_contains(dir, 2 * kEntries, "key1"));
}
BENCHMARK(BM_KtombContainsFile)->Unit(benchmark::kMillisecond);

void BM_KfileSetLoadAndScan(benchmark::State &state) {
  const char *dir = fixture().dir();
  for (auto _ : state) {
    KfileSet set;
    if (set.load(dir, "ktomb") != 0) state.SkipWithError("load failed");
    long hidden = 0;
    for (long id = 1; id <= 2 * kEntries; ++id) hidden += set.contains_encoded(id, "key7");
    benchmark::DoNotOptimize(hidden);
  }
}
BENCHMARK(BM_KfileSetLoadAndScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
