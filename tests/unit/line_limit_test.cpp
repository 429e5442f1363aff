// The store-line limit of a new record is judged on the line it will really be: the id it
// receives counts with its own number of digits.
#include <gtest/gtest.h>

#include <string>

#include "engine_fixture.h"
#include "base/format.h"

using namespace oru_test;

namespace {

class LineLimit : public EngineTest {
 protected:
  static const char *first_key(const std::string &keys) {
    static std::string k;
    k = keys.substr(0, keys.find(' '));
    return k.c_str();
  }
  // Keys of 255-byte words (and one shorter word) totalling exactly n bytes.
  static std::string keys_of(size_t n) {
    std::string out;
    char c = 'a';
    while (out.size() < n) {
      if (!out.empty()) out += ' ';
      size_t room = n - out.size();
      out += std::string(room < 255 ? room : 255, c);
      c = c == 'z' ? 'a' : (char)(c + 1);
    }
    return out;
  }
};

TEST_F(LineLimit, LastOneDigitIdIsJudgedWithOneDigit) {
  for (int i = 1; i <= 8; ++i) ASSERT_EQ(i, put("k", ("v" + std::to_string(i)).c_str()));
  // Record 9 with keys one byte too long for its line: refused, nothing written.
  const std::string value(100, 'x');
  const size_t fixed = 2 + 20 + 1 + 1 + value.size() + 1;
  std::string keys = keys_of(oru_fmt::LINE_MAX_LEN - fixed + 1);
  std::string before = file("store");
  std::string next = file("next_id");
  EXPECT_EQ(-1, put(keys.c_str(), value.c_str()));
  EXPECT_EQ(before, file("store"));
  EXPECT_EQ(next, file("next_id"));
  // Exactly at the limit, record 9 is stored and filed (the next id's two digits do not
  // count against it).
  keys = keys_of(oru_fmt::LINE_MAX_LEN - fixed);
  EXPECT_EQ(9, put(keys.c_str(), value.c_str()));
  EXPECT_EQ(std::vector<long>{9}, get({first_key(keys)}));
  EXPECT_EQ(std::vector<std::string>{value}, values(9));
}

}  // namespace
