/*
 * Plays the user's side of a pseudo-terminal: bytes typed go into the master end, and read_some
 * appends what programs print to seen_, which wait_for searches and drain returns.
 */
#include "pty_support.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace oru_test {

Pty::Pty() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  char buf[256];
  if (ptsname_r(master_, buf, sizeof buf) != 0) throw std::runtime_error("no pty name");
  name_ = buf;
  // Held open so the terminal stays alive between the program's opens and closes.
  slave_ = open(buf, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) throw std::runtime_error("cannot open the pty");
}

Pty::~Pty() {
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

bool Pty::read_some(int timeout_ms) {
  pollfd p{master_, POLLIN, 0};
  int r = poll(&p, 1, timeout_ms);
  // A timeout, a poll error and a hangup with no data left all count as nothing read.
  if (r <= 0 || !(p.revents & POLLIN)) return false;
  char buf[512];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n <= 0) return false;
  seen_.append(buf, static_cast<size_t>(n));
  return true;
}

bool Pty::wait_for(const std::string &text, int timeout_ms) {
  size_t at;
  // Searching before reading finds text that has already arrived; with "a> b> " seen, waiting
  // twice for "> " moves matched_ to 3, then 6. The timeout restarts with each read.
  while ((at = seen_.find(text, matched_)) == std::string::npos) {
    if (!read_some(timeout_ms)) return false;
  }
  matched_ = at + text.size();
  return true;
}

const std::string &Pty::drain() {
  // Leaves matched_ alone, so wait_for can still match drained text.
  while (read_some(0)) {
  }
  return seen_;
}

void Pty::type(const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried from done, so no byte is lost or sent twice.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot type on the pty");
    done += static_cast<size_t>(n);
  }
}

bool Pty::echo_on() const {
  termios t;
  if (tcgetattr(slave_, &t) != 0) throw std::runtime_error("tcgetattr failed");
  return (t.c_lflag & ECHO) != 0;
}

}  // namespace oru_test
