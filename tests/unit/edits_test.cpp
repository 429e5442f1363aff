// The edit log "edits": appending and walking, the in-memory edit table
// with its buckets and chains, following chains of edits, and the purge.
#include "history/edits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/store.h"
#include "support.h"
#include "history/tomb.h"

using oru_test::file_exists;
using oru_test::read_file;
using oru_test::ScratchDir;
using oru_test::write_file;

namespace {

// The buffer holds the 16 characters of a hash field and the terminating zero, which is the form
// the log stores and the lookups take.
std::string h(const std::string &value) {
  char out[17];
  content_hash(value.c_str(), out);
  return out;
}

// Fields are padded with zeros and share one day, so comparing two of these strings as text orders
// them by time. Nothing checks the range: hour must stay in 0..23 and min in 0..59.
std::string at(int hour, int min = 0) {
  char buf[32];
  snprintf(buf, sizeof buf, "2026-03-01T%02d:%02d:00Z", hour, min);
  return buf;
}

// Builds the raw line without going through edits_append, so a test can lay down orders of time
// and malformed hash fields of its own choosing.
std::string edit_line(const std::string &ts, const std::string &old_hash,
                      const std::string &value) {
  return ts + "|" + old_hash + "|" + value + "\n";
}

// Returns the value reached, or "-" when the lookup gives 0.
std::string follow(const EditTable &t, const std::string &from, const std::string &after) {
  char out[256] = "untouched";
  // Since "-" stands for no result here, no test may use "-" as an edit's value.
  int r = edits_mem_lookup(&t, from.c_str(), after.c_str(), out, sizeof out);
  EXPECT_TRUE(r == 0 || r == 1);
  return r == 1 ? out : "-";
}

// Owns copies of what the walk hands its callback, so the fields can be compared once the walk is
// over.
struct Seen {
  std::string ts, hash, value;
};

TEST(Edits, AppendAndWalk) {
  ScratchDir d;
  EXPECT_EQ(edits_active(d.path()), 0);
  // Only the first two separators split a line; one inside the value belongs to the value and has
  // to come back intact.
  ASSERT_EQ(edits_append(d.path(), at(10).c_str(), h("a").c_str(), "b|with separator"), 0);
  // Neither added line has the two separators an edit needs. The walk passes over both without
  // failing, which is why two entries are expected below, not four.
  ASSERT_TRUE(write_file(d.file("edits"), read_file(d.file("edits")) + "no separators\none|sep\n"));
  ASSERT_EQ(edits_append(d.path(), at(11).c_str(), h("b").c_str(), ""), 0);
  EXPECT_EQ(edits_active(d.path()), 1);
  std::vector<Seen> seen;
  auto collect = [](const char *ts, const char *hash, const char *value, void *u) -> int {
    static_cast<std::vector<Seen> *>(u)->push_back({ts, hash, value});
    return 0;
  };
  ASSERT_EQ(edits_each(d.path(), collect, &seen), 0);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].ts, at(10));
  EXPECT_EQ(seen[0].hash, h("a"));
  EXPECT_EQ(seen[0].value, "b|with separator");
  EXPECT_EQ(seen[1].value, "");
  // The callback's own 7 is not passed on: any caller that needs the reason for a stop has to
  // carry it through the user pointer.
  auto stop = [](const char *, const char *, const char *, void *) -> int { return 7; };
  EXPECT_EQ(edits_each(d.path(), stop, nullptr), 1) << "a stopped walk reports 1";

  // A line break in the value would start a second line, and a separator in the time would shift
  // the fields after it, so both are refused before they can spoil the log.
  EXPECT_EQ(edits_append(d.path(), at(12).c_str(), h("c").c_str(), "two\nlines"), -1);
  EXPECT_EQ(edits_append(d.path(), "2026|x", h("c").c_str(), "v"), -1);
  ScratchDir empty;
  EXPECT_EQ(edits_each(empty.path(), collect, &seen), 0);
}

TEST(Edits, KnownNeedsTheHashAndATimeNotEarlier) {
  ScratchDir d;
  ASSERT_EQ(edits_append(d.path(), at(10).c_str(), h("a").c_str(), "b"), 0);
  // The bound is inclusive: an edit made at 10:00 is known when asked for from 10:00 or 9:00 on,
  // but not from 11:00 on.
  EXPECT_EQ(edits_known(d.path(), h("a").c_str(), at(10).c_str()), 1);
  EXPECT_EQ(edits_known(d.path(), h("a").c_str(), at(9).c_str()), 1);
  EXPECT_EQ(edits_known(d.path(), h("a").c_str(), at(11).c_str()), 0);
  EXPECT_EQ(edits_known(d.path(), h("b").c_str(), at(9).c_str()), 0);
  ScratchDir empty;
  EXPECT_EQ(edits_known(empty.path(), h("a").c_str(), at(9).c_str()), 0);
}

// A log that does not exist is the normal state before the first edit, so load and lookup report
// "nothing found" (0) and not an error.
TEST(EditTable, MissingFileGivesAnEmptyTable) {
  ScratchDir d;
  EditTable t{};
  ASSERT_EQ(edits_mem_load(d.path(), &t), 0);
  EXPECT_EQ(t.count, 0);
  EXPECT_EQ(follow(t, h("a"), ""), "-");
  edits_mem_free(&t);
  char out[16];
  EXPECT_EQ(edits_lookup(d.path(), h("a").c_str(), "", out, sizeof out), 0);
}

// The sizes sit around the growth step: 1 and 8 entries fit the minimum of 16 buckets, 9 need 32,
// and 300 need 1024. The values cycle through only three hashes, so 300 entries also give chains
// of at least 100.
TEST(EditTable, BucketCountAndChainOrder) {
  for (int n : {1, 8, 9, 300}) {
    SCOPED_TRACE(n);
    ScratchDir d;
    std::string text;
    for (int i = 0; i < n; ++i) text += edit_line(at(10), h("v" + std::to_string(i % 3)), "x");
    text += "skipped line\n";
    ASSERT_TRUE(write_file(d.file("edits"), text));
    EditTable t{};
    ASSERT_EQ(edits_mem_load(d.path(), &t), 0);
    ASSERT_EQ(t.count, n);
    int buckets = 16;
    while (buckets < 2 * n) buckets *= 2;
    // A bucket is picked by masking the hash, which works only while the count is a power of two.
    EXPECT_EQ(t.mask + 1, buckets);
    // Every entry is on its bucket's chain exactly once, in ascending order.
    int seen = 0;
    for (int b = 0; b <= t.mask; ++b) {
      int prev = -1;
      for (int j = t.heads[b]; j >= 0; j = t.chain[j]) {
        EXPECT_GT(j, prev);
        EXPECT_EQ(static_cast<int>(t.hashes[j] & static_cast<uint32_t>(t.mask)), b);
        prev = j;
        ++seen;
      }
    }
    // Strictly rising chains cannot repeat an entry, and the mask check ties each entry to one
    // bucket, so a matching total proves that none is missing.
    EXPECT_EQ(seen, n);
    edits_mem_free(&t);
    EXPECT_EQ(t.count, 0);
    EXPECT_EQ(t.mask, 0);
  }
}

TEST(EditTable, HashFieldsParse) {
  ScratchDir d;
  // The "0x" field has the right length of 16, so it is turned down for its characters and not its
  // size; "xyz" and the empty field fail on length.
  ASSERT_TRUE(write_file(d.file("edits"), edit_line(at(10), "00000000000000ff", "hex") +
                                              edit_line(at(10), "00000000000000FF", "upper") +
                                              edit_line(at(10), "xyz", "short") +
                                              edit_line(at(10), "0x00000000000001", "prefix") +
                                              edit_line(at(10), "", "empty") + at(10) + "|" +
                                              h("last") + "|no final line end"));
  EditTable t{};
  ASSERT_EQ(edits_mem_load(d.path(), &t), 0);
  ASSERT_EQ(t.count, 6);
  EXPECT_EQ(t.hashes[0], 0xffu);
  EXPECT_EQ(t.hashes[1], 0xffu);
  EXPECT_EQ(t.hashes[2], 0u);
  EXPECT_EQ(t.hashes[3], 0u);
  EXPECT_STREQ(t.values[5], "no final line end");
  // Malformed hash fields are reached only through the all-zero hash; with
  // equal times the first entry in file order is taken.
  EXPECT_EQ(follow(t, "0000000000000000", ""), "short");
  EXPECT_EQ(follow(t, "00000000000000ff", ""), "hex");
  // A malformed hash in the query is not read as zero, otherwise this would find "short". The next
  // line does the same with 15 zeros, one digit too few.
  EXPECT_EQ(follow(t, "xyz", ""), "-");
  EXPECT_EQ(follow(t, "000000000000000", ""), "-");
  EXPECT_EQ(follow(t, h("last"), ""), "no final line end");
  edits_mem_free(&t);
}

TEST(EditTable, FollowsAChainForward) {
  ScratchDir d;
  ASSERT_TRUE(write_file(d.file("edits"),
                         edit_line(at(10), h("V1"), "V2") + edit_line(at(11), h("V2"), "V3")));
  EditTable t{};
  ASSERT_EQ(edits_mem_load(d.path(), &t), 0);
  EXPECT_EQ(follow(t, h("V1"), at(9)), "V3");
  // The time limit applies to the first step too: the 10:00 edit is before 10:30, and the lookup
  // does not skip ahead to V2 by itself.
  EXPECT_EQ(follow(t, h("V1"), at(10, 30)), "-") << "the first edit is too old";
  EXPECT_EQ(follow(t, h("V2"), at(10, 30)), "V3");
  EXPECT_EQ(follow(t, h("V3"), ""), "-");
  // Exactly enough for "V3" and its terminating zero, so an off-by-one in the size check would
  // show here.
  char small[3];
  EXPECT_EQ(edits_mem_lookup(&t, h("V1").c_str(), "", small, sizeof small), 1);
  EXPECT_STREQ(small, "V3");
  edits_mem_free(&t);
  char out[16];
  // A null time means no lower limit, the same as the empty string.
  EXPECT_EQ(edits_lookup(d.path(), h("V1").c_str(), nullptr, out, sizeof out), 1);
  EXPECT_STREQ(out, "V3");
}

// "OLD" comes last in the file but has the earlier time, so the choice between V1's two edits must
// go by time and not by position.
TEST(EditTable, LaterPassesNeedStrictlyLaterTimes) {
  ScratchDir d;
  // V2 -> V3 is earlier in the file than V1 -> V2: one pass cannot reach it
  // (the floor), the next pass takes it only because 12:00 is later than 11:00.
  ASSERT_TRUE(write_file(d.file("edits"), edit_line(at(12), h("V2"), "V3") +
                                              edit_line(at(11), h("V1"), "V2") +
                                              edit_line(at(10), h("V1"), "OLD")));
  EditTable t{};
  ASSERT_EQ(edits_mem_load(d.path(), &t), 0);
  EXPECT_EQ(follow(t, h("V1"), ""), "V3");
  edits_mem_free(&t);

  ASSERT_TRUE(write_file(d.file("edits"),
                         edit_line(at(11), h("V2"), "V3") + edit_line(at(11), h("V1"), "V2")));
  ASSERT_EQ(edits_mem_load(d.path(), &t), 0);
  EXPECT_EQ(follow(t, h("V1"), ""), "V2") << "an equal time is not later";
  edits_mem_free(&t);
}

// The 100 edits run five minutes apart from 00:00 to 08:15, alternating A to B and B to A. The
// last one yields A and nothing later leaves it, so the lookup must end there.
TEST(EditTable, CyclesEndAndTheLoadReplacesOldContents) {
  ScratchDir d;
  std::string text;
  for (int i = 0; i < 50; ++i) {
    text += edit_line(at(i / 6, (i % 6) * 10), h("A"), "B");
    text += edit_line(at(i / 6, (i % 6) * 10 + 5), h("B"), "A");
  }
  ASSERT_TRUE(write_file(d.file("edits"), text));
  EditTable t{};
  ASSERT_EQ(edits_mem_load(d.path(), &t), 0);
  EXPECT_EQ(follow(t, h("A"), ""), "A");
  ASSERT_EQ(edits_mem_load(d.path(), &t), 0) << "a second load frees the first";
  EXPECT_EQ(t.count, 100);
  edits_mem_free(&t);
  // Freeing twice is allowed because the first call leaves the table in its empty state.
  edits_mem_free(&t);
}

TEST(EditTable, UnreadableFileFailsWithNothingAllocated) {
  ScratchDir d;
  ASSERT_EQ(edits_append(d.path(), at(10).c_str(), h("a").c_str(), "b"), 0);
  oru_test::FaultGuard faults;
  // Fault counters are absolute, so the current count plus one means the very next open. The log
  // exists here: a failed open must give -1, unlike a missing file, which gives an empty table.
  faults->fail_open = faults->opens + 1;
  EditTable t{};
  EXPECT_EQ(edits_mem_load(d.path(), &t), -1);
  EXPECT_EQ(t.count, 0);
  EXPECT_EQ(t.text, nullptr);
  faults->fail_open = faults->opens + 1;
  char out[8];
  EXPECT_EQ(edits_lookup(d.path(), h("a").c_str(), "", out, sizeof out), -1);
}

// ---- purge ------------------------------------------------------------------------

void put(const ScratchDir &d, long id, const std::string &value) {
  // The assertion leaves only this helper; the calling test goes on after a failed append.
  ASSERT_EQ(store_append(d.path(), id, "2026-01-01T00:00:00Z", "k", value.c_str(), nullptr), 0);
}

TEST(EditsPurge, BackAndForthKeepsOnlyTheStepThatMatters) {
  ScratchDir d;
  put(d, 1, "V1");
  // The record holds V1 again, so the step away from it serves no one, while the 11:00 step still
  // brings a copy holding V2 back to V1.
  ASSERT_TRUE(write_file(d.file("edits"),
                         edit_line(at(10), h("V1"), "V2") + edit_line(at(11), h("V2"), "V1")));
  EditTable t{};
  ASSERT_EQ(edits_mem_load(d.path(), &t), 0);
  EXPECT_EQ(follow(t, h("V1"), ""), "V1");
  edits_mem_free(&t);
  ASSERT_EQ(edits_purge(d.path()), 0);
  EXPECT_EQ(read_file(d.file("edits")), edit_line(at(11), h("V2"), "V1"));
  EXPECT_FALSE(file_exists(d.file("edits.new")));
}

TEST(EditsPurge, PointsLinesAtLiveValuesAndDropsTheRest) {
  ScratchDir d;
  put(d, 1, "V3");
  put(d, 2, "dead");
  put(d, 3, "live|with sep");
  ASSERT_EQ(tomb_append(d.path(), 2, at(9).c_str(), h("dead").c_str()), 0);
  // V1's line keeps its time of 10:00 but now names V3, the end of its chain. "dead" has a
  // tombstone and "gone" was never stored, so both of their lines go, as does the line that is no
  // edit.
  ASSERT_TRUE(write_file(d.file("edits"), edit_line(at(10), h("V1"), "V2") +
                                              edit_line(at(11), h("V2"), "V3") + "not an edit\n" +
                                              edit_line(at(12), h("X"), "dead") +
                                              edit_line(at(12), h("Y"), "gone") +
                                              edit_line(at(13), h("Z"), "live|with sep")));
  ASSERT_EQ(edits_purge(d.path()), 0);
  EXPECT_EQ(read_file(d.file("edits")), edit_line(at(10), h("V1"), "V3") +
                                            edit_line(at(11), h("V2"), "V3") +
                                            edit_line(at(13), h("Z"), "live|with sep"));
}

TEST(EditsPurge, FollowsEveryBranchOfAForkedChain) {
  // Two devices changed "A": one into "B", a minute later the other into "C", which won; a
  // third device got both edits before either device heard of the other's. The record holds
  // "C", down the second branch only: both lines still lead from "A" to it.
  ScratchDir d;
  put(d, 1, "C");
  put(d, 2, "other");
  ASSERT_TRUE(write_file(d.file("edits"), edit_line(at(10), h("A"), "B") +
                                              edit_line(at(11), h("A"), "C") +
                                              edit_line(at(12), h("other"), "X") +
                                              edit_line(at(13), h("other"), "other2")));
  // B leads nowhere, yet its line survives: the hash it starts from, A, reaches the live C through
  // the 11:00 edit, so the line is rewritten to C and keeps its 10:00.
  ASSERT_EQ(edits_purge(d.path()), 0);
  EXPECT_EQ(read_file(d.file("edits")),
            edit_line(at(10), h("A"), "C") + edit_line(at(11), h("A"), "C"))
      << "lines that lead only away from their record's value are dropped";
}

TEST(EditsPurge, EmptyResultRemovesTheLogAndMissingLogIsFine) {
  ScratchDir d;
  EXPECT_EQ(edits_purge(d.path()), 0);
  EXPECT_FALSE(file_exists(d.file("edits")));
  ASSERT_TRUE(write_file(d.file("edits"), ""));
  EXPECT_EQ(edits_purge(d.path()), 0);
  // No record holds "nowhere", so the only line is dropped, and the log is removed instead of
  // being left behind empty.
  ASSERT_TRUE(write_file(d.file("edits"), edit_line(at(10), h("a"), "nowhere")));
  EXPECT_EQ(edits_purge(d.path()), 0);
  EXPECT_FALSE(file_exists(d.file("edits")));
  EXPECT_TRUE(oru_test::list_dir(d.path()).empty());
}

TEST(EditsPurge, FailureLeavesTheLogUntouched) {
  ScratchDir d;
  put(d, 1, "V2");
  // A purge that worked would turn the second line's V1 into V2, so finding the log unchanged
  // below shows that the failed runs really left it alone.
  const std::string log = edit_line(at(10), h("V1"), "V2") + edit_line(at(9), h("V0"), "V1");
  ASSERT_TRUE(write_file(d.file("edits"), log));
  oru_test::FaultGuard faults;
  faults->fail_rename = 1;
  EXPECT_EQ(edits_purge(d.path()), -1);
  // The rename fault is cleared first so that the second failure can come only from the write.
  faults->fail_rename = 0;
  faults->fail_write = faults->writes + 1;
  EXPECT_EQ(edits_purge(d.path()), -1);
  EXPECT_EQ(read_file(d.file("edits")), log);
  EXPECT_FALSE(file_exists(d.file("edits.new")));
}

}  // namespace
