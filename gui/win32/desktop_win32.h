// The Windows desktop program's services beside its window: the in-memory input box, the
// error log under %LOCALAPPDATA%\ORU and the crash report. Shares its texts with the Qt
// program (texts.h).
#pragma once

#include <windows.h>

#include <cstddef>

#include "common/errlog.h"

inline constexpr size_t kWinAnswerSize = 1024;  // input box answers: at most 1023 bytes

// The modal one-line box: 1 when the user pressed OK, with the typed text in answer (which
// holds kWinAnswerSize bytes, NUL-terminated, cut to 1023 bytes); 0 on Cancel, on closing it,
// or when it could not be made. masked hides what is typed.
[[nodiscard]] int input_box(HWND owner, const char *caption, const char *prompt, char *answer,
                            bool masked = false);
INT_PTR CALLBACK ib_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);

// log_error (common/errlog.h) appends "<local time>  <message>\n" to oru-error.log.

// Shows a revealed plaintext, wrapped and sized to it within the screen, with Copy (the
// clipboard is cleared 30 seconds later) and OK. Modal to owner.
void reveal_box(HWND owner, const char *plain);
// Puts a text on the clipboard; secret: cleared after 30 seconds unless something else was
// copied since.
void clipboard_copy(HWND owner, const char *text, bool secret);
// The unhandled-exception filter: one log entry, then the process ends.
LONG WINAPI on_crash(EXCEPTION_POINTERS *info);
