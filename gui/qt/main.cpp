// oru-gui: the desktop program. An optional argument names the index folder to open.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "errlog.h"
#include "mainwindow.h"
#include "oru_embed.h"

namespace {

// Also the source of the oru-gui(1) manual page, which is generated from this output.
constexpr char kUsage[] =
    "usage: oru-gui [DIR]   open the index in DIR in a window (else the one oru finds)\n"
    "\n"
    "Options:\n"
    "  DIR                   the folder of the index to open\n"
    "  --help                print this help and exit\n"
    "  --version             print the version and exit\n";

}  // namespace

int main(int argc, char **argv) {
  // Answered before the window system is touched, so they work without a display.
  if (argc > 1 && strcmp(argv[1], "--version") == 0) {
    printf("oru-gui %s\n", oru_embed_version());
    return 0;
  }
  if (argc > 1 && strcmp(argv[1], "--help") == 0) {
    fputs(kUsage, stdout);
    return 0;
  }
  crash_install();
  QApplication app(argc, argv);
  QApplication::setApplicationName("ORU");
  QApplication::setApplicationVersion(oru_embed_version());
  const char *dir = argc > 1 ? argv[1] : nullptr;
  MainWindow w(dir);
  w.show();
  return app.exec();
}
