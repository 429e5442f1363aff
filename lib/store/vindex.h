// The value index: a derived lookup from a value's content hash to the store lines that hold
// it, kept beside the store in "vidx" (layout in format.h) so that finding a record by its
// value does not read the whole store.
//
// Nothing depends on the file being right. It names the store it describes (device, file
// number, a fingerprint of the store's head) and how far it covers it (with a fingerprint of
// the bytes just before that point); a store that was rewritten, cut or replaced - by a
// compaction, by another process, or by a build that does not know the file - no longer
// matches, and the index is rebuilt from the store. A store that only grew by appends is
// extended. Every hit is checked against the store line it names (complete, parses, its
// value hashes as listed), and a line that does not check out makes the index be rebuilt, so
// a stale entry never gives an answer of its own. A torn last line, which the index never
// covers, is compared directly.
//
// A process keeps the tables of the indexes it used last in memory and rereads only what
// another process appended to "vidx". The file is extended by single appends and rebuilt by
// staging and renaming, so concurrent writers at worst make each other rebuild.
#pragma once

#include <memory>

#include "store/store.h"
#include "store/vtab.h"

// A store smaller than VIDX_MIN_STORE (format.h), or none, is not indexed: the lookups return
// VIDX_UNUSED and the caller scans it, which costs no more.
inline constexpr int VIDX_UNUSED = -2;

// First store line whose value equals `value` exactly: 1 with *out_id, 0 when none or no store,
// -1 on another open failure. Tombstones are not consulted. The value index answers when it
// can, else the store is scanned (store_scan_value).
[[nodiscard]] int store_find_value(IndexHandle *h, const char *value, long *out_id);

// First store line (in store order) whose value equals `value` exactly: 1 with *out_id and
// *out_off (each optional), 0 when none, -1 when the store cannot be read, VIDX_UNUSED for a
// small or missing store. The same answer as a scan of the store (store_scan_value).
[[nodiscard]] int vidx_find_value(IndexHandle *h, const char *value, long *out_id,
                                  long long *out_off);

// First store line whose value's content hash is `hash` (16 lower-case hex digits): 1 with
// *out_id and *out_off, 0 when none (or hash is not such a text), -1 when the store cannot be
// read, VIDX_UNUSED for a small or missing store.
[[nodiscard]] int vidx_find_hash(IndexHandle *h, const char *hash, long *out_id,
                                 long long *out_off);

// State of a batch seek over entries that each carry a hash (a peer's batch of attachments or
// deletes, an import batch). Set the first four fields, then build the index with
// merge_batch_index; vidx_match_batch or a store scan (merge.h: abatch_seek, mbatch_seek) then
// matches the entries.
struct MergeBatchSeek {
  const char *const *hashes;  // count pointers to 17-byte hash texts
  long *ids;                  // count matched ids; only entries at 0 are matched
  char (*times)[24];          // count line times (mbatch_seek only), may be null
  int count;
  int unmatched;   // entries still to match (set by merge_batch_index)
  uint64_t *keys;  // sorted hash values of the entries to match
  int *order;      // entry index of each key
  int nkeys;
  long long *offs;     // count line offsets of the matches, may be null
  long long line_off;  // offset of the line being matched (set by the caller's walk)
};

// Indexes the entries whose id is 0, so a line is matched with one hash and
// one binary search. keys and order hold count elements each. An entry whose
// hash is not 16 lower-case hex digits can match no line and is left out.
void merge_batch_index(MergeBatchSeek *s, uint64_t *keys, int *order);

// Matches the entries of an indexed batch (merge_batch_index done) whose id is 0, as a
// scan with abatch_seek (with_time 0) or mbatch_seek (with_time 1) would: each takes the first
// line whose value hashes to its hash, with offset and time when asked for. 1 when every entry
// was looked up (s->unmatched says how many found no line), 0 when the caller must scan the
// store for those still at 0 (small store, or the index could not be used).
[[nodiscard]] int vidx_match_batch(IndexHandle *h, MergeBatchSeek *s, int with_time);

// A view of the store's complete lines as this process holds them in memory, for a caller that
// holds the write lock: it shows the store as it was when vidx_match_batch_lines made it, so it
// serves only until the caller writes the store in place of appending to it (a rewrite moves
// lines; what was appended lies past the view). Any later lookup may also end it; reads then
// answer -1.
struct StoreLines {
  const char *data = nullptr;
  size_t size = 0;
  unsigned long long gen = 0;
  unsigned long long epoch = 0;  // vidx_store_epoch as the view was made
};

// Brings this process's table of the index in step with the store and names it: the same
// number later says that the store is still the same file, grown only by appends (0: no
// table, a small store or a failure).
[[nodiscard]] unsigned long long vidx_store_epoch(IndexHandle *h);

// vidx_match_batch (with_time 0) that confirms its matches from a copy of the store kept in
// memory (for stores up to VIDX_IMAGE_MAX, format.h) and views that copy in *lines (left empty
// when none is kept).
[[nodiscard]] int vidx_match_batch_lines(IndexHandle *h, MergeBatchSeek *s, StoreLines *lines);

// store_record_at from the view, with buf of LINE_BUF bytes for the line: 1 (fn called), 0 when
// no complete line of record id begins at off, -1 when the view does not hold off or no longer
// serves (read the file then).
[[nodiscard]] int store_lines_record_at(const StoreLines &lines, long id, long long off, char *buf,
                                        store_record_fn fn, void *user);

// Forgets this process's table of the index in dir (the file stays). For tests and for code
// that changed the store behind the engine's back; the checks above find such changes anyway.
void vidx_forget(const char *dir);

// An index built while a rewrite writes the whole store again (a key rewrite puts every line at
// a new offset), so that the first lookup after it need not read the new store to rebuild one.
// Fed each line as written, in order from the start of the new store, and adopted once the new
// store stands under its name, within the same hold of the write lock. A line out of order or
// exhausted memory drops it: the next lookup then rebuilds the index, as it would without one.
class VidxBuild {
 public:
  // `lines`: about how many lines the new store will hold (room is made for them at once).
  VidxBuild(const char *dir, size_t lines);
  ~VidxBuild();
  VidxBuild(const VidxBuild &) = delete;
  VidxBuild &operator=(const VidxBuild &) = delete;
  // A line written at `off` of the new store: `len` bytes, the last an LF.
  void line(long long off, const char *text, size_t len);
  // Takes the value hashes of the current store's lines from "vidx" (else "vtab") when it describes
  // that store, so that lines a rewrite only moves are not hashed again. Before the first line.
  void reuse_current();
  // line() for a line copied unchanged from `old_off` of the current store.
  void moved(long long old_off, long long off, const char *text, size_t len);
  // The new store is in place: the index of it is kept and written to "vidx".
  void adopt();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The value index of the current store carried over to a rewrite that moves lines and changes
// the value of at most one (a key or time rewrite, a value change), so that no value that only
// moved is hashed again and no index built anew: "vtab" is changed in place, a table this process
// holds is moved in memory and written to "vidx"; without one, "vidx" is left to be made from
// "vtab" by the next lookup that loads the index. Made under the write lock before the rewrite;
// when ok() is false (neither describes the current store), the rewrite feeds a VidxBuild instead.
class VidxShift {
 public:
  explicit VidxShift(const char *dir);
  ~VidxShift();
  VidxShift(const VidxShift &) = delete;
  VidxShift &operator=(const VidxShift &) = delete;
  bool ok() const;
  // The rewrite also changes the value of one line (at most one). Before adopt.
  void changed(const ValueChange &change);
  // The new store stands under its name; map: the offset of a line of the old store to the
  // offset of that line in the new one (its end for the end of the old store's covered part).
  void adopt(const OffsetShift &map);

 private:
  struct State;
  std::unique_ptr<State> s_;
};
