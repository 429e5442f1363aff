/*
 * Formats messages and passes them to one process-wide sink, standard error until another is
 * installed. The printf-style calls share one formatter and differ in prefix and final newline,
 * while log_write hands its text straight to the sink. The sink and its user pointer are plain
 * globals, changed without a lock.
 */
#include "platform/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/format.h"

int oru_debug_flag = 0;

namespace {

void stderr_sink(const char *text, size_t len, void *) {
  fwrite(text, 1, len, stderr);
  fflush(stderr);
}

log_sink_fn g_sink = stderr_sink;
void *g_sink_user = nullptr;

// Formats prefix + message (+ "\n") and hands it to the sink in one piece.
void emit(const char *prefix, const char *fmt, va_list ap, bool newline) {
  char small[1024];
  size_t plen = strlen(prefix);
  va_list ap2;
  // Measuring uses up an argument list, so it runs on a copy and ap stays fresh for the real pass.
  va_copy(ap2, ap);
  int n = vsnprintf(nullptr, 0, fmt, ap2);
  va_end(ap2);
  if (n < 0) return;
  size_t total = plen + static_cast<size_t>(n) + (newline ? 1 : 0);
  // With no prefix or newline, 1023 characters plus the NUL still fit small; 1024 go to the heap.
  char *buf = total + 1 <= sizeof small ? small : static_cast<char *>(malloc(total + 1));
  if (!buf) return;
  memcpy(buf, prefix, plen);
  vsnprintf(buf + plen, static_cast<size_t>(n) + 1, fmt, ap);
  // Replaces the NUL that vsnprintf put at plen + n.
  if (newline) buf[total - 1] = '\n';
  buf[total] = '\0';
  g_sink(buf, total, g_sink_user);
  if (buf != small) free(buf);
}

}  // namespace

void log_set_sink(log_sink_fn fn, void *user) {
  g_sink = fn ? fn : stderr_sink;
  g_sink_user = fn ? user : nullptr;
}

void log_write(const char *text) {
  g_sink(text, strlen(text), g_sink_user);
}

void log_vprintf(const char *fmt, va_list ap) {
  emit("", fmt, ap, false);
}

void log_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit("", fmt, ap, false);
  va_end(ap);
}

void log_msg(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(oru_fmt::MSG_PREFIX, fmt, ap, true);
  va_end(ap);
}

void log_warn(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(oru_fmt::WARN_PREFIX, fmt, ap, true);
  va_end(ap);
}

void debug(const char *fmt, ...) {
  // Returns before any formatting, so a disabled call costs little.
  if (!oru_debug_flag) return;
  va_list ap;
  va_start(ap, fmt);
  emit(oru_fmt::MSG_PREFIX, fmt, ap, true);
  va_end(ap);
}

void die(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(oru_fmt::MSG_PREFIX, fmt, ap, true);
  va_end(ap);
  fflush(nullptr);
  exit(1);
}
