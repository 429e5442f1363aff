// Concurrent writers: eight processes store distinct values while a ninth compacts and two more
// read; afterwards every acknowledged value is there under its id, no id was given twice, and
// the index passes the checker. Lock edge cases: a second handle opened and closed in the
// holder's process keeps the lock, and a holder that is killed frees it.
#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <set>

#include "reliability_util.h"

using namespace oru_test;
using oru_rel::check_problems;
using oru_rel::joined;

namespace {

constexpr int kWriters = 8;
constexpr int kPuts = 200;
constexpr int kReaderRounds = 150;
constexpr int kCompactions = 3;

std::string value_of(int writer, int i) {
  return "w" + std::to_string(writer) + " value " + std::to_string(i);
}

// A reader's walk: every record it is handed must be a whole one.
int check_value(long id, const char *value, void *) {
  return id > 0 && value && value[0] == 'w' ? 0 : 1;
}

int check_timeline(long id, const char *, const char *, const char *value, void *) {
  return check_value(id, value, nullptr);
}

TEST(Concurrency, WritersCompactionAndReadersAtOnce) {
  ScratchDir dir;
  {
    IndexHandle h{};
    ASSERT_EQ(0, oru_open(&h, dir.path()));
    oru_close(&h);
  }
  // Each writer writes "id|value" lines of the puts it got acknowledged.
  std::vector<std::unique_ptr<Child>> kids;
  for (int w = 0; w < kWriters; w++) {
    kids.push_back(std::make_unique<Child>([&, w](Child &) {
      IndexHandle h{};
      if (oru_open(&h, dir.path()) != 0) return 2;
      FILE *acks = fopen(dir.file("acks" + std::to_string(w)).c_str(), "w");
      if (!acks) return 3;
      int rc = 0;
      for (int i = 0; i < kPuts; i++) {
        std::string v = value_of(w, i);
        long id = oru_put(&h, w % 2 ? "odd all" : "even all", v.c_str());
        if (id <= 0) {
          rc = 4;
          continue;
        }
        fprintf(acks, "%ld|%s\n", id, v.c_str());
      }
      fclose(acks);
      oru_close(&h);
      return rc;
    }));
  }
  kids.push_back(std::make_unique<Child>([&](Child &) {
    IndexHandle h{};
    if (oru_open(&h, dir.path()) != 0) return 2;
    int rc = 0;
    for (int i = 0; i < kCompactions; i++)
      if (oru_compact(&h) != 0) rc = 5;
    oru_close(&h);
    return rc;
  }));
  for (int r = 0; r < 2; r++) {
    kids.push_back(std::make_unique<Child>([&](Child &) {
      IndexHandle h{};
      if (oru_open(&h, dir.path()) != 0) return 2;
      const char *keys[] = {"all"};
      int bad = 0;
      for (int i = 0; i < kReaderRounds; i++) {
        // Ids may vanish from a list that a compaction is rebuilding: only a malformed record
        // (a positive walk result) is a failure.
        if (oru_get(
                &h, keys, 1, 0, [](long, void *) { return 0; }, nullptr) > 0)
          bad = 1;
        if (oru_timeline(&h, 0, 50, nullptr, nullptr, check_timeline, nullptr) > 0) bad = 1;
      }
      oru_close(&h);
      return bad ? 6 : 0;
    }));
  }
  for (auto &k : kids) EXPECT_EQ(0, k->wait()) << "child " << k->pid();

  std::map<long, std::string> acked;
  for (int w = 0; w < kWriters; w++) {
    std::string text = read_file(dir.file("acks" + std::to_string(w)));
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      std::string line = text.substr(pos, nl - pos);
      pos = nl + 1;
      long id = atol(line.c_str());
      EXPECT_TRUE(acked.emplace(id, line.substr(line.find('|') + 1)).second)
          << "id " << id << " given twice";
    }
  }
  EXPECT_EQ(size_t(kWriters * kPuts), acked.size());

  IndexHandle h{};
  ASSERT_EQ(0, oru_open(&h, dir.path()));
  auto live = oru_rel::live_records(&h);
  for (const auto &[id, v] : acked) {
    auto it = live.find(id);
    ASSERT_NE(it, live.end()) << "acknowledged record " << id << " is gone";
    EXPECT_EQ(std::vector<std::string>{v}, it->second);
  }
  const char *keys[] = {"all"};
  std::vector<long> ids;
  ASSERT_EQ(0, oru_get(
                   &h, keys, 1, 0,
                   [](long id, void *u) {
                     static_cast<std::vector<long> *>(u)->push_back(id);
                     return 0;
                   },
                   &ids));
  EXPECT_EQ(acked.size(), ids.size());
  oru_close(&h);
  EXPECT_EQ("", joined(check_problems(dir.path())));
}

// Whether another process can take the write lock of the index right now.
bool lock_free_elsewhere(const char *dir) {
  int status = run_in_child([&] {
    int fd = plat_open_rw((std::string(dir) + "/lock").c_str());
    if (fd < 0) return 2;
    int r = oru_flock(fd, ORU_LOCK_EX | ORU_LOCK_NB);
    plat_close(fd);
    return r == 0 ? 0 : 1;
  });
  EXPECT_TRUE(status == 0 || status == 1) << status;
  return status == 0;
}

TEST(Concurrency, ASecondHandleInTheHolderDoesNotDropTheLock) {
  ScratchDir dir;
  IndexHandle a{}, b{};
  ASSERT_EQ(0, oru_open(&a, dir.path()));
  ASSERT_EQ(0, store_wlock(&a));
  EXPECT_FALSE(lock_free_elsewhere(dir.path()));
  ASSERT_EQ(0, oru_open(&b, dir.path()));
  oru_close(&b);
  EXPECT_FALSE(lock_free_elsewhere(dir.path()));
  store_wunlock(&a);
  EXPECT_TRUE(lock_free_elsewhere(dir.path()));
  oru_close(&a);
}

TEST(Concurrency, AKilledHolderFreesTheLock) {
  ScratchDir dir;
  IndexHandle h{};
  ASSERT_EQ(0, oru_open(&h, dir.path()));
  Child holder([&](Child &me) {
    IndexHandle c{};
    if (oru_open(&c, dir.path()) != 0 || store_wlock(&c) != 0) return 2;
    me.notify();
    for (;;) pause();  // holds the lock until killed
  });
  ASSERT_TRUE(holder.wait_notified());
  EXPECT_NE(0, oru_flock(h.lock_fd, ORU_LOCK_EX | ORU_LOCK_NB));
  ASSERT_EQ(0, kill(static_cast<pid_t>(holder.pid()), SIGKILL));
  EXPECT_EQ(128 + SIGKILL, holder.wait());
  EXPECT_EQ(0, oru_flock(h.lock_fd, ORU_LOCK_EX | ORU_LOCK_NB));
  EXPECT_EQ(0, oru_flock(h.lock_fd, ORU_LOCK_UN));
  EXPECT_GT(oru_put(&h, "k", "after the holder died"), 0);
  oru_close(&h);
}

}  // namespace
