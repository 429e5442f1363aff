// The platform layer: every operating-system service the engine uses (files, locks, rename,
// directories, time, randomness, terminals), the staging-and-rename helper for whole-file
// rewrites and a fault-injection table for tests. OS headers are included only by the system
// files (platform_posix.cpp, platform_win32.cpp); what both share is platform_common.cpp, over
// the primitives of platform_os.h. The diagnostic printers (die, debug) are in log.h.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <string>

#include "base/printf.h"

// ---- lock bits (the flock convention) ----------------------------------------------------------
inline constexpr int ORU_LOCK_SH = 1;  // shared
inline constexpr int ORU_LOCK_EX = 2;  // exclusive
inline constexpr int ORU_LOCK_NB = 4;  // fail at once instead of waiting
inline constexpr int ORU_LOCK_UN = 8;  // release

// ---- the named platform operations --------------------------------------------------------------

// Whole-file advisory lock on an open descriptor. ORU_LOCK_UN releases (-1 if this process holds
// no lock on it); otherwise exclusive with ORU_LOCK_EX, shared without, and ORU_LOCK_NB fails
// at once instead of waiting. 0 or -1.
[[nodiscard]] int oru_flock(int fd, int op);

// Moves a file or directory over an existing one, replacing it atomically. 0 or -1.
// Whole-file rewrites use StagedFile, which calls this.
[[nodiscard]] int oru_rename(const char *from, const char *to);

// Absolute path of `path` (which must exist) with "/" separators into `out` (4096 bytes).
// Returns `out`, or nullptr on failure.
char *oru_realpath(const char *path, char *out);

// A new empty file for reading and writing that is gone once closed; nullptr on failure.
[[nodiscard]] FILE *oru_tmpfile(void);

// 1 when standard input, output or error is a terminal, else 0.
int oru_console_present(void);

// Starts the socket library once: the first call returns 0, later calls non-zero.
int oru_net_init(void);

// Untranslated file modes for the whole process. Runs before main; nothing to do on POSIX.
void oru_force_binary_mode(void);

// ---- files
// ----------------------------------------------------------------------------------------

// fopen with a binary mode; counts as an "open" for the fault table. nullptr on failure.
[[nodiscard]] FILE *plat_fopen(const char *path, const char *mode);
// fclose; a failing final flush reports -1. nullptr is accepted (0). 0 or -1.
int plat_fclose(FILE *f);

// Writes through the fault table: each call is one "write". On an injected failure the first
// plat_faults.keep_bytes bytes (at most n) are still written, as a full disk would.
// plat_fwrite returns the bytes written (n on success); the others 0 or -1.
size_t plat_fwrite(const void *data, size_t n, FILE *f);
int plat_fputs(const char *text, FILE *f);
int plat_fprintf(FILE *f, const char *fmt, ...) ORU_PRINTF(2, 3);
int plat_vfprintf(FILE *f, const char *fmt, va_list ap);
// fread of up to n bytes through the fault table (each call is one "read"): the bytes read,
// fewer than n only at the end of the file, or -1 on a read error (an injected one included),
// so that a reader never takes a failing disk for the end of its file.
[[nodiscard]] long long plat_fread(void *buf, size_t n, FILE *f);

// Appends n bytes to the file at `path` (created 0600 if missing) in one piece, for append-only
// line files. `flags`: with PLAT_APPEND_CUT_TORN, a file that does not end in LF is first cut
// back to its last LF (a last line without its LF was never acknowledged: its write was cut
// short), so the data begins a line of its own; with PLAT_APPEND_DERIVED the file is one that
// readers verify and rebuild when it is short or stale (the value index), so no forcing scope notes
// it. *start (optional) receives the offset where the data begins (-1 if unknown). If the data
// cannot be written in full, the file is cut back to where it began, so no torn piece is left
// behind. Each piece written counts as one "write" in the fault table. 0 or -1.
inline constexpr int PLAT_APPEND_CUT_TORN = 1;
inline constexpr int PLAT_APPEND_DERIVED = 2;
[[nodiscard]] int plat_append(const char *path, const void *data, size_t n, int flags,
                              long long *start);

// As plat_append without fix_torn, with one open for a look at the file first: `accept` gets the
// file's last bytes (up to PLAT_TAIL_MAX of them), how many, and the file's size, and the data is
// appended only when it returns true. 0 appended, 1 declined (nothing written; a file that the
// open made stays, empty), -1 failed (errno ENOENT: the folder is missing).
inline constexpr size_t PLAT_TAIL_MAX = 64;
using plat_tail_fn = bool (*)(const char *tail, size_t n, long long size, void *user);
[[nodiscard]] int plat_append_if(const char *path, const void *data, size_t n, long long *start,
                                 plat_tail_fn accept, void *user);

// Overwrites a small file in place: the n bytes go to offset 0 in one piece and the file is then
// cut to n bytes (created 0600 if missing). The file is never empty or missing on the way, so it
// suits one-line files whose readers repair a stale or torn value (next_id); a whole-file rewrite
// of anything else goes through StagedFile. A file that already holds n bytes is not cut (its
// size stays, so forcing it needs no change of its metadata). One "open" and one "write" for the
// fault table. 0 or -1.
[[nodiscard]] int plat_overwrite(const char *path, const void *data, size_t n);
// As plat_overwrite, never forced, also inside a forcing scope: for a note whose loss after a
// power cut only means that work already done is looked at again (the cleared filing note).
[[nodiscard]] int plat_overwrite_unforced(const char *path, const void *data, size_t n);

// Identity of an open stream's file: two streams name the same file exactly when both fields are
// equal (a file renamed into place is another file). 0 or -1.
struct PlatFileId {
  unsigned long long dev, ino;
};
[[nodiscard]] int plat_file_id(FILE *f, PlatFileId *out);

// fflush then fsync of the stream's file; one "fsync" for the fault table. 0 or -1.
int plat_fsync_file(FILE *f);
// Starts writing the stream's file to disk without waiting for it and without forcing anything
// (a later fsync still does that, with less left to write). Only what the stream has handed to
// the system is written; where that cannot be asked for, nothing happens.
void plat_start_writeback(FILE *f);
// fsync of a directory (makes a rename or a new name durable). 0 or -1.
int plat_fsync_dir(const char *dir);

// fsync of the folder that holds `path` (makes its name durable). 0 or -1.
int plat_fsync_parent(const char *path);
// fsync of a named file. 0 or -1.
int plat_fsync_path(const char *path);

// Forcing appends. Between plat_force_begin() and plat_force_end() (which nest), every file
// plat_append (or plat_append_if) writes to is noted, and the folder of each file it creates
// (plat_append_if: of each empty file it appends to); the outermost end, and
// each plat_force_flush(), fsyncs each noted file once, in the order first written, then each
// noted folder. So a batch of appends costs one fsync per file, not one per append; past 32
// noted files, one syncfs of the first file's file system forces all of them on it instead
// (those elsewhere still get a fsync each; a failed syncfs fails the flush). Outside a
// scope plat_append forces nothing. Inside one, plat_overwrite forces its file as
// plat_sync_path does (a counter stays ahead of the lines it counts). Folders are forced deepest
// first, so the index folder (where a filing note is removed) comes after the folders of new
// lists. 0, or -1 when a fsync failed (all are still tried).
void plat_force_begin(void);
[[nodiscard]] int plat_force_flush(void);
[[nodiscard]] int plat_force_end(void);
// As plat_force_flush, but each noted file is forced by a fsync of its own (several at a time
// where the platform can), never by one syncfs: a syncfs also waits for whatever anyone else left
// unforced on the file system, which can be far more than the scope wrote.
[[nodiscard]] int plat_force_flush_apart(void);
// Covering writes. Between plat_force_cover(1) and plat_force_cover(0) (which nest), nothing
// written is noted or forced (plat_append, plat_append_if, plat_overwrite, plat_sync_path): the
// caller has forced a note that lets the next writer redo those writes, and makes them durable
// later with plat_sync_all.
void plat_force_cover(int on);

// Whether plat_sync_all can force the file system that holds `dir` and report a failed
// write-back: a kernel that reports one, and a local file system known to force everything it
// is asked to (not a network or user-space one, whose syncfs may only hand data on).
bool plat_can_sync_all(const char *dir);
// Forces everything written to the file system that holds `dir` (every file and folder, also
// other programs'), for what plat_force_cover left unforced, and then that of `also` (optional)
// when it is another one. One "fsync" in the fault table each. 0, or -1 (also where
// plat_can_sync_all is false).
[[nodiscard]] int plat_sync_all(const char *dir, const char *also);

// A text that stays the same while what the system caches of the file system that holds `dir`
// is kept, and differs after every restart of the system and every new mount of that file
// system (and, while a test simulates power losses, after each simulated one, and from any
// process that does not simulate them): what a writer that leaves data in the cache notes
// beside it, so that the next one knows whether that cache can have been lost since. 0, or -1
// when it cannot be told.
[[nodiscard]] int plat_cache_id(const char *dir, char *out, size_t size);

// Writes n bytes at `offset` of the existing file at `path` in one piece (not created: -1 with
// errno ENOENT), without changing its size when it is long enough; with `force`, the data is
// forced (its metadata only as needed to read it back) before the call returns, also outside a
// forcing scope. One "open" and one "write" in the fault table, one "fsync" when forced. 0 or -1.
[[nodiscard]] int plat_write_at(const char *path, long long offset, const void *data, size_t n,
                                int force);

// As plat_force_flush_apart, for the few files of one record (its posting lists and "off"), none
// of which must reach the disk before another: their fsyncs all wait on the disk at once where
// the platform can (one by one, in order, while a test watches the calls), then the folders,
// deepest first.
[[nodiscard]] int plat_force_flush_together(void);
// Non-zero while a scope is open.
int plat_force_depth(void);
// The same per file: forces the file at `path` now (one "fsync" for the fault table; an open
// scope then need not force it again), or, while deferred, notes it for the flush. 0 or -1 (a
// missing file is -1).
int plat_sync_path(const char *path);
// plat_sync_defer(1) defers plat_sync_path and opens a scope, plat_sync_defer(0) ends both
// (ignoring a failed fsync, which plat_sync_flush reports); plat_sync_flush is plat_force_flush.
void plat_sync_defer(int on);
int plat_sync_flush(void);

// Where the last whole line of a file of `size` bytes ends: `size` when the file ends in LF (or
// is empty), else just after its last LF (0 when it has none). -1 when it cannot be read.
[[nodiscard]] long long plat_torn_end(int fd, long long size);
// Cuts a line file that does not end in LF back to its last LF, as plat_append does with
// PLAT_APPEND_CUT_TORN: 1 cut, 0 nothing to cut (or missing), -1 failure. For writers under
// the write lock only.
int plat_cut_torn(const char *path);

// Size of an open stream's file in bytes, or -1.
long long plat_fsize(FILE *f);
// Moves an open stream (whence: SEEK_SET, SEEK_CUR or SEEK_END) and tells where it is, in 64
// bits on every system: fseek and ftell take a `long`, 32 bits on Windows, so a store past
// 2 GiB would be out of their reach there. plat_fseek: 0 or -1; plat_ftell: the offset or -1.
[[nodiscard]] int plat_fseek(FILE *f, long long off, int whence);
[[nodiscard]] long long plat_ftell(FILE *f);
// Cuts an open stream's file (or a named file) to `size` bytes. 0 or -1.
int plat_ftruncate(FILE *f, long long size);
int plat_truncate(const char *path, long long size);

// Gives the file at `from` a second name `to` (a hard link: both names then reach one file, so
// a change through either shows through both). Inside a forcing scope the file is noted, and
// the folder of its new name, as plat_append notes a file it creates. 0, or -1 when `to`
// exists, on another failure, and where the file system (or the platform) has no such links.
[[nodiscard]] int plat_link(const char *from, const char *to);

// Removes a file (not a directory): 0 removed, 1 it did not exist, -1 failure.
int plat_remove(const char *path);
// Removes many files (none a directory), as plat_remove each, several at a time where the
// platform can (removing a file can wait on the disk). 0 when each is removed or was missing,
// -1 when any other removal failed (the others are still removed).
int plat_remove_many(const char *const *paths, size_t n);
// Removes an empty directory: 0 removed, 1 it did not exist, -1 failure.
int plat_rmdir(const char *path);
// Creates one directory level (mode 0700 before umask): 0 created or already a directory,
// -1 failure.
int plat_mkdir(const char *path);
// Whether users other than the owner may read the folder `dir` or an entry directly in it
// (a group or other read bit; subfolders are looked at, not walked). 1 yes, 0 no, -1 the folder
// could not be listed. Windows keeps access in ACLs, which the user's profile already limits:
// always 0 there.
int plat_others_can_read(const char *dir);

// Descriptor-level reading, for readers that take a few blocks at known offsets and would pay
// a stream's buffer and extra system calls for each file. The open counts as an "open" for the
// fault table, as plat_fopen does; the descriptor is not inherited and is closed with
// plat_close or plat_close_counted. fd, or -1; then *missing (optional) is 1 when plat_stat would
// report the path missing, else 0.
[[nodiscard]] int plat_open_read(const char *path, int *missing);
// plat_open_read for a file that must be a regular file reached without a link: a symbolic link
// (or, on Windows, any reparse point) is not followed, anything but a regular file is refused
// (a FIFO does not block the open), and the file opened is checked to be the one examined. fd,
// or -1 with *why (optional) PLAT_OPEN_LINK, PLAT_OPEN_NOT_REGULAR or PLAT_OPEN_FAILED.
inline constexpr int PLAT_OPEN_FAILED = 1;
inline constexpr int PLAT_OPEN_LINK = 2;
inline constexpr int PLAT_OPEN_NOT_REGULAR = 3;
[[nodiscard]] int plat_open_read_regular(const char *path, int *why);
// Reads at most n bytes at offset off in one read of the system (an interrupted one is
// retried); the descriptor's own position is left unspecified. The bytes read, 0 at the end of
// the file, -1 on an error. A regular file gives fewer than n only at its end or just before an
// error (which the next read reports); other files may give fewer at any time, so their
// readers read on until 0, or use plat_pread_full.
[[nodiscard]] long long plat_pread(int fd, void *buf, size_t n, long long off);
// The same as fread would read from off: reads on until n bytes or the end of the file, so that
// fewer than n come back only at the end. The bytes read, or -1 when an error came before any.
[[nodiscard]] long long plat_pread_full(int fd, void *buf, size_t n, long long off);
// Size of the file behind a descriptor, or -1.
long long plat_fd_size(int fd);
// plat_close for a reader that took the place of a stream: counted as plat_fclose counts one
// (a "close" and a mutation for the fault table, an injected failure reported as -1).
int plat_close_counted(int fd);

// A folder held open so that files in it are opened by their names alone, without a walk of the
// whole path for each (a listing opens every file of a folder). nullptr on failure; closed with
// plat_dir_close (nullptr is accepted).
struct PlatDir;
[[nodiscard]] PlatDir *plat_dir_open(const char *path);
void plat_dir_close(PlatDir *dir);
// plat_open_read for the file `name` in the folder.
[[nodiscard]] int plat_open_read_at(PlatDir *dir, const char *name, int *missing);

// Descriptor-level open of a file read-write, created with mode 0600 (before umask) if missing.
// The descriptor is not inherited by programs the process starts. fd or -1.
[[nodiscard]] int plat_open_rw(const char *path);
int plat_close(int fd);
// Creates a new file for writing that only its owner may read (mode 0600 where the system has
// modes); a path that exists already, a symbolic link included, is refused. fd or -1.
[[nodiscard]] int plat_create_private(const char *path);

enum PlatKind { PLAT_MISSING = 0, PLAT_FILE = 1, PLAT_DIR = 2, PLAT_OTHER = 3 };
struct PlatStat {
  int kind;         // PlatKind
  long long size;   // bytes
  long long mtime;  // seconds since 1970, UTC
  long links = 1;   // names of the file (hard links)
};
// 0 with `st` filled, 1 when the path does not exist (st->kind PLAT_MISSING), -1 other failure.
int plat_stat(const char *path, PlatStat *st);
// The same without following a final symbolic link (a link is PLAT_OTHER).
int plat_lstat(const char *path, PlatStat *st);
// The PlatKind of a path (PLAT_MISSING also when it cannot be examined).
int plat_kind(const char *path);

// Calls fn(name, kind, user) for each entry of a directory except "." and "..", in the
// order the system lists them (kind is a PlatKind; a symbolic link is PLAT_OTHER). Returns the
// first non-zero callback result, 0 at the end or when the directory does not exist (a missing
// folder lists as empty), -1 when it cannot be opened.
using plat_dir_fn = int (*)(const char *name, int kind, void *user);
int plat_list_dir(const char *path, plat_dir_fn fn, void *user);

// Current working directory into buf. 0 or -1.
int plat_getcwd(char *buf, size_t size);

// ---- time
// -----------------------------------------------------------------------------------------

// The clock: seconds since 1970 UTC. Tests install a fixed clock; nullptr restores the real one.
using plat_clock_fn = long long (*)(void *user);
void plat_set_clock(plat_clock_fn fn, void *user);
// Current time from the clock, or -1 when the real clock fails.
long long plat_now(void);
// Broken-down UTC / local time of `t`. 0 or -1.
int plat_gmtime(long long t, struct tm *out);
int plat_localtime(long long t, struct tm *out);

// ---- randomness
// -----------------------------------------------------------------------------------

// Fills buf with n bytes from the system's cryptographic generator. 0, or -1 on any failure
// (never silently short).
[[nodiscard]] int plat_random(void *buf, size_t n);

// ---- environment and well-known folders
// -----------------------------------------------------------

// getenv; nullptr when unset or empty.
const char *plat_getenv(const char *name);
// Sets a variable of this process's environment (programs it starts inherit it); null removes
// it. 0 or -1.
int plat_setenv(const char *name, const char *value);
// $HOME, else the password database. 0 or -1 (also when it does not fit).
int plat_home_dir(char *buf, size_t size);
// $XDG_DATA_HOME, else $HOME/.local/share. 0 or -1.
int plat_data_dir(char *buf, size_t size);
// $TMPDIR, else "/tmp". 0 or -1.
int plat_tmp_dir(char *buf, size_t size);
// Case-insensitive ASCII comparison, as strcasecmp.
int plat_strcasecmp(const char *a, const char *b);

// ---- processes
// ------------------------------------------------------------------------------------
long plat_gettid(void);
long plat_getpid(void);
int plat_isatty(int fd);
// Gives each of descriptors 0, 1 and 2 that the parent left closed a stand-in opened for reading
// only, so that no file opened later takes its number and receives what is printed there (and
// printing there fails, as it should). Called first thing by a program.
void plat_std_fds_guard(void);
// No core file of this process from here on: a crash while a passphrase, key or plaintext is in
// memory must not leave it on the disk. 0, or -1 when the system refused.
int plat_no_core_dumps(void);
// Reads up to n bytes from descriptor fd (0: standard input), waiting until some are there: the
// number read, 0 at the end, -1 on an error. Interrupted reads are retried.
long plat_read_fd(int fd, void *buf, size_t n);

// How plat_run connects a program. With none given the program has this process's standard
// streams (an editor on the terminal); with one, it reads `input` (len bytes; none: nothing) on
// its standard input, its errors are dropped, and its output is dropped or, when `output` is
// given, kept there (up to output_size - 1 bytes, NUL-terminated, output_len set).
struct PlatRunIo {
  const void *input = nullptr;
  size_t input_len = 0;
  char *output = nullptr;
  size_t output_size = 0;
  size_t output_len = 0;
};
// Runs a program and waits for it: argv (null-terminated) is passed as it is, with no shell in
// between, and argv[0] is looked up on PATH. While it runs, an interrupt from the terminal
// (Ctrl-C) reaches the program only, so that the caller can clean up after it. The program's
// exit status, 128 + the signal that ended it, or -1 when it could not be started.
int plat_run(const char *const *argv, PlatRunIo *io);
// Whether a program of that name is found on PATH (and may be run).
bool plat_on_path(const char *name);
// Splits this process in two and detaches one part from the terminal and the caller, for a
// task that must outlive the command (clearing the clipboard later): 0 in the detached part,
// whose standard streams are the null device, whose working folder is the root and which ends
// with plat_exit_now; 1 in the caller;
// -1 when that cannot be done (always on Windows, where a program is started afresh instead).
int plat_detach(void);
// Ends the process at once with the status, running no exit handlers (the detached part).
[[noreturn]] void plat_exit_now(int status);
// Makes a new folder that only the owner may enter, named PREFIX and random letters, in the
// folder for temporary files. 0 with its path in out, or -1.
int plat_private_temp_dir(const char *prefix, char *out, size_t size);
// The folder NAME for this user's temporary files, kept from one run to the next: in the
// folder for temporary files, with the user's number behind the name where users share that
// folder. Made when missing; one that is there must be a folder of this user's (never a link,
// whoever made it), and is made the owner's alone. 0 with its path in out, or -1.
int plat_user_temp_dir(const char *name, char *out, size_t size);
// The path of the running program. 0 or -1.
int plat_self_path(char *out, size_t size);
// Starts a program (argv[0] a full path) detached from this one, without waiting, in the
// system's folder (so that it holds no folder of the user's). 0 or -1.
int plat_spawn_detached(const char *const *argv);
// The system's own clipboard where the platform has one that needs no tool (Windows): set it
// to a text, read it (0 with the text in out, NUL-terminated), or empty it. -1 on failure, -2
// where there is none (a tool holds the clipboard there).
int plat_clipboard_set(const char *text, size_t len);
int plat_clipboard_get(char *out, size_t size, size_t *len);
int plat_clipboard_clear(void);

// ---- terminal
// -------------------------------------------------------------------------------------

// An open terminal. The saved settings are opaque here.
struct PlatTerm {
  int fd = -1;
  int echo_off = 0;                          // 1 while echo is turned off by plat_term_echo
  alignas(8) unsigned char saved[128] = {};  // the settings to restore
};
// Opens `path` (nullptr: "/dev/tty") read-write as a terminal. 0 or -1.
int plat_term_open(PlatTerm *t, const char *path);
// Turns echo off (on = 0) or back on (on = 1). 0 or -1.
int plat_term_echo(PlatTerm *t, int on);
// Reads one line without its line end into buf (NUL-terminated). Returns its length,
// 0 for an empty line, -1 at end of input or on failure. A longer line is cut at size - 1
// and its rest consumed.
long plat_term_read_line(PlatTerm *t, char *buf, size_t size);
// Writes text to the terminal. 0 or -1.
int plat_term_write(PlatTerm *t, const char *text);
// Restores echo if it was turned off and closes. Safe on a closed PlatTerm.
void plat_term_close(PlatTerm *t);

// ---- sockets (TCP over IPv4)
// ---------------------------------------------------------------------

// Result of a wait that ran out of time.
inline constexpr int PLAT_TIMEOUT = -2;
// Result of plat_tcp_listen when the port cannot be bound (another listener holds it).
inline constexpr int PLAT_PORT_IN_USE = -2;

// A TCP socket bound to every local IPv4 address (loopback_only: 127.0.0.1 only) on `port`
// (0 picks a free one) and listening with `backlog`. Address reuse is on, so a restart binds at
// once, yet a second live listener on the port still fails. *bound_port (optional) receives the
// port. fd; PLAT_PORT_IN_USE when the port cannot be bound; -1 on another failure.
[[nodiscard]] int plat_tcp_listen(int port, int backlog, int loopback_only, int *bound_port);
// Waits at most timeout_ms (< 0: no limit) for a connection on a listening socket.
// fd of the connection, PLAT_TIMEOUT, or -1.
[[nodiscard]] int plat_tcp_accept(int lfd, int timeout_ms);
// The IPv4 address of `host`: a dotted address is used as it is, otherwise the resolver's first
// IPv4 stream address. 0 with *addr (network byte order), or -1.
[[nodiscard]] int plat_resolve_ipv4(const char *host, unsigned *addr);
// One connection attempt to addr:port that waits at most timeout_ms (a non-blocking connect,
// then the socket is switched back to blocking). fd, PLAT_TIMEOUT, or -1.
[[nodiscard]] int plat_tcp_connect(unsigned addr, int port, int timeout_ms);
// Send and receive time-outs in milliseconds (0: none). 0 or -1.
int plat_sock_timeouts(int fd, int send_ms, int recv_ms);
// Sends all n bytes; never raises SIGPIPE. 0, or -1 on failure or time-out.
[[nodiscard]] int plat_send_all(int fd, const void *buf, size_t n);
// Receives exactly n bytes. 0, or -1 on failure, time-out or the peer closing first.
[[nodiscard]] int plat_recv_all(int fd, void *buf, size_t n);
// Waits at most timeout_ms (< 0: no limit) until one of the n sockets can be read without
// blocking: data, a closed or failed connection, or (on a listener) a waiting connection.
// ready[i] becomes 1 for each such socket and 0 for the others. The number ready, 0 when the
// time ran out, or -1.
[[nodiscard]] int plat_sock_wait_readable(const int *fds, int n, int timeout_ms,
                                          unsigned char *ready);
// Receives at most n bytes of what has arrived, without waiting. The number received (> 0), 0
// when the peer closed, PLAT_TIMEOUT when nothing is there yet, or -1 on failure.
[[nodiscard]] long plat_recv_some(int fd, void *buf, size_t n);
void plat_sock_close(int fd);
// 1 when a TCP listener could bind `port` on every local address right now, 0 when it is in
// use, -1 on another failure.
int plat_tcp_port_free(int port);
// Milliseconds of a clock that never goes back (for deadlines), and a pause.
long long plat_monotonic_ms(void);
void plat_sleep_ms(int ms);

// ---- staging and rename
// ---------------------------------------------------------------------------

// The one way to rewrite a whole file: write a complete staging file, then move it over the
// target, so that readers see the old or the new file and never a mix.
//
//   StagedFile sf;
//   if (sf.open(tmp_path, target_path) != 0) return -1;
//   plat_fprintf(sf.file(), ...);
//   return sf.commit();          // 0 or -1; on -1 the target is unchanged
//
// commit() flushes, fsyncs the staging file, renames it over the target and fsyncs the target's
// folder (durable = false skips both fsyncs, for files that are repaired from others anyway).
// commit_removal() instead removes the staging file and the target (a rewrite that left nothing).
// Destroyed or abandon()ed without a commit, the staging file is closed and removed.
class StagedFile {
 public:
  StagedFile() = default;
  ~StagedFile();
  StagedFile(const StagedFile &) = delete;
  StagedFile &operator=(const StagedFile &) = delete;

  // Opens (truncating) the staging path for writing. Both paths must be shorter than 4096
  // bytes. 0 or -1.
  [[nodiscard]] int open(const char *staging, const char *target);
  // As open(), for a staging path in a folder that others can write to: whatever holds the
  // staging name is removed (a link itself, never what it points at) and the file is created
  // exclusively, so a link planted there is never written through. 0 or -1.
  [[nodiscard]] int open_fresh(const char *staging, const char *target);
  FILE *file() const { return f_; }
  bool is_open() const { return f_ != nullptr; }
  // Gives the open stream a buffer of its own of `size` bytes, before anything is written, for a
  // file written line by line that is large (a whole store): the system then gets it in large
  // pieces. (The C library ignores a size asked for without a buffer.) Without the memory the
  // stream keeps its own.
  void use_buffer(size_t size) {
    if (!f_) return;
    try {
      // Not cleared: only the pages the stream reaches are ever touched (a small file in a
      // large buffer costs no more than in a small one).
      buf_ = std::make_unique_for_overwrite<char[]>(size);
    } catch (const std::exception &) {
      return;
    }
    if (setvbuf(f_, buf_.get(), _IOFBF, size) != 0) { /* the stream keeps its own buffer */
    }
  }
  // 0, or -1 with the staging file removed and the target as it was.
  [[nodiscard]] int commit(bool durable = true);
  // Removes staging and target: 0 (also when the target was already missing) or -1.
  [[nodiscard]] int commit_removal();
  void abandon();

 private:
  // Freed only after the destructor (abandon) has closed the stream that uses it.
  std::unique_ptr<char[]> buf_;
  FILE *f_ = nullptr;
  char staging_[4096] = {};
  char target_[4096] = {};
};

// An exclusive lock on the file at path (created 0600 when missing, never removed) held for the
// object's life: for a small file that several processes read, change and write whole (the
// configuration, the device identity), so that neither loses the other's change. Another thread
// or process waits; a lock taken again by the same thread for the same path is the one it holds.
class PlatFileLock {
 public:
  explicit PlatFileLock(const char *path);
  ~PlatFileLock();
  PlatFileLock(const PlatFileLock &) = delete;
  PlatFileLock &operator=(const PlatFileLock &) = delete;
  bool held() const { return held_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool held_ = false;
};

// ---- fault injection (tests)
// ----------------------------------------------------------------------

// Each counter counts calls since the last reset; a fail_* value of N > 0 makes the Nth call of
// that kind fail (0 = never). fail_*_from makes every call from the Nth on fail; so does every
// fail_* value while fail_persist is set (a disk that stays broken).
//
// `mutations` counts every call that can change a file (an open for writing or appending, a
// write, an append piece, a close, an fsync, a rename, a link, a remove, a mkdir or rmdir, a
// truncate);
// kill_at = N > 0 ends the process with SIGKILL at the Nth of them, before it acts, as a crash
// would. When that call is a write, its first keep_bytes bytes reach the file first (a write
// cut short by the crash).
struct PlatFaults {
  long writes = 0, renames = 0, fsyncs = 0, opens = 0, closes = 0, mkdirs = 0, links = 0;
  long fail_write = 0, fail_rename = 0, fail_fsync = 0, fail_open = 0, fail_close = 0,
       fail_mkdir = 0, fail_link = 0;
  long fail_write_from = 0;
  long reads = 0, fail_read = 0;  // plat_fread calls; the one that fails (EIO)
  int fail_persist = 0;
  size_t keep_bytes = 0;  // bytes a failing (or killed) write still puts down before it ends
  long mutations = 0;
  long kill_at = 0;
  // Power-loss simulation: with track_power (or track_unforced) set, every file the platform
  // layer changes is followed from then on (what was forced, which new names were made durable
  // by a folder fsync); plat_power_cut() (or plat_power_loss()) rolls back whatever was not.
  // power_cut_at_kill cuts the power at the kill point, just before the process dies.
  int track_power = 0;
  int track_unforced = 0;
  int power_cut_at_kill = 0;
  // A small file system without mounting one (tests that run without privileges): with
  // space_root set, the files under it hold at most space_bytes bytes and space_names names
  // (files and folders; 0: no limit of that kind). A write that would pass the room puts down
  // what fits and fails with ENOSPC, as does a new name past the count. Every write while it is
  // set is taken to go under the root.
  const char *space_root = nullptr;
  long long space_bytes = 0;
  long space_names = 0;
};
extern PlatFaults plat_faults;
// Also forgets what track_power followed (nothing is rolled back).
void plat_faults_reset(void);
// Puts every followed file back as a power loss would leave it: content since its last fsync
// dropped (an append cut back to the forced size), a creation, rename or removal not followed by
// a fsync of its folder undone. Then forgets them. Folders made meanwhile stay.
void plat_power_cut(void);
void plat_power_loss(void);  // the same
// Folders in which a folder was renamed (while tracking) and that were not forced since: such a
// rename is not undone by a cut, so tests ask this instead.
int plat_power_folders_pending(void);

// ---- interface list (device sync) ---------------------------------------------------------------

// The dotted form of this device's first IPv4 address that is up and not loopback, read from the
// system's list of interfaces (nothing is sent anywhere). 0, or -1 (none, or it does not fit).
int plat_lan_ipv4(char *buf, size_t size);
