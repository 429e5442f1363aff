// Text search over record values: one sequential pass over the store, without a lock.
#pragma once

#include <cstdio>

#include "store/store.h"

// Writes "id|value\n" to out for every store line of a live record whose value holds text,
// with ASCII letters compared without case (every other byte exactly); an empty text matches
// every value. A record with several value lines can give several lines. Documents are matched
// by their reference, not their contents. The number of lines written, or -1 when the store
// cannot be read or the tombstones cannot be loaded (lines already written stay written).
[[nodiscard]] int oru_find(IndexHandle *h, const char *text, FILE *out);
