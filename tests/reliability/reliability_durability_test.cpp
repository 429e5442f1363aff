// What is forced to disk: an acknowledged put forces its store line and a delete its tombstone
// (a power loss then cannot lose the record or bring the deleted one back); an append that
// cannot be forced is taken back and reported; an import forces once per batch, not per record.
#include <cstdio>
#include <functional>

#include "feed/feed.h"
#include "reliability_util.h"

using namespace oru_test;

namespace {

class Durability : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, oru_open(&h, dir.path())); }
  void TearDown() override { oru_close(&h); }
  ScratchDir dir;
  FixedClock clock{utc(2026, 3, 1, 9, 5, 0)};
  IndexHandle h{};
  LogCapture quiet;
};

TEST_F(Durability, AcknowledgedWritesAreForced) {
  ASSERT_EQ(1, oru_put(&h, "k", "first"));
  struct Case {
    const char *what;
    std::function<bool(IndexHandle *)> write;
  };
  const Case cases[] = {
      {"new put", [](IndexHandle *x) { return oru_put(x, "k", "second") > 0; }},
      {"delete", [](IndexHandle *x) { return oru_del(x, 1) == 0; }},
      {"key removal", [](IndexHandle *x) { return oru_update(x, 2, "-k") == 0; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    FaultGuard faults;
    ASSERT_TRUE(c.write(&h));
    EXPECT_GE(faults->fsyncs, 1);
  }
}

TEST_F(Durability, AnAppendThatCannotBeForcedIsTakenBack) {
  ASSERT_EQ(1, oru_put(&h, "k", "first"));
  std::string store = read_file(dir.file("store"));
  {
    FaultGuard faults;
    faults->fail_fsync = 1;
    EXPECT_LT(oru_put(&h, "k", "second"), 0);
  }
  EXPECT_EQ(store, read_file(dir.file("store")));
  std::string tomb = read_file(dir.file("tomb"));
  {
    FaultGuard faults;
    faults->fail_fsync = 1;
    EXPECT_LT(oru_del(&h, 1), 0);
  }
  EXPECT_EQ(tomb, read_file(dir.file("tomb")));
  EXPECT_EQ("", oru_rel::joined(oru_rel::check_problems(dir.path())));
}

// A change whose lines could not be forced is not reported as done, also when the force that
// fails is its last one, made as the write lock is released. (A folder sync after a rename
// that stands is not reported: it only weakens what survives a power loss.)
TEST(DurabilityForcing, AChangeThatCannotBeForcedIsReportedAsFailed) {
  FixedClock clock{utc(2026, 3, 1, 9, 5, 0)};
  LogCapture quiet;
  struct Case {
    const char *what;
    std::function<bool(IndexHandle *)> write;  // true: reported as done
  };
  const Case cases[] = {
      {"a new key", [](IndexHandle *x) { return oru_update(x, 1, "home") == 0; }},
      {"a further value", [](IndexHandle *x) { return oru_add(x, 1, "more") == 0; }},
  };
  for (const auto &c : cases) {
    long forces = 0;
    for (long n : {0L, -1L}) {
      if (n < 0) n = forces;
      SCOPED_TRACE(std::string(c.what) + ", failing fsync " + std::to_string(n));
      ScratchDir dir;
      IndexHandle h{};
      ASSERT_EQ(0, oru_open(&h, dir.path()));
      ASSERT_EQ(1, oru_put(&h, "k", "first"));
      {
        FaultGuard faults;
        faults->fail_fsync = n;
        bool done = c.write(&h);
        if (n == 0) {
          EXPECT_TRUE(done);
          forces = faults->fsyncs;
          EXPECT_GE(forces, 1);
        } else {
          EXPECT_FALSE(done);
        }
      }
      oru_close(&h);
    }
  }
}

TEST_F(Durability, AnImportForcesPerBatchNotPerRecord) {
  std::string s;
  for (int i = 0; i < 600; i++) s += "A|2026-02-01T00:00:00Z|k|value " + std::to_string(i) + "\n";
  for (int i = 0; i < 300; i++) s += "D|2026-02-02T00:00:00Z|" + std::string(16, 'a') + "\n";
  FILE *in = fmemopen(const_cast<char *>(s.data()), s.size(), "r");
  long n = 0;
  long fsyncs = 0;
  {
    FaultGuard faults;
    oru_blobmap map{};
    n = import_run(&h, in, &map, nullptr);
    oru_blobmap_free(&map);
    fsyncs = faults->fsyncs;
  }
  fclose(in);
  EXPECT_EQ(600, n);
  EXPECT_GE(fsyncs, 1);
  EXPECT_LE(fsyncs, 20) << "forced per record";
}

}  // namespace
