// Decimal numbers in the index's files and on the command line, read alike on every system:
// `long` is 32 bits on Windows and 64 on Linux, so strtol and atol would give a different
// answer there for anything past 2147483647 (and clamp it to that, a valid record id).
#pragma once

// As strtoll in base 10: leading blanks and a sign allowed, stops at the first non-digit,
// saturates at the bounds of long long (64 bits on every system). *end, when given, points past
// the digits read, or at s when there are none.
long long num_read(const char *s, const char **end = nullptr);

// A record id read as num_read: the number when it is one (1 to oru_fmt::ID_MAX), else 0.
long num_id(const char *s, const char **end = nullptr);
