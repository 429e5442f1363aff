// The crash report on POSIX: a signal handler for the fatal signals that writes one entry
// to the error log and lets the signal end the process. Everything it needs (the log path,
// the local-time offset) is prepared when it is installed, because a handler may only make
// async-signal-safe calls.
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdint>
#include <cstring>

#include "errlog.h"
#include "common/texts.h"

namespace {

char g_crash_path[4096];
long g_utc_offset;  // seconds east of UTC when installed
const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
alignas(16) char g_alt_stack[64 * 1024];  // so that a stack overflow can still be reported

struct Line {
  char buf[256];
  size_t n = 0;
  void put(char c) {
    if (n < sizeof buf) buf[n++] = c;
  }
  void text(const char *s) {
    while (*s) put(*s++);
  }
  void dec(long v, int width) {
    char d[24];
    int k = 0;
    do {
      d[k++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0 && k < 20);
    while (k < width) d[k++] = '0';
    while (k) put(d[--k]);
  }
  void hex(uintptr_t v, int width) {
    char d[24];
    int k = 0;
    do {
      d[k++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v && k < 20);
    while (k < width) d[k++] = '0';
    while (k) put(d[--k]);
  }
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil(long days, long *y, long *m, long *d) {
  days += 719468;
  long era = (days >= 0 ? days : days - 146096) / 146097;
  long doe = days - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yoe + era * 400 + (*m <= 2);
}

uintptr_t fault_address(const siginfo_t *info, const void *ctx) {
  const ucontext_t *uc = static_cast<const ucontext_t *>(ctx);
#if defined(__x86_64__)
  if (uc) return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  if (uc) return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
#endif
  return reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr);
}

// Writes "<local time>  crash: exception 0x<8 hex> at 0x<hex>\n" and re-raises.
void on_crash(int sig, siginfo_t *info, void *ctx) {
  long t = static_cast<long>(time(nullptr)) + g_utc_offset;
  long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  long secs = t - days * 86400;
  long y, m, d;
  civil(days, &y, &m, &d);
  Line line;
  line.dec(y, 4);
  line.put('-');
  line.dec(m, 2);
  line.put('-');
  line.dec(d, 2);
  line.put(' ');
  line.dec(secs / 3600, 2);
  line.put(':');
  line.dec(secs / 60 % 60, 2);
  line.put(':');
  line.dec(secs % 60, 2);
  line.text("  crash: exception 0x");
  line.hex(static_cast<uintptr_t>(sig), 8);
  line.text(" at 0x");
  line.hex(fault_address(info, ctx), 1);
  line.put('\n');
  if (g_crash_path[0]) {
    int fd = open(g_crash_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ssize_t w = write(fd, line.buf, line.n);
      (void)w;
      close(fd);
    }
  }
  // End with the signal itself, so the parent sees how the process died. It is blocked
  // while this handler runs, so unblock it before raising it again.
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

}  // namespace

void crash_install() {
  QString path = errlog_path();
  QDir().mkpath(QFileInfo(path).absolutePath());
  QByteArray p = QFile::encodeName(path);
  if (static_cast<size_t>(p.size()) < sizeof g_crash_path) {
    memcpy(g_crash_path, p.constData(), static_cast<size_t>(p.size()) + 1);
  } else {
    g_crash_path[0] = '\0';
  }
  g_utc_offset = QDateTime::currentDateTime().offsetFromUtc();

  stack_t ss = {};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa = {};
  sa.sa_sigaction = on_crash;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) sigaction(s, &sa, nullptr);
}
