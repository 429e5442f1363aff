// The export stream: line formats, their order, keys and times as a peer must
// see them, further values, and the document section with its transfer cap.
#include <gtest/gtest.h>

#include <string>

#include "feed/feed.h"
#include "sync/sync.h"
#include "merge_feed_util.h"

using mf::hash;
using mf::ts;
using oru_test::LogCapture;

namespace {

class Export : public mf::IndexTest {
 protected:
  void blob(const std::string &name, const std::string &bytes) {
    std::string d = ix.file("blobs");
    ASSERT_EQ(plat_mkdir(d.c_str()), 0);
    ASSERT_TRUE(oru_test::write_file(d + "/" + name, bytes));
  }
  static size_t count(const std::string &s, const std::string &what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
    return n;
  }
};

TEST_F(Export, EmptyIndexWritesNothing) {
  EXPECT_EQ(ix.export_stream(), "");
}

// A store that cannot be read is a failed export, not a stream without records.
TEST_F(Export, AStoreThatCannotBeReadFailsTheExport) {
  put("k", "a value");
  FILE *f = oru_tmpfile();
  ASSERT_NE(f, nullptr);
  int rc;
  {
    oru_test::FaultGuard faults;
    faults->fail_open = 1;
    faults->fail_persist = 1;
    rc = feed_export(h, f);
  }
  fclose(f);
  EXPECT_EQ(rc, -1);
  unsigned char *bundle = nullptr;
  size_t len = 0;
  {
    oru_test::FaultGuard faults;
    faults->fail_open = 1;
    faults->fail_persist = 1;
    rc = sync_export_plain(h, &bundle, &len);
  }
  free(bundle);
  EXPECT_EQ(rc, -1);
}

TEST_F(Export, HistoryAndRecordsInStreamOrder) {
  long a = put("work home", "plan");
  at(10, 1);
  long b = put("work", "scrap");
  at(10, 2);
  ASSERT_EQ(oru_del(h, b), 0);
  at(10, 3);
  ASSERT_EQ(oru_update(h, a, "-home"), 0);
  at(10, 4);
  ASSERT_EQ(oru_update(h, a, "extra"), 0);
  at(10, 5);
  ASSERT_EQ(oru_set_value(h, a, "plan", "plan b"), 0);

  // The edit made the record's survival time later than its line, so a "C"
  // with the line's own time precedes its "A"; the removed key is hidden.
  std::string want = "E|" + t(10, 5) + "|" + hash("plan") + "|plan b\n" + "C|" + t(10, 0) + "|" +
                     hash("plan b") + "\n" + "A|" + t(10, 5) + "|work extra|plan b\n" + "D|" +
                     t(10, 2) + "|" + hash("scrap") + "\n" + "K|" + t(10, 3) + "|" +
                     hash("plan b") + "|home\n" + "T|" + t(10, 4) + "|" + hash("plan b") +
                     "|extra\n";
  EXPECT_EQ(ix.export_stream(), want);
}

TEST_F(Export, FurtherValuesFollowAsMLinesNamingTheFirstValue) {
  long id = put("k", "first");
  at(10, 1);
  ASSERT_EQ(oru_add(h, id, "second"), 0);
  at(10, 2);
  ASSERT_EQ(oru_add(h, id, "third"), 0);
  std::string want = "A|" + t(10, 0) + "|k|first\n" + "M|" + t(10, 1) + "|" + hash("first") +
                     "|second\n" + "M|" + t(10, 2) + "|" + hash("first") + "|third\n";
  EXPECT_EQ(ix.export_stream(), want);
}

TEST_F(Export, ValuesKeepTheirBarsAndLegacyLinesKeepNoTime) {
  put("k", "a|b|c");
  ASSERT_TRUE(oru_test::write_file(ix.file("store"), ix.read("store") + "9|old|no time\n"));
  EXPECT_EQ(ix.export_stream(), "A|" + t(10, 0) + "|k|a|b|c\nA||old|no time\n");
}

TEST_F(Export, HistoryLinesWithoutAHashStayHereYetStillApply) {
  // Old or purged history lines name no value: a peer could not match them,
  // so no line goes out, but here the record stays deleted and the key hidden.
  put("k  other\tmore", "v");
  put("x", "gone");
  ASSERT_TRUE(oru_test::write_file(ix.file("tomb"), "2\n3|" + t(9, 0) + "|\n"));
  ASSERT_TRUE(oru_test::write_file(ix.file("ktomb"), "1|k\n"));
  ASSERT_TRUE(oru_test::write_file(ix.file("katt"), "1|tag\n"));
  EXPECT_EQ(ix.export_stream(), "A|" + t(10, 0) + "|other more|v\n");
}

TEST_F(Export, DocumentsThatRecordsReferToTravelFirst) {
  blob("note.txt", "line one\nline two\n");
  blob("sealed.oruc", std::string("\x00\x01\x02", 3));
  blob("orphan.txt", "nobody points here");
  blob(".incoming-7.tmp", "half");
  put("k", "blobs/note.txt");
  long gone = put("k", "oruc:@blobs/sealed.oruc");
  ASSERT_EQ(oru_del(h, gone), 0);  // its file still travels

  std::string s = ix.export_stream();
  size_t note = s.find("B|blobs/note.txt|18\nline one\nline two\n");
  size_t sealed = s.find(std::string("B|blobs/sealed.oruc|3\n\x00\x01\x02", 25));
  EXPECT_NE(note, std::string::npos);
  EXPECT_NE(sealed, std::string::npos);
  EXPECT_EQ(s.find("orphan"), std::string::npos);
  EXPECT_EQ(s.find("incoming"), std::string::npos);
  size_t first_a = s.find("A|");
  ASSERT_NE(first_a, std::string::npos);
  EXPECT_LT(note, first_a);
  EXPECT_LT(sealed, first_a);
  EXPECT_EQ(count(s, "A|"), 1u);
  EXPECT_EQ(count(s, "D|"), 1u);
}

TEST_F(Export, TransferCapLeavesLargerDocumentsHere) {
  blob("sixty.txt", std::string(60, 'a'));
  blob("fifty.txt", std::string(50, 'b'));
  put("k", "blobs/sixty.txt");
  put("k", "blobs/fifty.txt");
  LogCapture log;
  std::string s = ix.export_stream(100);
  ASSERT_EQ(count(s, "B|"), 1u);
  // Whichever the folder lists first travels; the second no longer fits.
  bool sixty_first = s.find("B|blobs/sixty.txt|60\n") != std::string::npos;
  std::string left = sixty_first ? "fifty.txt is 50" : "sixty.txt is 60";
  EXPECT_NE(log.text().find("sync: " + left +
                            " bytes, past the 100-byte transfer cap: its text "
                            "stays on this device\n"),
            std::string::npos);
  EXPECT_NE(log.text().find("sync: 1 document did not travel; everything else did\n"),
            std::string::npos);

  log.clear();
  EXPECT_EQ(count(ix.export_stream(0), "B|"), 2u);
  EXPECT_EQ(log.text(), "");
}

TEST_F(Export, DocumentSmallerThanTheRestStillFitsUnderTheCap) {
  blob("big.txt", std::string(90, 'x'));
  blob("mid.txt", std::string(20, 'y'));
  blob("tiny.txt", std::string(5, 'z'));
  put("k", "blobs/big.txt");
  put("k", "blobs/mid.txt");
  put("k", "blobs/tiny.txt");
  LogCapture log;
  std::string s = ix.export_stream(100);
  // Any listing order sends "tiny" (at most 95 bytes are ever ahead of it).
  EXPECT_NE(s.find("B|blobs/tiny.txt|5\nzzzzz"), std::string::npos);
  EXPECT_NE(log.text().find("did not travel"), std::string::npos);
}

}  // namespace
