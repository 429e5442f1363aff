// Internal to the history modules (kfile, tomb, slots, edits): line reading
// and the rewrite protocol their files share. Not for other modules.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace hist {

// dir + "/" + name (+ suffix) into out. 0, or -1 when it would exceed 4095 bytes.
[[nodiscard]] int path(const char *dir, const char *name, std::string &out,
                       const char *suffix = nullptr);

// Opens dir/name for reading. 1 with *f, 0 when the file does not exist,
// -1 on any other failure (path too long included).
[[nodiscard]] int open_read(const char *dir, const char *name, FILE **f);

// Reads the whole of dir/name into text (replaced), less a last line without
// its LF (cut short, never acknowledged). 1, 0 when the file does not exist,
// -1 on any failure, a file of 4 GiB or more included.
[[nodiscard]] int read_all(const char *dir, const char *name, std::string &text);

// 1 if dir/name exists and is not empty, 0 if missing or empty, -1 otherwise.
[[nodiscard]] int active(const char *dir, const char *name);

// Reads one whole line, LF included, into line (any length: rewrites copy
// lines exactly, however long). 1, 0 at end of file (a last line without its
// LF was cut short and counts as none), -1 on a read error.
[[nodiscard]] int read_line(FILE *f, std::string &line);

// Leading decimal number of text, as atol reads it (blanks, sign, digits).
[[nodiscard]] long lead_number(const char *text);
// The same within the first len bytes of text.
[[nodiscard]] long lead_number(const char *text, size_t len);

// Appends bytes to dir/name (created when missing). 0, or -1 when the file
// cannot be opened, a write fails or closing fails.
[[nodiscard]] int append(const char *dir, const char *name, const std::string &bytes);

// What a rewrite does with one line.
enum class Act { keep, drop, replace };

// The rewrite protocol shared by every history file:
//   missing file: nothing to do (0), unless `tail` is given, which then
//   becomes the whole new file; the staging file is dir/name + suffix; each
//   line goes through decide(line, replacement) and is copied, dropped or
//   replaced; when nothing was affected and there is no tail the staging
//   file is discarded and the file stays byte for byte as it was; when
//   nothing is left the file is deleted; otherwise the staging file is
//   renamed over it. 0 / -1 (on -1 the file is untouched and no staging
//   file is left).
class Rewriter {
 public:
  virtual ~Rewriter() = default;
  virtual Act decide(const std::string &line, std::string &replacement) = 0;
};
[[nodiscard]] int rewrite(const char *dir, const char *name, const char *suffix, Rewriter &r,
                          const std::string *tail = nullptr);

// Removes trailing CR and LF characters from [s, s+len): the new length.
inline size_t trim_eol(const char *s, size_t len) {
  while (len > 0 && (s[len - 1] == '\n' || s[len - 1] == '\r')) --len;
  return len;
}

// Copies src into out (size bytes) truncated to size-1; nothing when out is
// null or size is 0.
void copy_out(const char *src, char *out, size_t size);

}  // namespace hist
