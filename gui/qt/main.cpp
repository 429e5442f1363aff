// oru-gui: the desktop program. An optional argument names the index folder to open.
#include <QApplication>

#include "errlog.h"
#include "mainwindow.h"

int main(int argc, char **argv) {
  crash_install();
  QApplication app(argc, argv);
  QApplication::setApplicationName("ORU");
  const char *dir = argc > 1 ? argv[1] : nullptr;
  MainWindow w(dir);
  w.show();
  return app.exec();
}
