/*
 * Keeps at most one time per record in files of fixed-size slots, where the record id alone gives
 * the byte position, so a time is read or replaced by a seek instead of a scan. The slot functions
 * take the file name and do the work; the mts and sts functions bind them to one or both of two
 * files. Updates are written in place through open_update. A missing file counts as all slots
 * empty: reads and clears return 0, and only slot_set creates it. The effective functions merge a
 * caller's base time with the stored slots and keep the latest.
 */
#include "history/slots.h"

#include <cstring>
#include <vector>

#include "base/format.h"
#include "history/histio.h"
#include "platform/platform.h"
#include "store/store.h"
#include "history/tomb.h"

namespace {

constexpr long long kSlot = static_cast<long long>(oru_fmt::SLOT_SIZE);

// Ids start at 1, so callers must reject id <= 0 first or the offset turns negative. With a
// 20-character time plus LF a slot is 21 bytes, and id 3 starts at byte 42.
long long slot_offset(long id) {
  return (static_cast<long long>(id) - 1) * kSlot;
}

// Opens dir/name for update. 1 with *f, 0 when missing, -1 otherwise.
int open_update(const char *dir, const char *name, FILE **f) {
  *f = nullptr;
  std::string p;
  if (hist::path(dir, name, p) != 0) return -1;
  *f = plat_fopen(p.c_str(), "r+b");
  if (*f) return 1;
  // A failed open alone does not tell a missing file from one that cannot be opened. The
  // difference matters to slot_set, which answers 0 by opening with "w+b" and would truncate an
  // existing file.
  PlatStat st{};
  return plat_stat(p.c_str(), &st) == 1 ? 0 : -1;
}

// A set slot: a valid 20-character time and its LF. Anything else is empty.
bool slot_valid(const char (&slot)[oru_fmt::SLOT_SIZE]) {
  if (slot[0] == ' ' || slot[0] == '\0') return false;
  if (slot[oru_fmt::SLOT_SIZE - 1] != '\n') return false;
  char ts[oru_fmt::TS_BUF];
  memcpy(ts, slot, oru_fmt::TS_LEN);
  ts[oru_fmt::TS_LEN] = '\0';
  // A NUL inside the slot makes strlen come out short, so binary leftovers are rejected here
  // before the format check.
  if (strlen(ts) != oru_fmt::TS_LEN || strpbrk(ts, "|\r\n")) return false;
  return store_looks_like_ts(ts) == 1;
}

}  // namespace

int slot_set(const char *dir, const char *name, long id, const char *ts) {
  if (id <= 0 || !ts || strlen(ts) != oru_fmt::TS_LEN) return -1;
  // Only what reads back as set: a peer's text that merely has the length (an edit's time
  // from a damaged stream) would sit in the file as a slot that is neither empty nor a time.
  char slot[oru_fmt::SLOT_SIZE];
  memcpy(slot, ts, oru_fmt::TS_LEN);
  slot[oru_fmt::TS_LEN] = '\n';
  // Checked before the file is opened, so a rejected time neither creates nor changes it.
  if (!slot_valid(slot)) return -1;
  FILE *f = nullptr;
  int rc = open_update(dir, name, &f);
  if (rc < 0) return -1;
  if (rc == 0) {
    std::string p;
    if (hist::path(dir, name, p) != 0) return -1;
    f = plat_fopen(p.c_str(), "w+b");
    if (!f) return -1;
  }
  bool ok = plat_fseek(f, 0, SEEK_END) == 0;
  long long len = ok ? plat_fsize(f) : -1;
  if (len < 0) ok = false;
  if (ok && len % kSlot != 0) {
    // A torn slot from an interrupted write is discarded.
    len -= len % kSlot;
    // Truncation bypasses the stdio buffer, hence the flush first. The seek then puts the position
    // at the new end, where padding continues. With 21-byte slots, a length of 50 is cut to 42;
    // setting id 5 (offset 84) then pads two empty slots.
    ok = fflush(f) == 0 && plat_ftruncate(f, len) == 0 && plat_fseek(f, len, SEEK_SET) == 0;
  }
  long long want = slot_offset(id);
  if (ok && len < want) {
    // Pad with empty slots, a block at a time.
    char block[64 * oru_fmt::SLOT_SIZE];
    for (size_t i = 0; i < sizeof block; i += oru_fmt::SLOT_SIZE)
      memcpy(block + i, oru_fmt::SLOT_EMPTY, oru_fmt::SLOT_SIZE);
    while (ok && len < want) {
      long long n = (want - len) / kSlot;
      if (n > 64) n = 64;
      size_t bytes = static_cast<size_t>(n * kSlot);
      ok = plat_fwrite(block, bytes, f) == bytes;
      len += static_cast<long long>(bytes);
    }
  }
  // Needed when the slot already exists: the position is then at the end of the file, not at the
  // slot.
  if (ok) ok = plat_fseek(f, want, SEEK_SET) == 0;
  if (ok) {
    char slot[oru_fmt::SLOT_SIZE];
    memcpy(slot, ts, oru_fmt::TS_LEN);
    slot[oru_fmt::TS_LEN] = '\n';
    ok = plat_fwrite(slot, sizeof slot, f) == sizeof slot;
  }
  // Buffered bytes may reach the file only at close, so a failed close means the time may not be
  // stored.
  if (plat_fclose(f) != 0) ok = false;
  return ok ? 0 : -1;
}

int slot_clear(const char *dir, const char *name, long id) {
  if (id <= 0) return 0;
  FILE *f = nullptr;
  int rc = open_update(dir, name, &f);
  if (rc <= 0) return rc;
  long long len = plat_fsize(f);
  bool ok = len >= 0;
  // A slot beyond the end is already empty, so the file is not extended for it.
  if (ok && slot_offset(id) + kSlot <= len) {
    ok = plat_fseek(f, slot_offset(id), SEEK_SET) == 0 &&
         plat_fwrite(oru_fmt::SLOT_EMPTY, oru_fmt::SLOT_SIZE, f) == oru_fmt::SLOT_SIZE;
  }
  if (plat_fclose(f) != 0) ok = false;
  return ok ? 0 : -1;
}

// Requires ids in ascending order, since the first slot past the end stops the whole pass.
// Duplicates are harmless. Neighbouring ids share one read and at most one write.
int slot_clear_many(const char *dir, const char *name, const std::vector<long> &ids) {
  if (ids.empty()) return 0;
  FILE *f = nullptr;
  int rc = open_update(dir, name, &f);
  if (rc <= 0) return rc;
  const long long len = plat_fsize(f);
  bool ok = len >= 0;
  constexpr long long kPiece = 64 * 1024;
  std::vector<char> buf;
  size_t i = 0;
  while (ok && i < ids.size()) {
    if (ids[i] <= 0) {
      i++;
      continue;
    }
    const long long from = slot_offset(ids[i]);
    if (from + kSlot > len) break;  // this slot and every later one lie beyond the end
    // The ids whose slots end within one piece from here, and inside the file.
    size_t j = i;
    long long to = from;
    // The first id always fits, so each round advances. With 21-byte slots a piece spans at most
    // 3120 slots, counting unlisted ones in between.
    while (j < ids.size() && slot_offset(ids[j]) + kSlot <= len &&
           slot_offset(ids[j]) + kSlot - from <= kPiece) {
      to = slot_offset(ids[j]) + kSlot;
      j++;
    }
    buf.resize(static_cast<size_t>(to - from));
    ok = plat_fseek(f, from, SEEK_SET) == 0 && fread(buf.data(), 1, buf.size(), f) == buf.size();
    long long first = -1, last = -1;  // the set slots among them, relative to from
    for (size_t k = i; ok && k < j; k++) {
      const long long at = slot_offset(ids[k]) - from;
      char *p = buf.data() + at;
      if (memcmp(p, oru_fmt::SLOT_EMPTY, oru_fmt::SLOT_SIZE) == 0) continue;
      memcpy(p, oru_fmt::SLOT_EMPTY, oru_fmt::SLOT_SIZE);
      if (first < 0) first = at;
      last = at + kSlot;
    }
    if (ok && first >= 0) {
      const size_t n = static_cast<size_t>(last - first);
      // Unlisted slots between first and last are written back as they were read, so no other
      // writer may change the file meanwhile. A piece whose listed slots were all empty is not
      // written.
      ok = plat_fseek(f, from + first, SEEK_SET) == 0 && plat_fwrite(buf.data() + first, n, f) == n;
    }
    i = j;
  }
  if (plat_fclose(f) != 0) ok = false;
  return ok ? 0 : -1;
}

int slot_get(const char *dir, const char *name, long id, char *buf, size_t size) {
  hist::copy_out("", buf, size);
  if (id <= 0) return 0;
  FILE *f = nullptr;
  int rc = hist::open_read(dir, name, &f);
  if (rc <= 0) return rc;
  char slot[oru_fmt::SLOT_SIZE];
  long long len = plat_fsize(f);
  // While the file length is not a whole number of slots, every id reads as unset, until slot_set
  // trims the tail.
  bool got = len >= 0 && len % kSlot == 0 && plat_fseek(f, slot_offset(id), SEEK_SET) == 0 &&
             fread(slot, 1, sizeof slot, f) == sizeof slot;
  plat_fclose(f);
  if (!got || !slot_valid(slot)) return 0;
  char ts[oru_fmt::TS_BUF];
  memcpy(ts, slot, oru_fmt::TS_LEN);
  ts[oru_fmt::TS_LEN] = '\0';
  hist::copy_out(ts, buf, size);
  return 1;
}

int slot_forget_dead(const char *dir, const char *name) {
  FILE *f = nullptr;
  int rc = open_update(dir, name, &f);
  if (rc <= 0) return rc;
  // One read of "tomb" for the whole pass instead of one per slot.
  TombSet dead;
  if (dead.load(dir) != 0) {
    plat_fclose(f);
    return -1;
  }
  bool ok = true;
  char slot[oru_fmt::SLOT_SIZE];
  for (long id = 1; ok && fread(slot, 1, sizeof slot, f) == sizeof slot; ++id) {
    if (slot[0] == ' ' || slot[0] == '\0' || !dead.contains(id)) continue;
    // The read moved past the slot, so step back one slot to overwrite it. The file keeps its
    // length and later ids their positions.
    ok = plat_fseek(f, -kSlot, SEEK_CUR) == 0 &&
         plat_fwrite(oru_fmt::SLOT_EMPTY, oru_fmt::SLOT_SIZE, f) == oru_fmt::SLOT_SIZE &&
         plat_fseek(f, 0, SEEK_CUR) == 0;  // output may not be followed by input without a seek
  }
  // The loop also ends on a short read, which may be an error and not the end of the file.
  if (ok && ferror(f)) ok = false;
  if (plat_fclose(f) != 0) ok = false;
  return ok ? 0 : -1;
}

int mts_set(const char *dir, long id, const char *ts) {
  return slot_set(dir, oru_fmt::MTS_FILE, id, ts);
}
int mts_clear(const char *dir, long id) {
  return slot_clear(dir, oru_fmt::MTS_FILE, id);
}
// Both files are processed before the results are combined, so a failure in the first does not
// skip the second.
int mts_sts_clear_many(const char *dir, const std::vector<long> &ids) {
  int m = slot_clear_many(dir, oru_fmt::MTS_FILE, ids);
  int s = slot_clear_many(dir, oru_fmt::STS_FILE, ids);
  return m < 0 || s < 0 ? -1 : 0;
}
int mts_get(const char *dir, long id, char *buf, size_t size) {
  return slot_get(dir, oru_fmt::MTS_FILE, id, buf, size);
}
int mts_forget_dead(const char *dir) {
  int m = slot_forget_dead(dir, oru_fmt::MTS_FILE);
  int s = slot_forget_dead(dir, oru_fmt::STS_FILE);
  return s < 0 ? -1 : m;
}

int sts_set(const char *dir, long id, const char *ts) {
  return slot_set(dir, oru_fmt::STS_FILE, id, ts);
}
int sts_clear(const char *dir, long id) {
  return slot_clear(dir, oru_fmt::STS_FILE, id);
}
int sts_get(const char *dir, long id, char *buf, size_t size) {
  return slot_get(dir, oru_fmt::STS_FILE, id, buf, size);
}
int sts_active(const char *dir) {
  return hist::active(dir, oru_fmt::STS_FILE);
}

namespace {

// buf := the later of buf and the slot's time, when the slot is set.
void take_later(const char *dir, const char *name, long id, char *buf, size_t size) {
  // Times are compared as text, so an empty buf loses to any set slot. An unset slot or a failed
  // read leaves buf as it is.
  char ts[oru_fmt::TS_BUF];
  if (slot_get(dir, name, id, ts, sizeof ts) == 1 && strcmp(ts, buf) > 0)
    hist::copy_out(ts, buf, size);
}

}  // namespace

void sts_effective(const char *dir, long id, const char *base, char *buf, size_t size) {
  if (!buf || size == 0) return;
  hist::copy_out(base ? base : "", buf, size);
  take_later(dir, oru_fmt::STS_FILE, id, buf, size);
}

// The sts slot counts here too: base T1, mts slot T2 and a later sts slot T3 give T3.
void mts_effective(const char *dir, long id, const char *base, char *buf, size_t size) {
  if (!buf || size == 0) return;
  hist::copy_out(base ? base : "", buf, size);
  take_later(dir, oru_fmt::MTS_FILE, id, buf, size);
  take_later(dir, oru_fmt::STS_FILE, id, buf, size);
}
