// The parts of the platform layer that are the same on every system: the fault table, the lock
// table, the power-loss model, the stream wrappers and StagedFile, built on the primitives that
// platform_posix.cpp and platform_win32.cpp give (platform_os.h).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <optional>
#include <string>

#include "base/format.h"
#include "platform/platform.h"
#include "platform/platform_os.h"

PlatFaults plat_faults;

namespace plat_os {

// ---- fault table --------------------------------------------------------------------------------

bool hit(long count, long fail_at) {
  return fail_at > 0 && (count == fail_at || (plat_faults.fail_persist && count > fail_at));
}

void mutation(FILE *f, int fd, const void *data, size_t n) {
  plat_faults.mutations++;
  if (plat_faults.kill_at <= 0 || plat_faults.mutations != plat_faults.kill_at) return;
  if (plat_faults.power_cut_at_kill) {
    power_cut_now();
    die_now();
  }
  size_t keep = plat_faults.keep_bytes < n ? plat_faults.keep_bytes : n;
  if (keep && f) {
    if (fwrite(data, 1, keep, f) == keep) (void)fflush(f);
  } else if (keep && fd >= 0) {
    (void)write_some(fd, data, keep);  // ending anyway
  }
  die_now();
}

namespace {
// Bytes and names under the space budget's root now.
void space_used(long long *bytes, long *names) {
  *bytes = 0;
  *names = 0;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(
           plat_faults.space_root, std::filesystem::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    ++*names;
    std::error_code sec;
    if (it->is_regular_file(sec)) {
      auto n = it->file_size(sec);
      if (!sec) *bytes += static_cast<long long>(n);
    }
  }
}
}  // namespace

bool write_faults(size_t n, size_t *keep, size_t grows) {
  plat_faults.writes++;
  size_t k = plat_faults.keep_bytes < n ? plat_faults.keep_bytes : n;
  bool fails =
      hit(plat_faults.writes, plat_faults.fail_write) ||
      (plat_faults.fail_write_from > 0 && plat_faults.writes >= plat_faults.fail_write_from);
  if (!fails && plat_faults.space_root && plat_faults.space_bytes > 0) {
    if (grows == SIZE_MAX) grows = n;
    long long used = 0;
    long names = 0;
    space_used(&used, &names);
    long long room = plat_faults.space_bytes > used ? plat_faults.space_bytes - used : 0;
    if (static_cast<long long>(grows) > room) {
      fails = true;
      k = n - grows + static_cast<size_t>(room);  // what overwrites, and what still fits
    }
  }
  if (fails) errno = ENOSPC;
  if (keep) *keep = k;
  return fails;
}

bool create_faults(const char *path) {
  if (!plat_faults.space_root || plat_faults.space_names <= 0 || !path) return false;
  std::error_code ec;
  if (std::filesystem::exists(path, ec) || ec) return false;
  long long used = 0;
  long names = 0;
  space_used(&used, &names);
  if (names < plat_faults.space_names) return false;
  errno = ENOSPC;
  return true;
}

bool fsync_faults() {
  plat_faults.fsyncs++;
  return hit(plat_faults.fsyncs, plat_faults.fail_fsync);
}

size_t write_all(int fd, const char *p, size_t n) {
  size_t done = 0;
  while (done < n) {
    long long w = write_some(fd, p + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (w == 0) break;
    done += static_cast<size_t>(w);
  }
  return done;
}

bool append_piece(int fd, const char *p, size_t n) {
  mutation(nullptr, fd, p, n);
  size_t keep = 0;
  if (write_faults(n, &keep)) {
    write_all(fd, p, keep);
    errno = ENOSPC;
    return false;
  }
  return write_all(fd, p, n) == n;
}

int copy_text(char *buf, size_t size, const char *text) {
  if (!buf || size == 0) return -1;
  size_t n = strlen(text);
  if (n >= size) {
    buf[0] = '\0';
    return -1;
  }
  memcpy(buf, text, n + 1);
  return 0;
}

// ---- lock table ---------------------------------------------------------------------------------

namespace {
constexpr int kMaxLocks = 64;
int g_locked[kMaxLocks];
int g_nlocked = 0;
}  // namespace

int locked_index(int fd) {
  for (int i = 0; i < g_nlocked; i++)
    if (g_locked[i] == fd) return i;
  return -1;
}

void forget_lock(int fd) {
  int i = locked_index(fd);
  if (i >= 0) g_locked[i] = g_locked[--g_nlocked];
}

bool remember_lock(int fd) {
  if (locked_index(fd) >= 0) return true;
  if (g_nlocked == kMaxLocks) return false;
  g_locked[g_nlocked++] = fd;
  return true;
}

// ---- power-loss simulation (tests) --------------------------------------------------------------

namespace {

// Per path: what a power loss leaves there (base: nullopt = no such file), the content last
// forced of the file now under that name (synced), and whether that name itself (its creation,
// a rename onto it, its removal) still waits for a fsync of its folder.
struct PowerTrack {
  std::optional<std::string> base;
  std::optional<std::string> synced;
  bool name_pending = false;
};

// Never destroyed: a stream closed while the process ends still finds them.
std::map<std::string, PowerTrack> &followed() {
  static auto *m = new std::map<std::string, PowerTrack>;
  return *m;
}
std::map<FILE *, std::string> &streams() {
  static auto *m = new std::map<FILE *, std::string>;
  return *m;
}

long g_power_cuts = 0;

// Folders whose entries a folder rename changed since their last fsync. A cut does not undo such
// a rename (what it leaves inside is not simulated); tests ask that none is left waiting.
std::set<std::string> &folders_pending() {
  static auto *s = new std::set<std::string>;
  return *s;
}

// The entry of a path, followed from now on (nullptr when not simulating, or for a folder).
PowerTrack *track(const char *path) {
  if (!power_tracking() || !path) return nullptr;
  auto &all = followed();
  auto it = all.find(path);
  if (it != all.end()) return &it->second;
  // Folders are not followed: what a power loss does to a folder rename is not simulated.
  if (is_dir(path)) return nullptr;
  PowerTrack t;
  t.base = read_file(path);
  t.synced = t.base;
  return &all.emplace(path, std::move(t)).first->second;
}

void power_forget() {
  followed().clear();
  streams().clear();
  folders_pending().clear();
}

}  // namespace

bool power_tracking() {
  return plat_faults.track_power || plat_faults.track_unforced;
}

void power_touch(const char *path) {
  (void)track(path);
}

void power_will_create(const char *path) {
  PowerTrack *t = track(path);
  if (!t || exists(path)) return;
  t->synced = std::string();
  t->name_pending = true;
}

void power_stream(FILE *f, const char *path) {
  if (!f || !power_tracking()) return;
  streams()[f] = path;
}

const char *power_stream_path(FILE *f) {
  auto &all = streams();
  auto it = all.find(f);
  return it == all.end() ? nullptr : it->second.c_str();
}

void power_stream_gone(FILE *f) {
  streams().erase(f);
}

void power_synced(const char *path) {
  PowerTrack *t = track(path);
  if (!t) return;
  t->synced = read_file(path);
  if (!t->name_pending) t->base = t->synced;
}

void power_dir_synced(const char *dir) {
  if (!power_tracking()) return;
  folders_pending().erase(dir);
  for (auto &[path, t] : followed()) {
    if (!t.name_pending) continue;
    char d[oru_fmt::PATH_BUF];
    parent_dir(path.c_str(), d, sizeof d);
    if (strcmp(d, dir) != 0) continue;
    // A name removed through this layer stays removed, even while the system still shows it:
    // Windows keeps a removed file's name until its last open handle is closed.
    t.base = t.synced && exists(path.c_str()) ? t.synced : std::nullopt;
    t.name_pending = false;
  }
}

void power_renamed(const char *from, const char *to) {
  if (is_dir(to)) {  // a folder moved: its files are not followed, its new name is
    followed().erase(from);
    followed().erase(to);
    if (power_tracking()) {
      char d[oru_fmt::PATH_BUF];
      parent_dir(from, d, sizeof d);
      folders_pending().insert(d);
      parent_dir(to, d, sizeof d);
      folders_pending().insert(d);
    }
    return;
  }
  PowerTrack *f = track(from);
  PowerTrack *t = track(to);
  if (!f || !t) return;
  t->synced = f->synced;
  t->name_pending = true;
  f->synced = std::nullopt;
  f->name_pending = true;
}

// A second name just made for a file (power_will_create saw it missing): it holds what the first
// holds as far as that was forced, and waits for its folder like any new name.
void power_linked(const char *from, const char *to) {
  PowerTrack *f = track(from);
  PowerTrack *t = track(to);
  if (!f || !t) return;
  t->synced = f->synced;
}

void power_removed(const char *path) {
  PowerTrack *t = track(path);
  if (!t) return;
  t->synced = std::nullopt;
  t->name_pending = true;
}

void power_sync_all() {
  for (auto &[path, t] : followed()) {
    t.synced = read_file(path.c_str());
    t.base = t.synced;
    t.name_pending = false;
  }
}

void power_cut_now() {
  g_power_cuts++;
  for (auto &[path, t] : followed()) {
    if (is_dir(path.c_str())) continue;
    if (!t.base) {
      (void)unlink_name(path.c_str());
      continue;
    }
    write_file(path.c_str(), *t.base);
  }
  power_forget();
}

long power_cuts() {
  return g_power_cuts;
}

int power_folders_pending() {
  return static_cast<int>(folders_pending().size());
}

}  // namespace plat_os

using namespace plat_os;

void plat_faults_reset(void) {
  plat_faults = PlatFaults{};
  power_forget();
}

void plat_power_loss(void) {
  power_cut_now();
}

void plat_power_cut(void) {
  power_cut_now();
}

int plat_power_folders_pending(void) {
  return power_folders_pending();
}

// ---- streams ------------------------------------------------------------------------------------

int plat_fclose(FILE *f) {
  if (!f) return 0;
  mutation();  // a close flushes what is buffered
  power_stream_gone(f);
  return close_counted([f] { return fclose(f); });
}

size_t plat_fwrite(const void *data, size_t n, FILE *f) {
  mutation(f, -1, data, n);
  size_t keep = 0;
  if (write_faults(n, &keep)) {
    size_t w = keep ? fwrite(data, 1, keep, f) : 0;
    errno = ENOSPC;
    return w;
  }
  return n ? fwrite(data, 1, n, f) : 0;
}

long long plat_fread(void *buf, size_t n, FILE *f) {
  plat_faults.reads++;
  if (hit(plat_faults.reads, plat_faults.fail_read)) {
    errno = EIO;
    return -1;
  }
  size_t got = n ? fread(buf, 1, n, f) : 0;
  if (got < n && ferror(f)) return -1;
  return static_cast<long long>(got);
}

int plat_fputs(const char *text, FILE *f) {
  size_t n = strlen(text);
  return plat_fwrite(text, n, f) == n ? 0 : -1;
}

int plat_vfprintf(FILE *f, const char *fmt, va_list ap) {
  char small[1024];
  va_list ap2;
  va_copy(ap2, ap);
  int n = vsnprintf(small, sizeof small, fmt, ap2);
  va_end(ap2);
  if (n < 0) return -1;
  if (static_cast<size_t>(n) < sizeof small) return plat_fwrite(small, n, f) == size_t(n) ? 0 : -1;
  char *big = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
  if (!big) return -1;
  vsnprintf(big, static_cast<size_t>(n) + 1, fmt, ap);
  int rc = plat_fwrite(big, n, f) == size_t(n) ? 0 : -1;
  free(big);
  return rc;
}

int plat_fprintf(FILE *f, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = plat_vfprintf(f, fmt, ap);
  va_end(ap);
  return rc;
}

int plat_fsync_file(FILE *f) {
  if (!f) return -1;
  mutation();
  if (fflush(f) != 0) return -1;
  if (fsync_faults()) return -1;
  if (fsync_fd(fileno_of(f)) != 0) return -1;
  if (const char *p = power_stream_path(f)) power_synced(p);
  return 0;
}

long long plat_fsize(FILE *f) {
  if (!f) return -1;
  if (fflush(f) != 0) return -1;
  return plat_fd_size(fileno_of(f));
}

int plat_ftruncate(FILE *f, long long size) {
  mutation();
  if (!f || fflush(f) != 0) return -1;
  if (const char *p = power_stream_path(f)) power_touch(p);
  return truncate_fd(fileno_of(f), size) == 0 ? 0 : -1;
}

int plat_close_counted(int fd) {
  if (fd < 0) return -1;
  mutation();
  return close_counted([fd] { return close_fd(fd); });
}

// ---- files and folders --------------------------------------------------------------------------

int plat_fsync_parent(const char *path) {
  if (!path) return -1;
  char dir[oru_fmt::PATH_BUF];
  parent_dir(path, dir, sizeof dir);
  return plat_fsync_dir(dir);
}

int plat_kind(const char *path) {
  PlatStat st;
  return plat_stat(path, &st) == 0 ? st.kind : PLAT_MISSING;
}

long long plat_pread_full(int fd, void *buf, size_t n, long long off) {
  size_t done = 0;
  while (done < n) {
    long long r = plat_pread(fd, static_cast<char *>(buf) + done, n - done,
                             off + static_cast<long long>(done));
    if (r < 0) return done > 0 ? static_cast<long long>(done) : -1;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<long long>(done);
}

long long plat_torn_end(int fd, long long size) {
  if (size <= 0) return size < 0 ? -1 : 0;
  char last = 0;
  if (plat_pread(fd, &last, 1, size - 1) != 1) return -1;
  if (last == '\n') return size;
  // Backwards a block at a time to the LF that ends the last whole line.
  char buf[4096];
  long long end = size - 1;
  while (end > 0) {
    long long take = end < static_cast<long long>(sizeof buf) ? end : sizeof buf;
    long long at = end - take;
    if (plat_pread_full(fd, buf, static_cast<size_t>(take), at) != take) return -1;
    for (long long i = take; i > 0; i--)
      if (buf[i - 1] == '\n') return at + i;
    end = at;
  }
  return 0;
}

int plat_cut_torn(const char *path) {
  if (!path) return -1;
  int missing = 0;
  int fd = plat_open_read(path, &missing);
  if (fd < 0) return missing ? 0 : -1;
  long long size = plat_fd_size(fd);
  long long keep = size < 0 ? -1 : plat_torn_end(fd, size);
  plat_close(fd);
  if (keep < 0) return -1;
  if (keep == size) return 0;
  return plat_truncate(path, keep) == 0 ? 1 : -1;
}

// ---- time and environment -----------------------------------------------------------------------

namespace {
plat_clock_fn g_clock = real_clock;
void *g_clock_user = nullptr;
}  // namespace

void plat_set_clock(plat_clock_fn fn, void *user) {
  g_clock = fn ? fn : real_clock;
  g_clock_user = fn ? user : nullptr;
}

long long plat_now(void) {
  return g_clock(g_clock_user);
}

const char *plat_getenv(const char *name) {
  const char *v = getenv(name);
  return (v && *v) ? v : nullptr;
}

// ---- staging and rename -------------------------------------------------------------------------

namespace {
// Paths this thread holds a PlatFileLock on, with their counts (a nested take is a no-op).
thread_local std::map<std::string, int> t_file_locks;
}  // namespace

PlatFileLock::PlatFileLock(const char *path) {
  if (!path) return;
  try {
    path_ = path;
    auto it = t_file_locks.find(path_);
    if (it != t_file_locks.end()) {
      it->second++;
      held_ = true;
      return;
    }
    fd_ = plat_open_rw(path);
    if (fd_ < 0) return;
    if (oru_flock(fd_, ORU_LOCK_EX) != 0) {
      plat_close(fd_);
      fd_ = -1;
      return;
    }
    t_file_locks.emplace(path_, 1);
    held_ = true;
  } catch (const std::exception &) {
    if (fd_ >= 0) plat_close(fd_);
    fd_ = -1;
  }
}

PlatFileLock::~PlatFileLock() {
  if (!held_) return;
  auto it = t_file_locks.find(path_);
  if (it != t_file_locks.end() && --it->second == 0) t_file_locks.erase(it);
  if (fd_ < 0) return;  // a nested take: the outer one releases
  (void)oru_flock(fd_, ORU_LOCK_UN);
  plat_close(fd_);
}

StagedFile::~StagedFile() {
  abandon();
}

int StagedFile::open(const char *staging, const char *target) {
  abandon();
  if (copy_text(staging_, sizeof staging_, staging) != 0 ||
      copy_text(target_, sizeof target_, target) != 0) {
    staging_[0] = target_[0] = '\0';
    return -1;
  }
  f_ = plat_fopen(staging_, "wb");
  if (!f_) {
    staging_[0] = target_[0] = '\0';
    return -1;
  }
  return 0;
}

int StagedFile::open_fresh(const char *staging, const char *target) {
  abandon();
  if (copy_text(staging_, sizeof staging_, staging) != 0 ||
      copy_text(target_, sizeof target_, target) != 0) {
    staging_[0] = target_[0] = '\0';
    return -1;
  }
  // The removal takes a link itself, never what it points at; "x" (an exclusive create) then
  // refuses a link that reappeared under the name.
  (void)unlink_name(staging_);
  f_ = plat_fopen(staging_, "wbx");
  if (!f_) {
    staging_[0] = target_[0] = '\0';
    return -1;
  }
  return 0;
}

int StagedFile::commit(bool durable) {
  if (!f_) return -1;
  bool ok = !ferror(f_) && fflush(f_) == 0;
  if (ok && durable) ok = plat_fsync_file(f_) == 0;
  power_stream_gone(f_);
  if (fclose(f_) != 0) ok = false;
  f_ = nullptr;
  if (ok) ok = oru_rename(staging_, target_) == 0;
  if (!ok) {
    (void)unlink_name(staging_);
    staging_[0] = target_[0] = '\0';
    return -1;
  }
  if (durable) {
    // The rename is in place whatever happens now; a failed folder sync only weakens
    // durability across a power loss, so it is not reported as a failed rewrite.
    char dir[oru_fmt::PATH_BUF];
    parent_dir(target_, dir, sizeof dir);
    if (plat_fsync_dir(dir) != 0) { /* see above */
    }
  }
  staging_[0] = target_[0] = '\0';
  return 0;
}

int StagedFile::commit_removal() {
  if (!f_) return -1;
  power_stream_gone(f_);
  fclose(f_);
  f_ = nullptr;
  (void)unlink_name(staging_);
  int r = plat_remove(target_);
  int rc = r < 0 ? -1 : 0;
  if (r == 0) {
    // The removal is durable like a rewrite: a list that comes back after a power loss would
    // name records it no longer holds.
    char dir[oru_fmt::PATH_BUF];
    parent_dir(target_, dir, sizeof dir);
    if (plat_fsync_dir(dir) != 0) { /* only weakens durability, as in commit() */
    }
  }
  staging_[0] = target_[0] = '\0';
  return rc;
}

void StagedFile::abandon() {
  if (f_) {
    power_stream_gone(f_);
    fclose(f_);
    f_ = nullptr;
    (void)unlink_name(staging_);
  }
  staging_[0] = target_[0] = '\0';
}

// ---- terminal lines -------------------------------------------------------------------------

long plat_term_read_line(PlatTerm *t, char *buf, size_t size) {
  if (t->fd < 0 || !buf || size == 0) return -1;
  size_t len = 0;
  bool any = false;
  for (;;) {
    char c;
    int r = plat_os::read_byte(t->fd, &c);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      buf[len] = '\0';
      return any ? static_cast<long>(len) : -1;
    }
    any = true;
    if (c == '\n') break;
    if (len + 1 < size) buf[len++] = c;
  }
  if (len > 0 && buf[len - 1] == '\r') len--;
  buf[len] = '\0';
  plat_os::term_line_done(t);
  return static_cast<long>(len);
}
