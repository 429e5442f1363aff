// The box that shows a revealed plaintext, and the clipboard with its 30-second clear.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/desk.h"
#include "common/texts.h"
#include "desktop_win32.h"
#include "dialog_template_win32.h"

namespace {

constexpr int kTextId = 301, kCopyId = 302;
constexpr size_t kTemplateSize = 2048;
constexpr UINT_PTR kClipTimer = 0x0C1E;
constexpr UINT kClipClearMs = 30000;

DWORD g_clip_seq;  // the clipboard's sequence number after our secret went onto it
HWND g_clip_owner;

void CALLBACK clear_clipboard(HWND wnd, UINT, UINT_PTR id, DWORD) {
  KillTimer(wnd, id);
  // Only our own copy is cleared: anything copied since stays.
  if (GetClipboardSequenceNumber() != g_clip_seq) return;
  if (OpenClipboard(wnd)) {
    EmptyClipboard();
    CloseClipboard();
  }
}

// "\n" becomes "\r\n", which a multi-line edit needs to break a line.
std::string for_edit(const char *plain) {
  std::string out;
  for (const char *p = plain; *p; p++) {
    if (*p == '\n' && (p == plain || p[-1] != '\r')) out += '\r';
    out += *p;
  }
  return out;
}

INT_PTR CALLBACK reveal_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      const char *plain = reinterpret_cast<const char *>(lp);
      SetWindowLongPtrA(dlg, GWLP_USERDATA, lp);
      std::string text = for_edit(plain);
      HWND edit = GetDlgItem(dlg, kTextId);
      SetWindowTextA(edit, text.c_str());
      // Size the box to its text within the screen: as wide as the text up to 60% of the
      // work area (never narrower than its caption), as high as the wrapped lines need.
      HFONT font = reinterpret_cast<HFONT>(SendMessageA(dlg, WM_GETFONT, 0, 0));
      RECT work{0, 0, 1024, 768};
      SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
      int max_w = (work.right - work.left) * 6 / 10, max_h = (work.bottom - work.top) * 6 / 10;
      RECT units{0, 0, 8, 14};
      MapDialogRect(dlg, &units);
      int margin = units.right, button_h = units.bottom;
      HDC dc = GetDC(dlg);
      HGDIOBJ old = SelectObject(dc, font);
      RECT cap{0, 0, 0, 0};
      DrawTextA(dc, gui_text::kDecryptedCaption, -1, &cap, DT_CALCRECT | DT_SINGLELINE);
      RECT one{0, 0, 0, 0};
      DrawTextA(dc, text.c_str(), -1, &one, DT_CALCRECT | DT_NOPREFIX | DT_EDITCONTROL);
      int min_w = cap.right + 8 * margin;
      int w = one.right + 3 * margin + GetSystemMetrics(SM_CXVSCROLL);
      if (w < min_w) w = min_w;
      if (w > max_w) w = max_w;
      RECT wrapped{0, 0, w - 2 * margin - GetSystemMetrics(SM_CXVSCROLL), 0};
      DrawTextA(dc, text.c_str(), -1, &wrapped,
                DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
      SelectObject(dc, old);
      ReleaseDC(dlg, dc);
      int text_h = wrapped.bottom + margin;
      // The scroll bar only when the text is higher than the box may be.
      if (text_h > max_h)
        text_h = max_h;
      else
        ShowScrollBar(edit, SB_VERT, FALSE);
      int bw = units.right * 50 / 8;
      MoveWindow(edit, margin, margin, w - 2 * margin, text_h, FALSE);
      int by = margin + text_h + margin;
      MoveWindow(GetDlgItem(dlg, IDOK), w - margin - bw, by, bw, button_h, FALSE);
      MoveWindow(GetDlgItem(dlg, kCopyId), w - 2 * (margin + bw) + margin / 2, by, bw, button_h,
                 FALSE);
      RECT client{0, 0, w, by + button_h + margin};
      AdjustWindowRectEx(&client, static_cast<DWORD>(GetWindowLongPtrA(dlg, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(GetWindowLongPtrA(dlg, GWL_EXSTYLE)));
      int ww = client.right - client.left, wh = client.bottom - client.top;
      RECT owner{work};
      if (HWND o = GetParent(dlg)) GetWindowRect(o, &owner);
      int x = owner.left + ((owner.right - owner.left) - ww) / 2;
      int y = owner.top + ((owner.bottom - owner.top) - wh) / 2;
      if (x < work.left) x = work.left;
      if (y < work.top) y = work.top;
      SetWindowPos(dlg, nullptr, x, y, ww, wh, SWP_NOZORDER);
      desk::wipe(text);
      SetFocus(GetDlgItem(dlg, IDOK));
      return FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == kCopyId) {
        const char *plain = reinterpret_cast<const char *>(GetWindowLongPtrA(dlg, GWLP_USERDATA));
        if (plain) clipboard_copy(GetParent(dlg) ? GetParent(dlg) : dlg, plain, true);
        return TRUE;
      }
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
        SetDlgItemTextA(dlg, kTextId, "");
        EndDialog(dlg, IDOK);
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      SetDlgItemTextA(dlg, kTextId, "");
      EndDialog(dlg, 0);
      return TRUE;
  }
  return FALSE;
}

}  // namespace

void clipboard_copy(HWND owner, const char *text, bool secret) {
  if (!OpenClipboard(owner)) return;
  EmptyClipboard();
  size_t n = strlen(text) + 1;
  if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, n)) {
    if (void *p = GlobalLock(mem)) {
      memcpy(p, text, n);
      GlobalUnlock(mem);
      if (!SetClipboardData(CF_TEXT, mem)) GlobalFree(mem);
    } else {
      GlobalFree(mem);
    }
  }
  CloseClipboard();
  if (!secret) return;
  g_clip_seq = GetClipboardSequenceNumber();
  g_clip_owner = owner;
  SetTimer(owner, kClipTimer, kClipClearMs, clear_clipboard);
}

void reveal_box(HWND owner, const char *plain) {
  unsigned char *buf = static_cast<unsigned char *>(calloc(1, kTemplateSize));
  if (!buf) return;
  Writer w{buf, kTemplateSize};
  DLGTEMPLATE dt{};
  dt.style = 0x80C800C0;  // popup, caption, system menu, modal frame, own font
  dt.cdit = 3;
  dt.x = 30;
  dt.y = 30;
  dt.cx = 220;
  dt.cy = 80;
  w.bytes(&dt, sizeof dt);
  w.word(0);  // no menu
  w.word(0);  // the standard dialog class
  w.text(gui_text::kDecryptedCaption);
  w.word(9);  // points
  w.text("Segoe UI");
  // Multi-line, read-only, wrapping (no horizontal scroll), a vertical scroll bar.
  w.item(0x0081, kTextId,
         WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY |
             ES_AUTOVSCROLL,
         8, 8, 204, 44, "");
  w.item(0x0080, kCopyId, 0x50010000, 108, 58, 50, 14, gui_text::kCopy);
  w.item(0x0080, IDOK, 0x50010001, 162, 58, 50, 14, gui_text::kOk);
  if (w.ok)
    DialogBoxIndirectParamA(GetModuleHandleA(nullptr), reinterpret_cast<LPCDLGTEMPLATEA>(buf),
                            owner, reveal_proc, reinterpret_cast<LPARAM>(plain));
  free(buf);
}
