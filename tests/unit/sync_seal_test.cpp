// Sealed folders: devices that share a folder through somebody else's service seal what they
// leave there. Three devices converge through a sealed folder that learns none of their texts; a
// wrong passphrase, a damaged sealed frame, an older device that writes plain bundles, a device
// without the key, a new passphrase and leaving the seal on purpose.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/format.h"
#include "engine/doc.h"
#include "merge_feed_util.h"
#include "support.h"
#include "sync/sync.h"

namespace {

using oru_test::file_exists;
using oru_test::list_dir;
using oru_test::LogCapture;
using oru_test::read_file;
using oru_test::ScratchDir;
using oru_test::write_file;

const char kPass[] = "correct horse staple";

std::string device_of(mf::Index &ix) {
  char id[17];
  unsigned char tag[16];
  EXPECT_EQ(0, sync_device_id(ix.dir().c_str(), id, sizeof id, tag));
  return id;
}

class SealTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(a.ok() && b.ok() && c.ok()); }
  int join(mf::Index &ix, const char *pass = kPass, int mode = SEAL_JOIN) {
    return sync_folder_seal(ix.h(), folder.path(), mode, pass, strlen(pass), nullptr);
  }
  int pass(mf::Index &ix, FoldPassInfo *info = nullptr) {
    return sync_folder_pass(ix.h(), folder.path(), 0, info);
  }
  std::string own_file(mf::Index &ix) { return folder.file(device_of(ix) + ".orub"); }
  int version_of(mf::Index &ix) {
    std::string f = read_file(own_file(ix));
    return f.size() > 4 ? static_cast<unsigned char>(f[4]) : -1;
  }
  ScratchDir folder;
  mf::Index a, b, c;
  LogCapture log;
};

TEST_F(SealTest, ThreeDevicesConvergeAndTheFolderLearnsNothing) {
  int created = 0;
  ASSERT_EQ(0, sync_folder_seal(a.h(), folder.path(), SEAL_JOIN, kPass, strlen(kPass), &created));
  EXPECT_EQ(1, created);
  ASSERT_EQ(0, join(b));
  ASSERT_EQ(0, join(c));

  ASSERT_GT(oru_put(a.h(), "canarykeyalpha", "canary value from alpha"), 0);
  ASSERT_GT(oru_put(b.h(), "canarykeybravo", "canary value from bravo"), 0);
  const std::string doc = "canary document body charlie";
  ASSERT_GT(oru_doc_put(c.h(), "canarykeycharlie", doc.data(), doc.size()), 0);

  for (int round = 0; round < 2; round++)
    for (mf::Index *ix : {&a, &b, &c}) ASSERT_EQ(FOLD_OK, pass(*ix)) << log.text();

  for (mf::Index *ix : {&a, &b, &c}) {
    EXPECT_EQ(1u, ix->ids("canarykeyalpha").size());
    EXPECT_EQ(1u, ix->ids("canarykeybravo").size());
    EXPECT_EQ(1u, ix->ids("canarykeycharlie").size());
    EXPECT_EQ(2, version_of(*ix)) << "every bundle is sealed";
  }

  // Nothing of a record, key, time, document or the passphrase is in any byte of the folder.
  std::vector<std::string> files = list_dir(folder.path());
  EXPECT_EQ(4u, files.size()) << "three bundles and the seal file";
  for (const std::string &name : files) {
    std::string bytes = read_file(folder.file(name));
    // Times are looked for with their dash: bare digits turn up in the seal file's hex.
    for (const char *needle :
         {"canary", "alpha", "bravo", "charlie", "2026-", "2027-", "blobs", "horse", kPass})
      EXPECT_EQ(std::string::npos, bytes.find(needle)) << needle << " in " << name;
  }
}

TEST_F(SealTest, AWrongPassphraseIsRefusedAndNothingIsKept) {
  ASSERT_EQ(0, join(a));
  EXPECT_EQ(FOLD_SEAL_WRONG, join(b, "not the passphrase"));
  EXPECT_FALSE(file_exists(b.file("foldkeys")));
  EXPECT_EQ(FOLD_NEEDS_KEY, pass(b)) << "still without a key";
  EXPECT_FALSE(file_exists(own_file(b))) << "a device without the key writes nothing there";
  EXPECT_NE(std::string::npos, log.text().find("--seal")) << log.text();
}

TEST_F(SealTest, TheKeyFileIsPrivateAndHoldsNoPassphrase) {
  ASSERT_EQ(0, join(a));
  struct stat st {};
  ASSERT_EQ(0, stat(a.file("foldkeys").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  std::string keys = a.read("foldkeys");
  EXPECT_EQ(std::string::npos, keys.find(kPass));
  char real[4096];
  ASSERT_NE(nullptr, oru_realpath(folder.path(), real));
  EXPECT_NE(std::string::npos, keys.find(real));
  // A second join replaces the line rather than adding one.
  ASSERT_EQ(0, join(a));
  EXPECT_EQ(keys, a.read("foldkeys"));
}

TEST_F(SealTest, ADamagedSealedFrameIsLeftAloneAndRetried) {
  ASSERT_EQ(0, join(a));
  ASSERT_EQ(0, join(b));
  ASSERT_GT(oru_put(b.h(), "k", "from b"), 0);
  ASSERT_EQ(FOLD_OK, pass(b));
  std::string good = read_file(own_file(b));
  std::string bad = good;
  bad[bad.size() - 3] ^= 0x40;
  ASSERT_TRUE(write_file(own_file(b), bad));

  log.clear();
  EXPECT_EQ(FOLD_ALL_DAMAGED, pass(a));
  EXPECT_TRUE(a.ids("k").empty());
  EXPECT_NE(std::string::npos, log.text().find("could not be read")) << log.text();
  EXPECT_EQ(bad, read_file(own_file(b))) << "another device's file is never touched";

  ASSERT_TRUE(write_file(own_file(b), good));  // the copy finishes arriving
  EXPECT_EQ(FOLD_OK, pass(a));
  EXPECT_EQ(1u, a.ids("k").size());
}

TEST_F(SealTest, AnOlderDeviceThatWritesPlainBundlesStillSyncs) {
  ASSERT_EQ(0, join(a));
  ASSERT_GT(oru_put(a.h(), "k", "from a"), 0);
  ASSERT_EQ(FOLD_OK, pass(a));

  // An older build reads a sealed frame as one from a newer version and leaves it alone.
  std::string sealed = read_file(own_file(a));
  EXPECT_EQ(SYNC_UNREADABLE,
            sync_import_framed(c.h(), reinterpret_cast<const unsigned char *>(sealed.data()),
                               sealed.size(), nullptr, nullptr));
  // It writes a plain frame of its own; the sealed device takes it and names it.
  ASSERT_GT(oru_put(c.h(), "k", "from the older device"), 0);
  DeviceIdentity id{};
  ASSERT_EQ(0, ident_load(c.dir().c_str(), &id));
  unsigned char *framed = nullptr;
  size_t n = 0;
  ASSERT_EQ(0, sync_export_framed(c.h(), id.instance_tag, 1, &framed, &n));
  ASSERT_TRUE(write_file(folder.file(std::string(id.device_id) + ".orub"),
                         std::string(reinterpret_cast<char *>(framed), n)));
  free(framed);

  FoldPassInfo info;
  EXPECT_EQ(FOLD_OK, pass(a, &info));
  EXPECT_EQ(2u, a.ids("k").size());
  EXPECT_EQ(std::vector<std::string>{id.device_id}, info.plain_writers);
  EXPECT_EQ(1, info.sealed_written);
  EXPECT_EQ(2, version_of(a)) << "a joined device never writes plain";
}

TEST_F(SealTest, ANewPassphraseAsksTheOthersToJoinAgain) {
  ASSERT_EQ(0, join(a));
  ASSERT_EQ(0, join(b));
  ASSERT_EQ(FOLD_OK, pass(b));
  EXPECT_EQ(FOLD_SEAL_NOT_JOINED, join(c, "another one", SEAL_RESEAL));
  ASSERT_EQ(0, join(a, "another one", SEAL_RESEAL));
  ASSERT_GT(oru_put(a.h(), "k", "after the change"), 0);

  log.clear();
  EXPECT_EQ(FOLD_NEEDS_KEY, pass(b)) << "b's key no longer matches the seal";
  EXPECT_NE(std::string::npos, log.text().find("changed on another device")) << log.text();
  EXPECT_EQ(FOLD_OK, pass(a)) << "b's old bundle is left, not a failure";
  EXPECT_EQ(FOLD_SEAL_WRONG, join(b));
  ASSERT_EQ(0, join(b, "another one"));
  EXPECT_EQ(FOLD_OK, pass(b));
  EXPECT_EQ(1u, b.ids("k").size());
}

TEST_F(SealTest, ALostOrDamagedSealFileIsPutBackByAJoinedDevice) {
  ASSERT_EQ(0, join(a));
  const std::string seal = folder.file("oru-folder-seal");
  const std::string original = read_file(seal);
  for (const std::string &damage : {std::string(), original.substr(0, 30)}) {
    if (damage.empty())
      ASSERT_EQ(0, remove(seal.c_str()));
    else
      ASSERT_TRUE(write_file(seal, damage));
    EXPECT_EQ(FOLD_OK, pass(a));
    EXPECT_EQ(original, read_file(seal));
    EXPECT_EQ(2, version_of(a));
  }
}

TEST_F(SealTest, LeavingTheSealOnPurposeWritesPlainAgain) {
  ASSERT_EQ(0, join(a));
  ASSERT_EQ(FOLD_OK, pass(a));
  EXPECT_EQ(2, version_of(a));
  ASSERT_EQ(0, sync_folder_seal(a.h(), folder.path(), SEAL_LEAVE, nullptr, 0, nullptr));
  EXPECT_EQ(FOLD_OK, pass(a));
  EXPECT_EQ(1, version_of(a));
}

TEST_F(SealTest, AResealSealsTheOwnBundleAgainUnderTheNewKey) {
  ASSERT_EQ(0, join(a));
  ASSERT_GT(oru_put(a.h(), "k", "before the change"), 0);
  ASSERT_EQ(FOLD_OK, pass(a));
  const std::string before = read_file(own_file(a));
  ASSERT_EQ(0, join(a, "another one", SEAL_RESEAL));
  // Nothing changed in the records: the bundle must still be written again, under the new key.
  ASSERT_EQ(FOLD_OK, pass(a));
  EXPECT_TRUE(before != read_file(own_file(a))) << "still sealed under the old key";
  ASSERT_EQ(0, join(c, "another one"));
  log.clear();
  EXPECT_EQ(FOLD_OK, pass(c)) << log.text();
  EXPECT_EQ(1u, c.ids("k").size()) << log.text();
}

TEST_F(SealTest, AnOwnBundleCutShortInTheFolderIsWrittenAgain) {
  ASSERT_GT(oru_put(a.h(), "k", "a value the others need"), 0);
  ASSERT_EQ(FOLD_OK, pass(a));
  const std::string whole = read_file(own_file(a));
  // The service that carries the folder left a shorter copy with the same header.
  ASSERT_TRUE(write_file(own_file(a), whole.substr(0, whole.size() - 8)));
  ASSERT_EQ(FOLD_OK, pass(a));
  EXPECT_EQ(whole.size(), read_file(own_file(a)).size());
  EXPECT_EQ(FOLD_OK, pass(b)) << log.text();
  EXPECT_EQ(1u, b.ids("k").size());
}

TEST_F(SealTest, LeavingOneSealDoesNotCoverTheNextOne) {
  ASSERT_EQ(0, join(a));
  ASSERT_EQ(0, sync_folder_seal(a.h(), folder.path(), SEAL_LEAVE, nullptr, 0, nullptr));
  ASSERT_EQ(FOLD_OK, pass(a));
  EXPECT_EQ(1, version_of(a));
  // Another device seals the folder anew (its seal file replaced under a new passphrase).
  ASSERT_EQ(0, remove(folder.file("oru-folder-seal").c_str()));
  ASSERT_EQ(0, join(b, "a new one"));
  ASSERT_GT(oru_put(a.h(), "k", "written after the new seal"), 0);
  const std::string before = read_file(own_file(a));
  EXPECT_EQ(FOLD_NEEDS_KEY, pass(a));
  EXPECT_EQ(before, read_file(own_file(a))) << "no plain bundle into the new seal";
}

}  // namespace
