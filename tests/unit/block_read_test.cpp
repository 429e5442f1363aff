// Store walks and the text search read the store in large blocks: over stores larger than a
// block they give the lines a line-by-line reader gives, wherever the block edges fall.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "upkeep/find.h"
#include "base/format.h"
#include "store/store.h"
#include "support.h"

using namespace oru_test;

namespace {

struct Rec {
  long id;
  long long off;
  std::string value;
  bool operator==(const Rec &o) const { return id == o.id && off == o.off && value == o.value; }
};

int collect(long id, long long off, const char *, const char *, const char *value, void *user) {
  static_cast<std::vector<Rec> *>(user)->push_back({id, off, value});
  return 0;
}

// The lines a reader taking one line at a time finds, and the warnings it prints.
std::vector<Rec> reference(const std::string &s, std::string *warnings) {
  std::vector<Rec> out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t nl = s.find('\n', pos);
    if (nl == std::string::npos) break;  // a last line without its LF was cut short: none
    size_t len = nl - pos + 1;
    if (len > oru_fmt::LINE_MAX_LEN) {
      *warnings += "oru: warning: the store line at byte " + std::to_string(pos) +
                   " is longer than 65535 bytes; skipped as one corrupt line\n";
    } else {
      std::string line = s.substr(pos, len);
      long id;
      char *value;
      if (store_parse(line.data(), &id, nullptr, nullptr, &value) == 0)
        out.push_back({id, static_cast<long>(pos), value});
    }
    pos += len;
  }
  return out;
}

// Ordinary lines up to about `bytes`, ids from *next on.
std::string filler(size_t bytes, long *next) {
  std::string s;
  while (s.size() < bytes) {
    long id = (*next)++;
    s += std::to_string(id) + "|2026-01-01T00:00:00Z|k|Some Words " + std::to_string(id * 7) +
         (id % 5 == 0 ? " NeEdLe" : "") + "\n";
  }
  return s;
}

// A line of exactly `len` bytes (its LF counted when `lf`), holding the needle at its end.
std::string sized_line(long id, size_t len, bool lf) {
  std::string head = std::to_string(id) + "|k|";
  std::string tail = std::string(" needle") + (lf ? "\n" : "");
  return head + std::string(len - head.size() - tail.size(), 'x') + tail;
}

TEST(BlockRead, WalksAndSearchesGiveTheLinesOfALineReader) {
  constexpr size_t kBlock = 1 << 20;  // what the readers take at a time
  struct Layout {
    const char *what;
    std::string bytes;
  };
  std::vector<Layout> layouts;
  long next = 1;
  {
    std::string s = filler(3 * kBlock, &next);
    layouts.push_back({"ordinary lines over three blocks", s});
  }
  {
    std::string s = filler(kBlock - 30000, &next);
    s += sized_line(next++, 100000, true);  // too long, across the first edge
    s += filler(kBlock, &next);
    layouts.push_back({"a long line across a block edge", s});
  }
  {
    std::string s = filler(kBlock - 40000, &next);
    s += sized_line(next++, oru_fmt::LINE_MAX_LEN, true);      // just fits
    s += sized_line(next++, oru_fmt::LINE_MAX_LEN + 1, true);  // just too long
    s += filler(kBlock / 2, &next);
    layouts.push_back({"lines at the limit across an edge", s});
  }
  {
    std::string s = filler(kBlock + 1000, &next);
    s += sized_line(next++, oru_fmt::LINE_MAX_LEN, false);  // last bytes, no LF: no line
    layouts.push_back({"a torn last line at the limit", s});
  }
  {
    std::string s = filler(kBlock + 1000, &next);
    s += sized_line(next++, oru_fmt::LINE_MAX_LEN + 1, false);
    layouts.push_back({"a torn last line over the limit", s});
  }
  {
    std::string s = filler(kBlock - 1000, &next);
    s += sized_line(next++, 3 * oru_fmt::LINE_MAX_LEN, false);  // over a block edge, no LF
    layouts.push_back({"a long torn last line across a block edge", s});
  }
  for (const Layout &l : layouts) {
    SCOPED_TRACE(l.what);
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("store"), l.bytes));
    std::string want_log;
    std::vector<Rec> want = reference(l.bytes, &want_log);
    {
      LogCapture log;
      std::vector<Rec> got;
      ASSERT_EQ(0, store_each_record_off(dir.path(), collect, &got));
      EXPECT_TRUE(got == want);
      EXPECT_EQ(want_log, log.text());
    }
    // The search: every line whose value holds the needle in any case, in store order.
    std::string expect;
    for (const Rec &r : want) {
      std::string v = r.value;
      for (char &c : v) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      if (v.find("needle") != std::string::npos)
        expect += std::to_string(r.id) + "|" + r.value + "\n";
    }
    IndexHandle h{};
    ASSERT_EQ(0, store_open(&h, dir.path()));
    for (const char *needle : {"needle", "NEEDLE", "nEEdle"}) {
      LogCapture log;
      char *buf = nullptr;
      size_t len = 0;
      FILE *out = open_memstream(&buf, &len);
      ASSERT_NE(nullptr, out);
      int n = oru_find(&h, needle, out);
      fclose(out);
      std::string got(buf, len);
      free(buf);
      EXPECT_EQ(expect, got) << needle;
      EXPECT_LT(0, n);
      EXPECT_EQ(want_log, log.text());
    }
    store_close(&h);
  }
}

}  // namespace
