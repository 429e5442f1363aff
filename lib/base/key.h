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

// ---- posting-list file names ----------------------------------------------------------------
// An encoded key is filed under a name that every supported file system (case-folding ones,
// Windows' reserved names and characters included) holds apart from every other key's and can
// create. Most keys keep the plain form idx/<key_prefix>/<encoded key>; the others take the
// mapped form idx/~<hex of the first byte>/<escaped key>, shortened with a hash past a bound.
// The forms are described in docs/format.md; their limits are in base/format.h.

// Whether the encoded key is filed under its plain form. 1, 0, or -1 for a missing or empty key.
[[nodiscard]] int key_is_plain(const char *enc);

// The folder (under idx/) and file name of the encoded key's list. 0 plain, 1 mapped, -1 for a
// missing or empty key or buffers that are too small.
[[nodiscard]] int key_file(const char *enc, char *folder, size_t fcap, char *name, size_t ncap);

// The encoded key whose list is folder/name (as key_file made them) into out (cap at least
// KEY_ENC_BUF). 0 decoded; 1 when the name is a shortened one (out holds its decoded head only);
// 2 when folder/name is no list name key_file makes, but the plain place of a key that key_file
// files elsewhere (a list kept under an older name, out holds that key); -1 otherwise.
[[nodiscard]] int key_unfile(const char *folder, const char *name, char *out, size_t cap);
