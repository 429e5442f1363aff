// Store lines written without a time: their key list must never read back as a time, or the
// record would lose its value (the keys would be taken for the time, the value for the keys).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "upkeep/compact.h"
#include "engine_fixture.h"
#include "history/kfile.h"
#include "base/format.h"
#include "store/store.h"

using namespace oru_test;

namespace {

class TimelessLines : public EngineTest {
 protected:
  // Every parsed line of the store as "id|time|keys|value".
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    EXPECT_EQ(0, store_each_record(
                     dir.path(),
                     [](long id, const char *ts, const char *keys, const char *value, void *u) {
                       static_cast<std::vector<std::string> *>(u)->push_back(
                           std::to_string(id) + "|" + ts + "|" + keys + "|" + value);
                       return 0;
                     },
                     &out));
    return out;
  }
};

TEST_F(TimelessLines, PutWithoutTimeKeepsKeysAndValueApart) {
  struct Case {
    const char *keys;
    bool timed;  // whether the line must carry the current time
  } cases[] = {
      {"work", false},             // ordinary keys keep the timeless form
      {"2026-01-01", true},        // a date
      {"2026-01-01T10:30", true},  // a date with hours and minutes
      {"2026-01-01 work", false},  // a date followed by more keys is no time
  };
  long n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.keys);
    std::string value = std::string("value ") + std::to_string(++n);
    long id = oru_put_at_k(&h, c.keys, value.c_str(), "", nullptr);
    ASSERT_EQ(n, id);
    std::vector<std::string> got = lines();
    ASSERT_EQ((size_t)n, got.size());
    std::string ts = c.timed ? "2026-03-01T09:05:00Z" : "";
    EXPECT_EQ(std::to_string(id) + "|" + ts + "|" + c.keys + "|" + value, got.back());
    // The value still names the record.
    EXPECT_EQ(id, oru_put_at_k(&h, "", value.c_str(), "", nullptr));
  }
}

TEST_F(TimelessLines, CompactionFilteringKeysKeepsValue) {
  // A timeless line whose remaining key looks like a date once the removed key is dropped.
  ASSERT_EQ(0, store_append(dir.path(), 1, "", "old 2026-01-01", "the value", nullptr));
  ASSERT_EQ(0, store_append(dir.path(), 2, "", "old keep", "other", nullptr));
  ASSERT_EQ(0, ktomb_append(dir.path(), 1, "2026-02-01T00:00:00Z", "", "old"));
  ASSERT_EQ(0, ktomb_append(dir.path(), 2, "2026-02-01T00:00:00Z", "", "old"));
  ASSERT_EQ(0, oru_compact(&h));
  std::vector<std::string> got = lines();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("1|2026-03-01T09:05:00Z|2026-01-01|the value", got[0]);
  EXPECT_EQ("2||keep|other", got[1]);  // a legacy line keeps its form
}

TEST_F(TimelessLines, CompactionMovesAValueTooLongForItsTimedLine) {
  // Dropping "x " (2 bytes) and adding a time (21) takes a line of 65520 bytes past the limit,
  // where readers would skip it: the value moves into a document, the record stays.
  std::string secret = "oruc:", envelope;
  while (secret.size() + 4 <= oru_fmt::SYNC_VALUE_MAX) {
    secret += "QUJD";
    envelope += "ABC";
  }
  const std::string plain(oru_fmt::SYNC_VALUE_MAX, 'v');
  struct Case {
    const char *name;
    const std::string &value;
    const char *mark;  // what the new value begins with
    const char *ext;
    const std::string &bytes;  // the document's
  } cases[] = {
      {"plain", plain, "blobs/", ".txt", plain},
      {"secret", secret, "oruc:@blobs/", ".oruc", envelope},
  };
  long id = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    ASSERT_EQ(0,
              store_append(dir.path(), id, "", "x 2026-01-01T10:30:00Z", c.value.c_str(), nullptr));
    ASSERT_EQ(0, ktomb_append(dir.path(), id, "2026-02-01T00:00:00Z", "", "x"));
    ASSERT_EQ(0, oru_compact(&h));
    std::vector<std::string> got = lines();
    ASSERT_EQ((size_t)id, got.size());
    const std::string head = std::to_string(id) + "|2026-03-01T09:05:00Z|2026-01-01T10:30:00Z|";
    ASSERT_EQ(head, got.back().substr(0, head.size()));
    const std::string value = got.back().substr(head.size());
    ASSERT_EQ(0u, value.rfind(c.mark, 0)) << value.substr(0, 80);
    EXPECT_NE(std::string::npos, value.find(c.ext));
    EXPECT_EQ(c.bytes, file(value.substr(value.find("blobs/"))));
  }
}

}  // namespace
