// Key-history files "ktomb" and "katt": line parsing, lookups, the rewrite
// protocol and the per-operation KfileSet view.
#include "history/kfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support.h"

using oru_test::file_exists;
using oru_test::read_file;
using oru_test::ScratchDir;
using oru_test::write_file;

namespace {

// Checks the key-history files, whose lines hold an id, a time, a hash and a key split by "|", by
// writing them through the library and comparing return codes, looked-up times and exact file
// bytes. Each test works in its own ScratchDir, so no file carries over from one to the next. The
// cases build up from parsing one line, through lookups and appends, to rewrites staged in a
// temporary file. Injected faults then show that a failed rewrite leaves the old bytes. The last
// tests hold the in-memory KfileSet against the file functions or a freshly loaded set.
constexpr const char *T1 = "2026-03-01T09:00:00Z";
constexpr const char *T2 = "2026-03-01T10:00:00Z";
constexpr const char *H1 = "1111111111111111";
constexpr const char *H2 = "2222222222222222";

// One input line and what both parsers must make of it. A malformed line has id -1 and null
// fields; the null ts is what would tell it from a well-formed line whose id really is -1.
struct ParseCase {
  const char *line;
  long id;  // -1: malformed
  const char *ts, *hash, *key;
};

const ParseCase kParseCases[] = {
    {"7|2026-03-01T09:00:00Z|abcd|work\n", 7, "2026-03-01T09:00:00Z", "abcd", "work"},
    {"7|work\r\n", 7, "", "", "work"},            // short form, CR and LF stripped
    {"7||||\n", 7, "", "", "|"},                  // key is all after the third separator
    {"  12|t|h|a|b c\n", 12, "t", "h", "a|b c"},  // atol: leading blanks; key keeps "|"
    {"abc|t|h|k\n", 0, "t", "h", "k"},            // non-numeric start reads as 0
    {"-3|k", -3, "", "", "k"},                    // sign accepted, no line end
    {"7|t||\n", 7, "t", "", ""},                  // empty hash and key
    {"7|a|b\n", -1, nullptr, nullptr, nullptr},   // exactly two separators
    {"no separator\n", -1, nullptr, nullptr, nullptr},
    {"\n", -1, nullptr, nullptr, nullptr},
};

// Runs kfile_parse, which cuts a writable line into C strings, and kfile_peek, which leaves the
// line alone and gives the key as pointer and length, over the same table, so the two cannot drift
// apart.
TEST(KfileParse, TableOfLines) {
  for (const ParseCase &c : kParseCases) {
    SCOPED_TRACE(c.line);
    // Parsing needs a writable copy because it changes the line in place, and the table holds
    // string literals.
    std::string buf = c.line;
    char *ts = nullptr, *hash = nullptr, *key = nullptr;
    long id = kfile_parse(buf.data(), &ts, &hash, &key);
    EXPECT_EQ(id, c.id);
    const char *ks = nullptr;
    // Starts at a length no case has, so a peek that forgets to set it is noticed, also for the
    // empty key of "7|t||", where it must become 0.
    size_t kl = 99;
    EXPECT_EQ(kfile_peek(c.line, &ks, &kl), c.id);
    if (c.id == -1 && c.ts == nullptr) {
      EXPECT_EQ(buf, c.line) << "a malformed line is not modified";
      continue;
    }
    EXPECT_STREQ(ts, c.ts);
    EXPECT_STREQ(hash, c.hash);
    EXPECT_STREQ(key, c.key);
    // The length has to leave out the line end: for "7|work\r\n" it is 4, not 6.
    EXPECT_EQ(std::string(ks, kl), c.key);
  }
}

std::string ktomb(const ScratchDir &d) {
  return read_file(d.file("ktomb"));
}
std::string katt(const ScratchDir &d) {
  return read_file(d.file("katt"));
}

struct Seen {
  long id;
  std::string ts, hash, key;
};

// Callback for the walks: copies the fields into strings, so the results do not depend on the
// walker's buffer, and returns 0 to keep the walk going. The user pointer must be a vector of
// Seen.
int collect(long id, const char *ts, const char *hash, const char *key, void *user) {
  static_cast<std::vector<Seen> *>(user)->push_back({id, ts, hash, key});
  return 0;
}

TEST(Kfile, MissingFileReadsAsEmptyAndIsNeverCreated) {
  ScratchDir d;
  // Filled beforehand to show that a lookup without a match clears the buffer instead of leaving
  // old text in it.
  char ts[32] = "junk";
  std::vector<Seen> seen;
  for (const char *name : {"ktomb", "katt"}) {
    EXPECT_EQ(kfile_active(d.path(), name), 0);
    EXPECT_EQ(kfile_lookup(d.path(), name, 1, "k", ts, sizeof ts), 0);
    EXPECT_STREQ(ts, "");
    EXPECT_EQ(kfile_each(d.path(), name, collect, &seen), 0);
    EXPECT_EQ(kfile_remove(d.path(), name, 1, "k"), 0);
    EXPECT_EQ(kfile_remove(d.path(), name, 1, nullptr), 0);
    EXPECT_EQ(kfile_rehash(d.path(), name, 1, H1), 0);
  }
  EXPECT_EQ(ktomb_contains(d.path(), 1, "k"), 0);
  EXPECT_TRUE(seen.empty());
  // An empty directory rules out a leftover staging file as well as the two history files.
  EXPECT_TRUE(oru_test::list_dir(d.path()).empty());
}

TEST(Kfile, AppendStoresTheEncodedKeyAndLookupEncodesTheArgument) {
  ScratchDir d;
  ASSERT_EQ(ktomb_append(d.path(), 3, T1, H1, "Work Home"), 0);
  // A null time and a null hash become empty fields, so the line keeps its three separators:
  // "4|||x".
  ASSERT_EQ(ktomb_append(d.path(), 4, nullptr, nullptr, "x"), 0);
  EXPECT_EQ(ktomb(d), std::string("3|") + T1 + "|" + H1 + "|work_home\n4|||x\n");
  EXPECT_EQ(ktomb_active(d.path()), 1);
  EXPECT_EQ(ktomb_contains(d.path(), 3, "WORK home"), 1);
  EXPECT_EQ(ktomb_contains(d.path(), 3, "work"), 0);
  EXPECT_EQ(ktomb_contains(d.path(), 4, "work_home"), 0);
  char ts[32];
  // "Work Home" and "work/home" both encode to "work_home", so this finds the line written under
  // the other spelling.
  EXPECT_EQ(ktomb_lookup(d.path(), 3, "work/home", ts, sizeof ts), 1);
  EXPECT_STREQ(ts, T1);
  // A null buffer of size 0 asks only whether the pair is there.
  EXPECT_EQ(ktomb_lookup(d.path(), 3, "work/home", nullptr, 0), 1);
  // Five bytes hold four characters and the terminating zero, and the answer is still 1 although
  // the time was cut.
  EXPECT_EQ(ktomb_lookup(d.path(), 3, "work/home", ts, 5), 1);
  EXPECT_STREQ(ts, "2026") << "truncated to size - 1";
}

TEST(Kfile, LaterLineWinsLookupAndContainsStopsAtFirst) {
  ScratchDir d;
  ASSERT_EQ(ktomb_append(d.path(), 5, T1, H1, "k"), 0);
  ASSERT_EQ(ktomb_append(d.path(), 5, T2, H1, "k"), 0);
  char ts[32];
  EXPECT_EQ(ktomb_lookup(d.path(), 5, "k", ts, sizeof ts), 1);
  EXPECT_STREQ(ts, T2);
  EXPECT_EQ(ktomb_contains(d.path(), 5, "k"), 1);
}

// The return value, not the time, tells whether a pair is present: "7|tag" has no time, yet it is
// found with 1 and an empty string.
TEST(Kfile, ShortFormLineIsFoundWithEmptyTime) {
  ScratchDir d;
  ASSERT_TRUE(write_file(d.file("katt"), "6|other\n7|tag\n"));
  char ts[32] = "junk";
  EXPECT_EQ(katt_lookup(d.path(), 7, "Tag", ts, sizeof ts), 1);
  EXPECT_STREQ(ts, "");
  std::vector<Seen> seen;
  EXPECT_EQ(katt_each(d.path(), collect, &seen), 0);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].id, 7);
  EXPECT_EQ(seen[1].key, "tag");
  EXPECT_EQ(seen[1].ts, "");
}

// Of the five lines only ids 1 and 3 reach the callback: "bad line" has no separator, "2|x|y" has
// two, and -4 parses but is negative. A non-zero result from the callback ends the walk and
// becomes its return value.
TEST(Kfile, EachSkipsMalformedAndNegativeLinesAndStopsOnCallback) {
  ScratchDir d;
  ASSERT_TRUE(write_file(d.file("ktomb"), "1|t|h|a\nbad line\n2|x|y\n-4|t|h|neg\n3|t|h|b\n"));
  std::vector<Seen> seen;
  EXPECT_EQ(ktomb_each(d.path(), collect, &seen), 0);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].key, "a");
  EXPECT_EQ(seen[1].id, 3);
  EXPECT_EQ(seen[1].key, "b");
  int calls = 0;
  auto stop = [](long, const char *, const char *, const char *, void *u) -> int {
    return ++*static_cast<int *>(u) == 1 ? 42 : 0;
  };
  EXPECT_EQ(ktomb_each(d.path(), stop, &calls), 42);
  EXPECT_EQ(calls, 1);
}

// A separator inside a field would move every field after it: time "2026|x" would give
// "1|2026|x|1111111111111111|k", which reads back as time "2026", hash "x" and key
// "1111111111111111|k". Refusal comes before the file is created.
TEST(Kfile, RefusesFieldsThatWouldShiftTheLine) {
  ScratchDir d;
  EXPECT_EQ(ktomb_append(d.path(), 1, "2026|x", H1, "k"), -1);
  EXPECT_EQ(katt_add(d.path(), 1, T1, "ab\ncd", "k"), -1);
  EXPECT_EQ(katt_set(d.path(), 1, T1, "a|b", "k"), -1);
  EXPECT_EQ(katt_add(d.path(), 1, T1, H1, ""), -1) << "empty key cannot be encoded";
  EXPECT_EQ(katt_set(d.path(), 1, T1, H1, nullptr), -1);
  // A key that cannot be encoded is an error, -1, and not a plain "not found", 0.
  EXPECT_EQ(ktomb_lookup(d.path(), 1, "", nullptr, 0), -1);
  EXPECT_FALSE(file_exists(d.file("ktomb")));
  EXPECT_FALSE(file_exists(d.file("katt")));
}

TEST(Kfile, PathTooLongFailsEverywhere) {
  // With "/ktomb" added the path is 4096 characters before its terminating zero. Callers must get
  // -1 here, since 0 would read as an absent file.
  std::string dir(4090, 'd');
  char ts[32];
  EXPECT_EQ(kfile_active(dir.c_str(), "ktomb"), -1);
  EXPECT_EQ(ktomb_append(dir.c_str(), 1, T1, H1, "k"), -1);
  EXPECT_EQ(ktomb_lookup(dir.c_str(), 1, "k", ts, sizeof ts), -1);
  EXPECT_EQ(ktomb_contains(dir.c_str(), 1, "k"), -1);
  // The null user pointer is only acceptable because the walk fails before it calls collect, which
  // would dereference it.
  EXPECT_EQ(ktomb_each(dir.c_str(), collect, nullptr), -1);
  EXPECT_EQ(ktomb_remove(dir.c_str(), 1, "k"), -1);
  EXPECT_EQ(katt_set(dir.c_str(), 1, T1, H1, "k"), -1);
}

// A last line without its LF was cut short, never acknowledged: no reader takes it, and the
// next append (or rewrite) drops it rather than closing it into a line.
TEST(Kfile, TornLastLineIsNoLineAndIsCutBack) {
  ScratchDir d;
  ASSERT_TRUE(write_file(d.file("katt"), "4|t|h|ok\n5|t|h|tor"));
  char ts[32];
  EXPECT_EQ(katt_lookup(d.path(), 5, "tor", ts, sizeof ts), 0);
  std::vector<Seen> seen;
  EXPECT_EQ(katt_each(d.path(), collect, &seen), 0);
  EXPECT_EQ(seen.size(), 1u);
  // Without the cut the new text would join the fragment as "5|t|h|tor6|...", giving record 5 a
  // key nobody stored and losing record 6.
  ASSERT_EQ(katt_add(d.path(), 6, T1, H1, "k"), 0);
  EXPECT_EQ(katt(d), std::string("4|t|h|ok\n6|") + T1 + "|" + H1 + "|k\n");
  EXPECT_EQ(katt_lookup(d.path(), 6, "k", ts, sizeof ts), 1);
  ASSERT_TRUE(write_file(d.file("ktomb"), "4|t|h|ok\n5|t|h|tor"));
  EXPECT_EQ(ktomb_contains(d.path(), 5, "tor"), 0);
  EXPECT_EQ(ktomb_lookup(d.path(), 5, "tor", ts, sizeof ts), 0);
}

// ---- rewrites -----------------------------------------------------------------

const std::string kMixed = std::string("9|") + T1 + "|" + H1 + "|a\n" +  // rehashed
                           "9|" + T1 + "||b\n" +                         // purged: no hash
                           "garbage\n" +                                 // malformed: copied
                           "9|x|y\n" +                                   // malformed: copied
                           "8|" + T1 + "|" + H1 + "|a\n" +               // other record
                           "9|short\n" +                                 // two-field: no hash
                           "9|" + T2 + "|" + H2 + "|c\r\n";              // already current

// For record 9 only key "a" changes, from H1 to H2, and it keeps its time and place. Lines without
// a hash stay without one, and all other lines are copied byte for byte, down to the CR of the
// last.
TEST(KfileRewrite, RehashRewritesOnlyLinesWithAnOtherHash) {
  ScratchDir d;
  ASSERT_TRUE(write_file(d.file("ktomb"), kMixed));
  ASSERT_EQ(ktomb_rehash(d.path(), 9, H2), 0);
  std::string want = std::string("9|") + T1 + "|" + H2 + "|a\n" + "9|" + T1 + "||b\n" +
                     "garbage\n9|x|y\n" + "8|" + T1 + "|" + H1 + "|a\n9|short\n" + "9|" + T2 + "|" +
                     H2 + "|c\r\n";
  EXPECT_EQ(ktomb(d), want);
  EXPECT_FALSE(file_exists(d.file("ktomb.tmp")));
}

TEST(KfileRewrite, NothingToChangeLeavesTheFileUntouched) {
  ScratchDir d;
  ASSERT_TRUE(write_file(d.file("katt"), kMixed));
  ASSERT_TRUE(write_file(d.file("ktomb"), kMixed));
  oru_test::FaultGuard faults;
  // The same hash, an absent record, an absent key: no rename may happen.
  EXPECT_EQ(katt_rehash(d.path(), 8, H1), 0);
  EXPECT_EQ(katt_rehash(d.path(), 77, H2), 0);
  EXPECT_EQ(katt_forget(d.path(), 9, "zzz"), 0);
  EXPECT_EQ(ktomb_remove(d.path(), 10, "a"), 0);
  // Equal contents would not reveal a rewrite that produced the same bytes, so the rename count is
  // checked too.
  EXPECT_EQ(faults->renames, 0);
  EXPECT_EQ(katt(d), kMixed);
  EXPECT_EQ(ktomb(d), kMixed);
  EXPECT_EQ(oru_test::list_dir(d.path()), (std::vector<std::string>{"katt", "ktomb"}));
}

// Rehash passes over lines with an empty hash, so storing an empty one would put those lines
// beyond the reach of later rehashes.
TEST(KfileRewrite, RehashRefusesAnEmptyHash) {
  ScratchDir d;
  ASSERT_TRUE(write_file(d.file("katt"), kMixed));
  EXPECT_EQ(katt_rehash(d.path(), 9, ""), -1);
  EXPECT_EQ(katt_rehash(d.path(), 9, nullptr), -1);
  EXPECT_EQ(katt(d), kMixed);
}

TEST(KfileRewrite, SetMovesThePairToTheEndWithTheNewTime) {
  ScratchDir d;
  ASSERT_EQ(katt_set(d.path(), 2, T1, H1, "a"), 0) << "creates a missing file";
  EXPECT_EQ(katt(d), std::string("2|") + T1 + "|" + H1 + "|a\n");
  ASSERT_EQ(katt_add(d.path(), 2, T1, H1, "b"), 0);
  ASSERT_EQ(katt_add(d.path(), 3, T1, H1, "a"), 0);
  // "A" encodes to "a", so this replaces the line of pair 2/a. Record 3 has the same key but is
  // another pair and stays where it is.
  ASSERT_EQ(katt_set(d.path(), 2, T2, H2, "A"), 0);
  EXPECT_EQ(katt(d), std::string("2|") + T1 + "|" + H1 + "|b\n" + "3|" + T1 + "|" + H1 + "|a\n" +
                         "2|" + T2 + "|" + H2 + "|a\n");
  EXPECT_FALSE(file_exists(d.file("katt.tmp")));
}

TEST(KfileRewrite, SetAfterTornLastLineDropsIt) {
  ScratchDir d;
  ASSERT_TRUE(write_file(d.file("katt"), "4|t|h|k\n5|t|h|k"));
  ASSERT_EQ(katt_set(d.path(), 6, T1, H1, "k"), 0);
  EXPECT_EQ(katt(d), std::string("4|t|h|k\n6|") + T1 + "|" + H1 + "|k\n");
}

TEST(KfileRewrite, RemovalsAndTheEmptyFile) {
  ScratchDir d;
  ASSERT_EQ(katt_add(d.path(), 4, T1, H1, "a"), 0);
  ASSERT_EQ(katt_add(d.path(), 4, T1, H1, "b"), 0);
  ASSERT_EQ(katt_add(d.path(), 5, T1, H1, "a"), 0);
  ASSERT_EQ(katt_forget(d.path(), 4, nullptr), 0) << "no key: every line of the record";
  EXPECT_EQ(katt(d), std::string("5|") + T1 + "|" + H1 + "|a\n");
  ASSERT_EQ(katt_forget(d.path(), 5, "A"), 0);
  EXPECT_FALSE(file_exists(d.file("katt"))) << "removing the last line deletes the file";
  EXPECT_EQ(katt_active(d.path()), 0);
  EXPECT_TRUE(oru_test::list_dir(d.path()).empty());
  // This is -1 even with no file there, unlike katt_forget, where a null key means the whole
  // record.
  EXPECT_EQ(ktomb_remove(d.path(), 1, nullptr), -1) << "ktomb removal always names a key";
}

TEST(KfileRewrite, FailedRenameLeavesFileAndNoStaging) {
  ScratchDir d;
  ASSERT_TRUE(write_file(d.file("katt"), kMixed));
  oru_test::FaultGuard faults;
  faults->fail_rename = 1;
  EXPECT_EQ(katt_set(d.path(), 9, T2, H2, "a"), -1);
  // Zero switches the rename fault off, so the next call can fail only through its write.
  faults->fail_rename = 0;
  // A fault field holds the number of the call that is to fail, and the guard counts calls as they
  // happen; count plus one therefore hits the next write.
  faults->fail_write = faults->writes + 1;
  EXPECT_EQ(katt_forget(d.path(), 9, nullptr), -1);
  EXPECT_EQ(katt(d), kMixed);
  EXPECT_EQ(oru_test::list_dir(d.path()), std::vector<std::string>{"katt"});
}

TEST(KfileRewrite, UnreadableFileFailsAndIsLeftAlone) {
  ScratchDir d;
  ASSERT_TRUE(write_file(d.file("katt"), kMixed));
  oru_test::FaultGuard faults;
  // Fails the open that reads the old file. If that were taken for a missing file, the rewrite
  // would replace the whole history with one line.
  faults->fail_open = faults->opens + 1;
  EXPECT_EQ(katt_set(d.path(), 9, T2, H2, "a"), -1);
  EXPECT_EQ(katt(d), kMixed);
  EXPECT_EQ(oru_test::list_dir(d.path()), std::vector<std::string>{"katt"});
}

// Whatever call of a kind fails, a rewrite either happened completely or
// not at all, and never leaves its staging file behind.
TEST(KfileRewrite, EveryInjectedFailureLeavesOldOrNewFile) {
  ScratchDir d;
  std::string big;
  // The 3000 lines come to 133,890 bytes (41 fixed bytes a line plus the digits of the id), so the
  // rewrite has a sizeable file to copy.
  for (int i = 0; i < 3000; ++i) big += std::to_string(i) + "|" + T1 + "|" + H1 + "|k\n";
  std::string after;
  {
    // A run without faults in a separate directory supplies the bytes a completed rewrite must
    // produce.
    ScratchDir ref;
    ASSERT_TRUE(write_file(ref.file("katt"), big));
    ASSERT_EQ(katt_set(ref.path(), 5, T2, H2, "k"), 0);
    after = katt(ref);
  }
  for (int kind = 0; kind < 4; ++kind) {
    for (long n = 1; n <= 6; ++n) {
      SCOPED_TRACE(std::to_string(kind) + "/" + std::to_string(n));
      // The file is put back before the guard exists, so each round starts from the old contents
      // and its faults are aimed at katt_set.
      ASSERT_TRUE(write_file(d.file("katt"), big));
      oru_test::FaultGuard faults;
      long *fail[] = {&faults->fail_open, &faults->fail_write, &faults->fail_fsync,
                      &faults->fail_rename};
      *fail[kind] = n;
      int rc = katt_set(d.path(), 5, T2, H2, "k");
      // Where n is beyond the number of such calls, nothing fails and the new file is expected;
      // the return code must say truthfully which of the two is there.
      EXPECT_EQ(katt(d), rc == 0 ? after : big);
      EXPECT_EQ(oru_test::list_dir(d.path()), std::vector<std::string>{"katt"});
    }
  }
}

// ---- KfileSet -------------------------------------------------------------------

TEST(KfileSet, AnswersExactlyAsTheFileDoes) {
  ScratchDir d;
  // The second line for 7/a has the earlier time, so set and file agree only if both choose
  // between duplicates by the same rule, be it position or time.
  ASSERT_TRUE(write_file(d.file("ktomb"), kMixed + "7|" + T2 + "|" + H1 + "|a\n" + "7|" + T1 + "|" +
                                              H1 + "|a\n" + "7|zz\n" + "0|t|h|zero\n"));
  KfileSet set;
  ASSERT_EQ(set.load(d.path(), "ktomb"), 0);
  const long ids[] = {0, 7, 8, 9, 10};
  const char *keys[] = {"a", "b", "c", "zz", "short", "zero", "garbage", "x", "A"};
  for (long id : ids) {
    for (const char *key : keys) {
      SCOPED_TRACE(std::to_string(id) + " " + key);
      // Left unset on purpose of the comparison below: both lookups must write a string even when
      // they find nothing.
      char want[32], got[32];
      EXPECT_EQ(set.contains(id, key), ktomb_contains(d.path(), id, key));
      EXPECT_EQ(set.lookup(id, key, got, sizeof got),
                ktomb_lookup(d.path(), id, key, want, sizeof want));
      EXPECT_STREQ(got, want);
    }
  }
  EXPECT_EQ(set.contains_encoded(7, "a"), 1);
  EXPECT_EQ(set.contains(7, ""), -1);
}

TEST(KfileSet, WritesThroughTheSetKeepItInStep) {
  ScratchDir d;
  KfileSet set;
  ASSERT_EQ(set.load(d.path(), "katt"), 0);
  EXPECT_TRUE(set.empty());
  ASSERT_EQ(set.add(d.path(), "katt", 1, T1, H1, "a"), 0);
  ASSERT_EQ(set.add(d.path(), "katt", 1, T1, H1, "b"), 0);
  ASSERT_EQ(set.add(d.path(), "katt", 2, T1, H1, "a"), 0);
  // Repeats pair 1/a in another spelling with a newer time; the lookup at the end must give T2.
  ASSERT_EQ(set.add(d.path(), "katt", 1, T2, H2, "A", true), 0);
  ASSERT_EQ(set.forget(d.path(), "katt", 2, nullptr), 0);
  ASSERT_EQ(set.forget(d.path(), "katt", 1, "b"), 0);
  // A refused add must leave memory as unchanged as the file; an entry for id 3 in the set alone
  // would show in the comparison below.
  EXPECT_EQ(set.add(d.path(), "katt", 3, "a|b", H1, "a"), -1);

  // A set loaded anew from the file is the yardstick, and after the steps above only pair 1/a
  // should remain in either.
  KfileSet fresh;
  ASSERT_EQ(fresh.load(d.path(), "katt"), 0);
  EXPECT_EQ(set.size(), fresh.size());
  for (long id : {1L, 2L, 3L}) {
    for (const char *key : {"a", "b"}) {
      char a[32], b[32];
      EXPECT_EQ(set.lookup(id, key, a, sizeof a), fresh.lookup(id, key, b, sizeof b));
      EXPECT_STREQ(a, b);
    }
  }
  char ts[32];
  EXPECT_EQ(set.lookup(1, "a", ts, sizeof ts), 1);
  EXPECT_STREQ(ts, T2);
}

TEST(KfileSet, UnreadableFileGivesAnEmptySetAndFailure) {
  ScratchDir d;
  ASSERT_EQ(katt_add(d.path(), 1, T1, H1, "a"), 0);
  KfileSet set;
  // The first load puts an entry in the set, so the failed reload has something to drop; keeping
  // it would pass old data off as current.
  ASSERT_EQ(set.load(d.path(), "katt"), 0);
  oru_test::FaultGuard faults;
  faults->fail_open = faults->opens + 1;
  EXPECT_EQ(set.load(d.path(), "katt"), -1);
  EXPECT_TRUE(set.empty());
}

}  // namespace
