// Secrets leave no trace in freed memory: this program replaces malloc, free, realloc, calloc and
// operator new/delete with wrappers around the C library's own allocator that, while armed,
// scan every block being released for a canary plaintext, passphrase and sync token. It then
// runs the paths that handle them (encrypted store, wrong-passphrase decrypt, a reveal on a
// terminal, the embedding reveal, sealed bundles and a LAN pull) and expects no freed block to
// have held a canary. AddressSanitizer owns the allocator, so the check is skipped under it.
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define ORU_HEAP_SCAN 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORU_HEAP_SCAN 0
#endif
#endif
#ifndef ORU_HEAP_SCAN
#define ORU_HEAP_SCAN 1
#endif

#include "engine/doc.h"
#include "feed/feed.h"
#include "locate/locate.h"
#include "engine/oru.h"
#include "crypto/oru_crypto.h"
#include "oru_embed.h"
#include "platform/platform.h"
#include "platform/platform_secure.h"
#include "pty_support.h"
#include "crypto/secret.h"
#include "store/store.h"
#include "support.h"
#include "sync/sync.h"

namespace {

constexpr char kPlain[] = "CANARY-heap-plaintext-c41d";
constexpr char kPass[] = "CANARY-heap-passphrase-9e07";
constexpr char kToken[] = "ca0a2ca0a2ca0a2c0ffee0ca0a2beef1";
const char *const kCanaries[] = {kPlain, kPass, kToken};
constexpr int kNumCanaries = 3;

std::atomic<bool> g_armed{false};
std::atomic<long> g_found[kNumCanaries];
std::atomic<long> g_scanned{0};
// Blocks the test itself releases (the terminal's transcript, typed input) are not counted.
thread_local int g_exempt = 0;

}  // namespace

#if ORU_HEAP_SCAN
extern "C" {
void *__libc_malloc(size_t);
void __libc_free(void *);
void *__libc_calloc(size_t, size_t);
void *__libc_memalign(size_t, size_t);
}

// Kept out of line so a debugger can stop here and show who released the block.
extern "C" __attribute__((noinline)) void heap_canary_found(int which, const void *block,
                                                            size_t size) {
  (void)block;
  (void)size;
  g_found[which].fetch_add(1, std::memory_order_relaxed);
  asm volatile("" ::: "memory");
}

namespace {

void scan_block(void *p) {
  if (!p || !g_armed.load(std::memory_order_relaxed) || g_exempt) return;
  size_t n = malloc_usable_size(p);
  g_scanned.fetch_add(1, std::memory_order_relaxed);
  for (int i = 0; i < kNumCanaries; i++)
    if (memmem(p, n, kCanaries[i], strlen(kCanaries[i]))) heap_canary_found(i, p, n);
}

void release(void *p) {
  scan_block(p);
  __libc_free(p);
}

}  // namespace

extern "C" {
void *malloc(size_t n) {
  return __libc_malloc(n);
}
void free(void *p) {
  release(p);
}
void *calloc(size_t k, size_t n) {
  return __libc_calloc(k, n);
}
// Always a fresh block: the old one is released (and scanned) like any other, since a secret
// that a grown buffer leaves behind is as much a leak as one freed unwiped.
void *realloc(void *p, size_t n) {
  if (!p) return __libc_malloc(n);
  if (n == 0) {
    release(p);
    return nullptr;
  }
  void *q = __libc_malloc(n);
  if (!q) return nullptr;
  size_t old = malloc_usable_size(p);
  memcpy(q, p, old < n ? old : n);
  release(p);
  return q;
}
}

namespace {
void *new_block(size_t n) {
  void *p = __libc_malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void *new_aligned(size_t n, std::align_val_t a) {
  void *p = __libc_memalign(static_cast<size_t>(a), n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

void *operator new(size_t n) {
  return new_block(n);
}
void *operator new[](size_t n) {
  return new_block(n);
}
void *operator new(size_t n, const std::nothrow_t &) noexcept {
  return __libc_malloc(n ? n : 1);
}
void *operator new[](size_t n, const std::nothrow_t &) noexcept {
  return __libc_malloc(n ? n : 1);
}
void *operator new(size_t n, std::align_val_t a) {
  return new_aligned(n, a);
}
void *operator new[](size_t n, std::align_val_t a) {
  return new_aligned(n, a);
}
void operator delete(void *p) noexcept {
  release(p);
}
void operator delete[](void *p) noexcept {
  release(p);
}
void operator delete(void *p, size_t) noexcept {
  release(p);
}
void operator delete[](void *p, size_t) noexcept {
  release(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
  release(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
  release(p);
}
void operator delete(void *p, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void *p, std::align_val_t) noexcept {
  release(p);
}
void operator delete(void *p, size_t, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void *p, size_t, std::align_val_t) noexcept {
  release(p);
}
#endif  // ORU_HEAP_SCAN

namespace {

using oru_test::Child;
using oru_test::LogCapture;
using oru_test::Pty;
using oru_test::ScopedEnv;
using oru_test::ScratchDir;

struct Exempt {
  Exempt() { g_exempt++; }
  ~Exempt() { g_exempt--; }
};

// Arms the scan for one step and reports, per canary, how many freed blocks held it.
struct Armed {
  Armed() {
    for (auto &f : g_found) f.store(0);
    start = g_scanned.load();
    g_armed.store(true);
  }
  ~Armed() { g_armed.store(false); }
  void expect_clean(const char *step) {
    g_armed.store(false);
    ::testing::Test::RecordProperty(std::string("freed blocks scanned: ") + step,
                                    std::to_string(g_scanned.load() - start));
    for (int i = 0; i < kNumCanaries; i++)
      EXPECT_EQ(0, g_found[i].load()) << step << ": freed blocks held canary #" << i;
  }
  long start = 0;
};

class HeapCanary : public ::testing::Test {
 protected:
  void SetUp() override {
#if !ORU_HEAP_SCAN
    GTEST_SKIP() << "AddressSanitizer owns the allocator";
#endif
    oru_home_override(scratch.file("home").c_str());
    h = oru_embed_open(scratch.file("ix").c_str());
    ASSERT_NE(nullptr, h);
  }
  void TearDown() override {
    if (h) oru_embed_close(h);
    oru_home_override(nullptr);
  }
  // The stored text form of record id.
  std::string value_of(long id) {
    std::string v;
    (void)oru_record(
        h, id,
        [](long, const char *val, void *u) {
          *static_cast<std::string *>(u) = val;
          return 0;
        },
        &v);
    return v;
  }
  ScratchDir scratch;
  IndexHandle *h = nullptr;
  LogCapture log;
};

TEST_F(HeapCanary, TheScanSeesAnUnwipedBlock) {
  Armed armed;
  char *p = static_cast<char *>(malloc(64));
  ASSERT_NE(nullptr, p);
  memcpy(p, kPlain, sizeof kPlain);
  free(p);
  std::string *s = new std::string(kPass);  // longer than the short-string buffer
  delete s;
  char *q = static_cast<char *>(malloc(sizeof kToken));
  memcpy(q, kToken, sizeof kToken);
  q = static_cast<char *>(realloc(q, 4096));  // the block left behind counts too
  oruc_wipe(q, 4096);
  free(q);
  g_armed.store(false);
  EXPECT_EQ(1, g_found[0].load());
  EXPECT_EQ(1, g_found[1].load());
  EXPECT_EQ(1, g_found[2].load());
}

TEST_F(HeapCanary, EncryptedStoreAndDecrypts) {
  Armed armed;
  long id = oru_embed_store_encrypted(h, "secret", kPlain, kPass);
  ASSERT_GT(id, 0);
  char ref[4096], path[4096];
  ASSERT_EQ(0, oru_doc_blobname_ext(h->path, "oruc", ref, sizeof ref, path, sizeof path));
  ASSERT_EQ(0, secret_encrypt_to_file(kPlain, sizeof kPlain - 1, kPass, sizeof kPass - 1, path));
  std::string value = value_of(id);
  ASSERT_EQ(1, secret_is_marked(value.c_str()));

  EXPECT_EQ(nullptr, oru_embed_reveal(value.c_str(), "wrong passphrase"));
  char out[256];
  EXPECT_EQ(-1, secret_decrypt(value.c_str(), "wrong", 5, out, sizeof out));
  int n = secret_decrypt(value.c_str(), kPass, sizeof kPass - 1, out, sizeof out);
  EXPECT_TRUE(n == int(sizeof kPlain - 1) && memcmp(out, kPlain, n) == 0);
  oruc_wipe(out, sizeof out);

  char *shown = oru_embed_reveal(value.c_str(), kPass);
  ASSERT_NE(nullptr, shown);
  EXPECT_EQ(0, strcmp(shown, kPlain));
  oru_embed_free(shown);  // frees without the caller wiping first
  armed.expect_clean("store and decrypt");
  EXPECT_GT(g_scanned.load(), 0);
}

// A plaintext with a NUL byte: the text handed out ends there, and what followed it in the
// plaintext is in no block that oru_embed_free gives back.
TEST_F(HeapCanary, RevealOfAPlaintextWithANulByte) {
  Armed armed;
  std::string plain = std::string("x") + '\0' + kPlain;
  char value[2048];
  ASSERT_GT(
      secret_encrypt(plain.data(), plain.size(), kPass, sizeof kPass - 1, value, sizeof value), 0);
  char *shown = oru_embed_reveal(value, kPass);
  ASSERT_NE(nullptr, shown);
  EXPECT_STREQ("x", shown);
  oru_embed_free(shown);
  armed.expect_clean("reveal with a NUL byte");
}

// Reveals on a pseudo-terminal, inline and as a document: the passphrase is typed (right, then
// wrong), the plaintext shown; then a new passphrase is entered twice at the prompt.
TEST_F(HeapCanary, RevealOnTheTerminal) {
  long id = oru_embed_store_encrypted(h, "secret", kPlain, kPass);
  ASSERT_GT(id, 0);
  char ref[4096], path[4096];
  ASSERT_EQ(0, oru_doc_blobname_ext(h->path, "oruc", ref, sizeof ref, path, sizeof path));
  ASSERT_EQ(0, secret_encrypt_to_file(kPlain, sizeof kPlain - 1, kPass, sizeof kPass - 1, path));
  const std::string values[] = {value_of(id), std::string("oruc:@") + ref};
  Pty pty;
  ScopedEnv tty("ORU_TTY", pty.slave_path());
  const std::string typed = std::string(kPass) + "\n";
  const std::string wrong = "not it\n";
  Armed armed;
  long before = g_scanned.load();
  for (const std::string &value : values) {
    for (const std::string *input : {&typed, &wrong}) {
      int rc = 99;
      std::thread th([&] { rc = secret_reveal(id, value.c_str(), h->path); });
      bool prompted;
      {
        Exempt e;
        prompted = pty.wait_for("passphrase: ");
        if (prompted) pty.type(*input);
      }
      th.join();
      EXPECT_TRUE(prompted);
      EXPECT_EQ(input == &typed ? 0 : -1, rc);
    }
  }
  {
    int rc = 99;
    char buf[128];
    std::thread th([&] { rc = secret_prompt("new passphrase: ", 1, buf, sizeof buf); });
    {
      Exempt e;
      if (pty.wait_for("new passphrase: ")) pty.type(typed);
      if (pty.wait_for(": ")) pty.type(typed);
    }
    th.join();
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0, strcmp(buf, kPass));
    oruc_wipe(buf, sizeof buf);
  }
  EXPECT_GT(g_scanned.load(), before);
  armed.expect_clean("reveal");
  Exempt e;
  const std::string shown = std::to_string(id) + " = " + kPlain + "\r\n";
  const std::string &seen = pty.drain();
  size_t first = seen.find(shown);
  EXPECT_NE(std::string::npos, first);
  EXPECT_NE(std::string::npos, seen.find(shown, first + 1)) << "the document is shown too";
}

// The memory streams that carry bundles' plaintext wipe their stdio buffer on close and every
// data block they outgrow.
TEST_F(HeapCanary, MemoryStreamsLeaveNothingBehind) {
  static char filler[100000];
  memset(filler, '.', sizeof filler);
  Armed armed;
  for (int take = 0; take < 2; take++) {
    PlatMemStream m;
    ASSERT_EQ(0, plat_memstream_write(&m));
    fputs(kPlain, m.file);
    for (int i = 0; i < 3; i++) fwrite(filler, 1, sizeof filler, m.file);  // grows the data
    fputs(kPlain, m.file);
    unsigned char *out = nullptr;
    size_t len = 0;
    ASSERT_EQ(0, plat_memstream_close(&m, take ? &out : nullptr, take ? &len : nullptr));
    if (take) {
      EXPECT_EQ(3 * sizeof filler + 2 * strlen(kPlain), len);
      oruc_wipe(out, len);
      free(out);
    }
  }
  PlatMemStream r;
  ASSERT_EQ(0, plat_memstream_read(&r, kPlain, strlen(kPlain)));
  char got[64] = {};
  EXPECT_NE(nullptr, fgets(got, sizeof got, r.file));
  EXPECT_EQ(0, strcmp(got, kPlain));
  oruc_wipe(got, sizeof got);
  EXPECT_EQ(0, plat_memstream_close(&r, nullptr, nullptr));

  FILE *t = plat_secret_tmpfile();
  ASSERT_NE(nullptr, t);
  fputs(kPlain, t);
  for (int i = 0; i < 3; i++) fwrite(filler, 1, sizeof filler, t);
  rewind(t);
  EXPECT_NE(nullptr, fgets(got, sizeof got, t));
  oruc_wipe(got, sizeof got);
  EXPECT_EQ(0, fclose(t));
  armed.expect_clean("memory streams");
}

// Standard input reads these bytes (through a pipe) while alive.
class StdinFrom {
 public:
  explicit StdinFrom(const char *bytes) {
    int fds[2];
    if (pipe(fds) != 0) return;
    ssize_t w = write(fds[1], bytes, strlen(bytes));
    (void)w;
    close(fds[1]);
    saved_ = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    clearerr(stdin);
  }
  ~StdinFrom() {
    if (saved_ < 0) return;
    dup2(saved_, 0);
    close(saved_);
    clearerr(stdin);
  }

 private:
  int saved_ = -1;
};

// The command line's encrypted puts: the value typed at the terminal or piped in, and a piped
// document; the passphrase is typed twice each time.
TEST_F(HeapCanary, EncryptedPutsFromTheTerminalAndStandardInput) {
  Pty pty;
  ScopedEnv tty("ORU_TTY", pty.slave_path());
  const std::string value_line = std::string(kPlain) + "\n";
  const std::string pass_line = std::string(kPass) + "\n";
  static const char kPiped[] = "CANARY-heap-plaintext-c41d\n";
  static_assert(sizeof kPiped == sizeof kPlain + 1);
  enum Kind { Typed, Piped, Document };
  Armed armed;
  long before = g_scanned.load();
  for (Kind kind : {Typed, Piped, Document}) {
    StdinFrom in(kPiped);
    std::thread th([&] {
      if (kind == Document)
        feed_encrypt_doc(h, "doc");
      else
        feed_encrypt(h, "secret", kind == Piped);
    });
    {
      Exempt e;
      if (kind == Typed && pty.wait_for("secret value: ")) pty.type(value_line);
      for (int i = 0; i < 2; i++)
        if (pty.wait_for(": ")) pty.type(pass_line);
    }
    th.join();
  }
  fflush(stdout);
  EXPECT_GT(g_scanned.load(), before);
  armed.expect_clean("encrypted puts");
  for (long id = 1; id <= 3; id++) EXPECT_EQ(1, secret_is_marked(value_of(id).c_str())) << id;
  Exempt e;
  pty.drain();
}

// Serves the index in a child; exits 10 + the serve's result, or 60 when a freed block of the
// child held a canary.
int serve_child(const std::string &dir, int port) {
  IndexHandle sh{};
  if (oru_open(&sh, dir.c_str()) != 0) return 100;
  for (auto &f : g_found) f.store(0);
  g_armed.store(true);
  int r = sync_serve(&sh, port, kToken, 20, 1);
  oru_close(&sh);
  g_armed.store(false);
  for (auto &f : g_found)
    if (f.load()) return 60;
  return r + 10;
}

TEST_F(HeapCanary, SealedBundlesAndLanPull) {
  long id = oru_embed_store_encrypted(h, "secret", kPlain, kPass);
  ASSERT_GT(id, 0);
  ASSERT_GT(oru_put(h, "plain", "a plain record beside it"), 0);
  IndexHandle peer{};
  ASSERT_EQ(0, oru_open(&peer, scratch.file("peer").c_str()));
  {
    Armed armed;
    unsigned char *b = nullptr;
    size_t n = 0;
    ASSERT_EQ(0, sync_export_sealed(h, kToken, &b, &n));
    EXPECT_EQ(0, sync_import_sealed(&peer, kToken, b, n));
    EXPECT_EQ(-1, sync_import_sealed(&peer, "ffffffffffffffffffffffffffffffff", b, n));
    oruc_wipe(b, n);
    free(b);
    armed.expect_clean("sealed bundles");
  }
  oru_close(&peer);

  int port = 0;
  int s = plat_tcp_listen(0, 1, 1, &port);
  ASSERT_GE(s, 0);
  plat_sock_close(s);
  std::string served = scratch.file("peer");
  ASSERT_GT(oru_put(h, "more", "pulled back"), 0);
  Child server([&](Child &) { return serve_child(served, port); });
  int r;
  {
    Armed armed;
    r = sync_pull(h, "127.0.0.1", port, kToken, 10, 1);
    armed.expect_clean("LAN pull");
  }
  EXPECT_EQ(0, r);
  if (r != 0) kill(static_cast<pid_t>(server.pid()), SIGKILL);
  EXPECT_EQ(10, server.wait()) << "60: a freed block of the serving side held a canary";
}

}  // namespace
