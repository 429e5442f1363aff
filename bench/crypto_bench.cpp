// Cost of the key derivation at the default parameters (64 MiB, 3 passes), which every secret
// value and encrypted document pays once to seal and once to open, and of the box that carries
// sync bundles.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "crypto/oru_crypto.h"

namespace {

void BM_DeriveKeyDefault(benchmark::State &state) {
  unsigned char key[32], salt[16] = {1, 2, 3};
  for (auto _ : state) {
    int rc = derive_key(key, "correct horse", 13, nullptr, 0, salt, oruc_default_kdf());
    if (rc != 0) state.SkipWithError("derivation failed");
    benchmark::DoNotOptimize(key);
  }
  oruc_wipe(key, sizeof key);
}
BENCHMARK(BM_DeriveKeyDefault)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SealKey(benchmark::State &state) {
  unsigned char key[32] = {9};
  std::vector<unsigned char> bundle(static_cast<size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    unsigned char *box = nullptr;
    size_t n = 0;
    if (oruc_seal_key(key, bundle.data(), bundle.size(), &box, &n) != 0) {
      state.SkipWithError("seal failed");
    }
    benchmark::DoNotOptimize(box);
    free(box);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SealKey)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
