// The record store: the index directory and its open handle, the write lock, the format
// version, the append-only "store" of record lines, the id-to-offset table "off", "next_id",
// "multi", and the timestamp and content-hash helpers every module uses on record lines.
//
// Results: 0 (or the documented count) on success, -1 on failure unless stated. A missing file
// reads as empty. Strings handed to callbacks point into a line buffer and are valid only
// during the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/format.h"

// Called with a record's value when a record is discarded; its result is ignored.
using oru_discard_fn = int (*)(const char *value, void *user);

// One open index. The caller owns it (usually as a plain structure); no heap memory hangs off it.
// What a write changed on one record (the change hook of IndexHandle).
enum OruChangeKind {
  ORU_CHANGE_NEW = 1,      // a record was created
  ORU_CHANGE_RETURNED,     // a deleted record came back
  ORU_CHANGE_VALUE,        // a value was replaced by another
  ORU_CHANGE_FURTHER,      // a further value was added
  ORU_CHANGE_DELETED,      // the record was deleted
  ORU_CHANGE_KEY_ADDED,    // the record was filed under one more key
  ORU_CHANGE_KEY_REMOVED,  // one key was taken off the record
};
using oru_change_fn = void (*)(long id, OruChangeKind kind, void *user);
// Told how far a long operation has come: what it is doing (PROGRESS_* in format.h), `done` of
// `total` units (PROGRESS_UNIT_*); called often (every few thousand units), so it must be cheap.
using oru_progress_fn = void (*)(const char *what, const char *unit, long long done,
                                 long long total, void *user);

struct IndexHandle {
  char path[oru_fmt::PATH_BUF];  // the index directory (at most 4095 bytes)
  // The id for the next new record, at least 1 (a cache: reload under lock). Wider than an id
  // (long is 32 bits on Windows), so a next_id file past the last id reads as it is.
  long long next_id;
  int lock_fd;                // open "lock" file, -1 when closed
  int purging;                // 1 only while a purging compaction runs
  long survived;              // peer deletes overridden by a later local edit
  oru_discard_fn on_discard;  // discard hook, nullptr when none
  void *discard_data;         // the hook's user data
  long long cursor_off;       // offset of the line last found by a lookup by id, -1 unset
  long cursor_id;             // id of that line, 0 unset
  int created;                // 1 when the last put appended a new record
  // While set, every write tells what it changed, record by record (an exchange counts and
  // lists its effects this way). Null: nothing is told.
  oru_change_fn on_change;
  void *change_data;
  long changes;  // every change told so far, hook or not (a put that changed nothing adds 0)
  // Told how far a whole-store rewrite, a key removal, a compaction or an import has come.
  // Null: nothing is told.
  oru_progress_fn on_progress;
  void *progress_data;
};

// Tells h's progress hook how far an operation has come (nothing when none is set).
inline void oru_note_progress(const IndexHandle *h, const char *what, const char *unit,
                              long long done, long long total) {
  if (h && h->on_progress) h->on_progress(what, unit, done, total, h->progress_data);
}

// Tells h's change hook that record id changed in the given way (nothing when none is set).
inline void oru_note_change(IndexHandle *h, long id, OruChangeKind kind) {
  if (!h) return;
  h->changes++;
  if (h->on_change) h->on_change(id, kind, h->change_data);
}

// Walk callbacks: a non-zero result stops the walk and is returned by it.
using store_record_fn = int (*)(long id, const char *ts, const char *keys, const char *value,
                                void *user);
using store_record_off_fn = int (*)(long id, long long off, const char *ts, const char *keys,
                                    const char *value, void *user);
using store_value_fn = int (*)(long id, const char *value, void *user);

// ---- paths ------------------------------------------------------------------------------------

// dir + "/" + name into buf. 0, or -1 when it would not fit in size - 1 bytes (buf is then "")
// or size exceeds 4096 - every index path is limited to 4095 bytes.
[[nodiscard]] int store_path(const char *dir, const char *name, char *buf, size_t size);

// ---- handle lifecycle -------------------------------------------------------------------------

// Resets the handle, creates the directory (one level) if needed, opens or creates "lock",
// loads next_id and checks "version": a newer format prints the refusal and changes nothing;
// an older, empty or missing version is rewritten as 4. 0 or -1 (lock_fd is then -1).
[[nodiscard]] int store_open(IndexHandle *h, const char *dir);
// Closes the lock descriptor (releasing any lock) and sets it to -1. Safe on a closed handle.
void store_close(IndexHandle *h);
// Takes the exclusive write lock, waiting as long as needed. -1 if closed or locking fails.
// Holding it opens a forcing scope (plat_force_begin): the appends made under the lock reach
// the disk before it is released.
[[nodiscard]] int store_wlock(IndexHandle *h);
// Forces the appends made under the lock (one fsync per file) and releases it; nothing on a
// closed handle.
void store_wunlock(IndexHandle *h);
// Cuts a last line without its LF (a write cut short) off each of the index's line files
// (LINE_FILES), under the write lock, which is taken only when one of them has such a tail.
// The number of files cut, or -1.
int store_cut_torn(IndexHandle *h);
// The same, reporting whether that forcing worked: 0, or -1 when a fsync failed (the lock is
// released all the same). Writers that acknowledge a change use this one.
[[nodiscard]] int store_wunlock_forced(IndexHandle *h);

// ---- next_id and version ----------------------------------------------------------------------

// Sets h->next_id from "next_id", repaired from the store when missing or stale (reads only the
// store's last 4096 bytes unless stale). Does not write the repair back. 0 or -1.
[[nodiscard]] int store_load_next_id(IndexHandle *h);
// What store_load_next_id leaves for a reader of the newest lines, which would otherwise open
// "store" again and read the same bytes: the caller supplies buf (cap bytes, at least 4096) and
// closes fd with plat_close.
struct StoreEnd {
  char *buf = nullptr;
  size_t cap = 0;
  int fd = -1;         // "store" still open, -1 when it was not opened
  long long base = 0;  // store offset of buf[0]
  size_t len = 0;      // bytes of the store in buf (its last ones when they were read), or 0
};
// store_load_next_id, leaving "store" open in *end with its last bytes (up to end->cap).
[[nodiscard]] int store_load_next_id_end(IndexHandle *h, StoreEnd *end);
// Highest id of any parseable store line plus 1; 1 when "store" is missing; -1 on failure.
[[nodiscard]] long long store_recover_next_id(IndexHandle *h);
// Rewrites "next_id" with h->next_id. 0 or -1.
[[nodiscard]] int store_save_next_id(IndexHandle *h);
// Rewrites "version" with the current format version. 0 or -1.
[[nodiscard]] int store_write_version(IndexHandle *h);

// ---- store lines ------------------------------------------------------------------------------

// Appends "id|ts|keys|value\n" (or "id|keys|value\n" when ts is nullptr or empty) to dir/store.
// Refused with -1 and a message before anything is written: CR/LF in keys or value, a line
// over 65535 bytes, a value over 65494 bytes. A torn last line is first closed with an LF.
// *out_off (optional) receives the offset where the new line begins, or -1 if unknown.
// If the write fails part-way the file is cut back to where the new line began.
[[nodiscard]] int store_append(const char *dir, long id, const char *ts, const char *keys,
                               const char *value, long long *out_off);

// Several lines already in canonical form ("id|ts|keys|value\n" each, checked by the caller as
// store_append checks one) appended in one piece, with store_append's torn-line closing, forcing
// and cutting back. *start (optional) receives the offset where the first line begins, or -1.
[[nodiscard]] int store_append_lines(const char *dir, const char *lines, size_t n,
                                     long long *start);

// The text of a store line as STORE_LINE_TS (ts not nullptr) or STORE_LINE formats it, put at
// out without a NUL and without printf (a compaction writes every line). Its length, or 0 when
// it needs more than cap bytes.
[[nodiscard]] size_t store_line_text(char *out, size_t cap, long id, const char *ts,
                                     const char *keys, const char *value);
// "%ld\n" of id (the id lines of "multi" and the posting lists) at out, without a NUL; its
// length (at most 21).
size_t store_id_line(char out[24], long id);

// Reads one line into buf (NUL-terminated, line end kept). 1 for a complete line (ends in LF,
// or the last bytes of the file), 0 at end of file, -1 for a line that does not fit in
// size - 1 bytes (its rest is consumed and discarded).
[[nodiscard]] int store_read_line(char *buf, size_t size, FILE *f);
// As store_read_line; *len gets the number of bytes placed in buf (a NUL among them shows as
// a length past strlen).
[[nodiscard]] int store_read_line_n(char *buf, size_t size, FILE *f, size_t *len);

// Parses a record line in place (overwrites separators with NUL; trailing CR/LF removed).
// On 0 the out pointers (each optional) point into line; ts, keys and value may be "".
// -1 when there is no "|" or the id is not positive.
[[nodiscard]] int store_parse(char *line, long *id, char **ts, char **keys, char **value);

// store_parse for a line of len bytes that holds no NUL, with the same results and the same
// bytes written, without measuring it again. Its end is marked by the LF or CR it ends with
// (nothing past it is then read or written) or else by a NUL at line[len].
[[nodiscard]] int store_parse_len(char *line, size_t len, long *id, char **ts, char **keys,
                                  char **value);

// First store line whose value equals `value` exactly, by a scan of the store: 1 with *out_id,
// 0 when none or no store, -1 on another open failure. Tombstones are not consulted. Callers
// use store_find_value (vindex.h), which asks the value index first.
[[nodiscard]] int store_scan_value(IndexHandle *h, const char *value, long *out_id);

// Walk every parseable store line in file order (over-long lines warned and skipped).
// First non-zero callback result, 0 at the end or when store is missing, -1 on an open or read
// failure (a read error is never taken for the end of the store).
[[nodiscard]] int store_each_record_off(const char *dir, store_record_off_fn fn, void *user);
[[nodiscard]] int store_each_record(const char *dir, store_record_fn fn, void *user);
// Copies the store to `out` as a walk gives its lines (over-long and unparseable lines and a
// last line cut short are left out). A line in the form every line written today has, whose
// id is not `id`, goes across byte for byte in large pieces, and fn is told of it with null
// fields (its result: negative stops). Every other line is handed to fn with its parsed fields
// (they may be changed in place); fn writes what takes its place to out and returns the number
// of bytes it wrote, or a negative number to stop. old_off and old_len: the line in the store;
// raw: its bytes as stored; new_off: where it (or what replaces it) starts in out. 0, -1 on a read
// or write failure, or fn's negative result. A missing store copies nothing.
using store_copy_fn = long long (*)(long long old_off, const char *raw, size_t old_len,
                                    long long new_off, long id, char *ts, char *keys, char *value,
                                    void *user);
[[nodiscard]] int store_copy(const char *dir, FILE *out, long id, store_copy_fn fn, void *user);

// Reads the line at `off`; when it is complete, parses and carries `id`, calls back (result
// ignored) and returns 1; else 0. -1 when store cannot be opened (missing included).
[[nodiscard]] int store_value_at(IndexHandle *h, long id, long long off, store_value_fn fn,
                                 void *user);
[[nodiscard]] int store_record_at(const char *dir, long id, long long off, store_record_fn fn,
                                  void *user);

// store_record_at for many lines of one operation: "store" is opened once, on the first read,
// and closed with the reader. Same answers as store_record_at while the store is not rewritten
// meanwhile (the caller holds the write lock, or checks what it reads).
class StoreReader {
 public:
  explicit StoreReader(const char *dir) : dir_(dir) {}
  ~StoreReader();
  StoreReader(const StoreReader &) = delete;
  StoreReader &operator=(const StoreReader &) = delete;
  // As store_record_at.
  [[nodiscard]] int record_at(long id, long long off, store_record_fn fn, void *user);

 private:
  const char *dir_;
  FILE *f_ = nullptr;
  char *buf_ = nullptr;
  bool failed_ = false;
};

// Finds the first line of `id` by a forward scan that resumes after the handle's cursor when
// ids are requested in ascending order; calls back and returns 1, or 0 when not found
// (also when store is missing). -1 on another open failure.
[[nodiscard]] int store_value_seq(IndexHandle *h, long id, store_value_fn fn, void *user);

// ---- off --------------------------------------------------------------------------------------

// Extends an "off" that is short by whole entries (as a power loss can leave it after puts that
// left it in the cache) to one entry per id up to `upto` (below next_id), from the store lines
// after the line of its last entry (0 for an id without one). Anything else (no "off", a torn
// one, a longer one) is left alone. 0 or -1.
[[nodiscard]] int off_catch_up(IndexHandle *h, long upto);

// 1 with *out_off when record id's entry exists and is non-zero; 0 for id <= 0, a missing off,
// an entry beyond the end or a zero entry; -1 on another open failure. The offset must still
// be verified by reading the line (store_value_at / store_record_at).
[[nodiscard]] int off_get(const char *dir, long id, long long *out_off);
// The number in one 12-byte entry (offset + 1, 0 for none), or -1 when it is not eleven digits
// and an LF.
[[nodiscard]] long long off_entry_value(const char *e);
// Appends one entry (off + 1, or 0 for a negative offset). 0 or -1.
[[nodiscard]] int off_append(IndexHandle *h, long long off);
// Appends one entry per offset in one piece, as off_append does each. 0 or -1.
[[nodiscard]] int off_append_many(IndexHandle *h, const long long *offs, size_t n);
// The text of the entry for off (off + 1, or 0 for a negative offset or one past eleven
// digits), NUL-terminated after its OFF_ENTRY bytes.
void off_entry(long long off, char out[oru_fmt::OFF_ENTRY + 1]);
// Writes one entry to an open file (used to build a new table). 0 or -1.
[[nodiscard]] int off_write(FILE *f, long long off);
// 1 when off is exactly (next_id - 1) * 12 bytes, or missing with next_id 1; else 0.
[[nodiscard]] int off_consistent(IndexHandle *h);
// Adds delta to every non-zero entry whose offset is greater than `after` (0 when the result
// would be negative). 0 (also when off is missing) or -1.
[[nodiscard]] int off_shift(const char *dir, long long after, long long delta);

// ---- multi ------------------------------------------------------------------------------------

// Appends "id\n" to multi. 0 or -1.
[[nodiscard]] int multi_append(const char *dir, long id);
// 1 when a line of multi reads as id, 0 when not or multi is missing, -1 on open failure.
[[nodiscard]] int multi_contains(const char *dir, long id);

// ---- timestamps and hashes --------------------------------------------------------------------

// Current UTC time (plat_now) as "%Y-%m-%dT%H:%M:%SZ". 0, or -1 with buf "" (size >= 1).
[[nodiscard]] int store_now(char *buf, size_t size);
// 1 when text begins with a date and optional time followed by end or "|", else 0.
[[nodiscard]] int store_looks_like_ts(const char *text);
// The canonical timestamp one second after ts. 0 or -1 (bad input, or past year 9999).
[[nodiscard]] int store_ts_next_second(const char *ts, char *buf, size_t size);

// The content hash (16 lower-case hex digits + NUL) of a NUL-terminated text.
void content_hash(const char *text, char out[17]);
// The same over arbitrary bytes, and incrementally: start with CONTENT_HASH_BASIS, feed chunks
// through content_hash_update, print with content_hash_hex.
inline constexpr uint64_t CONTENT_HASH_BASIS = 0x14650fb0739d0383ULL;
inline constexpr uint64_t CONTENT_HASH_PRIME = 0x100000001b3ULL;
[[nodiscard]] uint64_t content_hash_update(uint64_t state, const void *data, size_t n);
void content_hash_hex(uint64_t state, char out[17]);
void content_hash_bytes(const void *data, size_t n, char out[17]);
