// Concurrent writers: eight processes store distinct values, delete some of them and add and
// remove keys while a ninth compacts and two more read; afterwards the index holds exactly what
// the acknowledged operations left (every value under its id and keys, no deleted record back,
// no id given twice), and it passes the checker. Lock edge cases: a second handle opened and closed
// in the holder's process keeps the lock, and a holder that is killed frees it.
#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <set>

#include "locate/locate.h"
#include "reliability_util.h"
#include "sync/sync.h"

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
  // Each writer notes each operation it got acknowledged: "P id value" for a put, "D id" for a
  // delete of one of its records, "K id key" for a key added, "R id key" for a key removed. An
  // operation that failed leaves its record undecided ("U id"), left out of the comparison.
  std::vector<std::unique_ptr<Child>> kids;
  for (int w = 0; w < kWriters; w++) {
    kids.push_back(std::make_unique<Child>([&, w](Child &) {
      IndexHandle h{};
      if (oru_open(&h, dir.path()) != 0) return 2;
      FILE *acks = fopen(dir.file("acks" + std::to_string(w)).c_str(), "w");
      if (!acks) return 3;
      int rc = 0;
      std::vector<long> mine;
      const std::string own = "own" + std::to_string(w);
      for (int i = 0; i < kPuts; i++) {
        std::string v = value_of(w, i);
        long id = oru_put(&h, w % 2 ? "odd all" : "even all", v.c_str());
        if (id <= 0) {
          rc = 4;
          continue;
        }
        fprintf(acks, "P %ld %s\n", id, v.c_str());
        mine.push_back(id);
        if (mine.size() < 4) continue;
        long older = mine[mine.size() - 4];
        int r = 0;
        const char *op = nullptr;
        if (i % 9 == 0) {
          r = oru_del(&h, older);
          op = "D";
        } else if (i % 5 == 0) {
          r = oru_update(&h, older, own.c_str());
          op = "K";
        } else if (i % 7 == 0) {
          r = oru_update(&h, older, ("-" + std::string(w % 2 ? "odd" : "even")).c_str());
          op = "R";
        }
        if (!op) continue;
        if (r != 0) {
          rc = 4;
          fprintf(acks, "U %ld\n", older);
        } else if (op[0] == 'D') {
          fprintf(acks, "D %ld\n", older);
        } else {
          fprintf(acks, "%s %ld %s\n", op, older,
                  op[0] == 'K' ? own.c_str() : (w % 2 ? "odd" : "even"));
        }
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

  // What the acknowledged operations leave, per record: its value, whether it is deleted, and
  // the keys it must be found under.
  struct Want {
    std::string value;
    bool deleted = false, undecided = false;
    std::set<std::string> keys;
  };
  std::map<long, Want> want;
  size_t puts = 0;
  for (int w = 0; w < kWriters; w++) {
    std::string text = read_file(dir.file("acks" + std::to_string(w)));
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      std::string line = text.substr(pos, nl - pos);
      pos = nl + 1;
      char op = line[0];
      long id = atol(line.c_str() + 2);
      size_t sp = line.find(' ', 2);
      std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
      if (op == 'P') {
        puts++;
        EXPECT_TRUE(want.count(id) == 0) << "id " << id << " given twice";
        want[id].value = rest;
        want[id].keys = {w % 2 ? "odd" : "even", "all"};
      } else if (op == 'D') {
        want[id].deleted = true;
      } else if (op == 'K') {
        want[id].keys.insert(rest);
      } else if (op == 'R') {
        want[id].keys.erase(rest);
      } else {
        want[id].undecided = true;
      }
    }
  }
  EXPECT_EQ(size_t(kWriters * kPuts), puts);

  IndexHandle h{};
  ASSERT_EQ(0, oru_open(&h, dir.path()));
  auto live = oru_rel::live_records(&h);
  // The ids each key finds.
  auto under = [&](const std::string &key) {
    const char *keys[] = {key.c_str()};
    std::set<long> ids;
    EXPECT_EQ(0, oru_get(
                     &h, keys, 1, 0,
                     [](long id, void *u) {
                       static_cast<std::set<long> *>(u)->insert(id);
                       return 0;
                     },
                     &ids));
    return ids;
  };
  std::map<std::string, std::set<long>> found;
  for (const char *k : {"all", "odd", "even"}) found[k] = under(k);
  for (int w = 0; w < kWriters; w++)
    found["own" + std::to_string(w)] = under("own" + std::to_string(w));
  size_t compared = 0;
  for (const auto &[id, wt] : want) {
    if (wt.undecided) continue;
    SCOPED_TRACE("record " + std::to_string(id));
    auto it = live.find(id);
    if (wt.deleted) {
      EXPECT_EQ(it, live.end()) << "an acknowledged delete came undone";
      for (const auto &[key, ids] : found) EXPECT_EQ(0u, ids.count(id)) << key;
      continue;
    }
    ASSERT_NE(it, live.end()) << "an acknowledged record is gone";
    EXPECT_EQ(std::vector<std::string>{wt.value}, it->second);
    for (const auto &[key, ids] : found) EXPECT_EQ(wt.keys.count(key), ids.count(id)) << key;
    compared++;
  }
  EXPECT_GT(compared, size_t(kWriters * kPuts) / 2);
  oru_close(&h);
  EXPECT_EQ("", joined(check_problems(dir.path())));
}

// Two processes change small files that are read, changed and written whole, each its own part,
// at the same moment: neither loses the other's change.
TEST(Concurrency, TwoProcessesKeepEachOthersSettingsAndIdentity) {
  constexpr int kNames = 60;
  ScratchDir home;
  // The configuration: each process registers its own names.
  {
    std::vector<std::unique_ptr<Child>> kids;
    for (int p = 0; p < 2; p++)
      kids.push_back(std::make_unique<Child>([&, p](Child &) {
        oru_home_override(home.path());
        for (int i = 0; i < kNames; i++) {
          std::string name = "p" + std::to_string(p) + "n" + std::to_string(i);
          if (oru_index_add(name.c_str(), ("/data/" + name).c_str()) != 0) return 2;
        }
        return 0;
      }));
    for (auto &k : kids) EXPECT_EQ(0, k->wait());
    oru_home_override(home.path());
    int n = 0;
    EXPECT_EQ(0, oru_index_list(
                     [](const char *, const char *, void *u) {
                       ++*static_cast<int *>(u);
                       return 0;
                     },
                     &n));
    oru_home_override(nullptr);
    EXPECT_EQ(2 * kNames, n);
  }
  // The device identity: two processes that find none at once end up with the same one.
  for (int round = 0; round < 20; round++) {
    ScratchDir d;
    {
      IndexHandle h{};
      ASSERT_EQ(0, oru_open(&h, d.path()));
      oru_close(&h);
    }
    const std::string go = d.file("go");
    std::vector<std::unique_ptr<Child>> kids;
    for (int p = 0; p < 2; p++)
      kids.push_back(std::make_unique<Child>([&, p](Child &) {
        while (!file_exists(go)) {
        }
        char id[32];
        unsigned char tag[16];
        if (sync_device_id(d.path(), id, sizeof id, tag) != 0) return 2;
        write_file(d.file("id" + std::to_string(p)), id);
        return 0;
      }));
    write_file(go, "");
    for (auto &k : kids) EXPECT_EQ(0, k->wait());
    EXPECT_EQ(read_file(d.file("id0")), read_file(d.file("id1"))) << "round " << round;
    char id[32];
    unsigned char tag[16];
    ASSERT_EQ(0, sync_device_id(d.path(), id, sizeof id, tag));
    EXPECT_EQ(read_file(d.file("id0")), std::string(id));
  }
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
