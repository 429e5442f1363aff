// POSIX implementation of platform_secure.h.
#include "platform/platform_secure.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <new>

#include "base/format.h"
#include "platform/platform.h"

namespace {

// ---- the signal guard of a secret-entry session -------------------------------------------------
// One session at a time: the handler needs the descriptor and the settings in static storage.
constexpr int kGuarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kGuardedCount = sizeof kGuarded / sizeof kGuarded[0];

int g_guard_fd = -1;
struct termios g_saved;
struct sigaction g_old[kGuardedCount];
volatile sig_atomic_t g_signalled = 0;

// Also drops what was typed and not yet read: a half-typed passphrase left in the terminal's
// input would go to the next program reading it (a shell, echoing it on screen).
void restore_settings() {
  if (g_guard_fd < 0) return;
  tcflush(g_guard_fd, TCIFLUSH);
  tcsetattr(g_guard_fd, TCSANOW, &g_saved);
}

// Restores the terminal, puts the previous disposition back and lets the signal take its course.
// Only async-signal-safe calls.
void on_signal(int sig) {
  int saved_errno = errno;
  restore_settings();
  g_signalled = 1;
  for (int i = 0; i < kGuardedCount; i++) {
    if (kGuarded[i] == sig) sigaction(sig, &g_old[i], nullptr);
  }
  raise(sig);  // delivered when the handler returns (the signal is blocked while it runs)
  errno = saved_errno;
}

int install_guard() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : kGuarded) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = 0;  // no SA_RESTART: a pending read returns EINTR
  for (int i = 0; i < kGuardedCount; i++) {
    if (sigaction(kGuarded[i], &sa, &g_old[i]) != 0) {
      while (--i >= 0) sigaction(kGuarded[i], &g_old[i], nullptr);
      return -1;
    }
  }
  return 0;
}

void remove_guard() {
  for (int i = 0; i < kGuardedCount; i++) sigaction(kGuarded[i], &g_old[i], nullptr);
}

bool fault_open() {
  plat_faults.opens++;
  return plat_faults.fail_open > 0 && plat_faults.opens == plat_faults.fail_open;
}

}  // namespace

int plat_open_regular(const char *path, int writable, FILE **out) {
  if (!path || !out) return PLAT_REG_UNEXAMINED;
  struct stat before;
  if (lstat(path, &before) != 0) return PLAT_REG_UNEXAMINED;
  if (!S_ISREG(before.st_mode)) return PLAT_REG_NOT_REGULAR;
  if (writable && before.st_nlink > 1) return PLAT_REG_FAILED;
  if (fault_open()) return PLAT_REG_FAILED;
  // O_NOFOLLOW: a link put in place after lstat is refused; O_NONBLOCK: a FIFO swapped in cannot
  // make the open wait.
  int flags = (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = open(path, flags);
  if (fd < 0) return errno == ELOOP ? PLAT_REG_NOT_REGULAR : PLAT_REG_FAILED;
  struct stat after;
  if (fstat(fd, &after) != 0 || !S_ISREG(after.st_mode) || after.st_dev != before.st_dev ||
      after.st_ino != before.st_ino || (writable && after.st_nlink > 1)) {
    close(fd);
    return PLAT_REG_FAILED;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    close(fd);
    return PLAT_REG_FAILED;
  }
  FILE *f = fdopen(fd, writable ? "r+b" : "rb");
  if (!f) {
    close(fd);
    return PLAT_REG_FAILED;
  }
  *out = f;
  return PLAT_REG_OPENED;
}

int plat_write_fd(int fd, const void *data, size_t n) {
  if (fd < 0 || (!data && n)) return -1;
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return -1;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

int plat_open_write(const char *path) {
  if (!path) return -1;
  return open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

int plat_secret_no_dumps(void) {
  int rc = 0;
#ifdef __linux__
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) rc = -1;
#endif
  struct rlimit none = {0, 0};
  if (setrlimit(RLIMIT_CORE, &none) != 0) rc = -1;
  return rc;
}

int plat_secret_term_open(PlatSecretTerm *t, const char *path) {
  if (!t) return -1;
  *t = PlatSecretTerm{};
  const char *p = path ? path : oru_fmt::TTY_DEFAULT;
  int fd = open(p, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fd = open(p, O_RDONLY | O_NOCTTY | O_CLOEXEC);  // a read-only file of lines
  if (fd < 0) return -1;
  t->fd = fd;
  if (!isatty(fd)) return 0;
  t->is_tty = 1;
  if (g_guard_fd >= 0) {  // another session is open
    plat_secret_term_close(t);
    return -1;
  }
  struct termios cur;
  if (tcgetattr(fd, &cur) != 0) {
    plat_secret_term_close(t);
    return -1;
  }
  // Block the guarded signals while the guard and the settings change together, so no signal
  // can find echo off without a handler that turns it back on.
  sigset_t block, old_mask;
  sigemptyset(&block);
  for (int s : kGuarded) sigaddset(&block, s);
  sigprocmask(SIG_BLOCK, &block, &old_mask);
  g_saved = cur;
  g_guard_fd = fd;
  g_signalled = 0;
  int rc = install_guard();
  if (rc == 0) {
    struct termios quiet = cur;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    quiet.c_lflag |= ECHONL;  // the user still sees the line end
    if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
      remove_guard();
      rc = -1;
    }
  }
  if (rc != 0)
    g_guard_fd = -1;
  else
    t->guarded = 1;
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  if (rc != 0) {
    plat_secret_term_close(t);
    return -1;
  }
  return 0;
}

long plat_secret_term_read(PlatSecretTerm *t, const char *prompt, char *buf, size_t size) {
  if (!t || t->fd < 0 || !buf || size == 0) return -1;
  if (prompt && plat_secret_term_say(t, prompt) != 0) return -1;
  size_t len = 0;
  bool any = false, too_long = false, failed = false;
  for (;;) {
    if (t->guarded && g_signalled) {
      failed = true;
      break;
    }
    char c;
    ssize_t r = read(t->fd, &c, 1);
    if (r < 0 && errno == EINTR) continue;  // the loop top sees a guarded signal
    if (r < 0) {
      failed = true;
      break;
    }
    if (r == 0) {
      if (!any) failed = true;
      break;
    }
    any = true;
    if (c == '\n') break;
    if (len + 1 < size)
      buf[len++] = c;
    else
      too_long = true;
    c = 0;
  }
  if (!failed && !too_long && len > 0 && buf[len - 1] == '\r') len--;
  if (failed || too_long) {
    explicit_bzero(buf, size);
    return -1;
  }
  buf[len] = '\0';
  return static_cast<long>(len);
}

int plat_secret_term_say(PlatSecretTerm *t, const char *text) {
  if (!t || t->fd < 0 || !text) return -1;
  if (!t->is_tty) return 0;
  return plat_write_fd(t->fd, text, strlen(text));
}

void plat_secret_term_close(PlatSecretTerm *t) {
  if (!t || t->fd < 0) return;
  if (t->guarded) {
    sigset_t block, old_mask;
    sigemptyset(&block);
    for (int s : kGuarded) sigaddset(&block, s);
    sigprocmask(SIG_BLOCK, &block, &old_mask);
    while (tcsetattr(t->fd, TCSAFLUSH, &g_saved) != 0 && errno == EINTR) {
    }
    remove_guard();
    g_guard_fd = -1;
    t->guarded = 0;
    // A signal that arrived after the guard ran its course is taken now with its old disposition.
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  }
  close(t->fd);
  *t = PlatSecretTerm{};
}

// ---- memory streams
// -------------------------------------------------------------------------------

namespace {

constexpr size_t kMemIoBuf = 65536;

ssize_t mem_write(void *cookie, const char *buf, size_t n) {
  auto *m = static_cast<PlatMemStream *>(cookie);
  if (n > SIZE_MAX - m->len - 1) {
    m->failed = 1;
    return 0;
  }
  if (m->len + n + 1 > m->cap) {
    size_t cap = m->cap ? m->cap : kMemIoBuf;
    while (cap < m->len + n + 1) cap = cap > SIZE_MAX / 2 ? m->len + n + 1 : cap * 2;
    // A fresh block each time, so that the outgrown one can be wiped before it goes back.
    auto *q = static_cast<unsigned char *>(malloc(cap));
    if (!q) {
      m->failed = 1;
      return 0;
    }
    if (m->len) memcpy(q, m->data, m->len);
    if (m->data) {
      explicit_bzero(m->data, m->cap);
      free(m->data);
    }
    m->data = q;
    m->cap = cap;
  }
  memcpy(m->data + m->len, buf, n);
  m->len += n;
  return static_cast<ssize_t>(n);
}

ssize_t mem_read(void *cookie, char *buf, size_t n) {
  auto *m = static_cast<PlatMemStream *>(cookie);
  size_t left = m->len - m->pos;
  if (n > left) n = left;
  memcpy(buf, m->src + m->pos, n);
  m->pos += n;
  return static_cast<ssize_t>(n);
}

int mem_open(PlatMemStream *m, const char *mode, cookie_io_functions_t io) {
  m->iobuf = static_cast<unsigned char *>(malloc(kMemIoBuf));
  if (!m->iobuf) return -1;
  m->file = fopencookie(m, mode, io);
  if (!m->file || setvbuf(m->file, reinterpret_cast<char *>(m->iobuf), _IOFBF, kMemIoBuf) != 0) {
    if (m->file) fclose(m->file);
    m->file = nullptr;
    free(m->iobuf);
    m->iobuf = nullptr;
    return -1;
  }
  return 0;
}

}  // namespace

int plat_memstream_write(PlatMemStream *m) {
  if (!m) return -1;
  *m = PlatMemStream{};
  cookie_io_functions_t io{};
  io.write = mem_write;
  return mem_open(m, "wb", io);
}

int plat_memstream_read(PlatMemStream *m, const void *p, size_t n) {
  if (!m || (!p && n > 0)) return -1;
  *m = PlatMemStream{};
  m->src = p ? static_cast<const unsigned char *>(p) : reinterpret_cast<const unsigned char *>("");
  m->len = n;
  cookie_io_functions_t io{};
  io.read = mem_read;
  return mem_open(m, "rb", io);
}

int plat_memstream_close(PlatMemStream *m, unsigned char **out, size_t *len) {
  if (!m) return -1;
  int rc = 0;
  if (m->file && fclose(m->file) != 0) rc = -1;
  m->file = nullptr;
  if (m->failed) rc = -1;
  if (m->iobuf) {
    explicit_bzero(m->iobuf, kMemIoBuf);
    free(m->iobuf);
  }
  m->iobuf = nullptr;
  bool writing = m->src == nullptr;
  if (writing && rc == 0 && out && len) {
    if (!m->data) m->data = static_cast<unsigned char *>(malloc(1));
    if (!m->data) return -1;
    m->data[m->len] = 0;
    *out = m->data;
    *len = m->len;
  } else if (m->data) {
    explicit_bzero(m->data, m->cap);
    free(m->data);
  }
  m->data = nullptr;
  m->cap = m->len = m->pos = 0;
  m->src = nullptr;
  return rc;
}

namespace {

// The whole temporary file: its bytes and the stdio buffer, freed together on close.
struct SecretTmp {
  unsigned char *data = nullptr;
  size_t len = 0, cap = 0, pos = 0;
  char iobuf[kMemIoBuf];
};

ssize_t tmp_write(void *cookie, const char *buf, size_t n) {
  auto *t = static_cast<SecretTmp *>(cookie);
  if (t->pos > SIZE_MAX - n - 1) return 0;
  size_t end = t->pos + n;
  if (end > t->cap) {
    size_t cap = t->cap ? t->cap : kMemIoBuf;
    while (cap < end) cap = cap > SIZE_MAX / 2 ? end : cap * 2;
    auto *q = static_cast<unsigned char *>(malloc(cap));
    if (!q) return 0;
    if (t->len) memcpy(q, t->data, t->len);
    if (t->data) {
      explicit_bzero(t->data, t->cap);
      free(t->data);
    }
    t->data = q;
    t->cap = cap;
  }
  if (t->pos > t->len) memset(t->data + t->len, 0, t->pos - t->len);
  memcpy(t->data + t->pos, buf, n);
  t->pos = end;
  if (end > t->len) t->len = end;
  return static_cast<ssize_t>(n);
}

ssize_t tmp_read(void *cookie, char *buf, size_t n) {
  auto *t = static_cast<SecretTmp *>(cookie);
  if (t->pos >= t->len) return 0;
  size_t left = t->len - t->pos;
  if (n > left) n = left;
  memcpy(buf, t->data + t->pos, n);
  t->pos += n;
  return static_cast<ssize_t>(n);
}

int tmp_seek(void *cookie, off64_t *off, int whence) {
  auto *t = static_cast<SecretTmp *>(cookie);
  long long base = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? static_cast<long long>(t->pos)
                   : whence == SEEK_END ? static_cast<long long>(t->len)
                                        : -1;
  if (base < 0 || *off < -base) return -1;
  t->pos = static_cast<size_t>(base + *off);
  *off = static_cast<off64_t>(t->pos);
  return 0;
}

int tmp_close(void *cookie) {
  auto *t = static_cast<SecretTmp *>(cookie);
  if (t->data) {
    explicit_bzero(t->data, t->cap);
    free(t->data);
  }
  // Everything stdio had in hand is flushed by now; the buffer is not touched after this.
  explicit_bzero(t->iobuf, sizeof t->iobuf);
  delete t;
  return 0;
}

}  // namespace

FILE *plat_secret_tmpfile(void) {
  auto *t = new (std::nothrow) SecretTmp;
  if (!t) return nullptr;
  cookie_io_functions_t io{};
  io.read = tmp_read;
  io.write = tmp_write;
  io.seek = tmp_seek;
  io.close = tmp_close;
  FILE *f = fopencookie(t, "w+b", io);
  if (!f) {
    delete t;
    return nullptr;
  }
  if (setvbuf(f, t->iobuf, _IOFBF, sizeof t->iobuf) != 0) {
    fclose(f);
    return nullptr;
  }
  return f;
}

int plat_make_private(const char *path) {
  return chmod(path, S_IRUSR | S_IWUSR) == 0 ? 0 : -1;
}
