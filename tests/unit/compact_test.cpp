// Compaction: what it keeps and drops, the files it rebuilds, and that a failure or a crash at
// any point leaves an index that answers every query as before.

#include "upkeep/compact.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/doc.h"
#include "upkeep/find.h"
#include "engine/oru.h"
#include "upkeep/stats.h"
#include "platform/platform.h"
#include "store/store.h"
#include "support.h"

using oru_test::file_exists;
using oru_test::read_file;
using oru_test::ScratchDir;
using oru_test::write_file;

namespace {

const char H1[] = "1111111111111111";
const char H2[] = "2222222222222222";

// Every file under dir (recursively), by relative path, with its bytes. Folders appear as
// "name/" with empty bytes.
void tree(const std::string &root, const std::string &rel,
          std::map<std::string, std::string> &out) {
  const std::string dir = rel.empty() ? root : root + "/" + rel;
  for (const std::string &name : oru_test::list_dir(dir)) {
    const std::string r = rel.empty() ? name : rel + "/" + name;
    const std::string p = root + "/" + r;
    if (plat_kind(p.c_str()) == PLAT_DIR) {
      out[r + "/"] = "";
      tree(root, r, out);
    } else {
      out[r] = read_file(p);
    }
  }
}

std::map<std::string, std::string> tree(const std::string &root) {
  std::map<std::string, std::string> out;
  if (plat_kind(root.c_str()) == PLAT_DIR) tree(root, "", out);
  return out;
}

// The whole stream written by fn into a temporary file.
template <typename Fn>
std::string captured(Fn fn) {
  FILE *f = oru_tmpfile();
  if (!f) return "<no tmpfile>";
  int rc = fn(f);
  std::string s = "rc=" + std::to_string(rc) + "\n";
  fflush(f);
  rewind(f);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

// Everything the queries of an index answer, as one text: two indexes with equal snapshots
// look the same to every reader.
std::string snapshot(const char *dir) {
  IndexHandle h;
  if (oru_open(&h, dir) != 0) return "<open failed>";
  std::string s;
  std::vector<std::string> keys;
  int rc = oru_keys(
      &h,
      [](const char *name, void *u) {
        static_cast<std::vector<std::string> *>(u)->push_back(name);
        return 0;
      },
      &keys);
  s += "keys rc=" + std::to_string(rc) + ":";
  for (const auto &k : keys) s += " " + k;
  s += "\ntags:";
  rc = oru_tags(
      &h,
      [](const char *tag, long count, void *u) {
        *static_cast<std::string *>(u) += " " + std::string(tag) + "=" + std::to_string(count);
        return 0;
      },
      &s);
  s += " rc=" + std::to_string(rc) + "\n";
  auto add_id = [](long id, void *u) {
    *static_cast<std::string *>(u) += " " + std::to_string(id);
    return 0;
  };
  std::vector<const char *> all;
  for (const auto &k : keys) {
    const char *one = k.c_str();
    s += "get " + k + ":";
    rc = oru_get(&h, &one, 1, 0, add_id, &s);
    s += " rc=" + std::to_string(rc) + "\n";
    all.push_back(one);
  }
  const char *pair[] = {"a", "b"};
  s += "all a b:";
  rc = oru_get(&h, pair, 2, 0, add_id, &s);
  s += " rc=" + std::to_string(rc) + "\nany:";
  if (!all.empty()) rc = oru_get(&h, all.data(), static_cast<int>(all.size()), 1, add_id, &s);
  s += " rc=" + std::to_string(rc) + "\ntimeline:\n";
  std::vector<long> ids;
  struct Tl {
    std::string *s;
    std::vector<long> *ids;
  } tl{&s, &ids};
  rc = oru_timeline(
      &h, 0, 0, nullptr, nullptr,
      [](long id, const char *ts, const char *k, const char *v, void *u) {
        auto *t = static_cast<Tl *>(u);
        *t->s += std::to_string(id) + "|" + ts + "|" + k + "|" + v + "\n";
        t->ids->push_back(id);
        return 0;
      },
      &tl);
  s += "rc=" + std::to_string(rc) + "\n";
  for (long id : ids) {
    s += "record " + std::to_string(id) + ":";
    (void)oru_record(
        &h, id,
        [](long, const char *v, void *u) {
          *static_cast<std::string *>(u) += " [" + std::string(v) + "]";
          return 0;
        },
        &s);
    s += "\n";
  }
  s += "dump " + captured([&](FILE *f) { return oru_dump(&h, f); });
  s += "find " + captured([&](FILE *f) { return oru_find(&h, "", f); });
  long live = -1;
  rc = oru_count_live(dir, &live);
  s += "live " + std::to_string(live) + " rc=" + std::to_string(rc) + "\n";
  oru_close(&h);
  return s;
}

// An index made through the engine with a bit of everything: records under shared keys, a
// further value, a removed key, an attached key, a changed value, deleted records (one of them
// a document) and a record deleted together with its only key.
void build_index(const char *dir) {
  oru_test::FixedClock clock(oru_test::utc(2026, 3, 1, 9, 0, 0));
  IndexHandle h;
  ASSERT_EQ(0, oru_open(&h, dir));
  long a = oru_put(&h, "a b", "call Ann");
  clock.advance(60);
  long b = oru_put(&h, "b", "buy milk");
  clock.advance(60);
  long c = oru_put(&h, "a c", "Café opening");
  clock.advance(60);
  long d = oru_put(&h, "d", "gone soon");
  clock.advance(60);
  plat_mkdir((std::string(dir) + "/blobs").c_str());
  write_file(std::string(dir) + "/blobs/note.txt", "line one\nline two\n");
  long e = oru_put(&h, "doc", "blobs/note.txt");
  clock.advance(60);
  long f = oru_put(&h, "c", "call Fred");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_GT(c, 0);
  ASSERT_GT(d, 0);
  ASSERT_GT(e, 0);
  ASSERT_GT(f, 0);
  clock.advance(60);
  ASSERT_EQ(0, oru_add(&h, a, "call Ann at home"));
  ASSERT_EQ(0, oru_update(&h, c, "-c extra"));
  ASSERT_EQ(0, oru_set_value(&h, f, "call Fred", "call Fred back"));
  ASSERT_EQ(0, oru_del(&h, d));
  ASSERT_EQ(0, oru_del(&h, e));
  oru_close(&h);
}

int compact_dir(const char *dir, bool purge) {
  IndexHandle h;
  if (store_open(&h, dir) != 0) return -100;
  int rc = purge ? oru_compact_purge(&h) : oru_compact(&h);
  store_close(&h);
  return rc;
}

// The index as readers see it, without the files that compaction may leave behind on failure.
std::map<std::string, std::string> index_files(const std::string &dir) {
  auto t = tree(dir);
  t.erase("lock");
  return t;
}

// ---- what one compaction does -------------------------------------------------------------------

// ids 1, 2 and 5 are alive (2 legacy, with a further legacy value line), 3 and 4 deleted,
// next_id 9; record 1 lost its key b.
struct HandIndex {
  ScratchDir dir;
  std::string p(const char *name) const { return dir.file(name); }
  HandIndex() {
    write_file(p("store"),
               "1|2026-01-01T00:00:01Z|a b|one\n"
               "2|a|legacy two\n"
               "3|2026-01-01T00:00:03Z|a|three\n"
               "abc|x|junk\n"
               "0|x|junk\n"
               "4|2026-01-01T00:00:04Z|b|blobs/four.txt\n"
               "5|2026-01-01T00:00:05Z|b\tc|five|with bar\n"
               "2|a|legacy second\n");
    write_file(p("next_id"), "9\n");
    write_file(p("version"), "4\n");
    write_file(p("multi"), "2\n3\n");
    write_file(p("tomb"), std::string("3|2026-02-01T00:00:00Z|") + H1 +
                              "\n"
                              "4|2026-02-01T00:00:01Z|\n"
                              "7\n"
                              "8|2026-02-01T00:00:02Z\n");
    write_file(p("ktomb"), std::string("1|2026-02-02T00:00:00Z|") + H2 +
                               "|b\n"
                               "1|broken|x\n");
    write_file(p("katt"), std::string("1|2026-01-05T00:00:00Z|") + H2 +
                              "|a\n"
                              "3|2026-01-05T00:00:00Z|" +
                              H1 +
                              "|a\n"
                              "1|2026-01-05T00:00:00Z|" +
                              H2 +
                              "|b\n"
                              "5|2026-01-05T00:00:00Z||c\n"
                              "5|c\n");
    plat_mkdir(p("blobs").c_str());
    write_file(p("blobs/four.txt"), "four\n");
    write_file(p("blobs/.incoming-12-34"), "half");
    write_file(p("blobs/kept.txt"), "kept\n");
    // Slots of records 1 and 3; 3 is deleted.
    write_file(p("mts"), std::string("2026-01-01T00:00:01Z\n") + std::string(20, ' ') + "\n" +
                             "2026-01-01T00:00:03Z\n");
  }
};

std::string off_entry(long off_plus_one) {
  char buf[32];
  snprintf(buf, sizeof buf, "%011ld\n", off_plus_one);
  return buf;
}

TEST(Compact, RebuildsStoreTablesAndListsWithoutDeadRecords) {
  HandIndex x;
  oru_test::LogCapture log;
  ASSERT_EQ(0, compact_dir(x.dir.path(), false));

  const std::string l1 = "1|2026-01-01T00:00:01Z|a|one\n";
  const std::string l2 = "2|a|legacy two\n";
  const std::string l5 = "5|2026-01-01T00:00:05Z|b c|five|with bar\n";
  const std::string l2b = "2|a|legacy second\n";
  EXPECT_EQ(l1 + l2 + l5 + l2b, read_file(x.p("store")));
  const long o2 = static_cast<long>(l1.size()), o5 = o2 + static_cast<long>(l2.size());
  EXPECT_EQ(off_entry(1) + off_entry(o2 + 1) + off_entry(0) + off_entry(0) + off_entry(o5 + 1) +
                off_entry(0) + off_entry(0) + off_entry(0),
            read_file(x.p("off")));
  EXPECT_EQ("2\n", read_file(x.p("multi")));
  EXPECT_EQ("9\n", read_file(x.p("next_id")));
  EXPECT_EQ("4\n", read_file(x.p("version")));

  // Lists are rebuilt from the new store: no dead ids, no removed key, further values not
  // filed again, keys split at tabs too.
  std::map<std::string, std::string> want = {{"a/", ""},     {"a/a", "1\n2\n"}, {"b/", ""},
                                             {"b/b", "5\n"}, {"c/", ""},        {"c/c", "5\n"}};
  EXPECT_EQ(want, tree(x.p("idx")));
  EXPECT_FALSE(file_exists(x.p("idx.bak")));
  EXPECT_FALSE(file_exists(x.p("idx.gone")));
  for (const char *staged :
       {"store.new", "off.new", "multi.new", "tomb.new", "ktomb.new", "katt.new"})
    EXPECT_FALSE(file_exists(x.p(staged))) << staged;

  // History: tombstones without a hash go; key tombstones stay with their hash; attachments of
  // dead records, of removed keys and without a hash go.
  EXPECT_EQ(std::string("3|2026-02-01T00:00:00Z|") + H1 + "\n", read_file(x.p("tomb")));
  EXPECT_EQ(std::string("1|2026-02-02T00:00:00Z|") + H2 + "|b\n", read_file(x.p("ktomb")));
  EXPECT_EQ(std::string("1|2026-01-05T00:00:00Z|") + H2 + "|a\n", read_file(x.p("katt")));
  EXPECT_EQ(std::string("2026-01-01T00:00:01Z\n") + std::string(20, ' ') + "\n" +
                std::string(20, ' ') + "\n",
            read_file(x.p("mts")));

  // The dead record's document and the unfinished import go; other documents stay.
  EXPECT_FALSE(file_exists(x.p("blobs/four.txt")));
  EXPECT_FALSE(file_exists(x.p("blobs/.incoming-12-34")));
  EXPECT_TRUE(file_exists(x.p("blobs/kept.txt")));
  EXPECT_EQ("", log.text());
}

TEST(Compact, PurgeEmptiesHashesAndTheNextCompactionDropsThem) {
  HandIndex x;
  ASSERT_EQ(0, compact_dir(x.dir.path(), true));
  EXPECT_EQ("3|2026-02-01T00:00:00Z|\n", read_file(x.p("tomb")));
  EXPECT_EQ("1|2026-02-02T00:00:00Z||b\n", read_file(x.p("ktomb")));
  long deleted = -1;
  ASSERT_EQ(0, stats_count_ids(x.dir.path(), &deleted));
  EXPECT_EQ(1, deleted);

  const std::string store = read_file(x.p("store"));
  ASSERT_EQ(0, compact_dir(x.dir.path(), false));
  EXPECT_FALSE(file_exists(x.p("tomb")));
  EXPECT_FALSE(file_exists(x.p("ktomb")));
  EXPECT_EQ(store, read_file(x.p("store")));
  ASSERT_EQ(0, stats_count_ids(x.dir.path(), &deleted));
  EXPECT_EQ(0, deleted);
}

TEST(Compact, KattLeftWithoutLinesIsDeleted) {
  ScratchDir d;
  write_file(d.file("store"), "1|2026-01-01T00:00:01Z|a|one\n2|2026-01-01T00:00:02Z|a|two\n");
  write_file(d.file("tomb"), std::string("2|2026-02-01T00:00:00Z|") + H1 + "\n");
  write_file(d.file("katt"), std::string("2|2026-01-05T00:00:00Z|") + H1 + "|a\n1|a\n");
  ASSERT_EQ(0, compact_dir(d.path(), false));
  EXPECT_FALSE(file_exists(d.file("katt")));
  EXPECT_EQ("1|2026-01-01T00:00:01Z|a|one\n", read_file(d.file("store")));
}

TEST(Compact, OverLongKeyIsWarnedAboutAndNotFiled) {
  ScratchDir d;
  const std::string big(300, 'k');
  write_file(d.file("store"), "1|2026-01-01T00:00:01Z|x " + big + "|v\n");
  oru_test::LogCapture log;
  ASSERT_EQ(0, compact_dir(d.path(), false));
  EXPECT_EQ(
      "oru: warning: record 1 has a key of 300 bytes, past the 255-byte limit;\n"
      "     it is not filed under that key\n",
      log.text());
  std::map<std::string, std::string> want = {{"x/", ""}, {"x/x", "1\n"}};
  EXPECT_EQ(want, tree(d.file("idx")));
  EXPECT_EQ("1|2026-01-01T00:00:01Z|x " + big + "|v\n", read_file(d.file("store")));
}

TEST(Compact, KeyNamedTwiceIsFiledOnce) {
  ScratchDir d;
  write_file(d.file("store"), "1|2026-01-01T00:00:01Z|Work work WORK|v\n");
  ASSERT_EQ(0, compact_dir(d.path(), false));
  EXPECT_EQ("1\n", read_file(d.file("idx/wo/work")));
}

TEST(Compact, StoreLineTooLongForTheWalkIsNotCarried) {
  ScratchDir d;
  const std::string huge = "2|2026-01-01T00:00:02Z|a|" + std::string(70000, 'v') + "\n";
  write_file(d.file("store"),
             "1|2026-01-01T00:00:01Z|a|one\n" + huge + "3|2026-01-01T00:00:03Z|a|three\n");
  oru_test::LogCapture log;
  ASSERT_EQ(0, compact_dir(d.path(), false));
  EXPECT_EQ("1|2026-01-01T00:00:01Z|a|one\n3|2026-01-01T00:00:03Z|a|three\n",
            read_file(d.file("store")));
  EXPECT_EQ("1\n3\n", read_file(d.file("idx/a/a")));
}

TEST(Compact, TombLastLineWithoutLineEndIsClosed) {
  ScratchDir d;
  write_file(d.file("store"), "1|2026-01-01T00:00:01Z|a|one\n");
  write_file(d.file("tomb"), std::string("5|2026-02-01T00:00:00Z|") + H1);
  ASSERT_EQ(0, compact_dir(d.path(), false));
  EXPECT_EQ(std::string("5|2026-02-01T00:00:00Z|") + H1 + "\n", read_file(d.file("tomb")));
}

TEST(Compact, LeftoverStagingFromAnEarlierRunIsReplaced) {
  HandIndex x;
  write_file(x.p("store.new"), "99|stale|junk\n");
  write_file(x.p("off.new"), "junk");
  plat_mkdir(x.p("idx.gone").c_str());
  write_file(x.p("idx.gone/old"), "1\n");
  ASSERT_EQ(0, compact_dir(x.dir.path(), false));
  EXPECT_FALSE(file_exists(x.p("store.new")));
  EXPECT_FALSE(file_exists(x.p("off.new")));
  EXPECT_FALSE(file_exists(x.p("idx.gone")));
  EXPECT_EQ(0u, read_file(x.p("store")).find("1|"));
}

TEST(Compact, NextIdIsRaisedPastTheHighestRecord) {
  ScratchDir d;
  write_file(d.file("store"), "1|2026-01-01T00:00:01Z|a|one\n4|2026-01-01T00:00:04Z|a|four\n");
  write_file(d.file("next_id"), "2\n");
  ASSERT_EQ(0, compact_dir(d.path(), false));
  EXPECT_EQ("5\n", read_file(d.file("next_id")));
  EXPECT_EQ(4u * 12, read_file(d.file("off")).size());
}

// ---- through the engine -------------------------------------------------------------------------

TEST(Compact, CleanIndexIsRewrittenByteForByte) {
  ScratchDir d;
  {
    IndexHandle h;
    ASSERT_EQ(0, oru_open(&h, d.path()));
    ASSERT_GT(oru_put(&h, "a b", "one"), 0);
    ASSERT_GT(oru_put(&h, "b c", "two"), 0);
    ASSERT_GT(oru_put(&h, "Ümlaut", "three"), 0);
    oru_close(&h);
  }
  auto before = index_files(d.path());
  ASSERT_EQ(0, compact_dir(d.path(), false));
  auto after = index_files(d.path());
  for (const char *name : {"store", "off", "next_id", "version"})
    EXPECT_EQ(before[name], after[name]) << name;
  auto lists = [](const std::map<std::string, std::string> &t) {
    std::map<std::string, std::string> out;
    for (const auto &[k, v] : t)
      if (k.rfind("idx/", 0) == 0) out[k] = v;
    return out;
  };
  EXPECT_EQ(lists(before), lists(after));
}

// An index with many lists (more than a folder removal does one at a time), where every seventh
// record is deleted: the lists of deleted records change, the others do not.
void build_many_lists(const char *dir) {
  IndexHandle h;
  ASSERT_EQ(0, oru_open(&h, dir));
  for (int i = 0; i < 240; i++) {
    std::string keys = "k" + std::to_string(i % 120) + (i % 3 == 0 ? " every third" : "");
    ASSERT_GT(oru_put(&h, keys.c_str(), ("value " + std::to_string(i)).c_str()), 0);
  }
  for (long id = 7; id <= 240; id += 7) ASSERT_EQ(0, oru_del(&h, id));
  oru_close(&h);
}

void copy_index(const std::map<std::string, std::string> &files, const ScratchDir &to) {
  for (const auto &[rel, bytes] : files) {
    if (rel.back() == '/')
      plat_mkdir(to.file(rel.substr(0, rel.size() - 1)).c_str());
    else
      write_file(to.file(rel), bytes);
  }
}

// A list that keeps its ids is the old file under a second name, unless links cannot be made;
// either way every file comes out the same, and nothing of the old lists is left.
TEST(Compact, ListsComeOutTheSameWhetherOrNotOldFilesAreKept) {
  ScratchDir base;
  build_many_lists(base.path());
  const auto files = index_files(base.path());
  ScratchDir kept, written;
  copy_index(files, kept);
  copy_index(files, written);
  ASSERT_EQ(0, compact_dir(kept.path(), false));
  long links = 0;
  {
    oru_test::FaultGuard faults;
    faults->fail_link = 1;
    faults->fail_persist = 1;
    ASSERT_EQ(0, compact_dir(written.path(), false));
    links = faults->links;
  }
  EXPECT_LE(links, 1) << "a link that failed is not tried again";
  const auto a = index_files(kept.path()), b = index_files(written.path());
  EXPECT_EQ(a, b);
  EXPECT_EQ(0u, a.count("idx.bak/"));
  EXPECT_EQ(0u, a.count("idx.gone/"));
  EXPECT_EQ(snapshot(base.path()), snapshot(kept.path()));
}

// Which lists are kept: exactly those whose ids did not change, each then the same file as
// before (and the only name of it once the old lists are gone). A list whose file has another
// name as well (k0's, records 1 and 121, none deleted) is written anew: the other name keeps
// the old file to itself.
TEST(Compact, ListsThatKeepTheirIdsKeepTheirFile) {
  ScratchDir d;
  build_many_lists(d.path());
  auto inode = [](const std::string &path, long *links = nullptr) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0ULL;
    if (links) *links = static_cast<long>(st.st_nlink);
    return static_cast<unsigned long long>(st.st_ino);
  };
  const std::string shared = "idx/k0/k0";
  ASSERT_EQ(0, link(d.file(shared).c_str(), d.file("other name").c_str()));
  const auto before = index_files(d.path());
  std::map<std::string, unsigned long long> was;
  for (const auto &[rel, bytes] : before)
    if (rel.rfind("idx/", 0) == 0 && rel.back() != '/') was[rel] = inode(d.file(rel));
  ASSERT_EQ(0, compact_dir(d.path(), false));
  const auto after = index_files(d.path());
  size_t kept = 0, changed = 0;
  for (const auto &[rel, ino] : was) {
    SCOPED_TRACE(rel);
    auto it = after.find(rel);
    ASSERT_NE(after.end(), it);
    long links = 0;
    unsigned long long now = inode(d.file(rel), &links);
    EXPECT_EQ(1, links);
    if (rel == shared) {
      EXPECT_EQ(before.at(rel), it->second);
      EXPECT_NE(ino, now);
    } else if (it->second == before.at(rel)) {
      EXPECT_EQ(ino, now);
      kept++;
    } else {
      EXPECT_NE(ino, now);
      changed++;
    }
  }
  EXPECT_GT(kept, 0u);
  EXPECT_GT(changed, 0u);
  long links = 0;
  EXPECT_EQ(was.at(shared), inode(d.file("other name"), &links));
  EXPECT_EQ(1, links);
  EXPECT_EQ(before.at(shared), after.at("other name"));
}

// The rebuilt lists are gathered in memory and appended in pieces; wherever the pieces are cut
// (after every id, now and then, or only at the end), each list comes out as the puts wrote it.
TEST(Compact, ListsAreTheSameWhereverTheGatheredIdsAreWritten) {
  for (size_t budget : {size_t{1}, size_t{700}, size_t{0}}) {
    SCOPED_TRACE(budget);
    ScratchDir d;
    {
      IndexHandle h;
      ASSERT_EQ(0, oru_open(&h, d.path()));
      const char *keys[] = {"common", "Common rare", "mid", "common mid x", "Ümlaut common"};
      for (int i = 0; i < 300; i++) {
        std::string v = "value " + std::to_string(i);
        ASSERT_GT(oru_put(&h, keys[(i * 7) % 5], v.c_str()), 0);
      }
      oru_close(&h);
    }
    auto lists = [](const std::map<std::string, std::string> &t) {
      std::map<std::string, std::string> out;
      for (const auto &[k, v] : t)
        if (k.rfind("idx/", 0) == 0) out[k] = v;
      return out;
    };
    auto before = lists(tree(d.path()));
    compact_set_posting_budget(budget);
    int rc = compact_dir(d.path(), false);
    compact_set_posting_budget(0);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(before, lists(tree(d.path())));
  }
}

TEST(Compact, QueriesAnswerTheSameAndCountsStay) {
  ScratchDir d;
  build_index(d.path());
  const std::string want = snapshot(d.path());
  long live = 0, deleted = 0;
  ASSERT_EQ(0, oru_count_live(d.path(), &live));
  ASSERT_EQ(0, stats_count_ids(d.path(), &deleted));
  EXPECT_EQ(4, live);
  EXPECT_EQ(2, deleted);
  const auto blobs_before = oru_test::list_dir(d.file("blobs"));
  ASSERT_EQ(1u, blobs_before.size());

  ASSERT_EQ(0, compact_dir(d.path(), false));
  EXPECT_EQ(want, snapshot(d.path()));
  long live2 = 0, deleted2 = 0;
  ASSERT_EQ(0, oru_count_live(d.path(), &live2));
  ASSERT_EQ(0, stats_count_ids(d.path(), &deleted2));
  EXPECT_EQ(live, live2);
  EXPECT_EQ(deleted, deleted2);
  EXPECT_TRUE(oru_test::list_dir(d.file("blobs")).empty());
  EXPECT_EQ(std::string::npos, read_file(d.file("store")).find("gone soon"));

  ASSERT_EQ(0, compact_dir(d.path(), true));
  EXPECT_EQ(want, snapshot(d.path()));
  ASSERT_EQ(0, compact_dir(d.path(), false));
  EXPECT_EQ(want, snapshot(d.path()));
  ASSERT_EQ(0, stats_count_ids(d.path(), &deleted2));
  EXPECT_EQ(0, deleted2);
}

TEST(Compact, IdsOfDroppedRecordsAreNeverHandedOutAgain) {
  // A handle opened before another writer's puts holds a stale next id; compaction must not
  // write it back when the newest records were deleted and dropped.
  ScratchDir d;
  IndexHandle early, writer;
  ASSERT_EQ(0, oru_open(&early, d.path()));
  ASSERT_EQ(0, oru_open(&writer, d.path()));
  ASSERT_EQ(1, oru_put(&writer, "a", "one"));
  ASSERT_EQ(2, oru_put(&writer, "a", "two"));
  ASSERT_EQ(3, oru_put(&writer, "a", "three"));
  ASSERT_EQ(0, oru_del(&writer, 3));
  ASSERT_EQ(0, oru_compact(&early));
  EXPECT_EQ("4\n", read_file(d.file("next_id")));
  EXPECT_EQ(3u * 12, read_file(d.file("off")).size());
  EXPECT_EQ(4, oru_put(&writer, "a", "four"));
  oru_close(&early);
  oru_close(&writer);
}

TEST(Compact, WriteLockIsReleasedWhateverTheOutcome) {
  ScratchDir d;
  build_index(d.path());
  IndexHandle h;
  ASSERT_EQ(0, oru_open(&h, d.path()));
  {
    oru_test::FaultGuard faults;
    faults->fail_rename = 1;
    EXPECT_EQ(-1, oru_compact(&h));
  }
  EXPECT_EQ(0, h.purging);
  EXPECT_EQ(0, oru_compact_purge(&h));
  EXPECT_EQ(0, h.purging);
  // A second process can take the lock now.
  EXPECT_EQ(0, oru_test::run_in_child([&] {
              IndexHandle o;
              if (store_open(&o, d.path()) != 0) return 2;
              int r = oru_flock(o.lock_fd, ORU_LOCK_EX | ORU_LOCK_NB) == 0 ? 0 : 1;
              store_close(&o);
              return r;
            }));
  oru_close(&h);
}

// ---- failures ----------------------------------------------------------------------------------

struct Probe {
  bool store_replaced = false;
  long calls = 0;
};

void note_point(const char *point, long, void *user) {
  auto *p = static_cast<Probe *>(user);
  ++p->calls;
  if (std::string(point) == "store replaced") p->store_replaced = true;
}

enum Kind { WRITE, RENAME, OPEN, FSYNC };

// Fails the nth operation of one kind, for every n until a compaction runs clean: each failure
// gives -1 and leaves the index answering as before (and, before the new store is in place,
// byte for byte as before); a later compaction then succeeds.
void fault_loop(Kind kind, bool purge) {
  ScratchDir base;
  build_index(base.path());
  const std::string want = snapshot(base.path());
  const auto files = index_files(base.path());
  for (long n = 1;; ++n) {
    SCOPED_TRACE("operation " + std::to_string(n));
    ScratchDir d;
    for (const auto &[rel, bytes] : files) {
      if (rel.back() == '/')
        plat_mkdir(d.file(rel.substr(0, rel.size() - 1)).c_str());
      else
        write_file(d.file(rel), bytes);
    }
    Probe probe;
    int rc;
    bool injected;
    IndexHandle h;
    ASSERT_EQ(0, store_open(&h, d.path()));
    {
      oru_test::FaultGuard faults;
      long *count = nullptr;
      switch (kind) {
        case WRITE:
          faults->fail_write = n;
          count = &faults->writes;
          break;
        case RENAME:
          faults->fail_rename = n;
          count = &faults->renames;
          break;
        case OPEN:
          faults->fail_open = n;
          count = &faults->opens;
          break;
        case FSYNC:
          faults->fail_fsync = n;
          count = &faults->fsyncs;
          break;
      }
      compact_set_probe(note_point, &probe);
      rc = purge ? oru_compact_purge(&h) : oru_compact(&h);
      compact_set_probe(nullptr, nullptr);
      injected = *count >= n;
    }
    store_close(&h);
    if (!injected) {
      EXPECT_EQ(0, rc);
      EXPECT_EQ(want, snapshot(d.path()));
      break;
    }
    if (rc == 0) {
      // Some failures are only reported (leftovers that cannot be removed); the result must
      // still be a sound index.
      EXPECT_EQ(want, snapshot(d.path()));
      continue;
    }
    EXPECT_EQ(-1, rc);
    if (!probe.store_replaced) {
      auto now = index_files(d.path());
      EXPECT_EQ(files, now);
    }
    EXPECT_EQ(want, snapshot(d.path()));
    EXPECT_EQ(0, compact_dir(d.path(), purge));
    EXPECT_EQ(want, snapshot(d.path()));
    if (::testing::Test::HasFailure()) break;
  }
}

// A compaction that fails after its new store is in place leaves the process running: records
// filed afterwards must still be found after the next open.
TEST(CompactFailure, RecordsFiledAfterALateFailureSurviveTheNextOpen) {
  ScratchDir base;
  build_index(base.path());
  const auto files = index_files(base.path());
  int late_failures = 0;
  for (long n = 1; n < 40; ++n) {
    SCOPED_TRACE("rename " + std::to_string(n));
    ScratchDir d;
    for (const auto &[rel, bytes] : files) {
      if (rel.back() == '/')
        plat_mkdir(d.file(rel.substr(0, rel.size() - 1)).c_str());
      else
        write_file(d.file(rel), bytes);
    }
    IndexHandle h;
    ASSERT_EQ(0, oru_open(&h, d.path()));
    Probe probe;
    int rc;
    {
      oru_test::FaultGuard faults;
      faults->fail_rename = n;
      compact_set_probe(note_point, &probe);
      rc = oru_compact(&h);
      compact_set_probe(nullptr, nullptr);
    }
    if (rc == 0 && !probe.store_replaced) break;
    if (rc != 0 && probe.store_replaced) {
      ++late_failures;
      long id = oru_put(&h, "fresh", "filed after the failure");
      ASSERT_GT(id, 0);
      oru_close(&h);
      IndexHandle again;
      ASSERT_EQ(0, oru_open(&again, d.path()));
      const char *key = "fresh";
      std::vector<long> got;
      ASSERT_EQ(0, oru_get(
                       &again, &key, 1, 0,
                       [](long i, void *u) {
                         static_cast<std::vector<long> *>(u)->push_back(i);
                         return 0;
                       },
                       &got));
      EXPECT_EQ(std::vector<long>{id}, got);
      oru_close(&again);
    } else {
      oru_close(&h);
    }
  }
  EXPECT_GT(late_failures, 0);
}

// An interrupted compaction seen by a handle that never reopened: "idx.bak" holds the complete
// lists and "idx" a partial rebuild. A compaction that then fails must not leave the partial one.
TEST(CompactFailure, LeftoverListsAreRestoredNotLost) {
  ScratchDir d;
  build_index(d.path());
  const std::string want = snapshot(d.path());
  const auto lists = tree(d.file("idx"));
  for (const auto &[rel, bytes] : lists) {
    const std::string from = d.file("idx/" + rel), to = d.file("idx.bak/" + rel);
    if (rel == lists.begin()->first) plat_mkdir(d.file("idx.bak").c_str());
    if (rel.back() == '/')
      plat_mkdir(to.substr(0, to.size() - 1).c_str());
    else
      write_file(to, bytes);
  }
  ASSERT_EQ(0, compact_rmtree(d.file("idx/b").c_str()));

  IndexHandle h;
  ASSERT_EQ(0, store_open(&h, d.path()));
  {
    oru_test::FaultGuard faults;
    faults->fail_write = 1;
    EXPECT_EQ(-1, oru_compact(&h));
  }
  store_close(&h);
  EXPECT_EQ(lists, tree(d.file("idx")));
  EXPECT_EQ(want, snapshot(d.path()));
}

TEST(CompactFailure, FailedWriteLeavesTheIndexAsItWas) {
  fault_loop(WRITE, false);
  fault_loop(WRITE, true);
}
TEST(CompactFailure, FailedRenameLeavesTheIndexAsItWas) {
  fault_loop(RENAME, false);
  fault_loop(RENAME, true);
}
TEST(CompactFailure, FailedOpenLeavesTheIndexAsItWas) {
  fault_loop(OPEN, true);
}
TEST(CompactFailure, FailedFsyncLeavesTheIndexAsItWas) {
  fault_loop(FSYNC, true);
}

// ---- crashes -----------------------------------------------------------------------------------

struct KillAt {
  long n;
};

void kill_at(const char *, long n, void *user) {
  if (n == static_cast<KillAt *>(user)->n) oru_test::die_at_once();
}

// Compacts the index args[0] (a purge when args[1] is "1"), ending at once at its point args[2].
ORU_TEST_HELPER(compact_until_killed) {
  KillAt k{std::stol(args.at(2))};
  compact_set_probe(kill_at, &k);
  return compact_dir(args.at(0).c_str(), args.at(1) == "1") == 0 ? 0 : 1;
}

// Kills a compaction in a child process at every point where it changes a file, one point per
// run, until a run completes. After each kill the index opens (putting back the old lists when
// needed), answers every query as before, and compacts cleanly.
void kill_loop(bool purge) {
  ScratchDir base;
  build_index(base.path());
  const std::string want = snapshot(base.path());
  const auto files = index_files(base.path());
  long kills = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE("kill point " + std::to_string(n));
    ScratchDir d;
    for (const auto &[rel, bytes] : files) {
      if (rel.back() == '/')
        plat_mkdir(d.file(rel.substr(0, rel.size() - 1)).c_str());
      else
        write_file(d.file(rel), bytes);
    }
    int status = oru_test::HelperProcess("compact_until_killed",
                                         {d.path(), purge ? "1" : "0", std::to_string(n)})
                     .wait();
    if (status == 0) break;
    ASSERT_EQ(128 + SIGKILL, status);
    ++kills;
    EXPECT_EQ(want, snapshot(d.path()));
    EXPECT_FALSE(file_exists(d.file("idx.bak")));
    EXPECT_EQ(0, compact_dir(d.path(), purge));
    EXPECT_EQ(want, snapshot(d.path()));
    if (::testing::Test::HasFailure()) break;
  }
  // Every step and every store line is a kill point.
  EXPECT_GT(kills, 15);
}

// A power loss must not undo a move of "idx" once the steps after it rely on it: the index
// folder is forced after each one (the platform layer notes folders still waiting).
TEST(CompactPowerLoss, EveryMoveOfTheListsIsForcedAtOnce) {
  struct Case {
    const char *name;
    bool leftover;  // an "idx.bak" from an interrupted run waits to be put back
  } cases[] = {{"plain run", false}, {"leftover idx.bak", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    build_index(d.path());
    if (c.leftover) {
      ASSERT_EQ(0, rename((d.path() + std::string("/idx")).c_str(),
                          (d.path() + std::string("/idx.bak")).c_str()));
      ASSERT_EQ(0, mkdir((d.path() + std::string("/idx")).c_str(), 0700));
    }
    struct Seen {
      std::vector<std::string> waiting;  // points at which a moved folder was not forced
    } seen;
    IndexHandle h;
    ASSERT_EQ(0, store_open(&h, d.path()));
    plat_faults_reset();
    plat_faults.track_unforced = 1;
    compact_set_probe(
        [](const char *point, long, void *user) {
          if (plat_power_folders_pending() != 0)
            static_cast<Seen *>(user)->waiting.emplace_back(point);
        },
        &seen);
    EXPECT_EQ(0, oru_compact(&h));
    compact_set_probe(nullptr, nullptr);
    plat_faults_reset();
    store_close(&h);
    EXPECT_EQ(std::vector<std::string>{}, seen.waiting);
  }
}

TEST(CompactCrash, KilledAtAnyPointTheIndexStillAnswersAsBefore) {
  kill_loop(false);
}
TEST(CompactCrash, KilledPurgeAtAnyPointTheIndexStillAnswersAsBefore) {
  kill_loop(true);
}

}  // namespace
