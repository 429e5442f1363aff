// Base64 (standard alphabet, "=" padding, no line breaks) and the tolerant decoder used for
// secret text forms and bundles.
#pragma once

#include <cstddef>

// Encodes len bytes into out as NUL-terminated text. Returns the number of characters (without
// the NUL), or -1 when in or out is null or out_size < 4 * ceil(len / 3) + 1. Empty input gives
// "" and 0.
[[nodiscard]] int b64_encode(const void *in, size_t len, char *out, size_t out_size);

// Decodes at most text_len characters of text into out. Tab, LF, CR and space are skipped; any
// other character outside the alphabet and "=" is an error; a NUL ends the text early. A group
// with padding ends the decoding (what follows is not examined). Returns the number of bytes
// written, or -1 (null pointer, bad symbol, misplaced "=", incomplete last group, no room in
// out). A text_len of 0 gives 0. On -1, out may hold part of the bytes.
[[nodiscard]] int b64_decode(const char *text, size_t text_len, void *out, size_t out_size);
