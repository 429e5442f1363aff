// I/O errors: each writing operation runs with the Nth write, fsync, close, rename, mkdir or
// open failing, once and then persistently, for every N the operation reaches. A failure is
// reported as one; once the disk is healthy again the index opens, passes the checker, and
// every record holds its state from before or after (all of after when the call succeeded).
#include "reliability_ops.h"

using namespace oru_rel;

namespace {

struct Kind {
  const char *name;
  long PlatFaults::*count;
  long PlatFaults::*fail;
};

const Kind kKinds[] = {
    {"write", &PlatFaults::writes, &PlatFaults::fail_write},
    {"fsync", &PlatFaults::fsyncs, &PlatFaults::fail_fsync},
    {"close", &PlatFaults::closes, &PlatFaults::fail_close},
    {"rename", &PlatFaults::renames, &PlatFaults::fail_rename},
    {"mkdir", &PlatFaults::mkdirs, &PlatFaults::fail_mkdir},
    {"open", &PlatFaults::opens, &PlatFaults::fail_open},
};

class IoErrorTest : public OpsSuite {
 protected:
  LogCapture quiet;  // the failures' messages are expected
};

TEST_P(IoErrorTest, FailuresAreReportedAndLeaveASoundIndex) {
  const Op &op = ops()[GetParam()];
  SCOPED_TRACE(op.name);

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
  PlatFaults counted = plat_faults;
  plat_faults_reset();
  oru_home_override(nullptr);
  oru_close(&h);
  View after = view_of(wix);

  long injected = 0;
  for (const Kind &k : kKinds) {
    for (int persist = 0; persist <= 1; persist++) {
      for (long n = 1; n <= counted.*k.count; n++) {
        SCOPED_TRACE(std::string(k.name) + " " + std::to_string(n) +
                     (persist ? " and after" : " once"));
        ScratchDir run;
        copy_tree(fixture_->path(), run.path());
        std::string ix = run.file("ix");
        IndexHandle c{};
        ASSERT_EQ(0, oru_open(&c, ix.c_str()));
        plat_faults_reset();
        plat_faults.*k.fail = n;
        plat_faults.fail_persist = persist;
        int r = op.run(&c, run.path());
        plat_faults_reset();
        oru_home_override(nullptr);
        oru_close(&c);
        injected++;

        IndexHandle o{};
        ASSERT_EQ(0, oru_open(&o, ix.c_str()));
        oru_close(&o);
        EXPECT_EQ("", joined(check_problems(ix.c_str())));
        View got = view_of(ix);
        if (r == 0 && op.completed_by_rerun && !misplaced(after, after, got, false).empty()) {
          IndexHandle again{};
          ASSERT_EQ(0, oru_open(&again, ix.c_str()));
          EXPECT_EQ(0, op.run(&again, run.path()));
          oru_home_override(nullptr);
          oru_close(&again);
          got = view_of(ix);
          EXPECT_EQ(by_value(after), by_value(got)) << "a second pass does not complete it";
        } else if (r == 0)
          EXPECT_EQ("", misplaced(after, after, got, false))
              << "reported success; got " << ::testing::PrintToString(got.values) << " after "
              << ::testing::PrintToString(after.values);
        else
          EXPECT_EQ("", misplaced(before, after, got, op.line_by_line));
        std::string cfg = config_value(run.path(), "k");
        EXPECT_TRUE(cfg == "old" || (cfg == "new" && r == 0)) << cfg << " result " << r;
        EXPECT_EQ("this", config_value(run.path(), "keep"));
        EXPECT_EQ(device, device_of(ix)) << "the device identity changed";
        if (HasFailure()) return;
      }
    }
  }
  RecordProperty("faults_injected", std::to_string(injected));
}

INSTANTIATE_TEST_SUITE_P(Ops, IoErrorTest, ::testing::Range<size_t>(0, ops().size()), op_test_name);

}  // namespace
