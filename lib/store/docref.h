// Document references ("blobs/" + one file name) and the opener through which every document
// file is read or written: only regular files, and a symbolic link is never followed.
#pragma once

#include <cstddef>
#include <cstdio>

// 1 when rel is "blobs/" followed by a name that is not empty, not "." or "..", and holds no
// "/", no "\\" and no byte below 0x20 (bytes 0x80 and above are fine); else 0 (null too).
[[nodiscard]] int oru_blob_rel_ok(const char *rel);

// 1 when value is a document reference and dir + "/" + value fits in `size` bytes with its NUL
// (then written to path); else 0 and nothing is written. Null dir, value or path gives 0.
[[nodiscard]] int oru_doc_is_blob(const char *dir, const char *value, char *path, size_t size);
// The same check and path, under the name the document module uses.
[[nodiscard]] int doc_blob_path(const char *dir, const char *value, char *path, size_t size);

// Opens a document file: "rb", or "r+b" when writable. Returns none (nullptr) silently when path
// is null, cannot be examined or opened, or was swapped for something else after it was
// examined; prints "oru: warning: PATH is not a regular file; it is not read, written or sent to
// a peer" when it is a directory, device, symbolic link or anything but a regular file. A
// writable open of a file with more than one name (hard link) is refused silently, so that
// overwriting it cannot change a file outside the index. Close with plat_fclose.
[[nodiscard]] FILE *oru_blob_fopen(const char *path, int writable);
