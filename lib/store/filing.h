// The filing note ("filing", layout in format.h): the records whose filing may not be on disk.
//
// Filing a record touches its store line, its posting lists, "off" and next_id. A writer notes
// the record's id (forced) before its store line, so that a crash or a power loss at any point
// after it leaves the id for the next writer, which files the record again from its store line.
// Where the system can force a whole file system and tell when its cache was lost (plat_sync_all,
// plat_cache_id), a put leaves its lists, "off" and next_id in the system's cache and marks its
// slot filed: the next writer that needs the note, or finds it full, forces them all at once.
// This module reads and writes the file; what the engine does with it is in oru.cpp.
#pragma once

#include <cstddef>
#include <vector>

struct FilingNote {
  bool exists = false;       // the file is there (the next note rewrites it in place)
  bool ours = false;         // its head names the present cache: what filed slots name is in it
  bool headed = false;       // it has a head (written by this form, not by an older writer)
  bool cache_known = false;  // the present cache can be told (plat_cache_id)
  std::vector<long> ids;     // per slot in order, 0 for an empty one
  std::vector<char> filed;   // per slot: written in full (not forced)
  size_t used = 0;           // slots up to the last one that names a record
  long max_id = 0;           // the largest id named (next_id stays above it)

  bool any() const { return max_id > 0; }
  // Whether a record it names may lack some of its filing now: one still being filed, or any
  // at all when the cache may have been lost since.
  bool needs_refile() const;
  // The ids whose filing must be redone (no repeats, any order).
  std::vector<long> to_refile() const;
  // Whether slots name filed records that only the cache holds.
  bool cached() const;
};

// Whether puts to the index in `dir` may leave their filing in the system's cache under a filed
// slot. `loaded` (optional): its note as just read, which tells already whether the cache can be.
bool filing_can_defer(const char *dir, const FilingNote *loaded = nullptr);

// Reads the note of the index in `dir` (a missing one is empty). 0, or -1 when it cannot be read.
[[nodiscard]] int filing_load(const char *dir, FilingNote &out);

// Replaces the note with a head for this boot and the ids as noted slots (at least FILING_SLOTS
// slots, the rest empty). With `force` it is forced, and its folder when the file is new.
[[nodiscard]] int filing_write(const char *dir, const long *ids, size_t n, bool force);

// Writes one slot in place (state FILING_NOTED or FILING_FILED, id 0 to empty it); with `force`
// it is forced before the call returns. -1 also when the note is missing.
[[nodiscard]] int filing_write_slot(const char *dir, size_t slot, char state, long id, bool force);

// Empties the note (not forced: a clear that a power loss undoes only makes the next writer file
// those records again). Nothing happens when there is no note.
void filing_clear(const char *dir);
