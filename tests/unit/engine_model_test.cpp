// A seeded mix of writes (puts, key changes, deletes by id and by key, key removal from every
// record, further values, value changes) checked against a plain in-memory model of what the index
// holds: live records, their values and their visible keys. The queries must agree with the model,
// with and without the id-to-offset table, and again after a compaction (which rewrites every
// file but must not change any answer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "upkeep/compact.h"
#include "engine_fixture.h"
#include "base/key.h"
#include "store/store.h"

using namespace oru_test;

namespace {

struct Rec {
  std::vector<std::string> values;  // first line first; kept while deleted
  std::set<std::string> keys;       // encoded, visible
};

// A small deterministic generator (no clock, no global state).
struct Lcg {
  uint64_t s;
  unsigned next(unsigned n) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return (unsigned)((s >> 33) % n);
  }
};

std::string enc(const std::string &key) {
  char out[512];
  EXPECT_EQ(0, key_encode(key.c_str(), out, sizeof out));
  return out;
}

class EngineModel : public EngineTest {
 protected:
  std::map<long, Rec> model;          // live records
  std::map<long, Rec> buried;         // deleted records, with the lines they keep
  std::map<std::string, long> owner;  // value -> record id, live or deleted
  std::set<long> dead;
  Lcg rng{42};

  const char *kKeys[6] = {"a", "B", "c|d", "Work", "work", ".x"};

  std::string some_key() { return kKeys[rng.next(6)]; }

  long some_live() {
    if (model.empty()) return 0;
    auto it = model.begin();
    std::advance(it, rng.next((unsigned)model.size()));
    return it->first;
  }

  void step(int n) {
    std::string value = "v" + std::to_string(rng.next(40));
    switch (rng.next(8)) {
      case 0:
      case 1: {  // put
        std::string k1 = some_key(), k2 = some_key();
        // A removal marker in a put is dropped, not applied.
        long id = put((k1 + " -" + some_key() + " " + k2).c_str(), value.c_str());
        ASSERT_GT(id, 0) << n;
        auto o = owner.find(value);
        if (o != owner.end()) {
          ASSERT_EQ(o->second, id) << n;
          if (dead.erase(id)) {  // back with every line it had, and the new keys only
            model[id] = Rec{buried[id].values, {}};
            buried.erase(id);
          }
        } else {
          owner[value] = id;
          model[id] = Rec{{value}, {}};
        }
        model[id].keys.insert(enc(k1));
        model[id].keys.insert(enc(k2));
        break;
      }
      case 2: {  // detach or attach a key
        long id = some_live();
        if (!id) return;
        std::string k = some_key();
        bool detach = rng.next(2) == 0;
        ASSERT_EQ(0, oru_update(&h, id, ((detach ? "-" : "") + k).c_str())) << n;
        if (detach)
          model[id].keys.erase(enc(k));
        else
          model[id].keys.insert(enc(k));
        break;
      }
      case 3: {  // delete
        long id = some_live();
        if (!id) return;
        ASSERT_EQ(0, oru_del(&h, id)) << n;
        buried[id] = model[id];
        model.erase(id);
        dead.insert(id);
        break;
      }
      case 4: {  // further value
        long id = some_live();
        if (!id) return;
        int r = oru_add(&h, id, value.c_str());
        auto o = owner.find(value);
        if (o == owner.end()) {
          ASSERT_EQ(0, r) << n;
          owner[value] = id;
          model[id].values.push_back(value);
        } else if (o->second == id) {
          ASSERT_EQ(0, r) << n;
        } else {
          ASSERT_EQ(-2, r) << n;
        }
        break;
      }
      case 6: {  // delete every record under a key
        std::string k = some_key();
        int want = 0;
        for (auto it = model.begin(); it != model.end();) {
          if (it->second.keys.count(enc(k))) {
            ++want;
            buried[it->first] = it->second;
            dead.insert(it->first);
            it = model.erase(it);
          } else {
            ++it;
          }
        }
        ASSERT_EQ(want, oru_del_key(&h, k.c_str())) << n;
        break;
      }
      case 7: {  // remove a key from every record
        std::string k = some_key();
        int want = 0;
        for (auto &[id, r] : model) want += (int)r.keys.erase(enc(k));
        ASSERT_EQ(want, oru_untag_key(&h, k.c_str())) << n;
        break;
      }
      case 5: {  // value change of the first value
        long id = some_live();
        if (!id) return;
        std::string cur = model[id].values[0];
        int r = oru_set_value(&h, id, cur.c_str(), value.c_str());
        auto o = owner.find(value);
        if (cur == value) {
          ASSERT_EQ(0, r) << n;
        } else if (o == owner.end()) {
          ASSERT_EQ(0, r) << n;
          owner.erase(cur);
          owner[value] = id;
          model[id].values[0] = value;
        } else {
          ASSERT_EQ(dead.count(o->second) ? -3 : -2, r) << n;
        }
        break;
      }
    }
    clock.advance(1);
  }

  void expect_agrees(const char *when) {
    if (HasFatalFailure()) return;
    SCOPED_TRACE(when);
    std::set<std::string> all_keys;
    for (const char *k : kKeys) all_keys.insert(enc(k));
    for (const std::string &k : all_keys) {
      std::vector<long> want;
      for (const auto &[id, r] : model)
        if (r.keys.count(k)) want.push_back(id);
      EXPECT_EQ(want, get({k.c_str()})) << "key " << k;
    }
    for (const auto &[id, r] : model) EXPECT_EQ(r.values, values(id)) << id;
    // The timeline: every live record, newest first, with its visible keys.
    std::vector<std::string> want, got;
    for (auto it = model.rbegin(); it != model.rend(); ++it) {
      std::set<std::string> k = it->second.keys;
      want.push_back(std::to_string(it->first) + "|" + it->second.values[0] + "|" +
                     std::to_string(k.size()));
    }
    ASSERT_EQ(0, oru_timeline(
                     &h, 0, 10000, nullptr, nullptr,
                     [](long id, const char *, const char *keys, const char *value, void *u) {
                       std::set<std::string> k;
                       std::string s(keys);
                       for (size_t i = 0; i < s.size();) {
                         size_t j = s.find(' ', i);
                         if (j == std::string::npos) j = s.size();
                         if (j > i) k.insert(enc(s.substr(i, j - i)));
                         i = j + 1;
                       }
                       static_cast<std::vector<std::string> *>(u)->push_back(
                           std::to_string(id) + "|" + value + "|" + std::to_string(k.size()));
                       return 0;
                     },
                     &got));
    EXPECT_EQ(want, got);
  }
};

TEST_F(EngineModel, QueriesFollowTheWritesAndSurviveCompaction) {
  for (int n = 0; n < 300; ++n) {
    step(n);
    if (HasFatalFailure()) return;
    if (n % 100 == 99) {
      expect_agrees("as written");
      ASSERT_TRUE(plat_remove(dir.file("off").c_str()) == 0 || !exists("off"));
      expect_agrees("without off");
      ASSERT_EQ(0, oru_compact(&h));
      // The lines of deleted records are gone: their values are free again.
      for (const auto &[id, r] : buried)
        for (const std::string &v : r.values) owner.erase(v);
      buried.clear();
      expect_agrees("after compaction");
    }
  }
}

}  // namespace
