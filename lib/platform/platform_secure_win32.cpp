// Windows implementation of platform_secure.h.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "platform/platform.h"
#include "platform/platform_secure.h"

namespace {

bool fault_open() {
  plat_faults.opens++;
  return plat_faults.fail_open > 0 && plat_faults.opens == plat_faults.fail_open;
}

HANDLE handle_of(int fd) {
  intptr_t raw = _get_osfhandle(fd);
  return raw == -1 || raw == -2 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(raw);
}

int open_device(const char *name, DWORD access) {
  HANDLE h = CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_NOINHERIT);
  if (fd < 0) CloseHandle(h);
  return fd;
}

bool is_terminal_name(const char *path) {
  return !path || !strcmp(path, oru_fmt::TTY_DEFAULT);
}

// ---- the guard of a secret-entry session --------------------------------------------------------
// Ctrl+C, Ctrl+Break and closing the console run this handler on a thread of their own: it
// puts the console's echo back before the default handling ends the process.
HANDLE g_guard_in = INVALID_HANDLE_VALUE;
DWORD g_saved_mode = 0;
volatile LONG g_signalled = 0;

BOOL WINAPI on_console_event(DWORD) {
  // What was typed and not yet read (a half-typed passphrase) is not left for the next program.
  if (g_guard_in != INVALID_HANDLE_VALUE) {
    FlushConsoleInputBuffer(g_guard_in);
    SetConsoleMode(g_guard_in, g_saved_mode);
  }
  InterlockedExchange(&g_signalled, 1);
  return FALSE;  // let the next handler (the default one) take its course
}

// Where the prompt of a console session goes: the output console beside the input one.
int g_out_fd = -1;

}  // namespace

int plat_open_regular(const char *path, int writable, FILE **out) {
  if (!path || !out) return PLAT_REG_UNEXAMINED;
  DWORD attrs = GetFileAttributesA(path);
  if (attrs == INVALID_FILE_ATTRIBUTES) return PLAT_REG_UNEXAMINED;
  if (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
    return PLAT_REG_NOT_REGULAR;
  if (fault_open()) return PLAT_REG_FAILED;
  // FILE_FLAG_OPEN_REPARSE_POINT: a link put in place after the look is opened as itself and
  // refused below, never followed.
  DWORD access = GENERIC_READ | (writable ? GENERIC_WRITE : 0);
  HANDLE h =
      CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PLAT_REG_FAILED;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) ||
      (writable && info.nNumberOfLinks > 1)) {
    CloseHandle(h);
    return PLAT_REG_FAILED;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h),
                           (writable ? _O_RDWR : _O_RDONLY) | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    CloseHandle(h);
    return PLAT_REG_FAILED;
  }
  FILE *f = _fdopen(fd, writable ? "r+b" : "rb");
  if (!f) {
    _close(fd);
    return PLAT_REG_FAILED;
  }
  *out = f;
  return PLAT_REG_OPENED;
}

int plat_write_fd(int fd, const void *data, size_t n) {
  if (fd < 0 || (!data && n)) return -1;
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    unsigned chunk = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
    int w = _write(fd, p, chunk);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return -1;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

int plat_open_write(const char *path) {
  if (!path) return -1;
  if (!strcmp(path, oru_fmt::TTY_DEFAULT))
    return open_device(oru_fmt::WIN_CONSOLE_OUT, GENERIC_READ | GENERIC_WRITE);
  return _open(path, _O_WRONLY | _O_BINARY | _O_NOINHERIT);
}

int plat_secret_no_dumps(void) {
  // A crash then ends the process without the fault dialog or the error report that would
  // write a dump of its memory.
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  return 0;
}

int plat_secret_term_open(PlatSecretTerm *t, const char *path) {
  if (!t) return -1;
  *t = PlatSecretTerm{};
  int fd;
  if (is_terminal_name(path)) {
    fd = open_device(oru_fmt::WIN_CONSOLE_IN, GENERIC_READ | GENERIC_WRITE);
  } else {
    fd = _open(path, _O_RDWR | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) fd = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);  // read-only lines
  }
  if (fd < 0) return -1;
  t->fd = fd;
  HANDLE in = handle_of(fd);
  DWORD mode;
  if (!GetConsoleMode(in, &mode)) return 0;  // a plain file
  t->is_tty = 1;
  if (g_guard_in != INVALID_HANDLE_VALUE) {  // another session is open
    plat_secret_term_close(t);
    return -1;
  }
  g_saved_mode = mode;
  g_guard_in = in;
  InterlockedExchange(&g_signalled, 0);
  if (!SetConsoleCtrlHandler(on_console_event, TRUE)) {
    g_guard_in = INVALID_HANDLE_VALUE;
    plat_secret_term_close(t);
    return -1;
  }
  if (!SetConsoleMode(in, (mode | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT))) {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    g_guard_in = INVALID_HANDLE_VALUE;
    plat_secret_term_close(t);
    return -1;
  }
  t->guarded = 1;
  g_out_fd = open_device(oru_fmt::WIN_CONSOLE_OUT, GENERIC_READ | GENERIC_WRITE);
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
    int r = _read(t->fd, &c, 1);
    if (r < 0 && errno == EINTR) continue;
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
  if (t->is_tty && plat_secret_term_say(t, "\r\n") != 0) { /* the line end is cosmetic */
  }
  if (failed || too_long) {
    SecureZeroMemory(buf, size);
    return -1;
  }
  buf[len] = '\0';
  return static_cast<long>(len);
}

int plat_secret_term_say(PlatSecretTerm *t, const char *text) {
  if (!t || t->fd < 0 || !text) return -1;
  if (!t->is_tty) return 0;
  if (g_out_fd < 0) return -1;
  return plat_write_fd(g_out_fd, text, strlen(text));
}

void plat_secret_term_close(PlatSecretTerm *t) {
  if (!t || t->fd < 0) return;
  if (t->guarded) {
    SetConsoleMode(handle_of(t->fd), g_saved_mode);
    SetConsoleCtrlHandler(on_console_event, FALSE);
    g_guard_in = INVALID_HANDLE_VALUE;
    t->guarded = 0;
  }
  if (t->is_tty && g_out_fd >= 0) {
    _close(g_out_fd);
    g_out_fd = -1;
  }
  _close(t->fd);
  *t = PlatSecretTerm{};
}

// ---- memory streams ----
// The Windows C library cannot put a FILE over memory (no cookie or memory streams), so these
// streams are delete-on-close temporary files opened for this process alone and marked
// temporary, which keeps them in the file cache while memory allows; their content is
// overwritten with zeros before the close where this layer does the closing.

namespace {

constexpr size_t kMemIoBuf = 4096;

// A temporary file no other process can open, removed when its last handle closes.
FILE *private_tmpfile() {
  char dir[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof dir, dir);
  if (n < 1 || n > MAX_PATH - 1) return nullptr;
  char name[MAX_PATH + 1];
  if (GetTempFileNameA(dir, oru_fmt::TMPFILE_PREFIX, 0, name) == 0) return nullptr;
  HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DeleteFileA(name);
    return nullptr;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  FILE *f = _fdopen(fd, "w+b");
  if (!f) _close(fd);
  return f;
}

// Zeros over the first n bytes of the file.
bool zero_file(FILE *f, long long n) {
  if (fflush(f) != 0 || _fseeki64(f, 0, SEEK_SET) != 0) return false;
  char zeros[4096] = {};
  while (n > 0) {
    size_t k = n < static_cast<long long>(sizeof zeros) ? static_cast<size_t>(n) : sizeof zeros;
    if (fwrite(zeros, 1, k, f) != k) return false;
    n -= static_cast<long long>(k);
  }
  return fflush(f) == 0;
}

int open_mem(PlatMemStream *m) {
  m->file = private_tmpfile();
  if (!m->file) return -1;
  m->iobuf = static_cast<unsigned char *>(malloc(kMemIoBuf));
  if (!m->iobuf || setvbuf(m->file, reinterpret_cast<char *>(m->iobuf), _IOFBF, kMemIoBuf) != 0) {
    fclose(m->file);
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
  return open_mem(m);
}

int plat_memstream_read(PlatMemStream *m, const void *p, size_t n) {
  if (!m || (!p && n > 0)) return -1;
  *m = PlatMemStream{};
  if (open_mem(m) != 0) return -1;
  m->src = static_cast<const unsigned char *>(p ? p : "");
  m->len = n;
  if ((n > 0 && fwrite(p, 1, n, m->file) != n) || fflush(m->file) != 0 ||
      _fseeki64(m->file, 0, SEEK_SET) != 0) {
    (void)plat_memstream_close(m, nullptr, nullptr);
    return -1;
  }
  return 0;
}

int plat_memstream_close(PlatMemStream *m, unsigned char **out, size_t *len) {
  if (!m) return -1;
  int rc = m->failed ? -1 : 0;
  bool writing = m->src == nullptr;
  unsigned char *data = nullptr;
  long long size = 0;
  if (m->file) {
    if (fflush(m->file) != 0) rc = -1;
    size = _filelengthi64(_fileno(m->file));
    if (size < 0) rc = -1;
    if (writing && rc == 0 && out && len) {
      data = static_cast<unsigned char *>(malloc(static_cast<size_t>(size) + 1));
      if (!data || _fseeki64(m->file, 0, SEEK_SET) != 0 ||
          fread(data, 1, static_cast<size_t>(size), m->file) != static_cast<size_t>(size))
        rc = -1;
    }
    if (size > 0 && !zero_file(m->file, size)) rc = -1;
    if (fclose(m->file) != 0) rc = -1;
    m->file = nullptr;
  }
  if (m->iobuf) {
    SecureZeroMemory(m->iobuf, kMemIoBuf);
    free(m->iobuf);
  }
  m->iobuf = nullptr;
  if (data && rc == 0) {
    data[size] = 0;
    *out = data;
    *len = static_cast<size_t>(size);
  } else if (data) {
    SecureZeroMemory(data, static_cast<size_t>(size) + 1);
    free(data);
  }
  *m = PlatMemStream{};
  return rc;
}

// Closed with a plain fclose, so nothing here can zero it first; it is removed at the close.
FILE *plat_secret_tmpfile(void) {
  return private_tmpfile();
}

int plat_make_private(const char *path) {
  return path ? 0 : -1;
}
