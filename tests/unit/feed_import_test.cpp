// The import engine: record lines in batches, legacy and key-value lines,
// later record types, documents through the name map, and every bad line
// reported and counted without stopping the run.
#include <memory>
#include <algorithm>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "upkeep/check.h"
#include "engine/doc.h"
#include "feed/exchange.h"
#include "feed/feed.h"
#include "merge_feed_util.h"
#include "store/post.h"

using mf::hash;
using mf::ts;
using oru_test::LogCapture;

namespace {

class Import : public mf::IndexTest {
 protected:
  LogCapture log;

  long run(const std::string &stream, long *skipped = nullptr) {
    long sk = 0;
    long n = ix.import(stream, &sk);
    if (skipped) *skipped = sk;
    return n;
  }
  bool has(const std::string &text) { return log.text().find(text) != std::string::npos; }
};

// ---- line splitters ------------------------------------------------------------

TEST(ImportSplit, KeyValueLines) {
  struct Case {
    const char *line;
    int ok;
    const char *keys, *value;
  } cases[] = {
      {"work home -v call Ann", 1, "work home", "call Ann"},
      {"-v only a value", 1, "", "only a value"},
      {"  a \t --value x -v y", 1, "a", "x -v y"},
      {"a\t-v  two spaces", 1, "a", " two spaces"},
      {"k -v ", 1, "k", ""},
      {"k x-v y", 0, nullptr, nullptr},
      {"ends with -v", 0, nullptr, nullptr},
      {"k --valuex", 0, nullptr, nullptr},
      {"", 0, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    std::string buf = c.line;
    char *k = nullptr, *v = nullptr;
    ASSERT_EQ(parse_kv_line(buf.data(), &k, &v), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_STREQ(k, c.keys) << c.line;
    EXPECT_STREQ(v, c.value) << c.line;
  }
}

TEST(ImportSplit, LegacyLines) {
  struct Case {
    const char *line;
    const char *keys, *value;
    int kept;
  } cases[] = {
      {"work|call Ann", "work", "call Ann", 0},
      {"work|a|b", "work", "a|b", 0},
      {"17|work home|call|Ann", "17 work home", "call|Ann", 1},
      {"17|value only", "17", "value only", 0},
      {"|v", "", "v", 0},
      {"1x|k|v", "1x", "k|v", 0},
      {"|k|v", "", "k|v", 0},
  };
  for (const Case &c : cases) {
    std::string buf = c.line;
    char *k = nullptr, *v = nullptr;
    int kept = -1;
    feed_old_line(buf.data(), &k, &v, &kept);
    EXPECT_STREQ(k, c.keys) << c.line;
    EXPECT_STREQ(v, c.value) << c.line;
    EXPECT_EQ(kept, c.kept) << c.line;
  }
}

// ---- record lines ----------------------------------------------------------------

TEST_F(Import, SecondImportOfTheSameStreamCreatesNothing) {
  std::string s = "A|" + t(9, 0) + "|a b|one\nA|" + t(9, 1) + "|b|two\nA||c|three\n";
  EXPECT_EQ(run(s), 3);
  std::string store = ix.read("store");
  EXPECT_EQ(run(s), 3);  // found in place, counted, nothing new written
  EXPECT_EQ(ix.read("store"), store);
  EXPECT_EQ(ix.under("b"), (std::vector<std::string>{"one", "two"}));
  // The line time travels; an empty one becomes the time of the import.
  EXPECT_NE(store.find("|" + t(9, 0) + "|a b|one\n"), std::string::npos);
  EXPECT_NE(store.find("|" + t(10, 0) + "|c|three\n"), std::string::npos);
}

// Every file of the index (path -> bytes and modification time).
std::map<std::string, std::pair<std::string, long long>> snapshot(const std::string &dir) {
  std::map<std::string, std::pair<std::string, long long>> out;
  for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    out[e.path().string()] = {
        oru_test::read_file(e.path().string()),
        static_cast<long long>(e.last_write_time().time_since_epoch().count())};
  }
  return out;
}

TEST_F(Import, LinesAlreadyHereChangeNoFileAndLostListEntriesAreFiledAgain) {
  std::string s;
  for (int i = 0; i < 300; i++)
    s += "A|" + t(9, i / 60, i % 60) + "|k" + std::to_string(i % 7) + " all|v" + std::to_string(i) +
         "\n";
  ASSERT_EQ(run(s), 300);
  ASSERT_EQ(run(s), 300);  // the record of the last exchange now says that nothing changed
  ASSERT_GT(put("extra", "here only"), 0);
  // A key taken off here after the stream's attach stays off; a record deleted here stays
  // deleted.
  ASSERT_EQ(oru_update(h, 3, "-all"), 0);
  ASSERT_EQ(oru_del(h, 4), 0);
  const auto before = snapshot(ix.dir());
  ASSERT_EQ(run(s), 300);
  const auto after = snapshot(ix.dir());
  for (const auto &[path, was] : before) {
    auto it = after.find(path);
    EXPECT_TRUE(it != after.end() && it->second == was) << path << " changed";
  }
  EXPECT_EQ(before.size(), after.size()) << "no file made or removed";
  EXPECT_EQ(ix.ids("all").size(), 298u);

  // A list that lost an entry (a power cut before it was forced) is mended by the import.
  char path[4096];
  ASSERT_EQ(post_path(ix.dir().c_str(), "k1", 0, path, sizeof path), 0);
  const std::string list = path;
  std::string ids = oru_test::read_file(list);
  ASSERT_EQ(ids.substr(0, 2), "2\n");
  ASSERT_TRUE(oru_test::write_file(list, ids.substr(2)));
  ASSERT_EQ(run(s), 300);
  EXPECT_EQ(oru_test::read_file(list), ids);
}

TEST_F(Import, BundleMarkIsDropped) {
  EXPECT_EQ(run("\x01"
                "A|" +
                t(9, 0) + "|k|v\n"),
            1);
  EXPECT_EQ(ix.under("k"), std::vector<std::string>{"v"});
  EXPECT_EQ(run("\x01"), 0);
  EXPECT_EQ(run(""), 0);
}

TEST_F(Import, ThreeHundredRecordsInTwoBatches) {
  std::string s;
  for (int i = 0; i < 300; i++) s += "A|" + t(9, 0) + "|k|value " + std::to_string(i) + "\n";
  EXPECT_EQ(run(s), 300);
  EXPECT_EQ(ix.ids("k").size(), 300u);
  EXPECT_EQ(ix.find("value 299"), 300);
}

TEST_F(Import, HistoryBatchesPastTheirLimitAreAllApplied) {
  // 260 deletes fill one delete batch and start another; 40 attachments do
  // the same with theirs. None may be lost at a batch boundary.
  std::string s;
  for (int i = 0; i < 300; i++) s += "A|" + t(9, 0) + "|k|v" + std::to_string(i) + "\n";
  for (int i = 0; i < 260; i++) s += "D|" + t(9, 5) + "|" + hash("v" + std::to_string(i)) + "\n";
  for (int i = 0; i < 40; i++)
    s += "T|" + t(9, 5) + "|" + hash("v299") + "|t" + std::to_string(i) + "\n";
  // Most of the index goes: past the mass-delete brake only when told to.
  exchange_begin(true);
  EXPECT_EQ(run(s), 300);
  exchange_end(nullptr);
  EXPECT_EQ(ix.ids("k").size(), 40u);
  for (long id : {1L, 256L, 257L, 260L}) EXPECT_TRUE(ix.dead(id)) << id;
  EXPECT_FALSE(ix.dead(261));
  for (int i = 0; i < 40; i++)
    EXPECT_EQ(ix.under("t" + std::to_string(i)), std::vector<std::string>{"v299"}) << i;
}

TEST_F(Import, RepeatedValueInOneBatchIsOneRecord) {
  EXPECT_EQ(run("A|" + t(9, 0) + "|a|same\nA|" + t(9, 0) + "|b|same\n"), 2);
  long id = ix.find("same");
  EXPECT_EQ(ix.ids("a"), std::vector<long>{id});
  EXPECT_EQ(ix.ids("b"), std::vector<long>{id});
  EXPECT_EQ(h->next_id, 2);
}

TEST_F(Import, BadRecordLinesAreReportedAndCounted) {
  std::string long_key(256, 'k');
  long skipped = 0;
  std::string s =
      "A|yesterday|k|v1\n"
      "A|" +
      t(9, 0) + "|" + long_key + "|v2\n" + long_key +
      " -v v3\n"
      "no marker at all\n"
      "ends with -v\n"
      "Q|" +
      t(9, 0) +
      "|something new\n"
      "A|" +
      t(9, 0) + "|ok|fine\n";
  EXPECT_EQ(run(s, &skipped), 1);
  EXPECT_EQ(skipped, 6);
  EXPECT_TRUE(has("import: not a timestamp, line skipped: yesterday\n"));
  EXPECT_TRUE(has("import: skipped (key too long: 256 bytes, the limit is 255: " +
                  std::string(40, 'k') + "): v2\n"));
  EXPECT_TRUE(has("import: skipped (key too long: 256 bytes, the limit is 255: " +
                  std::string(40, 'k') + "): v3\n"));
  EXPECT_TRUE(has("import: no -v, skipped: no marker at all\n"));
  EXPECT_TRUE(has("import: no -v, skipped: ends with -v\n"));
  EXPECT_TRUE(has("import: unknown 'Q|' record, skipped (from a newer oru?): Q|" + t(9, 0) +
                  "|something new\n"));
  EXPECT_EQ(ix.under("ok"), std::vector<std::string>{"fine"});
}

TEST_F(Import, OverlongLineIsSkippedWhole) {
  long skipped = 0;
  std::string s =
      "A|" + t(9, 0) + "|k|" + std::string(70000, 'x') + "\nA|" + t(9, 0) + "|k|after\n";
  EXPECT_EQ(run(s, &skipped), 1);
  EXPECT_EQ(skipped, 1);
  EXPECT_TRUE(has("import: line longer than 65535 bytes, skipped whole\n"));
  EXPECT_EQ(ix.under("k"), std::vector<std::string>{"after"});
}

TEST_F(Import, LineOfExactlyTheLimitIsReadOneByteMoreIsNot) {
  // 65535 bytes with the LF is the longest line; a comment shows it was read
  // without anything stored.
  struct Case {
    size_t with_lf;
    long skipped;
  } cases[] = {{65535, 0}, {65536, 1}};
  for (const Case &c : cases) {
    log.clear();
    long skipped = 0;
    std::string s = "#" + std::string(c.with_lf - 2, 'x') + "\nA|" + t(9, 0) + "|k|v\n";
    EXPECT_EQ(run(s, &skipped), 1) << c.with_lf;
    EXPECT_EQ(skipped, c.skipped) << c.with_lf;
    EXPECT_EQ(has("line longer than"), c.skipped == 1) << c.with_lf;
  }
}

TEST_F(Import, KeyValueAndLegacyLines) {
  std::string s =
      "# a comment\n\n"
      "a b -v x -v y\n"
      "--value bare\n"
      "42|old|legacy value\n"
      "Q|word\n";
  EXPECT_EQ(run(s), 4);
  EXPECT_EQ(ix.under("a"), std::vector<std::string>{"x -v y"});
  EXPECT_EQ(ix.under("b"), std::vector<std::string>{"x -v y"});
  EXPECT_NE(ix.find("bare"), 0);
  EXPECT_EQ(ix.under("42"), std::vector<std::string>{"legacy value"});
  EXPECT_EQ(ix.under("old"), std::vector<std::string>{"legacy value"});
  EXPECT_EQ(ix.under("q"), std::vector<std::string>{"word"});
  EXPECT_TRUE(
      has("import: reading pre-v2 '|' lines. The current format is\n"
          "        KEY... -v VALUE  (see `oru --help`).\n"));
  EXPECT_TRUE(has("import: kept leading field as a key (was it an id?): 42 old\n"));
  // The notice comes once per run.
  EXPECT_EQ(log.text().find("pre-v2"), log.text().rfind("pre-v2"));
}

TEST_F(Import, FolderBundleIsRefusedOnlyBeforeAnythingIsImported) {
  EXPECT_EQ(run("ORUB\x01junk\nA|" + t(9, 0) + "|k|v\n"), -1);
  EXPECT_TRUE(
      has("import: this is a sync bundle, not an export stream.\n"
          "        use: oru --sync-folder DIR\n"));
  EXPECT_FALSE(oru_test::file_exists(ix.file("store")));

  log.clear();
  long skipped = 0;
  EXPECT_EQ(run("A|" + t(9, 0) + "|k|v\nORUB later\n", &skipped), 1);
  EXPECT_EQ(skipped, 1);
  EXPECT_TRUE(has("import: no -v, skipped: ORUB later\n"));
}

TEST_F(Import, PendingCLineGivesTheKeysTheLineTime) {
  // Key "b" was removed here at 10:30; the peer's record says it survived
  // until 11:00 but its keys date from its line at 10:00.
  struct Case {
    const char *name;
    std::string prefix;
    bool b_filed;
  } cases[] = {
      {"no C", "", true},
      {"matching C", "C|" + t(10, 0) + "|" + hash("v") + "\n", false},
      {"C for another value", "C|" + t(10, 0) + "|" + hash("w") + "\n", true},
      {"C used up by an earlier A",
       "C|" + t(10, 0) + "|" + hash("other") + "\nA|" + t(10, 0) + "|z|other\n", true},
      {"C cleared by an A of another value",
       "C|" + t(10, 0) + "|" + hash("v") + "\nA|" + t(10, 0) + "|z|other\n", true},
  };
  for (const Case &c : cases) {
    mf::Index fresh;
    ASSERT_TRUE(fresh.ok());
    at(10, 0);
    long id = oru_put(fresh.h(), "a b", "v");
    at(10, 30);
    ASSERT_EQ(oru_update(fresh.h(), id, "-b"), 0);
    at(12, 0);
    fresh.import(c.prefix + "A|" + t(11, 0) + "|a b|v\n");
    EXPECT_EQ(fresh.ids("b").size(), c.b_filed ? 1u : 0u) << c.name;
  }
}

TEST_F(Import, RecordEditedHereArrivesInItsEditedForm) {
  long id = oru_put(h, "k", "draft");
  at(11, 0);
  ASSERT_EQ(oru_set_value(h, id, "draft", "final"), 0);
  // The peer still has the draft from 10:30, before the edit.
  EXPECT_EQ(run("A|" + t(10, 30) + "|k peer|draft\n"), 1);
  EXPECT_EQ(ix.find("draft"), 0);
  EXPECT_EQ(ix.under("peer"), std::vector<std::string>{"final"});
  // A draft stamped after the edit is a record of its own.
  EXPECT_EQ(run("A|" + t(11, 30) + "|k|draft\n"), 1);
  EXPECT_NE(ix.find("draft"), 0);
}

TEST_F(Import, HistoryLinesSeeTheRecordsBeforeThem) {
  // Each history line must flush the pending records first, or it would
  // look for a record that is still in the batch; the record after it
  // flushes the history batches.
  std::string a = "A|" + t(9, 0) + "|k|v\n";
  std::string after = "A|" + t(9, 0) + "|z|tail\n";
  std::string hv = hash("v");
  struct Case {
    const char *name;
    std::string line;
    std::vector<std::string> under_k, under_extra, values;
    bool dead;
  } cases[] = {
      {"D", "D|" + t(9, 5) + "|" + hv + "\n", {}, {}, {"v"}, true},
      {"T", "T|" + t(9, 5) + "|" + hv + "|extra\n", {"v"}, {"v"}, {"v"}, false},
      {"K", "K|" + t(9, 5) + "|" + hv + "|k\n", {}, {}, {"v"}, false},
      {"M", "M|" + t(9, 5) + "|" + hv + "|v too\n", {"v"}, {}, {"v", "v too"}, false},
      {"E", "E|" + t(9, 5) + "|" + hv + "|w\n", {"w"}, {}, {"w"}, false},
  };
  for (const Case &c : cases) {
    mf::Index fresh;
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(fresh.import(a + c.line + after), 2) << c.name;
    long id = 1;
    EXPECT_EQ(fresh.under("k"), c.under_k) << c.name;
    EXPECT_EQ(fresh.under("extra"), c.under_extra) << c.name;
    EXPECT_EQ(fresh.values(id), c.values) << c.name;
    EXPECT_EQ(fresh.dead(id), c.dead) << c.name;
  }
}

TEST_F(Import, FailingTempFileDegradesToOneRecordAtATime) {
  oru_test::FaultGuard faults;
  faults->fail_write = 2;  // the second record's spool line
  long skipped = 0;
  std::string s;
  for (const char *v : {"one", "two", "three"}) s += "A|" + t(9, 0) + "|k|" + v + "\n";
  EXPECT_EQ(run(s, &skipped), 3);
  EXPECT_EQ(skipped, 0);
  EXPECT_TRUE(has("import: the temp file failed, the rest goes one record at a time\n"));
  EXPECT_EQ(ix.under("k"), (std::vector<std::string>{"one", "three", "two"}));
}

// ---- documents -------------------------------------------------------------------

TEST_F(Import, DocumentIsPlacedAndReferencesFollowItsLocalName) {
  ASSERT_EQ(plat_mkdir(ix.file("blobs").c_str()), 0);
  ASSERT_TRUE(oru_test::write_file(ix.file("blobs/n.txt"), "mine"));
  std::string s =
      "B|blobs/n.txt|6\ntheirs"
      "B|blobs/fresh.txt|3\nabc"
      "A|" +
      t(9, 0) +
      "|k|blobs/n.txt\n"
      "A|" +
      t(9, 0) +
      "|s|oruc:@blobs/n.txt\n"
      "A|" +
      t(9, 0) + "|f|blobs/fresh.txt\n";
  oru_blobmap map{};
  long skipped = 0;
  EXPECT_EQ(ix.import(s, &skipped, &map), 3);
  EXPECT_EQ(skipped, 0);
  EXPECT_EQ(oru_test::read_file(ix.file("blobs/n.txt")), "mine");
  EXPECT_EQ(oru_test::read_file(ix.file("blobs/fresh.txt")), "abc");
  const char *local = oru_blobmap_get(&map, "blobs/n.txt");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(oru_test::read_file(ix.file(local)), "theirs");
  EXPECT_EQ(ix.under("k"), std::vector<std::string>{local});
  EXPECT_EQ(ix.under("s"), std::vector<std::string>{std::string("oruc:@") + local});
  EXPECT_EQ(ix.under("f"), std::vector<std::string>{"blobs/fresh.txt"});
  oru_blobmap_free(&map);
  for (const auto &name : oru_test::list_dir(ix.file("blobs")))
    EXPECT_EQ(name.find(".incoming"), std::string::npos);
}

TEST_F(Import, DocumentLinesCannotLeaveBlobsAndKeepTheStreamInStep) {
  std::string s =
      "B|blobs/../escape|5\nAAAAA"
      "B|../../escape|5\nBBBBB"
      "B|blobs/sub/x|5\nCCCCC"
      "B|blobs/.incoming-1.tmp|5\nDDDDD"
      "B|blobs/ok|x5\n"
      "B|blobs/neg|-3\n"
      "A|" +
      t(9, 0) + "|k|after\n";
  long skipped = 0;
  EXPECT_EQ(run(s, &skipped), 1);
  EXPECT_EQ(skipped, 0);  // document failures are reported, not counted
  EXPECT_TRUE(has("import: could not store blobs/../escape\n"));
  EXPECT_TRUE(has("import: could not store ../../escape\n"));
  EXPECT_TRUE(has("import: could not store blobs/sub/x\n"));
  EXPECT_TRUE(has("import: could not store blobs/.incoming-1.tmp\n"));
  EXPECT_FALSE(oru_test::file_exists(ix.file("escape")));
  EXPECT_FALSE(oru_test::file_exists(ix.dir() + "/../escape"));
  EXPECT_EQ(ix.under("k"), std::vector<std::string>{"after"});
  for (const auto &name : oru_test::list_dir(ix.file("blobs")))
    EXPECT_EQ(name.find(".incoming"), std::string::npos) << name;
}

TEST_F(Import, ValueOfADocumentThatCouldNotBeStoredIsNotApplied) {
  // The document's file cannot be written: its record must not come in pointing at nothing.
  std::string s =
      "B|blobs/n.txt|3\nabc"
      "A|" +
      t(9, 0) +
      "|k|blobs/n.txt\n"
      "A|" +
      t(9, 1) + "|k|plain\n";
  long skipped = 0;
  oru_test::FaultGuard faults;
  faults->fail_write = 1;
  EXPECT_EQ(run(s, &skipped), 1);
  EXPECT_EQ(skipped, 1);
  EXPECT_TRUE(has("import: could not store blobs/n.txt\n"));
  EXPECT_EQ(ix.under("k"), std::vector<std::string>{"plain"});
}

TEST_F(Import, FailedOpensAreCountedAndMakeNoSecondRecord) {
  std::string s = "A|" + t(9, 0) +
                  "|k j|held\n"
                  "A|" +
                  t(9, 1) +
                  "|k|fresh\n"
                  "M|" +
                  t(9, 2) + "|" + hash("held") + "|held too\n";
  auto fresh_index = [] {
    auto x = std::make_unique<mf::Index>();
    EXPECT_EQ(oru_put(x->h(), "k", "held"), 1);
    return x;
  };
  long opens = 0;
  {
    auto x = fresh_index();
    oru_test::FaultGuard faults;
    EXPECT_EQ(x->import(s), 2);
    opens = faults->opens;
  }
  for (long n = 1; n <= opens; n++) {
    SCOPED_TRACE("open " + std::to_string(n) + " fails");
    auto x = fresh_index();
    long skipped = 0;
    {
      oru_test::FaultGuard faults;
      faults->fail_open = n;
      (void)x->import(s, &skipped);
    }
    // Reopening files a record whose filing was cut short (reported, not skipped).
    oru_close(x->h());
    ASSERT_EQ(oru_open(x->h(), x->dir().c_str()), 0);
    auto under = x->under("k");
    EXPECT_EQ(std::count(under.begin(), under.end(), "held"), 1);  // never a second record
    auto held = x->values(1);
    bool all = std::count(under.begin(), under.end(), "fresh") == 1 &&
               std::count(held.begin(), held.end(), "held too") == 1;
    EXPECT_TRUE(all || skipped > 0) << "a failure reported as success";
  }
}

TEST_F(Import, DocumentCutShortIsDropped) {
  EXPECT_EQ(run("A|" + t(9, 0) + "|k|v\nB|blobs/short.txt|100\nonly a few bytes"), 1);
  EXPECT_TRUE(has("import: could not store blobs/short.txt\n"));
  EXPECT_FALSE(oru_test::file_exists(ix.file("blobs/short.txt")));
  EXPECT_EQ(oru_test::list_dir(ix.file("blobs")), std::vector<std::string>{});
}

// ---- new records put together ------------------------------------------------------

// Every file under dir (relative name -> bytes).
std::map<std::string, std::string> files_of(const std::string &dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (const auto &e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file())
      out[fs::relative(e.path(), dir).string()] = oru_test::read_file(e.path().string());
  return out;
}

std::vector<std::string> checker(const std::string &dir) {
  std::vector<std::string> out;
  (void)oru_check(
      dir.c_str(),
      [](const char *p, void *u) { static_cast<std::vector<std::string> *>(u)->push_back(p); },
      &out);
  return out;
}

// Path of a key's posting list.
std::string list_path(IndexHandle *h, const char *key) {
  char buf[4096];
  return post_path(h->path, key, 0, buf, sizeof buf) == 0 ? buf : "";
}

struct Grouping {
  explicit Grouping(bool on) : was(feed_import_grouping) { feed_import_grouping = on; }
  ~Grouping() { feed_import_grouping = was; }
  bool was;
};

// The batched way (key-value lines joining the record batches) and one put per record leave the
// same bytes in every file, the same counts and the same messages. The clock stands still, so
// times written "now" agree too.
TEST_F(Import, NewRecordsPutTogetherLeaveTheSameFilesAsOnePutEach) {
  std::string big;  // more than one batch, keys shared across records and batches
  for (int i = 0; i < 600; i++)
    big += "A|" + t(9, i % 60) + "|k" + std::to_string(i % 7) + " all w" + std::to_string(i % 300) +
           "|big " + std::to_string(i) + "\n";
  std::string d_old = "D|" + t(9, 30) + "|" + hash("gone") + "\n";
  struct Case {
    const char *name;
    std::function<void(IndexHandle *)> before;
    std::string stream;
  } cases[] = {
      {"new records only", nullptr,
       "A|" + t(9, 0) + "|a b|one\nA|" + t(9, 1) + "|b c|two\nA||c|three\nA||a a a|four\n"},
      {"more than one batch", nullptr, big},
      {"repeats inside a batch", nullptr,
       "A|" + t(9, 0) + "|a|same\nA|" + t(9, 0) + "|b|other\nA|" + t(9, 2) +
           "|c|same\nA||d|other\nA||e|third\n"},
      {"existing values with new keys",
       [](IndexHandle *h) {
         ASSERT_GT(oru_put(h, "old", "was here"), 0);
         ASSERT_GT(oru_put(h, "old", "also here"), 0);
       },
       "A|" + t(9, 0) + "|fresh|new one\nA|" + t(9, 0) + "|more|was here\nA|" + t(9, 0) +
           "|fresh|new two\nA|" + t(9, 0) + "|old more|also here\nA||fresh|new three\n"},
      {"deletes and a deleted value imported again",
       [](IndexHandle *h) {
         ASSERT_GT(oru_put(h, "x", "gone"), 0);
         ASSERT_GT(oru_put(h, "x", "kept"), 0);
         ASSERT_GT(oru_put(h, "x", "gone too"), 0);
       },
       "A|" + t(9, 0) + "|y|before\n" + d_old + "D|" + t(9, 30) + "|" + hash("gone too") + "\nA|" +
           t(9, 0) + "|y|after\nA|" + t(9, 10) + "|y|gone\nA|" + t(9, 40) + "|y z|gone too\nA|" +
           t(9, 50) + "|y|last\n"},
      {"a deleted value imported as a new record",
       [](IndexHandle *h) {
         ASSERT_GT(oru_put(h, "x", "lost"), 0);
         ASSERT_EQ(oru_del(h, 1), 0);
       },
       "A|" + t(9, 0) + "|y|first\nA|" + t(11, 0) + "|y|lost\nA|" + t(9, 0) + "|y|next\n"},
      {"timeless lines whose keys look like a time", nullptr,
       "A||" + t(8, 0) + "|looks timed\nA||" + t(8, 0) + " k|looks timed too\nA|" + t(9, 0) + "|" +
           t(8, 0) + "|timed\nA|||no keys\n"},
      {"marker keys", nullptr,
       "A|" + t(9, 0) + "|a -b|one\nA|" + t(9, 0) + "|-a b|two\nA||- -|three\n"},
      {"attach times, history and lines of other kinds between records", nullptr,
       "A|" + t(9, 0) + "|a|one\nC|" + t(9, 20) + "|" + hash("two") + "\nA|" + t(9, 1) +
           "|a b|two\nT|" + t(9, 30) + "|" + hash("one") + "|t\nA|" + t(9, 2) +
           "|a|three\nplain -v legacy value\nA|" + t(9, 3) + "|a|four\n"},
      {"a list holding a new record's id already (filed by a writer that crashed)",
       [](IndexHandle *h) {
         ASSERT_GT(oru_put(h, "k", "first"), 0);
         std::string p = list_path(h, "k");
         ASSERT_TRUE(oru_test::write_file(p, "1\n3\n"));
       },
       "A|" + t(9, 0) + "|k|a\nA|" + t(9, 0) + "|k j|b\n"},
      {"key-value and legacy lines among records and history",
       [](IndexHandle *h) {
         ASSERT_GT(oru_put(h, "old", "was here"), 0);
         ASSERT_GT(oru_put(h, "x", "gone"), 0);
         ASSERT_EQ(oru_del(h, 2), 0);
       },
       "a b -v plain one\nA|" + t(9, 0) + "|a|stream one\nb -v was here\nc -v plain one\n" +
           "# a comment\n\nC|" + t(9, 20) + "|" + hash("stream two") + "\nd -v gone\n" + "A|" +
           t(9, 1) + "|e|stream two\nk|a|b -v keys with a bar\n" + std::string(300, 'k') +
           " -v key too long\n-v no keys\nlegacy|old line\n12|kept|as a key\nX|" + t(9, 2) +
           "|from a newer oru\nno marker\nD|" + t(9, 30) + "|" + hash("plain one") +
           "\nf -v after the delete\nT|" + t(9, 40) + "|" + hash("stream one") + "|t\ng -v last\n" +
           [] {
             std::string many;  // more than a batch of them in a row
             for (int i = 0; i < 300; i++)
               many += "k" + std::to_string(i % 5) + " -v line " + std::to_string(i) + "\n";
             return many;
           }()},
      {"no usable off, and a note left by a crash",
       [](IndexHandle *h) {
         ASSERT_GT(oru_put(h, "k", "first"), 0);
         ASSERT_GT(oru_put(h, "k", "second"), 0);
         ASSERT_EQ(plat_remove((std::string(h->path) + "/off").c_str()), 0);
         ASSERT_TRUE(oru_test::write_file(std::string(h->path) + "/filing", "2\n"));
       },
       "A|" + t(9, 0) + "|k|a\nA|" + t(9, 0) + "|k j|b\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> files[2];
    long result[2], skipped[2];
    std::string messages[2];
    for (int pass = 0; pass < 2; pass++) {
      mf::Index one;
      ASSERT_TRUE(one.ok());
      if (c.before) c.before(one.h());
      log.clear();
      Grouping g(pass == 0);
      skipped[pass] = 0;
      result[pass] = one.import(c.stream, &skipped[pass]);
      messages[pass] = log.text();
      EXPECT_EQ(checker(one.dir()), std::vector<std::string>{}) << "pass " << pass;
      files[pass] = files_of(one.dir());
    }
    EXPECT_EQ(result[0], result[1]);
    EXPECT_EQ(skipped[0], skipped[1]);
    EXPECT_EQ(messages[0], messages[1]);
    ASSERT_EQ(files[0].size(), files[1].size());
    for (const auto &[name, bytes] : files[1]) {
      auto it = files[0].find(name);
      ASSERT_TRUE(it != files[0].end()) << name << " only without grouping";
      EXPECT_EQ(it->second, bytes) << name;
    }
  }
}

// A group's note lists each of its ids on a line; the next open files each from its store line.
// The one-id form of earlier writers is still read; a last line without its line end was cut
// short (the note is forced before the store line it covers), so it names nothing.
TEST_F(Import, GroupNoteIsRepairedRecordByRecord) {
  struct Case {
    const char *note;
    std::vector<long> refiled;
  } cases[] = {
      {"1\n2\n3\n", {1, 2, 3}}, {"2\n", {2}}, {"3", {}}, {"3\n1\n3\n", {1, 3}}, {"", {}},
  };
  const char *own[] = {"a", "b", "c"};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("note \"") + c.note + "\"");
    mf::Index one;
    ASSERT_TRUE(one.ok());
    ASSERT_EQ(one.import("A|" + t(9, 0) + "|k a|one\nA|" + t(9, 0) + "|k b|two\nA|" + t(9, 0) +
                         "|k c|three\n"),
              3);
    // A crash after the store lines and before the lists: none of them was filed.
    for (const char *key : {"k", "a", "b", "c"})
      ASSERT_EQ(plat_remove(list_path(one.h(), key).c_str()), 0);
    ASSERT_TRUE(oru_test::write_file(one.file("filing"), c.note));
    oru_close(one.h());
    ASSERT_EQ(oru_open(one.h(), one.dir().c_str()), 0);
    EXPECT_TRUE(oru_test::noted_for_filing(one.dir()).empty());
    EXPECT_EQ(one.ids("k"), c.refiled);
    for (long id = 1; id <= 3; id++) {
      bool noted = std::find(c.refiled.begin(), c.refiled.end(), id) != c.refiled.end();
      EXPECT_EQ(one.ids(own[id - 1]), noted ? std::vector<long>{id} : std::vector<long>{}) << id;
    }
  }
}

// ---- wrappers ----------------------------------------------------------------------

TEST_F(Import, WrappersReportOrStayQuiet) {
  struct Case {
    std::string stream;
    long result;
    const char *report;
  } cases[] = {
      {"A|" + t(9, 0) + "|k|a\nA|" + t(9, 0) + "|k|b\n", 2,
       "import: 2 new, 0 changed, 0 deleted, 0 keys added, 0 removed, 0 unchanged\n"},
      // "a" is here already: the truth is that nothing changed.
      {"A|" + t(9, 0) + "|k|a\nnonsense\n", 1,
       "import: 0 new, 0 changed, 0 deleted, 0 keys added, 0 removed, 1 unchanged\n"
       "import: 1 line skipped (1 malformed)\n"},
      {"ORUB\n", -1, ""},
  };
  for (const Case &c : cases) {
    FILE *f = mf::stream_of(c.stream);
    ASSERT_NE(f, nullptr);
    log.clear();
    EXPECT_EQ(feed_import_from(h, f), c.result);
    std::string text = log.text();
    EXPECT_EQ(text.substr(text.size() - strlen(c.report)), c.report);
    if (c.result < 0) {
      EXPECT_EQ(text.find(" new, "), std::string::npos);
    }

    rewind(f);
    log.clear();
    long skipped = 0;
    EXPECT_EQ(feed_import_stream(h, f, &skipped), c.result < 0 ? 0 : c.result);
    EXPECT_EQ(log.text().find(" new, "), std::string::npos);
    fclose(f);
  }
}

}  // namespace

// ---- lines an exchange found applied -------------------------------------------------------

namespace {

// "YYYY-MM-DDTHH:MM:SSZ" of seconds since 1970.
std::string utc_text(long long t) {
  struct tm tm {};
  if (plat_gmtime(t, &tm) != 0) return "";
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

// One exchange applies many bundles that carry the same lines: a line found applied is passed
// over in the next one without a lookup, but only while the index is as it was found. Whatever
// changed it since (here, through another process too), the line is weighed again as it would
// have been without the shortcut.
TEST_F(Import, AnExchangeWeighsARememberedLineAgainOnceTheIndexChanged) {
  const long long now = oru_test::utc(2026, 6, 1, 12);
  oru_test::FixedClock clock(now);
  // An hour ahead of this device: the lines win over anything done here now. Enough of them
  // that the store is looked up through its value index.
  const std::string later = utc_text(now + 3600);
  std::string s;
  for (int i = 0; i < 2000; i++)
    s += "A|" + later + "|k" + std::to_string(i % 50) + " all|a note of some length " +
         std::to_string(i) + "\n";
  ASSERT_EQ(run(s), 2000);
  // Each case changes a record of its own.
  long ids[4];
  for (int k = 0; k < 4; k++) {
    ids[k] = ix.find("a note of some length " + std::to_string(7 + k));
    ASSERT_GT(ids[k], 0);
  }
  auto filed = [&](long id) {
    std::vector<long> all = ix.ids("all");
    return std::find(all.begin(), all.end(), id) != all.end();
  };
  struct Case {
    const char *what;
    std::function<void(long id)> change;
    std::function<bool(long id)> weighed_again;
  } cases[] = {
      {"nothing changed", [](long) {}, [&](long) { return ix.ids("all").size() == 2000; }},
      {"deleted here", [&](long id) { ASSERT_EQ(0, oru_del(h, id)); },
       [&](long id) { return !ix.dead(id); }},
      {"a key taken off here", [&](long id) { ASSERT_EQ(0, oru_update(h, id, "-all")); },
       [&](long id) { return filed(id); }},
      {"deleted by another process",
       [&](long id) {
         const std::string dir = ix.dir();
         ASSERT_EQ(0, oru_test::run_in_child([&] {
                     IndexHandle other{};
                     if (oru_open(&other, dir.c_str()) != 0) return 1;
                     int r = oru_del(&other, id);
                     oru_close(&other);
                     return r == 0 ? 0 : 2;
                   }));
         ASSERT_TRUE(ix.dead(id));
       },
       [&](long id) { return !ix.dead(id); }},
  };
  for (int k = 0; k < 4; k++) {
    const Case &c = cases[k];
    SCOPED_TRACE(c.what);
    ASSERT_EQ(run(s), 2000);  // whatever an earlier case left
    exchange_begin(false);
    exchange_set_many();
    ASSERT_EQ(run(s), 2000);  // found applied, and remembered
    c.change(ids[k]);
    long opens = 0;
    {
      oru_test::FaultGuard faults;
      ASSERT_EQ(run(s), 2000);
      opens = faults->opens;
    }
    exchange_end(h);
    EXPECT_TRUE(c.weighed_again(ids[k]));
    if (k == 0) {
      // The same run outside the exchange opens every list again.
      oru_test::FaultGuard faults;
      ASSERT_EQ(run(s), 2000);
      EXPECT_LT(opens * 2, faults->opens) << "the remembered lines were not passed over";
    }
  }
  EXPECT_EQ(ix.ids("all").size(), 2000u);
}

// The report of an exchange counts the lines passed over as unchanged, as their puts would.
TEST_F(Import, RememberedLinesCountAsUnchanged) {
  std::string s;
  for (int i = 0; i < 2000; i++)
    s += "A|" + t(9, i / 60 % 60, i % 60) + "|k" + std::to_string(i % 50) +
         "|a note of some length " + std::to_string(i) + "\n";
  ASSERT_EQ(run(s), 2000);
  exchange_begin(false);
  exchange_set_many();
  for (int round = 0; round < 3; round++) {
    FILE *f = mf::stream_of(s);
    ASSERT_NE(f, nullptr);
    ExchangeReport rep;
    long skipped = 0;
    EXPECT_EQ(import_run_report(h, f, nullptr, &skipped, &rep), 2000);
    fclose(f);
    EXPECT_EQ(rep.unchanged, 2000) << "round " << round;
    EXPECT_TRUE(rep.changes.empty());
  }
  exchange_end(h);
}
namespace {

// A stream line (from a peer's bundle, say) that a message quotes: its control bytes are
// escaped and a long one is cut, so nothing in it reaches the terminal as is.
TEST_F(Import, MessagesEscapeAndCutTheTextTheyQuote) {
  const std::string esc = "\x1b]0;owned\x07\x1b[2J";
  const std::string shown = "\\x1b]0;owned\\x07\\x1b[2J";
  const std::string long_key(300, 'k');
  struct Case {
    const char *name;
    std::string line;
    std::string want;  // in the message
  } cases[] = {
      {"newer record type", "QZ|2026-01-01T00:00:00Z|" + esc + "\n", shown},
      {"not a time", "A|" + esc + "|k|v\n", shown},
      {"key too long",
       "A|2026-01-01T00:00:00Z|" + long_key + "|" + esc + std::string(65000, 'v') + "\n", shown},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    long skipped = 0;
    run(c.line, &skipped);
    EXPECT_EQ(1, skipped);
    EXPECT_TRUE(has(c.want)) << log.text().substr(0, 300);
    for (char ch : log.text())
      EXPECT_FALSE(ch == '\x1b' || ch == '\x07') << "a raw control byte in the message";
    EXPECT_LT(log.text().size(), 1000u) << "a message as long as the line";
  }
}

}  // namespace

namespace {

// A line of a type this build knows that lacks fields is damaged, and says so; only an unknown
// tag is taken for a newer version's record.
TEST_F(Import, ALineWithFieldsMissingIsNotTakenForANewerType) {
  struct Case {
    const char *line;
    const char *want;
  } cases[] = {
      {"A|2026-01-01T00:00:00Z|k\n", "line 1: a 'A|' record with fields missing"},
      {"K|2026-01-01T00:00:00Z|k\n", "line 1: a 'K|' record with fields missing"},
      {"D|2026-01-01T00:00:00Z\n", "line 1: a 'D|' record with fields missing"},
      {"QZ|2026-01-01T00:00:00Z|x|y\n", "from a newer oru?"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    log.clear();
    long skipped = 0;
    run(c.line, &skipped);
    EXPECT_EQ(1, skipped);
    EXPECT_TRUE(has(c.want)) << log.text();
    if (c.line[1] == '|') {
      EXPECT_FALSE(has("newer")) << log.text();
    }
  }
}

}  // namespace
