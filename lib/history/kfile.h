// Key-history files of an index: "ktomb" (keys removed from records) and
// "katt" (keys attached to existing records). One line per event:
//   id|time|hash|key\n      (time and hash may be empty)
//   id|key\n                (short form: time and hash empty)
// The key is stored encoded (key_encode), exactly as the posting-list file
// name. Lines with no separator or with exactly two are malformed: readers
// skip them and rewrites copy them unchanged.
//
// Every function takes the index directory path ("dir"). Appends and
// rewrites assume the caller holds the index write lock; readers take no
// lock, because every rewrite replaces the file by rename. A missing file
// always reads as empty. Results: 0 (or 1/0 for tests) on success, -1 on
// failure (path too long, key not encodable, open/close/rename failure).
//
// Repeated lookups inside one operation: a scan that asks "is this key
// removed from record N?" for every record must not re-read the file per
// record. Load a KfileSet once per operation (see below) and ask it; it
// answers exactly what the line-by-line functions answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// Callback of kfile_each: id, time, hash, key (encoded form) and user data.
// The texts are valid only during the call. Non-zero stops the walk.
using kfile_each_fn = int (*)(long id, const char *ts, const char *hash, const char *key,
                              void *user);

// Splits `line` in place. Returns the leading decimal number (atol rules, so a
// non-numeric start gives 0), or -1 when the line has no separator or exactly
// two. Four-field lines: terminators replace the first three separators and
// *ts, *hash, *key point at the fields. Two-field lines: only the first
// separator is replaced, *ts and *hash point at empty text. The key loses its
// trailing CR/LF. Any out pointer may be null.
[[nodiscard]] long kfile_parse(char *line, char **ts, char **hash, char **key);

// Like kfile_parse without modifying the line: *key_start points at the key
// field (after the first separator when there is exactly one, else after the
// third), *key_len excludes trailing CR/LF. Returns the leading number or -1.
[[nodiscard]] long kfile_peek(const char *line, const char **key_start, size_t *key_len);

// 1 if dir/name exists and is not empty, 0 if missing or empty, -1 otherwise.
[[nodiscard]] int kfile_active(const char *dir, const char *name);

// Appends "id|ts|hash|enc(key)\n" to dir/name. ts/hash may be null (empty).
[[nodiscard]] int kfile_append(const char *dir, const char *name, long id, const char *ts,
                               const char *hash, const char *key);

// Calls fn for every line that parses with an id >= 0, in file order. Returns
// the first non-zero callback result, 0 after the last line or for a missing
// file, -1 when the file cannot be opened.
[[nodiscard]] int kfile_each(const char *dir, const char *name, kfile_each_fn fn, void *user);

// Time of the last line of (id, key): copies it into ts_out (truncated to
// size-1; ts_out is cleared first; ts_out may be null). 1 if any line
// matched, 0 if none, -1 on failure.
[[nodiscard]] int kfile_lookup(const char *dir, const char *name, long id, const char *key,
                               char *ts_out, size_t size);

// "ktomb" only: 1 at the first line of (id, key), else 0; -1 on failure.
[[nodiscard]] int kfile_contains(const char *dir, long id, const char *key);

// Rewrites every line of id whose hash is non-empty and differs from `hash`
// as "id|time|hash|key\n"; every other line is copied byte for byte. 0 (the
// file is untouched when nothing changed), -1 on failure.
[[nodiscard]] int kfile_rehash(const char *dir, const char *name, long id, const char *hash);

// "katt" only: drops every line of (id, key) and appends the new line at the
// end (so the pair keeps one line, now the last). Creates the file when it is
// missing. key null: -1.
[[nodiscard]] int kfile_replace(const char *dir, long id, const char *ts, const char *hash,
                                const char *key);

// Removes the lines of (id, key), or every line of id when key is null.
// 0 (untouched when nothing matched; the file is deleted when no line is
// left), -1 on failure.
[[nodiscard]] int kfile_remove(const char *dir, const char *name, long id, const char *key);

// ---- named operations -----------------------------------------------------

[[nodiscard]] int ktomb_append(const char *dir, long id, const char *ts, const char *hash,
                               const char *key);
[[nodiscard]] int ktomb_each(const char *dir, kfile_each_fn fn, void *user);
[[nodiscard]] int ktomb_contains(const char *dir, long id, const char *key);
[[nodiscard]] int ktomb_lookup(const char *dir, long id, const char *key, char *ts_out,
                               size_t size);
[[nodiscard]] int ktomb_remove(const char *dir, long id, const char *key);
[[nodiscard]] int ktomb_active(const char *dir);
[[nodiscard]] int ktomb_rehash(const char *dir, long id, const char *hash);

[[nodiscard]] int katt_set(const char *dir, long id, const char *ts, const char *hash,
                           const char *key);
[[nodiscard]] int katt_add(const char *dir, long id, const char *ts, const char *hash,
                           const char *key);
[[nodiscard]] int katt_lookup(const char *dir, long id, const char *key, char *ts_out, size_t size);
[[nodiscard]] int katt_each(const char *dir, kfile_each_fn fn, void *user);
// key null: forget every line of the record.
[[nodiscard]] int katt_forget(const char *dir, long id, const char *key);
// katt_forget of (id, key) for every id in `ids` (ascending), in one rewrite (key null: every
// line of those ids).
[[nodiscard]] int katt_forget_many(const char *dir, const std::vector<long> &ids, const char *key);
// ktomb_append of (ids[i], ts, hashes[i], key) for each i, in one append.
[[nodiscard]] int ktomb_append_many(const char *dir, const std::vector<long> &ids,
                                    const std::vector<std::string> &hashes, const char *ts,
                                    const char *key);
[[nodiscard]] int katt_active(const char *dir);
[[nodiscard]] int katt_rehash(const char *dir, long id, const char *hash);

// ---- in-memory view for one operation ---------------------------------------

// Everything a scan asks of "ktomb" or "katt", loaded once: membership and
// the time of the last line of each (id, encoded key). Answers are identical
// to kfile_contains / kfile_lookup on the file as it was loaded.
//
//   KfileSet ktombs;
//   if (ktombs.load(dir, "ktomb") < 0) ...;
//   for each record: if (ktombs.contains(id, key) == 1) hide the key;
//
// A writer that changes the file during the same operation goes through
// add()/forget(), which write the file and keep the view in step.
class KfileSet {
 public:
  // Reads dir/name (missing file: empty view). 0, or -1 with an empty view.
  [[nodiscard]] int load(const char *dir, const char *name);

  // 1 when a line of (id, key) exists, 0 if not, -1 if key cannot be encoded.
  [[nodiscard]] int contains(long id, const char *key) const;
  // As contains(), key already encoded (e.g. a posting-list file name).
  [[nodiscard]] int contains_encoded(long id, const char *enc_key) const;
  // Time of the last line of (id, key) into ts_out (cleared first, truncated
  // to size-1). 1 / 0, -1 if key cannot be encoded.
  [[nodiscard]] int lookup(long id, const char *key, char *ts_out, size_t size) const;

  // Appends through kfile_append (or kfile_replace when replace is true)
  // and mirrors the new line in the view. 0 / -1 (view unchanged on -1).
  [[nodiscard]] int add(const char *dir, const char *name, long id, const char *ts,
                        const char *hash, const char *key, bool replace = false);
  // Removes through kfile_remove and mirrors it. key null: every line of id.
  [[nodiscard]] int forget(const char *dir, const char *name, long id, const char *key);

  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }  // distinct (id, key) pairs
  void clear();

 private:
  // Keys and times live in one pool; the entries of one record form a list
  // through `next`, so a record costs no allocation of its own.
  struct Ref {
    uint32_t off = 0, len = 0;
  };
  struct Entry {
    Ref key;       // encoded
    Ref ts;        // time of the last line of (id, key)
    int64_t next;  // next entry of the same record, -1 at the end
  };
  Ref keep(const char *s, size_t len);
  void put(long id, const char *enc, size_t len, const char *ts, size_t ts_len);
  const Entry *find(long id, const char *enc, size_t len) const;
  std::string pool_;
  std::vector<Entry> entries_;
  std::unordered_map<long, int64_t> head_;  // record id -> its first entry
  size_t count_ = 0;
};
