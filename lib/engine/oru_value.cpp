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
  // Every other line only moves: it goes across as it stands, and the value index moves with it.
  ValueRewrite st;
  st.old = old;
  st.old_hash = old_hash;
  st.nv = nv;
  if (store_rewrite_value(h, id, &st) != 0) return -1;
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
  // record compacted away) must not delete it on the next sync. The record's
  // own tombstone stays: a deleted record that takes a peer's edit stays
  // deleted, whatever value it held when it went.
  char when[64];
  long dead_id = 0;
  if (tomb_lookup_hash(dir, nhash, when, sizeof when, &dead_id) == 1 && dead_id != id)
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
