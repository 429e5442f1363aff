// The embedding interface driven as a front end drives it: result texts,
// their growth and out-of-memory behaviour, secrets, documents, and two
// indexes side by side.
#include "embed/embed.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "locate/locate.h"
#include "oru_embed.h"
#include "embed_fixture.h"
#include "support.h"

using oru_test::file_exists;
using oru_test::ScratchDir;
using oru_test::take;

namespace {

// Fixture for tests that need an open index, reached as h_ in the scratch directory dir_. The
// realloc hook is set without a handle, so it outlives any one index; clearing it in TearDown
// keeps a test that installed limited_realloc from starving the tests after it.
class Embed : public oru_test::EmbedTest {
 protected:
  void TearDown() override {
    EmbedTest::TearDown();
    embed_set_realloc(nullptr);
  }
  // Goes through take, which turns a null result into the text "<null>", so a refused query can't
  // pass for an empty one in the comparisons below.
  std::string recall(const char *keys, int any = 0) {
    return take(oru_embed_recall(h_, keys, any));
  }
};

TEST(EmbedOpen, MissingOrUnusableDirectory) {
  EXPECT_EQ(oru_embed_open(nullptr), nullptr);
  ScratchDir d;
  // A regular file stands where a parent directory would be needed, so nothing can be created at
  // file/index and the open must return null.
  ASSERT_TRUE(oru_test::write_file(d.file("file"), "x"));
  EXPECT_EQ(oru_embed_open(d.file("file/index").c_str()), nullptr);
  oru_embed_close(nullptr);
  oru_embed_free(nullptr);
}

TEST_F(Embed, StoreRecallDelete) {
  long a = oru_embed_store(h_, "home shop", "buy milk");
  long b = oru_embed_store(h_, "home", "call Ann | today");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, a);
  EXPECT_EQ(oru_embed_store(h_, "shop", "buy milk"), a);  // a value is one record

  // With any at 0 a record must carry every key, with 1 a single match is enough: "shop nowhere"
  // finds a only in the second form. Case is ignored, repeated spaces count as one separator, and
  // a text without keys finds nothing rather than everything.
  struct Case {
    const char *keys;
    int any;
    std::string want;
  } cases[] = {
      {"home", 0, std::to_string(a) + "|buy milk\n" + std::to_string(b) + "|call Ann | today\n"},
      {"  home   shop ", 0, std::to_string(a) + "|buy milk\n"},
      {"shop nowhere", 1, std::to_string(a) + "|buy milk\n"},
      {"shop nowhere", 0, ""},
      {"HOME", 0, std::to_string(a) + "|buy milk\n" + std::to_string(b) + "|call Ann | today\n"},
      {"home\tshop", 0, ""},  // tabs do not separate keys here
      {"    ", 0, ""},
      {"", 1, ""},
  };
  for (const auto &c : cases) EXPECT_EQ(recall(c.keys, c.any), c.want) << "[" << c.keys << "]";

  // The fourth argument is the id to continue after, the fifth the limit. With limit 0 the id has
  // no effect and a is still listed; with limit 5 the page starts past a and holds only b.
  EXPECT_EQ(take(oru_embed_recall_page(h_, "home", 0, a, 0)), recall("home"));  // no limit
  EXPECT_EQ(take(oru_embed_recall_page(h_, "home", 0, a, 5)),
            std::to_string(b) + "|call Ann | today\n");
  EXPECT_EQ(take(oru_embed_recall_page(h_, "home", 0, 0, 1)), std::to_string(a) + "|buy milk\n");

  ASSERT_EQ(oru_embed_del(h_, a), 0);
  EXPECT_EQ(recall("shop"), "");
  // Deleting a record that is already deleted succeeds as well, so a caller may repeat a delete.
  EXPECT_EQ(oru_embed_del(h_, a), 0);
}

TEST_F(Embed, EmptyResultIsOneNulByteAndMissingArgumentsAreRefused) {
  // The raw pointer is examined here because the contract is about the pointer itself: no match
  // gives an allocated text holding just the terminator, which the caller must still free. Null is
  // kept for refusals and failures.
  char *t = oru_embed_recall(h_, "nothing", 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t[0], '\0');
  oru_embed_free(t);
  for (char *e : {oru_embed_timeline(h_, 0, 0, nullptr, nullptr), oru_embed_tags(h_),
                  oru_embed_keys(h_, 7)}) {
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e[0], '\0');
    oru_embed_free(e);
  }

  EXPECT_EQ(oru_embed_recall(nullptr, "k", 0), nullptr);
  EXPECT_EQ(oru_embed_recall(h_, nullptr, 0), nullptr);
  EXPECT_EQ(oru_embed_timeline(nullptr, 0, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(oru_embed_tags_page(nullptr, 0, nullptr, 0), nullptr);
  EXPECT_EQ(oru_embed_keys(nullptr, 1), nullptr);
  // A key text of 65536 characters is refused with null, unlike keys that merely match nothing,
  // which give an empty text.
  std::string huge(65536, 'k');
  EXPECT_EQ(oru_embed_recall(h_, huge.c_str(), 0), nullptr);

  EXPECT_EQ(oru_embed_store(nullptr, "k", "v"), -1);
  EXPECT_EQ(oru_embed_store(h_, nullptr, "v"), -1);
  EXPECT_EQ(oru_embed_store(h_, "k", nullptr), -1);
  EXPECT_EQ(oru_embed_del(nullptr, 1), -1);
  EXPECT_EQ(oru_embed_update(h_, 1, nullptr), -1);
  EXPECT_EQ(oru_embed_update(nullptr, 1, "k"), -1);
  EXPECT_EQ(oru_embed_set_value(h_, 1, nullptr, "v"), -1);
  EXPECT_EQ(oru_embed_set_value(h_, 1, "v", nullptr), -1);
  // The buffer starts with other text so that the empty string afterwards proves the refused call
  // cleared it. A caller never reads a stale reference after -1.
  char out[8] = "junk";
  EXPECT_EQ(oru_embed_set_value_text(h_, 1, nullptr, "v", out, sizeof out), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(oru_embed_store_encrypted(nullptr, "k", "v", "p"), -1);
  EXPECT_EQ(oru_embed_store_encrypted(h_, "k", nullptr, "p"), -1);
  EXPECT_EQ(oru_embed_store_encrypted(h_, "k", "v", nullptr), -1);
  EXPECT_EQ(oru_embed_reveal(nullptr, "p"), nullptr);
  EXPECT_EQ(oru_embed_reveal("oruc:x", nullptr), nullptr);
}

// No record is filed under k65, and any is 0, so the query would come back empty if the 65th key
// took part. Finding the record shows that the extra key is dropped without an error.
TEST_F(Embed, OnlyTheFirst64KeysCount) {
  std::string keys64, keys65;
  for (int i = 1; i <= 64; i++) keys64 += "k" + std::to_string(i) + " ";
  keys65 = keys64 + "k65";
  long id = oru_embed_store(h_, keys64.c_str(), "filed under 64 keys");
  ASSERT_GT(id, 0);
  EXPECT_EQ(recall(keys65.c_str()), std::to_string(id) + "|filed under 64 keys\n");
}

TEST_F(Embed, TimelineTagsAndKeys) {
  long a = oru_embed_store(h_, "work", "first");
  long b = oru_embed_store(h_, "work home", "second | with a bar");
  ASSERT_GT(b, 0);
  std::string tl = take(oru_embed_timeline(h_, 0, 0, nullptr, nullptr));
  // Newest first; each line id|time|keys|value with a 20-character time.
  size_t nl = tl.find('\n');
  ASSERT_NE(nl, std::string::npos);
  std::string first = tl.substr(0, nl), second = tl.substr(nl + 1);
  // The fixed offsets hold because a fresh index gives one-digit ids: id and bar fill positions 0
  // and 1, the time 2 to 21, the next bar is at 22, and the keys start at 23.
  ASSERT_GT(first.size(), 3u + 20u);
  EXPECT_EQ(first.substr(0, 2), std::to_string(b) + "|");
  EXPECT_EQ(first[22], '|');
  EXPECT_EQ(first.substr(23), "work home|second | with a bar");
  EXPECT_EQ(second.substr(0, 2), std::to_string(a) + "|");
  EXPECT_EQ(second.substr(23), "work|first\n");
  // Passing b as the first argument continues with records older than b, leaving a. An empty date
  // string sets no bound, just as null does. The range in the next check ends long before these
  // records were stored, so it is empty.
  EXPECT_EQ(take(oru_embed_timeline(h_, b, 0, "", nullptr)).substr(0, 2), std::to_string(a) + "|");
  EXPECT_EQ(take(oru_embed_timeline(h_, 0, 0, "2000-01-01", "2000-12-31")), "");

  EXPECT_EQ(take(oru_embed_tags(h_)), "2|work\n1|home\n");
  // A tags page resumes from the count and name of the last line already shown. The first page
  // ends with "2|work", so 2 and "work" are handed back and the next page begins at home.
  EXPECT_EQ(take(oru_embed_tags_page(h_, 0, "", 1)), "2|work\n");
  EXPECT_EQ(take(oru_embed_tags_page(h_, 2, "work", 0)), "1|home\n");

  EXPECT_EQ(take(oru_embed_keys(h_, a)), "work");
  EXPECT_EQ(take(oru_embed_keys(h_, b)), "work home");
  // One update can take keys off and add others: the minus sign removes work, and the bare zz is
  // filed, leaving home and zz.
  ASSERT_EQ(oru_embed_update(h_, b, "-work zz"), 0);
  EXPECT_EQ(take(oru_embed_keys(h_, b)), "home zz");
  ASSERT_EQ(oru_embed_del(h_, b), 0);
  EXPECT_EQ(take(oru_embed_keys(h_, b)), "");
}

// After the stores below, five holds the target and f0 to f3, five records in all, while two holds
// the target and t. The target therefore lists five first although it was stored as "two five".
TEST_F(Embed, KeysFollowTagCountsHighestFirst) {
  long id = oru_embed_store(h_, "two five", "target");
  ASSERT_GT(id, 0);
  for (int i = 0; i < 4; i++)
    ASSERT_GT(oru_embed_store(h_, "five", ("f" + std::to_string(i)).c_str()), 0);
  ASSERT_GT(oru_embed_store(h_, "two", "t"), 0);
  EXPECT_EQ(take(oru_embed_keys(h_, id)), "five two");
}

TEST_F(Embed, ValueChanges) {
  long id = oru_embed_store(h_, "k", "old");
  ASSERT_GT(id, 0);
  ASSERT_GT(oru_embed_store(h_, "k", "taken"), 0);
  // The code is -2 because another record already holds "taken". The refusal leaves this record at
  // "old", which the next call has to name as the current value.
  EXPECT_EQ(oru_embed_set_value(h_, id, "old", "taken"), -2);
  ASSERT_EQ(oru_embed_set_value(h_, id, "old", "new"), 0);

  char out[4096];
  // A new value with a line feed is written to a document, and the record then holds a reference
  // to it. The reference comes back in out because the next change must pass it as the current
  // value.
  ASSERT_EQ(oru_embed_set_value_text(h_, id, "new", "line one\nline two", out, sizeof out), 0);
  std::string ref = out;
  ASSERT_EQ(ref.compare(0, 6, "blobs/"), 0) << ref;
  EXPECT_EQ(oru_test::read_file(dir_.file(ref)), "line one\nline two");
  // A negative size is no buffer at all.
  ASSERT_EQ(oru_embed_set_value_text(h_, id, ref.c_str(), "flat  ", out, -5), 0);
  // Replacing the reference with a one-line value removes the document file too, so no orphan
  // stays under blobs/.
  EXPECT_FALSE(file_exists(dir_.file(ref)));
  // The 5 covers the bar and the four letters of "flat". Only this prefix is compared, so the
  // check leaves open what becomes of the two trailing spaces.
  EXPECT_EQ(recall("k").substr(0, std::to_string(id).size() + 5), std::to_string(id) + "|flat");
}

TEST_F(Embed, MultiLineValueBecomesADocumentThatLeavesWithItsRecord) {
  long id = oru_embed_store(h_, "notes", "para one\n\npara two\n");
  ASSERT_GT(id, 0);
  std::string line = recall("notes");
  // The recalled line is the id, a bar, the reference and a line feed. Cutting after the bar and
  // dropping the last character leaves a path relative to the index directory.
  std::string ref = line.substr(line.find('|') + 1);
  ref.pop_back();
  ASSERT_EQ(ref.compare(0, 6, "blobs/"), 0) << ref;
  EXPECT_EQ(oru_test::read_file(dir_.file(ref)), "para one\n\npara two\n");
  ASSERT_EQ(oru_embed_del(h_, id), 0);
  EXPECT_FALSE(file_exists(dir_.file(ref)));
}

TEST_F(Embed, SecretsRoundTripAndBound) {
  // 6065 bytes is the longest secret accepted; the 6066 bytes tried at the end of this test are
  // refused with -1 and must leave the timeline exactly as it was.
  std::string max(6065, 's');
  long id = oru_embed_store_encrypted(h_, nullptr, max.c_str(), "pass phrase");
  ASSERT_GT(id, 0);
  // Stored under no keys: find it through the timeline, id|time||value.
  std::string tl = take(oru_embed_timeline(h_, 0, 0, nullptr, nullptr));
  size_t p1 = tl.find('|'), p2 = tl.find('|', p1 + 1), p3 = tl.find('|', p2 + 1);
  ASSERT_NE(p3, std::string::npos);
  EXPECT_EQ(tl.substr(0, p1), std::to_string(id));
  EXPECT_EQ(p3, p2 + 1);  // empty key list
  // The length leaves out everything through the third bar and also the final line feed: size - p3
  // - 1 characters follow the bar, and one of them is the line end.
  std::string value = tl.substr(p3 + 1, tl.size() - p3 - 2);
  ASSERT_EQ(value.compare(0, 5, "oruc:"), 0);

  char *plain = oru_embed_reveal(value.c_str(), "pass phrase");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(std::string(plain), max);
  memset(plain, 0, strlen(plain));
  oru_embed_free(plain);
  EXPECT_EQ(oru_embed_reveal(value.c_str(), "wrong"), nullptr);
  std::string altered = value;
  // Position 40 lies well past the five-character prefix, so the text still looks like a secret.
  // Choosing B when the character is already A guarantees a real change, and the altered text must
  // give null rather than garbled plain text.
  altered[40] = altered[40] == 'A' ? 'B' : 'A';
  EXPECT_EQ(oru_embed_reveal(altered.c_str(), "pass phrase"), nullptr);
  EXPECT_EQ(oru_embed_reveal("oruc:@blobs/secret.oruc", "pass phrase"), nullptr);
  EXPECT_EQ(oru_embed_reveal("plain value", "pass phrase"), nullptr);

  std::string over(6066, 's');
  EXPECT_EQ(oru_embed_store_encrypted(h_, "k", over.c_str(), "pass phrase"), -1);
  EXPECT_EQ(recall("k"), "");
  EXPECT_EQ(take(oru_embed_timeline(h_, 0, 0, nullptr, nullptr)), tl);  // nothing new stored
}

TEST_F(Embed, EmptyPassphraseIsAccepted) {
  long id = oru_embed_store_encrypted(h_, "s", "", "");
  ASSERT_GT(id, 0);
  std::string line = recall("s");
  std::string value = line.substr(line.find('|') + 1);
  value.pop_back();
  // An empty secret reveals as an empty text, which take keeps apart from the "<null>" of a failed
  // reveal.
  EXPECT_EQ(take(oru_embed_reveal(value.c_str(), "")), "");
}

TEST_F(Embed, TwoIndexesSideBySide) {
  ScratchDir other_dir;
  IndexHandle *other = oru_embed_open(other_dir.path());
  ASSERT_NE(other, nullptr);
  long a = oru_embed_store(h_, "k", "only here");
  long b = oru_embed_store(other, "k", "only there\nas a document");
  // Both indexes hand out id 1, so ids are only meaningful together with their handle. The delete
  // of id 1 in the other index must not touch the record of the same id here.
  ASSERT_EQ(a, 1);
  ASSERT_EQ(b, 1);
  EXPECT_EQ(recall("k"), "1|only here\n");
  std::string there = take(oru_embed_recall(other, "k", 0));
  ASSERT_EQ(there.compare(0, 8, "1|blobs/"), 0) << there;
  // Drops the two characters "1|" in front and the line feed at the end, hence size - 3.
  std::string ref = there.substr(2, there.size() - 3);
  ASSERT_EQ(oru_embed_del(other, 1), 0);
  EXPECT_FALSE(file_exists(other_dir.file(ref)));  // the hook of the right index ran
  EXPECT_EQ(recall("k"), "1|only here\n");
  oru_embed_close(other);
}

// ---- the accumulator ------------------------------------------------------------------

TEST(EmbedBuf, GrowthRule) {
  // Text and terminator must fit together: 10 + 1014 + 1 is 1025, one more than 1024, so the
  // capacity doubles. In the last case 9002 bytes are needed, and 1024 doubles through 2048, 4096
  // and 8192 to 16384.
  struct Case {
    size_t first, then;   // two appends
    uint64_t cap1, cap2;  // capacity after each
  } cases[] = {
      {10, 1013, 1024, 1024},  // 1023 bytes + NUL fit 1024
      {10, 1014, 1024, 2048}, {1023, 0, 1024, 1024},
      {1024, 0, 2048, 2048},  // an empty buffer that needs more starts at 2048
      {5000, 0, 8192, 8192},  {1, 9000, 1024, 16384},  // doubling from the current capacity
  };
  for (const auto &c : cases) {
    EmbedBuf b{nullptr, 0, 0};
    std::string one(c.first, 'a'), two(c.then, 'b');
    ASSERT_EQ(buf_add(&b, one.data(), one.size()), 0);
    EXPECT_EQ(b.cap, c.cap1) << c.first;
    ASSERT_EQ(buf_add(&b, two.data(), two.size()), 0);
    EXPECT_EQ(b.cap, c.cap2) << c.first << "+" << c.then;
    EXPECT_EQ(b.len, c.first + c.then);
    EXPECT_EQ(std::string(b.text), one + two);
    free(b.text);
  }
}

int g_allow = 0;
// Stands in for realloc and lets g_allow calls through before it fails. A failing call returns
// null without touching p, as realloc does, so the old block stays valid and still belongs to the
// caller.
void *limited_realloc(void *p, size_t n) {
  if (g_allow <= 0) return nullptr;
  g_allow--;
  return realloc(p, n);
}

TEST(EmbedBuf, FailedGrowthKeepsTheText) {
  EmbedBuf b{nullptr, 0, 0};
  ASSERT_EQ(buf_add(&b, "abc", 3), 0);
  // The hook goes in after the first append, so the buffer already owns 1024 bytes. Adding 5000
  // forces a growth that fails, and text, length and capacity must all be as before.
  embed_set_realloc(limited_realloc);
  g_allow = 0;
  std::string big(5000, 'x');
  EXPECT_EQ(buf_add(&b, big.data(), big.size()), -1);
  embed_set_realloc(nullptr);
  EXPECT_STREQ(b.text, "abc");
  EXPECT_EQ(b.len, 3u);
  EXPECT_EQ(b.cap, 1024u);
  free(b.text);
}

// A result that outgrows memory is null, and what was built is freed (the
// leak checker of the sanitizer build watches that).
TEST_F(Embed, QueriesThatRunOutOfMemoryReturnNull) {
  // Eight values of 701 characters make over 5600 bytes, and no single line exceeds 1024. The
  // buffer must therefore grow four times, to 1024, 2048, 4096 and 8192, so allowing 0, 1 or 2
  // growths fails at a different stage each time.
  std::string v(700, 'v');
  for (int i = 0; i < 8; i++)
    ASSERT_GT(
        oru_embed_store(h_, ("k t" + std::to_string(i)).c_str(), (v + std::to_string(i)).c_str()),
        0);
  embed_set_realloc(limited_realloc);
  for (int allow = 0; allow < 3; allow++) {
    SCOPED_TRACE(allow);
    g_allow = allow;
    EXPECT_EQ(oru_embed_timeline(h_, 0, 0, nullptr, nullptr), nullptr);
    g_allow = allow;
    EXPECT_EQ(oru_embed_recall(h_, "k", 0), nullptr);
    // Tags and keys give short texts that fit the first allocation, so only a budget of zero makes
    // them fail.
    g_allow = 0;
    EXPECT_EQ(oru_embed_tags(h_), nullptr);
    EXPECT_EQ(oru_embed_keys(h_, 1), nullptr);
  }
  // With enough growths allowed the same handle answers again, so the failed queries did not spoil
  // the index.
  g_allow = 100;
  EXPECT_NE(take(oru_embed_timeline(h_, 0, 0, nullptr, nullptr)), "<null>");
}

// ---- configuration pass-throughs -------------------------------------------------------

TEST(EmbedLocate, DefaultSetThenLocate) {
  ScratchDir home, work;
  // A scratch home and working directory keep the test from changing the user's own default and
  // from depending on where it was started.
  oru_home_override(home.path());
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(work.path()), 0);

  std::string index = work.file("chosen");
  ASSERT_EQ(oru_embed_default_set(index.c_str()), 0);
  char out[4096];
  ASSERT_EQ(oru_embed_locate(out, sizeof out), 0);
  EXPECT_EQ(std::string(out), index);
  EXPECT_EQ(oru_embed_locate(out, -1), -1);
  EXPECT_EQ(oru_embed_locate(nullptr, 10), -1);
  // Null removes the default. Locate still succeeds afterwards but must name some other path.
  ASSERT_EQ(oru_embed_default_set(nullptr), 0);
  ASSERT_EQ(oru_embed_locate(out, sizeof out), 0);
  EXPECT_NE(std::string(out), index);

  // The working directory and the home override belong to the whole process, so both are put back
  // for later tests, before the scratch directories go away at the end of the scope.
  ASSERT_EQ(chdir(old_cwd), 0);
  oru_home_override(nullptr);
}

}  // namespace
