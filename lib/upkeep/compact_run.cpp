// Compaction: rewrites an index without deleted records and stale history, in one pass over
// the store under the write lock. Ids, line order and line times never change.
//
// Order matters for what an interruption leaves: the old posting lists wait as "idx.bak" until
// the new store has replaced the old one (open-time recovery puts them back before that), and
// nothing the old store still needs (its lists, its documents) is removed before the new store
// stands. Each history file is then replaced whole, so it is either old or new.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "upkeep/compact.h"
#include "upkeep/compact_internal.h"
#include "engine/doc.h"
#include "history/edits.h"
#include "base/b64.h"
#include "base/format.h"
#include "base/key.h"
#include "history/kfile.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "store/idx_recover.h"
#include "store/post.h"
#include "history/slots.h"
#include "store/store.h"
#include "history/tomb.h"
#include "store/vindex.h"

namespace {

using namespace oru_fmt;

compact_probe_fn g_probe = nullptr;
void *g_probe_user = nullptr;
long g_probe_calls = 0;

// Tells a test that a file was just changed (the process may be stopped here).
void probe(const char *point) {
  if (g_probe) g_probe(point, ++g_probe_calls, g_probe_user);
}

// path + ".new", within the path limit. 0 or -1.
int staging_path(const char *path, char *out, size_t size) {
  int n = snprintf(out, size, COMPACT_STAGING, path);
  return (n < 0 || static_cast<size_t>(n) > PATH_MAX_LEN || static_cast<size_t>(n) >= size) ? -1
                                                                                            : 0;
}

// Values that can name a document file: a plain or an encrypted document reference.
bool may_name_document(const char *value) {
  return strncmp(value, DOC_REF_PREFIX, strlen(DOC_REF_PREFIX)) == 0 ||
         strncmp(value, SECRET_DOC_MARK, strlen(SECRET_DOC_MARK)) == 0;
}

// ---- leftovers of unfinished imports ----------------------------------------------------------

struct BlobsDir {
  const char *path;
};

int remove_incoming(const char *name, int, void *user) {
  auto *b = static_cast<BlobsDir *>(user);
  if (strncmp(name, COMPACT_INCOMING, COMPACT_INCOMING_LEN) != 0) return 0;
  char path[PATH_BUF];
  if (store_path(b->path, name, path, sizeof path) == 0) (void)plat_remove(path);
  return 0;
}

void remove_incoming_files(const char *dir) {
  char blobs[PATH_BUF];
  if (store_path(dir, COMPACT_BLOBS_DIR, blobs, sizeof blobs) != 0) return;
  if (plat_kind(blobs) != PLAT_DIR) return;
  BlobsDir b{blobs};
  (void)plat_list_dir(blobs, remove_incoming, &b);
}

// ---- history rewrites -------------------------------------------------------------------------

// Line handler of a history rewrite: line is the line as read (line end kept, len bytes), copy
// a writable copy without its LF. Returns 1 when it wrote the line to out, 0 when it dropped it,
// -1 on a write failure.
using hist_line_fn = int (*)(const char *line, size_t len, char *copy, FILE *out, void *user);

// Writes the line as read, closing it with an LF when the file's last line had none (a later
// append would otherwise run into it).
int copy_line(const char *line, size_t len, FILE *out) {
  if (plat_fwrite(line, len, out) != len) return -1;
  if ((len == 0 || line[len - 1] != '\n') && plat_fputs("\n", out) < 0) return -1;
  return 1;
}

// Rewrites dir/name through "<name>.new", keeping what fn keeps. A missing file is skipped; a
// rewrite that keeps nothing deletes the file. On failure the file is untouched. 0 or -1.
int rewrite_history(const char *dir, const char *name, hist_line_fn fn, void *user) {
  char path[PATH_BUF], staging[PATH_BUF];
  if (store_path(dir, name, path, sizeof path) != 0) return -1;
  if (staging_path(path, staging, sizeof staging) != 0) return -1;
  FILE *in = plat_fopen(path, "rb");
  if (!in) return plat_kind(path) == PLAT_MISSING ? 0 : -1;
  StagedFile sf;
  if (sf.open(staging, path) != 0) {
    plat_fclose(in);
    return -1;
  }
  std::vector<char> line(LINE_BUF), copy(LINE_BUF);
  long kept = 0;
  int rc = 0;
  for (;;) {
    int r = store_read_line(line.data(), line.size(), in);
    if (r == 0) break;
    if (r < 0) continue;  // no history line is that long: drop it
    size_t len = strlen(line.data());
    memcpy(copy.data(), line.data(), len + 1);
    if (len > 0 && copy[len - 1] == '\n') copy[len - 1] = '\0';
    int w = fn(line.data(), len, copy.data(), sf.file(), user);
    if (w < 0) {
      rc = -1;
      break;
    }
    kept += w;
  }
  if (ferror(in)) rc = -1;
  if (plat_fclose(in) != 0) rc = -1;
  if (rc != 0) {
    sf.abandon();
    return -1;
  }
  return kept == 0 ? sf.commit_removal() : sf.commit();
}

// "tomb": lines without a hash go; a purge empties the hash of the others.
int tomb_line(const char *line, size_t len, char *copy, FILE *out, void *user) {
  const bool purging = *static_cast<const int *>(user) != 0;
  char *s1 = strchr(copy, HIST_SEP);
  if (!s1) return 0;
  char *s2 = strchr(s1 + 1, HIST_SEP);
  if (!s2 || s2[1] == '\0') return 0;
  if (!purging) return copy_line(line, len, out);
  s2[1] = '\0';
  return plat_fprintf(out, "%s\n", copy) < 0 ? -1 : 1;
}

// "ktomb": unreadable lines and lines without a hash go; a purge empties the hash.
int ktomb_line(const char *line, size_t len, char *copy, FILE *out, void *user) {
  const bool purging = *static_cast<const int *>(user) != 0;
  char *ts = nullptr, *hash = nullptr, *key = nullptr;
  long id = kfile_parse(copy, &ts, &hash, &key);
  if (id < 0 || !hash || hash[0] == '\0') return 0;
  if (!purging) return copy_line(line, len, out);
  return plat_fprintf(out, KTOMB_PURGED_LINE, id, ts, key) < 0 ? -1 : 1;
}

struct KattFilter {
  const TombSet *dead;
  const KfileSet *ktombs;
};

// "katt": only attachments of live records to keys that were not removed again stay.
int katt_line(const char *line, size_t len, char *copy, FILE *out, void *user) {
  auto *f = static_cast<KattFilter *>(user);
  char *ts = nullptr, *hash = nullptr, *key = nullptr;
  long id = kfile_parse(copy, &ts, &hash, &key);
  if (id < 0 || !hash || hash[0] == '\0') return 0;
  if (f->dead->contains(id)) return 0;
  if (f->ktombs->contains_encoded(id, key) != 0) return 0;
  return copy_line(line, len, out);
}

// ---- the new store ----------------------------------------------------------------------------

// Splits keys at spaces and tabs in buf (a writable copy) and calls fn(token) for each.
template <typename Fn>
int each_key(char *buf, Fn fn) {
  char *p = buf;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) return 0;
    char *start = p;
    while (*p && *p != ' ' && *p != '\t') ++p;
    char saved = *p;
    *p = '\0';
    int r = fn(start, static_cast<size_t>(p - start));
    *p = saved;
    if (r != 0) return r;
  }
}

// The dropped line's documents are removed once the new store is in place: until then the old
// store, which a failed compaction keeps, still refers to them.
void discard_documents(const char *dir, FILE *spool) {
  if (!spool || fflush(spool) != 0 || plat_fseek(spool, 0, SEEK_SET) != 0) return;
  std::vector<char> buf(LINE_BUF);
  for (;;) {
    int r = store_read_line(buf.data(), buf.size(), spool);
    if (r == 0) break;
    if (r < 0) continue;
    size_t len = strlen(buf.data());
    if (len > 0 && buf[len - 1] == '\n') buf[len - 1] = '\0';
    oru_doc_discard(dir, buf.data());
  }
}

// Rebuilding the lists one id at a time costs an open, an append and a close per id; gathered
// per key up to this many bytes, each list gets a few large appends instead. Ids come in
// ascending order, so appending the gathered runs keeps every list ascending.
constexpr size_t kPostingBudget = 8u << 20;
size_t g_posting_budget = kPostingBudget;
constexpr size_t kPostingEntryCost = 96;  // a rough map entry and string overhead

}  // namespace

// What compaction writes to the new store, "off" and "multi", gathered and handed to each
// stream a large piece at a time.
struct CompactOuts {
  struct Stream {
    FILE *f = nullptr;
    std::vector<char> buf;
    size_t used = 0;
    long long handed = 0;  // bytes given to the stream so far

    // Where the next byte goes in the file.
    long long at() const { return handed + static_cast<long long>(used); }
    // Room for n more bytes. 0 or -1.
    int room(size_t n) {
      if (buf.size() - used >= n) return 0;
      return n <= buf.size() ? flush() : -1;
    }
    int put(const char *p, size_t n) {
      if (room(n) != 0) return -1;
      memcpy(buf.data() + used, p, n);
      used += n;
      return 0;
    }
    int flush() {
      if (used == 0) return 0;
      size_t n = used;
      used = 0;
      if (plat_fwrite(buf.data(), n, f) != n) return -1;
      handed += static_cast<long long>(n);
      // The file is forced before it replaces the old one; written out as it grows, it
      // leaves that force little to wait for.
      if (fflush(f) != 0) return -1;
      plat_start_writeback(f);
      return 0;
    }
  };
  Stream store, off, multi;
};

struct CompactPostings {
  struct List {
    std::string enc;    // the encoded key
    std::string key;    // one spelling of the key (the list's path depends on its encoding)
    std::string lines;  // POST_LINE per id, ascending
    size_t hash = 0;    // of enc
    long last = 0;      // the last id gathered: a key named twice in a line is filed once
  };
  std::vector<List> lists;      // in the order first met
  std::vector<uint32_t> slots;  // open addressing by hash: 1 + index into lists, 0 free
  size_t bytes = 0;
  // The folder the lists are rebuilt in, and the old lists waiting aside ("" when there are
  // none): a rebuilt list that holds exactly what its old one holds becomes a second name of
  // the old file instead of a new file, which saves creating one file now and freeing another
  // once the old lists go.
  std::string root, old_root;
  bool flushed = false;   // lists were written before the last flush
  bool no_links = false;  // a link failed: the file system may have none

  // The list of the encoded key, made (with `key` as its spelling) when there is none yet.
  // A table of its own: a key's list is looked up once per record that names it. Throws on
  // exhausted memory.
  List &list(std::string_view enc, const char *key, size_t key_len) {
    const size_t h = std::hash<std::string_view>{}(enc);
    if (slots.empty() || (lists.size() + 1) * 2 > slots.size()) grow();
    const size_t mask = slots.size() - 1;
    size_t i = h & mask;
    for (; slots[i] != 0; i = (i + 1) & mask) {
      List &l = lists[slots[i] - 1];
      if (l.hash == h && l.enc == enc) return l;
    }
    List &l = lists.emplace_back();
    l.enc.assign(enc);
    l.key.assign(key, key_len);
    l.hash = h;
    slots[i] = static_cast<uint32_t>(lists.size());
    bytes += kPostingEntryCost + key_len + enc.size();
    return l;
  }

  void clear() {
    lists.clear();
    std::fill(slots.begin(), slots.end(), 0u);
    bytes = 0;
  }

 private:
  void grow() {
    std::vector<uint32_t> bigger(slots.empty() ? 1024 : slots.size() * 2, 0u);
    const size_t mask = bigger.size() - 1;
    for (size_t k = 0; k < lists.size(); k++) {
      size_t i = lists[k].hash & mask;
      while (bigger[i] != 0) i = (i + 1) & mask;
      bigger[i] = static_cast<uint32_t>(k + 1);
    }
    slots.swap(bigger);
  }
};

namespace {

// Scratch state of one run that compact_locked owns.
struct Run {
  TombSet dead;
  KfileSet ktombs;
  std::vector<char> keybuf = std::vector<char>(LINE_BUF);
  std::vector<char> tokbuf = std::vector<char>(LINE_BUF);
  CompactPostings postings;
  CompactOuts out;
};

// Room gathered for the new store (at least a line at its longest, with a time added) and
// for "off" and "multi".
constexpr size_t kStoreOutBuf = 1u << 20;
constexpr size_t kSideOutBuf = 128u << 10;
static_assert(kStoreOutBuf >= 2 * LINE_BUF, "a store line always fits");

}  // namespace

void compact_set_posting_budget(size_t bytes) {
  g_posting_budget = bytes ? bytes : kPostingBudget;
}

namespace {

// Whether `path` is a file of its own (no other name, not a link) that holds exactly `bytes`
// (a missing or unreadable file does not).
bool holds_exactly(const char *path, const std::string &bytes, std::string &scratch) {
  PlatStat st;
  if (plat_lstat(path, &st) != 0 || st.kind != PLAT_FILE || st.links != 1 ||
      st.size != static_cast<long long>(bytes.size()))
    return false;
  FILE *f = plat_fopen(path, "rb");
  if (!f) return false;
  scratch.resize(bytes.size() + 1);
  // One byte more than expected: a file that grew since its size was read does not match.
  size_t got = fread(scratch.data(), 1, scratch.size(), f);
  bool same = !ferror(f) && got == bytes.size() && memcmp(scratch.data(), bytes.data(), got) == 0;
  (void)plat_fclose(f);
  return same;
}

// Lets the rebuilt list at `path` be the old one (with the same bytes) under a second name.
// true when it now is.
bool reuse_old_list(CompactPostings &p, const char *path, const std::string &lines,
                    std::string &scratch) {
  if (p.old_root.empty() || p.no_links) return false;
  const size_t n = p.root.size();
  if (strncmp(path, p.root.c_str(), n) != 0 || path[n] != '/') return false;
  // A list begun by an earlier flush is already there (and holds only part of its ids).
  if (p.flushed && plat_kind(path) != PLAT_MISSING) return false;
  char old[PATH_BUF];
  int len = snprintf(old, sizeof old, "%s%s", p.old_root.c_str(), path + n);
  if (len < 0 || static_cast<size_t>(len) >= sizeof old) return false;
  if (!holds_exactly(old, lines, scratch)) return false;
  if (plat_link(old, path) != 0) {
    p.no_links = true;
    return false;
  }
  return true;
}

// Appends the gathered lines to their lists (last: this is the pass's final flush, after which
// no list grows). 0 or -1.
int flush_postings(CompactCtx *c, bool last) {
  if (!c || !c->postings) return 0;
  CompactPostings &p = *c->postings;
  const char *dir = c->h->path;
  // Sorted by encoded key: the lists are created and grown folder by folder.
  std::vector<const CompactPostings::List *> order;
  std::string scratch, made;  // made: the folder last known to exist
  try {
    order.reserve(p.lists.size());
    for (const auto &l : p.lists) order.push_back(&l);
  } catch (const std::exception &) {
    return -1;
  }
  std::sort(order.begin(), order.end(),
            [](const auto *a, const auto *b) { return a->enc < b->enc; });
  int rc = 0;
  try {
    for (const CompactPostings::List *e : order) {
      const CompactPostings::List &l = *e;
      char path[PATH_BUF];
      int r = post_path(dir, l.key.c_str(), 0, path, sizeof path);
      if (r == 1) continue;  // a key that has no list (as post_append passes it over)
      const char *slash = r == 0 ? strrchr(path, '/') : nullptr;
      const std::string_view folder(path, slash ? static_cast<size_t>(slash - path) : 0);
      // Its folders are made (as post_append makes them) once per folder.
      if (r == 0 && (!slash || folder != made)) {
        r = post_path(dir, l.key.c_str(), 1, path, sizeof path);
        if (r == 0 && slash) made.assign(folder);
      }
      if (r != 0) {
        rc = -1;
        break;
      }
      long long start = -1;
      bool linked = last && reuse_old_list(p, path, l.lines, scratch);
      if (!linked && plat_append(path, l.lines.data(), l.lines.size(), 1, &start) != 0) {
        rc = -1;
        break;
      }
      // Forced with the other lists before the new store replaces the old one.
      if (plat_sync_path(path) != 0) {
        if (start >= 0) (void)plat_truncate(path, start);
        rc = -1;
        break;
      }
    }
  } catch (const std::exception &) {
    rc = -1;
  }
  if (!p.lists.empty() && !last) p.flushed = true;
  p.clear();
  return rc;
}

}  // namespace

int compact_flush_postings(CompactCtx *c) {
  return flush_postings(c, false);
}

void compact_set_probe(compact_probe_fn fn, void *user) {
  g_probe = fn;
  g_probe_user = user;
}

namespace {

// The keys of a line with its removed keys dropped, in c->tokbuf (keys itself when no key was
// removed from any record). nullptr on a failure.
const char *kept_keys(CompactCtx *c, long id, const char *keys) {
  if (!c->key_filter) return keys;
  size_t klen = strlen(keys);
  if (klen > LINE_MAX_LEN) return nullptr;
  memcpy(c->keybuf, keys, klen + 1);
  size_t out_len = 0;
  c->tokbuf[0] = '\0';
  int r = each_key(c->keybuf, [&](const char *key, size_t len) {
    int removed = c->ktombs->contains(id, key);
    if (removed < 0) return -1;
    if (removed == 1) return 0;
    if (out_len + (out_len ? 1 : 0) + len > LINE_MAX_LEN) return -1;
    if (out_len) c->tokbuf[out_len++] = ' ';
    memcpy(c->tokbuf + out_len, key, len);
    out_len += len;
    c->tokbuf[out_len] = '\0';
    return 0;
  });
  return r == 0 ? c->tokbuf : nullptr;
}

// Gathers the line for the new store and shows it to the new value index (as a line that only
// moved when it keeps the value of the old line at c->line_off); *off is where it starts there.
// 0 or -1.
int write_store_line(CompactCtx *c, long id, const char *ts, const char *keys, const char *value,
                     bool same_value, long long *off) {
  // Lines are gathered and written in large pieces; their offsets are counted rather than
  // asked of the stream.
  CompactOuts::Stream &store = c->out->store;
  const long long at = store.at();
  if (store.room(2 * LINE_BUF) != 0) return -1;
  *off = at;
  const size_t n = store_line_text(store.buf.data() + store.used, store.buf.size() - store.used, id,
                                   (ts && ts[0]) ? ts : nullptr, keys, value);
  if (n == 0) return -1;
  if (c->values && same_value && c->line_off >= 0)
    c->values->moved(c->line_off, *off, store.buf.data() + store.used, n);
  else if (c->values)
    c->values->line(*off, store.buf.data() + store.used, n);
  store.used += n;
  return 0;
}

// The "off" entry of a record's first line (with entries of no record for the ids before it).
// 0 or -1.
int write_off_entry(CompactCtx *c, long id, long long off) {
  // The table has an entry per id: it stops (and readers scan for the ids past it) rather than
  // pad a gap far larger than the records it points at, which a next_id set far ahead leaves.
  c->firsts++;
  if (!c->off_stopped && id > c->firsts + static_cast<long>(OFF_GAP_MAX)) c->off_stopped = true;
  if (!c->off_stopped) {
    char entry[OFF_ENTRY + 1];
    for (long k = c->off_count + 1; k < id; ++k) {
      off_entry(-1, entry);
      if (c->out->off.put(entry, OFF_ENTRY) != 0) return -1;
    }
    off_entry(off, entry);
    if (c->out->off.put(entry, OFF_ENTRY) != 0) return -1;
    c->off_count = id;
  }
  c->highest = id;
  return 0;
}

// Files a record's first line under each of its keys (gathered, or at once without a buffer).
// 0 or -1.
int file_keys(CompactCtx *c, long id, const char *keys) {
  const char *dir = c->h->path;
  size_t klen = strlen(keys);
  if (klen > LINE_MAX_LEN) return -1;
  memmove(c->keybuf, keys, klen + 1);
  // A key named twice (in any letter case) is filed once: lists hold each id once. Gathered
  // lists tell that by their last id; filed at once, a set of this line's keys does.
  std::unordered_set<std::string> filed;
  char line[24];
  const size_t line_len = store_id_line(line, id);
  int r = each_key(c->keybuf, [&](const char *key, size_t len) {
    if (len > KEY_MAX_LEN) {
      log_warn(MSG_KEY_NOT_FILED, id, static_cast<unsigned long>(len),
               static_cast<int>(KEY_MAX_LEN));
      return 0;
    }
    char enc[KEY_ENC_BUF];
    if (key_encode(key, enc, sizeof enc) != 0) return 0;
    try {
      if (!c->postings) {
        if (!filed.insert(enc).second) return 0;
        return post_append(dir, key, id) != 0 ? -1 : 0;
      }
      CompactPostings::List &l = c->postings->list(enc, key, len);
      if (l.last == id) return 0;
      l.last = id;
      l.lines.append(line, line_len);
      c->postings->bytes += line_len;
    } catch (const std::exception &) {
      return -1;
    }
    return 0;
  });
  if (r == 0 && c->postings && c->postings->bytes >= g_posting_budget &&
      compact_flush_postings(c) != 0)
    r = -1;
  return r;
}

size_t compact_line_len(long id, const char *ts, const char *keys, const char *value) {
  char digits[24];
  size_t n = static_cast<size_t>(snprintf(digits, sizeof digits, "%ld", id));
  return n + 1 + (ts && ts[0] ? strlen(ts) + 1 : 0) + strlen(keys) + 1 + strlen(value) + 1;
}

// Writes value into a new document and gives its reference in out: a plain value as a "txt"
// document, a secret's text form as the envelope it holds (an encrypted document). The file is
// removed again when the compaction does not complete. 0 or -1.
int value_to_document(CompactCtx *c, const char *value, std::string &out) {
  const char *dir = c->h->path;
  char ref[PATH_BUF], path[PATH_BUF];
  const size_t mark = strlen(SECRET_MARK);
  if (strncmp(value, SECRET_MARK, mark) == 0) {
    std::vector<unsigned char> env(LINE_BUF);
    int n = b64_decode(value + mark, strlen(value + mark), env.data(), env.size());
    if (n < 0 ||
        blob_write_new_ext(dir, SECRET_DOC_EXT, reinterpret_cast<const char *>(env.data()),
                           static_cast<size_t>(n), ref, sizeof ref, path, sizeof path) != 0)
      return -1;
    out = std::string(SECRET_DOC_MARK) + ref;
  } else {
    if (blob_write_new(dir, value, strlen(value), ref, sizeof ref, path, sizeof path) != 0)
      return -1;
    out = ref;
  }
  try {
    if (c->made_docs) c->made_docs->push_back(path);
  } catch (const std::exception &) {
    (void)plat_remove(path);
    return -1;
  }
  return 0;
}

}  // namespace

int compact_line(long id, const char *ts, const char *keys, const char *value, void *user) {
  auto *c = static_cast<CompactCtx *>(user);
  auto fail = [c] {
    c->failed = 1;
    return -1;
  };
  if (c->failed) return -1;
  if (++c->lines_seen % PROGRESS_EVERY == 0)
    oru_note_progress(c->h, PROGRESS_COMPACT, PROGRESS_UNIT_RECORDS, id, c->h->next_id - 1);

  // Every line of a deleted record goes, and with it (later) its document.
  if (c->dead->contains(id)) {
    if (may_name_document(value) && (!c->discards || plat_fprintf(c->discards, "%s\n", value) < 0))
      return fail();
    return 0;
  }

  const char *use_keys = kept_keys(c, id, keys);
  if (!use_keys) return fail();

  // Dropping keys from a timeless line can leave a list that reads as a time; the line
  // then gets the current time, or its value would be taken for its keys.
  char now[TS_BUF];
  std::string moved;
  if ((!ts || !ts[0]) && use_keys != keys && store_looks_like_ts(use_keys)) {
    if (store_now(now, sizeof now) != 0 || !now[0]) return fail();
    ts = now;
    // With its time the line can outgrow the limit, and readers skip such a line: the value
    // then moves into a document, as a put does with a value too long for a line.
    if (compact_line_len(id, ts, use_keys, value) > LINE_MAX_LEN) {
      if (value_to_document(c, value, moved) != 0) return fail();
      value = moved.c_str();
    }
  }

  long long off = 0;
  if (write_store_line(c, id, ts, use_keys, value, moved.empty(), &off) != 0) return fail();

  // A further value line of a record already written: listed in multi, not filed again.
  if (id <= c->highest) {
    char line[24];
    if (c->out->multi.put(line, store_id_line(line, id)) != 0) return fail();
    probe("line");
    return 0;
  }

  if (write_off_entry(c, id, off) != 0 || file_keys(c, id, use_keys) != 0) return fail();
  probe("line");
  return 0;
}

int compact_line_at(long id, long long off, const char *ts, const char *keys, const char *value,
                    void *user) {
  auto *c = static_cast<CompactCtx *>(user);
  c->line_off = off;
  int r = compact_line(id, ts, keys, value, user);
  c->line_off = -1;
  return r;
}

namespace {

// One run of compact_locked, as the steps it takes. Each step ends at the crash points it names
// (the probes the crash tests stop at), and compact_locked takes them in this order. Up to
// replace_store() a failure is undone by roll_back(); after it the new store stands and a
// failure only leaves the steps still to come.
class Compaction {
 public:
  explicit Compaction(IndexHandle *h) : h_(h), dir_(h->path), purging_(h->purging ? 1 : 0) {}
  ~Compaction() {
    if (deferred_) plat_sync_defer(0);
  }
  Compaction(const Compaction &) = delete;
  Compaction &operator=(const Compaction &) = delete;

  // Whether removed keys must be dropped from lines, and the paths of the files replaced.
  int locate() {
    key_filter_ = ktomb_active(dir_);
    if (key_filter_ < 0) return -1;
    if (store_path(dir_, STORE_FILE, store_, sizeof store_) != 0 ||
        store_path(dir_, STORE_NEW, store_new_, sizeof store_new_) != 0 ||
        store_path(dir_, IDX_DIR, idx_, sizeof idx_) != 0 ||
        store_path(dir_, IDX_BAK, bak_, sizeof bak_) != 0 ||
        store_path(dir_, IDX_GONE, gone_, sizeof gone_) != 0)
      return -1;
    return 0;
  }

  // "leftover idx.bak restored", "incoming files removed".
  int clear_leftovers() {
    // A leftover "idx.bak" is the last complete set of lists (an interrupted run that this
    // handle's open did not see): put it back first, so that a failure below cannot leave the
    // partial rebuild standing.
    if (plat_kind(bak_) != PLAT_MISSING) {
      if (compact_rmtree(idx_) != 0 || idx_move(bak_, idx_) != 0) return -1;
      probe("leftover idx.bak restored");
    }
    (void)compact_rmtree(gone_);
    remove_incoming_files(dir_);
    probe("incoming files removed");
    return 0;
  }

  // Loads the history the walk asks, then "idx moved aside".
  int set_old_lists_aside() {
    if (run_.dead.load(dir_) != 0) return -1;
    if (key_filter_ && run_.ktombs.load(dir_, KTOMB_FILE) != 0) return -1;
    had_idx_ = plat_kind(idx_) != PLAT_MISSING;
    if (had_idx_) {
      if (oru_rename(idx_, bak_) != 0) return -1;
      if (plat_fsync_parent(bak_) != 0) {
        (void)oru_rename(bak_, idx_);
        return -1;
      }
      probe("idx moved aside");
    }
    return 0;
  }

  // "staging files created": the new store, "off", "multi" and the spool of dropped values.
  int open_staging() {
    if (store_sf_.open(store_new_, store_) != 0) return -1;
    if (store_path(dir_, OFF_FILE, off_, sizeof off_) != 0 ||
        store_path(dir_, MULTI_FILE, multi_, sizeof multi_) != 0 ||
        staging_path(off_, off_new_, sizeof off_new_) != 0 ||
        staging_path(multi_, multi_new_, sizeof multi_new_) != 0)
      return -1;
    if (off_sf_.open(off_new_, off_) != 0 || multi_sf_.open(multi_new_, multi_) != 0) return -1;
    run_.out.store.f = store_sf_.file();
    run_.out.store.buf.resize(kStoreOutBuf);
    run_.out.off.f = off_sf_.file();
    run_.out.off.buf.resize(kSideOutBuf);
    run_.out.multi.f = multi_sf_.file();
    run_.out.multi.buf.resize(kSideOutBuf);
    discards_ = oru_tmpfile();
    if (!discards_) return -1;
    probe("staging files created");
    return 0;
  }

  // The walk over the old store: "line" after each line written.
  int copy_store() {
    c_.h = h_;
    c_.store_out = store_sf_.file();
    c_.off_out = off_sf_.file();
    c_.multi_out = multi_sf_.file();
    c_.key_filter = key_filter_;
    c_.dead = &run_.dead;
    c_.ktombs = &run_.ktombs;
    c_.discards = discards_;
    c_.made_docs = &made_docs_;
    c_.keybuf = run_.keybuf.data();
    c_.tokbuf = run_.tokbuf.data();
    c_.out = &run_.out;
    // The first lookup after the compaction then need not rebuild the index from the new store.
    values_.emplace(dir_, h_->next_id > 1 ? static_cast<size_t>(h_->next_id - 1) : 0);
    // Lines that keep their value take its hash from the old store's index, not hashed again.
    values_->reuse_current();
    c_.values = &*values_;
    c_.postings = &run_.postings;
    run_.postings.root = idx_;
    if (had_idx_) run_.postings.old_root = bak_;
    // The new lists are forced once each, before the new store replaces the old one (the
    // deferral lasts to the end of the run).
    plat_sync_defer(1);
    deferred_ = true;
    if (store_each_record_off(dir_, compact_line_at, &c_) != 0 || c_.failed) return -1;
    return 0;
  }

  // Pads "off", writes out what is gathered and forces the new files.
  int finish_new_files() {
    // Ids past the last record (deleted, or skipped by an interrupted put) still get entries,
    // so that "off" stays consistent with next_id and puts keep extending it.
    long long want = c_.highest > h_->next_id - 1 ? c_.highest : h_->next_id - 1;
    // Sized by the records that exist, as above: a next_id far past them gets no padding.
    if (c_.off_stopped || want > c_.firsts + static_cast<long>(OFF_GAP_MAX)) want = c_.off_count;
    char entry[OFF_ENTRY + 1];
    off_entry(-1, entry);
    for (long long k = c_.off_count + 1LL; k <= want; ++k)
      if (run_.out.off.put(entry, OFF_ENTRY) != 0) return -1;
    // All handed to the system now, the new store, "off" and "multi" are written out while the
    // lists are made and forced.
    if (run_.out.store.flush() != 0 || run_.out.off.flush() != 0 || run_.out.multi.flush() != 0)
      return -1;
    if (flush_postings(&c_, true) != 0) return -1;
    // Each list is forced on its own: one force of the whole file system would also wait for
    // whatever other programs left to be written.
    if (plat_force_flush_apart() != 0) return -1;
    // The new lists are forced before the new store replaces the old one: once it stands, the
    // old lists are gone and nothing would rebuild lost ones.
    if (plat_force_flush() != 0) return -1;
    return 0;
  }

  // "store replaced": past this point nothing is rolled back.
  int replace_store() {
    if (store_sf_.commit() != 0) return -1;
    probe("store replaced");
    values_->adopt();
    return 0;
  }

  // Up to the move of the new store everything is undone: the old index stands as it was.
  int roll_back() {
    store_sf_.abandon();
    off_sf_.abandon();
    multi_sf_.abandon();
    if (discards_) plat_fclose(discards_);
    for (const std::string &p : made_docs_) (void)plat_remove(p.c_str());
    (void)compact_rmtree(idx_);
    if (had_idx_) (void)idx_move(bak_, idx_);
    return -1;
  }

  // "old idx renamed", "old idx removed".
  void remove_old_lists() {
    // The new store stands and the new lists are complete, so the old lists go now: kept past a
    // later failure, the next open would put them back over lists that this process has since
    // extended. (Readers check every "off" entry, so an old "off" does no harm meanwhile.)
    if (!had_idx_) return;
    if (oru_rename(bak_, gone_) == 0) {
      // Forced, or a power loss could bring the old lists back to be put over the new ones.
      (void)plat_fsync_parent(gone_);
      probe("old idx renamed");
      (void)compact_rmtree(gone_);
    } else {
      (void)compact_rmtree(bak_);
    }
    probe("old idx removed");
  }

  // The documents only dropped lines named, then "off replaced", "multi replaced".
  int replace_tables() {
    discard_documents(dir_, discards_);
    plat_fclose(discards_);
    discards_ = nullptr;
    if (off_sf_.commit() != 0) return -1;
    probe("off replaced");
    if (multi_sf_.commit() != 0) return -1;
    probe("multi replaced");
    return 0;
  }

  // "tomb rewritten", "ktomb rewritten", "edits purged", "katt rewritten", "slots cleared".
  int rewrite_histories() {
    if (rewrite_history(dir_, TOMB_FILE, tomb_line, &purging_) != 0) return -1;
    probe("tomb rewritten");
    if (rewrite_history(dir_, KTOMB_FILE, ktomb_line, &purging_) != 0) return -1;
    probe("ktomb rewritten");
    if (purging_) {
      if (edits_purge(dir_) != 0) return -1;
      probe("edits purged");
    }
    // The attachment filter asks the history as it now stands.
    if (run_.dead.load(dir_) != 0 || run_.ktombs.load(dir_, KTOMB_FILE) != 0) return -1;
    KattFilter kf{&run_.dead, &run_.ktombs};
    if (rewrite_history(dir_, KATT_FILE, katt_line, &kf) != 0) return -1;
    probe("katt rewritten");
    if (mts_forget_dead(dir_) != 0) return -1;
    probe("slots cleared");
    return 0;
  }

  // "next_id saved", "version written".
  int save_counters() {
    if (h_->next_id <= c_.highest) h_->next_id = c_.highest + 1LL;
    if (store_save_next_id(h_) != 0) return -1;
    probe("next_id saved");
    int rc = store_write_version(h_);
    probe("version written");
    return rc;
  }

 private:
  IndexHandle *h_;
  const char *dir_;
  int purging_;
  int key_filter_ = 0;
  bool had_idx_ = false;
  bool deferred_ = false;
  char store_[PATH_BUF], store_new_[PATH_BUF], idx_[PATH_BUF], bak_[PATH_BUF], gone_[PATH_BUF];
  char off_[PATH_BUF], off_new_[PATH_BUF], multi_[PATH_BUF], multi_new_[PATH_BUF];
  // Destroyed in the reverse order: the deferral ends first, then the value index build, then
  // the staged files (abandoned unless committed).
  Run run_;
  StagedFile store_sf_, off_sf_, multi_sf_;
  FILE *discards_ = nullptr;
  std::vector<std::string> made_docs_;  // documents the new store's lines name
  CompactCtx c_{};
  std::optional<VidxBuild> values_;
};

}  // namespace

int compact_locked(IndexHandle *h) {
  if (!h) return -1;
  g_probe_calls = 0;
  // The cached next id may be behind another process's puts; the new "off" must cover them.
  if (store_load_next_id(h) != 0) return -1;
  Compaction run(h);
  if (run.locate() != 0 || run.clear_leftovers() != 0 || run.set_old_lists_aside() != 0) return -1;
  if (run.open_staging() != 0 || run.copy_store() != 0 || run.finish_new_files() != 0 ||
      run.replace_store() != 0)
    return run.roll_back();
  run.remove_old_lists();
  if (run.replace_tables() != 0 || run.rewrite_histories() != 0) return -1;
  return run.save_counters();
}

int oru_compact(IndexHandle *h) {
  if (!h || store_wlock(h) != 0) return -1;
  h->purging = 0;
  int rc = compact_locked(h);
  store_wunlock(h);
  return rc;
}

int oru_compact_purge(IndexHandle *h) {
  if (!h || store_wlock(h) != 0) return -1;
  h->purging = 1;
  int rc = compact_locked(h);
  h->purging = 0;
  store_wunlock(h);
  return rc;
}
