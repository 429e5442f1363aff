// The modal input box, built as an in-memory dialog template (no resource file).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "desktop_win32.h"
#include "dialog_template_win32.h"
#include "common/texts.h"

namespace {

// A modal box asks for one line of text and hands it back through the caller's buffer. input_box
// writes a dialog template into memory with Writer and passes a Request on its stack to ib_proc,
// which fills the controls from it and, on OK, writes the answer and the accepted flag back. The
// Request stays valid because the dialog call returns only after the box has closed.
constexpr int kPromptId = 200, kAnswerId = 201;
constexpr size_t kTemplateSize = 2048;

struct Request {
  const char *prompt;
  char *answer;
  int32_t answer_size;
  int32_t accepted;
};

}  // namespace

INT_PTR CALLBACK ib_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      Request *r = reinterpret_cast<Request *>(lp);
      SetWindowLongPtrA(dlg, GWLP_USERDATA, lp);
      SetDlgItemTextA(dlg, kPromptId, r->prompt);
      SetDlgItemTextA(dlg, kAnswerId, r->answer);
      HWND field = GetDlgItem(dlg, kAnswerId);
      SetFocus(field);
      // Selects the text already in answer, so typing replaces it.
      SendMessageA(field, EM_SETSEL, 0, -1);
      return FALSE;  // the focus is set
    }
    case WM_COMMAND: {
      Request *r = reinterpret_cast<Request *>(GetWindowLongPtrA(dlg, GWLP_USERDATA));
      if (LOWORD(wp) == IDOK && r) {
        // Only OK writes to answer; after Cancel or closing, the caller's text is unchanged.
        GetDlgItemTextA(dlg, kAnswerId, r->answer, r->answer_size);
        r->accepted = 1;
        SetDlgItemTextA(dlg, kAnswerId, "");  // no copy of a passphrase stays in the field
        EndDialog(dlg, IDOK);
        return TRUE;
      }
      if (LOWORD(wp) == IDCANCEL) {
        SetDlgItemTextA(dlg, kAnswerId, "");
        EndDialog(dlg, 0);
        return TRUE;
      }
      return FALSE;
    }
    case WM_CLOSE:
      EndDialog(dlg, 0);
      return TRUE;
  }
  return FALSE;
}

int input_box(HWND owner, const char *caption, const char *prompt, char *answer, bool masked) {
  if (!answer) return 0;
  // Zeroed because align4 skips bytes without writing them.
  unsigned char *buf = static_cast<unsigned char *>(calloc(1, kTemplateSize));
  if (!buf) return 0;
  Writer w{buf, kTemplateSize};
  DLGTEMPLATE dt{};
  dt.style = 0x80C800C0;  // popup, caption, system menu, modal frame, own font
  // Must equal the number of w.item calls below.
  dt.cdit = 4;
  dt.x = 30;
  dt.y = 30;
  dt.cx = 220;
  dt.cy = 80;
  w.bytes(&dt, sizeof dt);
  w.word(0);  // no menu
  w.word(0);  // the standard dialog class
  w.text(caption ? caption : "");
  w.word(9);  // points
  w.text("Segoe UI");
  w.item(0x0082, kPromptId, WS_CHILD | WS_VISIBLE, 8, 8, 204, 24, "");
  w.item(0x0081, kAnswerId, 0x50810080 | (masked ? ES_PASSWORD : 0), 8, 36, 204, 14, "");
  w.item(0x0080, IDOK, 0x50010001, 108, 58, 50, 14, gui_text::kOk);
  w.item(0x0080, IDCANCEL, 0x50010000, 162, 58, 50, 14, gui_text::kCancel);
  int rc = 0;
  if (w.ok) {
    Request r{prompt ? prompt : "", answer, static_cast<int32_t>(kWinAnswerSize), 0};
    INT_PTR res =
        DialogBoxIndirectParamA(GetModuleHandleA(nullptr), reinterpret_cast<LPCDLGTEMPLATEA>(buf),
                                owner, ib_proc, reinterpret_cast<LPARAM>(&r));
    // A box that could not be made returns a value other than IDOK, so it counts as not accepted.
    rc = res == IDOK && r.accepted ? 1 : 0;
  }
  free(buf);
  return rc;
}
