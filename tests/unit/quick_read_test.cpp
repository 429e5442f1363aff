// The readers that take shortcuts give what the general rules give, on tables of odd inputs: the
// parse of the usual store line form, "off" entries read a word at a time, posting lists counted
// a block at a time, the timeline's store block kept from the next_id check, and the
// descriptor-level reads of the platform layer under them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "engine/oru.h"
#include "engine/oru_impl.h"
#include "platform/platform.h"
#include "store/store.h"
#include "support.h"
#include "history/tomb.h"

using namespace oru_test;

namespace {

// ---- reference readers: the rules one step at a time ---------------------------------------

bool ref_digits(const char *s, int from, int to) {
  // Both bounds are inclusive. The scan stops at the first non-digit, and a NUL is one, so it does
  // not run past the end of the string.
  for (int i = from; i <= to; i++)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool ref_end(char c) {
  return c == '\0' || c == '|';
}

// Accepts a date, a date with minutes, with seconds, or with seconds and 'Z', each followed by a
// NUL or a bar. Digits are checked but not their ranges, so "2026-13-99T99:99:99Z" counts as a
// time.
int ref_looks_like_ts(const char *s) {
  // Makes sure ten bytes exist before the fixed positions below are read.
  for (int i = 0; i < 10; i++)
    if (!s[i]) return 0;
  if (!ref_digits(s, 0, 3) || s[4] != '-' || !ref_digits(s, 5, 6) || s[7] != '-' ||
      !ref_digits(s, 8, 9))
    return 0;
  if (ref_end(s[10])) return 1;
  if (s[10] != 'T') return 0;
  // Each byte is tested for NUL before the one after it is looked at, so a time cut short is
  // refused without reading beyond its terminator.
  if (!s[11] || !s[12] || !ref_digits(s, 11, 12) || s[13] != ':' || !s[14] || !s[15] ||
      !ref_digits(s, 14, 15))
    return 0;
  if (ref_end(s[16])) return 1;
  if (s[16] != ':') return 0;
  if (!s[17] || !ref_digits(s, 17, 18)) return 0;
  if (ref_end(s[19])) return 1;
  if (s[19] != 'Z') return 0;
  return ref_end(s[20]) ? 1 : 0;
}

// Splits the line in place and hands back pointers into it. A field that is absent points at the
// final NUL, so it reads as an empty string and is not null. On failure the outputs stay unset.
int ref_parse(char *line, long *id, char **ts, char **keys, char **value) {
  size_t len = strlen(line);
  while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
  char *empty = line + len;
  char *bar = strchr(line, '|');
  if (!bar) return -1;
  *bar = '\0';
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good id.
  errno = 0;
  long got = strtol(line, nullptr, 10);
  // Where long has 32 bits, an overflowing id saturates at 2147483647, which the range test would
  // accept; setting -1 rejects it. Text after the digits is ignored, so "12abc" reads as 12.
  if (errno == ERANGE) got = -1;
  if (got <= 0 || got > 2147483647L) {
    *bar = '|';
    // The bar is back in place by now, but the stripped line end is not restored. The tests
    // compare the buffer after failures too, so this is part of the expected behaviour.
    return -1;
  }
  char *r = bar + 1;
  char *t = empty, *k = r, *v = empty;
  // The field after the id is optional as a time: if it does not look like one, it is the keys.
  // "7|k|v" therefore gives an empty time, keys "k" and value "v".
  if (strnlen(r, 10) == 10 && ref_looks_like_ts(r)) {
    t = r;
    char *next = strchr(r, '|');
    if (!next) {
      *id = got, *ts = t, *keys = empty, *value = empty;
      return 0;
    }
    *next = '\0';
    k = next + 1;
  }
  // One split, at the first bar: later bars belong to the value, so "k|v|w" gives keys "k" and
  // value "v|w".
  if (char *kend = strchr(k, '|')) {
    *kend = '\0';
    v = kend + 1;
  }
  *id = got, *ts = t, *keys = k, *value = v;
  return 0;
}

// Reads one fixed-width entry of digits closed by an LF: "00009082268\n" is 9082268. A wrong byte
// in any place, the last one included, makes the whole entry -1.
long long ref_entry(const char *e) {
  long long v = 0;
  for (size_t i = 0; i + 1 < oru_fmt::OFF_ENTRY; i++) {
    if (e[i] < '0' || e[i] > '9') return -1;
    v = v * 10 + (e[i] - '0');
  }
  return e[oru_fmt::OFF_ENTRY - 1] == '\n' ? v : -1;
}

// A list counted as a line reader with a POST_READ buffer counts its live lines.
long ref_count_live(const std::string &path, const std::vector<long> &dead) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return 0;
  // The buffer size matters to the result: fgets returns a longer line in several pieces, and what
  // the first piece holds decides whether the line counts.
  char line[oru_fmt::POST_READ];
  // State carried from piece to piece: at_start says the next piece opens a line, and counts says
  // the current line holds a live id not yet added.
  bool at_start = true, counts = false;
  long n = 0;
  while (fgets(line, sizeof line, f)) {
    // strlen stops at a NUL and so can hide the LF behind it. In "5\0\n6\n7\n" the first piece
    // seems unfinished, "6" is taken as its continuation and goes uncounted, and "7" starts a line
    // again.
    size_t len = strlen(line);
    bool ends = len > 0 && line[len - 1] == '\n';
    if (at_start) {
      const char *p = line;
      while (*p == ' ' || *p == '\t') ++p;
      size_t digits = 0;
      while (p[digits] >= '0' && p[digits] <= '9') ++digits;
      // A line counts with 1 to 18 digits after its blanks, whatever follows them, unless the id
      // is deleted. The limit of 18 keeps the number within a 64-bit long, so the 19-digit line is
      // left out.
      counts = digits > 0 && digits <= 18 &&
               std::find(dead.begin(), dead.end(), atol(line)) == dead.end();
    }
    // Counted once its LF is seen: a last line without one was cut short.
    if (counts && (ends || !feof(f))) {
      // Clearing counts makes sure that a line spread over several pieces adds one.
      ++n;
      counts = false;
    }
    at_start = ends;
  }
  fclose(f);
  return n;
}

// ---- the store line parse --------------------------------------------------------------------

struct Parsed {
  int rc = 0;
  long id = 0;
  // Offsets instead of pointers, because each parse works on its own copy and addresses would
  // differ between equal results.
  long ts = -1, keys = -1, value = -1;  // field offsets in the buffer
  std::string bytes;                    // the buffer afterwards
  bool operator==(const Parsed &o) const {
    return rc == o.rc && id == o.id && ts == o.ts && keys == o.keys && value == o.value &&
           bytes == o.bytes;
  }
};

// Runs one parser on a fresh copy, since parsing writes into the buffer. Fields are read after
// success alone and otherwise keep their defaults, so two failures are equal when their codes and
// remaining bytes agree.
template <class F>
Parsed parse_with(const std::string &text, F &&parse) {
  std::string buf = text;
  long id = 0;
  char *ts = nullptr, *keys = nullptr, *value = nullptr;
  Parsed p{};
  p.rc = parse(buf.data(), &id, &ts, &keys, &value);
  if (p.rc == 0) {
    p.id = id;
    p.ts = ts - buf.data();
    p.keys = keys - buf.data();
    p.value = value - buf.data();
  }
  p.bytes = buf;
  return p;
}

std::string shown(const std::string &s) {
  std::string out;
  // The unsigned type keeps bytes from 0x80 up positive, so 0xb5 prints as two hex digits and fits
  // the small buffer.
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char b[8];
      snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    }
  }
  return out;
}

// Lines made of every id form, time form, rest and line end below: the usual form and its near
// misses (a byte next to a digit in the code table, one with the high bit, a short time).
std::vector<std::string> store_lines() {
  // Covers both sides of the accepted range (2147483647 and 2147483648), forms that strtol takes
  // but a plain digit scan may not (" 5", "+5", "12abc"), and long runs of zeros, one worth 5 and
  // one worth 0.
  const std::vector<std::string> ids = {"1",
                                        "7",
                                        "123456",
                                        "12345678",
                                        "123456789",
                                        "2147483647",
                                        "2147483648",
                                        "0",
                                        "007",
                                        "99999999999",
                                        " 5",
                                        "+5",
                                        "-5",
                                        "12abc",
                                        "",
                                        "12:",
                                        "12/",
                                        "0000000000000000000005",
                                        "000000000000000000",
                                        "1234567\xb0"};
  std::vector<std::string> times = {"",
                                    "2026-03-01T09:05:00Z",
                                    "2026-03-01T09:05:00",
                                    "2026-03-01T09:05",
                                    "2026-03-01",
                                    "2026-03-01T09:05:00Zx",
                                    "2026-13-99T99:99:99Z",
                                    "2026-03-01T09:05:00Y",
                                    "2026-03-01 09:05:00Z"};
  const std::string canonical = "2026-03-01T09:05:00Z";
  // A byte directly after the 'Z' must make the field a key instead of a time, even when that byte
  // is one bit or one code away from a digit.
  for (const char *after : {"5", ":", "\xb5", "x", "/", "Z"}) times.push_back(canonical + after);
  for (size_t i = 0; i < canonical.size(); i++)
    for (char c : {'/', ':', '?', '\xb5', '5', '-'}) {
      // Skips a replacement that would give back the canonical time itself.
      if (canonical[i] == c) continue;
      std::string t = canonical;
      t[i] = c;
      times.push_back(t);
    }
  // What may follow the time: nothing, empty fields, no value, a value with a bar in it, and a
  // text glued to the time.
  const std::vector<std::string> rests = {"",    "|",      "|a b|call Ann", "|a b",
                                          "||v", "|k|v|w", "x|k|v"};
  const std::vector<std::string> ends = {"", "\n", "\r\n", "\n\r", "\r"};
  std::vector<std::string> out;
  for (const std::string &id : ids)
    for (const std::string &t : times)
      for (const std::string &r : rests)
        for (const std::string &e : ends) {
          std::string line = id + "|" + t + r + e;
          out.push_back(line);
          // The first form has an empty field after the id, as in "1||a b|call Ann"; this one has
          // none, as in "1|a b|call Ann". With an empty rest it holds no bar and must be refused.
          if (t.empty()) out.push_back(id + r + e);  // no separator after the id
        }
  return out;
}

TEST(QuickParse, StoreLinesAsTheRulesReadThem) {
  for (const std::string &line : store_lines()) {
    SCOPED_TRACE(shown(line));
    Parsed want = parse_with(line, ref_parse);
    EXPECT_TRUE(parse_with(line, store_parse) == want);
    // With the length given: the same fields and bytes, also when the bytes after the line
    // end are not a NUL (they are left alone).
    Parsed known = parse_with(line, [&](char *b, long *id, char **ts, char **k, char **v) {
      return store_parse_len(b, line.size(), id, ts, k, v);
    });
    EXPECT_TRUE(known == want);
    if (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      // The next record follows directly, as it does in a block of the store, so a parser that ran
      // past the given length would change or misread it.
      std::string next = line + "9|2026-03-01T09:05:00Z|k|v";
      Parsed p = parse_with(next, [&](char *b, long *id, char **ts, char **k, char **v) {
        return store_parse_len(b, line.size(), id, ts, k, v);
      });
      // The expected bytes are those of the lone line with the following record unchanged. Offsets
      // stay valid because parsing overwrites bytes and does not move them.
      Parsed w = want;
      w.bytes += next.substr(line.size());
      EXPECT_TRUE(p == w);
    }
  }
}

TEST(QuickParse, NulInsideALineEndsItAsBefore) {
  using namespace std::string_literals;
  // The s suffix makes std::string literals that keep their length across a NUL. The NUL sits in
  // the keys, after the time, in the id and inside the time, so each stage of the parse meets an
  // early end.
  const std::string lines[] = {"12|2026-03-01T09:05:00Z|k\0|v\n"s, "12|2026-03-01T09:05:00Z\0|k|v"s,
                               "12\0|k|v"s, "1234567\0|k|v"s,
                               "12345678|2026-03-01T09:0\0:00Z|k|v"s};
  for (const std::string &line : lines) {
    SCOPED_TRACE(shown(line));
    EXPECT_TRUE(parse_with(line, store_parse) == parse_with(line, ref_parse));
  }
}

TEST(QuickParse, TimeDetectorAsTheRules) {
  for (const std::string &line : store_lines()) {
    size_t bar = line.find('|');
    if (bar == std::string::npos) continue;
    // The text starts after the first bar and runs to the end of the line. Times followed directly
    // by CR or LF are thus compared as well, not just those before a bar.
    const char *t = line.c_str() + bar + 1;
    EXPECT_EQ(ref_looks_like_ts(t), store_looks_like_ts(t)) << shown(t);
  }
}

// ---- off entries ---------------------------------------------------------------------------

TEST(QuickOffEntry, EveryByteOfAnEntryChecked) {
  std::vector<std::string> entries = {"00000000001\n", "99999999999\n", "00000000000\n",
                                      "12345678901\n", "00009082268\n", "09876543210\n"};
  const std::string base = "31415926535\n";
  // Puts each byte into each position. '0' and '9' are valid everywhere but in the last place,
  // '\n' is valid there alone, and the others sit next to the digits, have the high bit set or are
  // plainly wrong.
  for (size_t i = 0; i < oru_fmt::OFF_ENTRY; i++)
    for (char c : {'/', ':', '?', '\0', '\xb0', '\xff', ' ', 'a', '\n', '0', '9'}) {
      std::string e = base;
      e[i] = c;
      entries.push_back(e);
    }
  for (const std::string &e : entries)
    EXPECT_EQ(ref_entry(e.data()), off_entry_value(e.data())) << shown(e);
}

// ---- posting-list counts ---------------------------------------------------------------------

// Lists at the edges of a 63-byte piece and of a read block: long lines, NUL bytes, blanks
// before the digits, numbers of 18 and 19 digits, deleted ids, no LF at the end.
std::vector<std::pair<std::string, std::string>> lists() {
  std::vector<std::pair<std::string, std::string>> out;
  auto add = [&](const char *what, std::string bytes) { out.emplace_back(what, std::move(bytes)); };
  add("ordinary", "1\n2\n3\n4\n5\n");
  add("no LF at the end", "1\n2\n3");
  add("empty", "");
  add("only LFs", "\n\n\n");
  add("blanks and signs", " 1\n\t2\n+3\n-4\n \t5\nx6\n");
  add("18 and 19 digits", "123456789012345678\n1234567890123456789\n5\n");
  // Lengths include the LF and lie around one, two and three pieces of 63 bytes: at 63 the line
  // fills a piece exactly, at 64 its LF falls into the next one.
  for (size_t len : {61, 62, 63, 64, 65, 125, 126, 127, 189}) {
    std::string line = "7" + std::string(len - 2, 'x') + "\n";
    add("a line at a piece edge", line + "8\n" + line + "9\n");
    // The digit is the last byte before the LF. At length 65 the 63 blanks fill the first piece
    // and the 6 comes in the second, so the line does not count as an id.
    std::string blanks = std::string(len - 2, ' ') + "6\n";
    add("blanks up to a piece edge", blanks + "3\n" + blanks);
    // At length 63 the NUL and LF share a piece, so the LF is hidden and the "1" after it passes
    // for a continuation. At 64 the LF comes in a piece of its own and the "1" is counted.
    std::string nul = "2\n5" + std::string(len - 3, 'y') + std::string(1, '\0') + "\n1\n";
    add("a NUL at a piece edge", nul);
  }
  // The explicit length is needed, since construction from a plain literal would stop at the NUL.
  add("a NUL in a short line", std::string("5\0\n6\n7\n", 7));
  // The literal is split because "\05" would be read as a single octal escape. Here the line
  // starts with the NUL, so its 5 is not seen as an id.
  add("a NUL first", std::string("\0"
                                 "5\n6\n",
                                 5));
  add("CR before LF", "1\r\n2\r\n");
  std::string big;
  // The ids run through 0 to 10 again and again, so deleted and live ones alternate in each of the
  // blocks read.
  for (long i = 1; big.size() < 70000; i++) big += std::to_string(i % 11) + "\n";
  add("over two blocks", big);
  std::string edge;
  while (edge.size() < 32768 - 40) edge += "3\n";
  // The filler ends at byte 32728, so this line of 101 characters and its LF crosses the block
  // edge at 32768, with its id in the first block and its end in the second.
  edge += "4" + std::string(100, 'z') + "\n5\n";
  add("a long line across a block edge", edge);
  std::string exact(32768, '\n');
  // One id followed by 32767 LFs: the raw count is 32767 and the live count 1. The next case adds
  // a digit without an LF in a second block, which changes neither.
  exact[0] = '1';
  add("exactly one block", exact);
  add("one block and a byte", exact + "1");
  return out;
}

class QuickCount : public ::testing::Test {
 protected:
  // The index is opened while the folder is still empty. Files the tests write afterwards, the
  // tomb among them, must therefore be noticed through a handle that is already open.
  void SetUp() override { ASSERT_EQ(0, oru_open(&h, dir.path())); }
  void TearDown() override { oru_close(&h); }
  ScratchDir dir;
  IndexHandle h{};
};

TEST_F(QuickCount, ListsAsALineReaderCountsThem) {
  // Has to name the same ids as the tomb written next, whose lines show a bare id, empty fields
  // and full fields.
  std::vector<long> dead = {2, 5, 6};
  ASSERT_TRUE(write_file(dir.file("tomb"), "2\n5||\n6|2026-03-01T09:05:00Z|abc\n"));
  for (const auto &[what, bytes] : lists()) {
    SCOPED_TRACE(what);
    std::string path = dir.file("list");
    ASSERT_TRUE(write_file(path, bytes));
    // With the last argument 0 the count is the plain number of LF bytes, blank and junk lines
    // included; with 1 it is the number of live ids.
    EXPECT_EQ(static_cast<long>(std::count(bytes.begin(), bytes.end(), '\n')),
              tag_count_file(&h, path.c_str(), 0));
    EXPECT_EQ(ref_count_live(path, dead), tag_count_file(&h, path.c_str(), 1));
  }
}

using Tags = std::vector<std::pair<std::string, long>>;

int collect_tag(const char *tag, long count, void *user) {
  static_cast<Tags *>(user)->emplace_back(tag, count);
  return 0;
}

// The listing counts regular files of idx/ itself: the same counts, sorted as ever.
TEST_F(QuickCount, ListingCountsEveryListAsALineReader) {
  auto all = lists();
  std::string idx = dir.file("idx");
  ASSERT_EQ(0, plat_mkdir(idx.c_str()));
  ASSERT_EQ(0, plat_mkdir((idx + "/ta").c_str()));
  for (size_t i = 0; i < all.size(); i++)
    ASSERT_TRUE(write_file(idx + "/ta/tag" + std::to_string(i), all[i].second));
  // The order matters: the tomb file written in the second round stays in the folder, so the round
  // without it has to come first.
  for (bool with_tomb : {false, true}) {
    SCOPED_TRACE(with_tomb ? "with tombstones" : "without");
    std::vector<long> dead;
    if (with_tomb) {
      dead = {2, 5, 6};
      ASSERT_TRUE(write_file(dir.file("tomb"), "2\n5\n6\n"));
    }
    Tags want;
    for (size_t i = 0; i < all.size(); i++) {
      std::string path = idx + "/ta/tag" + std::to_string(i);
      const std::string &b = all[i].second;
      // Without tombstones each LF counts, so "1\n2\n3" gives 2 and a list of three bare LFs gives
      // 3. With them just the live ids count.
      long n = with_tomb ? ref_count_live(path, dead)
                         : static_cast<long>(std::count(b.begin(), b.end(), '\n'));
      // A list whose count is zero is left out of the listing.
      if (n > 0) want.emplace_back("tag" + std::to_string(i), n);
    }
    // Larger counts come first and equal ones go by name in byte order, which puts "tag10" before
    // "tag2".
    std::sort(want.begin(), want.end(), [](const auto &a, const auto &b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    Tags got;
    ASSERT_EQ(0, oru_tags(&h, collect_tag, &got));
    EXPECT_EQ(want, got);
  }
}

// ---- tombstone membership --------------------------------------------------------------------

// Sets of deleted ids close together (answered from bits) and far apart (from the map), with
// ids at word edges, negative and saturated ones from malformed lines, and appends inside and
// outside the bits.
TEST(QuickTombs, MembershipAsTheFileSays) {
  struct Case {
    const char *what;
    std::string tomb;
    std::vector<long> appended;
  };
  std::string dense;
  // Leaves gaps at the multiples of three but keeps 63, so that 63 and 64 are both set on either
  // side of a 64-bit word edge.
  for (long id = 1; id <= 300; id++)
    if (id % 3 != 0 || id == 63 || id == 64 || id == 128) dense += std::to_string(id) + "|t|h\n";
  const Case cases[] = {
      {"dense", dense, {}},
      {"dense, then appended inside and past the end", dense, {299, 5000}},
      {"dense, then appended far below", dense, {-7}},
      {"far apart", "1\n1000000000\n", {}},
      {"negative and malformed", "-5|t|h\n-1\nx\n 7\n+8\n3\n", {}},
      {"saturated", "99999999999999999999\n-99999999999999999999\n2\n", {}},
      {"one id", "64\n", {65, 63}},
      {"empty", "", {1}},
  };
  // Takes ids from both sides of each boundary in the cases: word edges, the end of the dense
  // range, the appended ids, the far id, and the limits of long that saturated numbers reach.
  std::vector<long> probes = {0,
                              1,
                              2,
                              3,
                              7,
                              8,
                              62,
                              63,
                              64,
                              65,
                              127,
                              128,
                              129,
                              299,
                              300,
                              301,
                              4999,
                              5000,
                              5001,
                              999999999,
                              1000000000,
                              1000000001,
                              -1,
                              -5,
                              -6,
                              -7,
                              -8,
                              std::numeric_limits<long>::max(),
                              std::numeric_limits<long>::min()};
  for (long id = 1; id <= 310; id++) probes.push_back(id);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    // The empty case writes no file at all, so load also has to succeed without a tomb.
    if (!c.tomb.empty()) {
      ASSERT_TRUE(write_file(d.file("tomb"), c.tomb));
    }
    TombSet set;
    ASSERT_EQ(0, set.load(d.path()));
    // An append has to reach both the file and the loaded set, because the two are compared right
    // after it.
    for (long id : c.appended) ASSERT_EQ(0, set.append(d.path(), id, "t", "h"));
    // tomb_contains, asked by folder, gives the expected answer for each probe, and the loaded set
    // has to match it.
    for (long id : probes) EXPECT_EQ(tomb_contains(d.path(), id), set.contains(id) ? 1 : 0) << id;
  }
}

// ---- the timeline's store block --------------------------------------------------------------

struct Row {
  // Keeps its own copies of the texts, so rows from two readers can be compared after both calls
  // have ended.
  long id;
  std::string ts, keys, value;
  bool operator==(const Row &o) const {
    return id == o.id && ts == o.ts && keys == o.keys && value == o.value;
  }
};

int collect_row(long id, const char *ts, const char *keys, const char *value, void *user) {
  static_cast<std::vector<Row> *>(user)->push_back(Row{id, ts, keys, value});
  return 0;
}

struct First {
  long id;
  bool found = false;
  Row row{};
};

// Keeps the first line with the wanted id. Returning 1 ends the walk, so a later line of the same
// record does not replace it; 0 goes on to the next line.
int first_line(long id, const char *ts, const char *keys, const char *value, void *user) {
  auto *f = static_cast<First *>(user);
  if (id != f->id) return 0;
  f->found = true;
  f->row = Row{id, ts, keys, value};
  return 1;
}

int grab(long id, const char *ts, const char *keys, const char *value, void *user) {
  *static_cast<Row *>(user) = Row{id, ts, keys, value};
  return 0;
}

// The newest `count` records below `before` as the per-record readers find them: the line at
// the entry's offset when it is the record's, else the record's first line.
std::vector<Row> reference_timeline(const char *dir, long next_id, long before, int count) {
  std::vector<Row> out;
  // The bound is exclusive. Zero, or a value at or above next_id, means starting from the newest
  // record; with next_id 1402 and before 700 the first id tried is 699.
  long bound = before > 0 && before < next_id ? before : next_id;
  for (long id = bound - 1; id >= 1 && static_cast<int>(out.size()) < count; id--) {
    long long off = 0;
    // A record without a usable entry is skipped entirely; the search through the store below is
    // not tried for it.
    if (off_get(dir, id, &off) != 1) continue;
    Row r{};
    if (store_record_at(dir, id, off, grab, &r) == 1) {
      out.push_back(r);
      continue;
    }
    // The entry exists but does not lead to this record's line, so the store is read from the
    // start for the first line with this id.
    First f{id};
    EXPECT_GE(store_each_record(dir, first_line, &f), 0);
    if (f.found) out.push_back(f.row);
  }
  return out;
}

// Builds an entry of eleven zero-padded digits and an LF. Offsets are stored plus one, which
// leaves 0 free to mean "no entry": a record at offset 0 is "00000000001\n".
std::string entry(long long off_plus_one) {
  char e[32];
  snprintf(e, sizeof e, "%011lld\n", off_plus_one);
  return e;
}

TEST(QuickTimeline, OddLinesNearTheEndReadAsLineByLine) {
  // Records 1..N, the odd ones among the newest (inside the block read with the next_id check)
  // and a few far below it.
  constexpr long N = 1400;
  std::string store, off;
  // Indexed by id: slot 0 is unused and slot N + 1 is for the torn record added after the loop.
  std::vector<long> at(N + 2, -1);
  for (long id = 1; id <= N; id++) {
    std::string line = std::to_string(id) + "|2026-03-01T09:05:00Z|k" + std::to_string(id % 7) +
                       " x|value " + std::to_string(id * 31) + "\n";
    // The last two digits of the id choose the oddity, so each kind recurs every hundred records,
    // both near the end of the store and far below it.
    switch (id % 100) {
      case 3:
        line = std::to_string(id) + "|2026-03-01T09:05:00Z|k" + std::string(1, '\0') + "x|v\n";
        break;
      case 5:
        line = std::to_string(id) + "|2026-03-01T09:05:00Z|k|crlf\r\n";
        break;
      case 7:
        line = std::to_string(id) + "|k|no time\n";
        break;
      case 9:
        line = std::to_string(id) + "|2026-03-01|k|a date\n";
        break;
      case 11:
        line = "0" + std::to_string(id) + "|2026-03-01T09:05:00Z|k|zero first\n";
        break;
      case 13:
        // 70000 bytes of value go over the line limit and also push the records before them far
        // from the end of the file.
        line = std::to_string(id) + "|2026-03-01T09:05:00Z|k|" + std::string(70000, 'L') + "\n";
        break;
      case 17:  // a record whose value is a line of the one before (without a value)
        // Record 117, for example, holds "116|2026-03-01T09:05:00Z|fake keys" as its value, text
        // that would parse as a line of record 116.
        line = std::to_string(id) + "|2026-03-01T09:05:00Z|k|" + std::to_string(id - 1) +
               "|2026-03-01T09:05:00Z|fake keys\n";
        break;
    }
    // Taken before the line is added, so it is the offset of the line's first byte.
    at[id] = static_cast<long>(store.size());
    store += line;
  }
  // A further value of record 1380, then the newest record torn (no LF).
  store += "1380|2026-03-02T00:00:00Z|k|later value\n";
  at[N + 1] = static_cast<long>(store.size());
  store += std::to_string(N + 1) + "|2026-03-01T09:05:00Z|k|torn";
  for (long id = 1; id <= N + 1; id++) {
    long v = at[id] + 1;
    if (id % 100 == 19) v = 0;               // no entry
    if (id % 100 == 23) v = at[id + 1] + 1;  // the next record's line
    if (id % 100 == 29) v = at[id - 1] + 1;  // the line before
    if (id % 100 == 16)  // inside the next line, at the line of this one it holds
      v = at[id + 1] + 1 + static_cast<long>(std::to_string(id + 1).size()) + 24;
    // The offset is three bytes past the line's start, so what stands there is the tail of the
    // record and not its beginning.
    if (id % 100 == 31) v = at[id] + 4;                            // inside its own line
    if (id % 100 == 37) v = static_cast<long>(store.size()) + 10;  // beyond the end
    // Entries have a fixed width and are added in id order, so an entry's position in the file
    // follows from the id.
    off += entry(v);
  }
  LogCapture quiet;  // the lines over the limit are warned about
  ScratchDir dir;
  ASSERT_TRUE(write_file(dir.file("store"), store));
  ASSERT_TRUE(write_file(dir.file("off"), off));
  ASSERT_TRUE(write_file(dir.file("next_id"), std::to_string(N + 2) + "\n"));
  IndexHandle h{};
  ASSERT_EQ(0, oru_open(&h, dir.path()));
  // Confirms that opening kept next_id in spite of the odd lines and the torn newest record; the
  // walk below starts from this value.
  ASSERT_EQ(N + 2, h.next_id);
  // The starts are the newest record, the one below the torn line, one near the end and two far
  // down. The counts go from a single record to more than exist, so some walks run all the way to
  // id 1.
  for (long before : {0L, N + 1, N - 95, 700L, 120L})
    for (int count : {1, 7, 120, 500, 1500}) {
      SCOPED_TRACE("before " + std::to_string(before) + ", " + std::to_string(count));
      std::vector<Row> got;
      ASSERT_EQ(0, oru_timeline(&h, before, count, nullptr, nullptr, collect_row, &got));
      std::vector<Row> want = reference_timeline(dir.path(), h.next_id, before, count);
      EXPECT_EQ(want.size(), got.size());
      EXPECT_TRUE(want == got);
    }
  oru_close(&h);
}

// ---- descriptor reads ------------------------------------------------------------------------

TEST(QuickPlatform, DescriptorReadsAndTheirCounts) {
  ScratchDir d;
  std::string data = "0123456789abcdef";
  ASSERT_TRUE(write_file(d.file("f"), data));
  FaultGuard faults;
  // Preset to a value that is neither answer, so the check for 0 proves that a successful open
  // sets it.
  int missing = -1;
  int fd = plat_open_read(d.file("f").c_str(), &missing);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(0, missing);
  EXPECT_EQ(1, faults->opens);
  EXPECT_EQ(16, plat_fd_size(fd));
  char buf[32];
  // Offset 10 is where the letters begin, after the ten digits.
  EXPECT_EQ(4, plat_pread(fd, buf, 4, 10));
  EXPECT_EQ("abcd", std::string(buf, 4));
  EXPECT_EQ(6, plat_pread(fd, buf, sizeof buf, 10));  // fewer at the end
  // Reading at the end or far beyond it gives 0, the sign for end of file, and not an error.
  EXPECT_EQ(0, plat_pread(fd, buf, sizeof buf, 16));
  EXPECT_EQ(0, plat_pread(fd, buf, sizeof buf, 400));
  // The full read stops at the end of the file as well: 16 bytes, although the buffer has room for
  // 32.
  EXPECT_EQ(16, plat_pread_full(fd, buf, sizeof buf, 0));
  EXPECT_EQ(data, std::string(buf, 16));
  EXPECT_EQ(0, faults->closes);
  EXPECT_EQ(0, plat_close_counted(fd));
  EXPECT_EQ(1, faults->closes);

  struct Case {
    const char *what;
    std::string path;
    int missing;
  };
  // A path that goes through a regular file counts as missing, just like an absent name or folder,
  // so callers can handle the three alike.
  const Case cases[] = {{"missing", d.file("none"), 1},
                        {"under a file", d.file("f") + "/x", 1},
                        {"missing folder", d.file("no/f"), 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    missing = -1;
    EXPECT_EQ(-1, plat_open_read(c.path.c_str(), &missing));
    EXPECT_EQ(c.missing, missing);
  }

  // An injected failure: nothing opened, and "missing" is still what the file system says.
  faults->fail_open = faults->opens + 1;
  missing = -1;
  EXPECT_EQ(-1, plat_open_read(d.file("f").c_str(), &missing));
  EXPECT_EQ(0, missing);
  // The fault names the number of the open that fails, so it is set again from the current count
  // to hit the very next one.
  faults->fail_open = faults->opens + 1;
  EXPECT_EQ(-1, plat_open_read(d.file("none").c_str(), &missing));
  EXPECT_EQ(1, missing);

  // By name in a folder held open.
  PlatDir *dir = plat_dir_open(d.path());
  ASSERT_NE(nullptr, dir);
  // Taken after the folder was opened, so the difference checked below belongs to the one open by
  // name.
  long before = faults->opens;
  fd = plat_open_read_at(dir, "f", &missing);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(before + 1, faults->opens);
  EXPECT_EQ(16, plat_pread(fd, buf, sizeof buf, 0));
  faults->fail_close = faults->closes + 1;
  EXPECT_EQ(-1, plat_close_counted(fd));  // reported, and closed all the same
  EXPECT_EQ(-1, plat_open_read_at(dir, "none", &missing));
  EXPECT_EQ(1, missing);
  // The open by name follows the same rule: the injected failure returns -1, while missing stays 0
  // because the file is there.
  faults->fail_open = faults->opens + 1;
  EXPECT_EQ(-1, plat_open_read_at(dir, "f", &missing));
  EXPECT_EQ(0, missing);
  plat_dir_close(dir);
  // Closing a null folder handle is allowed, so the null that a failed plat_dir_open returns can
  // be passed on without a check.
  plat_dir_close(nullptr);
  // A regular file is refused as a folder in the same way as a name that does not exist.
  EXPECT_EQ(nullptr, plat_dir_open(d.file("f").c_str()));
  EXPECT_EQ(nullptr, plat_dir_open(d.file("none").c_str()));
}

}  // namespace
