// Deletes and key removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "history/kfile.h"
#include "history/slots.h"
#include "history/tomb.h"
#include "platform/platform.h"
#include "support.h"
#include "reliability_ops.h"
#include "reliability_util.h"

using namespace oru_test;

namespace {

using Ids = std::vector<long>;

class Del : public EngineTest {
 protected:
  static int count_lines(const std::string &s) { return (int)std::count(s.begin(), s.end(), '\n'); }
  static int record_discard(const char *value, void *user) {
    static_cast<std::vector<std::string> *>(user)->push_back(value);
    return 0;
  }
};

TEST_F(Del, DeleteTwiceLeavesOneTombstone) {
  ASSERT_EQ(1, put("k", "v"));
  ASSERT_EQ(0, oru_update(&h, 1, "j"));  // edit slot and key attachment
  EXPECT_EQ(0, oru_del(&h, 1));
  EXPECT_EQ(0, oru_del(&h, 1));
  char hash[17];
  content_hash("v", hash);
  EXPECT_EQ("1|2026-03-01T09:05:00Z|" + std::string(hash) + "\n", file("tomb"));
  char ts[32];
  EXPECT_EQ(0, mts_get(h.path, 1, ts, sizeof ts));
  // The key attachment stays: a later change elsewhere that outlives the delete brings the
  // record back with it.
  EXPECT_EQ("1|2026-03-01T09:05:00Z|" + std::string(hash) + "|j\n", file("katt"));
  // The id stays in its lists, but queries no longer yield it.
  EXPECT_EQ("1\n", file("idx/k/k"));
  EXPECT_EQ(Ids{}, get({"k"}));
}

TEST_F(Del, DeleteOfMissingIdWritesNothing) {
  EXPECT_EQ(0, oru_del(&h, 42));
  EXPECT_EQ(0, oru_del(&h, 0));
  EXPECT_FALSE(exists("tomb"));
}

TEST_F(Del, DiscardHookGetsEveryValueFirstLineFirst) {
  std::vector<std::string> seen;
  oru_on_discard(&h, record_discard, &seen);
  ASSERT_EQ(1, put("k", "first"));
  ASSERT_EQ(0, oru_add(&h, 1, "second"));
  ASSERT_EQ(0, oru_del(&h, 1));
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), seen);
  oru_on_discard(nullptr, record_discard, &seen);  // ignored
}

TEST_F(Del, DeleteByKeyRenewsEarlierDeletes) {
  ASSERT_EQ(1, put("k", "one"));
  ASSERT_EQ(2, put("k", "two"));
  ASSERT_EQ(3, put("other", "three"));
  ASSERT_EQ(0, oru_del(&h, 2));
  clock.advance(60);
  std::vector<std::string> seen;
  oru_on_discard(&h, record_discard, &seen);
  EXPECT_EQ(1, oru_del_key(&h, "K"));
  EXPECT_TRUE(seen.empty());
  char ts[32];
  ASSERT_EQ(1, tomb_lookup(h.path, 2, ts, sizeof ts));
  EXPECT_EQ(std::string("2026-03-01T09:06:00Z"), ts);
  EXPECT_EQ(2, count_lines(file("tomb")));
  EXPECT_EQ(Ids{3}, get({"k", "other"}, true));
  EXPECT_EQ(0, oru_del_key(&h, "nothing"));
}

// Each listed record is checked to carry the key before it goes: a stray id in the list (a
// record under another key, one whose key was removed, an id without a line) is left alone.
TEST_F(Del, DeleteByKeyStampsEachRecordsOwnHashAndChecksItsKeys) {
  for (bool with_off : {true, false}) {
    SCOPED_TRACE(with_off ? "with off" : "without off");
    ScratchDir d;
    IndexHandle x{};
    ASSERT_EQ(0, oru_open(&x, d.path()));
    ASSERT_EQ(1, oru_put(&x, "K", "one"));
    ASSERT_EQ(2, oru_put(&x, "j", "two"));
    ASSERT_EQ(3, oru_put(&x, "k", "three"));
    ASSERT_EQ(4, oru_put(&x, "k j", "four"));
    ASSERT_EQ(0, oru_update(&x, 4, "-k"));
    ASSERT_EQ(0, oru_add(&x, 1, "one more"));
    ASSERT_TRUE(write_file(d.file("idx/k/k"), "1\n2\n3\n4\n9\n"));  // 2, 4 and 9 are strays
    if (!with_off) {
      ASSERT_EQ(0, std::remove(d.file("off").c_str()));
    }
    EXPECT_EQ(2, oru_del_key(&x, "k"));
    char h1[17], h3[17];
    content_hash("one", h1);
    content_hash("three", h3);
    EXPECT_EQ("1|2026-03-01T09:05:00Z|" + std::string(h1) + "\n" + "3|2026-03-01T09:05:00Z|" +
                  std::string(h3) + "\n",
              read_file(d.file("tomb")));
    EXPECT_EQ(0, tomb_contains(x.path, 2));
    EXPECT_EQ(0, tomb_contains(x.path, 4));
    oru_close(&x);
  }
}

TEST_F(Del, UntagKeyFromLiveAndDeletedRecords) {
  ASSERT_EQ(1, put("work home", "one"));
  ASSERT_EQ(2, put("work", "two"));
  ASSERT_EQ(0, oru_del(&h, 2));
  EXPECT_EQ(1, oru_untag_key(&h, "Work"));
  EXPECT_FALSE(exists("idx/wo/work"));
  EXPECT_EQ(1, ktomb_contains(h.path, 1, "work"));
  EXPECT_EQ(1, ktomb_contains(h.path, 2, "work"));
  EXPECT_EQ(2, count_lines(file("ktomb")));
  EXPECT_NE(std::string::npos, file("store").find("1|2026-03-01T09:05:00Z|work home|one"));
  EXPECT_EQ(Ids{1}, get({"home"}));
  EXPECT_EQ(-1, oru_untag_key(&h, ""));
  EXPECT_EQ(0, oru_untag_key(&h, "absent"));
}

TEST_F(Del, UntagKeyRunsInBatches) {
  const int n = 150;
  for (int i = 1; i <= n; ++i) ASSERT_EQ(i, put("many", ("v" + std::to_string(i)).c_str()));
  ASSERT_EQ(0, oru_del(&h, 70));
  EXPECT_EQ(n - 1, oru_untag_key(&h, "many"));
  EXPECT_FALSE(exists("idx/ma/many"));
  EXPECT_EQ(n, count_lines(file("ktomb")));
}

// Every record of the key at once: the list, the key tombstones and the key attachments each
// change once, whatever the number of records; each live record gets its edit time.
TEST_F(Del, UntagKeyChangesEachFileOnce) {
  const int n = 300;
  for (int i = 1; i <= n; ++i) ASSERT_EQ(i, put("many other", ("v" + std::to_string(i)).c_str()));
  ASSERT_EQ(0, oru_update(&h, 5, "many"));   // a key attachment of the key
  ASSERT_EQ(0, oru_update(&h, 6, "third"));  // and one of another
  ASSERT_EQ(0, oru_del(&h, 70));
  ASSERT_EQ(0, oru_update(&h, 9, "-many"));  // already detached from one record
  const std::string katt_before = file("katt");
  ASSERT_NE(std::string::npos, katt_before.find("|many\n"));
  PlatFaults before = plat_faults;
  EXPECT_EQ(n - 2, oru_untag_key(&h, "many"));
  EXPECT_LE(plat_faults.renames - before.renames, 3);
  EXPECT_FALSE(exists("idx/ma/many"));
  EXPECT_EQ(n, count_lines(file("ktomb")));  // one for each record, the earlier one kept
  EXPECT_EQ(std::string::npos, file("katt").find("|many\n"));
  EXPECT_NE(std::string::npos, file("katt").find("|third\n"));
  char ts[32];
  EXPECT_EQ(1, mts_get(h.path, 200, ts, sizeof ts));
  EXPECT_EQ((size_t)n - 1, get({"other"}).size());
  EXPECT_TRUE(get({"many"}).empty());
  EXPECT_EQ(0, oru_untag_key(&h, "many"));
}

// Takes the key args[1] off the records of the index args[0], ended at once at its write
// args[2]; 0 when it took it off args[3] records.
ORU_TEST_HELPER(untag_key_until_killed) {
  IndexHandle x{};
  if (oru_open(&x, args.at(0).c_str()) != 0) return 2;
  plat_faults = PlatFaults{};
  plat_faults.kill_at = std::stol(args.at(2));
  return oru_untag_key(&x, args.at(1).c_str()) == std::stol(args.at(3)) ? 0 : 1;
}

// As untag_key_until_killed, for a delete of the records of the key.
ORU_TEST_HELPER(del_key_until_killed) {
  IndexHandle x{};
  if (oru_open(&x, args.at(0).c_str()) != 0) return 2;
  plat_faults = PlatFaults{};
  plat_faults.kill_at = std::stol(args.at(2));
  return oru_del_key(&x, args.at(1).c_str()) == std::stol(args.at(3)) ? 0 : 1;
}

// Killed at any of its writes, the untag leaves every record either under the key or detached
// from it (with its key tombstone), as the checker and a query see it once the index is opened
// again; run again, it finishes.
TEST_F(Del, UntagKeyKilledAtAnyWriteLeavesEachRecordWhole) {
  const int n = 12;
  for (int i = 1; i <= n; ++i) ASSERT_EQ(i, put("many", ("v" + std::to_string(i)).c_str()));
  ASSERT_EQ(0, oru_update(&h, 3, "many"));
  oru_close(&h);
  const std::string base = dir.path();
  int kills = 0;
  for (long at = 1; at < 200; ++at) {
    SCOPED_TRACE("killed at write " + std::to_string(at));
    ScratchDir d;
    oru_rel::copy_tree(base, d.path());
    int status = HelperProcess("untag_key_until_killed",
                               {d.path(), "many", std::to_string(at), std::to_string(n)})
                     .wait();
    IndexHandle x{};
    ASSERT_EQ(0, oru_open(&x, d.path()));
    EXPECT_EQ(std::vector<std::string>{}, oru_rel::check_problems(d.path()));
    const char *k[] = {"many"};
    std::vector<long> under;
    ASSERT_EQ(0, oru_get(&x, k, 1, 0, collect_id, &under));
    for (long id = 1; id <= n; ++id) {
      bool listed = std::find(under.begin(), under.end(), id) != under.end();
      EXPECT_NE(listed, ktomb_contains(x.path, id, "many") == 1) << id;
    }
    EXPECT_LE(0, oru_untag_key(&x, "many"));
    under.clear();
    ASSERT_EQ(0, oru_get(&x, k, 1, 0, collect_id, &under));
    EXPECT_TRUE(under.empty());
    oru_close(&x);
    if (status == 0) break;
    ASSERT_EQ(128 + SIGKILL, status);
    ++kills;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(kills, 2);
  ASSERT_EQ(0, oru_open(&h, base.c_str()));
}

// Every record of the key at once: the tombstones and the key attachments each change once,
// whatever the number of records; a record deleted before has its delete renewed (one line, the
// new time); a stray id in the list is left alone.
TEST_F(Del, DelKeyChangesEachFileOnce) {
  const int n = 300;
  for (int i = 1; i <= n; ++i) ASSERT_EQ(i, put("many other", ("v" + std::to_string(i)).c_str()));
  ASSERT_EQ(0, oru_update(&h, 5, "third"));  // key attachments of the records
  ASSERT_EQ(0, oru_update(&h, 6, "many"));
  ASSERT_EQ(n + 1, put("alone", "not under the key"));
  ASSERT_EQ(0, oru_update(&h, n + 1, "kept"));
  ASSERT_EQ(0, oru_del(&h, 70));
  ASSERT_EQ(0, oru_update(&h, 9, "-many"));  // detached: no longer under the key
  ASSERT_NE(std::string::npos, file("katt").find("|third\n"));
  PlatFaults before = plat_faults;
  EXPECT_EQ(n - 2, oru_del_key(&h, "many"));
  EXPECT_LE(plat_faults.renames - before.renames, 2);
  const std::string tomb = file("tomb");
  EXPECT_EQ(n - 1, count_lines(tomb));  // one line each, 70 renewed
  EXPECT_EQ(tomb.find("\n70|"), tomb.rfind("\n70|"));
  EXPECT_EQ(0, tomb_contains(h.path, 9));
  EXPECT_EQ(std::string::npos, file("katt").find("|third\n"));
  EXPECT_NE(std::string::npos, file("katt").find("|kept\n"));
  EXPECT_TRUE(get({"other"}).size() == 1);  // record 9
  EXPECT_EQ(0, oru_del_key(&h, "many"));
}

// Killed at any of its writes, a key delete leaves every record either deleted or as it was, with
// an index the checker finds sound; run again, it finishes, and the key attachments of the
// records are gone.
TEST_F(Del, DelKeyKilledAtAnyWriteLeavesEachRecordWhole) {
  const int n = 12;
  for (int i = 1; i <= n; ++i) ASSERT_EQ(i, put("many", ("v" + std::to_string(i)).c_str()));
  ASSERT_EQ(0, oru_update(&h, 3, "other"));
  ASSERT_EQ(0, oru_del(&h, 4));
  oru_close(&h);
  const std::string base = dir.path();
  int kills = 0;
  for (long at = 1; at < 200; ++at) {
    SCOPED_TRACE("killed at write " + std::to_string(at));
    ScratchDir d;
    oru_rel::copy_tree(base, d.path());
    int status = HelperProcess("del_key_until_killed",
                               {d.path(), "many", std::to_string(at), std::to_string(n - 1)})
                     .wait();
    IndexHandle x{};
    ASSERT_EQ(0, oru_open(&x, d.path()));
    EXPECT_EQ(std::vector<std::string>{}, oru_rel::check_problems(d.path()));
    EXPECT_EQ(1, tomb_contains(x.path, 4));
    EXPECT_LE(0, oru_del_key(&x, "many"));
    for (long id = 1; id <= n; ++id) EXPECT_EQ(1, tomb_contains(x.path, id)) << id;
    EXPECT_EQ(std::string::npos, read_file(std::string(d.path()) + "/katt").find("|other\n"));
    oru_close(&x);
    if (status == 0) break;
    ASSERT_EQ(128 + SIGKILL, status);
    ++kills;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(kills, 1);
  ASSERT_EQ(0, oru_open(&h, base.c_str()));
}

}  // namespace
