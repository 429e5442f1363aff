// Numbers in index files and on the command line read the same on every system, whatever the
// width of long there.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "base/num.h"

namespace {

TEST(NumRead, ReadsAsSixtyFourBitsAndSaturates) {
  const struct {
    const char *text;
    long long value;
    size_t used;  // bytes up to *end
    long id;
  } cases[] = {
      {"42\n", 42, 2, 42},
      {"  +7|x", 7, 4, 7},
      {"-3", -3, 2, 0},
      {"0", 0, 1, 0},
      {"2147483647", 2147483647LL, 10, 2147483647L},
      {"2147483648", 2147483648LL, 10, 0},  // past the last id: no id, on 32-bit longs too
      {"4294967297", 4294967297LL, 10, 0},  // would wrap to 1 in 32 bits
      {"99999999999\n", 99999999999LL, 11, 0},
      {"9223372036854775807", LLONG_MAX, 19, 0},
      {"9223372036854775808", LLONG_MAX, 19, 0},
      {"-9223372036854775808", LLONG_MIN, 20, 0},
      {"-99999999999999999999", LLONG_MIN, 21, 0},
      {"123456789012345678901234567890", LLONG_MAX, 30, 0},
      {"", 0, 0, 0},
      {"x1", 0, 0, 0},
      {"-", 0, 0, 0},
      {"+boot", 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    const char *end = nullptr;
    EXPECT_EQ(num_read(c.text, &end), c.value);
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.used);
    EXPECT_EQ(num_id(c.text), c.id);
  }
}

}  // namespace
