// Light and dark palettes on the Fusion style.
#include "theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace {

// The program's colours change by replacing the application's style and palette together.
// scheme_wanted picks light or dark, and apply_scheme installs it. Both lean on g_system and
// g_kept: the first apply_scheme saves the palette it finds before touching it, so later detection
// still measures the platform's colours.
QPalette g_system;  // the platform's palette, kept before the first change
bool g_kept = false;

QPalette dark_palette() {
  QPalette p;
  const QColor window(0x2b, 0x2b, 0x2e), base(0x1e, 0x1e, 0x21), text(0xe8, 0xe8, 0xea);
  const QColor disabled(0x80, 0x80, 0x86), mid(0x5a, 0x5a, 0x60);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x2a));
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, disabled);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(0x36, 0x36, 0x3a));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Light, QColor(0x44, 0x44, 0x48));
  p.setColor(QPalette::Midlight, QColor(0x3a, 0x3a, 0x3e));
  p.setColor(QPalette::Mid, mid);
  p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
  p.setColor(QPalette::Shadow, Qt::black);
  p.setColor(QPalette::Highlight, QColor(0x3d, 0x7a, 0xd6));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, QColor(0x7c, 0xb4, 0xff));
  p.setColor(QPalette::LinkVisited, QColor(0xb8, 0x9c, 0xff));
  // Runs after the calls above, which set a role for every colour group; this one overrides the
  // Disabled group alone.
  for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, r, disabled);
  return p;
}

}  // namespace

Scheme scheme_wanted() {
  // The comparison is exact: "Dark" or an unset variable falls through to the palette test.
  QByteArray want = qgetenv("ORU_GUI_SCHEME");
  if (want == "dark") return Scheme::Dark;
  if (want == "light") return Scheme::Light;
  // Once dark_palette is applied, the live window colour has lightness 44 and would read as dark
  // whatever the platform uses, so the saved palette is preferred.
  QPalette p = g_kept ? g_system : QApplication::palette();
  return p.color(QPalette::Window).lightness() < 128 ? Scheme::Dark : Scheme::Light;
}

void apply_scheme(Scheme s) {
  if (!g_kept) {
    g_system = QApplication::palette();
    g_kept = true;
  }
  // Set before the palette is chosen, because standardPalette below asks the style then in force.
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  if (s == Scheme::Dark) {
    QApplication::setPalette(dark_palette());
    return;
  }
  // Light: the system's own colours when they are light, else Fusion's.
  QPalette light = g_system.color(QPalette::Window).lightness() >= 128
                       ? g_system
                       : QApplication::style()->standardPalette();
  QApplication::setPalette(light);
}
