// Inside the platform layer only: what platform_common.cpp shares with the two system files
// (the fault table's counting, the lock table, the power-loss model, small text helpers), and
// the few primitives each system file (platform_posix.cpp, platform_win32.cpp) gives it in
// return. Nothing outside lib/platform includes this header.
#pragma once

#include <cstdint>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace plat_os {

// ---- given by each system file ------------------------------------------------------------------

// Ends the process at once, as a crash would: SIGKILL on POSIX, exit status 137 on Windows.
[[noreturn]] void die_now();
// One write of at most n bytes (a system may write fewer): the bytes written, or -1 with errno.
long long write_some(int fd, const void *p, size_t n);
int close_fd(int fd);
int fileno_of(FILE *f);
// Forces a descriptor's file to the disk. 0 or -1.
int fsync_fd(int fd);
int truncate_fd(int fd, long long size);
bool is_dir(const char *path);
bool exists(const char *path);
// The content of a regular file; nullopt when it is missing or not a regular file.
std::optional<std::string> read_file(const char *path);
// Puts `data` down as the whole file at `path` (created when missing), without forcing it.
void write_file(const char *path, const std::string &data);
// Removes the name `path` (a link itself, never what it points at). Whether it did.
bool unlink_name(const char *path);
// The folder part of a path ("." when there is none), with this system's separators.
void parent_dir(const char *path, char *out, size_t size);
// Seconds since 1970 from the system clock (the default plat_now clock).
long long real_clock(void *);
// Reads one byte from a terminal: 1, 0 at the end, or -1 with errno.
int read_byte(int fd, char *c);
// After a line was read with echo off: what the system leaves for the user to see of its end.
void term_line_done(PlatTerm *t);

// ---- shared by both (platform_common.cpp) -------------------------------------------------------

// Whether the count'th call of a kind is one the fault table fails.
bool hit(long count, long fail_at);
// Counts one call that can change a file; at the kill point the process ends at once, after
// the first plat_faults.keep_bytes bytes of the pending write (to f or to fd) landed.
void mutation(FILE *f = nullptr, int fd = -1, const void *data = nullptr, size_t n = 0);
// Counts one "write" (one "fsync"); true when the fault table fails it.
// Counts a write of n bytes that grows its file by `grows` bytes (SIZE_MAX: by n) and tells
// whether it fails; *keep (when given) gets the bytes it still puts down before it fails.
bool write_faults(size_t n = 0, size_t *keep = nullptr, size_t grows = SIZE_MAX);
// Whether making the new name path fails for want of room (the space budget). Sets errno.
bool create_faults(const char *path);
bool fsync_faults();
// Writes the whole buffer, retrying short writes. The bytes written.
size_t write_all(int fd, const char *p, size_t n);
// One counted piece of an append: false when it was not written in full.
bool append_piece(int fd, const char *p, size_t n);
// Copies text into buf; -1 (and an empty buf) when it does not fit.
int copy_text(char *buf, size_t size, const char *text);

// A close counted in the fault table: an injected failure still closes, and reports EIO.
template <typename Close>
int close_counted(Close close_it) {
  plat_faults.closes++;
  if (hit(plat_faults.closes, plat_faults.fail_close)) {
    (void)close_it();
    errno = EIO;
    return -1;
  }
  return close_it() == 0 ? 0 : -1;
}

// The descriptors this process locked, so that unlocking one that holds no lock reports -1 on
// every system (flock itself reports success there; Wine and Windows disagree on the error).
// Small and single-threaded.
int locked_index(int fd);  // -1 when fd holds no lock
void forget_lock(int fd);
bool remember_lock(int fd);  // false when the table is full

// ---- power-loss simulation (tests) ----
// Follows each path from its first change on and keeps what a power loss leaves there; folders
// are not followed.
bool power_tracking();
void power_touch(const char *path);
// Before a call that may create the file: a new name waits for its folder, a new file is empty.
void power_will_create(const char *path);
// A stream opened for writing (its fsync forces that path) and its close.
void power_stream(FILE *f, const char *path);
const char *power_stream_path(FILE *f);
void power_stream_gone(FILE *f);
void power_synced(const char *path);
void power_dir_synced(const char *dir);
void power_renamed(const char *from, const char *to);
void power_linked(const char *from, const char *to);
void power_removed(const char *path);
// Everything followed is as it is now after a forcing of the whole file system.
void power_sync_all();
// Puts every followed path back to what a power loss leaves, then forgets them.
void power_cut_now();
// Simulated power losses so far in this process.
long power_cuts();
int power_folders_pending();

}  // namespace plat_os
