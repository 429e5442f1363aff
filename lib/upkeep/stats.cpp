// Statistics of an index: counts of live records, keys in use and deleted records.

#include "upkeep/stats.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/num.h"
#include "platform/platform.h"
#include "store/store.h"
#include "history/tomb.h"

namespace {

using namespace oru_fmt;

// Opens dir/name for reading. 1 with *f, 0 when the file does not exist, -1 otherwise.
int open_read(const char *dir, const char *name, FILE **f) {
  char path[PATH_BUF];
  *f = nullptr;
  if (store_path(dir, name, path, sizeof path) != 0) return -1;
  *f = plat_fopen(path, "rb");
  if (*f) return 1;
  return plat_kind(path) == PLAT_MISSING ? 0 : -1;
}

// Reads every line of f (over-long ones skipped) and hands its leading number to fn.
// 0 at the end, -1 on a read error or a failed close (f is closed either way).
template <typename Fn>
int each_leading_id(FILE *f, Fn fn) {
  std::vector<char> buf(LINE_BUF);
  int rc = 0;
  for (;;) {
    int r = store_read_line(buf.data(), buf.size(), f);
    if (r == 0) break;
    if (r < 0) continue;  // longer than any line we write: not a line of ours
    if (fn(num_id(buf.data())) != 0) {
      rc = -1;
      break;
    }
  }
  if (ferror(f)) rc = -1;
  if (plat_fclose(f) != 0) rc = -1;
  return rc;
}

struct CountDir {
  const char *idx;
  const TombSet *dead;
  std::string folder;  // the prefix folder being listed
  long count;
};

// Whether a posting list names a record that is not deleted: a list whose records are all
// deleted stays on disk until a compaction, but its key is no longer in use.
bool list_has_live(const char *path, const TombSet &dead) {
  FILE *f = plat_fopen(path, "rb");
  if (!f) return false;
  bool live = false;
  (void)each_leading_id(f, [&](long id) {
    if (id > 0 && !dead.contains(id)) live = true;
    return live ? 1 : 0;
  });
  return live;
}

int count_list(const char *name, int, void *user) {
  auto *c = static_cast<CountDir *>(user);
  if (name[0] == '.') return 0;
  char path[PATH_BUF];
  if (store_path(c->folder.c_str(), name, path, sizeof path) == 0 && list_has_live(path, *c->dead))
    ++c->count;
  return 0;
}

int count_prefix(const char *name, int kind, void *user) {
  auto *c = static_cast<CountDir *>(user);
  if (name[0] == '.' || kind != PLAT_DIR) return 0;
  char path[PATH_BUF];
  if (store_path(c->idx, name, path, sizeof path) != 0) return 0;
  c->folder = path;
  (void)plat_list_dir(path, count_list, c);
  return 0;
}

}  // namespace

int oru_count_live(const char *dir, long *count) {
  *count = 0;
  if (!dir) return -1;
  TombSet dead;
  if (dead.load(dir) != 0) return -1;
  FILE *f = nullptr;
  int o = open_read(dir, STORE_FILE, &f);
  if (o <= 0) return o;
  long last = 0, live = 0;
  // A record's further value lines follow its first line with the same id: count ids, not lines.
  int rc = each_leading_id(f, [&](long id) {
    if (id <= 0 || id <= last) return 0;
    if (!dead.contains(id)) ++live;
    last = id;
    return 0;
  });
  if (rc != 0) return -1;
  *count = live;
  return 0;
}

int stats_count_keys(const char *dir, long *count) {
  *count = 0;
  if (!dir) return -1;
  char idx[PATH_BUF];
  if (store_path(dir, IDX_DIR, idx, sizeof idx) != 0) return -1;
  TombSet dead;
  if (dead.load(dir) != 0) return -1;
  CountDir c{idx, &dead, {}, 0};
  if (plat_list_dir(idx, count_prefix, &c) != 0) return -1;
  *count = c.count;
  return 0;
}

int stats_count_ids(const char *dir, long *count) {
  *count = 0;
  if (!dir) return -1;
  FILE *f = nullptr;
  int o = open_read(dir, TOMB_FILE, &f);
  if (o <= 0) return o;
  long prev = 0, n = 0;
  // A delete repeated at once (say by a key-wide delete) counts once.
  int rc = each_leading_id(f, [&](long id) {
    if (id <= 0) return 0;
    if (id != prev) ++n;
    prev = id;
    return 0;
  });
  if (rc != 0) return -1;
  *count = n;
  return 0;
}

int oru_stats(const char *dir, FILE *out) {
  if (!out) return -1;
  long live = 0, keys = 0, deleted = 0;
  if (oru_count_live(dir, &live) != 0 || stats_count_keys(dir, &keys) != 0 ||
      stats_count_ids(dir, &deleted) != 0)
    return -1;
  if (plat_fprintf(out, STATS_RECORDS, live) < 0 || plat_fprintf(out, STATS_KEYS, keys) < 0 ||
      plat_fprintf(out, STATS_DELETED, deleted) < 0)
    return -1;
  return 0;
}
