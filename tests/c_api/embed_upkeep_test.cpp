// The second half of the embedding interface as a front end drives it: reading and showing
// documents, counting, search, compaction, bundles as files, folder sync, and the network
// functions' argument checks and result codes (a serve in a child process on 127.0.0.1).
#include "embed/embed_upkeep.h"

#include <gtest/gtest.h>
#include <signal.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/secret.h"
#include "platform/log.h"
#include "oru_embed.h"
#include "platform/platform.h"
#include "embed_fixture.h"
#include "support.h"

using oru_test::file_exists;
using oru_test::ScratchDir;
using oru_test::take;
using oru_test::write_file;

namespace {

// Exercises the embedding calls on real index folders and checks the result code, the returned
// text and what is left on disk. The base fixture supplies the open handle h_ and its folder dir_.
// EmbedExchange adds a second index and a folder for exchanged files, so a record, delete or
// document can be followed from one index to the other; EmbedDesk covers engine messages and
// document copies. Tests go behind the interface to stage a state: they write under "blobs/",
// replace the store file or inject write faults. In the network exchange the serving side runs in
// a helper process, because serve blocks while the test itself pulls.
class EmbedUpkeep : public oru_test::EmbedTest {
 protected:
  // The value of the single record under key, as recall delivers it.
  std::string value_of(const char *key) {
    std::string line = take(oru_embed_recall(h_, key, 0));
    // Text without a final line feed is no complete record line and is returned unchanged, so a
    // failing comparison shows it as it came.
    if (line.empty() || line.back() != '\n') return line;
    line.pop_back();
    // Only the first bar separates id and value: "7|blobs/x" gives "blobs/x", and later bars stay
    // in the value. With no bar, npos + 1 wraps to 0 and the whole line is returned.
    return line.substr(line.find('|') + 1);
  }
  // A document file placed by hand under "blobs/"; its reference.
  std::string put_blob(const std::string &name, const std::string &bytes) {
    (void)plat_mkdir(dir_.file("blobs").c_str());
    // A failed write is recorded without stopping the caller, which still gets the reference.
    EXPECT_TRUE(write_file(dir_.file("blobs/" + name), bytes));
    return "blobs/" + name;
  }
};

TEST_F(EmbedUpkeep, MissingArgumentsAreRefusedFirst) {
  EXPECT_EQ(oru_embed_doc_read(nullptr, "blobs/a.txt"), nullptr);
  EXPECT_EQ(oru_embed_doc_read(h_, nullptr), nullptr);
  EXPECT_EQ(oru_embed_display(nullptr, "v"), nullptr);
  EXPECT_EQ(oru_embed_display(h_, nullptr), nullptr);
  // Calls that return text answer a missing argument with null. Those that return a number answer
  // -1, which cannot be taken for the 0 of an empty index.
  EXPECT_EQ(oru_embed_count(nullptr), -1);
  EXPECT_EQ(oru_embed_find(nullptr, "x"), nullptr);
  EXPECT_EQ(oru_embed_find(h_, nullptr), nullptr);
  EXPECT_EQ(oru_embed_compact(nullptr, 0), -1);
  EXPECT_EQ(oru_embed_compact(nullptr, 1), -1);
}

// ---- documents ----------------------------------------------------------------------------------

TEST_F(EmbedUpkeep, DocReadGivesTheStoredDocument) {
  const char *text = "first line\nsecond line \xC3\xA9\n";
  ASSERT_GT(oru_embed_store(h_, "notes", text), 0);
  std::string ref = value_of("notes");
  ASSERT_EQ(ref.compare(0, 6, "blobs/"), 0) << ref;
  EXPECT_EQ(take(oru_embed_doc_read(h_, ref.c_str())), text);
}

TEST_F(EmbedUpkeep, DocReadHandsOutOnlyBoundedValidText) {
  // The limit is inclusive: a document of exactly 1048576 bytes is delivered, one byte more gives
  // null rather than shortened text.
  const std::string limit(1048576, 'a');
  struct Case {
    const char *name;
    // Held as std::string because one case contains a NUL; its constructor is given the length 5,
    // as the literal alone would end after "ab". Such a document is refused, since a caller
    // reading a C string would see only its start.
    std::string bytes;
    bool ok;
  } cases[] = {
      {"empty.txt", "", true},
      {"limit.txt", limit, true},
      {"over.txt", limit + "a", false},
      {"nul.txt", std::string("ab\0cd", 5), false},
      {"bad-utf8.txt", "caf\xC3(", false},
      {"cut-utf8.txt", "caf\xC3", false},
      {"overlong.txt", "\xC0\xAF", false},
      {"surrogate.txt", "\xED\xA0\x80", false},
      {"four-byte.txt", "\xF0\x9F\x98\x80", true},
  };
  for (const Case &c : cases) {
    std::string ref = put_blob(c.name, c.bytes);
    char *got = oru_embed_doc_read(h_, ref.c_str());
    if (c.ok) {
      // Must be fatal: the next line builds a std::string from got, which is undefined for null.
      // The empty document also has to pass here, as an empty text and not as null.
      ASSERT_NE(got, nullptr) << c.name;
      EXPECT_EQ(std::string(got), c.bytes) << c.name;
    } else {
      EXPECT_EQ(got, nullptr) << c.name;
    }
    // Reached for the refused cases too, where got is null.
    oru_embed_free(got);
  }
}

TEST_F(EmbedUpkeep, DocReadRefusesWhatIsNotADocumentOfThisIndex) {
  // The target of "blobs/../secret.txt" has to exist, otherwise the null could simply mean a
  // missing file.
  ASSERT_TRUE(write_file(dir_.file("secret.txt"), "outside"));
  put_blob("real.txt", "inside");
  for (const char *ref : {"", "real.txt", "blobs/", "blobs/missing.txt", "blobs/../secret.txt",
                          "blobs/sub/real.txt", "/etc/passwd", "oruc:@blobs/real.txt"}) {
    // The document exists as "blobs/real.txt", yet its bare name, a path with a further folder and
    // the "oruc:@" form of an encrypted value all give null. Only a plain name directly under
    // "blobs/" is read.
    EXPECT_EQ(oru_embed_doc_read(h_, ref), nullptr) << ref;
  }
}

TEST_F(EmbedUpkeep, DisplayShowsTheValueOrTheStartOfItsDocument) {
  EXPECT_EQ(take(oru_embed_display(h_, "plain value")), "plain value");
  EXPECT_EQ(take(oru_embed_display(h_, "")), "");

  std::string ref = put_blob("short.txt", "a short document");
  EXPECT_EQ(take(oru_embed_display(h_, ref.c_str())), "a short document");

  // A document longer than the buffer is cut, with an ellipsis, and still fits it.
  std::string big(100000, 'x');
  ref = put_blob("big.txt", big);
  std::string shown = take(oru_embed_display(h_, ref.c_str()));
  // Checked first because size() - 3 below is unsigned and would wrap for a shorter text.
  ASSERT_GT(shown.size(), 3u);
  // Fewer than 65536 bytes of text leaves room for the terminating NUL within 65536.
  EXPECT_LT(shown.size(), 65536u);
  // The ellipsis is one character but three bytes in UTF-8, hence the 3 in this line and the next.
  EXPECT_EQ(shown.substr(shown.size() - 3), "\xE2\x80\xA6");
  EXPECT_EQ(shown.substr(0, shown.size() - 3), std::string(shown.size() - 3, 'x'));
}

TEST_F(EmbedUpkeep, DisplayReturnsABufferEvenWhenTheDocumentIsGone) {
  char *shown = oru_embed_display(h_, "blobs/missing.txt");
  ASSERT_NE(shown, nullptr);
  std::string s(shown);
  // Either an empty text or the reference itself is accepted; the fixed rule is that the result is
  // not null.
  EXPECT_TRUE(s.empty() || s == "blobs/missing.txt") << s;
  oru_embed_free(shown);
}

// ---- counting and search ------------------------------------------------------------------------

TEST_F(EmbedUpkeep, CountFollowsStoresAndDeletes) {
  EXPECT_EQ(oru_embed_count(h_), 0);
  long a = oru_embed_store(h_, "k", "one");
  ASSERT_GT(oru_embed_store(h_, "k", "two"), 0);
  ASSERT_GT(oru_embed_store(h_, "j", "three"), 0);
  // Records are counted, not keys: two under "k" and one under "j" make 3.
  EXPECT_EQ(oru_embed_count(h_), 3);
  ASSERT_EQ(oru_embed_del(h_, a), 0);
  EXPECT_EQ(oru_embed_count(h_), 2);
}

TEST_F(EmbedUpkeep, FindMatchesWithoutCaseAndSkipsDeletedRecords) {
  long a = oru_embed_store(h_, "k", "Buy MILK today");
  long b = oru_embed_store(h_, "k", "milkshake");
  long c = oru_embed_store(h_, "k", "milk gone");
  long d = oru_embed_store(h_, "k", "caf\xC3\xA9 au lait");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_GT(d, 0);
  // Deleted before the search, so "milk gone" would show up in the result for "Milk" if find did
  // not skip deleted records.
  ASSERT_EQ(oru_embed_del(h_, c), 0);

  std::string as = std::to_string(a), bs = std::to_string(b), ds = std::to_string(d);
  // Matches come in the order they were stored, one "id|value" line each. "milkshake" shows that
  // part of a word is enough.
  EXPECT_EQ(take(oru_embed_find(h_, "Milk")), as + "|Buy MILK today\n" + bs + "|milkshake\n");
  // Letters beyond ASCII match byte for byte only.
  EXPECT_EQ(take(oru_embed_find(h_, "CAF\xC3\x89")), "");
  // The ASCII letters still match without case here, while the two bytes of the accented letter
  // are the same in query and value.
  EXPECT_EQ(take(oru_embed_find(h_, "CAF\xC3\xA9")), ds + "|caf\xC3\xA9 au lait\n");
  // No match is the empty text, not null.
  char *none = oru_embed_find(h_, "absent");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none[0], '\0');
  oru_embed_free(none);
}

TEST_F(EmbedUpkeep, FindOnAnEmptyIndexIsEmpty) {
  EXPECT_EQ(take(oru_embed_find(h_, "")), "");
}

TEST_F(EmbedUpkeep, UnreadableStoreFailsTheCount) {
  ASSERT_GT(oru_embed_store(h_, "k", "value"), 0);
  oru_embed_close(h_);
  // Keeps h_ from pointing at the closed handle if one of the next assertions ends the test.
  h_ = nullptr;
  ASSERT_EQ(plat_remove(dir_.file("store").c_str()), 0);
  // A folder now holds the name of the store file. Opening the index still succeeds, so the error
  // first shows when the records are read.
  ASSERT_EQ(plat_mkdir(dir_.file("store").c_str()), 0);
  h_ = oru_embed_open(dir_.path());
  ASSERT_NE(h_, nullptr);
  // A failed read must not look like an empty index, which would give 0.
  EXPECT_EQ(oru_embed_count(h_), -1);
}

TEST_F(EmbedUpkeep, FindGivesNullRatherThanAPartialResult) {
  ASSERT_GT(oru_embed_store(h_, "k", "value one"), 0);
  ASSERT_GT(oru_embed_store(h_, "k", "value two"), 0);
  {
    // The second match cannot be written out.
    oru_test::FaultGuard faults;
    faults->fail_write = 2;
    EXPECT_EQ(oru_embed_find(h_, "value"), nullptr);
  }
  {
    // The search needs a temporary file for its result, so a TMPDIR that does not exist makes the
    // whole call fail.
    oru_test::ScopedEnv tmp("TMPDIR", dir_.file("no-such-folder").c_str());
    EXPECT_EQ(oru_embed_find(h_, "value"), nullptr);
  }
  // Both faults ended with their blocks; the same handle must search normally again.
  EXPECT_NE(take(oru_embed_find(h_, "value")), "<null>");
}

// ---- compaction ---------------------------------------------------------------------------------

TEST_F(EmbedUpkeep, CompactionKeepsLiveRecordsAndTheHandleUsable) {
  long a = oru_embed_store(h_, "k", "keep me");
  long b = oru_embed_store(h_, "k", "drop me");
  ASSERT_GT(a, 0);
  ASSERT_EQ(oru_embed_del(h_, b), 0);
  // Kept with its id, so the comparisons below also prove that compaction does not renumber live
  // records.
  std::string before = take(oru_embed_recall(h_, "k", 0));

  // The second round, with purge set, works on a store that the first has already compacted.
  for (int purge : {0, 1}) {
    ASSERT_EQ(oru_embed_compact(h_, purge), 0) << purge;
    EXPECT_EQ(take(oru_embed_recall(h_, "k", 0)), before) << purge;
    EXPECT_EQ(oru_embed_count(h_), 1) << purge;
    // Looks at the raw bytes of the file: the text of a deleted record has to be gone from disk
    // after either mode, not merely hidden from recall.
    EXPECT_EQ(oru_test::read_file(dir_.file("store")).find("drop me"), std::string::npos);
  }
  // The handle goes on writing after the rewrite.
  long c = oru_embed_store(h_, "k", "after");
  // The id of the dropped record is not handed out again, although the record itself is no longer
  // in the store.
  EXPECT_GT(c, b);
  EXPECT_EQ(take(oru_embed_find(h_, "after")), std::to_string(c) + "|after\n");
}

// ---- bundles as files ---------------------------------------------------------------------------

// A second index beside the fixture's, for the exchanges.
class EmbedExchange : public EmbedUpkeep {
 protected:
  void SetUp() override {
    EmbedUpkeep::SetUp();
    other_ = oru_embed_open(other_dir_.path());
    ASSERT_NE(other_, nullptr);
  }
  void TearDown() override {
    // Closed here because the members, among them the folder this handle works in, are destroyed
    // only after TearDown.
    oru_embed_close(other_);
    EmbedUpkeep::TearDown();
  }
  ScratchDir other_dir_;
  // Stays null when the open in SetUp fails; TearDown then passes null to the close.
  IndexHandle *other_ = nullptr;
  ScratchDir files_;
};

TEST_F(EmbedExchange, BundleFileCarriesRecordsDeletesAndDocuments) {
  ASSERT_GT(oru_embed_store(h_, "shared", "from here"), 0);
  long gone = oru_embed_store(h_, "shared", "deleted here");
  ASSERT_GT(gone, 0);
  ASSERT_GT(oru_embed_store(h_, "doc", "two\nlines\n"), 0);
  // The other index holds the record deleted here, so the delete must travel too.
  ASSERT_GT(oru_embed_store(other_, "shared", "deleted here"), 0);
  ASSERT_EQ(oru_embed_del(h_, gone), 0);

  std::string path = files_.file("index.bundle");
  ASSERT_EQ(oru_embed_export_bundle(h_, path.c_str()), 0);
  std::string bytes = oru_test::read_file(path);
  ASSERT_FALSE(bytes.empty());
  // A plain bundle starts with the byte 1. The import test below relies on this when it builds a
  // file that starts with 2.
  EXPECT_EQ(bytes[0], '\x01');

  ASSERT_EQ(oru_embed_import_bundle(other_, path.c_str()), 0);
  std::string here = take(oru_embed_recall(h_, "shared", 0));
  std::string there = take(oru_embed_recall(other_, "shared", 0));
  EXPECT_NE(here.find("from here"), std::string::npos);
  // Compared from the first bar on, because each index numbers its records itself and the ids may
  // differ.
  EXPECT_EQ(there.substr(there.find('|')), here.substr(here.find('|')));
  // Two are left: "from here" and the document. The record "deleted here" that this index stored
  // itself was removed by the delete in the bundle.
  EXPECT_EQ(oru_embed_count(other_), 2);

  std::string line = take(oru_embed_recall(other_, "doc", 0));
  ASSERT_FALSE(line.empty());
  std::string ref = line.substr(line.find('|') + 1);
  ref.pop_back();
  // Reading it through the other handle proves that the document's content travelled, not just the
  // reference to it.
  EXPECT_EQ(take(oru_embed_doc_read(other_, ref.c_str())), "two\nlines\n");

  // Importing the same bundle again changes nothing.
  ASSERT_EQ(oru_embed_import_bundle(other_, path.c_str()), 0);
  // Records already present are recognized and not stored a second time.
  EXPECT_EQ(oru_embed_count(other_), 2);
}

TEST_F(EmbedExchange, ImportRefusesWhatIsNoPlainBundle) {
  ASSERT_GT(oru_embed_store(h_, "k", "v"), 0);
  // A framed bundle, as folder sync leaves it.
  ASSERT_EQ(oru_embed_sync_folder(h_, files_.path()), 0);
  std::string framed;
  for (const std::string &name : oru_test::list_dir(files_.path()))
    if (name.size() == 21) framed = files_.file(name);
  // Without this check an unmatched name would leave the path empty, and the case would test an
  // empty path instead of a framed bundle.
  ASSERT_FALSE(framed.empty());

  std::string empty = files_.file("empty"), newer = files_.file("newer"), big = files_.file("big");
  ASSERT_TRUE(write_file(empty, ""));
  ASSERT_TRUE(write_file(newer, std::string("\x02stream", 7)));
  ASSERT_TRUE(write_file(big, "\x01"));
  // Grows the file to 64 MiB plus one byte. Its first byte is that of a plain bundle, so the size
  // is what gets it refused.
  ASSERT_EQ(plat_truncate(big.c_str(), 67108864LL + 1), 0);
  struct Case {
    std::string path;
    // -1 stands for a file that is missing, empty, too large or not a file; -2 for content that is
    // readable but not in the plain form.
    int want;
  } cases[] = {
      {files_.file("missing"), -1}, {empty, -1},  {big, -1},
      {files_.path(), -1},          {framed, -2}, {newer, -2},
  };
  for (const Case &c : cases)
    EXPECT_EQ(oru_embed_import_bundle(other_, c.path.c_str()), c.want) << c.path;
  EXPECT_EQ(oru_embed_count(other_), 0);
  // The same file gives -2 with a valid handle, so the arguments are judged before the content.
  EXPECT_EQ(oru_embed_import_bundle(nullptr, newer.c_str()), -1);
  EXPECT_EQ(oru_embed_import_bundle(other_, nullptr), -1);
}

TEST_F(EmbedExchange, ExportFailuresAreReportedAndLeaveNoHalfBundle) {
  ASSERT_GT(oru_embed_store(h_, "k", "some value"), 0);
  EXPECT_EQ(oru_embed_export_bundle(h_, files_.file("no/such/folder").c_str()), -1);
  EXPECT_EQ(oru_embed_export_bundle(nullptr, files_.file("x").c_str()), -1);
  EXPECT_EQ(oru_embed_export_bundle(h_, nullptr), -1);

  std::string path = files_.file("partial");
  {
    oru_test::FaultGuard faults;
    // Counts from the writes already made, so that the first write of this export fails and so do
    // all later ones: after 7 writes the value is 8.
    faults->fail_write_from = faults->writes + 1;
    faults->keep_bytes = 3;
    EXPECT_EQ(oru_embed_export_bundle(h_, path.c_str()), -1);
  }
  EXPECT_FALSE(file_exists(path)) << "no half bundle for another device to trip on";
  // A file already there stays as it was.
  ASSERT_TRUE(oru_test::write_file(path, "an earlier bundle"));
  {
    oru_test::FaultGuard faults;
    faults->fail_write_from = faults->writes + 1;
    faults->keep_bytes = 3;
    EXPECT_EQ(oru_embed_export_bundle(h_, path.c_str()), -1);
  }
  // A failed export may not touch an earlier bundle, so the new one cannot be written straight
  // over it.
  EXPECT_EQ(oru_test::read_file(path), "an earlier bundle");
  EXPECT_EQ(oru_test::list_dir(files_.path()), std::vector<std::string>{"partial"})
      << "no staging file left";
}

// ---- folder sync --------------------------------------------------------------------------------

TEST_F(EmbedExchange, FolderSyncConvergesTwoIndexes) {
  ASSERT_GT(oru_embed_store(h_, "shared", "from one"), 0);
  ASSERT_GT(oru_embed_store(other_, "shared", "from two"), 0);
  const char *folder = files_.path();
  // Three calls are needed. The first leaves the bundle of h_, the second takes it in and leaves
  // that of other_, and only the third brings "from two" back to h_.
  EXPECT_EQ(oru_embed_sync_folder(h_, folder), 0);
  EXPECT_EQ(oru_embed_sync_folder(other_, folder), 0);
  EXPECT_EQ(oru_embed_sync_folder(h_, folder), 0);
  for (IndexHandle *ix : {h_, other_}) {
    std::string got = take(oru_embed_find(ix, "from"));
    EXPECT_NE(got.find("|from one\n"), std::string::npos) << got;
    EXPECT_NE(got.find("|from two\n"), std::string::npos) << got;
    EXPECT_EQ(oru_embed_count(ix), 2);
  }
}

TEST_F(EmbedExchange, FolderSyncPassesItsResultsThrough) {
  const char *folder = files_.path();
  // This first sync matters: the refusal below depends on the index having synced with the folder
  // before.
  ASSERT_EQ(oru_embed_sync_folder(h_, folder), 0);
  // The folder this index synced with holds no bundle any more: refused unless forced.
  for (const std::string &name : oru_test::list_dir(folder))
    ASSERT_EQ(plat_remove(files_.file(name).c_str()), 0);
  EXPECT_EQ(oru_embed_sync_folder(h_, folder), -5);
  EXPECT_EQ(oru_embed_sync_folder_force(h_, folder, 0), -5);
  // A nonzero last argument overrides the refusal; with 0 the call behaves like the plain one
  // above.
  EXPECT_EQ(oru_embed_sync_folder_force(h_, folder, 1), 0);

  // A missing folder (-2), a path that is not a folder (-3) and a missing argument (-1) keep
  // separate codes.
  EXPECT_EQ(oru_embed_sync_folder(h_, files_.file("missing").c_str()), -2);
  ASSERT_TRUE(write_file(files_.file("plain-file"), "x"));
  EXPECT_EQ(oru_embed_sync_folder(h_, files_.file("plain-file").c_str()), -3);
  EXPECT_EQ(oru_embed_sync_folder(nullptr, folder), -1);
  EXPECT_EQ(oru_embed_sync_folder(h_, nullptr), -1);
  EXPECT_EQ(oru_embed_sync_folder_force(nullptr, folder, 1), -1);
}

// ---- network sync -------------------------------------------------------------------------------

const char kToken[] = "00112233445566778899aabbccddeeff";

// A port that nothing listens on right now.
int free_port() {
  int bound = -1;
  // Port 0 lets the system choose a free port, which comes back in bound.
  int s = plat_tcp_listen(0, 1, 1, &bound);
  if (s < 0) return -1;
  plat_sock_close(s);
  return bound;
}

TEST_F(EmbedUpkeep, PullRefusesMalformedUrlsWithoutTheNetwork) {
  // A host too long for its buffer would be cut short, port and all, and name another machine.
  const std::string long_host = "http://" + std::string(127, 'h') + ":8766/";
  // 0 and 65536 lie just outside the valid range of 1 to 65535, and "80x" has a number followed by
  // something else. A bad port is refused, not replaced by a default.
  for (const char *url : {"", "http://", "https://:8766", "host:0", "host:65536", "host:-1",
                          "host:", "host:80x", long_host.c_str()}) {
    EXPECT_EQ(oru_embed_pull(h_, url, kToken), -1) << url;
    EXPECT_EQ(oru_embed_sync_pull(h_, url, kToken), -1) << url;
  }
  EXPECT_EQ(oru_embed_pull(nullptr, "127.0.0.1", kToken), -1);
  EXPECT_EQ(oru_embed_pull(h_, nullptr, kToken), -1);
  EXPECT_EQ(oru_embed_pull(h_, "127.0.0.1", nullptr), -1);
  EXPECT_EQ(oru_embed_sync_pull(h_, "127.0.0.1", ""), -1);
  EXPECT_EQ(embed_pull(h_, "", kToken, 1), -1);
}

TEST_F(EmbedUpkeep, ServeRefusesAMissingOrEmptyToken) {
  // A free port keeps -3, the result for a port in use, out of these checks.
  int port = free_port();
  ASSERT_GT(port, 0);
  EXPECT_EQ(oru_embed_serve(nullptr, port, kToken), -1);
  EXPECT_EQ(oru_embed_serve(h_, port, nullptr), -1);
  EXPECT_EQ(oru_embed_serve(h_, port, ""), -1);
  EXPECT_EQ(oru_embed_sync_serve(h_, port, ""), -1);
}

TEST_F(EmbedUpkeep, ServeOnAPortInUseIsMinusThree) {
  int bound = -1;
  // Stays open across both calls, since closing it would free the port.
  int holder = plat_tcp_listen(0, 1, 0, &bound);
  ASSERT_GE(holder, 0);
  EXPECT_EQ(oru_embed_serve(h_, bound, kToken), -3);
  EXPECT_EQ(oru_embed_sync_serve(h_, bound, kToken), -3);
  plat_sock_close(holder);
}

// Serves its own handle on the index args[0] at port args[1] once; the exit code carries the
// result. A process of its own, as a peer device is: it keeps its own memory of what it sent.
ORU_TEST_HELPER(serve_index_once) {
  IndexHandle *h = oru_embed_open(args.at(0).c_str());
  // Far from the values that r + 10 takes for the results used here, so a failed open is not
  // mistaken for a serve result.
  if (!h) return 100;
  int r = oru_embed_sync_serve(h, std::stoi(args.at(1)), kToken);
  oru_embed_close(h);
  // An exit code cannot carry a negative number, so the result is shifted: 0 becomes 10 and -3
  // becomes 7.
  return r + 10;
}

TEST_F(EmbedExchange, WrongTokenFailsThenTheRightOneSyncsBothWays) {
  ASSERT_GT(oru_embed_store(h_, "shared", "served"), 0);
  ASSERT_GT(oru_embed_store(other_, "shared", "pulled"), 0);
  int port = free_port();
  ASSERT_GT(port, 0);
  oru_test::HelperProcess server("serve_index_once", {dir_.path(), std::to_string(port)});
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  // The failed attempt must not end the serve, because the next pull meets the same process.
  EXPECT_EQ(oru_embed_sync_pull(other_, url.c_str(), "ffeeddccbbaa99887766554433221100"), -2);
  int pulled = oru_embed_sync_pull(other_, url.c_str(), kToken);
  EXPECT_EQ(pulled, 0);
  // A server that never met its peer would wait out its whole time limit.
  if (pulled < 0) server.stop();
  EXPECT_EQ(server.wait(), 10);
  // The helper stored "pulled" through its own handle on the same folder. h_ was open all the
  // while and still has to find it.
  for (IndexHandle *ix : {h_, other_}) {
    std::string got = take(oru_embed_recall(ix, "shared", 0));
    EXPECT_NE(got.find("|served\n"), std::string::npos) << got;
    EXPECT_NE(got.find("|pulled\n"), std::string::npos) << got;
  }
}

}  // namespace

// What a desktop front end needs beside the records: the engine's messages, and documents
// measured and saved to a file the user chose (an encrypted one decrypted on the way).
namespace {

class EmbedDesk : public oru_test::EmbedTest {
 protected:
  std::string put_blob(const std::string &name, const std::string &bytes) {
    (void)plat_mkdir(dir_.file("blobs").c_str());
    EXPECT_TRUE(write_file(dir_.file("blobs/" + name), bytes));
    return "blobs/" + name;
  }
  // "<missing>" tells a file that cannot be opened from one that is empty.
  static std::string read(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return "<missing>";
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
  }
};

TEST_F(EmbedDesk, MessageSinkReceivesTheEngineReasonInsteadOfStandardError) {
  std::string said;
  // A lambda without captures converts to a plain C function pointer, so the target string travels
  // through the user pointer.
  oru_embed_set_message_sink(
      [](const char *text, size_t len, void *user) {
        static_cast<std::string *>(user)->append(text, len);
      },
      &said);
  log_msg("%s", "a refusal");
  // The sink has to be removed before said goes out of scope, as the engine would otherwise keep a
  // pointer to it.
  oru_embed_set_message_sink(nullptr, nullptr);
  log_msg("%s", "after");  // back on standard error
  // The engine adds the "oru: " prefix and the line feed itself. "after" must not appear, as it
  // was logged once the sink was gone.
  EXPECT_EQ("oru: a refusal\n", said);
}

TEST_F(EmbedDesk, DocumentsAreMeasuredAndSavedAsTheyAre) {
  std::string ref = put_blob("notes.txt", "line one\nline two\n");
  // Two lines of 8 characters with a line feed each: 2 * 9 = 18 bytes.
  EXPECT_EQ(18, oru_embed_doc_size(h_, ref.c_str()));
  std::string out = dir_.file("copy.txt");
  // A document that is not encrypted needs no passphrase, so null is accepted here.
  EXPECT_EQ(0, oru_embed_doc_save(h_, ref.c_str(), nullptr, out.c_str()));
  EXPECT_EQ("line one\nline two\n", read(out));
  // Not a document, a missing one, or a reference that leaves the folder.
  for (const char *v : {"plain value", "blobs/missing.txt", "blobs/../store", "oruc:abc"}) {
    EXPECT_EQ(-1, oru_embed_doc_size(h_, v)) << v;
    EXPECT_EQ(-1, oru_embed_doc_save(h_, v, "pass", dir_.file("x").c_str())) << v;
  }
  EXPECT_EQ(-1, oru_embed_doc_save(h_, ref.c_str(), nullptr, dir_.file("no/such/dir/x").c_str()));
  EXPECT_EQ(-1, oru_embed_doc_size(nullptr, ref.c_str()));
  EXPECT_EQ(-1, oru_embed_doc_save(h_, nullptr, nullptr, out.c_str()));
}

#ifndef _WIN32
// Copies handed to other programs go into a folder of the user's own: the one kept between
// runs, or a fresh one when someone else holds its name.
TEST_F(EmbedDesk, DocumentCopiesGoToAFolderOfTheUsersOwn) {
  ScratchDir tmp;
  oru_test::ScopedEnv env("TMPDIR", tmp.path());
  char got[4096];
  ASSERT_EQ(0, oru_embed_doc_temp_dir(got, sizeof got));
  const std::string kept = got;
  EXPECT_EQ(tmp.file("ORU-documents-" + std::to_string(getuid())), kept);
  struct stat st {};
  // lstat looks at the name itself; stat would follow a link and report the folder behind it.
  ASSERT_EQ(0, lstat(kept.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  EXPECT_EQ(-1, oru_embed_doc_temp_dir(got, 8)) << "does not fit";

  // A link under the name (planted by another user) is not followed.
  ASSERT_EQ(0, rmdir(kept.c_str()));
  ASSERT_EQ(0, mkdir(tmp.file("theirs").c_str(), 0777));
  ASSERT_EQ(0, symlink(tmp.file("theirs").c_str(), kept.c_str()));
  ASSERT_EQ(0, oru_embed_doc_temp_dir(got, sizeof got));
  EXPECT_NE(kept, got);
  // rfind with position 0 tests for a prefix: the fresh folder keeps the common start of the name.
  EXPECT_EQ(0u, std::string(got).rfind(tmp.file("ORU-documents-"), 0)) << got;
  ASSERT_EQ(0, lstat(got, &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  EXPECT_TRUE(oru_test::list_dir(tmp.file("theirs")).empty());
}
#endif

TEST_F(EmbedDesk, EncryptedDocumentIsSavedDecryptedOnlyWithItsPassphrase) {
  (void)plat_mkdir(dir_.file("blobs").c_str());
  const char plain[] = "the secret document\n";
  // The terminating NUL is left out, so the saved file can equal the text exactly.
  ASSERT_EQ(0, secret_encrypt_to_file(plain, sizeof plain - 1, "pass", 4,
                                      dir_.file("blobs/secret.bin").c_str()));
  std::string value = "oruc:@blobs/secret.bin";
  EXPECT_GT(oru_embed_doc_size(h_, value.c_str()), 0);
  std::string out = dir_.file("plain.txt");
  EXPECT_EQ(-1, oru_embed_doc_save(h_, value.c_str(), nullptr, out.c_str()));
  EXPECT_EQ(-2, oru_embed_doc_save(h_, value.c_str(), "wrong", out.c_str()));
  // Neither refused attempt, without a passphrase (-1) or with a wrong one (-2), may leave an
  // output file.
  EXPECT_EQ("<missing>", read(out));
  EXPECT_EQ(0, oru_embed_doc_save(h_, value.c_str(), "pass", out.c_str()));
  EXPECT_EQ(plain, read(out));
}

}  // namespace
