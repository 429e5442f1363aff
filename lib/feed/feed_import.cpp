// The import engine: applies an export stream (or a dump, or legacy lines) to
// an open index in one pass. Record lines are batched so one store scan
// serves up to 256 of them; history lines go to the peer-change operations;
// document lines place files through the name map.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <unordered_map>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/doc.h"
#include "history/edits.h"
#include "history/kfile.h"
#include "feed/exchange.h"
#include "feed/feed.h"
#include "feed/import_memo.h"
#include "base/format.h"
#include "base/quote.h"
#include "platform/log.h"
#include "engine/merge.h"
#include "engine/oru.h"
#include "platform/platform.h"
#include "platform/platform_secure.h"
#include "store/post.h"
#include "store/store.h"
#include "history/tomb.h"
#include "store/vindex.h"

bool feed_import_grouping = true;

struct ImportListCache {
  const char *dir = nullptr;
  // Ids of each list read, ascending. Only an id found here is taken as filed: a list changed
  // since (by this run or another process) either still holds it, or the record carries a
  // tombstone or key tombstone that sends its line through the put.
  std::unordered_map<std::string, std::vector<long>> lists;
  ImportMemo *memo = nullptr;  // lines of the exchange found applied
  size_t ids = 0;
  static constexpr size_t kMaxIds = size_t{1} << 23;  // 64 MiB of ids at most

  bool filed(const char *key, long id) {
    auto it = lists.find(key);
    if (it == lists.end()) {
      if (ids >= kMaxIds) return false;
      std::vector<long> got;
      PostCursor c{};
      if (post_open(dir, key, &c) != 0) return false;
      try {
        for (; c.has; (void)post_next(&c)) got.push_back(c.id);
      } catch (const std::exception &) {
        post_close(&c);
        return false;
      }
      post_close(&c);
      ids += got.size();
      it = lists.emplace(key, std::move(got)).first;
    }
    return std::binary_search(it->second.begin(), it->second.end(), id);
  }
  static bool filed_cb(const char *key, long id, void *user) {
    try {
      return static_cast<ImportListCache *>(user)->filed(key, id);
    } catch (const std::exception &) {
      return false;
    }
  }
};

namespace {

using oru_fmt::kFeedBufSize;

constexpr size_t kTs = 24;
constexpr const char *kSealedRef = oru_fmt::SECRET_DOC_MARK;
constexpr int kKeyMax = 255;

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

void copy_cut(char *dst, size_t cap, const char *src) {
  size_t n = strlen(src);
  if (n > cap - 1) n = cap - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// "|" separators a complete tagged line needs after "X|".
int fields_needed(char tag) {
  switch (tag) {
    case 'B':
    case 'C':
    case 'D':
      return 1;
    case 'A':
    case 'E':
    case 'K':
    case 'M':
    case 'T':
      return 2;
    default:
      return -1;
  }
}

int count_bars(const char *s) {
  int n = 0;
  for (; *s; s++)
    if (*s == '|') n++;
  return n;
}

// Splits "f0|f1|...|rest" in place into n fields, the last taking the rest.
void split_fields(char *s, char **f, int n) {
  for (int i = 0; i < n - 1; i++) {
    f[i] = s;
    char *bar = strchr(s, '|');
    *bar = '\0';
    s = bar + 1;
  }
  f[n - 1] = s;
}

// A line of a record type this build does not know yet: a tag of 1 to 3
// digits or capitals not starting with a digit, "|", then a date and "T".
int later_type_tag(const char *line) {
  int n = 0;
  while (n < 4 && ((line[n] >= '0' && line[n] <= '9') || (line[n] >= 'A' && line[n] <= 'Z'))) n++;
  if (n < 1 || n > 3 || line[n] != '|' || (line[0] >= '0' && line[0] <= '9')) return 0;
  const char *d = line + n + 1;
  static const char shape[] = "dddd-dd-ddT";
  for (int i = 0; shape[i]; i++) {
    if (shape[i] == 'd') {
      if (d[i] < '0' || d[i] > '9') return 0;
    } else if (d[i] != shape[i]) {
      return 0;
    }
  }
  return n;
}

bool all_digits(const char *s, const char *end) {
  if (s == end) return false;
  for (; s < end; s++)
    if (*s < '0' || *s > '9') return false;
  return true;
}

struct SameValue {
  const char *value;
  bool equal;
};

// A store line read back for an entry of a batch: whether it holds the value, and its keys.
struct HeldLine {
  const char *want;
  bool equal;
  std::string keys;
};

int held_line_cb(long, const char *, const char *keys, const char *value, void *user) {
  auto *h = static_cast<HeldLine *>(user);
  h->equal = strcmp(value, h->want) == 0;
  if (h->equal) h->keys = keys;
  return 0;
}

int same_value_cb(long, const char *, const char *, const char *value, void *user) {
  auto *sv = static_cast<SameValue *>(user);
  sv->equal = strcmp(sv->value, value) == 0;
  return 0;
}

// Notes where each match was seen, so it can be confirmed with one read
// whether or not the id-to-offset file is usable.
int abatch_seek_cb(long id, long long off, const char *ts, const char *keys, const char *value,
                   void *user) {
  auto *s = static_cast<MergeBatchSeek *>(user);
  s->line_off = off;
  return abatch_seek(id, ts, keys, value, user);
}

void count_put(long r, const char *value, long *stored) {
  if (r == ORU_UNFILED) log_printf(oru_fmt::kFeedNotFiled, quote_text(value).c_str());
  if (r >= 0 || r == ORU_UNFILED)
    (*stored)++;
  else
    log_printf(oru_fmt::kFeedPutFailed, quote_text(value).c_str());  // counted by the caller
}

// The records of a batch that become new records, gathered while they follow one another and
// put together (oru_put_new_many): each file is then written once per group, not once per
// record. Anything else first puts the gathered group, so effects and ids come in the same order
// as one put per record.
class NewGroup {
 public:
  NewGroup(IndexHandle *h, int count) : h_(h) {
    if (!feed_import_grouping) return;
    try {
      held_.resize((size_t)count);
      recs_.resize((size_t)count);
      on_ = true;
    } catch (const std::exception &) {
    }
  }

  // Gathers the record of fields f (attach, time, keys, value) when it becomes a new record
  // the plain way: no record holds its value (id 0) and no tombstone its hash vh.
  bool take(char **f, long id, const char *vh) {
    if (!on_ || id != 0) return false;
    if (strcmp(f[0], f[1]) != 0) return false;  // a line with its own time ("C"): kept apart
    if (tomb_state_ == 0) tomb_state_ = dead_.load(h_->path) == 0 ? 1 : -1;
    if (tomb_state_ != 1 || dead_.lookup_hash(vh, nullptr, 0, nullptr) != 0) return false;
    Held &x = held_[n_];
    OruNewRecord &r = recs_[n_];
    try {
      x.buf.clear();
      size_t at[4];
      for (int k = 0; k < 4; k++) {
        at[k] = x.buf.size();
        x.buf.append(f[k]).push_back('\0');
      }
      const char *b = x.buf.data();
      r.attach_ts = f[0][0] ? b + at[0] : nullptr;
      r.ts = f[1][0] ? b + at[1] : nullptr;
      r.keys = b + at[2];
      r.value = b + at[3];
    } catch (const std::exception &) {
      return false;
    }
    if (oru_new_fits(h_, r, h_->next_id + static_cast<long long>(n_)) != 1) return false;
    n_++;
    bytes_ += x.buf.size();
    if (bytes_ >= kGroupBytes) flush(&stored_early_);
    return true;
  }

  void flush(long *stored) {
    *stored += stored_early_;
    stored_early_ = 0;
    if (n_ == 0) return;
    if (oru_put_new_many(h_, recs_.data(), n_) != 0) {
      // Nothing written: the single put, record by record.
      singles_ += n_;
      for (size_t i = 0; i < n_; i++)
        recs_[i].result = oru_put_at_k_resolved(h_, recs_[i].keys, recs_[i].value, recs_[i].ts,
                                                recs_[i].attach_ts, 0);
    }
    for (size_t i = 0; i < n_; i++) count_put(recs_[i].result, recs_[i].value, stored);
    n_ = 0;
    bytes_ = 0;
  }

  // Records this group put one by one (a put of many that wrote nothing).
  size_t singles() const { return singles_; }

  // After a single put of a record of hash vh that was resolved to id: a put that may have
  // taken a tombstone away makes the loaded tombstones stale.
  void after_single(long id, const char *vh) {
    if (tomb_state_ != 1 || dead_.empty()) return;
    if (id < 0 || (id > 0 && dead_.contains(id)) || dead_.lookup_hash(vh, nullptr, 0, nullptr) != 0)
      tomb_state_ = 0;
  }

 private:
  // A group holds at most a batch; its text is put out early past this size.
  static constexpr size_t kGroupBytes = 1 << 20;
  struct Held {
    std::string buf;
  };
  IndexHandle *h_;
  bool on_ = false;
  int tomb_state_ = 0;  // 0 not loaded, 1 loaded, -1 unreadable: no groups
  TombSet dead_;
  std::vector<Held> held_;
  std::vector<OruNewRecord> recs_;
  size_t n_ = 0;
  size_t bytes_ = 0;
  size_t singles_ = 0;
  long stored_early_ = 0;
};

// One import run. Buffers live on the heap: two of 64 KiB.
struct ImportRun {
  IndexHandle *h = nullptr;
  FILE *in = nullptr;
  oru_blobmap *map = nullptr;
  long imported = 0;
  long lost = 0;
  long skipped = 0;
  ExchangeReport rep;                      // what this run did
  int peer = -1;                           // the sender, in rep.peers
  long lineno = 0;                         // lines read so far
  char clock_limit[oru_fmt::TS_BUF] = "";  // later times are past this device's clock
  long long now = 0;

  void skip(ExchangeSkip why, long n = 1) {
    if (n <= 0) return;
    skipped += n;
    rep.skipped[why] += n;
  }
  static void on_change(long id, OruChangeKind kind, void *user) {
    auto *r = static_cast<ImportRun *>(user);
    r->rep.note(id, kind, r->peer);
  }
  // A change dated more than a day past this device's clock is not applied: a device whose
  // clock runs ahead would otherwise win every conflict from then on.
  bool ahead(const char *ts, size_t len) {
    if (!clock_limit[0] || len != oru_fmt::TS_BUF - 1 || memcmp(ts, clock_limit, len) <= 0)
      return false;
    std::string t(ts, len);
    long long at = exchange_ts_seconds(t.c_str());
    if (at >= 0 && at - now > rep.ahead_by) rep.ahead_by = at - now;
    skip(SKIP_CLOCK_AHEAD);
    return true;
  }

  // The mass-delete brake: deletes wait here until the lines that are not deletes, so that
  // what they would do is known before any is applied.
  std::vector<MergeDelEntry> dels;
  long dels_applied = 0;  // records deleted by this run
  long live = -1;         // live records, counted when first needed
  bool braked = false;
  bool force = false;

  FILE *tmp = nullptr;
  ImportBatchEntry rec[oru_fmt::kFeedRecordBatch];
  int nrec = 0;
  MergeAttachEntry att[oru_fmt::kMergeAttachBatch];
  int natt = 0;

  char pend_hash[17] = "";
  char pend_time[kTs] = "";

  EditGraph graph;
  int edits_state = 0;                // 0 not loaded, 1 loaded, -1 load failed
  std::unordered_set<uint64_t> seen;  // values of this stream's record lines (edits only)
  bool edits_flag = false;

  // Documents of this stream that could not be stored: a value naming one is not applied,
  // so that no record is left referring to a missing file (the next import brings both).
  std::set<std::string> lost_docs;
  bool names_lost_doc(const char *value) {
    if (lost_docs.empty()) return false;
    if (strncmp(value, oru_fmt::SECRET_DOC_MARK, oru_fmt::SECRET_DOC_MARK_LEN) == 0)
      value += oru_fmt::SECRET_DOC_MARK_LEN;
    if (!lost_docs.count(value)) return false;
    log_printf(oru_fmt::kFeedDocLost, quote_text(value).c_str());
    return true;
  }

  ImportListCache lists;
  // Whether the memo was checked since this run last wrote, and how many lines it answered
  // since: as many as a batch, then it is checked again.
  bool memo_checked = false;
  int memo_hits = 0;
  std::string memo_line;
  // True when the record line (as the batch file would hold it) is one the exchange already
  // found applied, and the index is still as it was found. Only with no batch pending: the
  // batch's puts come first.
  bool remembered(const char *attach, const char *time, const char *keys, const char *value) {
    if (!lists.memo || lists.memo->empty() || nrec != 0) return false;
    try {
      memo_line.assign(attach).append("|").append(time).append("|").append(keys).append("|").append(
          value);
    } catch (const std::exception &) {
      return false;
    }
    if (!lists.memo->holds(memo_line)) return false;
    if (!memo_checked || memo_hits >= oru_fmt::kFeedRecordBatch) {
      memo_hits = 0;
      memo_checked = lists.memo->check(h);
      if (!memo_checked) return false;
    }
    memo_hits++;
    return true;
  }
  std::unique_ptr<char[]> line{new char[kFeedBufSize]};
  std::unique_ptr<char[]> vbuf{new char[kFeedBufSize]};
  bool legacy_noticed = false;

  ~ImportRun() {
    if (tmp) plat_fclose(tmp);
  }

  // Record batches that follow one another are forced together, at most about once a second,
  // so that a long import keeps what it did without each batch waiting on the disk (nothing
  // is reported before the end, and an import run again completes one that a power loss cut
  // short). Any other write is preceded by forcing them (force_pending), so that each file is
  // still forced in the order in which the operations wrote it.
  static constexpr long long kForceEveryMs = 1000;
  long long forced_at = plat_monotonic_ms();
  bool batches_unforced = false;
  void force_due() {
    long long now = plat_monotonic_ms();
    if (now - forced_at < kForceEveryMs) {
      batches_unforced = true;
      return;
    }
    forced_at = now;
    batches_unforced = false;
    if (plat_sync_flush() != 0) skip(SKIP_NOT_WRITTEN);
  }
  void force_pending() {
    memo_checked = false;  // a write follows
    if (!batches_unforced) return;
    batches_unforced = false;
    forced_at = plat_monotonic_ms();
    if (plat_sync_flush() != 0) skip(SKIP_NOT_WRITTEN);
  }

  void flush_records() {
    if (nrec == 0) return;
    memo_checked = false;
    if (tmp) {
      long lost_before = lost;
      long stored = abatch_flush_counted(h, tmp, rec, nrec, vbuf.get(), kFeedBufSize, &lost,
                                         &rep.unchanged, &lists);
      imported += stored;
      // Records neither stored nor lost with the batch file: their put failed.
      skip(SKIP_NOT_WRITTEN, nrec - stored - (lost - lost_before));
      force_due();
    } else
      lost += nrec;
    nrec = 0;
  }
  // Dry or not, the waiting deletes in batches; returns the records deleted (or that would be).
  long run_deletes(int dry) {
    long total = 0;
    for (size_t at = 0; at < dels.size(); at += oru_fmt::kMergeDelBatch) {
      int n = static_cast<int>(std::min(dels.size() - at, (size_t)oru_fmt::kMergeDelBatch));
      long would = 0;
      long before = rep.deleted;
      if (oru_merge_del_many_ex(h, dels.data() + at, n, dry, &would) < 0) skip(SKIP_NOT_WRITTEN);
      total += dry ? would : rep.deleted - before;
    }
    return total;
  }
  void flush_deletes() {
    if (dels.empty()) return;
    memo_checked = false;
    force_pending();
    // Only a batch that could pass the line is weighed; a wiped or wrong peer would delete
    // most of this index, so that stops before anything is deleted.
    if (!force && (braked || (long)dels.size() > oru_fmt::kXchBrakeMin)) {
      if (live < 0) live = oru_live_count(h);
      long at_start = live + dels_applied;
      if (live >= 0 && (braked || (long)dels.size() * 2 > at_start)) {
        long would = run_deletes(1);
        long all = dels_applied + would;
        if (braked || (all > oru_fmt::kXchBrakeMin && all * 2 > at_start)) {
          braked = true;
          rep.held_back += would;
          rep.live = at_start;
          dels.clear();
          return;
        }
      }
    }
    long n = run_deletes(0);
    dels_applied += n;
    if (live >= 0) live -= n;
    if (plat_sync_flush() != 0) skip(SKIP_NOT_WRITTEN);
    dels.clear();
  }
  void flush_attach() {
    if (natt == 0) return;
    memo_checked = false;
    force_pending();
    if (oru_merge_attach_many(h, att, natt) < 0) skip(SKIP_NOT_WRITTEN);
    natt = 0;
  }

  // A record line's value as this device has it now, following the record through its value
  // changes (the log holds the stream's edits too, which came first). `after` is the line's
  // time (from which the record lives on the sender), `own` the time of its line itself (its
  // "C" time, else `after`). Returns value when it stands as it is (or the record here took
  // it); vbuf holding the value the record has here, when that is the later change; null when
  // the value is an older one of a record that holds another value here, or that was deleted
  // here as late as `after`: it must not come back as a record. When no record here holds the
  // value or any value it became, and the log changes it later, the record arrives as it is
  // now: vbuf holds its latest value and `since` (when given) the time of that change, as if
  // the line had come before the edits.
  const char *redirect(const char *value, const char *after, const char *own,
                       char *since = nullptr) {
    if (since) since[0] = '\0';
    if (!edits_flag) return value;
    if (edits_state == 0) edits_state = graph.load(h->path) == 0 ? 1 : -1;
    if (edits_state != 1 || graph.empty()) return value;
    uint64_t hv = content_hash_update(CONTENT_HASH_BASIS, value, strlen(value));
    bool out = graph.by_from.count(hv) != 0, in = graph.by_to.count(hv) != 0;
    if (!out && !in) return value;  // no edit touches it: the usual case, in memory only
    long held = 0;
    if (store_find_value(h, value, &held) != 0) return value;  // here as it is (or unreadable)
    // When the sender's value took its place: its line's own time, or the latest edit that
    // made it, if the sender can have known it (not later than the line).
    char made[kTs];
    copy_cut(made, sizeof made, own && own[0] ? own : after ? after : "");
    {
      auto [b, e] = graph.by_to.equal_range(hv);
      for (auto it = b; it != e; ++it) {
        const EditGraph::Edit &x = graph.edits[static_cast<size_t>(it->second)];
        if (after && after[0] && strcmp(x.time, after) > 0) continue;
        if (strcmp(x.time, made) > 0) copy_cut(made, sizeof made, x.time);
      }
    }
    MergeHit hit;
    bool nowhere = false;  // no record here holds a value this one became
    if (out) {
      const char *after_one[1] = {made};
      if (merge_chain_find(h, graph, &hv, after_one, 1, &hit) == 0 && hit.id > 0 && hit.live) {
        uint64_t now_hv;
        const EditGraph::Edit *e =
            edits_hash_value(hit.held, &now_hv) ? graph.latest_into(now_hv) : nullptr;
        if (e && strlen(e->value) < kFeedBufSize) {
          snprintf(vbuf.get(), kFeedBufSize, "%s", e->value);
          return vbuf.get();
        }
      }
      // Changed here before the sender's value was made: the sender holds the old value again
      // (it brought the record back, or its value change came later), unless this stream
      // already carried the record as it is here (then this is another record).
      int got = merge_chain_find(h, graph, &hv, nullptr, 1, &hit);
      nowhere = got == 0 && hit.id == 0;
      if (after && after[0] && got == 0 && hit.id > 0) {
        uint64_t held_hv = 0;
        if (edits_hash_value(hit.held, &held_hv) && !seen.count(held_hv))
          return settle(hit, value, after, made);
      }
    }
    if (in) {
      auto [b, e] = graph.by_to.equal_range(hv);
      for (auto it = b; it != e; ++it) {
        const EditGraph::Edit &x = graph.edits[static_cast<size_t>(it->second)];
        if (merge_find_record(h, graph, x.from, &hit) != 0 || hit.id <= 0) continue;
        if (hit.live) {
          char vh[17];
          content_hash_hex(hv, vh);
          if (strcmp(hit.held, vh) != 0) return nullptr;
          continue;
        }
        if (!after || !after[0]) return nullptr;
        return settle(hit, value, after, made);
      }
    }
    if (nowhere) {
      // The edits reached the log before the record: it arrives under its latest value.
      const EditGraph::Edit *e = latest_from(hv, after);
      if (e && e->to != hv && strlen(e->value) < kFeedBufSize) {
        snprintf(vbuf.get(), kFeedBufSize, "%s", e->value);
        if (since) copy_cut(since, kTs, e->time);
        return vbuf.get();
      }
    }
    return value;
  }
  // Record `hit` here (found through the log) is the one the line's value, made at `made`,
  // belongs to, and the sender holds that value from `after` on. A record deleted here as late
  // stays deleted; otherwise the later value change stands: the record takes the line's value
  // (returned as is), or keeps its own, which a record deleted here comes back with (vbuf),
  // while a live one stands as it is (null).
  const char *settle(const MergeHit &hit, const char *value, const char *after, const char *made) {
    char when[64];
    if (!hit.live && tomb_lookup(h->path, hit.id, when, sizeof when) == 1 &&
        strcmp(after, when) <= 0)
      return nullptr;
    char vt[kTs];
    const char *by_edit = nullptr;
    merge_value_time(graph, hit.held, hit.time, vt, &by_edit);
    if (merge_value_wins(value, made, vt, by_edit)) {
      memo_checked = false;
      int r = oru_merge_edit(h, hit.held, value, made);
      edits_state = 0;  // the log may have grown
      if (r == 1) return value;
    }
    if (hit.live) return nullptr;
    uint64_t held_hv;
    const EditGraph::Edit *e =
        edits_hash_value(hit.held, &held_hv) ? graph.latest_into(held_hv) : nullptr;
    if (!e || strlen(e->value) >= kFeedBufSize) return nullptr;
    snprintf(vbuf.get(), kFeedBufSize, "%s", e->value);
    return vbuf.get();
  }
  // The latest change (ties: the greater value) among the edits that make the value hashing to
  // hv, or one it became, at or after `after` (any when empty); null when there is none.
  const EditGraph::Edit *latest_from(uint64_t hv, const char *after) {
    std::vector<uint64_t> reached;
    try {
      graph.reach(hv, after, reached);
      reached.push_back(hv);
    } catch (const std::exception &) {
      return nullptr;
    }
    const EditGraph::Edit *best = nullptr;
    for (uint64_t x : reached) {
      const EditGraph::Edit *e = graph.latest_into(x);
      if (!e || (after && after[0] && strcmp(e->time, after) < 0)) continue;
      int c = best ? strcmp(e->time, best->time) : 1;
      if (c > 0 || (c == 0 && strcmp(e->value, best->value) > 0)) best = e;
    }
    return best;
  }

  void doc_lost(const char *name) {
    try {
      lost_docs.insert(name);
    } catch (const std::exception &) {
    }
  }

  // A key-value line is the put of an "A" line without times (oru_put_at_k with no time is
  // oru_put): it joins the record batch, so that a dump is read back in batches too. The
  // value is taken as it stands (no document names, no edit redirection, the pending "C"
  // left alone). false when it cannot join: the caller puts it on its own.
  bool batch_put(const char *keys, const char *value) {
    if (!tmp || !feed_import_grouping || strchr(keys, '|')) return false;
    size_t need = strlen(keys) + strlen(value) + oru_fmt::kFeedBatchOverhead;
    if (need > (size_t)oru_fmt::kFeedMaxLine) return false;
    bool ok = plat_fprintf(tmp, oru_fmt::kFeedBatchLine, "", "", keys, value) >= 0 &&
              fflush(tmp) == 0 && !ferror(tmp);
    if (!ok) {
      flush_records();
      plat_fclose(tmp);
      tmp = nullptr;
      log_printf(oru_fmt::kFeedTempFailed);
      return false;
    }
    content_hash(value, rec[nrec].hash);
    rec[nrec].id = 0;
    nrec++;
    if (nrec == oru_fmt::kFeedRecordBatch) flush_records();
    return true;
  }

  void on_record(char *time, char *keys, char *value);
  void on_document(char *rest);
  void on_other(char *line);
};

// A value living in vbuf must leave it before a flush reuses vbuf.
// Returns false when the copy cannot be made.
bool keep_out_of_vbuf(ImportRun &r, const char *&value, std::string &keep) {
  if (value != r.vbuf.get()) return true;
  try {
    keep = value;
  } catch (const std::exception &) {
    return false;
  }
  value = keep.c_str();
  return true;
}

void ImportRun::on_record(char *time, char *keys, char *value_in) {
  if (time[0] && !store_looks_like_ts(time)) {
    log_printf(oru_fmt::kFeedNotTs, quote_text(time, oru_fmt::kFeedShownShort).c_str());
    skip(SKIP_BAD_LINE);
    return;
  }
  char kbuf[41];
  size_t klen = 0;
  if (oru_keys_too_long(keys, kbuf, sizeof kbuf, &klen) == 1) {
    log_printf(oru_fmt::kFeedKeyTooLongA, (unsigned long)klen, kKeyMax, quote_text(kbuf).c_str(),
               quote_text(value_in, oru_fmt::kFeedShownShort).c_str());
    skip(SKIP_KEY_TOO_LONG);
    return;
  }
  char attach[kTs];
  copy_cut(attach, sizeof attach, time);

  const char *value = feed_remap_value(map, value_in, vbuf.get(), kFeedBufSize);
  if (names_lost_doc(value)) {
    skip(SKIP_DOC_MISSING);
    return;
  }
  if (edits_flag) {
    try {
      seen.insert(content_hash_update(CONTENT_HASH_BASIS, value, strlen(value)));
    } catch (const std::exception &) {
    }
  }
  char since[kTs] = "";
  const char *sent = value_in;
  // The line's own time: its "C" time when one names the value as sent.
  const char *own = time;
  if (pend_hash[0]) {
    char sh[17];
    content_hash(value_in, sh);
    if (strcmp(pend_hash, sh) == 0) own = pend_time;
  }
  if (value == value_in) value = redirect(value, time, own, since);
  if (!value) {
    // An older value of a record that changed or went here: the record stands as it is.
    rep.unchanged++;
    pend_hash[0] = pend_time[0] = '\0';
    return;
  }

  char vh[17] = "";
  if (pend_hash[0]) {
    // The "C" names the value as sent, which the record may have left since.
    char sh[17];
    content_hash(sent, sh);
    content_hash(value, vh);
    if (strcmp(pend_hash, vh) == 0 || strcmp(pend_hash, sh) == 0)
      copy_cut(attach, sizeof attach, pend_time);
  }
  // Arriving under a later value: its line keeps the time it came with, and the change that
  // made the value is its survival time (a delete between the two loses to it).
  if (since[0] && strcmp(since, time) > 0) time = since;

  const char *ts_or_none = time[0] ? time : nullptr;
  const char *att_or_none = attach[0] ? attach : nullptr;
  size_t need = strlen(time) + strlen(keys) + strlen(value) + oru_fmt::kFeedBatchOverhead;
  std::string keep;
  if (tmp && need <= (size_t)oru_fmt::kFeedMaxLine && remembered(attach, time, keys, value)) {
    imported++;
    rep.unchanged++;
    pend_hash[0] = pend_time[0] = '\0';
    return;
  }
  if (!vh[0]) content_hash(value, vh);
  if (tmp && need <= (size_t)oru_fmt::kFeedMaxLine) {
    bool ok = plat_fprintf(tmp, oru_fmt::kFeedBatchLine, attach, time, keys, value) >= 0 &&
              fflush(tmp) == 0 && !ferror(tmp);
    if (ok) {
      copy_cut(rec[nrec].hash, sizeof rec[nrec].hash, vh);
      rec[nrec].id = 0;
      nrec++;
      pend_hash[0] = pend_time[0] = '\0';
      if (nrec == oru_fmt::kFeedRecordBatch) flush_records();
      return;
    }
    if (!keep_out_of_vbuf(*this, value, keep)) {
      flush_records();
      lost++;
      pend_hash[0] = pend_time[0] = '\0';
      plat_fclose(tmp);
      tmp = nullptr;
      log_printf(oru_fmt::kFeedTempFailed);
      return;
    }
    flush_records();
    plat_fclose(tmp);
    tmp = nullptr;
    log_printf(oru_fmt::kFeedTempFailed);
  } else {
    if (!keep_out_of_vbuf(*this, value, keep)) {
      flush_records();
      lost++;
      pend_hash[0] = pend_time[0] = '\0';
      return;
    }
    flush_records();
  }
  force_pending();
  long changes = h->changes;
  long r = oru_put_at_k(h, keys, value, ts_or_none, att_or_none);
  if (r == ORU_UNFILED) log_printf(oru_fmt::kFeedNotFiled, quote_text(value).c_str());
  if (r >= 0 && h->changes == changes) rep.unchanged++;
  if (r >= 0 || r == ORU_UNFILED) {
    imported++;
  } else {
    log_printf(oru_fmt::kFeedPutFailed, quote_text(value).c_str());
    skip(SKIP_NOT_WRITTEN);
  }
  pend_hash[0] = pend_time[0] = '\0';
}

void ImportRun::on_document(char *rest) {
  force_pending();
  // rest: "NAME|SIZE"
  char *bar = strchr(rest, '|');
  *bar = '\0';
  const char *name = rest;
  const char *size_text = bar + 1;
  const char *end = size_text + strlen(size_text);
  // Only a plain decimal size frames the bytes that follow; anything else
  // consumes nothing.
  if (!all_digits(size_text, end)) return;
  errno = 0;
  long long size = strtoll(size_text, nullptr, 10);
  if (errno != 0 || size < 0) return;

  char blobs[oru_fmt::PATH_BUF];
  char tpath[oru_fmt::PATH_BUF];
  FILE *f = nullptr;
  if (store_path(h->path, oru_fmt::DOC_DIR, blobs, sizeof blobs) == 0 && plat_mkdir(blobs) == 0 &&
      snprintf(tpath, sizeof tpath, oru_fmt::kFeedIncoming, h->path, plat_gettid()) <
          (int)sizeof tpath)
    f = plat_fopen(tpath, "wb");
  bool created = f != nullptr;
  bool failed = !created;

  // The bytes are read in full whatever happens, so the stream stays in
  // step with its lines.
  char buf[oru_fmt::kFeedChunk];
  long long left = size;
  bool short_stream = false;
  while (left > 0) {
    size_t want = left < (long long)sizeof buf ? (size_t)left : sizeof buf;
    size_t got = fread(buf, 1, want, in);
    if (got > 0 && f && plat_fwrite(buf, got, f) != got) {
      plat_fclose(f);
      f = nullptr;
      failed = true;
    }
    left -= (long long)got;
    if (got < want) {
      short_stream = true;
      break;
    }
  }
  // A document is forced before the records that name it (once per document, not batched).
  if (f && !failed && !short_stream && plat_fsync_file(f) != 0) failed = true;
  if (f && plat_fclose(f) != 0) failed = true;
  if (failed || short_stream) {
    if (created) (void)plat_remove(tpath);
    log_printf(oru_fmt::kFeedNoStore, quote_text(name).c_str());
    doc_lost(name);
    return;
  }
  // Names beginning "." are this side's own working files (the incoming
  // spool among them) and never travel from an honest peer.
  char local[oru_fmt::PATH_BUF];
  const size_t plen = strlen(oru_fmt::DOC_REF_PREFIX);
  if ((strncmp(name, oru_fmt::DOC_REF_PREFIX, plen) == 0 && name[plen] == '.') ||
      oru_doc_blob_place(h->path, name, tpath, local, sizeof local) != 0) {
    (void)plat_remove(tpath);
    log_printf(oru_fmt::kFeedNoStore, quote_text(name).c_str());
    doc_lost(name);
    return;
  }
  if (plat_fsync_dir(blobs) != 0) { /* the name may be lost to a power loss; not a failure */
  }
  if (strcmp(local, name) != 0 && (!map || oru_blobmap_add(map, name, local) != 0))
    log_printf(oru_fmt::kFeedNoStore, quote_text(name).c_str());
}

void ImportRun::on_other(char *text) {
  int taglen = later_type_tag(text);
  // A tag this build knows, with fields missing, is a damaged line, not a newer one.
  if (taglen == 1 && fields_needed(text[0]) > 0) {
    flush_records();
    log_printf(oru_fmt::kFeedTooFewFields, lineno, text[0],
               quote_text(text, oru_fmt::kFeedShownLine).c_str());
    skip(SKIP_BAD_LINE);
    return;
  }
  if (taglen > 0) {
    flush_records();
    log_printf(oru_fmt::kFeedUnknownType, taglen, text,
               quote_text(text, oru_fmt::kFeedShownLine).c_str());
    skip(SKIP_NEWER_TYPE);
    return;
  }
  char *keys = nullptr;
  char *value = nullptr;
  if (!parse_kv_line(text, &keys, &value)) {
    flush_records();
    if (!strchr(text, '|')) {
      log_printf(oru_fmt::kFeedNoMarker, quote_text(text).c_str());
      skip(SKIP_BAD_LINE);
      return;
    }
    int id_kept = 0;
    feed_old_line(text, &keys, &value, &id_kept);
    if (!legacy_noticed) {
      log_printf(oru_fmt::kFeedLegacyNotice);
      legacy_noticed = true;
    }
    if (id_kept) log_printf(oru_fmt::kFeedKeptId, quote_text(keys).c_str());
  }
  char kbuf[41];
  size_t klen = 0;
  if (oru_keys_too_long(keys, kbuf, sizeof kbuf, &klen) == 1) {
    flush_records();
    log_printf(oru_fmt::kFeedKeyTooLong, (unsigned long)klen, kKeyMax, quote_text(kbuf).c_str(),
               quote_text(value).c_str());
    skip(SKIP_KEY_TOO_LONG);
    return;
  }
  if (batch_put(keys, value)) return;
  flush_records();
  force_pending();
  long changes = h->changes;
  long r = oru_put(h, keys, value);
  if (r >= 0 && h->changes == changes) rep.unchanged++;
  if (r == ORU_UNFILED) {
    log_printf(oru_fmt::kFeedNotFiled, quote_text(value).c_str());
    imported++;
  } else if (r < 0) {
    log_printf(oru_fmt::kFeedPutFailed, quote_text(value).c_str());
    skip(SKIP_NOT_WRITTEN);
  } else {
    imported++;
  }
}

// Whether a line as read can be applied: it fits, holds no NUL and ends with its LF (each
// refusal said and counted). Its line end is then cut off, *len its length.
bool line_usable(ImportRun &r, char *line, int got, size_t *len) {
  if (got < 0) {
    log_printf(oru_fmt::kFeedLongLine, oru_fmt::kFeedMaxLine);
    r.skip(SKIP_LONG_LINE);
    return false;
  }
  // A NUL would cut the line short unseen, and a last line without its LF may be a stream
  // cut off mid-line ("A|2027-01-0"): neither is applied.
  if (memchr(line, '\0', *len)) {
    log_printf(oru_fmt::kFeedNulLine, r.lineno);
    r.skip(SKIP_NUL);
    return false;
  }
  if (line[*len - 1] != '\n') {
    log_printf(oru_fmt::kFeedNoLf, r.lineno);
    r.skip(SKIP_NO_LF);
    return false;
  }
  while (*len > 0 && (line[*len - 1] == '\n' || line[*len - 1] == '\r')) line[--*len] = '\0';
  return true;
}

// Applies what the batches gathered that a line of this kind must not overtake.
void flush_before(ImportRun &r, char tag, bool complete) {
  if (complete && tag == 'D') {
    r.flush_attach();
    r.flush_records();
    return;
  }
  r.flush_deletes();
  // Other lines flush the record batch themselves (on_other), unless they join it.
  if (complete && tag != 'A' && tag != 'C') r.flush_records();
  if (!(complete && (tag == 'E' || tag == 'T'))) r.flush_attach();
}

// Whether a complete line (not a document) is applied: its time is not too far ahead and,
// but for "A", its second field is a value hash. A line refused for its hash is said and
// counted.
bool line_wanted(ImportRun &r, char tag, const char *line) {
  const char *t0 = line + 2;
  const char *bar = strchr(t0, '|');
  if (r.ahead(t0, static_cast<size_t>(bar - t0))) {
    if (tag == 'C') r.pend_hash[0] = r.pend_time[0] = '\0';
    return false;
  }
  // Every line but "A" names a value by its hash, the second field.
  if (tag != 'A') {
    const char *hs = bar + 1;
    const char *he = strchr(hs, '|');
    size_t hl = he ? static_cast<size_t>(he - hs) : strlen(hs);
    bool hex = hl == 16;
    for (size_t i = 0; hex && i < hl; i++) hex = strchr("0123456789abcdef", hs[i]) != nullptr;
    if (!hex) {
      log_printf(oru_fmt::kFeedBadHash, r.lineno);
      r.skip(SKIP_BAD_LINE);
      return false;
    }
  }
  return true;
}

// Applies a complete line of a known kind (`tag`), or gathers it into its batch.
void apply_line(ImportRun &r, char tag, char *line) {
  char *f[3];
  switch (tag) {
    case 'D': {
      split_fields(line + 2, f, 2);
      MergeDelEntry e{};
      copy_cut(e.hash, sizeof e.hash, f[1]);
      copy_cut(e.time, sizeof e.time, f[0]);
      try {
        r.dels.push_back(e);
      } catch (const std::exception &) {
        r.flush_deletes();
        r.skip(SKIP_NOT_WRITTEN);
      }
      break;
    }
    case 'T': {
      split_fields(line + 2, f, 3);
      MergeAttachEntry &e = r.att[r.natt++];
      copy_cut(e.hash, sizeof e.hash, f[1]);
      copy_cut(e.key, sizeof e.key, f[2]);
      copy_cut(e.time, sizeof e.time, f[0]);
      if (r.natt == oru_fmt::kMergeAttachBatch) r.flush_attach();
      break;
    }
    case 'E': {
      split_fields(line + 2, f, 3);
      const char *v = feed_remap_value(r.map, f[2], r.vbuf.get(), kFeedBufSize);
      if (r.names_lost_doc(v)) {
        r.skip(SKIP_DOC_MISSING);
        break;
      }
      r.force_pending();
      if (oru_merge_edit(r.h, f[1], v, f[0]) < 0) r.skip(SKIP_NOT_WRITTEN);
      r.graph.clear();
      r.edits_state = 0;
      r.edits_flag = true;
      break;
    }
    case 'K':
      split_fields(line + 2, f, 3);
      r.force_pending();
      if (oru_merge_detach(r.h, f[1], f[2], f[0]) < 0) r.skip(SKIP_NOT_WRITTEN);
      break;
    case 'M': {
      split_fields(line + 2, f, 3);
      const char *v = feed_remap_value(r.map, f[2], r.vbuf.get(), kFeedBufSize);
      if (r.names_lost_doc(v)) {
        r.skip(SKIP_DOC_MISSING);
        break;
      }
      if (v == f[2]) v = r.redirect(v, f[0], f[0]);
      if (!v) break;  // an older value of a record that changed or went here
      r.force_pending();
      if (oru_merge_addval(r.h, f[1], v, f[0]) < 0) r.skip(SKIP_NOT_WRITTEN);
      break;
    }
    case 'C':
      split_fields(line + 2, f, 2);
      copy_cut(r.pend_hash, sizeof r.pend_hash, f[1]);
      copy_cut(r.pend_time, sizeof r.pend_time, f[0]);
      break;
    case 'A':
      split_fields(line + 2, f, 3);
      r.on_record(f[0], f[1], f[2]);
      break;
    case 'B':
      r.on_document(line + 2);
      break;
  }
}

long run_stream(ImportRun &r) {
  // A file's size gives a total; a pipe's lines are counted alone. Taken before the first read:
  // the size query flushes the stream, and the Windows C library drops what it has read ahead
  // when a reading stream is flushed.
  const long long total = plat_fsize(r.in);
  int first = getc(r.in);
  if (first == EOF) return 0;
  if (first != oru_fmt::kFeedBundleMark) ungetc(first, r.in);

  char *line = r.line.get();
  int got;
  size_t len = 0;
  while ((got = store_read_line_n(line, kFeedBufSize, r.in, &len)) != 0) {
    r.lineno++;
    if (r.lineno % oru_fmt::PROGRESS_EVERY == 0) {
      long long at = total > 0 ? plat_ftell(r.in) : -1;
      if (at >= 0)
        oru_note_progress(r.h, oru_fmt::PROGRESS_IMPORT, oru_fmt::PROGRESS_UNIT_MB, at >> 20,
                          total >> 20);
      else
        oru_note_progress(r.h, oru_fmt::PROGRESS_IMPORT, oru_fmt::PROGRESS_UNIT_LINES, r.lineno,
                          -1);
    }
    if (!line_usable(r, line, got, &len)) continue;
    if (len == 0 || line[0] == '#') continue;

    char tag = line[0];
    int need = line[1] == '|' ? fields_needed(tag) : -1;
    bool complete = need > 0 && count_bars(line + 2) >= need;
    flush_before(r, tag, complete);
    if (complete && tag != 'B' && !line_wanted(r, tag, line)) continue;

    if (!complete) {
      if (strncmp(line, oru_fmt::kFeedFolderMagic, 4) == 0) r.flush_records();
      if (!r.imported && strncmp(line, oru_fmt::kFeedFolderMagic, 4) == 0) {
        log_printf(oru_fmt::kFeedIsBundle);
        return -1;
      }
      r.on_other(line);
      continue;
    }
    apply_line(r, tag, line);
  }

  r.flush_records();
  r.flush_deletes();
  r.flush_attach();
  return r.imported;
}

}  // namespace

// ---- line splitters -------------------------------------------------------------

int parse_kv_line(char *line, char **keys, char **value) {
  if (!line) return 0;
  for (size_t i = 0; line[i]; i++) {
    if (i > 0 && !is_blank(line[i - 1])) continue;
    size_t mlen = 0;
    if (strncmp(line + i, oru_fmt::kFeedKvMarkShort, 3) == 0)
      mlen = 3;
    else if (strncmp(line + i, oru_fmt::kFeedKvMarkLong, 8) == 0)
      mlen = 8;
    if (!mlen) continue;
    char *val = line + i + mlen;
    size_t end = i;
    while (end > 0 && is_blank(line[end - 1])) end--;
    line[end] = '\0';
    size_t start = 0;
    while (start < end && is_blank(line[start])) start++;
    if (keys) *keys = line + start;
    if (value) *value = val;
    return 1;
  }
  return 0;
}

void feed_old_line(char *line, char **keys, char **value, int *id_kept) {
  if (id_kept) *id_kept = 0;
  char *b1 = strchr(line, '|');
  if (!b1) {
    if (keys) *keys = line;
    if (value) *value = line + strlen(line);
    return;
  }
  char *b2 = strchr(b1 + 1, '|');
  if (b2 && all_digits(line, b1)) {
    *b1 = ' ';
    *b2 = '\0';
    if (keys) *keys = line;
    if (value) *value = b2 + 1;
    if (id_kept) *id_kept = 1;
    return;
  }
  *b1 = '\0';
  if (keys) *keys = line;
  if (value) *value = b1 + 1;
}

// ---- internals -----------------------------------------------------------------------

const char *feed_remap_value(const oru_blobmap *map, const char *value, char *vbuf, size_t vsize) {
  if (!map || map->count == 0 || !value || !vbuf || vsize == 0) return value;
  size_t plen = strlen(kSealedRef);
  bool sealed = strncmp(value, kSealedRef, plen) == 0;
  const char *mapped = oru_blobmap_get(map, sealed ? value + plen : value);
  if (!mapped) return value;
  size_t need = (sealed ? plen : 0) + strlen(mapped);
  if (need > (size_t)oru_fmt::kFeedMaxLine || need >= vsize) return value;
  snprintf(vbuf, vsize, "%s%s", sealed ? kSealedRef : "", mapped);
  return vbuf;
}

namespace {

// Marks each entry whose value an earlier entry of the batch holds as a repeat (id -1; its put
// finds the record the first one made), the others 0. Sorted by hash (ties by position), so a
// batch costs n log n comparisons rather than n squared. Without memory for the order every
// entry is marked: each put then looks its value up itself, which gives the same records.
// Returns the number of repeats.
int mark_repeats(ImportBatchEntry *entries, int count) {
  std::vector<int> order;
  try {
    order.resize(static_cast<size_t>(count));
  } catch (const std::exception &) {
    for (int i = 0; i < count; i++) entries[i].id = -1;
    return count;
  }
  for (int i = 0; i < count; i++) {
    order[static_cast<size_t>(i)] = i;
    entries[i].id = 0;
  }
  std::sort(order.begin(), order.end(), [entries](int a, int b) {
    int c = strcmp(entries[a].hash, entries[b].hash);
    return c != 0 ? c < 0 : a < b;
  });
  int repeats = 0;
  for (size_t k = 1; k < order.size(); k++) {
    if (strcmp(entries[order[k]].hash, entries[order[k - 1]].hash) == 0) {
      entries[order[k]].id = -1;
      repeats++;
    }
  }
  return repeats;
}

// Takes the write lock and brings the next id up to date for a batch. false (nothing held)
// when either fails.
bool lock_batch(IndexHandle *h) {
  if (store_wlock(h) != 0) return false;
  if (store_load_next_id(h) != 0) {
    store_wunlock(h);
    return false;
  }
  return true;
}

// One flush of a record batch, under the write lock and one force scope, as the steps
// abatch_flush_counted takes in this order: match the batch's values against the store, get
// ready to recognise lines already here, put the lines, then end the force scope and let the
// lock go. It is destroyed after that, as the locals it replaces were (the store reader's file
// is closed then).
class BatchFlush {
 public:
  BatchFlush(IndexHandle *h, FILE *tmp, ImportBatchEntry *entries, int count, char *linebuf,
             size_t size, long *unchanged, ImportListCache *lists)
      : h_(h),
        tmp_(tmp),
        entries_(entries),
        count_(count),
        linebuf_(linebuf),
        size_(size),
        unchanged_(unchanged),
        lists_(lists),
        n_(count < oru_fmt::kFeedRecordBatch ? count : oru_fmt::kFeedRecordBatch),
        reader_(h->path),
        group_(h, count) {}
  BatchFlush(const BatchFlush &) = delete;
  BatchFlush &operator=(const BatchFlush &) = delete;

  // Each entry's id (a record that holds its value, 0 new, -1 looked up by its put) and where
  // the scan saw the line; put_lines confirms a match by reading that line.
  void match(int repeats) {
    for (int i = 0; i < n_; i++) offs_[i] = -1;
    if (count_ - repeats > 0) {
      const char *hashes[oru_fmt::kFeedRecordBatch];
      long ids[oru_fmt::kFeedRecordBatch];
      uint64_t keys[oru_fmt::kFeedRecordBatch];
      int order[oru_fmt::kFeedRecordBatch];
      for (int i = 0; i < n_; i++) {
        hashes[i] = entries_[i].hash;
        ids[i] = entries_[i].id;
      }
      MergeBatchSeek s{hashes, ids, nullptr, n_, 0, nullptr, nullptr, 0, offs_, 0};
      merge_batch_index(&s, keys, order);
      // A store that cannot be read says nothing about which values are new: each put
      // then looks its value up itself rather than making a second record of it.
      if (s.unmatched > 0 && vidx_match_batch_lines(h_, &s, &held_lines_) != 1 &&
          store_each_record_off(h_->path, abatch_seek_cb, &s) < 0)
        for (int i = 0; i < n_; i++)
          if (ids[i] == 0) ids[i] = -1;
      for (int i = 0; i < n_; i++) entries_[i].id = ids[i];
    }
    // Entries past one batch were not matched: they are looked up by value.
    for (int i = n_; i < count_; i++) entries_[i].id = -1;
  }

  // Lines already here as they are change nothing: they are recognised from the store line, the
  // tombstones and the key tombstones, read once for the batch, without the put.
  void ready_quick() {
    for (int i = 0; lists_ && i < n_ && !quick_; i++) quick_ = entries_[i].id > 0 && offs_[i] >= 0;
    if (quick_) {
      int kt = ktomb_active(h_->path);
      quick_ = oru_filing_repair(h_) == 0 && dead_.load(h_->path) == 0 && kt >= 0 &&
               (kt == 0 || ktombs_.load(h_->path, oru_fmt::KTOMB_FILE) == 0);
    }
    // Lines recognised from the store in memory are remembered for the rest of the exchange,
    // stamped with what they were found against.
    memo_ = quick_ && lists_ && lists_->memo && held_lines_.data &&
                    lists_->memo->stamp(h_, held_lines_.epoch)
                ? lists_->memo
                : nullptr;
    if (held_lines_.data) {
      try {
        line_copy_.reset(new char[oru_fmt::LINE_BUF]);
      } catch (const std::exception &) {
        held_lines_ = StoreLines{};
      }
    }
  }

  // Reads the batch's lines back from the spool and puts each that changes something; a line
  // that cannot be read or split is lost.
  void put_lines() {
    for (int i = 0; i < count_; i++) {
      if (store_read_line(linebuf_, size_, tmp_) != 1) {
        lost_here_ += count_ - i;
        break;
      }
      size_t len = strlen(linebuf_);
      while (len > 0 && (linebuf_[len - 1] == '\n' || linebuf_[len - 1] == '\r'))
        linebuf_[--len] = '\0';
      if (count_bars(linebuf_) < 3) {
        lost_here_++;
        continue;
      }
      char *f[4];
      split_fields(linebuf_, f, 4);
      if (!already_here(i, f)) put_line(i, f);
    }
    group_.flush(&stored_);
  }

  // Ends the force scope and lets the lock go: a batch that did not reach the disk counts as
  // lost. The records stored.
  long finish(long *lost) {
    // One force for the whole batch.
    (void)plat_force_end();  // the inner scope: forces nothing itself
    if (store_wunlock_forced(h_) != 0) {
      lost_here_ += stored_;
      stored_ = 0;
    }
    (void)plat_fseek(tmp_, 0, SEEK_SET);
    if (lost) *lost += lost_here_;
    return stored_;
  }

 private:
  // Entry i's line f (attach, time, keys, value) is the store's line as it is and would change
  // nothing: counted as stored and unchanged, and remembered for the exchange when it was
  // recognised from the store in memory.
  bool already_here(int i, char **f) {
    long id = entries_[i].id;
    if (!(quick_ && id > 0 && i < n_ && offs_[i] >= 0)) return false;
    HeldLine held{f[3], false, {}};
    int got = -1;
    bool in_memory = held_lines_.data && group_.singles() == 0;
    if (in_memory)
      got = store_lines_record_at(held_lines_, id, offs_[i], line_copy_.get(), held_line_cb, &held);
    if (got < 0) {
      in_memory = false;
      got = reader_.record_at(id, offs_[i], held_line_cb, &held);
    }
    if (got != 1 || !held.equal ||
        !oru_put_changes_nothing(id, f[2], held.keys.c_str(), f[1], f[0], dead_,
                                 ktombs_.empty() ? nullptr : &ktombs_, ImportListCache::filed_cb,
                                 lists_))
      return false;
    stored_++;
    if (unchanged_) (*unchanged_)++;
    if (memo_ && in_memory) {
      try {
        memo_line_.assign(f[0])
            .append("|")
            .append(f[1])
            .append("|")
            .append(f[2])
            .append("|")
            .append(f[3]);
        memo_->add(memo_line_);
      } catch (const std::exception &) {
      }
    }
    return true;
  }

  // Puts entry i's line f: gathered into the group of new records, or put on its own.
  void put_line(int i, char **f) {
    long id = entries_[i].id;
    if (id > 0) {
      // A put earlier in this batch may have rewritten the store; the
      // read checks id and value, so a moved line only costs a search.
      SameValue sv{f[3], false};
      if (!(i < n_ && offs_[i] >= 0 &&
            store_record_at(h_->path, id, offs_[i], same_value_cb, &sv) == 1 && sv.equal))
        id = -1;
    }
    char vh[17];
    content_hash(f[3], vh);
    if (group_.take(f, id, vh)) return;
    group_.flush(&stored_);
    held_lines_ = StoreLines{};  // the put may rewrite the store
    long changes = h_->changes;
    long r = oru_put_at_k_resolved(h_, f[2], f[3], f[1][0] ? f[1] : nullptr,
                                   f[0][0] ? f[0] : nullptr, id);
    group_.after_single(id, vh);
    count_put(r, f[3], &stored_);
    // Already here as it is: the line changed nothing.
    if (unchanged_ && r >= 0 && h_->changes == changes) (*unchanged_)++;
  }

  IndexHandle *h_;
  FILE *tmp_;
  ImportBatchEntry *entries_;
  int count_;
  char *linebuf_;
  size_t size_;
  long *unchanged_;
  ImportListCache *lists_;
  long lost_here_ = 0;
  long stored_ = 0;
  // Destroyed in the reverse order, as the locals of one function were.
  // The store as the lookups saw it, in memory: it answers for the lines already here until a
  // put of this batch may have rewritten the store (new records are only appended).
  StoreLines held_lines_;
  long long offs_[oru_fmt::kFeedRecordBatch];  // where the scan saw each match
  int n_;                                      // entries matched: at most one batch
  TombSet dead_;
  KfileSet ktombs_;
  bool quick_ = false;
  ImportMemo *memo_ = nullptr;
  std::string memo_line_;
  StoreReader reader_;
  std::unique_ptr<char[]> line_copy_;
  NewGroup group_;
};

}  // namespace

long abatch_flush(IndexHandle *h, FILE *tmp, ImportBatchEntry *entries, int count, char *linebuf,
                  size_t size, long *lost) {
  return abatch_flush_counted(h, tmp, entries, count, linebuf, size, lost, nullptr);
}

long abatch_flush_counted(IndexHandle *h, FILE *tmp, ImportBatchEntry *entries, int count,
                          char *linebuf, size_t size, long *lost, long *unchanged,
                          ImportListCache *lists) {
  if (count <= 0) return 0;
  const int repeats = mark_repeats(entries, count);
  if (plat_fseek(tmp, 0, SEEK_SET) != 0 || !lock_batch(h)) {
    if (lost) *lost += count;
    return 0;
  }
  // A nested scope marks the batch: its puts leave all forcing to the end of the batch.
  plat_force_begin();
  BatchFlush batch(h, tmp, entries, count, linebuf, size, unchanged, lists);
  batch.match(repeats);
  batch.ready_quick();
  batch.put_lines();
  return batch.finish(lost);
}

// ---- runs and wrappers -------------------------------------------------------------------

long import_run_report(IndexHandle *h, FILE *in, oru_blobmap *map, long *skipped,
                       ExchangeReport *out) {
  if (!h || !in) return 0;
  long result = 0;
  long skip = 0;
  oru_blobmap own{};
  exchange_begin(false);  // its own exchange unless a caller runs one
  oru_change_fn old_fn = h->on_change;
  void *old_data = h->change_data;
  try {
    auto r = std::make_unique<ImportRun>();
    r->h = h;
    r->lists.dir = h->path;
    if (exchange_many()) r->lists.memo = &ImportMemo::of(h);
    r->in = in;
    r->map = map ? map : &own;
    r->force = exchange_forced();
    if (!exchange_peer().empty()) r->peer = r->rep.peer_index(exchange_peer());
    r->now = plat_now();
    struct tm tm {};
    if (r->now > 0 && plat_gmtime(r->now + oru_fmt::kXchClockSlack, &tm) == 0 &&
        strftime(r->clock_limit, sizeof r->clock_limit, "%Y-%m-%dT%H:%M:%SZ", &tm) !=
            oru_fmt::TS_BUF - 1)
      r->clock_limit[0] = '\0';
    h->on_change = ImportRun::on_change;
    h->change_data = r.get();
    // The batch file may hold a sealed bundle's records: it stays in memory.
    r->tmp = plat_secret_tmpfile();
    r->edits_flag = edits_active(h->path) == 1;
    // Appends are forced once per batch instead of once per record.
    struct Deferred {
      Deferred() { plat_sync_defer(1); }
      ~Deferred() { plat_sync_defer(0); }
    } deferred;
    result = run_stream(*r);
    if (plat_sync_flush() != 0) r->skip(SKIP_NOT_WRITTEN);
    if (result >= 0 && r->lost > 0) {
      log_printf(oru_fmt::kFeedLost, r->lost);
      r->skip(SKIP_NOT_WRITTEN, r->lost);
    }
    skip = r->skipped;
    h->on_change = old_fn;
    h->change_data = old_data;
    if (ExchangeReport *x = exchange_current()) x->add(r->rep);
    if (out) *out = std::move(r->rep);
  } catch (const std::exception &) {
    // Out of memory for the run's buffers: what was applied stays.
    h->on_change = old_fn;
    h->change_data = old_data;
  }
  exchange_end(h);
  oru_blobmap_free(&own);
  if (skipped) *skipped += skip;
  return result;
}

long import_run(IndexHandle *h, FILE *in, oru_blobmap *map, long *skipped) {
  return import_run_report(h, in, map, skipped, nullptr);
}

void feed_import_report(long imported, long skipped) {
  if (skipped == 0)
    log_printf(oru_fmt::kFeedReport, imported);
  else
    log_printf(oru_fmt::kFeedReportSkipped, imported, skipped);
}

long feed_import_from_map(IndexHandle *h, FILE *in, oru_blobmap *map) {
  long skipped = 0;
  ExchangeReport rep;
  long n = import_run_report(h, in, map, &skipped, &rep);
  if (n < 0) return n;
  exchange_print(rep);
  return n;
}

long feed_import_from(IndexHandle *h, FILE *in) {
  oru_blobmap map{};
  long n = feed_import_from_map(h, in, &map);
  oru_blobmap_free(&map);
  return n;
}

long feed_import(IndexHandle *h) {
  return feed_import_from(h, stdin);
}

long feed_import_stream(IndexHandle *h, FILE *in, long *skipped) {
  oru_blobmap map{};
  long n = import_run(h, in, &map, skipped);
  oru_blobmap_free(&map);
  return n < 0 ? 0 : n;
}
