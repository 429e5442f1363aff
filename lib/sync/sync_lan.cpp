// The one-peer exchange over the local network: a challenge proves the token, then sealed
// bundles travel behind 4-byte big-endian lengths.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/format.h"
#include "platform/log.h"
#include "crypto/oru_crypto.h"
#include "platform/platform.h"
#include "feed/exchange.h"
#include "store/store.h"
#include "sync/sync.h"

using namespace oru_fmt;

namespace {

int g_auth_timeout_ms = SYNC_AUTH_TIMEOUT_MS;

// Seconds of a time-out as milliseconds that fit an int (about 24 days at most).
constexpr int kMaxTimeoutS = 2000000;

int clamp_timeout(int s) {
  if (s < 0) return 0;
  return s > kMaxTimeoutS ? kMaxTimeoutS : s;
}

void put_be32(unsigned char p[4], size_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

unsigned long get_be32(const unsigned char p[4]) {
  return (static_cast<unsigned long>(p[0]) << 24) | (static_cast<unsigned long>(p[1]) << 16) |
         (static_cast<unsigned long>(p[2]) << 8) | p[3];
}

void wipe_free(unsigned char *p, size_t n) {
  if (!p) return;
  oruc_wipe(p, n);
  free(p);
}

// A connection that was sent its challenge and has not yet delivered its whole answer.
struct Pending {
  int fd = -1;
  long long deadline = 0;  // monotonic milliseconds by which the answer must be complete
  size_t got = 0;
  unsigned char challenge[SYNC_CHALLENGE_LEN];
  unsigned char answer[SYNC_ANSWER_LEN];
};

// The connections before authentication, oldest first. Each has its own challenge and its own
// deadline, and all are watched at once, so idle or slow ones cost a real peer nothing.
class PendingSet {
 public:
  ~PendingSet() { clear(); }
  void clear() {
    for (int i = 0; i < n_; i++) forget(p_[i], true);
    n_ = 0;
  }
  int size() const { return n_; }
  Pending &at(int i) { return p_[i]; }
  // Takes a freshly accepted connection; at the cap the oldest one is closed to make room.
  Pending &add(int fd, long long deadline) {
    if (n_ == SYNC_PENDING_MAX) drop(0);
    Pending &q = p_[n_++];
    q.fd = fd;
    q.deadline = deadline;
    q.got = 0;
    return q;
  }
  // Closes connection i (or, with close false, hands its socket to the caller).
  void drop(int i, bool close = true) {
    forget(p_[i], close);
    for (int j = i; j + 1 < n_; j++) p_[j] = p_[j + 1];
    n_--;
    forget(p_[n_], false);
  }
  // Closes every connection whose time is up; returns the time until the next one's runs out
  // (milliseconds, -1 when none is pending).
  long long expire(long long now) {
    long long next = -1;
    for (int i = n_ - 1; i >= 0; i--) {
      if (p_[i].deadline <= now) {
        drop(i);
      } else if (next < 0 || p_[i].deadline - now < next) {
        next = p_[i].deadline - now;
      }
    }
    return next;
  }

 private:
  static void forget(Pending &q, bool close) {
    if (close) plat_sock_close(q.fd);
    q.fd = -1;
    q.got = 0;
    oruc_wipe(q.challenge, sizeof q.challenge);
    oruc_wipe(q.answer, sizeof q.answer);
  }
  Pending p_[SYNC_PENDING_MAX];
  int n_ = 0;
};

// The sealed bundles this process sent (their length and content hash). A sealed bundle is
// unique (its nonce is random), so one that arrives equal to one of them is this device's own,
// passed back by something in between that does not know the token (a relay that handed the
// challenge through): importing it would change nothing while both sides report success.
struct SentBundles {
  struct One {
    size_t len;
    uint64_t hash;
  };
  One sent[16];
  size_t n = 0;
  static uint64_t hash_of(const unsigned char *b, size_t len) {
    return content_hash_update(CONTENT_HASH_BASIS, b, len);
  }
  void note(const unsigned char *b, size_t len) {
    sent[n % 16] = One{len, hash_of(b, len)};
    n++;
  }
  bool ours(const unsigned char *b, size_t len) const {
    uint64_t hash = hash_of(b, len);
    for (size_t i = 0; i < n && i < 16; i++)
      if (sent[i].len == len && sent[i].hash == hash) return true;
    return false;
  }
};
SentBundles g_sent;

// Sends one sealed bundle behind its length. 0 or -1.
int send_bundle(int s, const unsigned char *b, size_t n) {
  g_sent.note(b, n);
  unsigned char len[4];
  put_be32(len, n);
  return write_all(s, len, sizeof len) == 0 && write_all(s, b, n) == 0 ? 0 : -1;
}

// A received bundle that is one this process sent is refused with a message. true: refused.
bool reflected(const unsigned char *b, size_t n) {
  if (!g_sent.ours(b, n)) return false;
  log_write(MSG_SYNC_REFLECTED);
  return true;
}

// Receives one length-prefixed bundle of 1..67108864 bytes into a new buffer. 0 or -1.
int recv_bundle(int s, unsigned char **out, size_t *n) {
  unsigned char len[4];
  if (read_all(s, len, sizeof len) != 0) return -1;
  unsigned long m = get_be32(len);
  if (m < 1 || m > SYNC_BUNDLE_CAP) return -1;
  unsigned char *b = static_cast<unsigned char *>(malloc(m));
  if (!b) return -1;
  if (read_all(s, b, m) != 0) {
    wipe_free(b, m);
    return -1;
  }
  *out = b;
  *n = m;
  return 0;
}

// Makes this index's sealed bundle; one the peer would refuse for its size is not made.
int make_bundle(IndexHandle *h, const char *token, unsigned char **out, size_t *n) {
  if (sync_export_sealed(h, token, out, n) != 0) return -1;
  if (*n == 0 || *n > SYNC_BUNDLE_CAP) {
    wipe_free(*out, *n);
    *out = nullptr;
    return -1;
  }
  return 0;
}

}  // namespace

int sync_lan_receive(IndexHandle *h, int s, const char *token, const char *peer, int *got) {
  if (got) *got = SYNC_GOT_NOTHING;
  unsigned char *theirs = nullptr;
  size_t theirs_len = 0;
  if (!h || !token || recv_bundle(s, &theirs, &theirs_len) != 0) return -1;
  if (peer) exchange_set_peer(peer);
  int r = -1;
  if (reflected(theirs, theirs_len)) {
    if (got) *got = SYNC_GOT_OWN;
  } else {
    if (got) *got = SYNC_GOT_BUNDLE;
    r = sync_import_sealed(h, token, theirs, theirs_len);
  }
  wipe_free(theirs, theirs_len);
  return r;
}

namespace {

// The exchange with an authenticated peer, server side: SYNC_OK, SYNC_HALF or SYNC_FAIL as
// sync_serve.
int serve_peer(IndexHandle *h, int c, const char *token, int io_ms, int two_way) {
  if (plat_sock_timeouts(c, io_ms, io_ms) != 0) return -1;
  unsigned char *mine = nullptr;
  size_t mine_len = 0;
  if (make_bundle(h, token, &mine, &mine_len) != 0) return -1;
  int sent = send_bundle(c, mine, mine_len);
  wipe_free(mine, mine_len);
  if (sent != 0) return -1;
  if (!two_way) return 0;
  int got = SYNC_GOT_NOTHING;
  int r = sync_lan_receive(h, c, token, "a device on the network", &got);
  if (got == SYNC_GOT_OWN) return -1;
  if (r == SYNC_OK) return SYNC_OK;
  return got == SYNC_GOT_BUNDLE && r != SYNC_UNREADABLE ? SYNC_REFUSED : SYNC_HALF;
}

}  // namespace

void sync_set_auth_timeout_ms(int ms) {
  g_auth_timeout_ms = ms > 0 ? ms : SYNC_AUTH_TIMEOUT_MS;
}

int sync_parse_url(const char *url, char *host, size_t size, int *port) {
  if (!url || !host || size == 0 || !port) return -1;
  *port = SYNC_DEFAULT_PORT;
  const char *p = url;
  if (strncmp(p, SYNC_URL_HTTP, strlen(SYNC_URL_HTTP)) == 0)
    p += strlen(SYNC_URL_HTTP);
  else if (strncmp(p, SYNC_URL_HTTPS, strlen(SYNC_URL_HTTPS)) == 0)
    p += strlen(SYNC_URL_HTTPS);
  size_t n = strcspn(p, "/");
  if (n > size - 1) n = size - 1;
  memcpy(host, p, n);
  host[n] = '\0';
  char *colon = strrchr(host, ':');
  if (colon) {
    const char *d = colon + 1;
    long v = 0;
    if (!*d) return -1;
    for (; *d; d++) {
      if (*d < '0' || *d > '9') return -1;
      v = v * 10 + (*d - '0');
      if (v > 65535) return -1;
    }
    if (v < 1) return -1;
    *port = static_cast<int>(v);
    *colon = '\0';
  }
  return host[0] ? 0 : -1;
}

namespace {

// Set by sync_serve_cancel from another thread; a serve that sees it stops waiting.
std::atomic<bool> g_serve_cancel{false};
constexpr long long kCancelPollMs = 200;  // how often a waiting serve looks at it

int serve_once(IndexHandle *h, int port, const char *token, int timeout_s, int two_way) {
  // Under an empty token anyone could prove it, and the bundle's seal would open for anyone.
  if (!h || !token || !token[0]) return SYNC_FAIL;
  (void)oru_net_init();
  // A backlog as deep as the pending set, so that a burst of connections does not push a real
  // peer's connection attempt into the system's retry delay.
  int ls = plat_tcp_listen(port, SYNC_PENDING_MAX, 0, nullptr);
  if (ls == PLAT_PORT_IN_USE) return SYNC_PORT_IN_USE;
  if (ls < 0) return SYNC_FAIL;

  long survived = h->survived;
  int t = clamp_timeout(timeout_s);
  long long deadline = plat_monotonic_ms() + static_cast<long long>(t) * 1000;
  unsigned char expect[SYNC_ANSWER_LEN];
  PendingSet pending;
  int fds[1 + SYNC_PENDING_MAX];
  unsigned char ready[1 + SYNC_PENDING_MAX];
  bool warned = false;
  int peer = -1;
  int result = SYNC_FAIL;  // also when cancelled or out of time before a peer came
  for (;;) {
    long long now = plat_monotonic_ms();
    if (t > 0 && now >= deadline) break;
    if (peer < 0 && g_serve_cancel.load()) break;
    // Wait for the listener or any pending connection, at most until the window ends or
    // the first pending connection's time runs out (and a while, to see a cancel).
    long long wait = pending.expire(now);
    if (t > 0 && (wait < 0 || deadline - now < wait)) wait = deadline - now;
    if (wait < 0 || wait > kCancelPollMs) wait = kCancelPollMs;
    int n = pending.size();
    fds[0] = ls;
    for (int i = 0; i < n; i++) fds[1 + i] = pending.at(i).fd;
    int r = plat_sock_wait_readable(fds, 1 + n, static_cast<int>(wait), ready);
    if (r < 0) break;
    if (r == 0) continue;

    bool failed = false;
    // From the newest down, so that dropping one does not move those still to be looked at.
    for (int i = n - 1; i >= 0 && peer < 0; i--) {
      if (!ready[1 + i]) continue;
      Pending &q = pending.at(i);
      long k = plat_recv_some(q.fd, q.answer + q.got, sizeof q.answer - q.got);
      if (k == PLAT_TIMEOUT) continue;
      if (k <= 0) {
        pending.drop(i);
        continue;
      }
      q.got += static_cast<size_t>(k);
      if (q.got < sizeof q.answer) continue;
      sync_auth_answer(token, q.challenge, expect);
      bool ok = oruc_verify(expect, q.answer);
      oruc_wipe(expect, sizeof expect);
      if (ok) {
        peer = q.fd;
        pending.drop(i, false);
      } else {
        if (!warned) log_write(MSG_SYNC_WRONG_TOKEN);
        warned = true;
        pending.drop(i);
      }
    }
    if (peer >= 0) break;

    if (ready[0]) {
      int c = plat_tcp_accept(ls, 0);
      if (c == PLAT_TIMEOUT) continue;  // the connection went away before it was taken
      if (c < 0) break;
      // Until it proves the token a connection gets only a short while (or what is left of
      // the window), so that one that never answers cannot keep a real peer out.
      long long auth_ms = g_auth_timeout_ms;
      now = plat_monotonic_ms();
      long long left = deadline - now;
      if (t > 0 && left < auth_ms) auth_ms = left > 1 ? left : 1;
      if (plat_sock_timeouts(c, static_cast<int>(auth_ms), static_cast<int>(auth_ms)) != 0) {
        plat_sock_close(c);
        continue;
      }
      Pending &q = pending.add(c, now + auth_ms);
      if (oruc_random(q.challenge, sizeof q.challenge) != 0) {
        failed = true;
      } else if (write_all(c, q.challenge, sizeof q.challenge) != 0) {
        pending.drop(pending.size() - 1);
      }
    }
    if (failed) break;
  }
  oruc_wipe(expect, sizeof expect);
  // One peer per serve: nobody else is taken or kept waiting once it is found.
  pending.clear();
  plat_sock_close(ls);
  if (peer >= 0) {
    result = serve_peer(h, peer, token, t * 1000, two_way);
    plat_sock_close(peer);
  }
  if (result == SYNC_OK && h->survived != survived) return SYNC_KEPT_LOCAL;
  return result;
}
}  // namespace

void sync_serve_cancel() {
  g_serve_cancel.store(true);
}

int sync_serve(IndexHandle *h, int port, const char *token, int timeout_s, int two_way) {
  // One exchange, however many bundles it applies (a caller may run a wider one).
  exchange_begin(false);
  int r = serve_once(h, port, token, timeout_s, two_way);
  exchange_end(h);
  // A cancel that came while this serve was starting has been seen; it does not outlive it.
  g_serve_cancel.store(false);
  return r;
}

namespace {
int pull_once(IndexHandle *h, const char *host, int port, const char *token, int timeout_s,
              int two_way) {
  // Under an empty token the records sent back would travel under a seal anyone opens.
  if (!h || !host || !token || !token[0]) return -1;
  (void)oru_net_init();
  unsigned addr = 0;
  if (plat_resolve_ipv4(host, &addr) != 0) return -1;
  int t = timeout_s > 0 ? clamp_timeout(timeout_s) : SYNC_PULL_DEFAULT_S;
  long long deadline = plat_monotonic_ms() + static_cast<long long>(t) * 1000;
  int s = -1;
  for (int attempt = 0; attempt < SYNC_PULL_ATTEMPTS && s < 0; attempt++) {
    long long left = deadline - plat_monotonic_ms();
    if (left <= 0) return -1;
    int r = plat_tcp_connect(addr, port, static_cast<int>(left));
    if (r >= 0 && plat_sock_timeouts(r, t * 1000, t * 1000) != 0) {
      plat_sock_close(r);
      r = -1;
    }
    if (r >= 0)
      s = r;
    else
      plat_sleep_ms(SYNC_PULL_RETRY_MS);
  }
  if (s < 0) return -1;

  unsigned char challenge[SYNC_CHALLENGE_LEN], answer[SYNC_ANSWER_LEN];
  int result = -1;
  if (read_all(s, challenge, sizeof challenge) == 0) {
    sync_auth_answer(token, challenge, answer);
    int got = SYNC_GOT_NOTHING;
    if (write_all(s, answer, sizeof answer) == 0)
      result = sync_lan_receive(h, s, token, nullptr, &got);
    // A bundle that arrived and was refused would be refused again: said so, not "failed".
    if (got == SYNC_GOT_BUNDLE && result != SYNC_OK && result != SYNC_UNREADABLE)
      result = SYNC_REFUSED;
  }
  if (result == SYNC_OK && two_way) {
    unsigned char *mine = nullptr;
    size_t mine_len = 0;
    result = SYNC_HALF;
    if (make_bundle(h, token, &mine, &mine_len) == 0) {
      if (send_bundle(s, mine, mine_len) == 0) result = SYNC_OK;
      wipe_free(mine, mine_len);
    }
  }
  oruc_wipe(challenge, sizeof challenge);
  oruc_wipe(answer, sizeof answer);
  plat_sock_close(s);
  return result;
}
}  // namespace

int sync_pull(IndexHandle *h, const char *host, int port, const char *token, int timeout_s,
              int two_way) {
  exchange_begin(false);
  char peer[160];
  snprintf(peer, sizeof peer, "%s:%d", host ? host : "", port);
  exchange_set_peer(peer);
  int r = pull_once(h, host, port, token, timeout_s, two_way);
  exchange_end(h);
  return r;
}

int sync_serve_lan(IndexHandle *h, int port, int timeout_s, int two_way) {
  return sync_serve_lan_at(h, port, timeout_s, two_way, nullptr);
}

int sync_serve_lan_at(IndexHandle *h, int port, int timeout_s, int two_way, const char *address) {
  if (!h) return -1;
  char token[SYNC_TOKEN_SIZE];
  if (oruc_token(token, sizeof token) != 0) {
    log_write(MSG_SYNC_NO_TOKEN);
    return -1;
  }
  char addr[SYNC_ADDR_BUF];
  if (address && address[0])
    snprintf(addr, sizeof addr, "%s", address);
  else if (plat_lan_ipv4(addr, sizeof addr) != 0)
    snprintf(addr, sizeof addr, "%s", SYNC_UNKNOWN_ADDR);
  if (plat_tcp_port_free(port) != 1) {
    log_printf(MSG_SYNC_PORT_IN_USE, port);
    oruc_wipe(token, sizeof token);
    return -1;
  }

  printf(MSG_SYNC_SERVING, timeout_s);
  printf(MSG_SYNC_COMMAND, two_way ? SYNC_OPT_TWO_WAY : SYNC_OPT_ONE_WAY, addr, port, token);
  fflush(stdout);

  int r = sync_serve(h, port, token, timeout_s, two_way);
  oruc_wipe(token, sizeof token);
  switch (r) {
    case SYNC_OK:
      sync_mark_peered(h->path);
      log_write(MSG_SYNC_SERVE_OK);
      break;
    case SYNC_HALF:
      log_write(MSG_SYNC_SERVE_HALF);
      break;
    case SYNC_REFUSED:
      log_write(MSG_SYNC_SERVE_REFUSED);
      break;
    case SYNC_KEPT_LOCAL:
      log_write(MSG_SYNC_SERVE_AGAIN);
      break;
    default:
      log_write(MSG_SYNC_SERVE_FAIL);
      r = SYNC_FAIL;
      break;
  }
  fflush(stdout);
  return r;
}

int sync_pull_url(IndexHandle *h, const char *url, const char *token, int timeout_s, int two_way) {
  if (!h || !url || !token || !token[0]) {
    log_write(MSG_SYNC_PULL_ARGS);
    return -1;
  }
  char host[SYNC_HOST_BUF];
  int port = 0;
  if (sync_parse_url(url, host, sizeof host, &port) != 0) {
    log_printf(MSG_SYNC_BAD_URL, url);
    return -1;
  }
  int r = sync_pull(h, host, port, token, timeout_s, two_way);
  if (r == SYNC_NEWER) {
    log_write(MSG_SYNC_PULL_NEWER);
    return -1;
  }
  if (r == SYNC_HALF) {
    log_printf(MSG_SYNC_PULL_HALF, host, port);
    return SYNC_HALF;
  }
  if (r == SYNC_REFUSED) {
    log_printf(MSG_SYNC_PULL_REFUSED, host, port);
    return SYNC_REFUSED;
  }
  if (r != SYNC_OK) {
    log_printf(MSG_SYNC_PULL_FAIL, host, port);
    return SYNC_FAIL;
  }
  sync_mark_peered(h->path);
  log_printf(MSG_SYNC_PULL_OK, two_way ? SYNC_PULL_TWO_WAY : SYNC_PULL_ONE_WAY, host, port);
  return 0;
}
