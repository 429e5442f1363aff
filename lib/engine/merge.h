// Peer changes: applying to the local index the edits, further values, key
// attachments, key removals and deletes that another device made to its copy.
//
// Across devices a record is named by the content hash of one of its values,
// never by its id: every operation first finds the local record as the first
// store line whose value hashes to the given hash, and drops a change whose
// record is not held here (an edit alone is remembered in the edit log so it
// can travel on). Every change carries the peer's time; the later event wins,
// and applying the same change twice changes nothing.
//
// Results: 0 success, -1 failure, unless a declaration says otherwise. Every
// operation except oru_merge_addval takes the index write lock once, itself;
// the caller must not hold it.
#pragma once

#include <cstdint>

#include "store/store.h"
#include "store/vindex.h"

struct EditGraph;

// One key attachment from a peer. Fields are NUL-terminated texts; longer
// inputs are cut to fit.
struct MergeAttachEntry {
  char hash[17];  // content hash of the record's value, 16 hex digits
  char key[512];  // the key, encoded form, at most 511 bytes
  char time[24];  // attachment time, at most 23 bytes
};

// One record delete from a peer.
struct MergeDelEntry {
  char hash[17];  // content hash of the deleted value
  char time[24];  // delete time
};

// Applies a peer's value edit: the value hashing to old_hash became new_value
// at edit_time. Returns 1 when the edit was applied here, 0 when nothing
// changed (the edit is then appended to the edit log when it is well formed
// and not already known, so that it is forwarded and applied later), -1 on a
// bad argument (missing, empty time, CR or LF in the value) or a failure.
[[nodiscard]] int oru_merge_edit(IndexHandle *h, const char *old_hash, const char *new_value,
                                 const char *edit_time);

// Adds value as a further value of the live record holding a value that
// hashes to hash, with the peer's line time (the current time when time is
// not a timestamp). 0 when added or nothing to do (record not here,
// tombstoned, or value already present); -1 on a bad argument or when the
// link fails (including a value that another record holds). Scans without
// the lock; the link takes it.
[[nodiscard]] int oru_merge_addval(IndexHandle *h, const char *hash, const char *value,
                                   const char *time);

// Applies up to kMergeAttachBatch attachments with one store scan. An
// attachment stands unless the local attachment of the key is as recent or a
// key tombstone at the same or a later time exists. 0; -1 when any entry
// failed (the others are still applied), the count is over the limit or an
// argument is missing. A count of 0 returns 0.
[[nodiscard]] int oru_merge_attach_many(IndexHandle *h, const MergeAttachEntry *entries, int count);

// One attachment; -1 when any argument is missing.
[[nodiscard]] int oru_merge_attach(IndexHandle *h, const char *hash, const char *key,
                                   const char *time);

// Applies a peer's removal of key from the record holding hash at time. It
// wins only when time is not earlier than both the record line's time and
// the key's attachment time; an existing key tombstone is left as it is.
[[nodiscard]] int oru_merge_detach(IndexHandle *h, const char *hash, const char *key,
                                   const char *time);

// Applies up to kMergeDelBatch deletes with one store scan. A delete at or
// after the record's effective modification time tombstones it (values go to
// the discard hook); an earlier one leaves the record alive, sets its
// survival time to the delete time plus one second and increments
// h->survived. 0; -1 when a tombstone write failed, the count is over the
// limit or an argument is missing. A count of 0 returns 0.
[[nodiscard]] int oru_merge_del_many(IndexHandle *h, const MergeDelEntry *entries, int count);

// One delete; -1 when the hash or the time is missing.
[[nodiscard]] int oru_merge_del(IndexHandle *h, const char *hash, const char *time);

// ---- store-scan callbacks (store_record_fn shape) --------------------------
// Each returns -1 to stop the scan and 0 to go on.

// State of a single-record seek: set hash, zero the rest.
struct MergeSeek {
  const char *hash;  // wanted content hash
  long id;           // matched record id, 0 while not found
  char time[24];     // matched line's time
  int found;         // set by mdel_seek
};

// The batch seek state (MergeBatchSeek, merge_batch_index) is in store/vindex.h, beside the
// index lookup that matches it.

// First line whose value hashes to s->hash: notes id and time, stops.
int edit_seek_cb(long id, const char *ts, const char *keys, const char *value, void *user);
// As edit_seek_cb, and sets found.
int mdel_seek(long id, const char *ts, const char *keys, const char *value, void *user);
// Every unmatched entry with this line's value hash takes the line's id;
// stops when none is unmatched.
int abatch_seek(long id, const char *ts, const char *keys, const char *value, void *user);
// As abatch_seek, and each matched entry also takes the line's time.
int mbatch_seek(long id, const char *ts, const char *keys, const char *value, void *user);

// ---- following a record through its value changes ----------------------------------------
// A peer names a record by the hash of the value it knew. When no line here holds that value,
// the record may still be here under a later value: the edit log leads from the named value to
// the ones it became (here or on any device whose edits arrived).

// The local record that a peer's hash stands for.
struct MergeHit {
  long id = 0;         // 0: none found
  int live = 0;        // 1: not deleted
  char held[17] = "";  // hash of the value of the line that matched
  char time[24] = "";  // that line's time
};

// For each of the n hashes from[i], the record holding a value reached by following g forward
// from it (the first step only through edits made at or after after[i], when after is given and
// after[i] is not empty): the first live one in the order reached, else the first deleted one.
// Caller holds the lock. 0, or -1 when the store could not be read (hits are then empty).
[[nodiscard]] int merge_chain_find(IndexHandle *h, const EditGraph &g, const uint64_t *from,
                                   const char *const *after, int n, MergeHit *hits);

// The record holding a value that hashes to `hash` (the first line, deleted or not), else the
// one merge_chain_find reaches from it. 0 (hit->id 0 when none), -1 when the store cannot be read.
[[nodiscard]] int merge_find_record(IndexHandle *h, const EditGraph &g, uint64_t hash,
                                    MergeHit *hit);

// When the value of a record whose line (time line_ts) holds the value hashing to `held` took
// its place: the line's own time, or the latest edit of g that made that value when it is as
// late (*by_edit then points at that edit's value, else null).
void merge_value_time(const EditGraph &g, const char *held, const char *line_ts, char (&out)[24],
                      const char **by_edit);
// Whether `value`, made at `at`, wins over a value that took its place at held_time (by an edit
// to held_by_edit, or null when by the line itself): the later change wins; at the same time a
// change wins over a line's own time, and of two edits the greater value, so every device
// picks the same.
[[nodiscard]] bool merge_value_wins(const char *value, const char *at, const char *held_time,
                                    const char *held_by_edit);

// As oru_merge_del_many; with dry set nothing is written and *would (may be null) gets the
// number of records the batch would delete.
[[nodiscard]] int oru_merge_del_many_ex(IndexHandle *h, const MergeDelEntry *entries, int count,
                                        int dry, long *would);

// The number of live records (distinct ids with a store line and no tombstone), or -1.
[[nodiscard]] long oru_live_count(IndexHandle *h);
