// Record writes: puts, key filing, key updates, the write lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "engine_fixture.h"
#include "history/kfile.h"
#include "history/slots.h"
#include "history/tomb.h"
#include "oru_embed.h"

using namespace oru_test;

namespace {

// The tests compare whole files byte for byte. A store line is id|time|keys|value, and the time
// stays 2026-03-01T09:05:00Z until a test advances the clock, so a change to the line format or
// the start time shows up in nearly every expectation.
class Put : public EngineTest {};

// A put looks the value up first: a known value gives back its existing id, and only the key list
// of that one line grows.
TEST_F(Put, SameValueIsOneRecordFiledUnderEveryKey) {
  EXPECT_EQ(1, put("home", "buy milk"));
  // The handle tells a new record from a found one: created is 1 after the first put and 0 after
  // the repeat, though both return id 1.
  EXPECT_EQ(1, h.created);
  EXPECT_EQ(1, put("home", "buy milk"));
  EXPECT_EQ(0, h.created);
  EXPECT_EQ(1, put("shop", "buy milk"));
  EXPECT_EQ("1|2026-03-01T09:05:00Z|home shop|buy milk\n", file("store"));
  EXPECT_EQ(std::vector<long>{1}, get({"home"}));
  EXPECT_EQ(std::vector<long>{1}, get({"shop"}));
  // Keys are the same key in any letter case: the line does not grow.
  EXPECT_EQ(1, put("HOME Shop", "buy milk"));
  EXPECT_EQ("1|2026-03-01T09:05:00Z|home shop|buy milk\n", file("store"));
  EXPECT_EQ(2, put("home", "call Ann"));
  // Repeated puts use up no ids. Two distinct values took 1 and 2, so the next one is 3.
  EXPECT_EQ("3\n", file("next_id"));
}

// A put only adds keys, so a token such as "-b" is dropped and leaves neither a key list nor a key
// tombstone. A lone "-" is an ordinary key.
TEST_F(Put, RemovalMarkersAreDroppedAndKeysSanitised) {
  EXPECT_EQ(1, put("a -b c\t-", "v"));
  EXPECT_EQ(2, put(("x -" + std::string(600, 'm')).c_str(), "w"));  // any marker length
  // The field separator and control bytes in a key become "_", since a raw "|" would split the
  // store line in the wrong place.
  EXPECT_EQ(3, put("p|q \x01z", "u"));
  EXPECT_EQ(
      "1|2026-03-01T09:05:00Z|a c -|v\n"
      "2|2026-03-01T09:05:00Z|x|w\n"
      "3|2026-03-01T09:05:00Z|p_q _z|u\n",
      file("store"));
  EXPECT_FALSE(exists("idx/b"));
  EXPECT_FALSE(exists("ktomb"));
  EXPECT_EQ(std::vector<long>{1}, get({"-"}));
  EXPECT_EQ(std::vector<long>{3}, get({"p_q"}));
}

TEST_F(Put, KeyLengthLimit) {
  struct Case {
    size_t len;
    long expect_ok;
  } cases[] = {{255, 1}, {256, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.len);
    ScratchDir d;
    IndexHandle x{};
    ASSERT_EQ(0, oru_open(&x, d.path()));
    std::string key(c.len, 'k');
    long r = oru_put(&x, key.c_str(), "v");
    if (c.expect_ok) {
      EXPECT_EQ(1, r);
    } else {
      EXPECT_EQ(-1, r);
      // The refusal comes before any write: no line is stored and no id is used up.
      EXPECT_FALSE(file_exists(d.file("store")));
      EXPECT_FALSE(file_exists(d.file("next_id")));
    }
    oru_close(&x);
  }
  // A key far over the limit gets the same plain refusal.
  EXPECT_EQ(-1, put(std::string(65536, 'k').c_str(), "v"));
}

TEST_F(Put, BadValuesAreRefusedWithMessageAndNothingWritten) {
  struct Case {
    std::string value;
    std::string message;
  } cases[] = {
      {"two\nlines", "oru: value spans multiple lines -- use --doc for multi-line/large values\n"},
      {"cr\r", "oru: value spans multiple lines -- use --doc for multi-line/large values\n"},
      {std::string(65495, 'v'),
       "oru: value too long to sync (65495 bytes; max 65494) -- use --doc\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    LogCapture log;
    EXPECT_EQ(-1, put("k", c.value.c_str()));
    EXPECT_EQ(c.message, log.text());
    EXPECT_FALSE(exists("store"));
    EXPECT_FALSE(exists("next_id"));
  }
  // So is a line over the limit, though its value alone would fit.
  LogCapture log;
  // The limit on the line counts the keys too: 255 + 65400 is already 65655 bytes before id and
  // time. The put accepted below makes a line of 1+1+20+1+1+1+65494 = 65519 bytes.
  EXPECT_EQ(-1, put(std::string(255, 'k').c_str(), std::string(65400, 'v').c_str()));
  EXPECT_NE(std::string::npos, log.text().find("oru: record too long"));
  EXPECT_FALSE(exists("next_id"));
  // The longest value allowed gets id 1, which shows that the refused puts used none.
  EXPECT_EQ(1, put("k", std::string(65494, 'v').c_str()));
}

TEST_F(Put, LocalReputOfDeletedValueBringsTheRecordBack) {
  ASSERT_EQ(1, put("old", "v"));
  ASSERT_EQ(2, put("other", "w"));
  ASSERT_EQ(0, oru_del(&h, 1));
  clock.advance(60);
  // A local put carries the present time, 09:06:00, which is later than the delete at 09:05:00.
  // The record returns under its old id with only the keys of this put; "old" does not come back.
  EXPECT_EQ(1, put("new", "v"));
  EXPECT_FALSE(exists("tomb"));
  EXPECT_EQ(std::vector<long>{1}, get({"new"}));
  EXPECT_TRUE(get({"old"}).empty());
  EXPECT_EQ(
      "1|2026-03-01T09:06:00Z|new|v\n"
      "2|2026-03-01T09:05:00Z|other|w\n",
      file("store"));
  char ts[32];
  // The new time stands in the store line itself, so sts_get has no entry for the record.
  EXPECT_EQ(0, sts_get(h.path, 1, ts, sizeof ts));
}

TEST_F(Put, TimedPutAgainstTombstoneOfSameRecord) {
  ASSERT_EQ(1, put("k", "v"));
  ASSERT_EQ(0, oru_del(&h, 1));  // at 09:05:00
  std::string before = file("store");
  // At equal times the delete wins. The call still returns the record's id, so the return value
  // alone does not tell whether the put took effect.
  EXPECT_EQ(1, oru_put_at(&h, "k2", "v", "2026-03-01T09:05:00Z"));
  EXPECT_EQ(1, tomb_contains(h.path, 1));
  EXPECT_EQ(before, file("store"));

  // One second later than the tombstone is enough to bring the record back.
  EXPECT_EQ(1, oru_put_at(&h, "k2", "v", "2026-03-01T09:05:01Z"));
  EXPECT_EQ(0, tomb_contains(h.path, 1));
  char ts[32];
  // Here the time of the put is found through sts_get, unlike after the local put in the test
  // above.
  ASSERT_EQ(1, sts_get(h.path, 1, ts, sizeof ts));
  EXPECT_EQ(std::string("2026-03-01T09:05:01Z"), ts);
  EXPECT_EQ(std::vector<long>{1}, get({"k2"}));
  // A key the peer's line lacks stays as it is here: the peer's removals travel on their own.
  EXPECT_EQ(std::vector<long>{1}, get({"k"}));
}

TEST_F(Put, TombstoneByHashOfCompactedRecord) {
  // Only the tombstone of the value is left (its line was compacted away).
  char hash[17];
  content_hash("gone", hash);
  ASSERT_TRUE(write_file(dir.file("tomb"), "7|2026-03-01T09:00:00Z|" + std::string(hash) + "\n"));
  ASSERT_TRUE(write_file(dir.file("next_id"), "8\n"));
  // The files were written behind the open handle, so it is closed and opened again to work from
  // them, next_id included.
  oru_close(&h);
  ASSERT_EQ(0, oru_open(&h, dir.path()));

  // With no store line to match, the tombstone is found by the hash of the value. The put at 08:00
  // is older than the delete at 09:00, so it returns the deleted id 7 and writes nothing.
  EXPECT_EQ(7, oru_put_at(&h, "k", "gone", "2026-03-01T08:00:00Z"));
  EXPECT_FALSE(exists("store"));
  // A newer put clears the tombstone but does not revive id 7, whose line is gone: the value
  // becomes a new record with the next free id, 8.
  EXPECT_EQ(8, oru_put_at(&h, "k", "gone", "2026-03-01T10:00:00Z"));
  EXPECT_FALSE(exists("tomb"));
  EXPECT_EQ("8|2026-03-01T10:00:00Z|k|gone\n", file("store"));
}

TEST_F(Put, EmptyTimeWritesATimelessLine) {
  // An empty time leaves the whole time field out, so the line has three fields instead of four.
  EXPECT_EQ(1, oru_put_at_k(&h, "k", "v", "", nullptr));
  EXPECT_EQ("1|k|v\n", file("store"));
}

TEST_F(Put, FilingFailureAfterStoreLineIsReported) {
  // A plain file where the folder belongs makes it impossible to create any key list.
  ASSERT_TRUE(write_file(dir.file("idx"), "not a folder"));
  // The store line is written before the key is filed, so a failure in between gets its own
  // result: the record and its entry in off exist, but the key list does not.
  EXPECT_EQ(ORU_UNFILED, put("k", "v"));
  EXPECT_EQ("1|2026-03-01T09:05:00Z|k|v\n", file("store"));
  EXPECT_EQ("00000000001\n", file("off"));
}

TEST_F(Put, OffTracksNewRecordsAndKeyRewrites) {
  ASSERT_EQ(1, put("k", "aaa"));
  ASSERT_EQ(2, put("k", "bb"));
  // Entry N is the 1-based byte position of record N's line. The first line is 1+1+20+1+1+1+3
  // bytes and a newline, 29 in all, so the second starts at 30.
  EXPECT_EQ("00000000001\n00000000030\n", file("off"));
  // A key rewrite moves record 2's line; the table follows it.
  ASSERT_EQ(0, oru_update(&h, 1, "longer"));
  EXPECT_EQ("00000000001\n00000000037\n", file("off"));
  EXPECT_EQ("2|", file("store").substr(36, 2));
  ASSERT_EQ(3, put("k", "c"));
  // Each entry is 11 digits and a newline, so three records take 36 bytes and an entry can be
  // found by multiplication.
  EXPECT_EQ(36u, file("off").size());
  EXPECT_EQ((std::vector<std::string>{"c"}), values(3));
  EXPECT_FALSE(exists("off.tmp"));
}

TEST_F(Put, KeyRewriteDropsOffWhenItCannotBeRebuilt) {
  ASSERT_EQ(1, put("k", "aaa"));
  ASSERT_TRUE(write_file(dir.file("store"), file("store") + "junk line\n"));
  ASSERT_EQ(0, oru_update(&h, 1, "z"));
  // The junk line gets no entry of its own, and record 1 still starts at 1.
  EXPECT_EQ("00000000001\n", file("off"));
  // A failing rebuild leaves no table rather than a wrong one (a table of the right length is
  // brought in step in place; this one is cut short, so it is made anew).
  ASSERT_TRUE(write_file(dir.file("off"), "0000000000"));
  FaultGuard faults;
  // The first rename puts the rewritten store in place and must succeed; the second, for the new
  // table, is the one that fails.
  faults->fail_rename = 2;
  ASSERT_EQ(0, oru_update(&h, 1, "y"));
  EXPECT_FALSE(exists("off"));
  // The update still counts as done, and values are read from the store without the table.
  EXPECT_EQ((std::vector<std::string>{"aaa"}), values(1));
}

class Update : public EngineTest {};

TEST_F(Update, RemoveAndReattachKey) {
  ASSERT_EQ(1, put("home work", "v"));
  ASSERT_EQ(0, oru_update(&h, 1, "-home"));
  EXPECT_TRUE(get({"home"}).empty());
  EXPECT_EQ(std::vector<long>{1}, get({"work"}));
  char hash[17];
  content_hash("v", hash);
  EXPECT_EQ("1|2026-03-01T09:05:00Z|" + std::string(hash) + "|home\n", file("ktomb"));
  // Removing a key leaves the store line alone: "home" is still written there, and the key
  // tombstone is what hides it from queries.
  EXPECT_EQ("1|2026-03-01T09:05:00Z|home work|v\n", file("store"));
  // Removing it again adds no second key tombstone.
  ASSERT_EQ(0, oru_update(&h, 1, "-HOME"));
  std::string kt = file("ktomb");
  EXPECT_EQ(1, (int)std::count(kt.begin(), kt.end(), '\n'));

  clock.advance(5);
  ASSERT_EQ(0, oru_update(&h, 1, "home"));
  EXPECT_EQ(std::vector<long>{1}, get({"home"}));
  EXPECT_FALSE(exists("ktomb"));
  // Attaching the key again swaps its key tombstone for a key attachment with the new time,
  // 09:05:05, which also becomes the record's edit time.
  EXPECT_EQ("1|2026-03-01T09:05:05Z|" + std::string(hash) + "|home\n", file("katt"));
  char ts[32];
  ASSERT_EQ(1, mts_get(h.path, 1, ts, sizeof ts));
  EXPECT_EQ(std::string("2026-03-01T09:05:05Z"), ts);
}

TEST_F(Update, NewKeysExtendEveryLineOfTheRecord) {
  ASSERT_EQ(1, put("a", "v1"));
  ASSERT_EQ(2, put("b", "w"));
  ASSERT_EQ(0, oru_add(&h, 1, "v2"));
  // Only "c" is new, as "A" matches the existing "a". Both lines of record 1 must carry the same
  // keys, so both are rewritten, in their old places.
  ASSERT_EQ(0, oru_update(&h, 1, "c A"));
  EXPECT_EQ(
      "1|2026-03-01T09:05:00Z|a c|v1\n"
      "2|2026-03-01T09:05:00Z|b|w\n"
      "1|2026-03-01T09:05:00Z|a c|v2\n",
      file("store"));
}

TEST_F(Update, RefusedWithoutWriting) {
  ASSERT_EQ(1, put("a", "v"));
  ASSERT_EQ(2, put("a", "w"));
  ASSERT_EQ(0, oru_del(&h, 2));
  std::string store = file("store");
  EXPECT_EQ(-1, oru_update(&h, 2, "b"));  // deleted
  EXPECT_EQ(-1, oru_update(&h, 9, "b"));  // no such record
  // One key that is too long refuses the whole update, so the valid "b" beside it is not filed
  // either.
  EXPECT_EQ(-1, oru_update(&h, 1, ("b " + std::string(256, 'x')).c_str()));
  EXPECT_EQ(-1, oru_update(&h, 1, ("-" + std::string(257, 'x')).c_str()));
  EXPECT_EQ(store, file("store"));
  EXPECT_FALSE(exists("idx/b"));
  // A removal marker of 256 bytes ("-" and a 255-byte key) is fine.
  EXPECT_EQ(0, oru_update(&h, 1, ("-" + std::string(255, 'x')).c_str()));
}

// Without a time the line would read 1|2026-01-01|v, and the key would pass for the time field.
// Writing the present time in front keeps the key in its own field.
TEST_F(Update, TimelessLineGetsATimeWhenItsKeysWouldReadAsOne) {
  ASSERT_TRUE(write_file(dir.file("store"), "1||v\n"));
  ASSERT_TRUE(write_file(dir.file("next_id"), "2\n"));
  ASSERT_EQ(0, oru_update(&h, 1, "2026-01-01"));
  EXPECT_EQ("1|2026-03-01T09:05:00Z|2026-01-01|v\n", file("store"));
}

TEST_F(Update, FailedRewriteLeavesStoreAsItWas) {
  ASSERT_EQ(1, put("a", "v"));
  std::string store = file("store");
  FaultGuard faults;
  // The first rename is the one that would replace the store. When it fails the update reports -1,
  // the old store stays, and the temporary copy is removed.
  faults->fail_rename = 1;
  EXPECT_EQ(-1, oru_update(&h, 1, "b"));
  EXPECT_EQ(store, file("store"));
  EXPECT_FALSE(exists("store.new"));
}

TEST(PutAttach, AttachWinsOnlyAfterTheKeyTombstone) {
  ScratchDir d;
  FixedClock clock(utc(2026, 3, 1, 9, 5, 0));
  IndexHandle h{};
  ASSERT_EQ(0, oru_open(&h, d.path()));
  ASSERT_EQ(1, oru_put(&h, "k", "v"));
  ASSERT_EQ(0, oru_update(&h, 1, "-k"));  // key tombstone at 09:05:00
  struct Case {
    const char *ts;
    int want;
  } cases[] = {{nullptr, 1},
               {"2026-03-01T09:04:59Z", 0},
               {"2026-03-01T09:05:00Z", 0},
               {"2026-03-01T09:05:01Z", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ts ? c.ts : "(none)");
    // An attachment must be strictly later than the key tombstone, so a tie at 09:05:00 loses.
    // With no time given it wins, and the key matches in any letter case.
    EXPECT_EQ(c.want, attach_wins(&h, 1, "K", c.ts, 1));
  }
  // With 0 as the last argument even a time well before the tombstone wins.
  EXPECT_EQ(1, attach_wins(&h, 1, "k", "2026-01-01T00:00:00Z", 0));
  // A peer put with an older attach time does not file the key back.
  EXPECT_EQ(1, oru_put_at_k(&h, "k", "v", "2026-03-01T09:00:00Z", "2026-03-01T09:05:00Z"));
  std::vector<long> ids;
  const char *keys[] = {"k"};
  EXPECT_EQ(0, oru_get(&h, keys, 1, 0, EngineTest::collect_id, &ids));
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(1, oru_put_at_k(&h, "k", "v", "2026-03-01T09:00:00Z", "2026-03-01T09:06:00Z"));
  EXPECT_EQ(0, oru_get(&h, keys, 1, 0, EngineTest::collect_id, &ids));
  EXPECT_EQ(std::vector<long>{1}, ids);
  oru_close(&h);
}

TEST_F(Put, OpenRepairsAnInterruptedCompactionAndRefusesNewerFormats) {
  ASSERT_EQ(1, put("k", "v"));
  oru_close(&h);
  // This is the state of a compaction stopped halfway: the old lists are set aside as idx.bak and
  // the new idx is unusable. Opening must put the old ones back, or the query for "k" would find
  // nothing.
  ASSERT_EQ(0, std::rename(dir.file("idx").c_str(), dir.file("idx.bak").c_str()));
  ASSERT_TRUE(write_file(dir.file("idx"), ""));  // half-built replacement
  ASSERT_EQ(0, oru_open(&h, dir.path()));
  EXPECT_EQ(std::vector<long>{1}, get({"k"}));
  EXPECT_FALSE(exists("idx.bak"));

  ScratchDir newer;
  ASSERT_TRUE(write_file(newer.file("version"), "5\n"));
  IndexHandle x{};
  LogCapture log;
  EXPECT_EQ(-1, oru_open(&x, newer.path()));
  EXPECT_NE(std::string::npos, log.text().find("newer oru"));
}

TEST(PutText, KeysTooLong) {
  std::string k300(300, 'a');
  struct Case {
    std::string keys;
    int want;
    size_t len;
  } cases[] = {
      {"short keys", 0, 0},
      {"a " + std::string(255, 'b'), 0, 0},
      {"a -" + std::string(255, 'b'), 0, 0},
      {"a " + k300 + " " + std::string(400, 'c'), 1, 300},
      {"-" + k300, 1, 300},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.keys.substr(0, 8));
    char buf[8];
    size_t len = 0;
    EXPECT_EQ(c.want, oru_keys_too_long(c.keys.c_str(), buf, sizeof buf, &len));
    if (c.want) {
      EXPECT_EQ(c.len, len);
      // The 8-byte buffer holds the first 7 characters and the terminator, while len still gives
      // the full length of 300.
      EXPECT_EQ(std::string("aaaaaaa"), buf);
    }
  }
  EXPECT_EQ(0, oru_keys_too_long(nullptr, nullptr, 0, nullptr));
}

TEST(PutText, KeysNextTokens) {
  // Tokens end at spaces or tabs, and the trailing blanks must not yield an empty one.
  const char *text = " a\t-b  -   ";
  const char *cur = text;
  char tok[512];
  std::vector<std::string> got;
  while (keys_next(&cur, tok, sizeof tok) == 1) got.push_back(tok);
  EXPECT_EQ((std::vector<std::string>{"a", "-b", "-"}), got);
  std::string big(512, 'x');
  cur = big.c_str();
  // A 512-byte token has no room for its terminator in a 512-byte buffer; it is an error rather
  // than cut short.
  EXPECT_EQ(-1, keys_next(&cur, tok, sizeof tok));
}

// The release CMake names reaches the engine whole, and its number follows from it.
TEST(PutText, Version) {
  EXPECT_STREQ(ORU_VERSION, oru_version());
  int major = -1, minor = -1, patch = -1, end = 0;
  // %n stores how many characters were read and does not count towards the result of 3. If the
  // string ends at that position, nothing follows the patch number.
  ASSERT_EQ(3, sscanf(oru_version(), "%d.%d.%d%n", &major, &minor, &patch, &end));
  EXPECT_EQ('\0', oru_version()[end]) << "a bare MAJOR.MINOR.PATCH";
  // For example, 1.2.3 gives 1002003, so numbers compare in release order while minor and patch
  // stay below 1000.
  EXPECT_EQ(major * 1000000 + minor * 1000 + patch, oru_version_number());
  EXPECT_STREQ(oru_version(), oru_embed_version());
}

// Two processes writing at once, one of them rewriting the whole store for
// each of its records: every put gets its own id, none is reused, no line
// appended by one is lost to the other's rewrite, and every record is filed.
TEST(PutLock, TwoProcessesWritingAtOnce) {
  ScratchDir d;
  const int per_child = 60;
  // Older records make each rewrite take long enough for the other
  // writer's appends to fall inside it, were it not for the lock.
  const int old_records = 3000;
  {
    std::string lines;
    for (int i = 1; i <= old_records; ++i)
      lines +=
          std::to_string(i) + "|2026-01-01T00:00:00Z|old|old value " + std::to_string(i) + "\n";
    ASSERT_TRUE(write_file(d.file("store"), lines));
    ASSERT_TRUE(write_file(d.file("next_id"), std::to_string(old_records + 1) + "\n"));
    IndexHandle first{};  // the index exists before the writers start
    ASSERT_EQ(0, oru_open(&first, d.path()));
    oru_close(&first);
  }
  auto writer = [&](const char *tag, bool rewrite) {
    // Runs in the child process, which opens its own handle. The distinct results 1, 2 and 3 show
    // in the parent's wait whether the open, a put or an update failed.
    return [&, tag, rewrite](Child &self) {
      IndexHandle x{};
      if (oru_open(&x, d.path()) != 0) return 1;
      self.notify();
      for (int i = 0; i < per_child; ++i) {
        std::string v = std::string(tag) + std::to_string(i);
        long id = oru_put(&x, "shared", v.c_str());
        if (id <= 0) return 2;
        // The key "extra" is new to the record, so its line grows and the whole store is
        // rewritten.
        if (rewrite && oru_update(&x, id, "extra") != 0) return 3;
      }
      oru_close(&x);
      return 0;
    };
  };
  Child a(writer("a", false));
  Child b(writer("b", true));
  EXPECT_EQ(0, a.wait());
  EXPECT_EQ(0, b.wait());

  IndexHandle h{};
  ASSERT_EQ(0, oru_open(&h, d.path()));
  // 3000 old records and 60 from each writer use ids 1 to 3120, so the next is 3121. A higher
  // number would mean skipped ids.
  EXPECT_EQ(old_records + 2 * per_child + 1, h.next_id);
  std::set<long> ids;
  std::set<std::string> vals;
  std::string store = read_file(d.file("store"));
  size_t pos = 0;
  while (pos < store.size()) {
    size_t nl = store.find('\n', pos);
    std::string line = store.substr(pos, nl - pos);
    // stol stops at the first "|", which leaves the id. The values contain no "|", so the text
    // after the last one is the whole value.
    ids.insert(std::stol(line));
    vals.insert(line.substr(line.rfind('|') + 1));
    pos = nl + 1;
  }
  // Ids and values are counted apart: a reused id makes the first set too small, a lost line makes
  // both too small.
  EXPECT_EQ((size_t)old_records + 2 * per_child, ids.size());
  EXPECT_EQ((size_t)old_records + 2 * per_child, vals.size());
  std::vector<long> listed;
  const char *keys[] = {"shared"};
  EXPECT_EQ(0, oru_get(&h, keys, 1, 0, EngineTest::collect_id, &listed));
  EXPECT_EQ((size_t)2 * per_child, listed.size());
  // The two writers' ids may interleave in any way, but the list must still be in rising order.
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
  listed.clear();
  const char *extra[] = {"extra"};
  EXPECT_EQ(0, oru_get(&h, extra, 1, 0, EngineTest::collect_id, &listed));
  EXPECT_EQ((size_t)per_child, listed.size());
  oru_close(&h);
}

}  // namespace
