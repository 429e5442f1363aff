// Crash at every mutating call: each writing operation runs in a helper process that the fault
// table kills (SIGKILL; on Windows, ended with the same status) at its Nth mutating call, for
// every N until the operation completes.
// After each kill the index opens, passes the checker, every record holds either its state
// from before the operation or the one after it (nothing acknowledged is lost), and a new put
// gets an id above every id in the store (no id is reused).
#include "reliability_ops.h"

using namespace oru_rel;

namespace {

constexpr int kKilled = 128 + 9;

class KillTest : public OpsSuite {};

// Runs operation args[2] on the index args[0] (root args[1]) until the fault table kills it at
// mutating call args[3]; args[4] holds the stream the import reads. The suite's later clock.
ORU_TEST_HELPER(run_op_until_killed) {
  FixedClock clock(utc(2026, 3, 2, 12, 0, 0));
  stream_text() = read_file(args.at(4));
  IndexHandle c{};
  if (oru_open(&c, args.at(0).c_str()) != 0) return 3;
  plat_faults_reset();
  plat_faults.kill_at = std::stol(args.at(3));
  return ops()[std::stoul(args.at(2))].run(&c, args.at(1)) == 0 ? 0 : 4;
}

TEST_P(KillTest, EveryKillPointLeavesASoundIndex) {
  const Op &op = ops()[GetParam()];
  SCOPED_TRACE(op.name);

  // The operation without a kill: how many mutating calls it makes and what it leaves.
  ScratchDir whole;
  copy_tree(fixture_->path(), whole.path());
  std::string wix = whole.file("ix");
  View before = view_of(wix);
  std::string device = device_of(wix);
  ASSERT_FALSE(device.empty());
  IndexHandle h{};
  ASSERT_EQ(0, oru_open(&h, wix.c_str()));
  plat_faults_reset();
  ASSERT_EQ(0, op.run(&h, whole.path()));
  long calls = plat_faults.mutations;
  RecordProperty("mutating_calls", std::to_string(calls));
  RecordProperty("fsyncs", std::to_string(plat_faults.fsyncs));
  plat_faults_reset();
  oru_home_override(nullptr);
  oru_close(&h);
  ASSERT_EQ("", joined(check_problems(wix.c_str())));
  View after = view_of(wix);
  ASSERT_GT(calls, 0);

  ScratchDir scratch;
  const std::string stream_file = scratch.file("stream");
  ASSERT_TRUE(write_file(stream_file, stream()));
  long kills = 0;
  for (long n = 1; n <= calls; n++) {
    SCOPED_TRACE("killed at mutating call " + std::to_string(n));
    ScratchDir run;
    copy_tree(fixture_->path(), run.path());
    std::string ix = run.file("ix");
    std::string root = run.path();
    int status = HelperProcess("run_op_until_killed", {ix, root, std::to_string(GetParam()),
                                                       std::to_string(n), stream_file})
                     .wait();
    ASSERT_TRUE(status == kKilled || status == 0) << "child status " << status;
    if (status == kKilled) kills++;

    IndexHandle r{};
    ASSERT_EQ(0, oru_open(&r, ix.c_str()));
    EXPECT_EQ("", joined(check_problems(ix.c_str())));
    View got = view_of(ix);
    EXPECT_EQ("", misplaced(before, after, got, op.line_by_line));
    long fresh = oru_put(&r, "probe", ("probe after kill " + std::to_string(n)).c_str());
    EXPECT_GT(fresh, got.highest);
    EXPECT_GT(fresh, before.highest);
    oru_close(&r);
    std::string cfg = config_value(root, "k");
    EXPECT_TRUE(cfg == "old" || cfg == "new") << cfg;
    EXPECT_EQ("this", config_value(root, "keep"));
    EXPECT_EQ(device, device_of(ix)) << "the device identity changed";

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

INSTANTIATE_TEST_SUITE_P(Ops, KillTest, ::testing::Range<size_t>(0, ops().size()), op_test_name);

}  // namespace
