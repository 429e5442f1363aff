// oru-gui: the desktop program. An optional argument names the index folder to open.
#include <QApplication>
#include <QByteArray>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "errlog.h"
#include "mainwindow.h"
#include "oru_embed.h"
#include "theme.h"

namespace {

// Also the source of the oru-gui(1) manual page, which is generated from this output.
constexpr char kUsage[] =
    "usage: oru-gui [DIR]   open the index in DIR in a window (else the one oru finds)\n"
    "\n"
    "Options:\n"
    "  DIR                   the folder of the index to open\n"
    "  --help                print this help and exit\n"
    "  --version             print the version and exit\n";

constexpr char kNoDisplay[] =
    "oru-gui: no display: %s\n"
    "     start it from a desktop session, or set DISPLAY (or WAYLAND_DISPLAY)\n";

// While the window system is being reached, a fatal toolkit message means it could not be:
// say so and end with 1, instead of aborting into a crash report.
bool g_starting = true;
QtMessageHandler g_previous;

void on_qt_message(QtMsgType type, const QMessageLogContext &ctx, const QString &msg) {
  if (type == QtFatalMsg && g_starting) {
    fprintf(stderr, kNoDisplay, msg.toLocal8Bit().constData());
    fflush(stderr);
    _exit(1);
  }
  if (g_previous) g_previous(type, ctx, msg);
}

// True when the toolkit would have to reach a window system that is plainly not there.
bool display_missing() {
  QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  bool windowed =
      platform.isEmpty() || platform.startsWith("xcb") || platform.startsWith("wayland");
  return windowed && qEnvironmentVariableIsEmpty("DISPLAY") &&
         qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char **argv) {
  // Options are answered before the window system is touched, so they work without a display.
  const char *dir = nullptr;
  bool options_done = false;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (!options_done && strcmp(a, "--") == 0) {
      options_done = true;
    } else if (!options_done && strcmp(a, "--version") == 0) {
      printf("oru-gui %s\n", oru_embed_version());
      return 0;
    } else if (!options_done && (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0)) {
      fputs(kUsage, stdout);
      return 0;
    } else if (!options_done && a[0] == '-' && a[1]) {
      fprintf(stderr, "oru-gui: unknown option '%s' (see oru-gui --help)\n", a);
      return 2;
    } else if (dir) {
      fprintf(stderr, "oru-gui: one index folder at most (see oru-gui --help)\n");
      return 2;
    } else {
      dir = a;
    }
  }
  if (display_missing()) {
    fprintf(stderr, kNoDisplay, "DISPLAY is not set");
    return 1;
  }
  crash_install();
  g_previous = qInstallMessageHandler(on_qt_message);
  QApplication app(argc, argv);
  g_starting = false;
  QApplication::setApplicationName("ORU");
  QApplication::setApplicationVersion(oru_embed_version());
  QApplication::setOrganizationName("ORU");
  apply_scheme(scheme_wanted());
  MainWindow w(dir);
  w.restore_geometry();
  w.show();
  return app.exec();
}
