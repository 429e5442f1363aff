// Text search over values: ASCII letters without case, every other byte exactly, live records
// only, one output line per matching store line.

#include "upkeep/find.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/oru.h"
#include "support.h"

using oru_test::ScratchDir;
using oru_test::write_file;

namespace {

struct Found {
  int rc;
  std::string out;
};

Found find(IndexHandle *h, const char *text) {
  FILE *f = oru_tmpfile();
  if (!f) return {-100, ""};
  Found r{oru_find(h, text, f), ""};
  fflush(f);
  rewind(f);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
  fclose(f);
  return r;
}

class Find : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(d.file("store"),
               "1|2026-01-01T00:00:01Z|a|Call Ann\n"
               "2|2026-01-01T00:00:02Z|a|recall the CALL\n"
               "3|b|legacy: call me|maybe\n"
               "4|2026-01-01T00:00:04Z|a|Caf\xc3\xa9 \xc3\x89t\xc3\xa9\n"
               "5|2026-01-01T00:00:05Z|a|call the deleted\n"
               "not a record line call\n"
               "6|2026-01-01T00:00:06Z|a|blobs/call-notes.txt\n"
               "1|2026-01-01T00:00:01Z|a|call Ann later\n");
    write_file(d.file("tomb"), "5|2026-02-01T00:00:00Z|1111111111111111\n");
    ASSERT_EQ(0, oru_open(&h, d.path()));
  }
  void TearDown() override { oru_close(&h); }
  ScratchDir d;
  IndexHandle h;
};

TEST_F(Find, MatchesAsciiWithoutCaseAndOtherBytesExactly) {
  struct Case {
    const char *text;
    const char *want;
  } cases[] = {
      {"CALL",
       "1|Call Ann\n2|recall the CALL\n3|legacy: call me|maybe\n6|blobs/call-notes.txt\n"
       "1|call Ann later\n"},
      {"ann LATER", "1|call Ann later\n"},
      {"e|m", "3|legacy: call me|maybe\n"},
      {"caf\xc3\xa9", "4|Caf\xc3\xa9 \xc3\x89t\xc3\xa9\n"},
      {"CAF\xc3\x89", ""},        // only ASCII letters fold
      {"\xc3\xa9t\xc3\xa9", ""},  // the capital is a different byte sequence
      {"\xc3\x89t\xc3\xa9", "4|Caf\xc3\xa9 \xc3\x89t\xc3\xa9\n"},
      {"deleted", ""},          // deleted records never show
      {"a record line", ""},    // unparseable lines are not records
      {"call ann later!", ""},  // longer than the value's tail
      // Only the value is searched: not the time stamp, the keys, or a stretch across fields.
      {"2026-01-01", ""},
      {"Z|a|call", ""},
      {"b|legacy", ""},
      {"zzz", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Found r = find(&h, c.text);
    EXPECT_EQ(c.want, r.out);
    int lines = 0;
    for (char ch : r.out) lines += ch == '\n';
    EXPECT_EQ(lines, r.rc);
  }
}

TEST_F(Find, EmptyTextListsEveryLiveLine) {
  Found r = find(&h, "");
  EXPECT_EQ(6, r.rc);
  EXPECT_EQ(
      "1|Call Ann\n2|recall the CALL\n3|legacy: call me|maybe\n4|Caf\xc3\xa9 \xc3\x89t\xc3\xa9\n"
      "6|blobs/call-notes.txt\n1|call Ann later\n",
      r.out);
}

TEST_F(Find, MissingArgumentsAndUnreadableTombstonesFail) {
  EXPECT_EQ(-1, oru_find(&h, nullptr, stdout));
  EXPECT_EQ(-1, oru_find(&h, "x", nullptr));
  EXPECT_EQ(-1, oru_find(nullptr, "x", stdout));
  oru_test::FaultGuard faults;
  faults->fail_open = 1;
  EXPECT_EQ(-1, find(&h, "call").rc);
}

// A store that cannot be read fails the search (the block search and the listing of every
// line), whether its first block or a later one fails, rather than ending it early.
TEST_F(Find, ReadErrorFailsTheSearch) {
  std::string big;
  for (long id = 1; big.size() < (3u << 20); ++id)
    big += std::to_string(id) + "|2026-01-01T00:00:01Z|a|call number " + std::to_string(id) +
           std::string(60, '.') + "\n";
  for (const bool large : {false, true}) {
    if (large) {
      ASSERT_TRUE(write_file(d.file("store"), big));
    }
    for (const char *text : {"call", ""}) {
      for (long fail_at : {1L, 2L}) {
        if (!large && fail_at == 2) continue;  // one block holds the small store
        SCOPED_TRACE(std::string(large ? "large" : "small") + " store, text '" + text +
                     "', failing read " + std::to_string(fail_at));
        oru_test::LogCapture log;
        oru_test::FaultGuard faults;
        faults->fail_read = fail_at;
        EXPECT_EQ(-1, find(&h, text).rc);
        EXPECT_EQ("oru: cannot read '" + d.file("store") + "': " + strerror(EIO) + "\n",
                  log.text());
      }
    }
  }
}

TEST(FindEmpty, IndexWithoutStoreFindsNothing) {
  ScratchDir d;
  IndexHandle h;
  ASSERT_EQ(0, oru_open(&h, d.path()));
  Found r = find(&h, "");
  EXPECT_EQ(0, r.rc);
  EXPECT_EQ("", r.out);
  oru_close(&h);
}

}  // namespace
