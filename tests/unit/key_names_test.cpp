// Keys that file systems other than Linux's confuse or refuse (letter case beyond ASCII, Windows'
// device names and characters, trailing dots, long keys) keep their own lists: the same answers
// through the command line on every system, and the list names that make them portable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/key.h"
#include "cli.h"
#include "store/post.h"
#include "support.h"

namespace {

using oru_test::ScratchDir;

struct Result {
  int status = -1;
  std::string out, err;
};

// The keys of the table: pairs that a case-folding or Windows file system would merge, names it
// refuses or opens a device for, and names past its path limit.
std::vector<std::string> table_keys() {
  std::vector<std::string> k = {"\xc3\xa9t\xc3\xa9",         // été
                                "\xc3\x89t\xc3\xa9",         // Été
                                "\xd0\xb4\xd0\xbe\xd0\xbc",  // дом
                                "\xd0\x94\xd0\xbe\xd0\xbc",  // Дом
                                "con",
                                "aux",
                                "nul",
                                "prn",
                                "com1",
                                "lpt1",
                                "CON.txt",
                                "nul.x",
                                "a*b",
                                "q?",
                                "x\"",
                                "<",
                                ">",
                                "ab",
                                "ab.",
                                "ab..",
                                "x",
                                "x.",
                                "v",
                                "v.2",
                                "stra\xc3\x9f"
                                "e",
                                "stra\xc5\xbf"
                                "se"};  // ß, ſ
  k.push_back(std::string(240, 'k'));
  k.push_back(std::string(239, 'k') + "m");
  std::string cyr;
  for (int i = 0; i < 127; i++) cyr += "\xd0\x96";  // Ж, 254 bytes
  k.push_back(cyr);
  return k;
}

std::string encoded(const std::string &key) {
  char enc[oru_fmt::KEY_ENC_BUF];
  EXPECT_EQ(key_encode(key.c_str(), enc, sizeof enc), 0);
  return enc;
}

// The name as a case-folding file system that drops trailing dots sees it (ASCII folding is
// enough here: mapped names are ASCII, and the plain ones hold no capitals).
std::string folded(std::string s) {
  while (!s.empty() && s.back() == '.') s.pop_back();
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

TEST(KeyNames, PortableNamesThatKeepEveryKeyApart) {
  const struct {
    const char *key, *folder, *name;
  } cases[] = {
      {"work", "wo", "work"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // été: plain, as before
      {"\xc3\x89t\xc3\xa9", "~c3", "~c3~89t~c3~a9"},           // Été
      {"stra\xc3\x9f"
       "e",
       "~73", "stra~c3~9fe"},  // ß folds to "ss" on some file systems
      {"con", "~63", "~63on"},
      {"CON.txt", "~63", "~63on.txt"},
      {"nul.x", "~6e", "~6eul.x"},
      {"com1", "~63", "~63om1"},
      {"console", "co", "console"},
      {"a*b", "~61", "a~2ab"},
      {"q?", "~71", "q~3f"},
      {"ab.", "~61", "ab~2e"},
      {"ab..", "~61", "ab.~2e"},
      {"x.", "~78", "x~2e"},
      {"v.2", "~76", "v.2"},
      {"a~b", "a~", "a~b"},  // plain keys keep their tilde
      {"~", "~", "~"},       // also in front: a mapped folder has three characters
      {"~ab", "~a", "~ab"},
      {"a~b?", "~61", "a~7eb~3f"},
  };
  for (const auto &c : cases) {
    char folder[oru_fmt::KEY_FOLDER_BUF], name[oru_fmt::KEY_NAME_BUF], back[oru_fmt::KEY_ENC_BUF];
    std::string enc = encoded(c.key);
    ASSERT_GE(key_file(enc.c_str(), folder, sizeof folder, name, sizeof name), 0) << c.key;
    EXPECT_STREQ(folder, c.folder) << c.key;
    EXPECT_STREQ(name, c.name) << c.key;
    // The checker and the listings read the key back from where it is filed.
    EXPECT_EQ(key_unfile(folder, name, back, sizeof back), 0) << c.key;
    EXPECT_EQ(back, enc) << c.key;
  }

  std::set<std::string> seen;
  for (const std::string &key : table_keys()) {
    std::string enc = encoded(key);
    char folder[oru_fmt::KEY_FOLDER_BUF], name[oru_fmt::KEY_NAME_BUF], back[oru_fmt::KEY_ENC_BUF];
    int form = key_file(enc.c_str(), folder, sizeof folder, name, sizeof name);
    ASSERT_GE(form, 0) << key;
    EXPECT_LE(strlen(name), form == 0 ? oru_fmt::KEY_PLAIN_MAX : oru_fmt::KEY_MAPPED_MAX) << key;
    EXPECT_TRUE(seen.insert(folded(folder) + "/" + folded(name)).second) << key;
    int u = key_unfile(folder, name, back, sizeof back);
    if (u == 0)
      EXPECT_EQ(back, enc) << key;
    else
      EXPECT_EQ(u, 1) << key;  // shortened: its head only
  }
  // A plain name in the place of a key that is now mapped is an older name of that key.
  char back[oru_fmt::KEY_ENC_BUF];
  EXPECT_EQ(key_unfile("a*", "a*b", back, sizeof back), 2);
  EXPECT_STREQ(back, "a*b");
  EXPECT_EQ(key_unfile("wo", "work", back, sizeof back), 0);
  EXPECT_EQ(key_unfile("xx", "work", back, sizeof back), -1);
  EXPECT_EQ(key_unfile("~61", "a~zz", back, sizeof back), -1);
}

class KeyTable : public ::testing::Test {
 protected:
  Result at(const std::string &dir, std::vector<std::string> args, const std::string &in = "") {
    args.insert(args.begin(), {"oru", "--dir", dir});
    const std::string n = std::to_string(++serial_);
    const std::string in_path = scratch.file("in" + n), out_path = scratch.file("out" + n),
                      err_path = scratch.file("err" + n);
    Result r;
    if (!oru_test::write_file(in_path, in)) return r;
    FILE *fin = fopen(in_path.c_str(), "rb"), *fout = fopen(out_path.c_str(), "wb"),
         *ferr = fopen(err_path.c_str(), "wb");
    if (fin && fout && ferr) {
      std::vector<char *> argv;
      for (std::string &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      r.status = cli_main(static_cast<int>(args.size()), argv.data(), CliIo{fin, fout, ferr});
    }
    for (FILE *f : {fin, fout, ferr})
      if (f) fclose(f);
    r.out = oru_test::read_file(out_path);
    r.err = oru_test::read_file(err_path);
    return r;
  }

  // Every key of the table answers with exactly its own record (or nothing when gone).
  void expect_answers(const std::string &dir, const std::vector<std::string> &keys,
                      const std::set<std::string> &gone, const char *when) {
    for (size_t i = 0; i < keys.size(); i++) {
      Result r = at(dir, {keys[i]});
      EXPECT_EQ(r.status, 0) << when << ": " << keys[i] << ": " << r.err;
      std::string want = gone.count(keys[i]) ? "" : "|value " + std::to_string(i) + "\n";
      std::string got = r.out;
      size_t bar = got.find('|');
      if (bar != std::string::npos) got.erase(0, bar);  // ids differ after an import
      EXPECT_EQ(got, want) << when << ": " << keys[i];
    }
    Result tags = at(dir, {"--tags"});
    EXPECT_EQ(tags.status, 0) << tags.err;
    std::multiset<std::string> want, got;
    for (const std::string &k : keys)
      if (!gone.count(k)) want.insert("1|" + k);
    for (size_t p = 0, q; (q = tags.out.find('\n', p)) != std::string::npos; p = q + 1)
      got.insert(tags.out.substr(p, q - p));
    EXPECT_EQ(got, want) << when;
    Result check = at(dir, {"--check"});
    EXPECT_EQ(check.status, 0) << when << ": " << check.out << check.err;
  }

  ScratchDir scratch;
  const std::string a = scratch.file("a"), b = scratch.file("b");

 private:
  int serial_ = 0;
};

TEST_F(KeyTable, EveryKeyKeepsItsOwnRecordsThroughChangesCompactionAndImport) {
  const std::vector<std::string> keys = table_keys();
  for (size_t i = 0; i < keys.size(); i++) {
    Result r = at(a, {keys[i], "-v", "value " + std::to_string(i)});
    ASSERT_EQ(r.status, 0) << keys[i] << ": " << r.err;
    EXPECT_EQ(r.out, std::to_string(i + 1) + "\n") << keys[i];
    EXPECT_EQ(r.err, "") << keys[i];
  }
  expect_answers(a, keys, {}, "stored");

  // Removing one of a pair leaves the other alone.
  const std::string ete_upper = "\xc3\x89t\xc3\xa9", dom_upper = "\xd0\x94\xd0\xbe\xd0\xbc";
  EXPECT_EQ(at(a, {"--del-key", ete_upper, "--yes"}).status, 0);
  EXPECT_EQ(at(a, {"--untag", dom_upper, "--yes"}).status, 0);
  EXPECT_EQ(at(a, {"--del-key", "ab.", "--yes"}).status, 0);
  std::set<std::string> gone = {ete_upper, dom_upper, "ab."};
  expect_answers(a, keys, gone, "after removals");

  Result compact = at(a, {"--compact"});
  EXPECT_EQ(compact.status, 0) << compact.err;
  expect_answers(a, keys, gone, "compacted");

  // The export stream is the same bytes on every system: its mix of keys imports the same.
  Result exp = at(a, {"--export"});
  ASSERT_EQ(exp.status, 0) << exp.err;
  Result imp = at(b, {"--import"}, exp.out);
  EXPECT_EQ(imp.status, 0) << imp.err;
  gone.insert(dom_upper);  // its record lives on under дом... but Дом was only its key
  expect_answers(b, keys, gone, "imported");
}

// An index written before the mapped form: the list of a key that is now mapped is read under
// its older name, reported by --check and moved by the next write of the key.
TEST_F(KeyTable, ListsUnderOlderNamesAreReadReportedAndMoved) {
  const std::vector<std::string> keys = {"a*b", "x.", "\xc3\x89t\xc3\xa9", "con"};
  int tried = 0;
  for (const std::string &key : keys) {
    ScratchDir d;
    const std::string dir = d.file("i");
    ASSERT_EQ(at(dir, {key, "-v", "first"}).status, 0) << key;
    char now[oru_fmt::PATH_BUF];
    ASSERT_EQ(post_path(dir.c_str(), key.c_str(), 0, now, sizeof now), 0);
    const std::string enc = encoded(key);
    char pre[oru_fmt::KEY_PREFIX_BUF];
    ASSERT_EQ(key_prefix(enc.c_str(), pre, sizeof pre), 0);
    const std::string old_folder = dir + "/idx/" + pre, old = old_folder + "/" + enc;
    // Where this file system cannot hold the older name (Windows), there is nothing to read.
    (void)plat_mkdir(old_folder.c_str());
    if (oru_rename(now, old.c_str()) != 0 || plat_kind(old.c_str()) != PLAT_FILE) continue;
    char found[oru_fmt::PATH_BUF];
    if (post_legacy_path(dir.c_str(), key.c_str(), found, sizeof found) != 1) {
      (void)oru_rename(old.c_str(), now);
      continue;  // a look-alike (case folded, dot dropped) that is not this key's alone
    }
    tried++;
    EXPECT_EQ(at(dir, {key}).out, "1|first\n") << key;
    Result check = at(dir, {"--check"});
    EXPECT_EQ(check.status, 1) << key;
    EXPECT_NE(check.out.find("list under an older name"), std::string::npos) << check.out;

    ASSERT_EQ(at(dir, {key, "-v", "second"}).status, 0) << key;
    EXPECT_EQ(plat_kind(old.c_str()), PLAT_MISSING) << key;
    EXPECT_EQ(oru_test::read_file(now), "1\n2\n") << key;
    EXPECT_EQ(at(dir, {key}).out, "1|first\n2|second\n") << key;
    Result clean = at(dir, {"--check"});
    EXPECT_EQ(clean.status, 0) << key << ": " << clean.out;
  }
#ifndef _WIN32
  EXPECT_EQ(tried, static_cast<int>(keys.size()));  // Linux holds every older name
#endif
}

}  // namespace
