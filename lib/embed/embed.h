// Internals of the embedding interface shared with its tests: the text
// accumulator that every query builds its result in, and a seam that lets a
// test make its allocations fail. The public surface is oru_embed.h.
#pragma once

#include <cstddef>
#include <cstdint>

// A growing heap text. Starts all zero; text stays null until the first
// append, and is always NUL-terminated after one. Released with free().
struct EmbedBuf {
  char *text;
  uint64_t len;
  uint64_t cap;
};

// Appends n bytes. Capacity grows to 1024 when that suffices for an empty
// buffer, else from 2048 (empty) or the current capacity, doubled until
// len + n + 1 fits. 0, or -1 when memory runs out (the text so far stays
// owned by the buffer, unchanged).
[[nodiscard]] int buf_add(EmbedBuf *b, const char *data, size_t n);

// Test seam: the reallocation every result text goes through (null restores
// realloc). Not for embedders.
using embed_realloc_fn = void *(*)(void *ptr, size_t size);
void embed_set_realloc(embed_realloc_fn fn);
