// The record store: directory and handle, version and next_id, store lines, off, multi,
// timestamps and the content hash.
#include "store/store.h"
#include "store/vindex.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <functional>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "platform/platform.h"
#include "support.h"

using namespace oru_test;

namespace {

// Checks the record store against exact file bytes, return codes and log texts, each test in its
// own scratch directory. Most tests append lines or write files by hand, then read them back
// through the walks, which hand each line to a callback such as collect; that one gathers them as
// Rec values. Other tests cover the pieces around the store file: the version and next_id files,
// the off table of line offsets, the multi list and the lock. Injected faults stand for full or
// failing disks, and child processes for concurrent writers. A handle has to be opened before it
// can lock, and an id is taken and its line appended under one lock.
struct Rec {
  long id;
  long long off;
  // Owned copies, so that a record stays valid after the callback has returned and the walk has
  // gone on to the next line.
  std::string ts, keys, value;
};

// Returns 0 because any other result would end the walk. It needs a non-null ts, which holds for a
// line without a time as well: that one arrives as an empty string.
int collect(long id, long long off, const char *ts, const char *keys, const char *value,
            void *user) {
  static_cast<std::vector<Rec> *>(user)->push_back({id, off, ts, keys, value});
  return 0;
}

// Keeps the value of the latest call alone. Tests that expect no line to be found may pass a null
// user, since the callback is then not reached.
int grab_value(long, const char *value, void *user) {
  *static_cast<std::string *>(user) = value;
  return 0;
}

class StoreTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the framework skip the test body, so the tests can rely on an open
  // handle.
  void SetUp() override { ASSERT_EQ(store_open(&h, dir.path()), 0); }
  void TearDown() override { store_close(&h); }
  std::string file(const char *name) const { return dir.file(name); }
  // Fails the test if the append fails, but an ASSERT inside a helper leaves just the helper; the
  // calling test goes on.
  void put(long id, const char *ts, const char *keys, const char *value) {
    long long off = -1;
    ASSERT_EQ(store_append(dir.path(), id, ts, keys, value, &off), 0);
    ASSERT_GE(off, 0);
  }
  ScratchDir dir;
  IndexHandle h{};
};

// The limit counts the terminating NUL: 4089 + 6 characters and the NUL fill 4096 bytes. One
// character more gives -1 and an empty buffer, so a shortened path cannot be used by mistake.
TEST(StorePath, FitsOrFailsAtTheLimit) {
  char buf[oru_fmt::PATH_BUF];
  std::string d(4095 - 6, 'd');  // d + "/store" is exactly 4095 bytes
  EXPECT_EQ(store_path(d.c_str(), "store", buf, sizeof buf), 0);
  EXPECT_EQ(strlen(buf), 4095u);
  d += 'd';
  EXPECT_EQ(store_path(d.c_str(), "store", buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "");
}

TEST(StoreOpen, NewDirectoryBecomesAnIndex) {
  ScratchDir base;
  // The directory does not exist yet, and store_open has to create it. Opening leaves just the
  // lock and version files; store and next_id appear with the first write.
  std::string d = base.file("ix");
  IndexHandle h{};
  ASSERT_EQ(store_open(&h, d.c_str()), 0);
  EXPECT_EQ(h.next_id, 1);
  EXPECT_GE(h.lock_fd, 0);
  EXPECT_EQ(h.cursor_off, -1);
  EXPECT_EQ(h.cursor_id, 0);
  EXPECT_EQ(h.on_discard, nullptr);
  EXPECT_EQ(read_file(d + "/version"), "4\n");
  EXPECT_TRUE(file_exists(d + "/lock"));
  EXPECT_EQ(read_file(d + "/lock"), "");
  EXPECT_FALSE(file_exists(d + "/store"));
  EXPECT_EQ(list_dir(d), (std::vector<std::string>{"lock", "version"}));
  store_close(&h);
  // The value -1 marks a closed handle, and store_wlock refuses such a handle.
  EXPECT_EQ(h.lock_fd, -1);
  store_close(&h);  // closing twice is harmless
}

TEST(StoreOpen, PathOfFullLengthIsRefusedWithoutCreatingAnything) {
  IndexHandle h{};
  std::string d(4096, 'a');
  EXPECT_EQ(store_open(&h, d.c_str()), -1);
  EXPECT_EQ(h.lock_fd, -1);
}

// Text that does not read as a number counts as an old version and is replaced by the current one.
// A bare "4" already reads as the current version, so the file is left as it is, without its LF.
TEST(StoreOpen, OlderEmptyOrUnreadableVersionIsTakenOver) {
  for (const char *old : {"3\n", "0\n", "", "letters\n", "4"}) {
    SCOPED_TRACE(old);
    ScratchDir d;
    write_file(d.file("version"), old);
    IndexHandle h{};
    ASSERT_EQ(store_open(&h, d.path()), 0);
    EXPECT_EQ(read_file(d.file("version")), std::string(old) == "4" ? "4" : "4\n");
    store_close(&h);
  }
}

TEST(StoreOpen, NewerFormatIsRefusedAndNothingChanges) {
  ScratchDir d;
  {
    IndexHandle h{};
    ASSERT_EQ(store_open(&h, d.path()), 0);
    ASSERT_EQ(store_append(d.path(), 1, "2026-03-01T09:05:00Z", "k", "v", nullptr), 0);
    store_close(&h);
  }
  // Written after the handle is closed, over an index that already holds a record, so that the
  // refused open has real data it could have changed. The list of names taken next would reveal a
  // leftover temporary file.
  write_file(d.file("version"), "5\n");
  write_file(d.file("next_id"), "2\n");
  std::vector<std::string> names = list_dir(d.path());
  std::string store = read_file(d.file("store"));
  LogCapture log;
  IndexHandle h{};
  EXPECT_EQ(store_open(&h, d.path()), -1);
  EXPECT_EQ(h.lock_fd, -1);
  EXPECT_EQ(log.text(),
            "oru: this index was written by a newer oru (format v5; this one speaks v4).\n"
            "     Your data is fine and nothing has been changed. Update oru on this device\n"
            "     to open it -- opening it with this version could undo edits made on the "
            "others.\n");
  EXPECT_EQ(read_file(d.file("version")), "5\n");
  EXPECT_EQ(read_file(d.file("next_id")), "2\n");
  EXPECT_EQ(read_file(d.file("store")), store);
  EXPECT_EQ(list_dir(d.path()), names);
}

TEST(StoreOpen, ProcessesOpeningANewIndexTogetherAllSucceed) {
  // Each round starts with a missing directory, so the four children compete to create it.
  // Repeating gives different interleavings a chance, and the final listing shows that no loser
  // left a temporary file behind.
  for (int round = 0; round < 10; round++) {
    ScratchDir base;
    std::string d = base.file("ix");
    std::vector<std::unique_ptr<Child>> kids;
    for (int i = 0; i < 4; i++) {
      kids.push_back(std::make_unique<Child>([&d](Child &) {
        IndexHandle h{};
        int rc = store_open(&h, d.c_str());
        store_close(&h);
        return rc == 0 ? 0 : 1;
      }));
    }
    for (auto &k : kids) EXPECT_EQ(k->wait(), 0);
    EXPECT_EQ(read_file(d + "/version"), "4\n");
    EXPECT_EQ(list_dir(d), (std::vector<std::string>{"lock", "version"}));
  }
}

// Unlike zero or plain text, a negative version is not taken over: the open fails and the file
// keeps its bytes.
TEST(StoreOpen, NegativeVersionFails) {
  ScratchDir d;
  write_file(d.file("version"), "-1\n");
  IndexHandle h{};
  EXPECT_EQ(store_open(&h, d.path()), -1);
  EXPECT_EQ(read_file(d.file("version")), "-1\n");
}

// A positive number in the file is believed unless the last store line has reached it: 10 with a
// last id of 12 gives 13. A missing, empty, zero or negative one is recovered as the highest id in
// the store plus one. The higher number wins because giving out an id twice would mix two records,
// while a gap does no harm.
TEST(StoreNextId, LoadedRepairedOrRecovered) {
  struct Case {
    const char *next_id;  // nullptr: no file
    const char *store;    // nullptr: no file
    long want;
  };
  const Case cases[] = {
      {nullptr, nullptr, 1},
      {"7\n", nullptr, 7},
      {"7\n", "", 7},
      {"10\n", "1|a|x\n12|a|y\n", 13},  // stale: the last line is ahead
      {nullptr, "1|a|x\n2|a|y\n5|a|z\n", 6},
      {"", "1|a|x\n2|a|y\n5|a|z\n", 6},
      {"0\n", "3|a|x\n", 4},
      {"-4\n", "3|a|x\n", 4},
      {"9\n", "1|a|x\n2|a|y\n", 9},   // ahead of the store after a crash: kept
      {"9\n", "1|a|x\n8|a|torn", 9},  // a torn last line still names its id
      {"3\n", "1|a|x\n9|a|torn", 10},
      {"5\n", "4|k|v\n2|k|further\n", 5},  // a further-value line last
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.next_id ? c.next_id : "(none)") + " / " +
                 (c.store ? c.store : "(none)"));
    ScratchDir d;
    if (c.next_id) write_file(d.file("next_id"), c.next_id);
    if (c.store) write_file(d.file("store"), c.store);
    IndexHandle h{};
    ASSERT_EQ(store_open(&h, d.path()), 0);
    EXPECT_EQ(h.next_id, c.want);
    // The repair is not written back.
    EXPECT_EQ(file_exists(d.file("next_id")), c.next_id != nullptr);
    store_close(&h);
  }
}

TEST(StoreNextId, StaleCheckLooksOnlyAtTheTail) {
  // A long store whose last line is behind next_id: the tail decides, no full scan is needed,
  // so an (invalid) higher id early in the file does not change the result.
  ScratchDir d;
  std::string s = "99|k|early\n";
  s += std::string(5000, 'x') + "\n";  // unparseable filler longer than the tail
  s += "3|k|v\n";
  write_file(d.file("store"), s);
  write_file(d.file("next_id"), "4\n");
  IndexHandle h{};
  ASSERT_EQ(store_open(&h, d.path()), 0);
  EXPECT_EQ(h.next_id, 4);
  // The recovery reads the whole store and so does find the early id 99, which gives 100. This
  // proves that the open above did not look that far.
  EXPECT_EQ(store_recover_next_id(&h), 100);
  store_close(&h);
}

TEST_F(StoreTest, SaveNextIdWritesOneLine) {
  h.next_id = 42;
  ASSERT_EQ(store_save_next_id(&h), 0);
  EXPECT_EQ(read_file(file("next_id")), "42\n");
  // The temporary name must be gone after a save, or it would stay in the directory as a stray
  // file.
  EXPECT_FALSE(file_exists(file("next_id.tmp")));
  ASSERT_EQ(store_load_next_id(&h), 0);
  EXPECT_EQ(h.next_id, 42);
}

// The second field is a time only if the whole field has the shape of one; otherwise it is the
// keys and the rest is the value. So "4|2026-03-01X|k|v" gives the keys "2026-03-01X" and the
// value "k|v". Further separators belong to the value, and missing fields come back as empty
// strings.
TEST(StoreParse, Lines) {
  struct Case {
    const char *line;
    int rc;
    long id;
    const char *ts, *keys, *value;
  };
  const Case cases[] = {
      {"7|work home|call Ann", 0, 7, "", "work home", "call Ann"},
      {"7|2026-03-01T09:05:00Z|work|a|b\n", 0, 7, "2026-03-01T09:05:00Z", "work", "a|b"},
      {"7|2026-03-01|work|x", 0, 7, "2026-03-01", "work", "x"},
      {"7|2026-03-01T09:05|work|x", 0, 7, "2026-03-01T09:05", "work", "x"},
      {"7|2026-03-01T09:05:00|work|x", 0, 7, "2026-03-01T09:05:00", "work", "x"},
      {"3|k", 0, 3, "", "k", ""},
      {"3|2026-01-02T03:04:05Z", 0, 3, "2026-01-02T03:04:05Z", "", ""},
      {"3|2026-01-02T03:04:05Z|", 0, 3, "2026-01-02T03:04:05Z", "", ""},
      {"3||", 0, 3, "", "", ""},
      {" +12|k|v\r\n\r\n", 0, 12, "", "k", "v"},
      {"12abc|k|v", 0, 12, "", "k", "v"},                     // read as atol
      {"4|2026-03-01X|k|v", 0, 4, "", "2026-03-01X", "k|v"},  // not a time: keys
      {"4|2026-13-99|k|v", 0, 4, "2026-13-99", "k", "v"},     // digits, not ranges
      {"0|x|y", -1, 0, nullptr, nullptr, nullptr},
      {"abc|x|y", -1, 0, nullptr, nullptr, nullptr},
      {"-3|x|y", -1, 0, nullptr, nullptr, nullptr},
      {"no separator", -1, 0, nullptr, nullptr, nullptr},
      {"", -1, 0, nullptr, nullptr, nullptr},
      {"99999999999|x|y", -1, 0, nullptr, nullptr, nullptr},  // beyond a 32-bit id
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    // The parser takes a writable buffer, so each line is copied out of its literal first.
    std::string buf = c.line;
    long id = 0;
    char *ts = nullptr, *keys = nullptr, *value = nullptr;
    ASSERT_EQ(store_parse(buf.data(), &id, &ts, &keys, &value), c.rc);
    if (c.rc != 0) continue;
    EXPECT_EQ(id, c.id);
    EXPECT_STREQ(ts, c.ts);
    EXPECT_STREQ(keys, c.keys);
    EXPECT_STREQ(value, c.value);
  }
}

// The hand-built line texts that compaction writes are exactly what the formats give.
TEST(StoreLineText, MatchesTheFormats) {
  using namespace oru_fmt;
  // A null ts selects the form without a time field, while an empty ts keeps the field, as in
  // "10||k|...". The two must not be confused, because the line texts differ by one separator.
  struct Case {
    long id;
    const char *ts, *keys, *value;
  };
  // With its id and keys this value makes a line above the normal maximum. store_line_text builds
  // it all the same, since its limit is the size of the buffer it is given.
  const std::string big(LINE_MAX_LEN, 'v');
  const Case cases[] = {
      {1, "2026-03-01T09:05:00Z", "work home", "call Ann"},
      {7, nullptr, "work", "legacy line"},
      {2147483647L, "2026-03-01", "", ""},
      {10, "", "k", "empty time keeps its field"},
      {99, nullptr, "", ""},
      {100000, "2026-03-01T09:05:00Z", "a\tb", "x|y"},
      {3, nullptr, "k", big.c_str()},
  };
  std::vector<char> out(LINE_BUF * 2);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    std::string want(LINE_BUF * 2, '\0');
    int n = c.ts ? snprintf(want.data(), want.size(), STORE_LINE_TS, c.id, c.ts, c.keys, c.value)
                 : snprintf(want.data(), want.size(), STORE_LINE, c.id, c.keys, c.value);
    ASSERT_GT(n, 0);
    // snprintf returns the length without the NUL; cutting the string to it lets the comparison
    // cover length and bytes together.
    want.resize(static_cast<size_t>(n));
    size_t got = store_line_text(out.data(), out.size(), c.id, c.ts, c.keys, c.value);
    EXPECT_EQ(want, std::string(out.data(), got));
    // A buffer too small for the line is refused, never cut.
    EXPECT_EQ(0u, store_line_text(out.data(), want.size() - 1, c.id, c.ts, c.keys, c.value));
  }
  // LONG_MIN is among the ids because its magnitude does not fit in a long, so digits cannot be
  // made by simply negating it. The result is compared by its returned length and needs no NUL.
  for (long id : {1L, 9L, 10L, 12345L, 2147483647L, LONG_MAX, LONG_MIN, -5L, 0L}) {
    char want[32], got[24];
    int n = snprintf(want, sizeof want, POST_LINE, id);
    EXPECT_EQ(std::string(want, static_cast<size_t>(n)), std::string(got, store_id_line(got, id)))
        << id;
  }
}

// Four shapes count as a time: the date, then with minutes, with seconds, and with seconds and Z.
// The shape must be followed by the end of the text or a separator. Digits are checked but not
// their ranges, so 9999-99-99T99:99:99Z passes.
TEST(StoreTimestamp, Detector) {
  struct Case {
    const char *text;
    int want;
  };
  const Case cases[] = {
      {"2026-03-01T09:05:00Z", 1},
      {"2026-03-01T09:05:00Z|k", 1},
      {"2026-03-01", 1},
      {"2026-03-01|", 1},
      {"2026-03-01T09:05", 1},
      {"2026-03-01T09:05|", 1},
      {"2026-03-01T09:05:00", 1},
      {"9999-99-99T99:99:99Z", 1},
      {"2026-03-0", 0},
      {"2026-03-01 09:05", 0},
      {"2026-03-01T09", 0},
      {"2026-03-01T09:05:0", 0},
      {"2026-03-01T09:05:00Zx", 0},
      {"2026-03-01T09:05:00X", 0},
      {"2026/03/01", 0},
      {"20a6-03-01", 0},
      {"2026-03-01T09:05x", 0},
      {"", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(store_looks_like_ts(c.text), c.want) << c.text;
}

// Stricter than the detector: it needs the full form with Z, a real month and day, and nothing
// after it. The rows carry through minute, day, month and year. 2100 is no leap year, being
// divisible by 100 but not by 400, while 2000 is one. After the last second of 9999 there is no
// four-digit year left, so the result is -1.
TEST(StoreTimestamp, NextSecond) {
  struct Case {
    const char *in, *out;  // out nullptr: -1
  };
  const Case cases[] = {
      {"2026-03-01T09:05:00Z", "2026-03-01T09:05:01Z"},
      {"2024-02-28T23:59:59Z", "2024-02-29T00:00:00Z"},
      {"2023-02-28T23:59:59Z", "2023-03-01T00:00:00Z"},
      {"2100-02-28T23:59:59Z", "2100-03-01T00:00:00Z"},
      {"2000-02-29T23:59:59Z", "2000-03-01T00:00:00Z"},
      {"2026-04-30T23:59:59Z", "2026-05-01T00:00:00Z"},
      {"2026-12-31T23:59:59Z", "2027-01-01T00:00:00Z"},
      {"2026-01-31T10:59:59Z", "2026-01-31T11:00:00Z"},
      {"9999-12-31T23:59:59Z", nullptr},
      {"2026-13-01T00:00:00Z", nullptr},
      {"2026-00-01T00:00:00Z", nullptr},
      {"2026-01-00T00:00:00Z", nullptr},
      {"2026-01-01T00:00:00", nullptr},
      {"2026-01-01", nullptr},
      {"2026-01-01T00:00:00Z|", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    char buf[oru_fmt::TS_BUF];
    int rc = store_ts_next_second(c.in, buf, sizeof buf);
    if (!c.out) {
      EXPECT_EQ(rc, -1);
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_STREQ(buf, c.out);
    }
  }
}

TEST(StoreTimestamp, NowComesFromTheClock) {
  FixedClock clock(utc(2026, 3, 1, 9, 5, 0));
  char buf[oru_fmt::TS_BUF];
  ASSERT_EQ(store_now(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "2026-03-01T09:05:00Z");
  // One byte short: a full time is 20 characters and needs a NUL. The call fails and gives an
  // empty string, not a cut time.
  char small[20];
  EXPECT_EQ(store_now(small, sizeof small), -1);
  EXPECT_STREQ(small, "");
}

TEST(ContentHash, KnownValues) {
  char out[oru_fmt::HASH_BUF];
  content_hash("abc", out);
  EXPECT_STREQ(out, "e16801510db89efd");
  content_hash("", out);
  EXPECT_STREQ(out, "14650fb0739d0383");
  // Bytes above 0x7f are taken unsigned; the incremental form agrees with the one-shot form.
  const char text[] = "caf\xc3\xa9 | x";
  content_hash(text, out);
  // The split after four bytes falls inside the two-byte UTF-8 character, so the carried state
  // must not depend on where a piece ends.
  uint64_t st = content_hash_update(CONTENT_HASH_BASIS, text, 4);
  st = content_hash_update(st, text + 4, strlen(text) - 4);
  char out2[oru_fmt::HASH_BUF];
  content_hash_hex(st, out2);
  EXPECT_STREQ(out, out2);
}

TEST_F(StoreTest, AppendWritesBothLineForms) {
  long long off = -1;
  ASSERT_EQ(store_append(dir.path(), 1, "2026-03-01T09:05:00Z", "work home", "call Ann", &off), 0);
  EXPECT_EQ(off, 0);
  // The first line takes 1 + 1 + 20 + 1 + 9 + 1 + 8 + 1 = 42 bytes, so the second starts at 42.
  // Here an empty time and a null one both leave the time field out, unlike in store_line_text.
  ASSERT_EQ(store_append(dir.path(), 2, "", "work", "a|b", &off), 0);
  EXPECT_EQ(off, 42);
  ASSERT_EQ(store_append(dir.path(), 3, nullptr, "", "", &off), 0);
  EXPECT_EQ(read_file(file("store")),
            "1|2026-03-01T09:05:00Z|work home|call Ann\n2|work|a|b\n3||\n");
}

// A last line without its LF is a write cut short, never acknowledged: readers pass over it and
// the next append cuts it back to the last LF instead of closing it into a record.
TEST_F(StoreTest, TornLastLineIsCutBackByNextAppend) {
  // The reported offset is where the new line starts after the cut: 0 when the torn line was all
  // there was, and 6 after the six bytes of "1|k|a" and its LF. The last row has nothing torn and
  // must lose nothing.
  struct Case {
    const char *before, *after;
    long long off;
  } cases[] = {
      {"5|k|v", "6|k|w\n", 0},
      {"1|k|a\n5|k|v", "1|k|a\n6|k|w\n", 6},
      {"1|k|a\n5|2026-03-01T09:05:00Z|k|", "1|k|a\n6|k|w\n", 6},
      {"1|k|a\n", "1|k|a\n6|k|w\n", 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.before);
    write_file(file("store"), c.before);
    std::vector<Rec> recs;
    ASSERT_EQ(store_each_record_off(dir.path(), collect, &recs), 0);
    for (const Rec &r : recs) EXPECT_NE(r.id, 5) << "a line cut short is no record";
    long long off = -1;
    ASSERT_EQ(store_append(dir.path(), 6, "", "k", "w", &off), 0);
    EXPECT_EQ(off, c.off);
    EXPECT_EQ(read_file(file("store")), c.after);
  }
}

TEST_F(StoreTest, AppendRefusesBadInputBeforeWriting) {
  const std::string ts = "2026-03-01T09:05:00Z";
  // id 1, the time, the short keys "k": 1 + 1 + 20 + 1 + 1 + 1 + value + 1 bytes.
  const std::string ok(65494, 'v');
  // This line has 65521 bytes, within the limit for a line, so it is the sync limit that refuses
  // it.
  const std::string too_long_for_sync(65495, 'v');
  const std::string too_long_line(65510, 'v');  // a line of 65536 bytes
  struct Case {
    const char *keys;
    std::string value;
    const char *msg;
  };
  const Case cases[] = {
      {"k", "two\nlines",
       "oru: value spans multiple lines -- use --doc for multi-line/large values\n"},
      {"k", "cr\rhere",
       "oru: value spans multiple lines -- use --doc for multi-line/large values\n"},
      {"a\nb", "v", "oru: value spans multiple lines -- use --doc for multi-line/large values\n"},
      // The line check comes before the sync check.
      {"k", too_long_line,
       "oru: record too long (65536 bytes; max 65535) -- use --doc for large values\n"},
      {"k", too_long_for_sync,
       "oru: value too long to sync (65495 bytes; max 65494) -- use --doc\n"},
      // The multi-line check comes before any length check.
      {"k", too_long_line + "\n",
       "oru: value spans multiple lines -- use --doc for multi-line/large values\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.msg);
    LogCapture log;
    // Starts at a plausible value to show that a failed append sets it to -1, so that no caller
    // files a stale offset.
    long long off = 7;
    EXPECT_EQ(store_append(dir.path(), 1, ts.c_str(), c.keys, c.value.c_str(), &off), -1);
    EXPECT_EQ(off, -1);
    EXPECT_EQ(log.text(), c.msg);
    EXPECT_FALSE(file_exists(file("store")));
  }
  // The longest accepted value is written, which pins the limit from the other side.
  ASSERT_EQ(store_append(dir.path(), 1, ts.c_str(), "k", ok.c_str(), nullptr), 0);
}

// With its NUL this path needs 4097 bytes, one more than fits.
TEST(StoreAppend, OverlongPathFailsBeforeWriting) {
  std::string d(4095 - 5, 'd');  // d + "/store" is 4096 bytes
  EXPECT_EQ(store_append(d.c_str(), 1, "", "k", "v", nullptr), -1);
}

// Ten bytes of the second line reach the file before the write fails. Left there, they would be a
// torn line, so the append has to restore the old length itself.
TEST_F(StoreTest, FailedAppendIsCutBackToWhereTheLineBegan) {
  put(1, "2026-03-01T09:05:00Z", "k", "first");
  const std::string before = read_file(file("store"));
  {
    FaultGuard faults;
    faults->fail_write = 1;
    faults->keep_bytes = 10;  // a full disk: part of the line reaches the file
    long long off = 0;
    EXPECT_EQ(store_append(dir.path(), 2, "2026-03-01T09:06:00Z", "k", "second value", &off), -1);
    EXPECT_EQ(off, -1);
  }
  EXPECT_EQ(read_file(file("store")), before);
  std::vector<Rec> recs;
  ASSERT_EQ(store_each_record_off(dir.path(), collect, &recs), 0);
  ASSERT_EQ(recs.size(), 1u);
  // The guard has gone out of scope, so this write succeeds; it must start exactly where the
  // failed one began.
  put(2, "2026-03-01T09:06:00Z", "k", "second value");
  EXPECT_EQ(read_file(file("store")), before + "2|2026-03-01T09:06:00Z|k|second value\n");
}

// The cut comes before the write and is not undone when the write fails. What remains is the last
// complete line, with neither the old torn text nor the three bytes of the new one.
TEST_F(StoreTest, FailedAppendAfterCuttingATornLineKeepsTheCut) {
  write_file(file("store"), "1|k|a\n5|k|v");
  FaultGuard faults;
  faults->fail_write = 1;  // the torn line is cut, the new one does not go down
  faults->keep_bytes = 3;
  EXPECT_EQ(store_append(dir.path(), 6, "", "k", "w", nullptr), -1);
  EXPECT_EQ(read_file(file("store")), "1|k|a\n");
}

TEST(StoreReadLine, CompleteEndAndTooLong) {
  ScratchDir d;
  std::string path = d.file("f");
  write_file(path, "ab\n" + std::string(9, 'x') + "\n" + "cd\n" + std::string(9, 'y'));
  FILE *f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Room for nine characters and a NUL. A line of nine and its LF is too long and gives -1, but it
  // is consumed to its end, so the next call starts at "cd" and not in the middle of the long
  // line.
  char buf[10];
  EXPECT_EQ(store_read_line(buf, sizeof buf, f), 1);
  EXPECT_STREQ(buf, "ab\n");
  EXPECT_EQ(store_read_line(buf, sizeof buf, f), -1);  // 10 bytes with its LF
  EXPECT_EQ(store_read_line(buf, sizeof buf, f), 1);
  EXPECT_STREQ(buf, "cd\n");
  // A last line without its LF still gives 1, so a caller that has to reject torn lines must look
  // for the LF itself.
  EXPECT_EQ(store_read_line(buf, sizeof buf, f), 1);  // exactly 9 bytes, last in the file
  EXPECT_EQ(std::string(buf), std::string(9, 'y'));
  EXPECT_EQ(store_read_line(buf, sizeof buf, f), 0);
  fclose(f);
}

TEST_F(StoreTest, WalksSkipBadLinesAndWarnAboutLongOnes) {
  std::string s = "1|k|one\n";
  s += "0|x|y\nabc|x|y\nnot a line\n";
  // The lines before it take 8 + 6 + 8 + 11 = 33 bytes. The long line is 4 + 70000 + 1 = 70005
  // bytes, so record 3 must be reported at byte 70038: skipped lines still count towards the
  // offset.
  const long long_at = static_cast<long>(s.size());
  s += "2|k|" + std::string(70000, 'z') + "\n";
  s += "3|2026-03-01T09:05:00Z|k j|three|x\n";
  s += "4|k|torn";
  write_file(file("store"), s);
  LogCapture log;
  std::vector<Rec> recs;
  ASSERT_EQ(store_each_record_off(dir.path(), collect, &recs), 0);
  ASSERT_EQ(recs.size(), 2u) << "the last line, without its LF, is no record";
  EXPECT_EQ(recs[0].id, 1);
  EXPECT_EQ(recs[0].off, 0);
  EXPECT_EQ(recs[1].id, 3);
  EXPECT_EQ(recs[1].value, "three|x");
  EXPECT_EQ(recs[1].keys, "k j");
  EXPECT_EQ(recs[1].off, long_at + 70005);
  // The exact text also shows that malformed lines and the torn last line are passed over without
  // a warning.
  EXPECT_EQ(log.text(), "oru: warning: the store line at byte " + std::to_string(long_at) +
                            " is longer than 65535 bytes; skipped as one corrupt line\n");
}

// The callback's result 7 comes back as the result of the walk, and the third record is not
// visited.
TEST_F(StoreTest, WalkStopsAtFirstNonZeroResult) {
  put(1, "", "k", "a");
  put(2, "", "k", "b");
  put(3, "", "k", "c");
  int seen = 0;
  auto fn = [](long id, const char *, const char *, const char *, void *user) {
    ++*static_cast<int *>(user);
    return id == 2 ? 7 : 0;
  };
  EXPECT_EQ(store_each_record(dir.path(), fn, &seen), 7);
  EXPECT_EQ(seen, 2);
}

// A disk that fails under a reader must not look like a store that ends there: every reader
// of the whole store fails, whether the first block or a later one cannot be read.
TEST_F(StoreTest, ReadErrorFailsEveryWholeStoreReader) {
  // Over 4 MiB, so that the copy (which reads the most at a time) needs a second block too.
  std::string s;
  for (long id = 1; s.size() < (5u << 20); ++id)
    s += std::to_string(id) + "|2026-03-01T09:05:00Z|k|value " + std::string(80, 'v') +
         std::to_string(id) + "\n";
  write_file(file("store"), s);
  // Answers with the length it is given, so the -1 expected below comes from the failed read and
  // not from the callback.
  auto copy_all = [](long long, const char *, size_t len, long long, long, char *, char *, char *,
                     void *) { return static_cast<long long>(len); };
  auto ignore = [](long, const char *, const char *, const char *, void *) { return 0; };
  struct Reader {
    const char *name;
    std::function<long long()> run;
  };
  const Reader readers[] = {
      {"walk with offsets",
       [&] {
         std::vector<Rec> recs;
         return static_cast<long long>(store_each_record_off(dir.path(), collect, &recs));
       }},
      {"walk",
       [&] { return static_cast<long long>(store_each_record(dir.path(), ignore, nullptr)); }},
      {"copy",
       [&] {
         FILE *out = oru_tmpfile();
         // A value other than -1, so that a missing temporary file is not taken for the expected
         // read error.
         if (!out) return -2LL;
         int r = store_copy(dir.path(), out, 0, copy_all, nullptr);
         fclose(out);
         return static_cast<long long>(r);
       }},
      {"next id from the store", [&] { return store_recover_next_id(&h); }},
      {"scan for a value",
       [&] {
         long id = 0;
         // The value must be absent: a match early in the file would end the scan before the
         // second read.
         return static_cast<long long>(store_scan_value(&h, "no such value", &id));
       }},
  };
  for (const Reader &r : readers) {
    for (long fail_at : {1L, 2L}) {
      SCOPED_TRACE(std::string(r.name) + ", failing read " + std::to_string(fail_at));
      LogCapture log;
      FaultGuard faults;
      plat_faults.fail_read = fail_at;
      EXPECT_EQ(r.run(), -1);
      EXPECT_EQ(log.text(), "oru: cannot read '" + file("store") + "': " + strerror(EIO) + "\n");
    }
    plat_faults_reset();
    // The same reader runs once more without a fault, which shows that the -1 above came from the
    // read error.
    EXPECT_NE(r.run(), -1) << r.name << " reads the store without a fault";
  }
}

TEST(StoreWalk, MissingStoreIsEmpty) {
  ScratchDir d;
  std::vector<Rec> recs;
  EXPECT_EQ(store_each_record_off(d.path(), collect, &recs), 0);
  IndexHandle h{};
  ASSERT_EQ(store_open(&h, d.path()), 0);
  long id = 0;
  EXPECT_EQ(store_find_value(&h, "x", &id), 0);
  EXPECT_EQ(store_recover_next_id(&h), 1);
  EXPECT_EQ(store_value_seq(&h, 1, grab_value, nullptr), 0);
  // A lookup at an offset needs a store to read, so a missing one is an error here, while the
  // sequential lookup just finds nothing.
  EXPECT_EQ(store_value_at(&h, 1, 0, grab_value, nullptr), -1);
  store_close(&h);
}

// Records 2 and 3 have the same value, and the first in the store is the one returned. A prefix
// such as "call An" does not match, nor does the empty text when no record has an empty value.
TEST_F(StoreTest, FindValueMatchesWholeValuesOnly) {
  put(1, "2026-03-01T09:05:00Z", "k", "call Ann");
  put(2, "", "k", "call");
  put(3, "", "k", "call");
  long id = 0;
  EXPECT_EQ(store_find_value(&h, "call", &id), 1);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(store_find_value(&h, "call Ann", &id), 1);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(store_find_value(&h, "call An", &id), 0);
  EXPECT_EQ(store_find_value(&h, "", &id), 0);
}

// An offset is a hint, and the id at that place has to agree. Record 2 starts at byte 29; reading
// there for id 1, or from byte 30, gives 0 and not a wrong value, so a stale offset can be
// answered by another kind of lookup.
TEST_F(StoreTest, LookupAtOffsetIsVerified) {
  long long off1, off2;
  ASSERT_EQ(store_append(dir.path(), 1, "2026-03-01T09:05:00Z", "k", "one", &off1), 0);
  ASSERT_EQ(store_append(dir.path(), 2, "", "k j", "two", &off2), 0);
  std::string v;
  EXPECT_EQ(store_value_at(&h, 2, off2, grab_value, &v), 1);
  EXPECT_EQ(v, "two");
  EXPECT_EQ(store_value_at(&h, 1, off2, grab_value, &v), 0);      // another id's line
  EXPECT_EQ(store_value_at(&h, 2, off2 + 1, grab_value, &v), 0);  // mid-line
  EXPECT_EQ(store_value_at(&h, 2, 100000, grab_value, &v), 0);    // past the end
  std::vector<Rec> recs;
  auto fn = [](long id, const char *ts, const char *keys, const char *value, void *user) {
    static_cast<std::vector<Rec> *>(user)->push_back({id, 0, ts, keys, value});
    return 1;  // ignored
  };
  // The callback's result is not passed on here, unlike in the walks: 1 means that the record was
  // found.
  EXPECT_EQ(store_record_at(dir.path(), 1, off1, fn, &recs), 1);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].ts, "2026-03-01T09:05:00Z");
  EXPECT_EQ(recs[0].value, "one");
}

TEST_F(StoreTest, SequentialLookupResumesFromTheCursor) {
  for (long id = 1; id <= 5; id++) put(id, "", "k", ("v" + std::to_string(id)).c_str());
  put(2, "", "k", "further");  // a further-value line with an older id
  put(7, "", "k", "v7");
  std::string v;
  EXPECT_EQ(store_value_seq(&h, 2, grab_value, &v), 1);
  EXPECT_EQ(v, "v2");
  EXPECT_EQ(h.cursor_id, 2);
  // Each line is 7 bytes long, so record 2 starts at 7. The cursor keeps the start of the line
  // found, not the end of it.
  EXPECT_EQ(h.cursor_off, 7);
  EXPECT_EQ(store_value_seq(&h, 4, grab_value, &v), 1);
  EXPECT_EQ(v, "v4");
  // From record 4 the lookup passes 5 and the further line of 2, whose lower id must not end the
  // search, then stops at 7.
  EXPECT_EQ(store_value_seq(&h, 6, grab_value, &v), 0);  // stops at the greater id 7
  EXPECT_EQ(store_value_seq(&h, 7, grab_value, &v), 1);
  EXPECT_EQ(v, "v7");
  // Going back starts over from the beginning.
  EXPECT_EQ(store_value_seq(&h, 1, grab_value, &v), 1);
  EXPECT_EQ(v, "v1");
  EXPECT_EQ(h.cursor_off, 0);
}

TEST_F(StoreTest, SequentialLookupIgnoresAStaleCursor) {
  put(1, "", "k", "a");
  put(2, "", "k", "b");
  put(3, "", "k", "c");
  std::string v;
  // Leaves the cursor at byte 6. After the rewrite that byte lies inside the first line's keys, so
  // the next lookup has to notice the mismatch and not trust the position.
  ASSERT_EQ(store_value_seq(&h, 2, grab_value, &v), 1);
  // The store is rewritten behind the handle's back (as by a key rewrite).
  write_file(file("store"), "1|longer keys here|a\n2|k|b2\n3|k|c2\n");
  EXPECT_EQ(store_value_seq(&h, 3, grab_value, &v), 1);
  EXPECT_EQ(v, "c2");
}

TEST_F(StoreTest, OffEntries) {
  long long off = 5;
  EXPECT_EQ(off_get(dir.path(), 1, &off), 0);  // no off yet
  EXPECT_EQ(off_consistent(&h), 1);            // missing with next_id 1
  ASSERT_EQ(off_append(&h, 0), 0);
  ASSERT_EQ(off_append(&h, 42), 0);
  ASSERT_EQ(off_append(&h, -3), 0);
  // An entry is eleven digits and an LF, 12 bytes, found at (id - 1) * 12. It holds the offset
  // plus one: 42 is stored as 43, and zero is left free to mean unknown, which is what a negative
  // offset becomes.
  EXPECT_EQ(read_file(file("off")), "00000000001\n00000000043\n00000000000\n");
  EXPECT_EQ(off_get(dir.path(), 1, &off), 1);
  EXPECT_EQ(off, 0);
  EXPECT_EQ(off_get(dir.path(), 2, &off), 1);
  EXPECT_EQ(off, 42);
  EXPECT_EQ(off_get(dir.path(), 3, &off), 0);  // zero entry: unknown
  EXPECT_EQ(off_get(dir.path(), 4, &off), 0);  // beyond the end
  EXPECT_EQ(off_get(dir.path(), 0, &off), 0);
  EXPECT_EQ(off_get(dir.path(), -1, &off), 0);
  struct Case {
    long next_id;
    int want;
  };
  // Consistent means one entry for each id given out, so three entries agree with next_id 4 and
  // with none of the others.
  for (Case c : {Case{4, 1}, Case{3, 0}, Case{5, 0}, Case{1, 0}}) {
    h.next_id = c.next_id;
    EXPECT_EQ(off_consistent(&h), c.want) << c.next_id;
  }
  // No LF and no offset in it, yet 24 bytes are two entries and agree with next_id 3: the check
  // goes by size, not content.
  write_file(file("off"), std::string(24, '0'));
  h.next_id = 3;
  EXPECT_EQ(off_consistent(&h), 1);
  remove(file("off").c_str());
  h.next_id = 2;
  EXPECT_EQ(off_consistent(&h), 0);
}

TEST_F(StoreTest, OffWriteBuildsATable) {
  FILE *f = fopen(file("off.new").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(off_write(f, 0), 0);
  EXPECT_EQ(off_write(f, 12345), 0);
  EXPECT_EQ(off_write(f, -1), 0);
  std::string want = "00000000001\n00000012346\n00000000000\n";
  if (sizeof(long) >= 8) {  // offsets past eleven digits need a 64-bit long
    EXPECT_EQ(off_write(f, static_cast<long>(99999999998LL)), 0);  // the largest that fits
    EXPECT_EQ(off_write(f, static_cast<long>(99999999999LL)), 0);  // unknown, never cut
    want += "99999999999\n00000000000\n";
  }
  // Closing flushes the stream's buffer; without it the bytes might not be in the file when it is
  // read.
  fclose(f);
  EXPECT_EQ(read_file(file("off.new")), want);
}

TEST_F(StoreTest, OffShiftMovesEntriesAfterTheEditedLine) {
  // Entries (offset + 1): 1, 11, 21, 0 (unknown), 31, and a short tail.
  write_file(file("off"), "00000000001\n00000000011\n00000000021\n00000000000\n00000000031\n0000");
  // Entries whose offset is greater than 10 move by 5: 20 becomes 25 and 30 becomes 35, stored as
  // 26 and 36. The line at 10 is the edited one and stays, as do the unknown entry and the short
  // tail.
  ASSERT_EQ(off_shift(dir.path(), 10, 5), 0);
  EXPECT_EQ(read_file(file("off")),
            "00000000001\n00000000011\n00000000026\n00000000000\n00000000036\n0000");
  // Of the offsets 10, 25 and 35, the first two would fall below zero and turn unknown, while 35
  // becomes 5, stored as 6. The line at offset 0 is not after the edited one and keeps its entry.
  ASSERT_EQ(off_shift(dir.path(), 0, -30), 0);  // would go negative: unknown
  EXPECT_EQ(read_file(file("off")),
            "00000000001\n00000000000\n00000000000\n00000000000\n00000000006\n0000");
  ASSERT_EQ(off_shift(dir.path(), 0, 0), 0);
  ScratchDir empty;
  EXPECT_EQ(off_shift(empty.path(), 0, 4), 0);  // no off
}

TEST_F(StoreTest, OffShiftCoversLargeTables) {
  std::string s;
  for (long i = 0; i < 10000; i++) {
    char e[16];
    snprintf(e, sizeof e, "%011ld\n", i * 10 + 1);
    s += e;
  }
  write_file(file("off"), s);
  // The table is 120000 bytes. Id 5001 has offset 50000 and stays; id 5002 goes from 50010 to
  // 50013, and the last entry from 99990 to 99993, so the shift has to reach the end of the file.
  ASSERT_EQ(off_shift(dir.path(), 50000, 3), 0);
  long long off = 0;
  ASSERT_EQ(off_get(dir.path(), 5001, &off), 1);
  EXPECT_EQ(off, 50000);
  ASSERT_EQ(off_get(dir.path(), 5002, &off), 1);
  EXPECT_EQ(off, 50013);
  ASSERT_EQ(off_get(dir.path(), 10000, &off), 1);
  EXPECT_EQ(off, 99993);
}

// An id may be listed more than once, since appending does not look for it first. The search
// compares whole lines: 1 and 2 are not found although 12 is listed.
TEST_F(StoreTest, MultiListsIds) {
  EXPECT_EQ(multi_contains(dir.path(), 3), 0);
  ASSERT_EQ(multi_append(dir.path(), 3), 0);
  ASSERT_EQ(multi_append(dir.path(), 12), 0);
  ASSERT_EQ(multi_append(dir.path(), 3), 0);
  EXPECT_EQ(read_file(file("multi")), "3\n12\n3\n");
  EXPECT_EQ(multi_contains(dir.path(), 3), 1);
  EXPECT_EQ(multi_contains(dir.path(), 12), 1);
  EXPECT_EQ(multi_contains(dir.path(), 1), 0);
  EXPECT_EQ(multi_contains(dir.path(), 2), 0);
}

// The lock serialises writers in different processes.
TEST_F(StoreTest, NonBlockingLockFailsAtOnceWhileAnotherProcessHoldsIt) {
  ASSERT_EQ(store_wlock(&h), 0);
  int st = run_in_child([this] {
    // The child opens its own handle because a lock of this kind belongs to the open file, and the
    // descriptor inherited from the parent would share the parent's lock. That the open returns
    // also shows that opening a ready index does not wait for the lock.
    IndexHandle other{};
    if (store_open(&other, dir.path()) != 0) return 10;
    int r = oru_flock(other.lock_fd, ORU_LOCK_EX | ORU_LOCK_NB);
    store_close(&other);
    return r == -1 ? 0 : 11;
  });
  EXPECT_EQ(st, 0);
  store_wunlock(&h);
  st = run_in_child([this] {
    IndexHandle other{};
    if (store_open(&other, dir.path()) != 0) return 10;
    int r = oru_flock(other.lock_fd, ORU_LOCK_EX | ORU_LOCK_NB);
    store_close(&other);
    return r == 0 ? 0 : 11;
  });
  EXPECT_EQ(st, 0);
}

// Counts the lock waiters of a process in /proc/locks (lines "N: -> FLOCK ... <pid> ...").
bool is_waiting_for_a_lock(long pid) {
  std::string locks = read_file("/proc/locks");
  size_t pos = 0;
  // The spaces on both sides keep a process id such as 12 from matching inside 123.
  const std::string needle = " " + std::to_string(pid) + " ";
  while ((pos = locks.find("->", pos)) != std::string::npos) {
    // The search starts at the arrow and ends with its line, so a lock the same process already
    // holds does not count as waiting.
    size_t end = locks.find('\n', pos);
    if (locks.substr(pos, end - pos).find(needle) != std::string::npos) return true;
    pos = end;
  }
  return false;
}

TEST_F(StoreTest, WaitingLockWaitsUntilTheHolderReleases) {
  ASSERT_EQ(store_wlock(&h), 0);
  Child child([this](Child &self) {
    IndexHandle other{};
    if (store_open(&other, dir.path()) != 0) return 10;
    if (store_wlock(&other) != 0) return 11;
    // Sent after the lock has been taken, so the parent can tell from it whether the child got in
    // too early.
    self.notify();
    store_wunlock(&other);
    store_close(&other);
    return 0;
  });
  // The child must be blocked in the lock, not holding it.
  bool waiting = false;
  // Asking for the notification with a short limit serves as the pause between two looks. If it
  // arrives during the wait, the child got the lock while the parent held it; the loop ends with
  // waiting still false and the test fails.
  for (int i = 0; i < 30000 && !waiting; i++) {
    waiting = is_waiting_for_a_lock(child.pid());
    if (!waiting && child.notified_within(1)) break;
  }
  EXPECT_TRUE(waiting);
  EXPECT_FALSE(child.notified_within(0));
  store_wunlock(&h);
  EXPECT_TRUE(child.wait_notified());
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(StoreTest, WritersInSeveralProcessesNeverShareAnId) {
  // Each writer takes the lock, reloads next_id, saves the next one and appends, as a put does.
  constexpr int kWriters = 4, kEach = 50;
  std::vector<std::unique_ptr<Child>> kids;
  for (int w = 0; w < kWriters; w++) {
    kids.push_back(std::make_unique<Child>([this, w](Child &) {
      IndexHandle x{};
      if (store_open(&x, dir.path()) != 0) return 10;
      for (int i = 0; i < kEach; i++) {
        // The number has to be reloaded under the lock, because other processes have moved it on
        // since this handle last read it.
        if (store_wlock(&x) != 0 || store_load_next_id(&x) != 0) return 11;
        long id = x.next_id++;
        std::string v = "w" + std::to_string(w) + "-" + std::to_string(i);
        // The number is saved before the line is appended. A crash between the two then leaves an
        // unused id, whereas the other order could give the same id out twice.
        if (store_save_next_id(&x) != 0 ||
            store_append(dir.path(), id, "", "k", v.c_str(), nullptr) != 0)
          return 12;
        store_wunlock(&x);
      }
      store_close(&x);
      return 0;
    }));
  }
  for (auto &k : kids) EXPECT_EQ(k->wait(), 0);
  std::vector<Rec> recs;
  ASSERT_EQ(store_each_record_off(dir.path(), collect, &recs), 0);
  ASSERT_EQ(recs.size(), static_cast<size_t>(kWriters * kEach));
  // The 200 ids must stand in the file as 1 to 200 in order. That rules out duplicates and gaps,
  // and it holds because taking the number and appending happen under one lock.
  for (size_t i = 0; i < recs.size(); i++) EXPECT_EQ(recs[i].id, static_cast<long>(i + 1));
  ASSERT_EQ(store_load_next_id(&h), 0);
  EXPECT_EQ(h.next_id, kWriters * kEach + 1);
}

// The same state that store_close leaves: locking reports failure instead of letting the caller
// write unlocked, and unlocking does nothing.
TEST(StoreLock, ClosedHandleCannotLock) {
  IndexHandle h{};
  h.lock_fd = -1;
  EXPECT_EQ(store_wlock(&h), -1);
  store_wunlock(&h);  // nothing happens
}

}  // namespace

namespace {

// An index that does not open says why, not only that it does not.
TEST(StoreOpen, SaysWhyAnIndexDoesNotOpen) {
  struct Case {
    const char *name;
    // Damages the directory before the first open, so that each row fails at its own step.
    std::function<void(const std::string &dir)> spoil;
    const char *want;
  } cases[] = {
      {"lock is a folder",
       [](const std::string &d) { ASSERT_EQ(0, mkdir((d + "/lock").c_str(), 0700)); },
       "cannot open the index's lock file"},
      {"version is no number",
       [](const std::string &d) { oru_test::write_file(d + "/version", "-7\x1b[2J\n"); },
       "holds '-7\\x1b[2J', which is no format version"},
      {"version is newer",
       [](const std::string &d) { oru_test::write_file(d + "/version", "99\n"); },
       "written by a newer oru"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    oru_test::ScratchDir d;
    c.spoil(d.path());
    oru_test::LogCapture log;
    IndexHandle h{};
    EXPECT_NE(0, store_open(&h, d.path()));
    // Looks for just the telling part of the message, and prints the whole log if that part is
    // absent.
    EXPECT_NE(std::string::npos, log.text().find(c.want)) << log.text();
  }
}

}  // namespace
