// The value table: the value index as a file that a lookup reads without loading it. An open
// addressing table over the content hashes of the store's values, kept beside the store in
// "vtab" (layout in format.h and docs/format.md), that a put of a one-shot process probes in a
// page read or two instead of reading the whole index into memory.
//
// Like "vidx" it is derived and nothing depends on it: its header names the store it describes
// (device, file number, a fingerprint of the store's head) and how far it covers it (with a
// fingerprint of the bytes just before that point), every page carries a check of its own, and
// every hit is verified against the store line it names. A store that was rewritten, cut or
// replaced, a page that fails its check (a torn or half-written file), or an entry whose line
// does not check out makes the table unusable: the caller then takes the loaded index, which
// writes the table again. What the store gained by appends after the covered end (by this
// build or an older one) is read from the store itself, up to VTAB_MAX_LAG bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "platform/platform.h"

// The table cannot answer (missing, stale, torn, too far behind, or a read failed).
inline constexpr int VTAB_UNUSABLE = -3;

// What a table describes: the store (by file id and a fingerprint of its first head_len bytes)
// up to `covered`, with the fingerprint of the VIDX_TAIL bytes before it.
struct VtabStore {
  PlatFileId sid{0, 0};
  uint64_t head_len = 0, head_fp = 0;
  long long covered = 0;
  uint64_t tail_fp = 0;
};

// First store line (in store order) whose value hashes to `key` (and equals `value` when it is
// not null): 1 with *id and *off, 0 when none, VTAB_UNUSABLE when the table cannot tell.
[[nodiscard]] int vtab_find(const char *dir, uint64_t key, const char *value, long *id,
                            long long *off);

// Writes the table of the n entries (entry(i): value hash, line offset + 1) for the store as `desc`
// describes it, staged and renamed; not forced (a table lost with the cache is only rebuilt).
// Failure only costs a later rebuild.
void vtab_write(const char *dir, const VtabStore &desc, size_t n,
                const std::function<std::pair<uint64_t, uint64_t>(size_t)> &entry);

// The covered end of the table in dir when its header holds and describes the store that
// `desc` describes (same file and head), else -1.
[[nodiscard]] long long vtab_covered(const char *dir, const VtabStore &desc);

// Where the lines of a store are after a rewrite that changed the length of some (or left them
// out): an offset of the old store moves by what every changed line before it gained or lost.
class OffsetShift {
 public:
  // A line of the old store at `off` whose length went from old_len to new_len (0: left out);
  // in store order.
  void add(long long off, long long old_len, long long new_len) {
    sum_ += new_len - old_len;
    at_.push_back({off, sum_});
  }
  long long operator()(long long off) const {
    if (at_.empty() || off <= at_.front().first) return off;
    auto it = std::lower_bound(
        at_.begin(), at_.end(), off,
        [](const std::pair<long long, long long> &m, long long o) { return m.first < o; });
    return off + (it - 1)->second;
  }

 private:
  std::vector<std::pair<long long, long long>> at_;  // offset of the line, shift of what follows
  long long sum_ = 0;
};

// A line whose value a rewrite changes: at old_off of the current store, its value hash goes
// from old_key to new_key (the line stays where the rewrite's map puts it).
struct ValueChange {
  long long old_off = -1;  // -1: none
  uint64_t old_key = 0, new_key = 0;
};

// The table of the current store carried over to a rewrite that moves lines and changes the
// value of at most one: made while the current store is open in `store`, it holds the table
// when that describes the store; apply() then moves every entry's offset by `map` (old offset
// to new offset), re-enters the changed line under its new hash, and names the new store as
// `desc` describes it, in place. A page that fails its check, or a changed line the table does
// not list, leaves the table unusable (false), as does any failure; the caller then drops it.
class VtabShift {
 public:
  VtabShift(const char *dir, FILE *store);
  ~VtabShift();
  VtabShift(const VtabShift &) = delete;
  VtabShift &operator=(const VtabShift &) = delete;
  bool ok() const { return f_ != nullptr; }
  // The covered end of the table in the current store.
  long long covered() const { return old_.covered; }
  [[nodiscard]] bool apply(const VtabStore &desc, const OffsetShift &map,
                           const ValueChange &change = ValueChange{});

 private:
  // The slots the change rewrites (slot number, value hash, old offset + 1; 0 | 0 empties it),
  // found by reading the pages of the runs it touches. False when the table cannot tell.
  bool change_slots(const ValueChange &change,
                    std::vector<std::pair<uint64_t, std::pair<uint64_t, uint64_t>>> *out);
  // apply() once the change is found: every page moved and patched, the header last.
  bool move_pages(const VtabStore &desc, const OffsetShift &map,
                  const std::vector<std::pair<uint64_t, std::pair<uint64_t, uint64_t>>> &patch);
  FILE *f_ = nullptr;
  VtabStore old_;
  uint64_t nslots_ = 0, count_ = 0, nonce_ = 0;
};

// Hands every entry of the table (value hash, line offset + 1) to take when the table holds and
// describes the store open in `store`, and what it covers to *desc: 0, else -1 (take may have
// been called for some).
[[nodiscard]] int vtab_entries(const char *dir, FILE *store, VtabStore *desc,
                               const std::function<void(uint64_t, uint64_t)> &take);
