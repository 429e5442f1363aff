#include "store/vtab.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string>

#include "base/format.h"
#include "platform/log.h"
#include "store/store.h"

using namespace oru_fmt;

namespace {

constexpr uint64_t kMix = 0x9e3779b97f4a7c15ULL;
constexpr size_t kSlot = 16;
constexpr size_t kCheckAt = VTAB_PAGE_SLOTS * kSlot;  // 4080: the page's check, then its number
static_assert(kCheckAt + 16 == VTAB_PAGE, "a page is its slots, its check and its number");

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

uint64_t bytes_hash(const void *p, size_t n) {
  return content_hash_update(CONTENT_HASH_BASIS, p, n);
}

// A page's check: FNV-1a taken a word at a time (the page is read at every probe, so a byte at a
// time would cost more than the read), from the nonce and the page number.
uint64_t page_check(uint64_t nonce, uint64_t page, const unsigned char *p) {
  uint64_t h = CONTENT_HASH_BASIS ^ nonce ^ (page * kMix);
  for (size_t i = 0; i < kCheckAt; i += 8) h = (h ^ get64(p + i)) * CONTENT_HASH_PRIME;
  return h;
}

uint64_t home(uint64_t key, uint64_t nslots) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(key * kMix) * nslots) >> 64);
}

// The table is derived: its file operations stay out of the fault table, as those of "vidx" do.
struct HiddenFromFaults {
  PlatFaults saved = plat_faults;
  HiddenFromFaults() { plat_faults = PlatFaults{}; }
  ~HiddenFromFaults() { plat_faults = saved; }
  HiddenFromFaults(const HiddenFromFaults &) = delete;
  HiddenFromFaults &operator=(const HiddenFromFaults &) = delete;
};

struct Closer {
  FILE *f = nullptr;
  ~Closer() {
    if (f) fclose(f);
  }
};

bool read_at(FILE *f, void *buf, size_t n, long long at) {
  return plat_pread_full(fileno(f), buf, n, at) == static_cast<long long>(n);
}

struct Header {
  VtabStore store;
  uint64_t nslots = 0, count = 0, nonce = 0;
};

bool parse_header(const unsigned char *p, long long file_size, Header *h) {
  if (memcmp(p, VTAB_MAGIC, 8) != 0 || get64(p + 80) != bytes_hash(p, 80)) return false;
  h->store.sid = {get64(p + 8), get64(p + 16)};
  h->store.head_len = get64(p + 24);
  h->store.head_fp = get64(p + 32);
  uint64_t covered = get64(p + 40);
  h->store.tail_fp = get64(p + 48);
  h->nslots = get64(p + 56);
  h->count = get64(p + 64);
  h->nonce = get64(p + 72);
  if (covered > static_cast<uint64_t>(LLONG_MAX) || h->store.head_len > VIDX_HEAD ||
      h->nslots == 0 || h->nslots % VTAB_PAGE_SLOTS != 0 || h->count >= h->nslots)
    return false;
  h->store.covered = static_cast<long long>(covered);
  uint64_t pages = h->nslots / VTAB_PAGE_SLOTS;
  return file_size == static_cast<long long>((pages + 1) * VTAB_PAGE);
}

// Whether the store open in s (its size `size`) is the one the header describes, up to the
// covered end.
bool same_store(FILE *s, long long size, const VtabStore &want) {
  PlatFileId sid;
  if (plat_file_id(s, &sid) != 0 || sid.dev != want.sid.dev || sid.ino != want.sid.ino)
    return false;
  if (want.covered > size || static_cast<long long>(want.head_len) > size) return false;
  unsigned char buf[VIDX_HEAD];
  if (want.head_len && !read_at(s, buf, want.head_len, 0)) return false;
  if (bytes_hash(buf, want.head_len) != want.head_fp) return false;
  size_t n =
      static_cast<size_t>(std::min<long long>(want.covered, static_cast<long long>(VIDX_TAIL)));
  if (n && !read_at(s, buf, n, want.covered - static_cast<long long>(n))) return false;
  return bytes_hash(buf, n) == want.tail_fp;
}

enum class Line { Hit, Miss, Bad };

// The line at off, as a scan of the store takes it: Hit when its value hashes to key (and equals
// value when given), Miss when it does not or is not a record line, Bad when it cannot be read.
// `whole`: the line must end in LF (lines before the covered end all do).
Line line_at(FILE *s, char *buf, long long off, long long size, uint64_t key, const char *value,
             bool whole, long *id, size_t *len) {
  size_t want =
      static_cast<size_t>(std::min<long long>(size - off, static_cast<long long>(LINE_BUF - 1)));
  size_t have = 0;
  const char *nl = nullptr;
  // A short read first: most lines are short.
  for (size_t step = std::min<size_t>(want, 1024); !nl;) {
    if (!read_at(s, buf + have, step - have, off + static_cast<long long>(have))) return Line::Bad;
    nl = static_cast<const char *>(memchr(buf + have, '\n', step - have));
    have = step;
    if (nl || step == want) break;
    step = want;
  }
  *len = nl ? static_cast<size_t>(nl - buf) + 1 : have;
  if (!nl && (whole || have == LINE_BUF - 1)) return Line::Bad;
  buf[*len] = '\0';
  char *v;
  if (store_parse(buf, id, nullptr, nullptr, &v) != 0) return whole ? Line::Bad : Line::Miss;
  if (bytes_hash(v, strlen(v)) != key) return whole ? Line::Bad : Line::Miss;
  if (value && strcmp(v, value) != 0) return Line::Miss;
  return Line::Hit;
}

// The store's lines from `from` to its end (at most VTAB_MAX_LAG bytes), as a scan takes them:
// over-long lines are skipped, a last line without LF (a write cut short) is no record. 1 hit,
// 0 none, -1 read error.
int scan_tail(FILE *s, long long from, long long size, uint64_t key, const char *value, long *id,
              long long *off) {
  if (from >= size) return 0;
  size_t n = static_cast<size_t>(size - from);
  std::unique_ptr<char[]> buf(new char[n + 1]);
  if (!read_at(s, buf.get(), n, from)) return -1;
  buf[n] = '\0';
  std::unique_ptr<char[]> line(new char[LINE_BUF]);
  size_t pos = 0;
  while (pos < n) {
    const char *nl = static_cast<const char *>(memchr(buf.get() + pos, '\n', n - pos));
    if (!nl) break;
    size_t len = static_cast<size_t>(nl - (buf.get() + pos)) + 1;
    long long at = from + static_cast<long long>(pos);
    if (len > LINE_MAX_LEN) {
      log_printf(MSG_LONG_STORE_LINE, at, static_cast<int>(LINE_MAX_LEN));
    } else {
      memcpy(line.get(), buf.get() + pos, len);
      line[len] = '\0';
      long got;
      char *v;
      if (store_parse(line.get(), &got, nullptr, nullptr, &v) == 0 &&
          bytes_hash(v, strlen(v)) == key && (!value || strcmp(v, value) == 0)) {
        *id = got;
        *off = at;
        return 1;
      }
    }
    pos += len;
  }
  return 0;
}

int find(const char *dir, uint64_t key, const char *value, long *out_id, long long *out_off) {
  char spath[PATH_BUF], tpath[PATH_BUF];
  if (store_path(dir, STORE_FILE, spath, sizeof spath) != 0 ||
      store_path(dir, VTAB_FILE, tpath, sizeof tpath) != 0)
    return VTAB_UNUSABLE;
  Closer t{plat_fopen(tpath, "rb")};
  if (!t.f) return VTAB_UNUSABLE;
  Closer s{plat_fopen(spath, "rb")};
  if (!s.f) return VTAB_UNUSABLE;
  long long ssize = plat_fsize(s.f), tsize = plat_fsize(t.f);
  if (ssize < 0 || tsize < static_cast<long long>(VTAB_PAGE)) return VTAB_UNUSABLE;
  const long long size = ssize;
  if (size < VTAB_MIN_STORE) return VTAB_UNUSABLE;
  std::unique_ptr<unsigned char[]> page(new unsigned char[VTAB_PAGE]);
  Header hd;
  if (!read_at(t.f, page.get(), VTAB_PAGE, 0) || !parse_header(page.get(), tsize, &hd) ||
      size - hd.store.covered > VTAB_MAX_LAG || !same_store(s.f, size, hd.store))
    return VTAB_UNUSABLE;
  // The table's entries for key, in the order of their slots, then by offset.
  std::vector<long long> offs;
  uint64_t slot = home(key, hd.nslots), loaded = ~0ULL;
  for (uint64_t probes = 0; probes < hd.nslots; probes++, slot = (slot + 1) % hd.nslots) {
    uint64_t pg = 1 + slot / VTAB_PAGE_SLOTS;
    if (pg != loaded) {
      if (!read_at(t.f, page.get(), VTAB_PAGE, static_cast<long long>(pg * VTAB_PAGE)) ||
          get64(page.get() + kCheckAt) != page_check(hd.nonce, pg, page.get()) ||
          get64(page.get() + kCheckAt + 8) != pg)
        return VTAB_UNUSABLE;  // torn, or written half by another writer
      loaded = pg;
    }
    const unsigned char *e = page.get() + (slot % VTAB_PAGE_SLOTS) * kSlot;
    uint64_t val = get64(e + 8);
    if (val == 0) break;
    if (get64(e) != key) continue;
    if (val - 1 >= static_cast<uint64_t>(hd.store.covered)) return VTAB_UNUSABLE;
    offs.push_back(static_cast<long long>(val - 1));
  }
  std::sort(offs.begin(), offs.end());
  std::unique_ptr<char[]> buf(new char[LINE_BUF]);
  for (long long off : offs) {
    long id;
    size_t len;
    Line l = line_at(s.f, buf.get(), off, hd.store.covered, key, value, true, &id, &len);
    if (l == Line::Bad) return VTAB_UNUSABLE;  // the table names a line the store lacks
    if (l == Line::Hit) {
      *out_id = id;
      *out_off = off;
      return 1;
    }
  }
  int r = scan_tail(s.f, hd.store.covered, size, key, value, out_id, out_off);
  return r < 0 ? VTAB_UNUSABLE : r;
}

}  // namespace

int vtab_find(const char *dir, uint64_t key, const char *value, long *id, long long *off) {
  if (!dir) return VTAB_UNUSABLE;
  HiddenFromFaults hidden;
  try {
    long i = 0;
    long long o = -1;
    int r = find(dir, key, value, &i, &o);
    if (r == 1) {
      if (id) *id = i;
      if (off) *off = o;
    }
    return r;
  } catch (const std::exception &) {
    return VTAB_UNUSABLE;
  }
}

VtabShift::VtabShift(const char *dir, FILE *store) {
  if (!dir || !store) return;
  HiddenFromFaults hidden;
  char tpath[PATH_BUF];
  if (store_path(dir, VTAB_FILE, tpath, sizeof tpath) != 0) return;
  FILE *t = plat_fopen(tpath, "r+b");
  if (!t) return;
  unsigned char page[VTAB_HEADER_USED];
  long long ssize = plat_fsize(store);
  Header hd;
  if (ssize < 0 || !read_at(t, page, sizeof page, 0) || !parse_header(page, plat_fsize(t), &hd) ||
      !same_store(store, ssize, hd.store)) {
    fclose(t);
    return;
  }
  f_ = t;
  old_ = hd.store;
  nslots_ = hd.nslots;
  count_ = hd.count;
  nonce_ = hd.nonce;
}

VtabShift::~VtabShift() {
  if (f_) fclose(f_);
}

bool VtabShift::change_slots(const ValueChange &change,
                             std::vector<std::pair<uint64_t, std::pair<uint64_t, uint64_t>>> *out) {
  using Entry = std::pair<uint64_t, uint64_t>;
  // The pages read so far (each checked once), and the slots as the change leaves them.
  std::map<uint64_t, std::vector<unsigned char>> pages;
  std::map<uint64_t, Entry> now;
  bool bad = false;
  auto get = [&](uint64_t slot) -> Entry {
    auto hit = now.find(slot);
    if (hit != now.end()) return hit->second;
    const uint64_t pg = 1 + slot / VTAB_PAGE_SLOTS;
    auto it = pages.find(pg);
    if (it == pages.end()) {
      std::vector<unsigned char> b(VTAB_PAGE);
      if (!read_at(f_, b.data(), VTAB_PAGE, static_cast<long long>(pg * VTAB_PAGE)) ||
          get64(b.data() + kCheckAt) != page_check(nonce_, pg, b.data()) ||
          get64(b.data() + kCheckAt + 8) != pg) {
        bad = true;
        return {0, 0};
      }
      it = pages.emplace(pg, std::move(b)).first;
    }
    const unsigned char *e = it->second.data() + (slot % VTAB_PAGE_SLOTS) * kSlot;
    return {get64(e), get64(e + 8)};
  };
  const uint64_t want = static_cast<uint64_t>(change.old_off) + 1;
  // The changed line's slot, on its old hash's run.
  uint64_t at = home(change.old_key, nslots_), probes = 0;
  for (;; at = (at + 1) % nslots_) {
    const Entry e = get(at);
    if (bad || e.second == 0 || ++probes > nslots_) return false;  // not listed
    if (e.first == change.old_key && e.second == want) break;
  }
  // Taken out, and the entries after it on its run moved back where their probes still find
  // them (the table has no marks for removed entries).
  uint64_t hole = at;
  for (uint64_t j = (at + 1) % nslots_, n = 0; n < nslots_; j = (j + 1) % nslots_, n++) {
    const Entry e = get(j);
    if (bad) return false;
    if (e.second == 0) break;
    const uint64_t k = home(e.first, nslots_);
    // The entry stays when its first slot lies after the hole, up to where it stands.
    const bool stays = hole <= j ? (hole < k && k <= j) : (hole < k || k <= j);
    if (stays) continue;
    now[hole] = e;
    hole = j;
  }
  now[hole] = {0, 0};
  // In again under its new hash, at the first free slot of that hash's run.
  uint64_t free_at = home(change.new_key, nslots_);
  for (uint64_t n = 0;; free_at = (free_at + 1) % nslots_) {
    const Entry e = get(free_at);
    if (bad || ++n > nslots_) return false;
    if (e.second == 0) break;
  }
  now[free_at] = {change.new_key, want};
  out->assign(now.begin(), now.end());
  return true;
}

bool VtabShift::apply(const VtabStore &desc, const OffsetShift &map, const ValueChange &change) {
  if (!f_) return false;
  HiddenFromFaults hidden;
  try {
    // A line past the covered end is read from the store, not the table: nothing to change.
    std::vector<std::pair<uint64_t, std::pair<uint64_t, uint64_t>>> patch;
    if (change.old_off >= 0 && change.old_off < old_.covered && !change_slots(change, &patch)) {
      fclose(f_);
      f_ = nullptr;
      return false;
    }
    return move_pages(desc, map, patch);
  } catch (const std::exception &) {
    if (f_) fclose(f_);
    f_ = nullptr;
    return false;
  }
}

bool VtabShift::move_pages(
    const VtabStore &desc, const OffsetShift &map,
    const std::vector<std::pair<uint64_t, std::pair<uint64_t, uint64_t>>> &patch) {
  FILE *t = f_;
  f_ = nullptr;
  Closer close{t};
  try {
    unsigned char nb[8];
    uint64_t nonce = 0;
    if (plat_random(nb, sizeof nb) == 0) nonce = get64(nb);
    nonce ^= static_cast<uint64_t>(plat_monotonic_ms()) * kMix;
    if (nonce == nonce_) nonce ^= kMix;
    // Every page is checked as it was before it is changed, so that a damaged one is never
    // given a good check. Pages carry the new nonce and the header comes last: a reader that
    // meets old and new pages together finds their checks failing, and takes the loaded index.
    const uint64_t pages = nslots_ / VTAB_PAGE_SLOTS;
    constexpr uint64_t kBatch = 256;
    std::vector<unsigned char> buf(kBatch * VTAB_PAGE);
    size_t next = 0;  // the first slot of patch not yet written
    for (uint64_t p = 0; p < pages; p += kBatch) {
      const uint64_t n = std::min(kBatch, pages - p);
      const long long at = static_cast<long long>((p + 1) * VTAB_PAGE);
      if (!read_at(t, buf.data(), n * VTAB_PAGE, at)) return false;
      for (uint64_t i = 0; i < n; i++) {
        unsigned char *pg = buf.data() + i * VTAB_PAGE;
        const uint64_t no = p + i + 1;
        if (get64(pg + kCheckAt) != page_check(nonce_, no, pg) || get64(pg + kCheckAt + 8) != no)
          return false;
        // The slots of this page that the value change rewrites (patch is in slot order).
        const uint64_t first = (no - 1) * VTAB_PAGE_SLOTS;
        for (; next < patch.size() && patch[next].first < first + VTAB_PAGE_SLOTS; next++) {
          unsigned char *e = pg + (patch[next].first - first) * kSlot;
          put64(e, patch[next].second.first);
          put64(e + 8, patch[next].second.second);
        }
        for (size_t k = 0; k < VTAB_PAGE_SLOTS; k++) {
          uint64_t val = get64(pg + k * kSlot + 8);
          if (val == 0) continue;
          if (val - 1 >= static_cast<uint64_t>(old_.covered)) return false;
          long long moved = map(static_cast<long long>(val - 1));
          if (moved < 0 || moved >= desc.covered) return false;
          put64(pg + k * kSlot + 8, static_cast<uint64_t>(moved) + 1);
        }
        put64(pg + kCheckAt, page_check(nonce, no, pg));
      }
      if (plat_fseek(t, at, SEEK_SET) != 0 ||
          plat_fwrite(buf.data(), n * VTAB_PAGE, t) != n * VTAB_PAGE)
        return false;
    }
    unsigned char h[VTAB_HEADER_USED];
    memcpy(h, VTAB_MAGIC, 8);
    put64(h + 8, desc.sid.dev);
    put64(h + 16, desc.sid.ino);
    put64(h + 24, desc.head_len);
    put64(h + 32, desc.head_fp);
    put64(h + 40, static_cast<uint64_t>(desc.covered));
    put64(h + 48, desc.tail_fp);
    put64(h + 56, nslots_);
    put64(h + 64, count_);
    put64(h + 72, nonce);
    put64(h + 80, bytes_hash(h, 80));
    if (plat_fseek(t, 0, SEEK_SET) != 0 || plat_fwrite(h, sizeof h, t) != sizeof h) return false;
    return fflush(t) == 0;
  } catch (const std::exception &) {
    return false;
  }
}

int vtab_entries(const char *dir, FILE *store, VtabStore *desc,
                 const std::function<void(uint64_t, uint64_t)> &take) {
  if (!dir || !store || !desc) return -1;
  HiddenFromFaults hidden;
  try {
    char tpath[PATH_BUF];
    if (store_path(dir, VTAB_FILE, tpath, sizeof tpath) != 0) return -1;
    Closer t{plat_fopen(tpath, "rb")};
    if (!t.f) return -1;
    long long ssize = plat_fsize(store);
    unsigned char head[VTAB_HEADER_USED];
    Header hd;
    if (ssize < 0 || !read_at(t.f, head, sizeof head, 0) ||
        !parse_header(head, plat_fsize(t.f), &hd) || !same_store(store, ssize, hd.store))
      return -1;
    const uint64_t pages = hd.nslots / VTAB_PAGE_SLOTS;
    constexpr uint64_t kBatch = 256;
    std::vector<unsigned char> buf(kBatch * VTAB_PAGE);
    for (uint64_t p = 0; p < pages; p += kBatch) {
      const uint64_t n = std::min(kBatch, pages - p);
      if (!read_at(t.f, buf.data(), n * VTAB_PAGE, static_cast<long long>((p + 1) * VTAB_PAGE)))
        return -1;
      for (uint64_t i = 0; i < n; i++) {
        const unsigned char *pg = buf.data() + i * VTAB_PAGE;
        const uint64_t no = p + i + 1;
        if (get64(pg + kCheckAt) != page_check(hd.nonce, no, pg) || get64(pg + kCheckAt + 8) != no)
          return -1;
        for (size_t k = 0; k < VTAB_PAGE_SLOTS; k++) {
          uint64_t val = get64(pg + k * kSlot + 8);
          if (val == 0) continue;
          if (val - 1 >= static_cast<uint64_t>(hd.store.covered)) return -1;
          take(get64(pg + k * kSlot), val);
        }
      }
    }
    *desc = hd.store;
    return 0;
  } catch (const std::exception &) {
    return -1;
  }
}

long long vtab_covered(const char *dir, const VtabStore &desc) {
  if (!dir) return -1;
  HiddenFromFaults hidden;
  char tpath[PATH_BUF];
  if (store_path(dir, VTAB_FILE, tpath, sizeof tpath) != 0) return -1;
  Closer t{plat_fopen(tpath, "rb")};
  if (!t.f) return -1;
  unsigned char page[VTAB_HEADER_USED];
  Header hd;
  if (!read_at(t.f, page, sizeof page, 0) || !parse_header(page, plat_fsize(t.f), &hd)) return -1;
  if (hd.store.sid.dev != desc.sid.dev || hd.store.sid.ino != desc.sid.ino ||
      hd.store.head_len != desc.head_len || hd.store.head_fp != desc.head_fp)
    return -1;
  return hd.store.covered;
}

void vtab_write(const char *dir, const VtabStore &desc, size_t n,
                const std::function<std::pair<uint64_t, uint64_t>(size_t)> &entry) {
  if (!dir || desc.covered < VTAB_MIN_STORE) return;
  HiddenFromFaults hidden;
  char path[PATH_BUF], staging[PATH_BUF];
  if (store_path(dir, VTAB_FILE, path, sizeof path) != 0 ||
      store_path(dir, VTAB_STAGING, staging, sizeof staging) != 0)
    return;
  try {
    // At most half full, so that a probe rarely reads a second page.
    uint64_t pages = (n * 2 + VTAB_PAGE_SLOTS) / VTAB_PAGE_SLOTS;
    if (pages == 0) pages = 1;
    const uint64_t nslots = pages * VTAB_PAGE_SLOTS;
    std::vector<std::pair<uint64_t, uint64_t>> slots(nslots, {0, 0});
    // Entered in the order of their first slots, found by one counting pass over about 4096
    // stretches of the table, so that filling it walks its memory from one end to the other
    // instead of jumping about in it (a million entries: a tenth of a second less).
    const uint64_t stretch = nslots / 4096 + 1;
    std::vector<uint32_t> start(static_cast<size_t>(nslots / stretch) + 2, 0);
    std::vector<uint32_t> order;
    const bool ordered = n <= 0xffffffffULL && n >= 4096;
    if (ordered) {
      for (size_t k = 0; k < n; k++) start[home(entry(k).first, nslots) / stretch + 1]++;
      for (size_t b = 1; b < start.size(); b++) start[b] += start[b - 1];
      order.resize(n);
      for (size_t k = 0; k < n; k++)
        order[start[home(entry(k).first, nslots) / stretch]++] = static_cast<uint32_t>(k);
    }
    size_t count = 0;
    for (size_t j = 0; j < n; j++) {
      const std::pair<uint64_t, uint64_t> e = entry(ordered ? order[j] : j);
      if (e.second == 0) continue;
      uint64_t i = home(e.first, nslots);
      while (slots[i].second != 0 && slots[i] != e) i = (i + 1) % nslots;
      if (slots[i].second == 0) {
        slots[i] = e;
        count++;
      }
    }
    unsigned char nb[8];
    uint64_t nonce = 0;
    if (plat_random(nb, sizeof nb) == 0) nonce = get64(nb);
    nonce ^= static_cast<uint64_t>(plat_monotonic_ms()) * kMix;

    StagedFile sf;
    if (sf.open(staging, path) != 0) return;
    std::string out;
    out.reserve(VTAB_PAGE * 256);
    std::string head(VTAB_PAGE, '\0');
    auto *h = reinterpret_cast<unsigned char *>(head.data());
    memcpy(h, VTAB_MAGIC, 8);
    put64(h + 8, desc.sid.dev);
    put64(h + 16, desc.sid.ino);
    put64(h + 24, desc.head_len);
    put64(h + 32, desc.head_fp);
    put64(h + 40, static_cast<uint64_t>(desc.covered));
    put64(h + 48, desc.tail_fp);
    put64(h + 56, nslots);
    put64(h + 64, count);
    put64(h + 72, nonce);
    put64(h + 80, bytes_hash(h, 80));
    out += head;
    unsigned char pg[VTAB_PAGE];
    for (uint64_t p = 0; p < pages; p++) {
      for (size_t i = 0; i < VTAB_PAGE_SLOTS; i++) {
        const auto &e = slots[p * VTAB_PAGE_SLOTS + i];
        put64(pg + i * kSlot, e.first);
        put64(pg + i * kSlot + 8, e.second);
      }
      put64(pg + kCheckAt, page_check(nonce, p + 1, pg));
      put64(pg + kCheckAt + 8, p + 1);
      out.append(reinterpret_cast<const char *>(pg), VTAB_PAGE);
      if (out.size() >= VTAB_PAGE * 256) {
        if (plat_fwrite(out.data(), out.size(), sf.file()) != out.size()) return;
        out.clear();
      }
    }
    if (!out.empty() && plat_fwrite(out.data(), out.size(), sf.file()) != out.size()) return;
    (void)sf.commit(false);
  } catch (const std::exception &) {
  }
}
