#include "store/vindex.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "store/vtab.h"

using namespace oru_fmt;

namespace {

constexpr size_t kTables = 4;       // indexes whose tables a process keeps
constexpr size_t kChunk = 1 << 20;  // store bytes read at a time when scanning
// The furthest store offset an entry may name: the top bits of an entry's second word tag the
// marks and checks of a block.
constexpr long long kOffMax = static_cast<long long>(~VIDX_TAG_MASK);

void put64(unsigned char *p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    memcpy(p, &v, sizeof v);
  } else {
    for (int i = 0; i < 8; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
  }
}
uint64_t get64(const unsigned char *p) {
  uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    memcpy(&v, p, sizeof v);
  } else {
    for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  }
  return v;
}

uint64_t value_hash(const void *v, size_t n) {
  return content_hash_update(CONTENT_HASH_BASIS, v, n);
}

struct Slot {
  uint64_t key = 0;  // value hash
  uint64_t val = 0;  // line offset + 1; 0 empty
};

struct Table {
  std::string dir;
  bool valid = false;
  PlatFileId sid{0, 0};  // the store described ({0, 0}: none)
  uint64_t head_len = 0, head_fp = 0;
  long long covered = 0;  // store bytes indexed (complete lines only)
  uint64_t tail_fp = 0;
  bool have_file = false;  // vid / vread describe the file as read
  PlatFileId vid{0, 0};
  long long vread = 0;  // bytes of "vidx" applied
  std::vector<Slot> slots;
  size_t used = 0;
  long long vtab_cov = -2;  // covered end of "vtab" as last read or written, -2 not known
  // The store's bytes [0, image.size()) of the file image_sid, for the batches that asked for
  // them (sync_image); never more than `covered`.
  std::string image;
  PlatFileId image_sid{0, 0};
  // Changes whenever the table starts again (reset, or replaced after a rewrite): while it
  // stays, the store it describes is one file that has only grown by appends.
  unsigned long long epoch = 0;
  // Loaded because "vtab" could not answer: a rewrite of the store under this table then writes
  // "vtab" for the new store too, so that the next one-shot lookup can use it.
  bool vtab_owed = false;

  void reset() {
    vtab_cov = -2;
    vtab_owed = false;
    valid = false;
    sid = {0, 0};
    head_len = head_fp = tail_fp = 0;
    covered = 0;
    have_file = false;
    vid = {0, 0};
    vread = 0;
    slots.assign(1024, Slot{});
    used = 0;
    drop_image();
    epoch = next_epoch();
  }
  static unsigned long long next_epoch() {
    static unsigned long long last = 0;
    return ++last;
  }
  void drop_image();
  static size_t home(uint64_t key, size_t mask) {
    return static_cast<size_t>((key * 0x9e3779b97f4a7c15ULL) >> 20) & mask;
  }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots);
    slots.assign(old.size() * 2, Slot{});
    used = 0;
    for (const Slot &s : old)
      if (s.val) insert(s.key, s.val - 1);
  }
  void insert(uint64_t key, long long off) {
    if (slots.empty()) slots.assign(1024, Slot{});
    if ((used + 1) * 2 > slots.size()) grow();
    size_t mask = slots.size() - 1;
    uint64_t val = static_cast<uint64_t>(off) + 1;
    for (size_t i = home(key, mask);; i = (i + 1) & mask) {
      Slot &s = slots[i];
      if (!s.val) {
        s.key = key;
        s.val = val;
        used++;
        return;
      }
      if (s.key == key && s.val == val) return;  // already listed
    }
  }
  // Enters many (val: offset + 1) at once. A large number is entered in the order of their
  // places, found by one counting pass over the leading bits of each place, so that filling the
  // table walks its memory from one end to the other instead of jumping about in it; within a
  // run they keep their order. Throws on exhausted memory.
  void insert_many(const std::vector<Slot> &entries) {
    if (entries.size() < 4096) {
      for (const Slot &e : entries) insert(e.key, static_cast<long long>(e.val - 1));
      return;
    }
    if (used == 0) {  // made at its final size at once rather than doubled step by step
      size_t want = slots.size() < 1024 ? 1024 : slots.size();
      while ((entries.size() + 1) * 2 > want) want *= 2;
      if (want != slots.size()) slots.assign(want, Slot{});
    }
    while ((used + entries.size() + 1) * 2 > slots.size()) grow();
    const size_t mask = slots.size() - 1;
    int bits = 0;
    while ((size_t{1} << bits) < slots.size()) bits++;
    const int shift = bits > 12 ? bits - 12 : 0;
    std::vector<size_t> start((mask >> shift) + 2, 0);
    for (const Slot &e : entries) start[(home(e.key, mask) >> shift) + 1]++;
    for (size_t b = 1; b < start.size(); b++) start[b] += start[b - 1];
    std::vector<Slot> ordered(entries.size());
    for (const Slot &e : entries) ordered[start[home(e.key, mask) >> shift]++] = e;
    for (const Slot &e : ordered) insert(e.key, static_cast<long long>(e.val - 1));
  }
  // Takes out the entry (key, off + 1), moving the entries after it on its run back where their
  // probes still find them. False when it is not listed.
  bool erase(uint64_t key, long long off) {
    if (slots.empty()) return false;
    const size_t mask = slots.size() - 1;
    const uint64_t val = static_cast<uint64_t>(off) + 1;
    size_t hole = home(key, mask);
    for (; slots[hole].val; hole = (hole + 1) & mask)
      if (slots[hole].key == key && slots[hole].val == val) break;
    if (!slots[hole].val) return false;
    for (size_t j = (hole + 1) & mask; slots[j].val; j = (j + 1) & mask) {
      const size_t k = home(slots[j].key, mask);
      const bool stays = hole <= j ? (hole < k && k <= j) : (hole < k || k <= j);
      if (stays) continue;
      slots[hole] = slots[j];
      hole = j;
    }
    slots[hole] = Slot{};
    used--;
    return true;
  }
  std::vector<long long> find(uint64_t key) const {
    std::vector<long long> out;
    if (slots.empty()) return out;
    size_t mask = slots.size() - 1;
    for (size_t i = home(key, mask); slots[i].val; i = (i + 1) & mask)
      if (slots[i].key == key) out.push_back(static_cast<long long>(slots[i].val - 1));
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::vector<std::unique_ptr<Table>> &tables() {
  static std::vector<std::unique_ptr<Table>> t;
  return t;
}

// Changes whenever any table's image changes, so that a view of one (StoreLines) knows when it
// no longer points at it.
unsigned long long image_gen = 1;

void Table::drop_image() {
  if (image.empty() && image_sid.dev == 0 && image_sid.ino == 0) return;
  std::string().swap(image);
  image_sid = {0, 0};
  image_gen++;
}

Table &table_for(const char *dir) {
  auto &ts = tables();
  for (size_t i = 0; i < ts.size(); i++) {
    if (ts[i]->dir == dir) {
      if (i)
        std::rotate(ts.begin(), ts.begin() + static_cast<long>(i),
                    ts.begin() + static_cast<long>(i) + 1);
      return *ts[0];
    }
  }
  if (ts.size() >= kTables) {
    ts.back()->drop_image();
    ts.pop_back();
  }
  auto t = std::make_unique<Table>();
  t->dir = dir;
  t->reset();
  ts.insert(ts.begin(), std::move(t));
  return *ts[0];
}

// A table of dir that this process holds, or null.
Table *held_table(const char *dir) {
  for (auto &t : tables())
    if (t->dir == dir) return t.get();
  return nullptr;
}

// Lookups answered from "vtab" per index: a process that goes on looking up loads the index,
// which answers the next ones from memory.
constexpr int kVtabLookups = 16;

int &vtab_uses(const char *dir) {
  static std::vector<std::pair<std::string, int>> uses;
  for (auto &u : uses)
    if (u.first == dir) return u.second;
  if (uses.size() >= kTables) uses.erase(uses.begin());
  uses.emplace_back(dir, 0);
  return uses.back().second;
}

// The index is derived: its own file operations stay out of the fault table, so that an
// injected failure meant for a record file is not spent on it (and counts stay as they were).
struct HiddenFromFaults {
  PlatFaults saved = plat_faults;
  HiddenFromFaults() { plat_faults = PlatFaults{}; }
  ~HiddenFromFaults() { plat_faults = saved; }
  HiddenFromFaults(const HiddenFromFaults &) = delete;
  HiddenFromFaults &operator=(const HiddenFromFaults &) = delete;
};

bool same_id(const PlatFileId &a, const PlatFileId &b) {
  return a.dev == b.dev && a.ino == b.ino;
}

// Content hash of store bytes [from, from + n); false when they cannot all be read.
bool fingerprint(FILE *f, long long from, size_t n, uint64_t *out) {
  char buf[VIDX_HEAD];
  if (n > sizeof buf || plat_fseek(f, from, SEEK_SET) != 0) return false;
  if (n && fread(buf, 1, n, f) != n) return false;
  *out = value_hash(buf, n);
  return true;
}

uint64_t tail_print(FILE *f, long long covered, bool *ok) {
  size_t n = static_cast<size_t>(std::min<long long>(covered, static_cast<long long>(VIDX_TAIL)));
  uint64_t v = 0;
  *ok = fingerprint(f, covered - static_cast<long long>(n), n, &v);
  return v;
}

// Calls fn(offset, line, length) for every complete line (ending in LF) of the store from
// `from` to `to`; over-long lines are warned about and skipped. Returns the end of the last
// complete line, or -1 on a read error.
template <class F>
long long scan_lines(FILE *f, long long from, long long to, F &&fn) {
  if (plat_fseek(f, from, SEEK_SET) != 0) return -1;
  std::unique_ptr<char[]> buf(new char[kChunk + LINE_BUF]);
  size_t have = 0;        // bytes held from buf
  long long base = from;  // store offset of buf[0]
  long long end = from;   // end of the last complete line
  bool skipping = false;  // inside an over-long line
  long long skip_at = 0;
  while (base + static_cast<long long>(have) < to) {
    size_t want = static_cast<size_t>(std::min<long long>(
        static_cast<long long>(kChunk), to - base - static_cast<long long>(have)));
    size_t got = fread(buf.get() + have, 1, want, f);
    if (got == 0) break;
    have += got;
    size_t pos = 0;
    for (;;) {
      char *nl = static_cast<char *>(memchr(buf.get() + pos, '\n', have - pos));
      if (!nl) break;
      size_t len = static_cast<size_t>(nl - (buf.get() + pos)) + 1;
      long long at = base + static_cast<long long>(pos);
      if (skipping) {
        log_printf(MSG_LONG_STORE_LINE, skip_at, static_cast<int>(LINE_MAX_LEN));
        skipping = false;
      } else if (len > LINE_MAX_LEN) {
        log_printf(MSG_LONG_STORE_LINE, at, static_cast<int>(LINE_MAX_LEN));
      } else {
        fn(at, buf.get() + pos, len);
      }
      pos += len;
      end = base + static_cast<long long>(pos);
    }
    // Keep the unfinished line; one that outgrew a line buffer is dropped as it goes.
    size_t rest = have - pos;
    if (rest > LINE_MAX_LEN) {
      if (!skipping) skip_at = base + static_cast<long long>(pos);
      skipping = true;
      base += static_cast<long long>(have);
      have = 0;
    } else {
      memmove(buf.get(), buf.get() + pos, rest);
      base += static_cast<long long>(pos);
      have = rest;
    }
  }
  if (ferror(f)) return -1;
  return end;
}

// Adds the complete lines of [from, to) to the table; returns the new covered end or -1.
long long index_lines(Table &t, FILE *f, long long from, long long to, std::vector<Slot> *added) {
  std::unique_ptr<char[]> line(new char[LINE_BUF]);
  return scan_lines(f, from, to, [&](long long at, const char *p, size_t len) {
    memcpy(line.get(), p, len);
    line[len] = '\0';
    long id;
    char *value;
    if (store_parse(line.get(), &id, nullptr, nullptr, &value) != 0) return;
    uint64_t k = value_hash(value, strlen(value));
    t.insert(k, at);
    if (added) added->push_back(Slot{k, static_cast<uint64_t>(at) + 1});
  });
}

std::string block_bytes(const std::vector<Slot> &entries, long long covered, uint64_t tail_fp) {
  std::string b;
  b.resize((entries.size() + 2) * VIDX_ENTRY);
  unsigned char *p = reinterpret_cast<unsigned char *>(b.data());
  for (const Slot &s : entries) {
    put64(p, s.key);
    put64(p + 8, s.val - 1);
    p += VIDX_ENTRY;
  }
  put64(p, tail_fp);
  put64(p + 8, VIDX_MARK | static_cast<uint64_t>(covered));
  p += VIDX_ENTRY;
  uint64_t check = value_hash(b.data(), b.size() - VIDX_ENTRY);
  put64(p, check);
  put64(p + 8, VIDX_CHECK);
  return b;
}

std::string header_bytes(const Table &t) {
  std::string b(VIDX_HEADER, '\0');
  unsigned char *p = reinterpret_cast<unsigned char *>(b.data());
  memcpy(p, VIDX_MAGIC, 8);
  put64(p + 8, t.sid.dev);
  put64(p + 16, t.sid.ino);
  put64(p + 24, t.head_len);
  put64(p + 32, t.head_fp);
  put64(p + 40, value_hash(b.data(), 40));
  return b;
}

// Writes the whole table as a fresh file. It is emptied and written in place rather than
// staged and renamed: the store's rewrites already make a new file each, and a reader that
// meets this one half written finds no complete block in it (so it indexes the store itself),
// or a block that fails its check (so it rebuilds). Failure only costs a later rebuild.
// write_file of the table described by t (its header fields) and these entries.
void write_entries(Table &t, const std::vector<Slot> &all) {
  HiddenFromFaults hidden;
  char path[PATH_BUF];
  t.have_file = false;
  if (store_path(t.dir.c_str(), VIDX_FILE, path, sizeof path) != 0) return;
  std::string bytes = header_bytes(t) + block_bytes(all, t.covered, t.tail_fp);
  if (plat_truncate(path, 0) != 0 && plat_kind(path) != PLAT_MISSING) return;
  long long start = -1;
  if (plat_append(path, bytes.data(), bytes.size(), PLAT_APPEND_DERIVED, &start) != 0 || start != 0)
    return;
  FILE *f = plat_fopen(path, "rb");
  if (!f) return;
  PlatFileId id;
  long long size = plat_fsize(f);
  if (plat_file_id(f, &id) == 0 && size == static_cast<long long>(bytes.size())) {
    t.have_file = true;
    t.vid = id;
    t.vread = size;
  }
  fclose(f);
}

void write_file(Table &t) {
  std::vector<Slot> all;
  all.reserve(t.used);
  for (const Slot &s : t.slots)
    if (s.val) all.push_back(s);
  write_entries(t, all);
}

// Writes "vtab" from the table when the file does not describe the store as the table does, or
// lags it by half of what a lookup would read past its end; `fresh`: the table was just made
// anew (a rebuild, a rewrite), so the file cannot be of it.
void keep_vtab(Table &t, bool fresh) {
  if (!t.valid || t.covered < VTAB_MIN_STORE) return;
  VtabStore d;
  d.sid = t.sid;
  d.head_len = t.head_len;
  d.head_fp = t.head_fp;
  d.covered = t.covered;
  d.tail_fp = t.tail_fp;
  if (fresh) t.vtab_cov = -1;
  if (t.vtab_cov == -2) t.vtab_cov = vtab_covered(t.dir.c_str(), d);
  if (t.vtab_cov >= 0 && t.vtab_cov <= t.covered && t.covered - t.vtab_cov <= VTAB_MAX_LAG / 2)
    return;
  std::vector<std::pair<uint64_t, uint64_t>> entries;
  entries.reserve(t.used);
  for (const Slot &s : t.slots)
    if (s.val) entries.emplace_back(s.key, s.val);
  vtab_write(t.dir.c_str(), d, entries.size(), [&](size_t i) { return entries[i]; });
  t.vtab_cov = t.covered;
}

// Hands the entries of each complete block of "vidx" bytes p[pos, n) to take(entries) and
// raises t.covered (with t.tail_fp) to the furthest block's mark. A block that fails its check
// or holds an impossible offset makes t invalid and gives SIZE_MAX; else the end of the last
// block taken.
template <class F>
size_t apply_blocks(Table &t, const unsigned char *p, size_t n, size_t pos, F &&take) {
  size_t block = pos;
  for (size_t i = pos; i + VIDX_ENTRY <= n; i += VIDX_ENTRY) {
    uint64_t val = get64(p + i + 8);
    if ((val & VIDX_TAG_MASK) != VIDX_CHECK) continue;
    // A block ends here: its mark is the entry before.
    if (i < block + VIDX_ENTRY || get64(p + i) != value_hash(p + block, i - block) ||
        (get64(p + i - 8) & VIDX_TAG_MASK) != VIDX_MARK) {
      t.valid = false;
      return SIZE_MAX;
    }
    std::vector<Slot> entries;
    entries.reserve((i - block) / VIDX_ENTRY);
    for (size_t e = block; e + VIDX_ENTRY < i; e += VIDX_ENTRY) {
      uint64_t off = get64(p + e + 8);
      if (off > static_cast<uint64_t>(kOffMax)) {
        t.valid = false;
        return SIZE_MAX;
      }
      entries.push_back(Slot{get64(p + e), off + 1});
    }
    take(entries);
    uint64_t covered = get64(p + i - 8) & ~VIDX_TAG_MASK;
    if (static_cast<long long>(covered) > t.covered) {
      t.covered = static_cast<long long>(covered);
      t.tail_fp = get64(p + i - 16);
    }
    block = i + VIDX_ENTRY;
  }
  return block;
}

// Takes the header of "vidx" bytes p[0, n) into t: true (t valid), or false with t invalid.
bool read_header(Table &t, const unsigned char *p, size_t n) {
  if (n < VIDX_HEADER || memcmp(p, VIDX_MAGIC, 8) != 0 || get64(p + 40) != value_hash(p, 40)) {
    t.valid = false;
    return false;
  }
  t.sid = {get64(p + 8), get64(p + 16)};
  t.head_len = get64(p + 24);
  t.head_fp = get64(p + 32);
  t.valid = true;
  return true;
}

// Applies the blocks of "vidx" from t.vread on (the header too when t.vread is 0). A bad
// header or a complete block that fails its check makes the table invalid.
void read_blocks(Table &t, FILE *vf) {
  long long size = plat_fsize(vf);
  if (size < 0 || plat_fseek(vf, t.vread, SEEK_SET) != 0) {
    t.valid = false;
    return;
  }
  size_t n = static_cast<size_t>(size - t.vread);
  std::string bytes(n, '\0');
  if (n && fread(bytes.data(), 1, n, vf) != n) {
    t.valid = false;
    return;
  }
  const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
  size_t pos = 0;
  if (t.vread == 0) {
    if (!read_header(t, p, n)) return;
    pos = VIDX_HEADER;
  }
  size_t block =
      apply_blocks(t, p, n, pos, [&t](std::vector<Slot> &entries) { t.insert_many(entries); });
  // Everything up to the end of the last good block is applied.
  if (block != SIZE_MAX) t.vread += static_cast<long long>(block);
}

// Brings the table in step with "vidx" as another process may have left it.
void refresh_from_file(Table &t) {
  HiddenFromFaults hidden;
  char path[PATH_BUF];
  if (store_path(t.dir.c_str(), VIDX_FILE, path, sizeof path) != 0) return;
  FILE *vf = plat_fopen(path, "rb");
  if (!vf) {
    t.have_file = false;
    return;
  }
  PlatFileId id;
  if (plat_file_id(vf, &id) != 0) {
    fclose(vf);
    t.have_file = false;
    return;
  }
  if (!t.have_file || !same_id(id, t.vid)) {
    t.reset();
    t.have_file = true;
    t.vid = id;
    read_blocks(t, vf);
  } else {
    long long size = plat_fsize(vf);
    if (size > t.vread) read_blocks(t, vf);
  }
  fclose(vf);
}

bool matches_store(Table &t, FILE *s, const PlatFileId &sid, long long size) {
  if (!t.valid || !same_id(t.sid, sid) || t.covered > size ||
      static_cast<long long>(t.head_len) > size)
    return false;
  uint64_t fp;
  if (!fingerprint(s, 0, static_cast<size_t>(t.head_len), &fp) || fp != t.head_fp) return false;
  bool ok;
  uint64_t tail = tail_print(s, t.covered, &ok);
  return ok && tail == t.tail_fp;
}

// Rebuilds the table from the whole store and writes it out. false on a read error.
bool rebuild(Table &t, FILE *s, const PlatFileId &sid, long long size) {
  t.reset();
  t.sid = sid;
  t.head_len = static_cast<uint64_t>(std::min<long long>(size, VIDX_HEAD));
  if (!fingerprint(s, 0, static_cast<size_t>(t.head_len), &t.head_fp)) return false;
  long long end = index_lines(t, s, 0, size, nullptr);
  if (end < 0) return false;
  t.covered = end;
  bool ok;
  t.tail_fp = tail_print(s, end, &ok);
  if (!ok) return false;
  t.valid = true;
  write_file(t);
  keep_vtab(t, true);
  return true;
}

// Takes the table from "vtab" when that describes the store (as it does after a rewrite that
// moved the lines: see VidxShift) and writes "vidx" from it. false when it cannot.
bool from_vtab(Table &t, FILE *s, const PlatFileId &sid) {
  std::vector<Slot> entries;
  VtabStore d;
  if (vtab_entries(t.dir.c_str(), s, &d,
                   [&entries](uint64_t k, uint64_t v) {
                     entries.push_back(Slot{k, v});
                   }) != 0 ||
      !same_id(d.sid, sid))
    return false;
  t.reset();
  t.sid = d.sid;
  t.head_len = d.head_len;
  t.head_fp = d.head_fp;
  t.covered = d.covered;
  t.tail_fp = d.tail_fp;
  t.insert_many(entries);
  std::vector<Slot>().swap(entries);
  t.valid = true;
  t.vtab_cov = d.covered;
  write_file(t);
  return true;
}

// Indexes what was appended to the store since the table's end and appends that block.
bool extend(Table &t, FILE *s, long long size) {
  std::vector<Slot> added;
  long long end = index_lines(t, s, t.covered, size, &added);
  if (end < 0) return false;
  if (end == t.covered) return true;
  bool ok;
  uint64_t tail = tail_print(s, end, &ok);
  if (!ok) return false;
  t.covered = end;
  t.tail_fp = tail;
  if (!t.have_file) {
    write_file(t);
    return true;
  }
  char path[PATH_BUF];
  if (store_path(t.dir.c_str(), VIDX_FILE, path, sizeof path) != 0) return true;
  std::string b = block_bytes(added, end, tail);
  long long start = -1;
  HiddenFromFaults hidden;
  if (plat_append(path, b.data(), b.size(), PLAT_APPEND_DERIVED, &start) != 0) {
    t.have_file = false;  // the next lookup rereads or rewrites it
    return true;
  }
  // Someone else appended in between: their block is read next time (entries are idempotent).
  if (start == t.vread) t.vread += static_cast<long long>(b.size());
  return true;
}

enum class Probe { Hit, Miss, Stale };

// Reads the line at off: Hit when it is complete, parses and its value hashes to key (and
// equals value when given), Miss for a true hash collision, Stale otherwise. On a hit *ts
// points at the line's time inside buf.
// The line at off into buf as store_read_line reads it, from the image when it holds the
// line's LF (it holds only complete lines), else from the file: 1, or 0 when it is no line.
int read_line_at(FILE *s, const std::string *image, char *buf, long long off) {
  if (image && off >= 0 && static_cast<size_t>(off) < image->size()) {
    const char *p = image->data() + off;
    size_t room = std::min(image->size() - static_cast<size_t>(off), LINE_BUF - 1);
    const void *nl = memchr(p, '\n', room);
    if (!nl) return 0;  // longer than a line buffer: the file read would not end in an LF
    size_t len = static_cast<size_t>(static_cast<const char *>(nl) - p) + 1;
    memcpy(buf, p, len);
    buf[len] = '\0';
    return 1;
  }
  return plat_fseek(s, off, SEEK_SET) == 0 && store_read_line(buf, LINE_BUF, s) == 1 ? 1 : 0;
}

Probe probe(FILE *s, const std::string *image, char *buf, long long off, uint64_t key,
            const char *value, long *id, char **ts) {
  if (read_line_at(s, image, buf, off) != 1) return Probe::Stale;
  size_t len = strlen(buf);
  if (len == 0 || buf[len - 1] != '\n') return Probe::Stale;
  char *v;
  if (store_parse(buf, id, ts, nullptr, &v) != 0) return Probe::Stale;
  if (value_hash(v, strlen(v)) != key) return Probe::Stale;
  if (value && strcmp(v, value) != 0) return Probe::Miss;
  return Probe::Hit;
}

// The last line after the covered end, when it is complete (a last line without its LF was
// never acknowledged, and readers pass over it).
int probe_tail(FILE *s, char *buf, long long covered, long long size, uint64_t key,
               const char *value, long *id, char **ts) {
  if (size <= covered) return 0;
  if (plat_fseek(s, covered, SEEK_SET) != 0) return -1;
  int r = store_read_line(buf, LINE_BUF, s);
  if (r != 1) return 0;
  size_t len = strlen(buf);
  if (len == 0 || buf[len - 1] != '\n') return 0;
  char *v;
  if (store_parse(buf, id, ts, nullptr, &v) != 0) return 0;
  if (value_hash(v, strlen(v)) != key) return 0;
  if (value && strcmp(v, value) != 0) return 0;
  return 1;
}

// Brings t.image in step with the store bytes [0, t.covered) of s (the file t describes, just
// checked by matches_store): what was appended is read, anything else reads it afresh. Only
// the last table to ask keeps an image. false (and no image) for a store past VIDX_IMAGE_MAX or
// a failed read.
bool sync_image(Table &t, FILE *s) {
  for (auto &other : tables())
    if (other.get() != &t) other->drop_image();
  size_t want = static_cast<size_t>(t.covered);
  if (!t.valid || want > VIDX_IMAGE_MAX) {
    t.drop_image();
    return false;
  }
  if (!same_id(t.image_sid, t.sid) || t.image.size() > want) t.drop_image();
  size_t have = t.image.size();
  if (have == want && have > 0) return true;
  image_gen++;
  t.image_sid = t.sid;
  t.image.resize(want);
  if (plat_fseek(s, static_cast<long long>(have), SEEK_SET) != 0 ||
      fread(t.image.data() + have, 1, want - have, s) != want - have) {
    t.drop_image();
    return false;
  }
  return true;
}

// One use of the index: the store is opened and the table brought in step once, then any
// number of keys are looked up.
class Session {
 public:
  ~Session() {
    if (s_) fclose(s_);
  }
  // 0 ready, 1 no store (nothing can be found), VIDX_UNUSED small store, -1 failure.
  // `vtab_bad`: "vtab" could not answer, so that it is written again from the table.
  // `image`: the lines found are read from a copy of the store in memory (sync_image).
  int open(IndexHandle *h, bool vtab_bad = false, bool image = false) {
    char path[PATH_BUF];
    if (store_path(h->path, STORE_FILE, path, sizeof path) != 0) return -1;
    // A missing or small store is left to the caller's scan, which then opens it as the only
    // open of the lookup (fault-injection counts stay those of a scan).
    PlatStat st;
    if (plat_stat(path, &st) != 0 || st.size < static_cast<long long>(VIDX_MIN_STORE))
      return VIDX_UNUSED;
    s_ = plat_fopen(path, "rb");
    if (!s_) return errno == ENOENT ? 1 : -1;
    long long fsize = plat_fsize(s_);
    if (plat_file_id(s_, &sid_) != 0 || fsize < 0) return -1;
    size_ = fsize;
    if (size_ < static_cast<long long>(VIDX_MIN_STORE)) return VIDX_UNUSED;
    buf_.reset(new char[LINE_BUF]);
    t_ = &table_for(h->path);
    refresh_from_file(*t_);
    want_image_ = image;
    if (!ready()) return -1;
    // Written for the process that found it unusable; one that answers from memory leaves it to
    // the next one-shot lookup (a long-lived process would rewrite it as often as the store).
    if (vtab_bad) {
      keep_vtab(*t_, true);
      t_->vtab_owed = true;
    }
    return 0;
  }
  // 1 with id, offset and (ts non-null) the line's time in ts_out (cut to ts_size - 1), 0 none,
  // -1 failure.
  int find(uint64_t key, const char *value, long *out_id, long long *out_off, char *ts_out,
           size_t ts_size) {
    for (int attempt = 0; attempt < 2; attempt++) {
      bool stale = false;
      long id;
      char *ts = nullptr;
      for (long long off : t_->find(key)) {
        Probe p = probe(s_, image_, buf_.get(), off, key, value, &id, &ts);
        if (p == Probe::Stale) {
          stale = true;
          break;
        }
        if (p == Probe::Hit) return hit(id, off, ts, out_id, out_off, ts_out, ts_size);
      }
      if (stale) {
        // The table said something the store does not hold: start again from the store.
        t_->reset();
        {
          HiddenFromFaults hidden;
          char vpath[PATH_BUF];
          if (store_path(t_->dir.c_str(), VIDX_FILE, vpath, sizeof vpath) == 0)
            (void)plat_remove(vpath);
        }
        if (!ready()) return -1;
        continue;
      }
      int r = probe_tail(s_, buf_.get(), t_->covered, size_, key, value, &id, &ts);
      if (r < 0) return -1;
      if (r == 1) return hit(id, t_->covered, ts, out_id, out_off, ts_out, ts_size);
      return 0;
    }
    return -1;
  }

 private:
  bool ready() {
    if (!matches_store(*t_, s_, sid_, size_)) {
      // Another process's rewrite of the store may have written the file afresh for the new
      // store in place of the one read here: read it again from its start before rebuilding.
      t_->have_file = false;  // read from the start, whatever was read of it before
      refresh_from_file(*t_);
      if (!matches_store(*t_, s_, sid_, size_) && !from_vtab(*t_, s_, sid_) &&
          !rebuild(*t_, s_, sid_, size_)) {
        t_->reset();
        return false;
      }
    }
    if (t_->covered < size_ && !extend(*t_, s_, size_)) {
      t_->reset();
      return false;
    }
    image_ = want_image_ && sync_image(*t_, s_) ? &t_->image : nullptr;
    return true;
  }
  static int hit(long id, long long off, const char *ts, long *out_id, long long *out_off,
                 char *ts_out, size_t ts_size) {
    if (out_id) *out_id = id;
    if (out_off) *out_off = off;
    if (ts_out && ts_size) snprintf(ts_out, ts_size, "%s", ts ? ts : "");
    return 1;
  }

 public:
  // The image the lines are read from (null: the file).
  const std::string *image() const { return image_; }
  const Table *table() const { return t_; }

 private:
  FILE *s_ = nullptr;
  PlatFileId sid_{0, 0};
  long long size_ = 0;
  std::unique_ptr<char[]> buf_;
  Table *t_ = nullptr;
  bool want_image_ = false;
  const std::string *image_ = nullptr;
};

int lookup(IndexHandle *h, uint64_t key, const char *value, long *out_id, long long *out_off) {
  if (!h) return -1;
  // A process that holds no table of this index asks the file first: a one-shot put then
  // reads a page or two of it instead of loading the whole index.
  bool vtab_bad = false;
  if (Table *t = held_table(h->path); !t || !t->valid) {
    int &uses = vtab_uses(h->path);
    if (uses < kVtabLookups) {
      int r = vtab_find(h->path, key, value, out_id, out_off);
      if (r != VTAB_UNUSABLE) {
        uses++;
        return r;
      }
      vtab_bad = true;
    }
  }
  Session ss;
  int r = ss.open(h, vtab_bad);
  if (r == 1) return 0;
  if (r != 0) return r;
  return ss.find(key, value, out_id, out_off, nullptr, 0);
}

bool parse_hex(const char *hash, uint64_t *out) {
  if (!hash || strlen(hash) != 16) return false;
  uint64_t v = 0;
  for (int i = 0; i < 16; i++) {
    char c = hash[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  *out = v;
  return true;
}

}  // namespace

int vidx_find_value(IndexHandle *h, const char *value, long *out_id, long long *out_off) {
  if (!h || !value) return -1;
  try {
    return lookup(h, value_hash(value, strlen(value)), value, out_id, out_off);
  } catch (const std::exception &) {
    vidx_forget(h->path);
    return -1;
  }
}

int vidx_find_hash(IndexHandle *h, const char *hash, long *out_id, long long *out_off) {
  if (!h) return -1;
  uint64_t key;
  if (!parse_hex(hash, &key)) return 0;
  try {
    return lookup(h, key, nullptr, out_id, out_off);
  } catch (const std::exception &) {
    vidx_forget(h->path);
    return -1;
  }
}

namespace {

int match_batch(IndexHandle *h, MergeBatchSeek *s, int with_time, StoreLines *lines) {
  if (!h || !s) return 0;
  try {
    Session ss;
    int r = ss.open(h, false, lines != nullptr);
    if (r == 1) return 1;
    if (r != 0) return 0;

    for (int j = 0; j < s->nkeys && s->unmatched > 0; j++) {
      int i = s->order[j];
      if (s->ids[i] != 0) continue;
      long id = 0;
      long long off = -1;
      char ts[24];
      int f = ss.find(s->keys[j], nullptr, &id, &off, with_time ? ts : nullptr, sizeof ts);
      if (f < 0) return 0;
      if (f == 0) continue;
      // Entries of the same hash take the same line, as the scan gives them.
      for (int k = j; k < s->nkeys && s->keys[k] == s->keys[j]; k++) {
        int e = s->order[k];
        if (s->ids[e] != 0) continue;
        s->ids[e] = id;
        if (with_time && s->times) snprintf(s->times[e], sizeof s->times[e], "%s", ts);
        if (s->offs) s->offs[e] = off;
        s->unmatched--;
      }
    }
    if (lines && ss.image()) {
      lines->data = ss.image()->data();
      lines->size = ss.image()->size();
      lines->gen = image_gen;
      lines->epoch = ss.table()->epoch;
    }
    return 1;
  } catch (const std::exception &) {
    vidx_forget(h->path);
    if (lines) *lines = StoreLines{};
    return 0;
  }
}

}  // namespace

int vidx_match_batch(IndexHandle *h, MergeBatchSeek *s, int with_time) {
  return match_batch(h, s, with_time, nullptr);
}

int vidx_match_batch_lines(IndexHandle *h, MergeBatchSeek *s, StoreLines *lines) {
  if (lines) *lines = StoreLines{};
  return match_batch(h, s, 0, lines);
}

unsigned long long vidx_store_epoch(IndexHandle *h) {
  if (!h) return 0;
  try {
    Session ss;
    return ss.open(h) == 0 ? ss.table()->epoch : 0;
  } catch (const std::exception &) {
    vidx_forget(h->path);
    return 0;
  }
}

int store_lines_record_at(const StoreLines &lines, long id, long long off, char *buf,
                          store_record_fn fn, void *user) {
  if (!lines.data || lines.gen != image_gen) return -1;
  if (off < 0 || static_cast<size_t>(off) >= lines.size) return -1;
  const char *p = lines.data + off;
  size_t room = std::min(lines.size - static_cast<size_t>(off), LINE_BUF - 1);
  const void *nl = memchr(p, '\n', room);
  if (!nl) return 0;
  size_t len = static_cast<size_t>(static_cast<const char *>(nl) - p) + 1;
  memcpy(buf, p, len);
  buf[len] = '\0';
  long got;
  char *ts, *keys, *value;
  if (store_parse_len(buf, len, &got, &ts, &keys, &value) != 0 || got != id) return 0;
  if (fn) fn(id, ts, keys, value, user);
  return 1;
}

void merge_batch_index(MergeBatchSeek *s, uint64_t *keys, int *order) {
  // Insertion sort: batches hold at most a few hundred entries, and no
  // allocation can fail here.
  int n = 0;
  for (int i = 0; i < s->count; i++) {
    uint64_t k;
    if (s->ids[i] != 0 || !parse_hex(s->hashes[i], &k)) continue;
    int j = n++;
    while (j > 0 && keys[j - 1] > k) {
      keys[j] = keys[j - 1];
      order[j] = order[j - 1];
      j--;
    }
    keys[j] = k;
    order[j] = i;
  }
  s->keys = keys;
  s->order = order;
  s->nkeys = n;
  s->unmatched = n;
}

int store_find_value(IndexHandle *h, const char *value, long *out_id) {
  if (!h || !value) return -1;
  // The value index answers as the scan would; the scan stays for when it cannot be used.
  long hit = 0;
  int v = vidx_find_value(h, value, &hit, nullptr);
  if (v == 0 || v == 1) {
    if (v == 1 && out_id) *out_id = hit;
    return v;
  }
  return store_scan_value(h, value, out_id);
}

void vidx_forget(const char *dir) {
  if (!dir) return;
  vtab_uses(dir) = 0;
  auto &ts = tables();
  for (size_t i = 0; i < ts.size(); i++)
    if (ts[i]->dir == dir) {
      ts[i]->drop_image();
      ts.erase(ts.begin() + static_cast<long>(i));
      return;
    }
}

namespace {

// Sorts entries by offset, passes of 11 bits up to the largest: a table written from memory
// lists them in the order of its slots.
void sort_by_offset(std::vector<Slot> &v) {
  uint64_t top = 0;
  for (const Slot &e : v) top = std::max(top, e.val);
  std::vector<Slot> tmp(v.size());
  for (int shift = 0; shift < 64 && (top >> shift) != 0; shift += 11) {
    std::vector<size_t> start(2049, 0);
    for (const Slot &e : v) start[((e.val >> shift) & 2047) + 1]++;
    for (size_t b = 1; b < start.size(); b++) start[b] += start[b - 1];
    for (const Slot &e : v) tmp[start[(e.val >> shift) & 2047]++] = e;
    v.swap(tmp);
  }
}

}  // namespace

struct VidxBuild::State {
  std::string dir;
  std::vector<Slot> lines;  // each line's value hash and offset + 1, in store order
  long long end = 0;        // the new store's bytes described so far
  std::unique_ptr<char[]> line{new char[LINE_BUF]};
  std::vector<Slot> old;  // the current store's lines as "vidx" lists them, by offset
  size_t cur = 0;         // the first of old not yet passed
};

namespace {

// The entries of "vidx" when it describes the store as it stands now, in *old. False when not.
bool current_from_vidx(const std::string &dir, std::vector<Slot> *old) {
  char spath[PATH_BUF], vpath[PATH_BUF];
  if (store_path(dir.c_str(), STORE_FILE, spath, sizeof spath) != 0 ||
      store_path(dir.c_str(), VIDX_FILE, vpath, sizeof vpath) != 0)
    return false;
  std::string bytes;
  {
    FILE *vf = plat_fopen(vpath, "rb");
    if (!vf) return false;
    long long size = plat_fsize(vf);
    if (size > 0) {
      bytes.resize(static_cast<size_t>(size));
      if (fread(bytes.data(), 1, bytes.size(), vf) != bytes.size()) bytes.clear();
    }
    fclose(vf);
  }
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
  Table t;
  t.dir = dir;
  if (!read_header(t, p, bytes.size())) return false;
  size_t end = apply_blocks(t, p, bytes.size(), VIDX_HEADER, [old](std::vector<Slot> &e) {
    if (old->empty())
      old->swap(e);
    else
      old->insert(old->end(), e.begin(), e.end());
  });
  std::string().swap(bytes);
  if (end == SIZE_MAX) return false;
  FILE *sf = plat_fopen(spath, "rb");
  if (!sf) return false;
  PlatFileId sid;
  long long ssize = plat_fsize(sf);
  bool same = plat_file_id(sf, &sid) == 0 && ssize >= 0 && matches_store(t, sf, sid, ssize);
  fclose(sf);
  return same;
}

// The entries of "vtab" when it describes the store as it stands now (a one-shot process after
// a rewrite that moved the table in place finds "vidx" stale), in *old. False when not.
bool current_from_vtab(const std::string &dir, std::vector<Slot> *old) {
  char spath[PATH_BUF];
  if (store_path(dir.c_str(), STORE_FILE, spath, sizeof spath) != 0) return false;
  FILE *sf = plat_fopen(spath, "rb");
  if (!sf) return false;
  VtabStore desc;
  int r = vtab_entries(dir.c_str(), sf, &desc, [old](uint64_t key, uint64_t val) {
    old->push_back(Slot{key, val});
  });
  fclose(sf);
  return r == 0;
}

}  // namespace

void VidxBuild::reuse_current() {
  if (!s_) return;
  try {
    HiddenFromFaults hidden;
    // Only an index that describes the store as it stands now gives hashes to keep.
    std::vector<Slot> old;
    if (!current_from_vidx(s_->dir, &old)) {
      old.clear();
      if (!current_from_vtab(s_->dir, &old)) return;
    }
    auto by_off = [](const Slot &a, const Slot &b) { return a.val < b.val; };
    if (!std::is_sorted(old.begin(), old.end(), by_off)) sort_by_offset(old);
    s_->old = std::move(old);
  } catch (const std::exception &) {
    if (s_) std::vector<Slot>().swap(s_->old);
  }
}

void VidxBuild::moved(long long old_off, long long off, const char *text, size_t len) {
  if (!s_) return;
  std::vector<Slot> &old = s_->old;
  const uint64_t want = static_cast<uint64_t>(old_off) + 1;
  size_t &c = s_->cur;
  while (c < old.size() && old[c].val < want) c++;
  if (c == old.size() || old[c].val != want || off != s_->end || len == 0 ||
      text[len - 1] != '\n' || len > static_cast<size_t>(kOffMax - off)) {
    line(off, text, len);
    return;
  }
  // The same line at a new place: its hash as the current store's index has it.
  s_->end = off + static_cast<long long>(len);
  try {
    s_->lines.push_back(Slot{old[c].key, static_cast<uint64_t>(off) + 1});
  } catch (const std::exception &) {
    s_.reset();
  }
}

VidxBuild::VidxBuild(const char *dir, size_t lines) {
  if (!dir) return;
  try {
    s_ = std::make_unique<State>();
    s_->dir = dir;
    s_->lines.reserve(lines);
  } catch (const std::exception &) {
    s_.reset();
  }
}

VidxBuild::~VidxBuild() = default;

void VidxBuild::line(long long off, const char *text, size_t len) {
  if (!s_) return;
  // Only whole lines one after the other from the start describe the new store.
  if (off != s_->end || len == 0 || !text || text[len - 1] != '\n' || off < 0 ||
      len > static_cast<size_t>(kOffMax - off)) {
    s_.reset();
    return;
  }
  s_->end = off + static_cast<long long>(len);
  // Each line is taken as a scan of the new store would take it (index_lines).
  if (len > LINE_MAX_LEN) return;
  char *l = s_->line.get();
  memcpy(l, text, len);
  l[len] = '\0';
  long id;
  char *value;
  if (store_parse(l, &id, nullptr, nullptr, &value) != 0) return;
  try {
    s_->lines.push_back(Slot{value_hash(value, strlen(value)), static_cast<uint64_t>(off) + 1});
  } catch (const std::exception &) {
    s_.reset();
  }
}

void VidxBuild::adopt() {
  if (!s_) return;
  std::unique_ptr<State> s = std::move(s_);
  std::vector<Slot>().swap(s->old);
  const std::string &dir = s->dir;
  try {
    Table t;
    t.dir = dir;
    HiddenFromFaults hidden;
    char path[PATH_BUF];
    if (store_path(dir.c_str(), STORE_FILE, path, sizeof path) != 0) return;
    FILE *f = plat_fopen(path, "rb");
    if (!f) return;
    long long size = plat_fsize(f);
    PlatFileId sid;
    bool ok = plat_file_id(f, &sid) == 0 && size >= s->end &&
              size >= static_cast<long long>(VIDX_MIN_STORE);
    if (ok) {
      t.sid = sid;
      t.head_len = static_cast<uint64_t>(std::min<long long>(size, VIDX_HEAD));
      ok = fingerprint(f, 0, static_cast<size_t>(t.head_len), &t.head_fp);
    }
    if (ok) {
      t.covered = s->end;
      t.tail_fp = tail_print(f, t.covered, &ok);
    }
    fclose(f);
    if (!ok) return;
    Table *held = held_table(dir.c_str());
    if (!held || !held->valid) {
      // A process that holds no table of this index (a one-shot command) makes none: it writes
      // both files from the lines, in store order, and leaves the lookups to them.
      if (held) vidx_forget(dir.c_str());
      if (t.covered >= VTAB_MIN_STORE) {
        VtabStore d;
        d.sid = t.sid;
        d.head_len = t.head_len;
        d.head_fp = t.head_fp;
        d.covered = t.covered;
        d.tail_fp = t.tail_fp;
        const std::vector<Slot> &l = s->lines;
        vtab_write(dir.c_str(), d, l.size(),
                   [&l](size_t i) { return std::pair<uint64_t, uint64_t>(l[i].key, l[i].val); });
      }
      write_entries(t, s->lines);
      return;
    }
    const bool owed = held->vtab_owed;
    t.insert_many(s->lines);
    std::vector<Slot>().swap(s->lines);
    t.valid = true;
    Table &kept = table_for(dir.c_str());
    kept.drop_image();
    kept = std::move(t);
    kept.epoch = Table::next_epoch();
    write_file(kept);
    // Once: a process that goes on rewriting leaves "vtab" to the next one-shot lookup.
    if (owed) keep_vtab(kept, true);
  } catch (const std::exception &) {
    vidx_forget(dir.c_str());
  }
}

struct VidxShift::State {
  std::string dir;
  std::unique_ptr<VtabShift> vt;
  bool held_ok = false;
  long long held_covered = 0;
  ValueChange change;
};

VidxShift::VidxShift(const char *dir) {
  if (!dir) return;
  try {
    HiddenFromFaults hidden;
    auto st = std::make_unique<State>();
    st->dir = dir;
    char path[PATH_BUF];
    if (store_path(dir, STORE_FILE, path, sizeof path) != 0) return;
    FILE *f = plat_fopen(path, "rb");
    if (!f) return;
    PlatFileId sid;
    long long size = plat_fsize(f);
    if (plat_file_id(f, &sid) == 0 && size >= static_cast<long long>(VIDX_MIN_STORE)) {
      Table *held = held_table(dir);
      st->held_ok = held && matches_store(*held, f, sid, size);
      if (st->held_ok) st->held_covered = held->covered;
      st->vt = std::make_unique<VtabShift>(dir, f);
    }
    fclose(f);
    if (st->held_ok || (st->vt && st->vt->ok())) s_ = std::move(st);
  } catch (const std::exception &) {
    s_.reset();
  }
}

VidxShift::~VidxShift() = default;

bool VidxShift::ok() const {
  return s_ != nullptr;
}

void VidxShift::changed(const ValueChange &change) {
  if (s_) s_->change = change;
}

void VidxShift::adopt(const OffsetShift &map) {
  if (!s_) return;
  std::unique_ptr<State> s = std::move(s_);
  const char *dir = s->dir.c_str();
  try {
    HiddenFromFaults hidden;
    char path[PATH_BUF];
    if (store_path(dir, STORE_FILE, path, sizeof path) != 0) return;
    FILE *f = plat_fopen(path, "rb");
    if (!f) return;
    PlatFileId sid;
    long long size = plat_fsize(f);
    uint64_t head_len = static_cast<uint64_t>(std::min<long long>(size, VIDX_HEAD)), head_fp = 0;
    bool ok = plat_file_id(f, &sid) == 0 && size >= static_cast<long long>(VIDX_MIN_STORE) &&
              fingerprint(f, 0, static_cast<size_t>(head_len), &head_fp);
    // What each file covered, at its new place.
    auto describe = [&](long long covered, VtabStore *d) {
      d->sid = sid;
      d->head_len = head_len;
      d->head_fp = head_fp;
      d->covered = map(covered);
      bool read = d->covered >= 0 && d->covered <= size;
      if (read) d->tail_fp = tail_print(f, d->covered, &read);
      return read;
    };
    VtabStore vd, td;
    const bool vt_ok = ok && s->vt && s->vt->ok() && describe(s->vt->covered(), &vd) &&
                       vd.covered >= VTAB_MIN_STORE && s->vt->apply(vd, map, s->change);
    const bool held_ok = ok && s->held_ok && describe(s->held_covered, &td);
    fclose(f);
    if (!vt_ok) {
      char tpath[PATH_BUF];
      if (store_path(dir, VTAB_FILE, tpath, sizeof tpath) == 0) (void)plat_remove(tpath);
    }
    Table *held = held_table(dir);
    if (!held_ok || !held || !held->valid) {
      // "vidx" names the old store: the next lookup that loads the index takes it from "vtab".
      if (held) vidx_forget(dir);
      return;
    }
    // Another file now: what was kept of the old one goes, and views of the table start again.
    held->drop_image();
    held->epoch = Table::next_epoch();
    for (Slot &e : held->slots)
      if (e.val) e.val = static_cast<uint64_t>(map(static_cast<long long>(e.val - 1))) + 1;
    // The changed line under its new hash (one past the covered end is read from the store).
    const ValueChange &c = s->change;
    if (c.old_off >= 0 && c.old_off < s->held_covered) {
      const long long at = map(c.old_off);
      if (!held->erase(c.old_key, at)) {
        vidx_forget(dir);
        return;
      }
      held->insert(c.new_key, at);
    }
    held->sid = td.sid;
    held->head_len = td.head_len;
    held->head_fp = td.head_fp;
    held->covered = td.covered;
    held->tail_fp = td.tail_fp;
    held->vtab_cov = vt_ok ? vd.covered : -2;
    write_file(*held);
    if (!vt_ok && held->vtab_owed) keep_vtab(*held, true);
    held->vtab_owed = false;
  } catch (const std::exception &) {
    vidx_forget(dir);
  }
}
