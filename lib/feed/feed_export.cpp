// The export stream writer: documents, edit log, live records, then deletes,
// key removals and key attachments, in the order the reader relies on.
#include <cstring>
#include <exception>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "store/docref.h"
#include "history/edits.h"
#include "feed/feed.h"
#include "base/format.h"
#include "base/num.h"
#include "base/quote.h"
#include "history/kfile.h"
#include "platform/log.h"
#include "engine/oru.h"
#include "platform/platform.h"
#include "history/slots.h"
#include "store/store.h"
#include "history/tomb.h"

namespace {

constexpr size_t kTs = 24;
constexpr const char *kSealedRef = oru_fmt::SECRET_DOC_MARK;
constexpr const char *kBlobDir = oru_fmt::DOC_DIR;
constexpr const char *kBlobPrefix = oru_fmt::DOC_REF_PREFIX;

enum MultiMode { kNoMulti, kMultiLoaded, kMultiPerLine };

struct ExportState {
  IndexHandle *h = nullptr;
  FILE *out = nullptr;
  int have_ktombs = 0;  // "ktomb" exists and is not empty
  int have_sts = 0;     // "sts" exists and is not empty
  MultiMode multi_mode = kNoMulti;
  std::unordered_set<long> multi;               // ids owning several store lines
  std::unordered_map<long, std::string> first;  // their first values, as the scan meets them
  TombSet tombs;
  bool tombs_loaded = false;
  KfileSet ktombs;
  bool ktombs_loaded = false;
};

// ---- document references ------------------------------------------------------

struct RefList {
  std::unordered_set<std::string> names;
  bool full = false;  // growth failed: later references are left out
};

int blobrefs_line(long, const char *, const char *, const char *value, void *user) {
  auto *refs = static_cast<RefList *>(user);
  if (strncmp(value, kSealedRef, strlen(kSealedRef)) == 0) value += strlen(kSealedRef);
  if (strncmp(value, kBlobPrefix, strlen(kBlobPrefix)) != 0) return 0;
  try {
    refs->names.emplace(value + strlen(kBlobPrefix));
  } catch (const std::exception &) {
    refs->full = true;
    return 1;
  }
  return 0;
}

// ---- document section -----------------------------------------------------------

struct BlobWalk {
  IndexHandle *h;
  FILE *out;
  unsigned long cap;
  const RefList *refs;
  unsigned long long sent;
  long capped;
  long unreferenced;
};

// Copies exactly size bytes of f to out. A file that shrank meanwhile is
// padded with zero bytes, so the stream stays in step with its "B" line.
void copy_exact(FILE *f, long long size, FILE *out) {
  char buf[oru_fmt::kFeedChunk];
  long long left = size;
  while (left > 0) {
    size_t want = left < (long long)sizeof buf ? (size_t)left : sizeof buf;
    size_t got = fread(buf, 1, want, f);
    if (got < want) memset(buf + got, 0, want - got);
    (void)plat_fwrite(buf, want, out);
    left -= (long long)want;
  }
}

int export_blob_one(const char *name, int, void *user) {
  auto *w = static_cast<BlobWalk *>(user);
  if (name[0] == '.') return 0;
  if (!w->refs->names.count(name)) {
    w->unreferenced++;
    return 0;
  }
  std::string rel = std::string(kBlobPrefix) + name;
  // A name the reader could not frame ("|" ends the name field) or place
  // stays here.
  if (strchr(name, '|') || !oru_blob_rel_ok(rel.c_str())) {
    debug("export: %s cannot travel under its name, left here", name);
    return 0;
  }
  char path[oru_fmt::PATH_BUF];
  if (store_path(w->h->path, rel.c_str(), path, sizeof path) != 0) return 0;
  FILE *f = oru_blob_fopen(path, 0);
  if (!f) return 0;
  long long size = -1;
  if (plat_fseek(f, 0, SEEK_END) == 0) size = plat_ftell(f);
  if (size < 0 || plat_fseek(f, 0, SEEK_SET) != 0) {
    plat_fclose(f);
    return 0;
  }
  if (w->cap > 0 && w->sent + (unsigned long long)size > w->cap) {
    w->capped++;
    log_printf(oru_fmt::kFeedCapSkip, quote_text(name).c_str(), size, w->cap);
    plat_fclose(f);
    return 0;
  }
  w->sent += (unsigned long long)size;
  (void)plat_fprintf(w->out, oru_fmt::kFeedBlobLine, name, size);
  copy_exact(f, size, w->out);
  plat_fclose(f);
  return 0;
}

void export_blobs_stream(FILE *out, IndexHandle *h, unsigned long cap, const RefList *refs) {
  char dir[oru_fmt::PATH_BUF];
  if (store_path(h->path, kBlobDir, dir, sizeof dir) != 0) return;
  if (plat_kind(dir) != PLAT_DIR) return;
  BlobWalk w{h, out, cap, refs, 0, 0, 0};
  (void)plat_list_dir(dir, export_blob_one, &w);
  if (w.capped > 0) log_printf(oru_fmt::kFeedCapSummary, w.capped, w.capped == 1 ? "" : "s");
  if (w.unreferenced > 0) debug(oru_fmt::kFeedUnrefDebug, w.unreferenced);
}

// ---- history lines ------------------------------------------------------------------

int exp_edit(const char *ts, const char *old_hash, const char *value, void *user) {
  auto *st = static_cast<ExportState *>(user);
  (void)plat_fprintf(st->out, oru_fmt::kFeedEditLine, ts, old_hash, value);
  return 0;
}

int exp_dead(long, const char *ts, const char *hash, void *user) {
  auto *st = static_cast<ExportState *>(user);
  if (hash && hash[0]) (void)plat_fprintf(st->out, oru_fmt::kFeedDeadLine, ts, hash);
  return 0;
}

int exp_kdead(long, const char *ts, const char *hash, const char *key, void *user) {
  auto *st = static_cast<ExportState *>(user);
  if (hash && hash[0] && key && key[0])
    (void)plat_fprintf(st->out, oru_fmt::kFeedKDeadLine, ts, hash, key);
  return 0;
}

int exp_kborn(long, const char *ts, const char *hash, const char *key, void *user) {
  auto *st = static_cast<ExportState *>(user);
  if (hash && hash[0] && key && key[0])
    (void)plat_fprintf(st->out, oru_fmt::kFeedKBornLine, ts, hash, key);
  return 0;
}

// ---- live records ---------------------------------------------------------------------

struct FirstValue {
  std::string value;
  bool have = false;
};

int first_val_cb(long, const char *value, void *user) {
  auto *fv = static_cast<FirstValue *>(user);
  fv->value = value;
  fv->have = true;
  return 1;
}

// The ids listed in "multi", read once (each line as a decimal number, 63
// bytes at a time, as the store reads it). False when it cannot be read.
bool load_multi(const char *dir, std::unordered_set<long> &ids) {
  char path[oru_fmt::PATH_BUF];
  if (store_path(dir, oru_fmt::MULTI_FILE, path, sizeof path) != 0) return false;
  FILE *f = plat_fopen(path, "rb");
  if (!f) return false;
  char line[oru_fmt::MULTI_READ];
  while (fgets(line, sizeof line, f)) ids.insert(num_id(line));
  plat_fclose(f);
  return true;
}

// 1 tombstoned (or unknown), 0 live.
int is_dead(ExportState *st, long id) {
  if (st->tombs_loaded) return st->tombs.contains(id) ? 1 : 0;
  return tomb_contains(st->h->path, id) == 0 ? 0 : 1;
}

// 1 when key is removed from id (or that cannot be told).
int key_removed(ExportState *st, long id, const char *key) {
  if (st->ktombs_loaded) return st->ktombs.contains(id, key) == 0 ? 0 : 1;
  return ktomb_contains(st->h->path, id, key) == 0 ? 0 : 1;
}

// The store line's keys without those removed from the record, joined by
// single spaces, never past one store line.
void visible_keys(ExportState *st, long id, const char *keys, std::string &out) {
  out.clear();
  const char *p = keys;
  while (*p) {
    while (*p == ' ' || *p == '\t') p++;
    if (!*p) break;
    const char *e = p;
    while (*e && *e != ' ' && *e != '\t') e++;
    std::string key(p, e);
    p = e;
    if (key_removed(st, id, key.c_str())) continue;
    size_t add = key.size() + (out.empty() ? 0 : 1);
    if (out.size() + add > (size_t)oru_fmt::kFeedMaxLine) break;
    if (!out.empty()) out += ' ';
    out += key;
  }
}

int exp_live(long id, const char *ts, const char *keys, const char *value, void *user) {
  auto *st = static_cast<ExportState *>(user);
  if (is_dead(st, id)) return 0;
  const char *t0 = ts ? ts : "";
  char t[kTs];
  if (st->have_sts) {
    sts_effective(st->h->path, id, t0, t, sizeof t);
  } else {
    snprintf(t, sizeof t, "%s", t0);
  }
  try {
    std::string shown;
    if (st->have_ktombs) visible_keys(st, id, keys, shown);
    const char *klist = st->have_ktombs ? shown.c_str() : keys;

    // A record's first line comes first in the store, so the first line
    // of a multi-line record that this scan meets is its first value.
    if (st->multi_mode == kMultiLoaded && st->multi.count(id)) {
      auto it = st->first.find(id);
      if (it == st->first.end()) {
        st->first.emplace(id, value);
      } else if (it->second != value) {
        char fh[17];
        content_hash(it->second.c_str(), fh);
        (void)plat_fprintf(st->out, oru_fmt::kFeedMoreLine, t0, fh, value);
        return 0;
      }
    } else if (st->multi_mode == kMultiPerLine && multi_contains(st->h->path, id) == 1) {
      FirstValue fv;
      (void)oru_record(st->h, id, first_val_cb, &fv);
      if (fv.have && fv.value != value) {
        char fh[17];
        content_hash(fv.value.c_str(), fh);
        (void)plat_fprintf(st->out, oru_fmt::kFeedMoreLine, t0, fh, value);
        return 0;
      }
    }
    if (st->have_sts && strcmp(t, t0) != 0) {
      char vh[17];
      content_hash(value, vh);
      (void)plat_fprintf(st->out, oru_fmt::kFeedCameLine, t0, vh);
    }
    (void)plat_fprintf(st->out, oru_fmt::kFeedLiveLine, t, klist, value);
  } catch (const std::exception &) {
    // Out of memory for one line: the record is left out of this stream.
  }
  return 0;
}

bool file_present(const char *dir, const char *name) {
  char p[oru_fmt::PATH_BUF];
  return store_path(dir, name, p, sizeof p) == 0 && plat_kind(p) == PLAT_FILE;
}

}  // namespace

int feed_export_capped(IndexHandle *h, FILE *out, unsigned long cap) {
  if (!h || !out) return 0;
  int rc = 0;
  try {
    ExportState st;
    st.h = h;
    st.out = out;
    st.have_ktombs = ktomb_active(h->path) == 1;
    st.have_sts = sts_active(h->path) == 1;
    if (file_present(h->path, oru_fmt::MULTI_FILE))
      st.multi_mode = load_multi(h->path, st.multi) ? kMultiLoaded : kMultiPerLine;
    st.tombs_loaded = st.tombs.load(h->path) == 0;
    if (st.have_ktombs) st.ktombs_loaded = st.ktombs.load(h->path, oru_fmt::KTOMB_FILE) == 0;

    {
      RefList refs;
      (void)store_each_record(h->path, blobrefs_line, &refs);
      export_blobs_stream(out, h, cap, &refs);
    }
    (void)edits_each(h->path, exp_edit, &st);
    // A store that cannot be read would give a stream without its records that looks whole.
    if (store_each_record(h->path, exp_live, &st) < 0) rc = -1;
    (void)tomb_each(h->path, exp_dead, &st);
    (void)ktomb_each(h->path, exp_kdead, &st);
    (void)katt_each(h->path, exp_kborn, &st);
  } catch (const std::exception &) {
    // What was written stands; the caller checks the stream.
  }
  return rc;
}

int feed_export(IndexHandle *h, FILE *out) {
  return feed_export_capped(h, out, 0);
}
