// Full file systems: the index lives on a small file system (a few pages, or a few names), either
// a tmpfs mounted in a child's private mount namespace (where that is permitted) or the platform
// layer's space budget (anywhere, so also in CI), and is driven until the file system is full.
// Every writing operation then either succeeds or reports its failure; afterwards the index passes
// the checker, every acknowledged record is there with its value and keys, and once space is freed
// the index takes writes again.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "store/filing.h"
#include "reliability_ops.h"

using namespace oru_rel;

namespace {

// Exit codes of a child that could not set the file system up.
constexpr int kNoUnshare = 77;
constexpr int kNoMount = 78;

struct Fill {
  const char *name;
  const char *mount_options;  // for a real tmpfs
  long long budget_bytes;     // for the platform layer's space budget
  long budget_names;
  // Keys and value of the nth put.
  std::function<std::string(int)> keys, value;
  // What is left in place beside the index and removed to free room at the end.
  int pad_files;
  size_t pad_bytes;
};

std::string padded(int n) {
  std::string v = "value " + std::to_string(n) + " ";
  v.append(300, static_cast<char>('a' + n % 26));
  return v;
}

const Fill kFills[] = {
    {"size", "size=128k,mode=700", 128 << 10, 0, [](int) { return std::string("fill"); }, padded, 2,
     16384},
    {"inodes", "size=4m,nr_inodes=40,mode=700", 0, 40,
     [](int n) { return "k" + std::to_string(n); },
     [](int n) { return "short " + std::to_string(n); }, 4, 0},
};

// Where the small file system comes from: a tmpfs mounted in a private mount namespace (needs
// privileges; skipped without), or the platform layer's space budget (runs anywhere).
enum Kind { kMounted, kBudget };
struct Param {
  size_t fill;
  Kind kind;
};
const Param kParams[] = {{0, kBudget}, {1, kBudget}, {0, kMounted}, {1, kMounted}};

// Sets up a private mount namespace with a tmpfs of these options on dir and runs fn there.
// Returns fn's result, or kNoUnshare / kNoMount.
int on_small_fs(const std::string &dir, const char *options, const std::function<int()> &fn) {
  return run_in_child([&] {
    if (unshare(CLONE_NEWNS) != 0) return kNoUnshare;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kNoUnshare;
    if (mount("oru-fullfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0)
      return kNoMount;
    return fn();
  });
}

// Runs fn in a child whose writes under dir meet the fill's space budget.
int on_budget(const std::string &dir, const Fill &fill, const std::function<int()> &fn) {
  return run_in_child([&] {
    plat_faults_reset();
    plat_faults.space_root = dir.c_str();
    plat_faults.space_bytes = fill.budget_bytes;
    plat_faults.space_names = fill.budget_names;
    return fn();
  });
}

// What the engine acknowledged: id -> value and keys.
struct Ledger {
  std::map<long, std::string> value;
  std::map<long, std::set<std::string>> keys;
};

std::vector<long> ids_under(IndexHandle *h, const std::string &key) {
  std::vector<long> out;
  const char *k[] = {key.c_str()};
  EXPECT_EQ(0, oru_get(
                   h, k, 1, 0,
                   [](long id, void *u) {
                     static_cast<std::vector<long> *>(u)->push_back(id);
                     return 0;
                   },
                   &out));
  return out;
}

// The checker's findings, less those about records still noted in "filing" as being filed: a
// put that returned ORU_UNFILED left its record there, and the next writer with room files it.
// (A slot of a filed put whose files the cache holds names nothing to do.)
std::string problems(const std::string &ix, bool allow_noted) {
  std::set<std::string> noted;
  FilingNote note;
  EXPECT_EQ(0, filing_load(ix.c_str(), note));
  for (long id : note.to_refile()) noted.insert("record " + std::to_string(id) + " ");
  std::string out;
  for (const std::string &p : check_problems(ix.c_str())) {
    bool pending = false;
    for (const std::string &n : noted) pending = pending || p.find(n) != std::string::npos;
    if (!(allow_noted && pending)) out += p + "\n";
  }
  if (!allow_noted && !noted.empty())
    out += "still noted for filing: " + read_file(ix + "/filing") + "\n";
  return out;
}

// Closes h, checks the index in ix, compares it with the ledger and opens h again.
void verify(IndexHandle *h, const std::string &ix, const Ledger &ledger, const char *after,
            bool allow_noted = true) {
  SCOPED_TRACE(std::string("after ") + after);
  oru_close(h);
  EXPECT_EQ("", problems(ix, allow_noted));
  std::string store = read_file(ix + "/" + oru_fmt::STORE_FILE);
  EXPECT_TRUE(store.empty() || store.back() == '\n') << "a torn last store line";
  View v = view_of(ix);
  ASSERT_EQ(0, oru_open(h, ix.c_str())) << "the index no longer opens";
  for (const auto &[id, val] : ledger.value) {
    auto it = v.values.find(id);
    ASSERT_TRUE(it != v.values.end()) << "acknowledged record " << id << " is gone";
    EXPECT_EQ(val, it->second.front()) << "record " << id;
    for (const std::string &k : ledger.keys.at(id)) {
      EXPECT_TRUE(v.keys[id].count(k)) << "record " << id << " lost key " << k;
      auto under = ids_under(h, k);
      EXPECT_TRUE(std::find(under.begin(), under.end(), id) != under.end())
          << "record " << id << " is not found under " << k;
    }
  }
}

class FullFsTest : public ::testing::TestWithParam<size_t> {};

TEST_P(FullFsTest, EveryWriteIsTruthfulOnAFullFileSystem) {
  const Param &param = kParams[GetParam()];
  const Fill &fill = kFills[param.fill];
  (void)stream();  // built before the fork, on the ordinary file system
  ScratchDir mnt;
  std::string root = mnt.path();
  auto run = [&](const std::function<int()> &fn) {
    return param.kind == kMounted ? on_small_fs(root, fill.mount_options, fn)
                                  : on_budget(root, fill, fn);
  };
  int rc = run([&] {
    LogCapture quiet;  // the failures' messages are expected
    FixedClock clock(utc(2026, 5, 1, 8, 0, 0));
    for (int i = 0; i < fill.pad_files; i++)
      if (!write_file(root + "/pad" + std::to_string(i), std::string(fill.pad_bytes, 'p')))
        return 2;
    std::string ix = root + "/ix";
    IndexHandle h{};
    if (oru_open(&h, ix.c_str()) != 0) return 3;

    // Puts of distinct values until one fails.
    Ledger ledger;
    long failed = 0;
    std::string failed_value;
    for (int n = 0; n < 2000 && failed == 0; n++) {
      std::string k = fill.keys(n), val = fill.value(n);
      long id = oru_put(&h, k.c_str(), val.c_str());
      if (id > 0) {
        EXPECT_EQ(0u, ledger.value.count(id)) << "id " << id << " given twice";
        ledger.value[id] = val;
        ledger.keys[id] = {k};
      } else {
        failed = id;
        failed_value = val;
      }
    }
    EXPECT_NE(0, failed) << "the file system never filled";
    EXPECT_FALSE(ledger.value.empty()) << "no put succeeded at all";
    EXPECT_TRUE(failed == -1 || failed == ORU_UNFILED) << failed;
    verify(&h, ix, ledger, "the failed put");
    if (::testing::Test::HasFailure()) return 1;

    long first = ledger.value.begin()->first, last = ledger.value.rbegin()->first;

    int r = oru_del(&h, first);
    if (r == 0) {
      ledger.value.erase(first);
      ledger.keys.erase(first);
    }
    verify(&h, ix, ledger, "a delete");
    if (r == 0) {
      EXPECT_EQ(0u, view_of(ix).values.count(first)) << "deleted, yet still there";
    }

    r = oru_update(&h, last, "fresh");
    if (r == 0) ledger.keys[last].insert("fresh");
    verify(&h, ix, ledger, "an update with a new key");

    r = oru_compact(&h);
    verify(&h, ix, ledger, "a compaction");

    r = import_stream(&h);
    verify(&h, ix, ledger, "an import");
    if (r == 0) {
      auto got = by_value(view_of(ix));
      bool found = false;
      for (const auto &[vals, keys] : got)
        found = found || std::find(vals.begin(), vals.end(), "peer edited twice") != vals.end();
      EXPECT_TRUE(found) << "import reported success without its records";
    }

    std::string bytes(8192, 'd');
    long doc = oru_doc_put(&h, "doc", bytes.data(), bytes.size());
    verify(&h, ix, ledger, "a document put");
    if (doc > 0) {
      View v = view_of(ix);
      EXPECT_EQ("document:" + bytes, state_of(v, doc).front());
    }

    // Room again: the index takes the value that did not fit.
    for (int i = 0; i < fill.pad_files; i++)
      std::remove((root + "/pad" + std::to_string(i)).c_str());
    long id = oru_put(&h, "again", failed_value.c_str());
    EXPECT_GT(id, 0) << "no put succeeds once there is room";
    if (id > 0) {
      ledger.value[id] = failed_value;
      ledger.keys[id].insert("again");
    }
    verify(&h, ix, ledger, "freeing room", false);
    oru_close(&h);
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  if (rc == kNoUnshare) GTEST_SKIP() << "no private mount namespace here (needs CAP_SYS_ADMIN)";
  if (rc == kNoMount) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  EXPECT_EQ(0, rc) << "the child reported failures (above) or could not set up (2, 3)";
}

INSTANTIATE_TEST_SUITE_P(Limits, FullFsTest, ::testing::Range<size_t>(0, std::size(kParams)),
                         [](const ::testing::TestParamInfo<size_t> &i) {
                           const Param &p = kParams[i.param];
                           return std::string(kFills[p.fill].name) +
                                  (p.kind == kMounted ? "_tmpfs" : "_budget");
                         });

}  // namespace
