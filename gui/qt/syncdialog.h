// "Sync with another device...": this device waits for a peer on the local network and shows
// what to type there (its address and a one-time code), or takes what another device shows and
// syncs with it. The exchange runs on a thread of its own while the box shows its progress;
// then the box shows what changed.
#pragma once

#include <QDialog>
#include <QString>
#include <atomic>
#include <string>

#include "common/desk.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QThread;
class QTimer;

class SyncDeviceDialog : public QDialog {
  Q_OBJECT
 public:
  SyncDeviceDialog(QWidget *owner, desk::Desk &desk);
  ~SyncDeviceDialog() override;
  // The first port a serve tries (8766; the next ones when it is taken). For tests.
  static void set_first_port(int port);
  // Parses what the other device shows ("ADDRESS[:PORT] CODE", or the command-line form)
  // into a URL and a token; false when it is not that.
  static bool parse_code(const QString &typed, std::string *url, std::string *token);
  // Whether records changed here (the window then reads them again).
  bool changed() const { return changed_; }

 protected:
  void reject() override;

 private:
  void serve();
  void pull();
  void start(bool serving);
  void finished();
  void show_wait();
  void show_result(const QString &head);
  void wipe_token();

  desk::Desk &desk_;
  QStackedWidget *pages_;
  QPushButton *serve_btn_;
  QPushButton *pull_btn_;
  QLabel *code_;
  QLabel *command_;
  QPushButton *copy_;
  QLineEdit *typed_;
  QPushButton *go_;
  QLabel *state_;
  QProgressBar *progress_;
  QPlainTextEdit *report_;
  QLabel *note_;
  QPushButton *close_;
  QTimer *tick_;
  QThread *worker_ = nullptr;
  bool serving_ = false;
  int port_ = 0;
  int tries_ = 0;
  int flags_ = 0;
  long long deadline_ms_ = 0;
  char token_[64] = {};
  std::string url_;
  int result_ = 0;
  OruExchangeReport report_data_{};
  bool changed_ = false;
  bool canceled_ = false;
};
