// Offsets past what a 32-bit number holds (a `long` on Windows): the platform layer's seek and
// tell, the "off" entries, the shifts a rewrite applies to them, and a store line read where
// such an entry points. The large files are sparse: only their last bytes are written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "platform/platform.h"
#include "store/store.h"
#include "store/vtab.h"
#include "support.h"

using namespace oru_test;

namespace {

constexpr long long kGiB = 1LL << 30;

// A file of `size` bytes at path with `tail` written at `at`; false when the file system
// cannot hold a file that large.
bool sparse_file(const std::string &path, long long size, long long at, const std::string &tail) {
  if (!write_file(path, "")) return false;
  if (plat_truncate(path.c_str(), size) != 0) return false;
  return plat_write_at(path.c_str(), at, tail.data(), tail.size(), 0) == 0;
}

TEST(LargeOffsets, SeekAndTellPastFourGiB) {
  ScratchDir dir;
  const std::string path = dir.file("big");
  const long long size = 5 * kGiB;
  const long long at = 4 * kGiB + 7;
  if (!sparse_file(path, size, at, "marker"))
    GTEST_SKIP() << "the file system here cannot hold a file of 5 GiB";
  FILE *f = plat_fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(plat_fsize(f), size);

  struct Case {
    const char *what;
    long long off;
    int whence;
    long long want;  // where the stream is then
  } cases[] = {
      {"from the start", at, SEEK_SET, at},
      {"back from the current place", -3, SEEK_CUR, at - 3},
      {"forward from the current place", 3, SEEK_CUR, at},
      {"to the end", 0, SEEK_END, size},
      {"back from the end", -(size - at), SEEK_END, at},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(plat_fseek(f, c.off, c.whence), 0);
    EXPECT_EQ(plat_ftell(f), c.want);
  }
  char got[7] = {};
  ASSERT_EQ(plat_fseek(f, at, SEEK_SET), 0);
  ASSERT_EQ(fread(got, 1, 6, f), 6u);
  EXPECT_STREQ(got, "marker");
  EXPECT_EQ(plat_ftell(f), at + 6);

  // A write there lands there, and the stream's place follows it.
  ASSERT_EQ(plat_fseek(f, at + 2, SEEK_SET), 0);
  ASSERT_EQ(plat_fwrite("RK", 2, f), 2u);
  EXPECT_EQ(plat_ftell(f), at + 4);
  ASSERT_EQ(plat_fclose(f), 0);
  std::string back(6, '\0');
  int fd = plat_open_read(path.c_str(), nullptr);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(plat_pread_full(fd, back.data(), back.size(), at), 6);
  plat_close(fd);
  EXPECT_EQ(back, "maRKer");

  EXPECT_EQ(plat_fseek(nullptr, 0, SEEK_SET), -1);
  EXPECT_EQ(plat_ftell(nullptr), -1);
}

TEST(LargeOffsets, OffEntriesHoldOffsetsPastTwoGiB) {
  struct Case {
    long long off;
    const char *entry;  // the bytes of the entry (offset + 1)
  } cases[] = {
      {2147483646LL, "02147483647\n"},  // the last that a 32-bit number holds, plus one
      {2147483647LL, "02147483648\n"},
      {4294967295LL, "04294967296\n"},  // past 32 bits unsigned
      {4294967296LL + 41, "04294967338\n"},
      {99999999998LL, "99999999999\n"},  // the last that eleven digits hold
      {99999999999LL, "00000000000\n"},  // past them: unknown, never cut
  };
  ScratchDir dir;
  IndexHandle h{};
  snprintf(h.path, sizeof h.path, "%s", dir.path());
  std::string table;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.entry);
    char e[oru_fmt::OFF_ENTRY + 1];
    off_entry(c.off, e);
    EXPECT_STREQ(e, c.entry);
    long long v = off_entry_value(c.entry);
    EXPECT_EQ(v, std::string(c.entry) == "00000000000\n" ? 0 : c.off + 1);
    ASSERT_EQ(off_append(&h, c.off), 0);
    table += c.entry;
  }
  EXPECT_EQ(read_file(dir.file("off")), table);
  for (size_t i = 0; i + 1 < std::size(cases); i++) {
    long long off = -1;
    ASSERT_EQ(off_get(dir.path(), static_cast<long>(i + 1), &off), 1) << cases[i].entry;
    EXPECT_EQ(off, cases[i].off);
  }
  long long off = -1;
  EXPECT_EQ(off_get(dir.path(), static_cast<long>(std::size(cases)), &off), 0);

  // A rewrite that moves the lines after 2 GiB shifts their entries by what it changed.
  ASSERT_EQ(off_shift(dir.path(), 2147483647LL, 3 * kGiB), 0);
  const long long want[] = {2147483646LL, 2147483647LL, 4294967295LL + 3 * kGiB,
                            4294967296LL + 41 + 3 * kGiB};
  for (size_t i = 0; i < std::size(want); i++) {
    ASSERT_EQ(off_get(dir.path(), static_cast<long>(i + 1), &off), 1);
    EXPECT_EQ(off, want[i]) << "entry " << i + 1;
  }
  // Past eleven digits: no entry (readers scan), never a cut number.
  ASSERT_EQ(off_get(dir.path(), 5, &off), 0);
}

TEST(LargeOffsets, OffsetShiftPastTwoGiB) {
  OffsetShift map;
  map.add(3 * kGiB, 100, 40);            // a line 60 bytes shorter at 3 GiB
  map.add(5 * kGiB, 10, 0);              // one left out at 5 GiB
  map.add(6 * kGiB + 5, 20, 20 + kGiB);  // one that grew by 1 GiB
  struct Case {
    long long old_off, new_off;
  } cases[] = {
      {0, 0},
      {3 * kGiB, 3 * kGiB},
      {3 * kGiB + 100, 3 * kGiB + 40},
      {5 * kGiB, 5 * kGiB - 60},
      {5 * kGiB + 10, 5 * kGiB - 60},
      {6 * kGiB + 25, 7 * kGiB - 45},
  };
  for (const Case &c : cases) EXPECT_EQ(map(c.old_off), c.new_off) << c.old_off;
}

TEST(LargeOffsets, StoreLineReadWhereAnEntryPastFourGiBPoints) {
  ScratchDir dir;
  const std::string line = "2|2026-03-01T09:05:00Z|far away|the value past 4 GiB\n";
  const long long at = 4 * kGiB + 123;
  if (!sparse_file(dir.file("store"), at + static_cast<long long>(line.size()), at, line))
    GTEST_SKIP() << "the file system here cannot hold a store of 4 GiB";
  ASSERT_TRUE(write_file(dir.file("off"), "00000000000\n" + std::string("04294967420\n")));
  long long off = -1;
  ASSERT_EQ(off_get(dir.path(), 2, &off), 1);
  ASSERT_EQ(off, at);

  struct Got {
    std::string ts, keys, value;
  } got;
  auto grab = [](long, const char *ts, const char *keys, const char *value, void *user) {
    auto *g = static_cast<Got *>(user);
    g->ts = ts;
    g->keys = keys;
    g->value = value;
    return 0;
  };
  ASSERT_EQ(store_record_at(dir.path(), 2, off, grab, &got), 1);
  EXPECT_EQ(got.ts, "2026-03-01T09:05:00Z");
  EXPECT_EQ(got.keys, "far away");
  EXPECT_EQ(got.value, "the value past 4 GiB");

  // The same through one reader for many lines; a wrong id or a place inside the line is no
  // record.
  StoreReader rd(dir.path());
  got = {};
  EXPECT_EQ(rd.record_at(2, off, grab, &got), 1);
  EXPECT_EQ(got.value, "the value past 4 GiB");
  EXPECT_EQ(rd.record_at(3, off, grab, &got), 0);
  EXPECT_EQ(rd.record_at(2, off + 1, grab, &got), 0);

  IndexHandle h{};
  snprintf(h.path, sizeof h.path, "%s", dir.path());
  std::string value;
  ASSERT_EQ(store_value_at(
                &h, 2, off,
                [](long, const char *v, void *user) {
                  *static_cast<std::string *>(user) = v;
                  return 0;
                },
                &value),
            1);
  EXPECT_EQ(value, "the value past 4 GiB");
}

}  // namespace
