// POSIX (Linux) implementation of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "format.h"
#include "platform.h"

// Process-wide fault state. The operations wired to it advance their counters even when no failure
// is armed, so a trigger number refers to the count since the last reset.
PlatFaults plat_faults;

// Resets counters and triggers together, so the next armed failure is counted from here and not
// from earlier calls.
void plat_faults_reset(void) {
    plat_faults = PlatFaults{};
}

namespace {

// flock() itself reports success when unlocking a file that holds no lock; callers rely on
// -1 there, so the descriptors this process locked are remembered. Small and single-threaded.
constexpr int kMaxLocks = 64;
// Holds each locked descriptor once, in no particular order; only the first g_nlocked entries mean
// anything.
int g_locked[kMaxLocks];
int g_nlocked = 0;

int locked_index(int fd) {
    for (int i = 0; i < g_nlocked; i++)
        if (g_locked[i] == fd) return i;
    return -1;
}

// Removes by moving the last entry into the gap. With {5, 7, 9}, forgetting 5 leaves {9, 7}. A
// descriptor that is not in the table is ignored.
void forget_lock(int fd) {
    int i = locked_index(fd);
    if (i >= 0) g_locked[i] = g_locked[--g_nlocked];
}

// Counts start at 1 and the match is exact, so a trigger fires once: fail_at 3 fails the third
// call and lets the fourth through. Zero or less switches it off.
bool hit(long count, long fail_at) {
    return fail_at > 0 && count == fail_at;
}

// Counts one logical write, not one system call. fail_write = 3 fails only the third write, while
// fail_write_from = 3 fails the third and all later ones until the triggers change.
bool write_faults() {
    plat_faults.writes++;
    return hit(plat_faults.writes, plat_faults.fail_write) ||
           (plat_faults.fail_write_from > 0 && plat_faults.writes >= plat_faults.fail_write_from);
}

// File syncs and folder syncs share this counter, so a durable StagedFile::commit() can use up two
// numbers.
bool fsync_faults() {
    plat_faults.fsyncs++;
    return hit(plat_faults.fsyncs, plat_faults.fail_fsync);
}

// write(2) the whole buffer, retrying short writes. Returns bytes written.
size_t write_all(int fd, const char *p, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd, p + done, n - done);
        if (w < 0) {
            // A signal arrived before any byte was written; the same range is tried again.
            if (errno == EINTR) continue;
            break;
        }
        // Without this stop, a write that makes no progress would loop for ever.
        if (w == 0) break;
        done += static_cast<size_t>(w);
    }
    return done;
}

// One counted piece of an append: false when it was not written in full.
bool append_piece(int fd, const char *p, size_t n) {
    if (write_faults()) {
        // A simulated failure still writes the first keep_bytes bytes, capped at n, to leave a
        // torn piece like a disk that fills up midway. The result is false even when the cap lets
        // the whole piece through.
        size_t keep = plat_faults.keep_bytes < n ? plat_faults.keep_bytes : n;
        write_all(fd, p, keep);
        errno = ENOSPC;
        return false;
    }
    return write_all(fd, p, n) == n;
}

// Copies the whole text or nothing: text that does not fit leaves an empty string, not a shortened
// path. The terminator needs room too, so 4 characters need a size of at least 5.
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

long long real_clock(void *) {
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
    return static_cast<long long>(ts.tv_sec);
}

// Never null: plat_set_clock() puts real_clock back when given null, so plat_now() can call it
// unchecked.
plat_clock_fn g_clock = real_clock;
void *g_clock_user = nullptr;

// Symbolic links, devices, pipes and sockets all become PLAT_OTHER. A link shows up here only if
// the mode came from a call that does not follow links.
int kind_of_mode(mode_t m) {
    if (S_ISREG(m)) return PLAT_FILE;
    if (S_ISDIR(m)) return PLAT_DIR;
    return PLAT_OTHER;
}

// The folder part of a path ("." when there is none).
void parent_dir(const char *path, char *out, size_t size) {
    const char *slash = strrchr(path, '/');
    if (!slash) {
        copy_text(out, size, ".");
        return;
    }
    // The length stops before the slash: "/a/b" gives 2, so "/a". For "/name" it would be 0, and
    // the next step raises it to 1 to keep the root slash.
    size_t n = static_cast<size_t>(slash - path);
    if (n == 0) n = 1;  // "/name"
    if (n >= size) n = size - 1;
    memcpy(out, path, n);
    out[n] = '\0';
}

}  // namespace

// ---- the named platform operations --------------------------------------------------------------

int oru_flock(int fd, int op) {
    if (fd < 0) return -1;
    // Unlock is tested first, so it wins over any other bits in op.
    if (op & ORU_LOCK_UN) {
        if (locked_index(fd) < 0) return -1;
        if (flock(fd, LOCK_UN) != 0) return -1;
        forget_lock(fd);
        return 0;
    }
    // Anything that is not an exclusive request is taken as shared.
    int how = (op & ORU_LOCK_EX) ? LOCK_EX : LOCK_SH;
    if (op & ORU_LOCK_NB) how |= LOCK_NB;
    int r;
    // Only an interrupted wait is repeated. With LOCK_NB, a lock held elsewhere ends the loop at
    // once and is reported as -1.
    while ((r = flock(fd, how)) != 0 && errno == EINTR) {
    }
    if (r != 0) return -1;
    // Locking again through the same descriptor, for instance to go from shared to exclusive, must
    // not add a second entry: forget_lock() removes just one, and the leftover would make a later
    // unlock look valid.
    if (locked_index(fd) < 0) {
        // A lock that cannot be remembered could not be released through this function later, so
        // it is given back and the call fails.
        if (g_nlocked == kMaxLocks) {
            flock(fd, LOCK_UN);
            return -1;
        }
        g_locked[g_nlocked++] = fd;
    }
    return 0;
}

// Each call is counted before anything is touched, so a simulated failure leaves both names as
// they were.
int oru_rename(const char *from, const char *to) {
    plat_faults.renames++;
    if (hit(plat_faults.renames, plat_faults.fail_rename)) {
        errno = EIO;
        return -1;
    }
    return rename(from, to) == 0 ? 0 : -1;
}

// The caller's buffer must hold oru_fmt::PATH_BUF bytes, as no size is passed in. A result that
// does not fit gives null, not a cut path.
char *oru_realpath(const char *path, char *out) {
    if (!path || !out || !*path) return nullptr;
    char tmp[PATH_MAX];
    if (realpath(path, tmp)) return copy_text(out, oru_fmt::PATH_BUF, tmp) == 0 ? out : nullptr;
    // A path that does not exist yet is made absolute without resolving it.
    if (path[0] == '/') return copy_text(out, oru_fmt::PATH_BUF, path) == 0 ? out : nullptr;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return nullptr;
    // Plain joining: in folder "/srv", "a/../b" becomes "/srv/a/../b", with dots and links left in
    // place.
    int n = snprintf(out, oru_fmt::PATH_BUF, "%s/%s", cwd, path);
    if (n < 0 || static_cast<size_t>(n) >= oru_fmt::PATH_BUF) return nullptr;
    return out;
}

FILE *oru_tmpfile(void) {
    char dir[oru_fmt::PATH_BUF];
    if (plat_tmp_dir(dir, sizeof dir) != 0) return nullptr;
    // O_TMPFILE creates a file without a name, so nothing is left in the folder once the last
    // descriptor closes, even after a crash.
    int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // File systems without O_TMPFILE: a unique name, unlinked at once.
        char name[oru_fmt::PATH_BUF];
        int n = snprintf(name, sizeof name, "%s/%sXXXXXX", dir, oru_fmt::TMPFILE_PREFIX);
        if (n < 0 || static_cast<size_t>(n) >= sizeof name) return nullptr;
        fd = mkostemp(name, O_CLOEXEC);
        if (fd < 0) return nullptr;
        // The open descriptor keeps the data alive after the name is gone, which gives the same
        // clean-up as O_TMPFILE.
        unlink(name);
    }
    FILE *f = fdopen(fd, "w+b");
    // fdopen() takes over the descriptor only when it succeeds; on failure it still has to be
    // closed here.
    if (!f) close(fd);
    return f;
}

// One terminal among standard input, output and error is enough, so redirecting one or two of them
// does not change the answer.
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

FILE *plat_fopen(const char *path, const char *mode) {
    plat_faults.opens++;
    if (hit(plat_faults.opens, plat_faults.fail_open)) {
        errno = EIO;
        return nullptr;
    }
    // "e": close-on-exec, so descriptors do not leak into programs the process starts.
    char m[8];
    size_t n = strlen(mode);
    // Room is needed for the added "e" and the terminator, so modes of up to 5 characters pass:
    // "wb" becomes "wbe".
    if (n + 2 >= sizeof m) return nullptr;
    memcpy(m, mode, n);
    m[n] = 'e';
    m[n + 1] = '\0';
    return fopen(path, m);
}

// Closing null counts as success. For a real stream, -1 can mean that buffered data never reached
// the file, so the result matters after writing.
int plat_fclose(FILE *f) {
    if (!f) return 0;
    return fclose(f) == 0 ? 0 : -1;
}

size_t plat_fwrite(const void *data, size_t n, FILE *f) {
    // One call is one counted write, however many bytes it carries and even when n is 0.
    if (write_faults()) {
        size_t keep = plat_faults.keep_bytes < n ? plat_faults.keep_bytes : n;
        size_t w = keep ? fwrite(data, 1, keep, f) : 0;
        errno = ENOSPC;
        return w;
    }
    return n ? fwrite(data, 1, n, f) : 0;
}

int plat_fputs(const char *text, FILE *f) {
    size_t n = strlen(text);
    return plat_fwrite(text, n, f) == n ? 0 : -1;
}

int plat_vfprintf(FILE *f, const char *fmt, va_list ap) {
    char small[1024];
    // Formatting may need two passes and the first uses up its argument list, so it runs on a copy
    // and ap stays fresh for the second.
    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(small, sizeof small, fmt, ap2);
    va_end(ap2);
    if (n < 0) return -1;
    // vsnprintf() returns the full length without the terminator: 1023 characters fit in the small
    // buffer, 1024 need the heap. Either way the text goes out in a single plat_fwrite(), so it
    // counts as one write.
    if (static_cast<size_t>(n) < sizeof small)
        return plat_fwrite(small, n, f) == size_t(n) ? 0 : -1;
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

// Appends one record, all or nothing where the file can be cut back. With fix_torn, a last line
// without its newline is closed first, so the new record does not run into it. For the 5 bytes
// "ab\ncd" the newline makes 6, *start becomes 6, and a failed record is cut back to 6. Such a
// repair counts as a write of its own, before the one for the data.
int plat_append(const char *path, const void *data, size_t n, int fix_torn, long long *start) {
    if (start) *start = -1;
    plat_faults.opens++;
    if (hit(plat_faults.opens, plat_faults.fail_open)) return -1;
    int fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    // The seek only finds the size; O_APPEND places each write at the end whatever the position
    // is.
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) {
        close(fd);
        return -1;
    }
    if (fix_torn && end > 0) {
        char last = 0;
        ssize_t r;
        // Reads the last byte without moving the file position. If it cannot be read, the repair
        // is skipped and the append goes on.
        while ((r = pread(fd, &last, 1, end - 1)) < 0 && errno == EINTR) {
        }
        if (r == 1 && last != '\n') {
            if (!append_piece(fd, "\n", 1)) {
                // Back to the size before the repair, so a failed newline leaves the file
                // unchanged.
                if (ftruncate(fd, end) != 0) { /* nothing more to do */
                }
                close(fd);
                return -1;
            }
            end = lseek(fd, 0, SEEK_END);
            if (end < 0) {
                close(fd);
                return -1;
            }
        }
    }
    // Set before the data is written, so the caller has the offset even when the append then
    // fails.
    if (start) *start = static_cast<long long>(end);
    bool ok = append_piece(fd, static_cast<const char *>(data), n);
    if (!ok) {
        // Cut back to where the data began, so readers never see a cut record.
        if (ftruncate(fd, end) != 0) { /* the torn piece stays; reported as failure anyway */
        }
    }
    // A write error may surface only at close. It is reported, but the file can no longer be cut
    // back through this descriptor.
    if (close(fd) != 0) ok = false;
    return ok ? 0 : -1;
}

int plat_fsync_file(FILE *f) {
    if (!f) return -1;
    // fsync() covers only what the kernel has, so bytes in the stream's buffer must be pushed out
    // first. The fault check follows the flush: a simulated sync failure leaves the data written
    // but not confirmed.
    if (fflush(f) != 0) return -1;
    if (fsync_faults()) return -1;
    return fsync(fileno(f)) == 0 ? 0 : -1;
}

// Syncing a folder makes its entries durable, such as a name just put in place by a rename;
// syncing the file alone does not promise that.
int plat_fsync_dir(const char *dir) {
    if (fsync_faults()) return -1;
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = fsync(fd) == 0 ? 0 : -1;
    close(fd);
    return rc;
}

long long plat_fsize(FILE *f) {
    if (!f) return -1;
    // Buffered bytes are not yet part of the size fstat() reports, so they are flushed first.
    if (fflush(f) != 0) return -1;
    struct stat st;
    if (fstat(fileno(f), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

int plat_ftruncate(FILE *f, long long size) {
    // Flushing after the cut would write old buffered bytes back into the file. The stream
    // position is not moved, so a caller that goes on writing has to seek.
    if (!f || fflush(f) != 0) return -1;
    return ftruncate(fileno(f), static_cast<off_t>(size)) == 0 ? 0 : -1;
}

int plat_truncate(const char *path, long long size) {
    return truncate(path, static_cast<off_t>(size)) == 0 ? 0 : -1;
}

// Returns 0 when removed, 1 when there was nothing to remove and -1 on error, so callers can treat
// a missing file as done.
int plat_remove(const char *path) {
    if (unlink(path) == 0) return 0;
    return errno == ENOENT ? 1 : -1;
}

int plat_rmdir(const char *path) {
    if (rmdir(path) == 0) return 0;
    return errno == ENOENT ? 1 : -1;
}

// Tries to create first and looks afterwards, so another process creating the folder in between
// does no harm. An existing folder, or a link to one, is success; a plain file of that name is
// not.
int plat_mkdir(const char *path) {
    if (mkdir(path, 0777) == 0) return 0;
    if (errno != EEXIST) return -1;
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

// Existing content is kept. The descriptor should go back through plat_close(), which also clears
// its entry in the lock table.
int plat_open_rw(const char *path) {
    plat_faults.opens++;
    if (hit(plat_faults.opens, plat_faults.fail_open)) return -1;
    return open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
}

int plat_close(int fd) {
    if (fd < 0) return -1;
    // The kernel reuses descriptor numbers, so an entry left behind would make a later, unlocked
    // file look locked.
    forget_lock(fd);  // closing releases a flock held through this descriptor
    return close(fd) == 0 ? 0 : -1;
}

namespace {
// Shared by plat_stat() and plat_lstat(), which differ only in the function passed in. Returns 0
// when found, 1 when missing (also when a parent in the path is not a folder) and -1 otherwise;
// both failures set the kind to PLAT_MISSING.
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
    }
    return 0;
}
}  // namespace

int plat_stat(const char *path, PlatStat *st) {
    return stat_with(stat, path, st);
}
// Does not follow a final symbolic link, so the link itself is described, with kind PLAT_OTHER.
int plat_lstat(const char *path, PlatStat *st) {
    return stat_with(lstat, path, st);
}

// An entry that cannot be examined also comes back as PLAT_MISSING; use plat_stat() where that
// difference matters.
int plat_kind(const char *path) {
    PlatStat st;
    return plat_stat(path, &st) == 0 ? st.kind : PLAT_MISSING;
}

// Calls fn for each entry in the order the system returns them, unsorted. A non-zero result from
// fn stops the listing and is passed on; a missing folder counts as empty and gives 0. The name
// belongs to the directory stream, so fn must copy it to keep it.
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
            // Reached for links and for file systems that do not fill in d_type. Links are not
            // followed, so a link to a folder is PLAT_OTHER and a recursive caller does not
            // descend through it.
            struct stat s;
            kind = fstatat(dirfd(d), e->d_name, &s, AT_SYMLINK_NOFOLLOW) == 0
                       ? kind_of_mode(s.st_mode)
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

void plat_set_clock(plat_clock_fn fn, void *user) {
    // Null brings back the real clock, and the user pointer is dropped with it.
    g_clock = fn ? fn : real_clock;
    g_clock_user = fn ? user : nullptr;
}

long long plat_now(void) {
    return g_clock(g_clock_user);
}

// Fails when the year does not fit in struct tm.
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
        // With flags 0 the call waits until the kernel's generator is ready. It may return fewer
        // bytes than asked, hence the loop; on -1 the buffer may be partly filled.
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

const char *plat_getenv(const char *name) {
    // A variable set to nothing counts as unset, so an empty HOME or TMPDIR falls through to the
    // default. The text belongs to the environment and may change when that is modified.
    const char *v = getenv(name);
    return (v && *v) ? v : nullptr;
}

int plat_home_dir(char *buf, size_t size) {
    if (const char *h = plat_getenv("HOME")) return copy_text(buf, size, h);
    struct passwd pw, *res = nullptr;
    char tmp[4096];
    // Without HOME the user database is asked. getpwuid_r() can return 0 and still find no user,
    // so res is checked too. pw.pw_dir points into tmp and has to be copied out before returning.
    if (getpwuid_r(getuid(), &pw, tmp, sizeof tmp, &res) != 0 || !res || !pw.pw_dir) {
        if (buf && size) buf[0] = '\0';
        return -1;
    }
    return copy_text(buf, size, pw.pw_dir);
}

// XDG_DATA_HOME is used as it stands; otherwise a home of "/home/u" gives "/home/u/.local/share".
// The folder is not created here.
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

// ---- terminal
// -------------------------------------------------------------------------------------

static_assert(sizeof(struct termios) <= sizeof(PlatTerm::saved), "terminal settings do not fit");

int plat_term_open(PlatTerm *t, const char *path) {
    // Set before opening, so a PlatTerm whose open failed can still be passed to the other calls:
    // they see fd -1 and do nothing.
    t->fd = -1;
    t->echo_off = 0;
    // O_NOCTTY keeps the opened terminal from becoming the controlling terminal of the process.
    int fd = open(path ? path : oru_fmt::TTY_DEFAULT, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    t->fd = fd;
    return 0;
}

// Turning echo off saves the current settings; turning it on puts exactly those back. Repeating
// either is harmless. TCSAFLUSH also discards input typed but not yet read.
int plat_term_echo(PlatTerm *t, int on) {
    if (t->fd < 0) return -1;
    struct termios cur;
    if (on) {
        if (!t->echo_off) return 0;
        memcpy(&cur, t->saved, sizeof cur);
        int rc;
        while ((rc = tcsetattr(t->fd, TCSAFLUSH, &cur)) != 0 && errno == EINTR) {
        }
        // echo_off stays set on failure, so a later call or plat_term_close() tries the restore
        // again.
        if (rc != 0) return -1;
        t->echo_off = 0;
        return 0;
    }
    // Saving a second time would overwrite the original settings with the silent ones, and echo
    // could not be restored.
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

// Returns the length without the line end, 0 for an empty line and -1 when input ends or fails
// before any byte. Reading one byte at a time leaves everything after the newline for the next
// call.
long plat_term_read_line(PlatTerm *t, char *buf, size_t size) {
    if (t->fd < 0 || !buf || size == 0) return -1;
    size_t len = 0;
    bool any = false;
    for (;;) {
        char c;
        ssize_t r = read(t->fd, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            buf[len] = '\0';
            // Text followed by end of input without a newline still counts as a line.
            return any ? static_cast<long>(len) : -1;
        }
        any = true;
        if (c == '\n') break;
        // Characters that do not fit are read and dropped, so the rest does not turn up as the
        // next line. With size 4, "abcdef" gives "abc" and 3.
        if (len + 1 < size) buf[len++] = c;
    }
    if (len > 0 && buf[len - 1] == '\r') len--;
    buf[len] = '\0';
    return static_cast<long>(len);
}

int plat_term_write(PlatTerm *t, const char *text) {
    if (t->fd < 0) return -1;
    size_t n = strlen(text);
    return write_all(t->fd, text, n) == n ? 0 : -1;
}

void plat_term_close(PlatTerm *t) {
    if (t->fd < 0) return;
    // Echo has to come back before the descriptor is closed, or the user's shell would be left
    // without it.
    if (t->echo_off && plat_term_echo(t, 1) != 0) { /* restoring failed; closing anyway */
    }
    close(t->fd);
    t->fd = -1;
    t->echo_off = 0;
}

// ---- staging and rename
// ---------------------------------------------------------------------------

StagedFile::~StagedFile() {
    // A rewrite that was never committed is thrown away and the target keeps its old content.
    abandon();
}

int StagedFile::open(const char *staging, const char *target) {
    // Reusing the object drops a rewrite still in progress, including its staging file.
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

// The order matters: flush, sync, close, rename, then sync the folder. The target is replaced only
// once the new content is complete, so readers see the old file or the new one. On failure the
// staging file is removed and the target is left alone. Both paths must be on the same file
// system, since rename() does not cross them.
int StagedFile::commit(bool durable) {
    if (!f_) return -1;
    // ferror() catches earlier writes whose result the caller did not check.
    bool ok = !ferror(f_) && fflush(f_) == 0;
    // Syncing before the rename keeps a power loss from leaving the target's name on content that
    // never reached the disk.
    if (ok && durable) ok = plat_fsync_file(f_) == 0;
    // Runs even after an earlier failure, so the stream is always released.
    if (fclose(f_) != 0) ok = false;
    f_ = nullptr;
    if (ok) ok = oru_rename(staging_, target_) == 0;
    if (!ok) {
        unlink(staging_);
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

// For a rewrite that ends with nothing to keep: the staged content is discarded and the target
// deleted. A target that is already missing counts as success.
int StagedFile::commit_removal() {
    if (!f_) return -1;
    fclose(f_);
    f_ = nullptr;
    unlink(staging_);
    int rc = plat_remove(target_) < 0 ? -1 : 0;
    staging_[0] = target_[0] = '\0';
    return rc;
}

void StagedFile::abandon() {
    // f_ marks a rewrite in progress. commit() clears it, so the destructor does not unlink
    // anything afterwards.
    if (f_) {
        fclose(f_);
        f_ = nullptr;
        unlink(staging_);
    }
    staging_[0] = target_[0] = '\0';
}

// ---- sockets (device sync)
// ------------------------------------------------------------------------

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

int sock_timeout(int s, int opt, int ms) {
    struct timeval tv;
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000. A value of 0
    // means no timeout at all.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return setsockopt(s, SOL_SOCKET, opt, &tv, sizeof tv) == 0 ? 0 : -1;
}

int set_nonblocking(int s, bool on) {
    int fl = fcntl(s, F_GETFL, 0);
    if (fl < 0) return -1;
    fl = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    return fcntl(s, F_SETFL, fl) == 0 ? 0 : -1;
}

// poll() for one event, repeated after a signal with the time that is left.
int poll_one(int s, short events, int timeout_ms) {
    // A fixed end time keeps repeated signals from stretching the wait: 5000 ms interrupted after
    // 2000 goes on with 3000. A negative timeout waits without limit.
    long long end = timeout_ms >= 0 ? plat_monotonic_ms() + timeout_ms : 0;
    for (;;) {
        struct pollfd p = {s, events, 0};
        int wait = -1;
        if (timeout_ms >= 0) {
            long long left = end - plat_monotonic_ms();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        int r = poll(&p, 1, wait);
        // Also reached when poll() flags an error or a hang-up, so 1 means the next call will not
        // block, not that it will succeed.
        if (r > 0) return 1;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

}  // namespace

// Returns the socket, -2 when the address cannot be bound and -1 for other failures. With port 0
// the system picks a free port, which plat_sock_port() then reports.
int plat_tcp_listen(int port, int backlog) {
    if (port < 0 || port > 65535) return -1;
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    // Lets a restarted server take a port whose old connections linger; a live listener on the
    // port still keeps the bind from succeeding (no SO_REUSEPORT).
    int one = 1;
    (void)setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return -2;
    }
    if (listen(s, backlog) != 0) {
        close(s);
        return -1;
    }
    return s;
}

int plat_sock_port(int s) {
    struct sockaddr_in a = {};
    socklen_t n = sizeof a;
    if (getsockname(s, reinterpret_cast<struct sockaddr *>(&a), &n) != 0) return -1;
    return ntohs(a.sin_port);
}

// Returns -2 when no client came in time and -1 on error. The accepted socket has no timeouts set
// here; plat_sock_timeouts() adds them.
int plat_tcp_accept(int listener, int timeout_ms) {
    int r = poll_one(listener, POLLIN, timeout_ms);
    if (r == 0) return -2;
    if (r < 0) return -1;
    for (;;) {
        int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) return c;
        if (errno != EINTR) return -1;
    }
}

int plat_resolve_ipv4(const char *host, int port, unsigned char addr[4]) {
    if (!host || !addr) return -1;
    struct in_addr in;
    // A dotted address is converted directly, without a name lookup. The four bytes are in network
    // order, as plat_tcp_connect() expects.
    if (inet_pton(AF_INET, host, &in) == 1) {
        memcpy(addr, &in, 4);
        return 0;
    }
    char service[16];
    snprintf(service, sizeof service, "%d", port);
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    if (getaddrinfo(host, service, &hints, &res) != 0 || !res) return -1;
    // Only the first address found is used; the hints limit the results to IPv4, which makes the
    // cast valid.
    const auto *sin = reinterpret_cast<const struct sockaddr_in *>(res->ai_addr);
    memcpy(addr, &sin->sin_addr, 4);
    freeaddrinfo(res);
    return 0;
}

// Connects in non-blocking mode so that wait_ms bounds the attempt, then returns to blocking mode,
// where io_ms limits each send and receive. Once the socket exists, any failure closes it and
// gives -2.
int plat_tcp_connect(const unsigned char addr[4], int port, int io_ms, int wait_ms) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    memcpy(&a.sin_addr, addr, 4);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = sock_timeout(s, SO_SNDTIMEO, io_ms) == 0 && sock_timeout(s, SO_RCVTIMEO, io_ms) == 0 &&
              set_nonblocking(s, true) == 0;
    if (ok) {
        int r = connect(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a);
        // In both of these cases the connection attempt goes on in the background, so it is waited
        // for below.
        if (r != 0 && errno != EINPROGRESS && errno != EINTR) ok = false;
        if (ok && r != 0) {
            int err = 0;
            socklen_t n = sizeof err;
            // Writable only means that the attempt has ended; SO_ERROR tells whether it worked. A
            // negative wait_ms becomes 0 because poll_one() would take it as no limit.
            ok = poll_one(s, POLLOUT, wait_ms < 0 ? 0 : wait_ms) == 1 &&
                 getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &n) == 0 && err == 0;
        }
        ok = ok && set_nonblocking(s, false) == 0;
    }
    if (!ok) {
        close(s);
        return -2;
    }
    return s;
}

// Zero is accepted and switches that timeout off.
int plat_sock_timeouts(int s, int send_ms, int recv_ms) {
    if (send_ms < 0 || recv_ms < 0) return -1;
    return sock_timeout(s, SO_SNDTIMEO, send_ms) == 0 && sock_timeout(s, SO_RCVTIMEO, recv_ms) == 0
               ? 0
               : -1;
}

int plat_sock_wait_readable(int s, int timeout_ms) {
    return poll_one(s, POLLIN, timeout_ms);
}

// May send fewer bytes than asked, so callers have to loop. MSG_NOSIGNAL turns a closed peer into
// an error return; otherwise SIGPIPE could end the process. PLAT_SOCK_INTR means try again.
long plat_sock_send(int s, const void *buf, size_t n) {
    ssize_t r = send(s, buf, n, MSG_NOSIGNAL);
    if (r < 0) return errno == EINTR ? PLAT_SOCK_INTR : -1;
    return static_cast<long>(r);
}

// 0 means the peer has finished sending (or n was 0). An expired receive timeout comes back as -1
// like other errors.
long plat_sock_recv(int s, void *buf, size_t n) {
    ssize_t r = recv(s, buf, n, 0);
    if (r < 0) return errno == EINTR ? PLAT_SOCK_INTR : -1;
    return static_cast<long>(r);
}

void plat_sock_close(int s) {
    if (s >= 0) close(s);
}

int plat_lan_ipv4(char *buf, size_t size) {
    if (!buf || size == 0) return -1;
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return -1;
    int rc = -1;
    // Stops at the first address that qualifies, in the order the system lists them.
    for (struct ifaddrs *i = list; i && rc != 0; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        const auto *sin = reinterpret_cast<const struct sockaddr_in *>(i->ifa_addr);
        if ((ntohl(sin->sin_addr.s_addr) >> 24) == 127) continue;
        if (inet_ntop(AF_INET, &sin->sin_addr, buf, static_cast<socklen_t>(size))) rc = 0;
    }
    freeifaddrs(list);
    return rc;
}

// Not moved by changes to the system time, so it suits deadlines such as the one in poll_one().
// Only differences carry meaning: 12 s and 345678901 ns give 12345.
long long plat_monotonic_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void plat_sleep_ms(int ms) {
    struct timespec t = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep() writes the time left back into t, so a signal does not lengthen or shorten the
    // total. 1250 ms starts as 1 s and 250000000 ns.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}
