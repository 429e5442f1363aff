/*
 * Checks how a text of the form "blobs/NAME" is recognised, joined to the index directory and
 * opened. The first two tests work on strings alone, so "/idx" need not exist. The rest open real
 * files, links and other objects in scratch directories. There the log matters as much as the
 * result: both a refused object and a missing file give null, but only the refusal writes a
 * warning.
 */
#include "store/docref.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "support.h"

namespace {

using oru_test::LogCapture;
using oru_test::ScratchDir;

TEST(BlobRef, WhichTextsAreReferences) {
  const struct {
    const char *text;
    int ok;
  } cases[] = {
      {"blobs/note.txt", 1},
      {"blobs/20260101-abcdef12.oruc", 1},
      {"blobs/\xc3\xa9t\xc3\xa9.txt", 1},  // UTF-8 name
      {"blobs/.hidden", 1},
      {"blobs/...", 1},
      {"blobs/", 0},
      {"blobs/.", 0},
      {"blobs/..", 0},
      {"blobs/a/b", 0},
      {"blobs/../store", 0},
      {"blobs/a\\b", 0},
      {"blobs/a\tb", 0},
      {"blobs/a\nb", 0},
      {"blobs/\x1f", 0},
      {"blobs", 0},
      {"Blobs/x", 0},
      {"/blobs/x", 0},
      {"./blobs/x", 0},
      {"", 0},
      {"plain value", 0},
  };
  // Only the exact names "." and ".." are refused, so "..." and ".hidden" pass. Separators of
  // either kind and control characters are refused anywhere in the name, while bytes above ASCII
  // are allowed.
  for (const auto &c : cases) EXPECT_EQ(oru_blob_rel_ok(c.text), c.ok) << c.text;
  EXPECT_EQ(oru_blob_rel_ok(nullptr), 0);
}

TEST(BlobRef, PathIsWrittenOnlyWhenItFits) {
  char path[32];
  // The filler shows whether the buffer was touched.
  memset(path, '#', sizeof path);
  // "/idx" + "/" + "blobs/abc" = 14 characters + NUL.
  EXPECT_EQ(oru_doc_is_blob("/idx", "blobs/abc", path, 15), 1);
  EXPECT_STREQ(path, "/idx/blobs/abc");
  memset(path, '#', sizeof path);
  // One byte short, as the NUL would not fit. A shortened path could name a different file, so
  // nothing is written at all.
  EXPECT_EQ(doc_blob_path("/idx", "blobs/abc", path, 14), 0);
  EXPECT_EQ(path[0], '#');  // never cut short
  EXPECT_EQ(doc_blob_path("/idx", "blobs/abc", path, sizeof path), 1);
  EXPECT_STREQ(path, "/idx/blobs/abc");
  EXPECT_EQ(oru_doc_is_blob("/idx", "blobs/..", path, sizeof path), 0);
  EXPECT_EQ(oru_doc_is_blob(nullptr, "blobs/abc", path, sizeof path), 0);
  EXPECT_EQ(oru_doc_is_blob("/idx", nullptr, path, sizeof path), 0);
  EXPECT_EQ(oru_doc_is_blob("/idx", "blobs/abc", nullptr, sizeof path), 0);
}

std::string warning_for(const std::string &path) {
  return "oru: warning: " + path +
         " is not a regular file; it is not read, written or sent to a peer\n";
}

// The second directory holds a file that links placed in blobs point to, so a test can tell
// whether an open reached beyond blobs.
class BlobOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    blobs = dir.file("blobs");
    ASSERT_EQ(mkdir(blobs.c_str(), 0700), 0);
    ASSERT_TRUE(oru_test::write_file(outside.file("secret.txt"), "outside data"));
  }
  std::string in_blobs(const char *name) const { return blobs + "/" + name; }
  ScratchDir dir, outside;
  std::string blobs;
};

TEST_F(BlobOpen, RegularFileOpensForReadingAndUpdate) {
  std::string p = in_blobs("doc.txt");
  ASSERT_TRUE(oru_test::write_file(p, "hello"));
  LogCapture log;
  FILE *f = oru_blob_fopen(p.c_str(), 0);
  ASSERT_NE(f, nullptr);
  char buf[8] = {};
  EXPECT_EQ(fread(buf, 1, sizeof buf, f), 5u);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(fputc('x', f), EOF);  // read-only
  EXPECT_EQ(plat_fclose(f), 0);

  f = oru_blob_fopen(p.c_str(), 1);
  ASSERT_NE(f, nullptr);
  // Writing starts at the first byte, so "J" replaces only the "h".
  EXPECT_EQ(fwrite("J", 1, 1, f), 1u);
  EXPECT_EQ(plat_fclose(f), 0);
  EXPECT_EQ(oru_test::read_file(p), "Jello");  // "r+b": not truncated
  EXPECT_EQ(log.text(), "");
}

TEST_F(BlobOpen, AnythingButARegularFileIsRefusedWithTheWarning) {
  ASSERT_EQ(mkdir(in_blobs("adir").c_str(), 0700), 0);
  ASSERT_EQ(symlink(outside.file("secret.txt").c_str(), in_blobs("link-out").c_str()), 0);
  ASSERT_EQ(symlink(outside.path(), in_blobs("link-dir").c_str()), 0);
  ASSERT_EQ(symlink("missing-target", in_blobs("link-dangling").c_str()), 0);
  // Opening a fifo for reading normally waits for a writer, so the refusal must not depend on such
  // an open, or the test would hang.
  ASSERT_EQ(mkfifo(in_blobs("fifo").c_str(), 0600), 0);
  for (const char *name : {"adir", "link-out", "link-dir", "link-dangling", "fifo"}) {
    // Both modes must refuse alike: an update through a link would change the file outside.
    for (int writable : {0, 1}) {
      SCOPED_TRACE(std::string(name) + (writable ? " writable" : " read"));
      std::string p = in_blobs(name);
      LogCapture log;
      EXPECT_EQ(oru_blob_fopen(p.c_str(), writable), nullptr);
      EXPECT_EQ(log.text(), warning_for(p));
    }
  }
  EXPECT_EQ(oru_test::read_file(outside.file("secret.txt")), "outside data");
  LogCapture log;
  // The refusal depends on the kind of object and not on where it lies, so a device gets the same
  // warning.
  EXPECT_EQ(oru_blob_fopen("/dev/null", 0), nullptr);
  EXPECT_EQ(log.text(), warning_for("/dev/null"));
}

TEST_F(BlobOpen, MissingOrAbsentPathIsSilent) {
  LogCapture log;
  EXPECT_EQ(oru_blob_fopen(in_blobs("nothing").c_str(), 0), nullptr);
  EXPECT_EQ(oru_blob_fopen(nullptr, 0), nullptr);
  EXPECT_EQ(log.text(), "");
}

// A hard link is a regular file and passes the kind test; a second name for the same data shows
// only in its link count.
TEST_F(BlobOpen, HardLinkedFileOpensForReadingOnly) {
  std::string p = in_blobs("linked");
  ASSERT_EQ(link(outside.file("secret.txt").c_str(), p.c_str()), 0);
  FILE *f = oru_blob_fopen(p.c_str(), 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(plat_fclose(f), 0);
  EXPECT_EQ(oru_blob_fopen(p.c_str(), 1), nullptr);  // updating it would change the other name
}

TEST_F(BlobOpen, AFailingOpenIsReportedAsNone) {
  std::string p = in_blobs("doc.txt");
  ASSERT_TRUE(oru_test::write_file(p, "x"));
  oru_test::FaultGuard faults;
  // The file itself is fine, so the null comes from the failed open alone.
  faults->fail_open = 1;
  EXPECT_EQ(oru_blob_fopen(p.c_str(), 0), nullptr);
}

}  // namespace
