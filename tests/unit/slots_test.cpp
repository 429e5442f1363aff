// Time slots "mts" and "sts": the fixed 21-byte layout, torn-tail repair,
// damaged slots, forgetting dead records and the effective times.
#include "history/slots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support.h"
#include "history/tomb.h"

using oru_test::file_exists;
using oru_test::read_file;
using oru_test::ScratchDir;
using oru_test::write_file;

namespace {

// Runs the slot calls on scratch directories and compares whole files as well as what the readers
// return. Record id n owns the bytes from (n - 1) * 21 up to n * 21, so a set beyond the end has
// to pad, and a file whose length is no multiple of 21 is torn. Expected files are joined from
// kEmpty and slot() in id order. The slot_ calls are given the file name, while the mts_ and sts_
// calls work on their own file. Later tests add tombstones, injected faults and bulk clearing.
constexpr const char *T1 = "2026-03-01T09:00:00Z";
constexpr const char *T2 = "2026-03-01T10:00:00Z";
constexpr const char *T3 = "2026-03-01T11:00:00Z";
// An empty slot is as long as a set one, so filling or emptying a slot moves no other.
const std::string kEmpty = std::string(20, ' ') + "\n";

std::string slot(const char *ts) {
  return std::string(ts) + "\n";
}

// Id 5 starts at byte 84, so setting it in a missing file puts four empty slots first and ends at
// 105 bytes. The later sets lie inside that length and must leave their neighbours as they were.
TEST(Slots, SetPadsWithEmptySlotsUpToTheId) {
  ScratchDir d;
  ASSERT_EQ(slot_set(d.path(), "mts", 5, T1), 0);
  std::string f = read_file(d.file("mts"));
  EXPECT_EQ(f.size(), 105u);
  EXPECT_EQ(f, kEmpty + kEmpty + kEmpty + kEmpty + slot(T1));
  ASSERT_EQ(slot_set(d.path(), "mts", 2, T2), 0) << "inside the file: overwrite in place";
  ASSERT_EQ(slot_set(d.path(), "mts", 5, T3), 0);
  EXPECT_EQ(read_file(d.file("mts")), kEmpty + slot(T2) + kEmpty + kEmpty + slot(T3));
  char ts[32];
  EXPECT_EQ(slot_get(d.path(), "mts", 2, ts, sizeof ts), 1);
  EXPECT_STREQ(ts, T2);
  // A buffer of 8 holds seven characters and the NUL. The time is cut to fit and the result is
  // still 1, so the caller does not learn of the cut.
  EXPECT_EQ(slot_get(d.path(), "mts", 5, ts, 8), 1);
  EXPECT_STREQ(ts, "2026-03");
  EXPECT_EQ(slot_get(d.path(), "mts", 1, ts, sizeof ts), 0);
  EXPECT_STREQ(ts, "");
  EXPECT_EQ(slot_get(d.path(), "mts", 6, ts, sizeof ts), 0) << "beyond the end";
}

// The whole gap must be filled: 999 empty slots take 20979 bytes. The checks look at the first
// slot, the last of the padding (id 999, at byte 20958) and the new one.
TEST(Slots, FarIdIsPaddedCompletely) {
  ScratchDir d;
  ASSERT_EQ(slot_set(d.path(), "sts", 1000, T1), 0);
  std::string f = read_file(d.file("sts"));
  ASSERT_EQ(f.size(), 21000u);
  EXPECT_EQ(f.substr(0, 21), kEmpty);
  EXPECT_EQ(f.substr(998 * 21, 21), kEmpty);
  EXPECT_EQ(f.substr(999 * 21), slot(T1));
}

// A set refused for its time or id returns -1 and leaves no file behind, whereas a get or clear
// that finds no slot returns 0.
TEST(Slots, BadArgumentsWriteNothing) {
  ScratchDir d;
  EXPECT_EQ(slot_set(d.path(), "mts", 1, "2026-03-01T09:00:00"), -1) << "19 characters";
  EXPECT_EQ(slot_set(d.path(), "mts", 1, "2026-03-01T09:00:00ZZ"), -1);
  EXPECT_EQ(slot_set(d.path(), "mts", 0, T1), -1);
  EXPECT_EQ(slot_set(d.path(), "mts", -3, T1), -1);
  EXPECT_EQ(slot_set(d.path(), "mts", 1, nullptr), -1);
  EXPECT_FALSE(file_exists(d.file("mts")));
  char ts[32] = "junk";
  EXPECT_EQ(slot_get(d.path(), "mts", 1, ts, sizeof ts), 0) << "missing file";
  EXPECT_STREQ(ts, "");
  EXPECT_EQ(slot_get(d.path(), "mts", 0, ts, sizeof ts), 0);
  EXPECT_EQ(slot_clear(d.path(), "mts", 1), 0);
  EXPECT_EQ(slot_clear(d.path(), "mts", 0), 0);
  EXPECT_FALSE(file_exists(d.file("mts")));
  // A directory that cannot be used gives -1 from slot_get too, which sets it apart from a missing
  // file.
  std::string dir(4090, 'd');
  EXPECT_EQ(slot_set(dir.c_str(), "mts", 1, T1), -1);
  EXPECT_EQ(slot_get(dir.c_str(), "mts", 1, ts, sizeof ts), -1);
}

// Twenty characters that a reader would not take for a time (an edit's time from a damaged
// stream has come this far) are never written: the slot would read as neither empty nor set.
TEST(Slots, TextOfATimesLengthThatIsNoTimeIsRefused) {
  // Each text has exactly 20 characters, so a length check alone would pass it. The blanks are
  // refused as well: emptying a slot is left to slot_clear.
  for (const char *ts : {"2026-12-31T07::15Z04", "2026-12-31T07:41:05X", "2026-12-31 07:41:05Z",
                         "2026-12-31|07:41:05Z", "2026-12-31T07:41\n05Z", "                    "}) {
    SCOPED_TRACE(ts);
    ScratchDir d;
    ASSERT_EQ(strlen(ts), 20u);
    // Id 2 would need slot 1 as padding, so the absent file shows that the time is checked before
    // any padding is written.
    EXPECT_EQ(slot_set(d.path(), "sts", 2, ts), -1);
    EXPECT_FALSE(file_exists(d.file("sts")));
    ASSERT_EQ(slot_set(d.path(), "sts", 1, T1), 0);
    EXPECT_EQ(slot_set(d.path(), "sts", 1, ts), -1);
    EXPECT_EQ(read_file(d.file("sts")), slot(T1)) << "the slot keeps its time";
  }
}

TEST(Slots, TornTailReadsEmptyUntilTheNextSetCutsIt) {
  ScratchDir d;
  ASSERT_TRUE(write_file(d.file("sts"), slot(T1) + slot(T2) + "\n"));  // 43 bytes
  char ts[32];
  // The length is 2 * 21 + 1, and while it is no whole number of slots even the complete slots 1
  // and 2 read as empty.
  for (long id : {1, 2, 3}) EXPECT_EQ(slot_get(d.path(), "sts", id, ts, sizeof ts), 0) << id;
  ASSERT_EQ(slot_set(d.path(), "sts", 1, T3), 0);
  EXPECT_EQ(read_file(d.file("sts")), slot(T3) + slot(T2));
  EXPECT_EQ(slot_get(d.path(), "sts", 2, ts, sizeof ts), 1);
  EXPECT_STREQ(ts, T2);

  // Here the torn part lies where slot 2 belongs: 33 bytes are cut to 21, slot 2 is padded and
  // slot 3 written, 63 in all.
  ASSERT_TRUE(write_file(d.file("mts"), slot(T1) + "2026-03-01T1"));
  ASSERT_EQ(slot_set(d.path(), "mts", 3, T2), 0);
  EXPECT_EQ(read_file(d.file("mts")), slot(T1) + kEmpty + slot(T2));
}

TEST(Slots, DamagedSlotsReadAsEmpty) {
  struct Case {
    const char *what;
    std::string bytes;  // exactly 21
  } cases[] = {
      {"valid", slot(T1)},
      {"space first", " 026-03-01T09:00:00Z\n"},
      {"NUL first", std::string(1, '\0') + "026-03-01T09:00:00Z\n"},
      {"no LF at the end", "2026-03-01T09:00:00Z "},
      {"NUL inside", std::string("2026-03-01T09:00:0") + '\0' + "Z\n"},
      {"separator inside", "2026-03-01|09:00:00Z\n"},
      {"LF inside", "2026-03-01T09\n00:00Z\n"},
      {"not a time", "abcdefghijklmnopqrst\n"},
      {"no zone letter", "2026-03-01T09:00:00X\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A row of another length would make the file torn, and it would read as empty for that reason
    // instead of its own.
    ASSERT_EQ(c.bytes.size(), 21u);
    ScratchDir d;
    ASSERT_TRUE(write_file(d.file("mts"), kEmpty + c.bytes));
    char ts[32] = "junk";
    bool valid = std::string(c.what) == "valid";
    EXPECT_EQ(slot_get(d.path(), "mts", 2, ts, sizeof ts), valid ? 1 : 0);
    EXPECT_STREQ(ts, valid ? T1 : "");
  }
}

TEST(Slots, ClearEmptiesInsideAndLeavesBeyondTheEndAlone) {
  ScratchDir d;
  ASSERT_EQ(mts_set(d.path(), 2, T1), 0);
  const std::string before = read_file(d.file("mts"));
  ASSERT_EQ(mts_clear(d.path(), 9), 0);
  EXPECT_EQ(read_file(d.file("mts")), before);
  ASSERT_EQ(mts_clear(d.path(), 2), 0);
  EXPECT_EQ(read_file(d.file("mts")), kEmpty + kEmpty);
  char ts[32];
  EXPECT_EQ(mts_get(d.path(), 2, ts, sizeof ts), 0);
}

// One call empties the slots in both files. Id 4 has neither time nor hash in its tombstone and
// counts all the same; id 9 lies beyond both files and must not lengthen them.
TEST(Slots, ForgetDeadEmptiesSlotsOfTombstonedRecords) {
  ScratchDir d;
  for (long id = 1; id <= 4; ++id) {
    ASSERT_EQ(mts_set(d.path(), id, T1), 0);
    ASSERT_EQ(sts_set(d.path(), id, T2), 0);
  }
  ASSERT_EQ(tomb_append(d.path(), 2, T3, "1111111111111111"), 0);
  ASSERT_EQ(tomb_append(d.path(), 4, nullptr, nullptr), 0);
  ASSERT_EQ(tomb_append(d.path(), 9, T3, nullptr), 0);
  ASSERT_EQ(mts_forget_dead(d.path()), 0);
  EXPECT_EQ(read_file(d.file("mts")), slot(T1) + kEmpty + slot(T1) + kEmpty);
  EXPECT_EQ(read_file(d.file("sts")), slot(T2) + kEmpty + slot(T2) + kEmpty);
  ScratchDir empty;
  EXPECT_EQ(mts_forget_dead(empty.path()), 0);
  EXPECT_FALSE(file_exists(empty.file("mts")));
}

// sts_effective takes the later of the base and the sts slot; mts_effective also looks at the mts
// slot. Id 2 has no mts slot, yet its mts time is T3, which comes from sts.
TEST(Slots, EffectiveTimesTakeTheLatest) {
  ScratchDir d;
  ASSERT_EQ(mts_set(d.path(), 1, T3), 0);
  ASSERT_EQ(sts_set(d.path(), 1, T2), 0);
  ASSERT_EQ(sts_set(d.path(), 2, T3), 0);
  struct Case {
    long id;
    const char *base;
    const char *sts_want, *mts_want;
  } cases[] = {
      {1, T1, T2, T3},
      {1, nullptr, T2, T3},
      {1, "2027-01-01T00:00:00Z", "2027-01-01T00:00:00Z", "2027-01-01T00:00:00Z"},
      {2, T1, T3, T3},
      {3, T1, T1, T1},
      {3, nullptr, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    char buf[32] = "junk";
    sts_effective(d.path(), c.id, c.base, buf, sizeof buf);
    EXPECT_STREQ(buf, c.sts_want);
    mts_effective(d.path(), c.id, c.base, buf, sizeof buf);
    EXPECT_STREQ(buf, c.mts_want);
  }
}

TEST(Slots, StsActive) {
  ScratchDir d;
  EXPECT_EQ(sts_active(d.path()), 0);
  ASSERT_TRUE(write_file(d.file("sts"), ""));
  EXPECT_EQ(sts_active(d.path()), 0);
  ASSERT_EQ(sts_set(d.path(), 1, T1), 0);
  EXPECT_EQ(sts_active(d.path()), 1);
}

TEST(Slots, FailedWriteIsReported) {
  ScratchDir d;
  ASSERT_EQ(sts_set(d.path(), 1, T1), 0);
  oru_test::FaultGuard faults;
  // Faults are chosen by call number, so one past the current count hits the next write.
  faults->fail_write = faults->writes + 1;
  EXPECT_EQ(sts_set(d.path(), 1, T2), -1);
  faults->fail_open = faults->opens + 1;
  char ts[32];
  EXPECT_EQ(sts_get(d.path(), 1, ts, sizeof ts), -1);
  faults->fail_open = faults->opens + 1;
  EXPECT_EQ(sts_clear(d.path(), 1), -1);
}

}  // namespace

// Clearing many records' slots at once leaves the file as clearing them one by one does, in one
// write per stretch of at most 64 KiB that held a set slot (none where nothing was set).
TEST(Slots, ClearManyEmptiesAsOneByOneDoesInLargePieces) {
  // The file is 105000 bytes, and ids divisible by 3 are already empty. A 64 KiB stretch holds at
  // most 3120 whole slots, so ids spread over the file need two writes; ids 2 and 4000, 83958
  // bytes apart, do too.
  std::string file;
  for (long id = 1; id <= 5000; id++) file += id % 3 ? slot(T1) : kEmpty;
  auto range = [](long from, long to, long step) {
    std::vector<long> v;
    for (long id = from; id <= to; id += step) v.push_back(id);
    return v;
  };
  const struct {
    const char *what;
    std::vector<long> ids;
    std::string tail;  // after the whole slots
    long writes;
  } cases[] = {
      {"one run", range(100, 1099, 1), "", 1},
      {"spread over the whole file", range(1, 5000, 7), "", 2},
      {"some beyond the end", range(4990, 5100, 1), "", 1},
      {"nothing set among them", range(3, 3000, 3), "", 0},
      {"far apart", {2, 4000}, "", 2},
      {"none inside", {6000, 7000}, "", 0},
      {"the file ends in a torn slot", {1, 4999, 5000, 5001}, "2026-03", 2},
      {"no ids", {}, "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir one, many;
    ASSERT_TRUE(write_file(one.file("mts"), file + c.tail));
    ASSERT_TRUE(write_file(many.file("mts"), file + c.tail));
    for (long id : c.ids) ASSERT_EQ(slot_clear(one.path(), "mts", id), 0);
    // Made after the one-by-one clears, so that their writes stay out of the count.
    oru_test::FaultGuard faults;
    ASSERT_EQ(slot_clear_many(many.path(), "mts", c.ids), 0);
    EXPECT_EQ(plat_faults.writes, c.writes);
    EXPECT_EQ(read_file(many.file("mts")), read_file(one.file("mts")));
  }
  ScratchDir none;
  EXPECT_EQ(slot_clear_many(none.path(), "mts", {1, 2}), 0) << "a missing file stays missing";
  EXPECT_FALSE(file_exists(none.file("mts")));
}
