// Base64 codec: standard alphabet with "=" padding; the decoder skips whitespace.
#include "base/b64.h"

#include <climits>
#include <cstdint>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// These markers start just past 63, the largest symbol value, so one int can carry either a value
// or a character class.
constexpr int kPad = 64;
constexpr int kSkip = 65;
constexpr int kBad = 66;

// Symbol value 0..63, kPad for "=", kSkip for whitespace, kBad for anything else.
int symbol(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return kPad;
  if (c == '\t' || c == '\n' || c == '\r' || c == ' ') return kSkip;
  return kBad;
}

}  // namespace

int b64_encode(const void *in, size_t len, char *out, size_t out_size) {
  if (!in || !out) return -1;
  // Rounds up without computing len + 2, which could wrap: 4 bytes give 1 + 1 = 2 groups, so 8
  // characters.
  size_t groups = len / 3 + (len % 3 != 0);
  // The first test keeps groups * 4 + 1 from wrapping; the second keeps the length within the int
  // returned.
  if (groups > (SIZE_MAX - 1) / 4 || groups * 4 > static_cast<size_t>(INT_MAX)) return -1;
  if (out_size < groups * 4 + 1) return -1;
  const auto *p = static_cast<const unsigned char *>(in);
  size_t o = 0;
  for (size_t i = 0; i < len; i += 3) {
    size_t rest = len - i;
    // Bytes fill 24 bits from the top and missing ones stay zero: the single byte "M" (0x4D) gives
    // symbols 19 and 16, hence "TQ==".
    uint32_t v = static_cast<uint32_t>(p[i]) << 16;
    if (rest > 1) v |= static_cast<uint32_t>(p[i + 1]) << 8;
    if (rest > 2) v |= p[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = rest > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = rest > 2 ? kAlphabet[v & 63] : '=';
  }
  out[o] = '\0';
  return static_cast<int>(o);
}

// Returns the byte count and appends no NUL. On -1, `out` may already hold the groups decoded
// before the failure.
int b64_decode(const char *text, size_t text_len, void *out, size_t out_size) {
  if (!text || !out) return -1;
  auto *dst = static_cast<unsigned char *>(out);
  size_t written = 0;
  int group[4];
  int have = 0;
  for (size_t i = 0; i < text_len; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0) break;
    int s = symbol(c);
    if (s == kSkip) continue;
    if (s == kBad) return -1;
    group[have++] = s;
    if (have < 4) continue;
    have = 0;
    // Padding may fill only the last one or two places: "TQ==" passes, "T===" and "TQ=x" fail.
    if (group[0] == kPad || group[1] == kPad) return -1;
    if (group[2] == kPad && group[3] != kPad) return -1;
    int pads = (group[2] == kPad) + (group[3] == kPad);
    size_t bytes = 3 - static_cast<size_t>(pads);
    if (written + bytes > out_size || written + bytes > static_cast<size_t>(INT_MAX)) return -1;
    // kPad is 64, one bit too wide for its slot, so padded places count as 0 to keep the
    // neighbouring symbol intact.
    uint32_t v = static_cast<uint32_t>(group[0]) << 18 | static_cast<uint32_t>(group[1]) << 12 |
                 static_cast<uint32_t>(pads < 2 ? group[2] : 0) << 6 |
                 static_cast<uint32_t>(pads < 1 ? group[3] : 0);
    dst[written++] = static_cast<unsigned char>(v >> 16);
    if (bytes > 1) dst[written++] = static_cast<unsigned char>(v >> 8);
    if (bytes > 2) dst[written++] = static_cast<unsigned char>(v);
    if (pads) return static_cast<int>(written);
  }
  // One to three leftover symbols are an error, so unpadded "TQ" fails, while empty or
  // all-whitespace text yields 0.
  if (have != 0) return -1;
  return static_cast<int>(written);
}
