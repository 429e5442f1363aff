// Compaction of an index. The repair of a compaction that was interrupted is in the store layer
// (store/idx_recover.h), so that opening an index can run it; the compaction's own pieces are in
// upkeep/compact_internal.h.
#pragma once

#include <cstddef>

#include "store/idx_recover.h"
#include "store/store.h"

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

// Test seam: when set, called at each point where a compaction has just changed a file
// (point names a step, n counts the calls of this run from 1), so that a test can stop the
// process there. nullptr (the default) turns it off.
using compact_probe_fn = void (*)(const char *point, long n, void *user);
void compact_set_probe(compact_probe_fn fn, void *user);

// Test seam: bytes of posting lines a compaction gathers before appending them to the lists
// (0 restores the default of a few MiB), so that a small index can exercise the mid-pass flush.
void compact_set_posting_budget(size_t bytes);
