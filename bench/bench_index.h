// A generated index for the benchmarks: n records under keys from a pool of 1000, every tenth
// one deleted, written straight to the files (building it through puts would cost far more
// than what is measured).
#pragma once

#include <cstdio>
#include <string>

#include "upkeep/compact.h"
#include "base/format.h"
#include "platform/platform.h"
#include "store/store.h"

namespace oru_bench {

inline std::string scratch_dir(const char *tag) {
  char tmp[oru_fmt::PATH_BUF];
  if (plat_tmp_dir(tmp, sizeof tmp) != 0) return "";
  unsigned char r[8];
  if (plat_random(r, sizeof r) != 0) return "";
  char name[64];
  snprintf(name, sizeof name, "/oru-bench-%.16s-%02x%02x%02x%02x%02x%02x%02x%02x", tag, r[0], r[1],
           r[2], r[3], r[4], r[5], r[6], r[7]);
  std::string path = std::string(tmp) + name;
  return plat_mkdir(path.c_str()) == 0 ? path : "";
}

inline bool write_whole(const std::string &path, const std::string &bytes) {
  FILE *f = plat_fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = plat_fwrite(bytes.data(), bytes.size(), f) == bytes.size();
  return plat_fclose(f) == 0 && ok;
}

struct GeneratedIndex {
  std::string dir, store, tomb;
};

// Deterministic contents: the same index on every run.
inline GeneratedIndex generate(const char *tag, long n) {
  GeneratedIndex g;
  g.dir = scratch_dir(tag);
  unsigned long long s = 0x2545f4914f6cdd1dULL;
  auto next = [&s] {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(s >> 33);
  };
  char line[256];
  for (long id = 1; id <= n; ++id) {
    unsigned k1 = next() % 1000, k2 = next() % 1000, w = next() % 5000;
    snprintf(line, sizeof line,
             "%ld|2026-01-01T00:00:00Z|key%u tag%u|note %ld about word%u and more\n", id, k1, k2,
             id, w);
    g.store += line;
    if (id % 10 == 0) {
      snprintf(line, sizeof line, "%ld|2026-02-01T00:00:00Z|%016lx\n", id, id);
      g.tomb += line;
    }
  }
  snprintf(line, sizeof line, "%ld\n", n + 1);
  write_whole(g.dir + "/next_id", line);
  write_whole(g.dir + "/store", g.store);
  write_whole(g.dir + "/tomb", g.tomb);
  return g;
}

inline void remove_index(const GeneratedIndex &g) {
  if (!g.dir.empty()) (void)compact_rmtree(g.dir.c_str());
}

}  // namespace oru_bench
