// A stale next_id must be repaired even when the store's last line is a further value of an
// older record, which says nothing about the highest id in use.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
