// Random changes on two to four devices, at times a test clock controls, exchanged in random
// order through streams, bundles (plain, sealed, framed) and a shared folder: once every device
// has exchanged with every other enough times, each holds exactly what a small model of the
// rule says, a model that knows nothing of the engine: for every record its latest change
// (value change, delete, re-put, further value, key change) decides whether it lives, its
// first value is the latest value change, its further values stay with it, and each of its keys
// is there unless the key's latest change took it off (a re-put takes off the keys the record
// had on that device that the put does not name). Ties at one second: a delete wins over any other
// change, a key removal over an attachment, a value change over a put, and of two values the
// greater.
//
// Each run prints its seed. ORU_SYNC_SEED=S repeats a run (and starts a series there),
// ORU_SYNC_RANDOM_SEEDS=N runs N seeds, ORU_SYNC_TRACE=1 prints every step of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/oru.h"
#include "feed/exchange.h"
#include "merge_feed_util.h"
#include "sync/sync.h"

using oru_test::FixedClock;
using oru_test::LogCapture;
using oru_test::ScratchDir;
using oru_test::utc;

namespace {

long env_or(const char *name, long dflt) {
  const char *v = getenv(name);
  return v && *v ? atol(v) : dflt;
}

const char *const kKeys[] = {"a", "b", "c"};
constexpr int kNumKeys = 3;

// ---- the model -----------------------------------------------------------------------------

enum Kind { NEW, SET, DEL, REPUT, FURTHER, ATTACH, DETACH };

struct Event {
  long long t;
  Kind kind;
  std::string value;                // NEW, SET, REPUT, FURTHER
  std::set<std::string> keys;       // NEW, REPUT: the put's keys; ATTACH, DETACH: the one key
  std::set<std::string> dropped{};  // REPUT: the keys the record had there that the put lacks
};

struct ModelRecord {
  std::vector<Event> events;

  // Whether a beats b as the later change of the record (a delete wins a tie).
  static bool later(const Event &a, const Event &b) {
    if (a.t != b.t) return a.t > b.t;
    return a.kind == DEL && b.kind != DEL;
  }
  bool alive() const {
    const Event *last = nullptr;
    for (const Event &e : events)
      if (!last || later(e, *last)) last = &e;
    return last && last->kind != DEL;
  }
  // The latest value change; at one second a change of the value beats a put or re-put (one
  // device's put and its change within a second come in that order), and of two of a kind the
  // greater value.
  std::string first_value() const {
    const Event *v = nullptr;
    for (const Event &e : events) {
      if (e.kind != NEW && e.kind != SET && e.kind != REPUT) continue;
      if (!v || e.t > v->t) {
        v = &e;
      } else if (e.t == v->t) {
        bool es = e.kind == SET, vs = v->kind == SET;
        if (es != vs ? es : e.value > v->value) v = &e;
      }
    }
    return v ? v->value : std::string();
  }
  std::vector<std::string> further() const {
    std::vector<std::string> out;
    for (const Event &e : events)
      if (e.kind == FURTHER) out.push_back(e.value);
    std::sort(out.begin(), out.end());
    return out;
  }
  // A key is on the record when its latest change attached it; a removal wins a tie. A put
  // attaches its keys, and a re-put takes off the keys it does not name.
  bool has_key(const std::string &k) const {
    long long at = -1;
    bool on = false;
    for (const Event &e : events) {
      bool touches = false, attach = false;
      if (e.kind == NEW || e.kind == REPUT) {
        attach = e.keys.count(k) != 0;
        touches = attach || e.dropped.count(k) != 0;
      } else if ((e.kind == ATTACH || e.kind == DETACH) && e.keys.count(k)) {
        touches = true;
        attach = e.kind == ATTACH;
      }
      if (!touches) continue;
      if (e.t > at || (e.t == at && !attach)) {
        at = e.t;
        on = attach;
      }
    }
    return on;
  }
  std::string line() const {
    std::string s = first_value();
    for (const std::string &v : further()) s += " +" + v;
    s += " :";
    for (const char *k : kKeys)
      if (has_key(k)) s += std::string(" ") + k;
    return s;
  }
};

struct Model {
  std::vector<ModelRecord> records;
  std::map<std::string, size_t> owner;  // every value ever made -> its record

  void add(size_t r, Event e) {
    if (!e.value.empty() && e.kind != REPUT) owner[e.value] = r;
    records[r].events.push_back(std::move(e));
  }
  std::string view() const {
    std::vector<std::string> lines;
    for (const ModelRecord &r : records)
      if (r.alive()) lines.push_back(r.line());
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return out;
  }
};

// ---- the devices ---------------------------------------------------------------------------

struct Device {
  mf::Index ix;
  std::string name;

  // Live ids: every id below next_id with a value and no tombstone.
  std::vector<long> live() {
    std::vector<long> out;
    (void)store_load_next_id(ix.h());
    for (long id = 1; id < ix.h()->next_id; id++)
      if (!ix.values(id).empty() && !ix.dead(id)) out.push_back(id);
    return out;
  }
  // The keys of the record's first store line (those taken off included).
  std::string line_keys(long id) {
    std::string store = ix.read("store"), head = std::to_string(id) + "|";
    for (size_t p = 0; p < store.size();) {
      size_t e = store.find('\n', p);
      std::string l = store.substr(p, e - p);
      p = e == std::string::npos ? store.size() : e + 1;
      if (l.compare(0, head.size(), head) != 0) continue;
      size_t a = l.find('|', head.size()), b = l.find('|', a + 1);
      return l.substr(a + 1, b - a - 1);  // id|time|keys|value
    }
    return "";
  }
  bool has_key(long id, const char *k) {
    std::vector<long> ids = ix.ids(k);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  // What this device shows, in the model's form.
  std::string view() {
    std::vector<std::string> lines;
    for (long id : live()) {
      std::vector<std::string> v = ix.values(id);
      std::string s = v[0];
      std::sort(v.begin() + 1, v.end());
      for (size_t i = 1; i < v.size(); i++) s += " +" + v[i];
      s += " :";
      for (const char *k : kKeys)
        if (has_key(id, k)) s += std::string(" ") + k;
      lines.push_back(s);
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return out;
  }
};

using Bytes = std::vector<unsigned char>;

Bytes take(unsigned char *p, size_t n) {
  Bytes b(p, p + n);
  free(p);
  return b;
}

class RandomRun {
 public:
  RandomRun(unsigned seed, bool trace) : rng_(seed), trace_(trace) {}

  void go() {
    FixedClock clock{t_};
    clock_ = &clock;
    exchange_begin(true);  // random deletes may take most records: the brake is tested elsewhere
    const int n = 2 + static_cast<int>(rng_() % 3);
    for (int i = 0; i < n; i++) {
      dev_.push_back(std::make_unique<Device>());
      dev_.back()->name = "d" + std::to_string(i);
      // A device id from the seed, so that a folder reads its bundles in the same order again.
      DeviceIdentity id{};
      snprintf(id.device_id, sizeof id.device_id, "%016llx",
               static_cast<unsigned long long>(rng_()) << 20 | static_cast<unsigned>(i));
      for (unsigned char &b : id.instance_tag) b = static_cast<unsigned char>(rng_());
      ASSERT_EQ(0, ident_save(dev_.back()->ix.dir().c_str(), &id));
    }
    const int steps = 30 + static_cast<int>(rng_() % 30);
    std::set<int> acted;  // devices that changed something in this second
    for (int step = 0; step < steps; step++) {
      if (rng_() % 3 == 0) {
        int i = static_cast<int>(rng_() % dev_.size()), j = static_cast<int>(rng_() % dev_.size());
        if (i == j) continue;
        tick(1 + static_cast<long long>(rng_() % 90));
        acted.clear();
        exchange(i, j, static_cast<int>(rng_() % 6));
        tick(1);
      } else {
        // Now and then two devices that have not heard of each other's change act within one
        // second (one device's changes within a second would be one after the other).
        int d = static_cast<int>(rng_() % dev_.size());
        if (rng_() % 6 != 0 || acted.count(d)) {
          tick(1 + static_cast<long long>(rng_() % 90));
          acted.clear();
        }
        acted.insert(d);
        change(d);
      }
    }
    for (int round = 0; round < 3; round++)
      for (size_t i = 0; i < dev_.size(); i++)
        for (size_t j = 0; j < dev_.size(); j++)
          if (i != j) {
            tick(60);
            exchange(static_cast<int>(i), static_cast<int>(j), static_cast<int>(rng_() % 5));
          }
    std::string want = model_.view();
    for (auto &d : dev_) EXPECT_EQ(want, d->view()) << d->name << " is not as the rule says";
    if (trace_ || ::testing::Test::HasFailure()) std::printf("%s", log_.c_str());
    exchange_end(nullptr);
  }

 private:
  void tick(long long d) {
    t_ += d;
    clock_->set(t_);
  }
  void note(const std::string &s) {
    char when[16];
    snprintf(when, sizeof when, "%6lld ", t_ - t0_);
    log_ += when + s + "\n";
    if (getenv("ORU_SYNC_TRACE_VIEWS"))
      for (auto &d : dev_) {
        std::string v = d->view();
        std::replace(v.begin(), v.end(), '\n', '|');
        log_ += "        " + d->name + ": " + v + "\n";
      }
  }
  std::string some_keys() {
    std::string ks;
    unsigned m = 1 + rng_() % 7;
    for (int k = 0; k < kNumKeys; k++)
      if (m & (1u << k)) ks += std::string(ks.empty() ? "" : " ") + kKeys[k];
    return ks;
  }
  static std::set<std::string> key_set(const std::string &ks) {
    std::set<std::string> out;
    for (const char *k : kKeys)
      if ((" " + ks + " ").find(std::string(" ") + k + " ") != std::string::npos) out.insert(k);
    return out;
  }
  size_t record_of(Device &d, long id) { return model_.owner.at(d.ix.values(id)[0]); }

  void change(int di) {
    Device &d = *dev_[static_cast<size_t>(di)];
    IndexHandle *h = d.ix.h();
    std::string v = "v" + std::to_string(serial_++);
    std::vector<long> live = d.live();
    long id = live.empty() ? 0 : live[rng_() % live.size()];
    Kind k = static_cast<Kind>(rng_() % 7);
    if (k != NEW && k != REPUT && !id) k = NEW;
    const char *key = kKeys[rng_() % kNumKeys];
    switch (k) {
      case NEW: {
        std::string ks = some_keys();
        ASSERT_GT(oru_put(h, ks.c_str(), v.c_str()), 0);
        model_.records.emplace_back();
        model_.add(model_.records.size() - 1, Event{t_, NEW, v, key_set(ks)});
        note(d.name + " put " + v + " : " + ks);
        break;
      }
      case SET: {
        std::string old = d.ix.values(id)[0];
        size_t r = model_.owner.at(old);
        ASSERT_EQ(0, oru_set_value(h, id, old.c_str(), v.c_str()));
        model_.add(r, Event{t_, SET, v, {}});
        note(d.name + " set " + old + " -> " + v);
        break;
      }
      case DEL: {
        size_t r = record_of(d, id);
        std::string was = d.ix.values(id)[0];
        ASSERT_EQ(0, oru_del(h, id));
        model_.add(r, Event{t_, DEL, "", {}});
        note(d.name + " del " + was);
        break;
      }
      case REPUT: {
        // A record deleted here is put again under its value as this device knew it.
        std::vector<long> dead;
        (void)store_load_next_id(h);
        for (long x = 1; x < h->next_id; x++)
          if (d.ix.dead(x) && !d.ix.values(x).empty()) dead.push_back(x);
        if (dead.empty()) return;
        long x = dead[rng_() % dead.size()];
        std::string val = d.ix.values(x)[0];
        size_t r = model_.owner.at(val);
        std::string ks = some_keys();
        std::set<std::string> had = key_set(d.line_keys(x)), dropped;
        for (const std::string &k : had)
          if (!key_set(ks).count(k)) dropped.insert(k);
        ASSERT_EQ(x, oru_put(h, ks.c_str(), val.c_str()));
        model_.add(r, Event{t_, REPUT, val, key_set(ks), dropped});
        note(d.name + " re-put " + val + " : " + ks);
        break;
      }
      case FURTHER: {
        size_t r = record_of(d, id);
        ASSERT_EQ(0, oru_add(h, id, v.c_str()));
        model_.add(r, Event{t_, FURTHER, v, {}});
        note(d.name + " add " + v + " to " + d.ix.values(id)[0]);
        break;
      }
      case ATTACH: {
        size_t r = record_of(d, id);
        ASSERT_EQ(0, oru_update(h, id, key));
        model_.add(r, Event{t_, ATTACH, "", {key}});
        note(d.name + " attach " + key + " to " + d.ix.values(id)[0]);
        break;
      }
      case DETACH: {
        // Only a key the record shows here: taking off a key already off records nothing new.
        if (!d.has_key(id, key)) return;
        size_t r = record_of(d, id);
        ASSERT_EQ(0, oru_update(h, id, (std::string("-") + key).c_str()));
        model_.add(r, Event{t_, DETACH, "", {key}});
        note(d.name + " detach " + key + " from " + d.ix.values(id)[0]);
        break;
      }
    }
  }

  // Device j takes device i's changes through one of the transports.
  void exchange(int i, int j, int how) {
    Device &from = *dev_[static_cast<size_t>(i)];
    Device &to = *dev_[static_cast<size_t>(j)];
    static const char *const names[] = {"stream", "bundle", "sealed", "framed", "folder", "both"};
    unsigned char *p = nullptr;
    size_t len = 0;
    switch (how) {
      case 0:
        (void)to.ix.import(from.ix.export_stream());
        break;
      case 1: {
        ASSERT_EQ(0, sync_export_plain(from.ix.h(), &p, &len));
        Bytes b = take(p, len);
        EXPECT_EQ(0, sync_import_plain(to.ix.h(), b.data(), b.size()));
        break;
      }
      case 2: {
        const char *token = "0123456789abcdef0123456789abcdef";
        ASSERT_EQ(0, sync_export_sealed(from.ix.h(), token, &p, &len));
        Bytes b = take(p, len);
        EXPECT_EQ(0, sync_import_sealed(to.ix.h(), token, b.data(), b.size()));
        break;
      }
      case 3: {
        unsigned char tag[16] = {static_cast<unsigned char>(i + 1)};
        ASSERT_EQ(0, sync_export_framed(from.ix.h(), tag, ++seq_, &p, &len));
        Bytes b = take(p, len);
        EXPECT_EQ(0, sync_import_framed(to.ix.h(), b.data(), b.size(), nullptr, nullptr));
        break;
      }
      case 4:
        // A pass of each through the shared folder: the sender leaves its bundle there (taking
        // whatever others left), the receiver takes it.
        (void)sync_folder_once_force(from.ix.h(), folder_.path(), 1);
        (void)sync_folder_once_force(to.ix.h(), folder_.path(), 1);
        break;
      case 5:
        (void)to.ix.import(from.ix.export_stream());
        (void)from.ix.import(to.ix.export_stream());
        break;
    }
    note(to.name + " <- " + from.name + " (" + names[how] + ")");
  }

  std::mt19937 rng_;
  bool trace_;
  const long long t0_ = utc(2026, 7, 1, 8, 0, 0);
  long long t_ = t0_;
  FixedClock *clock_ = nullptr;
  ScratchDir folder_;
  std::vector<std::unique_ptr<Device>> dev_;
  Model model_;
  int serial_ = 0;
  unsigned long long seq_ = 0;
  std::string log_;
};

TEST(SyncRandom, EveryDeviceEndsAsTheRuleSays) {
  LogCapture quiet;
  const long seeds = env_or("ORU_SYNC_RANDOM_SEEDS", 3);
  const unsigned seed0 = static_cast<unsigned>(env_or("ORU_SYNC_SEED", 1));
  const bool trace = env_or("ORU_SYNC_TRACE", 0) != 0;
  for (long k = 0; k < seeds; k++) {
    const unsigned seed = seed0 + static_cast<unsigned>(k);
    SCOPED_TRACE("repeat with ORU_SYNC_SEED=" + std::to_string(seed) + " ORU_SYNC_RANDOM_SEEDS=1");
    std::printf("sync_random seed %u\n", seed);
    RandomRun(seed, trace).go();
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
