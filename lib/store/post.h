// Posting lists: one file per encoded key under idx/<prefix>/, holding the ids of the records
// filed under that key, one "%ld\n" per line in ascending order. A list never exists empty.
// Writers call these under the index write lock; readers take none (lists change by rename).
#pragma once

#include <vector>

#include <cstddef>
#include <cstdio>

// An open posting list being read in ascending id order.
struct PostCursor {
  FILE *file;  // nullptr when the list is missing or could not be opened
  long id;     // the id on the current line, valid while has is 1
  int has;     // 1 while id is valid, 0 when exhausted or absent
};

// dir + "/idx/" + folder + "/" + name of the encoded key (key_file) into buf (size at most 4096). 0
// with the path; 1 when the key cannot be encoded (empty); -1 when a path does not fit or, with
// create set, idx/ or the prefix directory cannot be created (an existing one is fine).
[[nodiscard]] int post_path(const char *dir, const char *key, int create, char *buf, size_t size);

// The path of the key's list under its older name (idx/<prefix>/<encoded key>) when the key is
// now filed elsewhere and a list of exactly that name is there: 1 with the path, else 0.
[[nodiscard]] int post_legacy_path(const char *dir, const char *key, char *buf, size_t size);
// Moves the key's list from its older name to its own, when only the older exists. Writers
// call it (every post_ write does) before changing a list. 0 or -1.
[[nodiscard]] int post_adopt(const char *dir, const char *key);

// Appends id to the key's list, creating directories. For ids that arrive ascending.
// An empty key does nothing (0). 0 or -1.
[[nodiscard]] int post_append(const char *dir, const char *key, long id);
// Adds id keeping the list ascending and free of duplicates: an append when id is the largest,
// otherwise a staged rewrite. An empty key does nothing (0). 0 or -1 (list unchanged).
[[nodiscard]] int post_insert(const char *dir, const char *key, long id);
// post_insert of each of the n ids (ascending, each larger than the one before), in order, with
// the same bytes: when they are all larger than the list's last id, in one append. 0 or -1.
[[nodiscard]] int post_insert_many(const char *dir, const char *key, const long *ids, size_t n);
// Removes every line holding id; the list is deleted when nothing is left. An empty key or a
// missing list gives 0. 0 or -1 (list unchanged).
[[nodiscard]] int post_remove(const char *dir, const char *key, long id);
// post_remove of every id in `ids` (ascending) in one rewrite of the list. 0 or -1 (list
// unchanged).
[[nodiscard]] int post_remove_many(const char *dir, const char *key, const std::vector<long> &ids);

// Opens the key's list and reads its first id (c->has 0 when missing or empty key). 0, or -1
// only when the path does not fit (c is then closed, has 0).
[[nodiscard]] int post_open(const char *dir, const char *key, PostCursor *c);
// Advances to the next id; at the end has becomes 0. Always 0.
int post_next(PostCursor *c);
// Closes the stream if any and sets has 0. Safe to call twice.
void post_close(PostCursor *c);

// The staging file used while rewriting the list at `list_path`: a name no encoded key can
// have, in the list's own folder. 0 or -1 when it does not fit.
[[nodiscard]] int post_staging_path(const char *list_path, char *buf, size_t size);
