// Statistics: live records, keys in use, deleted records, and the three-line report.

#include "upkeep/stats.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "upkeep/compact.h"
#include "engine/oru.h"
#include "support.h"

using oru_test::read_file;
using oru_test::ScratchDir;
using oru_test::write_file;

namespace {

std::string report(const char *dir, int *rc) {
  FILE *f = oru_tmpfile();
  if (!f) return "<no tmpfile>";
  *rc = oru_stats(dir, f);
  fflush(f);
  rewind(f);
  std::string s;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

TEST(Stats, EmptyFolderReportsZeros) {
  ScratchDir d;
  int rc = -5;
  EXPECT_EQ("records: 0\nkeys: 0\ndeleted: 0\n", report(d.path(), &rc));
  EXPECT_EQ(0, rc);
}

TEST(Stats, LiveRecordsCountEachIdOnceAndSkipDeletedAndJunk) {
  ScratchDir d;
  write_file(d.file("store"),
             "1|2026-01-01T00:00:01Z|a|one\n"
             "1|2026-01-01T00:00:01Z|a|one again\n"  // a further value line follows at once
             "abc|x|y\n"
             "0|x|y\n"
             "-3|x|y\n"
             "2|a|two\n"
             "3|2026-01-01T00:00:03Z|a|three\n"
             "2|a|two, second value\n"  // further value line after a later record
             "4|2026-01-01T00:00:04Z|a|four");
  write_file(d.file("tomb"), "3|2026-02-01T00:00:00Z|1111111111111111\n");
  long n = -1;
  ASSERT_EQ(0, oru_count_live(d.path(), &n));
  EXPECT_EQ(3, n);
}

TEST(Stats, DeletedCountsRunsOfOneIdOnce) {
  struct Case {
    const char *tomb;
    long want;
  } cases[] = {
      {"", 0},
      {"3|a|h\n3|b|h\n", 1},
      {"3|a|h\n5|a|h\n3|a|h\n", 3},
      {"0|x\nabc\n-2|x\n4\n", 1},
      {"7|a|\n7\n8|b", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tomb);
    ScratchDir d;
    write_file(d.file("tomb"), c.tomb);
    long n = -1;
    ASSERT_EQ(0, stats_count_ids(d.path(), &n));
    EXPECT_EQ(c.want, n);
  }
}

TEST(Stats, KeysAreThePostingListsUnderPrefixFolders) {
  ScratchDir d;
  plat_mkdir(d.file("idx").c_str());
  for (const char *dir : {"idx/wo", "idx/x", "idx/.hidden"}) plat_mkdir(d.file(dir).c_str());
  write_file(d.file("idx/wo/work"), "1\n");
  write_file(d.file("idx/wo/word"), "2\n");
  write_file(d.file("idx/wo/.post.tmp"), "1\n");  // a list being rewritten
  write_file(d.file("idx/x/x"), "3\n");
  write_file(d.file("idx/.hidden/h"), "4\n");
  write_file(d.file("idx/stray"), "5\n");  // not a prefix folder
  long n = -1;
  ASSERT_EQ(0, stats_count_keys(d.path(), &n));
  EXPECT_EQ(3, n);
}

TEST(Stats, UnreadableFilesFailWithNothingWritten) {
  ScratchDir d;
  // A folder where a file should be cannot be read as one.
  plat_mkdir(d.file("tomb").c_str());
  long n = -1;
  EXPECT_EQ(-1, stats_count_ids(d.path(), &n));
  EXPECT_EQ(0, n);
  int rc = 0;
  EXPECT_EQ("", report(d.path(), &rc));
  EXPECT_EQ(-1, rc);
}

TEST(Stats, DeletesMoveBetweenCountsAndOnlyAPurgeForgetsThem) {
  ScratchDir d;
  IndexHandle h;
  ASSERT_EQ(0, oru_open(&h, d.path()));
  long a = oru_put(&h, "x y", "one");
  ASSERT_GT(a, 0);
  ASSERT_GT(oru_put(&h, "y", "two"), 0);
  ASSERT_EQ(0, oru_add(&h, a, "one, again"));
  int rc = -5;
  EXPECT_EQ("records: 2\nkeys: 2\ndeleted: 0\n", report(d.path(), &rc));

  // A key whose records are all deleted is no longer in use, though its list stays on disk.
  ASSERT_EQ(0, oru_del(&h, a));
  EXPECT_EQ("records: 1\nkeys: 1\ndeleted: 1\n", report(d.path(), &rc));

  // Compaction drops the record and its lists but keeps the tombstone.
  ASSERT_EQ(0, oru_compact(&h));
  EXPECT_EQ("records: 1\nkeys: 1\ndeleted: 1\n", report(d.path(), &rc));
  ASSERT_EQ(0, oru_compact_purge(&h));
  EXPECT_EQ("records: 1\nkeys: 1\ndeleted: 1\n", report(d.path(), &rc));
  ASSERT_EQ(0, oru_compact(&h));
  EXPECT_EQ("records: 1\nkeys: 1\ndeleted: 0\n", report(d.path(), &rc));
  EXPECT_EQ(0, rc);
  oru_close(&h);
}

}  // namespace
