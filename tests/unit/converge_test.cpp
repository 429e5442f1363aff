// Copies of one index that each change records at controlled times and then
// exchange streams: they end showing the same records under the same keys,
// the later event winning every conflict; repeating an import changes
// nothing; a damaged stream is reported, never corrupts the index.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "feed/feed.h"
#include "merge_feed_util.h"

using mf::ts;
using oru_test::FixedClock;
using oru_test::LogCapture;
using oru_test::utc;

namespace {

void sync(mf::Index &from, mf::Index &to) {
  to.import(from.export_stream());
}

// The history files and the visible view of an index, to tell whether an
// import changed anything.
std::string state(mf::Index &ix) {
  std::string s = ix.view();
  for (const char *f : {"store", "tomb", "ktomb", "katt", "edits", "sts", "multi"})
    s += std::string("==") + f + "\n" + ix.read(f);
  return s;
}

class Converge : public ::testing::TestWithParam<bool> {
 protected:
  FixedClock clock{utc(2026, 3, 1, 10, 0, 0)};
  LogCapture quiet;  // keeps expected warnings out of the test output
  void at(int hh, int mm, int ss = 0) { clock.set(utc(2026, 3, 1, hh, mm, ss)); }

  static long id_of(mf::Index &ix, const char *value) {
    long id = ix.find(value);
    EXPECT_GT(id, 0) << value;
    return id;
  }

  // Both start from the same records, then change them independently.
  void diverge(mf::Index &a, mf::Index &b) {
    at(10, 0);
    for (auto [k, v] : {std::pair{"work", "call ann"},
                        {"home shop", "buy milk"},
                        {"health", "dentist"},
                        {"work", "old plan"},
                        {"health", "gym"}})
      ASSERT_GT(oru_put(a.h(), k, v), 0);
    at(10, 10);
    sync(a, b);
    sync(b, a);
    ASSERT_EQ(a.view(), b.view());

    at(11, 0);
    ASSERT_GT(oru_put(a.h(), "x", "a-new"), 0);
    at(11, 1);
    ASSERT_GT(oru_put(b.h(), "y", "b-new"), 0);
    at(11, 2);
    ASSERT_EQ(oru_del(a.h(), id_of(a, "call ann")), 0);
    at(11, 3);
    ASSERT_EQ(oru_set_value(b.h(), id_of(b, "call ann"), "call ann", "call ann back"), 0);
    at(11, 4);
    ASSERT_EQ(oru_update(a.h(), id_of(a, "buy milk"), "-shop"), 0);
    at(11, 5);
    ASSERT_EQ(oru_update(b.h(), id_of(b, "buy milk"), "errand"), 0);
    at(11, 6);
    ASSERT_EQ(oru_add(a.h(), id_of(a, "dentist"), "dentist 2pm"), 0);
    ASSERT_EQ(oru_update(b.h(), id_of(b, "old plan"), "later"), 0);
    at(11, 7);
    ASSERT_EQ(oru_del(a.h(), id_of(a, "old plan")), 0);
    at(11, 8);
    ASSERT_EQ(oru_del(a.h(), id_of(a, "gym")), 0);
    at(11, 9);
    ASSERT_EQ(oru_update(b.h(), id_of(b, "gym"), "cardio"), 0);
    at(11, 10);
    ASSERT_GT(oru_put(b.h(), "fridge", "buy milk"), 0);
    at(11, 11);
    ASSERT_GE(oru_untag_key(a.h(), "health"), 0);
    at(12, 0);
  }
};

TEST_P(Converge, TwoCopiesEndIdenticalWithTheLaterEventWinning) {
  mf::Index a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  diverge(a, b);
  bool a_first = GetParam();
  for (int round = 0; round < 2; round++) {
    if (a_first) {
      sync(a, b);
      sync(b, a);
    } else {
      sync(b, a);
      sync(a, b);
    }
  }
  ASSERT_EQ(a.view(), b.view());

  for (mf::Index *ix : {&a, &b}) {
    EXPECT_EQ(ix->under("x"), std::vector<std::string>{"a-new"});
    EXPECT_EQ(ix->under("y"), std::vector<std::string>{"b-new"});
    // The edit at 11:03 is later than the delete at 11:02.
    EXPECT_EQ(ix->under("work"), std::vector<std::string>{"call ann back"});
    EXPECT_EQ(ix->find("call ann") == 0 || ix->dead(ix->find("call ann")), true);
    // Key changes from both sides.
    EXPECT_TRUE(ix->under("shop").empty());
    EXPECT_EQ(ix->under("errand"), std::vector<std::string>{"buy milk"});
    EXPECT_EQ(ix->under("fridge"), std::vector<std::string>{"buy milk"});
    EXPECT_EQ(ix->under("home"), std::vector<std::string>{"buy milk"});
    EXPECT_EQ(ix->values(ix->find("dentist")),
              (std::vector<std::string>{"dentist", "dentist 2pm"}));
    EXPECT_TRUE(ix->under("health").empty());
    // Deleted at 11:07 after its key change at 11:06: gone.
    EXPECT_TRUE(ix->dead(ix->find("old plan")));
    EXPECT_TRUE(ix->under("later").empty());
    // Changed at 11:09 after its delete at 11:08: back, with its new key.
    EXPECT_FALSE(ix->dead(ix->find("gym")));
    EXPECT_EQ(ix->under("cardio"), std::vector<std::string>{"gym"});
  }

  // Once converged, further exchanges change nothing on either side.
  std::string sa = state(a), sb = state(b);
  sync(a, b);
  sync(b, a);
  EXPECT_EQ(state(a), sa);
  EXPECT_EQ(state(b), sb);
}

TEST_P(Converge, ImportingTheSameStreamTwiceChangesNothing) {
  mf::Index a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  diverge(a, b);
  std::string stream = GetParam() ? a.export_stream() : b.export_stream();
  mf::Index &to = GetParam() ? b : a;
  EXPECT_GE(to.import(stream), 0);
  std::string once = state(to);
  long survived = to.h()->survived;
  EXPECT_GE(to.import(stream), 0);
  EXPECT_EQ(state(to), once);
  EXPECT_EQ(to.h()->survived, survived);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, Converge, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "AFirst" : "BFirst"; });

TEST(ConvergeThree, RingOfThreeCopiesEndsIdentical) {
  FixedClock clock{utc(2026, 5, 1, 8, 0, 0)};
  LogCapture quiet;
  auto at = [&](int hh, int mm) { clock.set(utc(2026, 5, 1, hh, mm, 0)); };
  mf::Index ix[3];
  for (auto &i : ix) ASSERT_TRUE(i.ok());
  for (const char *v : {"alpha", "beta", "gamma", "delta"})
    ASSERT_GT(oru_put(ix[0].h(), "shared", v), 0);
  sync(ix[0], ix[1]);
  sync(ix[0], ix[2]);

  at(9, 0);
  ASSERT_EQ(oru_del(ix[1].h(), ix[1].find("alpha")), 0);
  at(9, 1);
  ASSERT_EQ(oru_set_value(ix[2].h(), ix[2].find("beta"), "beta", "beta two"), 0);
  at(9, 2);
  ASSERT_EQ(oru_set_value(ix[0].h(), ix[0].find("beta"), "beta", "beta one"), 0);
  at(9, 3);
  ASSERT_EQ(oru_update(ix[0].h(), ix[0].find("gamma"), "-shared"), 0);
  at(9, 4);
  ASSERT_EQ(oru_update(ix[1].h(), ix[1].find("gamma"), "shared"), 0);
  at(9, 5);
  ASSERT_GT(oru_put(ix[2].h(), "solo", "epsilon"), 0);
  ASSERT_EQ(oru_add(ix[1].h(), ix[1].find("delta"), "delta bis"), 0);
  at(10, 0);

  for (int round = 0; round < 3; round++)
    for (int i = 0; i < 3; i++) sync(ix[i], ix[(i + 1) % 3]);
  for (int i = 1; i < 3; i++) ASSERT_EQ(ix[i].view(), ix[0].view()) << "copy " << i;

  mf::Index &any = ix[0];
  EXPECT_TRUE(any.find("alpha") == 0 || any.dead(any.find("alpha")));
  // Edited on two copies before they met: the later edit (09:02) stands, one record, and
  // neither the old value nor the earlier edit comes back as a record of its own. The key
  // given back at 09:04 outlives its removal at 09:03.
  EXPECT_EQ(any.under("shared"), (std::vector<std::string>{"beta one", "delta", "gamma"}));
  EXPECT_EQ(any.find("beta two"), 0);
  EXPECT_EQ(any.values(any.find("delta")), (std::vector<std::string>{"delta", "delta bis"}));
  EXPECT_EQ(any.under("solo"), std::vector<std::string>{"epsilon"});
}

// ---- damaged streams ----------------------------------------------------------------

// Every store line of the index still parses, and nothing was left half done.
void expect_sound(mf::Index &ix, const std::string &label) {
  std::string store = ix.read("store");
  size_t p = 0;
  while (p < store.size()) {
    size_t e = store.find('\n', p);
    ASSERT_NE(e, std::string::npos) << label << ": torn store line";
    std::string line = store.substr(p, e - p);
    long id;
    char *t, *k, *v;
    EXPECT_EQ(store_parse(line.data(), &id, &t, &k, &v), 0) << label << ": " << line;
    p = e + 1;
  }
  for (const auto &name : oru_test::list_dir(ix.file("blobs")))
    EXPECT_EQ(name.find(".incoming"), std::string::npos) << label;
  IndexHandle again{};
  EXPECT_EQ(oru_open(&again, ix.dir().c_str()), 0) << label;
  oru_close(&again);
}

TEST(ConvergeDamage, DamagedStreamsAreReportedNeverCorrupting) {
  FixedClock clock{utc(2026, 6, 1, 8, 0, 0)};
  LogCapture log;
  mf::Index src;
  ASSERT_TRUE(src.ok());
  ASSERT_EQ(plat_mkdir(src.file("blobs").c_str()), 0);
  ASSERT_TRUE(oru_test::write_file(src.file("blobs/doc.txt"), "two\nlines\n"));
  long d = oru_put(src.h(), "doc", "blobs/doc.txt");
  ASSERT_GT(d, 0);
  for (int i = 0; i < 20; i++)
    ASSERT_GT(oru_put(src.h(), "k", ("value " + std::to_string(i)).c_str()), 0);
  clock.advance(60);
  ASSERT_EQ(oru_del(src.h(), src.find("value 3")), 0);
  ASSERT_EQ(oru_update(src.h(), src.find("value 4"), "-k extra"), 0);
  ASSERT_EQ(oru_set_value(src.h(), src.find("value 5"), "value 5", "value five"), 0);
  std::string clean = src.export_stream();

  // Hand-made damage at the places a reader can trip over.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"truncated mid-line", clean.substr(0, clean.size() - 7)},
      {"document longer than the stream", "B|blobs/doc.txt|99999\n" + clean},
      {"bad size", "B|blobs/doc.txt|1x\n" + clean},
      {"garbage lines", "\x02\x03|||\n|\n||||||\nA|\nD|\nT|x\n" + clean},
      {"fields out of shape", "D|" + std::string(100, '9') + "|" + std::string(300, 'f') + "\nT||" +
                                  std::string(600, 'k') + "|\nE|||\nM|||\n" + clean},
      {"NUL bytes", std::string("A|\0|k|v\n", 8) + clean},
  };
  // Random damage: a fixed seed, printed so a failure can be replayed.
  unsigned seed = 20261231;
  std::mt19937 rng(seed);
  for (int i = 0; i < 40; i++) {
    std::string s = clean;
    int flips = 1 + (int)(rng() % 8);
    for (int f = 0; f < flips; f++) {
      size_t at = rng() % s.size();
      switch (rng() % 3) {
        case 0:
          s[at] = (char)(rng() % 256);
          break;
        case 1:
          s.erase(at, 1 + rng() % 20);
          break;
        default:
          s.insert(at, 1, "|\n\x01B"[rng() % 4]);
          break;
      }
      if (s.empty()) s = "x";
    }
    cases.emplace_back("random " + std::to_string(i) + " (seed " + std::to_string(seed) + ")", s);
  }

  mf::Index reference;
  ASSERT_TRUE(reference.ok());
  ASSERT_GE(reference.import(clean), 0);
  for (const auto &[label, bytes] : cases) {
    mf::Index to;
    ASSERT_TRUE(to.ok());
    long skipped = 0;
    long n = to.import(bytes, &skipped);
    EXPECT_GE(n, -1) << label;
    expect_sound(to, label);
    // The clean stream still applies on top of whatever arrived.
    EXPECT_GE(to.import(clean), 0) << label;
    expect_sound(to, label);
  }
  // Hand-made cases whose record lines are intact still bring every record
  // (a document claiming more bytes than follow swallows the rest).
  for (size_t i = 2; i < 6; i++) {
    mf::Index to;
    ASSERT_TRUE(to.ok());
    long skipped = 0;
    to.import(cases[i].second, &skipped);
    EXPECT_EQ(to.under("k"), reference.under("k")) << cases[i].first;
  }
}

}  // namespace
