// Statistics of an index: live records, keys in use and deleted records. Read-only: the index
// files are read directly and no lock is taken.
#pragma once

#include <cstdio>

// Live records: one sequential pass over "store", counting each id once (its first line) when
// it has no tombstone. 0 with *count (a missing store counts 0), or -1 with *count 0.
[[nodiscard]] int oru_count_live(const char *dir, long *count);
// Keys in use: the posting-list files under "idx" that name at least one record without a
// tombstone (a missing "idx" counts 0). 0 with *count, or -1 with *count 0.
[[nodiscard]] int stats_count_keys(const char *dir, long *count);
// Deleted records: the lines of "tomb", where consecutive lines of one id count once (a missing
// file counts 0). 0 with *count, or -1 with *count 0.
[[nodiscard]] int stats_count_ids(const char *dir, long *count);
// Writes "records: N", "keys: N" and "deleted: N" lines to out. 0, or -1 with nothing written
// when a count fails.
[[nodiscard]] int oru_stats(const char *dir, FILE *out);
