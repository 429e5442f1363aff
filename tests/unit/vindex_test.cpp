// The value index: its answers are those of a scan of the store, whatever happened to the store
// or to the index file since it was written.
#include "store/vindex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "upkeep/compact.h"
#include "base/format.h"
#include "engine/merge.h"
#include "engine/oru.h"
#include "history/kfile.h"
#include "platform/platform.h"
#include "store/store.h"
#include "support.h"

using namespace oru_test;

namespace {

struct First {
  const char *value;
  long id = 0;
};

int first_cb(long id, const char *, const char *, const char *value, void *user) {
  auto *f = static_cast<First *>(user);
  if (strcmp(f->value, value) != 0) return 0;
  f->id = id;
  return 1;
}

// What a scan of the store answers: the id of the first line holding the value, or 0.
long scan(const char *dir, const char *value) {
  First f{value};
  EXPECT_LE(0, store_each_record(dir, first_cb, &f));
  return f.id;
}

std::string line(long id, const std::string &value) {
  return std::to_string(id) + "|2026-01-01T00:00:00Z|k" + std::to_string(id % 7) + "|" + value +
         "\n";
}

std::string value_of(long id) {
  char v[64];
  snprintf(v, sizeof v, "value %05ld of the generated store", id);
  return v;
}

constexpr long kRecords = 2000;  // about 100 KB: large enough to be indexed

class Vindex : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string s;
    for (long id = 1; id <= kRecords; id++) {
      s += line(id, value_of(id));
      if (id == 700) s += "not a record line\n";
      if (id == 900) s += line(3, "further value of three");
      if (id == 1500) s += line(1500, value_of(40));  // a second line with an earlier value
    }
    ASSERT_TRUE(write_file(dir.file("store"), s));
    ASSERT_EQ(0, store_open(&h, dir.path()));
    vidx_forget(h.path);
  }
  void TearDown() override {
    vidx_forget(h.path);
    store_close(&h);
  }

  // Every probe value agrees with the scan, by value and by hash.
  void expect_agrees(const std::vector<std::string> &values) {
    for (const std::string &v : values) {
      SCOPED_TRACE(v);
      long want = scan(h.path, v.c_str());
      long id = -9;
      long long off = -9;
      int r = vidx_find_value(&h, v.c_str(), &id, &off);
      ASSERT_EQ(want ? 1 : 0, r);
      if (want) {
        EXPECT_EQ(want, id);
      }
      long sid = 0;
      ASSERT_EQ(want ? 1 : 0, store_find_value(&h, v.c_str(), &sid));
      if (want) {
        EXPECT_EQ(want, sid);
      }
      char hash[17];
      content_hash(v.c_str(), hash);
      long hid = -9;
      EXPECT_EQ(want ? 1 : 0, vidx_find_hash(&h, hash, &hid, nullptr));
      if (want) {
        EXPECT_EQ(want, hid);
      }
    }
  }

  std::vector<std::string> probes() const {
    return {value_of(1),    value_of(2),           value_of(40),
            value_of(1000), value_of(kRecords),    "further value of three",
            "absent value", value_of(kRecords + 1)};
  }

  // The header of "vidx" names the store as it stands (device and file number, bytes 8 and 16).
  void check_index_names_the_store() const {
    const std::string v = read_file(dir.file("vidx"));
    ASSERT_GE(v.size(), oru_fmt::VIDX_HEADER);
    const PlatFileId now = file_id("store");
    auto get64 = [&v](size_t at) {
      uint64_t x = 0;
      for (int i = 7; i >= 0; i--) x = (x << 8) | static_cast<unsigned char>(v[at + i]);
      return x;
    };
    EXPECT_EQ(now.dev, get64(8));
    EXPECT_EQ(now.ino, get64(16));
  }

  PlatFileId file_id(const char *name) const {
    PlatFileId id{0, 0};
    FILE *f = plat_fopen(dir.file(name).c_str(), "rb");
    if (f) {
      EXPECT_EQ(0, plat_file_id(f, &id));
      fclose(f);
    }
    return id;
  }

  ScratchDir dir;
  IndexHandle h{};
};

TEST_F(Vindex, AnswersAsTheScanDoes) {
  expect_agrees(probes());
  EXPECT_TRUE(file_exists(dir.file("vidx")));
  // A process that starts afresh reads the file instead of the store.
  vidx_forget(h.path);
  expect_agrees(probes());
  long long off = -1;
  long id = 0;
  ASSERT_EQ(1, vidx_find_value(&h, value_of(2).c_str(), &id, &off));
  EXPECT_EQ(static_cast<long long>(line(1, value_of(1)).size()), off);
}

TEST_F(Vindex, SmallStoresAreScanned) {
  ScratchDir small;
  ASSERT_TRUE(write_file(small.file("store"), line(1, "a") + line(2, "b")));
  IndexHandle s{};
  ASSERT_EQ(0, store_open(&s, small.path()));
  EXPECT_EQ(VIDX_UNUSED, vidx_find_value(&s, "b", nullptr, nullptr));
  long id = 0;
  EXPECT_EQ(1, store_find_value(&s, "b", &id));
  EXPECT_EQ(2, id);
  EXPECT_FALSE(file_exists(small.file("vidx")));
  store_close(&s);
}

TEST_F(Vindex, FollowsAppendsAndNoticesRewrites) {
  expect_agrees(probes());
  PlatFileId before = file_id("vidx");
  // Appends, also by a writer that does not know the index, extend it in place.
  ASSERT_EQ(0, store_append(h.path, kRecords + 1, "2026-01-02T00:00:00Z", "k",
                            value_of(kRecords + 1).c_str(), nullptr));
  expect_agrees(probes());
  PlatFileId after = file_id("vidx");
  EXPECT_TRUE(before.dev == after.dev && before.ino == after.ino);

  // A rewrite renamed into place that changes a value in the middle, keeping every length.
  std::string s = read_file(dir.file("store"));
  size_t at = s.find(value_of(1000));
  ASSERT_NE(std::string::npos, at);
  s.replace(at, 5, "VALUE");
  ASSERT_TRUE(write_file(dir.file("store.new"), s));
  ASSERT_EQ(0, oru_rename(dir.file("store.new").c_str(), dir.file("store").c_str()));
  // The new value is asked first: no stale entry has been met yet that would give it away.
  std::vector<std::string> p = probes();
  p.insert(p.begin(), "VALUE" + value_of(1000).substr(5));
  expect_agrees(p);

  // A store cut back below what the index covers.
  s = read_file(dir.file("store"));
  s.resize(s.rfind(line(kRecords, value_of(kRecords))));
  ASSERT_EQ(0, plat_truncate(dir.file("store").c_str(), static_cast<long long>(s.size())));
  expect_agrees(probes());
}

// Rewrites the check of every block so that a changed entry still reads as intact.
void reseal(std::string &v) {
  auto get = [&v](size_t at) {
    uint64_t x = 0;
    for (int i = 7; i >= 0; i--) x = (x << 8) | static_cast<unsigned char>(v[at + i]);
    return x;
  };
  size_t block = oru_fmt::VIDX_HEADER;
  for (size_t i = block; i + 16 <= v.size(); i += 16) {
    if ((get(i + 8) & oru_fmt::VIDX_TAG_MASK) != oru_fmt::VIDX_CHECK) continue;
    uint64_t c = content_hash_update(CONTENT_HASH_BASIS, v.data() + block, i - block);
    for (int b = 0; b < 8; b++) v[i + b] = static_cast<char>(c >> (8 * b));
    block = i + 16;
  }
}

TEST_F(Vindex, DamagedOrWrongIndexFilesChangeNoAnswer) {
  expect_agrees(probes());
  const std::string good = read_file(dir.file("vidx"));
  ASSERT_GT(good.size(), oru_fmt::VIDX_HEADER + 64);
  struct Damage {
    const char *what;
    std::string bytes;
  };
  std::string swapped = good;
  // Exchange the offsets of the first two entries: both point at the wrong lines.
  for (int b = 0; b < 8; b++)
    std::swap(swapped[oru_fmt::VIDX_HEADER + 8 + b], swapped[oru_fmt::VIDX_HEADER + 24 + b]);
  reseal(swapped);
  std::string emptied = good.substr(0, oru_fmt::VIDX_HEADER);  // header alone: claims nothing
  std::string garbled = good;
  garbled[good.size() / 2] ^= 0x55;
  std::string other_magic = good;
  other_magic[0] = 'X';
  const Damage damages[] = {
      {"torn", good.substr(0, good.size() - 5)},
      {"garbled", garbled},
      {"other magic", other_magic},
      {"entries point elsewhere", swapped},
      {"header only", emptied},
      {"empty", ""},
  };
  // Every value of the store, with the id of its first line, from one scan.
  std::vector<std::pair<std::string, long>> all;
  ASSERT_EQ(0, store_each_record(
                   h.path,
                   [](long id, const char *, const char *, const char *value, void *user) {
                     auto *a = static_cast<std::vector<std::pair<std::string, long>> *>(user);
                     for (const auto &x : *a)
                       if (x.first == value) return 0;
                     a->emplace_back(value, id);
                     return 0;
                   },
                   &all));
  for (const Damage &d : damages) {
    SCOPED_TRACE(d.what);
    ASSERT_TRUE(write_file(dir.file("vidx"), d.bytes));
    vidx_forget(h.path);  // as a process that finds the file so
    for (const auto &[value, want] : all) {
      char hash[17];
      content_hash(value.c_str(), hash);
      long id = 0;
      ASSERT_EQ(1, vidx_find_hash(&h, hash, &id, nullptr)) << value;
      ASSERT_EQ(want, id) << value;
    }
    expect_agrees(probes());
  }
}

TEST_F(Vindex, TornLastLineIsFoundByNeither) {
  std::string s = read_file(dir.file("store")) + "4000|k|the torn fragment";
  ASSERT_TRUE(write_file(dir.file("store"), s));
  std::vector<std::string> p = probes();
  p.push_back("the torn fragment");
  expect_agrees(p);
  // The next append cuts the fragment back (it was never a record); the new line is found.
  ASSERT_EQ(0, store_append(h.path, 4001, "", "k", "after the fragment", nullptr));
  p.push_back("after the fragment");
  expect_agrees(p);
}

// A key rewrite, a value change and a compaction write the whole store again; the index each
// leaves describes the new store (no rebuild from it needed), and answers as a scan of it: a
// line the rewrite drops (not a record line), a torn last line it drops, lines after the
// changed one (all moved), the old and the new value.
TEST_F(Vindex, StoreRewritesLeaveAnIndexOfTheNewStore) {
  const std::string fresh = read_file(dir.file("store")) + "4000|k|the torn fragment";
  for (const char *rewrite : {"key rewrite", "value change", "compaction"}) {
    SCOPED_TRACE(rewrite);
    vidx_forget(h.path);
    (void)plat_remove(dir.file("vidx").c_str());
    (void)plat_remove(dir.file("off").c_str());
    ASSERT_TRUE(write_file(dir.file("store"), fresh));
    ASSERT_EQ(0, store_load_next_id(&h));
    std::vector<std::string> p = probes();
    p.insert(p.end(), {"the torn fragment", value_of(999), value_of(1001), value_of(kRecords - 1),
                       "a new and longer value for record 1000"});
    expect_agrees(p);  // an index of the store before the rewrite, in this process and on disk
    // The same folder under another spelling has a table of its own, as another process would.
    IndexHandle other{};
    const std::string alias = std::string(h.path) + "/.";
    ASSERT_EQ(0, store_open(&other, alias.c_str()));
    long id = 0;
    ASSERT_EQ(1, vidx_find_value(&other, value_of(1001).c_str(), &id, nullptr));

    const std::string what = rewrite;
    if (what == "value change") {
      ASSERT_EQ(0, oru_set_value(&h, 1000, value_of(1000).c_str(),
                                 "a new and longer value for record 1000"));
    } else if (what == "key rewrite") {
      ASSERT_EQ(0, store_rewrite_line(&h, 1000, "k6 a longer list of keys", nullptr));
      ASSERT_NE(std::string::npos, read_file(dir.file("store")).find("|k6 a longer list of keys|"));
    } else {
      ASSERT_EQ(0, oru_compact(&h));
      ASSERT_EQ(std::string::npos, read_file(dir.file("store")).find("not a record line"));
    }
    check_index_names_the_store();
    expect_agrees(p);
    // The other process's table still describes the old store: it reads the new file.
    for (const std::string &v : p) {
      long want = scan(h.path, v.c_str());
      EXPECT_EQ(want ? 1 : 0, vidx_find_value(&other, v.c_str(), &id, nullptr)) << v;
      if (want) {
        EXPECT_EQ(want, id) << v;
      }
    }
    vidx_forget(other.path);
    store_close(&other);
    vidx_forget(h.path);  // as a process starting afresh, from the file
    expect_agrees(p);
  }
}

TEST_F(Vindex, TwoProcessesKeepOneFile) {
  // The same folder under another spelling has a table of its own, as another process would.
  IndexHandle other{};
  std::string alias = std::string(h.path) + "/.";
  ASSERT_EQ(0, store_open(&other, alias.c_str()));
  auto agree_both = [&](const std::vector<std::string> &values) {
    expect_agrees(values);
    for (const std::string &v : values) {
      long id = 0;
      long want = scan(h.path, v.c_str());
      EXPECT_EQ(want ? 1 : 0, vidx_find_value(&other, v.c_str(), &id, nullptr)) << v;
      if (want) {
        EXPECT_EQ(want, id) << v;
      }
    }
  };
  agree_both(probes());
  std::vector<std::string> p = probes();
  for (long i = 1; i <= 6; i++) {
    IndexHandle *writer = i % 2 ? &h : &other;
    std::string v = "appended " + std::to_string(i);
    ASSERT_EQ(0, store_append(writer->path, kRecords + 10 + i, "", "k", v.c_str(), nullptr));
    long id = 0;
    ASSERT_EQ(1, vidx_find_value(writer, v.c_str(), &id, nullptr));
    p.push_back(v);
    agree_both(p);
  }
  vidx_forget(other.path);
  store_close(&other);
}

TEST_F(Vindex, BatchesMatchAsTheirScanDoes) {
  // Present, absent, twice in one batch, a value on two lines, a further value, a bad hash, and
  // an entry that came matched already.
  std::vector<std::string> texts;
  for (const std::string &v :
       {value_of(1), value_of(1000), value_of(1000), value_of(40),
        std::string("further value of three"), std::string("absent"), value_of(kRecords)}) {
    char hash[17];
    content_hash(v.c_str(), hash);
    texts.push_back(hash);
  }
  texts.push_back("not-a-hash");
  texts.push_back(texts[1]);
  const int n = static_cast<int>(texts.size());
  for (int with_time = 0; with_time < 2; with_time++) {
    SCOPED_TRACE(with_time);
    struct Run {
      std::vector<const char *> hashes;
      std::vector<long> ids;
      std::vector<long long> offs;
      std::vector<std::array<char, 24>> times;
      std::vector<uint64_t> keys;
      std::vector<int> order;
      MergeBatchSeek s{};
    };
    auto make = [&](Run &r) {
      for (const std::string &t : texts) r.hashes.push_back(t.c_str());
      r.ids.assign(n, 0);
      r.ids[n - 1] = 77;  // matched before the seek
      r.offs.assign(n, -1);
      r.times.assign(n, std::array<char, 24>{});
      r.keys.resize(n);
      r.order.resize(n);
      r.s = MergeBatchSeek{r.hashes.data(),
                           r.ids.data(),
                           reinterpret_cast<char(*)[24]>(r.times.data()),
                           n,
                           0,
                           nullptr,
                           nullptr,
                           0,
                           r.offs.data(),
                           0};
      merge_batch_index(&r.s, r.keys.data(), r.order.data());
    };
    Run scan, idx;
    make(scan);
    make(idx);
    (void)store_each_record(h.path, with_time ? mbatch_seek : abatch_seek, &scan.s);
    ASSERT_EQ(1, vidx_match_batch(&h, &idx.s, with_time));
    EXPECT_EQ(scan.ids, idx.ids);
    EXPECT_EQ(scan.s.unmatched, idx.s.unmatched);
    for (int i = 0; i < n; i++) {
      EXPECT_STREQ(scan.times[i].data(), idx.times[i].data()) << i;
      if (idx.ids[i] > 0 && i != n - 1) {  // the line is where the offset says
        EXPECT_EQ(1, store_record_at(h.path, idx.ids[i], idx.offs[i], nullptr, nullptr)) << i;
      }
    }
  }
}

TEST_F(Vindex, PutFindsValuesAppendedBehindItsBack) {
  store_close(&h);
  ASSERT_TRUE(write_file(dir.file("next_id"), std::to_string(kRecords + 1) + "\n"));
  ASSERT_EQ(0, oru_open(&h, dir.path()));
  EXPECT_EQ(1000, oru_put(&h, "new", value_of(1000).c_str()));
  // Another build appends a record without touching the index; a put of its value is that
  // record, not a second one.
  ASSERT_EQ(0, store_append(h.path, kRecords + 1, "2026-01-03T00:00:00Z", "k", "from elsewhere",
                            nullptr));
  ASSERT_TRUE(write_file(dir.file("next_id"), std::to_string(kRecords + 2) + "\n"));
  EXPECT_EQ(kRecords + 1, oru_put(&h, "new", "from elsewhere"));
  EXPECT_EQ(kRecords + 2, oru_put(&h, "new", "brand new"));
  EXPECT_EQ(kRecords + 2, oru_put(&h, "again", "brand new"));
}

}  // namespace

// ---- "vtab": the table a one-shot process reads in place ----------------------------------

// A store large enough to have a table.
class Vtab : public Vindex {
 protected:
  void SetUp() override {
    Vindex::SetUp();
    std::string s = read_file(dir.file("store"));
    for (long id = kRecords + 1; s.size() <= static_cast<size_t>(oru_fmt::VTAB_MIN_STORE); id++)
      s += line(id, value_of(id));
    ASSERT_TRUE(write_file(dir.file("store"), s));
  }
  // A few lookups as a process starting afresh makes them (fewer than would make it load the
  // index), each by value and by hash, against the scan.
  void expect_fresh_agrees(const std::vector<std::string> &values) {
    for (const std::string &v : values) {
      SCOPED_TRACE(v);
      vidx_forget(h.path);
      long want = scan(h.path, v.c_str());
      long id = -9;
      ASSERT_EQ(want ? 1 : 0, vidx_find_value(&h, v.c_str(), &id, nullptr));
      if (want) {
        EXPECT_EQ(want, id);
      }
      vidx_forget(h.path);
      char hash[17];
      content_hash(v.c_str(), hash);
      id = -9;
      ASSERT_EQ(want ? 1 : 0, vidx_find_hash(&h, hash, &id, nullptr));
      if (want) {
        EXPECT_EQ(want, id);
      }
    }
    vidx_forget(h.path);
  }
  // Builds the index (and with it "vtab") as the first lookups of a process do.
  std::string built() {
    expect_agrees({value_of(1)});
    vidx_forget(h.path);
    return read_file(dir.file("vtab"));
  }
};

TEST_F(Vtab, FreshProcessesAnswerFromTheTableAlone) {
  const std::string t = built();
  ASSERT_GE(t.size(), 2 * oru_fmt::VTAB_PAGE);
  EXPECT_EQ(0, t.compare(0, 8, oru_fmt::VTAB_MAGIC));
  // Without "vidx" a lookup that loaded the index would write it again: these do not.
  ASSERT_EQ(0, plat_remove(dir.file("vidx").c_str()));
  expect_fresh_agrees(probes());
  EXPECT_FALSE(file_exists(dir.file("vidx")));
  long id = 0;
  long long off = -1;
  ASSERT_EQ(1, vidx_find_value(&h, value_of(2).c_str(), &id, &off));
  EXPECT_EQ(2, id);
  EXPECT_EQ(static_cast<long long>(line(1, value_of(1)).size()), off);
}

// Lines appended after the table was written (by this build, or by one that knows no table) are
// read from the store (a torn last line is passed over, as a scan does); a table that has fallen
// too far behind is written again by the index that the lookup loads.
TEST_F(Vtab, AppendsBehindTheTableAreFound) {
  (void)built();
  ASSERT_EQ(0, plat_remove(dir.file("vidx").c_str()));
  ASSERT_EQ(0, store_append(h.path, kRecords + 1, "", "k", "appended later", nullptr));
  std::string s = read_file(dir.file("store")) + "4000|k|the torn fragment";
  ASSERT_TRUE(write_file(dir.file("store"), s));
  std::vector<std::string> p = probes();
  p.insert(p.end(), {"appended later", "the torn fragment"});
  expect_fresh_agrees(p);
  EXPECT_FALSE(file_exists(dir.file("vidx")));

  const std::string before = read_file(dir.file("vtab"));
  s += "\n";
  const size_t behind = s.size() + oru_fmt::VTAB_MAX_LAG + 1;
  for (long id = 50000; s.size() < behind; id++) s += line(id, value_of(id));
  ASSERT_TRUE(write_file(dir.file("store"), s));
  p.push_back(value_of(50000));
  p.push_back(value_of(50001));
  expect_fresh_agrees(p);
  EXPECT_NE(before, read_file(dir.file("vtab")));
  ASSERT_EQ(0, plat_remove(dir.file("vidx").c_str()));
  expect_fresh_agrees(p);
  EXPECT_FALSE(file_exists(dir.file("vidx")));  // the new table answers alone again
}

// A table that is missing, torn, damaged, made of two writers' halves, or of another store
// changes no answer, and is written again.
TEST_F(Vtab, DamagedMissingOrForeignTablesChangeNoAnswer) {
  const std::string good = built();
  const size_t page = oru_fmt::VTAB_PAGE;
  ASSERT_GE(good.size(), 3 * page);
  // Another table of the same store: the same header but for its nonce.
  vidx_forget(h.path);
  ASSERT_EQ(0, plat_remove(dir.file("vtab").c_str()));
  ASSERT_EQ(0, plat_remove(dir.file("vidx").c_str()));
  (void)built();
  const std::string second = read_file(dir.file("vtab"));
  ASSERT_EQ(good.size(), second.size());
  ASSERT_NE(good, second);
  // A table of another store of the same values.
  ScratchDir elsewhere;
  ASSERT_TRUE(write_file(elsewhere.file("store"), read_file(dir.file("store"))));
  IndexHandle o{};
  ASSERT_EQ(0, store_open(&o, elsewhere.path()));
  long id = 0;
  ASSERT_EQ(1, vidx_find_value(&o, value_of(3).c_str(), &id, nullptr));
  vidx_forget(o.path);
  store_close(&o);
  const std::string foreign = read_file(elsewhere.file("vtab"));

  std::string garbled_page = good, garbled_head = good, zeroed = good;
  // Every page, so that each lookup meets the damage.
  for (size_t at = page; at < good.size(); at += page) garbled_page[at + page / 2] ^= 0x20;
  garbled_head[41] ^= 0x01;  // the covered length
  std::fill(zeroed.begin() + static_cast<long>(page), zeroed.end(), '\0');
  const struct {
    const char *what;
    std::string bytes;
    bool present;
  } damages[] = {
      {"missing", "", false},
      {"empty", "", true},
      {"torn", good.substr(0, good.size() - page / 2), true},
      {"cut to whole pages", good.substr(0, good.size() - page), true},
      {"garbled pages", garbled_page, true},
      {"garbled header", garbled_head, true},
      {"pages never written", zeroed, true},
      {"two writers' halves", good.substr(0, page) + second.substr(page), true},
      {"another store's", foreign, true},
  };
  for (const auto &d : damages) {
    SCOPED_TRACE(d.what);
    if (d.present) {
      ASSERT_TRUE(write_file(dir.file("vtab"), d.bytes));
    } else {
      (void)plat_remove(dir.file("vtab").c_str());
    }
    expect_fresh_agrees(probes());
    // Written again (or never read where it was damaged): fresh processes answer from it alone.
    (void)plat_remove(dir.file("vidx").c_str());
    expect_fresh_agrees(probes());
    EXPECT_FALSE(file_exists(dir.file("vidx")));
  }
}

// A store rewritten by another process (or build) is another file: the table of the old one is
// not used, and the put's answers come from the new store.
TEST_F(Vtab, TablesOfARewrittenStoreAreNotUsed) {
  (void)built();
  std::string s = read_file(dir.file("store"));
  size_t at = s.find(value_of(1000));
  ASSERT_NE(std::string::npos, at);
  s.replace(at, 5, "VALUE");
  ASSERT_TRUE(write_file(dir.file("store.new"), s));
  ASSERT_EQ(0, oru_rename(dir.file("store.new").c_str(), dir.file("store").c_str()));
  std::vector<std::string> p = probes();
  p.insert(p.begin(), "VALUE" + value_of(1000).substr(5));
  expect_fresh_agrees(p);
}

namespace {

struct Expected {
  long id;
  const char *keys;
  std::string out;
};

// The old store as a walk gives its lines, each written again by store_line_text (the one record
// with its new keys): what a key rewrite must leave, byte for byte.
int expected_cb(long id, const char *ts, const char *keys, const char *value, void *user) {
  auto *e = static_cast<Expected *>(user);
  char line[oru_fmt::LINE_BUF + 32];
  size_t n = store_line_text(line, sizeof line, id, ts[0] ? ts : nullptr,
                             id == e->id ? e->keys : keys, value);
  e->out.append(line, n);
  return 0;
}

}  // namespace

// A key rewrite copies every other line as it stands and moves the table with the lines, in
// place, rather than hashing every value again: the new store is what writing each line again
// from its fields gives (lines in other forms included), and the moved table, the index made from
// it by a process that loads the index, and one moved in memory all answer as the scan does.
TEST_F(Vtab, KeyRewritesMoveTheTableWithTheLines) {
  std::string s = read_file(dir.file("store"));
  const std::string odd[] = {
      "12|2026-01-01T00:00:00Z|k|a line that ends in CR LF\r\n",
      "0013|2026-01-01T00:00:00Z|k|an id with leading zeros\n",
      "14|k|a line without a time\n",
      std::string("15|2026-01-01T00:00:00Z|k|a NUL\0 in the value\n", 46),
      "16|2026-01-01T00:00:00Z|keys without a value\n",
      "17|2026-01-01|k|a date alone\n",
      "18|2026-01-01T00:00:00Z|k|" + std::string(oru_fmt::LINE_MAX_LEN, 'x') + "\n",
  };
  const size_t mid = s.find(line(1200, value_of(1200)));
  ASSERT_NE(std::string::npos, mid);
  std::string odd_lines;
  for (const std::string &o : odd) odd_lines += o;
  s.insert(mid, odd_lines);
  s += "4000|2026-01-01T00:00:00Z|k|the torn fragment";
  ASSERT_TRUE(write_file(dir.file("store"), s));
  ASSERT_EQ(0, store_load_next_id(&h));
  std::vector<std::string> p = probes();
  p.insert(p.end(), {value_of(1199), value_of(1201), "a line that ends in CR LF",
                     "an id with leading zeros", "a NUL", "a date alone"});
  (void)built();
  for (const char *how : {"one-shot", "holding the index", "without a table"}) {
    SCOPED_TRACE(how);
    const std::string what = how;
    if (what == "one-shot") vidx_forget(h.path);
    if (what == "holding the index") expect_agrees(p);
    if (what == "without a table") {
      vidx_forget(h.path);
      ASSERT_EQ(0, plat_remove(dir.file("vtab").c_str()));
    }
    const std::string keys = "k6 a longer list of keys for " + what;
    Expected e{1000, keys.c_str(), ""};
    ASSERT_EQ(0, store_each_record(h.path, expected_cb, &e));
    const std::string vidx_before = read_file(dir.file("vidx"));
    ASSERT_EQ(0, store_rewrite_line(&h, 1000, keys.c_str(), nullptr));
    ASSERT_EQ(e.out, read_file(dir.file("store")));
    // "off" (made anew the first time, then brought in step in place) names each record's
    // first line.
    const std::string off = read_file(dir.file("off")), now = read_file(dir.file("store"));
    ASSERT_EQ(static_cast<size_t>(h.next_id - 1) * oru_fmt::OFF_ENTRY, off.size());
    for (long id = 1; id < h.next_id; id++) {
      const long at = std::stol(off.substr(static_cast<size_t>(id - 1) * oru_fmt::OFF_ENTRY, 11));
      if (at == 0) continue;
      const std::string head = std::to_string(id) + "|";
      EXPECT_EQ(head, now.substr(static_cast<size_t>(at - 1), head.size())) << id;
      EXPECT_TRUE(at == 1 || now[static_cast<size_t>(at - 2)] == '\n') << id;
    }
    // Moved in place: no index is written for the new store until one is loaded.
    if (what == "one-shot") {
      EXPECT_EQ(vidx_before, read_file(dir.file("vidx")));
    }
    if (what != "without a table") {
      expect_fresh_agrees(p);  // from "vtab", which names the new store
      ASSERT_TRUE(file_exists(dir.file("vtab")));
    }
    expect_agrees(p);  // loaded: from "vtab" or kept in memory, written to "vidx"
    check_index_names_the_store();
    vidx_forget(h.path);
    ASSERT_EQ(0, plat_remove(dir.file("vtab").c_str()));
    expect_agrees(p);  // from "vidx" alone
    (void)built();
  }
}

namespace {

uint64_t le64(const std::string &b, size_t at) {
  uint64_t x = 0;
  for (int i = 7; i >= 0; i--)
    x = (x << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return x;
}

struct ValueExpected {
  long id;
  std::string old, nv;
  bool done = false;
  std::string out;
};

// The old store as a walk gives its lines, each written again by store_line_text (the first
// line of the record that holds the old value with the new one): what a value change must leave.
int value_expected_cb(long id, const char *ts, const char *keys, const char *value, void *user) {
  auto *e = static_cast<ValueExpected *>(user);
  const char *v = value;
  if (!e->done && id == e->id && e->old == value) {
    v = e->nv.c_str();
    e->done = true;
  }
  char text[oru_fmt::LINE_BUF + 32];
  size_t n = store_line_text(text, sizeof text, id, ts[0] ? ts : nullptr, keys, v);
  e->out.append(text, n);
  return 0;
}

struct Listed {
  std::vector<std::pair<uint64_t, uint64_t>> *entries;
  long long covered;
};

int listed_cb(long, long long off, const char *, const char *, const char *value, void *user) {
  auto *l = static_cast<Listed *>(user);
  if (off < l->covered)
    l->entries->push_back({content_hash_update(CONTENT_HASH_BASIS, value, strlen(value)),
                           static_cast<uint64_t>(off) + 1});
  return 0;
}

}  // namespace

// A value change copies every other line as it stands and moves the table with the lines, the
// changed line taken out under its old hash and entered under its new one, in place: the new
// store is what writing each line again from its fields gives, the table lists exactly the
// lines it covers (each where a probe from its first slot finds it), and the moved table, the
// index a process loads from it, and one changed in memory answer as the scan does.
TEST_F(Vtab, ValueChangesMoveTheTableAndReenterTheLine) {
  std::string s = read_file(dir.file("store"));
  const size_t mid = s.find(line(1200, value_of(1200)));
  ASSERT_NE(std::string::npos, mid);
  s.insert(mid,
           "12|2026-01-01T00:00:00Z|k|a line that ends in CR LF\r\n"
           "0013|2026-01-01T00:00:00Z|k|an id with leading zeros\n"
           "14|k|a line without a time\n");
  ASSERT_TRUE(write_file(dir.file("store"), s));
  ASSERT_EQ(0, store_load_next_id(&h));
  (void)built();
  // Appended after the table was written: past its covered end.
  ASSERT_EQ(
      0, store_append(h.path, h.next_id, "2026-01-02T00:00:00Z", "k", "appended later", nullptr));
  ASSERT_EQ(0, store_load_next_id(&h));
  const long appended = h.next_id - 1;
  const struct {
    const char *how;  // "one-shot", "holding the index", "without a table"
    long id;
    std::string old, nv;
    bool first;  // the record's first line
  } cases[] = {
      {"one-shot", 1000, value_of(1000), "a longer value in place of the thousandth one", true},
      {"one-shot", 3, "further value of three", "shorter", false},
      {"one-shot", 14, "a line without a time", "a timeless line's new value", false},
      {"one-shot", appended, "appended later", "changed past the covered end", true},
      {"holding the index", 1500, value_of(40), "the second line of 1500, changed", false},
      {"holding the index", 2, value_of(2), "v", true},
      {"without a table", 1001, value_of(1001), "changed without a table", true},
  };
  std::vector<std::string> p = probes();
  p.insert(p.end(), {value_of(1199), value_of(1201), "a line that ends in CR LF",
                     "an id with leading zeros", "appended later"});
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.how) + ", record " + std::to_string(c.id));
    const std::string how = c.how;
    p.insert(p.end(), {c.old, c.nv});
    if (how == "one-shot") vidx_forget(h.path);
    if (how == "holding the index") expect_agrees(p);
    if (how == "without a table") {
      vidx_forget(h.path);
      ASSERT_EQ(0, plat_remove(dir.file("vtab").c_str()));
    }
    ValueExpected e{c.id, c.old, c.nv, false, ""};
    ASSERT_EQ(0, store_each_record(h.path, value_expected_cb, &e));
    ASSERT_TRUE(e.done);
    const PlatFileId table_before = file_id("vtab");
    ValueRewrite vr;
    vr.old = c.old.c_str();
    vr.nv = c.nv.c_str();
    ASSERT_EQ(0, store_rewrite_value(&h, c.id, &vr));
    EXPECT_TRUE(vr.found);
    EXPECT_EQ(c.first, vr.first_line);
    ASSERT_EQ(e.out, read_file(dir.file("store")));
    const std::string t = read_file(dir.file("vtab"));
    if (how != "without a table") {
      // The table as moved: its entries, those of the scan of what it covers; every one where
      // a probe finds it (no empty slot between its first slot and its own).
      ASSERT_GE(t.size(), 2 * oru_fmt::VTAB_PAGE);
      const PlatFileId table_after = file_id("vtab");
      EXPECT_TRUE(table_before.dev == table_after.dev && table_before.ino == table_after.ino)
          << "changed in place, not written anew";
      const uint64_t nslots = le64(t, 56), covered = le64(t, 40);
      std::vector<std::pair<uint64_t, uint64_t>> have, want;
      Listed l{&want, static_cast<long long>(covered)};
      ASSERT_EQ(0, store_each_record_off(h.path, listed_cb, &l));
      auto slot = [&](uint64_t i) {
        const size_t at = oru_fmt::VTAB_PAGE * (1 + i / oru_fmt::VTAB_PAGE_SLOTS) +
                          16 * (i % oru_fmt::VTAB_PAGE_SLOTS);
        return std::pair<uint64_t, uint64_t>(le64(t, at), le64(t, at + 8));
      };
      for (uint64_t i = 0; i < nslots; i++) {
        const auto e = slot(i);
        if (e.second == 0) continue;
        have.push_back(e);
        const uint64_t first = static_cast<uint64_t>(
            (static_cast<unsigned __int128>(e.first * 0x9e3779b97f4a7c15ULL) * nslots) >> 64);
        for (uint64_t k = first; k != i; k = (k + 1) % nslots)
          ASSERT_NE(0u, slot(k).second) << "slot " << i << " is cut off from its first slot";
      }
      std::sort(have.begin(), have.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(want, have);
      expect_fresh_agrees(p);  // from "vtab", which names the new store
    }
    expect_agrees(p);  // loaded: from "vtab" or kept in memory, written to "vidx"
    check_index_names_the_store();
    if (how == "without a table") (void)built();
  }
}

// A compaction takes the hash of every value that stays from the old store's index (from
// "vidx", or from "vtab" where a rewrite left only that current) and hashes anew only what it
// changed: the value it moved into a document is found under its new text, the old one no more,
// and every other answer is the scan's.
TEST_F(Vtab, CompactionKeepsTheHashesOfValuesThatStay) {
  const long moved_id = 30000;  // past the fixture's records
  const std::string long_value(oru_fmt::SYNC_VALUE_MAX, 'v');
  // Dropping "x " and adding a time takes this line past the limit: its value moves.
  const std::string start = read_file(dir.file("store")) + std::to_string(moved_id) +
                            "|x 2026-01-01T10:30:00Z|" + long_value + "\n";
  for (const char *how : {"from vidx", "from vtab", "from neither"}) {
    SCOPED_TRACE(how);
    const std::string what = how;
    vidx_forget(h.path);
    for (const char *f : {"vidx", "vtab", "off", "multi", "tomb", "ktomb"})
      (void)plat_remove(dir.file(f).c_str());
    ASSERT_TRUE(write_file(dir.file("store"), start));
    ASSERT_EQ(0, store_load_next_id(&h));
    ASSERT_EQ(0, ktomb_append(h.path, moved_id, "2026-02-01T00:00:00Z", "", "x"));
    ASSERT_EQ(0, ktomb_append(h.path, 700, "2026-02-01T00:00:00Z", "", "k0"));
    for (long id : {5L, 6L, 1200L}) ASSERT_EQ(0, oru_del(&h, id));
    if (what != "from neither") (void)built();
    if (what == "from vtab") {
      ASSERT_EQ(0, store_rewrite_line(&h, 1000, "k6 more keys", nullptr));
      ASSERT_TRUE(file_exists(dir.file("vtab")));
    }
    vidx_forget(h.path);
    ASSERT_EQ(0, oru_compact(&h));
    const std::string now = read_file(dir.file("store"));
    const std::string head = std::to_string(moved_id) + "|";
    const size_t at = now.find("\n" + head);
    ASSERT_NE(std::string::npos, at);
    const size_t v = now.find('|', now.find('|', now.find('|', at + 1) + 1) + 1) + 1;
    const std::string doc = now.substr(v, now.find('\n', v) - v);
    ASSERT_EQ(0u, doc.rfind("blobs/", 0)) << doc.substr(0, 80);
    std::vector<std::string> p = probes();
    p.insert(p.end(), {doc, long_value, value_of(5), value_of(700), value_of(1199), value_of(1201),
                       value_of(1200), value_of(kRecords + 100)});
    expect_fresh_agrees(p);
    long id = 0;
    ASSERT_EQ(1, vidx_find_value(&h, doc.c_str(), &id, nullptr));
    EXPECT_EQ(moved_id, id);
    EXPECT_EQ(0, vidx_find_value(&h, long_value.c_str(), &id, nullptr));
    EXPECT_EQ(0, vidx_find_value(&h, value_of(5).c_str(), &id, nullptr));
    vidx_forget(h.path);
    expect_agrees(p);
  }
}
