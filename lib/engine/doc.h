// Documents: values kept as files under the index's "blobs" directory. Naming
// new document files, storing or replacing a value as a document when it
// spans lines or is too long for a record line, reading and previewing a
// document, removing a document's file when no live value refers to it any
// more, placing a document received from a peer under a free name, the map
// that rewrites a peer's references during an import, and the search for
// byte-identical copies.
//
// A document reference is "blobs/" NAME (see docref.h); an encrypted
// document's value is "oruc:@" followed by such a reference.
#pragma once

#include <cstddef>

#include "store/store.h"

// ---- files -------------------------------------------------------------------

// 1 when both files exist with equal size and equal bytes, else 0 (also on
// any read error). a is opened through the blob opener (regular files only).
[[nodiscard]] int files_equal(const char *a, const char *b);

// The 16-hex-digit content hash of every byte of the file at path, read in
// 8192-byte blocks, into out (at least 17 bytes). 0, or -1 when the file
// cannot be opened or read or out is too small.
[[nodiscard]] int blob_body_hash(const char *path, char *out, size_t size);

// ---- naming and writing new documents -----------------------------------------

// A free name "blobs/STAMP~RAND.EXT" (or "...~RAND-N.EXT", N = 2..9999) for a
// new document of index dir: the reference into ref and its full path into
// path. Creates "blobs" when missing but no file. 0, or -1 (no free name, a
// result that does not fit its buffer, no directory).
[[nodiscard]] int oru_doc_blobname_ext(const char *dir, const char *ext, char *ref, size_t ref_size,
                                       char *path, size_t path_size);
// oru_doc_blobname_ext with the extension "txt".
[[nodiscard]] int oru_doc_blobname(const char *dir, char *ref, size_t ref_size, char *path,
                                   size_t path_size);

// Test seam: the source of the random part of new names (0 on success, like
// oruc_random); null restores the system's generator. Not for other callers.
using doc_random_fn = int (*)(void *buf, size_t n);
void doc_set_random(doc_random_fn fn);

// Creates a new "txt" document of dir holding exactly len bytes. 0 with its
// reference and path, or -1 leaving no file behind.
[[nodiscard]] int blob_write_new(const char *dir, const char *bytes, size_t len, char *ref,
                                 size_t ref_size, char *path, size_t path_size);
// The same with the extension ext ("oruc" for an encrypted document).
[[nodiscard]] int blob_write_new_ext(const char *dir, const char *ext, const char *bytes,
                                     size_t len, char *ref, size_t ref_size, char *path,
                                     size_t path_size);

// ---- storing values ----------------------------------------------------------------

// Stores len bytes as a new document and puts a record under keys whose value
// is its reference. The put's result (record id or negative code); the new
// file is removed again when the put fails, except after -4 (the record
// exists and refers to it).
[[nodiscard]] long oru_doc_put(IndexHandle *h, const char *keys, const char *bytes, size_t len);

// Stores value under keys: inline when it has no interior line break and at
// most 65494 bytes remain after trailing blanks are cut, else as a document
// holding the value unchanged. The put's result; -1 for a missing argument or
// a value of only blanks.
[[nodiscard]] long oru_put_value(IndexHandle *h, const char *keys, const char *value);

// Replaces value old of record id by text: inline (trimmed) when it has no
// interior line break and at most 65495 bytes remain, else as a new document
// (removed again on failure). 0 or the value change's negative code. out
// (size bytes) is cleared first and on success receives the value now stored.
[[nodiscard]] int oru_set_value_text(IndexHandle *h, long id, const char *old, const char *text,
                                     char *out, size_t size);

// ---- reading ---------------------------------------------------------------------------

// 1 when the len bytes are well-formed UTF-8 without a NUL byte, else 0.
[[nodiscard]] int oru_doc_text_ok(const char *bytes, size_t len);

// The whole document that ref names, in a new malloc'd buffer with a
// terminating NUL (the caller frees it with free()); *len (may be null) gets
// its size. Null when ref is not a document reference of dir, the file does
// not open, is larger than 2147483647 bytes, or is not read whole.
[[nodiscard]] char *oru_doc_read(const char *dir, const char *ref, size_t *len);

// A preview of value into buf (size bytes, always NUL-terminated when size >
// 0): for a document reference the start of the document (size-4 bytes at
// most, an ellipsis appended when it is longer), returning the bytes placed;
// otherwise the value itself, truncated to fit, returning -1. -1 also for no
// buffer or size 0.
int oru_doc_display(const char *dir, const char *value, char *buf, size_t size);

// ---- removing ----------------------------------------------------------------------------

// Removes the document file behind value ("blobs/X", or "oruc:@blobs/X",
// which is shredded first) unless a live record value of dir still refers to
// the same file in either form. When that cannot be told, the file is kept.
void oru_doc_discard(const char *dir, const char *value);

// The discard hook (user: the IndexHandle): oru_doc_discard on its
// directory. Always 0.
int oru_doc_discard_cb(const char *value, void *user);

// ---- documents from a peer -----------------------------------------------------------------

// Moves the received file at recv_path into dir's "blobs" under the peer's
// reference peer_ref when that name is free (or already holds the same
// bytes, in which case the received file is deleted), else under
// "blobs/STEM~HASH[-N]EXT". Never overwrites a different file. 0 with the
// local reference in out, or -1 (invalid peer reference, rename failure, no
// free name, out too small).
[[nodiscard]] int oru_doc_blob_place(const char *dir, const char *peer_ref, const char *recv_path,
                                     char *out, size_t size);

// Peer references and the local references they were placed under. Owned by
// the import that builds it; start from all zeros, release with
// oru_blobmap_free.
struct oru_blobmap {
  char **from;
  char **to;
  int count;
  int capacity;
};

// Adds a copy of (from, to). 0, or -1 (absent argument, no memory).
[[nodiscard]] int oru_blobmap_add(oru_blobmap *map, const char *from, const char *to);
// The local reference for from (owned by the map; first entry wins), or null.
[[nodiscard]] const char *oru_blobmap_get(const oru_blobmap *map, const char *from);
// Releases every entry and both arrays; the map is empty again.
void oru_blobmap_free(oru_blobmap *map);

// ---- copies ---------------------------------------------------------------------------------

// One document that holds the same bytes as a retained one. 0 goes on.
using oru_copy_fn = int (*)(long kept_id, const char *kept_ref, long copy_id, const char *copy_ref,
                            void *user);

// Reports every live "txt" document without "~" in its name whose bytes equal
// a retained document of the same base name. The number reported, or -1
// (walk failure, no memory, or the callback stopped).
[[nodiscard]] int oru_doc_copies(const char *dir, oru_copy_fn cb, void *user);
