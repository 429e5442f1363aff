// Repair of an interrupted compaction at open, and removal of whole trees.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "upkeep/compact.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "support.h"

using namespace oru_test;

namespace {

// Runs compact_recover and compact_rmtree on real scratch folders and checks their return codes
// and what is left on disk. The recovery cases share a handle opened before any lists exist; each
// then lays out idx and idx.bak by hand, so the explicit call has the repair to do. They expect 1
// after a repair, 0 when there is nothing to do and -1 on failure. The removal cases use no handle
// and build their own trees, some with links to a folder that must survive.
class RecoverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(store_open(&h, dir.path()), 0); }
  void TearDown() override {
    store_close(&h);
    // The flag outlives a test, so it is cleared here, where it also runs after a failed
    // assertion.
    oru_debug_flag = 0;
  }
  void make(const std::string &rel, const std::string &bytes) {
    std::string path = dir.file(rel);
    // Creates each parent in turn: for "idx/wo/work" first idx, then idx/wo. The search starts
    // past the scratch folder's own path. A second call under idx asks for idx again, so
    // plat_mkdir must return 0 for a folder that exists.
    for (size_t i = dir.file("").size(); (i = path.find('/', i)) != std::string::npos; i++)
      ASSERT_EQ(plat_mkdir(path.substr(0, i).c_str()), 0);
    ASSERT_TRUE(write_file(path, bytes));
  }
  ScratchDir dir;
  IndexHandle h{};
};

TEST_F(RecoverTest, LeftoverBackupReplacesThePartialIdx) {
  make("idx/wo/work", "3\n");  // a partial rebuild
  make("idx/ne/new", "1\n");
  make("idx.bak/wo/work", "1\n2\n3\n");  // the lists from before the compaction
  make("idx.bak/ho/home", "2\n");
  LogCapture log;
  oru_debug_flag = 1;
  EXPECT_EQ(compact_recover(&h), 1);
  EXPECT_EQ(log.text(), "oru: recovered idx/ from idx.bak (a compaction was interrupted)\n");
  EXPECT_FALSE(file_exists(dir.file("idx.bak")));
  // The backup replaces idx rather than merging into it: "ne", found only in the partial rebuild,
  // is gone, and "ho", found only in the backup, is there.
  EXPECT_EQ(list_dir(dir.file("idx")), (std::vector<std::string>{"ho", "wo"}));
  EXPECT_EQ(read_file(dir.file("idx/wo/work")), "1\n2\n3\n");
  EXPECT_EQ(compact_recover(&h), 0);  // nothing left to do
  // The lock was released: another descriptor can take it at once.
  int fd = plat_open_rw(dir.file("lock").c_str());
  // flock locks belong to the open file description, so this fails if the handle still holds its
  // lock, even within one process.
  EXPECT_EQ(oru_flock(fd, ORU_LOCK_EX | ORU_LOCK_NB), 0);
  plat_close(fd);
}

TEST_F(RecoverTest, BackupWithoutIdxIsMovedBack) {
  make("idx.bak/x/x", "4\n");
  EXPECT_EQ(compact_recover(&h), 1);
  EXPECT_EQ(read_file(dir.file("idx/x/x")), "4\n");
}

TEST_F(RecoverTest, NothingToDoTakesNoLock) {
  make("idx/wo/work", "1\n");
  // Another open file description holds the lock; a recovery that tried to lock would block
  // until the alarm ends the child.
  int fd = plat_open_rw(dir.file("lock").c_str());
  ASSERT_EQ(oru_flock(fd, ORU_LOCK_EX), 0);
  int st = run_in_child([this] {
    alarm(10);
    return compact_recover(&h) == 0 ? 0 : 1;
  });
  EXPECT_EQ(st, 0);
  plat_close(fd);
  EXPECT_EQ(read_file(dir.file("idx/wo/work")), "1\n");
}

TEST_F(RecoverTest, FailedRenameReportsFailure) {
  make("idx.bak/x/x", "4\n");
  FaultGuard faults;
  // Fails the first rename counted from here.
  faults->fail_rename = 1;
  EXPECT_EQ(compact_recover(&h), -1);
  EXPECT_EQ(read_file(dir.file("idx.bak/x/x")), "4\n");  // still there for the next open
  // The guard is still in scope, so the faults are cleared by hand before the retry.
  plat_faults_reset();
  EXPECT_EQ(compact_recover(&h), 1);
}

TEST_F(RecoverTest, ClosedHandleCannotRecover) {
  make("idx.bak/x/x", "4\n");
  // TearDown closes this handle again, so store_close has to accept one that is already closed.
  store_close(&h);
  EXPECT_EQ(compact_recover(&h), -1);
}

TEST(Rmtree, RemovesFilesAndTrees) {
  ScratchDir d;
  // A missing path counts as removed.
  EXPECT_EQ(compact_rmtree(d.file("missing").c_str()), 0);
  write_file(d.file("f"), "x");
  EXPECT_EQ(compact_rmtree(d.file("f").c_str()), 0);
  EXPECT_FALSE(file_exists(d.file("f")));
  ASSERT_EQ(plat_mkdir(d.file("t").c_str()), 0);
  ASSERT_EQ(plat_mkdir(d.file("t/a").c_str()), 0);
  ASSERT_EQ(plat_mkdir(d.file("t/a/b").c_str()), 0);
  ASSERT_EQ(plat_mkdir(d.file("t/empty").c_str()), 0);
  write_file(d.file("t/one"), "1");
  write_file(d.file("t/a/two"), "2");
  // A dot file must be deleted too, or its folder would not be empty and could not be removed.
  write_file(d.file("t/a/b/.hidden"), "3");
  EXPECT_EQ(compact_rmtree(d.file("t").c_str()), 0);
  EXPECT_EQ(list_dir(d.path()), std::vector<std::string>{});
}

TEST(Rmtree, RemovesALinkNotWhatItPointsAt) {
  ScratchDir d;
  ASSERT_EQ(plat_mkdir(d.file("keep").c_str()), 0);
  write_file(d.file("keep/precious"), "p");
  ASSERT_EQ(plat_mkdir(d.file("t").c_str()), 0);
  ASSERT_EQ(symlink(d.file("keep").c_str(), d.file("t/link").c_str()), 0);
  // One link lies inside a tree and this one is itself the argument; both must be unlinked without
  // entering keep.
  ASSERT_EQ(symlink(d.file("keep").c_str(), d.file("toplink").c_str()), 0);
  EXPECT_EQ(compact_rmtree(d.file("t").c_str()), 0);
  EXPECT_EQ(compact_rmtree(d.file("toplink").c_str()), 0);
  EXPECT_EQ(read_file(d.file("keep/precious")), "p");
  EXPECT_EQ(list_dir(d.path()), std::vector<std::string>{"keep"});
}

// A tree too large to remove one file at a time: files in nested folders, and a link (removed,
// never followed) to a folder outside.
TEST(Rmtree, RemovesALargeTreeWithoutFollowingLinks) {
  ScratchDir d;
  ASSERT_EQ(plat_mkdir(d.file("keep").c_str()), 0);
  write_file(d.file("keep/precious"), "p");
  ASSERT_EQ(plat_mkdir(d.file("t").c_str()), 0);
  for (int f = 0; f < 6; f++) {
    const std::string folder = "t/f" + std::to_string(f);
    ASSERT_EQ(plat_mkdir(d.file(folder).c_str()), 0);
    ASSERT_EQ(plat_mkdir(d.file(folder + "/in").c_str()), 0);
    // Even numbers go in the folder and odd ones in its "in" subfolder, 20 each, which makes 240
    // files over the six folders.
    for (int i = 0; i < 40; i++)
      write_file(d.file(folder + (i % 2 ? "/in/" : "/") + std::to_string(i)), "x");
  }
  ASSERT_EQ(symlink(d.file("keep").c_str(), d.file("t/f3/in/link").c_str()), 0);
  EXPECT_EQ(compact_rmtree(d.file("t").c_str()), 0);
  EXPECT_EQ(read_file(d.file("keep/precious")), "p");
  EXPECT_EQ(list_dir(d.path()), std::vector<std::string>{"keep"});
}

}  // namespace
