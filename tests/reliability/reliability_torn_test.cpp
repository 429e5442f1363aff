// Writes cut short: a process killed in the middle of a write of several pages leaves the first
// pages of it. Such a last line without its LF was never acknowledged (a record is acknowledged
// only after its whole line is forced), so no reader may take it as a record, and the next
// writer or open cuts it back instead of closing it into one.
#include <functional>
#include <filesystem>
#include <set>

#include "feed/feed.h"
#include "reliability_util.h"
#include "store/post.h"

using namespace oru_test;
using oru_rel::check_problems;
using oru_rel::joined;
using oru_rel::live_records;

namespace {

constexpr int kKilled = 128 + 9;

std::string big(char c, size_t n) {
  return std::string(n, c);
}

// Every value a record may hold in these tests: whole, never a piece of one.
const std::set<std::string> &known_values() {
  static const std::set<std::string> v = {"one",           "two",           big('a', 20000),
                                          big('b', 30000), big('c', 12000), big('d', 40000),
                                          big('e', 9000)};
  return v;
}

void build_base(const char *dir) {
  IndexHandle h{};
  ASSERT_EQ(0, oru_open(&h, dir));
  EXPECT_EQ(1, oru_put(&h, "k small", "one"));
  EXPECT_EQ(2, oru_put(&h, "k small", "two"));
  EXPECT_EQ(3, oru_put(&h, "k big", big('a', 20000).c_str()));
  oru_close(&h);
}

std::string big_stream() {
  std::string s;
  const char *ts = "2026-04-01T10:00:00Z";
  s += std::string("A|") + ts + "|k big imp|" + big('c', 12000) + "\n";
  s += std::string("A|") + ts + "|k imp|" + big('d', 40000) + "\n";
  s += std::string("A|") + ts + "|imp|" + big('e', 9000) + "\n";
  return s;
}

struct TornOp {
  const char *name;
  std::function<int(IndexHandle *)> run;
};

const std::vector<TornOp> &torn_ops() {
  static const std::vector<TornOp> ops = {
      {"put",
       [](IndexHandle *h) {
         return oru_put(h, "k big new", big('b', 30000).c_str()) > 0 ? 0 : -1;
       }},
      {"import",
       [](IndexHandle *h) {
         static const std::string s = big_stream();
         FILE *in = fmemopen(const_cast<char *>(s.data()), s.size(), "r");
         if (!in) return -1;
         long skipped = 0;
         long n = import_run(h, in, nullptr, &skipped);
         fclose(in);
         return n == 3 && skipped == 0 ? 0 : -1;
       }},
  };
  return ops;
}

// Whether any line file or posting list of the index ends without its LF.
bool any_torn(const std::string &dir) {
  auto torn = [](const std::string &p) {
    std::string b = read_file(p);
    return !b.empty() && b.back() != '\n';
  };
  for (const char *name : oru_fmt::LINE_FILES)
    if (file_exists(dir + "/" + name) && torn(dir + "/" + name)) return true;
  for (const auto &e : std::filesystem::recursive_directory_iterator(dir + "/idx"))
    if (e.is_regular_file() && torn(e.path().string())) return true;
  return false;
}

class TornTest : public ::testing::TestWithParam<size_t> {};

// Runs operation args[1] on the index args[0], ended at once at its mutating call args[2] with
// the first args[3] bytes of that write on disk.
ORU_TEST_HELPER(torn_op_until_killed) {
  IndexHandle c{};
  if (oru_open(&c, args.at(0).c_str()) != 0) return 3;
  plat_faults_reset();
  plat_faults.kill_at = std::stol(args.at(2));
  plat_faults.keep_bytes = std::stoul(args.at(3));
  return torn_ops()[std::stoul(args.at(1))].run(&c) == 0 ? 0 : 4;
}

// Killed at each mutating call with the first bytes of that write (a page, two) on disk.
TEST_P(TornTest, AWriteCutShortIsNeverARecord) {
  const TornOp &op = torn_ops()[GetParam()];
  SCOPED_TRACE(op.name);
  ScratchDir whole;
  build_base(whole.path());
  IndexHandle h{};
  ASSERT_EQ(0, oru_open(&h, whole.path()));
  std::map<long, std::vector<std::string>> before = live_records(&h);
  plat_faults_reset();
  ASSERT_EQ(0, op.run(&h));
  long calls = plat_faults.mutations;
  plat_faults_reset();
  std::map<long, std::vector<std::string>> after = live_records(&h);
  oru_close(&h);
  ASSERT_GT(calls, 0);

  long torn_kills = 0;
  for (size_t keep : {size_t(4096), size_t(8192)}) {
    for (long n = 1; n <= calls; n++) {
      SCOPED_TRACE("killed at call " + std::to_string(n) + " after " + std::to_string(keep) +
                   " bytes");
      ScratchDir run;
      build_base(run.path());
      int status = HelperProcess("torn_op_until_killed", {run.path(), std::to_string(GetParam()),
                                                          std::to_string(n), std::to_string(keep)})
                       .wait();
      ASSERT_TRUE(status == kKilled || status == 0) << "child status " << status;
      if (any_torn(run.path())) torn_kills++;
      IndexHandle r{};
      ASSERT_EQ(0, oru_open(&r, run.path()));
      EXPECT_EQ("", joined(check_problems(run.path())));
      std::map<long, std::vector<std::string>> got = live_records(&r);
      for (const auto &[id, values] : got) {
        for (const std::string &v : values)
          EXPECT_TRUE(known_values().count(v))
              << "record " << id << " holds " << v.size() << " bytes of a value";
        bool was = before.count(id) && before.at(id) == values;
        bool will = after.count(id) && after.at(id) == values;
        EXPECT_TRUE(was || will) << "record " << id;
      }
      for (const auto &[id, values] : before) EXPECT_TRUE(got.count(id)) << "lost " << id;
      // The keys list each record once, and a later put files and reads back whole.
      long fresh = oru_put(&r, "k big", big('z', 10000).c_str());
      EXPECT_GT(fresh, 0);
      long listed = 0;
      PostCursor cur;
      ASSERT_EQ(0, post_open(r.path, "big", &cur));
      std::set<long> seen;
      for (; cur.has; post_next(&cur)) {
        EXPECT_TRUE(seen.insert(cur.id).second) << "listed twice: " << cur.id;
        listed++;
      }
      post_close(&cur);
      EXPECT_TRUE(seen.count(fresh));
      oru_close(&r);
      EXPECT_EQ("", joined(check_problems(run.path())));
      if (HasFailure()) return;
    }
  }
  RecordProperty("torn_kills", std::to_string(torn_kills));
  EXPECT_GT(torn_kills, 0) << "no kill left a write cut short: the test tests nothing";
}

INSTANTIATE_TEST_SUITE_P(Ops, TornTest, ::testing::Range<size_t>(0, torn_ops().size()),
                         [](const ::testing::TestParamInfo<size_t> &i) {
                           return std::string(torn_ops()[i.param].name);
                         });

// The damage as found by hand: a line cut short (an empty value under a key, half a value, a
// torn list id, a torn delete) left by a writer killed while another has the index open, then
// that one's next write. Nothing of the cut line may become a record, an id, a delete or a key.
TEST(TornTail, TheNextWriteCutsItBackInEveryLineFile) {
  struct Case {
    const char *what;
    std::function<void(const std::string &dir)> damage;
    std::function<void(IndexHandle *)> then;
  } cases[] = {
      {"store line cut after its keys, then a put",
       [&](const std::string &d) {
         ASSERT_TRUE(
             write_file(d + "/store", read_file(d + "/store") + "4|2026-03-01T09:05:00Z|k small|"));
       },
       [](IndexHandle *h) { EXPECT_GT(oru_put(h, "k", "three"), 0); }},
      {"store line cut inside a big value, then an import",
       [&](const std::string &d) {
         ASSERT_TRUE(write_file(
             d + "/store", read_file(d + "/store") + "4|2026-03-01T09:05:00Z|k|" + big('b', 8000)));
       },
       [](IndexHandle *h) {
         std::string s = "A|2026-04-01T10:00:00Z|imp|three\n";
         FILE *in = fmemopen(s.data(), s.size(), "r");
         long skipped = 0;
         EXPECT_EQ(1, import_run(h, in, nullptr, &skipped));
         fclose(in);
       }},
      {"posting list with a torn id, then a put",
       [](const std::string &d) {
         std::string p = d + "/idx/k/k";
         ASSERT_TRUE(write_file(p, read_file(p) + "1"));
       },
       [](IndexHandle *h) { EXPECT_GT(oru_put(h, "k", "three"), 0); }},
      {"tomb cut short, then a delete",
       [](const std::string &d) { ASSERT_TRUE(write_file(d + "/tomb", "1|2026-01-01T00:00")); },
       [](IndexHandle *h) { EXPECT_EQ(0, oru_del(h, 2)); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    build_base(d.path());
    IndexHandle h{};
    ASSERT_EQ(0, oru_open(&h, d.path()));
    c.damage(d.path());
    EXPECT_NE("", joined(check_problems(d.path()))) << "the checker reports the cut line";
    c.then(&h);
    std::map<long, std::vector<std::string>> got = live_records(&h);
    for (const auto &[id, values] : got)
      for (const std::string &v : values)
        EXPECT_TRUE(known_values().count(v) || v == "three") << id << ": " << v.size();
    EXPECT_TRUE(got.count(1)) << "record 1 was never deleted";
    oru_close(&h);
    EXPECT_EQ("", joined(check_problems(d.path())));
  }
}

}  // namespace
