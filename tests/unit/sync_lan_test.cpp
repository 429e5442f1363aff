// The LAN exchange between two processes over 127.0.0.1: a forked child serves (or plays a
// misbehaving peer), the parent pulls. Every wait is bounded by the exchange's own time-outs.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "merge_feed_util.h"
#include "crypto/oru_crypto.h"
#include "support.h"
#include "sync/sync.h"

namespace {

using oru_test::Child;
using oru_test::file_exists;
using oru_test::FixedClock;
using oru_test::LogCapture;
using oru_test::read_file;
using oru_test::ScratchDir;
using oru_test::utc;
using oru_test::write_file;

unsigned loopback() {
  unsigned a = 0;
  EXPECT_EQ(0, plat_resolve_ipv4("127.0.0.1", &a));
  return a;
}
const char kToken[] = "0123456789abcdef0123456789abcdef";

int free_port() {
  int p = 0;
  int s = plat_tcp_listen(0, 1, 1, &p);
  EXPECT_GE(s, 0);
  plat_sock_close(s);
  return p;
}

// Connects to the child's server once it listens (it binds right after starting).
int connect_when_up(int port) {
  for (int i = 0; i < 200; i++) {
    int s = plat_tcp_connect(loopback(), port, 1000);
    if (s >= 0 && plat_sock_timeouts(s, 5000, 5000) == 0) return s;
    plat_sock_close(s);
    plat_sleep_ms(25);
  }
  return -1;
}

// Receives the challenge the server sends each connection it takes, waiting at most until the
// deadline (monotonic milliseconds).
bool challenge_by(int s, long long deadline, unsigned char ch[24]) {
  long long left = deadline - plat_monotonic_ms();
  if (left <= 0 || plat_sock_timeouts(s, 5000, static_cast<int>(left)) != 0) return false;
  return read_all(s, ch, 24) == 0;
}

// Whether the server has closed the connection, waiting at most wait_ms for it (0: only look).
bool closed_within(int s, int wait_ms) {
  unsigned char ready = 0;
  if (plat_sock_wait_readable(&s, 1, wait_ms, &ready) != 1) return false;
  char b;
  long r = plat_recv_some(s, &b, 1);
  return r == 0 || r == -1;
}

// Kills the child still running when a test gives up early, so no serve outlives its test.
struct KillUnlessWaited {
  Child &c;
  bool waited = false;
  ~KillUnlessWaited() {
    if (!waited) kill(static_cast<pid_t>(c.pid()), SIGKILL);
  }
};

// Exit codes of children: a sync result r is reported as r + 10.
int code(int r) {
  return r + 10;
}

void put_be32(unsigned char p[4], unsigned long v) {
  for (int i = 0; i < 4; i++) p[i] = (unsigned char)(v >> (24 - 8 * i));
}

// A child serving an index directory; its log goes to log_path.
int serve_child(const std::string &dir, int port, int timeout_s, int two_way,
                const std::string &log_path, int auth_ms = 0) {
  LogCapture log;
  IndexHandle h{};
  if (oru_open(&h, dir.c_str()) != 0) return 100;
  sync_set_auth_timeout_ms(auth_ms);
  int r = sync_serve(&h, port, kToken, timeout_s, two_way);
  oru_close(&h);
  write_file(log_path, log.text());
  return code(r);
}

class LanTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(a.ok() && b.ok()); }
  int pull(mf::Index &ix, int two_way, const char *token = kToken, int timeout_s = 10) {
    return sync_pull(ix.h(), "127.0.0.1", port, token, timeout_s, two_way);
  }
  ScratchDir scratch;
  std::string child_log = scratch.file("child.log");
  mf::Index a, b;  // a serves in the child, b pulls in this process
  int port = free_port();
  LogCapture log;
};

TEST_F(LanTest, TwoWayExchangeConvergesAndEndsTheServe) {
  ASSERT_GT(oru_put(a.h(), "shared server", "from the server"), 0);
  long gone = oru_put(a.h(), "shared", "deleted on the server");
  ASSERT_GT(gone, 0);
  ASSERT_EQ(0, oru_del(a.h(), gone));
  ASSERT_GT(oru_put(b.h(), "shared puller", "from the puller"), 0);
  ASSERT_GT(oru_doc_put(b.h(), "doc", "two\nlines\n", 10), 0);

  Child server([&](Child &) { return serve_child(a.dir(), port, 20, 1, child_log); });
  EXPECT_EQ(0, pull(b, 1));
  EXPECT_EQ(code(0), server.wait()) << read_file(child_log);
  EXPECT_EQ(a.view(), b.view());
  EXPECT_EQ((std::vector<std::string>{"from the puller", "from the server"}), b.under("shared"));
  EXPECT_FALSE(file_exists(a.file("synced"))) << "the marker belongs to the command-line doors";

  // One exchange per serve: nobody listens any more, and the pull gives up at its deadline.
  EXPECT_EQ(-1, pull(b, 1, kToken, 1));
}

TEST_F(LanTest, OneWayServerWithoutTimeLimitOnlyGives) {
  ASSERT_GT(oru_put(a.h(), "k", "server value"), 0);
  ASSERT_GT(oru_put(b.h(), "k", "puller value"), 0);
  // Time-out 0: the serve waits for its peer without limit.
  Child server([&](Child &) { return serve_child(a.dir(), port, 0, 0, child_log); });
  int r = pull(b, 0);
  EXPECT_EQ(0, r);
  if (r != 0) kill(static_cast<pid_t>(server.pid()), SIGKILL);  // it would wait for ever
  EXPECT_EQ(code(0), server.wait());
  EXPECT_EQ((std::vector<std::string>{"puller value", "server value"}), b.under("k"));
  EXPECT_EQ(std::vector<std::string>{"server value"}, a.under("k"));
}

TEST_F(LanTest, WrongTokenIsTurnedAwayOnceAndTheServeKeepsWaiting) {
  ASSERT_GT(oru_put(a.h(), "k", "guarded"), 0);
  Child server([&](Child &) { return serve_child(a.dir(), port, 20, 1, child_log); });
  EXPECT_EQ(-1, pull(b, 1, "ffffffffffffffffffffffffffffffff"));
  EXPECT_EQ(-1, pull(b, 1, "not even hex"));
  EXPECT_EQ("", b.view()) << "nothing arrives without the token";
  EXPECT_EQ(0, pull(b, 1));
  EXPECT_EQ(code(0), server.wait());
  std::string said = read_file(child_log);
  const std::string msg = "sync: a device answered with the wrong token; still waiting.\n";
  size_t first = said.find(msg);
  ASSERT_NE(std::string::npos, first) << said;
  EXPECT_EQ(std::string::npos, said.find(msg, first + 1)) << "one message per serve";
  EXPECT_EQ(std::vector<std::string>{"guarded"}, b.under("k"));
}

TEST_F(LanTest, SilentConnectionBeforeTheTokenDoesNotHoldTheServer) {
  ASSERT_GT(oru_put(a.h(), "k", "reached"), 0);
  Child server([&](Child &) { return serve_child(a.dir(), port, 30, 1, child_log, 200); });
  int silent = connect_when_up(port);
  ASSERT_GE(silent, 0);
  // The silent peer waits for its answer beside the real one, which gets in at once.
  EXPECT_EQ(0, pull(b, 1, kToken, 10));
  EXPECT_EQ(code(0), server.wait());
  plat_sock_close(silent);
  EXPECT_EQ(std::vector<std::string>{"reached"}, b.under("k"));
}

TEST_F(LanTest, IdleAndTricklingConnectionsDoNotDelayARealPeer) {
  ASSERT_GT(oru_put(a.h(), "k", "reached"), 0);
  // The real 5 s for each connection to answer: taken one after another, the eleven below
  // would hold the real peer for nearly a minute, far past its 20 s.
  Child server([&](Child &) { return serve_child(a.dir(), port, 40, 1, child_log); });
  KillUnlessWaited guard{server};
  const long long setup_by = plat_monotonic_ms() + 20000;
  unsigned char ch[24];
  std::vector<int> idle;
  for (int i = 0; i < 10; i++) {
    int s = connect_when_up(port);
    ASSERT_GE(s, 0);
    idle.push_back(s);
    ASSERT_TRUE(challenge_by(s, setup_by, ch)) << "connection " << i << " got no challenge";
  }
  int trickle = connect_when_up(port);
  ASSERT_GE(trickle, 0);
  ASSERT_TRUE(challenge_by(trickle, setup_by, ch));
  // A wrong answer, a byte at a time, while the real peer pulls.
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  std::thread trickler([&] {
    std::unique_lock<std::mutex> lock(m);
    for (int i = 0; i < 32 && !stop; i++) {
      if (plat_send_all(trickle, "t", 1) != 0) break;
      cv.wait_for(lock, std::chrono::milliseconds(250), [&] { return stop; });
    }
  });
  int r = pull(b, 1, kToken, 20);
  {
    std::lock_guard<std::mutex> lock(m);
    stop = true;
  }
  cv.notify_all();
  trickler.join();
  EXPECT_EQ(0, r);
  guard.waited = true;
  EXPECT_EQ(code(0), server.wait()) << read_file(child_log);
  EXPECT_EQ(std::vector<std::string>{"reached"}, b.under("k"));
  // The serve closed everyone else when it ended.
  for (int s : idle) EXPECT_TRUE(closed_within(s, 10000));
  EXPECT_TRUE(closed_within(trickle, 10000));
  for (int s : idle) plat_sock_close(s);
  plat_sock_close(trickle);
}

TEST_F(LanTest, PendingConnectionsAreCappedAndTheFirstRightAnswerIsServed) {
  ASSERT_GT(oru_put(a.h(), "k", "served"), 0);
  // A minute to answer and a one-way serve: every close below comes from the cap, a wrong
  // answer or the end of the serve, never from a connection's time running out.
  Child server([&](Child &) { return serve_child(a.dir(), port, 40, 0, child_log, 60000); });
  KillUnlessWaited guard{server};
  const long long setup_by = plat_monotonic_ms() + 20000;
  const int cap = oru_fmt::SYNC_PENDING_MAX;
  std::vector<int> c;
  std::vector<std::vector<unsigned char>> challenges;
  for (int i = 0; i <= cap; i++) {
    int s = connect_when_up(port);
    ASSERT_GE(s, 0);
    c.push_back(s);
    unsigned char ch[24];
    ASSERT_TRUE(challenge_by(s, setup_by, ch)) << "connection " << i << " got no challenge";
    challenges.emplace_back(ch, ch + 24);
  }
  EXPECT_TRUE(closed_within(c[0], 10000)) << "one past the cap pushes out the oldest";
  EXPECT_FALSE(closed_within(c[1], 0));

  // One connection starts its right answer; two others answer wrongly and are turned away
  // (one message for both); then the first finishes and is served.
  unsigned char ans[32];
  sync_auth_answer(kToken, challenges[7].data(), ans);
  ASSERT_EQ(0, write_all(c[7], ans, 10));
  unsigned char wrong[32];
  sync_auth_answer("not the token", challenges[5].data(), wrong);
  ASSERT_EQ(0, write_all(c[5], wrong, sizeof wrong));
  sync_auth_answer(kToken, challenges[5].data(), wrong);  // right, but for another challenge
  ASSERT_EQ(0, write_all(c[6], wrong, sizeof wrong));
  EXPECT_TRUE(closed_within(c[5], 10000));
  EXPECT_TRUE(closed_within(c[6], 10000));
  EXPECT_FALSE(closed_within(c[8], 0));
  ASSERT_EQ(0, write_all(c[7], ans + 10, sizeof ans - 10));

  unsigned char len[4];
  ASSERT_EQ(0, read_all(c[7], len, sizeof len));
  size_t n = (size_t)len[0] << 24 | (size_t)len[1] << 16 | (size_t)len[2] << 8 | len[3];
  ASSERT_GT(n, 0u);
  std::vector<unsigned char> bundle(n);
  ASSERT_EQ(0, read_all(c[7], bundle.data(), n));
  EXPECT_EQ(0, sync_import_sealed(b.h(), kToken, bundle.data(), n));
  EXPECT_EQ(std::vector<std::string>{"served"}, b.under("k"));
  guard.waited = true;
  EXPECT_EQ(code(0), server.wait());
  for (int i = 1; i <= cap; i++) {
    if (i != 7) {
      EXPECT_TRUE(closed_within(c[i], 10000)) << "connection " << i;
    }
  }
  std::string said = read_file(child_log);
  const std::string msg = "sync: a device answered with the wrong token; still waiting.\n";
  size_t first = said.find(msg);
  ASSERT_NE(std::string::npos, first) << said;
  EXPECT_EQ(std::string::npos, said.find(msg, first + 1)) << "one message per serve";
  for (int s : c) plat_sock_close(s);
}

TEST_F(LanTest, ServeWithoutPeerEndsAtItsDeadline) {
  EXPECT_EQ(-1, sync_serve(a.h(), port, kToken, 1, 1));
}

// An empty token is no secret: neither side starts an exchange under it, and nothing is sent.
TEST_F(LanTest, EmptyTokenIsRefusedOnBothSides) {
  int listener = plat_tcp_listen(port, 1, 0, nullptr);
  ASSERT_GE(listener, 0);
  EXPECT_EQ(-1, sync_pull(a.h(), "127.0.0.1", port, "", 1, 1));
  EXPECT_EQ(-1,
            sync_pull_url(a.h(), ("http://127.0.0.1:" + std::to_string(port)).c_str(), "", 1, 1));
  EXPECT_NE(std::string::npos, log.text().find("sync: needs <url> and --token TOKEN\n"));
  // The pulls did not even connect.
  int c = plat_tcp_accept(listener, 0);
  EXPECT_LT(c, 0);
  if (c >= 0) plat_sock_close(c);
  plat_sock_close(listener);
  EXPECT_EQ(-1, sync_serve(a.h(), port, "", 1, 1));
}

TEST_F(LanTest, PortHeldByAnotherListenerCannotBeServed) {
  int holder = plat_tcp_listen(port, 1, 0, nullptr);
  ASSERT_GE(holder, 0);
  EXPECT_EQ(-2, sync_serve(a.h(), port, kToken, 1, 1));
  EXPECT_EQ(-1, sync_serve_lan(a.h(), port, 1, 1));
  EXPECT_NE(std::string::npos, log.text().find("sync: port " + std::to_string(port) +
                                               " is in use (another host? pick another port)\n"))
      << log.text();
  plat_sock_close(holder);
}

// A puller that proves the token and takes the server's bundle, then misbehaves.
enum class Misstep { LengthZero, LengthTooLarge, TruncatedBundle, Silent, Undecryptable, BadLine };

// A correctly sealed plain bundle whose document line is damaged (its size is no number): it
// arrives whole and is refused for what it holds, which the same exchange again would not change.
std::string sealed_bad_line() {
  unsigned char key[32];
  sync_seal_key(kToken, key);
  const char plain[] =
      "\x01"
      "B|blobs/x.txt|many\nA|2026-01-01T00:00:00Z|k|v\n";
  unsigned char *box = nullptr;
  size_t n = 0;
  if (oruc_seal_key(key, plain, sizeof plain - 1, &box, &n) != 0) return "";
  std::string out(reinterpret_cast<const char *>(box), n);
  free(box);
  return out;
}

int take_servers_bundle(int s) {
  unsigned char ch[24], ans[32], len[4];
  if (read_all(s, ch, sizeof ch) != 0) return -1;
  sync_auth_answer(kToken, ch, ans);
  if (write_all(s, ans, sizeof ans) != 0 || read_all(s, len, sizeof len) != 0) return -1;
  size_t n = (size_t)len[0] << 24 | (size_t)len[1] << 16 | (size_t)len[2] << 8 | len[3];
  std::string bundle(n, '\0');
  return read_all(s, bundle.data(), n);
}

TEST_F(LanTest, ServerEndsWithOneWhenThePeersBundleIsBad) {
  const struct {
    const char *what;
    Misstep step;
    int result;  // of the serve
  } cases[] = {
      {"length 0", Misstep::LengthZero, SYNC_HALF},
      {"length past 64 MiB", Misstep::LengthTooLarge, SYNC_HALF},
      {"bundle cut short", Misstep::TruncatedBundle, SYNC_HALF},
      {"nothing sent back", Misstep::Silent, SYNC_HALF},
      {"bundle that does not open", Misstep::Undecryptable, SYNC_REFUSED},
      {"bundle refused for a bad line", Misstep::BadLine, SYNC_REFUSED},
  };
  ASSERT_GT(oru_put(a.h(), "k", "server value"), 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    int p = free_port();
    // Four seconds bound the silent case: the server's receive time-out is its window.
    Child server([&](Child &) { return serve_child(a.dir(), p, 4, 1, child_log); });
    int s = connect_when_up(p);
    ASSERT_GE(s, 0);
    ASSERT_EQ(0, take_servers_bundle(s));
    unsigned char len[4];
    switch (c.step) {
      case Misstep::LengthZero:
        put_be32(len, 0);
        EXPECT_EQ(0, write_all(s, len, 4));
        break;
      case Misstep::LengthTooLarge:
        put_be32(len, 67108865);
        EXPECT_EQ(0, write_all(s, len, 4));
        break;
      case Misstep::TruncatedBundle:
        put_be32(len, 1000);
        EXPECT_EQ(0, write_all(s, len, 4));
        EXPECT_EQ(0, write_all(s, "only some bytes", 15));
        plat_sock_close(s);
        s = -1;
        break;
      case Misstep::Silent:
        break;
      case Misstep::Undecryptable: {
        std::string junk(100, 'j');
        put_be32(len, junk.size());
        EXPECT_EQ(0, write_all(s, len, 4));
        EXPECT_EQ(0, write_all(s, junk.data(), junk.size()));
        break;
      }
      case Misstep::BadLine: {
        std::string box = sealed_bad_line();
        put_be32(len, box.size());
        EXPECT_EQ(0, write_all(s, len, 4));
        EXPECT_EQ(0, write_all(s, box.data(), box.size()));
        break;
      }
    }
    EXPECT_EQ(code(c.result), server.wait()) << read_file(child_log);
    plat_sock_close(s);
  }
  EXPECT_EQ(std::vector<std::string>{"server value"}, a.under("k"));
}

// A server that proves nothing wrong about itself (it sends a challenge and reads the answer)
// and then misbehaves. The child's exit code tells whether the puller sent anything back.
int fake_server(int port, Misstep step) {
  int ls = plat_tcp_listen(port, 1, 1, nullptr);
  if (ls < 0) return 100;
  int c = plat_tcp_accept(ls, 20000);
  if (c < 0) return 101;
  unsigned char ch[24] = {7}, ans[32], len[4];
  if (write_all(c, ch, sizeof ch) != 0 || read_all(c, ans, sizeof ans) != 0) return 102;
  switch (step) {
    case Misstep::LengthZero:
      put_be32(len, 0);
      (void)write_all(c, len, 4);
      break;
    case Misstep::LengthTooLarge:
      put_be32(len, 67108865);
      (void)write_all(c, len, 4);
      break;
    case Misstep::TruncatedBundle:
      put_be32(len, 1000);
      (void)write_all(c, len, 4);
      (void)write_all(c, "cut", 3);
      plat_sock_close(c);
      plat_sock_close(ls);
      return 0;
    case Misstep::Silent:
      break;
    case Misstep::BadLine: {
      std::string box = sealed_bad_line();
      put_be32(len, box.size());
      (void)write_all(c, len, 4);
      (void)write_all(c, box.data(), box.size());
      break;
    }
    case Misstep::Undecryptable: {
      // A correctly sealed plain bundle of a version this side cannot read.
      unsigned char key[32];
      sync_seal_key(kToken, key);
      const unsigned char newer[] = {0x02, 'x'};
      unsigned char *box = nullptr;
      size_t n = 0;
      if (oruc_seal_key(key, newer, sizeof newer, &box, &n) != 0) return 103;
      put_be32(len, n);
      (void)write_all(c, len, 4);
      (void)write_all(c, box, n);
      free(box);
      break;
    }
  }
  // The puller must close without sending anything.
  (void)plat_sock_timeouts(c, 15000, 15000);
  unsigned char any;
  int r = plat_recv_all(c, &any, 1);
  plat_sock_close(c);
  plat_sock_close(ls);
  return r != 0 ? 0 : 104;
}

TEST_F(LanTest, PullerRefusesABadServerWithoutHangingOrSendingBack) {
  const struct {
    const char *what;
    Misstep step;
    int expect;
  } cases[] = {
      {"length 0", Misstep::LengthZero, -1},
      {"length past 64 MiB", Misstep::LengthTooLarge, -1},
      {"bundle cut short", Misstep::TruncatedBundle, -1},
      {"silent after the answer", Misstep::Silent, -1},
      {"bundle from a newer version", Misstep::Undecryptable, -2},
      {"bundle refused for a bad line", Misstep::BadLine, SYNC_REFUSED},
  };
  ASSERT_GT(oru_put(b.h(), "k", "puller value"), 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    int p = free_port();
    Child server([&](Child &) { return fake_server(p, c.step); });
    EXPECT_EQ(c.expect, sync_pull(b.h(), "127.0.0.1", p, kToken, 4, 1));
    EXPECT_EQ(0, server.wait());
  }
  EXPECT_EQ(std::vector<std::string>{"puller value"}, b.under("k"));
}

TEST_F(LanTest, OutlivedDeleteIsReportedAndTheNextExchangeBringsTheRecordBack) {
  FixedClock clock(utc(2026, 5, 1, 10, 0, 0));
  long id = oru_put(a.h(), "k", "contested");
  ASSERT_GT(id, 0);
  {
    unsigned char *p = nullptr;
    size_t n = 0;
    ASSERT_EQ(0, sync_export_plain(a.h(), &p, &n));
    EXPECT_EQ(0, sync_import_plain(b.h(), p, n));
    free(p);
  }
  long bid = b.find("contested");
  ASSERT_GT(bid, 0);
  clock.set(utc(2026, 5, 1, 11, 0, 0));
  ASSERT_EQ(0, oru_del(b.h(), bid));  // the puller deletes ...
  clock.set(utc(2026, 5, 1, 12, 0, 0));
  ASSERT_EQ(0, oru_update(a.h(), id, "later"));  // ... and the server changes it afterwards

  {
    Child server([&](Child &) { return serve_child(a.dir(), port, 20, 1, child_log); });
    EXPECT_EQ(0, pull(b, 1));
    EXPECT_EQ(code(2), server.wait()) << read_file(child_log);
  }
  EXPECT_EQ(std::vector<std::string>{"contested"}, a.under("k"));
  {
    Child server([&](Child &) { return serve_child(a.dir(), port, 20, 1, child_log); });
    EXPECT_EQ(0, pull(b, 1));
    EXPECT_EQ(code(0), server.wait()) << read_file(child_log);
  }
  EXPECT_EQ(std::vector<std::string>{"contested"}, b.under("later"));
  EXPECT_EQ(a.view(), b.view());
}

// ---- the command-line doors -------------------------------------------------------------------

// Reads the child's standard output until the command line for the other device has come.
std::string read_instructions(int fd) {
  std::string out;
  char buf[512];
  while (out.find("--token ") == std::string::npos ||
         out.find('\n', out.find("--token ")) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, (size_t)n);
  }
  return out;
}

TEST_F(LanTest, ServeLanPrintsTheCommandAndPullUrlFollowsIt) {
  ASSERT_GT(oru_put(a.h(), "k", "over the door"), 0);
  int out[2];
  ASSERT_EQ(0, pipe(out));
  Child server([&](Child &) {
    close(out[0]);
    dup2(out[1], 1);
    LogCapture child_capture;
    IndexHandle h{};
    if (oru_open(&h, a.dir().c_str()) != 0) return 100;
    int r = sync_serve_lan(&h, port, 20, 1);
    oru_close(&h);
    // The outcome is a message, not part of the instructions on standard output.
    fflush(stdout);
    const std::string said = "log: " + child_capture.text();
    if (write(1, said.data(), said.size()) < 0) return 101;
    return code(r);
  });
  close(out[1]);
  std::string said = read_instructions(out[0]);
  std::string head =
      "ORU LAN sync: serving one peer for up to 20s. On the other device run:\n\n    oru --sync "
      "http://";
  ASSERT_EQ(head, said.substr(0, head.size())) << said;
  size_t tok = said.find(" --token ");
  ASSERT_NE(std::string::npos, tok);
  std::string address = said.substr(head.size(), tok - head.size());
  EXPECT_NE(std::string::npos, address.find(":" + std::to_string(port))) << address;
  std::string token = said.substr(tok + 9, 32);
  EXPECT_EQ(32u, token.size());
  EXPECT_EQ(std::string::npos, token.find_first_not_of("0123456789abcdef")) << token;

  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/ignored/path";
  std::string pulled;
  int r = -1;
  {
    LogCapture pull_log;
    testing::internal::CaptureStdout();
    r = sync_pull_url(b.h(), url.c_str(), token.c_str(), 10, 1);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    pulled = pull_log.text();
  }
  EXPECT_EQ(0, r);
  const std::string converged = "sync: converged with 127.0.0.1:" + std::to_string(port) + "\n";
  EXPECT_EQ(converged, pulled.substr(pulled.size() - std::min(pulled.size(), converged.size())))
      << pulled;
  EXPECT_EQ(code(0), server.wait());
  char rest[512];
  ssize_t n = read(out[0], rest, sizeof rest);
  close(out[0]);
  std::string tail(rest, n > 0 ? (size_t)n : 0);
  tail.erase(0, tail.find_first_not_of('\n'));
  EXPECT_EQ(0u, tail.rfind("log: ", 0)) << tail;
  EXPECT_NE(std::string::npos, tail.find("\nsync: a peer pulled and merged successfully.\n"))
      << tail;
  EXPECT_TRUE(file_exists(a.file("synced")));
  EXPECT_TRUE(file_exists(b.file("synced")));
  EXPECT_EQ(std::vector<std::string>{"over the door"}, b.under("k"));
}

TEST_F(LanTest, PullUrlReportsWhatWentWrong) {
  EXPECT_EQ(-1, sync_pull_url(b.h(), nullptr, kToken, 1, 1));
  EXPECT_EQ(-1, sync_pull_url(b.h(), "http://127.0.0.1", nullptr, 1, 1));
  EXPECT_EQ(-1, sync_pull_url(b.h(), "http://127.0.0.1:0", kToken, 1, 1));
  std::string url = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(-1, sync_pull_url(b.h(), url.c_str(), kToken, 1, 1));
  EXPECT_EQ(
      "sync: needs <url> and --token TOKEN\n"
      "sync: needs <url> and --token TOKEN\n"
      "sync: bad url 'http://127.0.0.1:0'\n"
      "sync: exchange with 127.0.0.1:" +
          std::to_string(port) + " failed (wrong token, timeout, or no server there)\n",
      log.text());
  EXPECT_FALSE(file_exists(b.file("synced")));
}

TEST(SyncUrl, HostAndPort) {
  const struct {
    const char *url;
    int rc;
    const char *host;
    int port;
  } cases[] = {
      {"http://192.168.1.20:9000/some/path", 0, "192.168.1.20", 9000},
      {"http://192.168.1.20", 0, "192.168.1.20", 8766},
      {"https://host.example:1/", 0, "host.example", 1},
      {"10.0.0.5:65535", 0, "10.0.0.5", 65535},
      {"plain-host", 0, "plain-host", 8766},
      {"http://h:0", -1, "", 0},
      {"http://h:65536", -1, "", 0},
      {"http://h:", -1, "", 0},
      {"http://h:80x", -1, "", 0},
      {"http://:8766", -1, "", 0},
      {"http://", -1, "", 0},
      {"", -1, "", 0},
      {"/path/only", -1, "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.url);
    char host[128] = "unset";
    int port = -7;
    EXPECT_EQ(c.rc, sync_parse_url(c.url, host, sizeof host, &port));
    if (c.rc == 0) {
      EXPECT_STREQ(c.host, host);
      EXPECT_EQ(c.port, port);
    }
  }
  char host[128];
  int port;
  EXPECT_EQ(-1, sync_parse_url(nullptr, host, sizeof host, &port));
  EXPECT_EQ(-1, sync_parse_url("h", nullptr, 0, &port));
  EXPECT_EQ(-1, sync_parse_url("h", host, sizeof host, nullptr));
  // A host longer than the buffer is cut to fit.
  char small[5];
  EXPECT_EQ(0, sync_parse_url("http://abcdefgh/x", small, sizeof small, &port));
  EXPECT_STREQ("abcd", small);
}

TEST(SyncSockets, WholeTransfersAndClosedPeers) {
  int port = 0;
  int ls = plat_tcp_listen(0, 1, 1, &port);
  ASSERT_GE(ls, 0);
  int c = plat_tcp_connect(loopback(), port, 2000);
  ASSERT_GE(c, 0);
  int s = plat_tcp_accept(ls, 2000);
  ASSERT_GE(s, 0);
  EXPECT_EQ(0, write_all(c, "", 0));
  EXPECT_EQ(0, read_all(s, nullptr, 0));
  EXPECT_EQ(0, write_all(c, "0123456789", 10));
  plat_sock_close(c);
  char buf[16] = {};
  EXPECT_EQ(0, read_all(s, buf, 10));
  EXPECT_STREQ("0123456789", buf);
  EXPECT_EQ(-1, read_all(s, buf, 1)) << "a closed connection ends a read";
  plat_sock_close(s);
  EXPECT_EQ(PLAT_TIMEOUT, plat_tcp_accept(ls, 10));
  plat_sock_close(ls);
}

}  // namespace
