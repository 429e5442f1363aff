#include "base/key.h"

#include <cstdio>
#include <cstring>

#include "base/format.h"

using namespace oru_fmt;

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

// ---- posting-list file names ----------------------------------------------------------------

namespace {

struct CodeRange {
  unsigned lo, hi;
};

constexpr CodeRange kPlainCodes[] = {
#include "base/key_plain.inc"
};

bool plain_code(unsigned cp) {
  size_t lo = 0, hi = sizeof kPlainCodes / sizeof kPlainCodes[0];
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (cp < kPlainCodes[mid].lo)
      hi = mid;
    else if (cp > kPlainCodes[mid].hi)
      lo = mid + 1;
    else
      return true;
  }
  return false;
}

// The code point of the well-formed UTF-8 sequence at p (its length in *len), or -1.
long utf8_at(const unsigned char *p, size_t *len) {
  unsigned c = p[0];
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
  if (n == 0 || (n == 3 && c > 0xEF)) return -1;
  unsigned long cp = c & (0x7F >> n);
  for (size_t i = 1; i < n; i++) {
    if ((p[i] & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  static const unsigned long kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  *len = n;
  return static_cast<long>(cp);
}

// Windows opens a device for these names, with any extension.
bool reserved_base(const char *s, size_t n) {
  static const char *const kNames[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (const char *r : kNames)
    if (strlen(r) == n && strncmp(s, r, n) == 0) return true;
  return n == 4 && (strncmp(s, "com", 3) == 0 || strncmp(s, "lpt", 3) == 0) && s[3] >= '0' &&
         s[3] <= '9';
}

// The part before the first dot.
size_t base_len(const char *s) {
  const char *dot = strchr(s, '.');
  return dot ? static_cast<size_t>(dot - s) : strlen(s);
}

// ASCII bytes a mapped name keeps (encoded keys hold no capitals); '~' is the escape.
bool mapped_keeps(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c && strchr("-_.,;=+!#$%&'()@[]^{}`", c) != nullptr;
}

const char kHex[] = "0123456789abcdef";

int hex_val(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// FNV-1a over the key with the record hash's constants: names a shortened list.
unsigned long long name_hash(const char *s) {
  unsigned long long h = 0x14650fb0739d0383ULL;
  for (; *s; s++) {
    h ^= static_cast<unsigned char>(*s);
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace

int key_is_plain(const char *enc) {
  if (!enc || !*enc) return -1;
  size_t n = strlen(enc);
  if (n > KEY_PLAIN_MAX || enc[n - 1] == '.') return 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(enc);
  // The prefix folder must not end in a dot either (Windows drops it: "v." would be "v").
  if (p[0] < 0x80 && n > 1 && p[1] == '.') return 0;
  if (reserved_base(enc, base_len(enc))) return 0;
  for (size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      if (strchr("<>:\"*?", p[i])) return 0;
      i++;
      continue;
    }
    size_t len = 0;
    long cp = utf8_at(p + i, &len);
    if (cp < 0 || !plain_code(static_cast<unsigned>(cp))) return 0;
    i += len;
  }
  return 1;
}

int key_file(const char *enc, char *folder, size_t fcap, char *name, size_t ncap) {
  if (folder && fcap) folder[0] = '\0';
  if (name && ncap) name[0] = '\0';
  int plain = key_is_plain(enc);
  if (plain < 0 || !folder || !name) return -1;
  if (plain == 1) {
    size_t n = strlen(enc);
    if (n >= ncap || fcap < KEY_PREFIX_BUF) return -1;
    if (key_prefix(enc, folder, fcap) != 0) return -1;
    memcpy(name, enc, n + 1);
    return 0;
  }
  if (fcap < 4 || ncap < KEY_MAPPED_MAX + 1) return -1;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(enc);
  folder[0] = '~';
  folder[1] = kHex[p[0] >> 4];
  folder[2] = kHex[p[0] & 15];
  folder[3] = '\0';
  char m[3 * KEY_ENC_BUF + 1];
  size_t len = 0;
  for (size_t i = 0; p[i] && len + 3 < sizeof m; i++) {
    bool last = p[i + 1] == '\0';
    if (mapped_keeps(p[i]) && !(last && p[i] == '.')) {
      m[len++] = static_cast<char>(p[i]);
    } else {
      m[len++] = '~';
      m[len++] = kHex[p[i] >> 4];
      m[len++] = kHex[p[i] & 15];
    }
  }
  m[len] = '\0';
  if (reserved_base(m, base_len(m))) {
    // "con" would still open the console: its first letter is escaped too.
    unsigned char c = p[0];
    memmove(m + 3, m + 1, len);
    m[0] = '~';
    m[1] = kHex[c >> 4];
    m[2] = kHex[c & 15];
    len += 2;
  }
  if (len > KEY_MAPPED_MAX) {
    // A head that ends on a whole escape, then "~~" (no escape has it) and the hash.
    size_t cut = KEY_MAPPED_MAX - 18;
    if (m[cut - 1] == '~')
      cut -= 1;
    else if (m[cut - 2] == '~')
      cut -= 2;
    snprintf(m + cut, sizeof m - cut, "~~%016llx", name_hash(enc));
    len = strlen(m);
  }
  memcpy(name, m, len + 1);
  return 1;
}

int key_unfile(const char *folder, const char *name, char *out, size_t cap) {
  if (out && cap) out[0] = '\0';
  if (!folder || !name || !*name || !out || cap < KEY_ENC_BUF) return -1;
  char f[KEY_FOLDER_BUF], n[KEY_NAME_BUF];
  // Mapped folders are "~" and two hex digits; a plain key may begin with "~" too.
  const bool mapped =
      folder[0] == '~' && hex_val(folder[1]) >= 0 && hex_val(folder[2]) >= 0 && folder[3] == '\0';
  if (!mapped) {
    // A plain name is the key itself: the right place, or an older one of a mapped key.
    size_t len = strlen(name);
    if (len >= cap) return -1;
    memcpy(out, name, len + 1);
    char want[KEY_PREFIX_BUF];
    if (key_prefix(out, want, sizeof want) != 0 || strcmp(want, folder) != 0) return -1;
    if (key_file(out, f, sizeof f, n, sizeof n) < 0) return -1;
    return strcmp(f, folder) == 0 && strcmp(n, name) == 0 ? 0 : 2;
  }
  size_t len = 0;
  bool shortened = false;
  for (const char *s = name; *s; s++) {
    if (len + 1 >= cap) return -1;
    if (*s != '~') {
      out[len++] = *s;
      continue;
    }
    if (s[1] == '~') {
      shortened = true;
      break;
    }
    int hi = hex_val(s[1]), lo = hi < 0 ? -1 : hex_val(s[2]);
    if (lo < 0) return -1;
    out[len++] = static_cast<char>(hi * 16 + lo);
    s += 2;
  }
  out[len] = '\0';
  if (len == 0) return -1;
  if (shortened) {
    // Only the first byte can be told apart from the folder; the rest waits for the record.
    char want[4] = {'~', kHex[static_cast<unsigned char>(out[0]) >> 4],
                    kHex[static_cast<unsigned char>(out[0]) & 15], '\0'};
    return strcmp(want, folder) == 0 ? 1 : -1;
  }
  if (key_file(out, f, sizeof f, n, sizeof n) != 1) return -1;
  return strcmp(f, folder) == 0 && strcmp(n, name) == 0 ? 0 : -1;
}
