// Record tombstones: the index file "tomb", one line per deleted record,
//   id|deleted-at|hash\n
// where deleted-at and hash may be empty, and the short forms "id\n" and
// "id|deleted-at\n" are accepted. A line with an empty hash (left by a
// purging compaction) still marks the id deleted but is never exported.
//
// Functions take the index directory path. Appends and rewrites assume the
// caller holds the index write lock; readers take none (rewrites rename a
// complete file into place). A missing file reads as empty.
//
// Scans: tomb_contains() is correct for a single question but reads the file
// each time. A scan that asks for every record (queries, export, compaction,
// statistics) loads a TombSet once per operation and asks it instead:
//
//   TombSet dead;
//   if (dead.load(dir) < 0) return -1;
//   for each record id: if (dead.contains(id)) skip;
//
// Its answers are identical to tomb_contains / tomb_lookup /
// tomb_lookup_hash on the file as loaded. An operation that itself changes
// "tomb" goes through the set's append()/remove()/remove_hash(), which write
// the file and keep the set in step. Writers hold the index lock, so nobody
// else changes the file during their operation; a reader's set is a
// snapshot, like a reader that read the file once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// Callback of tomb_each: id, deleted-at, hash (both possibly empty), user.
using tomb_each_fn = int (*)(long id, const char *deleted_at, const char *hash, void *user);

// Appends "id|deleted_at|hash\n" (null texts are written empty). 0 / -1.
[[nodiscard]] int tomb_append(const char *dir, long id, const char *deleted_at, const char *hash);
// 1 at the first line whose leading number (atol rules) equals id, else 0;
// -1 when the file exists but cannot be read.
[[nodiscard]] int tomb_contains(const char *dir, long id);
// Walks every line (malformed ones too: id from atol, empty fields). Returns
// the first non-zero callback result, 0 at the end or for a missing file, -1
// when the file cannot be opened.
[[nodiscard]] int tomb_each(const char *dir, tomb_each_fn fn, void *user);
// deleted-at of the last line of id into ts_out (cleared first, truncated to
// size-1, may be null). 1 / 0 / -1.
[[nodiscard]] int tomb_lookup(const char *dir, long id, char *ts_out, size_t size);
// Last line with two separators whose text after the second equals hash:
// its id into *id_out (may be null) and deleted-at into ts_out. hash null
// or empty: 0 without reading. 1 / 0 / -1.
[[nodiscard]] int tomb_lookup_hash(const char *dir, const char *hash, char *ts_out, size_t size,
                                   long *id_out);
// Removes every line of id. 0 (untouched when none; file deleted when no line
// is left), -1 on failure.
[[nodiscard]] int tomb_remove(const char *dir, long id);
// Removes every line whose hash equals hash; null or empty hash: 0.
[[nodiscard]] int tomb_remove_hash(const char *dir, const char *hash);
// Tombstones "ids[i]|deleted_at|hashes[i]" for every i in one write: one append, or, when some
// ids already have lines (`renewed`, ascending), one rewrite that drops those and adds the new.
// 0 / -1.
[[nodiscard]] int tomb_put_many(const char *dir, const std::vector<long> &ids,
                                const char *deleted_at, const std::vector<std::string> &hashes,
                                const std::vector<long> &renewed);
// 1 if "tomb" exists and is not empty, 0 if missing or empty, -1 otherwise.
[[nodiscard]] int tomb_active(const char *dir);

// "tomb" loaded once for a whole operation; see the comment at the top.
class TombSet {
 public:
  // Reads dir/tomb (missing: empty). 0, or -1 with an empty set.
  [[nodiscard]] int load(const char *dir);

  // Same answers as the file functions above, without reading the file.
  [[nodiscard]] bool contains(long id) const {
    if (last_.empty()) return false;
    if (!bits_.empty()) {
      unsigned long i = static_cast<unsigned long>(id) - lo_;
      return i / 64 < bits_.size() && ((bits_[i / 64] >> (i % 64)) & 1) != 0;
    }
    return last_.count(id) != 0;
  }
  [[nodiscard]] int lookup(long id, char *ts_out, size_t size) const;
  [[nodiscard]] int lookup_hash(const char *hash, char *ts_out, size_t size, long *id_out) const;

  // tomb_append / tomb_remove / tomb_remove_hash, kept in step with the set:
  // an append is mirrored in place; a removal (rare: a deleted value comes
  // back) reloads the set from dir. 0 / -1; after -1 the set is reloaded so
  // that it matches the file again (empty when even that fails).
  [[nodiscard]] int append(const char *dir, long id, const char *deleted_at, const char *hash);
  [[nodiscard]] int remove(const char *dir, long id);
  [[nodiscard]] int remove_hash(const char *dir, const char *hash);
  // tomb_put_many, the ids already here renewed (their old lines dropped).
  [[nodiscard]] int put_many(const char *dir, const std::vector<long> &ids, const char *deleted_at,
                             const std::vector<std::string> &hashes);

  bool empty() const { return last_.empty(); }
  size_t size() const { return last_.size(); }  // distinct ids
  void clear();

 private:
  // Times and hashes live in one pool; a set holds hundreds of thousands.
  struct Ref {
    uint32_t off = 0, len = 0;
  };
  struct HashLine {
    long id;
    Ref ts;
  };
  struct Pending {  // a line with a hash field, indexed on first lookup_hash
    long id;
    Ref ts, hash;
  };
  void add_line(long id, const char *ts, size_t ts_len, const char *hash, size_t hash_len,
                bool has_hash);
  void copy_ts(Ref r, char *out, size_t size) const;
  void index_hashes() const;
  void index_bits();
  std::string pool_;
  std::unordered_map<long, Ref> last_;  // id -> deleted-at of its last line
  // Scans ask contains() for every record: when the ids lie close together they are also
  // bits from lo_, answered without hashing. Empty when not, or once an id falls outside.
  std::vector<uint64_t> bits_;
  unsigned long lo_ = 0;
  // Scans only ask contains(), so the hash index is built when first needed.
  mutable std::vector<Pending> pending_;
  mutable std::unordered_map<uint64_t, HashLine> by_hex_;      // 16 lower-case hex digits
  mutable std::unordered_map<std::string, HashLine> by_text_;  // any other hash text
};
