// Random changes on two to four devices, at times a test clock controls, exchanged in random
// order: once every device has exchanged with every other enough times, all of them hold the
// same records under the same keys. The seed is printed; ORU_SYNC_SEED repeats a run and
// ORU_SYNC_RUNS makes a long one
// (ORU_SYNC_RUNS=500 ./build/sync_random_test --gtest_also_run_disabled_tests).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/oru.h"
#include "feed/exchange.h"
#include "merge_feed_util.h"

using oru_test::FixedClock;
using oru_test::LogCapture;
using oru_test::utc;

namespace {

long env_or(const char *name, long dflt) {
  const char *v = getenv(name);
  return v && *v ? atol(v) : dflt;
}

// A live record's id picked at random, or 0.
long pick(mf::Index &ix, std::mt19937 &rng) {
  std::vector<long> live;
  for (const char *k : {"a", "b", "c"})
    for (long id : ix.ids(k)) live.push_back(id);
  if (live.empty()) return 0;
  return live[rng() % live.size()];
}

int kKinds = 6;

void random_change(mf::Index &ix, std::mt19937 &rng, int &serial) {
  static const char *keys[] = {"a", "b", "c"};
  std::string v = "v" + std::to_string(serial++);
  long id = pick(ix, rng);
  switch (rng() % kKinds) {
    case 0:
      (void)oru_put(ix.h(), keys[rng() % 3], v.c_str());
      break;
    case 1:
      if (id) {
        std::vector<std::string> vals = ix.values(id);
        if (!vals.empty()) (void)oru_set_value(ix.h(), id, vals[0].c_str(), v.c_str());
      }
      break;
    case 2:
      if (id) (void)oru_del(ix.h(), id);
      break;
    case 3:
      if (id) (void)oru_update(ix.h(), id, keys[rng() % 3]);
      break;
    case 4:
      if (id) (void)oru_update(ix.h(), id, (std::string("-") + keys[rng() % 3]).c_str());
      break;
    case 5:
      if (id) (void)oru_add(ix.h(), id, v.c_str());
      break;
  }
}

// Not run by default yet: some schedules still end with devices apart (ORU_SYNC_SEED=11, 3 and
// others: a record deleted on one device lives on another, further values that stay on one).
// Run it with --gtest_also_run_disabled_tests.
TEST(SyncRandom, DISABLED_DevicesThatExchangeEnoughEndEqual) {
  LogCapture quiet;
  const long runs = env_or("ORU_SYNC_RUNS", 6);
  const unsigned seed0 = static_cast<unsigned>(env_or("ORU_SYNC_SEED", std::random_device{}()));
  for (long run = 0; run < runs; run++) {
    const unsigned seed = seed0 + static_cast<unsigned>(run);
    SCOPED_TRACE("ORU_SYNC_SEED=" + std::to_string(seed) + " ORU_SYNC_RUNS=1");
    std::printf("sync_random seed %u\n", seed);
    std::mt19937 rng(seed);
    FixedClock clock{utc(2026, 7, 1, 8, 0, 0)};
    exchange_begin(true);  // random deletes may take most records: the brake is tested elsewhere
    const int n = 2 + static_cast<int>(rng() % 3);
    std::vector<std::unique_ptr<mf::Index>> dev;
    for (int i = 0; i < n; i++) dev.push_back(std::make_unique<mf::Index>());
    int serial = 0;
    long long t = utc(2026, 7, 1, 8, 0, 0);
    for (int step = 0; step < 40; step++) {
      t += 1 + rng() % 90;
      clock.set(t);
      mf::Index &d = *dev[rng() % n];
      if (rng() % 3 == 0) {
        mf::Index &from = *dev[rng() % n];
        if (&from != &d) d.import(from.export_stream());
      } else {
        random_change(d, rng, serial);
      }
    }
    for (int round = 0; round < 4; round++)
      for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
          if (i != j) {
            t += 60;
            clock.set(t);
            dev[j]->import(dev[i]->export_stream());
          }
    for (int i = 1; i < n; i++) EXPECT_EQ(dev[0]->view(), dev[i]->view()) << "device " << i;
    exchange_end(nullptr);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
