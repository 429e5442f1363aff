// An in-memory dialog template (DLGTEMPLATE and its DLGITEMTEMPLATE entries) written into a
// zeroed buffer, for the modal boxes that need no resource file.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstring>

// Writes into the template, keeping within its buffer.
struct Writer {
  unsigned char *base;
  size_t size;
  size_t at = 0;
  bool ok = true;
  void bytes(const void *p, size_t n) {
    if (at + n > size) {
      ok = false;
      return;
    }
    memcpy(base + at, p, n);
    at += n;
  }
  void word(WORD w) { bytes(&w, sizeof w); }
  void align4() { at = (at + 3) & ~static_cast<size_t>(3); }
  // Texts of the template are UTF-16; the ones used here are ASCII.
  void text(const char *s) {
    for (; *s; s++) word(static_cast<unsigned char>(*s));
    word(0);
  }
  void item(WORD cls, WORD id, DWORD style, short x, short y, short cx, short cy, const char *t) {
    align4();
    DLGITEMTEMPLATE it{};
    it.style = style;
    it.x = x;
    it.y = y;
    it.cx = cx;
    it.cy = cy;
    it.id = id;
    bytes(&it, sizeof it);
    word(0xFFFF);  // a predefined class by its atom
    word(cls);
    text(t);
    word(0);  // no creation data
  }
};
