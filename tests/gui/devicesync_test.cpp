// "Sync with another device..." driven from the keyboard: this window waits and another index
// pulls with the code it shows, and this window types the code another index serves with;
// both over 127.0.0.1 only.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "gui_support.h"
#include "mainwindow.h"
#include "syncdialog.h"

namespace {

// A port on 127.0.0.1 that nothing listens on right now.
int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// The other device runs in a process of its own: an exchange's report is kept per process.
// Returns its pid; its exit status is what fn returned, plus 10.
pid_t other_device(const std::function<int()> &fn) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(fn() + 10);
  return pid;
}

// The other device's result (its status less 10), waiting while the window goes on; a device
// still waiting after the time is stopped (-100).
int result_of(pid_t pid, int ms = 30000) {
  int status = 0;
  for (int waited = 0; waited < ms; waited += 50) {
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) - 10 : -99;
    QTest::qWait(50);
  }
  kill(pid, SIGTERM);
  waitpid(pid, &status, 0);
  return -100;
}

bool holds(IndexHandle *h, const char *keys, const char *value) {
  char *r = oru_embed_recall(h, keys, 0);
  bool found = r && QByteArray(r).contains(value);
  oru_embed_free(r);
  return found;
}

}  // namespace

class DeviceSyncTest : public QObject {
  Q_OBJECT
 private:
  std::unique_ptr<Scratch> scratch_;
  std::unique_ptr<Hooks> hooks_;
  std::unique_ptr<MainWindow> w_;

  void open() {
    w_ = std::make_unique<MainWindow>(scratch_->path("idx").toUtf8().constData());
    w_->resize(900, 600);
    w_->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
  }
  IndexHandle *other() {
    QDir().mkpath(scratch_->path("other"));
    return oru_embed_open(scratch_->path("other").toUtf8().constData());
  }
  // Opens the box from the Sync button's menu, then runs drive on it while it is open.
  void with_box(const std::function<void(SyncDeviceDialog *)> &drive) {
    hooks_->menu_answers = {ID_SYNC_DEVICE};
    bool ran = false;
    QTimer::singleShot(0, [&] {
      auto *box = qobject_cast<SyncDeviceDialog *>(QApplication::activeModalWidget());
      if (box) {
        box->activateWindow();
        QTRY_VERIFY(QApplication::activeWindow() == box);
        drive(box);
      }
      ran = box != nullptr;
      if (box && box->isVisible()) box->close();
    });
    auto *sync = w_->findChild<QPushButton *>("g_sync");
    sync->setFocus();
    QTest::keyClick(sync, Qt::Key_Space);
    QVERIFY(ran);
  }

 private slots:
  void init() {
    scratch_ = std::make_unique<Scratch>();
    hooks_ = std::make_unique<Hooks>();
  }
  void cleanup() {
    w_.reset();
    hooks_.reset();
    scratch_.reset();
    SyncDeviceDialog::set_first_port(0);
  }

  void codesAreReadInEveryForm() {
    const char *tok = "0123456789abcdef0123456789abcdef";
    struct Case {
      const char *typed;
      bool ok;
      const char *url;
    } cases[] = {
        {"192.168.1.20:8766 0123 4567 89ab cdef 0123 4567 89ab cdef", true, "192.168.1.20:8766"},
        {"oru --sync http://10.0.0.2:9000 --token 0123456789abcdef0123456789abcdef", true,
         "http://10.0.0.2:9000"},
        {"  127.0.0.1:1 0123-4567-89AB-CDEF-0123-4567-89ab-cdef  ", true, "127.0.0.1:1"},
        {"192.168.1.20:8766 0123 4567", false, ""},              // code cut short
        {"0123456789abcdef0123456789abcdef", false, ""},         // no address
        {"host:1 0123456789abcdef0123456789abcdeg", false, ""},  // not a code
    };
    for (const Case &c : cases) {
      std::string url, token;
      QCOMPARE(SyncDeviceDialog::parse_code(c.typed, &url, &token), c.ok);
      if (!c.ok) continue;
      QCOMPARE(QString::fromStdString(url), QString(c.url));
      QCOMPARE(QString::fromStdString(token), QString(tok));
    }
  }

  // This window waits; the other index types what it shows (here: takes it from the box).
  void serveShowsTheCodeAndReportsTheExchange() {
    open();
    QVERIFY(oru_embed_store(w_->index(), "mine", "made in the window") > 0);
    IndexHandle *peer = other();
    QVERIFY(peer);
    QVERIFY(oru_embed_store(peer, "theirs", "made on the other device") > 0);
    oru_embed_close(peer);
    const QByteArray peer_dir = scratch_->path("other").toUtf8();
    const int port = free_port();
    QVERIFY(port > 0);
    SyncDeviceDialog::set_first_port(port);
    pid_t puller = -1;
    QString report, code;
    with_box([&](SyncDeviceDialog *box) {
      // Alt+L: let another device sync with this one.
      QTest::keyClick(box, Qt::Key_L, Qt::AltModifier);
      auto *shown = box->findChild<QLabel *>("dev_code");
      QTRY_VERIFY(!shown->text().isEmpty());
      code = shown->text();
      QTRY_VERIFY(box->findChild<QLabel *>("dev_state")->text().startsWith("Waiting"));
      std::string url, token;
      QVERIFY(SyncDeviceDialog::parse_code(code, &url, &token));
      QVERIFY(QString::fromStdString(url).endsWith(":" + QString::number(port)));
      std::string at = "127.0.0.1:" + std::to_string(port);
      puller = other_device([&] {
        IndexHandle *h = oru_embed_open(peer_dir.constData());
        int r = h ? oru_embed_sync_pull(h, at.c_str(), token.c_str()) : -50;
        oru_embed_close(h);
        return r;
      });
      auto *text = box->findChild<QPlainTextEdit *>("dev_report");
      QTRY_VERIFY_WITH_TIMEOUT(!text->toPlainText().isEmpty(), 20000);
      report = text->toPlainText();
      // Escape closes the box once it is done.
      QTest::keyClick(box, Qt::Key_Escape);
      QVERIFY(!box->isVisible());
    });
    QVERIFY(puller > 0);
    QCOMPARE(result_of(puller), 0);
    QVERIFY2(report.startsWith("Synced with the other device."), qPrintable(report));
    QVERIFY2(report.contains("1 new"), qPrintable(report));
    // The code is grouped for reading out: an address line, then eight groups of four.
    QVERIFY(QRegularExpression("\n([0-9a-f]{4} ){7}[0-9a-f]{4}$").match(code).hasMatch());
    QVERIFY(holds(w_->index(), "theirs", "made on the other device"));
    peer = oru_embed_open(peer_dir.constData());
    QVERIFY(holds(peer, "mine", "made in the window"));
    oru_embed_close(peer);
    // The window shows what came.
    QCOMPARE(w_->findChild<QTreeWidget *>("g_tagbar")->topLevelItemCount(), 2);
  }

  // Nobody comes: Cancel stops the wait at once and says so.
  void cancelStopsTheWait() {
    open();
    SyncDeviceDialog::set_first_port(free_port());
    QString report;
    with_box([&](SyncDeviceDialog *box) {
      auto *serve = box->findChild<QPushButton *>("dev_serve");
      serve->setFocus();
      QTest::keyClick(serve, Qt::Key_Space);
      QTRY_VERIFY(box->findChild<QLabel *>("dev_state")->text().startsWith("Waiting"));
      QTest::keyClick(box, Qt::Key_Escape);  // Cancel
      QVERIFY(box->isVisible());
      auto *text = box->findChild<QPlainTextEdit *>("dev_report");
      QTRY_VERIFY_WITH_TIMEOUT(!text->toPlainText().isEmpty(), 10000);
      report = text->toPlainText();
    });
    QCOMPARE(report, QString("Stopped: no other device synced."));
  }

  // The other index waits; this window types its code.
  void pullTakesTheCodeOfAnotherDevice() {
    open();
    QVERIFY(oru_embed_store(w_->index(), "mine", "made in the window") > 0);
    IndexHandle *peer = other();
    QVERIFY(oru_embed_store(peer, "theirs", "served from the other device") > 0);
    oru_embed_close(peer);
    const QByteArray peer_dir = scratch_->path("other").toUtf8();
    const int port = free_port();
    const char *token = "00112233445566778899aabbccddeeff";
    pid_t server = other_device([&] {
      IndexHandle *h = oru_embed_open(peer_dir.constData());
      int r = h ? oru_embed_sync_serve(h, port, token) : -50;
      oru_embed_close(h);
      return r;
    });
    QString report;
    with_box([&](SyncDeviceDialog *box) {
      QTest::keyClick(box, Qt::Key_T, Qt::AltModifier);  // type what another device shows
      auto *typed = box->findChild<QLineEdit *>("dev_typed");
      QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(typed));
      // A wrong form first: the box says what it wants and keeps the field.
      QTest::keyClicks(typed, "127.0.0.1 0011");
      QTest::keyClick(typed, Qt::Key_Return);
      QVERIFY(box->findChild<QLabel *>("dev_state")->text().startsWith("Type the address"));
      typed->clear();
      QTest::keyClicks(typed,
                       QString("127.0.0.1:%1 0011 2233 4455 6677 8899 aabb ccdd eeff").arg(port));
      QTest::keyClick(typed, Qt::Key_Return);
      QVERIFY(typed->text().isEmpty());  // the code does not stay in the field
      auto *text = box->findChild<QPlainTextEdit *>("dev_report");
      QTRY_VERIFY_WITH_TIMEOUT(!text->toPlainText().isEmpty(), 20000);
      report = text->toPlainText();
    });
    QCOMPARE(result_of(server, 5000), 0);
    QVERIFY2(report.startsWith("Synced with the other device."), qPrintable(report));
    QVERIFY(holds(w_->index(), "theirs", "served from the other device"));
    peer = oru_embed_open(peer_dir.constData());
    QVERIFY(holds(peer, "mine", "made in the window"));
    oru_embed_close(peer);
  }

  // A pull that would delete most records here asks; Yes waits for a new code, since each
  // code is good for one exchange, and the next exchange deletes them.
  void massDeleteFromAPullAsks() {
    open();
    for (int i = 0; i < 30; ++i)
      QVERIFY(oru_embed_store(w_->index(), "many", ("record " + std::to_string(i)).c_str()) > 0);
    QString shared = scratch_->path("shared");
    QDir().mkpath(shared);
    IndexHandle *peer = other();
    QVERIFY(oru_embed_sync_folder(w_->index(), shared.toUtf8().constData()) >= 0);
    QVERIFY(oru_embed_sync_folder(peer, shared.toUtf8().constData()) >= 0);
    for (long id = 1; id <= 30; ++id) QCOMPARE(oru_embed_del(peer, id), 0);
    oru_embed_close(peer);
    const QByteArray peer_dir = scratch_->path("other").toUtf8();
    const char *tokens[] = {"00112233445566778899aabbccddeeff", "ffeeddccbbaa99887766554433221100"};
    const int port = free_port();
    pid_t server = other_device([&] {
      IndexHandle *h = oru_embed_open(peer_dir.constData());
      int r = -50;
      for (const char *t : tokens)
        if (h) r = oru_embed_sync_serve(h, port, t);
      oru_embed_close(h);
      return r;
    });
    hooks_->box_answers = {true};
    QString note, report;
    with_box([&](SyncDeviceDialog *box) {
      QTest::keyClick(box, Qt::Key_T, Qt::AltModifier);
      auto *typed = box->findChild<QLineEdit *>("dev_typed");
      QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(typed));
      for (const char *t : tokens) {
        QTest::keyClicks(typed, QString("127.0.0.1:%1 %2").arg(port).arg(t));
        QTest::keyClick(typed, Qt::Key_Return);
        if (t == tokens[0]) {
          QTRY_VERIFY_WITH_TIMEOUT(box->findChild<QLabel *>("dev_note")->isVisible(), 20000);
          note = box->findChild<QLabel *>("dev_note")->text();
          QTRY_VERIFY(typed->isEnabled());
        }
      }
      auto *text = box->findChild<QPlainTextEdit *>("dev_report");
      QTRY_VERIFY_WITH_TIMEOUT(!text->toPlainText().isEmpty(), 20000);
      report = text->toPlainText();
    });
    QCOMPARE(result_of(server, 5000), 0);
    QCOMPARE(hooks_->boxes.size(), size_t(1));
    QVERIFY2(hooks_->boxes[0].text.startsWith("This sync would delete 30 of the 30 records"),
             qPrintable(hooks_->boxes[0].text));
    QVERIFY(note.startsWith("The deletes are applied at the next sync"));
    QVERIFY2(report.startsWith("Synced with the other device."), qPrintable(report));
    QCOMPARE(oru_embed_count(w_->index()), 0L);
  }
};

QTEST_MAIN(DeviceSyncTest)
#include "devicesync_test.moc"
