// The socket helpers of the platform layer, on 127.0.0.1 only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "support.h"

using namespace oru_test;

namespace {

unsigned loopback() {
  unsigned a = 0;
  if (plat_resolve_ipv4("127.0.0.1", &a) != 0) return 0;
  return a;
}

TEST(PlatformNet, ListenConnectExchange) {
  int port = 0;
  int lfd = plat_tcp_listen(0, 1, 1, &port);
  ASSERT_GE(lfd, 0);
  ASSERT_GT(port, 0);
  // A second live listener on the port cannot bind, address reuse or not.
  EXPECT_EQ(plat_tcp_listen(port, 1, 1, nullptr), PLAT_PORT_IN_USE);
  EXPECT_EQ(plat_tcp_port_free(port), 0);
  EXPECT_EQ(plat_tcp_accept(lfd, 0), PLAT_TIMEOUT);  // nobody yet

  Child peer([port](Child &) {
    int fd = plat_tcp_connect(loopback(), port, 5000);
    if (fd < 0) return 10;
    unsigned char challenge[24];
    if (plat_recv_all(fd, challenge, sizeof challenge) != 0) return 11;
    for (unsigned char &c : challenge) c = static_cast<unsigned char>(c + 1);
    if (plat_send_all(fd, challenge, sizeof challenge) != 0) return 12;
    plat_sock_close(fd);
    return 0;
  });
  int fd = plat_tcp_accept(lfd, 10000);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(plat_sock_timeouts(fd, 5000, 5000), 0);
  unsigned char sent[24], got[24];
  for (int i = 0; i < 24; i++) sent[i] = static_cast<unsigned char>(i * 7);
  ASSERT_EQ(plat_send_all(fd, sent, sizeof sent), 0);
  ASSERT_EQ(plat_recv_all(fd, got, sizeof got), 0);
  for (int i = 0; i < 24; i++) EXPECT_EQ(got[i], static_cast<unsigned char>(sent[i] + 1));
  // The peer has closed: a further read fails instead of waiting.
  EXPECT_EQ(plat_recv_all(fd, got, 1), -1);
  // Writing to a closed peer fails without ending the process with SIGPIPE.
  std::string big(1 << 20, 'x');
  EXPECT_EQ(plat_send_all(fd, big.data(), big.size()), -1);
  plat_sock_close(fd);
  EXPECT_EQ(peer.wait(), 0);
  plat_sock_close(lfd);
  EXPECT_EQ(plat_tcp_port_free(port), 1);  // reuse: free again at once
}

TEST(PlatformNet, ReceiveTimesOut) {
  int port = 0;
  int lfd = plat_tcp_listen(0, 1, 1, &port);
  ASSERT_GE(lfd, 0);
  int c = plat_tcp_connect(loopback(), port, 5000);
  ASSERT_GE(c, 0);
  int s = plat_tcp_accept(lfd, 5000);
  ASSERT_GE(s, 0);
  ASSERT_EQ(plat_sock_timeouts(c, 100, 100), 0);
  char b;
  EXPECT_EQ(plat_recv_all(c, &b, 1), -1);  // nothing is sent
  plat_sock_close(c);
  plat_sock_close(s);
  plat_sock_close(lfd);
}

// Watching several sockets at once, and taking only what has arrived.
TEST(PlatformNet, WaitReadableAndReceiveWhatHasArrived) {
  int port = 0;
  int lfd = plat_tcp_listen(0, 4, 1, &port);
  ASSERT_GE(lfd, 0);
  unsigned char ready[2] = {9, 9};
  EXPECT_EQ(plat_sock_wait_readable(&lfd, 1, 0, ready), 0);  // nobody yet
  EXPECT_EQ(ready[0], 0);
  int c = plat_tcp_connect(loopback(), port, 5000);
  ASSERT_GE(c, 0);
  EXPECT_EQ(plat_sock_wait_readable(&lfd, 1, 10000, ready), 1);  // a waiting connection
  EXPECT_EQ(ready[0], 1);
  int s = plat_tcp_accept(lfd, 0);
  ASSERT_GE(s, 0);
  int fds[2] = {lfd, s};
  char buf[8];
  EXPECT_EQ(plat_recv_some(s, buf, sizeof buf), PLAT_TIMEOUT);  // nothing sent: no waiting
  EXPECT_EQ(plat_sock_wait_readable(fds, 2, 0, ready), 0);
  EXPECT_EQ(ready[0] + ready[1], 0);

  ASSERT_EQ(plat_send_all(c, "abc", 3), 0);
  EXPECT_EQ(plat_sock_wait_readable(fds, 2, 10000, ready), 1);
  EXPECT_EQ(ready[0], 0);
  EXPECT_EQ(ready[1], 1);
  EXPECT_EQ(plat_recv_some(s, buf, 2), 2);  // no more than asked for
  EXPECT_EQ(plat_recv_some(s, buf + 2, sizeof buf - 2), 1);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(plat_recv_some(s, buf, sizeof buf), PLAT_TIMEOUT);

  plat_sock_close(c);  // a closed peer is readable, and reads as 0
  EXPECT_EQ(plat_sock_wait_readable(fds, 2, 10000, ready), 1);
  EXPECT_EQ(ready[1], 1);
  EXPECT_EQ(plat_recv_some(s, buf, sizeof buf), 0);

  EXPECT_EQ(plat_sock_wait_readable(nullptr, 1, 0, ready), -1);
  EXPECT_EQ(plat_sock_wait_readable(fds, 0, 0, ready), -1);
  plat_sock_close(s);
  plat_sock_close(lfd);
}

TEST(PlatformNet, ConnectToNobodyFails) {
  int port = 0;
  int lfd = plat_tcp_listen(0, 1, 1, &port);
  ASSERT_GE(lfd, 0);
  plat_sock_close(lfd);  // the port is now closed
  EXPECT_EQ(plat_tcp_connect(loopback(), port, 2000), -1);
  EXPECT_EQ(plat_tcp_connect(loopback(), 0, 2000), -1);
}

TEST(PlatformNet, Resolve) {
  unsigned a = 0;
  ASSERT_EQ(plat_resolve_ipv4("127.0.0.1", &a), 0);
  const unsigned char *b = reinterpret_cast<const unsigned char *>(&a);
  EXPECT_EQ(b[0], 127);
  EXPECT_EQ(b[3], 1);
  ASSERT_EQ(plat_resolve_ipv4("localhost", &a), 0);
  EXPECT_EQ(b[0], 127);
  EXPECT_EQ(plat_resolve_ipv4("", &a), -1);
}

TEST(PlatformNet, MonotonicClockDoesNotGoBack) {
  long long a = plat_monotonic_ms();
  long long b = plat_monotonic_ms();
  EXPECT_GE(b, a);
}

}  // namespace
