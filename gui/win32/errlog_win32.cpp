// The error log and the crash report of the Windows desktop program.
// The Windows headers need this order.
// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "desktop_win32.h"
#include "common/texts.h"

namespace {

// The log's folder: local application data, else the temporary folder, else ".".
void log_file(char *path, size_t size) {
  char base[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base)) ||
      !base[0]) {
    DWORD n = GetTempPathA(sizeof base, base);
    if (n == 0 || n >= sizeof base) snprintf(base, sizeof base, ".");
  }
  size_t len = strlen(base);
  while (len > 0 && (base[len - 1] == '\\' || base[len - 1] == '/')) base[--len] = '\0';
  char folder[MAX_PATH + 8];
  snprintf(folder, sizeof folder, "%s\\%s", base, gui_text::kLogFolder);
  CreateDirectoryA(folder, nullptr);  // it usually exists already
  snprintf(path, size, "%s\\%s", folder, gui_text::kLogFile);
}

void append_line(const char *msg) {
  char path[2 * MAX_PATH];
  log_file(path, sizeof path);
  FILE *f = fopen(path, "ab");
  if (!f) return;
  SYSTEMTIME t;
  GetLocalTime(&t);
  fprintf(f, gui_text::kLogTime, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  fputs(msg, f);
  fputc('\n', f);
  fclose(f);
}

}  // namespace

void log_error(const char *fmt, ...) {
  char msg[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  append_line(msg);
}

std::string errlog_shown_path() {
  return "%LOCALAPPDATA%\\ORU\\oru-error.log";
}

LONG WINAPI on_crash(EXCEPTION_POINTERS *info) {
  unsigned long code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
  void *at = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionAddress : nullptr;
  log_error(gui_text::kLogCrash, code, at);
  return EXCEPTION_EXECUTE_HANDLER;
}
