// The timeline places a record by the time of its first line; a further value added on a later
// day does not move it, whichever way the store is read.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine_fixture.h"

using namespace oru_test;

namespace {

class TimelineDates : public EngineTest {
 protected:
  std::vector<std::string> timeline(const char *from, const char *to) {
    std::vector<std::string> rows;
    EXPECT_EQ(0, oru_timeline(
                     &h, 0, 0, from, to,
                     [](long id, const char *ts, const char *, const char *value, void *u) {
                       static_cast<std::vector<std::string> *>(u)->push_back(
                           std::to_string(id) + "|" + ts + "|" + value);
                       return 0;
                     },
                     &rows));
    return rows;
  }
};

TEST_F(TimelineDates, FurtherValueOfALaterDayDoesNotMoveTheRecord) {
  ASSERT_EQ(1, put("a", "one"));  // 2026-03-01
  clock.advance(86400);
  ASSERT_EQ(2, put("b", "two"));  // 2026-03-02
  clock.advance(86400);
  ASSERT_EQ(0, oru_add(&h, 1, "one again"));  // its line is of 2026-03-03
  for (bool with_off : {true, false}) {
    SCOPED_TRACE(with_off ? "with off" : "without off");
    if (!with_off) {
      ASSERT_EQ(0, std::remove(dir.file("off").c_str()));
    }
    EXPECT_EQ(std::vector<std::string>{}, timeline("2026-03-03", "2026-03-03"));
    EXPECT_EQ(std::vector<std::string>{"1|2026-03-01T09:05:00Z|one"},
              timeline("2026-03-01", "2026-03-01"));
    EXPECT_EQ(
        (std::vector<std::string>{"2|2026-03-02T09:05:00Z|two", "1|2026-03-01T09:05:00Z|one"}),
        timeline("", ""));
  }
}

}  // namespace
