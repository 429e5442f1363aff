// Documents on scratch indexes: the inline-or-document decision, naming,
// reading and previews, removal (including two values naming one file),
// placing peer documents, the blob map and the search for copies.
#include "engine/doc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "engine/oru.h"
#include "platform/platform.h"
#include "store/store.h"
#include "support.h"

using oru_test::file_exists;
using oru_test::list_dir;
using oru_test::read_file;
using oru_test::ScratchDir;
using oru_test::write_file;

namespace {

// Fixture with a fresh index in its own scratch directory for each test. The discard callback gets
// the handle as its user data, so a delete or value change made through h_ also takes away a
// document file that no live value names any more. Tests about removal rely on this.
class Doc : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink goes in before the index is opened, so that messages from the opening reach log_ as
    // well.
    log_set_sink(capture, &log_);
    ASSERT_EQ(oru_open(&h_, dir_.path()), 0);
    oru_on_discard(&h_, oru_doc_discard_cb, &h_);
  }
  // The index is closed while the sink still works, then the sink is dropped, because it holds a
  // pointer to log_, which dies with the fixture. Resetting the faults keeps an armed one from
  // reaching the next test.
  void TearDown() override {
    oru_close(&h_);
    log_set_sink(nullptr, nullptr);
    plat_faults_reset();
  }
  static void capture(const char *text, size_t len, void *user) {
    static_cast<std::string *>(user)->append(text, len);
  }

  // Every value of record id, first line first.
  std::vector<std::string> values(long id) {
    std::vector<std::string> out;
    (void)oru_record(
        &h_, id,
        [](long, const char *v, void *u) {
          // The lambda captures nothing, so the vector travels through the user pointer. Returning
          // 0 lets the walk go on to the next value.
          static_cast<std::vector<std::string> *>(u)->push_back(v);
          return 0;
        },
        &out);
    return out;
  }
  std::string value(long id) {
    auto v = values(id);
    return v.empty() ? std::string("<none>") : v[0];
  }
  std::string at(const std::string &rel) const { return dir_.file(rel); }
  // The names come back without "blobs/", so callers put the prefix on again before they use one
  // as a reference.
  std::vector<std::string> blobs() const { return list_dir(dir_.file("blobs")); }
  // A document file placed by hand, as a peer or an older version left it.
  std::string put_file(const std::string &name, const std::string &bytes) {
    (void)plat_mkdir(dir_.file("blobs").c_str());
    // The directory may be there from an earlier call, so the result of making it is ignored. If
    // it is really missing, this write fails and reports it.
    EXPECT_TRUE(write_file(at("blobs/" + name), bytes));
    // The result is relative to the index and can be stored as a value unchanged, or put after
    // "oruc:@" for the other form.
    return "blobs/" + name;
  }

  ScratchDir dir_;
  IndexHandle h_{};
  std::string log_;
};

// Accepts only the plain shape of a new name, for example "blobs/2026-03-01-090500~deadbe0f.txt".
// The whole text has to match, so a name that got "-2" after a collision is refused.
bool is_new_doc_ref(const std::string &ref) {
  static const std::regex re("blobs/\\d{4}-\\d\\d-\\d\\d-\\d{6}~[0-9a-f]{8}\\.txt");
  return std::regex_match(ref, re);
}

// ---- the inline-or-document decision ------------------------------------------

TEST_F(Doc, PutValueKeepsOneLineInlineAndTurnsTheRestIntoDocuments) {
  // The choice is made on the trimmed value: "word\n\n" ends up as one line and stays inline,
  // while "a\n\tb" keeps its inner newline and becomes a document. The last two cases sit on
  // either side of the length limit: under these two-character keys 65494 characters stay inline
  // and 65495 do not.
  struct Case {
    std::string value;
    bool doc;            // becomes a document holding the untrimmed value
    std::string stored;  // inline: the stored value
  } cases[] = {
      {"word\n\n", false, "word"},
      {"two\nwords", true, ""},
      {"a \t\r\n  \n", false, "a"},
      {"a\n\tb", true, ""},
      {std::string(65494, 'x') + " \n", false, std::string(65494, 'x')},
      {std::string(65495, 'y') + "  ", true, ""},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(n);
    // The number steps after it is used, so the keys run from k0 to k5 and the trace above shows
    // the same number as the key.
    std::string keys = "k" + std::to_string(n++);
    long id = oru_put_value(&h_, keys.c_str(), c.value.c_str());
    ASSERT_GT(id, 0);
    std::string v = value(id);
    if (c.doc) {
      // Only the first 80 characters are printed, because a long value wrongly kept inline would
      // flood the report.
      EXPECT_TRUE(is_new_doc_ref(v)) << v.substr(0, 80);
      // Trimming decides the form but does not touch the file: in the last case it holds 65497
      // bytes, the two trailing spaces included.
      EXPECT_EQ(read_file(at(v)), c.value);
    } else {
      EXPECT_EQ(v, c.stored);
    }
  }
}

// Each refusal has to come before anything is stored. The missing store file proves that, and also
// that opening an index does not create one.
TEST_F(Doc, PutValueRefusesBlanksAndMissingArguments) {
  EXPECT_EQ(oru_put_value(&h_, "k", " \n\t\r\n"), -1);
  EXPECT_EQ(oru_put_value(&h_, "k", ""), -1);
  EXPECT_EQ(oru_put_value(&h_, nullptr, "v"), -1);
  EXPECT_EQ(oru_put_value(&h_, "k", nullptr), -1);
  EXPECT_EQ(oru_put_value(nullptr, "k", "v"), -1);
  EXPECT_FALSE(file_exists(at("store")));
}

// The two-line value needs a document, but the 256-character key makes the put fail. A file left
// behind would be named by no record, so no later delete would ever remove it.
TEST_F(Doc, FailedPutRemovesItsNewDocument) {
  std::string long_key(256, 'k');
  EXPECT_EQ(oru_put_value(&h_, long_key.c_str(), "two\nlines"), -1);
  EXPECT_TRUE(blobs().empty());
}

// When the line was stored but could not be filed under its keys the record
// exists and names the document, so the file stays.
TEST_F(Doc, UnfiledPutKeepsItsDocument) {
  // A plain file called idx stands where the key lists need a directory, so filing fails although
  // the record line can still be written.
  ASSERT_TRUE(write_file(at("idx"), "not a directory"));
  long r = oru_put_value(&h_, "k", "two\nlines");
  // The result differs from the -1 of a refused put, which lets a caller tell a stored but unfiled
  // record from nothing stored at all.
  ASSERT_EQ(r, -4);
  std::vector<std::string> names = blobs();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(read_file(at("blobs/" + names[0])), "two\nlines");
  // The search text runs from the separator to the newline, so it matches only when the reference
  // is the whole last field of the line.
  EXPECT_NE(read_file(at("store")).find("|blobs/" + names[0] + "\n"), std::string::npos);
}

// Follows one record from inline to document and back. The caller passes the value it expects to
// replace, and the out buffer receives what was really stored: the trimmed text or the new
// reference.
TEST_F(Doc, SetValueTextBoundaryAndOutBuffer) {
  long id = oru_put_value(&h_, "k", "first");
  ASSERT_GT(id, 0);
  // Large enough for the longest inline value used here, 65495 characters and the NUL.
  std::vector<char> buf(70000);
  char *out = buf.data();
  size_t size = buf.size();
  // One character more than the put test keeps inline, but under a key one character shorter: 1 +
  // 65495 and 2 + 65494 both come to 65496. The newline added below is trimmed before the length
  // counts.
  std::string inl(65495, 'a');
  ASSERT_EQ(oru_set_value_text(&h_, id, "first", (inl + "\n").c_str(), out, size), 0);
  EXPECT_EQ(std::string(out), inl);
  EXPECT_EQ(value(id), inl);

  // One character over the limit, with no newline in it, so length alone turns this value into a
  // document.
  std::string big(65496, 'b');
  ASSERT_EQ(oru_set_value_text(&h_, id, inl.c_str(), big.c_str(), out, size), 0);
  std::string ref = value(id);
  EXPECT_TRUE(is_new_doc_ref(ref));
  EXPECT_EQ(std::string(out), ref);
  EXPECT_EQ(read_file(at(ref)), big);

  // Back to one line: the old document leaves with the old value.
  ASSERT_EQ(oru_set_value_text(&h_, id, ref.c_str(), "short", out, size), 0);
  EXPECT_STREQ(out, "short");
  // The change of value runs the discard callback set up by the fixture, and since no other value
  // names the file, it goes.
  EXPECT_FALSE(file_exists(at(ref)));
  EXPECT_TRUE(blobs().empty());
}

// The expected old value does not match, so the change is refused. The new text has two lines and
// would need a document, yet none may remain, and "junk" must give way to an empty string so that
// a caller cannot take it for a stored value.
TEST_F(Doc, SetValueTextFailureLeavesNoDocumentAndClearsOut) {
  long a = oru_put_value(&h_, "k", "a");
  ASSERT_GT(a, 0);
  char out[64] = "junk";
  EXPECT_EQ(oru_set_value_text(&h_, a, "not the value", "x\ny", out, sizeof out), -1);
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(blobs().empty());
  // A blank replacement is refused just as in a put, and the record keeps its old value.
  EXPECT_EQ(oru_set_value_text(&h_, a, "a", " \n ", out, sizeof out), -1);
  EXPECT_EQ(value(a), "a");
}

// ---- naming and writing ---------------------------------------------------------

TEST_F(Doc, NewNamesAreStampedRandomAndFree) {
  // With the clock held still both names carry the same time stamp, so only the random part can
  // keep them apart.
  oru_test::FixedClock clock(oru_test::utc(2026, 3, 1, 9, 5, 0));
  char ref1[4096], path1[4096], ref2[4096], path2[4096];
  ASSERT_EQ(blob_write_new(dir_.path(), "one", 3, ref1, sizeof ref1, path1, sizeof path1), 0);
  ASSERT_EQ(blob_write_new(dir_.path(), "two", 3, ref2, sizeof ref2, path2, sizeof path2), 0);
  EXPECT_TRUE(is_new_doc_ref(ref1)) << ref1;
  EXPECT_STRNE(ref1, ref2);
  // 24 characters cover "blobs/" (6), the stamp "2026-03-01-090500" (17) and the "~" (1). What
  // follows is the random part.
  EXPECT_EQ(std::string(ref1).substr(0, 24), std::string(ref2).substr(0, 24));
  EXPECT_EQ(std::string(path1), dir_.file(ref1));
  EXPECT_EQ(read_file(path1), "one");
  EXPECT_EQ(read_file(path2), "two");

  char ref[4096], path[4096];
  ASSERT_EQ(oru_doc_blobname_ext(dir_.path(), "oruc", ref, sizeof ref, path, sizeof path), 0);
  EXPECT_EQ(std::string(ref).substr(std::string(ref).size() - 5), ".oruc");
  EXPECT_FALSE(file_exists(path));  // a name only
  // Eight bytes cannot hold a reference, and the call has to fail rather than hand back a
  // shortened name.
  char tiny[8];
  EXPECT_EQ(oru_doc_blobname(dir_.path(), tiny, sizeof tiny, path, sizeof path), -1);
}

// Stands in for the random source and gives "deadbe0f" each time. The last byte is below 0x10, so
// the tests also notice a lost leading zero. At most four bytes are filled, whatever the size
// asked for.
int fixed_random(void *buf, size_t n) {
  static const unsigned char bytes[4] = {0xde, 0xad, 0xbe, 0x0f};
  memcpy(buf, bytes, n < 4 ? n : 4);
  return 0;
}
// A result other than 0 counts as failure and sends the naming code to its fallback.
int failing_random(void *, size_t) {
  return -5;
}

// Clock and random bytes are both fixed, so each round starts from the same name. Writing the
// document takes that name, and the next round has to move on: no suffix, then "-2", then "-3".
TEST_F(Doc, NameCollisionsTakeTheNextNumber) {
  oru_test::FixedClock clock(oru_test::utc(2026, 3, 1, 9, 5, 0));
  doc_set_random(fixed_random);
  char ref[4096], path[4096];
  std::vector<std::string> refs;
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(blob_write_new(dir_.path(), "x", 1, ref, sizeof ref, path, sizeof path), 0);
    refs.push_back(ref);
  }
  // The source is set without an index handle, so it would stay in force for later tests if it
  // were not put back.
  doc_set_random(nullptr);
  std::string stem = refs[0].substr(0, refs[0].size() - 4);  // without ".txt"
  // Nine characters are the "~" and eight hex digits.
  EXPECT_EQ(stem.substr(stem.size() - 9), "~deadbe0f");
  EXPECT_EQ(refs[1], stem + "-2.txt");
  EXPECT_EQ(refs[2], stem + "-3.txt");
}

TEST_F(Doc, AllNamesTakenFails) {
  oru_test::FixedClock clock(oru_test::utc(2026, 3, 1, 9, 5, 0));
  doc_set_random(fixed_random);
  char ref[4096], path[4096];
  // This call only picks a name and creates no file, so the test has to occupy it by hand before
  // filling the numbered ones.
  ASSERT_EQ(oru_doc_blobname(dir_.path(), ref, sizeof ref, path, sizeof path), 0);
  std::string stem = std::string(path).substr(0, strlen(path) - 4);
  ASSERT_TRUE(write_file(path, ""));
  // Numbering starts at 2 and 9999 is the last number tried, so these files leave no name free.
  for (int n = 2; n <= 9999; n++)
    ASSERT_TRUE(write_file(stem + "-" + std::to_string(n) + ".txt", ""));
  EXPECT_EQ(oru_doc_blobname(dir_.path(), ref, sizeof ref, path, sizeof path), -1);
  // ref still held the name from the first call. It is emptied on failure so that a taken name is
  // not used by mistake.
  EXPECT_STREQ(ref, "");
  doc_set_random(nullptr);
}

// Without a random source the part comes from the process id, the time and a
// counter stepped before each use (this is its first use in the process),
// lowest byte first.
TEST_F(Doc, RandomPartFallback) {
  long long now = oru_test::utc(2026, 3, 1, 9, 5, 0);
  oru_test::FixedClock clock(now);
  // An earlier use of the fallback in the same process would step the counter and change the
  // expected value, so no test run before this one may make the random source fail.
  doc_set_random(failing_random);
  char ref[4096], path[4096];
  ASSERT_EQ(oru_doc_blobname(dir_.path(), ref, sizeof ref, path, sizeof path), 0);
  doc_set_random(nullptr);
  // The test builds the value by itself: process id, low 32 bits of the fixed time, and the
  // counter after its first step, joined by exclusive or.
  uint32_t v = static_cast<uint32_t>(plat_getpid()) ^ static_cast<uint32_t>(now) ^ 0x9E3779B9u;
  char want[16];
  // Lowest byte first means that 0x12345678 would be written as "~78563412".
  snprintf(want, sizeof want, "~%02x%02x%02x%02x.txt", v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff,
           v >> 24);
  std::string r = ref;
  // The last 13 characters are "~", eight digits and ".txt".
  EXPECT_EQ(r.substr(r.size() - 13), want);
}

TEST_F(Doc, ShortWriteLeavesNoFile) {
  oru_test::FaultGuard faults;
  // The fault cuts the write short, with keep_bytes at 2 of the 5 bytes of "hello". The part
  // already on disk has to be removed, since a file with a valid name would pass for a whole
  // document.
  faults->fail_write = 1;
  faults->keep_bytes = 2;
  char ref[4096], path[4096];
  EXPECT_EQ(blob_write_new(dir_.path(), "hello", 5, ref, sizeof ref, path, sizeof path), -1);
  EXPECT_TRUE(blobs().empty());
}

// Length 0 is valid input: the file must exist and its creation must not be taken for a failed
// write.
TEST_F(Doc, EmptyDocumentIsAFileOfNoBytes) {
  char ref[4096], path[4096];
  ASSERT_EQ(blob_write_new(dir_.path(), "", 0, ref, sizeof ref, path, sizeof path), 0);
  EXPECT_TRUE(file_exists(path));
  EXPECT_EQ(read_file(path), "");
}

// ---- reading ---------------------------------------------------------------------

TEST(DocText, Utf8Table) {
  // Each limit is tried from both sides where it matters: F4 8F BF BF is the last code point and
  // accepted, F4 90 80 80 is the next and refused. The case with a NUL inside needs an explicit
  // length, because a plain literal would end at "a".
  struct Case {
    std::string bytes;
    int ok;
  } cases[] = {
      {"", 1},
      {"plain ascii", 1},
      {"\xC3\xA9", 1},              // e acute
      {"\xE2\x82\xAC", 1},          // euro sign
      {"\xF0\x9F\x98\x80", 1},      // four bytes
      {"\xF4\x8F\xBF\xBF", 1},      // U+10FFFF
      {std::string("a\0b", 3), 0},  // NUL
      {"\xC0\x80", 0},              // overlong NUL
      {"\xE0\x80\x80", 0},          // overlong, three bytes
      {"\xF0\x8F\xBF\xBF", 0},      // overlong, four bytes
      {"\xED\xA0\x80", 0},          // surrogate
      {"\xF4\x90\x80\x80", 0},      // above U+10FFFF
      {"abc\xE2", 0},               // lone lead byte at the end
      {"\xE2\x82", 0},              // cut short
      {"\x80", 0},                  // lone continuation byte
      {"\xC3\x28", 0},              // wrong continuation byte
      {"\xF8\x88\x80\x80\x80", 0},  // five-byte lead
  };
  for (const auto &c : cases)
    EXPECT_EQ(oru_doc_text_ok(c.bytes.data(), c.bytes.size()), c.ok)
        << testing::PrintToString(c.bytes);
  // A null pointer is refused even with length 0, unlike the empty string in the table.
  EXPECT_EQ(oru_doc_text_ok(nullptr, 0), 0);
}

TEST_F(Doc, ReadWholeDocument) {
  // The length is given because the text has a NUL inside: 8 + 1 + 4 + 1 + 3 = 17 bytes. Reading
  // hands it over unchanged, although the text check above refuses such bytes.
  std::string bytes("line one\nline\0two", 17);
  std::string ref = put_file("d.txt", bytes);
  size_t len = 0;
  char *t = oru_doc_read(dir_.path(), ref.c_str(), &len);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(len, bytes.size());
  EXPECT_EQ(std::string(t, len), bytes);
  // The buffer has one more byte than len, a NUL, which len does not count. The caller owns the
  // buffer and frees it.
  EXPECT_EQ(t[len], '\0');
  free(t);

  ASSERT_EQ(plat_mkdir(at("blobs/sub").c_str()), 0);
  // Refused in turn: a missing file, a directory, a path out of blobs, a name without the prefix
  // and an empty name.
  for (const char *bad : {"blobs/missing.txt", "blobs/sub", "blobs/../store", "d.txt", "blobs/"})
    EXPECT_EQ(oru_doc_read(dir_.path(), bad, &len), nullptr) << bad;
}

TEST_F(Doc, DisplayCutsWithEllipsisOrShowsTheValue) {
  std::string hundred(100, 'h');
  std::string r100 = put_file("hundred.txt", hundred);
  std::string r12 = put_file("twelve.txt", "123456789012");
  std::string r13 = put_file("thirteen.txt", "1234567890123");
  // 16 bytes leave room for 12 document bytes, the three-byte ellipsis and the NUL. The limit is
  // 12 even when no ellipsis is needed: 13 bytes would fit in the buffer but are still cut to 12
  // plus the ellipsis, giving 15.
  char buf[16];
  EXPECT_EQ(oru_doc_display(dir_.path(), r100.c_str(), buf, sizeof buf), 15);
  EXPECT_EQ(std::string(buf), std::string(12, 'h') + "\xE2\x80\xA6");
  EXPECT_EQ(oru_doc_display(dir_.path(), r12.c_str(), buf, sizeof buf), 12);
  EXPECT_STREQ(buf, "123456789012");
  EXPECT_EQ(oru_doc_display(dir_.path(), r13.c_str(), buf, sizeof buf), 15);
  EXPECT_STREQ(buf, "123456789012\xE2\x80\xA6");
  // Too small for any document bytes: nothing, and no ellipsis.
  EXPECT_EQ(oru_doc_display(dir_.path(), r100.c_str(), buf, 4), 0);
  EXPECT_STREQ(buf, "");

  // -1 means that no document was shown, but the buffer is still usable: it holds the value
  // itself, cut to 15 characters without an ellipsis. A reference whose file is gone is shown the
  // same way.
  EXPECT_EQ(oru_doc_display(dir_.path(), "a plain value longer than the buffer", buf, sizeof buf),
            -1);
  EXPECT_STREQ(buf, "a plain value l");
  EXPECT_EQ(oru_doc_display(dir_.path(), "blobs/gone.txt", buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "blobs/gone.txt");
  EXPECT_EQ(oru_doc_display(dir_.path(), nullptr, buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "");
  // With no room or no buffer there is nowhere to put even the NUL, so only the result reports it.
  EXPECT_EQ(oru_doc_display(dir_.path(), "v", buf, 0), -1);
  EXPECT_EQ(oru_doc_display(dir_.path(), "v", nullptr, 16), -1);
}

// ---- removal ----------------------------------------------------------------------

TEST_F(Doc, DeletingARecordRemovesItsDocument) {
  long id = oru_put_value(&h_, "k", "multi\nline");
  ASSERT_GT(id, 0);
  std::string ref = value(id);
  ASSERT_TRUE(file_exists(at(ref)));
  ASSERT_EQ(oru_del(&h_, id), 0);
  EXPECT_FALSE(file_exists(at(ref)));

  // The content is no real envelope, which does not matter here: removal goes by the name after
  // "oruc:@" and must work without decrypting anything.
  std::string enc = put_file("secret.oruc", "envelope bytes");
  long e = oru_put(&h_, "k", ("oruc:@" + enc).c_str());
  ASSERT_GT(e, 0);
  ASSERT_EQ(oru_del(&h_, e), 0);
  EXPECT_FALSE(file_exists(at(enc)));
}

// "blobs/X" and "oruc:@blobs/X" name the same file: whichever goes first,
// the file (and its bytes) stay for the other, and leave with the last.
TEST_F(Doc, FileNamedByTwoValuesLeavesWithTheLast) {
  // Both orders are tried, each with its own file name, so what the first round leaves cannot
  // affect the second.
  for (int plain_first = 0; plain_first < 2; plain_first++) {
    SCOPED_TRACE(plain_first);
    std::string name = "shared" + std::to_string(plain_first) + ".txt";
    std::string ref = put_file(name, "the only copy");
    long plain = oru_put(&h_, "k", ref.c_str());
    long enc = oru_put(&h_, "k", ("oruc:@" + ref).c_str());
    ASSERT_GT(plain, 0);
    ASSERT_GT(enc, 0);

    ASSERT_EQ(oru_del(&h_, plain_first ? plain : enc), 0);
    // One live value still names the file under its other spelling. Comparing values as plain text
    // would miss that and lose the only copy.
    EXPECT_EQ(read_file(at(ref)), "the only copy");
    ASSERT_EQ(oru_del(&h_, plain_first ? enc : plain), 0);
    EXPECT_FALSE(file_exists(at(ref)));
  }
}

TEST_F(Doc, ValueChangeKeepsAFileAnotherRecordStillNames) {
  std::string ref = put_file("kept.txt", "bytes");
  long plain = oru_put(&h_, "k", ref.c_str());
  long enc = oru_put(&h_, "k", ("oruc:@" + ref).c_str());
  ASSERT_GT(plain, 0);
  ASSERT_GT(enc, 0);
  // Here the plain reference leaves by a change of value instead of a delete, and the same check
  // for other live values has to hold.
  ASSERT_EQ(oru_set_value(&h_, plain, ref.c_str(), "now inline"), 0);
  EXPECT_EQ(read_file(at(ref)), "bytes");
  // A direct discard (as compaction does) respects the live value too.
  oru_doc_discard(dir_.path(), ref.c_str());
  EXPECT_TRUE(file_exists(at(ref)));
  // The last value that names the file goes, so this time the file goes too.
  ASSERT_EQ(oru_set_value(&h_, enc, ("oruc:@" + ref).c_str(), "also inline"), 0);
  EXPECT_FALSE(file_exists(at(ref)));
}

TEST_F(Doc, DiscardLeavesOtherValuesAlone) {
  // No record names this file, so nothing but the refusal of these malformed values keeps it.
  // Reading any of them loosely as x.txt would delete it.
  std::string ref = put_file("x.txt", "x");
  for (const char *v :
       {"blobs/../x.txt", "oruc:@../blobs/x.txt", "oruc:@x.txt", "x.txt", "", "oruc:"})
    oru_doc_discard(dir_.path(), v);
  oru_doc_discard(nullptr, ref.c_str());
  oru_doc_discard(dir_.path(), nullptr);
  EXPECT_EQ(read_file(at(ref)), "x");
}

// ---- documents from a peer ----------------------------------------------------------

TEST_F(Doc, PlacingReceivedDocuments) {
  // Writes the incoming file anew for each call, because a successful placement uses it up.
  auto received = [&](const std::string &bytes) {
    std::string p = dir_.file("incoming.tmp");
    EXPECT_TRUE(write_file(p, bytes));
    return p;
  };
  // Turns a failure into text such as "<-1>", which can never equal a reference and shows the code
  // in the report.
  auto place = [&](const char *peer_ref, const std::string &recv) {
    char out[4096];
    int r = oru_doc_blob_place(dir_.path(), peer_ref, recv.c_str(), out, sizeof out);
    return r == 0 ? std::string(out) : "<" + std::to_string(r) + ">";
  };
  char hash_b[17], hash_c[17];
  std::string recv = received("peer B");
  // The hash is taken while the file is there, before a placement moves or removes it. Room for 16
  // digits and the NUL is needed.
  ASSERT_EQ(blob_body_hash(recv.c_str(), hash_b, sizeof hash_b), 0);

  // A free name is taken as it is.
  EXPECT_EQ(place("blobs/note.txt", received("peer A")), "blobs/note.txt");
  EXPECT_EQ(read_file(at("blobs/note.txt")), "peer A");
  EXPECT_FALSE(file_exists(dir_.file("incoming.tmp")));
  // The same bytes again: the same name, and the received copy goes.
  EXPECT_EQ(place("blobs/note.txt", received("peer A")), "blobs/note.txt");
  EXPECT_FALSE(file_exists(dir_.file("incoming.tmp")));
  // Other bytes under a taken name: stem, "~", file hash, extension.
  std::string hashed = std::string("blobs/note~") + hash_b + ".txt";
  EXPECT_EQ(place("blobs/note.txt", received("peer B")), hashed);
  EXPECT_EQ(read_file(at(hashed)), "peer B");
  // The local document keeps its name and bytes; it is the arriving one that gets another name.
  EXPECT_EQ(read_file(at("blobs/note.txt")), "peer A");
  // A repeated import finds the same bytes under the hashed name and uses it again, so copies do
  // not pile up.
  EXPECT_EQ(place("blobs/note.txt", received("peer B")), hashed);
  EXPECT_FALSE(file_exists(dir_.file("incoming.tmp")));

  // The hashed name holding other bytes too: "-1" before the extension.
  recv = received("peer C");
  ASSERT_EQ(blob_body_hash(recv.c_str(), hash_c, sizeof hash_c), 0);
  // Occupies the exact name that "peer C" would get, with other bytes. The hash in a name is
  // therefore no proof of content, and the bytes have to be compared.
  put_file(std::string("note~") + hash_c + ".txt", "squatter");
  EXPECT_EQ(place("blobs/note.txt", recv), std::string("blobs/note~") + hash_c + "-1.txt");
  EXPECT_EQ(read_file(at(std::string("blobs/note~") + hash_c + ".txt")), "squatter");

  // No extension; a directory in the way is never replaced.
  put_file("plain", "local");
  EXPECT_EQ(place("blobs/plain", received("peer B")), std::string("blobs/plain~") + hash_b);
  // A directory counts as a taken name whose content never matches, so the document moves to the
  // hashed name.
  ASSERT_EQ(plat_mkdir(at("blobs/dir.txt").c_str()), 0);
  EXPECT_EQ(place("blobs/dir.txt", received("peer B")),
            std::string("blobs/dir~") + hash_b + ".txt");
}

TEST_F(Doc, PlacingRefusesNamesThatLeaveBlobs) {
  std::string recv = dir_.file("incoming.tmp");
  ASSERT_TRUE(write_file(recv, "evil"));
  char out[4096];
  for (const char *bad : {"blobs/../store", "blobs/a/b", "../x", "blobs/..", "blobs/",
                          "oruc:@blobs/x", "blobs/a\\b", "blobs/tab\there"})
    EXPECT_EQ(oru_doc_blob_place(dir_.path(), bad, recv.c_str(), out, sizeof out), -1) << bad;
  // A refusal leaves the received file where it was, for the caller to deal with.
  EXPECT_EQ(read_file(recv), "evil");
  // Nothing was put into this index, so the store may be absent; the check fails only if the
  // document was written over it.
  EXPECT_FALSE(file_exists(at("store")) && read_file(at("store")) == "evil");
  char tiny[4];
  EXPECT_EQ(oru_doc_blob_place(dir_.path(), "blobs/fits-not.txt", recv.c_str(), tiny, sizeof tiny),
            -1);
}

TEST(DocBlobmap, AddGetFree) {
  // A zeroed map is a valid empty one, and a lookup in it gives null.
  oru_blobmap m{};
  EXPECT_EQ(oru_blobmap_get(&m, "a"), nullptr);
  for (int i = 0; i < 20; i++) {
    std::string f = "blobs/f" + std::to_string(i), t = "blobs/t" + std::to_string(i);
    ASSERT_EQ(oru_blobmap_add(&m, f.c_str(), t.c_str()), 0);
  }
  // A second entry for the same name is accepted and counted, making 21, but lookups keep
  // returning the first one.
  ASSERT_EQ(oru_blobmap_add(&m, "blobs/f3", "blobs/later"), 0);
  EXPECT_EQ(m.count, 21);
  EXPECT_EQ(m.capacity, 32);
  EXPECT_STREQ(oru_blobmap_get(&m, "blobs/f3"), "blobs/t3");  // first entry wins
  EXPECT_STREQ(oru_blobmap_get(&m, "blobs/f19"), "blobs/t19");
  // "blobs/f" is the start of every name added and still finds nothing, since names are compared
  // whole.
  EXPECT_EQ(oru_blobmap_get(&m, "blobs/f"), nullptr);
  EXPECT_EQ(oru_blobmap_add(&m, nullptr, "x"), -1);
  EXPECT_EQ(oru_blobmap_add(nullptr, "x", "y"), -1);
  // Freeing puts the map back into its empty state, so a later lookup or a second free is
  // harmless.
  oru_blobmap_free(&m);
  EXPECT_EQ(m.count, 0);
  EXPECT_EQ(m.from, nullptr);
  EXPECT_EQ(oru_blobmap_get(&m, "blobs/f3"), nullptr);
  oru_blobmap_free(&m);
}

// ---- hashes and comparison -------------------------------------------------------

TEST_F(Doc, FileHashAndEquality) {
  char hash[17];
  ASSERT_EQ(blob_body_hash(at(put_file("abc", "abc")).c_str(), hash, sizeof hash), 0);
  // Fixed results pin the algorithm. The hash is part of the names given to placed documents, so
  // another algorithm would no longer lead the same bytes to a file placed earlier.
  EXPECT_STREQ(hash, "e16801510db89efd");
  ASSERT_EQ(blob_body_hash(at(put_file("empty", "")).c_str(), hash, sizeof hash), 0);
  EXPECT_STREQ(hash, "14650fb0739d0383");

  // Across block boundaries and with NUL bytes, the hash of all the bytes.
  std::string big;
  // i * 7 is a multiple of 256 at every 256th byte, which spreads NUL bytes through the data.
  // Hashing that stopped at a NUL or dropped a block would differ from the one-pass hash below.
  for (int i = 0; i < 20000; i++) big.push_back(static_cast<char>(i * 7));
  ASSERT_EQ(blob_body_hash(at(put_file("big", big)).c_str(), hash, sizeof hash), 0);
  char want[17];
  content_hash_bytes(big.data(), big.size(), want);
  EXPECT_STREQ(hash, want);
  EXPECT_EQ(blob_body_hash(at("blobs/none").c_str(), hash, sizeof hash), -1);
  // 16 bytes would hold the digits but not the NUL.
  EXPECT_EQ(blob_body_hash(at("blobs/big").c_str(), hash, 16), -1);

  std::string big2 = big;
  // One bit differs, beyond the first 8192 bytes, and the sizes are equal, so neither the length
  // nor the first part of the files gives it away.
  big2[8193] ^= 1;
  put_file("big2", big2);
  put_file("bigcopy", big);
  EXPECT_EQ(files_equal(at("blobs/big").c_str(), at("blobs/bigcopy").c_str()), 1);
  EXPECT_EQ(files_equal(at("blobs/big").c_str(), at("blobs/big2").c_str()), 0);
  EXPECT_EQ(files_equal(at("blobs/abc").c_str(), at("blobs/empty").c_str()), 0);
  EXPECT_EQ(files_equal(at("blobs/abc").c_str(), at("blobs/none").c_str()), 0);
  // Even a path compared with itself is not equal when it is a directory: only files that can be
  // read count.
  EXPECT_EQ(files_equal(at("blobs").c_str(), at("blobs").c_str()), 0);
}

// ---- copies -------------------------------------------------------------------------------

TEST_F(Doc, CopiesAreFoundByBaseNameAndBytes) {
  // Each entry differs from the first in one respect that decides whether it is a copy. The number
  // after the stamp does not belong to the base name, so "-2" matches while "-3" fails on its
  // bytes alone.
  struct File {
    const char *name, *bytes;
  } files[] = {
      {"2026-03-01-090500.txt", "same"},     // retained: shortest reference
      {"2026-03-01-090500-2.txt", "same"},   // its copy
      {"2026-03-01-090500-3.txt", "other"},  // same base, other bytes
      {"report.txt", "same"},                // other base name
      {"made~here.txt", "same"},             // made here: never a candidate
      {"2026-03-01-090500-4.md", "same"},    // not a txt document
      {"2026-03-01-090500-5.txt", "same"},   // deleted below
  };
  std::vector<long> ids;
  for (const auto &f : files) {
    std::string ref = put_file(f.name, f.bytes);
    ids.push_back(oru_put(&h_, "k", ref.c_str()));
    ASSERT_GT(ids.back(), 0);
  }
  // Without the callback the delete leaves the file on disk. The search must then skip it because
  // no live record names it, not because the file is missing.
  oru_on_discard(&h_, nullptr, nullptr);  // keep the deleted record's file
  ASSERT_EQ(oru_del(&h_, ids[6]), 0);

  struct Hit {
    long kept, copy;
    std::string kept_ref, copy_ref;
  };
  std::vector<Hit> hits;
  auto cb = [](long kept, const char *kref, long copy, const char *cref, void *u) {
    static_cast<std::vector<Hit> *>(u)->push_back({kept, copy, kref, cref});
    return 0;
  };
  ASSERT_EQ(oru_doc_copies(dir_.path(), cb, &hits), 1);
  ASSERT_EQ(hits.size(), 1u);
  // Of the two matching records the one with the shortest reference is kept, and the other is
  // reported as its copy.
  EXPECT_EQ(hits[0].kept, ids[0]);
  EXPECT_EQ(hits[0].copy, ids[1]);
  EXPECT_EQ(hits[0].kept_ref, "blobs/2026-03-01-090500.txt");
  EXPECT_EQ(hits[0].copy_ref, "blobs/2026-03-01-090500-2.txt");

  // A callback result other than 0 ends the search, which then returns -1 instead of a count.
  auto stop = [](long, const char *, long, const char *, void *) { return 1; };
  EXPECT_EQ(oru_doc_copies(dir_.path(), stop, nullptr), -1);
}

}  // namespace
