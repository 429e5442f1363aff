// Key encoding: how a key becomes the file name of its posting list (also the form in which the
// key-history files store keys), and the prefix directory it lives under.
#pragma once

#include <cstddef>

// Copies key into out (capacity cap), lower-casing A-Z, turning bytes 0x01-0x20, "/", "\",
// "|", 0x7F and a leading "." into "_"; other bytes (UTF-8 included) pass unchanged. Input
// longer than cap - 1 bytes is cut. 0; -1 for an empty key or cap 1 (out ""), or a missing key
// or cap 0 (nothing written). Callers use oru_fmt::KEY_ENC_BUF (512).
[[nodiscard]] int key_encode(const char *key, char *out, size_t cap);

// The prefix directory of an encoded key into out (callers use cap oru_fmt::KEY_PREFIX_BUF, 5):
// the first two bytes of an ASCII-led key (one for a one-byte key), or the lead byte of a UTF-8
// sequence with the continuation bytes that directly follow it, up to the expected length.
// 0; -1 for a missing or empty key or cap <= 1.
[[nodiscard]] int key_prefix(const char *enc, char *out, size_t cap);
