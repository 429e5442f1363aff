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

// Streams over memory: the Windows C library has none, so the suites' open_memstream and
// fmemopen are temporary files removed on close. open_memstream's buffer is filled in by
// fclose (the suites read it only after closing), which is why fclose is wrapped here.
#ifdef __cplusplus
#include <cstdio>
#endif
#include <windows.h>

struct oru_compat_memout {
  FILE *f;
  char **buf;
  size_t *len;
};
static struct oru_compat_memout oru_compat_memouts[64];

static inline FILE *oru_compat_tmpfile(void) {
  char dir[MAX_PATH + 1], name[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof dir, dir);
  if (n < 1 || n > MAX_PATH - 1 || GetTempFileNameA(dir, "oru", 0, name) == 0) return NULL;
  FILE *f = fopen(name, "w+bD");
  if (!f) DeleteFileA(name);
  return f;
}

static inline FILE *open_memstream(char **buf, size_t *len) {
  for (size_t i = 0; i < sizeof oru_compat_memouts / sizeof oru_compat_memouts[0]; i++)
    if (!oru_compat_memouts[i].f) {
      FILE *f = oru_compat_tmpfile();
      if (!f) return NULL;
      oru_compat_memouts[i].f = f;
      oru_compat_memouts[i].buf = buf;
      oru_compat_memouts[i].len = len;
      return f;
    }
  errno = EMFILE;
  return NULL;
}

static inline FILE *fmemopen(void *buf, size_t size, const char *mode) {
  (void)mode;  // the suites only read
  FILE *f = oru_compat_tmpfile();
  if (!f) return NULL;
  if ((size > 0 && fwrite(buf, 1, size, f) != size) || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    return NULL;
  }
  return f;
}

static inline int oru_compat_fclose(FILE *f) {
  for (size_t i = 0; f && i < sizeof oru_compat_memouts / sizeof oru_compat_memouts[0]; i++)
    if (oru_compat_memouts[i].f == f) {
      oru_compat_memouts[i].f = NULL;
      int ok = fflush(f) == 0;
      long long n = ok ? _filelengthi64(_fileno(f)) : -1;
      char *b = n >= 0 ? (char *)malloc((size_t)n + 1) : NULL;
      if (b && (fseek(f, 0, SEEK_SET) != 0 || fread(b, 1, (size_t)n, f) != (size_t)n)) {
        free(b);
        b = NULL;
      }
      if (b) {
        b[n] = '\0';
        *oru_compat_memouts[i].buf = b;
        *oru_compat_memouts[i].len = (size_t)n;
      }
      int rc = fclose(f);
      return b ? rc : EOF;
    }
  return fclose(f);
}
#define fclose(f) oru_compat_fclose(f)
