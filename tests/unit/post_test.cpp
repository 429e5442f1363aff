// Key encoding, prefix folders and posting lists.
#include "store/post.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/key.h"
#include "support.h"

using namespace oru_test;

namespace {

// Returns the encoded key, or "(fail)" for a non-zero result. The buffer starts full of 'X', so a
// missing terminator would show up in the compared text. A capacity of 0 still allocates one byte,
// which keeps the pointer handed to key_encode valid.
std::string encode(const std::string &key, size_t cap = oru_fmt::KEY_ENC_BUF) {
  std::vector<char> out(cap ? cap : 1, 'X');
  int rc = key_encode(key.c_str(), out.data(), cap);
  return rc == 0 ? std::string(out.data()) : "(fail)";
}

TEST(KeyEncode, Replacements) {
  struct Case {
    std::string key, want;
  };
  // Pins the replacement rules by byte. A dot is replaced in first place but kept further on, so
  // ".." becomes "_." while "x.y" stays. Blanks, control bytes, DEL, both slashes and the bar each
  // become one underscore.
  const Case cases[] = {
      {"Work", "work"},
      {"WORK", "work"},
      {"a b", "a_b"},
      {"tab\there", "tab_here"},
      {".hidden", "_hidden"},
      {"x.y", "x.y"},
      {"..", "_."},
      {"a/b\\c|d", "a_b_c_d"},
      {std::string("del\x7f"), "del_"},
      {std::string("\x01\x1f"), "__"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 passes unchanged
      {"\xc3\x9c"
       "BER",
       "\xc3\x9c"
       "ber"},  // only A-Z are lowered
      {"~!@#$%^&*()", "~!@#$%^&*()"},
  };
  for (const Case &c : cases) EXPECT_EQ(encode(c.key), c.want) << c.key;
}

TEST(KeyEncode, CapacityAndEmptyInput) {
  // An overlong key is cut, not refused: 600 bytes in a buffer of KEY_ENC_BUF come out as 511, the
  // last byte being kept for the terminator.
  EXPECT_EQ(encode(std::string(600, 'a')), std::string(511, 'a'));
  // The same cut at a small size: capacity 4 leaves room for three bytes and the NUL, and the call
  // still returns 0.
  EXPECT_EQ(encode("abcdef", 4), "abc");
  char out[4] = "zzz";
  // An empty key fails but leaves an empty string behind, as does a capacity of 1, which has room
  // for nothing but the NUL. Refilling out[0] before each further call shows which calls wrote to
  // the buffer.
  EXPECT_EQ(key_encode("", out, sizeof out), -1);
  EXPECT_STREQ(out, "");
  out[0] = 'z';
  EXPECT_EQ(key_encode("abc", out, 1), -1);
  EXPECT_STREQ(out, "");
  out[0] = 'z';
  EXPECT_EQ(key_encode("abc", out, 0), -1);
  EXPECT_EQ(out[0], 'z');  // nothing written
  EXPECT_EQ(key_encode(nullptr, out, sizeof out), -1);
  EXPECT_EQ(out[0], 'z');
}

TEST(KeyPrefix, AsciiAndUtf8) {
  struct Case {
    std::string enc, want;  // want "(fail)": -1
  };
  // The folder name is two ASCII characters, or one whole UTF-8 letter when the key starts with a
  // multi-byte one, so a letter is not split. A broken sequence stops before the first byte that
  // does not continue it: e2 82 followed by 'x' gives the two bytes e2 82.
  const Case cases[] = {
      {"work", "wo"},
      {"x", "x"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9"},  // two-byte letter
      {"\xe2\x82\xac"
       "uro",
       "\xe2\x82\xac"},  // three bytes
      {"\xf0\x9f\x98\x80"
       "x",
       "\xf0\x9f\x98\x80"},  // four bytes
      {"\xe2\x82"
       "x",
       "\xe2\x82"},  // malformed: shorter
      {"\xc3"
       "a",
       "\xc3"},
      {"\xc3", "\xc3"},
      {"", "(fail)"},
  };
  for (const Case &c : cases) {
    char out[oru_fmt::KEY_PREFIX_BUF];
    int rc = key_prefix(c.enc.c_str(), out, sizeof out);
    EXPECT_EQ(rc == 0 ? std::string(out) : "(fail)", c.want) << c.enc;
  }
  char out[2];
  // One byte of capacity holds just the terminator and fails; two bytes succeed with the prefix
  // shortened to "w".
  EXPECT_EQ(key_prefix("work", out, 1), -1);
  EXPECT_EQ(key_prefix("work", out, 2), 0);
  EXPECT_STREQ(out, "w");
}

TEST(PostPath, Layout) {
  ScratchDir d;
  struct Case {
    const char *key, *rel;
  };
  // The path is idx/, the prefix folder, then the encoded key. The prefix is taken after encoding,
  // so "Work" and "WORK" meet in idx/wo/work and "a b" lands under "a_".
  const Case cases[] = {
      {"Work", "idx/wo/work"},
      {"WORK", "idx/wo/work"},
      {"work", "idx/wo/work"},
      {"a b", "idx/a_/a_b"},
      {".hidden", "idx/_h/_hidden"},
      {"x.y", "idx/~78/x.y"},  // "x." would be "x" on Windows: the mapped form
      {"x", "idx/x/x"},
      {"\xc3\xa9t\xc3\xa9", "idx/\xc3\xa9/\xc3\xa9t\xc3\xa9"},
  };
  for (const Case &c : cases) {
    char buf[oru_fmt::PATH_BUF];
    ASSERT_EQ(post_path(d.path(), c.key, 0, buf, sizeof buf), 0) << c.key;
    EXPECT_EQ(std::string(buf), d.file(c.rel));
  }
  EXPECT_FALSE(file_exists(d.file("idx")));  // nothing created without the flag
  char buf[oru_fmt::PATH_BUF];
  ASSERT_EQ(post_path(d.path(), "Work", 1, buf, sizeof buf), 0);
  EXPECT_EQ(plat_kind(d.file("idx/wo").c_str()), PLAT_DIR);
  ASSERT_EQ(post_path(d.path(), "Work", 1, buf, sizeof buf), 0);  // existing folders are fine
  // An empty key returns 1, apart from the -1 of a real failure, so callers can treat it as
  // nothing to file.
  EXPECT_EQ(post_path(d.path(), "", 1, buf, sizeof buf), 1);
  // 4080 bytes of folder plus the 24 of "/idx/ab/abcdefghijklmnop" make 4104 before the NUL, more
  // than the buffer takes. The call reports this instead of giving a cut path, which would name
  // some other file.
  std::string deep(4080, 'd');
  EXPECT_EQ(post_path(deep.c_str(), "abcdefghijklmnop", 0, buf, sizeof buf), -1);
}

// Gives the raw bytes of a list, so tests see order, duplicates and line ends exactly. The two
// texts in brackets separate a key without a path from a list that does not exist.
std::string list(const ScratchDir &d, const char *key) {
  char buf[oru_fmt::PATH_BUF];
  if (post_path(d.path(), key, 0, buf, sizeof buf) != 0) return "(no path)";
  return file_exists(buf) ? read_file(buf) : "(missing)";
}

// Reads a list through the cursor. post_open already loads the first id, so has is tested before
// each use and post_next moves on afterwards. {-1} stands for a failed open; a missing list opens
// normally and gives an empty vector.
std::vector<long> read_cursor(const ScratchDir &d, const char *key) {
  PostCursor c;
  std::vector<long> ids;
  if (post_open(d.path(), key, &c) != 0) return {-1};
  for (; c.has; post_next(&c)) ids.push_back(c.id);
  post_close(&c);
  return ids;
}

TEST(PostList, InsertKeepsOrderWithoutDuplicates) {
  ScratchDir d;
  // The three spellings encode to one key and so share one list. The 5 arrives after 9 and has to
  // be placed between 2 and 9.
  ASSERT_EQ(post_insert(d.path(), "Work", 2), 0);
  ASSERT_EQ(post_insert(d.path(), "work", 9), 0);
  ASSERT_EQ(post_insert(d.path(), "WORK", 5), 0);
  EXPECT_EQ(list(d, "work"), "2\n5\n9\n");
  // Inserting an id that is already listed succeeds and changes nothing, both for the last id (9)
  // and for one in the middle (5).
  ASSERT_EQ(post_insert(d.path(), "work", 9), 0);
  ASSERT_EQ(post_insert(d.path(), "work", 5), 0);
  EXPECT_EQ(list(d, "work"), "2\n5\n9\n");
  ASSERT_EQ(post_insert(d.path(), "work", 12), 0);
  ASSERT_EQ(post_insert(d.path(), "work", 1), 0);
  EXPECT_EQ(list(d, "work"), "1\n2\n5\n9\n12\n");
  EXPECT_EQ(read_cursor(d, "Work"), (std::vector<long>{1, 2, 5, 9, 12}));
  // No staging file is left behind.
  EXPECT_EQ(list_dir(d.file("idx/wo")), (std::vector<std::string>{"work"}));
}

TEST(PostList, NewLargestIdIsAnAppend) {
  ScratchDir d;
  ASSERT_EQ(post_insert(d.path(), "k", 3), 0);
  // Set up after the first insert, so the armed rename can affect just the second one.
  FaultGuard faults;
  faults->fail_rename = 1;  // any rewrite would fail
  ASSERT_EQ(post_insert(d.path(), "k", 4), 0);
  // No rename was attempted: an id above the last one is added to the end of the file without
  // rewriting the list.
  EXPECT_EQ(faults->renames, 0);
  EXPECT_EQ(list(d, "k"), "3\n4\n");
}

// A last line without its LF is an id whose write was cut short: never acknowledged. Readers
// pass over it, and whatever writes the list next cuts it back instead of making a line of it
// (which could list a record twice, out of order, or one never filed).
TEST(PostList, ATornLastLineIsCutBackAndNeverListed) {
  // Each row gives the list's bytes, one operation and the bytes expected after it. In "insert
  // below", the torn 1 after "1\n5\n" is dropped and 3 goes before 5, giving "1\n3\n5\n". In
  // "remove the last id", the torn 2 does not count as an id, so removing 1 empties the list and
  // its file goes.
  struct Case {
    const char *what, *before;
    std::function<int(const char *)> op;
    const char *after;
  } cases[] = {
      {"append", "1\n2", [](const char *d) { return post_append(d, "k", 3); }, "1\n3\n"},
      {"insert above", "1\n2", [](const char *d) { return post_insert(d, "k", 3); }, "1\n3\n"},
      {"insert of the torn id", "1\n2", [](const char *d) { return post_insert(d, "k", 2); },
       "1\n2\n"},
      {"insert below", "1\n5\n1", [](const char *d) { return post_insert(d, "k", 3); },
       "1\n3\n5\n"},
      {"insert many", "1\n2",
       [](const char *d) {
         long ids[] = {3, 4};
         return post_insert_many(d, "k", ids, 2);
       },
       "1\n3\n4\n"},
      {"remove", "1\n5\n1", [](const char *d) { return post_remove(d, "k", 5); }, "1\n"},
      {"remove of nothing", "1\n2", [](const char *d) { return post_remove(d, "k", 7); }, "1\n"},
      {"remove the last id", "1\n2", [](const char *d) { return post_remove(d, "k", 1); },
       "(missing)"},
      {"only a torn id", "2", [](const char *d) { return post_insert(d, "k", 3); }, "3\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    // The append creates the folder and the list; write_file then replaces the content with the
    // row's exact bytes.
    ASSERT_EQ(post_append(d.path(), "k", 1), 0);
    char path[oru_fmt::PATH_BUF];
    ASSERT_EQ(post_path(d.path(), "k", 0, path, sizeof path), 0);
    write_file(path, c.before);
    PostCursor cur;
    ASSERT_EQ(post_open(d.path(), "k", &cur), 0);
    std::vector<long> seen;
    for (; cur.has; post_next(&cur)) seen.push_back(cur.id);
    post_close(&cur);
    std::string want = c.before;
    // Keeps the text up to and including the last LF: "1\n5\n1" becomes "1\n5\n", and "2", which
    // has no LF, becomes empty.
    want.resize(want.rfind('\n') == std::string::npos ? 0 : want.rfind('\n') + 1);
    std::string got;
    for (long id : seen) got += std::to_string(id) + "\n";
    EXPECT_EQ(got, want) << "a reader passes over the torn id";
    ASSERT_EQ(c.op(d.path()), 0);
    EXPECT_EQ(list(d, "k"), c.after);
  }
}

TEST(PostList, RemoveDropsEveryCopyAndDeletesAnEmptyList) {
  ScratchDir d;
  ASSERT_EQ(post_append(d.path(), "k", 2), 0);
  ASSERT_EQ(post_append(d.path(), "k", 4), 0);
  ASSERT_EQ(post_append(d.path(), "k", 4), 0);  // appends do not check for duplicates
  ASSERT_EQ(post_append(d.path(), "k", 6), 0);
  ASSERT_EQ(post_remove(d.path(), "k", 4), 0);
  EXPECT_EQ(list(d, "k"), "2\n6\n");
  // Removing an id that is not listed succeeds and leaves the list as it was.
  ASSERT_EQ(post_remove(d.path(), "k", 7), 0);
  EXPECT_EQ(list(d, "k"), "2\n6\n");
  ASSERT_EQ(post_remove(d.path(), "k", 2), 0);
  // With its last id gone the list file is deleted, not left empty. The folder then holds no
  // entry, which also rules out a leftover staging file.
  ASSERT_EQ(post_remove(d.path(), "k", 6), 0);
  EXPECT_EQ(list(d, "k"), "(missing)");
  EXPECT_EQ(list_dir(d.file("idx/k")), std::vector<std::string>{});
  EXPECT_EQ(post_remove(d.path(), "k", 6), 0);     // missing list
  EXPECT_EQ(post_remove(d.path(), "", 6), 0);      // empty key
  EXPECT_EQ(post_remove(d.path(), "nope", 1), 0);  // never filed, no idx folder
}

TEST(PostList, EmptyKeyFilesNothing) {
  ScratchDir d;
  // Insert and append both report success for an empty key, turning the 1 that post_path gives
  // into "nothing to do". Not even the idx folder is created.
  EXPECT_EQ(post_insert(d.path(), "", 1), 0);
  EXPECT_EQ(post_append(d.path(), "", 1), 0);
  EXPECT_FALSE(file_exists(d.file("idx")));
  PostCursor c;
  // Opening works too and yields a cursor at its end, so a reading loop needs no special case for
  // an empty key.
  EXPECT_EQ(post_open(d.path(), "", &c), 0);
  EXPECT_EQ(c.has, 0);
  post_close(&c);
}

TEST(PostList, RewriteNeverTouchesTheListOfAKeyNamedLikeItsStagingFile) {
  // "work.tmp" is a valid key, filed beside "work": a rewrite of "work" must not stage there.
  ScratchDir d;
  // The neighbour is filed first, so a rewrite of "work" that staged under "work.tmp" would
  // destroy these two ids.
  ASSERT_EQ(post_insert(d.path(), "work.tmp", 7), 0);
  ASSERT_EQ(post_insert(d.path(), "work.tmp", 8), 0);
  ASSERT_EQ(post_insert(d.path(), "work", 5), 0);
  ASSERT_EQ(post_insert(d.path(), "work", 3), 0);  // out of order: a rewrite
  ASSERT_EQ(post_remove(d.path(), "work", 5), 0);  // a rewrite as well
  EXPECT_EQ(list(d, "work"), "3\n");
  EXPECT_EQ(list(d, "work.tmp"), "7\n8\n");
  EXPECT_EQ(list_dir(d.file("idx/wo")), (std::vector<std::string>{"work", "work.tmp"}));
}

TEST(PostList, StagingNameCannotBeAnEncodedKey) {
  char enc[oru_fmt::KEY_ENC_BUF];
  // Encoding leaves an already encoded key unchanged, so a name that key_encode alters cannot
  // belong to a list.
  ASSERT_EQ(key_encode(oru_fmt::POST_STAGING, enc, sizeof enc), 0);
  EXPECT_STRNE(enc, oru_fmt::POST_STAGING);
  char staged[oru_fmt::PATH_BUF];
  // The staging file replaces the last path component and stays in the list's own folder, where a
  // rename can put it over the list.
  ASSERT_EQ(post_staging_path("/ix/idx/wo/work", staged, sizeof staged), 0);
  EXPECT_EQ(std::string(staged), std::string("/ix/idx/wo/") + oru_fmt::POST_STAGING);
}

TEST(PostList, FailedRewriteLeavesTheListAsItWas) {
  struct Case {
    const char *what;
    // A pointer to member lets each row choose which fault counter to arm.
    long PlatFaults::*fail;
    bool insert;
  };
  const Case cases[] = {
      {"write during insert", &PlatFaults::fail_write, true},
      {"fsync during insert", &PlatFaults::fail_fsync, true},
      {"rename during insert", &PlatFaults::fail_rename, true},
      {"write during remove", &PlatFaults::fail_write, false},
      {"rename during remove", &PlatFaults::fail_rename, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    ASSERT_EQ(post_insert(d.path(), "k", 2), 0);
    ASSERT_EQ(post_insert(d.path(), "k", 9), 0);
    FaultGuard faults;
    (*faults).*c.fail = 1;
    faults->keep_bytes = 1;
    // Both operations need a rewrite: 5 belongs between 2 and 9, and 9 has to be taken out.
    // Whichever step fails, the call returns -1, the old list keeps its bytes and the staging file
    // is removed.
    EXPECT_EQ(c.insert ? post_insert(d.path(), "k", 5) : post_remove(d.path(), "k", 9), -1);
    EXPECT_EQ(list(d, "k"), "2\n9\n");
    EXPECT_EQ(list_dir(d.file("idx/k")), std::vector<std::string>{"k"});
  }
}

TEST(PostCursor, ReadsAscendingAndSkipsNonIds) {
  ScratchDir d;
  ASSERT_EQ(post_append(d.path(), "k", 1), 0);
  char path[oru_fmt::PATH_BUF];
  ASSERT_EQ(post_path(d.path(), "k", 0, path, sizeof path), 0);
  // The blank line and "junk" are passed over without ending the read, so 10 after them is still
  // found.
  write_file(path, "1\n\n3\njunk\n10\n");
  EXPECT_EQ(read_cursor(d, "k"), (std::vector<long>{1, 3, 10}));
  EXPECT_EQ(read_cursor(d, "missing"), std::vector<long>{});
  PostCursor c;
  ASSERT_EQ(post_open(d.path(), "k", &c), 0);
  post_close(&c);
  post_close(&c);  // twice is harmless
  EXPECT_EQ(c.has, 0);
  // Here the folder and "/idx/ab/abcdefgh" come to 4106 bytes. The failed open still sets has to
  // 0, so a loop over the cursor ends at once.
  std::string deep(4090, 'd');
  EXPECT_EQ(post_open(deep.c_str(), "abcdefgh", &c), -1);
  EXPECT_EQ(c.has, 0);
}

}  // namespace
