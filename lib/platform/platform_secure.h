// Platform services for secrets and document files, beside the main platform layer: opening a
// file only when it is a regular file (never through a symbolic link), a terminal session for
// reading passphrases with echo off that restores the terminal on every path (signals too), and
// raw writes to a descriptor. OS headers are included only by platform_secure_posix.cpp.
#pragma once

#include <cstddef>
#include <cstdio>

// Results of plat_open_regular.
inline constexpr int PLAT_REG_OPENED = 0;
inline constexpr int PLAT_REG_UNEXAMINED = 1;   // missing or cannot be examined
inline constexpr int PLAT_REG_NOT_REGULAR = 2;  // directory, device, symbolic link, ...
inline constexpr int PLAT_REG_FAILED = -1;      // open failed, swapped, or refused (hard link)

// Opens `path` as a stream ("rb", or "r+b" when writable) only if the path itself (not what a
// symbolic link points to) is a regular file, opening without following a link and re-checking
// that the opened file is the one examined and still regular. A writable open of a file with more
// than one hard link is refused (PLAT_REG_FAILED). Counts as one "open" for the fault table.
// *out is set only on PLAT_REG_OPENED.
[[nodiscard]] int plat_open_regular(const char *path, int writable, FILE **out);

// Limits a file to its owner (read and write for the owner only; on Windows the user's profile
// already keeps it private). 0 or -1.
[[nodiscard]] int plat_make_private(const char *path);

// Writes all n bytes to fd (retrying short writes and EINTR). 0 or -1.
[[nodiscard]] int plat_write_fd(int fd, const void *data, size_t n);

// Opens a descriptor for writing only (no create, no truncate). fd or -1. Close with plat_close.
[[nodiscard]] int plat_open_write(const char *path);

// Keeps a secret the process holds out of core files from now on, for the rest of the process:
// no core dump (the process is made non-dumpable and its core size limit 0, soft and hard;
// Windows: no fault dialog or error report that would take a dump). Called before a passphrase
// or a plaintext is read. 0, or -1 when it could not be done in full.
int plat_secret_no_dumps(void);

// A terminal session for secret entry.
struct PlatSecretTerm {
  int fd = -1;
  int is_tty = 0;   // 0: a plain file (lines are read in order; nothing is written to it)
  int guarded = 0;  // 1 while echo is off and the signal guard is installed
};
// Opens `path` (nullptr: "/dev/tty"). For a terminal, turns echo off (line ends still shown) and
// installs handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT that restore the settings before the
// signal takes its course. 0 or -1. One session at a time per process.
[[nodiscard]] int plat_secret_term_open(PlatSecretTerm *t, const char *path);
// Writes prompt (terminal only), then reads one line into buf without its line end (a final CR
// is dropped). Returns its length, or -1 at end of input, on failure, when a guarded signal
// arrived, or when the line does not fit in size - 1 bytes (the rest of it is consumed). On -1
// buf is wiped.
[[nodiscard]] long plat_secret_term_read(PlatSecretTerm *t, const char *prompt, char *buf,
                                         size_t size);
// Writes text to the terminal (nothing for a plain file). 0 or -1.
int plat_secret_term_say(PlatSecretTerm *t, const char *text);
// Restores the terminal settings, removes the signal guard and closes. Safe to call twice.
void plat_secret_term_close(PlatSecretTerm *t);

// A stream over memory, so that a secret (a bundle's plaintext) never passes through a file.
// Its stdio buffer is its own and is wiped on close; a writing stream's bytes collect in a
// buffer that is wiped whenever it is outgrown.
struct PlatMemStream {
  FILE *file = nullptr;
  unsigned char *data = nullptr;  // writing: the bytes so far (len of cap)
  size_t len = 0, cap = 0, pos = 0;
  const unsigned char *src = nullptr;  // reading: the caller's bytes (len of them)
  unsigned char *iobuf = nullptr;
  int failed = 0;
};
// Opens m->file for writing into memory. 0 or -1.
[[nodiscard]] int plat_memstream_write(PlatMemStream *m);
// Opens m->file for reading the n bytes at p, which must outlive the stream (not copied). 0 or
// -1.
[[nodiscard]] int plat_memstream_read(PlatMemStream *m, const void *p, size_t n);
// Closes the stream and wipes its buffer. For a writing stream with out given, *out receives the
// bytes written plus a NUL past them (malloc; the caller wipes and frees) and *len their count;
// otherwise they are wiped and freed. 0, or -1 when a write or the close failed (nothing is
// handed out then).
[[nodiscard]] int plat_memstream_close(PlatMemStream *m, unsigned char **out, size_t *len);

// As oru_tmpfile, but held in memory and wiped when closed (plain fclose or plat_fclose): for
// temporary copies of what may be a secret, which must not reach a disk. Reads, writes and
// seeks as a file would. nullptr on failure.
[[nodiscard]] FILE *plat_secret_tmpfile(void);
