// Deletes and key removal. Nothing leaves the store here: a delete appends
// a tombstone, a key removal a key tombstone, and queries hide both.
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/format.h"
#include "base/key.h"
#include "history/kfile.h"
#include "engine/oru.h"
#include "engine/oru_impl.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "store/post.h"
#include "history/slots.h"
#include "history/tomb.h"

using namespace oru_fmt;

namespace {

// A deleted record's edit and survival times go with it; failing to clear them does not undo
// the delete. Its key attachments stay: when a later change on another device outlives the
// delete, the record comes back with the keys attached here too.
void forget_history(const char *dir, long id) {
  (void)mts_clear(dir, id);
  (void)sts_clear(dir, id);
}

// What a key delete needs of a record's first line: its keys and the hash of its value.
struct FirstLine {
  std::string keys;
  char hash[HASH_BUF] = "";
};

struct LineWalk {
  const std::unordered_set<long> *wanted;
  std::unordered_map<long, FirstLine> *out;
};

void take_line(FirstLine &fl, const char *keys, const char *value) {
  fl.keys = keys;
  content_hash(value, fl.hash);
}

int line_walk_cb(long id, const char *, const char *keys, const char *value, void *user) {
  auto *st = static_cast<LineWalk *>(user);
  if (!st->wanted->count(id) || st->out->count(id)) return 0;
  take_line((*st->out)[id], keys, value);
  return st->out->size() == st->wanted->size() ? 1 : 0;
}

int at_cb(long, const char *, const char *keys, const char *value, void *user) {
  take_line(*static_cast<FirstLine *>(user), keys, value);
  return 0;
}

// The first line of each id: through "off" where it points at the line, the rest by one store
// walk (ids without a line get none). 0 / -1.
int first_lines(IndexHandle *h, const std::vector<long> &ids,
                std::unordered_map<long, FirstLine> &out) {
  std::unordered_set<long> rest;
  long long seen = 0;
  for (long id : ids) {
    if (++seen % PROGRESS_EVERY == 0)
      oru_note_progress(h, PROGRESS_DEL_KEY, PROGRESS_UNIT_RECORDS, seen,
                        static_cast<long long>(ids.size()));
    if (out.count(id)) continue;
    long long off = 0;
    FirstLine fl;
    if (off_get(h->path, id, &off) == 1 && store_record_at(h->path, id, off, at_cb, &fl) == 1)
      out[id] = fl;
    else
      rest.insert(id);
  }
  if (rest.empty()) return 0;
  std::unordered_map<long, FirstLine> found;
  LineWalk st{&rest, &found};
  if (store_each_record(h->path, line_walk_cb, &st) < 0) return -1;
  for (auto &[id, fl] : found) out[id] = fl;
  return 0;
}

// Whether a record's first line carries the key (by its encoded form) without a key tombstone
// hiding it: what a posting list claims, checked against the record. 1 or 0.
int carries_key(const std::string &keys, const char *enc, const KfileSet &ktombs, long id) {
  size_t i = 0;
  bool listed = false;
  while (i < keys.size() && !listed) {
    size_t j = keys.find(' ', i);
    if (j == std::string::npos) j = keys.size();
    std::string k = keys.substr(i, j - i);
    i = j + 1;
    char e[KEY_ENC_BUF];
    listed = !k.empty() && key_encode(k.c_str(), e, sizeof e) == 0 && strcmp(e, enc) == 0;
  }
  if (!listed) return 0;
  return ktombs.contains_encoded(id, enc) == 1 ? 0 : 1;
}

}  // namespace

int mdel_discard_value(long, const char *value, void *user) {
  auto *h = static_cast<IndexHandle *>(user);
  if (h && h->on_discard) (void)h->on_discard(value, h->discard_data);
  return 0;
}

int oru_del(IndexHandle *h, long id) {
  if (!h) return -1;
  if (store_wlock(h) != 0) return -1;
  int dead = tomb_contains(h->path, id);
  if (dead < 0) {
    store_wunlock(h);
    return -1;
  }
  if (dead == 1) {
    store_wunlock(h);
    debug(DBG_DEL_ALREADY, id);
    return 0;
  }
  char ts[TS_BUF], hash[HASH_BUF];
  if (del_stamp(h, id, ts, sizeof ts, hash, sizeof hash) != 0) {
    store_wunlock(h);
    return -1;
  }
  if (!hash[0]) {
    store_wunlock(h);
    debug(DBG_DEL_NO_RECORD, id);
    return 0;
  }
  int r = tomb_append(h->path, id, ts, hash);
  if (r != 0) {
    store_wunlock(h);
    return r;
  }
  forget_history(h->path, id);
  // Still under the lock, so that nobody brings the record back while its
  // values are being discarded.
  if (h->on_discard) (void)oru_record(h, id, mdel_discard_value, h);
  // The tombstone is on disk before the delete is reported.
  if (store_wunlock_forced(h) != 0) return -1;
  debug(DBG_DEL_DONE, id);
  return 0;
}

namespace {

// oru_del_key under the write lock: every record of the list at once. Each file changes once:
// the tombstones in one append (or, when some records were deleted before and have their
// delete renewed, one rewrite), the key attachments in one rewrite. The count of records newly
// deleted, or -1.
int del_key_locked(IndexHandle *h, const char *key) {
  const char *dir = h->path;
  std::vector<long> ids;
  {
    PostCursor c;
    if (post_open(dir, key, &c) != 0) return -1;
    for (; c.has; post_next(&c)) ids.push_back(c.id);
    post_close(&c);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.empty()) return 0;
  TombSet dead;
  KfileSet ktombs;
  if (dead.load(dir) != 0 || ktombs.load(dir, KTOMB_FILE) != 0) return -1;
  // A list may hold an id that is not the record's (a stray or damaged line): each record is
  // checked to carry the key before it goes, as a key removal checks it.
  std::unordered_map<long, FirstLine> lines;
  if (first_lines(h, ids, lines) != 0) return -1;
  char enc[KEY_ENC_BUF];
  if (key_encode(key, enc, sizeof enc) != 0) return -1;
  char now[TS_BUF];
  if (store_now(now, sizeof now) != 0 || !now[0]) return -1;
  std::vector<long> gone;
  std::vector<std::string> hashes;
  int count = 0;
  for (long id : ids) {
    auto it = lines.find(id);
    int carries = it == lines.end() ? 0 : carries_key(it->second.keys, enc, ktombs, id);
    if (carries == 0) {
      debug(DBG_DEL_KEY_STRAY, id, enc);
      continue;
    }
    // An earlier delete is renewed, so that its time becomes now.
    if (!dead.contains(id)) ++count;
    gone.push_back(id);
    hashes.emplace_back(it->second.hash);
  }
  if (dead.put_many(dir, gone, now, hashes) != 0) return -1;
  // The deleted records' edit and survival times and key attachments go with them; failing to
  // clear them does not undo the deletes.
  (void)mts_sts_clear_many(dir, gone);
  (void)katt_forget_many(dir, gone, nullptr);
  return count;
}

}  // namespace

int oru_del_key(IndexHandle *h, const char *key) {
  if (!h || !key) return -1;
  if (store_wlock(h) != 0) return -1;
  int count = -1;
  try {
    count = del_key_locked(h, key);
  } catch (const std::exception &) {
    count = -1;
  }
  if (store_wunlock_forced(h) != 0) count = -1;  // tombstones not on disk
  if (count >= 0) debug(DBG_DEL_KEY, key, count);
  return count;
}

namespace {

// The hash of the first line's value, through the listing's reader.
int first_hash_cb(long, const char *value, void *user) {
  content_hash(value, static_cast<char *>(user));
  return 1;
}

// oru_untag_key under the write lock: every record of the list at once, as oru_update with the
// removal marker does it for a live record, and with the key tombstone alone for a deleted one (or
// an id without a line). Each file changes once: the key tombstones in one append, the list in one
// rewrite, the key attachments in one rewrite. The live records are noted for their filing
// first, so that a crash part-way through has them filed again from their store lines (under
// the keys that have no tombstone). The count of live records, or -1.
int untag_locked(IndexHandle *h, const char *enc) {
  const char *dir = h->path;
  if (oru_filing_repair(h) != 0) return -1;
  std::vector<long> ids;
  {
    PostCursor c;
    if (post_open(dir, enc, &c) != 0) return -1;
    for (; c.has; post_next(&c)) ids.push_back(c.id);
    post_close(&c);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.empty()) return 0;
  TombSet dead;
  KfileSet ktombs;
  if (dead.load(dir) != 0 || ktombs.load(dir, KTOMB_FILE) != 0) return -1;
  int ka = katt_active(dir);  // an unreadable katt counts as present
  char now[TS_BUF];
  if (store_now(now, sizeof now) != 0 || !now[0]) return -1;

  std::vector<long> live, stamped;
  std::vector<std::string> hashes;
  OruRecords records(h);
  long long seen = 0;
  for (long id : ids) {
    if (++seen % PROGRESS_EVERY == 0)
      oru_note_progress(h, PROGRESS_UNTAG, PROGRESS_UNIT_RECORDS, seen,
                        static_cast<long long>(ids.size()));
    char hash[HASH_BUF] = "";
    if (!dead.contains(id)) (void)records.record(id, first_hash_cb, hash);
    bool is_live = !dead.contains(id) && hash[0];
    if (is_live) live.push_back(id);
    if (ktombs.contains_encoded(id, enc) == 1) continue;
    if (!is_live && dead.contains(id)) (void)records.record(id, first_hash_cb, hash);
    stamped.push_back(id);
    hashes.emplace_back(hash);
  }
  if (!live.empty() && oru_impl::note_records(h, live) != 0) return -1;
  if (ktomb_append_many(dir, stamped, hashes, now, enc) != 0) return -1;
  if (post_remove_many(dir, enc, ids) != 0) return -1;
  if (ka != 0 && katt_forget_many(dir, live, enc) != 0) return -1;
  for (long id : live)
    if (mts_set(dir, id, now) != 0) log_printf(MSG_EDIT_TIME_UNRECORDED, id);
  if (!live.empty()) oru_impl::note_done(h);
  return static_cast<int>(live.size());
}

}  // namespace

int oru_untag_key(IndexHandle *h, const char *key) {
  if (!h || !key || !key[0]) return -1;
  char enc[KEY_ENC_BUF];
  if (key_encode(key, enc, sizeof enc) != 0) return -1;
  if (strlen(enc) + 1 > 513) return -1;
  if (store_wlock(h) != 0) return -1;
  int count = -1;
  try {
    count = untag_locked(h, enc);
  } catch (const std::exception &) {
    count = -1;
  }
  // Acknowledged only once forced, as an update is.
  if (store_wunlock_forced(h) != 0) count = -1;
  if (count >= 0) debug(DBG_UNTAG_KEY, enc, count);
  return count;
}
