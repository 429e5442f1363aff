// Private by default: what ORU creates (index folders and files, documents, sealed files, the
// configuration and its folder) is the user's alone, a stricter umask still takes bits away,
// and opening an index that others can read says so once per process, with the fix.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/secret.h"
#include "locate/locate.h"
#include "oru_embed.h"
#include "platform/platform.h"
#include "support.h"

using oru_test::LogCapture;
using oru_test::read_file;
using oru_test::run_in_child;
using oru_test::ScratchDir;
using oru_test::write_file;

namespace fs = std::filesystem;

namespace {

unsigned mode_of(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000;
}

// Sets the umask while alive.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t m) : saved_(umask(m)) {}
  ~ScopedUmask() { umask(saved_); }

 private:
  mode_t saved_;
};

// Every entry under root whose mode is not 0700 (folders) or 0600 (files), as "path mode".
std::vector<std::string> not_private(const std::string &root) {
  std::vector<std::string> bad;
  for (const auto &e : fs::recursive_directory_iterator(root)) {
    unsigned want = e.is_directory() ? 0700 : 0600;
    unsigned got = mode_of(e.path().string());
    if (got != want) bad.push_back(e.path().string() + " " + std::to_string(got));
  }
  return bad;
}

// An index with a record, a document and a sealed file, made under a permissive umask.
void fill_index(const std::string &dir) {
  IndexHandle *h = oru_embed_open(dir.c_str());
  ASSERT_NE(nullptr, h);
  EXPECT_GT(oru_embed_store(h, "shop", "oat milk"), 0);
  EXPECT_GT(oru_embed_store(h, "notes", "a document\nof two lines"), 0);
  EXPECT_GT(oru_embed_store_encrypted(h, "bank", "pin 1234", "pass"), 0);
  EXPECT_EQ(0, oru_embed_compact(h, 0));
  oru_embed_close(h);
  const char pt[] = "sealed text";
  EXPECT_EQ(0, secret_encrypt_to_file(pt, sizeof pt - 1, "pass", 4,
                                      (dir + "/blobs/sealed.orus").c_str()));
}

TEST(PrivateFiles, NewIndexFoldersAre0700AndFiles0600) {
  ScratchDir d;
  ScopedUmask open_umask(022);
  std::string dir = d.file("index");
  fill_index(dir);
  EXPECT_EQ(0700u, mode_of(dir));
  EXPECT_EQ(0600u, mode_of(dir + "/store"));
  EXPECT_EQ(0600u, mode_of(dir + "/blobs/sealed.orus"));
  EXPECT_TRUE(fs::is_directory(dir + "/blobs"));
  EXPECT_EQ(std::vector<std::string>{}, not_private(dir));
}

TEST(PrivateFiles, ConfigurationFileAndFolderArePrivate) {
  ScratchDir d;
  ScopedUmask open_umask(022);
  oru_home_override(d.path());
  EXPECT_EQ(0, oru_default_set(d.file("elsewhere").c_str()));
  oru_home_override("");
  std::string home = d.file(".oru");
  EXPECT_NE("", read_file(home + "/config"));
  EXPECT_EQ(0700u, mode_of(home));
  EXPECT_EQ(0600u, mode_of(home + "/config"));
}

// The modes are asked for at creation and left to the umask: a stricter one wins.
TEST(PrivateFiles, StricterUmaskTakesMoreAway) {
  ScratchDir d;
  ScopedUmask strict(0277);
  std::string dir = d.file("sub"), file = d.file("f");
  ASSERT_EQ(0, plat_mkdir(dir.c_str()));
  FILE *f = plat_fopen(file.c_str(), "wbx");
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(0, plat_fclose(f));
  EXPECT_EQ(0500u, mode_of(dir));
  EXPECT_EQ(0400u, mode_of(file));
}

// Runs opens in a child (the warning is once per process) and returns what it logged.
std::string log_of_opens(const std::vector<std::string> &dirs, const std::string &out) {
  int rc = run_in_child([&] {
    LogCapture log;
    for (const auto &dir : dirs) {
      IndexHandle *h = oru_embed_open(dir.c_str());
      if (!h) return 1;
      oru_embed_close(h);
    }
    return write_file(out, log.text()) ? 0 : 2;
  });
  EXPECT_EQ(0, rc);
  return read_file(out);
}

std::string warning_for(const std::string &dir) {
  return "oru: warning: other users can read the index in " + dir +
         "\n     keep it private with: chmod -R go-rwx '" + dir + "'\n";
}

TEST(PrivateFiles, ReadableIndexIsWarnedAboutOncePerProcess) {
  ScratchDir d;
  std::string priv = d.file("private"), open_dir = d.file("open"), open_file = d.file("file");
  for (const auto &dir : {priv, open_dir, open_file}) fill_index(dir);
  ASSERT_EQ(0, chmod(open_dir.c_str(), 0755));                // the folder lists to everyone
  ASSERT_EQ(0, chmod((open_file + "/store").c_str(), 0644));  // one file reads to everyone

  std::string out = d.file("log");
  EXPECT_EQ("", log_of_opens({priv, priv}, out));
  EXPECT_EQ(warning_for(open_dir), log_of_opens({priv, open_dir, open_dir, open_file}, out));
  EXPECT_EQ(warning_for(open_file), log_of_opens({open_file}, out));

  // The command it gives makes the index private, and opening it is quiet again.
  ASSERT_EQ(0, system(("chmod -R go-rwx '" + open_dir + "'").c_str()));
  EXPECT_EQ("", log_of_opens({open_dir}, out));
  EXPECT_EQ(std::vector<std::string>{}, not_private(open_dir));
}

TEST(PrivateFiles, FixCommandQuotesTheFolder) {
  ScratchDir d;
  std::string dir = d.file("it's here");
  fill_index(dir);
  ASSERT_EQ(0, chmod(dir.c_str(), 0750));
  EXPECT_EQ("oru: warning: other users can read the index in " + dir +
                "\n     keep it private with: chmod -R go-rwx '" + d.path() + "/it'\\''s here'\n",
            log_of_opens({dir}, d.file("log")));
  ASSERT_EQ(0, system(("chmod -R go-rwx '" + std::string(d.path()) + "/it'\\''s here'").c_str()));
  EXPECT_EQ("", log_of_opens({dir}, d.file("log")));
}

}  // namespace
