// Deletes and key removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "history/kfile.h"
#include "history/slots.h"
#include "history/tomb.h"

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
  EXPECT_FALSE(exists("katt"));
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

}  // namespace
