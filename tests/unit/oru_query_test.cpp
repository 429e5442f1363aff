// Queries: key queries and paging, the merge, records by id, keys and tags,
// the timeline (with and without "off") and the dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine_fixture.h"
#include "store/post.h"

using namespace oru_test;

namespace {

using Ids = std::vector<long>;

// Records 1 (a b), 2 (b), 3 (a).
class Query : public EngineTest {
 protected:
  // The tests hard-code the ids 1, 2 and 3, so a put that hands out another id ends here: a fatal
  // failure in SetUp keeps the test body from running. Key a then lists {1, 3} and key b lists {1,
  // 2}.
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(1, put("a b", "one"));
    ASSERT_EQ(2, put("b", "two"));
    ASSERT_EQ(3, put("a", "three"));
  }

  // One page in ascending id order: after is exclusive, so the last id of one page starts the
  // next, and limit 0 lifts the limit. The checks are EXPECT, since ASSERT needs a function that
  // returns void.
  Ids page(std::vector<const char *> keys, bool any, long after, int limit) {
    Ids ids;
    EXPECT_EQ(0,
              oru_get_page(&h, keys.data(), (int)keys.size(), any, after, limit, collect_id, &ids));
    return ids;
  }

  using Tags = std::vector<std::pair<std::string, long>>;
  static int collect_tag(const char *tag, long count, void *user) {
    static_cast<Tags *>(user)->emplace_back(tag, count);
    return 0;
  }
  // The pair after_count and after names the last entry already seen; the defaults list
  // everything. Entries come by falling count, then by name, so both parts are needed to find the
  // place among equal counts.
  Tags tags(long after_count = 0, const char *after = nullptr, int limit = 0) {
    Tags t;
    EXPECT_EQ(0, oru_tags_page(&h, after_count, after, limit, collect_tag, &t));
    return t;
  }
  static int collect_name(const char *name, void *user) {
    static_cast<std::vector<std::string> *>(user)->push_back(name);
    return 0;
  }

  struct Row {
    long id;
    std::string ts, keys, value;
    bool operator==(const Row &o) const {
      return id == o.id && ts == o.ts && keys == o.keys && value == o.value;
    }
  };
  static int collect_row(long id, const char *ts, const char *keys, const char *value, void *user) {
    static_cast<std::vector<Row> *>(user)->push_back(Row{id, ts, keys, value});
    return 0;
  }
  // before is an exclusive id bound with 0 for starting at the newest, count 0 asks for all rows,
  // and from and to are days, both included.
  std::vector<Row> timeline(long before, int count, const char *from = nullptr,
                            const char *to = nullptr) {
    std::vector<Row> rows;
    EXPECT_EQ(0, oru_timeline(&h, before, count, from, to, collect_row, &rows));
    return rows;
  }
  static Ids ids_of(const std::vector<Row> &rows) {
    Ids ids;
    for (const Row &r : rows) ids.push_back(r.id);
    return ids;
  }
};

TEST_F(Query, AllAndAnyHideDeletedRecords) {
  // Lists {1, 3} and {1, 2} share just 1, and their union is {1, 2, 3}. Deleting record 1 empties
  // the first answer and leaves {2, 3} of the second.
  EXPECT_EQ(Ids{1}, get({"a", "b"}));
  EXPECT_EQ((Ids{1, 2, 3}), get({"a", "b"}, true));
  EXPECT_EQ(Ids{1}, get({"A", "B"}));  // keys are matched encoded
  ASSERT_EQ(0, oru_del(&h, 1));
  EXPECT_EQ(Ids{}, get({"a", "b"}));
  EXPECT_EQ((Ids{2, 3}), get({"a", "b"}, true));
}

TEST_F(Query, KeyWithoutList) {
  // A key with no list empties an all-match but adds nothing to an any-match. No keys at all match
  // nothing, not everything.
  EXPECT_EQ(Ids{}, get({"a", "nope"}));
  EXPECT_EQ((Ids{1, 3}), get({"a", "nope"}, true));
  EXPECT_EQ(Ids{}, get({}));
}

TEST_F(Query, Paging) {
  EXPECT_EQ(Ids{2}, page({"a", "b"}, true, 1, 1));
  EXPECT_EQ((Ids{2, 3}), page({"a", "b"}, true, 1, 5));
  EXPECT_EQ((Ids{1, 2, 3}), page({"a", "b"}, true, 2, 0));  // no limit: after is ignored
  // A callback's stop ends the page with 0; a failure passes through.
  auto stop = [](long, void *) { return 7; };
  auto fail = [](long, void *) { return -5; };
  const char *keys[] = {"a"};
  EXPECT_EQ(0, oru_get_page(&h, keys, 1, 0, 0, 2, stop, nullptr));
  EXPECT_EQ(-5, oru_get_page(&h, keys, 1, 0, 0, 2, fail, nullptr));
  // oru_get hands a positive stop value to its caller, where oru_get_page above turned the same 7
  // into 0.
  EXPECT_EQ(7, oru_get(&h, keys, 1, 0, stop, nullptr));
}

TEST_F(Query, MergeOfLists) {
  // Lists {1, 3, 5} and {3, 4, 5} written directly.
  ScratchDir d;
  ASSERT_EQ(0, post_append(d.path(), "x", 1));
  ASSERT_EQ(0, post_append(d.path(), "x", 3));
  ASSERT_EQ(0, post_append(d.path(), "x", 5));
  ASSERT_EQ(0, post_append(d.path(), "y", 3));
  ASSERT_EQ(0, post_append(d.path(), "y", 4));
  ASSERT_EQ(0, post_append(d.path(), "y", 5));
  auto run = [&](int any) {
    PostCursor c[2];
    EXPECT_EQ(0, post_open(d.path(), "x", &c[0]));
    EXPECT_EQ(0, post_open(d.path(), "y", &c[1]));
    Ids ids;
    EXPECT_EQ(0, merge_run(d.path(), c, 2, any, collect_id, &ids));
    post_close(&c[0]);
    post_close(&c[1]);
    return ids;
  };
  EXPECT_EQ((Ids{3, 5}), run(0));
  EXPECT_EQ((Ids{1, 3, 4, 5}), run(1));
  // The tombstone names id 3, which is in both lists, so it must vanish from both kinds of answer.
  // This folder has no store, so the id alone decides.
  ASSERT_TRUE(write_file(d.file("tomb"), "3|2026-01-01T00:00:00Z|0123456789abcdef\n"));
  EXPECT_EQ((Ids{5}), run(0));
  EXPECT_EQ((Ids{1, 4, 5}), run(1));
}

TEST_F(Query, RecordById) {
  // The further value goes to the end of the store, behind record 3's line, so reading record 2
  // must gather lines that are not neighbours.
  ASSERT_EQ(0, oru_add(&h, 2, "two again"));
  EXPECT_EQ((std::vector<std::string>{"two", "two again"}), values(2));
  EXPECT_EQ(std::vector<std::string>{"three"}, values(3));
  EXPECT_EQ(std::vector<std::string>{}, values(99));
  // Without "off" the sequential cursor serves ascending lookups.
  ASSERT_TRUE(std::remove(dir.file("off").c_str()) == 0);
  EXPECT_EQ(std::vector<std::string>{"one"}, values(1));
  EXPECT_EQ(std::vector<std::string>{"three"}, values(3));
  // Going from 3 back to 1 is a step backwards, which a forward cursor can answer only by starting
  // over.
  EXPECT_EQ(std::vector<std::string>{"one"}, values(1));
}

// A listing's reader keeps the files open across records: it answers as oru_record does, with
// further values, a missing or wrong "off" entry, a torn last line and a missing id.
TEST_F(Query, RecordReaderAnswersAsRecordById) {
  ASSERT_EQ(0, oru_add(&h, 2, "two again"));
  ASSERT_EQ(4, put("c", "four"));
  // One reader serves ids 1 to 6 in turn; 5 and 6 were never given out and must yield 0 with no
  // values, not an error.
  auto read_all = [&](OruRecords &rd) {
    std::vector<std::vector<std::string>> out;
    for (long id = 1; id <= 6; id++) {
      std::vector<std::string> v;
      EXPECT_EQ(0, rd.record(id, collect_value, &v));
      out.push_back(v);
    }
    return out;
  };
  auto by_id = [&] {
    std::vector<std::vector<std::string>> out;
    for (long id = 1; id <= 6; id++) out.push_back(values(id));
    return out;
  };
  const std::vector<std::vector<std::string>> want{
      {"one"}, {"two", "two again"}, {"three"}, {"four"}, {}, {}};
  {
    OruRecords rd(&h);
    EXPECT_EQ(want, read_all(rd));
  }
  // An entry that points at another record's line: the line is looked for.
  std::string off = file("off");
  ASSERT_GE(off.size(), 36u);
  // An entry takes 12 bytes, so id n stands at (n - 1) * 12: record 3's at 24, record 1's at 0.
  // These two change places, while record 2's and those from 36 on stay.
  std::string swapped =
      off.substr(24, 12) + off.substr(12, 12) + off.substr(0, 12) + off.substr(36);
  write_file(dir.file("off"), swapped);
  {
    OruRecords rd(&h);
    EXPECT_EQ(want, read_all(rd));
    EXPECT_EQ(by_id(), read_all(rd));
  }
  ASSERT_EQ(0, std::remove(dir.file("off").c_str()));
  {
    OruRecords rd(&h);
    EXPECT_EQ(want, read_all(rd));
  }
  // A last line without its LF was cut short, never acknowledged: no record.
  std::string store = file("store");
  ASSERT_EQ('\n', store.back());
  write_file(dir.file("store"), store.substr(0, store.size() - 1));
  {
    OruRecords rd(&h);
    std::vector<std::vector<std::string>> cut = want;
    cut[3].clear();
    EXPECT_EQ(cut, read_all(rd));
  }
}

TEST_F(Query, TagsHideDeletedRecordsAndPage) {
  EXPECT_EQ((Tags{{"a", 2}, {"b", 2}}), tags());
  ASSERT_EQ(0, oru_del(&h, 1));
  EXPECT_EQ((Tags{{"a", 1}, {"b", 1}}), tags());
  EXPECT_EQ((Tags{{"b", 1}}), tags(1, "a"));
  ASSERT_EQ(4, put("c", "four"));
  ASSERT_EQ(0, oru_update(&h, 4, "b"));
  // Record 4 gains b beside c, so b counts records 2 and 4 and moves ahead of a. The place after
  // (1, a) is then c, no longer b.
  EXPECT_EQ((Tags{{"b", 2}, {"a", 1}, {"c", 1}}), tags());
  EXPECT_EQ((Tags{{"a", 1}}), tags(2, "b", 1));
  EXPECT_EQ((Tags{{"b", 2}}), tags(0, "", 1));
  EXPECT_EQ((Tags{{"c", 1}}), tags(1, "a"));
}

TEST_F(Query, KeysListing) {
  ASSERT_EQ(4, put("Zeta", "z"));
  std::vector<std::string> names;
  EXPECT_EQ(0, oru_keys(&h, collect_name, &names));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "zeta"}), names);
  ASSERT_EQ(0, oru_del(&h, 4));
  names.clear();
  EXPECT_EQ(0, oru_keys(&h, collect_name, &names));
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), names);
}

TEST(QueryEmpty, ListingsOfAnIndexWithoutKeys) {
  ScratchDir d;
  IndexHandle h{};
  ASSERT_EQ(0, oru_open(&h, d.path()));
  int calls = 0;
  auto tag = [](const char *, long, void *u) { return ++*static_cast<int *>(u), 0; };
  auto name = [](const char *, void *u) { return ++*static_cast<int *>(u), 0; };
  EXPECT_EQ(0, oru_tags(&h, tag, &calls));
  EXPECT_EQ(0, oru_keys(&h, name, &calls));
  EXPECT_EQ(0, calls);
  oru_close(&h);
}

TEST_F(Query, TagCountFile) {
  ASSERT_TRUE(write_file(dir.file("list"), "1\n2\nx\n1234567890123456789\n3"));
  ASSERT_EQ(0, oru_del(&h, 2));
  // Without the live check the count is the number of complete lines, 4, whatever they hold,
  // deleted id 2 included.
  EXPECT_EQ(4, tag_count_file(&h, dir.file("list").c_str(), 0));
  // 1 only: 3, without its LF, is an id whose write was cut short.
  EXPECT_EQ(1, tag_count_file(&h, dir.file("list").c_str(), 1));
  EXPECT_EQ(0, tag_count_file(&h, dir.file("missing").c_str(), 1));
}

class Timeline : public Query {
 protected:
  // Calls EngineTest::SetUp and skips Query::SetUp, which would already have put three records of
  // the same day and taken the ids 1 to 3.
  void SetUp() override {
    // Records one day apart: 1 on 03-01, 2 on 03-02, 3 on 03-03.
    EngineTest::SetUp();
    ASSERT_EQ(1, put("a b", "one"));
    clock.advance(86400);
    ASSERT_EQ(2, put("b", "two"));
    clock.advance(86400);
    ASSERT_EQ(3, put("a", "three"));
  }
};

TEST_F(Timeline, NewestFirstWithBoundsSameWithAndWithoutOff) {
  for (bool with_off : {true, false}) {
    SCOPED_TRACE(with_off ? "with off" : "without off");
    // The pass without the file comes second, since its removal lasts for the rest of the test.
    if (!with_off) {
      ASSERT_EQ(0, std::remove(dir.file("off").c_str()));
    }
    EXPECT_EQ((Ids{3, 2}), ids_of(timeline(0, 2)));
    EXPECT_EQ((Ids{2, 1}), ids_of(timeline(3, 2)));
    EXPECT_EQ((Ids{3, 2, 1}), ids_of(timeline(99, 0)));
    // A day as upper bound covers the whole day: record 2's time of 09:05 on 03-02 sorts after the
    // bare text 2026-03-02, yet the record must be kept.
    EXPECT_EQ((Ids{2}), ids_of(timeline(0, 0, "2026-03-02", "2026-03-02")));
    EXPECT_EQ((Ids{3, 2}), ids_of(timeline(0, 0, "2026-03-02", "")));
    EXPECT_EQ((Ids{1}), ids_of(timeline(0, 0, nullptr, "2026-03-01")));
    std::vector<Row> rows = timeline(0, 1);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ((Row{3, "2026-03-03T09:05:00Z", "a", "three"}), rows[0]);
  }
}

TEST_F(Timeline, HidesDeletedRecordsAndRemovedKeys) {
  ASSERT_EQ(0, oru_update(&h, 1, "-b"));
  ASSERT_EQ(0, oru_del(&h, 2));
  std::vector<Row> rows = timeline(0, 0);
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(3, rows[0].id);
  EXPECT_EQ((Row{1, "2026-03-01T09:05:00Z", "a", "one"}), rows[1]);
}

TEST_F(Timeline, TimelessRecordOnlyWithoutBounds) {
  ASSERT_EQ(4, oru_put_at_k(&h, "t", "timeless", "", nullptr));
  EXPECT_EQ((Ids{4, 3}), ids_of(timeline(0, 2)));
  // An upper bound that records 1 to 3 meet still drops record 4, as it has no time to compare.
  EXPECT_EQ((Ids{3, 2, 1}), ids_of(timeline(0, 0, nullptr, "2026-12-31")));
}

TEST_F(Timeline, FurtherValueLineDoesNotRepeatTheRecord) {
  ASSERT_EQ(0, oru_add(&h, 1, "one again"));
  // Without the file the timeline has to be found in the store's lines, where record 1 now has a
  // second line at the very end. It must not bring record 1 to the front or show its later value.
  ASSERT_EQ(0, std::remove(dir.file("off").c_str()));
  std::vector<Row> rows = timeline(0, 0);
  EXPECT_EQ((Ids{3, 2, 1}), ids_of(rows));
  EXPECT_EQ("one", rows[2].value);
}

TEST_F(Query, DumpShowsVisibleKeysOfLiveRecords) {
  ASSERT_EQ(0, oru_update(&h, 1, "-b"));
  ASSERT_EQ(0, oru_del(&h, 2));
  ASSERT_EQ(4, put("", "keyless"));
  FILE *f = tmpfile();
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(0, oru_dump(&h, f));
  rewind(f);
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, f)) out += buf;
  fclose(f);
  EXPECT_EQ("a -v one\na -v three\n-v keyless\n", out);
}

TEST_F(Query, KeysVisible) {
  ASSERT_EQ(0, oru_update(&h, 1, "-b"));
  char out[65536];
  // The given text is filtered, not the record's own keys: the removed b drops out and what is
  // left is joined by single spaces, whatever separated it before.
  EXPECT_EQ(0, keys_visible(&h, 1, "a\tb  c", out, sizeof out));
  EXPECT_STREQ("a c", out);
  EXPECT_EQ(0, keys_visible(&h, 2, "a b", out, sizeof out));
  EXPECT_STREQ("a b", out);
  EXPECT_EQ(-1, keys_visible(&h, 1, std::string(65536, 'k').c_str(), out, sizeof out));
}

}  // namespace
