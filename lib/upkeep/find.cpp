// Text search over record values.

#include "upkeep/find.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/format.h"
#include "base/quote.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "history/tomb.h"

namespace {

// Last LF in [p, p + n); memrchr is a GNU extension the Windows C library lacks.
const char *last_lf(const char *p, size_t n) {
  while (n > 0)
    if (p[--n] == '\n') return p + n;
  return nullptr;
}

// Only ASCII letters fold: bytes of multi-byte characters must match exactly.
inline unsigned char fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

// Whether hay holds the already folded needle (of length n > 0).
bool holds(const char *hay, const std::string &needle) {
  const size_t n = needle.size();
  const unsigned char first = static_cast<unsigned char>(needle[0]);
  for (const char *p = hay; *p; ++p) {
    if (fold(static_cast<unsigned char>(*p)) != first) continue;
    size_t i = 1;
    while (i < n && p[i] &&
           fold(static_cast<unsigned char>(p[i])) == static_cast<unsigned char>(needle[i]))
      ++i;
    if (i == n) return true;
    if (!p[i]) return false;  // the rest of hay is shorter than needle
  }
  return false;
}

struct FindCtx {
  const TombSet *dead;
  const std::string *needle;
  FILE *out;
  int written;
};

int find_line(long id, const char *, const char *, const char *value, void *user) {
  auto *c = static_cast<FindCtx *>(user);
  if (!c->needle->empty() && !holds(value, *c->needle)) return 0;
  if (c->dead->contains(id)) return 0;
  if (plat_fprintf(c->out, oru_fmt::FIND_LINE, id, value) < 0) return -1;
  ++c->written;
  return 0;
}

// The store is read in large blocks and searched as a whole for the needle's first byte (both
// cases, by memchr); only lines where the needle appears are parsed and checked as a walk would
// check them, so the answer is the walk's at close to memory speed.
class BlockSearch {
 public:
  BlockSearch(FindCtx &c) : c_(c), line_(new char[oru_fmt::LINE_BUF]) {}

  // Lines [p, p + n) of the store, starting at store offset base, every one complete (the
  // last may lack its LF only at the end of the file).
  int region(const char *p, size_t n, long long base) {
    // A line over the limit is skipped by a walk with a warning; where a stretch of that
    // length holds no LF, the region is taken line by line.
    for (size_t at = 0; at < n;) {
      size_t win = n - at < oru_fmt::LINE_MAX_LEN ? n - at : oru_fmt::LINE_MAX_LEN;
      const char *nl = last_lf(p + at, win);
      if (!nl) {
        if (n - at >= oru_fmt::LINE_MAX_LEN) return by_line(p, n, base);
        break;
      }
      at = static_cast<size_t>(nl - p) + 1;
    }
    const std::string &nd = *c_.needle;
    const unsigned char first = static_cast<unsigned char>(nd[0]);
    const unsigned char upper = (first >= 'a' && first <= 'z') ? first - 32 : first;
    const char *end = p + n;
    const char *lo = p, *up = p;  // next candidate of each case, searched lazily
    const char *cur = p;
    bool lo_done = false, up_done = first == upper;
    const char *nlo = nullptr, *nup = nullptr;
    while (cur < end) {
      if (!lo_done && (!nlo || nlo < cur)) {
        lo = cur;
        nlo = static_cast<const char *>(memchr(lo, first, static_cast<size_t>(end - lo)));
        if (!nlo) lo_done = true;
      }
      if (!up_done && (!nup || nup < cur)) {
        up = cur;
        nup = static_cast<const char *>(memchr(up, upper, static_cast<size_t>(end - up)));
        if (!nup) up_done = true;
      }
      const char *cand = nullptr;
      if (!lo_done) cand = nlo;
      if (!up_done && (!cand || nup < cand)) cand = nup;
      if (!cand) break;
      size_t k = 1;
      while (k < nd.size() && cand + k < end &&
             fold(static_cast<unsigned char>(cand[k])) == static_cast<unsigned char>(nd[k]))
        ++k;
      if (k < nd.size()) {
        cur = cand + 1;
        continue;
      }
      // The needle is on this line: check it as a walk would.
      const char *ls = cand;
      while (ls > p && ls[-1] != '\n') --ls;
      const char *le =
          static_cast<const char *>(memchr(cand, '\n', static_cast<size_t>(end - cand)));
      le = le ? le + 1 : end;
      if (line(ls, static_cast<size_t>(le - ls)) != 0) return -1;
      cur = le;
    }
    return 0;
  }

 private:
  int by_line(const char *p, size_t n, long long base) {
    size_t at = 0;
    while (at < n) {
      const char *nl = static_cast<const char *>(memchr(p + at, '\n', n - at));
      size_t len = nl ? static_cast<size_t>(nl - (p + at)) + 1 : n - at;
      if (len > oru_fmt::LINE_MAX_LEN)
        log_printf(oru_fmt::MSG_LONG_STORE_LINE, base + static_cast<long long>(at),
                   static_cast<int>(oru_fmt::LINE_MAX_LEN));
      else if (line(p + at, len) != 0)
        return -1;
      at += len;
    }
    return 0;
  }

  int line(const char *p, size_t len) {
    memcpy(line_.get(), p, len);
    line_[len] = '\0';
    long id;
    char *ts, *keys, *value;
    if (store_parse(line_.get(), &id, &ts, &keys, &value) != 0) return 0;
    return find_line(id, ts, keys, value, &c_);
  }

  FindCtx &c_;
  std::unique_ptr<char[]> line_;
};

// Every line of the store through the block search. 0, or -1 when the store cannot be read.
int search_store(const char *dir, FindCtx &c) {
  char path[oru_fmt::PATH_BUF];
  if (store_path(dir, oru_fmt::STORE_FILE, path, sizeof path) != 0) return -1;
  FILE *f = plat_fopen(path, "rb");
  if (!f) return errno == ENOENT ? 0 : -1;
  constexpr size_t kChunk = 1 << 20;
  std::unique_ptr<char[]> buf(new char[kChunk + oru_fmt::LINE_BUF]);
  BlockSearch bs(c);
  size_t have = 0;
  long long base = 0;     // store offset of buf[0]
  bool skipping = false;  // inside a line already known to be over-long
  long long skip_at = 0;
  int rc = 0;
  for (;;) {
    const long long read = plat_fread(buf.get() + have, kChunk, f);
    if (read < 0) {  // a failing disk is never taken for the end of the store
      log_printf(oru_fmt::MSG_STORE_UNREADABLE, quote_text(path, oru_fmt::PATH_MAX_LEN).c_str(),
                 strerror(errno));
      rc = -1;
      break;
    }
    const size_t got = static_cast<size_t>(read);
    bool eof = got < kChunk;
    size_t start = have;
    have += got;
    size_t from = 0;
    if (skipping) {
      const char *nl = static_cast<const char *>(memchr(buf.get() + start, '\n', got));
      if (!nl && !eof) {
        have = 0;
        base += static_cast<long long>(start + got);
        continue;
      }
      if (!nl) break;  // a last line cut short: no record, nothing to warn about
      log_printf(oru_fmt::MSG_LONG_STORE_LINE, skip_at, static_cast<int>(oru_fmt::LINE_MAX_LEN));
      skipping = false;
      from = nl ? static_cast<size_t>(nl - buf.get()) + 1 : have;
    }
    // Up to the last LF; at the end, what follows it is a last line cut short: no record.
    const char *lastnl = have > from ? last_lf(buf.get() + from, have - from) : nullptr;
    size_t upto = lastnl ? static_cast<size_t>(lastnl - buf.get()) + 1 : from;
    if (upto > from &&
        bs.region(buf.get() + from, upto - from, base + static_cast<long long>(from)) != 0) {
      rc = -1;
      break;
    }
    if (eof) break;
    size_t rest = have - upto;
    if (rest >= oru_fmt::LINE_MAX_LEN) {
      skipping = true;
      skip_at = base + static_cast<long long>(upto);
      base += static_cast<long long>(have);
      have = 0;
    } else {
      memmove(buf.get(), buf.get() + upto, rest);
      base += static_cast<long long>(upto);
      have = rest;
    }
  }
  fclose(f);
  return rc;
}

}  // namespace

int oru_find(IndexHandle *h, const char *text, FILE *out) {
  if (!h || !text || !out) return -1;
  TombSet dead;
  if (dead.load(h->path) != 0) return -1;
  std::string needle(text);
  for (char &ch : needle) ch = static_cast<char>(fold(static_cast<unsigned char>(ch)));
  FindCtx c{&dead, &needle, out, 0};
  if (needle.empty()) {
    if (store_each_record(h->path, find_line, &c) != 0) return -1;
    return c.written;
  }
  try {
    if (search_store(h->path, c) != 0) return -1;
  } catch (const std::bad_alloc &) {
    return -1;
  }
  return c.written;
}
