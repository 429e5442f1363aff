// The Windows desktop program: one native window over the embedding interface. The same
// commands as the Qt program, with the Win32 controls, layout and message loop.
// The Windows headers need this order.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include <commdlg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/commands.h"
#include "common/desk.h"
#include "common/texts.h"
#include "desktop_win32.h"

namespace {

using namespace gui_cmd;

// WinMain registers the window class, creates the window and pumps messages; WM_CREATE builds the
// controls and starts the shared desk::Desk, and WM_SIZE places them. User actions arrive as
// WM_COMMAND and go to g_desk->command by control or menu id. The desk reaches the window through
// WinUi, whose methods read and write the controls held in the globals, open dialogs and run jobs
// on a worker thread. Those globals are filled in create, so the controls must exist before the
// desk starts.
constexpr char kClassName[] = "OruMainWnd";

int g_dpi = 96;
HFONT g_font;
// True when g_font was created here; a stock font is not ours to delete.
bool g_own_font;
HWND g_main, g_lkeys, g_keys, g_search, g_or, g_trec, g_ttl, g_ttags, g_list, g_lvk, g_vkeys,
    g_lval, g_value, g_add, g_enc, g_pp, g_store, g_storebtn;

// Scales a length given for 96 DPI, rounding to the nearest pixel: at 120 DPI, s(26) is 32.5 and
// gives 33.
int s(int v) {
  return MulDiv(v, g_dpi, 96);
}

// Controls start with no size, and layout places them on WM_SIZE. For a child window the menu
// argument carries the control id, which comes back in the low word of WM_COMMAND's wp. g_font
// must be set before the first call.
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
  // One byte more than the length, since GetWindowTextA counts the closing NUL in its size. The
  // resize below uses the count really copied, because the reported length may be larger than the
  // text.
  std::string t(static_cast<size_t>(n) + 1, '\0');
  int got = GetWindowTextA(w, t.data(), n + 1);
  t.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return t;
}

UINT icon_of(desk::Icon i) {
  switch (i) {
    case desk::Icon::Information:
      return MB_ICONINFORMATION;
    case desk::Icon::Warning:
      return MB_ICONWARNING;
    case desk::Icon::Question:
      return MB_ICONQUESTION;
    default:
      return 0;
  }
}

// The window's side of the shared commands: its controls and dialogs.
class WinUi : public desk::DeskUi {
 public:
  std::string field(desk::Field f) override {
    HWND e = edit_of(f);
    return e ? text_of(e) : std::string();
  }
  void set_field(desk::Field f, const std::string &text) override {
    if (HWND e = edit_of(f)) SetWindowTextA(e, text.c_str());
  }
  bool checked(desk::Check c) override {
    return SendMessageA(c == desk::Check::AnyKey ? g_or : g_enc, BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  void set_checked(desk::Check c, bool on) override {
    SendMessageA(c == desk::Check::AnyKey ? g_or : g_enc, BM_SETCHECK,
                 on ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  void focus(desk::Field f) override {
    if (HWND e = edit_of(f)) SetFocus(e);
  }
  // Keeps list rows and items_ in step, which selected relies on to turn a row number into an
  // item.
  void show_items(const std::vector<desk::Item> &items) override {
    SendMessageA(g_list, LB_RESETCONTENT, 0, 0);
    items_.clear();
    for (const desk::Item &it : items) {
      std::string text = it.text();
      LRESULT i = SendMessageA(g_list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
      // A row the list refused is left out of items_ too; otherwise every later row would point at
      // the wrong item.
      if (i < 0) continue;
      SendMessageA(g_list, LB_SETITEMDATA, static_cast<WPARAM>(i), it.id);
      items_.push_back(it);  // the list is not sorted: its rows follow items_
    }
  }
  bool selected(desk::Item *out) override {
    LRESULT i = SendMessageA(g_list, LB_GETCURSEL, 0, 0);
    // No selection gives a negative index; *out is then left untouched.
    if (i < 0 || static_cast<size_t>(i) >= items_.size()) return false;
    *out = items_[static_cast<size_t>(i)];
    return true;
  }
  // The engine's paths use "/"; the status line shows Windows' backslashes.
  void set_status(const std::string &line) override {
    // Kept apart from the control's text so that run can show a temporary line and put this one
    // back.
    status_line_ = line;
    std::replace(status_line_.begin(), status_line_.end(), '/', '\\');
    SetWindowTextA(g_store, status_line_.c_str());
  }
  // The call runs on a thread of its own while this one keeps painting; user input waits in
  // the queue, so calls stay one at a time and in order. Waiting for another program's lock
  // shows as the wait cursor and a status text instead of a frozen window.
  void run(const std::function<void()> &job, const char *status) override {
    // The thread gets a pointer to the caller's job, not a copy. That holds only because run does
    // not return before the thread has ended.
    HANDLE th =
        CreateThread(nullptr, 0, run_job, const_cast<std::function<void()> *>(&job), 0, nullptr);
    // Without a thread the job still runs, here, and the window does not repaint meanwhile.
    if (!th) {
      job();
      return;
    }
    DWORD start = GetTickCount();
    bool shown = false;
    HCURSOR wait = LoadCursor(nullptr, IDC_WAIT);
    for (;;) {
      // Wakes when the job ends, when a paint or timer message comes, or after 50 ms, so the delay
      // check below runs even when no message arrives.
      DWORD r = MsgWaitForMultipleObjects(1, &th, FALSE, 50, QS_PAINT | QS_TIMER);
      if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) break;
      // Short jobs finish without touching the status line or cursor. The unsigned subtraction
      // stays right when the tick count wraps to zero.
      if (!shown && GetTickCount() - start >= kBusyDelayMs) {
        shown = true;
        std::string line = std::string(status) + "  " + status_line_;
        SetWindowTextA(g_store, line.c_str());
      }
      if (shown) SetCursor(wait);
      MSG m;
      while (PeekMessageA(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageA(&m);
      while (PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) DispatchMessageA(&m);
    }
    // Needed after WAIT_FAILED, where the loop ends while the job may still be running and using
    // the caller's data.
    WaitForSingleObject(th, INFINITE);
    CloseHandle(th);
    if (shown) {
      SetCursor(LoadCursor(nullptr, IDC_ARROW));
      SetWindowTextA(g_store, status_line_.c_str());
    }
  }
  bool message(const std::string &text, desk::Icon icon, bool yes_no, bool with_owner) override {
    int r = MessageBoxA(with_owner ? g_main : nullptr, text.c_str(), gui_text::kCaption,
                        (yes_no ? MB_YESNO : MB_OK) | icon_of(icon));
    // With only an OK button, this is true once the box has been shown and dismissed; with Yes and
    // No, only Yes gives true.
    return r == (yes_no ? IDYES : IDOK);
  }
  int input(const char *caption, const char *prompt, bool masked, char *answer) override {
    return input_box(g_main, caption, prompt, answer, masked);
  }
  std::string choose_folder(const char *title) override {
    BROWSEINFOA bi{};
    bi.hwndOwner = g_main;
    bi.lpszTitle = title;
    bi.ulFlags = BIF_RETURNONLYFSDIRS;
    PIDLIST_ABSOLUTE item = SHBrowseForFolderA(&bi);
    if (!item) return std::string();
    char path[MAX_PATH] = {};
    BOOL got = SHGetPathFromIDListA(item, path);
    // The shell allocated the item, so it is freed whether or not it had a file system path.
    // Cancel and an item without a path both give an empty string.
    ILFree(item);
    return got ? std::string(path) : std::string();
  }
  std::string choose_save_path(const char *title, const std::string &suggested) override {
    char path[MAX_PATH] = {};
    snprintf(path, sizeof path, "%s", suggested.c_str());
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = g_main;
    ofn.lpstrFile = path;
    ofn.nMaxFile = sizeof path;
    ofn.lpstrTitle = title;
    // Asks before replacing an existing file, and keeps the process's current directory, so
    // relative paths mean the same after the dialog.
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    return GetSaveFileNameA(&ofn) ? std::string(path) : std::string();
  }
  void show_secret(const char *plain) override { reveal_box(g_main, plain); }
  bool open_external(const std::string &target, bool) override {
    HINSTANCE r = ShellExecuteA(g_main, "open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteA reports success by a value above 32; it is not a real instance handle.
    return reinterpret_cast<INT_PTR>(r) > 32;
  }
  void copy_text(const std::string &text, bool secret) override {
    clipboard_copy(g_main, text.c_str(), secret);
  }
  std::string temp_dir() override {
    char path[4096];
    return oru_embed_doc_temp_dir(path, sizeof path) == 0 ? path : std::string();
  }

 private:
  // The one place that ties a desk field to its control. For a field without one, field returns an
  // empty string, and set_field and focus do nothing.
  static HWND edit_of(desk::Field f) {
    switch (f) {
      case desk::Field::Keys:
        return g_keys;
      case desk::Field::AddKeys:
        return g_vkeys;
      case desk::Field::Value:
        return g_value;
      case desk::Field::Passphrase:
        return g_pp;
      default:
        return nullptr;
    }
  }
  static DWORD WINAPI run_job(LPVOID p) {
    (*static_cast<std::function<void()> *>(p))();
    return 0;
  }
  static constexpr DWORD kBusyDelayMs = 150;
  std::vector<desk::Item> items_;
  std::string status_line_;
};

WinUi g_ui;
desk::Desk *g_desk;

void context_menu(HWND wnd, LPARAM lp) {
  // Screen coordinates are signed: left of the primary monitor a low word of 65526 means -10. Both
  // being -1 means the menu was asked for from the keyboard.
  POINT at{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
  if (at.x == -1 && at.y == -1) {
    RECT r;
    GetWindowRect(g_list, &r);
    at = POINT{r.left + 16, r.top + 16};
    // From the keyboard the menu is for the focused row even when it is not selected yet.
    if (SendMessageA(g_list, LB_GETCURSEL, 0, 0) < 0 &&
        SendMessageA(g_list, LB_GETCOUNT, 0, 0) > 0) {
      LRESULT caret = SendMessageA(g_list, LB_GETCARETINDEX, 0, 0);
      SendMessageA(g_list, LB_SETCURSEL, static_cast<WPARAM>(caret < 0 ? 0 : caret), 0);
    }
  } else {
    POINT in = at;
    ScreenToClient(g_list, &in);
    LRESULT hit = SendMessageA(g_list, LB_ITEMFROMPOINT, 0, MAKELPARAM(in.x, in.y));
    // A right click does not select a row by itself, so the row nearest the pointer is selected
    // first. A nonzero high word means the point is outside the list's client area, and the
    // selection stays.
    if (!HIWORD(hit)) SendMessageA(g_list, LB_SETCURSEL, LOWORD(hit), 0);
  }
  desk::Item item;
  if (!g_ui.selected(&item)) return;
  HMENU m = CreatePopupMenu();
  if (!m) return;
  for (const desk::MenuEntry &e : g_desk->menu_for(item)) AppendMenuA(m, MF_STRING, e.id, e.text);
  // Opened from the keyboard, the first entry is highlighted, so the first Enter chooses it.
  if (lp == -1 || (LOWORD(lp) == 0xFFFF && HIWORD(lp) == 0xFFFF))
    PostMessageA(wnd, WM_KEYDOWN, VK_DOWN, 0);
  // Runs its own message loop until the menu closes, so the key press above has to be posted
  // beforehand. The chosen entry arrives at wnd as WM_COMMAND with its id.
  TrackPopupMenu(m, TPM_LEFTBUTTON, at.x, at.y, 0, wnd, nullptr);
  DestroyMenu(m);
}

// The top two rows hang from the upper edge and the bottom three from the lower one; the list
// takes the height between. At 96 DPI with a client area of 640 by 480, list_y is 74 and enc_y is
// 382, so the list is 300 high and ends 8 above the encryption row.
void layout(HWND wnd) {
  RECT rc;
  GetClientRect(wnd, &rc);
  int M = s(8), G = s(6), H = s(26), BW = s(80), CW = s(130), LW = s(40), VW = s(48), TW = s(90);
  int R = rc.right, B = rc.bottom, W = R - 2 * M;
  auto put = [](HWND w, int x, int y, int cx, int cy) { MoveWindow(w, x, y, cx, cy, TRUE); };
  // The search button's left edge, measured back from the right: 640 - 8 - 130 - 6 - 80 = 416. The
  // key field fills what is left, from 54 to 410.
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
  // The width shared by the two edit fields of the add row. For a width of 640, A is 426 and K is
  // 170, so the keys take 54 to 224 and the value 284 to 540, with the button at 552. The floor
  // below keeps both widths positive in a narrow window.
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
  // Set first, because WinUi's dialogs use it as their owner and the desk is started at the end of
  // this function.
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

  // Edit fields scroll sideways when the text is longer than the box. The order of the mk calls
  // below is also the order in which Tab visits the controls.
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

  // Static, so g_desk stays valid after create returns. It is constructed after g_ui and therefore
  // destroyed before it.
  static desk::Desk desk(g_ui);
  g_desk = &desk;
  desk.start(nullptr);
}

// WM_COMMAND, by control id: the list's double-click, and every other command.
void command(HWND, WPARAM wp) {
  int id = LOWORD(wp);
  // The list also notifies on plain selection changes, which must not act as a command; only a
  // double-click goes through.
  if (id == ID_LIST && HIWORD(wp) != LBN_DBLCLK) return;
  g_desk->command(id);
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
      // Other windows' context menus are left to the default handling.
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
      // The child controls still exist while the parent handles WM_DESTROY, so the desk can still
      // reach them as it closes.
      if (g_desk) g_desk->close();
      if (g_own_font) DeleteObject(g_font);
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(wnd, msg, wp, lp);
}

}  // namespace

int WINAPI WinMain(HINSTANCE inst, HINSTANCE, LPSTR, int show) {
  // Installed first, so a crash during the rest of the start is logged too.
  SetUnhandledExceptionFilter(on_crash);
  // Looked up at run time, so systems without it still start.
  if (HMODULE user32 = GetModuleHandleA("user32.dll")) {
    using aware_fn = BOOL(WINAPI *)(void);
    if (auto aware = reinterpret_cast<aware_fn>(
            reinterpret_cast<void *>(GetProcAddress(user32, "SetProcessDPIAware"))))
      aware();
  }
  // Read after the awareness call above, since a process that is not aware is told 96 on a scaled
  // display. It must also precede the window's creation: at 144 DPI, s(640) and s(480) make it 960
  // by 720.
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
  // A system colour index is passed plus one, so that index zero differs from no brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClassName;
  if (!RegisterClassA(&wc)) return 1;
  HWND wnd =
      CreateWindowExA(0, kClassName, gui_text::kWindowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                      CW_USEDEFAULT, s(640), s(480), nullptr, nullptr, inst, nullptr);
  if (!wnd) return 1;
  ShowWindow(wnd, show);
  UpdateWindow(wnd);

  // Enter anywhere in the main window starts a search, whichever control has the focus.
  ACCEL enter{FVIRTKEY, VK_RETURN, ID_SEARCH};
  HACCEL accel = CreateAcceleratorTableA(&enter, 1);
  MSG m;
  // GetMessageA returns 0 on quit and -1 on failure; both end the loop.
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    // Comes before IsDialogMessageA, which would otherwise handle Enter itself; that call then
    // provides Tab movement between the controls.
    if (accel && TranslateAcceleratorA(wnd, accel, &m)) continue;
    if (IsDialogMessageA(wnd, &m)) continue;
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  if (accel) DestroyAcceleratorTable(accel);
  return static_cast<int>(m.wParam);
}
