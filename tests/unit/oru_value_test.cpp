// Further values and value changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/edits.h"
#include "engine_fixture.h"
#include "history/kfile.h"
#include "history/slots.h"
#include "history/tomb.h"

using namespace oru_test;

namespace {

// Fixture for values and their changes: record_discard gathers the values a change throws away,
// and hash gives a value's content hash as the edits, tomb, ktomb and katt files write it.
class Value : public EngineTest {
 protected:
  static int record_discard(const char *value, void *user) {
    static_cast<std::vector<std::string> *>(user)->push_back(value);
    return 0;
  }
  static std::string hash(const char *v) {
    char out[17];
    content_hash(v, out);
    return out;
  }
};

TEST_F(Value, AddFurtherValue) {
  ASSERT_EQ(1, put("k", "v1"));
  ASSERT_EQ(2, put("k", "w"));
  clock.advance(10);
  // The clock moved 10 seconds since the puts, so the new line and the edit time must read
  // 09:05:10 while the older lines keep 09:05:00.
  EXPECT_EQ(0, oru_add(&h, 1, "v2"));
  EXPECT_EQ("1\n", file("multi"));
  EXPECT_EQ(
      "1|2026-03-01T09:05:00Z|k|v1\n"
      "2|2026-03-01T09:05:00Z|k|w\n"
      "1|2026-03-01T09:05:10Z|k|v2\n",
      file("store"));
  EXPECT_EQ((std::vector<std::string>{"v1", "v2"}), values(1));
  char ts[32];
  ASSERT_EQ(1, mts_get(h.path, 1, ts, sizeof ts));
  EXPECT_EQ(std::string("2026-03-01T09:05:10Z"), ts);
  std::string store = file("store");

  EXPECT_EQ(0, oru_add(&h, 1, "v2"));  // already a value of the record
  EXPECT_EQ(ORU_TAKEN, oru_add(&h, 1, "w"));
  ASSERT_EQ(0, oru_del(&h, 2));
  EXPECT_EQ(-1, oru_add(&h, 2, "x"));
  EXPECT_EQ(-1, oru_add(&h, 9, "x"));
  EXPECT_EQ(store, file("store"));
  // A peer's link keeps its own time and does not stamp the edit slot.
  EXPECT_EQ(0, add_link(&h, 1, "v3", 0, "2025-01-01T00:00:00Z"));
  EXPECT_NE(std::string::npos, file("store").find("1|2025-01-01T00:00:00Z|k|v3\n"));
}

TEST_F(Value, SetValueResults) {
  ASSERT_EQ(1, put("k", "a"));
  ASSERT_EQ(2, put("k", "b"));
  ASSERT_EQ(3, put("k", "c"));
  ASSERT_EQ(0, oru_del(&h, 3));
  std::string store = file("store");
  EXPECT_EQ(ORU_TAKEN, oru_set_value(&h, 1, "a", "b"));
  // Record 3 is deleted but its value c is still known, so the result differs from that for b,
  // which a live record holds.
  EXPECT_EQ(ORU_TAKEN_DELETED, oru_set_value(&h, 1, "a", "c"));
  EXPECT_EQ(0, oru_set_value(&h, 1, "a", "a"));
  // The old value must be one the live record holds: neither an unknown text nor a deleted
  // record's own value will do.
  EXPECT_EQ(-1, oru_set_value(&h, 1, "not there", "z"));
  EXPECT_EQ(-1, oru_set_value(&h, 3, "c", "z"));
  {
    LogCapture log;
    EXPECT_EQ(-1, oru_set_value(&h, 1, "a", "x\ny"));
    EXPECT_EQ("oru: value spans multiple lines -- use --doc for multi-line/large values\n",
              log.text());
  }
  EXPECT_EQ(store, file("store"));
  EXPECT_FALSE(exists("edits"));
}

TEST_F(Value, SetValueKeepsOffRightAndRecordsTheEdit) {
  ASSERT_EQ(1, put("k", "short"));
  ASSERT_EQ(2, put("k", "middle"));
  ASSERT_EQ(3, put("k", "last"));
  std::vector<std::string> seen;
  oru_on_discard(&h, record_discard, &seen);
  clock.advance(30);
  // The value grows from 6 to 26 bytes, so each line behind record 2 moves 20 bytes on and its
  // entry in off has to follow.
  EXPECT_EQ(0, oru_set_value(&h, 2, "middle", "a much longer middle value"));
  ASSERT_TRUE(exists("off"));
  EXPECT_EQ(std::vector<std::string>{"short"}, values(1));
  EXPECT_EQ(std::vector<std::string>{"a much longer middle value"}, values(2));
  EXPECT_EQ(std::vector<std::string>{"last"}, values(3));
  // The shifted entry points at record 3's line itself, not at a fallback.
  std::string store = file("store");
  // An entry is 12 bytes and holds the line's byte offset plus one. Record 3's, at 24, was 64 and
  // becomes 84: the lines before it now take 31 and 52 bytes, so it starts at 83.
  EXPECT_EQ((long)store.find("3|") + 1, std::stol(file("off").substr(24, 11)));
  EXPECT_EQ(std::vector<std::string>{"middle"}, seen);
  EXPECT_EQ("2026-03-01T09:05:30Z|" + hash("middle") + "|a much longer middle value\n",
            file("edits"));
  char ts[32];
  ASSERT_EQ(1, sts_get(h.path, 2, ts, sizeof ts));
  EXPECT_EQ(std::string("2026-03-01T09:05:30Z"), ts);
  ASSERT_EQ(1, mts_get(h.path, 2, ts, sizeof ts));
  // The old value is free again.
  EXPECT_EQ(4, put("k", "middle"));
}

TEST_F(Value, SecondValueChangeLeavesKeyHistoryOnFirstValue) {
  ASSERT_EQ(1, put("k j", "first"));
  ASSERT_EQ(0, oru_add(&h, 1, "second"));
  // The removal of j and the addition of m are filed in ktomb and katt under the hash of the first
  // value, which stands for the record there.
  ASSERT_EQ(0, oru_update(&h, 1, "-j"));
  ASSERT_EQ(0, oru_update(&h, 1, "m"));
  EXPECT_EQ(0, oru_set_value(&h, 1, "second", "changed"));
  EXPECT_EQ((std::vector<std::string>{"first", "changed"}), values(1));
  EXPECT_NE(std::string::npos, file("ktomb").find(hash("first")));
  EXPECT_NE(std::string::npos, file("katt").find(hash("first")));
  // Changing the first value moves the key history to the new value.
  EXPECT_EQ(0, oru_set_value(&h, 1, "first", "renamed"));
  EXPECT_NE(std::string::npos, file("ktomb").find(hash("renamed")));
  EXPECT_NE(std::string::npos, file("katt").find(hash("renamed")));
}

TEST_F(Value, NewValueOfACompactedDeletedRecordRemovesItsTombstone) {
  ASSERT_EQ(1, put("k", "v"));
  // Record 7 has no line in the store; the hash in its tombstone is all that is left of its value.
  ASSERT_TRUE(write_file(dir.file("tomb"), "7|2026-01-01T00:00:00Z|" + hash("gone") + "\n"));
  EXPECT_EQ(0, oru_set_value(&h, 1, "v", "gone"));
  // The tombstone with the hash of gone was the only line, so the file itself goes.
  EXPECT_FALSE(exists("tomb"));
  EXPECT_EQ(std::vector<std::string>{"gone"}, values(1));
}

TEST_F(Value, PeerReplacementByHash) {
  ASSERT_EQ(1, put("k", "old"));
  ASSERT_EQ(0, store_wlock(&h));
  EXPECT_EQ(0,
            set_value_core(&h, 1, nullptr, hash("old").c_str(), "new", "2026-02-01T00:00:00Z", 0));
  // The first call already replaced old, so its hash matches no value of the record any more.
  EXPECT_EQ(-1, set_value_core(&h, 1, nullptr, hash("old").c_str(), "again", nullptr, 0));
  store_wunlock(&h);
  EXPECT_EQ(std::vector<std::string>{"new"}, values(1));
  char ts[32];
  // A replacement with a time of its own, made with 0 as the last argument, leaves the edit slot
  // unset; the edits line carries that time.
  EXPECT_EQ(0, mts_get(h.path, 1, ts, sizeof ts));
  EXPECT_EQ("2026-02-01T00:00:00Z|" + hash("old") + "|new\n", file("edits"));
}

TEST_F(Value, FailedReplacementLeavesStore) {
  ASSERT_EQ(1, put("k", "v"));
  std::string store = file("store");
  struct Case {
    const char *what;
    long fail_rename, fail_write;
  } cases[] = {{"rename", 1, 0}, {"write", 0, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new guard for each case, so a fault set for one does not reach the next; 1 fails the first
    // operation of its kind.
    FaultGuard faults;
    faults->fail_rename = c.fail_rename;
    faults->fail_write = c.fail_write;
    EXPECT_EQ(-1, oru_set_value(&h, 1, "v", "w"));
    EXPECT_EQ(store, file("store"));
    EXPECT_FALSE(exists("store.new"));
  }
  // A line that would grow past the limit is refused too.
  EXPECT_EQ(-1, oru_set_value(&h, 1, "v", std::string(65530, 'x').c_str()));
  EXPECT_EQ(store, file("store"));
}

}  // namespace

// Fails the Nth file operation of each kind during a value change and a key
// rewrite, for every N the operation reaches: the store is then exactly
// the old or the new one and every record reads back as that store says. A
// failed value change leaves the old store; a key update that fails after
// its rewrite keeps the rewritten line (filing is not rolled back).
TEST(RewriteFaults, StoreIsOldOrNewAndRecordsReadBack) {
  FixedClock clock(utc(2026, 3, 1, 9, 5, 0));
  struct Op {
    const char *name;
    int (*run)(IndexHandle *);
    std::vector<std::string> after;  // values of records 1..3 once done
    std::string store;               // the store once done
    bool failure_keeps_old;
  } ops[] = {
      {"set value",
       [](IndexHandle *h) { return oru_set_value(h, 2, "b", "bbbbbbbb"); },
       {"a", "bbbbbbbb", "c"},
       "1|2026-03-01T09:05:00Z|k|a\n2|2026-03-01T09:05:00Z|k|bbbbbbbb\n"
       "3|2026-03-01T09:05:00Z|k|c\n",
       true},
      {"key rewrite",
       [](IndexHandle *h) { return oru_update(h, 1, "longer-key"); },
       {"a", "b", "c"},
       "1|2026-03-01T09:05:00Z|k longer-key|a\n2|2026-03-01T09:05:00Z|k|b\n"
       "3|2026-03-01T09:05:00Z|k|c\n",
       false},
  };
  LogCapture quiet;
  // kinds and counters run in the same order: entry k of one sets the fault, entry k of the other
  // tells how many such operations took place.
  long PlatFaults::*kinds[] = {&PlatFaults::fail_write, &PlatFaults::fail_rename,
                               &PlatFaults::fail_fsync, &PlatFaults::fail_open};
  long PlatFaults::*counters[] = {&PlatFaults::writes, &PlatFaults::renames, &PlatFaults::fsyncs,
                                  &PlatFaults::opens};
  for (const Op &op : ops) {
    for (int k = 0; k < 4; ++k) {
      // No upper end is needed: an operation with three renames is hit at n = 1, 2 and 3, and the
      // run with n = 4 meets no fault and ends the loop after the same checks.
      for (long n = 1;; ++n) {
        SCOPED_TRACE(std::string(op.name) + " fault kind " + std::to_string(k) + " at " +
                     std::to_string(n));
        ScratchDir d;
        IndexHandle h{};
        ASSERT_EQ(0, oru_open(&h, d.path()));
        ASSERT_EQ(1, oru_put(&h, "k", "a"));
        ASSERT_EQ(2, oru_put(&h, "k", "b"));
        ASSERT_EQ(3, oru_put(&h, "k", "c"));
        std::string before = read_file(d.file("store"));
        long reached;
        int r;
        {
          // The faults are set after the puts, so n counts the operations of op alone, and they
          // end with this block, before the store is read back.
          FaultGuard faults;
          (*faults).*kinds[k] = n;
          r = op.run(&h);
          reached = (*faults).*counters[k];
        }
        std::string after = read_file(d.file("store"));
        bool changed = after != before;
        if (r != 0 && op.failure_keeps_old) {
          EXPECT_FALSE(changed);
        }
        if (changed) {
          EXPECT_EQ(op.store, after);
        }
        // The store's text decides what the records must read as, so an index that disagrees with
        // it is caught whether op reported success or failure.
        std::vector<std::string> want =
            changed ? op.after : std::vector<std::string>{"a", "b", "c"};
        for (long id = 1; id <= 3; ++id) {
          std::vector<std::string> got;
          EXPECT_EQ(0, oru_record(&h, id, EngineTest::collect_value, &got));
          EXPECT_EQ(std::vector<std::string>{want[id - 1]}, got) << "record " << id;
        }
        EXPECT_FALSE(file_exists(d.file("store.new")));
        oru_close(&h);
        if (reached < n) break;  // the fault was never reached: all points covered
      }
    }
  }
}
