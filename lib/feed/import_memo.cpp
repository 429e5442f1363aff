/*
 * Keeps an in-memory set of lines already found applied, valid only for the index state it was
 * stamped with. The path picks the index in of(), then stamp() must succeed before add() stores
 * anything, and check() comes before holds() is relied on. Line bytes sit end to end in one
 * buffer, while three parallel arrays form a linear-probing hash table pointing into it. Failures
 * end in forgetting, which costs repeated work rather than a wrong answer.
 */
#include "feed/import_memo.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "base/format.h"
#include "crypto/oru_crypto.h"
#include "platform/platform.h"
#include "store/vindex.h"

namespace {

// Size and content hash of dir/name: 0 (size -1 when the file does not exist), or -1 when it
// cannot be read.
int file_print(const char *dir, const char *name, long long *size, uint64_t *hash) {
  *size = -1;
  *hash = 0;
  char path[oru_fmt::PATH_BUF];
  if (store_path(dir, name, path, sizeof path) != 0) return -1;
  if (plat_kind(path) == PLAT_MISSING) return 0;
  FILE *f = plat_fopen(path, "rb");
  // A file deleted between the check above and this open still counts as missing, not as
  // unreadable.
  if (!f) return plat_kind(path) == PLAT_MISSING ? 0 : -1;
  uint64_t h = CONTENT_HASH_BASIS;
  long long n = 0;
  char buf[1 << 16];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) {
    h = content_hash_update(h, buf, got);
    n += static_cast<long long>(got);
  }
  // fread returns 0 both at the end and on an error; without this test a partly read file would
  // give a plausible but wrong print.
  bool bad = ferror(f) != 0;
  plat_fclose(f);
  if (bad) return -1;
  *size = n;
  *hash = h;
  return 0;
}

// A hash of the line that no peer can aim at: the basis is drawn once per process.
uint64_t line_hash(std::string_view line) {
  static const uint64_t basis = [] {
    uint64_t b = CONTENT_HASH_BASIS;
    unsigned char r[8];
    if (plat_random(r, sizeof r) == 0) memcpy(&b, r, sizeof b);
    return b | 1;
  }();
  uint64_t h = content_hash_update(basis, line.data(), line.size());
  h ^= h >> 31;
  h *= 0x9e3779b97f4a7c15ULL;
  h ^= h >> 29;
  // 0 marks an empty slot in hash_, so a line must never hash to it.
  return h ? h : 1;
}

// A slot is looked for at most this far from its home: lines that crowd one place are not
// remembered (and so cost their batch again), whoever made them alike.
constexpr size_t kMaxProbe = 64;

ImportMemo &the_memo() {
  static ImportMemo m;
  return m;
}

}  // namespace

ImportMemo &ImportMemo::of(IndexHandle *h) {
  ImportMemo &m = the_memo();
  if (h && m.dir_ != h->path) {
    m.clear();
    try {
      m.dir_ = h->path;
    } catch (const std::exception &) {
      // With no path kept, stamp() and check() refuse a handle whose path is not empty, so nothing
      // is remembered.
      m.dir_.clear();
    }
  }
  return m;
}

void ImportMemo::end() {
  ImportMemo &m = the_memo();
  m.clear();
  m.dir_.clear();
}

void ImportMemo::clear() {
  if (!arena_.empty()) oruc_wipe(arena_.data(), arena_.size());
  // Swapping with temporaries gives the memory back, which clear() on a container need not do.
  // dir_ stays, so the same index can be stamped again.
  std::string().swap(arena_);
  std::vector<uint64_t>().swap(hash_);
  std::vector<uint32_t>().swap(off_);
  std::vector<uint32_t>().swap(len_);
  count_ = 0;
  stamp_ = Stamp{};
}

bool ImportMemo::take_stamp(IndexHandle *h, unsigned long long store_epoch, Stamp *out) {
  out->store = store_epoch;
  // Epoch 0 fails before either file is read. A missing file passes with size -1, which keeps it
  // distinct from an empty one with size 0.
  return store_epoch != 0 &&
         file_print(h->path, oru_fmt::TOMB_FILE, &out->tomb_size, &out->tomb_hash) == 0 &&
         file_print(h->path, oru_fmt::KTOMB_FILE, &out->ktomb_size, &out->ktomb_hash) == 0;
}

bool ImportMemo::stamp(IndexHandle *h, unsigned long long store_epoch) {
  if (!h || dir_ != h->path) return false;
  Stamp now;
  if (!take_stamp(h, store_epoch, &now)) {
    clear();
    return false;
  }
  // After clear() the stored epoch is 0, so the first successful stamp always differs and is taken
  // here.
  if (!(now == stamp_)) {
    clear();
    stamp_ = now;
  }
  return true;
}

bool ImportMemo::check(IndexHandle *h) {
  if (!h || empty() || dir_ != h->path) return false;
  if (store_wlock(h) != 0) return false;
  Stamp now;
  bool ok = take_stamp(h, vidx_store_epoch(h), &now);
  if (store_wunlock_forced(h) != 0) ok = false;
  if (!ok || !(now == stamp_)) {
    clear();
    return false;
  }
  return true;
}

bool ImportMemo::holds(std::string_view line) const {
  // Also guards the mask below: with no table, size() - 1 would wrap around.
  if (count_ == 0) return false;
  uint64_t k = line_hash(line);
  size_t mask = hash_.size() - 1;
  for (size_t i = k & mask, n = 0; hash_[i] != 0 && n < kMaxProbe; i = (i + 1) & mask, n++)
    if (hash_[i] == k && len_[i] == line.size() &&
        memcmp(arena_.data() + off_[i], line.data(), line.size()) == 0)
      return true;
  return false;
}

void ImportMemo::grow() {
  // Capacities stay powers of two, so masking with cap - 1 replaces a modulo.
  size_t cap = hash_.empty() ? 1024 : hash_.size() * 2;
  std::vector<uint64_t> h(cap, 0);
  std::vector<uint32_t> o(cap, 0), l(cap, 0);
  for (size_t j = 0; j < hash_.size(); j++) {
    if (hash_[j] == 0) continue;
    size_t i = hash_[j] & (cap - 1);
    while (h[i] != 0) i = (i + 1) & (cap - 1);
    h[i] = hash_[j];
    o[i] = off_[j];
    l[i] = len_[j];
  }
  hash_.swap(h);
  off_.swap(o);
  len_.swap(l);
}

void ImportMemo::add(std::string_view line) {
  if (stamp_.store == 0 || arena_.size() + line.size() > oru_fmt::FEED_MEMO_MAX) return;
  try {
    // Keeps the table at most half full, so probing meets an empty slot: with 1024 slots, the
    // 513th line gives 1026 > 1024 and doubles it first.
    if ((count_ + 1) * 2 > hash_.size()) grow();
    uint64_t k = line_hash(line);
    size_t mask = hash_.size() - 1;
    size_t i = k & mask, n = 0;
    for (; hash_[i] != 0; i = (i + 1) & mask, n++) {
      if (n >= kMaxProbe) return;
      if (hash_[i] == k && len_[i] == line.size() &&
          memcmp(arena_.data() + off_[i], line.data(), line.size()) == 0)
        return;
    }
    size_t at = arena_.size();
    if (arena_.capacity() < at + line.size()) {
      // Grown by hand so that the old copy is wiped, not left behind in freed memory.
      std::string bigger;
      bigger.reserve(std::max(arena_.capacity() * 2, at + line.size() + 4096));
      bigger.assign(arena_);
      if (!arena_.empty()) oruc_wipe(arena_.data(), arena_.size());
      arena_.swap(bigger);
    }
    // Room was reserved above, so this append does not reallocate and leave an unwiped copy.
    arena_.append(line);
    hash_[i] = k;
    off_[i] = static_cast<uint32_t>(at);
    len_[i] = static_cast<uint32_t>(line.size());
    count_++;
  } catch (const std::exception &) {
    clear();
  }
}
