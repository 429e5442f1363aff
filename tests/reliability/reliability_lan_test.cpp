// Hostile peers of the LAN exchange, on 127.0.0.1 only: a peer that fails to prove the token
// (a replayed answer, flipped bytes in the answer) or sends a bad bundle (length 0xFFFFFFFF,
// flipped bytes in a sealed bundle) changes nothing here; many idle connections and a trickling
// one do not keep the real peer out. The basic missteps (wrong token, lengths 0 and 67108865,
// cut bundles, silence, fake servers) are covered by the sync suite.

#include <memory>

#include "crypto/oru_crypto.h"
#include "reliability_util.h"
#include "sync/sync.h"

using namespace oru_test;

namespace {

const char kToken[] = "00112233445566778899aabbccddeeff";

unsigned loopback() {
  unsigned a = 0;
  EXPECT_EQ(0, plat_resolve_ipv4("127.0.0.1", &a));
  return a;
}

int free_port() {
  int p = 0;
  int s = plat_tcp_listen(0, 1, 1, &p);
  EXPECT_GE(s, 0);
  plat_sock_close(s);
  return p;
}

int connect_when_up(int port) {
  for (int i = 0; i < 200; i++) {
    int s = plat_tcp_connect(loopback(), port, 1000);
    if (s >= 0 && plat_sock_timeouts(s, 5000, 5000) == 0) return s;
    plat_sock_close(s);
    plat_sleep_ms(25);
  }
  return -1;
}

void put_be32(unsigned char p[4], unsigned long v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// Serves the index args[0] once, two ways, on port args[1] for at most args[2] seconds, each
// connection given args[3] ms to prove the token; exit code: result + 10.
ORU_TEST_HELPER(serve_once) {
  IndexHandle h{};
  if (oru_open(&h, args.at(0).c_str()) != 0) return 99;
  LogCapture quiet;
  sync_set_auth_timeout_ms(std::stoi(args.at(3)));
  int r = sync_serve(&h, std::stoi(args.at(1)), kToken, std::stoi(args.at(2)), 1);
  oru_close(&h);
  return r + 10;
}

// Pulls into the index args[0] from 127.0.0.1 port args[1]; exit code: result + 10.
ORU_TEST_HELPER(pull_once) {
  IndexHandle h{};
  if (oru_open(&h, args.at(0).c_str()) != 0) return 99;
  LogCapture quiet;
  int r = sync_pull(&h, "127.0.0.1", std::stoi(args.at(1)), kToken, 10, 1);
  oru_close(&h);
  return r + 10;
}

// A two-way server in a process of its own on the index; exit code: result + 10.
std::unique_ptr<HelperProcess> serve(const std::string &dir, int port, int timeout_s, int auth_ms) {
  return std::make_unique<HelperProcess>(
      "serve_once", std::vector<std::string>{dir, std::to_string(port), std::to_string(timeout_s),
                                             std::to_string(auth_ms)});
}

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, oru_open(&a, server_dir.path()));
    ASSERT_GT(oru_put(&a, "k", "server value"), 0);
    oru_close(&a);
    before = read_file(server_dir.file("store"));
  }
  ScratchDir server_dir;
  IndexHandle a{};
  std::string before;
};

TEST_F(Hostile, APeerThatDoesNotProveTheTokenChangesNothing) {
  enum Step { ReplayedAnswer, FlippedAnswer };
  const struct {
    const char *what;
    Step step;
  } cases[] = {{"answer replayed from an earlier challenge", ReplayedAnswer},
               {"answer with one bit flipped", FlippedAnswer}};
  unsigned char old_answer[32] = {};
  {
    unsigned char ch[24] = {1, 2, 3};
    sync_auth_answer(kToken, ch, old_answer);
  }
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    int port = free_port();
    auto server = serve(server_dir.path(), port, 2, 500);
    int s = connect_when_up(port);
    ASSERT_GE(s, 0);
    unsigned char ch[24], ans[32];
    ASSERT_EQ(0, read_all(s, ch, sizeof ch));
    if (c.step == ReplayedAnswer) {
      memcpy(ans, old_answer, sizeof ans);
    } else {
      sync_auth_answer(kToken, ch, ans);
      ans[7] ^= 0x10;
    }
    (void)write_all(s, ans, sizeof ans);
    // No bundle follows a wrong answer: the connection is closed.
    unsigned char len[4];
    EXPECT_NE(0, read_all(s, len, sizeof len));
    plat_sock_close(s);
    EXPECT_EQ(-1 + 10, server->wait());  // no peer proved the token before the deadline
    EXPECT_EQ(before, read_file(server_dir.file("store")));
  }
}

TEST_F(Hostile, ABadBundleFromAProvenPeerChangesNothing) {
  enum Step { LengthMax, FlippedBundle };
  const struct {
    const char *what;
    Step step;
  } cases[] = {{"length 0xFFFFFFFF", LengthMax},
               {"sealed bundle with a flipped byte", FlippedBundle}};
  // A real sealed bundle of another index, to flip.
  ScratchDir other;
  IndexHandle b{};
  ASSERT_EQ(0, oru_open(&b, other.path()));
  ASSERT_GT(oru_put(&b, "k", "peer value"), 0);
  unsigned char *sealed = nullptr;
  size_t sealed_len = 0;
  ASSERT_EQ(0, sync_export_sealed(&b, kToken, &sealed, &sealed_len));
  oru_close(&b);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    int port = free_port();
    auto server = serve(server_dir.path(), port, 5, 2000);
    int s = connect_when_up(port);
    ASSERT_GE(s, 0);
    unsigned char ch[24], ans[32], len[4];
    ASSERT_EQ(0, read_all(s, ch, sizeof ch));
    sync_auth_answer(kToken, ch, ans);
    ASSERT_EQ(0, write_all(s, ans, sizeof ans));
    ASSERT_EQ(0, read_all(s, len, sizeof len));
    size_t n = static_cast<size_t>(len[0]) << 24 | static_cast<size_t>(len[1]) << 16 |
               static_cast<size_t>(len[2]) << 8 | len[3];
    std::string theirs(n, '\0');
    ASSERT_EQ(0, read_all(s, theirs.data(), n));
    if (c.step == LengthMax) {
      put_be32(len, 0xFFFFFFFFul);
      (void)write_all(s, len, sizeof len);
    } else {
      std::string bad(reinterpret_cast<char *>(sealed), sealed_len);
      bad[bad.size() / 2] ^= 0x01;
      put_be32(len, bad.size());
      (void)write_all(s, len, sizeof len);
      (void)write_all(s, bad.data(), bad.size());
    }
    // Ours went out; theirs did not arrive whole (a half exchange), or arrived and was refused.
    EXPECT_EQ((c.step == LengthMax ? SYNC_HALF : SYNC_REFUSED) + 10, server->wait());
    plat_sock_close(s);
    EXPECT_EQ(before, read_file(server_dir.file("store")));
  }
  oruc_wipe(sealed, sealed_len);
  free(sealed);
}

TEST_F(Hostile, IdleAndTricklingConnectionsDoNotKeepTheRealPeerOut) {
  int port = free_port();
  // Each connection that does not answer gets 200 ms; ten idle ones and a trickling one cost
  // the real peer a couple of seconds, well inside its limit.
  auto server = serve(server_dir.path(), port, 30, 200);
  std::vector<int> idle;
  for (int i = 0; i < 10; i++) {
    int s = connect_when_up(port);
    ASSERT_GE(s, 0);
    idle.push_back(s);
  }
  int trickle = connect_when_up(port);
  ASSERT_GE(trickle, 0);
  (void)write_all(trickle, "x", 1);  // one byte of an answer, then nothing

  ScratchDir peer;
  IndexHandle p{};
  ASSERT_EQ(0, oru_open(&p, peer.path()));
  ASSERT_GT(oru_put(&p, "k", "peer value"), 0);
  EXPECT_EQ(0, sync_pull(&p, "127.0.0.1", port, kToken, 20, 1));
  EXPECT_EQ(0 + 10, server->wait());
  for (int s : idle) plat_sock_close(s);
  plat_sock_close(trickle);

  const char *keys[] = {"k"};
  std::vector<long> ids;
  EXPECT_EQ(0, oru_get(
                   &p, keys, 1, 0,
                   [](long id, void *u) {
                     static_cast<std::vector<long> *>(u)->push_back(id);
                     return 0;
                   },
                   &ids));
  EXPECT_EQ(2u, ids.size());  // the peer got the server's record
  oru_close(&p);
  IndexHandle back{};
  ASSERT_EQ(0, oru_open(&back, server_dir.path()));
  EXPECT_NE(std::string::npos, read_file(server_dir.file("store")).find("peer value"));
  oru_close(&back);
}

// A relay on 127.0.0.1 that does not know the token: it passes the server's challenge to the
// puller and the puller's answer back, so the server takes it for the peer, then hands the
// server its own bundle back instead of the puller's. The server refuses the bundle it sent
// (importing it would change nothing, and it would report an exchange that never happened).
TEST_F(Hostile, ARelayThatHandsTheServerItsOwnBundleBackIsRefused) {
  ScratchDir puller_dir;
  {
    IndexHandle b{};
    ASSERT_EQ(0, oru_open(&b, puller_dir.path()));
    ASSERT_GT(oru_put(&b, "k", "puller value"), 0);
    oru_close(&b);
  }
  int port = free_port();
  int relay_port = 0;
  int ls = plat_tcp_listen(0, 1, 1, &relay_port);
  ASSERT_GE(ls, 0);
  auto server = serve(server_dir.path(), port, 10, 5000);
  int to_server = connect_when_up(port);
  ASSERT_GE(to_server, 0);
  auto puller = std::make_unique<HelperProcess>(
      "pull_once", std::vector<std::string>{puller_dir.path(), std::to_string(relay_port)});
  int to_puller = plat_tcp_accept(ls, 10000);
  ASSERT_GE(to_puller, 0);
  ASSERT_EQ(0, plat_sock_timeouts(to_puller, 10000, 10000));
  auto pass = [](int from, int to, size_t n) {
    std::string b(n, '\0');
    if (read_all(from, b.data(), n) != 0) return std::string();
    return write_all(to, b.data(), n) == 0 ? b : std::string();
  };
  auto bundle = [](int from) {
    unsigned char len[4];
    if (read_all(from, len, sizeof len) != 0) return std::string();
    size_t n = static_cast<size_t>(len[0]) << 24 | static_cast<size_t>(len[1]) << 16 |
               static_cast<size_t>(len[2]) << 8 | len[3];
    std::string b(reinterpret_cast<char *>(len), 4);
    b.resize(4 + n);
    return read_all(from, b.data() + 4, n) == 0 ? b : std::string();
  };
  ASSERT_NE("", pass(to_server, to_puller, 24));  // the challenge
  ASSERT_NE("", pass(to_puller, to_server, 32));  // the answer: the server takes the relay
  std::string servers = bundle(to_server);
  ASSERT_NE("", servers);
  ASSERT_EQ(0, write_all(to_puller, servers.data(), servers.size()));
  std::string pullers = bundle(to_puller);
  ASSERT_NE("", pullers);
  // The server's own bundle back, in place of the puller's.
  ASSERT_EQ(0, write_all(to_server, servers.data(), servers.size()));
  EXPECT_EQ(-1 + 10, server->wait()) << "the server reported an exchange that never happened";
  EXPECT_EQ(before, read_file(server_dir.file("store")));
  EXPECT_EQ(0 + 10, puller->wait());
  plat_sock_close(to_server);
  plat_sock_close(to_puller);
  plat_sock_close(ls);
}

}  // namespace
