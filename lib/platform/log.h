// The message sink: everything the engine says to the user (warnings, refusals, debug lines)
// goes through here to standard error, or to whatever a test or front end installs.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/platform.h"

// Non-zero turns on debug() output. 0 at start; nothing in the engine sets it.
extern int oru_debug_flag;

// Writes "oru: ", the message and a newline to the log sink (standard error by default) and
// ends the process with exit status 1. Only the command-line input paths use it.
[[noreturn]] void die(const char *fmt, ...) ORU_PRINTF(1, 2);

// Writes "oru: ", the message and a newline to the log sink while oru_debug_flag is set.
void debug(const char *fmt, ...) ORU_PRINTF(1, 2);

// Receives each message as complete bytes (prefix, text and final newline included).
using log_sink_fn = void (*)(const char *text, size_t len, void *user);

// Installs a sink; nullptr restores standard error.
void log_set_sink(log_sink_fn fn, void *user);

// Writes the text exactly as given (no prefix, no newline added).
void log_write(const char *text);
// Formats and writes exactly (no prefix, no newline added).
void log_printf(const char *fmt, ...) ORU_PRINTF(1, 2);
void log_vprintf(const char *fmt, va_list ap);
// "oru: " + message + "\n".
void log_msg(const char *fmt, ...) ORU_PRINTF(1, 2);
// "oru: warning: " + message + "\n".
void log_warn(const char *fmt, ...) ORU_PRINTF(1, 2);
