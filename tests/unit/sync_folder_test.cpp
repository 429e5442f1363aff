// Folder sync: passes over a shared folder by several indexes, damaged and newer bundles, copies
// of one index directory, and the results of a pass.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/doc.h"
#include "feed/exchange.h"
#include "base/format.h"
#include "merge_feed_util.h"
#include "support.h"
#include "sync/sync.h"

namespace {

using oru_test::FaultGuard;
using oru_test::file_exists;
using oru_test::list_dir;
using oru_test::LogCapture;
using oru_test::read_file;
using oru_test::ScratchDir;
using oru_test::write_file;

// The buffer takes 16 hex digits and the terminating zero. The tag has to be passed but is dropped
// here. The identity is asked for on each call, so after a pass that replaced it the new id comes
// back.
std::string device_of(mf::Index &ix) {
  char id[17];
  unsigned char tag[16];
  EXPECT_EQ(0, sync_device_id(ix.dir().c_str(), id, sizeof id, tag));
  return id;
}

// Filters the listing through is_bundle_name, so stray files and staging names do not count. The
// tests use the size of the result as the number of identities that have written to the folder.
std::vector<std::string> bundles_in(const ScratchDir &folder) {
  std::vector<std::string> out;
  for (const std::string &n : list_dir(folder.path()))
    if (is_bundle_name(n.c_str())) out.push_back(n);
  return out;
}

// Two separate indexes that share one folder, empty at the start of each test. The log collects
// from the moment the fixture is built, so a test that compares the text of a single pass has to
// clear it first.
class FolderTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs on an index that did
  // not open.
  void SetUp() override { ASSERT_TRUE(a.ok() && b.ok()); }
  int pass(mf::Index &ix, int force = 0) {
    return sync_folder_once_force(ix.h(), folder.path(), force);
  }
  // Works out the name from the current identity. Called before and after a pass that changes the
  // identity, it gives two different paths.
  std::string own_file(mf::Index &ix) { return folder.file(device_of(ix) + ".orub"); }
  ScratchDir folder;
  mf::Index a, b;
  LogCapture log;
};

// Three passes are followed through the sequence: the first writes number 1, the second finds
// nothing changed and stays at 1, and the third, after a new record, writes number 2.
TEST_F(FolderTest, FirstPassWritesTheOwnBundleAndRemembersTheFolder) {
  ASSERT_GT(oru_put(a.h(), "k", "v"), 0);
  EXPECT_EQ(0, pass(a));
  EXPECT_EQ(std::vector<std::string>{device_of(a) + ".orub"}, list_dir(folder.path()))
      << "nothing but the own bundle, no staging file";
  // The remembered path is the resolved one, so the expected text is resolved too; a scratch
  // folder reached through a link would otherwise compare unequal.
  char real[4096];
  ASSERT_NE(nullptr, oru_realpath(folder.path(), real));
  EXPECT_EQ(std::string(real) + "\n", a.read("foldsync"));
  DeviceIdentity id{};
  ASSERT_EQ(0, ident_load(a.dir().c_str(), &id));
  EXPECT_EQ(1u, id.sequence);
  EXPECT_EQ("", log.text());

  // The file is a framed bundle of this device's tag and sequence.
  std::string f = read_file(own_file(a));
  // More than 41 bytes means that something follows the frame header. The checks below walk that
  // header: 4 bytes of magic, 1 of version, then the 16-byte tag from offset 5.
  ASSERT_GT(f.size(), 41u);
  EXPECT_EQ("ORUB\x01", f.substr(0, 5));
  EXPECT_EQ(0, memcmp(f.data() + 5, id.instance_tag, 16));
  // 5 + 16 puts the sequence at offset 21. It is stored lowest byte first, so the number 1 shows
  // in this byte.
  EXPECT_EQ(1, f[21]);

  EXPECT_EQ(0, pass(a));
  ASSERT_EQ(0, ident_load(a.dir().c_str(), &id));
  EXPECT_EQ(1u, id.sequence) << "nothing changed: the bundle in place is not written again";
  ASSERT_GT(oru_put(a.h(), "k", "w"), 0);
  EXPECT_EQ(0, pass(a));
  ASSERT_EQ(0, ident_load(a.dir().c_str(), &id));
  EXPECT_EQ(2u, id.sequence);
  EXPECT_EQ(std::string(real) + "\n", a.read("foldsync")) << "remembered once";
}

// A remembered folder that holds no bundle any more is treated as a likely mistake, such as a
// drive that is not mounted, and the pass ends with -5 before it writes. Force overrides that.
TEST_F(FolderTest, EmptiedRememberedFolderStopsUnlessForced) {
  EXPECT_EQ(0, pass(a));
  std::filesystem::remove(own_file(a));
  // With this file present the folder is not literally empty, which shows that only bundle names
  // count.
  ASSERT_TRUE(write_file(folder.file("readme.txt"), "not a bundle"));
  EXPECT_EQ(-5, pass(a));
  EXPECT_FALSE(file_exists(own_file(a))) << "nothing written";
  EXPECT_EQ(0, pass(a, 1));
  EXPECT_TRUE(file_exists(own_file(a)));
  // A folder seen for the first time may well be empty.
  EXPECT_EQ(0, pass(b));
}

// Each kind of bad path has its own code: -3 for a plain file, -2 for a missing path, -1 for a
// null argument.
TEST_F(FolderTest, PathThatIsMissingOrNotAFolder) {
  std::string file = folder.file("plain");
  ASSERT_TRUE(write_file(file, "x"));
  EXPECT_EQ(-3, sync_folder_once(a.h(), file.c_str()));
  EXPECT_EQ(-2, sync_folder_once(a.h(), folder.file("missing").c_str()));
  EXPECT_EQ(-1, sync_folder_once(a.h(), nullptr));
  EXPECT_EQ(-1, sync_folder_once(nullptr, folder.path()));
  // A failed pass must not remember its path, or a mistyped folder would be taken for a known one
  // later.
  EXPECT_FALSE(file_exists(a.file("foldsync")));
}

TEST_F(FolderTest, DeviceIdThatIsNoBundleNameIsReplacedBeforeWriting) {
  // Accepted as an identity, but as a file name it would leave the folder.
  ASSERT_TRUE(
      write_file(a.file("syncid"), "../../escape/x.y 00112233445566778899aabbccddeeff 0\n"));
  EXPECT_EQ(0, pass(a));
  std::vector<std::string> names = list_dir(folder.path());
  ASSERT_EQ(1u, names.size());
  EXPECT_EQ(1, is_bundle_name(names[0].c_str())) << names[0];
  // The id is read after the pass, so this compares the file with the replacement identity and
  // shows that the new id was saved as well as used.
  EXPECT_EQ(names[0], device_of(a) + ".orub");
}

// The rejected names stay close to a good one: upper case, a letter past f, something after the
// extension, a wrong extension, 15 or 17 digits, and an underscore in place of the dot.
TEST(FolderNames, OnlySixteenLowerHexDigitsAndTheExtension) {
  const struct {
    const char *name;
    int ok;
  } cases[] = {
      {"0123456789abcdef.orub", 1},
      {"ffffffffffffffff.orub", 1},
      {"0123456789ABCDEF.orub", 0},
      {"0123456789abcdeg.orub", 0},
      {"0123456789abcdef.orub.tmp", 0},
      {"0123456789abcdef.ORUB", 0},
      {"0123456789abcdef.orb", 0},
      {"0123456789abcde.orub", 0},
      {"0123456789abcdef0.orub", 0},
      {"0123456789abcdef_orub", 0},
      {"", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(c.ok, is_bundle_name(c.name)) << c.name;
  EXPECT_EQ(0, is_bundle_name(nullptr));
}

TEST_F(FolderTest, OtherNamesAndTheOwnFileAreNeverImported) {
  ASSERT_GT(oru_put(b.h(), "k", "from b"), 0);
  ASSERT_EQ(0, pass(b));
  std::string bundle = read_file(own_file(b));
  // The same bytes under names that are not bundle names.
  ASSERT_TRUE(write_file(folder.file("0123456789ABCDEF.orub"), bundle));
  // A good stem does not help when the extension is wrong.
  ASSERT_TRUE(write_file(folder.file("0123456789abcdef.bak"), bundle));
  // With b's proper file gone, the record exists in the folder only under refused names. Left in
  // place, it would reach a by the normal way and the check on "k" would prove nothing.
  std::filesystem::remove(own_file(b));
  // And a damaged file under a's own name.
  ASSERT_TRUE(write_file(own_file(a), "ORUB\x01 cut short"));
  EXPECT_EQ(0, pass(a));
  // An empty log shows that a's own damaged file was not counted as a bundle that could not be
  // read, and that nothing was imported.
  EXPECT_EQ("", log.text());
  EXPECT_TRUE(a.under("k").empty());
  EXPECT_EQ(std::string::npos, read_file(own_file(a)).find("cut short"))
      << "the own file is rewritten";
}

TEST_F(FolderTest, DamagedBundleIsCountedAndRetriedOnTheNextPass) {
  ASSERT_GT(oru_put(b.h(), "k", "from b"), 0);
  ASSERT_EQ(0, pass(b));
  const std::string path = own_file(b);
  const std::string whole = read_file(path);
  std::string altered = whole;
  // Flips one bit and keeps the length, so a check of the size alone would not notice this case.
  altered[altered.size() - 3] ^= 0x01;
  const struct {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"one byte short", whole.substr(0, whole.size() - 1)},
      {"one byte altered", altered},
      {"header only", whole.substr(0, 41)},
      {"only the magic", "ORUB"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(write_file(path, c.bytes));
    log.clear();
    // Removed so that its presence after the pass proves a fresh write. The damaged file of b
    // still has a bundle name, so the folder does not count as emptied and the result is -8, not
    // -5.
    std::filesystem::remove(own_file(a));
    // The result is -8 because the only foreign bundle was damaged and nothing was imported. One
    // good import beside it would turn the result into 0, as the mixed test shows.
    EXPECT_EQ(-8, pass(a));
    EXPECT_EQ("sync: 1 bundle could not be read (partial or damaged); the next pass retries\n",
              log.text());
    EXPECT_TRUE(file_exists(own_file(a))) << "the own bundle is still written";
    EXPECT_TRUE(a.under("k").empty());
    EXPECT_EQ(c.bytes, read_file(path)) << "another device's file is never changed";
  }
  // Once the copy is complete the next pass picks it up.
  ASSERT_TRUE(write_file(path, whole));
  // Drops the message of the last damaged case, so that the comparison below sees the import line
  // alone.
  log.clear();
  EXPECT_EQ(0, pass(a));
  EXPECT_EQ("import: 1 new, 0 changed, 0 deleted, 0 keys added, 0 removed, 0 unchanged\n",
            log.text());
  EXPECT_EQ(std::vector<std::string>{"from b"}, a.under("k"));
}

TEST_F(FolderTest, NewerBundleIsLeftAloneWithItsMessage) {
  ASSERT_GT(oru_put(b.h(), "k", "from b"), 0);
  ASSERT_EQ(0, pass(b));
  std::string newer = read_file(own_file(b));
  newer[4] = 3;  // a frame version this build does not know
  ASSERT_TRUE(write_file(own_file(b), newer));
  // A newer format gets -7 and a message of its own instead of counting as damaged, because
  // another pass would not help while this build stays the same.
  EXPECT_EQ(-7, pass(a));
  EXPECT_EQ(
      "sync: 1 bundle here came from a NEWER oru; update this device or its records will not "
      "arrive\n",
      log.text());
  EXPECT_EQ(newer, read_file(own_file(b)));
  EXPECT_TRUE(a.under("k").empty());
  EXPECT_TRUE(file_exists(own_file(a)));
}

// One readable bundle and two damaged ones, cut and altered in different ways, meet in one pass.
// The damaged pair is summed in one message, and the import of b's record makes the result 0.
TEST_F(FolderTest, MixedBundlesCountEachKindAndOneImportMakesThePassGood) {
  mf::Index c, d;
  ASSERT_TRUE(c.ok() && d.ok());
  ASSERT_GT(oru_put(b.h(), "k", "from b"), 0);
  ASSERT_EQ(0, pass(b));
  ASSERT_EQ(0, pass(c));
  ASSERT_EQ(0, pass(d));
  std::string cut = read_file(own_file(c));
  ASSERT_TRUE(write_file(own_file(c), cut.substr(0, cut.size() / 2)));
  std::string dd = read_file(own_file(d));
  dd[dd.size() - 1] ^= 0x40;
  ASSERT_TRUE(write_file(own_file(d), dd));
  // The passes of c and d also took in b's record and logged it, so the log has to start afresh
  // for a.
  log.clear();
  EXPECT_EQ(0, pass(a));
  EXPECT_EQ(
      "import: 1 new, 0 changed, 0 deleted, 0 keys added, 0 removed, 0 unchanged\n"
      "sync: 2 bundles could not be read (partial or damaged); the next pass retries\n",
      log.text());
  EXPECT_EQ(std::vector<std::string>{"from b"}, a.under("k"));
}

// A copied directory brings the identity along, and two writers under one name would overwrite
// each other's bundle. A device notices this when the file under its own name carries a higher
// sequence than its identity.
TEST_F(FolderTest, TwoCopiesOfOneIndexDirectoryTakeSeparateIdentities) {
  ASSERT_GT(oru_put(a.h(), "k", "original"), 0);
  ASSERT_EQ(0, pass(a));
  ScratchDir elsewhere;
  std::string copy_dir = elsewhere.file("copy");
  std::filesystem::copy(a.dir(), copy_dir, std::filesystem::copy_options::recursive);
  IndexHandle copy{};
  // Opened by hand and not through mf::Index, so the test closes this handle itself at the end.
  ASSERT_EQ(0, oru_open(&copy, copy_dir.c_str()));
  std::string first = device_of(a);
  char copy_id[17];
  unsigned char tag[16];
  ASSERT_EQ(0, sync_device_id(copy_dir.c_str(), copy_id, sizeof copy_id, tag));
  EXPECT_EQ(first, copy_id) << "the copy starts with the same identity";

  // The original has written since the copy was taken, so the copy sees a newer sequence.
  ASSERT_GT(oru_put(a.h(), "o", "since the copy"), 0);
  // The first pass used sequence 1, which is also what the copy holds. This one writes 2 under the
  // shared name.
  ASSERT_EQ(0, pass(a));
  ASSERT_GT(oru_put(&copy, "k", "made in the copy"), 0);
  // The copy finds number 2 in the file against its own 1, takes a new identity and writes under
  // the new name. The original's file stays, which gives two bundles.
  EXPECT_EQ(0, sync_folder_once(&copy, folder.path()));
  ASSERT_EQ(0, sync_device_id(copy_dir.c_str(), copy_id, sizeof copy_id, tag));
  EXPECT_NE(first, copy_id);
  EXPECT_EQ(2u, bundles_in(folder).size());

  EXPECT_EQ(0, pass(a));
  EXPECT_EQ(first, device_of(a)) << "the original keeps its identity";
  EXPECT_EQ((std::vector<std::string>{"made in the copy", "original"}), a.under("k"));
  // One more change and a pass on both sides check that the split is stable: each file now has a
  // single writer, so neither side finds its own name ahead of it again.
  ASSERT_GT(oru_put(a.h(), "k", "after the split"), 0);
  EXPECT_EQ(0, pass(a));
  EXPECT_EQ(0, sync_folder_once(&copy, folder.path()));
  ASSERT_EQ(0, sync_device_id(copy_dir.c_str(), copy_id, sizeof copy_id, tag));
  EXPECT_NE(first, copy_id);
  EXPECT_EQ(2u, bundles_in(folder).size()) << "no further identities";
  oru_close(&copy);
}

TEST_F(FolderTest, CopyTakenRightAfterAPassIsSeparatedOnTheNextRound) {
  ASSERT_EQ(0, pass(a));
  ScratchDir elsewhere;
  std::string copy_dir = elsewhere.file("copy");
  std::filesystem::copy(a.dir(), copy_dir, std::filesystem::copy_options::recursive);
  IndexHandle copy{};
  ASSERT_EQ(0, oru_open(&copy, copy_dir.c_str()));
  EXPECT_EQ(0,
            sync_folder_once(&copy, folder.path()));  // same tag, same sequence: undetectable yet
  // While both hold the same records neither writes; once one of them changes something and
  // writes, the file is ahead of the other.
  ASSERT_GT(oru_put(a.h(), "k", "later in the original"), 0);
  // The original moves from sequence 1 to 2 here while the copy still holds 1. The copy's next
  // pass sees the difference and separates.
  EXPECT_EQ(0, pass(a));
  EXPECT_EQ(0, sync_folder_once(&copy, folder.path()));
  EXPECT_EQ(0, pass(a));
  char copy_id[17];
  unsigned char tag[16];
  ASSERT_EQ(0, sync_device_id(copy_dir.c_str(), copy_id, sizeof copy_id, tag));
  EXPECT_NE(device_of(a), copy_id);
  EXPECT_EQ(2u, bundles_in(folder).size());
  oru_close(&copy);
}

TEST_F(FolderTest, FailedWriteLeavesTheOldBundleAndTheSequence) {
  ASSERT_GT(oru_put(a.h(), "k", "first"), 0);
  ASSERT_EQ(0, pass(a));
  const std::string before = read_file(own_file(a));
  ASSERT_GT(oru_put(a.h(), "k", "second"), 0);
  {
    FaultGuard faults;
    // The first rename saves sequence 2 in the identity, and the second, which fails, would put
    // the bundle in place. The identity then has to go back to 1, as checked below.
    faults->fail_rename = 2;  // the identity's (spending the sequence) comes first
    EXPECT_EQ(-6, pass(a));
  }
  EXPECT_EQ(before, read_file(own_file(a)));
  EXPECT_EQ(1u, list_dir(folder.path()).size()) << "no staging file left";
  DeviceIdentity id{};
  ASSERT_EQ(0, ident_load(a.dir().c_str(), &id));
  EXPECT_EQ(1u, id.sequence) << "the sequence is not consumed";
}

// The sequence number of this device's frame in a file, or 0 when it holds none.
unsigned long long frame_seq(const std::string &path) {
  // A file shorter than the frame header gives 0, which keeps the 8-byte read inside the string.
  const std::string f = read_file(path);
  return f.size() >= oru_fmt::SYNC_FRAME_HEADER
             ? sync_get_le(
                   reinterpret_cast<const unsigned char *>(f.data() + oru_fmt::SYNC_FRAME_OFF_SEQ),
                   8)
             : 0;
}

// The identity must never fall behind the bundle in the folder. If the file carried 2 while the
// identity said 1, the device would take itself for a copy on the next pass, or use number 2 for
// two different bundles.
TEST_F(FolderTest, IdentityThatCannotBeSavedSendsNoBundleWhoseNumberCouldComeBack) {
  ASSERT_GT(oru_put(a.h(), "k", "first"), 0);
  ASSERT_EQ(0, pass(a));
  ASSERT_EQ(0, pass(b));
  const std::string device = device_of(a);
  ASSERT_EQ(1u, frame_seq(own_file(a)));

  // Saving the identity fails (its staging name is taken by a folder).
  ASSERT_GT(oru_put(a.h(), "k", "second"), 0);
  ASSERT_TRUE(std::filesystem::create_directory(a.file("syncid.tmp")));
  EXPECT_NE(0, pass(a)) << "a pass whose sequence was not kept is no success";
  DeviceIdentity id{};
  ASSERT_EQ(0, ident_load(a.dir().c_str(), &id));
  // Either outcome is accepted, a bundle left at its old number or one whose number was kept, as
  // long as the file is not ahead of the identity.
  EXPECT_GE(id.sequence, frame_seq(own_file(a)))
      << "the bundle in the folder carries a number the identity did not keep";
  ASSERT_TRUE(std::filesystem::remove(a.file("syncid.tmp")));

  // Afterwards each new bundle gets a number of its own, under the same device, and arrives.
  ASSERT_EQ(0, pass(a));
  ASSERT_EQ(0, pass(b));
  ASSERT_GT(oru_put(a.h(), "k", "third"), 0);
  ASSERT_EQ(0, pass(a));
  EXPECT_EQ(device, device_of(a)) << "no copy of the index was seen";
  // b must receive the second and the third record. A number used twice could make it skip a
  // bundle as one it had already applied.
  ASSERT_EQ(0, pass(b));
  EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), b.under("k"));
}

TEST_F(FolderTest, StagingNameHeldByALinkIsReplacedNotWrittenThrough) {
  // Others can write to the shared folder: a link under this device's staging name must
  // not send the bundle to wherever it points.
  ASSERT_GT(oru_put(a.h(), "k", "v"), 0);
  ScratchDir elsewhere;
  const std::string victim = elsewhere.file("victim");
  ASSERT_TRUE(write_file(victim, "keep me"));
  std::error_code ec;
  std::filesystem::create_symlink(victim, own_file(a) + ".tmp", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(0, pass(a));
  EXPECT_EQ("keep me", read_file(victim));
  EXPECT_EQ("ORUB", read_file(own_file(a)).substr(0, 4));
  // The listing holds the bundle alone, so the link itself is gone as well and was not left beside
  // it.
  EXPECT_EQ(std::vector<std::string>{device_of(a) + ".orub"}, list_dir(folder.path()));
}

TEST_F(FolderTest, IndexPastTheCapLeavesNothingInTheFolder) {
  // The text alone is as long as the cap, so whatever the bundle adds around it pushes the total
  // over.
  std::string big(oru_fmt::SYNC_BUNDLE_CAP, 'x');
  ASSERT_GT(oru_doc_put(a.h(), "big", big.data(), big.size()), 0);
  // Gives the memory back before the pass, which needs room for the same text again; clear alone
  // would keep the capacity.
  big.clear();
  big.shrink_to_fit();
  EXPECT_EQ(-1, pass(a));
  EXPECT_TRUE(list_dir(folder.path()).empty());
  // Only the end of the message is compared, so the test does not depend on how the size is
  // printed.
  EXPECT_NE(std::string::npos, log.text().find("-byte cap)\n"));
}

// The file holds one path per line. A repeated path is therefore added once, while an empty path
// and one with a line feed are refused, since neither could be read back as a line of its own.
TEST_F(FolderTest, RememberedFolderKeys) {
  EXPECT_EQ(0, fold_known(a.h(), "/some/folder"));
  fold_remember(a.h(), "/some/folder");
  fold_remember(a.h(), "/some/folder");
  fold_remember(a.h(), "");
  fold_remember(a.h(), "/with\nline feed");
  fold_remember(a.h(), "/other");
  EXPECT_EQ("/some/folder\n/other\n", a.read("foldsync"));
  EXPECT_EQ(1, fold_known(a.h(), "/some/folder"));
  EXPECT_EQ(1, fold_known(a.h(), "/other"));
  // A prefix of a remembered path is not a match; the whole line has to be equal.
  EXPECT_EQ(0, fold_known(a.h(), "/some"));
  EXPECT_EQ(0, fold_known(a.h(), ""));
  // Checks that a path of 5000 characters is not cut when it is stored or when it is looked up.
  std::string longer(5000, 'p');
  fold_remember(a.h(), longer.c_str());
  EXPECT_EQ(1, fold_known(a.h(), longer.c_str()));
}

// ---- three devices ----------------------------------------------------------------------------

class ThreeDevices : public ::testing::TestWithParam<const char *> {};

// The parameter spells the order of passes, with a, b and c standing for indexes 0, 1 and 2. The
// changes are made before the first of these passes, so each order has to merge an addition, a
// delete, a key change and a document.
TEST_P(ThreeDevices, ConvergeInAnyOrderOfPasses) {
  ScratchDir folder;
  mf::Index ix[3];
  for (auto &i : ix) ASSERT_TRUE(i.ok());
  LogCapture log;
  auto pass = [&](int n) { return sync_folder_once(ix[n].h(), folder.path()); };

  // A shared start: every device has the same two records.
  ASSERT_GT(oru_put(ix[0].h(), "shared", "common one"), 0);
  ASSERT_GT(oru_put(ix[0].h(), "shared tagged", "common two"), 0);
  for (int n : {0, 1, 2}) ASSERT_EQ(0, pass(n));
  // The first device went before the others had written, so it needs a second pass to take in
  // their bundles.
  ASSERT_EQ(0, pass(0));
  // Equal views are the baseline: a difference found later can then only come from the changes
  // below.
  for (int n : {1, 2}) ASSERT_EQ(ix[0].view(), ix[n].view());

  // Each changes its copy on its own.
  ASSERT_GT(oru_put(ix[0].h(), "mine", "only on the first"), 0);
  ASSERT_EQ(0, oru_del(ix[1].h(), ix[1].find("common one")));
  ASSERT_GT(oru_put(ix[1].h(), "mine", "only on the second"), 0);
  // Takes the key "tagged" off the record and adds "extra". The other devices must follow both
  // halves, which is why "tagged" is expected to be empty on device 1.
  ASSERT_EQ(0, oru_update(ix[2].h(), ix[2].find("common two"), "-tagged extra"));
  ASSERT_GT(oru_doc_put(ix[2].h(), "doc", "third\ndevice\n", 13), 0);

  // The letter minus 'a' is the index, so "bca" runs devices 1, 2 and 0.
  for (const char *c = GetParam(); *c; c++) ASSERT_EQ(0, pass(*c - 'a')) << "pass " << *c;
  for (int n : {1, 2}) EXPECT_EQ(ix[0].view(), ix[n].view()) << "device " << n;
  EXPECT_EQ((std::vector<std::string>{"only on the first", "only on the second"}),
            ix[0].under("mine"));
  EXPECT_EQ(std::vector<std::string>{"common two"}, ix[0].under("shared"));
  EXPECT_EQ(std::vector<std::string>{"common two"}, ix[1].under("extra"));
  EXPECT_TRUE(ix[1].under("tagged").empty());
  EXPECT_EQ(1u, ix[0].under("doc").size());
  EXPECT_EQ(3u, bundles_in(folder).size());
  EXPECT_EQ(std::string::npos, log.text().find("could not be read"));
}

// Each order lets every device's changes reach every other one.
INSTANTIATE_TEST_SUITE_P(Orders, ThreeDevices,
                         ::testing::Values("abcabc", "acbacb", "bacbac", "bcabca", "cabcab",
                                           "cbacba", "aabbccab", "cbabca"));

}  // namespace

namespace {

// The modification time of a file in nanoseconds, or -1.
long long mtime_of(const std::string &path) {
  // The overload with an error code does not throw; a failure comes back as -1.
  std::error_code ec;
  auto t = std::filesystem::last_write_time(path, ec);
  return ec ? -1 : static_cast<long long>(t.time_since_epoch().count());
}

TEST_F(FolderTest, APassWhereNothingChangedReadsNoBundleAndWritesNothing) {
  ASSERT_GT(oru_put(a.h(), "k", "from a"), 0);
  ASSERT_GT(oru_put(b.h(), "k", "from b"), 0);
  // a writes its own record, b takes it and writes both, then a takes b's record and writes the
  // merged bundle. It needs two more passes until both sides have seen the other's last bundle.
  for (mf::Index *ix : {&a, &b, &a}) ASSERT_EQ(0, pass(*ix));
  ASSERT_EQ(0, pass(b));  // b takes a's merged bundle; now both hold both records
  ASSERT_EQ(0, pass(a));

  // Covers both bundles in the folder as well as the identity, the records and the notes on
  // bundles already seen that a keeps in its index directory.
  const std::vector<std::string> watched = {own_file(a), own_file(b), a.file("syncid"),
                                            a.file("store"), a.file("foldseen")};
  std::vector<std::string> bytes;
  std::vector<long long> times;
  for (const std::string &f : watched) {
    bytes.push_back(read_file(f));
    times.push_back(mtime_of(f));
  }
  {
    // No fault is set here; the guard serves to count renames. The times compared below also catch
    // a file rewritten in place with the same bytes.
    oru_test::FaultGuard faults;
    EXPECT_EQ(0, pass(a));
    EXPECT_EQ(0, pass(b));
    EXPECT_EQ(0, faults->renames) << "no file is replaced";
  }
  for (size_t i = 0; i < watched.size(); i++) {
    EXPECT_EQ(bytes[i], read_file(watched[i])) << watched[i];
    EXPECT_EQ(times[i], mtime_of(watched[i])) << watched[i];
  }

  // A change on b goes out under a new sequence and arrives.
  ASSERT_GT(oru_put(b.h(), "k", "later"), 0);
  EXPECT_EQ(0, pass(b));
  // Entry 1 of the list is b's own bundle, as it was before the change.
  EXPECT_NE(bytes[1], read_file(own_file(b)));
  EXPECT_EQ(0, pass(a));
  EXPECT_EQ(3u, a.under("k").size());
}

TEST_F(FolderTest, ABundleWithLinesLeftOverIsTriedAgainNextPass) {
  // A bundle of another device with a line this build refuses: applied, but not whole.
  const std::string plain = std::string("\x01") +
                            "A|2026-01-01T00:00:00Z|k|good line\n"
                            "this line is no record\n";
  // The other 13 bytes are zero. In hex the tag starts with 010203, which is looked for further
  // down.
  const unsigned char tag[16] = {1, 2, 3};
  unsigned char *f = nullptr;
  size_t n = 0;
  // The frame gets sequence 7, and its buffer belongs to the caller, who releases it with free.
  // The leading \x01 of the text is a literal of its own because a hex escape would take the
  // following A as another digit.
  ASSERT_EQ(0, sync_frame(reinterpret_cast<const unsigned char *>(plain.data()), plain.size(), tag,
                          7, nullptr, &f, &n));
  ASSERT_TRUE(write_file(folder.file("00000000000000aa.orub"),
                         std::string(reinterpret_cast<char *>(f), n)));
  free(f);
  // A bundle with a refused line still counts as a success, and its good line is applied. It is
  // just not noted as seen, so the next pass reads it again.
  EXPECT_EQ(0, pass(a));
  EXPECT_EQ(1u, a.under("k").size());
  EXPECT_EQ(std::string::npos, a.read("foldseen").find("00000000000000aa"))
      << "a bundle applied in part is not remembered";

  // Once the other device writes it whole, it is remembered.
  const std::string whole = std::string("\x01") + "A|2026-01-01T00:00:00Z|k|good line\n";
  // Same tag with sequence 8, as if the other device had written its next bundle.
  ASSERT_EQ(0, sync_frame(reinterpret_cast<const unsigned char *>(whole.data()), whole.size(), tag,
                          8, nullptr, &f, &n));
  ASSERT_TRUE(write_file(folder.file("00000000000000aa.orub"),
                         std::string(reinterpret_cast<char *>(f), n)));
  free(f);
  EXPECT_EQ(0, pass(a));
  EXPECT_NE(std::string::npos, a.read("foldseen").find("00000000000000aa 010203"));
  // Still one record: the good line was applied from sequence 7 already and is recognised when it
  // comes again.
  EXPECT_EQ(1u, a.under("k").size());
}

TEST_F(FolderTest, DeletesTheBrakeHeldBackApplyWhenForcedLater) {
  // Deletes go by record id, and these are the ids in b. The ones in a are its own and are only
  // counted.
  std::vector<long> ids;
  for (int i = 0; i < 30; i++)
    ids.push_back(oru_put(b.h(), "k", ("v" + std::to_string(i)).c_str()));
  ASSERT_EQ(0, pass(b));
  ASSERT_EQ(0, pass(a));
  ASSERT_EQ(30u, a.ids("k").size());
  for (int i = 0; i < 25; i++) ASSERT_EQ(0, oru_del(b.h(), ids[static_cast<size_t>(i)]));
  ASSERT_EQ(0, pass(b));
  // b now lacks 25 of the 30 records. The pass ends with 0 although a holds the deletes back, so
  // the return value alone does not tell that something is waiting.
  EXPECT_EQ(0, pass(a));
  EXPECT_EQ(30u, a.ids("k").size()) << "most of the index: held back";
  // The user meant it: the same bundle, forced, must now apply its deletes.
  exchange_begin(true);
  // b has written nothing since, so a pass without force could pass over its bundle as already
  // seen. Together with the forced exchange around it, the 25 deletes go through and 5 records
  // stay.
  EXPECT_EQ(0, pass(a, 1));
  exchange_end(a.h());
  EXPECT_EQ(5u, a.ids("k").size()) << log.text();
}

TEST_F(FolderTest, AForcedPassReadsAgainTheBundlesAppliedBefore) {
  ASSERT_GT(oru_put(b.h(), "k", "from b"), 0);
  ASSERT_EQ(0, pass(b));
  ASSERT_EQ(0, pass(a));
  ASSERT_EQ(std::vector<std::string>{"from b"}, a.under("k"));
  // The posting list lost, as a power cut can lose an entry: only reading b's bundle again
  // files the record once more.
  ASSERT_EQ(0, remove(a.file("idx/k/k").c_str()));
  // The message about an unchanged bundle is debug output. The flag is global, so it is cleared at
  // the end to keep debug lines out of the logs that other tests compare.
  oru_debug_flag = 1;
  {
    LogCapture seen;
    EXPECT_EQ(0, pass(a));
    EXPECT_NE(std::string::npos, seen.text().find(".orub unchanged since the last pass"))
        << seen.text();
    // The skipped bundle repairs nothing, which proves that the recovery below comes from the
    // forced pass.
    EXPECT_TRUE(a.under("k").empty());
  }
  {
    LogCapture seen;
    EXPECT_EQ(0, pass(a, 1));
    EXPECT_EQ(std::string::npos, seen.text().find(".orub unchanged since the last pass"))
        << seen.text();
  }
  oru_debug_flag = 0;
  // One entry and not two: the record is filed under its key again without being added a second
  // time.
  EXPECT_EQ(std::vector<std::string>{"from b"}, a.under("k"));
}

#ifndef _WIN32
// Only regular files are read as bundles, and never through a link: a link placed in the shared
// folder would make a device import a private bundle from elsewhere and carry its records into
// the folder. What is skipped is said in debug output.
TEST_F(FolderTest, BundlesAreReadOnlyFromRegularFilesNotThroughLinks) {
  // A folder apart from the shared one. It holds a complete, valid bundle, so following the link
  // would import a record and be noticed.
  ScratchDir secret;
  mf::Index c;
  ASSERT_TRUE(c.ok());
  ASSERT_GT(oru_put(c.h(), "private", "not for the shared folder"), 0);
  ASSERT_EQ(0, sync_folder_once_force(c.h(), secret.path(), 0));
  const std::string name = device_of(c) + ".orub";
  // The function puts something odd under a valid bundle name, so only the kind of file can be the
  // reason to skip it. The last field is the text expected in the debug output.
  struct Case {
    const char *what;
    std::function<void(const std::string &at)> place;
    const char *said;
  } cases[] = {
      {"a symbolic link",
       [&](const std::string &at) { ASSERT_EQ(0, symlink(secret.file(name).c_str(), at.c_str())); },
       "a symbolic link"},
      {"a FIFO", [](const std::string &at) { ASSERT_EQ(0, mkfifo(at.c_str(), 0600)); },
       "not a regular file"},
      {"a folder", [](const std::string &at) { ASSERT_EQ(0, mkdir(at.c_str(), 0700)); },
       "not a regular file"},
  };
  oru_debug_flag = 1;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // Each case gets a fresh folder and index, so nothing from the case before can hide or cause a
    // result.
    ScratchDir shared;
    mf::Index d;
    ASSERT_TRUE(d.ok());
    k.place(shared.file(name));
    LogCapture seen;
    // Skipped entries do not count as damaged, so the result stays 0. For the FIFO it matters that
    // the call returns at all, since a plain open for reading waits until a writer appears.
    EXPECT_EQ(0, sync_folder_once_force(d.h(), shared.path(), 0));
    EXPECT_TRUE(d.under("private").empty()) << "a record came in through " << k.what;
    EXPECT_NE(std::string::npos, seen.text().find(k.said)) << seen.text();
  }
  oru_debug_flag = 0;
}
#endif

}  // namespace
