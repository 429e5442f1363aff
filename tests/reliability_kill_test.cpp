// Crash at every mutating call: each writing operation runs in a child process that the fault
// table kills (SIGKILL) at its Nth mutating call, for every N until the operation completes.
// After each kill the index opens, passes the checker, every record holds either its state
// from before the operation or the one after it (nothing acknowledged is lost), and a new put
// gets an id above every id in the store (no id is reused).
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>

#include "feed.h"
#include "kfile.h"
#include "locate.h"
#include "reliability_util.h"
#include "slots.h"

using namespace oru_test;
using oru_rel::check_problems;
using oru_rel::joined;
namespace fs = std::filesystem;

namespace {

using State = std::map<long, std::vector<std::string>>;

constexpr int kKilled = 128 + 9;

// The fixture: the sample, plus record 6 deleted after the compaction (so a put can bring it
// back) and a configuration file in a home folder beside the index.
void build_fixture(const std::string &root) {
  IndexHandle h{};
  ASSERT_EQ(0, oru_open(&h, (root + "/ix").c_str()));
  oru_rel::build_sample(&h);
  EXPECT_EQ(6, oru_put(&h, "g", "six"));
  EXPECT_EQ(0, oru_del(&h, 6));
  oru_close(&h);
  oru_home_override((root + "/home").c_str());
  EXPECT_EQ(0, config_set("keep", "this"));
  EXPECT_EQ(0, config_set("k", "old"));
  oru_home_override(nullptr);
}

// A stream with every line type the exporter writes (documents, edits, records with further
// values, deletes, key removals, key attachments), from an index that shares one value with
// the fixture.
std::string build_stream() {
  ScratchDir src;
  FixedClock clock(utc(2026, 4, 1, 10, 0, 0));
  IndexHandle h{};
  EXPECT_EQ(0, oru_open(&h, src.path()));
  EXPECT_EQ(1, oru_put(&h, "p q", "peer one"));
  EXPECT_EQ(2, oru_put(&h, "b", "two"));
  EXPECT_GT(oru_doc_put(&h, "doc", "first\ndocument\n", 15), 0);
  EXPECT_GT(oru_doc_put(&h, "doc", "second\ndocument\n", 16), 0);
  EXPECT_EQ(5, oru_put(&h, "p", "peer edited"));
  clock.advance(60);
  EXPECT_EQ(0, oru_set_value(&h, 5, "peer edited", "peer edited twice"));
  EXPECT_EQ(0, oru_add(&h, 1, "peer one more"));
  EXPECT_EQ(0, oru_update(&h, 1, "-q r"));
  EXPECT_EQ(6, oru_put(&h, "gone", "peer gone"));
  EXPECT_EQ(0, oru_del(&h, 6));
  char *buf = nullptr;
  size_t len = 0;
  FILE *mem = open_memstream(&buf, &len);
  EXPECT_EQ(0, feed_export(&h, mem));
  fclose(mem);
  std::string s(buf, len);
  free(buf);
  oru_close(&h);
  return s;
}

const std::string &stream() {
  static const std::string s = build_stream();
  return s;
}

int import_stream(IndexHandle *h) {
  FILE *in = fmemopen(const_cast<char *>(stream().data()), stream().size(), "r");
  if (!in) return -1;
  oru_blobmap map{};
  long skipped = 0;
  long n = import_run(h, in, &map, &skipped);
  fclose(in);
  oru_blobmap_free(&map);
  return n >= 0 && skipped == 0 ? 0 : -1;
}

struct Op {
  const char *name;
  std::function<int(IndexHandle *, const std::string &root)> run;
  // An import applies line by line: a record may stand with some of its values so far.
  bool line_by_line = false;
};

const std::vector<Op> &ops() {
  static const std::vector<Op> v = {
      {"new put", [](IndexHandle *h, auto &) { return oru_put(h, "n k", "new value") > 0 ? 0 : -1; }},
      {"re-put", [](IndexHandle *h, auto &) { return oru_put(h, "z", "two") == 2 ? 0 : -1; }},
      {"resurrecting put",
       [](IndexHandle *h, auto &) { return oru_put(h, "g h", "six") > 0 ? 0 : -1; }},
      {"update +-keys", [](IndexHandle *h, auto &) { return oru_update(h, 5, "-a x y"); }},
      {"delete", [](IndexHandle *h, auto &) { return oru_del(h, 2); }},
      {"further value", [](IndexHandle *h, auto &) { return oru_add(h, 1, "one more"); }},
      {"value change",
       [](IndexHandle *h, auto &) { return oru_set_value(h, 5, "five", "five changed"); }},
      {"document put",
       [](IndexHandle *h, auto &) { return oru_doc_put(h, "d2", "a\nb\n", 4) > 0 ? 0 : -1; }},
      {"compaction", [](IndexHandle *h, auto &) { return oru_compact(h); }},
      {"purge", [](IndexHandle *h, auto &) { return oru_compact_purge(h); }},
      {"import", [](IndexHandle *h, auto &) { return import_stream(h); }, true},
      {"slot_set",
       [](IndexHandle *h, auto &) { return slot_set(h->path, "mts", 7, "2026-05-05T05:05:05Z"); }},
      {"config_set",
       [](IndexHandle *, const std::string &root) {
         oru_home_override((root + "/home").c_str());
         return config_set("k", "new");
       }},
  };
  return v;
}

std::string config_value(const std::string &root, const char *key) {
  oru_home_override((root + "/home").c_str());
  char buf[256] = "";
  int r = config_get(key, buf, sizeof buf);
  oru_home_override(nullptr);
  return r == 1 ? buf : r == 0 ? "<none>" : "<error>";
}

// What a user can see of the index: live records by id and the visible keys of each.
struct View {
  State values;
  std::map<long, std::set<std::string>> keys;
  long highest = 0;
};

View view_of(const std::string &dir) {
  View v;
  struct Ctx {
    View *v;
    const char *dir;
  } ctx{&v, dir.c_str()};
  EXPECT_EQ(0, store_each_record(
                   dir.c_str(),
                   [](long id, const char *, const char *keys, const char *value, void *u) {
                     auto *c = static_cast<Ctx *>(u);
                     if (id > c->v->highest) c->v->highest = id;
                     if (tomb_contains(c->dir, id) == 1) return 0;
                     bool first = !c->v->values.count(id);
                     // Document names are random: a document stands for its bytes.
                     std::string v = value;
                     if (v.rfind("blobs/", 0) == 0)
                       v = "document:" + read_file(std::string(c->dir) + "/" + v);
                     c->v->values[id].push_back(v);
                     if (!first) return 0;
                     std::string k = keys;
                     size_t i = 0;
                     while (i <= k.size()) {
                       size_t j = k.find(' ', i);
                       if (j == std::string::npos) j = k.size();
                       std::string key = k.substr(i, j - i);
                       if (!key.empty() && ktomb_contains(c->dir, id, key.c_str()) != 1)
                         c->v->keys[id].insert(key);
                       i = j + 1;
                     }
                     return 0;
                   },
                   &ctx));
  return v;
}

// The same records regardless of the ids they got (an interrupted import may skip an id).
std::map<std::vector<std::string>, std::set<std::string>> by_value(const View &v) {
  std::map<std::vector<std::string>, std::set<std::string>> out;
  for (const auto &[id, vals] : v.values) {
    auto it = v.keys.find(id);
    out[vals] = it == v.keys.end() ? std::set<std::string>{} : it->second;
  }
  return out;
}

void copy_tree(const std::string &from, const std::string &to) {
  fs::copy(from, to, fs::copy_options::recursive);
}

class KillTest : public ::testing::TestWithParam<size_t> {
 protected:
  static void SetUpTestSuite() {
    fixture_ = new ScratchDir;
    FixedClock clock(utc(2026, 3, 1, 9, 5, 0));
    build_fixture(fixture_->path());
    (void)stream();
  }
  static void TearDownTestSuite() {
    delete fixture_;
    fixture_ = nullptr;
  }
  static ScratchDir *fixture_;
  FixedClock clock{utc(2026, 3, 2, 12, 0, 0)};
};
ScratchDir *KillTest::fixture_ = nullptr;

TEST_P(KillTest, EveryKillPointLeavesASoundIndex) {
  const Op &op = ops()[GetParam()];
  SCOPED_TRACE(op.name);

  // The operation without a kill: how many mutating calls it makes and what it leaves.
  ScratchDir whole;
  copy_tree(fixture_->path(), whole.path());
  std::string wix = whole.file("ix");
  View before = view_of(wix);
  IndexHandle h{};
  ASSERT_EQ(0, oru_open(&h, wix.c_str()));
  plat_faults_reset();
  ASSERT_EQ(0, op.run(&h, whole.path()));
  long calls = plat_faults.mutations;
  plat_faults_reset();
  oru_home_override(nullptr);
  oru_close(&h);
  ASSERT_EQ("", joined(check_problems(wix.c_str())));
  View after = view_of(wix);
  ASSERT_GT(calls, 0);

  long kills = 0;
  for (long n = 1; n <= calls; n++) {
    SCOPED_TRACE("killed at mutating call " + std::to_string(n));
    ScratchDir run;
    copy_tree(fixture_->path(), run.path());
    std::string ix = run.file("ix");
    std::string root = run.path();
    int status = run_in_child([&] {
      IndexHandle c{};
      if (oru_open(&c, ix.c_str()) != 0) return 3;
      plat_faults_reset();
      plat_faults.kill_at = n;
      return op.run(&c, root) == 0 ? 0 : 4;
    });
    ASSERT_TRUE(status == kKilled || status == 0) << "child status " << status;
    if (status == kKilled) kills++;

    IndexHandle r{};
    ASSERT_EQ(0, oru_open(&r, ix.c_str()));
    EXPECT_EQ("", joined(check_problems(ix.c_str())));
    View got = view_of(ix);
    std::set<long> ids;
    for (const auto &m : {before.values, after.values, got.values})
      for (const auto &[id, v] : m) ids.insert(id);
    for (long id : ids) {
      auto state = [id](const View &v) {
        auto it = v.values.find(id);
        return it == v.values.end() ? std::vector<std::string>{"<absent>"} : it->second;
      };
      auto part_of = [](const std::vector<std::string> &a, const std::vector<std::string> &b) {
        for (const auto &x : a)
          if (std::find(b.begin(), b.end(), x) == b.end()) return false;
        return true;
      };
      EXPECT_TRUE(state(got) == state(before) || state(got) == state(after) ||
                  (op.line_by_line && part_of(state(got), state(after))))
          << "record " << id << " holds neither its old nor its new values: "
          << ::testing::PrintToString(state(got)) << " before "
          << ::testing::PrintToString(state(before)) << " after "
          << ::testing::PrintToString(state(after));
    }
    long fresh = oru_put(&r, "probe", ("probe after kill " + std::to_string(n)).c_str());
    EXPECT_GT(fresh, got.highest);
    EXPECT_GT(fresh, before.highest);
    oru_close(&r);
    std::string cfg = config_value(root, "k");
    EXPECT_TRUE(cfg == "old" || cfg == "new") << cfg;
    EXPECT_EQ("this", config_value(root, "keep"));

    if (std::string(op.name) == "import") {
      // Running the interrupted import again gives what an uninterrupted one gives.
      IndexHandle again{};
      ASSERT_EQ(0, oru_open(&again, ix.c_str()));
      ASSERT_EQ(0, oru_del(&again, fresh));
      ASSERT_EQ(0, import_stream(&again));
      oru_close(&again);
      View redo = view_of(ix);
      EXPECT_EQ(by_value(after), by_value(redo));
    }
    if (HasFailure()) break;  // one broken kill point is enough to look at
  }
  EXPECT_GT(kills, 0);
  RecordProperty("kill_points", std::to_string(kills));
}

INSTANTIATE_TEST_SUITE_P(Ops, KillTest, ::testing::Range<size_t>(0, ops().size()),
                         [](const ::testing::TestParamInfo<size_t> &i) {
                           std::string n = ops()[i.param].name;
                           for (char &c : n)
                             if (!isalnum((unsigned char)c)) c = '_';
                           return n;
                         });

}  // namespace
