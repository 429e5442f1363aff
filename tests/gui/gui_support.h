// Shared by the desktop program's suites: a scratch folder for indexes and the error log,
// and a set of hooks that record every message box, menu, prompt and link and answer them
// from queues instead of blocking.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "locate/locate.h"
#include "seam.h"

struct Hooks {
  std::vector<MsgRequest> boxes;
  std::deque<bool> box_answers;  // Yes/OK (true) or No; true when the queue is empty
  std::vector<std::vector<MenuEntry>> menus;
  std::vector<QPoint> menu_points;  // where each menu was shown (global)
  std::deque<int> menu_answers;     // chosen id; 0 (dismissed) when empty
  struct Prompt {
    std::string caption, prompt;
    bool masked;
  };
  std::vector<Prompt> prompts;
  std::deque<const char *> input_answers;  // nullptr: Cancel; Cancel when empty
  QStringList urls;
  bool url_opens = true;  // what opening a link reports
  QStringList save_suggested;
  std::deque<QString> save_paths;    // chosen file; "" (Cancel) when empty
  std::vector<std::string> secrets;  // plaintexts shown in the secret box
  std::deque<QString> folders;       // chosen folder; "" (Cancel) when empty

  Hooks() {
    seam_set_msg_hook(
        [](const MsgRequest &r, void *u) {
          auto *h = static_cast<Hooks *>(u);
          h->boxes.push_back(r);
          if (h->box_answers.empty()) return true;
          bool a = h->box_answers.front();
          h->box_answers.pop_front();
          return a;
        },
        this);
    seam_set_menu_hook(
        [](const std::vector<MenuEntry> &e, QPoint at, void *u) {
          auto *h = static_cast<Hooks *>(u);
          h->menus.push_back(e);
          h->menu_points.push_back(at);
          if (h->menu_answers.empty()) return 0;
          int a = h->menu_answers.front();
          h->menu_answers.pop_front();
          return a;
        },
        this);
    seam_set_input_hook(
        [](const char *caption, const char *prompt, bool masked, char *answer, size_t size,
           void *u) {
          auto *h = static_cast<Hooks *>(u);
          h->prompts.push_back({caption, prompt, masked});
          if (h->input_answers.empty()) return 0;
          const char *a = h->input_answers.front();
          h->input_answers.pop_front();
          if (!a) return 0;
          snprintf(answer, size, "%s", a);
          return 1;
        },
        this);
    seam_set_url_hook(
        [](const QString &url, void *u) {
          auto *h = static_cast<Hooks *>(u);
          h->urls << url;
          return h->url_opens;
        },
        this);
    seam_set_save_hook(
        [](QWidget *, const QString &, const QString &suggested, void *u) {
          auto *h = static_cast<Hooks *>(u);
          h->save_suggested << suggested;
          if (h->save_paths.empty()) return QString();
          QString f = h->save_paths.front();
          h->save_paths.pop_front();
          return f;
        },
        this);
    seam_set_folder_hook(
        [](QWidget *, const QString &, void *u) {
          auto *h = static_cast<Hooks *>(u);
          if (h->folders.empty()) return QString();
          QString f = h->folders.front();
          h->folders.pop_front();
          return f;
        },
        this);
    seam_set_secret_hook(
        [](const char *plain, void *u) { static_cast<Hooks *>(u)->secrets.push_back(plain); },
        this);
  }
  ~Hooks() { seam_reset(); }
  QStringList box_texts() const {
    QStringList t;
    for (const MsgRequest &r : boxes) t << r.text;
    return t;
  }
};

// A scratch folder that also takes the home base and the local data folder, so that
// nothing touches the real home, configuration or error log.
struct Scratch {
  QByteArray old_data = qgetenv("XDG_DATA_HOME"), old_tmp = qgetenv("TMPDIR"),
             old_config = qgetenv("XDG_CONFIG_HOME");
  QTemporaryDir tmp;
  Scratch() {
    if (!tmp.isValid()) qFatal("no scratch folder");
    qputenv("XDG_DATA_HOME", (tmp.path() + "/data").toUtf8());
    qputenv("TMPDIR", (tmp.path() + "/tmp").toUtf8());
    qputenv("XDG_CONFIG_HOME", (tmp.path() + "/config").toUtf8());
    QDir().mkpath(tmp.path() + "/tmp");
    oru_home_override((tmp.path() + "/home").toUtf8().constData());
  }
  ~Scratch() {
    oru_home_override(nullptr);
    restore("XDG_DATA_HOME", old_data);
    restore("TMPDIR", old_tmp);
    restore("XDG_CONFIG_HOME", old_config);
  }
  static void restore(const char *name, const QByteArray &value) {
    if (value.isEmpty())
      qunsetenv(name);
    else
      qputenv(name, value);
  }
  QString path(const QString &rel) const { return tmp.path() + "/" + rel; }
  QByteArray log() const {
    QFile f(path("data/ORU/oru-error.log"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};
