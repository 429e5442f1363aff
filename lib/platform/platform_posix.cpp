// POSIX (Linux) implementation of the platform layer.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <strings.h>
#include <sys/file.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <spawn.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/format.h"
#include "platform/platform.h"
#include "platform/platform_os.h"

using namespace plat_os;

// ---- the primitives platform_common.cpp builds on -----------------------------------------------

namespace plat_os {

void die_now() {
  raise(SIGKILL);
  _exit(77);  // not reached
}

long long write_some(int fd, const void *p, size_t n) {
  return static_cast<long long>(write(fd, p, n));
}

int close_fd(int fd) {
  return close(fd);
}

int fileno_of(FILE *f) {
  return fileno(f);
}

int fsync_fd(int fd) {
  return fsync(fd);
}

int truncate_fd(int fd, long long size) {
  return ftruncate(fd, static_cast<off_t>(size));
}

bool is_dir(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

std::optional<std::string> read_file(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  ssize_t r;
  while ((r = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(r));
  close(fd);
  return out;
}

void write_file(const char *path, const std::string &data) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, oru_fmt::FILE_MODE);
  if (fd < 0) return;
  (void)write_all(fd, data.data(), data.size());
  close(fd);
}

bool unlink_name(const char *path) {
  return unlink(path) == 0;
}

void parent_dir(const char *path, char *out, size_t size) {
  const char *slash = strrchr(path, '/');
  if (!slash) {
    copy_text(out, size, ".");
    return;
  }
  size_t n = static_cast<size_t>(slash - path);
  if (n == 0) n = 1;  // "/name"
  if (n >= size) n = size - 1;
  memcpy(out, path, n);
  out[n] = '\0';
}

long long real_clock(void *) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
  return static_cast<long long>(ts.tv_sec);
}

}  // namespace plat_os

namespace {

int kind_of_mode(mode_t m) {
  if (S_ISREG(m)) return PLAT_FILE;
  if (S_ISDIR(m)) return PLAT_DIR;
  return PLAT_OTHER;
}

// ---- forcing scopes ----
int g_force_depth = 0;
std::vector<std::string> g_force_files, g_force_dirs;
// Per noted file, its size before the scope's first append to it (-1: not appended to), so that
// what cannot be forced is taken back.
std::vector<long long> g_force_starts;
// Position of each noted file in g_force_files: a compaction notes one file per key.
std::unordered_map<std::string, size_t> g_force_index;
int g_sync_defer = 0;  // plat_sync_defer scopes among the open ones
int g_cover = 0;       // plat_force_cover scopes among the open ones

void note_file(const char *path, long long start) {
  auto [it, added] = g_force_index.emplace(path, g_force_files.size());
  if (!added) {
    if (g_force_starts[it->second] < 0) g_force_starts[it->second] = start;
    return;
  }
  g_force_files.emplace_back(path);
  g_force_starts.push_back(start);
}

// Deeper folders first (stable otherwise): the name of a new list is durable before the removal
// of the filing note in the index folder above it can be.
void sort_deepest_first(std::vector<std::string> &dirs) {
  auto depth = [](const std::string &d) { return std::count(d.begin(), d.end(), '/'); };
  std::stable_sort(dirs.begin(), dirs.end(),
                   [&](const std::string &a, const std::string &b) { return depth(a) > depth(b); });
}

void note_once(std::vector<std::string> &v, const char *item) {
  for (const auto &x : v)
    if (x == item) return;
  v.emplace_back(item);
}

int fsync_named(const char *path) {
  mutation();
  if (fsync_faults()) return -1;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = fsync(fd) == 0 ? 0 : -1;
  close(fd);
  if (rc == 0) power_synced(path);
  return rc;
}

// A removal that frees a file's blocks can wait on the disk (a discard, say) for a tenth of a
// millisecond; a folder of old lists is removed by this many threads at once, past this size.
constexpr size_t kRemoveThreads = 4;
constexpr size_t kRemoveAlone = 64;
// Forcing files one by one, past this many, this many threads wait on the disk at once.
constexpr size_t kForceThreads = 16;
constexpr size_t kForceApartAlone = 16;

// Past this many noted files one syncfs of their file system costs less than a fsync each (an
// import batch notes one file per key, each fsync waits about a millisecond).
constexpr size_t FORCE_ONE_SYNC_MIN = 33;
// The files of a scope forced one by one before that syncfs.
constexpr size_t FORCE_FIRST_ALONE = 4;

// Forces the noted files: one by one, or, when there are many, with one syncfs of the file system
// of the first of them, which covers every noted file there; any on another file system, or gone,
// is still forced (or fails) on its own. A failing syncfs forces none of them.
// syncfs reports a failed write-back only from Linux 5.8 on; before that a fsync each is the only
// way to learn of one.
bool syncfs_reports_errors() {
  static const bool ok = [] {
    struct utsname u;
    int major = 0, minor = 0;
    if (uname(&u) != 0 || sscanf(u.release, "%d.%d", &major, &minor) != 2) return false;
    return major > 5 || (major == 5 && minor >= 8);
  }();
  return ok;
}

int force_files(const std::vector<std::string> &files) {
  int rc = 0;
  if (files.size() < FORCE_ONE_SYNC_MIN || !syncfs_reports_errors()) {
    for (const auto &f : files)
      if (fsync_named(f.c_str()) != 0) rc = -1;
    return rc;
  }
  // The first files written (in a batch the counter, the filing note and the store) are forced
  // alone and first, as without syncfs, so that they never reach the disk after the lists.
  for (size_t i = 0; i < FORCE_FIRST_ALONE; i++)
    if (fsync_named(files[i].c_str()) != 0) rc = -1;
  int fd = -1;
  struct stat st;
  size_t first = FORCE_FIRST_ALONE;
  for (; first < files.size(); first++) {
    fd = open(files[first].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && fstat(fd, &st) == 0) break;
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (fd < 0) return -1;  // none of them is there to force
  dev_t dev = st.st_dev;
  std::vector<size_t> covered, alone;
  for (size_t i = FORCE_FIRST_ALONE; i < files.size(); i++) {
    struct stat fs;
    if (i >= first && stat(files[i].c_str(), &fs) == 0 && S_ISREG(fs.st_mode) && fs.st_dev == dev)
      covered.push_back(i);
    else
      alone.push_back(i);
  }
  mutation();
  bool ok = !fsync_faults() && syncfs(fd) == 0;
  close(fd);
  if (ok) {
    for (size_t i : covered) power_synced(files[i].c_str());
  } else {
    rc = -1;
  }
  for (size_t i : alone)
    if (fsync_named(files[i].c_str()) != 0) rc = -1;
  return rc;
}

// Whether a test watches the calls one by one (a crash at a chosen call, an injected failure,
// the power-loss simulation): they are then made one after the other, in order.
bool calls_watched() {
  const PlatFaults &f = plat_faults;
  return f.kill_at > 0 || power_tracking() || f.fail_write > 0 || f.fail_write_from > 0 ||
         f.fail_rename > 0 || f.fail_fsync > 0 || f.fail_open > 0 || f.fail_close > 0 ||
         f.fail_mkdir > 0 || f.fail_link > 0 || f.fail_read > 0;
}

// Runs work(from, to) over [0, n) in runs, on up to `threads` threads (this one included; a
// thread that cannot be started leaves its run to this one).
template <typename Work>
void in_runs(size_t n, size_t threads, Work work) {
  std::vector<std::thread> helpers;
  size_t mine = n;  // this thread's run ends here
  for (size_t t = threads - 1; t >= 1; t--) {
    size_t from = n * t / threads;
    try {
      helpers.emplace_back(work, from, mine);
      mine = from;
    } catch (const std::exception &) {
      break;
    }
  }
  work(0, mine);
  for (auto &t : helpers) t.join();
}

// Forces files[first..] with a fsync each: one by one and in order below `alone_below` of them or
// while a test watches the calls, else several at a time (each fsync mostly waits on the disk).
int force_from(const std::vector<std::string> &files, size_t first, size_t alone_below) {
  int rc = 0;
  const size_t n = files.size() - first;
  if (n < alone_below || calls_watched()) {
    for (size_t i = first; i < files.size(); i++)
      if (fsync_named(files[i].c_str()) != 0) rc = -1;
    return rc;
  }
  plat_faults.mutations += static_cast<long>(n);
  plat_faults.fsyncs += static_cast<long>(n);
  std::atomic<bool> failed{false};
  in_runs(n, n < kForceThreads ? n : kForceThreads, [&](size_t from, size_t to) {
    for (size_t i = first + from; i < first + to; i++) {
      int fd = open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || fsync(fd) != 0) failed = true;
      if (fd >= 0) close(fd);
    }
  });
  return failed ? -1 : 0;
}

// Forces each file with a fsync of its own: the first ones alone and in order, as force_files
// does, the rest several at a time.
int force_each(const std::vector<std::string> &files) {
  int rc = 0;
  size_t first = files.size() < FORCE_FIRST_ALONE ? files.size() : FORCE_FIRST_ALONE;
  for (size_t i = 0; i < first; i++)
    if (fsync_named(files[i].c_str()) != 0) rc = -1;
  return force_from(files, first, kForceApartAlone) != 0 ? -1 : rc;
}

}  // namespace

// ---- the named platform operations --------------------------------------------------------------

int oru_flock(int fd, int op) {
  if (fd < 0) return -1;
  if (op & ORU_LOCK_UN) {
    if (locked_index(fd) < 0) return -1;
    if (flock(fd, LOCK_UN) != 0) return -1;
    forget_lock(fd);
    return 0;
  }
  int how = (op & ORU_LOCK_EX) ? LOCK_EX : LOCK_SH;
  if (op & ORU_LOCK_NB) how |= LOCK_NB;
  int r;
  while ((r = flock(fd, how)) != 0 && errno == EINTR) {
  }
  if (r != 0) return -1;
  if (!remember_lock(fd)) {
    flock(fd, LOCK_UN);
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
  struct stat st;
  if (stat(from, &st) != 0 || !S_ISDIR(st.st_mode)) {
    (void)power_touch(from);
    (void)power_touch(to);
  }
  if (rename(from, to) != 0) return -1;
  power_renamed(from, to);
  return 0;
}

char *oru_realpath(const char *path, char *out) {
  if (!path || !out || !*path) return nullptr;
  char tmp[PATH_MAX];
  if (realpath(path, tmp)) return copy_text(out, oru_fmt::PATH_BUF, tmp) == 0 ? out : nullptr;
  // A path that does not exist yet is made absolute without resolving it.
  if (path[0] == '/') return copy_text(out, oru_fmt::PATH_BUF, path) == 0 ? out : nullptr;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return nullptr;
  int n = snprintf(out, oru_fmt::PATH_BUF, "%s/%s", cwd, path);
  if (n < 0 || static_cast<size_t>(n) >= oru_fmt::PATH_BUF) return nullptr;
  return out;
}

FILE *oru_tmpfile(void) {
  char dir[oru_fmt::PATH_BUF];
  if (plat_tmp_dir(dir, sizeof dir) != 0) return nullptr;
  int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // File systems without O_TMPFILE: a unique name, unlinked at once.
    char name[oru_fmt::PATH_BUF];
    int n = snprintf(name, sizeof name, "%s/%sXXXXXX", dir, oru_fmt::TMPFILE_PREFIX);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) return nullptr;
    fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) return nullptr;
    unlink(name);
  }
  FILE *f = fdopen(fd, "w+b");
  if (!f) close(fd);
  return f;
}

int oru_console_present(void) {
  for (int fd = 0; fd <= 2; fd++)
    if (isatty(fd)) return 1;
  return 0;
}

int oru_net_init(void) {
  // Nothing to start on POSIX; the first call reports success, later ones "already started".
  static bool started = false;
  if (started) return 1;
  started = true;
  return 0;
}

// No newline translation on POSIX; kept so the start-up order is the same on every system.
__attribute__((constructor)) void oru_force_binary_mode(void) {}

// ---- files
// ----------------------------------------------------------------------------------------

namespace {

// fopen, but a file it creates gets FILE_MODE rather than 0666 (both less the umask).
FILE *fopen_private(const char *path, const char *mode) {
  int flags = 0;
  bool plus = strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r':
      flags = plus ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  if (strchr(mode, 'x')) flags |= O_EXCL;
  if (strchr(mode, 'e')) flags |= O_CLOEXEC;
  int fd = open(path, flags, oru_fmt::FILE_MODE);
  if (fd < 0) return nullptr;
  // fdopen takes the mode without "x" (the open above made the file exclusively).
  char m[8];
  size_t k = 0;
  for (const char *c = mode; *c && k + 1 < sizeof m; ++c)
    if (*c != 'x') m[k++] = *c;
  m[k] = '\0';
  FILE *f = fdopen(fd, m);
  if (!f) {
    int e = errno;
    close(fd);
    errno = e;
  }
  return f;
}

}  // namespace

FILE *plat_fopen(const char *path, const char *mode) {
  bool writes = mode && strpbrk(mode, "wa+");
  if (writes) mutation();
  plat_faults.opens++;
  if (hit(plat_faults.opens, plat_faults.fail_open)) {
    errno = EIO;
    return nullptr;
  }
  // "e": close-on-exec, so descriptors do not leak into programs the process starts.
  char m[8];
  size_t n = strlen(mode);
  if (n + 2 >= sizeof m) return nullptr;
  memcpy(m, mode, n);
  m[n] = 'e';
  m[n + 1] = '\0';
  if (writes && mode[0] != 'r' && create_faults(path)) return nullptr;
  if (writes) power_will_create(path);
  FILE *f = fopen_private(path, m);
  if (f && writes) power_stream(f, path);
  return f;
}

int plat_append(const char *path, const void *data, size_t n, int flags, long long *start) {
  if (start) *start = -1;
  mutation();
  plat_faults.opens++;
  if (hit(plat_faults.opens, plat_faults.fail_open)) return -1;
  struct stat before;
  bool created = stat(path, &before) != 0;
  if (create_faults(path)) return -1;
  power_will_create(path);
  int fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, oru_fmt::FILE_MODE);
  if (fd < 0) return -1;
  if (g_force_depth > 0 && g_cover == 0 && !(flags & PLAT_APPEND_DERIVED)) {
    struct stat now;
    note_file(path, fstat(fd, &now) == 0 ? static_cast<long long>(now.st_size) : -1);
    if (created) {
      char dir[oru_fmt::PATH_BUF];
      parent_dir(path, dir, sizeof dir);
      note_once(g_force_dirs, dir);
    }
  }
  off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) {
    close(fd);
    return -1;
  }
  if ((flags & PLAT_APPEND_CUT_TORN) && end > 0) {
    // A last line without its LF was cut short and never acknowledged: it goes, rather than
    // being closed into a record of its own.
    long long keep = plat_torn_end(fd, static_cast<long long>(end));
    if (keep < 0) {
      close(fd);
      return -1;
    }
    if (keep < end) {
      if (ftruncate(fd, static_cast<off_t>(keep)) != 0) {
        close(fd);
        return -1;
      }
      end = static_cast<off_t>(keep);
    }
  }
  if (start) *start = static_cast<long long>(end);
  bool ok = append_piece(fd, static_cast<const char *>(data), n);
  if (!ok) {
    // Cut back to where the data began, so readers never see a cut record.
    if (ftruncate(fd, end) != 0) { /* the torn piece stays; reported as failure anyway */
    }
  }
  if (close(fd) != 0) ok = false;
  return ok ? 0 : -1;
}

int plat_append_if(const char *path, const void *data, size_t n, long long *start,
                   plat_tail_fn accept, void *user) {
  if (start) *start = -1;
  mutation();
  plat_faults.opens++;
  if (hit(plat_faults.opens, plat_faults.fail_open)) {
    errno = EIO;
    return -1;
  }
  if (create_faults(path)) return -1;
  power_will_create(path);
  int fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, oru_fmt::FILE_MODE);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return -1;
  }
  long long size = static_cast<long long>(st.st_size);
  char tail[PLAT_TAIL_MAX];
  size_t take =
      size < static_cast<long long>(sizeof tail) ? static_cast<size_t>(size) : sizeof tail;
  ssize_t got;
  while ((got = pread(fd, tail, take, static_cast<off_t>(size - static_cast<long long>(take)))) <
             0 &&
         errno == EINTR) {
  }
  if (got != static_cast<ssize_t>(take) || !accept(tail, take, size, user)) {
    close(fd);
    return 1;
  }
  if (g_force_depth > 0 && g_cover == 0) {
    note_file(path, size);
    // An empty file is new (or as good as new): its name is forced with it.
    if (size == 0) {
      char dir[oru_fmt::PATH_BUF];
      parent_dir(path, dir, sizeof dir);
      note_once(g_force_dirs, dir);
    }
  }
  if (start) *start = size;
  bool ok = append_piece(fd, static_cast<const char *>(data), n);
  if (!ok) {
    // Cut back to where the data began, so readers never see a cut record.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) { /* reported as failure anyway */
    }
  }
  if (close(fd) != 0) ok = false;
  return ok ? 0 : -1;
}

namespace {

// Writes n bytes at `at` in one piece: one "write" in the fault table (an injected failure puts
// down its first keep_bytes bytes). Whether all were written.
bool write_at(int fd, const void *data, size_t n, off_t at) {
  struct stat st;
  off_t size = fstat(fd, &st) == 0 ? st.st_size : 0;
  size_t grows = at + static_cast<off_t>(n) > size
                     ? static_cast<size_t>(at + static_cast<off_t>(n) - size)
                     : 0;
  if (grows > n) grows = n;
  size_t keep = 0;
  if (write_faults(n, &keep, grows)) {
    if (keep > 0 && pwrite(fd, data, keep, at) < 0) { /* reported as failure anyway */
    }
    return false;
  }
  size_t done = 0;
  while (done < n) {
    ssize_t w =
        pwrite(fd, static_cast<const char *>(data) + done, n - done, at + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

int overwrite_file(const char *path, const void *data, size_t n, bool force) {
  plat_faults.opens++;
  if (hit(plat_faults.opens, plat_faults.fail_open) || create_faults(path)) return -1;
  power_will_create(path);
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, oru_fmt::FILE_MODE);
  if (fd < 0) return -1;
  bool ok = write_at(fd, data, n, 0);
  // Cutting a file to the size it has still changes its metadata, which a fsync then writes.
  struct stat st;
  if (ok && (fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(n)) &&
      ftruncate(fd, static_cast<off_t>(n)) != 0)
    ok = false;
  if (close(fd) != 0) ok = false;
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

int plat_file_id(FILE *f, PlatFileId *out) {
  if (!f || !out) return -1;
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return -1;
  out->dev = static_cast<unsigned long long>(st.st_dev);
  out->ino = static_cast<unsigned long long>(st.st_ino);
  return 0;
}

void plat_start_writeback(FILE *f) {
#if defined(__linux__)
  if (f) (void)sync_file_range(fileno(f), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)f;
#endif
}

int plat_fsync_path(const char *path) {
  return path ? fsync_named(path) : -1;
}

void plat_force_begin(void) {
  g_force_depth++;
}

int plat_force_flush(void) {
  int rc = 0;
  // Files before folders: a new name is made durable only once its content is.
  std::vector<std::string> files, dirs;
  std::vector<long long> starts;
  files.swap(g_force_files);
  dirs.swap(g_force_dirs);
  sort_deepest_first(dirs);
  starts.swap(g_force_starts);
  g_force_index.clear();
  // A file that cannot be forced keeps what was written: other files of the scope may already
  // be forced, and taking back one part would leave them out of step.
  if (force_files(files) != 0) rc = -1;
  for (const auto &d : dirs)
    if (plat_fsync_dir(d.c_str()) != 0) rc = -1;
  return rc;
}

int plat_force_flush_apart(void) {
  int rc = 0;
  std::vector<std::string> files, dirs;
  files.swap(g_force_files);
  dirs.swap(g_force_dirs);
  g_force_starts.clear();
  g_force_index.clear();
  if (force_each(files) != 0) rc = -1;
  for (const auto &d : dirs)
    if (plat_fsync_dir(d.c_str()) != 0) rc = -1;
  return rc;
}

int plat_force_flush_together(void) {
  std::vector<std::string> files, dirs;
  files.swap(g_force_files);
  dirs.swap(g_force_dirs);
  sort_deepest_first(dirs);
  g_force_starts.clear();
  g_force_index.clear();
  int rc = force_from(files, 0, 2);
  for (const auto &d : dirs)
    if (plat_fsync_dir(d.c_str()) != 0) rc = -1;
  return rc;
}

int plat_force_end(void) {
  if (g_force_depth <= 0) return -1;
  return --g_force_depth == 0 ? plat_force_flush() : 0;
}

int plat_force_depth(void) {
  return g_force_depth;
}

namespace {

// Forces a folder (its names) or, with `whole_fs`, everything on its file system: one "fsync"
// in the fault table either way.
int sync_folder(const char *dir, bool whole_fs) {
  mutation();
  if (fsync_faults()) return -1;
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = (whole_fs ? syncfs(fd) : fsync(fd)) == 0 ? 0 : -1;
  close(fd);
  if (rc == 0 && whole_fs) power_sync_all();
  if (rc == 0 && !whole_fs) power_dir_synced(dir);
  return rc;
}

}  // namespace

int plat_fsync_dir(const char *dir) {
  return sync_folder(dir, false);
}

// The per-file form: forced at once (so its caller can take back a line that cannot be forced),
// except while deferred, when it waits for the flush.
int plat_sync_path(const char *path) {
  if (!path) return -1;
  if (g_cover > 0) return 0;
  if (g_sync_defer > 0) {
    note_file(path, -1);
    return 0;
  }
  int rc = fsync_named(path);
  if (rc == 0) {  // forced now: the enclosing scope need not force it again
    auto it = g_force_index.find(path);
    if (it != g_force_index.end()) {
      size_t i = it->second;
      g_force_index.erase(it);
      g_force_files.erase(g_force_files.begin() + static_cast<long>(i));
      g_force_starts.erase(g_force_starts.begin() + static_cast<long>(i));
      for (auto &e : g_force_index)
        if (e.second > i) e.second--;
    }
  }
  return rc;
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

void plat_force_cover(int on) {
  if (on)
    g_cover++;
  else if (g_cover > 0)
    g_cover--;
}

bool plat_can_sync_all(const char *dir) {
  if (!dir || !syncfs_reports_errors()) return false;
#if defined(__linux__)
  struct statfs fs;
  if (statfs(dir, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // xfs
    case 0x9123683EUL:  // btrfs
    case 0xF2F52010UL:  // f2fs
    case 0x01021994UL:  // tmpfs (nothing reaches a disk; nothing is lost but with the system)
      return true;
    default:
      return false;
  }
#else
  return false;
#endif
}

int plat_sync_all(const char *dir, const char *also) {
  if (!dir || !syncfs_reports_errors()) return -1;
  if (sync_folder(dir, true) != 0) return -1;
  struct stat a, b;
  if (!also || stat(also, &b) != 0 || (stat(dir, &a) == 0 && a.st_dev == b.st_dev)) return 0;
  return sync_folder(also, true);
}

int plat_cache_id(const char *dir, char *out, size_t size) {
  static const std::string boot = [] {
    std::string id;
    int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return id;
    char buf[64];
    ssize_t r = read(fd, buf, sizeof buf);
    close(fd);
    for (ssize_t i = 0; i < r && buf[i] != '\n'; i++) id += buf[i];
    return id;
  }();
  if (!dir || !out || size == 0 || boot.empty()) return -1;
  std::string id = boot;
#if defined(__linux__) && defined(STATX_MNT_ID)
  // A file system mounted again (a card pulled out and put back) starts with an empty cache.
  struct statx sx;
  if (statx(AT_FDCWD, dir, 0, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID)) return -1;
  id += '/';
  id += std::to_string(static_cast<unsigned long long>(sx.stx_mnt_id));
#else
  return -1;
#endif
  // A simulated power loss keeps the system running: its writers and its survivors tell
  // themselves apart by what they have simulated.
  if (power_tracking() || power_cuts() > 0) {
    id += '/';
    id += std::to_string(power_cuts());
  }
  if (id.size() >= size) return -1;
  memcpy(out, id.c_str(), id.size() + 1);
  return 0;
}

int plat_write_at(const char *path, long long offset, const void *data, size_t n, int force) {
  if (!path || offset < 0) return -1;
  mutation();
  plat_faults.opens++;
  if (hit(plat_faults.opens, plat_faults.fail_open)) {
    errno = EIO;
    return -1;
  }
  (void)power_touch(path);
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  bool ok = write_at(fd, data, n, static_cast<off_t>(offset));
  if (ok && force) {
    mutation();
    ok = !fsync_faults() && fdatasync(fd) == 0;
  }
  if (close(fd) != 0) ok = false;
  if (ok && force) power_synced(path);
  return ok ? 0 : -1;
}

int plat_truncate(const char *path, long long size) {
  mutation();
  (void)power_touch(path);
  return truncate(path, static_cast<off_t>(size)) == 0 ? 0 : -1;
}

int plat_link(const char *from, const char *to) {
  if (!from || !to) return -1;
  mutation();
  plat_faults.links++;
  if (hit(plat_faults.links, plat_faults.fail_link)) {
    errno = EPERM;
    return -1;
  }
  power_will_create(to);
  if (link(from, to) != 0) return -1;
  power_linked(from, to);
  if (g_force_depth > 0) {
    note_file(to, -1);
    char dir[oru_fmt::PATH_BUF];
    parent_dir(to, dir, sizeof dir);
    note_once(g_force_dirs, dir);
  }
  return 0;
}

int plat_remove(const char *path) {
  mutation();
  (void)power_touch(path);
  if (unlink(path) == 0) {
    power_removed(path);
    return 0;
  }
  return errno == ENOENT ? 1 : -1;
}

int plat_remove_many(const char *const *paths, size_t n) {
  if (n > 0 && !paths) return -1;
  // A crash at a chosen removal, or a simulated power loss, needs them one by one in order.
  if (n < kRemoveAlone || calls_watched()) {
    int rc = 0;
    for (size_t i = 0; i < n; i++)
      if (plat_remove(paths[i]) < 0) rc = -1;
    return rc;
  }
  plat_faults.mutations += static_cast<long>(n);
  // Each thread takes a run of paths: the files of a folder come together, and removals in one
  // folder wait for each other.
  std::atomic<bool> failed{false};
  in_runs(n, kRemoveThreads, [&](size_t from, size_t to) {
    for (size_t i = from; i < to; i++)
      if (unlink(paths[i]) != 0 && errno != ENOENT) failed = true;
  });
  return failed ? -1 : 0;
}

int plat_others_can_read(const char *dir) {
  constexpr mode_t kOthersRead = S_IRGRP | S_IROTH;
  struct stat st;
  if (stat(dir, &st) != 0) return -1;
  if (st.st_mode & kOthersRead) return 1;
  DIR *d = opendir(dir);
  if (!d) return -1;
  int fd = dirfd(d);
  int found = 0;
  while (struct dirent *e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode) &&
        (st.st_mode & kOthersRead)) {
      found = 1;
      break;
    }
  }
  closedir(d);
  return found;
}

int plat_rmdir(const char *path) {
  mutation();
  if (rmdir(path) == 0) return 0;
  return errno == ENOENT ? 1 : -1;
}

int plat_mkdir(const char *path) {
  mutation();
  plat_faults.mkdirs++;
  if (hit(plat_faults.mkdirs, plat_faults.fail_mkdir)) {
    errno = EIO;
    return -1;
  }
  if (create_faults(path)) return -1;
  if (mkdir(path, oru_fmt::DIR_MODE) == 0) return 0;
  if (errno != EEXIST) return -1;
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

int plat_open_rw(const char *path) {
  mutation();
  plat_faults.opens++;
  if (hit(plat_faults.opens, plat_faults.fail_open)) return -1;
  if (create_faults(path)) return -1;
  power_will_create(path);
  return open(path, O_RDWR | O_CREAT | O_CLOEXEC, oru_fmt::FILE_MODE);
}

int plat_create_private(const char *path) {
  mutation();
  plat_faults.opens++;
  if (hit(plat_faults.opens, plat_faults.fail_open)) return -1;
  if (create_faults(path)) return -1;
  power_will_create(path);
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

int plat_close(int fd) {
  if (fd < 0) return -1;
  forget_lock(fd);  // closing releases a flock held through this descriptor
  return close(fd) == 0 ? 0 : -1;
}

namespace {

// A reading open counted in the fault table; `open_it` opens, `gone` says (after a failure that
// is neither of the two plain "missing" errors) whether the file is missing after all.
template <typename Open, typename Gone>
int open_counted(int *missing, Open open_it, Gone gone) {
  if (missing) *missing = 0;
  plat_faults.opens++;
  if (hit(plat_faults.opens, plat_faults.fail_open)) {
    errno = EIO;
  } else {
    int fd = open_it();
    if (fd >= 0) return fd;
    // A stat walks the path as the open did: these two are what it would report as missing.
    if (errno == ENOENT || errno == ENOTDIR) {
      if (missing) *missing = 1;
      return -1;
    }
  }
  if (missing) {
    int e = errno;
    *missing = gone() ? 1 : 0;
    errno = e;
  }
  return -1;
}

}  // namespace

int plat_open_read(const char *path, int *missing) {
  return open_counted(
      missing, [&] { return open(path, O_RDONLY | O_CLOEXEC); },
      [&] {
        PlatStat st;
        return plat_stat(path, &st) == 1;
      });
}

int plat_open_read_regular(const char *path, int *why) {
  int dummy;
  int &w = why ? *why : dummy;
  w = PLAT_OPEN_FAILED;
  if (!path) return -1;
  struct stat before;
  if (lstat(path, &before) != 0) return -1;
  if (S_ISLNK(before.st_mode)) {
    w = PLAT_OPEN_LINK;
    return -1;
  }
  if (!S_ISREG(before.st_mode)) {
    w = PLAT_OPEN_NOT_REGULAR;
    return -1;
  }
  int fd = open_counted(
      nullptr, [&] { return open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); },
      [] { return false; });
  if (fd < 0) {
    if (errno == ELOOP) w = PLAT_OPEN_LINK;
    return -1;
  }
  // What was opened must be what was looked at: a name swapped for a link or another file in
  // between is refused.
  struct stat now;
  if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != before.st_dev ||
      now.st_ino != before.st_ino) {
    if (fstat(fd, &now) == 0 && !S_ISREG(now.st_mode))
      w = PLAT_OPEN_NOT_REGULAR;
    else
      w = PLAT_OPEN_LINK;
    close(fd);
    return -1;
  }
  w = 0;
  return fd;
}

struct PlatDir {
  int fd;
};

PlatDir *plat_dir_open(const char *path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  PlatDir *d = new (std::nothrow) PlatDir{fd};
  if (!d) close(fd);
  return d;
}

void plat_dir_close(PlatDir *dir) {
  if (!dir) return;
  close(dir->fd);
  delete dir;
}

int plat_open_read_at(PlatDir *dir, const char *name, int *missing) {
  if (!dir) {
    if (missing) *missing = 0;
    return -1;
  }
  return open_counted(
      missing, [&] { return openat(dir->fd, name, O_RDONLY | O_CLOEXEC); },
      [&] {
        struct stat st;
        return fstatat(dir->fd, name, &st, 0) != 0 && (errno == ENOENT || errno == ENOTDIR);
      });
}

long long plat_pread(int fd, void *buf, size_t n, long long off) {
  if (fd < 0 || !buf || off < 0) return -1;
  for (;;) {
    ssize_t r = pread(fd, buf, n, static_cast<off_t>(off));
    if (r >= 0) return static_cast<long long>(r);
    if (errno != EINTR) return -1;
  }
}

// off_t is 64 bits on every POSIX system built for (a 32-bit one needs _FILE_OFFSET_BITS=64).
static_assert(sizeof(off_t) >= 8, "file offsets must be 64 bits");

int plat_fseek(FILE *f, long long off, int whence) {
  if (!f) return -1;
  return fseeko(f, static_cast<off_t>(off), whence) == 0 ? 0 : -1;
}

long long plat_ftell(FILE *f) {
  if (!f) return -1;
  return static_cast<long long>(ftello(f));
}

long long plat_fd_size(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

namespace {
int stat_with(int (*fn)(const char *, struct stat *), const char *path, PlatStat *st) {
  struct stat s;
  if (fn(path, &s) != 0) {
    if (st) *st = PlatStat{PLAT_MISSING, 0, 0};
    return (errno == ENOENT || errno == ENOTDIR) ? 1 : -1;
  }
  if (st) {
    st->kind = kind_of_mode(s.st_mode);
    st->size = static_cast<long long>(s.st_size);
    st->mtime = static_cast<long long>(s.st_mtime);
    st->links = static_cast<long>(s.st_nlink);
  }
  return 0;
}
}  // namespace

int plat_stat(const char *path, PlatStat *st) {
  return stat_with(stat, path, st);
}
int plat_lstat(const char *path, PlatStat *st) {
  return stat_with(lstat, path, st);
}

int plat_list_dir(const char *path, plat_dir_fn fn, void *user) {
  DIR *d = opendir(path);
  if (!d) return (errno == ENOENT || errno == ENOTDIR) ? 0 : -1;
  int rc = 0;
  while (dirent *e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    int kind;
    if (e->d_type == DT_REG) {
      kind = PLAT_FILE;
    } else if (e->d_type == DT_DIR) {
      kind = PLAT_DIR;
    } else {
      struct stat s;
      kind = fstatat(dirfd(d), e->d_name, &s, AT_SYMLINK_NOFOLLOW) == 0 ? kind_of_mode(s.st_mode)
                                                                        : PLAT_OTHER;
    }
    rc = fn(e->d_name, kind, user);
    if (rc != 0) break;
  }
  closedir(d);
  return rc;
}

int plat_getcwd(char *buf, size_t size) {
  if (!buf || size == 0) return -1;
  return getcwd(buf, size) ? 0 : -1;
}

// ---- time
// -----------------------------------------------------------------------------------------

int plat_gmtime(long long t, struct tm *out) {
  time_t tt = static_cast<time_t>(t);
  return gmtime_r(&tt, out) ? 0 : -1;
}

int plat_localtime(long long t, struct tm *out) {
  time_t tt = static_cast<time_t>(t);
  return localtime_r(&tt, out) ? 0 : -1;
}

// ---- randomness
// -----------------------------------------------------------------------------------

int plat_random(void *buf, size_t n) {
  unsigned char *p = static_cast<unsigned char *>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = getrandom(p + done, n - done, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(r);
  }
  return 0;
}

// ---- environment and well-known folders
// -----------------------------------------------------------

int plat_home_dir(char *buf, size_t size) {
  if (const char *h = plat_getenv("HOME")) return copy_text(buf, size, h);
  struct passwd pw, *res = nullptr;
  char tmp[4096];
  if (getpwuid_r(getuid(), &pw, tmp, sizeof tmp, &res) != 0 || !res || !pw.pw_dir) {
    if (buf && size) buf[0] = '\0';
    return -1;
  }
  return copy_text(buf, size, pw.pw_dir);
}

int plat_data_dir(char *buf, size_t size) {
  if (const char *x = plat_getenv("XDG_DATA_HOME")) return copy_text(buf, size, x);
  char home[oru_fmt::PATH_BUF];
  if (plat_home_dir(home, sizeof home) != 0) {
    if (buf && size) buf[0] = '\0';
    return -1;
  }
  int n = snprintf(buf, size, "%s/.local/share", home);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    if (size) buf[0] = '\0';
    return -1;
  }
  return 0;
}

int plat_setenv(const char *name, const char *value) {
  return (value ? setenv(name, value, 1) : unsetenv(name)) == 0 ? 0 : -1;
}

int plat_tmp_dir(char *buf, size_t size) {
  const char *t = plat_getenv("TMPDIR");
  return copy_text(buf, size, t ? t : oru_fmt::TMP_DEFAULT);
}

int plat_strcasecmp(const char *a, const char *b) {
  return strcasecmp(a, b);
}

// ---- processes
// ------------------------------------------------------------------------------------

long plat_gettid(void) {
  return static_cast<long>(syscall(SYS_gettid));
}
long plat_getpid(void) {
  return static_cast<long>(getpid());
}
int plat_isatty(int fd) {
  return isatty(fd) ? 1 : 0;
}

int plat_no_core_dumps(void) {
  int rc = 0;
  struct rlimit none {};
  if (setrlimit(RLIMIT_CORE, &none) != 0) rc = -1;
#if defined(__linux__)
  // A core limit of 0 does not hold against a core_pattern pipe: not dumpable does.
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) rc = -1;
#endif
  return rc;
}

void plat_std_fds_guard(void) {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as those below it are open.
    int got = open("/dev/null", O_RDONLY);
    if (got < 0) return;
    if (got != fd) {
      (void)dup2(got, fd);
      (void)close(got);
    }
  }
}

long plat_read_fd(int fd, void *buf, size_t n) {
  for (;;) {
    ssize_t r = read(fd, buf, n);
    if (r >= 0) return static_cast<long>(r);
    if (errno != EINTR) return -1;
  }
}

// ---- terminal
// -------------------------------------------------------------------------------------

static_assert(sizeof(struct termios) <= sizeof(PlatTerm::saved), "terminal settings do not fit");

int plat_term_open(PlatTerm *t, const char *path) {
  t->fd = -1;
  t->echo_off = 0;
  int fd = open(path ? path : oru_fmt::TTY_DEFAULT, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  t->fd = fd;
  return 0;
}

int plat_term_echo(PlatTerm *t, int on) {
  if (t->fd < 0) return -1;
  struct termios cur;
  if (on) {
    if (!t->echo_off) return 0;
    memcpy(&cur, t->saved, sizeof cur);
    int rc;
    while ((rc = tcsetattr(t->fd, TCSAFLUSH, &cur)) != 0 && errno == EINTR) {
    }
    if (rc != 0) return -1;
    t->echo_off = 0;
    return 0;
  }
  if (t->echo_off) return 0;
  if (tcgetattr(t->fd, &cur) != 0) return -1;
  memcpy(t->saved, &cur, sizeof cur);
  struct termios quiet = cur;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;  // the user still sees the line end
  if (tcsetattr(t->fd, TCSAFLUSH, &quiet) != 0) return -1;
  t->echo_off = 1;
  return 0;
}

namespace plat_os {
int read_byte(int fd, char *c) {
  ssize_t r = read(fd, c, 1);
  return r < 0 ? -1 : static_cast<int>(r);
}
// ECHONL already showed the line end.
void term_line_done(PlatTerm *) {}
}  // namespace plat_os

int plat_term_write(PlatTerm *t, const char *text) {
  if (t->fd < 0) return -1;
  size_t n = strlen(text);
  return write_all(t->fd, text, n) == n ? 0 : -1;
}

void plat_term_close(PlatTerm *t) {
  if (t->fd < 0) return;
  if (t->echo_off && plat_term_echo(t, 1) != 0) { /* restoring failed; closing anyway */
  }
  close(t->fd);
  t->fd = -1;
  t->echo_off = 0;
}

// ---- sockets (TCP over IPv4)
// ---------------------------------------------------------------------

namespace {

// Waits for `events` on fd at most timeout_ms (< 0: no limit), retrying interruptions with the
// time that is left. 1 ready, 0 timed out, -1 failure.
int wait_for(int fd, short events, int timeout_ms) {
  long long deadline = timeout_ms < 0 ? -1 : plat_monotonic_ms() + timeout_ms;
  for (;;) {
    int left = -1;
    if (deadline >= 0) {
      long long l = deadline - plat_monotonic_ms();
      left = l < 0 ? 0 : static_cast<int>(l);
    }
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, left);
    if (r > 0) return 1;
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

int set_blocking(int fd, bool blocking) {
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0) return -1;
  fl = blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK);
  return fcntl(fd, F_SETFL, fl) == 0 ? 0 : -1;
}

sockaddr_in ipv4(unsigned addr, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = addr;
  return sa;
}

}  // namespace

int plat_tcp_listen(int port, int backlog, int loopback_only, int *bound_port) {
  if (port < 0 || port > 65535) return -1;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in sa = ipv4(htonl(loopback_only ? INADDR_LOOPBACK : INADDR_ANY), port);
  if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    close(fd);
    return PLAT_PORT_IN_USE;
  }
  if (listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  if (bound_port) {
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
      close(fd);
      return -1;
    }
    *bound_port = ntohs(sa.sin_port);
  }
  return fd;
}

int plat_tcp_accept(int lfd, int timeout_ms) {
  int w = wait_for(lfd, POLLIN, timeout_ms);
  if (w == 0) return PLAT_TIMEOUT;
  if (w < 0) return -1;
  int fd;
  while ((fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC)) < 0 && errno == EINTR) {
  }
  return fd < 0 ? -1 : fd;
}

int plat_resolve_ipv4(const char *host, unsigned *addr) {
  if (!host || !*host || !addr) return -1;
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
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (set_blocking(fd, false) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in sa = ipv4(addr, port);
  int r = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  if (r != 0 && errno != EINPROGRESS && errno != EINTR) {
    close(fd);
    return -1;
  }
  if (r != 0) {
    int w = wait_for(fd, POLLOUT, timeout_ms);
    if (w <= 0) {
      close(fd);
      return w == 0 ? PLAT_TIMEOUT : -1;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      close(fd);
      return -1;
    }
  }
  if (set_blocking(fd, true) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int plat_sock_timeouts(int fd, int send_ms, int recv_ms) {
  timeval s{send_ms / 1000, (send_ms % 1000) * 1000};
  timeval r{recv_ms / 1000, (recv_ms % 1000) * 1000};
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &s, sizeof s) != 0) return -1;
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) == 0 ? 0 : -1;
}

int plat_send_all(int fd, const void *buf, size_t n) {
  const char *p = static_cast<const char *>(buf);
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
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
    ssize_t r = recv(fd, p, n, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) return -1;  // closed before everything arrived
    p += r;
    n -= static_cast<size_t>(r);
  }
  return 0;
}

int plat_sock_wait_readable(const int *fds, int n, int timeout_ms, unsigned char *ready) {
  if (!fds || !ready || n < 1) return -1;
  std::vector<pollfd> p(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) p[i] = pollfd{fds[i], POLLIN, 0};
  long long deadline = timeout_ms < 0 ? -1 : plat_monotonic_ms() + timeout_ms;
  for (;;) {
    int left = -1;
    if (deadline >= 0) {
      long long l = deadline - plat_monotonic_ms();
      left = l < 0 ? 0 : static_cast<int>(l);
    }
    int r = poll(p.data(), static_cast<nfds_t>(n), left);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    // A hang-up or error is readable too: the read that follows reports it.
    for (int i = 0; i < n; i++) ready[i] = p[i].revents != 0 ? 1 : 0;
    return r;
  }
}

long plat_recv_some(int fd, void *buf, size_t n) {
  for (;;) {
    ssize_t r = recv(fd, buf, n, MSG_DONTWAIT);
    if (r >= 0) return static_cast<long>(r);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? PLAT_TIMEOUT : -1;
  }
}

void plat_sock_close(int fd) {
  if (fd >= 0) close(fd);
}

int plat_tcp_port_free(int port) {
  int fd = plat_tcp_listen(port, 1, 0, nullptr);
  if (fd == PLAT_PORT_IN_USE) return 0;
  if (fd < 0) return -1;
  close(fd);
  return 1;
}

long long plat_monotonic_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int plat_run(const char *const *argv, PlatRunIo *io) {
  if (!argv || !argv[0]) return -1;
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  auto close_all = [&] {
    for (int fd : {in[0], in[1], out[0], out[1]})
      if (fd >= 0) close(fd);
  };
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  // The program gets the default handling of the signals this process ignores while it waits.
  sigset_t dfl;
  sigemptyset(&dfl);
  sigaddset(&dfl, SIGINT);
  sigaddset(&dfl, SIGQUIT);
  sigaddset(&dfl, SIGPIPE);
  sigaddset(&dfl, SIGHUP);
  sigaddset(&dfl, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &dfl);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  bool ok = true;
  if (io) {
    ok = pipe2(in, O_CLOEXEC) == 0 && (!io->output || pipe2(out, O_CLOEXEC) == 0);
    if (ok) {
      posix_spawn_file_actions_adddup2(&fa, in[0], 0);
      if (io->output)
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
      else
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
  }
  // A hang-up or a kill (the terminal closed, the session ended) reaches the program too, which
  // ends; this process waits for it and then cleans up after it (an editor's file holds a
  // plaintext that must not be left behind).
  struct sigaction ign {
  }, old_int{}, old_quit{}, old_hup{}, old_term{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ign, &old_int);
  sigaction(SIGQUIT, &ign, &old_quit);
  sigaction(SIGHUP, &ign, &old_hup);
  sigaction(SIGTERM, &ign, &old_term);
  pid_t pid = -1;
  if (ok && posix_spawnp(&pid, argv[0], &fa, &attr, const_cast<char *const *>(argv), environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  int status = -1;
  if (pid > 0) {
    if (io) {
      close(in[0]);
      in[0] = -1;
      if (out[1] >= 0) close(out[1]);
      out[1] = -1;
      // Written before the output is read: the tools this serves read all of their input first.
      const char *p = static_cast<const char *>(io->input);
      for (size_t done = 0; p && done < io->input_len;) {
        ssize_t n = write(in[1], p + done, io->input_len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      close(in[1]);
      in[1] = -1;
      io->output_len = 0;
      // Read straight into the caller's buffer, which it wipes: the output may be a secret (a
      // clipboard's text), and a copy on the stack would outlive the caller's wipe. What does
      // not fit is read and dropped.
      while (io->output && out[0] >= 0) {
        char drop[512];
        const size_t room = io->output_size - 1 - io->output_len;
        ssize_t n = room > 0 ? read(out[0], io->output + io->output_len, room)
                             : read(out[0], drop, sizeof drop);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (room > 0) io->output_len += static_cast<size_t>(n);
      }
      if (io->output) io->output[io->output_len] = '\0';
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
      if (errno != EINTR) {
        st = -1;
        break;
      }
    }
    if (st != -1) status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  close_all();
  return status;
}

bool plat_on_path(const char *name) {
  if (!name || !*name) return false;
  if (strchr(name, '/')) return access(name, X_OK) == 0;
  const char *path = getenv("PATH");
  if (!path) return false;
  for (const char *p = path;;) {
    const char *q = strchr(p, ':');
    std::string dir(p, q ? static_cast<size_t>(q - p) : strlen(p));
    const std::string full = (dir.empty() ? "." : dir) + "/" + name;
    struct stat st {};
    if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0)
      return true;
    if (!q) return false;
    p = q + 1;
  }
}

int plat_detach(void) {
  fflush(nullptr);
  pid_t first = fork();
  if (first < 0) return -1;
  if (first > 0) {
    int st = 0;
    while (waitpid(first, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? 1 : -1;
  }
  // The middle process leaves the session and ends, so the detached part is nobody's child
  // here and no terminal's: a closed terminal does not end it.
  if (setsid() < 0) _exit(1);
  pid_t second = fork();
  if (second != 0) _exit(second < 0 ? 1 : 0);
  int null_fd = open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; fd++) dup2(null_fd, fd);
  // Nothing of the caller's stays open here: no index lock, no file, no socket.
  long max_fd = sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < (max_fd > 0 && max_fd < 65536 ? max_fd : 1024); fd++)
    close(static_cast<int>(fd));
  // Nor its folder: a part that waits there would keep a disk from being unmounted.
  if (chdir("/") != 0) _exit(1);
  signal(SIGINT, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  return 0;
}

void plat_exit_now(int status) {
  _exit(status);
}

int plat_private_temp_dir(const char *prefix, char *out, size_t size) {
  char tmp[oru_fmt::PATH_BUF];
  if (plat_tmp_dir(tmp, sizeof tmp) != 0) return -1;
  const int n = snprintf(out, size, "%s/%sXXXXXX", tmp, prefix);
  if (n < 0 || static_cast<size_t>(n) >= size) return -1;
  return mkdtemp(out) ? 0 : -1;  // mode 0700, and never a folder that was there before
}

int plat_user_temp_dir(const char *name, char *out, size_t size) {
  char tmp[oru_fmt::PATH_BUF];
  if (!name || !out || plat_tmp_dir(tmp, sizeof tmp) != 0) return -1;
  const uid_t me = getuid();
  const int n = snprintf(out, size, "%s/%s-%lu", tmp, name, static_cast<unsigned long>(me));
  if (n < 0 || static_cast<size_t>(n) >= size) return -1;
  if (mkdir(out, 0700) != 0 && errno != EEXIST) return -1;
  // O_NOFOLLOW: a link someone planted under the name is refused, not followed; the checks are
  // made on the folder opened, not on the name.
  const int fd = open(out, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == me;
  if (ok && (st.st_mode & 077) != 0) ok = fchmod(fd, 0700) == 0;
  close(fd);
  return ok ? 0 : -1;
}

int plat_self_path(char *out, size_t size) {
  ssize_t n = readlink("/proc/self/exe", out, size - 1);
  if (n <= 0 || static_cast<size_t>(n) >= size - 1) return -1;
  out[n] = '\0';
  return 0;
}

int plat_spawn_detached(const char *const *) {
  return -1;  // plat_detach serves here
}

int plat_clipboard_set(const char *, size_t) {
  return -2;  // a tool holds it (wl-copy, xclip, xsel)
}
int plat_clipboard_get(char *, size_t, size_t *) {
  return -2;
}
int plat_clipboard_clear(void) {
  return -2;
}

void plat_sleep_ms(int ms) {
  if (ms <= 0) return;
  struct timespec ts {
    ms / 1000, (ms % 1000) * 1000000L
  };
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// ---- interface list (device sync) ---------------------------------------------------------------

#include <ifaddrs.h>
#include <net/if.h>

int plat_lan_ipv4(char *buf, size_t size) {
  if (!buf || size == 0) return -1;
  buf[0] = '\0';
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  int rc = -1;
  for (ifaddrs *i = list; i && rc != 0; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    const auto *sin = reinterpret_cast<const sockaddr_in *>(i->ifa_addr);
    if ((ntohl(sin->sin_addr.s_addr) >> 24) == 127) continue;
    if (inet_ntop(AF_INET, &sin->sin_addr, buf, static_cast<socklen_t>(size))) rc = 0;
  }
  freeifaddrs(list);
  if (rc != 0) buf[0] = '\0';
  return rc;
}
