// The record engine: opening an index, putting records and filing them under
// keys, queries, deletes and key removal, further values and value changes.
//
// Every write takes the index's exclusive write lock for its whole run
// (except oru_untag_key, which locks per record step); functions documented
// as "caller holds the lock" must be called inside such a hold. Queries take
// no lock. Strings handed to callbacks are valid only during the call.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "store/post.h"
#include "store/store.h"

// ---- result codes ------------------------------------------------------------

// Shared by every write: 0 (or an id or a count) on success.
constexpr int ORU_FAIL = -1;           // general failure
constexpr int ORU_TAKEN = -2;          // the value belongs to another (live) record
constexpr int ORU_TAKEN_DELETED = -3;  // the value belongs to a deleted record
constexpr int ORU_UNFILED = -4;        // the record line was stored but not fully filed
                                       // (or not forced to disk)

// ---- callbacks -----------------------------------------------------------------

// One record id of a key query.
using oru_id_fn = int (*)(long id, void *user);
// One value of a record read by id.
using oru_value_fn = int (*)(long id, const char *value, void *user);
// One key name (encoded form) of oru_keys.
using oru_name_fn = int (*)(const char *name, void *user);
// One tag (encoded key) and its record count.
using oru_tag_fn = int (*)(const char *tag, long count, void *user);
// One timeline record: id, time of its first line, visible keys, value.
using oru_timeline_fn = int (*)(long id, const char *ts, const char *keys, const char *value,
                                void *user);

// ---- handle and version -----------------------------------------------------------

// Opens (creating if needed) the index in dir and repairs an interrupted
// compaction. 0, or -1 when the store cannot be opened (in use, unwritable,
// newer format).
[[nodiscard]] int oru_open(IndexHandle *h, const char *dir);
void oru_close(IndexHandle *h);
// Registers the discard hook (oru_discard_fn, store.h) and its user data: it
// is called with each value that leaves the index for good (the old value of
// a value change, every value of a record deleted by oru_del or by a peer).
// A null handle is ignored.
void oru_on_discard(IndexHandle *h, oru_discard_fn hook, void *user);
// "0.0.0-dev" and its number major*1000000 + minor*1000 + patch.
const char *oru_version();
int oru_version_number();
// 1 when a key of the text (spaces/tabs separate; a "-" marker's key counted
// without the "-") is longer than 255 bytes: *len gets its length and buf its
// first size-1 bytes. 0 when every key fits or keys is null.
[[nodiscard]] int oru_keys_too_long(const char *keys, char *buf, size_t size, size_t *len);

// ---- writes ---------------------------------------------------------------------------

// Finishes the filing of a record that an earlier, interrupted or failed operation left noted
// in "filing" (any id). Writers that file keys themselves call it first. Caller holds the lock.
// 0 (also when nothing was noted) or -1.
[[nodiscard]] int oru_filing_repair(IndexHandle *h);

// Local put: files the value under the keys ("-x" markers are dropped). A
// value already in the store is the same record: it is filed under the new
// keys (and brought back if deleted). Returns the record id (> 0), -1 on
// failure, -4 when the new line was stored but not fully filed.
[[nodiscard]] long oru_put(IndexHandle *h, const char *keys, const char *value);
// Put with a record time that also serves as the key attach time.
[[nodiscard]] long oru_put_at(IndexHandle *h, const char *keys, const char *value, const char *ts);
// Put with a record time and an attach time (each null for none); an empty ts
// stores the line without a time. Takes the lock and reloads next_id.
[[nodiscard]] long oru_put_at_k(IndexHandle *h, const char *keys, const char *value, const char *ts,
                                const char *attach_ts);
// The put itself; caller holds the lock. id -1: look the value up; 0: treat
// as new; positive: that existing record.
[[nodiscard]] long oru_put_at_k_resolved(IndexHandle *h, const char *keys, const char *value,
                                         const char *ts, const char *attach_ts, long id);
class TombSet;
class KfileSet;
// True when oru_put_at_k_resolved(h, keys, value, ts, attach_ts, id) on the existing record id,
// whose first store line holds line_keys, would certainly change nothing: both times given, the
// record live in `dead` (the record tombstones as loaded), each key of the put already on the
// line, filed (`filed` says whether the key's posting list holds the record: a list a power
// loss cut short is filed again by the put) and without a key tombstone for the record in
// `ktombs` (null: none). False says only that the put must run (it may still change nothing).
using oru_filed_fn = bool (*)(const char *key, long id, void *user);
[[nodiscard]] bool oru_put_changes_nothing(long id, const char *keys, const char *line_keys,
                                           const char *ts, const char *attach_ts,
                                           const TombSet &dead, const KfileSet *ktombs,
                                           oru_filed_fn filed, void *user);
// One record of a group of new records that are put together (an import batch).
struct OruNewRecord {
  const char *keys = nullptr;  // as for oru_put_at_k_resolved
  const char *value = nullptr;
  const char *ts = nullptr;
  const char *attach_ts = nullptr;
  std::string list;     // set by oru_new_fits: the key list the line gets
  std::string line_ts;  // and its time
  long result = 0;      // set by oru_put_new_many: as oru_put_at_k_resolved would return
};
// 1 when oru_put_at_k_resolved(h, r..., 0) would make record `id` the plain way (the caller has
// made sure that no tombstone holds the value's hash): the line would be stored, and its keys
// filed without any marker. Fills r.list and r.line_ts. Else 0.
[[nodiscard]] int oru_new_fits(IndexHandle *h, OruNewRecord &r, long long id);
// Puts n records that oru_new_fits accepted with the ids h->next_id, h->next_id + 1, ... with the
// same bytes as n single puts, but each file written once for all: the note, next_id, store, off
// and each posting list. Caller holds the lock. 0 with each result set; -1 when nothing was
// written (the caller then puts them one by one).
[[nodiscard]] int oru_put_new_many(IndexHandle *h, OruNewRecord *recs, size_t n);
// Attaches the plain keys and removes the "-" keys of the text on record id.
// 0, or -1 (deleted or missing record, bad keys, write failure).
[[nodiscard]] int oru_update(IndexHandle *h, long id, const char *keys);
// Files record id under the keys of the text and removes its "-" keys,
// keeping key history; attach_ts null for a local change. is_new: the record
// was just created (its store line already holds the keys). Caller holds the
// lock. 0 / -1.
[[nodiscard]] int oru_post_keys(IndexHandle *h, const char *keys, long id, const char *attach_ts,
                                int is_new);

// ---- shared internals of the engine (caller holds the lock) ------------------------

// Rewrites every store line of id with a new key list and/or time (null for
// unchanged) through "store.new", then rebuilds "off" for the new offsets
// (or deletes it when that fails). 0 / -1 (the old store is untouched on
// failure).
[[nodiscard]] int store_rewrite_line(IndexHandle *h, long id, const char *keys, const char *ts);
// A value change for store_rewrite_value: the first line of the record whose value is `old`
// (or, old null, hashes to old_hash) gets the value nv; what the rewrite found comes back.
struct ValueRewrite {
  const char *old = nullptr;
  const char *old_hash = nullptr;
  const char *nv = nullptr;
  bool found = false;       // the line was there
  bool first_line = false;  // it was the record's first line
  std::string kept{};       // its old value, when shorter than OLD_VALUE_KEEP
};
// Rewrites the store through "store.new" with that one line changed, as store_rewrite_line
// does (lines in today's form copied as they stand, the value index and "off" moved with them).
// 0 / -1 (the old store is untouched on failure, and when the line is not found).
[[nodiscard]] int store_rewrite_value(IndexHandle *h, long id, ValueRewrite *vr);
// Finds record id's first line; on 1 keys (if non-null) gets its key list.
// 1 found, 0 not found, -1 walk error.
[[nodiscard]] int seek_record(IndexHandle *h, long id, char *keys, size_t size);
// Sets the record's edit slot to now; on failure warns and goes on.
void mts_stamp(IndexHandle *h, long id);
// The current time and the hash of the value of id's first line (hash empty
// when the record has no line). 0, or -1 when the time or the walk fails.
[[nodiscard]] int del_stamp(IndexHandle *h, long id, char *ts, size_t ts_size, char *hash,
                            size_t hash_size);
// Next token of a key text, advancing *cursor: 1 with the token in tok, 0 at
// the end, -1 for a token of 512 bytes or more or a key over 255 bytes.
[[nodiscard]] int keys_next(const char **cursor, char *tok, size_t size);
// Replaces record id's keys by the list: drops posting entries of keys not in
// it and rewrites its lines; with removed_at, each dropped key also gets a key tombstone of
// that time (unless it has one). 0 (also when id has no line) / -1.
[[nodiscard]] int resurrect_keys(IndexHandle *h, long id, const char *keys, const char *removed_at);
// Whether an attach of key to id at ts stands against a key tombstone: 1
// stands (no ts, no key tombstones, none for the pair, or an earlier one),
// 0 a tombstone at the same or a later time wins, -1 read failure.
[[nodiscard]] int attach_wins(IndexHandle *h, long id, const char *key, const char *ts,
                              int have_ktombs);

// ---- queries (no lock) -------------------------------------------------------------------

// Records under all (any == 0) or any of the keys (first 64 count), ascending
// id, deleted ones left out. Returns the first non-zero callback result, 0,
// or -1 when a posting-list path cannot be built.
[[nodiscard]] int oru_get(IndexHandle *h, const char *const *keys, int nkeys, int any, oru_id_fn cb,
                          void *user);
// As oru_get, only ids above after, at most limit (limit <= 0: oru_get). A
// full page or a callback's positive stop gives 0; negatives pass through.
[[nodiscard]] int oru_get_page(IndexHandle *h, const char *const *keys, int nkeys, int any,
                               long after, int limit, oru_id_fn cb, void *user);
// Union or intersection of open ascending lists, skipping deleted ids.
[[nodiscard]] int merge_run(const char *dir, PostCursor *cursors, int n, int any, oru_id_fn cb,
                            void *user);
// Delivers every value of record id (first line first); tombstones are not
// consulted. Always 0; a hit shows through the callback.
int oru_record(IndexHandle *h, long id, oru_value_fn cb, void *user);
// oru_record for the many records of one operation (a listing): "multi" is read once and
// "off" and "store" stay open, read by position, where oru_record opens all three for each
// record. The same answers as oru_record while nothing rewrites the store meanwhile (a
// rewrite by another process is seen as oru_record sees a stale offset: the line is looked
// for again). Holds no lock.
class OruRecords {
 public:
  explicit OruRecords(IndexHandle *h);
  ~OruRecords();
  OruRecords(const OruRecords &) = delete;
  OruRecords &operator=(const OruRecords &) = delete;
  // As oru_record. Always 0.
  int record(long id, oru_value_fn cb, void *user);

 private:
  struct State;
  std::unique_ptr<State> s_;
};
// Every key with a posting list (holding a live id), byte order, once each.
[[nodiscard]] int oru_keys(IndexHandle *h, oru_name_fn cb, void *user);
// Tags with live counts, count descending then name ascending, after the
// position (after_count, after_tag) (after_tag null/empty: from the start),
// at most limit (<= 0: all). First non-zero callback result, 0, or -1.
[[nodiscard]] int oru_tags_page(IndexHandle *h, long after_count, const char *after_tag, int limit,
                                oru_tag_fn cb, void *user);
[[nodiscard]] int oru_tags(IndexHandle *h, oru_tag_fn cb, void *user);
// Up to count live records (<= 0: 500; capped at 10000) with ids below before
// (<= 0: no bound), newest first, whose first-line date is within [from, to]
// (null/empty: no bound), with removed keys hidden. 0 / -1.
[[nodiscard]] int oru_timeline(IndexHandle *h, long before, int count, const char *from,
                               const char *to, oru_timeline_fn cb, void *user);
// Writes every live store line as "keys -v value" ("-v value" without keys).
[[nodiscard]] int oru_dump(IndexHandle *h, FILE *out);
// Ids in a posting-list file (live only: not deleted). Missing file: 0.
[[nodiscard]] long tag_count_file(IndexHandle *h, const char *path, int live_only);
// Copies the keys of the list that have no key tombstone for id, joined by
// single spaces. 0 / -1.
[[nodiscard]] int keys_visible(IndexHandle *h, long id, const char *keys, char *out, size_t size);

// ---- deletes and key removal ---------------------------------------------------------------

// Tombstones record id and hands its values to the discard hook. 0 also when
// already deleted or missing; negative when locking or a tombstone read or
// write fails.
[[nodiscard]] int oru_del(IndexHandle *h, long id);
// Deletes every record under the key; returns how many were newly deleted.
[[nodiscard]] int oru_del_key(IndexHandle *h, const char *key);
// Removes the key from every record under it; returns the number of live
// records it was removed from. Call without the lock held.
[[nodiscard]] int oru_untag_key(IndexHandle *h, const char *key);
// oru_record callback (user = the IndexHandle): passes the value to the
// discard hook. Always 0.
int mdel_discard_value(long id, const char *value, void *user);

// ---- further values and value changes --------------------------------------------------

// Adds a further value to record id. 0 (also when it already holds it), -1,
// -2 when another record holds the value.
[[nodiscard]] int oru_add(IndexHandle *h, long id, const char *value);
// oru_add with the stamp flag and the new line's time (null or not a time:
// now). Takes the lock itself.
[[nodiscard]] int add_link(IndexHandle *h, long id, const char *value, int stamp, const char *ts);
// Replaces value cur of record id by nv. 0 (also cur == nv), -1, -2 when a live
// record holds nv, -3 when a deleted record holds it.
[[nodiscard]] int oru_set_value(IndexHandle *h, long id, const char *cur, const char *nv);
// The replacement; caller holds the lock. The replaced line is the first of
// id whose value equals old (or, old null, hashes to old_hash). edit_ts: the
// edit time recorded for peers (null: none; empty: not logged); stamp: set
// the edit slot. 0 / -1.
[[nodiscard]] int set_value_core(IndexHandle *h, long id, const char *old, const char *old_hash,
                                 const char *nv, const char *edit_ts, int stamp);
