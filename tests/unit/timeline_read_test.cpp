// The timeline reads "off" and the store in blocks: long lines, lines without an entry and a
// missing "off" give the records a line-by-line lookup gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/oru.h"
#include "platform/platform.h"
#include "support.h"

using namespace oru_test;

namespace {

struct Seen {
  long id;
  std::string value;
  bool operator==(const Seen &o) const { return id == o.id && value == o.value; }
};

int collect(long id, const char *, const char *, const char *value, void *user) {
  static_cast<std::vector<Seen> *>(user)->push_back({id, value});
  return 0;
}

TEST(TimelineRead, LongLinesAndMissingEntriesReadAsWithoutOff) {
  ScratchDir dir;
  FixedClock clock(utc(2026, 3, 1, 9, 5, 0));
  IndexHandle h{};
  ASSERT_EQ(0, oru_open(&h, dir.path()));
  std::vector<Seen> want;
  for (long i = 1; i <= 1200; i++) {
    // Long values here and there, one of them next to the newest records.
    size_t len = i % 97 == 0 || i == 1199 ? 60000 : 20 + i % 50;
    std::string v = "v" + std::to_string(i) + std::string(len, 'a' + i % 26);
    ASSERT_EQ(i, oru_put(&h, "k", v.c_str()));
    if (i % 10 != 0) want.push_back({i, v});
  }
  for (long i = 10; i <= 1200; i += 10) ASSERT_EQ(0, oru_del(&h, i));
  std::vector<Seen> newest(want.rbegin(), want.rbegin() + 1000);
  std::vector<Seen> with_off;
  ASSERT_EQ(0, oru_timeline(&h, 0, 1000, nullptr, nullptr, collect, &with_off));
  EXPECT_TRUE(with_off == newest);
  std::vector<Seen> before;
  ASSERT_EQ(0, oru_timeline(&h, 600, 3, nullptr, nullptr, collect, &before));
  ASSERT_EQ(3u, before.size());
  EXPECT_EQ(599, before[0].id);
  EXPECT_EQ(597, before[2].id);
  ASSERT_EQ(0, plat_remove(dir.file("off").c_str()));
  std::vector<Seen> without;
  ASSERT_EQ(0, oru_timeline(&h, 0, 1000, nullptr, nullptr, collect, &without));
  EXPECT_TRUE(without == newest);
  oru_close(&h);
}

}  // namespace
