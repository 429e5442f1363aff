// Types its argument (UTF-8) into the window that has the keyboard focus, one character at a
// time as Unicode key strokes (SendInput with KEYEVENTF_UNICODE, the way an input method or an
// on-screen keyboard types). The desktop smoke test uses it for letters that the X server's
// keyboard under Wine does not carry, such as "é".
//
//   oru_type_text TEXT
#include <windows.h>

#include <string>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, argv[1], -1, nullptr, 0);
  if (n <= 0) return 2;
  std::wstring text(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, argv[1], -1, text.data(), n);
  text.resize(static_cast<size_t>(n - 1));
  for (wchar_t c : text) {
    INPUT in[2] = {};
    for (INPUT &i : in) {
      i.type = INPUT_KEYBOARD;
      i.ki.wScan = c;
      i.ki.dwFlags = KEYEVENTF_UNICODE;
    }
    in[1].ki.dwFlags |= KEYEVENTF_KEYUP;
    if (SendInput(2, in, sizeof(INPUT)) != 2) return 1;
    Sleep(20);
  }
  return 0;
}
