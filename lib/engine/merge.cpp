// Peer changes: every operation finds the local record by the content hash of
// one of its values and lets the later event win.
#include "engine/merge.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "history/edits.h"
#include "base/format.h"
#include "history/kfile.h"
#include "platform/log.h"
#include "engine/oru.h"
#include "store/post.h"
#include "history/slots.h"
#include "store/store.h"
#include "history/tomb.h"
#include "store/vindex.h"

namespace {

constexpr size_t kTs = 24;

void copy_cut(char *dst, size_t cap, const char *src) {
  size_t n = strlen(src);
  if (n > cap - 1) n = cap - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

bool has_line_break(const char *s) {
  return strpbrk(s, "\r\n") != nullptr;
}

// A key from a peer names one encoded key. Encoded keys hold no blanks, and a
// leading "-" longer than one byte would be read as a removal marker by the
// key filing; such an entry cannot come from an honest peer.
bool is_single_key(const char *key) {
  if (!key[0]) return false;
  if (strpbrk(key, " \t")) return false;
  if (key[0] == '-' && key[1]) return false;
  return true;
}

// Line time into a fixed field ("" when the line has none).
void note_time(char (&dst)[kTs], const char *ts) {
  copy_cut(dst, kTs, ts ? ts : "");
}

// Matches the entries still unmatched against one line. Several entries may
// share a hash; each takes the line's id.
int batch_match(long id, const char *ts, const char *value, MergeBatchSeek *s, bool with_time) {
  uint64_t hv = content_hash_update(CONTENT_HASH_BASIS, value, strlen(value));
  uint64_t *end = s->keys + s->nkeys;
  uint64_t *it = std::lower_bound(s->keys, end, hv);
  for (; it != end && *it == hv; ++it) {
    int i = s->order[it - s->keys];
    if (s->ids[i] != 0) continue;
    s->ids[i] = id;
    if (with_time && s->times) copy_cut(s->times[i], kTs, ts ? ts : "");
    if (s->offs) s->offs[i] = s->line_off;
    s->unmatched--;
  }
  return s->unmatched > 0 ? 0 : 1;  // positive: a stop, told apart from a walk error
}

}  // namespace

// ---- seek callbacks ----------------------------------------------------------

int edit_seek_cb(long id, const char *ts, const char *, const char *value, void *user) {
  auto *s = static_cast<MergeSeek *>(user);
  char hv[17];
  content_hash(value, hv);
  if (strcmp(hv, s->hash) != 0) return 0;
  s->id = id;
  note_time(s->time, ts);
  return 1;
}

int mdel_seek(long id, const char *ts, const char *keys, const char *value, void *user) {
  int r = edit_seek_cb(id, ts, keys, value, user);
  if (r != 0) static_cast<MergeSeek *>(user)->found = 1;
  return r;
}

int abatch_seek(long id, const char *, const char *, const char *value, void *user) {
  return batch_match(id, nullptr, value, static_cast<MergeBatchSeek *>(user), false);
}

int mbatch_seek(long id, const char *ts, const char *, const char *value, void *user) {
  return batch_match(id, ts, value, static_cast<MergeBatchSeek *>(user), true);
}

// ---- following a record through its value changes ----------------------------------------

int merge_chain_find(IndexHandle *h, const EditGraph &g, const uint64_t *from,
                     const char *const *after, int n, MergeHit *hits) {
  for (int i = 0; i < n; i++) hits[i] = MergeHit{};
  if (g.empty() || n <= 0) return 0;
  std::vector<std::vector<uint64_t>> reached(static_cast<size_t>(n));
  std::vector<uint64_t> uniq;
  for (int i = 0; i < n; i++) {
    g.reach(from[i], after ? after[i] : nullptr, reached[static_cast<size_t>(i)]);
    for (uint64_t x : reached[static_cast<size_t>(i)]) uniq.push_back(x);
  }
  std::sort(uniq.begin(), uniq.end());
  uniq.erase(std::unique(uniq.begin(), uniq.end()), uniq.end());
  if (uniq.empty()) return 0;

  size_t m = uniq.size();
  std::vector<std::array<char, 17>> texts(m);
  std::vector<const char *> ptrs(m);
  std::vector<long> ids(m, 0);
  std::vector<std::array<char, kTs>> times(m);
  std::vector<uint64_t> keys(m);
  std::vector<int> order(m);
  for (size_t k = 0; k < m; k++) {
    content_hash_hex(uniq[k], texts[k].data());
    ptrs[k] = texts[k].data();
    times[k][0] = '\0';
  }
  MergeBatchSeek s{ptrs.data(),
                   ids.data(),
                   reinterpret_cast<char(*)[kTs]>(times.data()),
                   static_cast<int>(m),
                   0,
                   nullptr,
                   nullptr,
                   0,
                   nullptr,
                   0};
  merge_batch_index(&s, keys.data(), order.data());
  if (s.unmatched > 0 && vidx_match_batch(h, &s, 1) != 1 &&
      store_each_record(h->path, mbatch_seek, &s) < 0)
    return -1;

  for (int i = 0; i < n; i++) {
    MergeHit &hit = hits[i];
    for (uint64_t x : reached[static_cast<size_t>(i)]) {
      size_t k = static_cast<size_t>(std::lower_bound(uniq.begin(), uniq.end(), x) - uniq.begin());
      long id = ids[k];
      if (id <= 0) continue;
      int live = tomb_contains(h->path, id) == 0 ? 1 : 0;
      if (hit.id != 0 && (hit.live || !live)) continue;
      hit.id = id;
      hit.live = live;
      copy_cut(hit.held, sizeof hit.held, texts[k].data());
      copy_cut(hit.time, sizeof hit.time, times[k].data());
      if (live) break;
    }
  }
  return 0;
}

int merge_find_record(IndexHandle *h, const EditGraph &g, uint64_t hash, MergeHit *hit) {
  *hit = MergeHit{};
  char text[17];
  content_hash_hex(hash, text);
  MergeSeek s{};
  s.hash = text;
  if (store_each_record(h->path, mdel_seek, &s) < 0) return -1;
  if (s.found) {
    hit->id = s.id;
    hit->live = tomb_contains(h->path, s.id) == 0 ? 1 : 0;
    copy_cut(hit->held, sizeof hit->held, text);
    copy_cut(hit->time, sizeof hit->time, s.time);
    return 0;
  }
  return merge_chain_find(h, g, &hash, nullptr, 1, hit);
}

namespace {

// One hash followed through the log (lock held).
int chain_one(IndexHandle *h, const EditGraph &g, const char *hash, MergeHit *hit) {
  *hit = MergeHit{};
  uint64_t v;
  if (!edits_hash_value(hash, &v)) return 0;
  return merge_chain_find(h, g, &v, nullptr, 1, hit);
}

struct HeldValue {
  const char *hash;
  std::string *out;
  bool found;
};

int held_value_cb(long, const char *value, void *user) {
  auto *hv = static_cast<HeldValue *>(user);
  char vh[17];
  content_hash(value, vh);
  if (strcmp(vh, hv->hash) != 0) return 0;
  *hv->out = value;
  hv->found = true;
  return 1;
}

// The value of record id that hashes to held. 1 found, 0 not.
int current_value(IndexHandle *h, long id, const char *held, std::string *out) {
  HeldValue hv{held, out, false};
  try {
    (void)oru_record(h, id, held_value_cb, &hv);
  } catch (const std::exception &) {
    return 0;
  }
  return hv.found ? 1 : 0;
}

}  // namespace

void merge_value_time(const EditGraph &g, const char *held, const char *line_ts, char (&out)[24],
                      const char **by_edit) {
  copy_cut(out, kTs, line_ts ? line_ts : "");
  *by_edit = nullptr;
  uint64_t v;
  if (!edits_hash_value(held, &v)) return;
  const EditGraph::Edit *e = g.latest_into(v);
  if (e && strcmp(e->time, out) >= 0) {
    copy_cut(out, kTs, e->time);
    *by_edit = e->value;
  }
}

bool merge_value_wins(const char *value, const char *at, const char *held_time,
                      const char *held_by_edit) {
  int c = strcmp(at, held_time);
  return c > 0 || (c == 0 && (!held_by_edit || strcmp(value, held_by_edit) > 0));
}

// ---- edits and further values -----------------------------------------------

int oru_merge_edit(IndexHandle *h, const char *old_hash, const char *new_value,
                   const char *edit_time) {
  if (!h || !old_hash || !new_value || !edit_time || !edit_time[0]) return -1;
  if (has_line_break(new_value)) return -1;
  char nh[17];
  content_hash(new_value, nh);
  if (strcmp(nh, old_hash) == 0) return 0;
  if (store_wlock(h) != 0) return -1;

  EditGraph g;
  if (g.load(h->path) != 0) {
    store_wunlock(h);
    return -1;
  }
  uint64_t from = 0;
  bool well_formed = store_looks_like_ts(edit_time) && edits_hash_value(old_hash, &from);
  // This very edit was seen here before: nothing to do (a replay changes nothing).
  if (well_formed && g.has(edit_time, from, new_value)) {
    store_wunlock(h);
    return 0;
  }

  // The record the edit names: the one holding the old value, else the one that holds what
  // the old value became (a value change here or on a third device came first).
  MergeSeek s{};
  s.hash = old_hash;
  if (store_each_record(h->path, edit_seek_cb, &s) < 0) {
    store_wunlock(h);
    return -1;
  }
  long id = 0;
  char held[17] = "";
  char line_ts[kTs] = "";
  // A record deleted here takes the edit as a live one would: its value is the latest change
  // whether or not it lives, so that a line that later brings it back (a change after the
  // delete) brings the value every device agrees on. The edit does not bring it back itself.
  auto takes_edit = [&](long rid) { return tomb_contains(h->path, rid) >= 0; };
  if (s.id > 0) {
    if (takes_edit(s.id)) {
      id = s.id;
      copy_cut(held, sizeof held, old_hash);
      copy_cut(line_ts, sizeof line_ts, s.time);
    }
  } else {
    MergeHit hit;
    if (chain_one(h, g, old_hash, &hit) != 0) {
      store_wunlock(h);
      return -1;
    }
    if (hit.id > 0 && (hit.live || takes_edit(hit.id))) {
      id = hit.id;
      copy_cut(held, sizeof held, hit.held);
      copy_cut(line_ts, sizeof line_ts, hit.time);
    }
  }

  if (id > 0 && strcmp(held, nh) != 0) {
    // The later change of the value wins; at the same time, an edit wins over the line's own
    // time, and of two edits the greater value, so every device picks the same.
    char vt[kTs];
    const char *cur_by_edit = nullptr;
    merge_value_time(g, held, line_ts, vt, &cur_by_edit);
    if (merge_value_wins(new_value, edit_time, vt, cur_by_edit)) {
      long other = 0;
      int f = store_find_value(h, new_value, &other);
      if (f < 0) {
        store_wunlock(h);
        return -1;
      }
      if (f == 0) {
        int r = set_value_core(h, id, nullptr, held, new_value, edit_time, 0);
        // The edit as the peer made it also goes into the log, so that its chain stays whole
        // for the devices this one passes it to, and a replay is recognised.
        if (r == 0 && strcmp(held, old_hash) != 0 && well_formed)
          (void)edits_append(h->path, edit_time, old_hash, new_value);
        store_wunlock(h);
        return r == 0 ? 1 : -1;
      }
    } else if (well_formed && store_looks_like_ts(vt)) {
      // The record's value here is the later change: the log says so in the edit's own terms
      // (its value became the one held here, at that time), so that the device that made the
      // edit, whatever build it runs, takes the later value instead of keeping its own.
      uint64_t lost;
      std::string cur = cur_by_edit ? cur_by_edit : "";
      if (!cur_by_edit) {
        if (current_value(h, id, held, &cur) != 1) cur.clear();
      }
      if (!cur.empty() && edits_hash_value(nh, &lost) && !g.has(vt, lost, cur.c_str()))
        (void)edits_append(h->path, vt, nh, cur.c_str());
    }
  }

  // Not applicable here (yet), or older than what the record holds: kept so it travels on,
  // applies once the record arrives, and lets the value it made be known as an old one.
  if (well_formed) (void)edits_append(h->path, edit_time, old_hash, new_value);
  store_wunlock(h);
  return 0;
}

int oru_merge_addval(IndexHandle *h, const char *hash, const char *value, const char *time) {
  if (!h || !hash || !hash[0] || !value || !value[0]) return -1;
  MergeSeek s{};
  s.hash = hash;
  if (store_each_record(h->path, mdel_seek, &s) < 0) return -1;
  if (!s.found && edits_active(h->path) == 1) {
    // The record may hold a later value now.
    EditGraph g;
    MergeHit hit;
    if (g.load(h->path) == 0 && chain_one(h, g, hash, &hit) == 0 && hit.id > 0 && hit.live) {
      s.found = 1;
      s.id = hit.id;
    }
  }
  if (!s.found) return 0;
  int dead = tomb_contains(h->path, s.id);
  if (dead != 0) return dead < 0 ? -1 : 0;
  long other = 0;
  int f = store_find_value(h, value, &other);
  if (f != 0) return f < 0 ? -1 : 0;
  int r = add_link(h, s.id, value, 0, time);
  if (r == 0) oru_note_change(h, s.id, ORU_CHANGE_FURTHER);
  return r < 0 ? -1 : 0;
}

// ---- key attachments and removals -------------------------------------------

namespace {

// Entries of a batch that no line matched by their own hash: those that name an older value of
// a record here take that record (its current line's time into times when given).
int chain_match_rest(IndexHandle *h, const char *const *hashes, long *ids, char (*times)[kTs],
                     char (*held)[17], int count) {
  std::vector<int> rest;
  for (int i = 0; i < count; i++)
    if (ids[i] == 0) rest.push_back(i);
  if (rest.empty() || edits_active(h->path) != 1) return 0;
  EditGraph g;
  if (g.load(h->path) != 0) return -1;
  std::vector<uint64_t> from;
  std::vector<int> which;
  for (int i : rest) {
    uint64_t v;
    if (!edits_hash_value(hashes[i], &v)) continue;
    from.push_back(v);
    which.push_back(i);
  }
  if (from.empty()) return 0;
  std::vector<MergeHit> hits(from.size());
  if (merge_chain_find(h, g, from.data(), nullptr, static_cast<int>(from.size()), hits.data()) != 0)
    return -1;
  for (size_t k = 0; k < hits.size(); k++) {
    if (hits[k].id <= 0 || !hits[k].live) continue;
    int i = which[k];
    ids[i] = hits[k].id;
    if (times) copy_cut(times[i], kTs, hits[k].time);
    if (held) copy_cut(held[i], 17, hits[k].held);
  }
  return 0;
}

// Whether record id is filed under key: 1, 0, or -1 when the list cannot be opened.
int filed_under(IndexHandle *h, const char *key, long id) {
  PostCursor c{};
  if (post_open(h->path, key, &c) != 0) return -1;
  while (c.has && c.id < id) (void)post_next(&c);
  int r = c.has && c.id == id ? 1 : 0;
  post_close(&c);
  return r;
}

}  // namespace

int oru_merge_attach_many(IndexHandle *h, const MergeAttachEntry *entries, int count) {
  if (!h || !entries || count < 0 || count > oru_fmt::kMergeAttachBatch) return -1;
  if (count == 0) return 0;
  if (store_wlock(h) != 0) return -1;
  // Filing below skips a note for the record it files, so an earlier note is finished first.
  if (oru_filing_repair(h) != 0) {
    store_wunlock(h);
    return -1;
  }

  long ids[oru_fmt::kMergeAttachBatch] = {};
  const char *hashes[oru_fmt::kMergeAttachBatch];
  for (int i = 0; i < count; i++) hashes[i] = entries[i].hash;
  uint64_t keys[oru_fmt::kMergeAttachBatch];
  int order[oru_fmt::kMergeAttachBatch];
  MergeBatchSeek s{hashes, ids, nullptr, count, 0, nullptr, nullptr, 0, nullptr, 0};
  merge_batch_index(&s, keys, order);
  int result = 0;
  if (s.unmatched > 0 && vidx_match_batch(h, &s, 0) != 1 &&
      store_each_record(h->path, abatch_seek, &s) < 0)
    result = -1;
  if (result == 0 && s.unmatched > 0 &&
      chain_match_rest(h, hashes, ids, nullptr, nullptr, count) != 0)
    result = -1;
  for (int i = 0; i < count; i++) {
    const MergeAttachEntry &e = entries[i];
    long id = ids[i];
    if (id <= 0 || !is_single_key(e.key)) continue;
    int dead = tomb_contains(h->path, id);
    if (dead < 0) result = -1;
    if (dead != 0) continue;

    char known[kTs];
    int k = katt_lookup(h->path, id, e.key, known, sizeof known);
    if (k < 0) {
      result = -1;
      continue;
    }
    if (k == 1 && strcmp(known, e.time) >= 0) continue;  // local attachment as recent

    char removed[kTs];
    int kt = ktomb_lookup(h->path, id, e.key, removed, sizeof removed);
    if (kt < 0) {
      result = -1;
      continue;
    }
    if (kt == 1 && removed[0] && strcmp(removed, e.time) >= 0) continue;  // removal wins ties

    int w = k == 1 ? katt_set(h->path, id, e.time, e.hash, e.key)
                   : katt_add(h->path, id, e.time, e.hash, e.key);
    if (w != 0) {
      result = -1;
      continue;
    }
    if (oru_post_keys(h, e.key, id, e.time, 0) != 0) {
      (void)katt_forget(h->path, id, e.key);
      result = -1;
    }
  }
  store_wunlock(h);
  return result;
}

int oru_merge_attach(IndexHandle *h, const char *hash, const char *key, const char *time) {
  if (!h || !hash || !key || !time) return -1;
  MergeAttachEntry e{};
  copy_cut(e.hash, sizeof e.hash, hash);
  copy_cut(e.key, sizeof e.key, key);
  copy_cut(e.time, sizeof e.time, time);
  return oru_merge_attach_many(h, &e, 1);
}

int oru_merge_detach(IndexHandle *h, const char *hash, const char *key, const char *time) {
  if (!h || !hash || !key || !time) return -1;
  if (store_wlock(h) != 0) return -1;

  MergeSeek s{};
  s.hash = hash;
  int result = store_each_record(h->path, mdel_seek, &s) < 0 ? -1 : 0;
  if (result == 0 && !s.found && key[0]) {
    const char *one[1] = {hash};
    long id = 0;
    char t[1][kTs] = {""};
    if (chain_match_rest(h, one, &id, t, nullptr, 1) != 0) result = -1;
    if (id > 0) {
      s.found = 1;
      s.id = id;
      copy_cut(s.time, sizeof s.time, t[0]);
    }
  }
  if (s.found && key[0]) {
    char ref[kTs];
    copy_cut(ref, sizeof ref, s.time);
    char att[kTs];
    if (katt_lookup(h->path, s.id, key, att, sizeof att) == 1 && att[0] && strcmp(att, ref) > 0)
      copy_cut(ref, sizeof ref, att);
    char removed[kTs];
    bool live = tomb_contains(h->path, s.id) == 0;
    bool later = strcmp(time, ref) >= 0;
    int had = live ? ktomb_lookup(h->path, s.id, key, removed, sizeof removed) : 0;
    if (had < 0) result = -1;
    if (live && had == 0 && later) {
      if (ktomb_append(h->path, s.id, time, hash, key) != 0) {
        result = -1;
      } else {
        if (post_remove(h->path, key, s.id) != 0) result = -1;
        (void)katt_forget(h->path, s.id, key);
        oru_note_change(h, s.id, ORU_CHANGE_KEY_REMOVED);
      }
    } else if (live && had == 0) {
      // Older than the line: a key the line filed stays. One not filed here is still taken off
      // as of then, so that an attachment older than the removal, arriving later, loses.
      int filed = filed_under(h, key, s.id);
      if (filed < 0) result = -1;
      if (filed == 0 && ktomb_append(h->path, s.id, time, hash, key) != 0) result = -1;
    }
  }
  store_wunlock(h);
  return result;
}

// ---- deletes -------------------------------------------------------------------

int oru_merge_del_many(IndexHandle *h, const MergeDelEntry *entries, int count) {
  return oru_merge_del_many_ex(h, entries, count, 0, nullptr);
}

int oru_merge_del_many_ex(IndexHandle *h, const MergeDelEntry *entries, int count, int dry,
                          long *would) {
  if (would) *would = 0;
  if (!h || !entries || count < 0 || count > oru_fmt::kMergeDelBatch) return -1;
  if (count == 0) return 0;
  if (store_wlock(h) != 0) return -1;

  long ids[oru_fmt::kMergeDelBatch] = {};
  const char *hashes[oru_fmt::kMergeDelBatch];
  char times[oru_fmt::kMergeDelBatch][kTs] = {};
  for (int i = 0; i < count; i++) hashes[i] = entries[i].hash;
  uint64_t keys[oru_fmt::kMergeDelBatch];
  int order[oru_fmt::kMergeDelBatch];
  MergeBatchSeek s{hashes, ids, times, count, 0, nullptr, nullptr, 0, nullptr, 0};
  merge_batch_index(&s, keys, order);
  int result = 0;
  if (s.unmatched > 0 && vidx_match_batch(h, &s, 1) != 1 &&
      store_each_record(h->path, mbatch_seek, &s) < 0)
    result = -1;
  // A delete that names an older value of a record deletes the record as it is now, and the
  // tombstone names the value it held (as a delete made here would).
  char held[oru_fmt::kMergeDelBatch][17] = {};
  if (result == 0 && s.unmatched > 0 && chain_match_rest(h, hashes, ids, times, held, count) != 0)
    result = -1;
  bool any_match = false;
  for (int i = 0; i < count; i++)
    if (ids[i] > 0) any_match = true;
  std::vector<long> doomed;  // dry: the records the batch would delete

  // One read of the tombstones serves the whole batch.
  TombSet tombs;
  bool tombs_ok = false;
  if (any_match) {
    try {
      tombs_ok = tombs.load(h->path) == 0;
    } catch (const std::exception &) {
    }
  }

  for (int i = 0; i < count; i++) {
    const MergeDelEntry &e = entries[i];
    long id = ids[i];
    if (id <= 0) continue;
    int dead = tombs_ok ? (tombs.contains(id) ? 1 : 0) : tomb_contains(h->path, id);
    if (dead < 0) result = -1;
    if (dead != 0) continue;  // also an earlier entry of this batch

    char eff[kTs];
    mts_effective(h->path, id, times[i], eff, sizeof eff);
    if (strcmp(e.time, eff) >= 0) {
      if (dry) {
        if (std::find(doomed.begin(), doomed.end(), id) == doomed.end()) doomed.push_back(id);
        continue;
      }
      const char *name = held[i][0] ? held[i] : e.hash;
      int w = tombs_ok ? tombs.append(h->path, id, e.time, name)
                       : tomb_append(h->path, id, e.time, name);
      if (w != 0) {
        tombs_ok = false;  // the file may hold more than the set now
        result = -1;
        continue;
      }
      (void)mts_clear(h->path, id);
      (void)sts_clear(h->path, id);  // key attachments stay, as for a delete made here
      if (h->on_discard) (void)oru_record(h, id, mdel_discard_value, h);
      oru_note_change(h, id, ORU_CHANGE_DELETED);
      continue;
    }
    if (dry) continue;

    // The record changed here after the delete: it survives, and its
    // survival time (just after the delete) travels back so the peer
    // lets it return instead of deleting it again.
    char surv[kTs];
    if (store_ts_next_second(e.time, surv, sizeof surv) != 0 || strcmp(surv, eff) > 0)
      copy_cut(surv, sizeof surv, eff);
    if (strcmp(surv, times[i]) <= 0) continue;
    char slot[kTs];
    if (sts_get(h->path, id, slot, sizeof slot) == 1 && strcmp(slot, surv) >= 0) continue;
    h->survived++;
    if (sts_set(h->path, id, surv) != 0) log_printf(oru_fmt::kMergeSurviveWarn, id);
  }
  store_wunlock(h);
  if (would) *would = static_cast<long>(doomed.size());
  return result;
}

int oru_merge_del(IndexHandle *h, const char *hash, const char *time) {
  if (!h || !hash || !time) return -1;
  MergeDelEntry e{};
  copy_cut(e.hash, sizeof e.hash, hash);
  copy_cut(e.time, sizeof e.time, time);
  return oru_merge_del_many(h, &e, 1);
}

// ---- counting ------------------------------------------------------------------------------

namespace {
int live_cb(long id, const char *, const char *, const char *, void *user) {
  auto *ids = static_cast<std::vector<long> *>(user);
  if (ids->empty() || ids->back() != id) ids->push_back(id);
  return 0;
}
}  // namespace

long oru_live_count(IndexHandle *h) {
  if (!h) return -1;
  std::vector<long> ids;
  TombSet tombs;
  try {
    if (store_each_record(h->path, live_cb, &ids) < 0) return -1;
    if (tombs.load(h->path) != 0) return -1;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  } catch (const std::exception &) {
    return -1;
  }
  long n = 0;
  for (long id : ids)
    if (!tombs.contains(id)) n++;
  return n;
}
