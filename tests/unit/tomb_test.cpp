// Record tombstones "tomb": lookups by id and by hash, the walk, removals
// with the rewrite protocol, and the per-operation TombSet.
#include "history/tomb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

using oru_test::file_exists;
using oru_test::read_file;
using oru_test::ScratchDir;
using oru_test::write_file;

namespace {

// T2 is an hour after T1, so when an id or a hash stands on two lines, the time returned tells
// which of them answered.
constexpr const char *T1 = "2026-03-01T09:00:00Z";
constexpr const char *T2 = "2026-03-01T10:00:00Z";
constexpr const char *H1 = "1111111111111111";
constexpr const char *H2 = "2222222222222222";

// Owns copies of the time and the hash, so the checks made after the walk do not depend on the
// pointers the callback was given.
struct Seen {
  long id;
  std::string ts, hash;
};

// Returning 0 keeps the walk going; a non-zero return would end it early.
int collect(long id, const char *ts, const char *hash, void *user) {
  static_cast<std::vector<Seen> *>(user)->push_back({id, ts, hash});
  return 0;
}

// Gives the raw bytes, so the tests also notice changes a parsed walk would hide, such as a lost
// CR or an unfinished last line.
std::string tomb(const ScratchDir &d) {
  return read_file(d.file("tomb"));
}

// Nothing to read counts as "no tombstones" (0), not as a failure (-1). The values set beforehand
// show what a miss does to the outputs: the time is cleared to "", the id keeps its 77.
TEST(Tomb, MissingFileReadsAsEmptyAndIsNeverCreated) {
  ScratchDir d;
  char ts[32] = "junk";
  long id = 77;
  std::vector<Seen> seen;
  EXPECT_EQ(tomb_active(d.path()), 0);
  EXPECT_EQ(tomb_contains(d.path(), 1), 0);
  EXPECT_EQ(tomb_lookup(d.path(), 1, ts, sizeof ts), 0);
  EXPECT_STREQ(ts, "");
  EXPECT_EQ(tomb_lookup_hash(d.path(), H1, ts, sizeof ts, &id), 0);
  EXPECT_EQ(id, 77);
  EXPECT_EQ(tomb_each(d.path(), collect, &seen), 0);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(tomb_remove(d.path(), 1), 0);
  EXPECT_EQ(tomb_remove_hash(d.path(), H1), 0);
  EXPECT_TRUE(oru_test::list_dir(d.path()).empty());
}

TEST(Tomb, AppendWritesTheLineFormat) {
  ScratchDir d;
  ASSERT_EQ(tomb_append(d.path(), 3, T1, H1), 0);
  // A null time and a null hash become empty fields, but both separators are still written: "4||".
  ASSERT_EQ(tomb_append(d.path(), 4, nullptr, nullptr), 0);
  EXPECT_EQ(tomb(d), std::string("3|") + T1 + "|" + H1 + "\n4||\n");
  EXPECT_EQ(tomb_active(d.path()), 1);
  EXPECT_EQ(tomb_append(d.path(), 5, "a|b", H1), -1) << "a separator would shift the hash";
  EXPECT_EQ(tomb_append(d.path(), 5, T1, "x\ny"), -1);
  // The rejected appends wrote nothing, not even part of a line.
  EXPECT_EQ(tomb(d), std::string("3|") + T1 + "|" + H1 + "\n4||\n");
}

// Every short and odd form the readers accept, walked and looked up.
const std::string kForms = std::string("12\n") +             // id only
                           "13|" + T1 + "\n" +               // id and time
                           "14|" + T1 + "|\n" +              // purged: empty hash
                           "15|" + T1 + "|" + H1 + "\r\n" +  // CR LF
                           " 16|" + T1 + "|a|b\n" +          // hash is all after the second
                           "x|" + T2 + "|" + H2 + "\n" +     // non-numeric id reads as 0
                           "15|" + T2 + "|" + H2 + "\n" +    // the last whole line
                           "17|" + T2 + "|" + H2;            // no LF: cut short, no line

TEST(Tomb, WalkGivesEveryLineWithItsFields) {
  ScratchDir d;
  ASSERT_TRUE(write_file(d.file("tomb"), kForms));
  std::vector<Seen> seen;
  ASSERT_EQ(tomb_each(d.path(), collect, &seen), 0);
  const Seen want[] = {{12, "", ""},    {13, T1, ""}, {14, T1, ""}, {15, T1, H1},
                       {16, T1, "a|b"}, {0, T2, H2},  {15, T2, H2}};
  ASSERT_EQ(seen.size(), std::size(want));
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].id, want[i].id);
    EXPECT_EQ(seen[i].ts, want[i].ts);
    EXPECT_EQ(seen[i].hash, want[i].hash);
  }
  int calls = 0;
  // The second call returns 9, which must end the walk at once and come back as the result of
  // tomb_each.
  auto stop = [](long, const char *, const char *, void *u) -> int {
    return ++*static_cast<int *>(u) == 2 ? 9 : 0;
  };
  EXPECT_EQ(tomb_each(d.path(), stop, &calls), 9);
  EXPECT_EQ(calls, 2);
}

TEST(Tomb, LookupsReportTheLastMatchingLine) {
  ScratchDir d;
  ASSERT_TRUE(write_file(d.file("tomb"), kForms));
  EXPECT_EQ(tomb_contains(d.path(), 12), 1);
  EXPECT_EQ(tomb_contains(d.path(), 16), 1);
  EXPECT_EQ(tomb_contains(d.path(), 17), 0) << "a last line cut short is no tombstone";
  char ts[32];
  EXPECT_EQ(tomb_lookup(d.path(), 15, ts, sizeof ts), 1);
  EXPECT_STREQ(ts, T2);
  EXPECT_EQ(tomb_lookup(d.path(), 12, ts, sizeof ts), 1);
  EXPECT_STREQ(ts, "");
  // A short buffer cuts the time instead of failing the lookup: 5 bytes hold "2026" and the NUL.
  EXPECT_EQ(tomb_lookup(d.path(), 13, ts, 5), 1);
  EXPECT_STREQ(ts, "2026");
  long id = 0;
  // H2 stands on the "x" line (id 0), on the second line of 15 and on the unfinished 17. The
  // answer 15 shows both that the later line wins and that the fragment is not counted.
  EXPECT_EQ(tomb_lookup_hash(d.path(), H2, ts, sizeof ts, &id), 1);
  EXPECT_EQ(id, 15) << "the last line holding the hash wins";
  EXPECT_STREQ(ts, T2);
  EXPECT_EQ(tomb_lookup_hash(d.path(), "a|b", ts, sizeof ts, &id), 1);
  EXPECT_EQ(id, 16);
  EXPECT_EQ(tomb_lookup_hash(d.path(), "a", ts, sizeof ts, nullptr), 0);
}

// Lines without a hash, such as 12, 13 and 14 in kForms, would all match an empty one. The 0 must
// come without reading the file, since the same folder gives -1 for H1.
TEST(Tomb, EmptyHashIsNeverLookedUpOrRemoved) {
  ScratchDir d;
  // A folder where the file should be: any read of it fails.
  ASSERT_EQ(plat_mkdir(d.file("tomb").c_str()), 0);
  char ts[32];
  EXPECT_EQ(tomb_lookup_hash(d.path(), "", ts, sizeof ts, nullptr), 0);
  EXPECT_EQ(tomb_lookup_hash(d.path(), nullptr, ts, sizeof ts, nullptr), 0);
  EXPECT_EQ(tomb_remove_hash(d.path(), ""), 0);
  EXPECT_EQ(tomb_lookup_hash(d.path(), H1, ts, sizeof ts, nullptr), -1);
  EXPECT_EQ(tomb_lookup(d.path(), 1, ts, sizeof ts), -1);
  EXPECT_EQ(tomb_each(d.path(), collect, nullptr), -1);
}

TEST(Tomb, LongLineIsOneLineForContains) {
  ScratchDir d;
  // 63 bytes, then text that would read as id 42 if the line were cut into pieces.
  std::string line = std::string(63, 'x') + "42|" + T1 + "|" + H1 + "\n";
  ASSERT_TRUE(write_file(d.file("tomb"), line + "7|" + T1 + "|" + H1 + "\n"));
  EXPECT_EQ(tomb_contains(d.path(), 42), 0);
  EXPECT_EQ(tomb_contains(d.path(), 7), 1);
  TombSet set;
  ASSERT_EQ(set.load(d.path()), 0);
  EXPECT_FALSE(set.contains(42));
  EXPECT_TRUE(set.contains(7));
}

TEST(Tomb, RemovalsFollowTheRewriteProtocol) {
  ScratchDir d;
  ASSERT_TRUE(write_file(d.file("tomb"), kForms));
  oru_test::FaultGuard faults;
  EXPECT_EQ(tomb_remove(d.path(), 99), 0);
  EXPECT_EQ(tomb_remove_hash(d.path(), "0000000000000000"), 0);
  EXPECT_EQ(tomb_remove_hash(d.path(), "a"), 0) << "whole text after the second separator";
  // A removal that matches nothing must not rewrite: no rename happens, and even the unfinished 17
  // stays in the file.
  EXPECT_EQ(faults->renames, 0);
  EXPECT_EQ(tomb(d), kForms);
  EXPECT_EQ(oru_test::list_dir(d.path()), std::vector<std::string>{"tomb"});

  ASSERT_EQ(tomb_remove(d.path(), 15), 0);
  ASSERT_EQ(tomb_remove_hash(d.path(), "a|b"), 0);
  // Removing 15 takes both its lines, and "a|b" takes the line of 16. The unfinished 17 is gone
  // too, as a rewrite carries over whole lines only; the others keep their exact form, so 12 gains
  // no separators.
  EXPECT_EQ(tomb(d), std::string("12\n13|") + T1 + "\n14|" + T1 + "|\nx|" + T2 + "|" + H2 + "\n");
  ASSERT_EQ(tomb_remove_hash(d.path(), H2), 0);
  for (long id : {12, 13, 14}) ASSERT_EQ(tomb_remove(d.path(), id), 0);
  EXPECT_FALSE(file_exists(d.file("tomb"))) << "the last line removed deletes the file";
  EXPECT_TRUE(oru_test::list_dir(d.path()).empty());
}

// Both removals name something present in kForms; otherwise they would return 0 before reaching
// the fault. The folder listing shows that no temporary file stays behind.
TEST(Tomb, FailedRewriteLeavesTheFile) {
  ScratchDir d;
  ASSERT_TRUE(write_file(d.file("tomb"), kForms));
  oru_test::FaultGuard faults;
  faults->fail_rename = 1;
  EXPECT_EQ(tomb_remove(d.path(), 15), -1);
  faults->fail_write = faults->writes + 1;
  EXPECT_EQ(tomb_remove_hash(d.path(), H1), -1);
  EXPECT_EQ(tomb(d), kForms);
  EXPECT_EQ(oru_test::list_dir(d.path()), std::vector<std::string>{"tomb"});
}

// The ids are a multiple of 2^32 plus the small number: 4294967297 is 2^32 + 1, -4294967293 is
// -2^32 + 3, and the last is 2^64 + 5.
TEST(Tomb, IdsPastThirtyTwoBitsNameNoSmallRecord) {
  // Each would name a small record if its number were cut to 32 bits (a `long` on Windows).
  struct Case {
    const char *id;
    long small;
  } cases[] = {
      {"4294967297", 1},  {"4294967303", 7},           {"8589934594", 2},
      {"-4294967293", 3}, {"18446744073709551621", 5},  // past 64 bits as well
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    ScratchDir d;
    ASSERT_TRUE(write_file(d.file("tomb"), std::string(c.id) + "|" + T1 + "|" + H1 + "\n"));
    EXPECT_EQ(tomb_contains(d.path(), c.small), 0);
    TombSet set;
    ASSERT_EQ(set.load(d.path()), 0);
    EXPECT_FALSE(set.contains(c.small));
    char ts[32];
    EXPECT_EQ(tomb_lookup(d.path(), c.small, ts, sizeof ts), 0);
  }
}

// ---- TombSet ----------------------------------------------------------------------

void expect_same_as_file(const TombSet &set, const char *dir) {
  // The range takes in 0, which non-numeric ids read as, and ids with no line. The buffers start
  // unset, so the comparison also needs both lookups to write the time on a miss.
  for (long id = -1; id <= 20; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(set.contains(id) ? 1 : 0, tomb_contains(dir, id));
    char a[32], b[32];
    EXPECT_EQ(set.lookup(id, a, sizeof a), tomb_lookup(dir, id, b, sizeof b));
    EXPECT_STREQ(a, b);
  }
  for (const char *h : {H1, H2, "a|b", "a", "", "3333333333333333"}) {
    SCOPED_TRACE(h);
    char a[32] = "", b[32] = "";
    // Both ids start at -5, so a side that changes the id on a miss while the other does not is
    // noticed.
    long ia = -5, ib = -5;
    EXPECT_EQ(set.lookup_hash(h, a, sizeof a, &ia), tomb_lookup_hash(dir, h, b, sizeof b, &ib));
    EXPECT_STREQ(a, b);
    EXPECT_EQ(ia, ib);
  }
}

TEST(TombSet, AnswersExactlyAsTheFileDoes) {
  ScratchDir d;
  ASSERT_TRUE(write_file(d.file("tomb"), kForms + "\n3|" + T1 + "|" + H1 + "\n"));
  TombSet set;
  ASSERT_EQ(set.load(d.path()), 0);
  expect_same_as_file(set, d.path());
}

TEST(TombSet, WritesThroughTheSetKeepItInStep) {
  ScratchDir d;
  TombSet set;
  ASSERT_EQ(set.load(d.path()), 0);
  EXPECT_TRUE(set.empty());
  ASSERT_EQ(set.append(d.path(), 1, T1, H1), 0);
  ASSERT_EQ(set.append(d.path(), 2, T1, H1), 0);
  ASSERT_EQ(set.append(d.path(), 1, T2, H2), 0);
  ASSERT_EQ(set.append(d.path(), 3, T2, nullptr), 0);
  expect_same_as_file(set, d.path());
  // The first line of 1 goes as well, since it also holds H1; 1 stays only through its T2 line.
  ASSERT_EQ(set.remove_hash(d.path(), H1), 0);  // line of 2 gone; 1 still has its H2 line
  expect_same_as_file(set, d.path());
  ASSERT_EQ(set.remove(d.path(), 1), 0);
  ASSERT_EQ(set.remove(d.path(), 9), 0);
  expect_same_as_file(set, d.path());
  EXPECT_EQ(set.size(), 1u);
  // A refused append must not enter the set either; id 4 lies in the range compared next.
  EXPECT_EQ(set.append(d.path(), 4, "a|b", H1), -1);
  expect_same_as_file(set, d.path());
}

// The failed load also drops what was loaded before. An empty set alone looks the same as a
// missing file, so only the return value tells the two apart.
TEST(TombSet, UnreadableFileGivesAnEmptySetAndFailure) {
  ScratchDir d;
  ASSERT_EQ(tomb_append(d.path(), 1, T1, H1), 0);
  TombSet set;
  ASSERT_EQ(set.load(d.path()), 0);
  EXPECT_TRUE(set.contains(1));
  oru_test::FaultGuard faults;
  faults->fail_open = faults->opens + 1;
  EXPECT_EQ(set.load(d.path()), -1);
  EXPECT_TRUE(set.empty());
}

}  // namespace
