// Per-record time slots: the index files "mts" (time of a record's latest
// local change) and "sts" (time from which its current state wins against
// deletes). Both are arrays of fixed 21-byte slots; record id k owns bytes
// (k-1)*21 .. (k-1)*21+20:
//   set slot    20-character Timestamp + LF
//   empty slot  20 spaces + LF
// The file ends after the highest slot ever set. A file whose length is not
// a whole number of slots (a torn write) reads as all-empty until the next
// set cuts it back to its last whole slot. A damaged slot reads as empty;
// reading never fails because of the contents.
//
// Every access is one seek plus one 21-byte read or write, so these need no
// in-memory cache. Writers hold the index write lock; readers take none.
// Results: 0 on success, -1 on failure (path too long, open other than a
// missing file, seek/write/close failure) unless stated.
#pragma once

#include <cstddef>
#include <vector>

// id <= 0 or ts not exactly 20 characters: -1, nothing written. Creates the
// file; pads with empty slots up to the slot of id.
[[nodiscard]] int slot_set(const char *dir, const char *name, long id, const char *ts);
// Empties the slot of id when it lies inside the file. id <= 0, a missing
// file or a slot beyond the end: 0, file untouched.
[[nodiscard]] int slot_clear(const char *dir, const char *name, long id);
// slot_clear for many records (ids ascending): the stretches of the file that hold their slots
// are read and written in pieces of up to 64 KiB, a piece written only where a slot was set.
[[nodiscard]] int slot_clear_many(const char *dir, const char *name, const std::vector<long> &ids);
// Copies the slot's time into buf (cleared first, truncated to size-1) and
// returns 1 for a valid set slot; 0 for id <= 0, a missing file, a torn
// file, a slot beyond the end, or an empty or damaged slot; -1 when the file
// exists but cannot be opened.
[[nodiscard]] int slot_get(const char *dir, const char *name, long id, char *buf, size_t size);
// Empties every set slot whose record has a tombstone (reads "tomb" once).
// Missing file: 0.
[[nodiscard]] int slot_forget_dead(const char *dir, const char *name);

[[nodiscard]] int mts_set(const char *dir, long id, const char *ts);
[[nodiscard]] int mts_clear(const char *dir, long id);
// mts_clear and sts_clear of many records (ids ascending): slot_clear_many on each file; -1 if
// either failed.
[[nodiscard]] int mts_sts_clear_many(const char *dir, const std::vector<long> &ids);
[[nodiscard]] int mts_get(const char *dir, long id, char *buf, size_t size);
// slot_forget_dead on "mts", then on "sts": -1 if the "sts" pass failed,
// else the "mts" pass's result.
[[nodiscard]] int mts_forget_dead(const char *dir);

[[nodiscard]] int sts_set(const char *dir, long id, const char *ts);
[[nodiscard]] int sts_clear(const char *dir, long id);
[[nodiscard]] int sts_get(const char *dir, long id, char *buf, size_t size);
// 1 if "sts" exists and is not empty, 0 if missing or empty, -1 otherwise.
[[nodiscard]] int sts_active(const char *dir);

// buf := base (empty when null), then the sts time of id if set and later.
// No status: callers use only buf. buf may alias nothing else.
void sts_effective(const char *dir, long id, const char *base, char *buf, size_t size);
// buf := the latest of base, the mts slot and the sts slot (unset ignored).
void mts_effective(const char *dir, long id, const char *base, char *buf, size_t size);
