// Who wins when two devices change one record before they meet: every pair of change kinds,
// in both orders of time and with either device importing first, ends with the record as its
// latest change left it, the same on both devices. The expected state comes from a small model
// of the rule, not from the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/oru.h"
#include "feed/exchange.h"
#include "feed/feed.h"
#include "merge_feed_util.h"

using oru_test::FixedClock;
using oru_test::LogCapture;
using oru_test::utc;

namespace {

enum Kind { SET, DEL, REPUT, FURTHER, ATTACH, DETACH, KINDS };
const char *const kNames[] = {"value change",  "delete",     "re-put",
                              "further value", "key attach", "key removal"};

// The record starts as "v0" under "k x" on both devices.
void change(mf::Index &ix, Kind k, const std::string &who, FixedClock &clock, long long t) {
  long id = ix.find("v0");
  if (id == 0) id = ix.find("v-" + who);
  ASSERT_GT(id, 0);
  clock.set(t);
  switch (k) {
    case SET:
      ASSERT_EQ(0, oru_set_value(ix.h(), id, "v0", ("v-" + who).c_str()));
      break;
    case DEL:
      ASSERT_EQ(0, oru_del(ix.h(), id));
      break;
    case REPUT:
      clock.set(t - 30);
      ASSERT_EQ(0, oru_del(ix.h(), id));
      clock.set(t);
      ASSERT_EQ(id, oru_put(ix.h(), "k x", "v0"));
      break;
    case FURTHER:
      ASSERT_EQ(0, oru_add(ix.h(), id, ("more-" + who).c_str()));
      break;
    case ATTACH:
      ASSERT_EQ(0, oru_update(ix.h(), id, "x"));
      break;
    case DETACH:
      ASSERT_EQ(0, oru_update(ix.h(), id, "-x"));
      break;
    default:
      break;
  }
}

struct Expect {
  bool alive;
  std::vector<std::string> values;  // first value first
  std::vector<std::string> keys;    // sorted
};

// The rule: the record is as its latest change left it. A delete wins only as the latest
// change; a value change stands unless a later re-put put the old value back; a further value
// stays with a live record; key x is there unless its latest change was its removal (a re-put
// files x again).
Expect model(Kind first, Kind second) {
  struct Ev {
    Kind k;
    int t;
    std::string who;
  };
  std::vector<Ev> evs = {{first, 0, "a"}, {second, 1, "b"}};
  Expect e{true, {"v0"}, {"k", "x"}};
  e.alive = evs.back().k != DEL;
  int set_t = -1, reput_t = -1, x_t = -1;
  bool x = true;
  std::string set_v;
  std::vector<std::string> more;
  for (const Ev &v : evs) {
    if (v.k == SET) set_t = v.t, set_v = "v-" + v.who;
    if (v.k == REPUT) reput_t = v.t;
    if (v.k == FURTHER) more.push_back("more-" + v.who);
    if (v.k == ATTACH || v.k == REPUT || v.k == DETACH) {
      if (v.t > x_t) x = v.k != DETACH, x_t = v.t;
    }
  }
  if (!e.alive) return Expect{false, {}, {}};
  if (set_t >= 0 && set_t > reput_t) e.values[0] = set_v;
  for (const std::string &m : more) e.values.push_back(m);
  e.keys = x ? std::vector<std::string>{"k", "x"} : std::vector<std::string>{"k"};
  return e;
}

Expect observe(mf::Index &ix, const Expect &want) {
  Expect got{false, {}, {}};
  for (const std::string &v : {std::string("v0"), std::string("v-a"), std::string("v-b")}) {
    long id = ix.find(v);
    if (id > 0 && !ix.dead(id)) {
      got.alive = true;
      got.values = ix.values(id);
      std::sort(got.values.begin() + 1, got.values.end());  // further values in any order
      for (const char *k : {"k", "x"}) {
        std::vector<long> ids = ix.ids(k);
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) got.keys.push_back(k);
      }
      break;
    }
  }
  (void)want;
  return got;
}

std::string show(const Expect &e) {
  if (!e.alive) return "deleted";
  std::string s;
  for (const std::string &v : e.values) s += v + ",";
  s += " keys";
  for (const std::string &k : e.keys) s += " " + k;
  return s;
}

TEST(SyncRule, EveryPairOfChangesEndsWithTheLatestOnBothDevices) {
  LogCapture quiet;
  for (int first = 0; first < KINDS; first++) {
    for (int second = 0; second < KINDS; second++) {
      for (bool a_imports_first : {true, false}) {
        SCOPED_TRACE(std::string(kNames[first]) + " on a, then " + kNames[second] + " on b, " +
                     (a_imports_first ? "a" : "b") + " imports first");
        FixedClock clock{utc(2026, 6, 1, 10, 0, 0)};
        mf::Index a, b;
        ASSERT_TRUE(a.ok() && b.ok());
        ASSERT_GT(oru_put(a.h(), "k x", "v0"), 0);
        clock.set(utc(2026, 6, 1, 10, 5, 0));
        b.import(a.export_stream());
        change(a, static_cast<Kind>(first), "a", clock, utc(2026, 6, 1, 11, 0, 0));
        change(b, static_cast<Kind>(second), "b", clock, utc(2026, 6, 1, 11, 1, 0));
        clock.set(utc(2026, 6, 1, 12, 0, 0));
        mf::Index &x = a_imports_first ? a : b;
        mf::Index &y = a_imports_first ? b : a;
        for (int round = 0; round < 3; round++) {
          x.import(y.export_stream());
          y.import(x.export_stream());
        }
        EXPECT_EQ(a.view(), b.view());
        Expect want = model(static_cast<Kind>(first), static_cast<Kind>(second));
        EXPECT_EQ(show(want), show(observe(a, want)));
        EXPECT_EQ(show(want), show(observe(b, want)));
        // Converged: one more exchange changes nothing.
        std::string va = a.view();
        ExchangeReport rep;
        FILE *in = mf::stream_of(b.export_stream());
        ASSERT_NE(in, nullptr);
        long skipped = 0;
        (void)import_run_report(a.h(), in, nullptr, &skipped, &rep);
        fclose(in);
        EXPECT_EQ(va, a.view());
        EXPECT_EQ(0, rep.added + rep.changed + rep.deleted + rep.keys_added + rep.keys_removed);
      }
    }
  }
}

}  // namespace
