// Power loss at every mutating call: each writing operation runs in a child process whose power
// is cut (everything not forced to disk rolled back by the platform layer's simulation) at its
// Nth mutating call, for every N, and once more right after it reports success. After each cut
// the index opens and passes the checker, no history file is empty or short, every record holds
// its state from before or after the operation, and after a cut that followed success the
// operation's whole effect is there (nothing acknowledged lost, no deleted record back).
#include "engine/doc.h"
#include "store/filing.h"
#include "base/format.h"
#include "store/post.h"
#include "reliability_ops.h"
#include "crypto/secret.h"

using namespace oru_rel;

namespace {

constexpr int kKilled = 128 + 9;

// The lines of each append-only history file, so a cut can be checked never to shorten one.
std::map<std::string, std::string> histories(const std::string &ix) {
  std::map<std::string, std::string> out;
  for (const char *name : {"store", "tomb", "ktomb", "katt"})
    out[name] = read_file(ix + "/" + name);
  return out;
}

class PowerCutTest : public OpsSuite {};

// Runs operation args[2] on the index args[0] (root args[1]) with the power followed, cut at its
// mutating call args[3] (or once it is done); args[4] holds the stream the import reads. The
// suite's later clock.
ORU_TEST_HELPER(run_op_until_power_cut) {
  FixedClock clock(utc(2026, 3, 2, 12, 0, 0));
  stream_text() = read_file(args.at(4));
  IndexHandle c{};
  if (oru_open(&c, args.at(0).c_str()) != 0) return 3;
  plat_faults_reset();
  plat_faults.track_power = 1;
  plat_faults.power_cut_at_kill = 1;
  plat_faults.kill_at = std::stol(args.at(3));
  if (ops()[std::stoul(args.at(2))].run(&c, args.at(1)) != 0) return 4;
  plat_power_cut();
  return 0;
}

TEST_P(PowerCutTest, NoCutLosesWhatWasAcknowledged) {
  const Op &op = ops()[GetParam()];
  SCOPED_TRACE(op.name);

  ScratchDir whole;
  copy_tree(fixture_->path(), whole.path());
  std::string wix = whole.file("ix");
  View before = view_of(wix);
  auto old_hist = histories(wix);
  std::string device = device_of(wix);
  ASSERT_FALSE(device.empty());
  IndexHandle h{};
  ASSERT_EQ(0, oru_open(&h, wix.c_str()));
  plat_faults_reset();
  ASSERT_EQ(0, op.run(&h, whole.path()));
  long calls = plat_faults.mutations;
  plat_faults_reset();
  oru_home_override(nullptr);
  oru_close(&h);
  View after = view_of(wix);
  std::string cfg_after = config_value(whole.path(), "k");

  ScratchDir scratch;
  const std::string stream_file = scratch.file("stream");
  ASSERT_TRUE(write_file(stream_file, stream()));
  // n == calls + 1: the cut comes after the operation reported success.
  for (long n = 1; n <= calls + 1; n++) {
    SCOPED_TRACE("power cut at mutating call " + std::to_string(n));
    ScratchDir run;
    copy_tree(fixture_->path(), run.path());
    std::string ix = run.file("ix");
    std::string root = run.path();
    int status = HelperProcess("run_op_until_power_cut", {ix, root, std::to_string(GetParam()),
                                                          std::to_string(n), stream_file})
                     .wait();
    ASSERT_TRUE(status == kKilled || status == 0) << "child status " << status;
    bool acknowledged = status == 0;

    for (const auto &[name, old] : old_hist) {
      std::string now = read_file(ix + "/" + name);
      std::string done = read_file(wix + "/" + name);
      // Shorter than before only as the whole operation leaves it (a rewrite that drops lines).
      EXPECT_TRUE(now.size() >= old.size() || now == done)
          << name << " is " << now.size() << " bytes, was " << old.size();
      if (!old.empty() && !done.empty()) {
        EXPECT_FALSE(now.empty()) << name << " left empty";
      }
    }
    IndexHandle r{};
    ASSERT_EQ(0, oru_open(&r, ix.c_str()));
    View got = view_of(ix);
    auto problems = check_problems(ix.c_str());
    if (!acknowledged && op.line_by_line && !problems.empty()) {
      // An import batch is forced once at its end, store first: a cut within that leaves some
      // of the batch's records out of some lists. The interrupted import, run again, files them.
      for (const auto &p : problems)
        EXPECT_NE(std::string::npos, p.find("is missing from the list")) << p;
      EXPECT_EQ(0, op.run(&r, root));
      oru_home_override(nullptr);
      problems = check_problems(ix.c_str());
    }
    EXPECT_EQ("", joined(problems));
    if (acknowledged && !op.completed_by_rerun) {
      EXPECT_EQ(after.values, got.values) << "acknowledged change lost";
      EXPECT_EQ(after.keys, got.keys) << "acknowledged key change lost";
    } else {
      EXPECT_EQ("", misplaced(before, after, got, op.line_by_line));
    }
    long fresh = oru_put(&r, "probe", "probe after power cut");
    EXPECT_GT(fresh, got.highest);
    oru_close(&r);
    std::string cfg = config_value(root, "k");
    if (acknowledged) {
      EXPECT_EQ(cfg_after, cfg);
    } else {
      EXPECT_TRUE(cfg == "old" || cfg == "new") << cfg;
    }
    EXPECT_EQ("this", config_value(root, "keep"));
    EXPECT_EQ(device, device_of(ix)) << "the device identity changed";
    if (HasFailure()) break;  // one broken cut point is enough to look at
  }
}

// The simulation itself: what a cut keeps of each kind of write.
TEST(PowerCutModel, KeepsOnlyWhatWasForced) {
  struct Case {
    const char *name;
    std::function<void(const std::string &f, const std::string &dir)> write;
    const char *left;  // nullptr: no file
  };
  auto append = [](const std::string &f, const char *t) {
    ASSERT_EQ(0, plat_append(f.c_str(), t, strlen(t), 1, nullptr));
  };
  const std::vector<Case> cases = {
      {"append to an existing file, unforced", [&](auto &f, auto &) { append(f, "b\n"); }, "a\n"},
      {"append forced",
       [&](auto &f, auto &) {
         append(f, "b\n");
         ASSERT_EQ(0, plat_fsync_path(f.c_str()));
         append(f, "c\n");
       },
       "a\nb\n"},
      {"append in a forcing scope",
       [&](auto &f, auto &) {
         plat_force_begin();
         append(f, "b\n");
         ASSERT_EQ(0, plat_force_end());
       },
       "a\nb\n"},
      {"new file forced without its folder",
       [&](auto &, auto &d) {
         std::string n = d + "/new";
         append(n, "x\n");
         ASSERT_EQ(0, plat_fsync_path(n.c_str()));
       },
       nullptr},
      {"new file in a forcing scope",
       [&](auto &, auto &d) {
         plat_force_begin();
         append(d + "/new", "x\n");
         ASSERT_EQ(0, plat_force_end());
       },
       "x\n"},
      {"staged rewrite",
       [&](auto &f, auto &) {
         StagedFile sf;
         ASSERT_EQ(0, sf.open((f + ".tmp").c_str(), f.c_str()));
         ASSERT_EQ(0, plat_fputs("z\n", sf.file()));
         ASSERT_EQ(0, sf.commit());
       },
       "z\n"},
      {"staged rewrite without fsyncs",
       [&](auto &f, auto &) {
         StagedFile sf;
         ASSERT_EQ(0, sf.open((f + ".tmp").c_str(), f.c_str()));
         ASSERT_EQ(0, plat_fputs("z\n", sf.file()));
         ASSERT_EQ(0, sf.commit(false));
       },
       "a\n"},
      {"removal without a folder fsync",
       [&](auto &f, auto &) { ASSERT_EQ(0, plat_remove(f.c_str())); }, "a\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    std::string f = d.file("f");
    ASSERT_TRUE(write_file(f, "a\n"));
    plat_faults_reset();
    plat_faults.track_power = 1;
    c.write(f, d.path());
    plat_power_cut();
    plat_faults_reset();
    std::string path =
        std::string(c.name).find("new file") != std::string::npos ? d.file("new") : f;
    if (c.left) {
      EXPECT_EQ(c.left, read_file(path));
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
  }
}

// The posting list of `key` in the index at `ix`, as its file holds it ("" when there is none).
std::string list_of(const std::string &ix, const char *key) {
  char p[oru_fmt::PATH_BUF];
  EXPECT_EQ(0, post_path(ix.c_str(), key, 0, p, sizeof p));
  return read_file(p);
}

// Opens the index at `ix`, with the power-loss simulation following every change from here on.
void open_followed(const std::string &ix, IndexHandle *h) {
  ASSERT_EQ(0, oru_open(h, ix.c_str()));
  plat_faults_reset();
  plat_faults.track_power = 1;
}

// An acknowledged put's ids reach its posting lists on disk: a new list (first put), an id
// appended to an existing one (second put) and a new list beside others (third) alike. Where
// puts leave their filing in the cache, the forced note names them and the next open files them
// again; without that, the lists hold them by themselves.
TEST(PowerCutModel, AcknowledgedPutsLeaveTheirIdsInTheirListsOnDisk) {
  ScratchDir d;
  std::string ix = d.file("ix");
  IndexHandle h{};
  open_followed(ix, &h);
  long a = oru_put(&h, "shop", "first value");
  long b = oru_put(&h, "shop home", "second value");
  long c = oru_put(&h, "shoe", "third value");  // a new list in a folder that is there already
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_GT(c, 0);
  plat_power_cut();
  plat_faults_reset();
  if (filing_can_defer(ix.c_str())) {
    EXPECT_EQ((std::vector<long>{a, b, c}), oru_test::noted_for_filing(ix));
    oru_close(&h);
    ASSERT_EQ(0, oru_open(&h, ix.c_str()));
    EXPECT_TRUE(oru_test::noted_for_filing(ix).empty());
  }
  EXPECT_EQ(std::to_string(a) + "\n" + std::to_string(b) + "\n", list_of(ix, "shop"));
  EXPECT_EQ(std::to_string(b) + "\n", list_of(ix, "home"));
  EXPECT_EQ(std::to_string(c) + "\n", list_of(ix, "shoe"));
  oru_close(&h);
}

// A note that fills up is settled: the puts it named are on disk with all their filing (lists,
// "off", next_id) by themselves, without the note, and it names only the puts after them.
TEST(PowerCutModel, AFullNoteForcesThePutsItNamed) {
  ScratchDir d;
  std::string ix = d.file("ix");
  IndexHandle h{};
  open_followed(ix, &h);
  if (!filing_can_defer(ix.c_str())) GTEST_SKIP() << "puts force their filing themselves here";
  const long total = static_cast<long>(oru_fmt::FILING_SLOTS) + 3;
  for (long i = 1; i <= total; i++) {
    std::string keys = "all k" + std::to_string(i % 7);
    ASSERT_EQ(i, oru_put(&h, keys.c_str(), ("value " + std::to_string(i)).c_str()));
  }
  plat_power_cut();
  plat_faults_reset();
  EXPECT_EQ((std::vector<long>{total - 2, total - 1, total}), oru_test::noted_for_filing(ix));
  std::string settled;
  for (long i = 1; i <= total - 3; i++) settled += std::to_string(i) + "\n";
  EXPECT_EQ(settled, list_of(ix, "all"));
  EXPECT_EQ(static_cast<size_t>(total - 3) * oru_fmt::OFF_ENTRY,
            read_file(d.file("ix/off")).size());
  // After the open the rest is filed again, next_id is past every put and "off" has an entry
  // for each (the checker compares them with the store).
  oru_close(&h);
  ASSERT_EQ(0, oru_open(&h, ix.c_str()));
  EXPECT_TRUE(oru_test::noted_for_filing(ix).empty());
  EXPECT_EQ(total + 1, h.next_id);
  EXPECT_EQ(static_cast<size_t>(total) * oru_fmt::OFF_ENTRY, read_file(d.file("ix/off")).size());
  for (long i = total - 2; i <= total; i++) settled += std::to_string(i) + "\n";
  EXPECT_EQ(settled, list_of(ix, "all"));
  EXPECT_EQ(std::vector<std::string>{}, check_problems(ix.c_str()));
  oru_close(&h);
}

// A writer that notes a record of its own first forces what the puts before it left in the
// cache (their slots would be gone with its note): after an update, a power loss leaves the
// earlier puts in their lists without any repair.
TEST(PowerCutModel, ANoteOfAnotherWriterForcesThePutsBeforeIt) {
  ScratchDir d;
  std::string ix = d.file("ix");
  IndexHandle h{};
  open_followed(ix, &h);
  long a = oru_put(&h, "shop", "first value");
  long b = oru_put(&h, "shop", "second value");
  ASSERT_EQ(0, oru_update(&h, a, "extra"));
  plat_power_cut();
  plat_faults_reset();
  // At most the update's own note (its clear is not forced) comes back.
  std::vector<long> noted = oru_test::noted_for_filing(ix);
  EXPECT_TRUE(noted.empty() || noted == std::vector<long>{a});
  EXPECT_EQ(std::to_string(a) + "\n" + std::to_string(b) + "\n", list_of(ix, "shop"));
  EXPECT_EQ(std::to_string(a) + "\n", list_of(ix, "extra"));
  oru_close(&h);
}

// A put killed at any of its calls, then another writer in the same boot (which files that put
// again from the note and writes a note of its own), then a power loss: no id is given twice
// and no list names a record that is not there.
TEST(PowerCutModel, APutCutShortStaysSoundThroughTheWritersAfterIt) {
  bool killed = true;
  for (long n = 1; killed && n <= 60; n++) {
    SCOPED_TRACE("put killed at mutating call " + std::to_string(n));
    ScratchDir d;
    std::string ix = d.file("ix");
    IndexHandle h{};
    ASSERT_EQ(0, oru_open(&h, ix.c_str()));
    ASSERT_EQ(1, oru_put(&h, "alpha", "value a"));
    oru_close(&h);
    open_followed(ix, &h);
    ASSERT_EQ(2, oru_put(&h, "beta", "value b"));
    ASSERT_EQ(0, oru_update(&h, 2, "gamma"));
    oru_close(&h);
    int st = oru_test::run_in_child([&] {
      IndexHandle c{};
      if (oru_open(&c, ix.c_str()) != 0) return 3;
      plat_faults.mutations = 0;
      plat_faults.kill_at = n;
      return oru_put(&c, "delta", "value x") == 3 ? 0 : 4;
    });
    killed = st == 128 + 9;
    ASSERT_TRUE(killed || st == 0) << st;
    ASSERT_EQ(0, oru_open(&h, ix.c_str()));
    ASSERT_EQ(0, oru_update(&h, 1, "-alpha"));
    oru_close(&h);
    plat_power_cut();
    plat_faults_reset();
    ASSERT_EQ(0, oru_open(&h, ix.c_str()));
    auto before = live_records(&h);
    long fresh = oru_put(&h, "omega", "a fresh value");
    EXPECT_EQ(0u, before.count(fresh)) << "id " << fresh << " given twice";
    EXPECT_EQ("", joined(check_problems(ix.c_str())));
    oru_close(&h);
  }
  EXPECT_FALSE(killed) << "the put was killed at every call tried";
}

// A note made inside an import batch (not forced) still gets its name forced when it is new:
// the puts after it force their slots in place and rely on the file.
TEST(PowerCutModel, ANoteMadeInAnImportBatchKeepsItsName) {
  ScratchDir d;
  std::string ix = d.file("ix");
  IndexHandle h{};
  ASSERT_EQ(0, oru_open(&h, ix.c_str()));
  ASSERT_EQ(1, oru_put(&h, "old", "value 1"));
  ASSERT_EQ(0, remove((ix + "/filing").c_str()));  // as an earlier build leaves an index
  oru_close(&h);
  open_followed(ix, &h);
  ASSERT_EQ(0, store_wlock(&h));
  ASSERT_EQ(0, store_load_next_id(&h));
  plat_force_begin();  // the nested scope of an import batch
  EXPECT_EQ(2, oru_put_at_k_resolved(&h, "imported", "value 2", nullptr, nullptr, -1));
  (void)plat_force_end();
  ASSERT_EQ(0, store_wunlock_forced(&h));
  ASSERT_EQ(3, oru_put(&h, "fresh", "value 3"));
  plat_power_cut();
  plat_faults_reset();
  oru_close(&h);
  ASSERT_EQ(0, oru_open(&h, ix.c_str()));
  EXPECT_EQ("3\n", list_of(ix, "fresh"));
  EXPECT_EQ("", joined(check_problems(ix.c_str())));
  oru_close(&h);
}

// Document files are forced with their names before a record can name them: an encrypted
// document, and a document that arrives in a bundle's document section.
TEST(PowerCutModel, DocumentsAreForcedBeforeTheirRecords) {
  ScratchDir d;
  std::string ix = d.file("ix"), peer = d.file("peer");
  IndexHandle a{}, b{};
  ASSERT_EQ(0, oru_open(&a, ix.c_str()));
  ASSERT_EQ(0, oru_open(&b, peer.c_str()));
  ASSERT_GT(oru_doc_put(&b, "notes", "a document's bytes", 18), 0);
  unsigned char *bundle = nullptr;
  size_t len = 0;
  ASSERT_EQ(0, sync_export_plain(&b, &bundle, &len));

  std::string enc = d.file("ix/blobs/sealed.enc");
  ASSERT_TRUE(fs::create_directories(d.file("ix/blobs")) || fs::is_directory(d.file("ix/blobs")));
  plat_faults_reset();
  plat_faults.track_power = 1;
  ASSERT_EQ(0, secret_encrypt_to_file("plain", 5, "pass", 4, enc.c_str()));
  ASSERT_EQ(0, sync_import_plain(&a, bundle, len));
  plat_power_cut();
  plat_faults_reset();
  free(bundle);

  EXPECT_GT(fs::file_size(enc), 5u);
  long docs = 0;
  for (const auto &e : fs::directory_iterator(d.file("ix/blobs")))
    if (read_file(e.path().string()) == "a document's bytes") docs++;
  EXPECT_EQ(1, docs);
  oru_close(&a);
  oru_close(&b);
}

// Forty files holding "a\n", then, with the power-loss simulation on and fsync number
// `fail_fsync` (0: none) failing, a forcing scope that appends "b\n" to each and makes "new".
void open_scope_over_files(const ScratchDir &d, long fail_fsync, std::vector<std::string> &files) {
  for (int i = 0; i < 40; i++) {
    files.push_back(d.file("f" + std::to_string(i)));
    ASSERT_TRUE(write_file(files.back(), "a\n"));
  }
  plat_faults_reset();
  plat_faults.track_power = 1;
  plat_faults.fail_fsync = fail_fsync;
  plat_force_begin();
  for (const auto &f : files) ASSERT_EQ(0, plat_append(f.c_str(), "b\n", 2, 1, nullptr));
  ASSERT_EQ(0, plat_append(d.file("new").c_str(), "x\n", 2, 1, nullptr));
}

// A scope with many files (an import batch notes one per key) forces its first four alone, in
// order, then the rest together: a cut after it keeps every one, and a failed force of the rest
// fails the scope and keeps none of them.
TEST(PowerCutModel, ScopeWithManyFilesForcesAllOrFails) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "force fails" : "force succeeds");
    ScratchDir d;
    std::vector<std::string> files;
    // The fifth fsync is the one that forces the rest.
    ASSERT_NO_FATAL_FAILURE(open_scope_over_files(d, fail ? 5 : 0, files));
    EXPECT_EQ(fail ? -1 : 0, plat_force_end());
    EXPECT_LT(plat_faults.fsyncs, static_cast<long>(files.size()));
    plat_power_cut();
    plat_faults_reset();
    for (size_t i = 0; i < files.size(); i++)
      EXPECT_EQ(fail && i >= 4 ? "a\n" : "a\nb\n", read_file(files[i])) << files[i];
    // The folder is still forced after a failed file force, but the new file's content was not.
    EXPECT_EQ(fail ? "" : "x\n", read_file(d.file("new")));
  }
}

// Forced apart (as a compaction forces its lists), each file of a scope gets a fsync of its own:
// a cut after it keeps every file, and a failed force loses only that file's unforced part.
TEST(PowerCutModel, ScopeForcedApartForcesEachFileOnItsOwn) {
  for (long fail_at : {0L, 2L, 5L, 40L}) {
    SCOPED_TRACE(fail_at);
    ScratchDir d;
    std::vector<std::string> files;
    // fail_at: the fsync of files[fail_at - 1].
    ASSERT_NO_FATAL_FAILURE(open_scope_over_files(d, fail_at, files));
    EXPECT_EQ(fail_at ? -1 : 0, plat_force_flush_apart());
    EXPECT_EQ(0, plat_force_end());     // nothing is left to force
    EXPECT_EQ(42, plat_faults.fsyncs);  // 41 files and the folder of the new one
    plat_power_cut();
    plat_faults_reset();
    for (size_t i = 0; i < files.size(); i++)
      EXPECT_EQ(static_cast<long>(i) + 1 == fail_at ? "a\n" : "a\nb\n", read_file(files[i]))
          << files[i];
    EXPECT_EQ("x\n", read_file(d.file("new")));
  }
}

INSTANTIATE_TEST_SUITE_P(Ops, PowerCutTest, ::testing::Range<size_t>(0, ops().size()),
                         op_test_name);

}  // namespace
