// Compaction of an index, and the repair of a compaction that was interrupted.
#pragma once

#include <cstdio>

#include "store/store.h"

// Puts back a posting-list folder that an interrupted compaction left as "idx.bak": under the
// write lock, removes "idx" and renames "idx.bak" to "idx". 1 when rolled back, 0 when there
// was nothing to do (no lock taken), -1 on failure.
[[nodiscard]] int compact_recover(IndexHandle *h);

// Removes a file or a whole directory tree (not following links; the files of a large tree
// several at a time); a missing path is success. 0 or -1.
[[nodiscard]] int compact_rmtree(const char *path);

// ---- compaction ---------------------------------------------------------------------------------
//
// Rewrites the index in one pass without deleted records and stale history, keeping every id,
// the order of the store lines and each line's time: the store, "off" and "multi" are rebuilt,
// the posting lists are rebuilt from scratch (the old "idx" waits aside as "idx.bak" until the
// new store is in place; a rebuilt list that holds exactly what its old one held is that file
// under a second name), the history files are thinned and dead time slots are emptied.
// Documents of dropped records are removed once the new store is in place.
//
// Any failure returns -1. Up to the move of the new store the index is left exactly as it was;
// after it, the new store stands and the history files are each either old or new.

// Takes the write lock, compacts (purging 0) and releases the lock. 0 or -1.
[[nodiscard]] int oru_compact(IndexHandle *h);
// The same as a purge: also empties the hash of every remaining tombstone and key tombstone
// (so they are no longer sent to peers and go at the next compaction) and points the edit log
// at current values. h->purging is 1 only for the duration. 0 or -1.
[[nodiscard]] int oru_compact_purge(IndexHandle *h);
// The compaction itself, purging when h->purging is set; the caller holds the write lock.
// 0 or -1.
[[nodiscard]] int compact_locked(IndexHandle *h);

class TombSet;
class KfileSet;

// State shared by compact_locked and its store-walk callback.
struct CompactCtx {
  IndexHandle *h;
  FILE *store_out;         // "store.new"
  FILE *off_out;           // the new "off"
  FILE *multi_out;         // the new "multi"
  long highest;            // highest id whose first line has been written, 0 at start
  long off_count;          // off entries written so far (ids 1 .. off_count)
  int key_filter;          // "ktomb" was not empty at the start: drop removed keys from lines
  int failed;              // set by compact_line on any failure
  const TombSet *dead;     // record tombstones as loaded at the start
  const KfileSet *ktombs;  // key tombstones as loaded at the start
  FILE *discards;          // values of dropped lines that may name documents, one per line
  char *keybuf;            // two scratch buffers of oru_fmt::LINE_BUF bytes
  char *tokbuf;
  // What goes to store_out, off_out and multi_out, gathered and written in large pieces
  // (compact_locked writes what is left before it forces the files).
  struct CompactOuts *out;
  // The value index of the new store, shown each line written (nullptr: none is built).
  class VidxBuild *values;
  // Posting lines gathered per key and appended in large pieces (compact_flush_postings);
  // nullptr files each id at once.
  struct CompactPostings *postings;
};

// Appends the gathered posting lines to their lists, one append per list, and empties the
// buffer. 0, or -1 when a list could not be written.
int compact_flush_postings(CompactCtx *c);

// Store-walk callback (store_record_fn) of compaction; user is a CompactCtx. Drops the lines of
// deleted records, drops removed keys, writes the line to the new store and files a record's
// first line under its keys. 0 to go on, -1 with failed set to stop.
int compact_line(long id, const char *ts, const char *keys, const char *value, void *user);

// Test seam: when set, called at each point where a compaction has just changed a file
// (point names a step, n counts the calls of this run from 1), so that a test can stop the
// process there. nullptr (the default) turns it off.
using compact_probe_fn = void (*)(const char *point, long n, void *user);
void compact_set_probe(compact_probe_fn fn, void *user);

// Test seam: bytes of posting lines a compaction gathers before appending them to the lists
// (0 restores the default of a few MiB), so that a small index can exercise the mid-pass flush.
void compact_set_posting_budget(size_t bytes);
