// A canary plaintext and passphrase go through an encrypted store (inline and as a document), a
// wrong-passphrase reveal, a reveal and an export; neither appears in any file of the index or
// of home, in the log, or in the export.
#ifdef __linux__
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>

#include "feed/feed.h"
#include "locate/locate.h"
#include "crypto/oru_crypto.h"
#include "oru_embed.h"
#include "reliability_util.h"
#include "crypto/secret.h"

using namespace oru_test;
namespace fs = std::filesystem;

namespace {

constexpr char kPlain[] = "CANARY-plaintext-7f3a9c";
constexpr char kPass[] = "CANARY-passphrase-51be";

// Every regular file under root that holds needle.
std::vector<std::string> files_holding(const fs::path &root, const std::string &needle) {
  std::vector<std::string> out;
  for (const auto &e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && read_file(e.path().string()).find(needle) != std::string::npos)
      out.push_back(e.path().string());
  return out;
}

TEST(Secrets, CanaryLeavesNoTrace) {
  ScratchDir root;
  fs::path home = fs::path(root.path()) / "home";
  fs::create_directories(home);
  oru_home_override(home.string().c_str());
  std::string ix = root.file("ix");
  LogCapture log;
  std::string exported;
  {
    IndexHandle *h = oru_embed_open(ix.c_str());
    ASSERT_NE(nullptr, h);
    long id = oru_embed_store_encrypted(h, "secret", kPlain, kPass);
    ASSERT_GT(id, 0);
    // An encrypted document beside it, written under the index's blobs folder.
    char ref[4096], path[4096];
    ASSERT_EQ(0, oru_doc_blobname_ext(ix.c_str(), "oruc", ref, sizeof ref, path, sizeof path));
    ASSERT_EQ(0, secret_encrypt_to_file(kPlain, sizeof kPlain - 1, kPass, sizeof kPass - 1, path));
    ASSERT_GT(oru_embed_store(h, "secretdoc", (std::string("oruc:@") + ref).c_str()), 0);

    auto live = oru_rel::live_records(h);
    std::string value = live.at(id).at(0);
    EXPECT_EQ(nullptr, oru_embed_reveal(value.c_str(), "wrong passphrase"));
    char *shown = oru_embed_reveal(value.c_str(), kPass);
    ASSERT_NE(nullptr, shown);
    EXPECT_STREQ(kPlain, shown);
    oruc_wipe(shown, strlen(shown));
    oru_embed_free(shown);

    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    ASSERT_EQ(0, feed_export(h, mem));
    fclose(mem);
    exported.assign(buf, len);
    free(buf);
    oru_embed_close(h);
  }
  oru_home_override(nullptr);
  EXPECT_FALSE(exported.empty());
  for (const char *canary : {kPlain, kPass}) {
    SCOPED_TRACE(canary);
    EXPECT_EQ(std::vector<std::string>{}, files_holding(root.path(), canary));
    EXPECT_EQ(std::string::npos, log.text().find(canary));
    EXPECT_EQ(std::string::npos, exported.find(canary));
  }
}

#ifdef __linux__
// Once a passphrase is asked for, a signal or a crash leaves no core file that could hold it or
// the value: the process is no longer dumpable and its core size limit is 0 (and stays so).
TEST(Secrets, NoCoreFileOnceAPassphraseIsHeld) {
  int status = run_in_child([] {
    struct rlimit some = {1 << 20, RLIM_INFINITY};
    (void)setrlimit(RLIMIT_CORE, &some);
    // Dumpable to begin with (an earlier test in this process may have given that up).
    if (prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0 || prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 1)
      return 2;
    oruc_set_passphrase_source(
        [](const char *, int, char *buf, size_t size, void *) {
          snprintf(buf, size, "%s", kPass);
          return 0;
        },
        nullptr);
    char pass[64];
    if (oruc_prompt_passphrase("passphrase: ", 0, pass, sizeof pass) != ORUC_OK) return 3;
    oruc_wipe(pass, sizeof pass);
    if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) return 4;
    struct rlimit now;
    if (getrlimit(RLIMIT_CORE, &now) != 0 || now.rlim_cur != 0 || now.rlim_max != 0) return 5;
    return 0;
  });
  EXPECT_EQ(0, status);
}

#ifdef __GLIBC__
// A value to encrypt on standard input is read with read(2): the standard input stream never
// gets a buffer that could keep a copy of it.
TEST(Secrets, AValueOnStandardInputPassesThroughNoStreamBuffer) {
  ScratchDir dir;
  int status = run_in_child([&] {
    int p[2];
    if (pipe(p) != 0 || dup2(p[0], 0) < 0) return 2;
    const char value[] = "canary-on-stdin\n";
    if (write(p[1], value, sizeof value - 1) != static_cast<ssize_t>(sizeof value - 1)) return 3;
    close(p[1]);
    oruc_set_passphrase_source(
        [](const char *, int, char *buf, size_t size, void *) {
          snprintf(buf, size, "%s", kPass);
          return 0;
        },
        nullptr);
    IndexHandle h{};
    if (oru_open(&h, dir.path()) != 0) return 4;
    feed_encrypt(&h, "k", 1);
    oru_close(&h);
    return stdin->_IO_buf_base == nullptr ? 0 : 5;
  });
  EXPECT_EQ(0, status);
}
#endif

// A program that embeds the library (the desktop program among them) gets the same guard from
// every call that is handed a passphrase or a plaintext.
TEST(Secrets, EmbeddedCallsWithASecretGiveUpCoreFiles) {
  ScratchDir dir;
  const struct {
    const char *name;
    std::function<void(IndexHandle *)> call;
  } cases[] = {
      {"store encrypted",
       [](IndexHandle *h) { (void)oru_embed_store_encrypted(h, "k", "v", kPass); }},
      {"reveal", [](IndexHandle *) { free(oru_embed_reveal("oruc:AAAA", kPass)); }},
      {"set value encrypted",
       [](IndexHandle *h) { (void)oru_embed_set_value_encrypted(h, 1, "x", "y", kPass); }},
      {"save a document",
       [](IndexHandle *h) { (void)oru_embed_doc_save(h, "x", kPass, "/nonexistent/x"); }},
      {"seal a folder",
       [](IndexHandle *h) { (void)oru_embed_sync_folder_seal(h, "/nonexistent", 1, kPass); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    int status = run_in_child([&] {
      if (prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0 || prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 1)
        return 2;
      IndexHandle h{};
      if (oru_open(&h, dir.path()) != 0) return 3;
      c.call(&h);
      oru_close(&h);
      return prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 4;
    });
    EXPECT_EQ(0, status);
  }
}
#endif

}  // namespace
