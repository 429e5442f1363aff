// The error log.
#include "errlog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "common/texts.h"

namespace {

QString data_base() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString log_in(const QString &base) {
  return base + "/" + gui_text::kLogFolder + "/" + gui_text::kLogFile;
}

bool append_to(const QString &base, const QByteArray &line) {
  if (base.isEmpty()) return false;
  QDir().mkpath(base + "/" + gui_text::kLogFolder);  // failure shows up when opening
  QFile f(log_in(base));
  if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
  bool ok = f.write(line) == line.size();
  f.close();
  return ok;
}

}  // namespace

QString errlog_path() {
  // The first folder that log_error can write to, so that a message naming the log points
  // to the file the entries really go to.
  const QString bases[] = {data_base(), QDir::tempPath(), QStringLiteral(".")};
  for (const QString &base : bases) {
    if (base.isEmpty()) continue;
    QString folder = base + "/" + gui_text::kLogFolder;
    if (QDir().mkpath(folder) && QFileInfo(folder).isWritable()) return log_in(base);
  }
  QString base = data_base();
  return log_in(base.isEmpty() ? QDir::tempPath() : base);
}

// The path a person is shown in messages: where the log really is on this system.
std::string errlog_shown_path() {
  return QDir::toNativeSeparators(errlog_path()).toStdString();
}

void log_error(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  if (n < 0) {
    va_end(again);
    return;
  }
  std::vector<char> msg(static_cast<size_t>(n) + 1);
  vsnprintf(msg.data(), msg.size(), fmt, again);
  va_end(again);

  QDateTime now = QDateTime::currentDateTime();
  QDate d = now.date();
  QTime t = now.time();
  char stamp[64];
  snprintf(stamp, sizeof stamp, gui_text::kLogTime, d.year(), d.month(), d.day(), t.hour(),
           t.minute(), t.second());
  QByteArray line(stamp);
  line.append(msg.data(), n);
  line.append('\n');
  if (append_to(data_base(), line)) return;
  if (append_to(QDir::tempPath(), line)) return;
  append_to(".", line);
}
