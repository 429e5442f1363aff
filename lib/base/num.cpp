/*
 * Reads decimal digits into a saturating 64-bit value, which num_id then narrows to the record id
 * range.
 */
#include "base/num.h"

#include <climits>

#include "base/format.h"

long long num_read(const char *s, const char **end) {
  const char *p = s;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  if (*p < '0' || *p > '9') {
    if (end) *end = s;
    return 0;
  }
  // Accumulated as a negative number, whose range holds LLONG_MIN.
  long long v = 0;
  bool over = false;
  for (; *p >= '0' && *p <= '9'; p++) {
    int d = *p - '0';
    // Division truncates toward zero, so this holds exactly when v * 10 - d would drop below
    // LLONG_MIN.
    if (v < (LLONG_MIN + d) / 10) over = true;
    if (!over) v = v * 10 - d;
  }
  if (end) *end = p;
  if (over) return neg ? LLONG_MIN : LLONG_MAX;
  if (neg) return v;
  // "9223372036854775808" reaches LLONG_MIN without setting over, and negating it would overflow.
  return v == LLONG_MIN ? LLONG_MAX : -v;
}

long num_id(const char *s, const char **end) {
  long long v = num_read(s, end);
  return v >= 1 && v <= oru_fmt::ID_MAX ? static_cast<long>(v) : 0;
}
