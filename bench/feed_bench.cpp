// Export and import of whole indexes: writing the stream of an index, and
// applying a stream to an empty index and to one that already holds it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "upkeep/compact.h"
#include "feed/feed.h"
#include "base/format.h"
#include "platform/log.h"
#include "engine/oru.h"
#include "platform/platform.h"
#include "store/store.h"

namespace {

// Times writing an index out as a text stream and applying such streams, at 10000 and 100000
// records. One generated stream is the common input: it is wrapped in a temporary file, passed to
// import_run, and the returned count is checked against the number of records. The export run and
// the run into a holder share one filled index per size, while the other two build a new scratch
// folder for each pass, with setup and cleanup kept off the clock. This helper names such a folder
// from eight random bytes and returns an empty string if a step fails.
std::string scratch_dir() {
  char tmp[oru_fmt::PATH_BUF];
  if (plat_tmp_dir(tmp, sizeof tmp) != 0) return "";
  unsigned char r[8];
  if (plat_random(r, sizeof r) != 0) return "";
  char name[64];
  snprintf(name, sizeof name, "/oru-feed-bench-%02x%02x%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2],
           r[3], r[4], r[5], r[6], r[7]);
  std::string path = std::string(tmp) + name;
  return plat_mkdir(path.c_str()) == 0 ? path : "";
}

// A deterministic stream of n records under keys from a pool of 1000, with
// one delete per hundred records. (Key attachments are left out: each one
// that adds a key rewrites the whole store, which is the record engine's
// cost, not the stream's.)
std::string make_stream(long n) {
  // The number i is part of every value, so no two records share a value and each delete line
  // names one record by its content hash.
  std::string s;
  unsigned long long st = 0x2545f4914f6cdd1dULL;
  auto next = [&st] {
    // The seed is fixed, so each call gives the same bytes for the same n. The shift keeps the
    // upper 31 bits of the state.
    st = st * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(st >> 33);
  };
  char line[256];
  std::string tail;
  for (long i = 1; i <= n; ++i) {
    unsigned k1 = next() % 1000, k2 = next() % 1000, w = next() % 5000;
    snprintf(line, sizeof line, "note %ld about word%u and more", i, w);
    std::string value = line;
    snprintf(line, sizeof line, "A|2026-01-01T00:00:00Z|key%u tag%u|%s\n", k1, k2, value.c_str());
    s += line;
    // For n = 10000 this adds 100 delete lines. They are gathered in tail and end up behind all
    // the adds, with a later time, so a delete comes after the record it names.
    if (i % 100 == 0) {
      char h[17];
      content_hash(value.c_str(), h);
      snprintf(line, sizeof line, "D|2026-02-01T00:00:00Z|%s\n", h);
      tail += line;
    }
  }
  return s + tail;
}

// Rewinds the file so that the reader starts at the first byte. The caller closes it; the result
// is null when no temporary file could be made.
FILE *stream_file(const std::string &bytes) {
  FILE *f = oru_tmpfile();
  if (!f) return nullptr;
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  return f;
}

void quiet(const char *, size_t, void *) {}

// Owns the folder on disk and removes it when destroyed, which for cached entries is at program
// exit.
struct Filled {
  std::string dir;
  std::string stream;
  ~Filled() {
    if (!dir.empty()) (void)compact_rmtree(dir.c_str());
  }
};

// One index per size, filled by an import, kept for the whole run.
Filled &filled(long n) {
  static std::map<long, Filled> cache;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  // The entry is created inside the map and filled through the reference. A temporary copied in
  // would delete the folder in its destructor. References to map elements stay valid when other
  // sizes are added.
  Filled &f = cache[n];
  f.stream = make_stream(n);
  f.dir = scratch_dir();
  IndexHandle h{};
  if (oru_open(&h, f.dir.c_str()) == 0) {
    FILE *in = stream_file(f.stream);
    if (in) {
      (void)import_run(&h, in, nullptr, nullptr);
      fclose(in);
    }
    oru_close(&h);
  }
  return f;
}

// The index is opened once before the loop, so a pass covers creating a temporary file, the export
// and closing the file. The position after writing gives the stream size, and the last pass
// supplies the counter.
void BM_Export(benchmark::State &state) {
  log_set_sink(quiet, nullptr);
  Filled &f = filled(state.range(0));
  IndexHandle h{};
  if (oru_open(&h, f.dir.c_str()) != 0) {
    state.SkipWithError("cannot open the index");
    return;
  }
  long bytes = 0;
  for (auto _ : state) {
    FILE *out = oru_tmpfile();
    (void)feed_export(&h, out);
    bytes = ftell(out);
    fclose(out);
  }
  oru_close(&h);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["stream_bytes"] = static_cast<double>(bytes);
  log_set_sink(nullptr, nullptr);
}

// An import fills the index, so each pass needs a new folder and handle. Only import_run is on the
// clock.
void BM_ImportIntoEmpty(benchmark::State &state) {
  log_set_sink(quiet, nullptr);
  std::string stream = make_stream(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = scratch_dir();
    IndexHandle h{};
    bool ok = oru_open(&h, dir.c_str()) == 0;
    FILE *in = stream_file(stream);
    state.ResumeTiming();
    long n = ok && in ? import_run(&h, in, nullptr, nullptr) : -1;
    state.PauseTiming();
    // A lower bound, since the stream also has delete lines: 10000 records make 10100 lines. The
    // -1 of a failed setup is caught here too.
    if (n < state.range(0)) state.SkipWithError("records went missing");
    if (in) fclose(in);
    oru_close(&h);
    (void)compact_rmtree(dir.c_str());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  log_set_sink(nullptr, nullptr);
}

// Applies the very stream the index was filled from. The index is reused between passes, but each
// pass needs its own input file because the import reads it through.
void BM_ImportIntoHolder(benchmark::State &state) {
  log_set_sink(quiet, nullptr);
  Filled &f = filled(state.range(0));
  IndexHandle h{};
  if (oru_open(&h, f.dir.c_str()) != 0) {
    state.SkipWithError("cannot open the index");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    FILE *in = stream_file(f.stream);
    state.ResumeTiming();
    long n = in ? import_run(&h, in, nullptr, nullptr) : -1;
    state.PauseTiming();
    if (n < state.range(0)) state.SkipWithError("records went missing");
    if (in) fclose(in);
    state.ResumeTiming();
  }
  oru_close(&h);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  log_set_sink(nullptr, nullptr);
}

// The stream of an index that holds it, with one record line in a hundred changed (a new
// value): an exchange where a little changed. Each size runs once, on a fresh copy.
void BM_ImportOnePercentChanged(benchmark::State &state) {
  log_set_sink(quiet, nullptr);
  const long n_records = state.range(0);
  std::string base = make_stream(n_records);
  std::string changed;
  long line = 0;
  // Relies on every line ending in a newline, which make_stream ensures; find then succeeds for
  // each line and p moves past it.
  for (size_t p = 0; p < base.size();) {
    size_t e = base.find('\n', p);
    std::string l = base.substr(p, e - p);
    // The counter moves only on add lines, because && stops early on deletes. Records 100, 200 and
    // so on get the suffix at the end of the line, which is the value field. Those are the records
    // the delete lines name, and these lines still carry the hashes of the unchanged values.
    if (l.compare(0, 2, "A|") == 0 && ++line % 100 == 0) l += " changed";
    changed += l + "\n";
    p = e + 1;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = scratch_dir();
    IndexHandle h{};
    bool ok = oru_open(&h, dir.c_str()) == 0;
    FILE *first = stream_file(base);
    // The unchanged stream goes in while the clock is stopped, so the time covers only the second
    // import.
    if (ok && first) (void)import_run(&h, first, nullptr, nullptr);
    if (first) fclose(first);
    FILE *in = stream_file(changed);
    state.ResumeTiming();
    long n = ok && in ? import_run(&h, in, nullptr, nullptr) : -1;
    state.PauseTiming();
    if (n < n_records) state.SkipWithError("records went missing");
    if (in) fclose(in);
    oru_close(&h);
    (void)compact_rmtree(dir.c_str());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n_records);
  log_set_sink(nullptr, nullptr);
}

BENCHMARK(BM_Export)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportOnePercentChanged)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ImportIntoEmpty)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// Uses the index cached by BM_Export if that ran earlier in the process, and otherwise builds it
// before its timed loop.
BENCHMARK(BM_ImportIntoHolder)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
