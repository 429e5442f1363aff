// The index checker: a sample index built by the engine passes, and each kind of damage is
// reported by the rule that covers it.
#include <functional>

#include "store/post.h"
#include "reliability_util.h"

using namespace oru_test;
using oru_rel::check_problems;
using oru_rel::joined;

namespace {

// A fresh sample index in its own folder.
struct Sample {
  // Setup failures are reported with EXPECT, since ASSERT returns from its function and cannot be
  // used in a constructor. The members below, the clock among them, are in place before this body
  // opens the index and fills it.
  Sample() {
    EXPECT_EQ(0, oru_open(&h, dir.path()));
    doc = oru_rel::build_sample(&h);
  }
  // The destructor's body runs before the members are destroyed, so the handle is closed while dir
  // still exists.
  ~Sample() { oru_close(&h); }
  std::string f(const std::string &name) const { return dir.file(name); }
  // Adds the bytes as they are and no LF of its own: a caller passes whole lines ending in LF, or
  // leaves it off to make a torn line. False if the rewrite fails.
  bool append(const std::string &name, const std::string &bytes) {
    return write_file(f(name), read_file(f(name)) + bytes);
  }

  ScratchDir dir;
  FixedClock clock{utc(2026, 3, 1, 9, 5, 0)};
  IndexHandle h{};
  long doc = 0;
  // Filled by the "document gone" case with the blob path it finds in the store.
  std::string blob;
};

// Each test gets its own sample through the fixture; the loops below build a further one per
// round, so damage never adds up.
class CheckTest : public ::testing::Test, public Sample {};

TEST_F(CheckTest, SampleBuiltByTheEngineIsClean) {
  EXPECT_EQ("", joined(check_problems(dir.path())));
  // The sample really exercises the rules: a consistent off, a multi line, slots, a ktomb.
  EXPECT_EQ(12u * 5, read_file(f("off")).size());
  for (const char *name : {"multi", "mts", "ktomb", "tomb", "idx/a/a"})
    EXPECT_TRUE(file_exists(f(name))) << name;
}

// A last line without its LF (a write cut short) is reported in every line file; the next open
// cuts it back under the write lock, after which the index is clean and nothing of it remains.
TEST_F(CheckTest, TornLastLineIsReportedAndCutByTheNextOpen) {
  // Paired by index with tails, whose entries all lack the final LF.
  const char *files[] = {"store", "multi", "tomb", "ktomb", "katt", "edits", "filing", "idx/a/a"};
  const char *tails[] = {"6|2026-03-01T09:05:00Z|a|cut va",
                         "7",
                         "3|2026-03-0",
                         "2|2026|ab",
                         "9|x",
                         "2026-03-01T09:05:00Z|abc",
                         " 000000",
                         "1"};
  for (size_t i = 0; i < std::size(files); i++) {
    SCOPED_TRACE(files[i]);
    Sample s;
    std::string before = read_file(s.f(files[i]));
    ASSERT_TRUE(s.append(files[i], tails[i]));
    std::string problems = joined(check_problems(s.dir.path()));
    EXPECT_NE(std::string::npos, problems.find(std::string(files[i]) + ": the last")) << problems;
    // The cut is made by an open, so the handle is closed and opened again. Reusing s.h leaves the
    // new handle to the destructor.
    oru_close(&s.h);
    ASSERT_EQ(0, oru_open(&s.h, s.dir.path()));
    // For the posting list the test asks that the torn line is reported and that the open
    // succeeds, not what the file holds afterwards.
    if (std::string(files[i]) != "idx/a/a") {
      EXPECT_EQ(before, read_file(s.f(files[i])));
      EXPECT_EQ("", joined(check_problems(s.dir.path())));
    }
  }
}

TEST_F(CheckTest, EachDamageIsReported) {
  // damage returns false when it could not be done, which fails the case before any check. expect
  // is a part of the report to look for; an empty one means that nothing may be reported.
  struct Case {
    const char *what;
    std::function<bool(Sample &)> damage;
    const char *expect;
  };
  const std::vector<Case> cases = {
      {"unparseable line", [](Sample &t) { return t.append("store", "abc|x|y\n"); },
       "does not parse"},
      {"newer format version", [](Sample &t) { return write_file(t.f("version"), "99\n"); },
       "version: format 99"},
      {"over-long line",
       [](Sample &t) { return t.append("store", "7|k|" + std::string(70000, 'v') + "\n"); },
       "longer than 65535"},
      {"id out of order",
       [](Sample &t) {
         // next_id goes to 10, above both new ids, so that the order of 9 and 8 is what is wrong
         // here.
         return t.append("store", "9|k|nine\n8|k|eight\n") && write_file(t.f("next_id"), "10\n");
       },
       "record 8 at byte"},
      {"further line not in multi",
       [](Sample &t) { return plat_remove(t.f("multi").c_str()) == 0; }, "not listed in multi"},
      {"next_id too low", [](Sample &t) { return write_file(t.f("next_id"), "3\n"); },
       "not above the highest id 5"},
      {"next_id garbage", [](Sample &t) { return write_file(t.f("next_id"), "x\n"); },
       "next_id: missing"},
      {"off points at a further line",
       [](Sample &t) {
         // Record 2's entry moved to its further value's line, which readers would accept.
         std::string store = read_file(t.f("store")), off = read_file(t.f("off"));
         // Finds the LF before the last line of record 2. The line starts at at + 1 and an entry
         // holds its start plus one, hence at + 2: with the LF at byte 99, the entry reads
         // 00000000101.
         size_t at = store.rfind("\n2|");
         char e[13];
         snprintf(e, sizeof e, "%011zu\n", at + 2);
         // Entries are 12 bytes, 11 digits and an LF, so record 2's takes bytes 12 to 23. If no
         // line was found, nothing is written and the case fails as not set up.
         return at != std::string::npos &&
                write_file(t.f("off"), off.substr(0, 12) + e + off.substr(24));
       },
       "entry of record 2 points at byte"},
      {"stale off entries are harmless",
       [](Sample &t) {
         std::string off = read_file(t.f("off"));
         // Puts a copy of record 2's entry in place of record 1's. The file keeps its length and
         // the other entries their places, and the checker must stay silent.
         return write_file(t.f("off"), off.substr(12, 12) + off.substr(12));
       },
       ""},
      {"off entry not digits",
       [](Sample &t) {
         std::string off = read_file(t.f("off"));
         // The bad entry is also 12 bytes long, so the entries after it stay aligned.
         return write_file(t.f("off"), "0000000000x\n" + off.substr(12));
       },
       "entry of record 1 is not 11 digits"},
      {"id listed under a key it lacks",
       [](Sample &t) { return post_insert(t.dir.path(), "c", 2) == 0; },
       "lists record 2, which is not filed"},
      {"id listed under its removed key",
       [](Sample &t) { return post_insert(t.dir.path(), "b", 1) == 0; }, "whose key is removed"},
      {"id missing from a list", [](Sample &t) { return post_remove(t.dir.path(), "e", 5) == 0; },
       "idx/e/e: record 5 is missing"},
      {"empty list", [](Sample &t) { return write_file(t.f("idx/a/a"), ""); },
       "empty posting list"},
      {"list out of order", [](Sample &t) { return write_file(t.f("idx/a/a"), "5\n1\n"); },
       "does not ascend"},
      {"list line not an id", [](Sample &t) { return write_file(t.f("idx/a/a"), "1\nx\n5\n"); },
       "line 2 is not a record id"},
      {"list in the wrong folder",
       [](Sample &t) {
         // The folder must exist before the list can be written into it.
         return plat_mkdir(t.f("idx/zz").c_str()) == 0 && write_file(t.f("idx/zz/q"), "1\n");
       },
       "not in its prefix folder"},
      {"torn slot file", [](Sample &t) { return t.append("mts", "2026"); },
       "not a whole number of slots"},
      {"damaged slot", [](Sample &t) { return write_file(t.f("mts"), "not a time at all...\n"); },
       "slot of record 1 is neither"},
      {"document gone",
       [](Sample &t) {
         bool ok = false;
         (void)store_each_record(
             t.dir.path(),
             [](long, const char *, const char *, const char *v, void *u) {
               // A lambda passed as a plain function pointer cannot capture, so the result travels
               // through u. Returning 0 lets the walk go on, and the last match stays.
               if (std::string(v).rfind("blobs/", 0) == 0) *static_cast<std::string *>(u) = v;
               return 0;
             },
             &t.blob);
         // An empty blob means the sample had no document to remove, which must fail the setup.
         ok = !t.blob.empty() && plat_remove(t.f(t.blob).c_str()) == 0;
         return ok;
       },
       "which is not a regular file"},
      {"idx.bak left behind", [](Sample &t) { return plat_mkdir(t.f("idx.bak").c_str()) == 0; },
       "idx.bak: present"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Sample t;
    ASSERT_TRUE(c.damage(t));
    std::string found = joined(check_problems(t.dir.path()));
    // Searching for an empty string succeeds in any report, so a case that expects silence needs
    // the exact comparison.
    if (*c.expect)
      EXPECT_NE(std::string::npos, found.find(c.expect)) << found;
    else
      EXPECT_EQ("", found);
  }
}

// A missing path and a plain file give -1, apart from the 0 of an index without problems.
TEST(Check, NotAnIndexFolder) {
  ScratchDir d;
  EXPECT_EQ(-1, oru_check(d.file("missing").c_str(), nullptr, nullptr));
  ASSERT_TRUE(write_file(d.file("plain"), "x"));
  EXPECT_EQ(-1, oru_check(d.file("plain").c_str(), nullptr, nullptr));
  EXPECT_EQ(0, oru_check(d.path(), nullptr, nullptr));  // an empty folder is an empty index
}

}  // namespace

namespace {

// The oru_check program beside this test program in the build folder.
std::string tool_path() {
#ifdef _WIN32
  return program_dir() + "/oru_check.exe";
#else
  return program_dir() + "/oru_check";
#endif
}

int run_tool(const std::vector<std::string> &args) {
  return run_program(tool_path(), args);
}

TEST(CheckTool, ExitStatusTellsCleanDamagedAndUsage) {
  // The tool is a separate program, so a build without it skips this test.
  if (!file_exists(tool_path())) GTEST_SKIP() << "oru_check not built beside the tests";
  Sample clean;
  Sample damaged;
  ASSERT_TRUE(damaged.append("store", "abc|x|y\n"));
  EXPECT_EQ(0, run_tool({clean.dir.path()}));
  EXPECT_EQ(1, run_tool({damaged.dir.path()}));
  // A folder that does not exist shares status 1 with a damaged index; 2 is for a wrong number of
  // arguments, here none and two.
  EXPECT_EQ(1, run_tool({clean.dir.file("missing")}));
  EXPECT_EQ(2, run_tool({}));
  EXPECT_EQ(2, run_tool({"a", "b"}));
}

}  // namespace
