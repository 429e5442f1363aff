// Orders of arrival that once left devices apart: each case is a short script of changes and
// exchanges on two or three devices, one step a minute, after which every device exchanges with
// every other until nothing moves; all must then show the record as its latest change left it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/oru.h"
#include "feed/exchange.h"
#include "merge_feed_util.h"

using oru_test::FixedClock;
using oru_test::LogCapture;
using oru_test::utc;

namespace {

struct Case {
  const char *what;
  std::vector<const char *> steps;
  const char *want;  // every device at the end, as view() shows it
};

class Script {
 public:
  // As many devices as the steps name (a third one could mend what two leave apart).
  Script(FixedClock &clock, const std::vector<const char *> &steps) : clock_(clock) {
    size_t n = 0;
    for (const char *st : steps)
      for (const char *p = st; *p; p++)
        if (*p >= 'a' && *p <= 'c' && (p == st || p[-1] == ' ') && (p[1] == ' ' || !p[1]))
          n = std::max(n, static_cast<size_t>(*p - 'a' + 1));
    for (size_t i = 0; i < n; i++) dev_.push_back(std::make_unique<mf::Index>());
  }

  // "a put V KEY...", "a set OLD NEW", "a del V", "a add V MORE", "a reput V KEY...",
  // "a attach V KEY", "a detach V KEY", "b < a" (b takes a's stream).
  void step(const std::string &s) {
    t_ += 60;
    clock_.set(t_);
    std::istringstream in(s);
    std::string who, op, v;
    in >> who >> op >> v;
    mf::Index &d = dev(who);
    if (op == "<") {
      (void)d.import(dev(v).export_stream());
      return;
    }
    std::vector<std::string> rest;
    for (std::string w; in >> w;) rest.push_back(w);
    std::string keys;
    for (const std::string &k : rest) keys += (keys.empty() ? "" : " ") + k;
    long id = d.find(v);
    IndexHandle *h = d.h();
    if (op == "put" || op == "reput") {
      for (const std::string &k : rest) keys_.insert(k);
      ASSERT_GT(oru_put(h, keys.c_str(), v.c_str()), 0) << s;
      return;
    }
    ASSERT_GT(id, 0) << s;
    if (op == "set") {
      ASSERT_EQ(0, oru_set_value(h, id, v.c_str(), rest.at(0).c_str())) << s;
    } else if (op == "del") {
      ASSERT_EQ(0, oru_del(h, id)) << s;
    } else if (op == "add") {
      ASSERT_EQ(0, oru_add(h, id, rest.at(0).c_str())) << s;
    } else if (op == "attach" || op == "detach") {
      keys_.insert(rest.at(0));
      ASSERT_EQ(0, oru_update(h, id, ((op == "detach" ? "-" : "") + rest.at(0)).c_str())) << s;
    } else {
      FAIL() << "unknown step " << s;
    }
  }

  void converge() {
    for (int round = 0; round < 3; round++)
      for (size_t i = 0; i < dev_.size(); i++)
        for (size_t j = 0; j < dev_.size(); j++)
          if (i != j) {
            t_ += 60;
            clock_.set(t_);
            (void)dev_[i]->import(dev_[j]->export_stream());
          }
  }

  // Every live record: its first value, "+" and each further value (sorted), ":" and its keys;
  // records sorted, joined by "; ".
  std::string view(size_t i) {
    mf::Index &d = *dev_[i];
    std::vector<std::string> recs;
    (void)store_load_next_id(d.h());
    for (long id = 1; id < d.h()->next_id; id++) {
      std::vector<std::string> v = d.values(id);
      if (v.empty() || d.dead(id)) continue;
      std::sort(v.begin() + 1, v.end());
      std::string r = v[0];
      for (size_t k = 1; k < v.size(); k++) r += " +" + v[k];
      r += " :";
      for (const std::string &k : keys_) {
        std::vector<long> ids = d.ids(k);
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) r += " " + k;
      }
      recs.push_back(r);
    }
    std::sort(recs.begin(), recs.end());
    std::string out;
    for (const std::string &r : recs) out += (out.empty() ? "" : "; ") + r;
    return out;
  }
  size_t size() const { return dev_.size(); }

 private:
  mf::Index &dev(const std::string &name) {
    return *dev_.at(static_cast<size_t>(name.at(0) - 'a'));
  }

  FixedClock &clock_;
  long long t_ = utc(2026, 8, 3, 9, 0, 0);
  std::vector<std::unique_ptr<mf::Index>> dev_;
  std::set<std::string> keys_;
};

TEST(SyncOrder, EveryDeviceEndsWithTheLatestChange) {
  LogCapture quiet;
  const Case cases[] = {
      {"a device that never held the record gets its edit and delete before an older copy",
       {"a put v0 k", "b < a", "a set v0 v1", "a del v1", "c < a", "c < b"},
       ""},
      {"a record that outlived a delete comes back with the later of two value changes",
       {"a put v0 k", "b < a", "c < a", "a set v0 v1", "b set v0 v2", "a del v1", "c add v0 w",
        "b < a", "c < a", "b < c", "c < b"},
       "v2 +w : k"},
      {"a re-put takes off a key removed before the delete, attached elsewhere since",
       {"a put v0 k x", "b < a", "a detach v0 x", "b < a", "b attach v0 x", "a del v0",
        "a reput v0 k"},
       "v0 : k"},
      {"a line that brings a deleted record back leaves the keys it lacks as they are here",
       {"a put v0 k x", "b < a", "b detach v0 x", "a attach v0 x", "a del v0", "b set v0 v1",
        "a < b", "b < a", "b del v1", "a attach v1 y", "a < b", "b < a"},
       "v1 : k x y"},
      {"a removal older than the line still counts for a key the line did not file",
       {"a put v0 k x", "a attach v0 x", "a del v0", "a reput v0 k", "a del v0", "a reput v0 k",
        "b < a"},
       "v0 : k"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FixedClock clock{utc(2026, 8, 3, 9, 0, 0)};
    exchange_begin(true);
    Script s(clock, c.steps);
    for (const char *st : c.steps) s.step(st);
    s.converge();
    for (size_t i = 0; i < s.size(); i++)
      EXPECT_EQ(c.want, s.view(i)) << "device " << static_cast<char>('a' + i);
    exchange_end(nullptr);
  }
}

}  // namespace
