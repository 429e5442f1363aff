// Bundles at scale: making the framed bundle of an index (export stream, read-back, CRC-32),
// applying a bundle whose document section is large (parsed in place), and the CRC-32 alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_index.h"
#include "platform/log.h"
#include "engine/oru.h"
#include "sync/sync.h"

namespace {

void quiet(const char *, size_t, void *) {}

void BM_ExportFramed(benchmark::State &state) {
  log_set_sink(quiet, nullptr);
  oru_bench::GeneratedIndex g = oru_bench::generate("sync", state.range(0));
  IndexHandle h{};
  if (g.dir.empty() || oru_open(&h, g.dir.c_str()) != 0) {
    state.SkipWithError("no index");
    return;
  }
  unsigned char tag[16] = {};
  size_t bytes = 0;
  for (auto _ : state) {
    unsigned char *f = nullptr;
    size_t n = 0;
    if (sync_export_framed(&h, tag, 1, &f, &n) != 0) {
      state.SkipWithError("export failed");
      break;
    }
    bytes = n;
    free(f);
  }
  state.counters["bundle_bytes"] = static_cast<double>(bytes);
  oru_close(&h);
  oru_bench::remove_index(g);
  log_set_sink(nullptr, nullptr);
}
BENCHMARK(BM_ExportFramed)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A LAN exchange between two devices that already hold the same records: each side seals its
// bundle (Seal) and applies the other's, which is the same bundle as last time (ApplyAgain).
void BM_LanSameBundle(benchmark::State &state, bool apply) {
  log_set_sink(quiet, nullptr);
  oru_bench::GeneratedIndex g = oru_bench::generate("lan", state.range(0));
  std::string peer = oru_bench::scratch_dir("lanpeer");
  IndexHandle h{}, p{};
  const char *token = "bench token";
  unsigned char *b = nullptr;
  size_t n = 0;
  if (g.dir.empty() || peer.empty() || oru_open(&h, g.dir.c_str()) != 0 ||
      oru_open(&p, peer.c_str()) != 0 || sync_export_sealed(&h, token, &b, &n) != 0 ||
      sync_import_sealed(&p, token, b, n) != 0) {
    state.SkipWithError("no index");
    return;
  }
  for (auto _ : state) {
    if (apply) {
      if (sync_import_sealed(&p, token, b, n) != 0) state.SkipWithError("apply failed");
    } else {
      unsigned char *mine = nullptr;
      size_t len = 0;
      if (sync_export_sealed(&p, token, &mine, &len) != 0) state.SkipWithError("seal failed");
      free(mine);
    }
  }
  state.counters["bundle_bytes"] = static_cast<double>(n);
  free(b);
  oru_close(&h);
  oru_close(&p);
  oru_bench::remove_index(g);
  (void)compact_rmtree(peer.c_str());
  log_set_sink(nullptr, nullptr);
}
BENCHMARK_CAPTURE(BM_LanSameBundle, Seal, false)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LanSameBundle, ApplyAgain, true)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// One document of the given MiB behind the mark, applied to a fresh index each time.
void BM_ImportDocumentSection(benchmark::State &state) {
  log_set_sink(quiet, nullptr);
  size_t size = static_cast<size_t>(state.range(0)) << 20;
  std::string bundle =
      "\x01"
      "B|blobs/big.bin|" +
      std::to_string(size) + "\n";
  bundle.append(size, 'd');
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = oru_bench::scratch_dir("syncdoc");
    IndexHandle h{};
    bool ok = !dir.empty() && oru_open(&h, dir.c_str()) == 0;
    state.ResumeTiming();
    if (!ok || sync_import_plain(&h, reinterpret_cast<const unsigned char *>(bundle.data()),
                                 bundle.size()) != 0) {
      state.SkipWithError("import failed");
      break;
    }
    state.PauseTiming();
    oru_close(&h);
    (void)compact_rmtree(dir.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bundle.size()));
  log_set_sink(nullptr, nullptr);
}
BENCHMARK(BM_ImportDocumentSection)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_Crc32(benchmark::State &state) {
  std::string data(static_cast<size_t>(state.range(0)) << 20, 'c');
  for (auto _ : state) benchmark::DoNotOptimize(sync_crc32(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Crc32)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
