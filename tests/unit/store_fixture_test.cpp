// A small index built through the API is byte for byte the hand-written fixture.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "store/post.h"
#include "store/store.h"
#include "store/vindex.h"
#include "support.h"

using namespace oru_test;

namespace {

// Relative path -> bytes of every file under root.
void files_under(const std::string &root, const std::string &rel,
                 std::map<std::string, std::string> *out) {
  for (const std::string &name : list_dir(root + "/" + rel)) {
    std::string r = rel.empty() ? name : rel + "/" + name;
    std::string full = root + "/" + r;
    if (plat_kind(full.c_str()) == PLAT_DIR) {
      files_under(root, r, out);
    } else {
      (*out)[r] = read_file(full);
    }
  }
}

struct NewRecord {
  long id;
  const char *ts, *keys, *value;
};

TEST(StoreFixture, SmallIndexMatchesByteForByte) {
  ScratchDir dir;
  IndexHandle h{};
  ASSERT_EQ(store_open(&h, dir.path()), 0);
  const NewRecord recs[] = {
      {1, "2026-03-01T09:05:00Z", "work home", "call Ann"},
      {2, "2026-03-01T09:06:00Z", "work", "a|b"},
      {3, "", "\xc3\x9cn\xc3\xaf x home", "legacy"},
  };
  for (const NewRecord &r : recs) {
    ASSERT_EQ(store_wlock(&h), 0);
    ASSERT_EQ(store_load_next_id(&h), 0);
    ASSERT_EQ(h.next_id, r.id);
    h.next_id++;
    ASSERT_EQ(store_save_next_id(&h), 0);
    ASSERT_EQ(off_consistent(&h), 0);  // one entry short until this record's is added
    long long off = -1;
    ASSERT_EQ(store_append(h.path, r.id, r.ts, r.keys, r.value, &off), 0);
    ASSERT_EQ(off_append(&h, off), 0);
    EXPECT_EQ(off_consistent(&h), 1);
    store_wunlock(&h);
  }
  // Filed out of order on purpose, so that one list goes through a rewrite.
  for (auto [key, id] : {std::pair{"work", 1L},
                         {"work", 2L},
                         {"\xc3\x9cn\xc3\xaf", 3L},
                         {"x", 3L},
                         {"home", 3L},
                         {"Home", 1L}})
    ASSERT_EQ(post_insert(h.path, key, id), 0) << key;
  // A further value of record 1.
  ASSERT_EQ(store_append(h.path, 1, "2026-03-02T10:00:00Z", "work home", "second value", nullptr),
            0);
  ASSERT_EQ(multi_append(h.path, 1), 0);
  store_close(&h);

  std::map<std::string, std::string> want, got;
  files_under(std::string(ORU_SOURCE_DIR) + "/tests/fixtures/small_index", "", &want);
  files_under(dir.path(), "", &got);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(got, want);
}

TEST(StoreFixture, FixtureReadsBack) {
  std::string root = std::string(ORU_SOURCE_DIR) + "/tests/fixtures/small_index";
  ScratchDir dir;
  // Work on a copy: opening must not need to change anything, but a test never writes into
  // the source tree.
  std::map<std::string, std::string> files;
  files_under(root, "", &files);
  for (auto &[rel, bytes] : files) {
    std::string path = dir.file(rel);
    for (size_t i = dir.file("").size(); (i = path.find('/', i)) != std::string::npos; i++)
      ASSERT_EQ(plat_mkdir(path.substr(0, i).c_str()), 0);
    ASSERT_TRUE(write_file(path, bytes));
  }
  IndexHandle h{};
  ASSERT_EQ(store_open(&h, dir.path()), 0);
  EXPECT_EQ(h.next_id, 4);
  EXPECT_EQ(off_consistent(&h), 1);
  long long off = -1;
  ASSERT_EQ(off_get(h.path, 3, &off), 1);
  std::string value;
  auto grab = [](long, const char *v, void *user) {
    *static_cast<std::string *>(user) = v;
    return 0;
  };
  ASSERT_EQ(store_value_at(&h, 3, off, grab, &value), 1);
  EXPECT_EQ(value, "legacy");
  EXPECT_EQ(multi_contains(h.path, 1), 1);
  long id = 0;
  EXPECT_EQ(store_find_value(&h, "second value", &id), 1);
  EXPECT_EQ(id, 1);
  store_close(&h);
  std::map<std::string, std::string> after;
  files_under(dir.path(), "", &after);
  EXPECT_EQ(after, files);
}

}  // namespace
