#include "base/key.h"

#include <cstring>

int key_encode(const char *key, char *out, size_t cap) {
  if (!key || !out || cap == 0) return -1;
  out[0] = '\0';
  if (cap == 1 || !*key) return -1;
  size_t i = 0;
  for (; key[i] && i + 1 < cap; i++) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<unsigned char>(c - 'A' + 'a');
    } else if ((c >= 0x01 && c <= 0x20) || c == '/' || c == '\\' || c == '|' || c == 0x7f ||
               (c == '.' && i == 0)) {
      // Separators, blanks and control bytes cannot be part of a file name safely, and a
      // leading dot would hide the list (and could name "." or "..").
      c = '_';
    }
    out[i] = static_cast<char>(c);
  }
  out[i] = '\0';
  return 0;
}

int key_prefix(const char *enc, char *out, size_t cap) {
  if (out && cap > 0) out[0] = '\0';
  if (!enc || !*enc || !out || cap <= 1) return -1;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(enc);
  size_t want;
  if (p[0] < 0x80) {
    want = p[1] ? 2 : 1;
  } else {
    want = p[0] <= 0xDF ? 2 : p[0] <= 0xEF ? 3 : 4;
  }
  size_t n = 1;
  if (p[0] < 0x80) {
    n = want;
  } else {
    while (n < want && (p[n] & 0xC0) == 0x80) n++;
  }
  if (n > cap - 1) n = cap - 1;
  memcpy(out, enc, n);
  out[n] = '\0';
  return 0;
}
