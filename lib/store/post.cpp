#include "store/post.h"

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/format.h"
#include "base/key.h"
#include "base/num.h"
#include "platform/platform.h"

using namespace oru_fmt;

namespace {

// Next id of a list being read (lines read 63 bytes at a time, as num_id); lines that do not
// hold an id (1 to ID_MAX) are passed over, and so is a last line without its LF (its write was cut
// short: the id was never acknowledged). false at the end.
bool next_id(FILE *f, long *id) {
  char line[POST_READ];
  while (fgets(line, sizeof line, f)) {
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] != '\n' && feof(f)) return false;
    long v = num_id(line);
    if (v > 0) {
      *id = v;
      return true;
    }
  }
  return false;
}

// Whether the list's last line (complete, short, a positive number) holds an id below `id`, told
// from the last `take` bytes of a list of `size` bytes. Lists are ascending, so no line can then
// hold `id`. false also when that cannot be told; the list is then read through.
bool tail_id_below(const char *bytes, size_t take_n, long long size, long id) {
  long take = static_cast<long>(take_n);
  if (size < 2 || take < 1) return false;
  char tail[PLAT_TAIL_MAX + 1];
  memcpy(tail, bytes, static_cast<size_t>(take));
  if (tail[take - 1] != '\n') return false;
  long begin = take - 1;
  while (begin > 0 && tail[begin - 1] != '\n') begin--;
  if (begin == 0 && take < size) return false;  // the line is longer than the tail read
  tail[take - 1] = '\0';
  if (take - 1 - begin >= 62) return false;  // read in pieces by the list reader
  long long v = num_read(tail + begin);
  return v > 0 && v < id;
}

// Takes back ids that could not be written or forced: the list is cut to where they began
// (`start`), or removed when it began empty, as a list never exists empty; -1 (nothing written)
// leaves it alone. errno is kept.
void take_back(const char *path, long long start) {
  int saved = errno;
  if (start > 0) (void)plat_truncate(path, start);
  if (start == 0) (void)plat_remove(path);
  errno = saved;
}

// The usual way to add ids above every id of a list (a new record's): appended at once when the
// list is new or empty or its last line holds a smaller id, with one open. 0 appended (and
// forced as post_append forces; taken back when that fails), 1 when the list needs the careful
// way, -1 on failure (errno ENOENT: the list's folder is missing).
int append_above(const char *path, const char *bytes, size_t n, long first) {
  long long start = -1;
  int r = plat_append_if(
      path, bytes, n, &start,
      [](const char *tail, size_t take, long long size, void *user) {
        return size == 0 || tail_id_below(tail, take, size, *static_cast<long *>(user));
      },
      &first);
  if (r < 0 && start == 0) take_back(path, 0);  // an append that failed was cut back already
  if (r != 0) return r;
  if (plat_sync_path(path) == 0) return 0;
  take_back(path, start);
  return -1;
}

// Copies the list in `src` to a staging file beside it, with `id` added (add) or removed,
// and replaces the list. 0 or -1 (list unchanged).
int rewrite(const char *path, FILE *src, long id, bool add) {
  char staging[PATH_BUF];
  if (post_staging_path(path, staging, sizeof staging) != 0) return -1;
  StagedFile sf;
  if (sf.open(staging, path) != 0) return -1;
  rewind(src);
  long v;
  long kept = 0;
  bool placed = !add, found = false;
  while (next_id(src, &v)) {
    if (v == id) {
      found = true;
      continue;
    }
    if (!placed && v > id) {
      if (plat_fprintf(sf.file(), POST_LINE, id) != 0) return -1;
      placed = true;
      kept++;
    }
    if (plat_fprintf(sf.file(), POST_LINE, v) != 0) return -1;
    kept++;
  }
  if (ferror(src)) return -1;
  if (!placed) {
    if (plat_fprintf(sf.file(), POST_LINE, id) != 0) return -1;
    kept++;
  }
  if (!add && !found) {
    sf.abandon();  // nothing to remove: leave the list alone
    return 0;
  }
  if (kept == 0) return sf.commit_removal();  // a list never exists empty
  return sf.commit();
}

// Cuts a last line without its LF off the list (plat_cut_torn); a list left with nothing is
// removed, as a list never exists empty. 0 or -1.
int cut_torn(const char *path) {
  int r = plat_cut_torn(path);
  if (r < 0) return -1;
  if (r == 1) {
    PlatStat st;
    if (plat_stat(path, &st) == 0 && st.size == 0 && plat_remove(path) < 0) return -1;
  }
  return 0;
}

// Appends id lines to the list at path. A torn last line is closed first, so a new id is never
// glued onto it. Forced, so that a power loss cannot hide an acknowledged record from its key
// (batches defer this to one force per list); ids that cannot be forced are taken back. 0 or -1.
int append_lines(const char *path, const char *bytes, size_t n) {
  long long start = -1;
  if (plat_append(path, bytes, n, PLAT_APPEND_CUT_TORN, &start) != 0) {
    if (start == 0) take_back(path, 0);  // as in append_above
    return -1;
  }
  if (plat_sync_path(path) == 0) return 0;
  take_back(path, start);
  return -1;
}

}  // namespace

int post_staging_path(const char *list_path, char *buf, size_t size) {
  if (!list_path || !buf || size == 0) return -1;
  buf[0] = '\0';
  const char *slash = strrchr(list_path, '/');
  size_t dirlen = slash ? static_cast<size_t>(slash - list_path) + 1 : 0;
  size_t cap = size < PATH_BUF ? size : PATH_BUF;
  size_t need = dirlen + sizeof POST_STAGING;  // includes the NUL
  if (need > cap) return -1;
  memcpy(buf, list_path, dirlen);
  memcpy(buf + dirlen, POST_STAGING, sizeof POST_STAGING);
  return 0;
}

int post_path(const char *dir, const char *key, int create, char *buf, size_t size) {
  if (buf && size) buf[0] = '\0';
  if (!dir || !buf || size == 0) return -1;
  char enc[KEY_ENC_BUF], pre[KEY_FOLDER_BUF], name[KEY_NAME_BUF];
  if (!key || key_encode(key, enc, sizeof enc) != 0) return 1;
  if (key_file(enc, pre, sizeof pre, name, sizeof name) < 0) return 1;
  size_t cap = size < PATH_BUF ? size : PATH_BUF;
  int n = snprintf(buf, cap, POST_PATH, dir, pre, name);
  if (n < 0 || static_cast<size_t>(n) >= cap) {
    buf[0] = '\0';
    return -1;
  }
  if (create) {
    char d[PATH_BUF];
    // Usually both folders exist: one look at the inner one tells.
    snprintf(d, sizeof d, "%s/%s/%s", dir, IDX_DIR, pre);  // shorter than buf, so it fits
    if (plat_kind(d) == PLAT_DIR) return 0;
    snprintf(d, sizeof d, "%s/%s", dir, IDX_DIR);
    if (plat_mkdir(d) != 0) return -1;
    snprintf(d, sizeof d, "%s/%s/%s", dir, IDX_DIR, pre);
    if (plat_mkdir(d) != 0) return -1;
  }
  return 0;
}

namespace {

struct ExactName {
  const char *want;
  bool found;
};

// Whether the folder lists a file of exactly this name: a file system that folds case (or
// drops trailing dots) opens a look-alike under the name too, and that is another key's list.
bool listed_exactly(const char *folder, const char *name) {
  ExactName e{name, false};
  (void)plat_list_dir(
      folder,
      [](const char *n, int kind, void *user) {
        auto *x = static_cast<ExactName *>(user);
        if (kind == PLAT_FILE && strcmp(n, x->want) == 0) x->found = true;
        return x->found ? 1 : 0;
      },
      &e);
  return e.found;
}

// Whether names under idx/ fold case here: "IDX" then names the same folder.
bool folds_case(const char *dir) {
  char p[PATH_BUF];
  int n = snprintf(p, sizeof p, "%s/IDX", dir);
  return n > 0 && static_cast<size_t>(n) < sizeof p && plat_kind(p) == PLAT_DIR;
}

}  // namespace

int post_legacy_path(const char *dir, const char *key, char *buf, size_t size) {
  if (buf && size) buf[0] = '\0';
  char enc[KEY_ENC_BUF], pre[KEY_PREFIX_BUF];
  if (!dir || !buf || size == 0 || !key || key_encode(key, enc, sizeof enc) != 0) return 0;
  if (key_is_plain(enc) != 0 || key_prefix(enc, pre, sizeof pre) != 0) return 0;
  // On a file system that folds case, a key with letters beyond ASCII under its old name may
  // be another key's list (or both keys' at once): only a compaction sorts those out.
  bool ascii = true;
  for (const char *c = enc; *c; c++)
    if (static_cast<unsigned char>(*c) >= 0x80) ascii = false;
  if (!ascii && folds_case(dir)) return 0;
  char folder[PATH_BUF];
  int n = snprintf(folder, sizeof folder, "%s/%s/%s", dir, IDX_DIR, pre);
  if (n < 0 || static_cast<size_t>(n) >= sizeof folder) return 0;
  int m = snprintf(buf, size, "%s/%s", folder, enc);
  if (m < 0 || static_cast<size_t>(m) >= size || plat_kind(buf) != PLAT_FILE ||
      !listed_exactly(folder, enc)) {
    buf[0] = '\0';
    return 0;
  }
  return 1;
}

int post_adopt(const char *dir, const char *key) {
  char old[PATH_BUF];
  if (post_legacy_path(dir, key, old, sizeof old) != 1) return 0;
  char path[PATH_BUF];
  int r = post_path(dir, key, 1, path, sizeof path);
  if (r != 0) return r == 1 ? 0 : -1;
  // A list under both names: the old one came back through an older program; it is left for
  // a compaction, which files every record afresh.
  if (plat_kind(path) != PLAT_MISSING) return 0;
  return oru_rename(old, path) == 0 ? 0 : -1;
}

int post_append(const char *dir, const char *key, long id) {
  if (post_adopt(dir, key) != 0) return -1;
  char path[PATH_BUF];
  int r = post_path(dir, key, 1, path, sizeof path);
  if (r != 0) return r == 1 ? 0 : -1;
  char line[32];
  int n = snprintf(line, sizeof line, POST_LINE, id);
  return append_lines(path, line, static_cast<size_t>(n));
}

int post_insert(const char *dir, const char *key, long id) {
  if (post_adopt(dir, key) != 0) return -1;
  char path[PATH_BUF];
  // The list usually exists: its folders are made only when it does not.
  int r = post_path(dir, key, 0, path, sizeof path);
  if (r != 0) return r == 1 ? 0 : -1;
  // A new record's id is larger than every id of an ascending list: its last line tells, and
  // the id is appended with the same open.
  char line[32];
  size_t n = static_cast<size_t>(snprintf(line, sizeof line, POST_LINE, id));
  int a = append_above(path, line, n, id);
  if (a == 0) return 0;
  if (a < 0) {
    if (errno != ENOENT) return -1;
    r = post_path(dir, key, 1, path, sizeof path);
    if (r != 0) return r == 1 ? 0 : -1;
    return post_append(dir, key, id);
  }
  // The careful way: a last line cut short is cut away first (the caller holds the write
  // lock), so that neither the rewrite nor an append can make a line of it.
  if (cut_torn(path) < 0) return -1;
  FILE *f = plat_fopen(path, "rb");
  if (!f) return errno == ENOENT ? post_append(dir, key, id) : -1;
  long v, last = 0;
  bool any = false;
  while (next_id(f, &v)) {
    if (v == id) {
      fclose(f);
      return 0;
    }
    last = v;
    any = true;
  }
  if (ferror(f)) {
    fclose(f);
    return -1;
  }
  if (!any || last < id) {
    fclose(f);
    return post_append(dir, key, id);
  }
  int rc = rewrite(path, f, id, true);
  fclose(f);
  return rc;
}

int post_insert_many(const char *dir, const char *key, const long *ids, size_t n) {
  if (n == 0) return 0;
  if (n == 1) return post_insert(dir, key, ids[0]);
  if (post_adopt(dir, key) != 0) return -1;
  char path[PATH_BUF];
  int r = post_path(dir, key, 0, path, sizeof path);
  if (r != 0) return r == 1 ? 0 : -1;
  // The lines as post_insert would add them one by one; kept on the stack for a usual batch.
  char small[1024];
  char *buf = small;
  size_t cap = n * 21;
  if (cap > sizeof small) {
    buf = static_cast<char *>(malloc(cap));
    if (!buf) {
      for (size_t i = 0; i < n; i++)
        if (post_insert(dir, key, ids[i]) != 0) return -1;
      return 0;
    }
  }
  size_t len = 0;
  for (size_t i = 0; i < n; i++)
    len += static_cast<size_t>(snprintf(buf + len, cap - len, POST_LINE, ids[i]));
  auto done = [&](int rc) {
    if (buf != small) free(buf);
    return rc;
  };
  auto one_by_one = [&]() {
    for (size_t i = 0; i < n; i++)
      if (post_insert(dir, key, ids[i]) != 0) return done(-1);
    return done(0);
  };
  // As post_insert's usual case, for all the ids at once.
  int a = append_above(path, buf, len, ids[0]);
  if (a == 0) return done(0);
  if (a == 1) return one_by_one();
  if (errno != ENOENT) return done(-1);
  r = post_path(dir, key, 1, path, sizeof path);
  if (r != 0) return done(r == 1 ? 0 : -1);
  // A new list in a new folder: as post_append, once.
  return done(append_lines(path, buf, len));
}

int post_remove(const char *dir, const char *key, long id) {
  if (post_adopt(dir, key) != 0) return -1;
  char path[PATH_BUF];
  int r = post_path(dir, key, 0, path, sizeof path);
  if (r != 0) return r == 1 ? 0 : -1;
  if (cut_torn(path) < 0) return -1;
  FILE *f = plat_fopen(path, "rb");
  if (!f) return errno == ENOENT ? 0 : -1;
  int rc = rewrite(path, f, id, false);
  fclose(f);
  return rc;
}

int post_remove_many(const char *dir, const char *key, const std::vector<long> &ids) {
  if (ids.empty()) return 0;
  char path[PATH_BUF];
  int r = post_path(dir, key, 0, path, sizeof path);
  if (r != 0) return r == 1 ? 0 : -1;
  FILE *src = plat_fopen(path, "rb");
  if (!src) return errno == ENOENT ? 0 : -1;
  char staging[PATH_BUF];
  if (post_staging_path(path, staging, sizeof staging) != 0) {
    fclose(src);
    return -1;
  }
  // As post_remove's rewrite, for all the ids in one pass.
  int rc = [&] {
    StagedFile sf;
    if (sf.open(staging, path) != 0) return -1;
    long v;
    long kept = 0;
    bool found = false;
    while (next_id(src, &v)) {
      if (std::binary_search(ids.begin(), ids.end(), v)) {
        found = true;
        continue;
      }
      if (plat_fprintf(sf.file(), POST_LINE, v) != 0) return -1;
      kept++;
    }
    if (ferror(src)) return -1;
    if (!found) {
      sf.abandon();
      return 0;
    }
    if (kept == 0) return sf.commit_removal();
    return sf.commit();
  }();
  fclose(src);
  return rc;
}

int post_open(const char *dir, const char *key, PostCursor *c) {
  if (!c) return -1;
  c->file = nullptr;
  c->id = 0;
  c->has = 0;
  char path[PATH_BUF];
  int r = post_path(dir, key, 0, path, sizeof path);
  if (r != 0) return r == 1 ? 0 : -1;
  c->file = plat_fopen(path, "rb");
  if (!c->file && errno == ENOENT && post_legacy_path(dir, key, path, sizeof path) == 1)
    c->file = plat_fopen(path, "rb");  // not moved yet: readers take no lock
  if (c->file) post_next(c);
  return 0;
}

int post_next(PostCursor *c) {
  if (!c) return 0;
  long v;
  if (c->file && next_id(c->file, &v)) {
    c->id = v;
    c->has = 1;
  } else {
    c->has = 0;
  }
  return 0;
}

void post_close(PostCursor *c) {
  if (!c) return;
  if (c->file) fclose(c->file);
  c->file = nullptr;
  c->has = 0;
}
