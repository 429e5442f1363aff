// Documents: naming, writing, storing, reading, previewing, removing and
// placing the files under an index's "blobs" directory.
#include "engine/doc.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "store/docref.h"
#include "base/format.h"
#include "engine/oru.h"
#include "crypto/oru_crypto.h"
#include "platform/platform.h"
#include "crypto/secret.h"
#include "store/store.h"
#include "history/tomb.h"

using namespace oru_fmt;

namespace {

// Blanks are these four characters whatever the locale; other control characters and non-ASCII
// spaces count as content.
bool is_blank(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// An LF followed, anywhere later, by a byte that is not a blank. Trailing
// line breaks alone do not make a value multi-line.
bool has_interior_break(const char *v, size_t n) {
  const char *lf = static_cast<const char *>(memchr(v, '\n', n));
  if (!lf) return false;
  // For "a\n\n" this meets only blanks, so the value counts as one line; for "a\n b" it stops at
  // b. Starting at the first LF is enough, since a byte after a later LF is also after this one.
  for (const char *p = lf + 1; p < v + n; p++)
    if (!is_blank(*p)) return true;
  return false;
}

// Changes nothing in the text and keeps leading blanks. A result of 0 means the value holds
// nothing but blanks, which the storing functions refuse.
size_t trimmed_len(const char *v, size_t n) {
  while (n > 0 && is_blank(v[n - 1])) n--;
  return n;
}

// snprintf that fails instead of truncating.
template <typename... A>
bool fmt_fits(char *out, size_t size, const char *fmt, A... args) {
  if (!out || size == 0) return false;
  // snprintf returns the length it wanted to write: with size 9, a result of 8 fits along with its
  // NUL, while 9 means the text was cut. The cut text stays in out, so a caller must not use it
  // after a failure.
  int n = snprintf(out, size, fmt, args...);
  return n >= 0 && static_cast<size_t>(n) < size;
}

// Leaves out untouched when the text does not fit, so a buffer the caller cleared beforehand stays
// empty.
bool copy_fits(char *out, size_t size, const char *text) {
  size_t n = strlen(text);
  if (!out || n >= size) return false;
  memcpy(out, text, n + 1);
  return true;
}

// dir + "/" + rel, at most 4095 bytes.
bool index_path(const char *dir, const char *rel, char *out, size_t size) {
  // Two separate limits apply: the general path limit, however large the buffer is, and the size
  // of the caller's buffer.
  return strlen(dir) + 1 + strlen(rel) <= PATH_MAX_LEN && fmt_fits(out, size, "%s/%s", dir, rel);
}

// Creates dir/blobs when missing.
int ensure_blob_dir(const char *dir) {
  char path[PATH_BUF];
  if (!index_path(dir, DOC_DIR, path, sizeof path)) return -1;
  return plat_mkdir(path) == 0 ? 0 : -1;
}

// 1 when path names nothing, 0 when something is there (a dangling link
// included), -1 when it cannot be told.
int path_free(const char *path) {
  PlatStat st;
  // lstat looks at a link itself. A call that followed links would report a dangling one as
  // missing, and its name would be taken for free.
  int r = plat_lstat(path, &st);
  if (r == 1) return 1;
  return r == 0 ? 0 : -1;
}

doc_random_fn g_random = nullptr;  // test seam; null: oruc_random

// Four random bytes as eight hex digits; without a random source, a value
// made of the process id, the time and a process-wide counter.
void random_part(char out[9]) {
  static uint32_t counter = 0;
  unsigned char b[4];
  if ((g_random ? g_random(b, sizeof b) : oruc_random(b, sizeof b)) != 0) {
    // Two names made by one process at the same reading of the clock share the other two inputs,
    // so the counter is what tells them apart. It is unsigned, so wrapping around is harmless.
    counter -= DOC_RAND_STEP;
    uint32_t v = static_cast<uint32_t>(plat_getpid()) ^ static_cast<uint32_t>(plat_now()) ^ counter;
    for (int i = 0; i < 4; i++) b[i] = static_cast<unsigned char>(v >> (8 * i));
  }
  // Each byte is padded to two digits, so the text has a fixed length of 8 plus the NUL: bytes 10,
  // 0, 255, 1 give "0a00ff01".
  snprintf(out, 9, "%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
}

// The NAME of a plain or encrypted document value, or null.
const char *doc_rel_of(const char *value) {
  // Both forms are reduced to the same "blobs/NAME" text, so a plain strcmp can tell whether two
  // values name one file.
  if (oru_blob_rel_ok(value)) return value;
  return secret_blob_relpath(value);
}

// Carries the query and its answer through the walk's single user pointer. The pointers are
// borrowed from doc_in_use, whose locals outlive the walk.
struct RefScan {
  const char *rel;  // "blobs/NAME" whose users are sought
  const TombSet *dead;
  bool found;
};

int ref_scan_line(long id, const char *, const char *, const char *value, void *user) {
  auto *s = static_cast<RefScan *>(user);
  const char *rel = doc_rel_of(value);
  // The name is compared first, so the set of dead records is asked only about records that do
  // name the file.
  if (rel && strcmp(rel, s->rel) == 0 && !s->dead->contains(id)) {
    s->found = true;
    // One live user settles the question, so a non-zero result asks the walk to stop.
    return 1;
  }
  return 0;
}

// Whether a live record value of dir names the file rel, as "blobs/NAME" or
// "oruc:@blobs/NAME". 1 yes, 0 no, -1 cannot be told.
int doc_in_use(const char *dir, const char *rel) {
  TombSet dead;
  // Without the dead set, the line of a removed record would still count as a user, so a failed
  // load means the answer is unknown, not "no".
  if (dead.load(dir) < 0) return -1;
  RefScan s{rel, &dead, false};
  int r = store_each_record(dir, ref_scan_line, &s);
  // The hit is tested before the walk's result: a live user already seen stays a valid answer
  // whatever the walk returned after being stopped.
  if (s.found) return 1;
  return r < 0 ? -1 : 0;
}

int fill_out(char *out, size_t size, const char *text) {
  return copy_fits(out, size, text) ? 0 : -1;
}

// Compares two open streams byte for byte from their current positions.
bool streams_equal(FILE *a, FILE *b) {
  // With an empty block, fread would return 0 and the short-block test below would never hold, so
  // the loop would not end.
  static_assert(DOC_HASH_BLOCK > 0);
  std::vector<char> ba(DOC_HASH_BLOCK), bb(DOC_HASH_BLOCK);
  for (;;) {
    size_t na = fread(ba.data(), 1, ba.size(), a);
    size_t nb = fread(bb.data(), 1, bb.size(), b);
    // The counts are compared first, so memcmp looks only at bytes that both reads delivered in
    // this round.
    if (na != nb || memcmp(ba.data(), bb.data(), na) != 0) return false;
    // A short block means either the end or a read error, and only a clean end of both streams
    // counts as equal. When the size is an exact multiple of the block, one more round reads 0
    // bytes and ends here.
    if (na < ba.size()) return !ferror(a) && !ferror(b) && feof(a) && feof(b);
  }
}

}  // namespace

// ---- files -------------------------------------------------------------------

int files_equal(const char *a, const char *b) {
  if (!a || !b) return 0;
  try {
    FILE *fa = oru_blob_fopen(a, 0);
    if (!fa) return 0;
    FILE *fb = oru_blob_fopen(b, 0);
    if (!fb) {
      plat_fclose(fa);
      return 0;
    }
    long long sa = plat_fsize(fa), sb = plat_fsize(fb);
    // Files of different size are told apart without reading them. The sa >= 0 test keeps two
    // failed size queries, which could return the same negative number, from passing as equal
    // sizes.
    bool eq = sa >= 0 && sa == sb && streams_equal(fa, fb);
    plat_fclose(fa);
    plat_fclose(fb);
    return eq ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int blob_body_hash(const char *path, char *out, size_t size) {
  if (!path || !out || size < 17) return -1;
  FILE *f = oru_blob_fopen(path, 0);
  if (!f) return -1;
  char buf[DOC_HASH_BLOCK];
  uint64_t h = CONTENT_HASH_BASIS;
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) h = content_hash_update(h, buf, n);
  // fread returns 0 at the end and on an error alike. Without this test, a file read only in part
  // would get a hash that looks valid.
  bool bad = ferror(f) != 0;
  plat_fclose(f);
  if (bad) return -1;
  content_hash_hex(h, out);
  return 0;
}

// ---- naming and writing new documents -----------------------------------------

int oru_doc_blobname_ext(const char *dir, const char *ext, char *ref, size_t ref_size, char *path,
                         size_t path_size) {
  // Both outputs are cleared before the arguments are checked, so a caller finds empty strings
  // after a failure too.
  if (ref && ref_size) ref[0] = '\0';
  if (path && path_size) path[0] = '\0';
  if (!dir || !ext || !ref || !path) return -1;
  if (ensure_blob_dir(dir) != 0) return -1;

  char stamp[64];
  struct tm tm;
  long long now = plat_now();
  if (now < 0 || plat_localtime(now, &tm) != 0 ||
      strftime(stamp, sizeof stamp, DOC_STAMP_FMT, &tm) == 0)
    return -1;
  char rnd[9];
  random_part(rnd);

  // The stamp and random part stay the same through the loop and only the number changes. Nothing
  // reserves the name found, so the caller must create the file in a way that fails if it exists
  // by then.
  for (int n = 1; n <= DOC_NAME_TRIES; n++) {
    bool ok = n == 1 ? fmt_fits(ref, ref_size, DOC_NAME_FMT, DOC_REF_PREFIX, stamp, rnd, ext)
                     : fmt_fits(ref, ref_size, DOC_NAME_N_FMT, DOC_REF_PREFIX, stamp, rnd, n, ext);
    if (!ok || !index_path(dir, ref, path, path_size)) break;
    int f = path_free(path);
    if (f == 1) return 0;
    // When the state of a name cannot be told, the search ends at once, since further numbers in
    // the same directory would probably fare no better.
    if (f < 0) break;
  }
  ref[0] = '\0';
  path[0] = '\0';
  return -1;
}

void doc_set_random(doc_random_fn fn) {
  // The setting holds for the whole process until it is changed again.
  g_random = fn;
}

int oru_doc_blobname(const char *dir, char *ref, size_t ref_size, char *path, size_t path_size) {
  return oru_doc_blobname_ext(dir, DOC_EXT_TXT, ref, ref_size, path, path_size);
}

int blob_write_new(const char *dir, const char *bytes, size_t len, char *ref, size_t ref_size,
                   char *path, size_t path_size) {
  return blob_write_new_ext(dir, DOC_EXT_TXT, bytes, len, ref, ref_size, path, path_size);
}

int blob_write_new_ext(const char *dir, const char *ext, const char *bytes, size_t len, char *ref,
                       size_t ref_size, char *path, size_t path_size) {
  if (!dir || !ext || (!bytes && len > 0) || len > DOC_MAX_SIZE) return -1;
  // The name is free when chosen; "x" refuses to take it over should
  // another writer create it first, in which case a new name is chosen.
  for (int attempt = 0; attempt < 3; attempt++) {
    if (oru_doc_blobname_ext(dir, ext, ref, ref_size, path, path_size) != 0) return -1;
    FILE *f = plat_fopen(path, "wbx");
    if (!f) {
      // Only a name that exists by now shows that another writer was faster, and a fresh name
      // helps then. Other open failures, such as a missing permission, would just repeat.
      if (path_free(path) == 0) continue;
      break;
    }
    // A length of 0 skips the write, because bytes may be null then; the result is an empty
    // document.
    bool ok = len == 0 || plat_fwrite(bytes, len, f) == len;
    // Forced with its name before any record can name it.
    if (ok && plat_fsync_file(f) != 0) ok = false;
    // The stream is closed even after an earlier failure, and a failed close counts as a failed
    // write because buffered data may be lost in it.
    if (plat_fclose(f) != 0) ok = false;
    if (ok && plat_fsync_parent(path) != 0) ok = false;
    if (ok) return 0;
    (void)plat_remove(path);
    // A failed write is not tried again: another name would not help against a full disk.
    break;
  }
  ref[0] = '\0';
  path[0] = '\0';
  return -1;
}

// ---- storing values ----------------------------------------------------------------

long oru_doc_put(IndexHandle *h, const char *keys, const char *bytes, size_t len) {
  if (!h || !keys || (!bytes && len > 0)) return ORU_FAIL;
  char ref[PATH_BUF], path[PATH_BUF];
  if (blob_write_new(h->path, bytes, len, ref, sizeof ref, path, sizeof path) != 0) return ORU_FAIL;
  // The file is complete before the record is put. A crash between the two steps leaves a stray
  // file, not a record that names a missing document.
  long r = oru_put(h, keys, ref);
  // After -4 the record line exists and names the file: it stays.
  if (r < 0 && r != ORU_UNFILED) (void)plat_remove(path);
  return r;
}

long oru_put_value(IndexHandle *h, const char *keys, const char *value) {
  if (!h || !keys || !value) return ORU_FAIL;
  try {
    size_t n = strlen(value);
    if (has_interior_break(value, n)) return oru_doc_put(h, keys, value, n);
    size_t t = trimmed_len(value, n);
    if (t == 0) return ORU_FAIL;
    // The limit is tested on the trimmed length t, but a document gets all n bytes. "note \n" has
    // n = 6 and t = 4 and is stored inline as "note"; a value over the limit keeps its trailing
    // blanks in the file.
    if (t > DOC_INLINE_MAX_NEW) return oru_doc_put(h, keys, value, n);
    // oru_put takes a NUL-terminated string, so the trimmed part needs a copy of its own.
    std::string v(value, t);
    return oru_put(h, keys, v.c_str());
  } catch (...) {
    return ORU_FAIL;
  }
}

int oru_set_value_text(IndexHandle *h, long id, const char *old, const char *text, char *out,
                       size_t size) {
  if (out && size) out[0] = '\0';
  if (!h || !old || !text) return ORU_FAIL;
  try {
    size_t n = strlen(text);
    if (!has_interior_break(text, n)) {
      size_t t = trimmed_len(text, n);
      if (t == 0) return ORU_FAIL;
      // Replacing has its own limit: a trimmed value of 65495 bytes stays inline here, while
      // oru_put_value would make a document of it.
      if (t <= DOC_INLINE_MAX_REPLACE) {
        std::string v(text, t);
        int r = oru_set_value(h, id, old, v.c_str());
        // The record has changed by now, so an out that is too small does not turn the result into
        // a failure; out just stays empty.
        if (r == 0 && out) (void)copy_fits(out, size, v.c_str());
        return r;
      }
    }
    char ref[PATH_BUF], path[PATH_BUF];
    if (blob_write_new(h->path, text, n, ref, sizeof ref, path, sizeof path) != 0) return ORU_FAIL;
    int r = oru_set_value(h, id, old, ref);
    if (r != 0) {
      (void)plat_remove(path);
      return r;
    }
    if (out) (void)copy_fits(out, size, ref);
    return 0;
  } catch (...) {
    return ORU_FAIL;
  }
}

// ---- reading ---------------------------------------------------------------------------

int oru_doc_text_ok(const char *bytes, size_t len) {
  if (!bytes) return 0;
  // NUL is valid in UTF-8, but readers that take the text as a C string would see it end there.
  if (memchr(bytes, '\0', len)) return 0;
  const auto *p = reinterpret_cast<const unsigned char *>(bytes);
  size_t i = 0;
  while (i < len) {
    unsigned c = p[i];
    if (c < 0x80) {
      i++;
      continue;
    }
    int more;
    // min is the smallest code point that needs a sequence of this length. It catches overlong
    // forms: C0 AF decodes to 0x2F, which is below 0x80.
    uint32_t cp, min;
    if ((c & 0xE0) == 0xC0) {
      more = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return 0;
    }
    // i is below len here, so the subtraction cannot wrap. The test keeps the loop below from
    // reading past the end when the last sequence is cut short.
    if (len - i - 1 < static_cast<size_t>(more)) return 0;
    for (int k = 1; k <= more; k++) {
      unsigned cc = p[i + k];
      if ((cc & 0xC0) != 0x80) return 0;
      // Each continuation byte adds six bits: E2 82 AC starts with cp = 0x2, becomes 0x82 and then
      // 0x20AC, the euro sign.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Besides overlong forms, this refuses surrogates (ED A0 80 gives 0xD800) and values past the
    // Unicode range (F4 90 80 80 gives 0x110000).
    if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    i += 1 + more;
  }
  return 1;
}

char *oru_doc_read(const char *dir, const char *ref, size_t *len) {
  if (len) *len = 0;
  if (!dir || !ref) return nullptr;
  char path[PATH_BUF];
  if (doc_blob_path(dir, ref, path, sizeof path) != 1) return nullptr;
  FILE *f = oru_blob_fopen(path, 0);
  if (!f) return nullptr;
  long long size = plat_fsize(f);
  char *buf = nullptr;
  // The size is bounded before it is converted and before room for the NUL is added, so neither
  // step can overflow.
  if (size >= 0 && static_cast<unsigned long long>(size) <= DOC_MAX_SIZE) {
    buf = static_cast<char *>(malloc(static_cast<size_t>(size) + 1));
    // A file that became shorter after its size was taken fails here instead of returning a partly
    // filled buffer. An empty file passes and yields "", not null.
    if (buf && fread(buf, 1, static_cast<size_t>(size), f) != static_cast<size_t>(size)) {
      free(buf);
      buf = nullptr;
    }
  }
  plat_fclose(f);
  if (!buf) return nullptr;
  buf[size] = '\0';
  if (len) *len = static_cast<size_t>(size);
  return buf;
}

int oru_doc_display(const char *dir, const char *value, char *buf, size_t size) {
  if (!buf || size == 0) return -1;
  buf[0] = '\0';
  char path[PATH_BUF];
  FILE *f = nullptr;
  if (dir && value && doc_blob_path(dir, value, path, sizeof path) == 1)
    f = oru_blob_fopen(path, 0);
  if (f) {
    size_t want = size > DOC_ELLIPSIS_ROOM ? size - DOC_ELLIPSIS_ROOM : 0;
    // The cap keeps the byte count, ellipsis included, within the int that is returned.
    if (want > static_cast<size_t>(INT32_MAX) - DOC_ELLIPSIS_ROOM)
      want = INT32_MAX - DOC_ELLIPSIS_ROOM;
    size_t got = want ? fread(buf, 1, want, f) : 0;
    // Reading one more byte shows whether the document goes on. With size 256, want is 252: a file
    // of 252 bytes is shown whole without an ellipsis, one of 253 bytes gets it.
    if (got == want && want > 0 && fgetc(f) != EOF) {
      memcpy(buf + got, DOC_ELLIPSIS, sizeof DOC_ELLIPSIS - 1);
      got += sizeof DOC_ELLIPSIS - 1;
    }
    buf[got] = '\0';
    plat_fclose(f);
    return static_cast<int>(got);
  }
  if (value) {
    // This is also reached when value is a reference whose file does not open, so the reference
    // text itself is shown. One byte is held back for the NUL.
    size_t n = strnlen(value, size - 1);
    memcpy(buf, value, n);
    buf[n] = '\0';
  }
  return -1;
}

// ---- removing ----------------------------------------------------------------------------

void oru_doc_discard(const char *dir, const char *value) {
  if (!dir || !value) return;
  try {
    // Inline values end here, so a caller may pass any value without checking first whether it is
    // a document.
    const char *rel = doc_rel_of(value);
    if (!rel) return;
    // "blobs/X" and "oruc:@blobs/X" name one file, and a peer may send
    // either form of a document this index already holds: the file goes
    // only with the last live value that names it. When that cannot be
    // told, keeping a stray file beats destroying a record's document.
    if (doc_in_use(dir, rel) != 0) return;
    // The plain removal below applies only to the "blobs/X" form; the encrypted form is left to
    // this call.
    secret_shred_blob(dir, value);
    char path[PATH_BUF];
    if (oru_blob_rel_ok(value) && index_path(dir, value, path, sizeof path))
      (void)plat_remove(path);
  } catch (...) {
  }
}

int oru_doc_discard_cb(const char *value, void *user) {
  auto *h = static_cast<IndexHandle *>(user);
  if (h) oru_doc_discard(h->path, value);
  return 0;
}

// ---- documents from a peer -----------------------------------------------------------------

namespace {

// Gives the received file the name ref unless ref holds different bytes.
// 1 taken (moved or identical), 0 holds other bytes, -1 failure.
int place_at(const char *dir, const char *ref, const char *recv) {
  char path[PATH_BUF];
  if (!index_path(dir, ref, path, sizeof path)) return -1;
  int f = path_free(path);
  if (f < 0) return -1;
  // The rename happens only when the name was found free, so a document with other bytes keeps its
  // place.
  if (f == 1) return oru_rename(recv, path) == 0 ? 1 : -1;
  if (files_equal(path, recv)) {
    (void)plat_remove(recv);
    return 1;
  }
  // The received file is still at recv, so the caller can try the next name with it.
  return 0;
}

}  // namespace

int oru_doc_blob_place(const char *dir, const char *peer_ref, const char *recv_path, char *out,
                       size_t size) {
  if (out && size) out[0] = '\0';
  if (!dir || !peer_ref || !recv_path || !out) return -1;
  // Only a plain reference to one file directly under "blobs" becomes a path.
  if (!oru_blob_rel_ok(peer_ref)) return -1;
  try {
    if (ensure_blob_dir(dir) != 0) return -1;
    int r = place_at(dir, peer_ref, recv_path);
    if (r < 0) return -1;
    if (r == 1) return fill_out(out, size, peer_ref);

    // The hash of the received bytes goes into the fallback name. If the same document arrives
    // again, place_at finds the earlier copy under that name, sees equal bytes and reuses it.
    char hash[17];
    if (blob_body_hash(recv_path, hash, sizeof hash) != 0) return -1;
    std::string name(peer_ref + strlen(DOC_REF_PREFIX));
    // The split is at the last dot and ext keeps that dot: "a.b.txt" gives "a.b" and ".txt". A
    // name without a dot gets an empty ext.
    size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    char ref[PATH_BUF];
    for (int n = 0; n <= DOC_NAME_TRIES; n++) {
      bool ok = n == 0 ? fmt_fits(ref, sizeof ref, DOC_PLACE_FMT, DOC_REF_PREFIX, stem.c_str(),
                                  hash, ext.c_str())
                       : fmt_fits(ref, sizeof ref, DOC_PLACE_N_FMT, DOC_REF_PREFIX, stem.c_str(),
                                  hash, n, ext.c_str());
      if (!ok) return -1;
      // A result of 0 means this name holds other bytes too, so the loop goes on with the next
      // number.
      r = place_at(dir, ref, recv_path);
      if (r < 0) return -1;
      if (r == 1) return fill_out(out, size, ref);
    }
    return -1;
  } catch (...) {
    return -1;
  }
}

int oru_blobmap_add(oru_blobmap *map, const char *from, const char *to) {
  if (!map || !from || !to) return -1;
  if (map->count >= map->capacity) {
    int cap = map->capacity > 0 ? map->capacity * 2 : DOC_BLOBMAP_FIRST;
    if (cap <= map->count) return -1;
    auto **nf = static_cast<char **>(realloc(map->from, sizeof(char *) * cap));
    if (!nf) return -1;
    // The new pointer is stored at once, because realloc has released the old array. If growing
    // the second array fails, capacity still has its old value, which holds for both arrays.
    map->from = nf;
    auto **nt = static_cast<char **>(realloc(map->to, sizeof(char *) * cap));
    if (!nt) return -1;
    map->to = nt;
    map->capacity = cap;
  }
  char *f = strdup(from);
  char *t = strdup(to);
  // free accepts null, so this releases whichever copy succeeded. The count has not risen, so the
  // map is unchanged.
  if (!f || !t) {
    free(f);
    free(t);
    return -1;
  }
  map->from[map->count] = f;
  map->to[map->count] = t;
  map->count++;
  return 0;
}

const char *oru_blobmap_get(const oru_blobmap *map, const char *from) {
  if (!map || !from) return nullptr;
  // The scan runs from the front, so an earlier entry hides a later one with the same from.
  for (int i = 0; i < map->count; i++)
    if (strcmp(map->from[i], from) == 0) return map->to[i];
  return nullptr;
}

void oru_blobmap_free(oru_blobmap *map) {
  if (!map) return;
  for (int i = 0; i < map->count; i++) {
    free(map->from[i]);
    free(map->to[i]);
  }
  free(map->from);
  free(map->to);
  *map = oru_blobmap{};
}

// ---- copies ---------------------------------------------------------------------------------

namespace {

// base and hash together form the key by which copies are grouped; ref and id decide which
// document of a group is retained.
struct CopyCand {
  long id;
  std::string ref, base;
  char hash[17];
};

// failed records that an exception ended the walk, so that a partial list of candidates is not
// used.
struct CopyScan {
  const char *dir;
  const TombSet *dead;
  std::vector<CopyCand> cands;
  bool failed;
};

// NAME without its extension and without trailing "-digits" groups.
std::string copy_base(const std::string &name) {
  std::string b = name.substr(0, name.rfind('.'));
  for (;;) {
    size_t i = b.size();
    while (i > 0 && b[i - 1] >= '0' && b[i - 1] <= '9') i--;
    // "report-2-3" is cut to "report-2" and then to "report". A name of digits alone, such as
    // "2024", stays whole, because no "-" stands before the digits.
    if (i == b.size() || i == 0 || b[i - 1] != '-') break;
    b.resize(i - 1);
  }
  return b;
}

int copy_scan_line(long id, const char *, const char *, const char *value, void *user) {
  auto *s = static_cast<CopyScan *>(user);
  try {
    char path[PATH_BUF];
    if (doc_blob_path(s->dir, value, path, sizeof path) != 1) return 0;
    std::string name(value + strlen(DOC_REF_PREFIX));
    size_t dot = name.rfind('.');
    if (name.find('~') != std::string::npos || dot == std::string::npos ||
        name.compare(dot + 1, std::string::npos, DOC_EXT_TXT) != 0)
      return 0;
    // These tests come before the hash, so no file is read for a record that drops out anyway.
    if (s->dead->contains(id) || multi_contains(s->dir, id) == 1) return 0;
    CopyCand c{id, value, copy_base(name), {}};
    // A file that cannot be read drops only this record from the search; the walk goes on.
    if (blob_body_hash(path, c.hash, sizeof c.hash) != 0) return 0;
    if (s->cands.size() == s->cands.capacity())
      s->cands.reserve(s->cands.empty() ? DOC_COPIES_FIRST : s->cands.size() * 2);
    s->cands.push_back(std::move(c));
    return 0;
  } catch (...) {
    // The exception is turned into a flag and a stop here, so it does not pass through the walk
    // that called this function.
    s->failed = true;
    return -1;
  }
}

}  // namespace

int oru_doc_copies(const char *dir, oru_copy_fn cb, void *user) {
  if (!dir || !cb) return -1;
  try {
    TombSet dead;
    if (dead.load(dir) < 0) return -1;
    CopyScan s{dir, &dead, {}, false};
    if (store_each_record(dir, copy_scan_line, &s) != 0 || s.failed) return -1;
    // Sorting puts equal keys side by side, so one pass finds every group. Within a group the
    // shorter reference comes first, so "blobs/a.txt" is retained ahead of "blobs/a-2.txt"; the
    // lower id decides between equal lengths.
    std::sort(s.cands.begin(), s.cands.end(), [](const CopyCand &a, const CopyCand &b) {
      if (int c = a.base.compare(b.base)) return c < 0;
      if (int c = strcmp(a.hash, b.hash)) return c < 0;
      if (a.ref.size() != b.ref.size()) return a.ref.size() < b.ref.size();
      return a.id < b.id;
    });
    int count = 0;
    char kept_path[PATH_BUF], path[PATH_BUF];
    for (size_t i = 0; i < s.cands.size();) {
      const CopyCand &kept = s.cands[i];
      size_t j = i + 1;
      if (!index_path(dir, kept.ref.c_str(), kept_path, sizeof kept_path)) return -1;
      for (; j < s.cands.size() && s.cands[j].base == kept.base &&
             strcmp(s.cands[j].hash, kept.hash) == 0;
           j++) {
        const CopyCand &c = s.cands[j];
        if (!index_path(dir, c.ref.c_str(), path, sizeof path)) return -1;
        // An equal hash only suggests equal content, so the bytes decide before anything is
        // reported.
        if (!files_equal(kept_path, path)) continue;
        if (cb(kept.id, kept.ref.c_str(), c.id, c.ref.c_str(), user) != 0) return -1;
        count++;
      }
      // j is the first candidate with another key, and it becomes the retained document of the
      // next group.
      i = j;
    }
    return count;
  } catch (...) {
    return -1;
  }
}
