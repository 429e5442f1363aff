// The input box, the error log and the crash report.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QClipboard>
#include <QScreen>
#include <QAbstractTextDocumentLayout>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "errlog.h"
#include "gui_support.h"
#include "inputbox.h"
#include "secretbox.h"
#include "seam.h"

namespace {

// Runs input_box with the real dialog, driving it with `drive` once it is shown.
int run_box(const std::function<void(InputBox *)> &drive, char *answer, bool masked = false,
            bool *was_masked = nullptr) {
  // Queued before the call below, because input_box blocks in the dialog's own event loop and the
  // timer fires inside it. The captured references stay valid since run_box does not return before
  // the box is closed. `drive` must therefore close the box, or the test hangs.
  QTimer::singleShot(0, [&] {
    auto *box = qobject_cast<InputBox *>(QApplication::activeModalWidget());
    QVERIFY(box);
    if (was_masked) *was_masked = box->field()->echoMode() == QLineEdit::Password;
    drive(box);
  });
  return input_box(nullptr, "Edit keys", "Keys:", answer, masked);
}

// Anchored only at the start, so the message may follow. The two spaces at the end belong to the
// pattern.
const QRegularExpression kStamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  ");

}  // namespace

// Drives the real dialogs, menu and log of the program from within the test process; only the
// crash runs in a forked child. Calls that block until the user answers get their answer from a
// timer queued beforehand. The clipboard and hide delays are process-wide settings, so a value set
// in one test can reach the tests after it.
class Services : public QObject {
  Q_OBJECT
 private slots:
  void inputBoxAnswers_data();
  void inputBoxAnswers();
  void inputBoxArrangement();
  void inputBoxMasksForPassphrases();
  void hookAnswersAreCutLikeTheBox();
  void messageBoxShowsTextAsWritten_data();
  void messageBoxShowsTextAsWritten();
  void logAppendsStampedLines();
  void logFallsBackToTheTemporaryFolder();
  void crashWritesOneLineAndEnds();
  void secretBoxWrapsFitsAndCopies();
  void keyboardMenuTakesTheFirstEnter();
  void secretCopyIsClearedLaterUnlessReplaced();
};

// Each row types a text, ends the box in one way and names the expected return value. For rows
// with result 0 the answer column is not compared.
void Services::inputBoxAnswers_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("how");  // "enter", "ok", "escape", "cancel", "close"
  QTest::addColumn<int>("result");
  QTest::addColumn<QByteArray>("answer");
  QTest::newRow("enter presses OK") << "tag -old"
                                    << "enter" << 1 << QByteArray("tag -old");
  QTest::newRow("OK with nothing typed") << ""
                                         << "ok" << 1 << QByteArray("");
  QTest::newRow("escape cancels") << "x"
                                  << "escape" << 0 << QByteArray();
  QTest::newRow("cancel button") << "x"
                                 << "cancel" << 0 << QByteArray();
  QTest::newRow("closing the box") << "x"
                                   << "close" << 0 << QByteArray();
  // The limit counts bytes: 1100 one-byte letters go in and 1023 come out.
  QTest::newRow("cut at 1023") << QString(1100, 'a') << "ok" << 1 << QByteArray(1023, 'a');
  // 1023 two-byte characters: the cut may not split the last one.
  QByteArray cut;
  // Each character is the two bytes c3 a9 in UTF-8. 511 of them make 1022 bytes; one more would
  // need 1024, so it is dropped whole and the answer ends one byte below the limit.
  for (int i = 0; i < 511; ++i) cut += "\xc3\xa9";
  QTest::newRow("cut never splits a character") << QString(1023, QChar(0xe9)) << "ok" << 1 << cut;
}

void Services::inputBoxAnswers() {
  QFETCH(QString, typed);
  QFETCH(QString, how);
  QFETCH(int, result);
  QFETCH(QByteArray, answer);
  char buf[kInputBoxSize];
  // Filled with 'z' so that a missing terminating zero shows: the comparison would then read on
  // into the filling.
  memset(buf, 'z', sizeof buf);
  buf[0] = '\0';
  int r = run_box(
      [&](InputBox *box) {
        // keyClicks is slow for long texts; paste-like insertion goes through the same limit.
        if (typed.size() > 20)
          box->field()->insert(typed);
        else
          QTest::keyClicks(box->field(), typed);
        // Exactly one of these matches per row, and only after the typing. A new value of `how`
        // needs its own line here, or nothing closes the box.
        if (how == "enter") QTest::keyClick(box->field(), Qt::Key_Return);
        if (how == "escape") QTest::keyClick(box->field(), Qt::Key_Escape);
        if (how == "ok") box->findChild<QPushButton *>("ok")->click();
        if (how == "cancel") box->findChild<QPushButton *>("cancel")->click();
        if (how == "close") box->close();
      },
      buf);
  QCOMPARE(r, result);
  if (r == 1) QCOMPARE(QByteArray(buf), answer);
}

// Builds the box directly instead of through input_box, so show() returns at once and the layout
// can be measured without a timer.
void Services::inputBoxArrangement() {
  InputBox box(nullptr, "Reveal", "Passphrase:", "", false);
  box.show();
  QVERIFY(QTest::qWaitForWindowExposed(&box));
  auto *ok = box.findChild<QPushButton *>("ok");
  auto *cancel = box.findChild<QPushButton *>("cancel");
  auto *prompt = box.findChild<QWidget *>("prompt");
  QVERIFY(ok && cancel && prompt);
  QCOMPARE(box.windowTitle(), QString("Reveal"));
  QVERIFY(ok->isDefault());
  QVERIFY(prompt->geometry().bottom() <= box.field()->geometry().top());
  // geometry() is relative to a widget's parent, and the buttons may sit in a nested one; mapTo
  // gives their place in the box itself. The field's geometry() is used as it is, which needs the
  // field to be a direct child of the box.
  auto in_box = [&box](QWidget *w) { return QRect(w->mapTo(&box, QPoint(0, 0)), w->size()); };
  QVERIFY(in_box(ok).top() > box.field()->geometry().bottom());
  QVERIFY(in_box(cancel).left() > in_box(ok).right());
  // The button row sits at the right: Cancel must end in the last quarter of the width.
  QVERIFY(in_box(cancel).right() > box.width() * 3 / 4);
  QCOMPARE(QApplication::focusWidget(), box.field());
}

void Services::inputBoxMasksForPassphrases() {
  char buf[kInputBoxSize] = {};
  bool masked = false;
  int r = run_box(
      [](InputBox *box) {
        QTest::keyClicks(box->field(), "secret");
        // Key_Enter is the key on the number pad; inputBoxAnswers covers Key_Return.
        QTest::keyClick(box->field(), Qt::Key_Enter);
      },
      buf, true, &masked);
  QCOMPARE(r, 1);
  QVERIFY(masked);
  QCOMPARE(QByteArray(buf), QByteArray("secret"));
}

void Services::hookAnswersAreCutLikeTheBox() {
  Hooks hooks;
  std::string longer(2000, 'k');
  hooks.input_answers.push_back(longer.c_str());
  char buf[kInputBoxSize];
  // The queued answer takes the place of the dialog. No timer is set here, so a real box would
  // wait for ever.
  QCOMPARE(input_box(nullptr, "Edit keys", "p", buf), 1);
  QCOMPARE(strlen(buf), size_t(1023));
}

void Services::messageBoxShowsTextAsWritten_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("yes_no");
  QTest::addColumn<int>("press");
  QTest::addColumn<bool>("result");
  // A revealed plaintext may look like markup; it must be shown character for character.
  QTest::newRow("tag-like plaintext, OK") << "<b>pw</b>" << false << int(QMessageBox::Ok) << true;
  // Read as markup this would appear as p<q.
  QTest::newRow("entity-like plaintext") << "p&lt;q" << false << int(QMessageBox::Ok) << true;
  QTest::newRow("question, Yes") << "Delete this record?" << true << int(QMessageBox::Yes) << true;
  QTest::newRow("question, No") << "Delete this record?" << true << int(QMessageBox::No) << false;
}

void Services::messageBoxShowsTextAsWritten() {
  QFETCH(QString, text);
  QFETCH(bool, yes_no);
  QFETCH(int, press);
  QFETCH(bool, result);
  // Starts as something other than the expected PlainText, so the comparison below fails if the
  // lambda gives up early: a QVERIFY in there leaves only the lambda, not the test.
  Qt::TextFormat format = Qt::AutoText;
  QString shown;
  QTimer::singleShot(0, [&] {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    QVERIFY(box);
    format = box->textFormat();
    shown = box->text();
    // button() returns null for a button the box does not have, so this also checks that yes_no
    // chose the right set: OK alone, or Yes and No.
    QAbstractButton *b = box->button(static_cast<QMessageBox::StandardButton>(press));
    QVERIFY(b);
    b->click();
  });
  bool r = seam_message(MsgRequest{nullptr, "ORU", text, QMessageBox::Warning, yes_no});
  QCOMPARE(r, result);
  QCOMPARE(format, Qt::PlainText);
  QCOMPARE(shown, text);
}

void Services::logAppendsStampedLines() {
  Scratch s;
  // Checked first, so that a wrong path ends the test before anything is written to it.
  QCOMPARE(errlog_path(), s.path("data/ORU/oru-error.log"));
  log_error("save failed (keys='%s')", "a b");
  log_error("delete failed (id=%ld)", 42L);
  QList<QByteArray> lines = s.log().split('\n');
  QCOMPARE(lines.size(), 3);  // two entries and the empty rest after the last line feed
  QVERIFY(lines[2].isEmpty());
  QVERIFY(kStamp.match(QString::fromUtf8(lines[0])).hasMatch());
  QVERIFY(lines[0].endsWith("  save failed (keys='a b')"));
  QVERIFY(lines[1].endsWith("  delete failed (id=42)"));
  // The first double space comes right after the stamp: 10 characters of date, a single space and
  // 8 of time make 19.
  QCOMPARE(lines[0].indexOf("  "), 19);
}

void Services::logFallsBackToTheTemporaryFolder() {
  Scratch s;
  // A plain file where a folder is needed: nothing can be created below it, whatever rights the
  // user has.
  QFile blocker(s.path("blocker"));
  QVERIFY(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  qputenv("XDG_DATA_HOME", s.path("blocker/below").toUtf8());  // cannot be created
  // Messages that point to the log name the file the entries really go to.
  QCOMPARE(errlog_path(), s.path("tmp/ORU/oru-error.log"));
  log_error("timeline failed");
  QFile f(s.path("tmp/ORU/oru-error.log"));
  QVERIFY(f.open(QIODevice::ReadOnly));
  QVERIFY(f.readAll().endsWith("  timeline failed\n"));
}

void Services::crashWritesOneLineAndEnds() {
  Scratch s;
  // The crash has to end a process, so a child takes it. It inherits the scratch paths, and the
  // parent reads the log it leaves there.
  pid_t pid = fork();
  QVERIFY(pid >= 0);
  if (pid == 0) {
    // Keeps the deliberate crash from leaving a core file; the limit holds for the child only.
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // Installed after the fork, so the test process keeps its own signal handling.
    crash_install();
    raise(SIGSEGV);
    // Should raise return, _exit leaves without running the destructors and exit handlers copied
    // from the parent, and the status 0 fails the WIFSIGNALED check.
    _exit(0);  // not reached: the report ends the process
  }
  int status = 0;
  QCOMPARE(waitpid(pid, &status, 0), pid);
  // The child must die of the signal itself; a handler that logs and then calls exit would not
  // pass.
  QVERIFY2(WIFSIGNALED(status), qPrintable(QString::number(status, 16)));
  QCOMPARE(WTERMSIG(status), SIGSEGV);
  QByteArray log = s.log();
  QCOMPARE(log.count('\n'), 1);
  QRegularExpression line(
      "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  crash: exception "
      "0x[0-9a-f]{8} at 0x[0-9a-f]+\\n$");
  QVERIFY2(line.match(QString::fromUtf8(log)).hasMatch(), log.constData());
  // SIGSEGV is 11, which is 0000000b in eight hex digits.
  QVERIFY(log.contains(QByteArray("exception 0x0000000b ")));
}

void Services::secretBoxWrapsFitsAndCopies() {
  // A minute is far longer than this test takes, so the copied text is not cleared before it is
  // compared.
  clipboard_set_clear_ms(60000);
  // A long secret without spaces, and a short one: both whole, the long one wrapped.
  const QString long_secret = QString("x7Q").repeated(700);
  // The long secret has 2100 characters and no place to break at a space, so the box must wrap
  // inside the word to stay within the screen.
  QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  for (const QString &plain : {long_secret, QString("4711")}) {
    SecretBox box(nullptr, plain);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QCOMPARE(box.windowTitle(), QString("Decrypted (close to hide)"));
    QCOMPARE(box.text()->toPlainText(), plain);
    QVERIFY(box.text()->isReadOnly());
    QCOMPARE(box.text()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QVERIFY(box.width() <= avail.width() && box.height() <= avail.height());
    // Wide enough for its title, so the title is not cut.
    QVERIFY(box.width() > QFontMetrics(box.font()).horizontalAdvance(box.windowTitle()));
    // For the layout of a QPlainTextEdit the height of documentSize() is counted in lines, not
    // pixels.
    int lines = box.text()->document()->documentLayout()->documentSize().height();
    if (plain == long_secret)
      QVERIFY2(lines > 3, "the long secret is wrapped");
    else
      QCOMPARE(lines, 1);
    // Copy puts the whole text on the clipboard.
    QTest::mouseClick(box.findChild<QPushButton *>("copy"), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), plain);
    // Enter hides (the default button), and the field is emptied.
    QTest::keyClick(&box, Qt::Key_Return);
    QVERIFY(!box.isVisible());
  }
  // Leaves no text behind for the tests that follow.
  QGuiApplication::clipboard()->clear();
}

void Services::secretCopyIsClearedLaterUnlessReplaced() {
  QClipboard *cb = QGuiApplication::clipboard();
  // Short enough to wait for; the waits of 200 ms below are four times as long, so a clearing that
  // was due would have happened by then.
  clipboard_set_clear_ms(50);
  clipboard_copy("secret one", true);
  QCOMPARE(cb->text(), QString("secret one"));
  QTRY_VERIFY_WITH_TIMEOUT(cb->text().isEmpty(), 2000);
  // Something copied after the secret stays.
  clipboard_copy("secret two", true);
  // Set on the clipboard directly, past clipboard_copy, as a copy made elsewhere would be. The
  // pending clearing must notice that the text is no longer the secret.
  cb->setText("the user's own text");
  QTest::qWait(200);
  QCOMPARE(cb->text(), QString("the user's own text"));
  // A plain copy is never cleared.
  clipboard_copy("plain", false);
  QTest::qWait(200);
  QCOMPARE(cb->text(), QString("plain"));
  // The box hides by itself after its delay.
  SecretBox::set_hide_ms(50);
  {
    SecretBox box(nullptr, "shown");
    box.show();
    QTRY_VERIFY_WITH_TIMEOUT(!box.isVisible(), 2000);
  }
  SecretBox::set_hide_ms(0);
  clipboard_set_clear_ms(0);
}

// Opened from the keyboard, the first Enter chooses the first entry (it used to only
// highlight it); opened with the mouse nothing is active until the user moves.
void Services::keyboardMenuTakesTheFirstEnter() {
  seam_reset();
  QWidget owner;
  owner.show();
  QVERIFY(QTest::qWaitForWindowExposed(&owner));
  // The first entry has the higher number, so getting 1103 shows that the position decides and not
  // the id.
  std::vector<MenuEntry> entries{{1103, "Reveal"}, {1101, "Edit keys"}};
  auto press_enter = [] {
    // Started before the menu opens, since seam_popup_menu blocks until it closes; the 50 ms give
    // it time to appear.
    QTimer::singleShot(50, [] {
      QWidget *menu = QApplication::activePopupWidget();
      QVERIFY(menu);
      QTest::keyClick(menu, Qt::Key_Return);
    });
  };
  press_enter();
  QCOMPARE(seam_popup_menu(&owner, entries, owner.mapToGlobal(QPoint(5, 5)), true), 1103);
  press_enter();
  // With no active entry Enter may leave the menu open, and the call below would never return.
  // This closes it later, if it is still there, and the result 0 means that nothing was chosen.
  QTimer::singleShot(300, [] {
    if (QWidget *menu = QApplication::activePopupWidget()) menu->close();
  });
  QCOMPARE(seam_popup_menu(&owner, entries, owner.mapToGlobal(QPoint(5, 5)), false), 0);
}

QTEST_MAIN(Services)
#include "services_test.moc"
