// The Windows desktop program: one native window over the embedding interface. The same
// commands as the Qt program, with the Win32 controls, layout and message loop.
// The Windows headers need this order.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "desktop_win32.h"
#include "locate/locate.h"
#include "oru_embed.h"
#include "common/texts.h"

namespace {

enum : int {
  ID_KEYS = 1001,
  ID_SEARCH = 1002,
  ID_OR = 1003,
  ID_LIST = 1004,
  ID_VALUE = 1005,
  ID_VKEYS = 1006,
  ID_ADD = 1007,
  ID_STORE = 1008,
  ID_ENC = 1009,
  ID_PP = 1010,
  ID_TREC = 1011,
  ID_TTL = 1012,
  ID_TTAGS = 1013,
  ID_EDIT_KEYS = 1101,
  ID_DELETE = 1102,
  ID_REVEAL = 1103,
};

constexpr char kClassName[] = "OruMainWnd";

IndexHandle *g_oru;
char g_dir[4096];
int g_view;  // 0 search, 1 timeline, 2 tags
int g_dpi = 96;
HFONT g_font;
bool g_own_font;
HWND g_main, g_lkeys, g_keys, g_search, g_or, g_trec, g_ttl, g_ttags, g_list, g_lvk, g_vkeys,
    g_lval, g_value, g_add, g_enc, g_pp, g_store, g_storebtn;

int s(int v) {
  return MulDiv(v, g_dpi, 96);
}

HWND mk(HWND parent, const char *cls, const char *text, DWORD style, int id) {
  HWND w = CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleA(nullptr), nullptr);
  if (w) SendMessageA(w, WM_SETFONT, reinterpret_cast<WPARAM>(g_font), TRUE);
  return w;
}

// A control's text, or "" when it cannot be read.
std::string text_of(HWND w) {
  int n = GetWindowTextLengthA(w);
  std::string t(static_cast<size_t>(n) + 1, '\0');
  int got = GetWindowTextA(w, t.data(), n + 1);
  t.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return t;
}

void wipe(std::string &t) {
  SecureZeroMemory(t.data(), t.size());
  t.clear();
}

bool checked(HWND w) {
  return SendMessageA(w, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void set_status() {
  char line[4200];
  snprintf(line, sizeof line, gui_text::kStatus, g_dir);
  SetWindowTextA(g_store, line);
}

void add_item(const char *text, long id) {
  LRESULT i = SendMessageA(g_list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  if (i >= 0) SendMessageA(g_list, LB_SETITEMDATA, static_cast<WPARAM>(i), id);
}

void clear_list() {
  SendMessageA(g_list, LB_RESETCONTENT, 0, 0);
}

// Calls fn(line) for each line of a result text.
template <class F>
void each_line(char *text, F fn) {
  for (char *p = text; *p;) {
    char *nl = strchr(p, '\n');
    if (nl) *nl = '\0';
    fn(p);
    if (!nl) break;
    p = nl + 1;
  }
}

void do_get() {
  std::string keys = text_of(g_keys);
  clear_list();
  if (!g_oru || keys.empty()) return;
  char *r = oru_embed_recall(g_oru, keys.c_str(), checked(g_or) ? 1 : 0);
  if (!r) {
    log_error(gui_text::kLogGetFailed, keys.c_str());
    return;
  }
  each_line(r, [](char *line) {
    char *bar = strchr(line, '|');
    long id = bar ? strtol(line, nullptr, 10) : 0;
    const char *text = bar ? bar + 1 : line;
    if (*text) add_item(text, id);
  });
  oru_embed_free(r);
}

void do_timeline() {
  clear_list();
  if (!g_oru) return;
  char *r = oru_embed_timeline(g_oru, 0, 500, nullptr, nullptr);
  if (!r) {
    log_error("%s", gui_text::kLogTimelineFailed);
    return;
  }
  each_line(r, [](char *line) {
    char *p = line;
    for (int i = 0; i < 3 && p; i++) {
      p = strchr(p, '|');
      if (p) p++;
    }
    if (p && *p) add_item(p, strtol(line, nullptr, 10));
  });
  oru_embed_free(r);
}

void do_tags() {
  clear_list();
  if (!g_oru) return;
  char *r = oru_embed_tags(g_oru);
  if (!r) {
    log_error("%s", gui_text::kLogTagsFailed);
    return;
  }
  each_line(r, [](char *line) {
    char *bar = strchr(line, '|');
    if (!bar) return;
    *bar = '\0';
    char item[512];
    snprintf(item, sizeof item, gui_text::kTagItem, bar + 1, line);
    add_item(item, 0);
  });
  oru_embed_free(r);
}

void refresh() {
  if (g_view == 1)
    do_timeline();
  else if (g_view == 2)
    do_tags();
  else
    do_get();
}

void message(HWND owner, const char *text, UINT icon) {
  MessageBoxA(owner, text, gui_text::kCaption, MB_OK | icon);
}

void do_add() {
  std::string value = text_of(g_value), keys = text_of(g_vkeys);
  bool enc = checked(g_enc);
  if (value.empty() || !g_oru) return;
  long rc;
  if (enc) {
    std::string pp = text_of(g_pp);
    if (pp.empty()) {
      log_error("%s", gui_text::kLogNeedPassphrase);
      message(nullptr, gui_text::kMsgNeedPassphrase, MB_ICONINFORMATION);
      SetFocus(g_pp);
      return;
    }
    rc = oru_embed_store_encrypted(g_oru, keys.c_str(), value.c_str(), pp.c_str());
    wipe(pp);
  } else {
    rc = oru_embed_store(g_oru, keys.c_str(), value.c_str());
  }
  if (rc < 0) {
    log_error(gui_text::kLogSaveFailed, keys.c_str());
    char msg[512];
    snprintf(msg, sizeof msg, gui_text::kMsgSaveFailed, "%LOCALAPPDATA%\\ORU\\oru-error.log");
    message(nullptr, msg, MB_ICONWARNING);
    if (enc) wipe(value);
    return;
  }
  if (!keys.empty()) SetWindowTextA(g_keys, keys.c_str());
  SetWindowTextA(g_value, "");
  SetWindowTextA(g_vkeys, "");
  SetWindowTextA(g_pp, "");
  SendMessageA(g_enc, BM_SETCHECK, BST_UNCHECKED, 0);
  if (enc) wipe(value);
  refresh();
  SetFocus(g_vkeys);
}

void do_store(HWND wnd) {
  BROWSEINFOA bi{};
  bi.hwndOwner = wnd;
  bi.lpszTitle = gui_text::kChooseFolder;
  bi.ulFlags = BIF_RETURNONLYFSDIRS;
  PIDLIST_ABSOLUTE item = SHBrowseForFolderA(&bi);
  if (!item) return;
  char path[MAX_PATH] = {};
  BOOL got = SHGetPathFromIDListA(item, path);
  ILFree(item);
  // The engine's paths use "/" (the located index does too), so the comparison with the
  // open index is made in that form.
  for (char *c = path; *c; c++)
    if (*c == '\\') *c = '/';
  // Only an open index makes its folder "nothing to do": a folder that failed to open may be
  // chosen again once the cause is gone.
  if (!got || !path[0] || (g_oru && !strcmp(path, g_dir))) return;
  char store[MAX_PATH + 16];
  snprintf(store, sizeof store, "%s/%s", path, gui_text::kStoreFile);
  if (GetFileAttributesA(store) == INVALID_FILE_ATTRIBUTES &&
      MessageBoxA(wnd, gui_text::kMsgCreateHere, gui_text::kCaption, MB_YESNO | MB_ICONQUESTION) !=
          IDYES)
    return;
  oru_embed_close(g_oru);
  g_oru = oru_embed_open(path);
  if (g_oru) {
    if (oru_embed_default_set(path) != 0) { /* the choice still holds for this session */
    }
    snprintf(g_dir, sizeof g_dir, "%s", path);
    clear_list();
    SetWindowTextA(g_keys, "");
    set_status();
    return;
  }
  log_error(gui_text::kLogOpenFailed, path);
  g_oru = g_dir[0] ? oru_embed_open(g_dir) : nullptr;
  message(wnd, gui_text::kMsgOpenFailed, MB_ICONWARNING);
}

// The selected item: its index (or -1), text and id.
int selected(std::string *text, long *id) {
  LRESULT i = SendMessageA(g_list, LB_GETCURSEL, 0, 0);
  if (i < 0) return -1;
  LRESULT n = SendMessageA(g_list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
  if (n < 0) return -1;
  if (text) {
    text->assign(static_cast<size_t>(n) + 1, '\0');
    SendMessageA(g_list, LB_GETTEXT, static_cast<WPARAM>(i),
                 reinterpret_cast<LPARAM>(text->data()));
    text->resize(static_cast<size_t>(n));
  }
  if (id) *id = static_cast<long>(SendMessageA(g_list, LB_GETITEMDATA, static_cast<WPARAM>(i), 0));
  return static_cast<int>(i);
}

bool starts_with(const std::string &t, const char *prefix) {
  return t.compare(0, strlen(prefix), prefix) == 0;
}

void do_open_link() {
  std::string text;
  if (selected(&text, nullptr) < 0) return;
  if (starts_with(text, gui_text::kHttp) || starts_with(text, gui_text::kHttps))
    ShellExecuteA(g_main, "open", text.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void do_edit_keys(HWND wnd) {
  long id = 0;
  if (selected(nullptr, &id) < 0 || id <= 0 || !g_oru) return;
  char answer[kWinAnswerSize] = {};
  if (!input_box(wnd, gui_text::kEditKeysCaption, gui_text::kEditKeysPrompt, answer) || !answer[0])
    return;
  if (oru_embed_update(g_oru, id, answer) < 0) log_error(gui_text::kLogUpdateFailed, id, answer);
  refresh();
}

void do_delete(HWND wnd) {
  long id = 0;
  if (selected(nullptr, &id) < 0 || id <= 0 || !g_oru) return;
  if (MessageBoxA(wnd, gui_text::kMsgDelete, gui_text::kCaption, MB_YESNO | MB_ICONQUESTION) !=
      IDYES)
    return;
  if (oru_embed_del(g_oru, id) < 0) log_error(gui_text::kLogDeleteFailed, id);
  refresh();
}

void do_reveal(HWND wnd) {
  std::string text;
  if (!g_oru || selected(&text, nullptr) < 0 || !starts_with(text, gui_text::kSecretPrefix)) return;
  char pp[kWinAnswerSize] = {};
  if (!input_box(wnd, gui_text::kRevealCaption, gui_text::kRevealPrompt, pp, true)) {
    SecureZeroMemory(pp, sizeof pp);
    return;
  }
  char *plain = oru_embed_reveal(text.c_str(), pp);
  SecureZeroMemory(pp, sizeof pp);
  if (!plain) {
    message(wnd, gui_text::kMsgDecryptFailed, MB_ICONWARNING);
    return;
  }
  MessageBoxA(wnd, plain, gui_text::kDecryptedCaption, MB_OK);
  SecureZeroMemory(plain, strlen(plain));
  oru_embed_free(plain);
}

void context_menu(HWND wnd, LPARAM lp) {
  POINT at{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
  if (at.x == -1 && at.y == -1) {
    RECT r;
    GetWindowRect(g_list, &r);
    at = POINT{r.left + 16, r.top + 16};
  } else {
    POINT in = at;
    ScreenToClient(g_list, &in);
    LRESULT hit = SendMessageA(g_list, LB_ITEMFROMPOINT, 0, MAKELPARAM(in.x, in.y));
    if (!HIWORD(hit)) SendMessageA(g_list, LB_SETCURSEL, LOWORD(hit), 0);
  }
  std::string text;
  if (selected(&text, nullptr) < 0) return;
  HMENU m = CreatePopupMenu();
  if (!m) return;
  if (starts_with(text, gui_text::kSecretPrefix))
    AppendMenuA(m, MF_STRING, ID_REVEAL, gui_text::kMenuReveal);
  AppendMenuA(m, MF_STRING, ID_EDIT_KEYS, gui_text::kMenuEditKeys);
  AppendMenuA(m, MF_STRING, ID_DELETE, gui_text::kMenuDelete);
  TrackPopupMenu(m, TPM_LEFTBUTTON, at.x, at.y, 0, wnd, nullptr);
  DestroyMenu(m);
}

void layout(HWND wnd) {
  RECT rc;
  GetClientRect(wnd, &rc);
  int M = s(8), G = s(6), H = s(26), BW = s(80), CW = s(130), LW = s(40), VW = s(48), TW = s(90);
  int R = rc.right, B = rc.bottom, W = R - 2 * M;
  auto put = [](HWND w, int x, int y, int cx, int cy) { MoveWindow(w, x, y, cx, cy, TRUE); };
  int sx = R - M - CW - G - BW;
  put(g_lkeys, M, M, LW, H);
  put(g_keys, M + LW + G, M, sx - G - (M + LW + G), H);
  put(g_search, sx, M, BW, H);
  put(g_or, R - M - CW, M, CW, H);
  int y2 = M + H + G;
  put(g_trec, M, y2, TW, H);
  put(g_ttl, M + TW + G, y2, TW, H);
  put(g_ttags, M + 2 * (TW + G), y2, TW, H);
  int enc_y = B - M - 3 * H - 2 * G, add_y = B - M - 2 * H - G, st_y = B - M - H;
  int list_y = 2 * M + 2 * H + G;
  put(g_list, M, list_y, W, enc_y - M - list_y);
  put(g_enc, M, enc_y, CW, H);
  put(g_pp, M + CW + G, enc_y, W - CW - G, H);
  int A = W - LW - VW - BW - 5 * G;
  if (A < s(120)) A = s(120);
  int K = 2 * A / 5;
  put(g_lvk, M, add_y, LW, H);
  put(g_vkeys, M + LW + G, add_y, K, H);
  put(g_lval, M + LW + G + K + G, add_y, VW, H);
  put(g_value, M + LW + K + VW + 3 * G, add_y, A - K, H);
  put(g_add, R - M - BW, add_y, BW, H);
  put(g_store, M, st_y, W - BW - G, H);
  put(g_storebtn, R - M - BW, st_y, BW, H);
}

void create(HWND wnd) {
  g_main = wnd;
  if (HDC dc = GetDC(wnd)) {
    g_dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(wnd, dc);
  }
  NONCLIENTMETRICSA ncm{};
  ncm.cbSize = sizeof ncm;
  g_font = nullptr;
  if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0))
    g_font = CreateFontIndirectA(&ncm.lfMessageFont);
  g_own_font = g_font != nullptr;
  if (!g_font) g_font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));

  const DWORD edit = WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
  // Labels are centred in their row's height, beside the fields they name.
  g_lkeys = mk(wnd, "STATIC", gui_text::kKeysLabel, SS_CENTERIMAGE, 0);
  g_keys = mk(wnd, "EDIT", "", edit, ID_KEYS);
  g_search = mk(wnd, "BUTTON", gui_text::kSearch, BS_DEFPUSHBUTTON | WS_TABSTOP, ID_SEARCH);
  g_or = mk(wnd, "BUTTON", gui_text::kMatchAny, BS_AUTOCHECKBOX | WS_TABSTOP, ID_OR);
  g_trec = mk(wnd, "BUTTON", gui_text::kSearch, BS_PUSHBUTTON | WS_TABSTOP, ID_TREC);
  g_ttl = mk(wnd, "BUTTON", gui_text::kTimeline, BS_PUSHBUTTON | WS_TABSTOP, ID_TTL);
  g_ttags = mk(wnd, "BUTTON", gui_text::kTags, BS_PUSHBUTTON | WS_TABSTOP, ID_TTAGS);
  g_list = mk(wnd, "LISTBOX", "", WS_VSCROLL | WS_BORDER | LBS_NOTIFY | WS_TABSTOP, ID_LIST);
  g_lvk = mk(wnd, "STATIC", gui_text::kKeysLabel, SS_CENTERIMAGE, 0);
  g_vkeys = mk(wnd, "EDIT", "", edit, ID_VKEYS);
  g_lval = mk(wnd, "STATIC", gui_text::kValueLabel, SS_CENTERIMAGE, 0);
  g_value = mk(wnd, "EDIT", "", edit, ID_VALUE);
  g_add = mk(wnd, "BUTTON", gui_text::kAdd, BS_PUSHBUTTON | WS_TABSTOP, ID_ADD);
  g_enc = mk(wnd, "BUTTON", gui_text::kEncrypt, BS_AUTOCHECKBOX | WS_TABSTOP, ID_ENC);
  g_pp = mk(wnd, "EDIT", "", edit | ES_PASSWORD, ID_PP);
  g_store = mk(wnd, "STATIC", "", SS_PATHELLIPSIS | SS_CENTERIMAGE, 0);
  g_storebtn = mk(wnd, "BUTTON", gui_text::kStoreButton, BS_PUSHBUTTON | WS_TABSTOP, ID_STORE);

  char dir[4096] = {};
  if (oru_locate(nullptr, dir, sizeof dir) == 0) {
    snprintf(g_dir, sizeof g_dir, "%s", dir);
    g_oru = oru_embed_open(g_dir);
  } else {
    dir[0] = '\0';
  }
  if (!g_oru) {
    log_error(gui_text::kLogNoIndex, dir);
    message(wnd, gui_text::kMsgNoIndex, MB_ICONWARNING);
  }
  set_status();
}

// WM_COMMAND, by control id.
void command(HWND wnd, WPARAM wp) {
  switch (LOWORD(wp)) {
    case ID_SEARCH:
    case ID_TREC:
      g_view = 0;
      do_get();
      return;
    case ID_TTL:
      g_view = 1;
      do_timeline();
      return;
    case ID_TTAGS:
      g_view = 2;
      do_tags();
      return;
    case ID_LIST:
      if (HIWORD(wp) == LBN_DBLCLK) do_open_link();
      return;
    case ID_ADD:
      do_add();
      return;
    case ID_STORE:
      do_store(wnd);
      return;
    case ID_EDIT_KEYS:
      do_edit_keys(wnd);
      return;
    case ID_DELETE:
      do_delete(wnd);
      return;
    case ID_REVEAL:
      do_reveal(wnd);
      return;
  }
}

LRESULT CALLBACK wndproc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE:
      create(wnd);
      return 0;
    case WM_SIZE:
      layout(wnd);
      return 0;
    case WM_SETFOCUS:
      SetFocus(g_keys);
      return 0;
    case WM_CONTEXTMENU:
      if (reinterpret_cast<HWND>(wp) != g_list) break;
      try {
        context_menu(wnd, lp);
      } catch (...) {
      }
      return 0;
    case WM_COMMAND:
      // A command that runs out of memory (reading a control's text) is abandoned silently;
      // nothing may unwind through the system's window code.
      try {
        command(wnd, wp);
      } catch (...) {
      }
      return 0;
    case WM_DESTROY:
      oru_embed_close(g_oru);
      g_oru = nullptr;
      if (g_own_font) DeleteObject(g_font);
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(wnd, msg, wp, lp);
}

}  // namespace

int WINAPI WinMain(HINSTANCE inst, HINSTANCE, LPSTR, int show) {
  SetUnhandledExceptionFilter(on_crash);
  // Looked up at run time, so systems without it still start.
  if (HMODULE user32 = GetModuleHandleA("user32.dll")) {
    using aware_fn = BOOL(WINAPI *)(void);
    if (auto aware = reinterpret_cast<aware_fn>(
            reinterpret_cast<void *>(GetProcAddress(user32, "SetProcessDPIAware"))))
      aware();
  }
  if (HDC screen = GetDC(nullptr)) {
    g_dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
  }
  INITCOMMONCONTROLSEX icc{sizeof icc, 0x40FF};
  InitCommonControlsEx(&icc);

  WNDCLASSA wc{};
  wc.lpfnWndProc = wndproc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClassName;
  if (!RegisterClassA(&wc)) return 1;
  HWND wnd =
      CreateWindowExA(0, kClassName, gui_text::kWindowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                      CW_USEDEFAULT, s(640), s(480), nullptr, nullptr, inst, nullptr);
  if (!wnd) return 1;
  ShowWindow(wnd, show);
  UpdateWindow(wnd);

  ACCEL enter{FVIRTKEY, VK_RETURN, ID_SEARCH};
  HACCEL accel = CreateAcceleratorTableA(&enter, 1);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    if (accel && TranslateAcceleratorA(wnd, accel, &m)) continue;
    if (IsDialogMessageA(wnd, &m)) continue;
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  if (accel) DestroyAcceleratorTable(accel);
  return static_cast<int>(m.wParam);
}
