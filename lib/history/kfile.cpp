/*
 * Keeps (id, key) pairs with a time and a hash as lines of history files. Streaming readers go
 * through walk, while removals and hash changes are Rewriter classes that hist::rewrite drives
 * line by line; both rely on locate to find the fields. Keys are encoded before they are written
 * or compared. The ktomb_ and katt_ functions bind the shared operations to one file each.
 * KfileSet loads one file into memory for repeated questions; changes made through its add and
 * forget reach the file first and then the set.
 */
#include "history/kfile.h"

#include <algorithm>

#include <cstring>

#include "base/format.h"
#include "history/histio.h"
#include "base/key.h"
#include "platform/platform.h"

namespace {

// Where the fields of a key-history line are, without touching it.
struct Fields {
  // The pointers lead into the line given to locate and last no longer than it does. The key is
  // not NUL-terminated at key_len.
  long id = -1;
  const char *sep1 = nullptr;  // first separator
  const char *sep2 = nullptr;  // second and third: null for the two-field form
  const char *sep3 = nullptr;
  const char *key = nullptr;
  size_t key_len = 0;
};

// false for a malformed line (no separator, or exactly two).
bool locate(const char *line, Fields &f) {
  // Two forms are taken: "7|k" has only an id and a key, "7|t|h|k" also a time and a hash. "7|t|k"
  // fits neither and is refused. Whatever follows the third separator belongs to the key.
  const char *s1 = strchr(line, oru_fmt::HIST_SEP);
  if (!s1) return false;
  const char *s2 = strchr(s1 + 1, oru_fmt::HIST_SEP);
  const char *s3 = s2 ? strchr(s2 + 1, oru_fmt::HIST_SEP) : nullptr;
  if (s2 && !s3) return false;
  // A line that does not start with a number gets id 0 rather than being refused.
  f.id = hist::lead_number(line);
  f.sep1 = s1;
  f.sep2 = s2;
  f.sep3 = s3;
  f.key = s3 ? s3 + 1 : s1 + 1;
  // The line may still carry its LF or CR LF, which would make the key differ from its encoded
  // form.
  f.key_len = hist::trim_eol(f.key, strlen(f.key));
  return true;
}

// Compared by length and bytes, because the text after f.key runs on into the line end.
bool key_equal(const Fields &f, const char *enc, size_t enc_len) {
  return f.key_len == enc_len && memcmp(f.key, enc, enc_len) == 0;
}

// Times and hashes go between separators: one holding a separator or a line
// end would shift every later field of the line.
bool field_ok(const char *s) {
  // Null passes, as format_line writes it as an empty field.
  return !s || strpbrk(s, "|\r\n") == nullptr;
}

// Taking the array by reference lets sizeof give the size of the buffer; with a plain pointer it
// would be that of the pointer.
int encode(const char *key, char (&enc)[oru_fmt::KEY_ENC_BUF]) {
  if (!key) return -1;
  return key_encode(key, enc, sizeof enc) == 0 ? 0 : -1;
}

// Writes the four-field form even when time and hash are absent: id 7 and key k give "7|||k". The
// key must be encoded already, and ts and hash checked with field_ok.
std::string format_line(long id, const char *ts, const char *hash, const char *enc,
                        size_t enc_len) {
  char head[64];
  snprintf(head, sizeof head, "%ld", id);
  std::string out(head);
  out += oru_fmt::HIST_SEP;
  out += ts ? ts : "";
  out += oru_fmt::HIST_SEP;
  out += hash ? hash : "";
  out += oru_fmt::HIST_SEP;
  out.append(enc, enc_len);
  out += '\n';
  return out;
}

// Drops the lines of (id, key), or of id when enc is null.
class RemoveLines : public hist::Rewriter {
 public:
  // enc is borrowed, so the caller's buffer has to outlive the rewrite.
  RemoveLines(long id, const char *enc) : id_(id), enc_(enc), len_(enc ? strlen(enc) : 0) {}
  hist::Act decide(const std::string &line, std::string &) override {
    Fields f;
    // A malformed line is kept: a removal deletes only what it can identify.
    if (!locate(line.c_str(), f) || f.id != id_) return hist::Act::keep;
    if (enc_ && !key_equal(f, enc_, len_)) return hist::Act::keep;
    return hist::Act::drop;
  }

 private:
  long id_;
  const char *enc_;
  size_t len_;
};

// Does the work of RemoveLines for many ids in one pass over the file. The ids are held by
// reference and searched by bisection, so they must be sorted ascending and stay unchanged until
// the rewrite ends; in an unsorted list some would be missed and their lines kept.
class RemoveMany : public hist::Rewriter {
 public:
  RemoveMany(const std::vector<long> &ids, const char *enc)
      : ids_(ids), enc_(enc), len_(enc ? strlen(enc) : 0) {}
  hist::Act decide(const std::string &line, std::string &) override {
    Fields f;
    if (!locate(line.c_str(), f) || !std::binary_search(ids_.begin(), ids_.end(), f.id))
      return hist::Act::keep;
    if (enc_ && !key_equal(f, enc_, len_)) return hist::Act::keep;
    return hist::Act::drop;
  }

 private:
  const std::vector<long> &ids_;
  const char *enc_;
  size_t len_;
};

// Gives the lines of one id a new hash while their time and key stay as they were.
class Rehash : public hist::Rewriter {
 public:
  Rehash(long id, const char *hash) : id_(id), hash_(hash) {}
  hist::Act decide(const std::string &line, std::string &repl) override {
    Fields f;
    // The two-field form has no hash to replace, so it stays as it is.
    if (!locate(line.c_str(), f) || f.id != id_ || !f.sep2) return hist::Act::keep;
    const char *h = f.sep2 + 1;
    size_t hlen = static_cast<size_t>(f.sep3 - h);
    if (hlen == 0) return hist::Act::keep;  // purged lines stay without a hash
    // Keeping an equal line matters: if no line changes, hist::rewrite discards its staging file
    // and leaves the original alone.
    if (hlen == strlen(hash_) && memcmp(h, hash_, hlen) == 0) return hist::Act::keep;
    // Copied out because the time ends at a separator, while format_line needs a NUL-terminated
    // string. The key is already encoded and goes back unchanged.
    std::string ts(f.sep1 + 1, f.sep2);
    repl = format_line(f.id, ts.c_str(), hash_, f.key, f.key_len);
    return hist::Act::replace;
  }

 private:
  long id_;
  const char *hash_;
};

// Passes well-formed lines to the callback until it returns non-zero, and returns that value. A
// missing file gives 0. Fields points into the same writable line, so a callback that cuts the
// line also changes what f shows.
int walk(const char *dir, const char *name, int (*each)(const Fields &f, char *line, void *ctx),
         void *ctx) {
  FILE *in = nullptr;
  int rc = hist::open_read(dir, name, &in);
  if (rc <= 0) return rc;
  std::string line;
  int result = 0;
  int lr;
  while ((lr = hist::read_line(in, line)) == 1) {
    Fields f;
    if (!locate(line.c_str(), f)) continue;
    result = each(f, line.data(), ctx);
    if (result != 0) break;
  }
  plat_fclose(in);
  // After a stop by the callback lr is still 1, so a read error is reported only for a walk that
  // was not stopped.
  if (result == 0 && lr < 0) return -1;
  return result;
}

}  // namespace

// ---- parsers ----------------------------------------------------------------

long kfile_parse(char *line, char **ts, char **hash, char **key) {
  Fields f;
  // -1 stands for a malformed line, so a line whose id really is -1 looks the same to the caller.
  if (!line || !locate(line, f)) return -1;
  // Fields holds const pointers; adding the offset to line reaches the same place through the
  // writable one.
  char *s1 = line + (f.sep1 - line);
  char *k = line + (f.key - line);
  // Cuts off the line end that locate left out of key_len. The key is handed out still encoded.
  k[f.key_len] = '\0';
  *s1 = '\0';
  char *t = s1, *h = s1;  // the two-field form: both point at empty text
  if (f.sep2) {
    char *s2 = line + (f.sep2 - line);
    char *s3 = line + (f.sep3 - line);
    *s2 = '\0';
    *s3 = '\0';
    t = s1 + 1;
    h = s2 + 1;
  }
  if (ts) *ts = t;
  if (hash) *hash = h;
  if (key) *key = k;
  return f.id;
}

long kfile_peek(const char *line, const char **key_start, size_t *key_len) {
  Fields f;
  // Leaves the line as it is, so the key comes back as a start and a length rather than as a
  // terminated string.
  if (!line || !locate(line, f)) return -1;
  if (key_start) *key_start = f.key;
  if (key_len) *key_len = f.key_len;
  return f.id;
}

// ---- generic operations ----------------------------------------------------

int kfile_active(const char *dir, const char *name) {
  return hist::active(dir, name);
}

int kfile_append(const char *dir, const char *name, long id, const char *ts, const char *hash,
                 const char *key) {
  char enc[oru_fmt::KEY_ENC_BUF];
  // The checks come before the append, so a refused key, time or hash never reaches the file.
  if (encode(key, enc) != 0 || !field_ok(ts) || !field_ok(hash)) return -1;
  return hist::append(dir, name, format_line(id, ts, hash, enc, strlen(enc)));
}

int kfile_each(const char *dir, const char *name, kfile_each_fn fn, void *user) {
  struct Ctx {
    kfile_each_fn fn;
    void *user;
  } ctx{fn, user};
  return walk(
      dir, name,
      [](const Fields &f, char *line, void *c) -> int {
        // Skipped because callers of kfile_parse read a negative id as failure.
        if (f.id < 0) return 0;
        auto *x = static_cast<Ctx *>(c);
        char *ts = nullptr, *hash = nullptr, *key = nullptr;
        long id = kfile_parse(line, &ts, &hash, &key);
        if (id < 0) return 0;  // a line the walk took but the parser does not: not a key line
        // The texts point into the line buffer of walk and are valid only during this call; fn has
        // to copy what it wants to keep.
        return x->fn ? x->fn(id, ts, hash, key, x->user) : 0;
      },
      &ctx);
}

int kfile_lookup(const char *dir, const char *name, long id, const char *key, char *ts_out,
                 size_t size) {
  char enc[oru_fmt::KEY_ENC_BUF];
  if (encode(key, enc) != 0) return -1;
  // Cleared first, so a miss leaves empty text instead of what the caller had there.
  hist::copy_out("", ts_out, size);
  struct Ctx {
    long id;
    const char *enc;
    size_t len;
    char *out;
    size_t size;
    int hit;
  } ctx{id, enc, strlen(enc), ts_out, size, 0};
  int rc = walk(
      dir, name,
      [](const Fields &f, char *, void *c) -> int {
        auto *x = static_cast<Ctx *>(c);
        if (f.id != x->id || !key_equal(f, x->enc, x->len)) return 0;
        x->hit = 1;
        if (x->out && x->size > 0) {
          // The time lies between the first two separators: in "7|noon|h|k" that is 4 bytes. A
          // two-field line gives 0 bytes, and so an empty time, though it still counts as a hit.
          size_t n = f.sep2 ? static_cast<size_t>(f.sep2 - f.sep1 - 1) : 0;
          if (n > x->size - 1) n = x->size - 1;
          memcpy(x->out, f.sep1 + 1, n);
          x->out[n] = '\0';
        }
        // Goes on after a hit: new lines are added at the end, so the last match holds the current
        // time and overwrites earlier ones.
        return 0;
      },
      &ctx);
  if (rc < 0) return -1;
  return ctx.hit;
}

// Looks in KTOMB_FILE alone. One match settles the question, so the callback's 1 stops the walk
// and becomes the result, while 0 means no match or no file.
int kfile_contains(const char *dir, long id, const char *key) {
  char enc[oru_fmt::KEY_ENC_BUF];
  if (encode(key, enc) != 0) return -1;
  struct Ctx {
    long id;
    const char *enc;
    size_t len;
  } ctx{id, enc, strlen(enc)};
  return walk(
      dir, oru_fmt::KTOMB_FILE,
      [](const Fields &f, char *, void *c) -> int {
        auto *x = static_cast<Ctx *>(c);
        return f.id == x->id && key_equal(f, x->enc, x->len) ? 1 : 0;
      },
      &ctx);
}

int kfile_rehash(const char *dir, const char *name, long id, const char *hash) {
  // An empty hash would strip every line of the record from the export.
  if (!hash || !*hash || !field_ok(hash)) return -1;
  // Applies to the lines of the id whatever their key.
  Rehash r(id, hash);
  return hist::rewrite(dir, name, oru_fmt::HIST_STAGING_SUFFIX, r);
}

int kfile_replace(const char *dir, long id, const char *ts, const char *hash, const char *key) {
  char enc[oru_fmt::KEY_ENC_BUF];
  if (!key || encode(key, enc) != 0 || !field_ok(ts) || !field_ok(hash)) return -1;
  std::string tail = format_line(id, ts, hash, enc, strlen(enc));
  // The pair's old lines go and the new one comes in the same rewrite, so a failure leaves the old
  // lines rather than a file without the pair. With a tail, hist::rewrite also creates a missing
  // file.
  RemoveLines r(id, enc);
  return hist::rewrite(dir, oru_fmt::KATT_FILE, oru_fmt::HIST_STAGING_SUFFIX, r, &tail);
}

int kfile_remove(const char *dir, const char *name, long id, const char *key) {
  char enc[oru_fmt::KEY_ENC_BUF];
  // A null key asks for all lines of the id. A key that cannot be encoded has to fail here, since
  // it must not be taken for that wider request.
  if (key && encode(key, enc) != 0) return -1;
  RemoveLines r(id, key ? enc : nullptr);
  return hist::rewrite(dir, name, oru_fmt::HIST_STAGING_SUFFIX, r);
}

// ---- named operations ------------------------------------------------------

int ktomb_append(const char *dir, long id, const char *ts, const char *hash, const char *key) {
  return kfile_append(dir, oru_fmt::KTOMB_FILE, id, ts, hash, key);
}
int ktomb_each(const char *dir, kfile_each_fn fn, void *user) {
  return kfile_each(dir, oru_fmt::KTOMB_FILE, fn, user);
}
int ktomb_contains(const char *dir, long id, const char *key) {
  return kfile_contains(dir, id, key);
}
int ktomb_lookup(const char *dir, long id, const char *key, char *ts_out, size_t size) {
  return kfile_lookup(dir, oru_fmt::KTOMB_FILE, id, key, ts_out, size);
}
int ktomb_remove(const char *dir, long id, const char *key) {
  // Re-attaching one key must never wipe the record's other removals.
  if (!key) return -1;
  return kfile_remove(dir, oru_fmt::KTOMB_FILE, id, key);
}
int ktomb_active(const char *dir) {
  return kfile_active(dir, oru_fmt::KTOMB_FILE);
}
int ktomb_rehash(const char *dir, long id, const char *hash) {
  return kfile_rehash(dir, oru_fmt::KTOMB_FILE, id, hash);
}

// Leaves a single line for the pair, at the cost of rewriting the file.
int katt_set(const char *dir, long id, const char *ts, const char *hash, const char *key) {
  return kfile_replace(dir, id, ts, hash, key);
}
int katt_add(const char *dir, long id, const char *ts, const char *hash, const char *key) {
  // Only appends, so earlier lines of the pair remain; kfile_lookup and KfileSet::load let the
  // last one win.
  return kfile_append(dir, oru_fmt::KATT_FILE, id, ts, hash, key);
}
int katt_lookup(const char *dir, long id, const char *key, char *ts_out, size_t size) {
  return kfile_lookup(dir, oru_fmt::KATT_FILE, id, key, ts_out, size);
}
int katt_each(const char *dir, kfile_each_fn fn, void *user) {
  return kfile_each(dir, oru_fmt::KATT_FILE, fn, user);
}
int katt_forget(const char *dir, long id, const char *key) {
  return kfile_remove(dir, oru_fmt::KATT_FILE, id, key);
}
int katt_forget_many(const char *dir, const std::vector<long> &ids, const char *key) {
  char enc[oru_fmt::KEY_ENC_BUF];
  if (key && encode(key, enc) != 0) return -1;
  if (ids.empty()) return 0;
  // RemoveMany bisects ids, so the caller has to pass them in ascending order. A null key drops
  // the lines of these ids for all keys.
  RemoveMany r(ids, key ? enc : nullptr);
  return hist::rewrite(dir, oru_fmt::KATT_FILE, oru_fmt::HIST_STAGING_SUFFIX, r);
}
int ktomb_append_many(const char *dir, const std::vector<long> &ids,
                      const std::vector<std::string> &hashes, const char *ts, const char *key) {
  char enc[oru_fmt::KEY_ENC_BUF];
  // hashes[i] belongs to ids[i], so lists of different lengths are refused.
  if (ids.size() != hashes.size() || encode(key, enc) != 0 || !field_ok(ts)) return -1;
  if (ids.empty()) return 0;
  std::string bytes;
  for (size_t i = 0; i < ids.size(); i++) {
    // The lines are gathered in memory and appended in one call, so a bad hash at any position
    // returns before a byte is written.
    if (!field_ok(hashes[i].c_str())) return -1;
    bytes += format_line(ids[i], ts, hashes[i].c_str(), enc, strlen(enc));
  }
  return hist::append(dir, oru_fmt::KTOMB_FILE, bytes);
}
int katt_active(const char *dir) {
  return kfile_active(dir, oru_fmt::KATT_FILE);
}
int katt_rehash(const char *dir, long id, const char *hash) {
  return kfile_rehash(dir, oru_fmt::KATT_FILE, id, hash);
}

// ---- KfileSet --------------------------------------------------------------

void KfileSet::clear() {
  // head_ holds indexes into entries_, and entries hold offsets into pool_, so the three have to
  // be emptied together.
  pool_.clear();
  entries_.clear();
  head_.clear();
  count_ = 0;
}

KfileSet::Ref KfileSet::keep(const char *s, size_t len) {
  // An offset stays valid when pool_ moves as it grows, where a pointer would not. It has 32 bits,
  // which is enough for a load because hist::read_all refuses a text that is larger.
  Ref r{static_cast<uint32_t>(pool_.size()), static_cast<uint32_t>(len)};
  pool_.append(s, len);
  return r;
}

// Follows the id's chain by index until -1. The result points into entries_, so it goes stale once
// put adds an entry.
const KfileSet::Entry *KfileSet::find(long id, const char *enc, size_t len) const {
  auto it = head_.find(id);
  if (it == head_.end()) return nullptr;
  for (int64_t i = it->second; i >= 0; i = entries_[static_cast<size_t>(i)].next) {
    const Entry &e = entries_[static_cast<size_t>(i)];
    if (e.key.len == len && memcmp(pool_.data() + e.key.off, enc, len) == 0) return &e;
  }
  return nullptr;
}

void KfileSet::put(long id, const char *enc, size_t len, const char *ts, size_t ts_len) {
  // A known pair gets only a new time. The old time's bytes stay in pool_ unused until clear, and
  // count_ does not move.
  if (const Entry *e = find(id, enc, len)) {
    // A later line of the pair wins.
    entries_[static_cast<size_t>(e - entries_.data())].ts = keep(ts, ts_len);
    return;
  }
  // Yields the current head, or -1 for a new id, which then marks the end of the chain. The new
  // entry goes in front: if keys a and b of id 7 are entries 0 and 1, the head is 1, entry 1
  // points to 0 and entry 0 to -1.
  auto [it, fresh] = head_.try_emplace(id, -1);
  Entry e{keep(enc, len), keep(ts, ts_len), it->second};
  entries_.push_back(e);
  it->second = static_cast<int64_t>(entries_.size() - 1);
  ++count_;
}

int KfileSet::load(const char *dir, const char *name) {
  clear();
  // The whole file at once, split in memory: a view is loaded for every scan.
  std::string text;
  int rc = hist::read_all(dir, name, text);
  // The set is already empty here, so a missing file (0) and a failure (-1) differ only in the
  // result.
  if (rc <= 0) return rc;
  // A line adds at most its own key and time to the pool, so the size of the file is room enough.
  pool_.reserve(text.size());
  // An estimate of the entry count: 4800 bytes reserve 101 places. If it is off, the containers
  // regrow or hold spare room, and the result is the same.
  head_.reserve(text.size() / 48 + 1);
  entries_.reserve(text.size() / 48 + 1);
  const char *p = text.data(), *end = p + text.size();
  while (p < end) {
    const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
    const char *lend = nl ? nl : end;
    const char *next = nl ? nl + 1 : end;
    // The same fields as locate(), bounded by the line.
    const char *s1 =
        static_cast<const char *>(memchr(p, oru_fmt::HIST_SEP, static_cast<size_t>(lend - p)));
    const char *s2 = s1 ? static_cast<const char *>(
                              memchr(s1 + 1, oru_fmt::HIST_SEP, static_cast<size_t>(lend - s1 - 1)))
                        : nullptr;
    const char *s3 = s2 ? static_cast<const char *>(
                              memchr(s2 + 1, oru_fmt::HIST_SEP, static_cast<size_t>(lend - s2 - 1)))
                        : nullptr;
    // One separator or at least three; exactly two is malformed, as in locate.
    if (s1 && !(s2 && !s3)) {
      long id = hist::lead_number(p, static_cast<size_t>(lend - p));
      const char *key = s3 ? s3 + 1 : s1 + 1;
      size_t key_len = hist::trim_eol(key, static_cast<size_t>(lend - key));
      if (s2)
        put(id, key, key_len, s1 + 1, static_cast<size_t>(s2 - s1 - 1));
      else
        put(id, key, key_len, "", 0);
    }
    p = next;
  }
  return 0;
}

int KfileSet::contains_encoded(long id, const char *enc_key) const {
  if (!enc_key) return -1;
  // Compared byte for byte, so enc_key must be in the form encode produces.
  return find(id, enc_key, strlen(enc_key)) ? 1 : 0;
}

int KfileSet::contains(long id, const char *key) const {
  char enc[oru_fmt::KEY_ENC_BUF];
  // A null key or one that cannot be encoded gives -1, which callers must not read as "present".
  if (encode(key, enc) != 0) return -1;
  return find(id, enc, strlen(enc)) ? 1 : 0;
}

int KfileSet::lookup(long id, const char *key, char *ts_out, size_t size) const {
  char enc[oru_fmt::KEY_ENC_BUF];
  if (encode(key, enc) != 0) return -1;
  hist::copy_out("", ts_out, size);
  const Entry *e = find(id, enc, strlen(enc));
  if (!e) return 0;
  if (ts_out && size > 0) {
    // With a size of 5, at most 4 bytes of the time are copied and the fifth holds the NUL.
    size_t n = e->ts.len < size - 1 ? e->ts.len : size - 1;
    memcpy(ts_out, pool_.data() + e->ts.off, n);
    ts_out[n] = '\0';
  }
  return 1;
}

int KfileSet::add(const char *dir, const char *name, long id, const char *ts, const char *hash,
                  const char *key, bool replace) {
  int rc =
      replace ? kfile_replace(dir, id, ts, hash, key) : kfile_append(dir, name, id, ts, hash, key);
  // The file is written first: if that fails, the set is left as it was and does not claim a pair
  // that was not stored.
  if (rc != 0) return rc;
  char enc[oru_fmt::KEY_ENC_BUF];
  const char *t = ts ? ts : "";
  if (encode(key, enc) == 0) put(id, enc, strlen(enc), t, strlen(t));
  return 0;
}

int KfileSet::forget(const char *dir, const char *name, long id, const char *key) {
  int rc = kfile_remove(dir, name, id, key);
  // As in add, the set changes only after the file did. A missing file counts as success, so the
  // pair is still unlinked below.
  if (rc != 0) return rc;
  auto it = head_.find(id);
  if (it == head_.end()) return 0;
  if (!key) {
    // Only the count and the head go. The entries stay in entries_, out of reach, because erasing
    // them would shift the indexes that other chains use as links.
    for (int64_t i = it->second; i >= 0; i = entries_[static_cast<size_t>(i)].next) --count_;
    head_.erase(it);
    return 0;
  }
  char enc[oru_fmt::KEY_ENC_BUF];
  if (encode(key, enc) != 0) return 0;
  size_t len = strlen(enc);
  // Unlink the pair's entry; its bytes stay in the pool until the next load.
  int64_t *link = &it->second;
  // link is the place that leads to the current entry, either the head or the next field before
  // it, so first and later entries are unlinked alike. With a chain of 1 then 0, removing entry 0
  // sets the next field of entry 1 to -1.
  while (*link >= 0) {
    Entry &e = entries_[static_cast<size_t>(*link)];
    if (e.key.len == len && memcmp(pool_.data() + e.key.off, enc, len) == 0) {
      *link = e.next;
      --count_;
      // put keeps one entry per pair, so no second match can follow.
      break;
    }
    link = &e.next;
  }
  // An id whose last entry went leaves head_ too, so ids without keys do not pile up there.
  if (it->second < 0) head_.erase(it);
  return 0;
}
