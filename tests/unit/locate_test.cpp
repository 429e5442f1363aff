// Home, configuration file, index registry and the locating rule, all on scratch folders.
#include "locate/locate.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// Reading in binary lets carriage returns and a missing last newline reach the comparisons as they
// are on disk. A file that cannot be opened gives an empty string, so a match with "" does not by
// itself show that the file exists.
std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Parent folders are made first because tests write `.oru/config` before anything has created
// `.oru`. Opening truncates, so a second call replaces the earlier text, and the temporary stream
// closes with the statement, before the code under test reads the file.
void spit(const fs::path &p, const std::string &text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A log sink whose user pointer is the fixture's `log_`. It appends by length, so a notice that
// arrives in several pieces still ends up as one string to compare.
void capture(const char *text, size_t len, void *user) {
  static_cast<std::string *>(user)->append(text, len);
}

// The rule for locating an index depends on process-wide state: the home override, XDG_DATA_HOME,
// the working directory and the log sink. SetUp points all of it at a fresh scratch root and
// TearDown takes it away again, so that one test's folders cannot decide another's result.
class Locate : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/oru-locate-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // The system reports the working directory with symbolic links resolved, and /tmp can itself
    // be a link, as on macOS. Building the expected paths from the resolved root keeps the string
    // comparisons equal.
    root_ = fs::canonical(tmpl);
    home_ = root_ / "home";
    fs::create_directories(home_);
    oru_home_override(home_.c_str());
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    old_cwd_ = fs::current_path();
    log_set_sink(capture, &log_);
  }
  void TearDown() override {
    log_set_sink(nullptr, nullptr);
    // The working directory must leave the scratch tree before the tree is removed; otherwise the
    // next SetUp would ask for a current path that no longer exists, and that throws.
    fs::current_path(old_cwd_);
    oru_home_override(nullptr);
    unsetenv("XDG_DATA_HOME");
    plat_faults_reset();
    std::error_code ec;
    // With an error code, a failed removal does not throw out of TearDown.
    fs::remove_all(root_, ec);
  }
  fs::path config() const { return home_ / ".oru" / "config"; }
  // Both "no value" (0) and "failure" (-1) come back as an empty string, so a test that must tell
  // them apart passes rc.
  std::string get(const char *key, int *rc = nullptr) {
    char buf[4096];
    int r = config_get(key, buf, sizeof buf);
    if (rc) *rc = r;
    return r == 1 ? std::string(buf) : std::string();
  }

  fs::path root_, home_, old_cwd_;
  std::string log_;
};

// The split is at the first `=`, so "k = v = w" gives the value "v = w". The key loses the blanks
// on both sides, the value only its leading ones: its line end stays, which is why "k =" with a
// newline yields that newline and not an empty value.
TEST(KvSplit, TableOfLines) {
  struct Case {
    const char *line;
    const char *key;    // nullptr: the line carries no key
    const char *value;  // as returned: leading blanks skipped, trailing kept
  } cases[] = {
      {"a=b", "a", "b"},
      {"  \tindex.work \t=\t /x/y  \r\n", "index.work", "/x/y  \r\n"},
      {"k = v = w\n", "k", "v = w\n"},
      {"k =\n", "k", "\n"},
      {"# k = v\n", nullptr, nullptr},
      {"   # k = v\n", nullptr, nullptr},
      {"\n", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"  \t", nullptr, nullptr},
      {"no equals here\n", nullptr, nullptr},
      {" = value\n", nullptr, nullptr},
      {"=value\n", nullptr, nullptr},
      {"Key=1", "Key", "1"},
  };
  for (const Case &c : cases) {
    char key[512];
    const char *v = kv_split(c.line, key, sizeof key);
    if (!c.key) {
      EXPECT_EQ(v, nullptr) << c.line;
      continue;
    }
    ASSERT_NE(v, nullptr) << c.line;
    EXPECT_STREQ(key, c.key) << c.line;
    EXPECT_STREQ(v, c.value) << c.line;
  }
}

// The key is 600 characters and the buffer 512 bytes, so 511 characters and the terminator are
// kept. The value must still be the text after the real `=`, however much of the key was dropped.
TEST(KvSplit, LongKeyIsCutToTheBuffer) {
  std::string line(600, 'k');
  line += "=v";
  char key[512];
  const char *v = kv_split(line.c_str(), key, sizeof key);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(strlen(key), 511u);
  EXPECT_STREQ(v, "v");
}

TEST_F(Locate, HomePathsFollowTheOverride) {
  char buf[4096];
  ASSERT_EQ(home_base(buf, sizeof buf), 0);
  EXPECT_EQ(home_.string(), buf);
  ASSERT_EQ(oru_home_path(buf, sizeof buf), 0);
  EXPECT_EQ((home_ / ".oru").string(), buf);
  ASSERT_EQ(oru_index_default_dir("work", buf, sizeof buf), 0);
  EXPECT_EQ((home_ / ".oru-work").string(), buf);
  // An index without a name has no default folder: empty and null are refused rather than giving a
  // path that ends in a bare hyphen.
  EXPECT_EQ(oru_index_default_dir("", buf, sizeof buf), -1);
  EXPECT_EQ(oru_index_default_dir(nullptr, buf, sizeof buf), -1);
  // A result that needs exactly size characters does not fit.
  size_t need = (home_ / ".oru").string().size();
  EXPECT_EQ(home_oru(buf, need), -1);
  EXPECT_EQ(home_oru(buf, need + 1), 0);
}

// config_get goes further than kv_split: blanks and the line end after a value are dropped too, so
// the `index.work` line yields exactly "/data/work". With a repeated key the first line counts.
TEST_F(Locate, ReadsTheConfigGrammar) {
  spit(config(),
       "# comment = ignored\n"
       "  \tindex.work \t=\t /data/work  \t \r\n"
       "   # index.work = /commented\n"
       " = nokey\n"
       "nokey at all\n"
       "empty =   \n"
       "dup = first\n"
       "dup = second\n"
       "eq = a=b=c\n"
       "Case = upper\n"
       "last = no newline");
  int rc;
  EXPECT_EQ(get("index.work", &rc), "/data/work");
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(get("dup"), "first");
  EXPECT_EQ(get("eq"), "a=b=c");
  EXPECT_EQ(get("last"), "no newline");
  get("case", &rc);
  // Keys are compared with their case, so `case` does not find the line `Case = upper`.
  EXPECT_EQ(rc, 0);
  get("empty", &rc);
  // A key with nothing but blanks after the `=` is reported like a key that is not there.
  EXPECT_EQ(rc, 0);
  get("# comment", &rc);
  EXPECT_EQ(rc, 0);
  get("missing", &rc);
  EXPECT_EQ(rc, 0);

  char small[5];
  EXPECT_EQ(config_get("dup", small, sizeof small), -1);  // "first" needs 6 bytes
  char fits[6];
  EXPECT_EQ(config_get("dup", fits, sizeof fits), 1);
}

// Two outcomes are kept apart here: a configuration file that does not exist answers 0, like a
// missing key, while a home base whose path cannot be built makes every call below answer -1.
TEST_F(Locate, MissingFileOrHomeBase) {
  int rc;
  get("anything", &rc);
  EXPECT_EQ(rc, 0);
  // Without an override and without $HOME, the password database still gives a home; an
  // over-long override is cut, so the home base is unknown only when the paths cannot fit.
  std::string longhome(5000, 'h');
  oru_home_override(("/" + longhome).c_str());
  char buf[4096];
  EXPECT_EQ(home_oru(buf, sizeof buf), -1);
  EXPECT_EQ(config_get("k", buf, sizeof buf), -1);
  EXPECT_EQ(config_set("k", "v"), -1);
  EXPECT_EQ(oru_index_list([](const char *, const char *, void *) { return 0; }, nullptr), -1);
}

// Both old `dup` lines must go, the indented one without blanks around its `=` included:
// config_get returns the first match, so an old line left above would hide the new value. The last
// line had no newline and gains one, so that the new entry does not run on from it.
TEST_F(Locate, SetRewritesKeepingOtherLinesAndMovesTheKeyToTheEnd) {
  spit(config(), "# mine\n\ndup = first\nother = 1\n  dup=second\nlast = x");
  ASSERT_EQ(config_set("dup", "third"), 0);
  EXPECT_EQ(slurp(config()), "# mine\n\nother = 1\nlast = x\ndup = third\n");
  EXPECT_EQ(get("dup"), "third");
  // A null value and an empty one both remove the key, leaving comments and blank lines where they
  // were.
  ASSERT_EQ(config_set("other", nullptr), 0);
  ASSERT_EQ(config_set("last", ""), 0);
  EXPECT_EQ(slurp(config()), "# mine\n\ndup = third\n");
  EXPECT_FALSE(fs::exists(home_ / ".oru" / "config.tmp"));
}

// None of `a`, `b`, `c` or `.oru` exists yet, so the call has to create the whole chain of folders
// before it can write.
TEST_F(Locate, SetCreatesTheHomeIndexDirectory) {
  fs::path deep = root_ / "a" / "b" / "c";
  oru_home_override(deep.c_str());
  ASSERT_EQ(config_set("k", "v"), 0);
  EXPECT_EQ(slurp(deep / ".oru" / "config"), "k = v\n");
}

// Written as given, many of these would read back as something else: a newline would end the value
// early, an `=` in the key would move the split, outer blanks would be trimmed and a leading `#`
// would make the line a comment. Each must be refused with the file left as it was.
TEST_F(Locate, SetRefusesWhatWouldNotReadBack) {
  spit(config(), "k = v\n");
  const char *bad_values[] = {"a\tb", "a\nb", "a\rb", "a\x7f"};
  for (const char *v : bad_values) EXPECT_EQ(config_set("k", v), -1) << v;
  const char *bad_keys[] = {"", "a\tb", "a=b", " lead", "trail ", "#k", "a\x01"};
  for (const char *k : bad_keys) EXPECT_EQ(config_set(k, "v"), -1) << k;
  EXPECT_EQ(config_set(nullptr, "v"), -1);
  EXPECT_EQ(config_set(std::string(512, 'k').c_str(), "v"), -1);
  EXPECT_EQ(slurp(config()), "k = v\n");
}

// Each filler line is 9 + 100 + 1 = 110 bytes, so the loop ends at 2384 lines, 262240 bytes. Such
// a file is refused as a whole, since rewriting it from a part that fits would lose the remaining
// lines.
TEST_F(Locate, SetRefusesAnOversizedFileAndLeavesIt) {
  std::string big;
  while (big.size() < 262144) big += "filler = " + std::string(100, 'x') + "\n";
  spit(config(), big);
  EXPECT_EQ(config_set("k", "v"), -1);
  EXPECT_EQ(slurp(config()), big);
}

// The set is broken at two points, once at the rename and once at a write. After both, the old
// file must be whole and no `config.tmp` left. The reset in between makes the second call meet the
// write fault alone.
TEST_F(Locate, InterruptedSetLeavesTheOldFile) {
  spit(config(), "index.a = /one\nindex.b = /two\n");
  plat_faults_reset();
  plat_faults.fail_rename = 1;
  EXPECT_EQ(config_set("index.c", "/three"), -1);
  plat_faults_reset();
  plat_faults.fail_write = 1;
  EXPECT_EQ(config_set("index.c", "/three"), -1);
  EXPECT_EQ(slurp(config()), "index.a = /one\nindex.b = /two\n");
  EXPECT_FALSE(fs::exists(home_ / ".oru" / "config.tmp"));
}

// A file that exists but cannot be opened must not pass for a missing one: the set would then
// write a file holding just `index.c`, and the entries for `index.a` and `index.b` would be lost.
TEST_F(Locate, UnreadableConfigIsNotReplaced) {
  spit(config(), "index.a = /one\nindex.b = /two\n");
  plat_faults_reset();
  plat_faults.fail_open = 1;  // reading the old file fails
  EXPECT_EQ(config_set("index.c", "/three"), -1);
  plat_faults_reset();
  EXPECT_EQ(slurp(config()), "index.a = /one\nindex.b = /two\n");
}

TEST_F(Locate, RegistryOfNamedIndexes) {
  char buf[4096];
  // `home` is a reserved name for the index below the home base, so it can be neither registered
  // nor removed.
  EXPECT_EQ(oru_index_add("home", "/x"), -1);
  EXPECT_EQ(oru_index_remove("home"), -1);
  EXPECT_EQ(oru_index_add("", "/x"), -1);
  EXPECT_EQ(oru_index_add(nullptr, "/x"), -1);
  EXPECT_EQ(oru_index_add("w", ""), -1);
  EXPECT_EQ(oru_index_add("w", nullptr), -1);
  // The prefix `index.` adds six characters to the name, and 506 + 6 = 512 is a key length that
  // config_set refuses.
  EXPECT_EQ(oru_index_add(std::string(506, 'n').c_str(), "/x"), -1);  // key of 512

  ASSERT_EQ(oru_index_add("work", "/old"), 0);
  // Adding a name again replaces its folder; the lookup below must give the second one.
  ASSERT_EQ(oru_index_add("work", "/data/work"), 0);
  ASSERT_EQ(oru_index_add("play", "/data/play"), 0);
  EXPECT_EQ(oru_index_path("work", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "/data/work");
  EXPECT_EQ(oru_index_path("nope", buf, sizeof buf), 0);
  // The reserved name, an empty name and null all mean the home index and are found without a
  // registry entry.
  for (const char *home : {"home", "", static_cast<const char *>(nullptr)}) {
    EXPECT_EQ(oru_index_path(home, buf, sizeof buf), 1);
    EXPECT_EQ((home_ / ".oru").string(), buf);
  }
  EXPECT_EQ(oru_index_path(std::string(506, 'n').c_str(), buf, sizeof buf), -1);

  ASSERT_EQ(oru_index_remove("work"), 0);
  EXPECT_EQ(oru_index_path("work", buf, sizeof buf), 0);
  // Removing a name that was never registered counts as success.
  EXPECT_EQ(oru_index_remove("never"), 0);
}

TEST_F(Locate, ListGoesInFileOrderAndStopsOnTheCallback) {
  using Seen = std::vector<std::pair<std::string, std::string>>;
  auto collect = [](const char *name, const char *dir, void *user) {
    auto *seen = static_cast<Seen *>(user);
    seen->emplace_back(name, dir);
    // A callback result other than 0 ends the listing and becomes its return value: after the
    // second entry the list answers 5 and `z` is not visited.
    return seen->size() == 2 ? 5 : 0;
  };
  Seen seen;
  EXPECT_EQ(oru_index_list(collect, &seen), 0);  // no file yet
  EXPECT_TRUE(seen.empty());

  spit(config(),
       "index.b = /bee  \r\n"
       "index = /default\n"
       "index. = /nameless\n"
       "# index.c = /commented\n"
       "current = b\n"
       "index.a=/ay\n"
       "index.z = /zed\n");
  EXPECT_EQ(oru_index_list(collect, &seen), 5);
  // `index` without a dot, `index.` without a name, the commented line and `current` are no
  // registry entries. The order is that of the lines, so `b` comes before `a`.
  EXPECT_EQ(seen, (Seen{{"b", "/bee"}, {"a", "/ay"}}));

  seen.clear();
  auto all = [](const char *name, const char *dir, void *user) {
    static_cast<Seen *>(user)->emplace_back(name, dir);
    return 0;
  };
  EXPECT_EQ(oru_index_list(all, &seen), 0);
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(Locate, CurrentAndDefault) {
  char buf[4096];
  // The name is not checked against the registry when it is set; an unregistered one is dealt with
  // when an index is located.
  ASSERT_EQ(oru_current_set("unregistered"), 0);  // stored as given
  EXPECT_EQ(oru_current_get(buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "unregistered");
  // Choosing `home` reads back as no current index, the same as clearing it with null.
  ASSERT_EQ(oru_current_set("home"), 0);
  EXPECT_EQ(oru_current_get(buf, sizeof buf), 0);
  ASSERT_EQ(oru_current_set("x"), 0);
  ASSERT_EQ(oru_current_set(nullptr), 0);
  EXPECT_EQ(oru_current_get(buf, sizeof buf), 0);

  ASSERT_EQ(oru_default_set("/some/dir"), 0);
  EXPECT_EQ(oru_default_get(buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "/some/dir");
  ASSERT_EQ(oru_default_set(""), 0);
  EXPECT_EQ(oru_default_get(buf, sizeof buf), 0);
  EXPECT_EQ(slurp(config()), "");
}

// Each case builds folders below the scratch root ("H" is the home base), writes the
// configuration as given, starts in `cwd` and expects the folder and way found.
TEST_F(Locate, LocatingRuleTable) {
  struct Case {
    const char *name;
    std::vector<const char *> dirs;  // created below the scratch root
    const char *config;              // nullptr: no file
    const char *cwd;
    const char *arg;
    const char *want;  // relative to the scratch root, or absolute when it starts with "/"
    // 1 is the argument, 2 a `.oru` folder met on the walk upwards, 3 a folder named by the
    // configuration, 4 the last step: the home index or the legacy folder.
    int way;
    const char *notice;  // a piece of the expected notice, or nullptr for none
  } cases[] = {
      {"argument wins over everything",
       {"H/.oru", "H/a/.oru"},
       "index = /def\n",
       "H/a",
       "/given/dir",
       "/given/dir",
       1,
       nullptr},
      {"nearest .oru above the working directory",
       {"H/a/.oru", "H/.oru", "H/a/b"},
       nullptr,
       "H/a/b",
       nullptr,
       "H/a/.oru",
       2,
       nullptr},
      {".oru in the working directory itself",
       {"H/a/b/.oru", "H/a/.oru"},
       nullptr,
       "H/a/b",
       nullptr,
       "H/a/b/.oru",
       2,
       nullptr},
      {"walk stops at the home base, config decides",
       {"H/.oru", "H/a/b", "D"},
       "index = %R/D\n",
       "H/a/b",
       nullptr,
       "D",
       3,
       nullptr},
      {"walk stops at the home base, home via the last step",
       {"H/.oru", "H/a/b"},
       nullptr,
       "H/a/b",
       nullptr,
       "H/.oru",
       4,
       nullptr},
      {"a .oru file is not a folder", {"H/a/b"}, nullptr, "H/a/b", nullptr, "H/.oru", 4, nullptr},
      {"outside the home base the walk goes on up",
       {"out/.oru", "out/x/y"},
       nullptr,
       "out/x/y",
       nullptr,
       "out/.oru",
       2,
       nullptr},
      {"registered current index",
       {"H/w"},
       "index.work = /reg/work\ncurrent = work\n"
       "index = /def\n",
       "H/w",
       nullptr,
       "/reg/work",
       3,
       nullptr},
      {"default when no current", {"H/w"}, "index = /def\n", "H/w", nullptr, "/def", 3, nullptr},
      {"current home ignores the default",
       {"H/w", "H/.oru"},
       "current = home\nindex = /def\n",
       "H/w",
       nullptr,
       "H/.oru",
       4,
       nullptr},
      {"empty current ignores the default",
       {"H/w"},
       "current =\nindex = /def\n",
       "H/w",
       nullptr,
       "H/.oru",
       4,
       nullptr},
      {"unregistered current falls back to home, not the default",
       {"H/w"},
       "current = ghost\nindex = /def\n",
       "H/w",
       nullptr,
       "H/.oru",
       4,
       "current index 'ghost' is not registered"},
      {"legacy folder when there is no home index",
       {"H/w", "data/oru"},
       nullptr,
       "H/w",
       nullptr,
       "data/oru",
       4,
       "using your existing index at"},
      {"home index wins over the legacy folder",
       {"H/w", "H/.oru", "data/oru"},
       nullptr,
       "H/w",
       nullptr,
       "H/.oru",
       4,
       nullptr},
      {"nothing anywhere: the home index to be created",
       {"H/w"},
       nullptr,
       "H/w",
       nullptr,
       "H/.oru",
       4,
       nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a tree of its own, named after it, so folders and configuration of an earlier
    // row cannot be found by a later one.
    fs::path r = root_ / c.name;
    fs::path h = r / "H";
    fs::create_directories(h);
    oru_home_override(h.c_str());
    setenv("XDG_DATA_HOME", (r / "data").c_str(), 1);
    for (const char *d : c.dirs) fs::create_directories(r / d);
    // This row needs a plain file where the walk looks for a folder. It is picked by its name, so
    // renaming the row means changing this text as well.
    if (std::string(c.name).find("file is not") != std::string::npos) spit(r / "H/a/.oru", "x");
    // Writing the configuration also creates `H/.oru`, even when `dirs` does not list it. That is
    // why the row that expects the legacy folder has no configuration: the home index would exist
    // and win.
    if (c.config) {
      std::string text = c.config;
      // The scratch root is not known when the table is built, so `%R` stands for the row's root.
      // Just the first one in the text is replaced.
      if (auto at = text.find("%R"); at != std::string::npos) text.replace(at, 2, r.string());
      spit(h / ".oru" / "config", text);
    }
    fs::current_path(r / c.cwd);
    log_.clear();

    char out[4096];
    int way = 0;
    ASSERT_EQ(oru_locate_how(c.arg, out, sizeof out, &way), 0);
    std::string want = c.want[0] == '/' ? std::string(c.want) : (r / c.want).string();
    EXPECT_EQ(want, out);
    EXPECT_EQ(way, c.way);
    // A row without a notice demands an empty log, so an unexpected message fails it too.
    if (c.notice)
      EXPECT_NE(log_.find(c.notice), std::string::npos) << log_;
    else
      EXPECT_EQ(log_, "");
    char plain[4096];
    // This call comes after the log checks because oru_locate can log the same notice again.
    ASSERT_EQ(oru_locate(c.arg, plain, sizeof plain), 0);
    EXPECT_STREQ(plain, out);
  }
}

TEST_F(Locate, LegacyNoticeNamesBothFolders) {
  fs::create_directories(root_ / "data" / "oru");
  // Starting in the scratch root, which has no `.oru`, and with no home index made, the search
  // gets as far as the legacy folder. The whole text is compared here, where the table looks for a
  // piece of it.
  fs::current_path(root_);
  char out[4096];
  ASSERT_EQ(oru_locate(nullptr, out, sizeof out), 0);
  std::string legacy = (root_ / "data" / "oru").string(), homedir = (home_ / ".oru").string();
  EXPECT_EQ(log_, "oru: using your existing index at " + legacy + "\n     (the default is now " +
                      homedir + "; run  oru --default \"" + legacy +
                      "\"\n      to keep the old one, or move that folder to " + homedir + ")\n");
}

TEST_F(Locate, HomeBaseComparisonIgnoresCaseAndTrailingSlash) {
  // Only the home base's own .oru exists: the walk must stop at the home base, however the
  // override spells it, and not take that folder as a walk result.
  fs::create_directories(home_ / ".oru");
  fs::create_directories(home_ / "w");
  std::string upper = home_.string();
  // toupper is undefined for negative values, which a plain char can hold, hence the step through
  // unsigned char.
  for (char &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  for (const std::string &spelling : {home_.string() + "/", upper}) {
    SCOPED_TRACE(spelling);
    oru_home_override(spelling.c_str());
    fs::current_path(home_ / "w");
    char out[4096];
    int way = 0;
    ASSERT_EQ(oru_locate_how(nullptr, out, sizeof out, &way), 0);
    // If the walk failed to recognise the home base, it would take `home_/.oru` as its own find
    // and answer 2. The path is not compared, since it follows the spelling of the override.
    EXPECT_EQ(way, 4);
  }
}

// A path too long for the buffer must fail rather than come back cut, as a cut path could name
// another folder. Both the given argument and the home index are tried.
TEST_F(Locate, ResultThatDoesNotFitFails) {
  char out[4];
  EXPECT_EQ(oru_locate("/long/argument", out, sizeof out), -1);
  fs::current_path(home_);
  EXPECT_EQ(oru_locate(nullptr, out, sizeof out), -1);
}

}  // namespace
