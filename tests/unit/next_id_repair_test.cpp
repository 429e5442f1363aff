// A stale next_id must be repaired even when the store's last line is a further value of an
// older record, which says nothing about the highest id in use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "upkeep/compact.h"

#include "engine/oru.h"
#include "store/store.h"
#include "support.h"

using namespace oru_test;

namespace {

TEST(NextIdRepair, StaleBehindAFurtherValueLine) {
  struct Case {
    const char *next_id;
    const char *multi;  // nullptr: no file
    long want;
  } cases[] = {
      {"3\n", "1\n", 5},  // stale: ids 3 and 4 are taken
      {"5\n", "1\n", 5},  // right
      {"9\n", "1\n", 9},  // ahead after a crash: kept
  };
  const char *store = "1|a|x\n2|a|y\n3|a|z\n4|a|w\n1|a|further\n";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.next_id);
    ScratchDir d;
    write_file(d.file("store"), store);
    write_file(d.file("next_id"), c.next_id);
    if (c.multi) write_file(d.file("multi"), c.multi);
    IndexHandle h{};
    ASSERT_EQ(0, store_open(&h, d.path()));
    EXPECT_EQ(c.want, h.next_id);
    store_close(&h);
  }
}

TEST(NextIdRepair, PutAfterAFurtherValueNeverReusesAnId) {
  ScratchDir d;
  IndexHandle h{};
  ASSERT_EQ(0, oru_open(&h, d.path()));
  ASSERT_EQ(1, oru_put(&h, "k", "one"));
  ASSERT_EQ(2, oru_put(&h, "k", "two"));
  ASSERT_EQ(0, oru_add(&h, 1, "one more"));
  // next_id lost its last update (it is not flushed to disk).
  write_file(d.file("next_id"), "2\n");
  EXPECT_EQ(3, oru_put(&h, "k", "three"));
  oru_close(&h);
}

// Ids are positive signed 32-bit numbers. A put that would take an id past the last is refused
// with a message before anything is written (the line would never parse again), whatever the
// next_id file says; up to the last id, puts go on.
TEST(NextIdLimit, AnIdPastTheLastIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char *next_id;
    long first;  // the id the first put gets, or -1 refused
  } cases[] = {
      {"2147483646\n", 2147483646},
      {"2147483647\n", 2147483647},
      {"2147483648\n", -1},
      {"99999999999\n", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.next_id);
    ScratchDir d;
    IndexHandle h{};
    ASSERT_EQ(0, oru_open(&h, d.path()));
    ASSERT_EQ(1, oru_put(&h, "k", "one"));
    ASSERT_TRUE(write_file(d.file("next_id"), c.next_id));
    std::string before = read_file(d.file("store"));
    LogCapture log;
    long id = oru_put(&h, "k", "two");
    EXPECT_EQ(c.first, id) << "next_id holds '" << read_file(d.file("next_id"))
                           << "', the log: " << log.text();
    // Whatever came first, puts stop at the last id, each refusal with its message.
    long last = id;
    while (last > 0) last = oru_put(&h, "k", ("more " + std::to_string(last)).c_str());
    EXPECT_EQ(-1, last);
    EXPECT_NE(std::string::npos, log.text().find("no record ids are left")) << log.text();
    std::string store = read_file(d.file("store"));
    EXPECT_EQ(std::string::npos, store.find("2147483648|")) << "an id past the last was written";
    if (c.first < 0) {
      EXPECT_EQ(before, store);
    }
    oru_close(&h);
  }
}

// A next_id far ahead of the records (set by hand, say) must not make a compaction write an id
// table for every id up to it: the table is sized by the records that exist, and the records
// past it are still found.
TEST(NextIdLimit, CompactionSizesTheIdTableByTheRecordsThatExist) {
  ScratchDir d;
  IndexHandle h{};
  ASSERT_EQ(0, oru_open(&h, d.path()));
  ASSERT_EQ(1, oru_put(&h, "k", "one"));
  ASSERT_EQ(2, oru_put(&h, "k", "two"));
  write_file(d.file("next_id"), "200000000\n");
  ASSERT_EQ(200000000, oru_put(&h, "k", "far"));
  ASSERT_EQ(0, oru_compact(&h));
  EXPECT_LE(read_file(d.file("off")).size(), size_t(12 * 3));
  std::vector<std::string> got;
  auto collect = [](long, const char *v, void *u) {
    static_cast<std::vector<std::string> *>(u)->push_back(v);
    return 0;
  };
  EXPECT_EQ(0, oru_record(&h, 200000000, collect, &got));
  EXPECT_EQ(std::vector<std::string>{"far"}, got);
  EXPECT_EQ(200000001, oru_put(&h, "k", "after"));
  oru_close(&h);
}

}  // namespace
