// Force-included into the test suites on Windows: the few POSIX calls the suites make to set
// up their cases, in their Windows form. Calls with no such form (symbolic and hard links,
// FIFOs, signals to a process) fail with ENOSYS; the tests that need them are listed in
// test_main_win32.cpp and skipped.
#pragma once
#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifndef SIGKILL
#define SIGKILL 9
#endif
#ifndef SIGHUP
#define SIGHUP 1
#endif
#ifndef SIGPIPE
#define SIGPIPE 13
#endif
#ifndef SIGQUIT
#define SIGQUIT 3
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif

static inline int setenv(const char *name, const char *value, int overwrite) {
  if (!overwrite && getenv(name)) return 0;
  return _putenv_s(name, value);
}
static inline int unsetenv(const char *name) {
  return _putenv_s(name, "");
}
#ifdef __cplusplus
static inline int mkdir(const char *path, int mode) {
  (void)mode;
  return _mkdir(path);
}
#else
#define mkdir(path, mode) _mkdir(path)
#endif
static inline int kill(long pid, int sig) {
  (void)pid;
  (void)sig;
  errno = ENOSYS;
  return -1;
}
static inline unsigned alarm(unsigned s) {
  (void)s;
  return 0;
}
static inline int symlink(const char *from, const char *to) {
  (void)from;
  (void)to;
  errno = ENOSYS;
  return -1;
}
static inline int link(const char *from, const char *to) {
  (void)from;
  (void)to;
  errno = ENOSYS;
  return -1;
}
static inline int mkfifo(const char *path, int mode) {
  (void)path;
  (void)mode;
  errno = ENOSYS;
  return -1;
}
// Windows has no SIGPIPE (a broken pipe is an error from the write); ignoring it is a no-op.
static inline void (*oru_compat_signal(int sig, void (*handler)(int)))(int) {
  if (sig == SIGPIPE) return SIG_DFL;
  return signal(sig, handler);
}
#define signal(sig, handler) oru_compat_signal(sig, handler)
static inline int pipe(int fds[2]) {
  return _pipe(fds, 65536, _O_BINARY);
}
static inline long pread(int fd, void *buf, size_t n, long long off) {
  if (_lseeki64(fd, off, SEEK_SET) != off) return -1;
  return _read(fd, buf, (unsigned)n);
}
static inline int lstat(const char *path, struct stat *st) {
  return stat(path, st);
}
static inline char *mkdtemp(char *tmpl) {
  if (_mktemp_s(tmpl, strlen(tmpl) + 1) != 0 || _mkdir(tmpl) != 0) return NULL;
  return tmpl;
}
