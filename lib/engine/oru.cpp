// Record writes: open/close, puts, key filing and key rewrites.
#include "engine/oru.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/idx_recover.h"
#include "store/filing.h"
#include "base/format.h"
#include "base/key.h"
#include "history/kfile.h"
#include "platform/log.h"
#include "engine/oru_impl.h"
#include "platform/platform.h"
#include "store/post.h"
#include "history/slots.h"
#include "history/tomb.h"
#include "store/vindex.h"

using namespace oru_fmt;

namespace oru_impl {

int write_line(FILE *f, long long at, VidxBuild *values, long id, const char *ts, const char *keys,
               const char *value, long long *len) {
  // Room for any line within the limit (store_line_text asks 24 bytes beyond the fields).
  char line[LINE_BUF + 32];
  const size_t n = store_line_text(line, sizeof line, id, ts && ts[0] ? ts : nullptr,
                                   keys ? keys : "", value ? value : "");
  if (n == 0 || n > LINE_MAX_LEN) return LINE_TOO_LONG;
  if (plat_fwrite(line, n, f) != n) return -1;
  if (values) values->line(at, line, n);
  if (len) *len = static_cast<long long>(n);
  return 0;
}

std::vector<std::string_view> split_keys(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace oru_impl

namespace {

bool is_marker(std::string_view tok) {
  return tok.size() > 1 && tok[0] == KEY_REMOVE;
}

// The next key of a key text (split_keys without the list), or false at its end.
bool next_key(std::string_view &text, std::string_view &tok) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t j = i;
  while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
  tok = text.substr(i, j - i);
  text.remove_prefix(j);
  return !tok.empty();
}

// "|" and control bytes become "_" in stored keys.
std::string sanitize_key(std::string_view key) {
  std::string s(key);
  for (char &c : s)
    if (c == FIELD_SEP || (unsigned char)c < 0x20) c = KEY_REPLACEMENT;
  return s;
}

std::string encode(std::string_view key) {
  std::string k(key);
  char enc[KEY_ENC_BUF];
  if (key_encode(k.c_str(), enc, sizeof enc) != 0) return std::string();
  return enc;
}

// The stored key list of a put: markers dropped, keys sanitised, joined by
// single spaces. -1 for a key over 255 bytes or a list over 65535 bytes.
int build_key_list(const char *keys, std::string &out) {
  out.clear();
  for (std::string_view tok : oru_impl::split_keys(keys)) {
    if (is_marker(tok)) continue;
    if (tok.size() > KEY_MAX_LEN) return -1;
    if (!out.empty()) out += ' ';
    out += sanitize_key(tok);
    if (out.size() > KEYS_MAX_LEN) return -1;
  }
  return 0;
}

struct SeekState {
  long id;
  bool found = false;
  std::string ts, keys, value;
};

int seek_first_cb(long id, const char *ts, const char *keys, const char *value, void *user) {
  auto *st = static_cast<SeekState *>(user);
  if (id != st->id) return 0;
  st->found = true;
  st->ts = ts;
  st->keys = keys;
  st->value = value;
  return 1;
}

// First line of id: via off when it points at the id's line, else a walk.
// 1 found, 0 not, -1 walk error.
int find_first_line(IndexHandle *h, long id, SeekState &st) {
  st.id = id;
  st.found = false;
  long long off = 0;
  if (off_get(h->path, id, &off) == 1 &&
      store_record_at(h->path, id, off, seek_first_cb, &st) == 1 && st.found)
    return 1;
  st.found = false;
  int r = store_each_record(h->path, seek_first_cb, &st);
  if (r < 0) return -1;
  return st.found ? 1 : 0;
}

// del_seek_line: the hash of the first line's value of the wanted id.
struct HashSeek {
  long id;
  bool found = false;
  char hash[HASH_BUF] = "";
};

int del_seek_line(long id, const char *, const char *, const char *value, void *user) {
  auto *st = static_cast<HashSeek *>(user);
  if (id != st->id) return 0;
  content_hash(value, st->hash);
  st->found = true;
  return 1;
}

int hash_value_cb(long, const char *value, void *user) {
  auto *st = static_cast<HashSeek *>(user);
  content_hash(value, st->hash);
  st->found = true;
  return 0;
}

struct RewriteState {
  FILE *out;
  long id;
  const char *keys;  // new key list or null
  const char *ts;    // new time or null
  const char *now;
  std::vector<long long> *first;  // offset of each id's first line in the new store
  VidxBuild *values;              // the value index of the new store as it is written, or null
  OffsetShift *moves;             // the lines whose length changed
  const IndexHandle *h;
  long long size;  // of the old store, for the progress hook
  long lines = 0;
  long long end = 0;  // end of the last line of the old store seen
  bool seen = false;
  int err = 0;
  ValueRewrite *vr = nullptr;  // a value change instead of new keys or time
  ValueChange change{};        // the line it changed
};

// In a value change, the record's line that gets the new value: *value then points at it.
void change_value(RewriteState *st, long long old_off, bool first, char **value) {
  ValueRewrite *vr = st->vr;
  if (vr->found) return;
  bool hit;
  if (vr->old) {
    hit = strcmp(*value, vr->old) == 0;
  } else {
    char h[HASH_BUF];
    content_hash(*value, h);
    hit = strcmp(h, vr->old_hash) == 0;
  }
  if (!hit) return;
  vr->found = true;
  vr->first_line = first;
  if (strlen(*value) < OLD_VALUE_KEEP) vr->kept = *value;
  st->change.old_off = old_off;
  st->change.old_key = content_hash_update(CONTENT_HASH_BASIS, *value, strlen(*value));
  st->change.new_key = content_hash_update(CONTENT_HASH_BASIS, vr->nv, strlen(vr->nv));
  *value = const_cast<char *>(vr->nv);
}

// Each line as store_line_text gives it from its fields: those of the record in hand with its
// new keys or time, every other one as it was. store_copy takes a line that comes out as it is
// stored (nearly all of them) across as it stands; the rest are written here.
long long keyrw_line(long long old_off, const char *raw, size_t old_len, long long new_off, long id,
                     char *ts, char *keys, char *value, void *user) {
  auto *st = static_cast<RewriteState *>(user);
  if (++st->lines % PROGRESS_EVERY == 0)
    oru_note_progress(st->h, PROGRESS_REWRITE, PROGRESS_UNIT_MB, old_off >> 20, st->size >> 20);
  // Lines the copy leaves out (over-long, unparseable) move what follows them.
  if (old_off != st->end) st->moves->add(st->end, old_off - st->end, 0);
  st->end = old_off + static_cast<long long>(old_len);
  if (id >= 1 && (size_t)id <= st->first->size() && (*st->first)[id - 1] < 0)
    (*st->first)[id - 1] = new_off;
  if (!keys) {
    if (st->values) st->values->moved(old_off, new_off, raw, old_len);
    return static_cast<long long>(old_len);
  }
  if (id == st->id && st->vr) {
    change_value(st, old_off, !st->seen, &value);
    st->seen = true;
  } else if (id == st->id) {
    st->seen = true;
    if (st->keys) keys = const_cast<char *>(st->keys);
    if (st->ts) ts = const_cast<char *>(st->ts);
    // A timeless line whose keys look like a time would read back with
    // those keys as its time.
    if (!ts[0] && store_looks_like_ts(keys)) ts = const_cast<char *>(st->now);
  }
  long long len = 0;
  int r = oru_impl::write_line(st->out, new_off, st->values, id, ts, keys, value, &len);
  if (r != 0) {
    st->err = r;
    return -1;
  }
  if (len != static_cast<long long>(old_len))
    st->moves->add(old_off, static_cast<long long>(old_len), len);
  return len;
}

// Writes a fresh "off" for a rewritten store: one entry per id below
// next_id, 0 for ids without a line. 0 / -1.
int write_off(IndexHandle *h, const std::vector<long long> &first) {
  char path[PATH_BUF], staging[PATH_BUF];
  if (store_path(h->path, OFF_FILE, path, sizeof path) != 0 ||
      store_path(h->path, OFF_REBUILD_STAGING, staging, sizeof staging) != 0)
    return -1;
  StagedFile sf;
  if (sf.open(staging, path) != 0) return -1;
  // In pieces of a few hundred kilobytes: a million records make 12 MB.
  std::string bytes;
  bytes.reserve(OFF_ENTRY * 32768);
  char entry[OFF_ENTRY + 1];
  for (size_t i = 0; i < first.size(); i++) {
    off_entry(first[i], entry);
    bytes.append(entry, OFF_ENTRY);
    if ((bytes.size() >= OFF_ENTRY * 32768 || i + 1 == first.size()) &&
        plat_fwrite(bytes.data(), bytes.size(), sf.file()) != bytes.size())
      return -1;
    if (bytes.size() >= OFF_ENTRY * 32768) bytes.clear();
  }
  // "off" is only a shortcut (every entry is verified), so it needs no fsync.
  return sf.commit(false);
}

// "off" brought in step with a rewritten store where it has one entry per id already: only the
// pieces whose entries moved are written again, in place (a key rewrite moves those after the
// record alone), so that no second file is made and none freed. Every entry is verified by its
// readers, so one that meets a piece half written only loses the shortcut. Else write_off.
int update_off(IndexHandle *h, const std::vector<long long> &first) {
  char path[PATH_BUF];
  if (store_path(h->path, OFF_FILE, path, sizeof path) != 0) return -1;
  FILE *f = plat_fopen(path, "r+b");
  if (!f) return write_off(h, first);
  const long long want = static_cast<long long>(first.size() * OFF_ENTRY);
  if (plat_fsize(f) != want) {
    fclose(f);
    return write_off(h, first);
  }
  constexpr size_t kPiece = 32768;  // entries
  std::string now(kPiece * OFF_ENTRY, '\0'), was(kPiece * OFF_ENTRY, '\0');
  int rc = 0;
  for (size_t i = 0; rc == 0 && i < first.size(); i += kPiece) {
    const size_t n = std::min(kPiece, first.size() - i);
    for (size_t k = 0; k < n; k++) {
      char entry[OFF_ENTRY + 1];
      off_entry(first[i + k], entry);
      memcpy(now.data() + k * OFF_ENTRY, entry, OFF_ENTRY);
    }
    const long long at = static_cast<long long>(i * OFF_ENTRY);
    const size_t bytes = n * OFF_ENTRY;
    if (plat_fseek(f, at, SEEK_SET) != 0 || fread(was.data(), 1, bytes, f) != bytes) {
      rc = -1;
    } else if (memcmp(was.data(), now.data(), bytes) != 0 &&
               (plat_fseek(f, at, SEEK_SET) != 0 || plat_fwrite(now.data(), bytes, f) != bytes)) {
      rc = -1;
    }
  }
  if (fclose(f) != 0) rc = -1;
  // "off" is only a shortcut, so it needs no fsync; a failed piece makes it go.
  return rc;
}

// Whether store_append would refuse this line (line break, line or value
// too long), judged with the id the line will carry: a line that passes here
// and then in store_append must be the same line.
bool line_refused(long long id, const char *ts, const char *keys, const char *value) {
  if (strpbrk(value, "\r\n") || strpbrk(keys, "\r\n")) return true;
  size_t vlen = strlen(value);
  if (vlen > SYNC_VALUE_MAX) return true;
  char idbuf[32];
  size_t total =
      (size_t)snprintf(idbuf, sizeof idbuf, "%lld", id) + 1 + strlen(keys) + 1 + vlen + 1;
  if (ts[0]) total += strlen(ts) + 1;
  return total > LINE_MAX_LEN;
}

int store_file(const IndexHandle *h, const char *name, char *buf) {
  return store_path(h->path, name, buf, PATH_BUF);
}

// The filing journal (filing.h): a record's id is noted, forced, before its store line, so that
// the next writer (or the next open) files it again from that line after a crash. A put that may
// leave its filing in the system's cache marks its slot filed instead of clearing it; the
// note is settled (those files forced at once) when it fills up or before another writer needs
// it for a note of its own.

// Files a record under exactly the keys of its store line that have no key tombstone.
int refile(IndexHandle *h, long id, const std::string &keys) {
  for (std::string_view k : oru_impl::split_keys(keys)) {
    std::string key(k);
    int hidden = ktomb_contains(h->path, id, key.c_str());
    if (hidden < 0) return -1;
    int w = hidden ? post_remove(h->path, key.c_str(), id) : post_insert(h->path, key.c_str(), id);
    if (w != 0) return -1;
  }
  return 0;
}

struct FirstLines {
  std::vector<long> *want;  // ascending
  std::vector<std::string> *keys;
  std::vector<char> *found;
};

int first_lines_cb(long id, const char *, const char *keys, const char *, void *user) {
  auto *st = static_cast<FirstLines *>(user);
  auto it = std::lower_bound(st->want->begin(), st->want->end(), id);
  if (it == st->want->end() || *it != id) return 0;
  size_t i = (size_t)(it - st->want->begin());
  if (!(*st->found)[i]) {
    (*st->found)[i] = 1;
    (*st->keys)[i] = keys;
  }
  return 0;
}

// Files these records again, each under the keys of its store line. Caller holds the lock.
// 0 or -1.
int refile_records(IndexHandle *h, const std::vector<long> &ids) {
  if (ids.size() == 1) {
    long id = ids[0];
    if (tomb_contains(h->path, id) == 0) {
      SeekState st;
      int r = find_first_line(h, id, st);
      if (r < 0) return -1;
      if (r == 1 && refile(h, id, st.keys) != 0) return -1;
    }
  } else if (!ids.empty()) {
    try {
      // A group: one read of "tomb", and one walk of the store for the lines that "off"
      // does not point at.
      TombSet dead;
      if (dead.load(h->path) < 0) return -1;
      std::vector<long> want;
      for (long id : ids)
        if (!dead.contains(id)) want.push_back(id);
      std::sort(want.begin(), want.end());
      want.erase(std::unique(want.begin(), want.end()), want.end());
      std::vector<std::string> keys(want.size());
      std::vector<char> found(want.size(), 0);
      bool walk = false;
      for (size_t i = 0; i < want.size(); i++) {
        SeekState st;
        st.id = want[i];
        long long off = 0;
        if (off_get(h->path, want[i], &off) == 1 &&
            store_record_at(h->path, want[i], off, seek_first_cb, &st) == 1 && st.found) {
          found[i] = 1;
          keys[i] = st.keys;
        } else {
          walk = true;
        }
      }
      if (walk) {
        FirstLines fl{&want, &keys, &found};
        if (store_each_record(h->path, first_lines_cb, &fl) < 0) return -1;
      }
      for (size_t i = 0; i < want.size(); i++)
        if (found[i] && refile(h, want[i], keys[i]) != 0) return -1;
    } catch (const std::exception &) {
      return -1;
    }
  }
  return 0;
}

// Loads the note and keeps next_id above every record it names (a power loss may have taken the
// write of next_id that counted them). An unreadable note counts as none, as it always has.
void note_load(IndexHandle *h, FilingNote &n) {
  if (filing_load(h->path, n) != 0) n = FilingNote{};
  if (n.max_id >= h->next_id) h->next_id = n.max_id + 1LL;
}

// Brings a note that names records to nothing: files again those whose filing may be missing,
// forces what only the cache holds, and clears it (`n` then describes the cleared note). Caller
// holds the lock. 0 or -1 (the note stays).
int settle(IndexHandle *h, FilingNote &n) {
  if (!n.any()) return 0;
  std::vector<long> redo = n.to_refile();
  // A put cut short in this boot may have left its line in the cache only: it is forced before
  // any list names the record again.
  char store[PATH_BUF];
  if (n.ours && !redo.empty() &&
      (store_file(h, STORE_FILE, store) != 0 ||
       (plat_kind(store) == PLAT_FILE && plat_fsync_path(store) != 0)))
    return -1;
  if (refile_records(h, redo) != 0) return -1;
  // The bound above may be all that is on disk of next_id (a put that was cut short or lost
  // with the cache wrote it unforced): it is forced before the note that covers it goes. "off"
  // may lack the entries of the records named (only theirs: ids above them may be taken
  // already by the caller's own records, not written yet).
  if (store_save_next_id(h) != 0 || off_catch_up(h, n.max_id) != 0) return -1;
  if (n.ours && n.cached()) {
    // The posting lists too, should "idx" be a file system of its own.
    char idx[PATH_BUF];
    if (store_file(h, IDX_DIR, idx) != 0 || plat_sync_all(h->path, idx) != 0) return -1;
  }
  filing_clear(h->path);
  bool known = n.cache_known;
  n = FilingNote{};
  n.exists = n.headed = true;
  n.ours = n.cache_known = known;
  return 0;
}

// Files again the records of a note left by an earlier, interrupted or failed operation, and
// settles it. Filed records that the cache holds stay noted. `out` (optional) receives the note
// as it is afterwards. Caller holds the lock. 0 or -1.
int filing_repair(IndexHandle *h, FilingNote *out = nullptr) {
  FilingNote n;
  note_load(h, n);
  int rc = n.needs_refile() ? settle(h, n) : 0;
  if (out) *out = n;
  return rc;
}

// Replaces the note (as the caller loaded it) by these records, noted (forced, outside an import
// batch), once what it named is settled.
int note_replace(IndexHandle *h, FilingNote &note, const long *ids, size_t n) {
  if (settle(h, note) != 0) return -1;
  return filing_write(h->path, ids, n, plat_force_depth() <= 1);
}

// Notes id alone for its filing, with one read of the note: a note of other records is settled
// first; one that names id alone, still being filed (left by the put that calls this), stands.
int filing_take(IndexHandle *h, long id) {
  FilingNote n;
  note_load(h, n);
  if (n.any()) {
    std::vector<long> redo = n.to_refile();
    if (redo.size() == 1 && redo[0] == id && !n.cached()) return 0;
  }
  return note_replace(h, n, &id, 1);
}

void filing_end(IndexHandle *h) {
  filing_clear(h->path);
}

}  // namespace

int oru_impl::note_records(IndexHandle *h, const std::vector<long> &ids) {
  FilingNote n;
  note_load(h, n);
  return note_replace(h, n, ids.data(), ids.size());
}

void oru_impl::note_done(IndexHandle *h) {
  filing_end(h);
}

// ---- handle and version ----------------------------------------------------------

int oru_open(IndexHandle *h, const char *dir) {
  if (!h || !dir) return -1;
  if (store_open(h, dir) != 0) {
    debug(DBG_OPEN_FAILED, dir);
    return -1;
  }
  // Before anything files records again from the store: a last line cut short is no record.
  if (store_cut_torn(h) < 0) debug(DBG_TORN_FAILED, dir);
  if (compact_recover(h) < 0) debug(DBG_RECOVER_FAILED, dir);
  if (FilingNote n; filing_load(h->path, n) == 0 && n.needs_refile() && store_wlock(h) == 0) {
    (void)filing_repair(h);
    store_wunlock(h);
  }
  debug(DBG_OPENED, dir, h->next_id);
  return 0;
}

void oru_close(IndexHandle *h) {
  if (h) store_close(h);
}

void oru_on_discard(IndexHandle *h, oru_discard_fn hook, void *user) {
  if (!h) return;
  h->on_discard = hook;
  h->discard_data = user;
}

const char *oru_version() {
  return ORU_VERSION_TEXT;
}

int oru_version_number() {
  long part[3] = {0, 0, 0};
  int idx = 0;
  for (const char *p = ORU_VERSION_TEXT; *p; ++p) {
    if (*p >= '0' && *p <= '9') {
      part[idx] = part[idx] * 10 + (*p - '0');
    } else if (*p == '.') {
      if (++idx == 3) break;
    } else {
      break;
    }
  }
  return (int)(part[0] * 1000000 + part[1] * 1000 + part[2]);
}

int oru_keys_too_long(const char *keys, char *buf, size_t size, size_t *len) {
  if (!keys) return 0;
  std::string_view rest(keys), tok;
  while (next_key(rest, tok)) {
    std::string_view key = is_marker(tok) ? tok.substr(1) : tok;
    if (key.size() <= KEY_MAX_LEN) continue;
    if (len) *len = key.size();
    if (buf && size > 0) {
      size_t n = key.size() < size - 1 ? key.size() : size - 1;
      memcpy(buf, key.data(), n);
      buf[n] = '\0';
    }
    return 1;
  }
  return 0;
}

// ---- shared internals ----------------------------------------------------------------

int keys_next(const char **cursor, char *tok, size_t size) {
  if (!cursor || !*cursor) return 0;
  const char *p = *cursor;
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p) {
    *cursor = p;
    return 0;
  }
  const char *e = p;
  while (*e && *e != ' ' && *e != '\t') ++e;
  *cursor = e;
  size_t n = (size_t)(e - p);
  if (n >= KEY_TOKEN_BUF || n >= size) return -1;
  size_t keylen = (n > 1 && p[0] == KEY_REMOVE) ? n - 1 : n;
  if (keylen > KEY_MAX_LEN) return -1;
  memcpy(tok, p, n);
  tok[n] = '\0';
  return 1;
}

int seek_record(IndexHandle *h, long id, char *keys, size_t size) {
  SeekState st;
  int r = find_first_line(h, id, st);
  if (r == 1 && keys && size > 0) {
    size_t n = st.keys.size() < size - 1 ? st.keys.size() : size - 1;
    memcpy(keys, st.keys.data(), n);
    keys[n] = '\0';
  }
  return r;
}

void mts_stamp(IndexHandle *h, long id) {
  char now[TS_BUF];
  if (store_now(now, sizeof now) != 0 || !now[0] || mts_set(h->path, id, now) != 0)
    log_printf(MSG_EDIT_TIME_UNRECORDED, id);
}

int del_stamp(IndexHandle *h, long id, char *ts, size_t ts_size, char *hash, size_t hash_size) {
  if (ts && ts_size) ts[0] = '\0';
  if (hash && hash_size) hash[0] = '\0';
  char now[TS_BUF];
  if (store_now(now, sizeof now) != 0 || !now[0]) return -1;
  HashSeek st;
  st.id = id;
  long long off = 0;
  if (!(off_get(h->path, id, &off) == 1 && store_value_at(h, id, off, hash_value_cb, &st) == 1 &&
        st.found)) {
    st.found = false;
    if (store_each_record(h->path, del_seek_line, &st) < 0) return -1;
  }
  if (ts && ts_size) snprintf(ts, ts_size, "%s", now);
  if (hash && hash_size && st.found) snprintf(hash, hash_size, "%s", st.hash);
  return 0;
}

namespace {

// store_rewrite_line and store_rewrite_value: new keys or time for the lines of id, or a new
// value for one of them (vr).
int rewrite_store(IndexHandle *h, long id, const char *keys, const char *ts, ValueRewrite *vr) {
  char path[PATH_BUF], staging[PATH_BUF], off[PATH_BUF];
  if (store_file(h, STORE_FILE, path) != 0 || store_file(h, STORE_NEW, staging) != 0 ||
      store_file(h, OFF_FILE, off) != 0)
    return -1;
  char now[TS_BUF];
  if (store_now(now, sizeof now) != 0) now[0] = '\0';
  // Offsets move with the rewrite. The id table is rebuilt from the new
  // store in the same pass, so that lookups keep their shortcut; ids
  // assigned elsewhere are picked up by reloading next_id under the lock.
  bool rebuild = store_load_next_id(h) == 0 && h->next_id >= 1;
  std::vector<long long> first(rebuild ? (size_t)(h->next_id - 1) : 0, -1LL);
  StagedFile sf;
  if (sf.open(staging, path) != 0) return -1;
  // The whole store goes through this stream: write it in large pieces.
  sf.use_buffer(1 << 20);
  // The value index moves with the lines when it describes the store; else it is made anew
  // from the lines as written.
  VidxShift shift(h->path);
  std::unique_ptr<VidxBuild> values;
  if (!shift.ok()) {
    values = std::make_unique<VidxBuild>(h->path, first.size());
    values->reuse_current();
  }
  OffsetShift moves;
  PlatStat before;
  const long long size = plat_stat(path, &before) == 0 ? before.size : 0;
  RewriteState st{sf.file(), id, keys, ts, now, &first, values.get(), &moves, h, size};
  st.vr = vr;
  int r = store_copy(h->path, sf.file(), id, keyrw_line, &st);
  if (r != 0 || st.err != 0 || !st.seen || (vr && !vr->found)) {
    sf.abandon();
    return -1;
  }
  if (sf.commit() != 0) return -1;
  if (values) {
    values->adopt();
  } else {
    shift.changed(st.change);
    shift.adopt(moves);
  }
  // Without a new table the old one must go; a stale one left behind would
  // only cost lookups their shortcut, since every offset is verified.
  if (!rebuild || update_off(h, first) != 0) (void)plat_remove(off);
  return 0;
}

}  // namespace

int store_rewrite_line(IndexHandle *h, long id, const char *keys, const char *ts) {
  return rewrite_store(h, id, keys, ts, nullptr);
}

int store_rewrite_value(IndexHandle *h, long id, ValueRewrite *vr) {
  if (!vr || !vr->nv || (!vr->old && !vr->old_hash)) return -1;
  return rewrite_store(h, id, nullptr, nullptr, vr);
}

int resurrect_keys(IndexHandle *h, long id, const char *keys, const char *removed_at) {
  SeekState st;
  int r = find_first_line(h, id, st);
  if (r < 0) return -1;
  if (r == 0) return 0;
  auto wanted = oru_impl::split_keys(keys ? keys : "");
  char hash[HASH_BUF];
  content_hash(st.value.c_str(), hash);
  for (std::string_view old : oru_impl::split_keys(st.keys)) {
    std::string k = sanitize_key(old);
    bool kept = false;
    for (std::string_view w : wanted)
      if (w == k) kept = true;
    if (kept) continue;
    if (post_remove(h->path, k.c_str(), id) != 0) return -1;
    // The put takes the key off as of its time, so that a device still holding the key from
    // before the delete takes it off too instead of giving it back; a removal made before the
    // delete moves up to the put's time, so that it also wins over a peer's attachment made
    // while the record was deleted here (none was filed here then).
    if (removed_at) {
      char when[64];
      int had = ktomb_lookup(h->path, id, k.c_str(), when, sizeof when);
      if (had < 0 || ((had == 0 || strcmp(when, removed_at) < 0) &&
                      ktomb_append(h->path, id, removed_at, hash, k.c_str()) != 0))
        return -1;
    }
  }
  return store_rewrite_line(h, id, keys ? keys : "", nullptr);
}

int attach_wins(IndexHandle *h, long id, const char *key, const char *ts, int have_ktombs) {
  if (!ts || !have_ktombs) return 1;
  char when[64];
  int r = ktomb_lookup(h->path, id, key, when, sizeof when);
  if (r < 0) return -1;
  if (r == 1 && when[0]) return strcmp(when, ts) < 0 ? 1 : 0;
  return 1;
}

// ---- key filing ------------------------------------------------------------------------

int oru_filing_repair(IndexHandle *h) {
  return h ? filing_repair(h) : -1;
}

namespace {

// oru_post_keys; `noted`: the caller has just noted id alone in "filing" itself, and clears the
// note itself once what this wrote is forced.
int post_keys(IndexHandle *h, const char *keys, long id, const char *attach_ts, int is_new,
              bool noted) {
  if (strlen(keys) >= KEYS_BUF) return -1;
  const char *dir = h->path;
  int kt = ktomb_active(dir);
  if (kt < 0) return -1;
  int ka = katt_active(dir);  // an unreadable katt counts as present
  char tok[KEY_TOKEN_BUF];
  if (!noted && filing_take(h, id) != 0) return -1;

  if (!is_new) {
    // Extend the record's store key list with keys it does not hold yet.
    bool seeked = false, grew = false;
    std::string list;
    std::vector<std::string> encoded;
    const char *cur = keys;
    for (;;) {
      int r = keys_next(&cur, tok, sizeof tok);
      if (r < 0) return -1;
      if (r == 0) break;
      if (is_marker(tok)) continue;
      int w = attach_wins(h, id, tok, attach_ts, kt);
      if (w < 0) return -1;
      if (w == 0) continue;
      if (!seeked) {
        SeekState st;
        if (find_first_line(h, id, st) != 1) return -1;
        list = st.keys;
        for (std::string_view k : oru_impl::split_keys(list)) encoded.push_back(encode(k));
        seeked = true;
      }
      std::string k = sanitize_key(tok);
      std::string e = encode(k);
      bool have = false;
      for (const std::string &x : encoded)
        if (x == e) have = true;
      if (have) continue;
      oru_note_change(h, id, ORU_CHANGE_KEY_ADDED);
      if (!list.empty()) list += ' ';
      list += k;
      if (list.size() > KEYS_MAX_LEN) return -1;
      encoded.push_back(e);
      grew = true;
    }
    if (grew && store_rewrite_line(h, id, list.c_str(), nullptr) != 0) return -1;
  }

  const char *cur = keys;
  for (;;) {
    int r = keys_next(&cur, tok, sizeof tok);
    if (r < 0) return -1;
    if (r == 0) {
      if (!noted) filing_end(h);
      return 0;
    }
    if (is_marker(tok)) {
      const char *k = tok + 1;
      int had = ktomb_contains(dir, id, k);
      if (had < 0) return -1;
      if (post_remove(dir, k, id) != 0) return -1;
      if (had == 0) {
        char ts[TS_BUF], hash[HASH_BUF];
        if (del_stamp(h, id, ts, sizeof ts, hash, sizeof hash) != 0) return -1;
        if (ktomb_append(dir, id, ts, hash, k) != 0) return -1;
        oru_note_change(h, id, ORU_CHANGE_KEY_REMOVED);
      }
      if (ka != 0 && katt_forget(dir, id, k) != 0) return -1;
      continue;
    }
    // A record created just now has no key history: nothing to weigh or
    // clear for it.
    if (!is_new) {
      int w = attach_wins(h, id, tok, attach_ts, kt);
      if (w < 0) return -1;
      if (w == 0) continue;
    }
    if (post_insert(dir, tok, id) != 0) return -1;
    if (!is_new && kt) {
      // A key taken off earlier and filed again: one more key on the record (a key new to
      // its list was told above). Asked only while someone listens.
      if (h->on_change && ktomb_contains(dir, id, tok) == 1)
        oru_note_change(h, id, ORU_CHANGE_KEY_ADDED);
      if (ktomb_remove(dir, id, tok) != 0) return -1;
    }
    if (!is_new && !attach_ts) {
      int known = katt_lookup(dir, id, tok, nullptr, 0);
      if (known < 0) return -1;
      char ts[TS_BUF], hash[HASH_BUF];
      if (del_stamp(h, id, ts, sizeof ts, hash, sizeof hash) != 0) return -1;
      int w = known == 1 ? katt_set(dir, id, ts, hash, tok) : katt_add(dir, id, ts, hash, tok);
      if (w != 0) return -1;
    }
  }
}

}  // namespace

int oru_post_keys(IndexHandle *h, const char *keys, long id, const char *attach_ts, int is_new) {
  if (!h || !keys) return -1;
  return post_keys(h, keys, id, attach_ts, is_new, false);
}

// ---- puts ----------------------------------------------------------------------------------

namespace {

// encode() into enc (KEY_ENC_BUF bytes): key_encode reads no more of a key than fits.
bool encode_to(std::string_view key, char *enc) {
  char k[KEY_ENC_BUF];
  size_t n = std::min(key.size(), sizeof k - 1);
  memcpy(k, key.data(), n);
  k[n] = '\0';
  return key_encode(k, enc, KEY_ENC_BUF) == 0;
}

}  // namespace

bool oru_put_changes_nothing(long id, const char *keys, const char *line_keys, const char *ts,
                             const char *attach_ts, const TombSet &dead, const KfileSet *ktombs,
                             oru_filed_fn filed, void *user) {
  // Without a time the put stamps the record; without an attach time it stamps each key.
  if (id <= 0 || !keys || !line_keys || !ts || !ts[0] || !attach_ts || !attach_ts[0]) return false;
  if (dead.contains(id)) {
    // A delete as recent as the line wins, and the put leaves everything as it is; a later
    // line brings the record back.
    char when[64];
    return dead.lookup(id, when, sizeof when) == 1 && strcmp(ts, when) <= 0;
  }
  // The keys of the put as build_key_list stores them (markers dropped, each sanitised), read
  // one by one: a key list the put would refuse changes nothing here either, but says false.
  std::string_view rest(keys), tok;
  size_t list_len = 0, count = 0;
  while (next_key(rest, tok)) {
    if (is_marker(tok)) continue;
    if (tok.size() > KEY_MAX_LEN) return false;
    list_len += (count++ ? 1 : 0) + tok.size();
    if (list_len > KEYS_MAX_LEN) return false;
  }
  rest = keys;
  while (next_key(rest, tok)) {
    if (is_marker(tok)) continue;
    char k[KEY_MAX_LEN + 1];
    memcpy(k, tok.data(), tok.size());
    k[tok.size()] = '\0';
    for (size_t i = 0; i < tok.size(); i++)
      if (k[i] == FIELD_SEP || (unsigned char)k[i] < 0x20) k[i] = KEY_REPLACEMENT;
    // A key taken off the record as late as the attach stays off; one taken off earlier comes
    // back, which is a change.
    if (ktombs && !ktombs->empty()) {
      char when[64];
      int r = ktombs->lookup(id, k, when, sizeof when);
      if (r < 0) return false;
      if (r == 1) {
        if (when[0] && strcmp(when, attach_ts) >= 0) continue;
        return false;
      }
    }
    char e[KEY_ENC_BUF];
    if (!encode_to(k, e) || !e[0]) return false;
    bool on_line = false;
    std::string_view held(line_keys), h;
    while (!on_line && next_key(held, h)) {
      char he[KEY_ENC_BUF];
      on_line = encode_to(h, he) && strcmp(he, e) == 0;
    }
    if (!on_line) return false;
    if (!filed || !filed(k, id, user)) return false;
  }
  return true;
}

namespace {

// The key list a put files, into `list`. -1 with the refusal said: a front end without its own
// checks has nothing else to show.
int checked_key_list(const char *keys, std::string &list) {
  if (strlen(keys) > KEYS_MAX_LEN) {
    log_printf(MSG_KEYS_TOO_LONG, static_cast<unsigned long>(strlen(keys)),
               static_cast<int>(KEYS_MAX_LEN));
    return -1;
  }
  if (build_key_list(keys, list) != 0) {
    char key[64];
    size_t len = 0;
    if (oru_keys_too_long(keys, key, sizeof key, &len) == 1)
      log_printf(MSG_KEY_TOO_LONG, key, static_cast<unsigned long>(len),
                 static_cast<int>(KEY_MAX_LEN));
    else
      log_printf(MSG_KEYS_TOO_LONG, static_cast<unsigned long>(strlen(keys)),
                 static_cast<int>(KEYS_MAX_LEN));
    return -1;
  }
  return 0;
}

// Brings deleted record `id` back for a put of its value at `ts` (nullptr: now), unless its
// delete is as recent. 1 when it is back, 0 when the delete wins (nothing more to do), -1.
int return_deleted(IndexHandle *h, long id, const char *ts, const std::string &list) {
  const char *dir = h->path;
  if (filing_take(h, id) != 0) return -1;
  char now[TS_BUF] = "";
  if (ts) {
    char when[64];
    if (tomb_lookup(dir, id, when, sizeof when) < 0) return -1;
    if (strcmp(ts, when) <= 0) {  // the delete is as recent: it wins
      filing_end(h);
      return 0;
    }
    if (tomb_remove(dir, id) != 0) return -1;
    if (ts[0] && sts_set(dir, id, ts) != 0) log_printf(MSG_RETURN_UNRECORDED, id);
  } else {
    if (store_now(now, sizeof now) != 0 || !now[0]) return -1;
    if (tomb_remove(dir, id) != 0) return -1;
    if (store_rewrite_line(h, id, nullptr, now) != 0) return -1;
    (void)sts_clear(dir, id);
  }
  // Brought back here: the keys the put does not name are taken off at its time. Brought back
  // by a peer's line: each key is decided on its own, as for a live record: the line files its
  // keys, and a key it lacks stays as it is here (the peer's removals travel as lines of their
  // own; an attachment made here may be later than anything the peer knows).
  if (now[0] && resurrect_keys(h, id, list.c_str(), now) != 0) return -1;
  oru_note_change(h, id, ORU_CHANGE_RETURNED);
  return 1;
}

// A put of the value that record `id` holds: the record comes back if deleted and gets the
// put's keys. id or -1.
long put_existing(IndexHandle *h, long id, const std::string &list, const char *ts,
                  const char *attach_ts) {
  int dead = tomb_contains(h->path, id);
  if (dead < 0) return -1;
  if (dead == 1) {
    int back = return_deleted(h, id, ts, list);
    if (back < 0) return -1;
    if (back == 0) return id;
  }
  if (oru_post_keys(h, list.c_str(), id, attach_ts, 0) != 0) return -1;
  if (!ts) mts_stamp(h, id);
  return id;
}

// How a new record is noted for its filing.
struct NewPut {
  long id = 0;
  int consistent = 0;     // "off" ends at the last id, so the record's entry is appended
  bool defer = false;     // next_id, "off" and the lists stay in the cache, covered by a slot
  bool in_place = false;  // the slot is added to a note of ours already headed
  size_t slot = 0;
};

// Moves next_id past the new record and notes it before its line is written (the repair before
// left no record to file again). 0 or -1.
int reserve_id(IndexHandle *h, FilingNote &note, NewPut &p) {
  const char *dir = h->path;
  // Where the system can force a whole file system and tell a restart apart, the put leaves
  // next_id, "off" and the lists in its cache, covered by its forced slot in the note (next_id
  // stays above a noted id): a put then waits on the disk for that slot and its store line
  // only. Not so while an import batch, which forces at its end, holds the lock.
  p.defer = plat_force_depth() == 1 && filing_can_defer(dir, &note);
  if (p.defer) {
    if (note.used >= FILING_SLOTS && settle(h, note) != 0) return -1;
    p.in_place = note.exists && note.headed && note.ours;
    p.slot = p.in_place ? note.used : 0;
  }
  h->next_id = p.id + 1LL;  // may pass ID_MAX (and a 32-bit long): the next put refuses
  if (p.defer) plat_force_cover(1);
  int saved = store_save_next_id(h);
  if (p.defer) plat_force_cover(0);
  if (saved != 0) {
    h->next_id = p.id;
    return -1;
  }
  int noted = !p.defer     ? note_replace(h, note, &p.id, 1)
              : p.in_place ? filing_write_slot(dir, p.slot, FILING_NOTED, p.id, true)
                           : filing_write(dir, &p.id, 1, true);
  return noted != 0 ? -1 : 0;
}

// Files a new record whose line stands at `off`: its "off" entry and lists. 0, or ORU_UNFILED
// with the record still noted (the next writer files it).
long file_new(IndexHandle *h, const NewPut &p, const std::string &list, const char *attach_ts,
              long long off) {
  if (p.defer) {
    plat_force_cover(1);
    int filed = p.consistent == 1 ? off_append(h, off) : 0;
    if (filed == 0) filed = post_keys(h, list.c_str(), p.id, attach_ts, 1, true);
    plat_force_cover(0);
    if (filed != 0) return ORU_UNFILED;
    // Unforced: a slot still marked as being filed is only filed again.
    (void)filing_write_slot(h->path, p.slot, FILING_FILED, p.id, false);
    return 0;
  }
  if (p.consistent == 1 && off_append(h, off) != 0) return ORU_UNFILED;
  // The record's lists and "off" are forced together once all are written (none of them
  // must reach the disk before another; the note covers them all), unless an import batch
  // that forces at its end holds the lock.
  bool together = plat_force_depth() == 1;
  if (together) plat_sync_defer(1);
  int filed = post_keys(h, list.c_str(), p.id, attach_ts, 1, true);
  if (together) plat_sync_defer(0);
  if (filed != 0) return ORU_UNFILED;
  if (together && plat_force_flush_together() != 0) return ORU_UNFILED;
  filing_end(h);
  return 0;
}

// A put of a value no record holds: a new record, unless a delete of the same value is as
// recent (its id then). The new id, ORU_UNFILED or -1.
long put_new(IndexHandle *h, FilingNote &note, const std::string &list, const char *value,
             const char *ts, const char *attach_ts) {
  const char *dir = h->path;
  // Ids are positive signed 32-bit numbers: a line with a larger one would never parse, so the
  // put is refused before anything is written or acknowledged.
  if (h->next_id < 1 || h->next_id > ID_MAX) {
    log_printf(MSG_IDS_USED_UP, h->next_id, ID_MAX);
    return -1;
  }
  char hash[HASH_BUF];
  content_hash(value, hash);
  char when[64];
  long dead_id = 0;
  int r = tomb_lookup_hash(dir, hash, when, sizeof when, &dead_id);
  if (r < 0) return -1;
  if (r == 1) {
    if (ts && strcmp(ts, when) <= 0) return dead_id;
    if (tomb_remove_hash(dir, hash) != 0) return -1;
  }
  // A peer's line whose own time (attach_ts) is older than the time it carries (a later change
  // that the record outlived there) keeps both: its own time on the line, the later one as the
  // survival time, so that it travels on as it came and its keys keep their older time.
  const char *survived = nullptr;
  if (ts && ts[0] && attach_ts && store_looks_like_ts(attach_ts) && strcmp(attach_ts, ts) < 0) {
    survived = ts;
    ts = attach_ts;
  }
  NewPut p;
  p.id = static_cast<long>(h->next_id);  // at most ID_MAX, checked above
  p.consistent = off_consistent(h);
  char now[TS_BUF];
  // A timeless line whose keys look like a time would read back with the
  // keys as its time and the value as its keys: such a line gets the time.
  if (!ts || (!ts[0] && store_looks_like_ts(list.c_str()))) {
    if (store_now(now, sizeof now) != 0 || !now[0]) return -1;
    ts = now;
  }
  // A line the store would refuse is refused before next_id moves, so a
  // bad value writes nothing at all; store_append words the refusal.
  if (line_refused(p.id, ts, list.c_str(), value)) {
    (void)store_append(dir, p.id, ts, list.c_str(), value, nullptr);
    return -1;
  }
  if (reserve_id(h, note, p) != 0) return -1;
  long long off = -1;
  if (store_append(dir, p.id, ts, list.c_str(), value, &off) != 0) {
    if (p.defer)
      (void)filing_write_slot(dir, p.slot, FILING_NOTED, 0, false);
    else
      filing_end(h);
    return -1;
  }
  oru_note_change(h, p.id, ORU_CHANGE_NEW);
  if (survived && sts_set(dir, p.id, survived) != 0) log_printf(MSG_RETURN_UNRECORDED, p.id);
  if (file_new(h, p, list, attach_ts, off) != 0) return ORU_UNFILED;
  debug(DBG_PUT_NEW, p.id);
  h->created = 1;
  return p.id;
}

}  // namespace

long oru_put_at_k_resolved(IndexHandle *h, const char *keys, const char *value, const char *ts,
                           const char *attach_ts, long id) {
  if (!h || !value) return -1;
  h->created = 0;
  std::string list;
  if (checked_key_list(keys ? keys : "", list) != 0) return -1;
  // A note left by an earlier operation is repaired first, even when it names the record
  // this put files: the filing below skips the note of its own id and would drop it.
  FilingNote note;
  if (filing_repair(h, &note) != 0) return -1;
  if (id < 0) {
    long found = 0;
    int r = store_find_value(h, value, &found);
    if (r < 0) return -1;
    id = r == 1 ? found : 0;
  }
  if (id > 0) return put_existing(h, id, list, ts, attach_ts);
  return put_new(h, note, list, value, ts, attach_ts);
}

int oru_new_fits(IndexHandle *h, OruNewRecord &r, long long id) {
  if (!h || !r.value || id < 1) return 0;
  const char *keys = r.keys ? r.keys : "";
  if (strlen(keys) > KEYS_MAX_LEN) return 0;
  try {
    if (build_key_list(keys, r.list) != 0) return 0;
    // Filed below as oru_post_keys files a new record: no marker, no key it would refuse.
    if (r.list.size() >= KEYS_BUF) return 0;
    for (std::string_view tok : oru_impl::split_keys(r.list))
      if (is_marker(tok) || tok.size() >= KEY_TOKEN_BUF) return 0;
    const char *ts = r.ts;
    char now[TS_BUF];
    if (!ts || (!ts[0] && store_looks_like_ts(r.list.c_str()))) {
      if (store_now(now, sizeof now) != 0 || !now[0]) return 0;
      ts = now;
    }
    if (line_refused(id, ts, r.list.c_str(), r.value)) return 0;
    r.line_ts = ts;
  } catch (const std::exception &) {
    return 0;
  }
  return 1;
}

namespace {

// The posting list of one key and the new ids it gets, in order.
struct GroupList {
  std::string key;
  std::vector<long> ids;
};

}  // namespace

int oru_put_new_many(IndexHandle *h, OruNewRecord *recs, size_t n) {
  if (!h || !recs || n == 0) return -1;
  const char *dir = h->path;
  // First, as it can raise next_id above the records a note names.
  FilingNote note;
  if (filing_repair(h, &note) != 0) return -1;
  // Past the last id the group is left to the single put, which refuses with its message.
  if (h->next_id < 1 || n > static_cast<size_t>(ID_MAX) ||
      h->next_id > ID_MAX - static_cast<long>(n - 1))
    return -1;
  long base = static_cast<long>(h->next_id);
  std::vector<long> ids(n);
  std::vector<long long> offs(n);
  std::string lines;
  std::vector<GroupList> lists;
  try {
    // Everything is put together before the first write, so that a failure here leaves the
    // records to the single put.
    std::unordered_map<std::string, size_t> by_path;
    char path[PATH_BUF], tok[KEY_TOKEN_BUF];
    for (size_t i = 0; i < n; i++) {
      ids[i] = base + (long)i;
      size_t at = lines.size();
      OruNewRecord &r = recs[i];
      const char *ts = r.line_ts.c_str();
      char idbuf[32];
      int k = snprintf(idbuf, sizeof idbuf, "%ld", ids[i]);
      lines.append(idbuf, (size_t)k);
      lines += FIELD_SEP;
      if (ts[0]) {
        lines += ts;
        lines += FIELD_SEP;
      }
      lines += r.list;
      lines += FIELD_SEP;
      lines += r.value;
      lines += '\n';
      offs[i] = static_cast<long long>(at);  // from the start of the append, moved below
      const char *cur = r.list.c_str();
      while (keys_next(&cur, tok, sizeof tok) == 1) {
        int p = post_path(dir, tok, 0, path, sizeof path);
        if (p == 1) continue;  // a key that files nowhere
        if (p != 0) return -1;
        auto [it, added] = by_path.try_emplace(path, lists.size());
        if (added) lists.push_back(GroupList{tok, {}});
        std::vector<long> &l = lists[it->second].ids;
        if (l.empty() || l.back() < ids[i]) l.push_back(ids[i]);
      }
    }
  } catch (const std::exception &) {
    return -1;
  }
  int consistent = off_consistent(h);

  // From here on as the single put, step by step for the whole group at once.
  for (size_t i = 0; i < n; i++) recs[i].result = -1;
  h->next_id = base + static_cast<long long>(n);
  if (store_save_next_id(h) != 0) {
    h->next_id = base;
    return 0;
  }
  if (note_replace(h, note, ids.data(), n) != 0) return 0;
  long long start = -1;
  if (store_append_lines(dir, lines.data(), lines.size(), &start) != 0) {
    filing_end(h);
    return 0;
  }
  for (size_t i = 0; i < n; i++) {
    offs[i] += start;
    recs[i].result = ids[i];
    oru_note_change(h, ids[i], ORU_CHANGE_NEW);
  }
  bool unfiled = false;
  if (consistent == 1 && off_append_many(h, offs.data(), n) != 0) {
    for (size_t i = 0; i < n; i++) recs[i].result = ORU_UNFILED;
    return 0;  // the note stays: the next writer files them
  }
  for (const GroupList &l : lists) {
    if (post_insert_many(dir, l.key.c_str(), l.ids.data(), l.ids.size()) == 0) continue;
    unfiled = true;
    for (long id : l.ids) recs[id - base].result = ORU_UNFILED;
  }
  if (!unfiled) filing_end(h);
  for (size_t i = 0; i < n; i++) debug(DBG_PUT_NEW, ids[i]);
  h->created = 1;
  return 0;
}

long oru_put_at_k(IndexHandle *h, const char *keys, const char *value, const char *ts,
                  const char *attach_ts) {
  if (!h) return -1;
  h->created = 0;
  if (store_wlock(h) != 0) return -1;
  if (store_load_next_id(h) != 0) {
    store_wunlock(h);
    return -1;
  }
  long r = oru_put_at_k_resolved(h, keys, value, ts, attach_ts, -1);
  // Not acknowledged until its lines are on disk. A line that stands but could not be forced
  // is reported as stored but not filed, so that what it names (a document) stays.
  if (store_wunlock_forced(h) != 0 && r > 0) {
    long id = r;
    r = store_wlock(h) == 0 && seek_record(h, id, nullptr, 0) == 1 ? ORU_UNFILED : -1;
    store_wunlock(h);
  }
  return r;
}

long oru_put(IndexHandle *h, const char *keys, const char *value) {
  return oru_put_at_k(h, keys, value, nullptr, nullptr);
}

long oru_put_at(IndexHandle *h, const char *keys, const char *value, const char *ts) {
  return oru_put_at_k(h, keys, value, ts, ts);
}

int oru_update(IndexHandle *h, long id, const char *keys) {
  if (!h || !keys) return -1;
  if (store_wlock(h) != 0) return -1;
  int r = -1;
  // As in a put: an earlier note for this very record is not skipped.
  if (filing_repair(h) == 0 && tomb_contains(h->path, id) == 0 &&
      seek_record(h, id, nullptr, 0) == 1 && oru_post_keys(h, keys, id, nullptr, 0) == 0) {
    mts_stamp(h, id);
    r = 0;
  }
  // Acknowledged only once forced, as a put is.
  if (store_wunlock_forced(h) != 0) r = -1;
  if (r == 0) debug(DBG_UPDATE, id, keys);
  return r;
}
