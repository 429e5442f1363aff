// Queries: key queries with paging, records by id, keys and tags, the
// timeline and the dump. No lock is taken; deleted records are hidden
// through one tombstone set per query, so that a query over many records
// reads the tombstone file once.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <queue>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/num.h"
#include "base/key.h"
#include "history/kfile.h"
#include "engine/oru.h"
#include "engine/oru_impl.h"
#include "platform/platform.h"
#include "store/post.h"
#include "history/tomb.h"

using namespace oru_fmt;

namespace {

// Bytes of a posting list read at a time, on the stack (a listing counts every list).
constexpr size_t kListChunk = 32768;

// The LF bytes among n. Byte-wide counters in a small array, summed every 255 rounds before
// they can overflow: a loop the compiler turns into vector compares.
long count_lf_bytes(const char *p, size_t n) {
  constexpr size_t kLanes = 16, kRounds = 255;
  long total = 0;
  size_t i = 0;
  while (i < n) {
    size_t m = n - i < kLanes * kRounds ? n - i : kLanes * kRounds;
    unsigned char lanes[kLanes] = {};
    size_t j = 0;
    for (; j + kLanes <= m; j += kLanes)
      for (size_t k = 0; k < kLanes; k++) lanes[k] += p[i + j + k] == '\n';
    for (size_t k = 0; k < kLanes; k++) total += lanes[k];
    for (; j < m; j++) total += p[i + j] == '\n';
    i += m;
  }
  return total;
}

// The LFs of an open list up to its end (or a read error). A regular file that gives fewer bytes
// than asked for has ended (or fails next, which ends the count as well): no further read is
// needed to find its end, and most lists fit one read.
long count_lfs(int fd, bool regular) {
  char buf[kListChunk];
  long n = 0;
  long long at = 0, got;
  while ((got = plat_pread(fd, buf, sizeof buf, at)) > 0) {
    n += count_lf_bytes(buf, (size_t)got);
    at += got;
    if (regular && got < (long long)sizeof buf) break;
  }
  return n;
}

// The live lines of an open list as fgets into POST_READ bytes takes them: a line longer than
// POST_READ - 1 bytes comes in pieces and only a piece at a line start counts; a NUL inside a
// piece ends its text, so the next piece is not at a line start. A counted piece begins with
// 1 to 18 digits after blanks, and the id they give is not deleted. A last line without its LF
// (a write cut short) is no id. A read error ends the count and drops the piece it cut.
long count_live(int fd, const TombSet &dead) {
  constexpr size_t kPiece = POST_READ - 1;
  constexpr size_t kSafeDigits = std::numeric_limits<long>::digits10;
  static_assert(kSafeDigits <= 18 && kSafeDigits < kPiece, "a digits line is counted whole");
  char buf[kListChunk];
  size_t have = 0;
  long long at = 0;
  bool at_start = true, end = false;
  long n = 0;
  while (!end) {
    long long got = plat_pread(fd, buf + have, sizeof buf - have, at);
    if (got > 0) {
      have += (size_t)got;
      at += got;
    } else {
      end = true;
    }
    size_t pos = 0;
    while (pos < have) {
      const char *p = buf + pos;
      size_t avail = have - pos;
      if (at_start) {
        // The usual line, digits and its LF, is a piece of its own; the digits are the
        // number atol reads as long as they cannot overflow a long.
        size_t d = 0;
        long v = 0;
        while (d < avail && d < kSafeDigits && p[d] >= '0' && p[d] <= '9')
          v = v * 10 + (p[d++] - '0');
        if (d > 0 && d < avail && p[d] == '\n') {
          if (!dead.contains(v)) ++n;
          pos += d + 1;
          continue;
        }
      }
      const char *nl = (const char *)memchr(p, '\n', avail < kPiece ? avail : kPiece);
      size_t len;
      if (nl)
        len = (size_t)(nl - p) + 1;
      else if (avail >= kPiece)
        len = kPiece;
      else
        break;  // the rest comes with the next read; at the end, a last line without its LF
                // was cut short and is no id
      bool nul = memchr(p, '\0', len) != nullptr;
      if (at_start) {
        char line[POST_READ];
        memcpy(line, p, len);
        line[len] = '\0';
        const char *q = line;
        while (*q == ' ' || *q == '\t') ++q;
        size_t digits = 0;
        while (q[digits] >= '0' && q[digits] <= '9') ++digits;
        if (digits > 0 && digits <= 18 && !dead.contains(num_id(line))) ++n;
      }
      at_start = !nul && p[len - 1] == '\n';
      pos += len;
    }
    memmove(buf, buf + pos, have - pos);
    have -= pos;
  }
  return n;
}

// count_list on an open list, which it closes; regular: the list is known to be a regular file.
long count_open_list(int fd, const TombSet *dead, bool regular) {
  long n = dead ? count_live(fd, *dead) : count_lfs(fd, regular);
  (void)plat_close_counted(fd);
  return n;
}

}  // namespace

namespace oru_impl {

long count_list(const char *path, const TombSet *dead) {
  int fd = plat_open_read(path, nullptr);
  if (fd < 0) return plat_kind(path) == PLAT_MISSING ? 0 : -1;
  return count_open_list(fd, dead, false);
}

int visible_keys(const KfileSet &ktombs, long id, const char *keys, char *out, size_t size) {
  if (!out || size == 0) return -1;
  out[0] = '\0';
  if (!keys) return 0;
  if (strlen(keys) > KEYS_MAX_LEN) return -1;
  size_t used = 0;
  for (std::string_view k : oru_impl::split_keys(keys)) {
    std::string key(k);
    int c = ktombs.contains(id, key.c_str());
    if (c < 0) return -1;
    if (c == 1) continue;
    size_t need = key.size() + (used ? 1 : 0);
    if (used + need > KEYS_MAX_LEN || used + need >= size) break;
    if (used) out[used++] = ' ';
    memcpy(out + used, key.data(), key.size());
    used += key.size();
    out[used] = '\0';
  }
  return 0;
}

}  // namespace oru_impl

namespace {

// ---- key queries ----------------------------------------------------------------------

int merge_with(const TombSet &dead, PostCursor *cur, int n, int any, oru_id_fn cb, void *user) {
  long last = 0;
  bool have_last = false;
  for (;;) {
    long m = 0;
    bool any_has = false, all_has = true;
    for (int i = 0; i < n; ++i) {
      if (!cur[i].has) {
        all_has = false;
        continue;
      }
      if (!any_has || cur[i].id < m) m = cur[i].id;
      any_has = true;
    }
    if (!any_has) return 0;
    // Once one list is exhausted nothing more can be under all the keys.
    if (!any && !all_has) return 0;
    if (!(have_last && m == last)) {
      bool qualifies = true;
      if (!any)
        for (int i = 0; i < n; ++i)
          if (cur[i].id != m) qualifies = false;
      if (qualifies) {
        if (!dead.contains(m)) {
          int r = cb(m, user);
          if (r != 0) return r;
        }
        last = m;
        have_last = true;
      }
    }
    for (int i = 0; i < n; ++i)
      if (cur[i].has && cur[i].id == m) post_next(&cur[i]);
  }
}

struct PageState {
  long after;
  int limit;
  int delivered = 0;
  oru_id_fn cb;
  void *user;
};

int page_cb(long id, void *user) {
  auto *st = static_cast<PageState *>(user);
  if (id <= st->after) return 0;
  int r = st->cb(id, st->user);
  if (r != 0) return r;
  return ++st->delivered >= st->limit ? 1 : 0;
}

// ---- records by id --------------------------------------------------------------------

struct AllLines {
  long id;
  oru_value_fn cb;
  void *user;
};

int all_lines_cb(long id, const char *, const char *, const char *value, void *user) {
  auto *st = static_cast<AllLines *>(user);
  if (id != st->id) return 0;
  return st->cb(id, value, st->user);
}

// ---- tags and keys --------------------------------------------------------------------

struct TagEntry {
  std::string name;
  long count;
};

struct ListState {
  const char *idx;
  const TombSet *dead;  // null: plain line counts
  bool need_count;      // false: names only (no tombstones, oru_keys)
  std::vector<TagEntry> *out;
  PlatDir *dir = nullptr;  // the prefix folder being listed, when it could be held open
  std::string folder{};    // its path and "/", for opening by path otherwise
  std::string prefix{};    // its name
  const char *index = nullptr;
  int err = 0;
};

// The encoded key of a shortened list name, told by its first record's keys; the decoded head
// when no record tells.
std::string shortened_key(const ListState *st, const char *name, const char *head) {
  std::string path = st->folder + name;
  FILE *f = plat_fopen(path.c_str(), "rb");
  if (!f) return head;
  char line[POST_READ];
  long id = 0;
  while (id <= 0 && fgets(line, sizeof line, f)) id = num_id(line);
  fclose(f);
  long long off = 0;
  struct Want {
    const ListState *st;
    const char *name;
    std::string key;
  } want{st, name, head};
  if (id <= 0 || off_get(st->index, id, &off) != 1) return head;
  (void)store_record_at(
      st->index, id, off,
      [](long, const char *, const char *keys, const char *, void *user) {
        auto *w = static_cast<Want *>(user);
        for (std::string_view k : oru_impl::split_keys(keys)) {
          char enc[KEY_ENC_BUF], folder[KEY_FOLDER_BUF], file[KEY_NAME_BUF];
          std::string key(k);
          if (key_encode(key.c_str(), enc, sizeof enc) != 0 ||
              key_file(enc, folder, sizeof folder, file, sizeof file) != 1)
            continue;
          if (w->st->prefix == folder && strcmp(file, w->name) == 0) w->key = enc;
        }
        return 0;
      },
      &want);
  return want.key;
}

int list_file_cb(const char *name, int kind, void *user) {
  auto *st = static_cast<ListState *>(user);
  if (name[0] == '.' || kind == PLAT_DIR) return 0;
  long count = 1;
  if (st->need_count) {
    int fd;
    if (st->dir) {
      fd = plat_open_read_at(st->dir, name, nullptr);
    } else {
      size_t keep = st->folder.size();
      st->folder += name;
      fd = plat_open_read(st->folder.c_str(), nullptr);
      st->folder.resize(keep);
    }
    // An unreadable list (missing by now, or failing) has nothing to show.
    count = fd < 0 ? 0 : count_open_list(fd, st->dead, kind == PLAT_FILE);
  }
  if (count == 0) return 0;
  if (st->out->size() >= TAGS_MAX) {
    st->err = -1;
    return -1;
  }
  // The list's name tells its key (see key_file); a name of no known form is shown as it is.
  char enc[KEY_ENC_BUF];
  int form = key_unfile(st->prefix.c_str(), name, enc, sizeof enc);
  std::string key = form == 0 || form == 2 ? std::string(enc)
                    : form == 1            ? shortened_key(st, name, enc)
                                           : std::string(name);
  st->out->push_back(TagEntry{std::move(key), count});
  return 0;
}

int list_prefix_cb(const char *name, int kind, void *user) {
  auto *st = static_cast<ListState *>(user);
  if (name[0] == '.' || kind != PLAT_DIR) return 0;
  std::string path = std::string(st->idx) + "/" + name;
  st->folder = path + "/";
  st->prefix = name;
  st->dir = st->need_count ? plat_dir_open(path.c_str()) : nullptr;
  int r = plat_list_dir(path.c_str(), list_file_cb, st);
  plat_dir_close(st->dir);
  st->dir = nullptr;
  return r < 0 ? -1 : 0;
}

// Every posting list under idx/ with its count. 1 when idx/ is missing, 0,
// or -1 (too many lists, unreadable folder, tombstones unreadable).
int collect_lists(IndexHandle *h, bool counts, std::vector<TagEntry> &out) {
  char idx[PATH_BUF];
  if (store_path(h->path, IDX_DIR, idx, sizeof idx) != 0) return -1;
  if (plat_kind(idx) != PLAT_DIR) return 1;
  int active = tomb_active(h->path);  // an error counts as tombstones present
  TombSet dead;
  if (active != 0 && dead.load(h->path) != 0) return -1;
  ListState st{idx, active != 0 ? &dead : nullptr, counts || active != 0, &out};
  st.index = h->path;
  int r = plat_list_dir(idx, list_prefix_cb, &st);
  if (st.err != 0 || r < 0) return -1;
  return 0;
}

// ---- timeline -------------------------------------------------------------------------

struct Bounds {
  const char *from;
  const char *to;
  bool within(const char *ts) const {
    bool lo = from && from[0], hi = to && to[0];
    if (!lo && !hi) return true;
    if (!ts || !ts[0]) return false;
    std::string date(ts, strnlen(ts, DATE_LEN));
    if (lo && date < from) return false;
    if (hi && date > to) return false;
    return true;
  }
};

struct Line {
  bool found = false;
  std::string ts, keys, value;
};

int grab_line(long, const char *ts, const char *keys, const char *value, void *user) {
  auto *ln = static_cast<Line *>(user);
  ln->found = true;
  ln->ts = ts;
  ln->keys = keys;
  ln->value = value;
  return 0;
}

struct SeekOne {
  long id;
  Line *line;
};

int tl_seek_one(long id, const char *ts, const char *keys, const char *value, void *user) {
  auto *st = static_cast<SeekOne *>(user);
  if (id != st->id) return 0;
  grab_line(id, ts, keys, value, st->line);
  return 1;
}

// The line at off when it is id's, else id's first line by a walk.
// 1 found, 0 not, -1 error.
int read_record(IndexHandle *h, long id, long long off, Line &ln) {
  ln.found = false;
  if (off >= 0) {
    int r = store_record_at(h->path, id, off, grab_line, &ln);
    if (r < 0) return -1;
    if (r == 1 && ln.found) return 1;
  }
  ln.found = false;
  SeekOne st{id, &ln};
  if (store_each_record(h->path, tl_seek_one, &st) < 0) return -1;
  return ln.found ? 1 : 0;
}

// Reads "off" entries and store lines for many ids through two descriptors opened once and read
// in large blocks, where off_get and store_record_at would open both files for every record. Its
// answers are theirs.
class RecordReader {
 public:
  explicit RecordReader(const char *dir) : dir_(dir) {}
  ~RecordReader() {
    if (off_ >= 0) plat_close(off_);
    if (store_ >= 0) plat_close(store_);
  }
  RecordReader(const RecordReader &) = delete;
  RecordReader &operator=(const RecordReader &) = delete;

  // store_load_next_id, keeping "store" open and its last bytes as the first block: the newest
  // lines are then read once.
  int load_next_id(IndexHandle *h) {
    grow(kStoreBlock + kLineGuess);
    StoreEnd end;
    end.buf = blk_.get();
    end.cap = blk_cap_;
    int rc = store_load_next_id_end(h, &end);
    if (end.fd >= 0) {
      store_ = end.fd;
      store_tried_ = true;
      blk_base_ = end.base;
      blk_len_ = end.len;
      // The file may have grown past the bytes read: its end is known only from a short read.
      blk_eof_ = false;
      mark_read();
    }
    return rc;
  }

  // As off_get: 1 with *out, 0 for no usable entry, -1 when "off" cannot be opened.
  int off(long id, long long *out) {
    if (id <= 0) return 0;
    if (!off_tried_) {
      off_tried_ = true;
      char path[PATH_BUF];
      if (store_path(dir_, OFF_FILE, path, sizeof path) != 0) return -1;
      off_ = plat_open_read(path, nullptr);
      if (off_ < 0 && plat_kind(path) != PLAT_MISSING) off_err_ = true;
    }
    if (off_err_) return -1;
    if (off_ < 0) return 0;
    long long pos = (long long)(id - 1) * (long long)OFF_ENTRY;
    if (pos < off_base_ || pos + (long long)OFF_ENTRY > off_base_ + (long long)off_len_) {
      // Ids are asked for in descending order: read the block that ends with this one.
      long long want = (long long)kOffBlock * (long long)OFF_ENTRY;
      long long base = pos + (long long)OFF_ENTRY - want;
      if (base < 0) base = 0;
      off_len_ = 0;
      off_base_ = base;
      long long got = plat_pread_full(off_, off_buf_, (size_t)want, base);
      if (got <= 0) return 0;
      off_len_ = (size_t)got;
      if (pos + (long long)OFF_ENTRY > off_base_ + (long long)off_len_) return 0;
    }
    long long v = off_entry_value(off_buf_ + (pos - off_base_));
    if (v <= 0) return 0;
    *out = v - 1;
    return 1;
  }

  // As store_record_at: 1 with the fields (valid until the next call) when the line at off
  // is complete, parses and is id's, else 0; -1 when "store" cannot be opened.
  int fields_at(long id, long long off, char **ts, char **keys, char **value) {
    if (!store_tried_) {
      store_tried_ = true;
      char path[PATH_BUF];
      if (store_path(dir_, STORE_FILE, path, sizeof path) == 0)
        store_ = plat_open_read(path, nullptr);
    }
    if (store_ < 0) return -1;
    if (off < 0) return 0;
    size_t at, len;
    if (!line_in_block(off, &at, &len)) return 0;
    char *line;
    long got;
    int r;
    if (blk_[at + len - 1] == '\n') {
      // Parsed where it lies: each line is read once, and its LF is what a parse drops.
      line = blk_.get() + at;
      if (blk_nul_free_ && at + len <= blk_clean_) {
        // No NUL in the bytes read, nor yet written here: its length is known.
        r = store_parse_len(line, len, &got, ts, keys, value);
      } else {
        line[len - 1] = '\0';
        r = store_parse(line, &got, ts, keys, value);
      }
      if (at < blk_clean_) blk_clean_ = at;
    } else {
      line_.assign(blk_.get() + at, len);
      line = line_.data();
      r = store_parse(line, &got, ts, keys, value);
    }
    if (r != 0 || got != id) {
      // Left as found, should the line be asked for again.
      if (line != line_.data()) blk_base_ = -1, blk_len_ = 0;
      return 0;
    }
    return 1;
  }

  // As store_record_at into ln.
  int record_at(long id, long long off, Line &ln) {
    ln.found = false;
    char *ts, *keys, *value;
    int r = fields_at(id, off, &ts, &keys, &value);
    if (r == 1) grab_line(id, ts, keys, value, &ln);
    return r;
  }

 private:
  static constexpr size_t kOffBlock = 1024;       // entries per read of "off"
  static constexpr size_t kStoreBlock = 1 << 16;  // store bytes read before a line
  static constexpr size_t kLineGuess = 4096;      // and after its start

  // Room for want bytes in the block; what it held is not kept (nor zero-filled).
  void grow(size_t want) {
    if (want <= blk_cap_) return;
    blk_base_ = -1;
    blk_len_ = 0;
    blk_cap_ = 0;
    blk_.reset(new char[want]);
    blk_cap_ = want;
  }

  // The line at off within the block (read as needed): its start and length with the LF.
  // false when it is not complete (as store_read_line would say) or cannot be read.
  bool line_in_block(long long off, size_t *at, size_t *len) {
    for (int pass = 0; pass < 3; pass++) {
      if (off >= blk_base_ && off < blk_base_ + (long long)blk_len_) {
        size_t from = (size_t)(off - blk_base_);
        const char *p = blk_.get() + from;
        size_t rest = blk_len_ - from;
        const char *nl = (const char *)memchr(p, '\n', rest);
        size_t n = nl ? (size_t)(nl - p) + 1 : rest;
        bool complete = nl || blk_eof_;
        if (complete || rest >= LINE_MAX_LEN) {
          if (!complete || n > LINE_MAX_LEN) return false;
          *at = from;
          *len = n;
          return true;
        }
      }
      if (pass == 2) break;
      // First the lines before this one (a walk goes downwards) and a short stretch
      // after; a line that does not end within it is read again from its start.
      long long base = off;
      size_t want = LINE_BUF;
      if (pass == 0) {
        base = off - (long long)kStoreBlock;
        if (base < 0) base = 0;
        want = (size_t)(off - base) + kLineGuess;
      }
      blk_len_ = 0;
      grow(want);
      blk_base_ = base;
      long long got = plat_pread_full(store_, blk_.get(), want, base);
      if (got < 0) got = 0;
      blk_len_ = (size_t)got;
      blk_eof_ = blk_len_ < want;
      mark_read();
    }
    return false;
  }

  // A block just read: whether it holds a NUL, and that none of it has been written yet.
  void mark_read() {
    blk_nul_free_ = memchr(blk_.get(), '\0', blk_len_) == nullptr;
    blk_clean_ = blk_len_;
  }

  const char *dir_;
  bool off_tried_ = false, off_err_ = false, store_tried_ = false;
  int off_ = -1, store_ = -1;
  char off_buf_[kOffBlock * OFF_ENTRY];
  long long off_base_ = 0;
  size_t off_len_ = 0;
  std::unique_ptr<char[]> blk_;
  size_t blk_cap_ = 0;
  long long blk_base_ = 0;
  size_t blk_len_ = 0;
  bool blk_eof_ = false;
  bool blk_nul_free_ = false;  // no NUL among the bytes as read
  size_t blk_clean_ = 0;       // bytes below this are as read (parses write NULs above)
  std::string line_;
};

// read_record through a RecordReader.
int read_record(IndexHandle *h, RecordReader &rd, long id, long long off, Line &ln) {
  ln.found = false;
  if (off >= 0) {
    int r = rd.record_at(id, off, ln);
    if (r < 0) return -1;
    if (r == 1 && ln.found) return 1;
  }
  return read_record(h, id, -1, ln);
}

struct Timeline {
  IndexHandle *h;
  bool have_kt;
  KfileSet *ktombs;
  oru_timeline_fn cb;
  void *user;
  std::string visible;
};

int deliver(Timeline &tl, long id, const char *ts, const char *keys, const char *value) {
  if (tl.have_kt) {
    if (tl.visible.size() < KEYS_BUF) tl.visible.assign(KEYS_BUF, '\0');
    if (oru_impl::visible_keys(*tl.ktombs, id, keys, tl.visible.data(), KEYS_BUF) != 0) return -1;
    keys = tl.visible.data();
  }
  (void)tl.cb(id, ts, keys, value, tl.user);
  return 0;
}

int deliver(Timeline &tl, long id, const Line &ln) {
  const char *keys = ln.keys.c_str();
  if (tl.have_kt) {
    if (tl.visible.size() < KEYS_BUF) tl.visible.assign(KEYS_BUF, '\0');
    if (oru_impl::visible_keys(*tl.ktombs, id, keys, tl.visible.data(), KEYS_BUF) != 0) return -1;
    keys = tl.visible.data();
  }
  (void)tl.cb(id, ln.ts.c_str(), keys, ln.value.c_str(), tl.user);
  return 0;
}

struct Candidates {
  long long bound;  // ids below it
  Bounds bounds;
  const TombSet *dead;
  size_t count;
  // min-heap of (id, offset) holding the largest ids seen so far
  std::priority_queue<std::pair<long, long long>, std::vector<std::pair<long, long long>>,
                      std::greater<std::pair<long, long long>>>
      heap;
  std::unordered_set<long> held;
  long highest = 0;  // highest id of any line so far
};

int candidate_cb(long id, long long off, const char *ts, const char *, const char *, void *user) {
  auto *st = static_cast<Candidates *>(user);
  // A record is placed by its first line. A line whose id is not above every id before it
  // is a further value added later (its own time), as compaction reads the store too.
  if (id <= st->highest) return 0;
  st->highest = id;
  if (id >= st->bound || !st->bounds.within(ts) || st->dead->contains(id)) return 0;
  if (st->held.count(id)) return 0;
  if (st->heap.size() < st->count) {
    st->heap.emplace(id, off);
    st->held.insert(id);
  } else if (id > st->heap.top().first) {
    st->held.erase(st->heap.top().first);
    st->heap.pop();
    st->heap.emplace(id, off);
    st->held.insert(id);
  }
  return 0;
}

// ---- dump -----------------------------------------------------------------------------

struct Dump {
  FILE *out;
  const TombSet *dead;
  bool have_kt;
  const KfileSet *ktombs;
  std::string visible;
  int err = 0;
};

int dump_cb(long id, const char *, const char *keys, const char *value, void *user) {
  auto *st = static_cast<Dump *>(user);
  if (st->dead->contains(id)) return 0;
  if (st->have_kt) {
    st->visible.assign(KEYS_BUF, '\0');
    if (oru_impl::visible_keys(*st->ktombs, id, keys, st->visible.data(), KEYS_BUF) != 0) return -1;
    keys = st->visible.c_str();
  }
  int w = keys[0] ? plat_fprintf(st->out, DUMP_LINE, keys, value)
                  : plat_fprintf(st->out, DUMP_LINE_NOKEYS, value);
  if (w != 0) {
    st->err = -1;
    return -1;
  }
  return 0;
}

}  // namespace

// ---- key queries ----------------------------------------------------------------------------

int merge_run(const char *dir, PostCursor *cursors, int n, int any, oru_id_fn cb, void *user) {
  if (n <= 0 || !cursors || !cb) return 0;
  TombSet dead;
  if (dead.load(dir) != 0) return -1;
  return merge_with(dead, cursors, n, any, cb, user);
}

int oru_get(IndexHandle *h, const char *const *keys, int nkeys, int any, oru_id_fn cb, void *user) {
  if (!h || !keys || !cb || nkeys <= 0) return 0;
  if (nkeys > QUERY_MAX_KEYS) nkeys = QUERY_MAX_KEYS;
  PostCursor cur[QUERY_MAX_KEYS];
  for (int i = 0; i < nkeys; ++i) {
    if (post_open(h->path, keys[i] ? keys[i] : "", &cur[i]) != 0) {
      for (int j = 0; j < i; ++j) post_close(&cur[j]);
      return -1;
    }
  }
  // A key without a list leaves nothing under all the keys.
  int r = 0;
  bool missing = false;
  for (int i = 0; i < nkeys; ++i)
    if (!cur[i].has) missing = true;
  if (any || !missing) r = merge_run(h->path, cur, nkeys, any, cb, user);
  for (int i = 0; i < nkeys; ++i) post_close(&cur[i]);
  return r;
}

int oru_get_page(IndexHandle *h, const char *const *keys, int nkeys, int any, long after, int limit,
                 oru_id_fn cb, void *user) {
  if (limit <= 0) return oru_get(h, keys, nkeys, any, cb, user);
  if (!cb) return 0;
  PageState st{after, limit, 0, cb, user};
  int r = oru_get(h, keys, nkeys, any, page_cb, &st);
  return r > 0 ? 0 : r;
}

// ---- records by id ----------------------------------------------------------------------------

int oru_record(IndexHandle *h, long id, oru_value_fn cb, void *user) {
  if (!h || !cb) return 0;
  if (multi_contains(h->path, id) == 0) {
    long long off = 0;
    if (off_get(h->path, id, &off) == 1 && store_value_at(h, id, off, cb, user) == 1) {
      h->cursor_off = off;
      h->cursor_id = id;
      return 0;
    }
    if (store_value_seq(h, id, cb, user) == 1) return 0;
  }
  AllLines st{id, cb, user};
  (void)store_each_record(h->path, all_lines_cb, &st);
  return 0;
}

struct OruRecords::State {
  IndexHandle *h;
  int multi = -2;               // -2 not read yet, -1 unreadable (every record is walked), 0 read
  std::vector<long> multi_ids;  // ascending
  bool off_tried = false, off_err = false, store_tried = false;
  int off_fd = -1, store_fd = -1;
  static constexpr size_t kOffBlock = 512;  // entries per read of "off", from the id asked
  char off_buf[kOffBlock * OFF_ENTRY];
  long long off_base = 0;
  size_t off_len = 0;
  std::unique_ptr<char[]> line{new char[LINE_BUF + 1]};

  // As multi_contains: 1, 0, or -1 when "multi" cannot be read.
  int in_multi(long id) {
    if (multi == -2) {
      multi = 0;
      char path[PATH_BUF];
      if (store_path(h->path, MULTI_FILE, path, sizeof path) != 0) {
        multi = -1;
      } else if (FILE *f = plat_fopen(path, "rb")) {
        // Read as multi_contains reads it: MULTI_READ bytes at a time, each as num_read.
        char buf[MULTI_READ];
        while (fgets(buf, sizeof buf, f)) multi_ids.push_back(num_id(buf));
        fclose(f);
        std::sort(multi_ids.begin(), multi_ids.end());
      } else if (plat_kind(path) != PLAT_MISSING) {
        multi = -1;
      }
    }
    if (multi < 0) return -1;
    return std::binary_search(multi_ids.begin(), multi_ids.end(), id) ? 1 : 0;
  }

  // As off_get.
  int off_at(long id, long long *out) {
    if (id <= 0) return 0;
    if (!off_tried) {
      off_tried = true;
      char path[PATH_BUF];
      int missing = 0;
      if (store_path(h->path, OFF_FILE, path, sizeof path) != 0) return -1;
      off_fd = plat_open_read(path, &missing);
      if (off_fd < 0 && !missing) off_err = true;
    }
    if (off_err) return -1;
    if (off_fd < 0) return 0;
    long long pos = (long long)(id - 1) * (long long)OFF_ENTRY;
    if (pos < off_base || pos + (long long)OFF_ENTRY > off_base + (long long)off_len) {
      // Ids come ascending: the block that starts with this one.
      off_base = pos;
      off_len = 0;
      long long got = plat_pread_full(off_fd, off_buf, sizeof off_buf, pos);
      if (got < (long long)OFF_ENTRY) return 0;
      off_len = (size_t)got;
    }
    long long v = off_entry_value(off_buf + (pos - off_base));
    if (v <= 0) return 0;
    *out = v - 1;
    return 1;
  }

  // As store_value_at: 1 when the line at off is complete, parses and is id's (then called
  // back), 0 when not, -1 when "store" cannot be opened.
  int value_at(long id, long long off, oru_value_fn cb, void *user) {
    if (!store_tried) {
      store_tried = true;
      char path[PATH_BUF];
      if (store_path(h->path, STORE_FILE, path, sizeof path) == 0)
        store_fd = plat_open_read(path, nullptr);
    }
    if (store_fd < 0) return -1;
    if (off < 0) return 0;
    // A short read first (most lines are short), the rest of a longer line after it; as
    // store_read_line, a line is complete when it ends in LF (a last line without it was cut
    // short and is no record).
    char *buf = line.get();
    size_t want = 1024, have = 0;
    const char *nl = nullptr;
    bool eof = false;
    while (!nl && !eof) {
      long long got = plat_pread_full(store_fd, buf + have, want - have, off + (long long)have);
      if (got < 0) return 0;
      size_t start = have;
      have += (size_t)got;
      eof = have < want;
      nl = (const char *)memchr(buf + start, '\n', have - start);
      if (!nl && !eof) {
        if (want == LINE_BUF - 1) return 0;  // longer than a line may be
        want = LINE_BUF - 1;
      }
    }
    if (!nl) return 0;
    size_t len = (size_t)(nl - buf) + 1;
    buf[len] = '\0';
    long got;
    char *value;
    if (store_parse(buf, &got, nullptr, nullptr, &value) != 0 || got != id) return 0;
    (void)cb(id, value, user);
    return 1;
  }
};

OruRecords::OruRecords(IndexHandle *h) : s_(std::make_unique<State>()) {
  s_->h = h;
}

OruRecords::~OruRecords() {
  if (s_->off_fd >= 0) plat_close(s_->off_fd);
  if (s_->store_fd >= 0) plat_close(s_->store_fd);
}

int OruRecords::record(long id, oru_value_fn cb, void *user) {
  IndexHandle *h = s_->h;
  if (!h || !cb) return 0;
  if (s_->in_multi(id) == 0) {
    long long off = 0;
    if (s_->off_at(id, &off) == 1 && s_->value_at(id, off, cb, user) == 1) {
      h->cursor_off = off;
      h->cursor_id = id;
      return 0;
    }
    if (store_value_seq(h, id, cb, user) == 1) return 0;
  }
  AllLines st{id, cb, user};
  (void)store_each_record(h->path, all_lines_cb, &st);
  return 0;
}

// ---- keys and tags ----------------------------------------------------------------------------

int oru_keys(IndexHandle *h, oru_name_fn cb, void *user) {
  if (!h || !cb) return 0;
  try {
    std::vector<TagEntry> lists;
    int r = collect_lists(h, false, lists);
    if (r != 0) return r > 0 ? 0 : -1;
    std::sort(lists.begin(), lists.end(),
              [](const TagEntry &a, const TagEntry &b) { return a.name < b.name; });
    for (size_t i = 0; i < lists.size(); ++i) {
      if (i > 0 && lists[i].name == lists[i - 1].name) continue;
      int c = cb(lists[i].name.c_str(), user);
      if (c != 0) return c;
    }
    return 0;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

int oru_tags_page(IndexHandle *h, long after_count, const char *after_tag, int limit, oru_tag_fn cb,
                  void *user) {
  if (!h || !cb) return 0;
  try {
    std::vector<TagEntry> tags;
    int r = collect_lists(h, true, tags);
    if (r != 0) return r > 0 ? 0 : -1;
    std::sort(tags.begin(), tags.end(), [](const TagEntry &a, const TagEntry &b) {
      if (a.count != b.count) return a.count > b.count;
      return a.name < b.name;
    });
    size_t i = 0;
    if (after_tag && after_tag[0]) {
      while (i < tags.size() && (tags[i].count > after_count ||
                                 (tags[i].count == after_count && tags[i].name <= after_tag)))
        ++i;
    }
    int delivered = 0;
    for (; i < tags.size(); ++i) {
      if (limit > 0 && delivered >= limit) break;
      int c = cb(tags[i].name.c_str(), tags[i].count, user);
      if (c != 0) return c;
      ++delivered;
    }
    return 0;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

int oru_tags(IndexHandle *h, oru_tag_fn cb, void *user) {
  return oru_tags_page(h, 0, nullptr, 0, cb, user);
}

long tag_count_file(IndexHandle *h, const char *path, int live_only) {
  if (!h || !path) return 0;
  if (!live_only) return oru_impl::count_list(path, nullptr);
  TombSet dead;
  (void)dead.load(h->path);  // unreadable tombstones: every id counts as live
  return oru_impl::count_list(path, &dead);
}

int keys_visible(IndexHandle *h, long id, const char *keys, char *out, size_t size) {
  if (!h) return -1;
  KfileSet ktombs;
  if (ktombs.load(h->path, KTOMB_FILE) != 0) return -1;
  return oru_impl::visible_keys(ktombs, id, keys, out, size);
}

// ---- timeline ----------------------------------------------------------------------------------

int oru_timeline(IndexHandle *h, long before, int count, const char *from, const char *to,
                 oru_timeline_fn cb, void *user) {
  if (!h || !cb) return -1;
  try {
    bool have_kt = ktomb_active(h->path) == 1;
    RecordReader rd(h->path);
    if (rd.load_next_id(h) != 0) return -1;
    if (count <= 0) count = TIMELINE_DEFAULT;
    if (count > TIMELINE_MAX) count = TIMELINE_MAX;
    TombSet dead;
    if (dead.load(h->path) != 0) return -1;
    KfileSet ktombs;
    if (have_kt && ktombs.load(h->path, KTOMB_FILE) != 0) return -1;
    Timeline tl{h, have_kt, &ktombs, cb, user, {}};
    Bounds bounds{from, to};
    long long bound = (before > 0 && before < h->next_id) ? before : h->next_id;
    // Ids end at ID_MAX, whatever a next_id file says.
    long newest = static_cast<long>(std::min<long long>(bound - 1, ID_MAX));
    int delivered = 0;
    Line ln;

    if (off_consistent(h) == 1) {
      for (long id = newest; id >= 1 && delivered < count; --id) {
        if (dead.contains(id)) continue;
        long long off = 0;
        int g = rd.off(id, &off);
        if (g < 0) return -1;
        if (g == 0) continue;
        char *ts, *keys, *value;
        int f = rd.fields_at(id, off, &ts, &keys, &value);
        if (f < 0) return -1;
        if (f == 1) {
          if (!bounds.within(ts)) continue;
          if (deliver(tl, id, ts, keys, value) != 0) return -1;
          ++delivered;
          continue;
        }
        int r = read_record(h, id, -1, ln);
        if (r < 0) return -1;
        if (r == 0 || !bounds.within(ln.ts.c_str())) continue;
        if (deliver(tl, id, ln) != 0) return -1;
        ++delivered;
      }
      return 0;
    }

    Candidates cand{bound, bounds, &dead, (size_t)count, {}, {}};
    if (store_each_record_off(h->path, candidate_cb, &cand) != 0) return -1;
    std::vector<std::pair<long, long long>> held;
    while (!cand.heap.empty()) {
      held.push_back(cand.heap.top());
      cand.heap.pop();
    }
    std::sort(held.begin(), held.end(), std::greater<>());
    for (const auto &[id, off] : held) {
      if (delivered >= count) break;
      int r = read_record(h, rd, id, off, ln);
      if (r < 0) return -1;
      if (r == 0) continue;
      if (deliver(tl, id, ln) != 0) return -1;
      ++delivered;
    }
    return 0;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

// ---- dump
// -----------------------------------------------------------------------------------------

int oru_dump(IndexHandle *h, FILE *out) {
  if (!h || !out) return -1;
  try {
    TombSet dead;
    if (dead.load(h->path) != 0) return -1;
    bool have_kt = ktomb_active(h->path) == 1;
    KfileSet ktombs;
    if (have_kt && ktombs.load(h->path, KTOMB_FILE) != 0) return -1;
    Dump st{out, &dead, have_kt, &ktombs, {}};
    return store_each_record(h->path, dump_cb, &st);
  } catch (const std::bad_alloc &) {
    return -1;
  }
}
