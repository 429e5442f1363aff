// The operations the crash and fault suites run, the fixture they run on and what a user can
// see of an index before and after.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>

#include "feed/feed.h"
#include "history/kfile.h"
#include "locate/locate.h"
#include "reliability_util.h"
#include "history/slots.h"
#include "sync/sync.h"

namespace oru_rel {

using namespace oru_test;
namespace fs = std::filesystem;

using State = std::map<long, std::vector<std::string>>;

// The fixture: the sample, plus record 6 deleted after the compaction (so a put can bring it
// back) and a configuration file in a home folder beside the index.
inline void build_fixture(const std::string &root) {
  IndexHandle h{};
  ASSERT_EQ(0, oru_open(&h, (root + "/ix").c_str()));
  oru_rel::build_sample(&h);
  EXPECT_EQ(6, oru_put(&h, "g", "six"));
  EXPECT_EQ(0, oru_del(&h, 6));
  oru_close(&h);
  // A device identity, and a shared folder holding another device's bundle.
  char dev[32];
  unsigned char tag[16];
  EXPECT_EQ(0, sync_device_id((root + "/ix").c_str(), dev, sizeof dev, tag));
  IndexHandle peer{};
  ASSERT_EQ(0, plat_mkdir((root + "/share").c_str()));
  ASSERT_EQ(0, oru_open(&peer, (root + "/peer").c_str()));
  EXPECT_GT(oru_put(&peer, "from peer", "peer record"), 0);
  EXPECT_GT(oru_put(&peer, "b", "two"), 0);
  EXPECT_EQ(0, sync_folder_once(&peer, (root + "/share").c_str()));
  oru_close(&peer);
  oru_home_override((root + "/home").c_str());
  EXPECT_EQ(0, config_set("keep", "this"));
  EXPECT_EQ(0, config_set("k", "old"));
  oru_home_override(nullptr);
}

// A stream with every line type the exporter writes (documents, edits, records with further
// values, deletes, key removals, key attachments), from an index that shares one value with
// the fixture.
inline std::string build_stream() {
  ScratchDir src;
  // Later than the fixture, and within a day before the clock the suite runs under: a
  // change dated further ahead of the receiving clock would not be applied.
  FixedClock clock(utc(2026, 3, 1, 10, 0, 0));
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

// The stream, built once. A helper process sets it to its parent's (the device ids of a stream
// built anew would differ).
inline std::string &stream_text() {
  static std::string s;
  return s;
}
inline const std::string &stream() {
  std::string &s = stream_text();
  if (s.empty()) s = build_stream();
  return s;
}

inline int import_stream(IndexHandle *h) {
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
  // Reports success even when part of what it read could not be applied (a folder pass: the
  // bundle import's own count is not its result); running it again must complete it.
  bool completed_by_rerun = false;
};

inline const std::vector<Op> &ops() {
  static const std::vector<Op> v = {
      {"new put",
       [](IndexHandle *h, auto &) { return oru_put(h, "n k", "new value") > 0 ? 0 : -1; }},
      {"re-put", [](IndexHandle *h, auto &) { return oru_put(h, "z", "two") == 2 ? 0 : -1; }},
      {"resurrecting put",
       [](IndexHandle *h, auto &) { return oru_put(h, "g h", "six") > 0 ? 0 : -1; }},
      {"update +-keys", [](IndexHandle *h, auto &) { return oru_update(h, 5, "-a x y"); }},
      {"delete", [](IndexHandle *h, auto &) { return oru_del(h, 2); }},
      {"delete by key", [](IndexHandle *h, auto &) { return oru_del_key(h, "a") == 2 ? 0 : -1; }},
      {"untag key", [](IndexHandle *h, auto &) { return oru_untag_key(h, "b") == 1 ? 0 : -1; }},
      {"further value", [](IndexHandle *h, auto &) { return oru_add(h, 1, "one more"); }},
      {"value change",
       [](IndexHandle *h, auto &) { return oru_set_value(h, 5, "five", "five changed"); }},
      {"document put",
       [](IndexHandle *h, auto &) { return oru_doc_put(h, "d2", "a\nb\n", 4) > 0 ? 0 : -1; }},
      {"compaction", [](IndexHandle *h, auto &) { return oru_compact(h); }},
      {"purge", [](IndexHandle *h, auto &) { return oru_compact_purge(h); }},
      {"import", [](IndexHandle *h, auto &) { return import_stream(h); }, true},
      {"folder sync",
       [](IndexHandle *h, const std::string &root) {
         return sync_folder_once(h, (root + "/share").c_str());
       },
       true, true},
      {"ident_save",
       [](IndexHandle *h, auto &) {
         DeviceIdentity id{};
         if (ident_load(h->path, &id) != 0) return -1;
         id.sequence++;
         return ident_save(h->path, &id);
       }},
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

// The device id the index carries ("" when it has none that loads).
inline std::string device_of(const std::string &ix) {
  DeviceIdentity id{};
  std::string syncid = read_file(ix + "/syncid");
  if (syncid.empty() || ident_load(ix.c_str(), &id) != 0) return "";
  return id.device_id;
}

inline std::string config_value(const std::string &root, const char *key) {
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

inline View view_of(const std::string &dir) {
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
inline std::map<std::vector<std::string>, std::set<std::string>> by_value(const View &v) {
  std::map<std::vector<std::string>, std::set<std::string>> out;
  for (const auto &[id, vals] : v.values) {
    auto it = v.keys.find(id);
    out[vals] = it == v.keys.end() ? std::set<std::string>{} : it->second;
  }
  return out;
}

// Entry by entry: fs::copy of a folder onto an existing one fails with some C++ libraries
// (Windows' has no inode numbers and takes the two folders for the same one).
inline void copy_tree(const std::string &from, const std::string &to) {
  fs::create_directories(to);
  for (const auto &e : fs::recursive_directory_iterator(from)) {
    fs::path dest = fs::path(to) / fs::relative(e.path(), from);
    if (e.is_directory())
      fs::create_directories(dest);
    else
      fs::copy_file(e.path(), dest, fs::copy_options::overwrite_existing);
  }
}

// Whether every value of a is among those of b.
inline bool part_of(const std::vector<std::string> &a, const std::vector<std::string> &b) {
  for (const auto &x : a)
    if (std::find(b.begin(), b.end(), x) == b.end()) return false;
  return true;
}

inline std::vector<std::string> state_of(const View &v, long id) {
  auto it = v.values.find(id);
  return it == v.values.end() ? std::vector<std::string>{"<absent>"} : it->second;
}

// Every record of got holds its state from before or from after the operation (or, for an
// operation applied line by line, part of some record's state after, while records it does not
// touch stay as they were). Returns the first that does not.
inline std::string misplaced(const View &before, const View &after, const View &got,
                             bool line_by_line) {
  std::set<long> ids;
  for (const auto &m : {before.values, after.values, got.values})
    for (const auto &[id, v] : m) ids.insert(id);
  for (long id : ids) {
    auto g = state_of(got, id), b = state_of(before, id), a = state_of(after, id);
    if (g == b || g == a) continue;
    if (line_by_line && b != a) {
      // Applied line by line, a record may stand with part of its values, and under another
      // id than in the uninterrupted run when an earlier one was skipped.
      bool found = g == std::vector<std::string>{"<absent>"};
      for (const auto &[aid, av] : after.values) found = found || part_of(g, av);
      if (found) continue;
    }
    return "record " + std::to_string(id) + " holds " + ::testing::PrintToString(g) + "; before " +
           ::testing::PrintToString(b) + ", after " + ::testing::PrintToString(a);
  }
  return "";
}

// The operation suites' fixture: the index of build_fixture, built once per suite; each test
// copies it (fixture_->path()) and runs ops()[GetParam()] on the copy at a later fixed time.
class OpsSuite : public ::testing::TestWithParam<size_t> {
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
  static inline ScratchDir *fixture_ = nullptr;
  FixedClock clock{utc(2026, 3, 2, 12, 0, 0)};
};

// A test name for each operation: its name with every character but letters and digits as "_".
inline std::string op_test_name(const ::testing::TestParamInfo<size_t> &i) {
  std::string n = ops()[i.param].name;
  for (char &c : n)
    if (!isalnum((unsigned char)c)) c = '_';
  return n;
}

}  // namespace oru_rel
