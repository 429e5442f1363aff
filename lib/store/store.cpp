#include "store/store.h"

#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "base/num.h"
#include "base/quote.h"
#include "platform/log.h"
#include "platform/platform.h"

using namespace oru_fmt;

namespace {

// Ids are positive signed 32-bit numbers; anything larger in a line is not a record.
constexpr long kMaxId = 2147483647L;

// Store bytes a walk reads at a time.
constexpr size_t kWalkChunk = 1 << 20;

// Reads one line (LF kept) into buf; *consumed receives the bytes taken from the stream, so
// walkers know each line's offset without asking the stream. 1 complete, 0 end, -1 too long.
int read_line_n(char *buf, size_t size, FILE *f, size_t *consumed) {
  *consumed = 0;
  if (!buf || size < 2 || !f) return 0;
  size_t len = 0;
  int c = EOF;
  while (len + 1 < size) {
    c = getc_unlocked(f);
    if (c == EOF) break;
    buf[len++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[len] = '\0';
  *consumed = len;
  if (len == 0) return 0;
  if (buf[len - 1] == '\n' || c == EOF) return 1;
  // The buffer is full and no LF yet: complete only if the file ends right here.
  c = getc_unlocked(f);
  if (c == EOF) return 1;
  size_t extra = 1;
  while (c != '\n') {
    c = getc_unlocked(f);
    if (c == EOF) break;
    extra++;
  }
  *consumed += extra;
  return -1;
}

bool has_crlf(const char *s) {
  return s && strpbrk(s, "\r\n") != nullptr;
}

// Opens dir/name for reading. *missing tells a missing file from another failure.
FILE *open_read(const char *dir, const char *name, bool *missing) {
  *missing = false;
  char path[PATH_BUF];
  if (store_path(dir, name, path, sizeof path) != 0) return nullptr;
  FILE *f = plat_fopen(path, "rb");
  if (!f && errno == ENOENT) *missing = true;
  return f;
}

// A 65536-byte line buffer on the heap (walk callbacks may nest further walks).
struct LineBuf {
  char *p = static_cast<char *>(malloc(LINE_BUF));
  ~LineBuf() { free(p); }
  LineBuf() = default;
  LineBuf(const LineBuf &) = delete;
  LineBuf &operator=(const LineBuf &) = delete;
};

// Reads the store open in f from its start in blocks of `chunk` bytes and splits them at LFs,
// which gives exactly the lines that store_read_line would give. Every complete line of at most
// LINE_MAX_LEN bytes (its LF counted) goes to step.line(p, len, at, nul_free): its bytes, its
// offset, and whether its block holds no NUL (told only with kNul, else false); a non-zero
// result stops the walk and is returned. A longer line is warned about and skipped, and the
// last bytes of the file without an LF (a write cut short, never acknowledged) are passed over.
// step.cut() is called before a skipped line and before the block's bytes move, so that a step
// that keeps pointers into the block (a run of lines it copies as they are) lets go of them; its
// non-zero result stops the walk too. -1 on a read error (said, with the store of dir named) or
// no memory: a failing read is never taken for the end of the store.
template <bool kNul, class Step>
int walk_blocks(const char *dir, FILE *f, size_t chunk, Step &step) {
  char *buf = static_cast<char *>(malloc(chunk + LINE_BUF));
  if (!buf) return -1;
  size_t have = 0;
  long long base = 0;     // store offset of buf[0]
  bool skipping = false;  // inside a line already known to be too long
  long long skip_at = 0;
  int rc = 0;
  bool eof = false;
  while (rc == 0 && !eof) {
    const long long got = plat_fread(buf + have, chunk, f);
    if (got < 0) {
      const int e = errno;
      char path[PATH_BUF];
      if (store_path(dir, STORE_FILE, path, sizeof path) == 0)
        log_printf(MSG_STORE_UNREADABLE, quote_text(path, PATH_MAX_LEN).c_str(), strerror(e));
      rc = -1;
      break;
    }
    eof = static_cast<size_t>(got) < chunk;
    size_t pos = 0;
    const size_t end = have + static_cast<size_t>(got);
    if (skipping) {
      const char *nl = static_cast<const char *>(memchr(buf, '\n', end));
      if (!nl && !eof) {
        base += static_cast<long long>(end);
        have = 0;
        continue;
      }
      if (!nl) break;  // a last line cut short: no record, nothing to warn about
      log_printf(MSG_LONG_STORE_LINE, skip_at, static_cast<int>(LINE_MAX_LEN));
      skipping = false;
      pos = static_cast<size_t>(nl - buf) + 1;
    }
    // A block without a NUL (all of them, but for damage) spares each line the search.
    const bool nul_free = kNul && memchr(buf + pos, '\0', end - pos) == nullptr;
    while (pos < end) {
      const char *nl = static_cast<const char *>(memchr(buf + pos, '\n', end - pos));
      // Without an LF the rest comes with the next block, or, at the end, is a last line whose
      // write was cut short: never acknowledged, so no record.
      if (!nl) break;
      const size_t len = static_cast<size_t>(nl - (buf + pos)) + 1;
      const long long at = base + static_cast<long long>(pos);
      if (len > LINE_MAX_LEN) {
        rc = step.cut();
        if (rc != 0) break;
        log_printf(MSG_LONG_STORE_LINE, at, static_cast<int>(LINE_MAX_LEN));
      } else {
        rc = step.line(buf + pos, len, at, nul_free);
        if (rc != 0) break;
      }
      pos += len;
    }
    if (rc == 0) rc = step.cut();
    if (rc != 0 || eof) break;
    const size_t rest = end - pos;
    if (rest > LINE_MAX_LEN) {
      // No LF within the limit: too long, whatever follows.
      skipping = true;
      skip_at = base + static_cast<long long>(pos);
      base += static_cast<long long>(end);
      have = 0;
    } else {
      memmove(buf, buf + pos, rest);
      base += static_cast<long long>(pos);
      have = rest;
    }
  }
  free(buf);
  return rc;
}

// Walks every parseable line of dir/store from its start; fn(off, id, ts, keys, value)
// returning non-zero stops. 0 at the end or when store is missing, -1 on open or read failure.
template <class F>
int walk_store(const char *dir, F &&fn) {
  bool missing;
  FILE *f = open_read(dir, STORE_FILE, &missing);
  if (!f) return missing ? 0 : -1;
  long long fsize = plat_fsize(f);
  // Small stores get a small buffer (walks may nest inside callbacks).
  size_t chunk = kWalkChunk;
  if (fsize >= 0 && static_cast<unsigned long long>(fsize) < chunk)
    chunk = static_cast<size_t>(fsize) + 1;
  LineBuf line;
  if (!line.p) {
    fclose(f);
    return -1;
  }
  struct Step {
    F &fn;
    char *buf;
    int line(const char *p, size_t len, long long at, bool) {
      memcpy(buf, p, len);
      buf[len] = '\0';
      long id;
      char *ts, *keys, *value;
      if (store_parse(buf, &id, &ts, &keys, &value) != 0) return 0;
      return fn(at, id, ts, keys, value);
    }
    int cut() { return 0; }
  } step{fn, line.p};
  int rc = walk_blocks<false>(dir, f, chunk, step);
  fclose(f);
  return rc;
}

// Reads the line at `off` of an open store: 1 with the parsed fields when it is complete,
// parses and carries `id`; else 0. *consumed receives the line's length.
int line_at(FILE *f, char *buf, long id, long long off, char **ts, char **keys, char **value,
            size_t *consumed) {
  *consumed = 0;
  if (off < 0 || plat_fseek(f, off, SEEK_SET) != 0) return 0;
  if (read_line_n(buf, LINE_BUF, f, consumed) != 1) return 0;
  if (*consumed == 0 || buf[*consumed - 1] != '\n') return 0;  // cut short: no record
  long got;
  if (store_parse(buf, &got, ts, keys, value) != 0 || got != id) return 0;
  return 1;
}

int write_whole(const char *dir, const char *name, const char *tmp_name, const char *text,
                bool durable) {
  char path[PATH_BUF], tmp[PATH_BUF];
  if (store_path(dir, name, path, sizeof path) != 0 ||
      store_path(dir, tmp_name, tmp, sizeof tmp) != 0)
    return -1;
  StagedFile sf;
  if (sf.open(tmp, path) != 0) return -1;
  if (plat_fputs(text, sf.file()) != 0) return -1;
  return sf.commit(durable);
}

bool digit(char c) {
  return c >= '0' && c <= '9';
}

bool end_or_sep(char c) {
  return c == '\0' || c == '|';
}

// Eight bytes of digits ('0' in the text) and fixed bytes, as words in the machine's own order:
// a byte matches when (byte & mask) == want and ((byte + add) & mask) == want, which for a
// digit says its high nibble is 3 and stays so after adding 6 (no byte then exceeds 0x45, so
// nothing carries from one byte into the next).
struct WordPattern {
  uint64_t mask, want, add;
};

constexpr WordPattern word_pattern(const char (&text)[9]) {
  std::array<unsigned char, 8> mask{}, want{}, add{};
  for (size_t i = 0; i < 8; i++) {
    bool d = text[i] == '0';
    mask[i] = d ? 0xF0 : 0xFF;
    want[i] = d ? 0x30 : static_cast<unsigned char>(text[i]);
    add[i] = d ? 0x06 : 0x00;
  }
  return {std::bit_cast<uint64_t>(mask), std::bit_cast<uint64_t>(want),
          std::bit_cast<uint64_t>(add)};
}

bool word_matches(const char *p, const WordPattern &pat) {
  uint64_t w;
  memcpy(&w, p, sizeof w);
  return (w & pat.mask) == pat.want && ((w + pat.add) & pat.mask) == pat.want;
}

// "YYYY-MM-DDTHH:MM:SSZ" and a "|" in the 21 bytes at s (all of them readable): the form every
// line written today has, checked a word at a time.
bool canonical_ts_then_sep(const char *s) {
  static constexpr WordPattern kA = word_pattern("0000-00-");
  static constexpr WordPattern kB = word_pattern("00T00:00");
  static constexpr WordPattern kC = word_pattern(":00:00Z|");
  return word_matches(s, kA) && word_matches(s + 8, kB) && word_matches(s + 13, kC);
}

// The digits that s (len bytes, no NUL among them) begins with, counted up to 10.
size_t lead_digits(const char *s, size_t len) {
  size_t d = 0;
  if constexpr (std::endian::native == std::endian::little) {
    if (len >= 8) {
      // A byte is no digit when it minus '0' is above 9. Borrows and carries run towards the
      // later bytes only, so the first byte flagged is the first non-digit.
      uint64_t w;
      memcpy(&w, s, sizeof w);
      uint64_t t = w - 0x3030303030303030ULL;
      uint64_t bad = (t | (t + 0x7676767676767676ULL)) & 0x8080808080808080ULL;
      if (bad) return static_cast<size_t>(std::countr_zero(bad)) / 8;
      d = 8;
    }
  }
  while (d < 10 && d < len && digit(s[d])) d++;
  return d;
}

int parse_line(char *line, size_t len, long *id, char **ts, char **keys, char **value);

// NULs over the line end bytes [n, len) (one or two as a rule: no call for them).
void cut_end(char *line, size_t n, size_t len) {
  if (n < len) line[n] = '\0';
  if (n + 1 < len) memset(line + n + 1, 0, len - n - 1);
}

// Length of the date and optional time that s begins with when end or "|" follows them (10, 16,
// 19 or 20), else 0. Each byte is looked at only once those before it are known not to end s.
size_t ts_form_len(const char *s) {
  if (!(digit(s[0]) && digit(s[1]) && digit(s[2]) && digit(s[3]) && s[4] == '-' && digit(s[5]) &&
        digit(s[6]) && s[7] == '-' && digit(s[8]) && digit(s[9])))
    return 0;
  if (end_or_sep(s[10])) return 10;
  if (s[10] != 'T' ||
      !(digit(s[11]) && digit(s[12]) && s[13] == ':' && digit(s[14]) && digit(s[15])))
    return 0;
  if (end_or_sep(s[16])) return 16;
  if (s[16] != ':' || !(digit(s[17]) && digit(s[18]))) return 0;
  if (end_or_sep(s[19])) return 19;
  if (s[19] != 'Z') return 0;
  return end_or_sep(s[20]) ? 20 : 0;
}

int two(const char *s) {
  return (s[0] - '0') * 10 + (s[1] - '0');
}

}  // namespace

// ---- paths ------------------------------------------------------------------------------------

int store_path(const char *dir, const char *name, char *buf, size_t size) {
  if (!buf || size == 0) return -1;
  buf[0] = '\0';
  if (!dir || !name) return -1;
  size_t cap = size < PATH_BUF ? size : PATH_BUF;
  int n = snprintf(buf, cap, "%s/%s", dir, name);
  if (n < 0 || static_cast<size_t>(n) >= cap) {
    buf[0] = '\0';
    return -1;
  }
  return 0;
}

// ---- handle lifecycle -------------------------------------------------------------------------

namespace {

// The folder in single quotes for a shell, a quote inside it written as '\''.
std::string shell_quoted(const char *s) {
  std::string q = "'";
  for (; *s; ++s) q += *s == '\'' ? std::string("'\\''") : std::string(1, *s);
  return q + "'";
}

// An index made before new ones were private may still be readable by everyone on the machine.
// Said once per process, so a program that opens many indexes (or one many times) says it once.
void warn_if_readable(const char *dir) {
  static std::atomic<bool> warned{false};
  if (warned.load(std::memory_order_relaxed)) return;
  if (plat_others_can_read(dir) != 1 || warned.exchange(true)) return;
  log_printf(MSG_INDEX_READABLE, dir, shell_quoted(dir).c_str());
}

}  // namespace

int store_open(IndexHandle *h, const char *dir) {
  if (!h) return -1;
  memset(h->path, 0, sizeof h->path);
  h->next_id = 1;
  h->lock_fd = -1;
  h->purging = 0;
  h->survived = 0;
  h->on_discard = nullptr;
  h->discard_data = nullptr;
  h->cursor_off = -1;
  h->cursor_id = 0;
  h->created = 0;
  h->on_change = nullptr;
  h->change_data = nullptr;
  h->changes = 0;
  h->on_progress = nullptr;
  h->progress_data = nullptr;
  if (!dir || !*dir) return -1;
  size_t len = strlen(dir);
  if (len >= PATH_BUF) return -1;
  memcpy(h->path, dir, len + 1);
  if (plat_mkdir(h->path) != 0) {
    log_printf(MSG_OPEN_NO_FOLDER, quote_text(h->path, PATH_MAX_LEN).c_str(), strerror(errno));
    return -1;
  }
  warn_if_readable(h->path);

  char path[PATH_BUF];
  if (store_path(h->path, LOCK_FILE, path, sizeof path) != 0) return -1;
  h->lock_fd = plat_open_rw(path);
  if (h->lock_fd < 0) {
    log_printf(MSG_OPEN_NO_LOCK, quote_text(path, PATH_MAX_LEN).c_str(), strerror(errno));
    return -1;
  }

  auto fail = [h]() {
    store_close(h);
    return -1;
  };
  if (store_load_next_id(h) != 0) return fail();

  // Several processes may open a new or older index at once; the lock keeps their version
  // rewrites (which share one staging name) apart.
  auto take_over = [h, &fail]() {
    if (store_wlock(h) != 0) return fail();
    int rc = store_write_version(h);
    store_wunlock(h);
    return rc == 0 ? 0 : fail();
  };
  bool missing;
  FILE *f = open_read(h->path, VERSION_FILE, &missing);
  if (!f) {
    if (!missing) {
      if (store_path(h->path, VERSION_FILE, path, sizeof path) == 0)
        log_printf(MSG_OPEN_NO_VERSION, quote_text(path, PATH_MAX_LEN).c_str(), strerror(errno));
      return fail();
    }
    return take_over();
  }
  char line[VERSION_READ] = "";
  long long v = 0;
  if (fgets(line, sizeof line, f)) v = num_read(line);
  fclose(f);
  if (v > FORMAT_VERSION) {
    log_printf(MSG_NEWER_FORMAT, v, FORMAT_VERSION);
    return fail();
  }
  if (v < 0) {
    line[strcspn(line, "\n")] = '\0';
    log_printf(MSG_OPEN_BAD_VERSION, quote_text(line).c_str());
    return fail();
  }
  if (v == FORMAT_VERSION) return 0;
  // Older (0 to 3), empty or unreadable: taken over as it is.
  return take_over();
}

void store_close(IndexHandle *h) {
  if (!h) return;
  if (h->lock_fd >= 0) plat_close(h->lock_fd);
  h->lock_fd = -1;
}

int store_wlock(IndexHandle *h) {
  if (!h || h->lock_fd < 0) return -1;
  if (oru_flock(h->lock_fd, ORU_LOCK_EX) != 0) return -1;
  plat_force_begin();
  return 0;
}

int store_wunlock_forced(IndexHandle *h) {
  if (!h || h->lock_fd < 0) return 0;
  // Forced before the lock goes, so no other writer builds on lines that could still be lost.
  int rc = plat_force_depth() > 0 ? plat_force_end() : 0;
  if (oru_flock(h->lock_fd, ORU_LOCK_UN) != 0) { /* not held: nothing to release */
  }
  return rc;
}

void store_wunlock(IndexHandle *h) {
  (void)store_wunlock_forced(h);
}

int store_cut_torn(IndexHandle *h) {
  if (!h || h->lock_fd < 0) return -1;
  // A look without the lock first (a writer's append may be under way, which only the lock
  // tells from a write cut short): as a rule nothing is torn, and no lock is taken.
  bool any = false;
  for (const char *name : LINE_FILES) {
    char path[PATH_BUF];
    if (store_path(h->path, name, path, sizeof path) != 0) return -1;
    int missing = 0;
    int fd = plat_open_read(path, &missing);
    if (fd < 0) {
      if (missing) continue;
      return -1;
    }
    long long size = plat_fd_size(fd);
    long long keep = size < 0 ? -1 : plat_torn_end(fd, size);
    plat_close(fd);
    if (keep != size) {
      any = true;
      break;
    }
  }
  if (!any) return 0;
  if (store_wlock(h) != 0) return -1;
  int cut = 0;
  bool failed = false;
  for (const char *name : LINE_FILES) {
    char path[PATH_BUF];
    if (store_path(h->path, name, path, sizeof path) != 0) {
      failed = true;
      continue;
    }
    int r = plat_cut_torn(path);
    if (r < 0) failed = true;
    if (r == 1) cut++;
  }
  store_wunlock(h);
  return failed ? -1 : cut;
}

// ---- next_id and version ----------------------------------------------------------------------

namespace {

// The number on the first line of next_id as fgets reads it into NEXT_ID_READ bytes; 0 when the
// file cannot be read or is empty.
long long next_id_number(const char *dir) {
  char path[PATH_BUF];
  if (store_path(dir, NEXT_ID_FILE, path, sizeof path) != 0) return 0;
  int fd = plat_open_read(path, nullptr);
  if (fd < 0) return 0;
  char line[NEXT_ID_READ];
  size_t have = 0;
  const char *nl = nullptr;
  bool failed = false;
  // Like fgets: up to the first LF, at most NEXT_ID_READ - 1 bytes; one read when the LF comes.
  while (!nl && have + 1 < sizeof line) {
    long long r = plat_pread(fd, line + have, sizeof line - 1 - have, static_cast<long long>(have));
    if (r < 0) failed = true;
    if (r <= 0) break;
    nl = static_cast<const char *>(memchr(line + have, '\n', static_cast<size_t>(r)));
    have += static_cast<size_t>(r);
  }
  plat_close(fd);
  if (failed || have == 0) return 0;
  line[nl ? static_cast<size_t>(nl - line) + 1 : have] = '\0';
  return num_read(line);
}

int load_next_id(IndexHandle *h, StoreEnd *keep) {
  if (!h) return -1;
  h->next_id = 1;
  long long n = next_id_number(h->path);
  auto recover = [h]() {
    long long r = store_recover_next_id(h);
    if (r < 0) return -1;
    h->next_id = r;
    return 0;
  };
  if (n <= 0) return recover();

  char path[PATH_BUF];
  int fd =
      store_path(h->path, STORE_FILE, path, sizeof path) == 0 ? plat_open_read(path, nullptr) : -1;
  if (fd < 0) {
    h->next_id = n;
    return 0;
  }
  auto done = [fd, keep]() {
    if (keep)
      keep->fd = fd;
    else
      plat_close(fd);
  };
  long long size = plat_fd_size(fd);
  if (size <= 0) {
    done();
    h->next_id = n;
    return 0;
  }
  long long take = size < static_cast<long long>(NEXT_ID_TAIL) ? size : NEXT_ID_TAIL;
  char own[NEXT_ID_TAIL];
  char *tail = own;
  if (keep) {
    // The reader's bytes end where the store does, and hold the tail looked at here.
    long long want = size < static_cast<long long>(keep->cap) ? size : keep->cap;
    if (plat_pread_full(fd, keep->buf, static_cast<size_t>(want), size - want) != want) {
      done();
      h->next_id = n;
      return 0;
    }
    keep->base = size - want;
    keep->len = static_cast<size_t>(want);
    tail = keep->buf + (want - take);
  } else if (plat_pread_full(fd, own, static_cast<size_t>(take), size - take) != take) {
    done();
    h->next_id = n;
    return 0;
  }
  done();
  long end = static_cast<long>(take);
  if (end > 0 && tail[end - 1] == '\n') end--;
  long begin = end;
  while (begin > 0 && tail[begin - 1] != '\n') begin--;
  // Leading decimal number of the last line, read within the bytes at hand.
  long i = begin;
  while (i < end && (tail[i] == ' ' || tail[i] == '\t')) i++;
  bool neg = false;
  if (i < end && (tail[i] == '-' || tail[i] == '+')) neg = tail[i++] == '-';
  long long last = 0;
  while (i < end && tail[i] >= '0' && tail[i] <= '9') {
    if (last < kMaxId) last = last * 10 + (tail[i] - '0');
    i++;
  }
  if (neg) last = 0;
  if (last >= n) {
    if (recover() != 0) return -1;
    // A last line cut short is no record, but its id may have been noted elsewhere: it is
    // skipped rather than given again.
    if (last <= kMaxId && h->next_id <= last) h->next_id = last + 1;
    return 0;
  }
  // A further value of an older record may stand last; then the tail tells nothing about the
  // highest id, and a stale next_id would hand out an id in use. The scan settles it (only
  // until the next new record is appended).
  if (last > 0 && multi_contains(h->path, last) != 0) {
    long long r = store_recover_next_id(h);
    if (r < 0) return -1;
    h->next_id = r > n ? r : n;
    return 0;
  }
  h->next_id = n;
  return 0;
}

}  // namespace

int store_load_next_id(IndexHandle *h) {
  return load_next_id(h, nullptr);
}

int store_load_next_id_end(IndexHandle *h, StoreEnd *end) {
  if (!end || !end->buf || end->cap < NEXT_ID_TAIL) return -1;
  end->fd = -1;
  end->base = 0;
  end->len = 0;
  return load_next_id(h, end);
}

long long store_recover_next_id(IndexHandle *h) {
  if (!h) return -1;
  long max = 0;
  int rc = walk_store(h->path, [&max](long long, long id, char *, char *, char *) {
    if (id > max) max = id;
    return 0;
  });
  if (rc < 0) return -1;
  return max + 1LL;
}

int store_save_next_id(IndexHandle *h) {
  if (!h || h->next_id < 1) return -1;
  char line[32];
  int n = snprintf(line, sizeof line, NEXT_ID_LINE, h->next_id);
  char path[PATH_BUF];
  if (n <= 0 || store_path(h->path, NEXT_ID_FILE, path, sizeof path) != 0) return -1;
  // Written in place rather than staged and renamed: every put saves it, and a reader that
  // meets a stale or torn number repairs it from the store. Not synced for the same reason.
  return plat_overwrite(path, line, static_cast<size_t>(n));
}

int store_write_version(IndexHandle *h) {
  if (!h) return -1;
  char line[16];
  snprintf(line, sizeof line, VERSION_LINE, FORMAT_VERSION);
  return write_whole(h->path, VERSION_FILE, VERSION_TMP, line, true);
}

// ---- store lines ------------------------------------------------------------------------------

int store_append(const char *dir, long id, const char *ts, const char *keys, const char *value,
                 long long *out_off) {
  if (out_off) *out_off = -1;
  if (!keys) keys = "";
  if (!value) value = "";
  if (ts && !*ts) ts = nullptr;
  char path[PATH_BUF];
  if (!dir || store_path(dir, STORE_FILE, path, sizeof path) != 0) return -1;
  if (has_crlf(value) || has_crlf(keys)) {
    log_write(MSG_MULTILINE);
    return -1;
  }
  size_t vlen = strlen(value);
  char idtxt[24];
  int idlen = snprintf(idtxt, sizeof idtxt, "%ld", id);
  size_t len = static_cast<size_t>(idlen) + 1 + strlen(keys) + 1 + vlen + 1;
  if (ts) len += strlen(ts) + 1;
  if (len > LINE_MAX_LEN) {
    log_printf(MSG_RECORD_TOO_LONG, static_cast<int>(len > INT_MAX ? INT_MAX : len),
               static_cast<int>(LINE_MAX_LEN));
    return -1;
  }
  if (vlen > SYNC_VALUE_MAX) {
    log_printf(MSG_VALUE_TOO_LONG_SYNC, static_cast<int>(vlen), static_cast<int>(SYNC_VALUE_MAX));
    return -1;
  }
  char *line = static_cast<char *>(malloc(len + 1));
  if (!line) return -1;
  int n = ts ? snprintf(line, len + 1, STORE_LINE_TS, id, ts, keys, value)
             : snprintf(line, len + 1, STORE_LINE, id, keys, value);
  if (n < 0 || static_cast<size_t>(n) != len) {
    free(line);
    return -1;
  }
  long long start = -1;
  errno = 0;
  int rc = store_append_lines(dir, line, len, &start);
  if (rc != 0) log_printf(MSG_STORE_WRITE, path, errno ? strerror(errno) : "write failed");
  free(line);
  if (out_off) *out_off = rc == 0 ? start : -1;
  return rc;
}

namespace {

// "%ld" of v at out (at most 20 bytes); its length.
size_t id_digits(char *out, long v) {
  char tmp[24];
  size_t n = 0;
  unsigned long u = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
  do {
    tmp[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  size_t len = 0;
  if (v < 0) out[len++] = '-';
  while (n > 0) out[len++] = tmp[--n];
  return len;
}

}  // namespace

size_t store_id_line(char out[24], long id) {
  size_t n = id_digits(out, id);
  out[n] = '\n';
  return n + 1;
}

size_t store_line_text(char *out, size_t cap, long id, const char *ts, const char *keys,
                       const char *value) {
  if (!out || !keys || !value) return 0;
  const size_t tlen = ts ? strlen(ts) : 0, klen = strlen(keys), vlen = strlen(value);
  // The id takes at most 20 bytes; the separators and the LF at most 4.
  if (cap < 24 || cap - 24 < tlen || cap - 24 - tlen < klen || cap - 24 - tlen - klen < vlen)
    return 0;
  size_t n = id_digits(out, id);
  out[n++] = '|';
  if (ts) {
    memcpy(out + n, ts, tlen);
    n += tlen;
    out[n++] = '|';
  }
  memcpy(out + n, keys, klen);
  n += klen;
  out[n++] = '|';
  memcpy(out + n, value, vlen);
  n += vlen;
  out[n++] = '\n';
  return n;
}

int store_append_lines(const char *dir, const char *lines, size_t n, long long *start) {
  if (start) *start = -1;
  char path[PATH_BUF];
  if (!dir || !lines || n == 0 || store_path(dir, STORE_FILE, path, sizeof path) != 0) return -1;
  long long at = -1;
  int rc = plat_append(path, lines, n, 1, &at);
  // An acknowledged record must survive a power loss (batches defer this to one force). Lines
  // that cannot be forced are taken back, so a failed append leaves nothing.
  if (rc == 0 && plat_sync_path(path) != 0) {
    (void)plat_truncate(path, at);
    rc = -1;
  }
  if (start) *start = rc == 0 ? at : -1;
  return rc;
}

int store_read_line(char *buf, size_t size, FILE *f) {
  size_t n;
  return read_line_n(buf, size, f, &n);
}

int store_read_line_n(char *buf, size_t size, FILE *f, size_t *len) {
  size_t n = 0;
  int r = read_line_n(buf, size, f, &n);
  if (len) *len = r == 1 ? n : 0;
  return r;
}

int store_parse(char *line, long *id, char **ts, char **keys, char **value) {
  if (!line) return -1;
  return parse_line(line, strlen(line), id, ts, keys, value);
}

int store_parse_len(char *line, size_t len, long *id, char **ts, char **keys, char **value) {
  if (!line) return -1;
  return parse_line(line, len, id, ts, keys, value);
}

namespace {

int parse_line(char *line, size_t len, long *id, char **ts, char **keys, char **value) {
  size_t n = len;
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) n--;
  char *empty = line + n;  // the terminating NUL serves as every empty field
  // The form every line written today has: digits, "|", a full time and "|". Everything is
  // looked at before anything is written (a read of bytes just written waits for them); the
  // fields and the bytes written are those of the general path below.
  size_t d = lead_digits(line, n);
  if (d > 0 && d < n && line[d] == '|') {
    long long num = 0;
    for (size_t i = 0; i < d; i++) num = num * 10 + (line[i] - '0');
    char *r = line + d + 1;
    if (num <= kMaxId && num > 0 && empty - r > 20 && canonical_ts_then_sep(r)) {
      char *k = r + 21;
      char *kend = static_cast<char *>(memchr(k, '|', static_cast<size_t>(empty - k)));
      cut_end(line, n, len);
      line[d] = '\0';
      r[20] = '\0';
      if (kend) *kend = '\0';
      if (id) *id = static_cast<long>(num);
      if (ts) *ts = r;
      if (keys) *keys = k;
      if (value) *value = kend ? kend + 1 : empty;
      return 0;
    }
  }
  cut_end(line, n, len);
  char *bar = strchr(line, '|');
  if (!bar) return -1;
  *bar = '\0';
  long long got = num_read(line);
  if (got <= 0 || got > kMaxId) {
    *bar = '|';
    return -1;
  }
  char *r = bar + 1;
  char *t = empty, *k, *v = empty;
  if (ts_form_len(r) > 0) {
    t = r;
    char *next = strchr(r, '|');
    if (!next) {
      k = empty;
      goto done;
    }
    *next = '\0';
    k = next + 1;
  } else {
    k = r;
  }
  if (char *kend = strchr(k, '|')) {
    *kend = '\0';
    v = kend + 1;
  }
done:
  if (id) *id = got;
  if (ts) *ts = t;
  if (keys) *keys = k;
  if (value) *value = v;
  return 0;
}

}  // namespace

int store_scan_value(IndexHandle *h, const char *value, long *out_id) {
  if (!h || !value) return -1;
  long found = 0;
  int rc = walk_store(h->path, [&](long long, long id, char *, char *, char *v) {
    if (strcmp(v, value) != 0) return 0;
    found = id;
    return 1;
  });
  if (rc < 0) return -1;
  if (rc == 1) {
    if (out_id) *out_id = found;
    return 1;
  }
  return 0;
}

int store_each_record_off(const char *dir, store_record_off_fn fn, void *user) {
  if (!dir || !fn) return -1;
  return walk_store(dir, [&](long long off, long id, char *ts, char *keys, char *value) {
    return fn(id, off, ts, keys, value, user);
  });
}

namespace {

// Whether store_parse takes the line (len bytes, its LF last) in the form every line written today
// has - digits without a leading zero, "|", a full time, "|", keys, "|", the value - and
// store_line_text of what it gives is the line again: no NUL (nul_free: known), no CR before the
// LF. Its id then.
bool plain_line(const char *p, size_t len, bool nul_free, long *id) {
  if (len < 2 || len > LINE_MAX_LEN || p[len - 1] != '\n' || p[len - 2] == '\r') return false;
  const size_t n = len - 1;
  if (!nul_free && memchr(p, '\0', n)) return false;
  const size_t d = lead_digits(p, n);
  if (d == 0 || p[0] == '0' || d >= n || p[d] != '|' || n - (d + 1) <= 20) return false;
  long long num = 0;
  for (size_t i = 0; i < d; i++) num = num * 10 + (p[i] - '0');
  if (num > kMaxId || !canonical_ts_then_sep(p + d + 1)) return false;
  const char *k = p + d + 22;
  if (!memchr(k, '|', static_cast<size_t>(p + n - k))) return false;
  *id = static_cast<long>(num);
  return true;
}

}  // namespace

int store_copy(const char *dir, FILE *out, long id, store_copy_fn fn, void *user) {
  if (!dir || !out || !fn) return -1;
  bool missing;
  FILE *f = open_read(dir, STORE_FILE, &missing);
  if (!f) return missing ? 0 : -1;
  LineBuf line;
  if (!line.p) {
    fclose(f);
    return -1;
  }
  // The lines that go across as they stand are gathered as one run of the block, written when
  // another line comes between or the block moves on: large pieces both ways, so the copy runs
  // at the speed of the file system.
  struct Step {
    FILE *out;
    long id;
    store_copy_fn fn;
    void *user;
    char *buf;
    long long written = 0;      // bytes of out so far
    const char *run = nullptr;  // the run's first byte, null when none
    size_t run_len = 0;
    int cut() {
      if (run_len && plat_fwrite(run, run_len, out) != run_len) return -1;
      written += static_cast<long long>(run_len);
      run = nullptr;
      run_len = 0;
      return 0;
    }
    int line(const char *p, size_t len, long long at, bool nul_free) {
      long lid = 0;
      if (plain_line(p, len, nul_free, &lid) && lid != id) {
        if (fn(at, p, len, written + static_cast<long long>(run_len), lid, nullptr, nullptr,
               nullptr, user) < 0)
          return -1;
        if (!run) run = p;
        run_len += len;
        return 0;
      }
      if (cut() != 0) return -1;
      memcpy(buf, p, len);
      buf[len] = '\0';
      long pid;
      char *ts, *keys, *value;
      if (store_parse(buf, &pid, &ts, &keys, &value) != 0) return 0;
      long long n = fn(at, p, len, written, pid, ts, keys, value, user);
      if (n < 0) return static_cast<int>(n);
      written += n;
      return 0;
    }
  } step{out, id, fn, user, line.p};
  constexpr size_t kCopyChunk = 4 << 20;
  int rc = walk_blocks<true>(dir, f, kCopyChunk, step);
  fclose(f);
  return rc;
}

int store_each_record(const char *dir, store_record_fn fn, void *user) {
  if (!dir || !fn) return -1;
  return walk_store(dir, [&](long long, long id, char *ts, char *keys, char *value) {
    return fn(id, ts, keys, value, user);
  });
}

int store_value_at(IndexHandle *h, long id, long long off, store_value_fn fn, void *user) {
  if (!h) return -1;
  bool missing;
  FILE *f = open_read(h->path, STORE_FILE, &missing);
  if (!f) return -1;
  LineBuf buf;
  int rc = 0;
  char *ts, *keys, *value;
  size_t n;
  if (buf.p && line_at(f, buf.p, id, off, &ts, &keys, &value, &n) == 1) {
    if (fn) fn(id, value, user);
    rc = 1;
  }
  fclose(f);
  return rc;
}

int store_record_at(const char *dir, long id, long long off, store_record_fn fn, void *user) {
  if (!dir) return -1;
  bool missing;
  FILE *f = open_read(dir, STORE_FILE, &missing);
  if (!f) return -1;
  LineBuf buf;
  int rc = 0;
  char *ts, *keys, *value;
  size_t n;
  if (buf.p && line_at(f, buf.p, id, off, &ts, &keys, &value, &n) == 1) {
    if (fn) fn(id, ts, keys, value, user);
    rc = 1;
  }
  fclose(f);
  return rc;
}

StoreReader::~StoreReader() {
  if (f_) fclose(f_);
  free(buf_);
}

int StoreReader::record_at(long id, long long off, store_record_fn fn, void *user) {
  if (!f_ && !failed_) {
    bool missing;
    f_ = dir_ ? open_read(dir_, STORE_FILE, &missing) : nullptr;
    buf_ = static_cast<char *>(malloc(LINE_BUF));
    failed_ = !f_ || !buf_;
  }
  if (failed_) return -1;
  char *ts, *keys, *value;
  size_t n;
  if (line_at(f_, buf_, id, off, &ts, &keys, &value, &n) != 1) return 0;
  if (fn) fn(id, ts, keys, value, user);
  return 1;
}

int store_value_seq(IndexHandle *h, long id, store_value_fn fn, void *user) {
  if (!h) return -1;
  bool missing;
  FILE *f = open_read(h->path, STORE_FILE, &missing);
  if (!f) return missing ? 0 : -1;
  LineBuf buf;
  if (!buf.p) {
    fclose(f);
    return -1;
  }
  long long off = 0;
  if (h->cursor_off >= 0 && h->cursor_id > 0 && h->cursor_id < id) {
    char *ts, *keys, *value;
    size_t n;
    // Resume only from a line that still is what the cursor says (the store may have been
    // rewritten since).
    if (line_at(f, buf.p, h->cursor_id, h->cursor_off, &ts, &keys, &value, &n) == 1)
      off = h->cursor_off + static_cast<long long>(n);
  }
  int rc = 0;
  if (plat_fseek(f, off, SEEK_SET) != 0) {
    fclose(f);
    return 0;
  }
  for (;;) {
    size_t n;
    int r = read_line_n(buf.p, LINE_BUF, f, &n);
    if (r == 0) break;
    long long at = off;
    off += static_cast<long long>(n);
    if (r < 0) {
      log_printf(MSG_LONG_STORE_LINE, at, static_cast<int>(LINE_MAX_LEN));
      continue;
    }
    if (buf.p[n - 1] != '\n') break;  // a last line cut short: no record
    long got;
    char *ts, *keys, *value;
    if (store_parse(buf.p, &got, &ts, &keys, &value) != 0) continue;
    if (got == id) {
      h->cursor_off = at;
      h->cursor_id = id;
      if (fn) fn(id, value, user);
      rc = 1;
      break;
    }
    // Lines ascend except further-value lines (older ids, never looked up this way).
    if (got > id) break;
  }
  fclose(f);
  return rc;
}

// ---- off --------------------------------------------------------------------------------------

static_assert(OFF_ENTRY == 12, "an entry is checked as two overlapping words");

long long off_entry_value(const char *e) {
  static constexpr WordPattern kHead = word_pattern("00000000");
  static constexpr WordPattern kTail = word_pattern("0000000\n");
  if (!word_matches(e, kHead) || !word_matches(e + 4, kTail)) return -1;
  long long v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // The last eight digits at once: pairs, then fours, then the eight (the first digit in the
    // lowest byte).
    uint64_t w;
    memcpy(&w, e + 3, sizeof w);
    w -= 0x3030303030303030ULL;
    w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FFULL;
    w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFFULL;
    w = (w * 10000 + (w >> 32)) & 0xFFFFFFFFULL;
    long long head = (e[0] - '0') * 100 + (e[1] - '0') * 10 + (e[2] - '0');
    v = head * 100000000LL + static_cast<long long>(w);
  } else {
    for (size_t i = 0; i + 1 < OFF_ENTRY; i++) v = v * 10 + (e[i] - '0');
  }
  return v;
}

namespace {

// An offset that does not fit eleven digits is written as 0 (unknown), never cut.
bool fits_eleven_digits(long long v) {
  return v >= 0 && v <= 99999999999LL;
}

// The digits are put down by hand (a new table has an entry per id): the text is OFF_LINE's.
void entry_text(long long off_plus_one, char out[OFF_ENTRY + 1]) {
  static_assert(OFF_ENTRY == 12, "OFF_LINE is eleven digits and an LF");
  long long v = fits_eleven_digits(off_plus_one) ? off_plus_one : 0;
  for (int i = 10; i >= 0; i--) {
    out[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out[11] = '\n';
  out[12] = '\0';
}

}  // namespace

int off_get(const char *dir, long id, long long *out_off) {
  if (!dir || id <= 0) return 0;
  bool missing;
  FILE *f = open_read(dir, OFF_FILE, &missing);
  if (!f) return missing ? 0 : -1;
  char e[OFF_ENTRY];
  int rc = 0;
  long long pos = static_cast<long long>(id - 1) * static_cast<long long>(OFF_ENTRY);
  if (plat_fseek(f, pos, SEEK_SET) == 0 && fread(e, 1, OFF_ENTRY, f) == OFF_ENTRY) {
    long long v = off_entry_value(e);
    if (v > 0) {
      if (out_off) *out_off = v - 1;
      rc = 1;
    }
  }
  fclose(f);
  return rc;
}

int off_append(IndexHandle *h, long long off) {
  return off_append_many(h, &off, 1);
}

int off_append_many(IndexHandle *h, const long long *offs, size_t n) {
  if (!h || !offs || n == 0) return -1;
  char path[PATH_BUF];
  if (store_path(h->path, OFF_FILE, path, sizeof path) != 0) return -1;
  std::string bytes;
  try {
    bytes.assign(n * OFF_ENTRY, '\0');
  } catch (const std::exception &) {
    return -1;
  }
  char e[OFF_ENTRY + 1];
  for (size_t i = 0; i < n; i++) {
    entry_text(offs[i] < 0 ? 0 : offs[i] + 1, e);
    memcpy(&bytes[i * OFF_ENTRY], e, OFF_ENTRY);
  }
  return plat_append(path, bytes.data(), bytes.size(), 0, nullptr);
}

void off_entry(long long off, char out[OFF_ENTRY + 1]) {
  entry_text(off < 0 ? 0 : off + 1, out);
}

int off_write(FILE *f, long long off) {
  if (!f) return -1;
  char e[OFF_ENTRY + 1];
  off_entry(off, e);
  return plat_fwrite(e, OFF_ENTRY, f) == OFF_ENTRY ? 0 : -1;
}

int off_consistent(IndexHandle *h) {
  if (!h) return 0;
  char path[PATH_BUF];
  if (store_path(h->path, OFF_FILE, path, sizeof path) != 0) return 0;
  PlatStat st;
  int r = plat_stat(path, &st);
  if (r == 1) return h->next_id == 1 ? 1 : 0;
  if (r != 0 || st.kind != PLAT_FILE) return 0;
  return st.size == static_cast<long long>(h->next_id - 1) * static_cast<long long>(OFF_ENTRY) ? 1
                                                                                               : 0;
}

int off_catch_up(IndexHandle *h, long upto) {
  if (!h) return -1;
  if (upto > h->next_id - 1) upto = static_cast<long>(h->next_id - 1);
  char path[PATH_BUF], spath[PATH_BUF];
  if (store_path(h->path, OFF_FILE, path, sizeof path) != 0 ||
      store_path(h->path, STORE_FILE, spath, sizeof spath) != 0)
    return -1;
  PlatStat st;
  if (plat_stat(path, &st) != 0 || st.kind != PLAT_FILE) return 0;
  long long want = static_cast<long long>(upto) * static_cast<long long>(OFF_ENTRY);
  if (st.size >= want || st.size % static_cast<long long>(OFF_ENTRY) != 0) return 0;
  long have = static_cast<long>(st.size / static_cast<long long>(OFF_ENTRY));
  // Lines come in id order (further values aside): the missing ones follow the line of the last
  // entry that names one.
  long long start = 0;
  for (long id = have; id >= 1 && id > have - 64; id--) {
    long long at = 0;
    int r = off_get(h->path, id, &at);
    if (r < 0) return -1;
    if (r == 1) {
      start = at;
      break;
    }
  }
  try {
    std::vector<long long> offs(static_cast<size_t>(upto - have), -1);
    std::vector<char> buf(LINE_BUF);
    FILE *f = plat_fopen(spath, "rb");
    if (!f) return errno == ENOENT ? 0 : -1;
    if (plat_fseek(f, start, SEEK_SET) != 0) {
      plat_fclose(f);
      return -1;
    }
    for (;;) {
      long long pos = plat_ftell(f);
      int r = store_read_line(buf.data(), buf.size(), f);
      if (r == 0) break;
      if (r < 0) continue;
      long id;
      char *ts, *keys, *value;
      if (store_parse(buf.data(), &id, &ts, &keys, &value) != 0) continue;
      if (id > have && id <= upto && offs[static_cast<size_t>(id - have - 1)] < 0)
        offs[static_cast<size_t>(id - have - 1)] = pos;
    }
    bool bad = ferror(f) != 0;
    plat_fclose(f);
    if (bad) return -1;
    return offs.empty() ? 0 : off_append_many(h, offs.data(), offs.size());
  } catch (const std::exception &) {
    return -1;
  }
}

int off_shift(const char *dir, long long after, long long delta) {
  if (!dir) return -1;
  if (delta == 0) return 0;
  char path[PATH_BUF];
  if (store_path(dir, OFF_FILE, path, sizeof path) != 0) return -1;
  FILE *f = plat_fopen(path, "r+b");
  if (!f) return errno == ENOENT ? 0 : -1;
  constexpr size_t kEntries = 4096;
  char *chunk = static_cast<char *>(malloc(kEntries * OFF_ENTRY));
  if (!chunk) {
    fclose(f);
    return -1;
  }
  long long pos = 0;
  int rc = 0;
  for (;;) {
    if (plat_fseek(f, pos, SEEK_SET) != 0) {
      rc = -1;
      break;
    }
    size_t got = fread(chunk, 1, kEntries * OFF_ENTRY, f);
    if (got < kEntries * OFF_ENTRY && ferror(f)) {
      rc = -1;
      break;
    }
    size_t whole = got / OFF_ENTRY;  // a short entry at the end finishes the walk
    bool changed = false;
    for (size_t i = 0; i < whole; i++) {
      char *e = chunk + i * OFF_ENTRY;
      long long v = off_entry_value(e);
      if (v <= 0 || v - 1 <= after) continue;
      long long nv = v - 1 + delta < 0 ? 0 : v + delta;
      char text[OFF_ENTRY + 1];
      entry_text(nv, text);
      memcpy(e, text, OFF_ENTRY);
      changed = true;
    }
    if (changed) {
      if (plat_fseek(f, pos, SEEK_SET) != 0 ||
          plat_fwrite(chunk, whole * OFF_ENTRY, f) != whole * OFF_ENTRY) {
        rc = -1;
        break;
      }
    }
    if (whole < kEntries) break;
    pos += static_cast<long long>(whole * OFF_ENTRY);
  }
  free(chunk);
  if (plat_fclose(f) != 0) rc = -1;
  return rc;
}

// ---- multi ------------------------------------------------------------------------------------

int multi_append(const char *dir, long id) {
  char path[PATH_BUF];
  if (!dir || store_path(dir, MULTI_FILE, path, sizeof path) != 0) return -1;
  char line[32];
  int n = snprintf(line, sizeof line, MULTI_LINE, id);
  if (plat_append(path, line, static_cast<size_t>(n), 1, nullptr) != 0) return -1;
  // Forced with the further-value line it announces (duplicates are harmless, so a line that
  // cannot be forced stays).
  return plat_sync_path(path);
}

int multi_contains(const char *dir, long id) {
  if (!dir) return -1;
  bool missing;
  FILE *f = open_read(dir, MULTI_FILE, &missing);
  if (!f) return missing ? 0 : -1;
  char line[MULTI_READ];
  int rc = 0;
  while (fgets(line, sizeof line, f)) {
    if (num_read(line) == id) {
      rc = 1;
      break;
    }
  }
  fclose(f);
  return rc;
}

// ---- timestamps and hashes --------------------------------------------------------------------

int store_now(char *buf, size_t size) {
  if (!buf || size == 0) return -1;
  buf[0] = '\0';
  long long t = plat_now();
  struct tm tm;
  if (t < 0 || plat_gmtime(t, &tm) != 0) return -1;
  char tmp[64];
  size_t n = strftime(tmp, sizeof tmp, TS_FORMAT, &tm);
  if (n != TS_LEN || size < TS_BUF) return -1;
  memcpy(buf, tmp, TS_BUF);
  return 0;
}

int store_looks_like_ts(const char *s) {
  return s && ts_form_len(s) > 0 ? 1 : 0;
}

int store_ts_next_second(const char *ts, char *buf, size_t size) {
  if (buf && size) buf[0] = '\0';
  if (!ts || !buf || strlen(ts) != TS_LEN || !store_looks_like_ts(ts)) return -1;
  int year = atoi(ts);
  int mon = two(ts + 5), day = two(ts + 8);
  int hour = two(ts + 11), min = two(ts + 14), sec = two(ts + 17);
  if (mon < 1 || mon > 12 || day < 1) return -1;
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (++sec > 59) {
    sec = 0;
    if (++min > 59) {
      min = 0;
      if (++hour > 23) {
        hour = 0;
        bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        int len = kDays[mon - 1] + (mon == 2 && leap ? 1 : 0);
        if (++day > len) {
          day = 1;
          if (++mon > 12) {
            mon = 1;
            year++;
          }
        }
      }
    }
  }
  char tmp[64];
  int n = snprintf(tmp, sizeof tmp, TS_PRINT, year, mon, day, hour, min, sec);
  if (n != static_cast<int>(TS_LEN) || size < TS_BUF) return -1;
  memcpy(buf, tmp, TS_BUF);
  return 0;
}

uint64_t content_hash_update(uint64_t state, const void *data, size_t n) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  for (size_t i = 0; i < n; i++) {
    state ^= p[i];
    state *= CONTENT_HASH_PRIME;
  }
  return state;
}

void content_hash_hex(uint64_t state, char out[17]) {
  snprintf(out, HASH_BUF, HASH_PRINT, static_cast<unsigned long long>(state));
}

void content_hash_bytes(const void *data, size_t n, char out[17]) {
  content_hash_hex(content_hash_update(CONTENT_HASH_BASIS, data, n), out);
}

void content_hash(const char *text, char out[17]) {
  if (!text) text = "";
  content_hash_bytes(text, strlen(text), out);
}
