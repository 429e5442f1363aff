// Power loss after an acknowledged operation: each writing operation completes, then the
// platform layer drops every appended byte that was not forced to disk, as a power loss would.
// What a user sees must be what the operation left: no acknowledged record missing, no deleted
// record back, no removed key back.
#include "reliability_ops.h"

using namespace oru_rel;

namespace {

class PowerLossTest : public OpsSuite {};

TEST_P(PowerLossTest, AnAcknowledgedOperationSurvives) {
  const Op &op = ops()[GetParam()];
  SCOPED_TRACE(op.name);
  View views[2];
  for (int lose = 0; lose <= 1; lose++) {
    ScratchDir run;
    copy_tree(fixture_->path(), run.path());
    std::string ix = run.file("ix");
    IndexHandle h{};
    ASSERT_EQ(0, oru_open(&h, ix.c_str()));
    plat_faults_reset();
    plat_faults.track_unforced = lose;
    ASSERT_EQ(0, op.run(&h, run.path()));
    // A folder renamed (idx, idx.bak) stays renamed only once its folder is forced.
    if (lose) {
      EXPECT_EQ(0, plat_power_folders_pending());
      plat_power_loss();
    }
    plat_faults_reset();
    oru_home_override(nullptr);
    oru_close(&h);
    IndexHandle o{};
    ASSERT_EQ(0, oru_open(&o, ix.c_str()));
    oru_close(&o);
    views[lose] = view_of(ix);
    if (lose) {
      EXPECT_EQ("", joined(check_problems(ix.c_str())));
    }
  }
  EXPECT_EQ("", misplaced(views[0], views[0], views[1], false));
  EXPECT_EQ(views[0].keys, views[1].keys);
}

// An open that finds "idx.bak" puts it back over the partial "idx" for good.
TEST(PowerLoss, RestoredListsStayRestored) {
  ScratchDir run;
  std::string ix = run.file("ix");
  IndexHandle h{};
  ASSERT_EQ(0, oru_open(&h, ix.c_str()));
  ASSERT_GT(oru_put(&h, "k", "v"), 0);
  oru_close(&h);
  ASSERT_EQ(0, rename((ix + "/idx").c_str(), (ix + "/idx.bak").c_str()));
  plat_faults_reset();
  plat_faults.track_unforced = 1;
  ASSERT_EQ(0, oru_open(&h, ix.c_str()));
  EXPECT_EQ(0, plat_power_folders_pending());
  plat_faults_reset();
  oru_close(&h);
}

INSTANTIATE_TEST_SUITE_P(Ops, PowerLossTest, ::testing::Range<size_t>(0, ops().size()),
                         op_test_name);

}  // namespace
