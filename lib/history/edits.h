// The edit log: the index file "edits", one line per value change,
//   edit-time|old-hash|new-value\n
// meaning "at edit-time the value hashing to old-hash became new-value". The
// new value is everything after the second separator (it may contain "|").
// Lines without two separators are skipped by every reader.
//
// Repeated lookups (import, purge): load an EditTable once with
// edits_mem_load, ask edits_mem_lookup per record, free it with
// edits_mem_free. edits_lookup does all three for a single question.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// Callback of edits_each: edit time, old hash, new value, user data.
using edits_each_fn = int (*)(const char *ts, const char *old_hash, const char *value, void *user);

// In-memory edit table. Entries are numbered in file order from 0; the
// bucket of a hash is (low 32 bits & mask); each bucket's chain lists its
// entries in ascending file order. The table owns `text` and the five
// arrays; zero-initialise before the first load ({}), free with
// edits_mem_free.
struct EditTable {
  char **times = nullptr;      // edit time of each entry (points into text)
  char *text = nullptr;        // the whole file, fields NUL-terminated in place
  char **values = nullptr;     // new value of each entry (points into text)
  uint64_t *hashes = nullptr;  // old hash as a number; 0 unless exactly 16 hex digits
  int32_t *chain = nullptr;    // next entry of the same bucket, -1 at the end
  int32_t *heads = nullptr;    // first entry of each bucket, -1 when empty
  int32_t count = 0;           // entries
  int32_t mask = 0;            // buckets - 1 (buckets: power of two >= 2*count, >= 16)
};

// Appends "ts|old_hash|value\n". 0, or -1 when the file cannot be opened or
// closing fails.
[[nodiscard]] int edits_append(const char *dir, const char *ts, const char *old_hash,
                               const char *value);
// Calls fn for every line with two separators. 1 when a callback returned
// non-zero (the walk stops), 0 after the last line or for a missing file,
// -1 when the file cannot be opened or a line is too long to read.
[[nodiscard]] int edits_each(const char *dir, edits_each_fn fn, void *user);
// 1 if "edits" exists and is not empty, 0 if missing or empty, -1 otherwise.
[[nodiscard]] int edits_active(const char *dir);
// 1 if a line has exactly old_hash and an edit time equal to or later than
// ts, else 0; -1 when the walk fails.
[[nodiscard]] int edits_known(const char *dir, const char *old_hash, const char *ts);

// Builds *t from "edits" (missing file: empty table). Any earlier contents
// of *t are freed first. 0, or -1 with *t freed.
[[nodiscard]] int edits_mem_load(const char *dir, EditTable *t);
// Follows edits from old_hash that are later than `after` (null: empty) to
// the newest value reachable (at most 32 passes, which also ends cycles).
// 1 with that value in out (truncated to out_size-1), else 0 (out untouched).
[[nodiscard]] int edits_mem_lookup(const EditTable *t, const char *old_hash, const char *after,
                                   char *out, size_t out_size);
// Releases everything the table owns; count and mask become 0.
void edits_mem_free(EditTable *t);
// Load, lookup, free. -1 when loading fails.
[[nodiscard]] int edits_lookup(const char *dir, const char *old_hash, const char *after, char *out,
                               size_t out_size);

// Rewrites the log for a purging compaction, after the store was rewritten:
// each line is pointed straight at the nearest value reachable from its old
// hash, down every branch (two devices that change one value fork the log),
// that a live record holds, and dropped when there is none or the chain came
// back to the line's own old hash. Missing or empty log: 0. -1 on failure
// ("edits" untouched).
[[nodiscard]] int edits_purge(const char *dir);

// ---- the chains of the log, both ways ------------------------------------------------
// A record keeps one identity from its first value through every change of it: each line
// of the log links an old value (by its hash) to a new one. EditGraph holds every line of
// the log so that the values a record held before and after a given one can be found in
// memory. Zero-initialise, load, ask; it owns its text.
struct EditGraph {
  struct Edit {
    uint64_t from;      // old hash
    uint64_t to;        // hash of the new value
    const char *time;   // edit time (points into the owned text)
    const char *value;  // the new value
  };
  std::vector<Edit> edits;  // in file order
  std::unordered_multimap<uint64_t, int32_t> by_from;
  std::unordered_multimap<uint64_t, int32_t> by_to;
  std::string text;

  // Reads "edits" whole (missing: empty). 0, or -1 with the graph empty.
  [[nodiscard]] int load(const char *dir);
  void clear();
  bool empty() const { return edits.empty(); }
  // Whether the log already changes `from` into `value`, at ts or later.
  [[nodiscard]] bool has(const char *ts, uint64_t from, const char *value) const;
  // The hashes reached by following edits forward from `from` (not `from` itself), nearest
  // first, at most `cap`. The first step takes only edits made at or after `after` (null or
  // empty: any); later steps any edit.
  void reach(uint64_t from, const char *after, std::vector<uint64_t> &out, size_t cap = 64) const;
  // The latest edit that made a value hashing to `to`, or null.
  [[nodiscard]] const Edit *latest_into(uint64_t to) const;
};

// A hash text (16 lower-case hex digits) as a number. false for anything else.
[[nodiscard]] bool edits_hash_value(const char *text, uint64_t *out);
