/*
 * Walks the text a character at a time, copying what char_len accepts and escaping a single byte
 * where it returns 0, then resuming at the next byte.
 */
#include "base/quote.h"

#include <cstdio>

namespace {

// Length of the well-formed UTF-8 sequence at s[i] (a character outside U+0080..U+009F), or 0.
size_t char_len(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  // The bound is tested first, so a sequence cut short by the end of s yields 0.
  const auto cont = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c >= 0x20 && c < 0x7F) return 1;
  // C2 85 (U+0085) gives 0, then 85 alone does too, so both bytes are escaped.
  if (c >= 0xC2 && c <= 0xDF && cont(1)) return c == 0xC2 && b(1) < 0xA0 ? 0 : 2;  // C1 controls
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

std::string quote_text(std::string_view s, size_t max) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t n = char_len(s, i);
    // max counts input bytes, not output: at max 3, two two-byte characters leave the first plus
    // the cut mark.
    if (i + (n ? n : 1) > max) break;
    if (n) {
      out.append(s.data() + i, n);
      i += n;
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += hex;
      i++;
    }
  }
  if (i < s.size()) out += oru_fmt::QUOTE_CUT;
  return out;
}
