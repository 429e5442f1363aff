// Folder sync with D devices of R records each through one shared folder: the seconds of each
// pass of each device, round by round. Rounds 1 to 3 spread every device's records (passes run
// in device order, so the first devices learn the last ones' records only in round 2, and take
// the bundles the others rewrote then in round 3); in round 4 nothing changed anywhere; in
// round 5 the first device changed 10 records before its pass.
//
//   build-bench/fold_sync_bench [--devices D] [--records R]     (defaults 10 and 10000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/oru.h"
#include "feed/feed.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "store/store.h"
#include "sync/sync.h"

namespace {

std::string scratch_dir() {
  char tmp[oru_fmt::PATH_BUF];
  if (plat_tmp_dir(tmp, sizeof tmp) != 0) return "";
  unsigned char r[8];
  if (plat_random(r, sizeof r) != 0) return "";
  char name[64];
  snprintf(name, sizeof name, "/oru-fold-bench-%02x%02x%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2],
           r[3], r[4], r[5], r[6], r[7]);
  std::string path = std::string(tmp) + name;
  return plat_mkdir(path.c_str()) == 0 ? path : "";
}

// Device d's records: R values of its own under keys from a pool of 500.
std::string device_stream(int d, long r) {
  std::string s;
  char line[256];
  unsigned long long st = 0x9e3779b97f4a7c15ULL * static_cast<unsigned long long>(d + 1);
  for (long i = 1; i <= r; ++i) {
    st = st * 6364136223846793005ULL + 1442695040888963407ULL;
    unsigned k = static_cast<unsigned>(st >> 33) % 500;
    snprintf(line, sizeof line, "A|2026-01-01T00:%02ld:%02ldZ|key%u dev%d|device %d note %ld\n",
             (i / 60) % 60, i % 60, k, d, d, i);
    s += line;
  }
  return s;
}

void quiet(const char *, size_t, void *) {}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
  int devices = 10;
  long records = 10000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--devices") == 0) devices = atoi(argv[i + 1]);
    if (strcmp(argv[i], "--records") == 0) records = atol(argv[i + 1]);
  }
  if (devices < 2 || records < 1) {
    fprintf(stderr, "usage: fold_sync_bench [--devices D (2 or more)] [--records R]\n");
    return 2;
  }
  std::string root = scratch_dir();
  if (root.empty()) return 1;
  std::string folder = root + "/shared";
  if (plat_mkdir(folder.c_str()) != 0) return 1;
  log_set_sink(quiet, nullptr);

  std::vector<std::unique_ptr<IndexHandle>> ix;
  for (int d = 0; d < devices; ++d) {
    auto h = std::make_unique<IndexHandle>();
    std::string dir = root + "/dev" + std::to_string(d);
    if (oru_open(h.get(), dir.c_str()) != 0) return 1;
    std::string s = device_stream(d, records);
    FILE *in = oru_tmpfile();
    if (!in || plat_fwrite(s.data(), s.size(), in) != s.size()) return 1;
    rewind(in);
    (void)feed_import_stream(h.get(), in, nullptr);
    plat_fclose(in);
    ix.push_back(std::move(h));
  }

  printf("folder sync: %d devices, %ld records each\n", devices, records);
  const char *rounds[] = {"first round", "spreading", "settling", "nothing changed",
                          "10 changes on device 0"};
  for (int round = 0; round < 5; ++round) {
    if (round == 4) {
      for (int k = 1; k <= 10; ++k) {
        std::string v = "changed note " + std::to_string(k);
        if (oru_put(ix[0].get(), "changed dev0", v.c_str()) <= 0) return 1;
      }
    }
    printf("round %d (%s):", round + 1, rounds[round]);
    double total = 0, worst = 0;
    for (int d = 0; d < devices; ++d) {
      auto t0 = std::chrono::steady_clock::now();
      int rc = sync_folder_once(ix[d].get(), folder.c_str());
      double s = seconds_since(t0);
      if (rc != 0) printf(" [device %d: result %d]", d, rc);
      printf(" %.3f", s);
      total += s;
      if (s > worst) worst = s;
    }
    printf("\n  mean %.3f s, slowest %.3f s per pass\n", total / devices, worst);
  }
  for (auto &h : ix) oru_close(h.get());
  log_set_sink(nullptr, nullptr);
  return 0;
}
