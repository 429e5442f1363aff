// Windows implementation of the platform layer. Paths and texts are UTF-8 throughout: every
// program embeds a manifest that makes UTF-8 the active code page, so the A functions and the
// C runtime take the engine's bytes as they are.
// The Windows headers need this order.
// clang-format off
#define _CRT_RAND_S
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shlobj.h>
#include <iphlpapi.h>
// clang-format on

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "platform/platform.h"
#include "platform/platform_os.h"

using namespace plat_os;

namespace {

void forward_slashes(char *p) {
  for (; *p; p++)
    if (*p == '\\') *p = '/';
}

// FILETIME (100 ns since 1601) to seconds since 1970.
long long unix_seconds(FILETIME ft) {
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  return static_cast<long long>(u.QuadPart / 10000000ULL) - 11644473600LL;
}

bool missing_error(DWORD e) {
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME ||
         e == ERROR_BAD_NETPATH || e == ERROR_DIRECTORY;
}

int kind_of_attributes(DWORD a, bool follow) {
  if (!follow && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return PLAT_OTHER;
  if (a & FILE_ATTRIBUTE_DIRECTORY) return PLAT_DIR;
  if (a & FILE_ATTRIBUTE_DEVICE) return PLAT_OTHER;
  return PLAT_FILE;
}

// The folder that the environment variable names (as the system sets it for every process, and
// as the documentation names it: %USERPROFILE%, %LOCALAPPDATA%), else the system's own record.
int known_folder(const char *var, int csidl, char *buf, size_t size) {
  char path[MAX_PATH];
  if (!buf || size == 0) return -1;
  buf[0] = '\0';
  const char *set = plat_getenv(var);
  if (set && set[0] && strlen(set) < sizeof path) {
    memcpy(path, set, strlen(set) + 1);
  } else if (FAILED(SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)) ||
             !path[0]) {
    return -1;
  }
  forward_slashes(path);
  return copy_text(buf, size, path);
}

// errno for the last Win32 error, as the runtime's own open would set it.
void set_errno_from_win32() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
      errno = ENOENT;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      errno = EACCES;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    default:
      errno = EIO;
  }
}

// Opens a file the way POSIX programs expect: others may read, write, rename and remove it
// while it is open (FILE_SHARE_DELETE). Without that, a staging file could not be renamed
// over a file that a reader holds open, which the engine does throughout. The handle is not
// inherited. flags: _O_RDONLY/_O_WRONLY/_O_RDWR, _O_CREAT, _O_TRUNC, _O_EXCL, _O_APPEND.
// A descriptor, or -1 with errno set.
int open_shared(const char *path, int flags) {
  DWORD access = 0;
  switch (flags & (_O_RDONLY | _O_WRONLY | _O_RDWR)) {
    case _O_WRONLY:
      access = GENERIC_WRITE;
      break;
    case _O_RDWR:
      access = GENERIC_READ | GENERIC_WRITE;
      break;
    default:
      access = GENERIC_READ;
  }
  DWORD how;
  if ((flags & _O_CREAT) && (flags & _O_EXCL))
    how = CREATE_NEW;
  else if ((flags & _O_CREAT) && (flags & _O_TRUNC))
    how = CREATE_ALWAYS;
  else if (flags & _O_CREAT)
    how = OPEN_ALWAYS;
  else if (flags & _O_TRUNC)
    how = TRUNCATE_EXISTING;
  else
    how = OPEN_EXISTING;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  HANDLE h = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                         how, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    set_errno_from_win32();
    return -1;
  }
  int crt = _O_BINARY | _O_NOINHERIT | (flags & (_O_RDONLY | _O_WRONLY | _O_RDWR | _O_APPEND));
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), crt);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

// fopen's modes ("r", "w", "a", each with an optional "+", "b", and "x" after "w") over
// open_shared.
FILE *fopen_shared(const char *path, const char *mode) {
  bool plus = strchr(mode, '+') != nullptr;
  int flags;
  switch (mode[0]) {
    case 'r':
      flags = plus ? _O_RDWR : _O_RDONLY;
      break;
    case 'w':
      flags = (plus ? _O_RDWR : _O_WRONLY) | _O_CREAT | _O_TRUNC;
      if (strchr(mode, 'x')) flags |= _O_EXCL;  // C11: fail if it exists
      break;
    case 'a':
      flags = (plus ? _O_RDWR : _O_WRONLY) | _O_CREAT | _O_APPEND;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  int fd = open_shared(path, flags);
  if (fd < 0) return nullptr;
  char m[4] = {mode[0], 'b', plus ? '+' : '\0', '\0'};
  FILE *f = _fdopen(fd, m);
  if (!f) _close(fd);
  return f;
}

}  // namespace

// ---- the primitives platform_common.cpp builds on -----------------------------------------------

namespace plat_os {

void die_now() {
  TerminateProcess(GetCurrentProcess(), 137);
  _exit(137);  // not reached
}

long long write_some(int fd, const void *p, size_t n) {
  size_t chunk = n > 1u << 30 ? 1u << 30 : n;
  return _write(fd, p, static_cast<unsigned>(chunk));
}

int close_fd(int fd) {
  return _close(fd);
}

int fileno_of(FILE *f) {
  return _fileno(f);
}

int fsync_fd(int fd) {
  return _commit(fd);
}

int truncate_fd(int fd, long long size) {
  return _chsize_s(fd, size) == 0 ? 0 : -1;
}

bool is_dir(const char *path) {
  DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool exists(const char *path) {
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::string> read_file(const char *path) {
  DWORD a = GetFileAttributesA(path);
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  FILE *f = fopen(path, "rb");
  if (!f) return std::nullopt;
  std::string out;
  char buf[65536];
  size_t r;
  while ((r = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, r);
  fclose(f);
  return out;
}

void write_file(const char *path, const std::string &data) {
  FILE *f = fopen(path, "wb");
  if (!f) return;
  if (fwrite(data.data(), 1, data.size(), f) != data.size()) { /* as it lands */
  }
  fclose(f);
}

bool unlink_name(const char *path) {
  return DeleteFileA(path) != 0;
}

// Either separator counts.
void parent_dir(const char *path, char *out, size_t size) {
  const char *slash = nullptr;
  for (const char *p = path; *p; p++)
    if (*p == '/' || *p == '\\') slash = p;
  if (!slash) {
    copy_text(out, size, ".");
    return;
  }
  size_t n = static_cast<size_t>(slash - path);
  if (n == 0 || (n == 2 && path[1] == ':')) n++;  // "/name", "C:/name"
  if (n >= size) n = size - 1;
  memcpy(out, path, n);
  out[n] = '\0';
}

long long real_clock(void *) {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return unix_seconds(ft);
}

}  // namespace plat_os

// ---- the named platform operations --------------------------------------------------------------

int oru_flock(int fd, int op) {
  if (fd < 0) return -1;
  intptr_t raw = _get_osfhandle(fd);
  if (raw == -1 || raw == -2) return -1;
  HANDLE h = reinterpret_cast<HANDLE>(raw);
  OVERLAPPED ov{};
  if (op & ORU_LOCK_UN) {
    if (locked_index(fd) < 0) return -1;
    if (!UnlockFileEx(h, 0, 0xFFFFFFFF, 0xFFFFFFFF, &ov)) return -1;
    forget_lock(fd);
    return 0;
  }
  // A second lock on the same descriptor would deadlock on Windows (locks are per handle and
  // do not convert); the POSIX form simply converts, so keep one lock per descriptor.
  if (locked_index(fd) >= 0) {
    if (!UnlockFileEx(h, 0, 0xFFFFFFFF, 0xFFFFFFFF, &ov)) return -1;
    forget_lock(fd);
  }
  DWORD flags = 0;
  if (op & ORU_LOCK_EX) flags |= LOCKFILE_EXCLUSIVE_LOCK;
  if (op & ORU_LOCK_NB) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  ov = OVERLAPPED{};
  if (!LockFileEx(h, flags, 0, 0xFFFFFFFF, 0xFFFFFFFF, &ov)) return -1;
  if (!remember_lock(fd)) {
    ov = OVERLAPPED{};
    UnlockFileEx(h, 0, 0xFFFFFFFF, 0xFFFFFFFF, &ov);
    return -1;
  }
  return 0;
}

int oru_rename(const char *from, const char *to) {
  mutation();
  plat_faults.renames++;
  if (hit(plat_faults.renames, plat_faults.fail_rename)) {
    errno = EIO;
    return -1;
  }
  if (!is_dir(from)) {
    (void)power_touch(from);
    (void)power_touch(to);
  }
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
    power_renamed(from, to);
    return 0;
  }
  DWORD err = GetLastError();
  DWORD fa = GetFileAttributesA(from), ta = GetFileAttributesA(to);
  if ((err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) &&
      fa != INVALID_FILE_ATTRIBUTES && ta != INVALID_FILE_ATTRIBUTES &&
      !(fa & FILE_ATTRIBUTE_DIRECTORY) && !(ta & FILE_ATTRIBUTE_DIRECTORY)) {
    // The target is open somewhere (every ORU open shares deletion): it cannot be replaced
    // in place, but it can be moved aside and removed, and the holder keeps reading the old
    // file. The target name is missing only between the two moves.
    static long serial = 0;
    char aside[oru_fmt::PATH_BUF];
    int n = snprintf(aside, sizeof aside, "%s.%s-%lu-%ld", to, oru_fmt::WIN_REPLACED_SUFFIX,
                     GetCurrentProcessId(), InterlockedIncrement(&serial));
    if (n > 0 && static_cast<size_t>(n) < sizeof aside && MoveFileExA(to, aside, 0)) {
      if (MoveFileExA(from, to, MOVEFILE_COPY_ALLOWED)) {
        DeleteFileA(aside);  // gone once its last holder closes it
        power_renamed(from, to);
        return 0;
      }
      MoveFileExA(aside, to, 0);  // put the old file back
    }
    return -1;
  }
  // A folder cannot replace another one; an empty target folder makes way, as on POSIX.
  if (fa != INVALID_FILE_ATTRIBUTES && ta != INVALID_FILE_ATTRIBUTES &&
      (fa & FILE_ATTRIBUTE_DIRECTORY) && (ta & FILE_ATTRIBUTE_DIRECTORY) && RemoveDirectoryA(to) &&
      MoveFileExA(from, to, 0))
    return 0;
  return -1;
}

char *oru_realpath(const char *path, char *out) {
  if (!path || !out || !*path) return nullptr;
  char full[oru_fmt::PATH_BUF];
  if (!_fullpath(full, path, sizeof full)) return nullptr;
  // The long form, so that "C:/PROGRA~1" and "C:/Program Files" compare equal; a path that
  // does not exist yet keeps its full form.
  char longer[oru_fmt::PATH_BUF];
  DWORD n = GetLongPathNameA(full, longer, sizeof longer);
  if (n > 0 && n < sizeof longer) memcpy(full, longer, n + 1);
  forward_slashes(full);
  return copy_text(out, oru_fmt::PATH_BUF, full) == 0 ? out : nullptr;
}

FILE *oru_tmpfile(void) {
  char dir[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof dir, dir);
  if (n < 1 || n > MAX_PATH - 1) return nullptr;
  char name[MAX_PATH + 1];
  if (GetTempFileNameA(dir, oru_fmt::TMPFILE_PREFIX, 0, name) == 0) return nullptr;
  // "D": the runtime deletes the file when the stream closes; "N": not inherited.
  FILE *f = fopen(name, "w+bDN");
  if (!f) DeleteFileA(name);
  return f;
}

int oru_console_present(void) {
  const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (DWORD w : which) {
    HANDLE h = GetStdHandle(w);
    DWORD mode;
    if (h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) return 1;
  }
  return 0;
}

int oru_net_init(void) {
  static bool started = false;
  if (started) return 1;
  WSADATA data;
  int rc = WSAStartup(MAKEWORD(2, 2), &data);
  if (rc == 0) started = true;
  return rc;
}

// Untranslated standard streams and files: the engine's files are byte-exact, and a CR added
// before every LF would change what other systems read.
namespace {

UINT g_console_in_cp = 0, g_console_out_cp = 0;

void restore_console_cp() {
  if (g_console_out_cp) SetConsoleOutputCP(g_console_out_cp);
  if (g_console_in_cp) SetConsoleCP(g_console_in_cp);
}

bool is_console(DWORD which) {
  DWORD mode;
  HANDLE h = GetStdHandle(which);
  return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

}  // namespace

__attribute__((constructor)) void oru_force_binary_mode(void) {
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
  _fmode = _O_BINARY;
  // Texts are UTF-8 inside (the manifest's code page): a console shows and types them as
  // UTF-8 too, and gets its own code pages back when the program ends. Redirected streams
  // carry the bytes unchanged.
  if (is_console(STD_OUTPUT_HANDLE) || is_console(STD_ERROR_HANDLE)) {
    UINT out = GetConsoleOutputCP();
    if (out != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) g_console_out_cp = out;
  }
  if (is_console(STD_INPUT_HANDLE)) {
    UINT in = GetConsoleCP();
    if (in != CP_UTF8 && SetConsoleCP(CP_UTF8)) g_console_in_cp = in;
  }
  if (g_console_out_cp || g_console_in_cp) atexit(restore_console_cp);
}

// ---- files
// ----------------------------------------------------------------------------------------

FILE *plat_fopen(const char *path, const char *mode) {
  if (mode && strpbrk(mode, "wa+")) mutation();
  plat_faults.opens++;
  if (hit(plat_faults.opens, plat_faults.fail_open)) {
    errno = EIO;
    return nullptr;
  }
  // The terminal's POSIX name stands for the console here.
  if (path && !strcmp(path, oru_fmt::TTY_DEFAULT)) return fopen(oru_fmt::WIN_CONSOLE_IN, mode);
  bool writes = mode && strpbrk(mode, "wa+");
  if (writes) power_will_create(path);
  FILE *f = fopen_shared(path, mode);
  if (f && writes) power_stream(f, path);
  return f;
}

namespace {
// Forcing scopes: the files appended to inside one, in the order first written, and the
// folders of those it created.
int g_force_depth = 0;
int g_sync_defer = 0;  // plat_sync_defer scopes among the open ones
int g_cover = 0;       // plat_force_cover scopes among the open ones
std::vector<std::string> *g_force_files = nullptr, *g_force_dirs = nullptr;

void note_once(std::vector<std::string> *&v, const char *item) {
  try {
    if (!v) v = new std::vector<std::string>;
    for (const auto &x : *v)
      if (x == item) return;
    v->emplace_back(item);
  } catch (...) {
    // No memory to note it: the flush cannot force it; the caller's later fsync still can.
  }
}

void forget(std::vector<std::string> *v, const char *item) {
  if (!v) return;
  for (size_t i = 0; i < v->size(); i++)
    if ((*v)[i] == item) {
      v->erase(v->begin() + static_cast<long>(i));
      return;
    }
}

void force_note(const char *path, bool created) {
  if (g_force_depth <= 0) return;
  note_once(g_force_files, path);
  if (created) {
    char dir[oru_fmt::PATH_BUF];
    parent_dir(path, dir, sizeof dir);
    note_once(g_force_dirs, dir);
  }
}

}  // namespace

int plat_append(const char *path, const void *data, size_t n, int flags, long long *start) {
  if (start) *start = -1;
  mutation();
  plat_faults.opens++;
  if (hit(plat_faults.opens, plat_faults.fail_open)) return -1;
  bool created = plat_kind(path) == PLAT_MISSING;
  power_will_create(path);
  int fd = open_shared(path, _O_RDWR | _O_APPEND | _O_CREAT);
  if (fd < 0) return -1;
  long long end = _lseeki64(fd, 0, SEEK_END);
  if (end < 0) {
    _close(fd);
    return -1;
  }
  if (!(flags & PLAT_APPEND_DERIVED) && g_cover == 0) force_note(path, created);
  if ((flags & PLAT_APPEND_CUT_TORN) && end > 0) {
    // A last line without its LF was cut short and never acknowledged: it goes, rather than
    // being closed into a record of its own.
    long long keep = plat_torn_end(fd, end);
    if (keep < 0) {
      _close(fd);
      return -1;
    }
    if (keep < end) {
      if (_chsize_s(fd, keep) != 0) {
        _close(fd);
        return -1;
      }
      end = keep;
    }
  }
  if (start) *start = end;
  bool ok = append_piece(fd, static_cast<const char *>(data), n);
  if (!ok) {
    if (_chsize_s(fd, end) != 0) { /* the torn piece stays; reported as failure anyway */
    }
  }
  if (_close(fd) != 0) ok = false;
  return ok ? 0 : -1;
}

int plat_append_if(const char *path, const void *data, size_t n, long long *start,
                   plat_tail_fn accept, void *user) {
  if (start) *start = -1;
  // The look comes first through a reading open of its own; the append is plat_append's.
  char tail[PLAT_TAIL_MAX];
  size_t take = 0;
  long long size = 0;
  int fd = open_shared(path, _O_RDONLY);
  if (fd >= 0) {
    size = _lseeki64(fd, 0, SEEK_END);
    take = size < static_cast<long long>(sizeof tail) ? static_cast<size_t>(size) : sizeof tail;
    bool read_ok = size >= 0 && _lseeki64(fd, size - static_cast<long long>(take), SEEK_SET) >= 0 &&
                   _read(fd, tail, static_cast<unsigned>(take)) == static_cast<int>(take);
    _close(fd);
    if (!read_ok) return 1;
  }
  if (!accept(tail, take, size, user)) return 1;
  return plat_append(path, data, n, 0, start);
}

void plat_start_writeback(FILE *) {}

// Windows makes a rename durable with the file system's own journal; a folder cannot be
// flushed through a handle a program may open, so only the fault table sees the call.
int plat_fsync_dir(const char *dir) {
  mutation();
  if (fsync_faults()) return -1;
  if (plat_kind(dir) != PLAT_DIR) return -1;
  power_dir_synced(dir);
  return 0;
}

namespace {
// FlushFileBuffers needs a handle with write access.
int sync_now(const char *path) {
  mutation();
  if (fsync_faults()) return -1;
  int fd = open_shared(path, _O_RDWR);
  if (fd < 0) return -1;
  int rc = _commit(fd) == 0 ? 0 : -1;
  _close(fd);
  if (rc == 0) power_synced(path);
  return rc;
}
}  // namespace

int plat_fsync_path(const char *path) {
  return path ? sync_now(path) : -1;
}

void plat_force_cover(int on) {
  if (on)
    g_cover++;
  else if (g_cover > 0)
    g_cover--;
}

// No call forces a whole volume and reports what it could not write; nor does the system offer a
// boot identity that a power loss is sure to change. Writers here force what they write.
bool plat_can_sync_all(const char *) {
  return false;
}

int plat_sync_all(const char *, const char *) {
  return -1;
}

int plat_cache_id(const char *, char *, size_t) {
  return -1;
}

int plat_write_at(const char *path, long long offset, const void *data, size_t n, int force) {
  if (!path || offset < 0) return -1;
  mutation();
  plat_faults.opens++;
  if (hit(plat_faults.opens, plat_faults.fail_open)) {
    errno = EIO;
    return -1;
  }
  if (plat_kind(path) != PLAT_FILE) {
    errno = ENOENT;
    return -1;
  }
  (void)power_touch(path);
  int fd = open_shared(path, _O_RDWR);
  if (fd < 0) return -1;
  const char *p = static_cast<const char *>(data);
  bool ok = _lseeki64(fd, offset, SEEK_SET) == offset;
  if (ok && write_faults()) {
    size_t keep = plat_faults.keep_bytes < n ? plat_faults.keep_bytes : n;
    if (keep > 0) write_all(fd, p, keep);
    ok = false;
  } else if (ok) {
    ok = write_all(fd, p, n) == n;
  }
  if (ok && force) {
    mutation();
    ok = !fsync_faults() && _commit(fd) == 0;
  }
  if (_close(fd) != 0) ok = false;
  if (ok && force) power_synced(path);
  return ok ? 0 : -1;
}

void plat_force_begin(void) {
  g_force_depth++;
}

int plat_force_flush(void) {
  int rc = 0;
  // Files before folders: a new name is made durable only once its content is.
  std::vector<std::string> *files = g_force_files, *dirs = g_force_dirs;
  g_force_files = g_force_dirs = nullptr;
  if (files)
    for (const auto &f : *files)
      if (sync_now(f.c_str()) != 0) rc = -1;
  // Deeper folders first (stable otherwise): the name of a new list is durable before the
  // removal of the filing note in the index folder above it can be.
  auto depth = [](const std::string &d) {
    return std::count(d.begin(), d.end(), '/') + std::count(d.begin(), d.end(), '\\');
  };
  if (dirs)
    std::stable_sort(dirs->begin(), dirs->end(), [&](const std::string &a, const std::string &b) {
      return depth(a) > depth(b);
    });
  if (dirs)
    for (const auto &d : *dirs)
      if (plat_fsync_dir(d.c_str()) != 0) rc = -1;
  delete files;
  delete dirs;
  return rc;
}

int plat_force_end(void) {
  if (g_force_depth <= 0) return -1;
  return --g_force_depth == 0 ? plat_force_flush() : 0;
}

int plat_force_depth(void) {
  return g_force_depth;
}

// Forced at once (so its caller can take back a line that cannot be forced), except while
// deferred, when it waits for the flush.
int plat_sync_path(const char *path) {
  if (!path) return -1;
  if (g_cover > 0) return 0;
  if (g_sync_defer > 0) {
    note_once(g_force_files, path);
    return 0;
  }
  int rc = sync_now(path);
  if (rc == 0) forget(g_force_files, path);  // the enclosing scope need not force it again
  return rc;
}

// Each file is flushed on its own here in any case.
int plat_force_flush_apart(void) {
  return plat_force_flush();
}

int plat_force_flush_together(void) {
  return plat_force_flush();
}

int plat_sync_flush(void) {
  return plat_force_flush();
}

void plat_sync_defer(int on) {
  if (on) {
    g_sync_defer++;
    plat_force_begin();
  } else if (g_sync_defer > 0) {
    g_sync_defer--;
    (void)plat_force_end();
  }
}

namespace {

int overwrite_file(const char *path, const void *data, size_t n, bool force) {
  plat_faults.opens++;
  if (hit(plat_faults.opens, plat_faults.fail_open)) return -1;
  power_will_create(path);
  int fd = open_shared(path, _O_WRONLY | _O_CREAT);
  if (fd < 0) return -1;
  bool ok;
  const char *p = static_cast<const char *>(data);
  if (write_faults()) {
    size_t keep = plat_faults.keep_bytes < n ? plat_faults.keep_bytes : n;
    if (keep > 0) write_all(fd, p, keep);
    ok = false;
  } else {
    ok = write_all(fd, p, n) == n;
    // A file that already has the size keeps its metadata as it is.
    if (ok && _filelengthi64(fd) != static_cast<long long>(n))
      ok = _chsize_s(fd, static_cast<long long>(n)) == 0;
  }
  if (_close(fd) != 0) ok = false;
  // Inside a scope a counter such as next_id is forced before the lines that it must stay
  // ahead of (at once, or first of the deferred batch).
  if (ok && force && g_force_depth > 0 && g_cover == 0 && plat_sync_path(path) != 0) ok = false;
  return ok ? 0 : -1;
}

}  // namespace

int plat_overwrite(const char *path, const void *data, size_t n) {
  return overwrite_file(path, data, n, true);
}

int plat_overwrite_unforced(const char *path, const void *data, size_t n) {
  return overwrite_file(path, data, n, false);
}

// The volume's serial number and the file's index on it: what dev and inode are elsewhere.
int plat_file_id(FILE *f, PlatFileId *out) {
  if (!f || !out) return -1;
  intptr_t h = _get_osfhandle(_fileno(f));
  if (h == -1) return -1;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(h), &info)) return -1;
  out->dev = info.dwVolumeSerialNumber;
  out->ino = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return 0;
}

int plat_truncate(const char *path, long long size) {
  mutation();
  (void)power_touch(path);
  int fd = open_shared(path, _O_RDWR);
  if (fd < 0) return -1;
  int rc = _chsize_s(fd, size) == 0 ? 0 : -1;
  if (_close(fd) != 0) rc = -1;
  return rc;
}

// Second names are not made here: callers write a copy instead.
int plat_link(const char *, const char *) {
  return -1;
}

int plat_remove(const char *path) {
  mutation();
  (void)power_touch(path);
  if (DeleteFileA(path)) {
    power_removed(path);
    return 0;
  }
  DWORD e = GetLastError();
  if (e == ERROR_ACCESS_DENIED) {
    // A read-only file: POSIX removes it when the folder allows, so do the same.
    DWORD a = GetFileAttributesA(path);
    if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY) &&
        (a & FILE_ATTRIBUTE_READONLY) &&
        SetFileAttributesA(path, a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) &&
        DeleteFileA(path)) {
      power_removed(path);
      return 0;
    }
  }
  return missing_error(e) ? 1 : -1;
}

int plat_remove_many(const char *const *paths, size_t n) {
  if (n > 0 && !paths) return -1;
  int rc = 0;
  for (size_t i = 0; i < n; i++)
    if (plat_remove(paths[i]) < 0) rc = -1;
  return rc;
}

int plat_others_can_read(const char *) {
  return 0;
}

int plat_rmdir(const char *path) {
  mutation();
  if (RemoveDirectoryA(path)) return 0;
  return missing_error(GetLastError()) ? 1 : -1;
}

int plat_mkdir(const char *path) {
  mutation();
  plat_faults.mkdirs++;
  if (hit(plat_faults.mkdirs, plat_faults.fail_mkdir)) {
    errno = EIO;
    return -1;
  }
  if (CreateDirectoryA(path, nullptr)) return 0;
  if (GetLastError() != ERROR_ALREADY_EXISTS) return -1;
  return plat_kind(path) == PLAT_DIR ? 0 : -1;
}

int plat_open_rw(const char *path) {
  mutation();
  plat_faults.opens++;
  if (hit(plat_faults.opens, plat_faults.fail_open)) return -1;
  power_will_create(path);
  return open_shared(path, _O_RDWR | _O_CREAT);
}

int plat_create_private(const char *path) {
  mutation();
  plat_faults.opens++;
  if (hit(plat_faults.opens, plat_faults.fail_open)) return -1;
  power_will_create(path);
  // A new file inherits its folder's access list, which is the user's own under the profile.
  return open_shared(path, _O_WRONLY | _O_CREAT | _O_EXCL);
}

int plat_close(int fd) {
  if (fd < 0) return -1;
  if (locked_index(fd) >= 0) {
    // Closing releases the lock, but only once the system gets to it: release it now, so
    // another handle can take it at once.
    intptr_t raw = _get_osfhandle(fd);
    OVERLAPPED ov{};
    if (raw != -1) UnlockFileEx(reinterpret_cast<HANDLE>(raw), 0, 0xFFFFFFFF, 0xFFFFFFFF, &ov);
    forget_lock(fd);
  }
  return _close(fd) == 0 ? 0 : -1;
}

int plat_open_read(const char *path, int *missing) {
  if (missing) *missing = 0;
  plat_faults.opens++;
  int fd = -1;
  if (hit(plat_faults.opens, plat_faults.fail_open)) {
    errno = EIO;
  } else {
    fd = open_shared(path, _O_RDONLY);
    if (fd >= 0) return fd;
  }
  // The open's own error need not be the one the attribute query gives: ask the query.
  if (missing) {
    int e = errno;
    PlatStat st;
    *missing = plat_stat(path, &st) == 1 ? 1 : 0;
    errno = e;
  }
  return -1;
}

int plat_open_read_regular(const char *path, int *why) {
  int dummy;
  int &w = why ? *why : dummy;
  w = PLAT_OPEN_FAILED;
  if (!path) return -1;
  plat_faults.opens++;
  if (hit(plat_faults.opens, plat_faults.fail_open)) {
    errno = EIO;
    return -1;
  }
  // The reparse point itself is opened, never what it leads to; the handle then tells what it is.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         &sa, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    set_errno_from_win32();
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) || GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return -1;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    w = PLAT_OPEN_LINK;
    CloseHandle(h);
    return -1;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    w = PLAT_OPEN_NOT_REGULAR;
    CloseHandle(h);
    return -1;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_NOINHERIT | _O_RDONLY);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
    return -1;
  }
  w = 0;
  return fd;
}

// No descriptors for folders here: the folder's path stands for it.
struct PlatDir {
  std::string path;
};

PlatDir *plat_dir_open(const char *path) {
  if (!path || plat_kind(path) != PLAT_DIR) return nullptr;
  try {
    return new PlatDir{std::string(path) + "/"};
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

void plat_dir_close(PlatDir *dir) {
  delete dir;
}

int plat_open_read_at(PlatDir *dir, const char *name, int *missing) {
  if (missing) *missing = 0;
  if (!dir || !name) return -1;
  std::string path;
  try {
    path = dir->path + name;
  } catch (const std::bad_alloc &) {
    return -1;
  }
  return plat_open_read(path.c_str(), missing);
}

long long plat_pread(int fd, void *buf, size_t n, long long off) {
  if (fd < 0 || !buf || off < 0) return -1;
  intptr_t raw = _get_osfhandle(fd);
  if (raw == -1 || raw == -2) return -1;
  DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
  unsigned long long at = static_cast<unsigned long long>(off);
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(at >> 32);
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(raw), buf, want, &got, &ov))
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  return static_cast<long long>(got);
}

int plat_fseek(FILE *f, long long off, int whence) {
  if (!f) return -1;
  return _fseeki64(f, off, whence) == 0 ? 0 : -1;
}

long long plat_ftell(FILE *f) {
  if (!f) return -1;
  return _ftelli64(f);
}

long long plat_fd_size(int fd) {
  if (fd < 0) return -1;
  return _filelengthi64(fd);
}

namespace {
int stat_with(bool follow, const char *path, PlatStat *st) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!path || !*path || !GetFileAttributesExA(path, GetFileExInfoStandard, &d)) {
    if (st) *st = PlatStat{PLAT_MISSING, 0, 0};
    return (!path || !*path || missing_error(GetLastError())) ? 1 : -1;
  }
  if (st) {
    st->kind = kind_of_attributes(d.dwFileAttributes, follow);
    st->size = st->kind == PLAT_DIR
                   ? 0
                   : static_cast<long long>(
                         (static_cast<unsigned long long>(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
    st->mtime = unix_seconds(d.ftLastWriteTime);
    st->links = 1;
  }
  return 0;
}
}  // namespace

int plat_stat(const char *path, PlatStat *st) {
  return stat_with(true, path, st);
}
int plat_lstat(const char *path, PlatStat *st) {
  return stat_with(false, path, st);
}

int plat_list_dir(const char *path, plat_dir_fn fn, void *user) {
  char pattern[oru_fmt::PATH_BUF];
  int n = snprintf(pattern, sizeof pattern, "%s/*", path);
  if (n < 0 || static_cast<size_t>(n) >= sizeof pattern) return -1;
  WIN32_FIND_DATAA e;
  HANDLE d = FindFirstFileA(pattern, &e);
  if (d == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    return missing_error(err) ? 0 : -1;  // a missing folder lists as empty
  }
  int rc = 0;
  do {
    if (!strcmp(e.cFileName, ".") || !strcmp(e.cFileName, "..")) continue;
    rc = fn(e.cFileName, kind_of_attributes(e.dwFileAttributes, false), user);
    if (rc != 0) break;
  } while (FindNextFileA(d, &e));
  FindClose(d);
  return rc;
}

int plat_getcwd(char *buf, size_t size) {
  if (!buf || size == 0 || size > 0xFFFFFFFFu) return -1;
  DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(size), buf);
  if (n == 0 || n >= size) {
    buf[0] = '\0';
    return -1;
  }
  forward_slashes(buf);
  return 0;
}

// ---- time
// -----------------------------------------------------------------------------------------

int plat_gmtime(long long t, struct tm *out) {
  __time64_t tt = static_cast<__time64_t>(t);
  return _gmtime64_s(out, &tt) == 0 ? 0 : -1;
}

int plat_localtime(long long t, struct tm *out) {
  __time64_t tt = static_cast<__time64_t>(t);
  return _localtime64_s(out, &tt) == 0 ? 0 : -1;
}

// ---- randomness
// -----------------------------------------------------------------------------------

int plat_random(void *buf, size_t n) {
  unsigned char *p = static_cast<unsigned char *>(buf);
  while (n > 0) {
    unsigned int r;
    if (rand_s(&r) != 0) return -1;
    size_t k = n < sizeof r ? n : sizeof r;
    memcpy(p, &r, k);
    p += k;
    n -= k;
    r = 0;
  }
  return 0;
}

// ---- environment and well-known folders
// -----------------------------------------------------------

// The user's profile folder (%USERPROFILE%). HOME is not consulted: on Windows it is a
// leftover of other environments and often names no usable folder.
int plat_home_dir(char *buf, size_t size) {
  return known_folder("USERPROFILE", CSIDL_PROFILE, buf, size);
}

// The local application data folder (%LOCALAPPDATA%).
int plat_data_dir(char *buf, size_t size) {
  return known_folder("LOCALAPPDATA", CSIDL_LOCAL_APPDATA, buf, size);
}

int plat_tmp_dir(char *buf, size_t size) {
  if (const char *t = plat_getenv("TMPDIR")) return copy_text(buf, size, t);
  char dir[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof dir, dir);
  if (n < 1 || n > MAX_PATH - 1) {
    if (buf && size) buf[0] = '\0';
    return -1;
  }
  // Without the final separator, as the engine joins with "/".
  if (n > 3 && (dir[n - 1] == '\\' || dir[n - 1] == '/')) dir[n - 1] = '\0';
  forward_slashes(dir);
  return copy_text(buf, size, dir);
}

int plat_strcasecmp(const char *a, const char *b) {
  return _stricmp(a, b);
}

// ---- processes
// ------------------------------------------------------------------------------------

long plat_gettid(void) {
  return static_cast<long>(GetCurrentThreadId());
}
long plat_getpid(void) {
  return static_cast<long>(GetCurrentProcessId());
}
int plat_isatty(int fd) {
  return _isatty(fd) ? 1 : 0;
}

int plat_no_core_dumps(void) {
  return -1;  // not done here: crash dumps are the system's error reporting to configure
}

void plat_std_fds_guard(void) {
  // A closed standard stream has no number a file could take here: nothing to do.
}

long plat_read_fd(int fd, void *buf, size_t n) {
  unsigned want = n > 0x40000000u ? 0x40000000u : static_cast<unsigned>(n);
  for (;;) {
    int r = _read(fd, buf, want);
    if (r >= 0) return r;
    if (errno != EINTR) return -1;
  }
}

// ---- terminal
// -------------------------------------------------------------------------------------

namespace {
// What PlatTerm::saved holds on Windows: the console's input mode, and a second descriptor
// for the output side (the console input device cannot be written to).
struct ConsoleSaved {
  DWORD mode;
  int out_fd;
  int is_console;
};
static_assert(sizeof(ConsoleSaved) <= sizeof(PlatTerm::saved), "terminal settings do not fit");

ConsoleSaved *saved_of(PlatTerm *t) {
  return reinterpret_cast<ConsoleSaved *>(t->saved);
}

HANDLE handle_of(int fd) {
  intptr_t raw = _get_osfhandle(fd);
  return raw == -1 || raw == -2 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(raw);
}

// Opens a console device as a descriptor that is not inherited.
int open_device(const char *name, DWORD access) {
  HANDLE h = CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_NOINHERIT);
  if (fd < 0) CloseHandle(h);
  return fd;
}
}  // namespace

int plat_term_open(PlatTerm *t, const char *path) {
  t->fd = -1;
  t->echo_off = 0;
  ConsoleSaved *s = saved_of(t);
  *s = ConsoleSaved{0, -1, 0};
  if (!path || !strcmp(path, oru_fmt::TTY_DEFAULT)) {
    int fd = open_device(oru_fmt::WIN_CONSOLE_IN, GENERIC_READ | GENERIC_WRITE);
    if (fd < 0) return -1;
    t->fd = fd;
    s->is_console = 1;
    s->out_fd = open_device(oru_fmt::WIN_CONSOLE_OUT, GENERIC_READ | GENERIC_WRITE);
    return 0;
  }
  int fd = _open(path, _O_RDWR | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return -1;
  t->fd = fd;
  DWORD mode;
  if (GetConsoleMode(handle_of(fd), &mode)) s->is_console = 1;
  return 0;
}

int plat_term_echo(PlatTerm *t, int on) {
  if (t->fd < 0) return -1;
  ConsoleSaved *s = saved_of(t);
  if (!s->is_console) return -1;  // not a terminal, as tcgetattr would say
  HANDLE h = handle_of(t->fd);
  if (on) {
    if (!t->echo_off) return 0;
    if (!SetConsoleMode(h, s->mode)) return -1;
    t->echo_off = 0;
    return 0;
  }
  if (t->echo_off) return 0;
  DWORD mode;
  if (!GetConsoleMode(h, &mode)) return -1;
  s->mode = mode;
  if (!SetConsoleMode(h, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT))) return -1;
  t->echo_off = 1;
  return 0;
}

namespace plat_os {
int read_byte(int fd, char *c) {
  int r = _read(fd, c, 1);
  return r < 0 ? -1 : r;
}
// The console does not echo the line end with echo off: the user still sees it.
void term_line_done(PlatTerm *t) {
  if (t->echo_off) plat_term_write(t, "\r\n");
}
}  // namespace plat_os

int plat_term_write(PlatTerm *t, const char *text) {
  if (t->fd < 0) return -1;
  ConsoleSaved *s = saved_of(t);
  int fd = s->out_fd >= 0 ? s->out_fd : t->fd;
  size_t n = strlen(text);
  return write_all(fd, text, n) == n ? 0 : -1;
}

void plat_term_close(PlatTerm *t) {
  if (t->fd < 0) return;
  if (t->echo_off && plat_term_echo(t, 1) != 0) { /* restoring failed; closing anyway */
  }
  ConsoleSaved *s = saved_of(t);
  if (s->out_fd >= 0) _close(s->out_fd);
  *s = ConsoleSaved{0, -1, 0};
  _close(t->fd);
  t->fd = -1;
  t->echo_off = 0;
}

// ---- sockets (TCP over IPv4)
// --------------------------------------------------------------------- Sockets are kernel handles;
// their values fit the int descriptors of the interface.

namespace {

SOCKET sock_of(int fd) {
  return static_cast<SOCKET>(static_cast<unsigned>(fd));
}

int fd_of(SOCKET s) {
  if (s == INVALID_SOCKET || s > static_cast<SOCKET>(INT_MAX)) {
    if (s != INVALID_SOCKET) closesocket(s);
    return -1;
  }
  return static_cast<int>(s);
}

// Waits until fd is readable (or, for write, writable or failed) at most timeout_ms (< 0: no
// limit). 1 ready, 0 timed out, -1 failure.
int wait_for(int fd, bool write, int timeout_ms) {
  long long deadline = timeout_ms < 0 ? -1 : plat_monotonic_ms() + timeout_ms;
  for (;;) {
    fd_set rw, ex;
    FD_ZERO(&rw);
    FD_ZERO(&ex);
    FD_SET(sock_of(fd), &rw);
    FD_SET(sock_of(fd), &ex);
    timeval tv{}, *ptv = nullptr;
    if (deadline >= 0) {
      long long l = deadline - plat_monotonic_ms();
      if (l < 0) l = 0;
      tv.tv_sec = static_cast<long>(l / 1000);
      tv.tv_usec = static_cast<long>((l % 1000) * 1000);
      ptv = &tv;
    }
    int r = select(0, write ? nullptr : &rw, write ? &rw : nullptr, &ex, ptv);
    if (r > 0) return 1;  // ready or failed: the caller's next call tells which
    if (r == 0) return 0;
    if (WSAGetLastError() != WSAEINTR) return -1;
  }
}

int set_blocking(int fd, bool blocking) {
  u_long nb = blocking ? 0 : 1;
  return ioctlsocket(sock_of(fd), FIONBIO, &nb) == 0 ? 0 : -1;
}

sockaddr_in ipv4(unsigned addr, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<u_short>(port));
  sa.sin_addr.s_addr = addr;
  return sa;
}

int new_socket(int type) {
  oru_net_init();
  SOCKET s = WSASocketW(AF_INET, type, type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return fd_of(s);
}

}  // namespace

int plat_tcp_listen(int port, int backlog, int loopback_only, int *bound_port) {
  if (port < 0 || port > 65535) return -1;
  int fd = new_socket(SOCK_STREAM);
  if (fd < 0) return -1;
  // Exclusive use: no other socket may bind the port while this one holds it. A closed
  // listener's port binds again at once on Windows without further options.
  BOOL one = TRUE;
  if (setsockopt(sock_of(fd), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char *>(&one),
                 sizeof one) != 0) {
    /* older stacks lack it; a plain bind still refuses a live listener */
  }
  sockaddr_in sa = ipv4(htonl(loopback_only ? INADDR_LOOPBACK : INADDR_ANY), port);
  if (bind(sock_of(fd), reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    closesocket(sock_of(fd));
    return PLAT_PORT_IN_USE;
  }
  if (listen(sock_of(fd), backlog) != 0) {
    closesocket(sock_of(fd));
    return -1;
  }
  if (bound_port) {
    int len = sizeof sa;
    if (getsockname(sock_of(fd), reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
      closesocket(sock_of(fd));
      return -1;
    }
    *bound_port = ntohs(sa.sin_port);
  }
  return fd;
}

int plat_tcp_accept(int lfd, int timeout_ms) {
  int w = wait_for(lfd, false, timeout_ms);
  if (w == 0) return PLAT_TIMEOUT;
  if (w < 0) return -1;
  SOCKET s;
  while ((s = accept(sock_of(lfd), nullptr, nullptr)) == INVALID_SOCKET &&
         WSAGetLastError() == WSAEINTR) {
  }
  if (s == INVALID_SOCKET) return -1;
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  // An accepted socket inherits the listener's blocking mode, which is blocking.
  return fd_of(s);
}

int plat_resolve_ipv4(const char *host, unsigned *addr) {
  if (!host || !*host || !addr) return -1;
  oru_net_init();
  in_addr a{};
  if (inet_pton(AF_INET, host, &a) == 1) {
    *addr = a.s_addr;
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return -1;
  *addr = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(res);
  return 0;
}

int plat_tcp_connect(unsigned addr, int port, int timeout_ms) {
  if (port < 1 || port > 65535) return -1;
  int fd = new_socket(SOCK_STREAM);
  if (fd < 0) return -1;
  if (set_blocking(fd, false) != 0) {
    closesocket(sock_of(fd));
    return -1;
  }
  sockaddr_in sa = ipv4(addr, port);
  int r = connect(sock_of(fd), reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  if (r != 0) {
    int e = WSAGetLastError();
    if (e != WSAEWOULDBLOCK && e != WSAEINPROGRESS && e != WSAEINTR) {
      closesocket(sock_of(fd));
      return -1;
    }
    int w = wait_for(fd, true, timeout_ms);
    if (w <= 0) {
      closesocket(sock_of(fd));
      return w == 0 ? PLAT_TIMEOUT : -1;
    }
    int err = 0;
    int len = sizeof err;
    if (getsockopt(sock_of(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &len) != 0 ||
        err != 0) {
      closesocket(sock_of(fd));
      return -1;
    }
  }
  if (set_blocking(fd, true) != 0) {
    closesocket(sock_of(fd));
    return -1;
  }
  return fd;
}

int plat_sock_timeouts(int fd, int send_ms, int recv_ms) {
  DWORD s = send_ms > 0 ? static_cast<DWORD>(send_ms) : 0;
  DWORD r = recv_ms > 0 ? static_cast<DWORD>(recv_ms) : 0;
  if (setsockopt(sock_of(fd), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<char *>(&s), sizeof s) != 0)
    return -1;
  return setsockopt(sock_of(fd), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char *>(&r), sizeof r) ==
                 0
             ? 0
             : -1;
}

int plat_send_all(int fd, const void *buf, size_t n) {
  const char *p = static_cast<const char *>(buf);
  while (n > 0) {
    int chunk = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
    int w = send(sock_of(fd), p, chunk, 0);
    if (w == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEINTR) continue;
      return -1;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

int plat_recv_all(int fd, void *buf, size_t n) {
  char *p = static_cast<char *>(buf);
  while (n > 0) {
    int chunk = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
    int r = recv(sock_of(fd), p, chunk, 0);
    if (r == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEINTR) continue;
      return -1;
    }
    if (r == 0) return -1;  // closed before everything arrived
    p += r;
    n -= static_cast<size_t>(r);
  }
  return 0;
}

int plat_sock_wait_readable(const int *fds, int n, int timeout_ms, unsigned char *ready) {
  if (!fds || !ready || n < 1 || n > FD_SETSIZE) return -1;
  long long deadline = timeout_ms < 0 ? -1 : plat_monotonic_ms() + timeout_ms;
  for (;;) {
    fd_set rd, ex;
    FD_ZERO(&rd);
    FD_ZERO(&ex);
    for (int i = 0; i < n; i++) {
      FD_SET(sock_of(fds[i]), &rd);
      FD_SET(sock_of(fds[i]), &ex);
    }
    timeval tv{}, *ptv = nullptr;
    if (deadline >= 0) {
      long long l = deadline - plat_monotonic_ms();
      if (l < 0) l = 0;
      tv.tv_sec = static_cast<long>(l / 1000);
      tv.tv_usec = static_cast<long>((l % 1000) * 1000);
      ptv = &tv;
    }
    int r = select(0, &rd, nullptr, &ex, ptv);
    if (r == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEINTR) continue;
      return -1;
    }
    // A failed connection is readable too: the read that follows reports it.
    int count = 0;
    for (int i = 0; i < n; i++) {
      ready[i] = FD_ISSET(sock_of(fds[i]), &rd) || FD_ISSET(sock_of(fds[i]), &ex) ? 1 : 0;
      count += ready[i];
    }
    return count;
  }
}

// Windows has no per-call "do not wait" flag: a zero wait first, then a read that has data.
long plat_recv_some(int fd, void *buf, size_t n) {
  int w = wait_for(fd, false, 0);
  if (w == 0) return PLAT_TIMEOUT;
  if (w < 0) return -1;
  int chunk = n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
  int r = recv(sock_of(fd), static_cast<char *>(buf), chunk, 0);
  if (r == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? PLAT_TIMEOUT : -1;
  return r;
}

void plat_sock_close(int fd) {
  if (fd >= 0) closesocket(sock_of(fd));
}

int plat_tcp_port_free(int port) {
  int fd = plat_tcp_listen(port, 1, 0, nullptr);
  if (fd == PLAT_PORT_IN_USE) return 0;
  if (fd < 0) return -1;
  closesocket(sock_of(fd));
  return 1;
}

long long plat_monotonic_ms(void) {
  return static_cast<long long>(GetTickCount64());
}

void plat_sleep_ms(int ms) {
  if (ms > 0) Sleep(static_cast<DWORD>(ms));
}

// ---- interface list (device sync) ---------------------------------------------------------------

int plat_lan_ipv4(char *buf, size_t size) {
  if (!buf || size == 0) return -1;
  buf[0] = '\0';
  ULONG len = 16 * 1024;
  IP_ADAPTER_ADDRESSES *list = nullptr;
  ULONG r = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && r == ERROR_BUFFER_OVERFLOW; attempt++) {
    free(list);
    list = static_cast<IP_ADAPTER_ADDRESSES *>(malloc(len));
    if (!list) return -1;
    r = GetAdaptersAddresses(
        AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
        nullptr, list, &len);
  }
  int rc = -1;
  if (r == NO_ERROR) {
    for (IP_ADAPTER_ADDRESSES *a = list; a && rc != 0; a = a->Next) {
      if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
      for (IP_ADAPTER_UNICAST_ADDRESS *u = a->FirstUnicastAddress; u && rc != 0; u = u->Next) {
        const sockaddr *sa = u->Address.lpSockaddr;
        if (!sa || sa->sa_family != AF_INET) continue;
        const auto *sin = reinterpret_cast<const sockaddr_in *>(sa);
        if ((ntohl(sin->sin_addr.s_addr) >> 24) == 127) continue;
        if (inet_ntop(AF_INET, &sin->sin_addr, buf, size)) rc = 0;
      }
    }
  }
  free(list);
  if (rc != 0) buf[0] = '\0';
  return rc;
}

// ---- programs and the clipboard
// -----------------------------------------------------------------------------

namespace {

// One argument as the C runtime of the started program splits its command line back.
void append_quoted(std::string *cmd, const char *arg) {
  if (!cmd->empty()) *cmd += ' ';
  if (*arg && !strpbrk(arg, " \t\n\v\"")) {
    *cmd += arg;
    return;
  }
  *cmd += '"';
  for (const char *p = arg;; ++p) {
    size_t slashes = 0;
    while (*p == '\\') {
      ++p;
      ++slashes;
    }
    if (!*p) {
      cmd->append(slashes * 2, '\\');
      break;
    }
    if (*p == '"')
      cmd->append(slashes * 2 + 1, '\\');
    else
      cmd->append(slashes, '\\');
    *cmd += *p;
  }
  *cmd += '"';
}

std::string command_line(const char *const *argv) {
  std::string cmd;
  for (const char *const *a = argv; *a; ++a) append_quoted(&cmd, *a);
  return cmd;
}

void close_handle(HANDLE &h) {
  if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  h = nullptr;
}

}  // namespace

int plat_run(const char *const *argv, PlatRunIo *io) {
  if (!argv || !argv[0]) return -1;
  std::string cmd = command_line(argv);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  HANDLE in_r = nullptr, in_w = nullptr, out_r = nullptr, out_w = nullptr, nul = nullptr;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (io) {
    bool ok =
        CreatePipe(&in_r, &in_w, &sa, 0) && SetHandleInformation(in_w, HANDLE_FLAG_INHERIT, 0);
    if (ok && io->output)
      ok =
          CreatePipe(&out_r, &out_w, &sa, 0) && SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                      0, nullptr);
    if (!ok || nul == INVALID_HANDLE_VALUE) {
      for (HANDLE *h : {&in_r, &in_w, &out_r, &out_w, &nul}) close_handle(*h);
      return -1;
    }
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_r;
    si.hStdOutput = io->output ? out_w : nul;
    si.hStdError = nul;
  }
  // Ctrl-C reaches every program on the console; this one waits on and cleans up after.
  SetConsoleCtrlHandler(nullptr, TRUE);
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, io ? TRUE : FALSE, 0,
                                      nullptr, nullptr, &si, &pi);
  int status = -1;
  if (started) {
    CloseHandle(pi.hThread);
    if (io) {
      close_handle(in_r);
      close_handle(out_w);
      close_handle(nul);
      const char *p = static_cast<const char *>(io->input);
      for (size_t done = 0; p && done < io->input_len;) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(io->input_len - done, 1 << 20));
        if (!WriteFile(in_w, p + done, want, &n, nullptr) || n == 0) break;
        done += n;
      }
      close_handle(in_w);
      io->output_len = 0;
      // Straight into the caller's buffer, which it wipes (see the POSIX form).
      while (io->output && out_r) {
        char drop[512];
        const size_t room = io->output_size - 1 - io->output_len;
        const DWORD want =
            static_cast<DWORD>(std::min<size_t>(room > 0 ? room : sizeof drop, 1 << 20));
        DWORD n = 0;
        if (!ReadFile(out_r, room > 0 ? io->output + io->output_len : drop, want, &n, nullptr) ||
            n == 0)
          break;
        if (room > 0) io->output_len += n;
      }
      if (io->output) io->output[io->output_len] = '\0';
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(pi.hProcess, &code)) status = static_cast<int>(code);
    CloseHandle(pi.hProcess);
  }
  SetConsoleCtrlHandler(nullptr, FALSE);
  for (HANDLE *h : {&in_r, &in_w, &out_r, &out_w, &nul}) close_handle(*h);
  return status;
}

int plat_setenv(const char *name, const char *value) {
  return _putenv_s(name, value ? value : "") == 0 ? 0 : -1;
}

bool plat_on_path(const char *name) {
  char found[MAX_PATH];
  return name && *name && SearchPathA(nullptr, name, ".exe", sizeof found, found, nullptr) > 0;
}

int plat_detach(void) {
  return -1;  // no fork: a program is started afresh (plat_spawn_detached)
}

void plat_exit_now(int status) {
  _exit(status);
}

int plat_user_temp_dir(const char *name, char *out, size_t size) {
  // The folder for temporary files is the user's own here (in the user's profile).
  char tmp[MAX_PATH + 1];
  if (!name || !out || plat_tmp_dir(tmp, sizeof tmp) != 0) return -1;
  const int n = snprintf(out, size, "%s/%s", tmp, name);
  if (n < 0 || static_cast<size_t>(n) >= size) return -1;
  if (!CreateDirectoryA(out, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return -1;
  const DWORD attrs = GetFileAttributesA(out);
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
                 !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)
             ? 0
             : -1;
}

int plat_private_temp_dir(const char *prefix, char *out, size_t size) {
  char tmp[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof tmp, tmp);
  if (n == 0 || n >= sizeof tmp) return -1;
  forward_slashes(tmp);
  if (n > 0 && tmp[n - 1] == '/') tmp[n - 1] = '\0';
  for (int attempt = 0; attempt < 16; attempt++) {
    unsigned char r[8];
    if (plat_random(r, sizeof r) != 0) return -1;
    char hex[17];
    for (int i = 0; i < 8; i++) snprintf(hex + 2 * i, 3, "%02x", r[i]);
    const int len = snprintf(out, size, "%s/%s%s", tmp, prefix, hex);
    if (len < 0 || static_cast<size_t>(len) >= size) return -1;
    // The user's own temporary folder is closed to other users; the name is new.
    if (CreateDirectoryA(out, nullptr)) return 0;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return -1;
  }
  return -1;
}

int plat_self_path(char *out, size_t size) {
  const DWORD n = GetModuleFileNameA(nullptr, out, static_cast<DWORD>(size));
  if (n == 0 || n >= size) return -1;
  forward_slashes(out);
  return 0;
}

int plat_spawn_detached(const char *const *argv) {
  std::string cmd = command_line(argv);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // It runs in the system's folder, not this one's: a program's working folder cannot be
  // removed or renamed while it runs.
  char sys[MAX_PATH + 1];
  const UINT n = GetSystemDirectoryA(sys, sizeof sys);
  if (!CreateProcessA(argv[0], cmd.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr,
                      n > 0 && n < sizeof sys ? sys : nullptr, &si, &pi))
    return -1;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}

namespace {

// The clipboard may be held by another program for a moment.
bool open_clipboard() {
  for (int i = 0; i < 20; i++) {
    if (OpenClipboard(nullptr)) return true;
    Sleep(25);
  }
  return false;
}

}  // namespace

int plat_clipboard_set(const char *text, size_t len) {
  const int wide = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(len), nullptr, 0);
  if (len > 0 && wide <= 0) return -1;
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (static_cast<size_t>(wide) + 1) * sizeof(wchar_t));
  if (!mem) return -1;
  auto *w = static_cast<wchar_t *>(GlobalLock(mem));
  if (len > 0) MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(len), w, wide);
  w[wide] = L'\0';
  GlobalUnlock(mem);
  if (!open_clipboard()) {
    GlobalFree(mem);
    return -1;
  }
  EmptyClipboard();
  const bool ok = SetClipboardData(CF_UNICODETEXT, mem) != nullptr;
  CloseClipboard();
  if (!ok) GlobalFree(mem);
  return ok ? 0 : -1;
}

int plat_clipboard_get(char *out, size_t size, size_t *len) {
  if (!open_clipboard()) return -1;
  int rc = -1;
  HANDLE h = GetClipboardData(CF_UNICODETEXT);
  if (const auto *w = h ? static_cast<const wchar_t *>(GlobalLock(h)) : nullptr) {
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, w, -1, out, static_cast<int>(size), nullptr, nullptr);
    GlobalUnlock(h);
    if (n > 0) {
      *len = static_cast<size_t>(n - 1);
      rc = 0;
    }
  } else if (!h) {
    out[0] = '\0';
    *len = 0;
    rc = 0;
  }
  CloseClipboard();
  return rc;
}

int plat_clipboard_clear(void) {
  if (!open_clipboard()) return -1;
  const bool ok = EmptyClipboard() != 0;
  CloseClipboard();
  return ok ? 0 : -1;
}
