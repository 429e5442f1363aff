// Further values of a record and value changes. Both keep a value naming
// one record: neither may produce a value another record already holds.
#include <cstring>
#include <string>

#include "history/edits.h"
#include "base/format.h"
#include "history/kfile.h"
#include "platform/log.h"
#include "engine/oru.h"
#include "engine/oru_impl.h"
#include "platform/platform.h"
#include "history/slots.h"
#include "history/tomb.h"
#include "store/vindex.h"

using namespace oru_fmt;

namespace {

struct DupSeek {
  long id;
  const char *value;
  bool have_first = false;
  std::string keys{};  // keys of the record's first line
  long dup = 0;        // id of the first line holding the value
};

int add_seek_dup(long id, const char *, const char *keys, const char *value, void *user) {
  auto *st = static_cast<DupSeek *>(user);
  if (id == st->id && !st->have_first) {
    st->have_first = true;
    st->keys = keys;
  }
  if (strcmp(value, st->value) == 0) {
    st->dup = id;
    return 1;
  }
  return 0;
}

struct SetVal {
  FILE *out;
  VidxBuild *values;  // the value index of the new store, as it is written
  long id;
  const char *old;       // value to replace, or null
  const char *old_hash;  // used without old
  const char *nv;
  bool found = false;
  bool too_long = false;
  bool seen_id = false;
  bool first_line = false;
  long new_off = -1;   // offset of the replaced line in the new store
  long delta = 0;      // new line length minus old line length
  std::string kept{};  // the old value, when shorter than OLD_VALUE_KEEP
  long written = 0;    // bytes written so far
  int err = 0;
};

int setval_line(long id, const char *ts, const char *keys, const char *value, void *user) {
  auto *st = static_cast<SetVal *>(user);
  bool hit = false;
  if (!st->found && id == st->id) {
    if (st->old) {
      hit = strcmp(value, st->old) == 0;
    } else {
      char h[HASH_BUF];
      content_hash(value, h);
      hit = strcmp(h, st->old_hash) == 0;
    }
  }
  long len = 0;
  if (hit) {
    // Length of the old line in canonical form, for shifting "off".
    char idbuf[32];
    long old_len = snprintf(idbuf, sizeof idbuf, "%ld", id) + 1 + (long)strlen(keys) + 1 +
                   (long)strlen(value) + 1 + (ts[0] ? (long)strlen(ts) + 1 : 0);
    int r = oru_impl::write_line(st->out, st->written, st->values, id, ts, keys, st->nv, &len);
    if (r == oru_impl::LINE_TOO_LONG) st->too_long = true;
    if (r != 0) {
      st->err = r;
      return -1;
    }
    st->found = true;
    st->first_line = !st->seen_id;
    st->new_off = st->written;
    st->delta = len - old_len;
    if (strlen(value) < OLD_VALUE_KEEP) st->kept = value;
  } else {
    int r = oru_impl::write_line(st->out, st->written, st->values, id, ts, keys, value, &len);
    if (r != 0) {
      st->err = r;
      return -1;
    }
  }
  if (id == st->id) st->seen_id = true;
  st->written += len;
  return 0;
}

bool has_line_break(const char *s) {
  return strchr(s, '\n') || strchr(s, '\r');
}

}  // namespace

int add_link(IndexHandle *h, long id, const char *value, int stamp, const char *ts) {
  if (!h || !value) return -1;
  if (store_wlock(h) != 0) return -1;
  int result = -1;
  do {
    if (tomb_contains(h->path, id) != 0) break;
    DupSeek st{id, value};
    if (store_each_record(h->path, add_seek_dup, &st) < 0) break;
    if (st.dup == id) {
      result = 0;
      break;
    }
    if (st.dup != 0) {
      result = ORU_TAKEN;
      break;
    }
    if (!st.have_first) break;
    // multi goes first: a failed append then leaves at most an id in multi
    // that owns a single line, which only slows its lookups.
    if (multi_append(h->path, id) != 0) break;
    char now[TS_BUF];
    const char *when = ts;
    if (!when || !store_looks_like_ts(when)) {
      if (store_now(now, sizeof now) != 0 || !now[0]) break;
      when = now;
    }
    if (store_append(h->path, id, when, st.keys.c_str(), value, nullptr) != 0) break;
    debug(DBG_ADD_LINK, id);
    if (stamp) mts_stamp(h, id);
    result = 0;
  } while (false);
  // Acknowledged only once forced, as a put is.
  if (store_wunlock_forced(h) != 0 && result == 0) result = -1;
  return result;
}

int oru_add(IndexHandle *h, long id, const char *value) {
  return add_link(h, id, value, 1, nullptr);
}

int set_value_core(IndexHandle *h, long id, const char *old, const char *old_hash, const char *nv,
                   const char *edit_ts, int stamp) {
  if (!h || !nv || (!old && !old_hash)) return -1;
  const char *dir = h->path;
  char path[PATH_BUF], staging[PATH_BUF], offp[PATH_BUF];
  if (store_path(dir, STORE_FILE, path, sizeof path) != 0 ||
      store_path(dir, STORE_NEW, staging, sizeof staging) != 0 ||
      store_path(dir, OFF_FILE, offp, sizeof offp) != 0)
    return -1;
  VidxBuild values(dir, h->next_id > 1 ? static_cast<size_t>(h->next_id - 1) : 0);
  SetVal st{nullptr, &values, id, old, old_hash, nv};
  {
    StagedFile sf;
    if (sf.open(staging, path) != 0) return -1;
    sf.use_buffer(1 << 20);  // the whole store goes through it
    st.out = sf.file();
    int r = store_each_record(dir, setval_line, &st);
    if (r != 0 || st.err != 0 || !st.found) {
      sf.abandon();
      return -1;
    }
    if (sf.commit() != 0) return -1;
  }
  values.adopt();
  if (off_shift(dir, st.new_off, st.delta) != 0) (void)plat_remove(offp);
  if (stamp) mts_stamp(h, id);

  char ohash[HASH_BUF], nhash[HASH_BUF];
  if (old)
    content_hash(old, ohash);
  else
    snprintf(ohash, sizeof ohash, "%s", old_hash);
  content_hash(nv, nhash);
  if (edit_ts && edit_ts[0] && edits_append(dir, edit_ts, ohash, nv) != 0)
    log_printf(MSG_EDIT_UNRECORDED, id);
  // The new value is live again: a tombstone left under its hash (from a
  // record compacted away) must not delete it on the next sync.
  char when[64];
  if (tomb_lookup_hash(dir, nhash, when, sizeof when, nullptr) == 1)
    (void)tomb_remove_hash(dir, nhash);
  if (edit_ts && edit_ts[0]) {
    char cur[64];
    int g = sts_get(dir, id, cur, sizeof cur);
    if (g != 1 || strcmp(cur, edit_ts) < 0) (void)sts_set(dir, id, edit_ts);
  }
  if (st.first_line) {
    (void)ktomb_rehash(dir, id, nhash);
    (void)katt_rehash(dir, id, nhash);
  }
  if (h->on_discard && !st.kept.empty()) (void)h->on_discard(st.kept.c_str(), h->discard_data);
  oru_note_change(h, id, ORU_CHANGE_VALUE);
  debug(DBG_SET_VALUE, id);
  return 0;
}

int oru_set_value(IndexHandle *h, long id, const char *cur, const char *nv) {
  if (!h || !cur || !nv) return -1;
  if (has_line_break(nv)) {
    log_write(MSG_MULTILINE);
    return -1;
  }
  if (strcmp(cur, nv) == 0) return 0;
  if (store_wlock(h) != 0) return -1;
  int result = -1;
  do {
    if (tomb_contains(h->path, id) != 0) break;
    long holder = 0;
    int f = store_find_value(h, nv, &holder);
    if (f < 0) break;
    if (f == 1) {
      result = holder != id && tomb_contains(h->path, holder) != 0 ? ORU_TAKEN_DELETED : ORU_TAKEN;
      break;
    }
    char now[TS_BUF];
    if (store_now(now, sizeof now) != 0 || !now[0]) break;
    result = set_value_core(h, id, cur, nullptr, nv, now, 1);
  } while (false);
  // The new store is forced by its rewrite; the release forces only history lines, and a
  // change that stands is not reported as failed.
  store_wunlock(h);
  return result;
}
