// An open index in a scratch folder with a fixed clock, and small readers
// the record-engine suites share.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/oru.h"
#include "support.h"

namespace oru_test {

class EngineTest : public ::testing::Test {
 public:
  static int collect_id(long id, void *user) {
    static_cast<std::vector<long> *>(user)->push_back(id);
    return 0;
  }
  static int collect_value(long, const char *value, void *user) {
    static_cast<std::vector<std::string> *>(user)->push_back(value);
    return 0;
  }

 protected:
  // 2026-03-01T09:05:00Z
  EngineTest() : clock(utc(2026, 3, 1, 9, 5, 0)) {}
  void SetUp() override { ASSERT_EQ(0, oru_open(&h, dir.path())); }
  void TearDown() override { oru_close(&h); }

  std::string file(const std::string &name) const { return read_file(dir.file(name)); }
  bool exists(const std::string &name) const { return file_exists(dir.file(name)); }

  long put(const char *keys, const char *value) { return oru_put(&h, keys, value); }

  // Ids of oru_get over the keys.
  std::vector<long> get(std::vector<const char *> keys, bool any = false) {
    std::vector<long> ids;
    int r = oru_get(&h, keys.data(), (int)keys.size(), any ? 1 : 0, collect_id, &ids);
    EXPECT_EQ(0, r);
    return ids;
  }
  // Every value oru_record delivers for id.
  std::vector<std::string> values(long id) {
    std::vector<std::string> out;
    EXPECT_EQ(0, oru_record(&h, id, collect_value, &out));
    return out;
  }

  ScratchDir dir;
  FixedClock clock;
  IndexHandle h{};
};

}  // namespace oru_test
