// The error log of the desktop program: one line per failure, "<local time>  <message>".
// Each window supplies the place (gui/qt/errlog.cpp, gui/win32/errlog_win32.cpp).
#pragma once

#include <string>

// Appends one entry; never fails visibly (an unwritable log loses the message).
void log_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The log's place as messages name it to the user.
std::string errlog_shown_path();
