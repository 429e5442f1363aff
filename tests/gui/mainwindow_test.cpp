// The main window driven as a user would: typing, clicking, Enter, the context menu, and
// message boxes answered through the hooks, on a real index in a scratch folder.
#include "mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QDirIterator>
#include <QSettings>
#include <QClipboard>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTimer>
#include <QSet>
#include <QListWidget>
#include <QTreeWidget>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QtTest>
#include <memory>

#include "crypto/secret.h"
#include "gui_support.h"

namespace {

struct Ctl {
  const char *name;
  const char *cls;
  const char *text;
  int id;
};
// In creation order, which is also the Tab order of those that take focus.
const Ctl kControls[] = {
    {"g_lkeys", "QLabel", "&Keys:", 0},         {"g_keys", "QLineEdit", "", 1001},
    {"search", "QPushButton", "&Search", 1002}, {"g_or", "QCheckBox", "&Match any key", 1003},
    {"g_trec", "QPushButton", "Searc&h", 1011}, {"g_ttl", "QPushButton", "&Timeline", 1012},
    {"g_ttags", "QPushButton", "Ta&gs", 1013},  {"g_lfind", "QLabel", "&Find:", 0},
    {"g_find", "QLineEdit", "", 1014},          {"g_sync", "QPushButton", "S&ync...", 1109},
    {"g_ltagbar", "QLabel", "&By tag:", 0},     {"g_tagbar", "QTreeWidget", nullptr, 1201},
    {"g_list", "OruList", nullptr, 1004},       {"g_lvk", "QLabel", "K&eys:", 0},
    {"g_vkeys", "QLineEdit", "", 1006},         {"g_lval", "QLabel", "&Value:", 0},
    {"g_value", "QLineEdit", "", 1005},         {"add", "QPushButton", "&Add", 1007},
    {"g_enc", "QCheckBox", "E&ncrypt", 1009},   {"g_pp", "QLineEdit", "", 1010},
    {"g_store", "PathLabel", nullptr, 0},       {"store", "QPushButton", "St&ore...", 1008},
};

QStringList items(OruList *l) {
  QStringList t;
  for (int i = 0; i < l->count(); ++i) t << l->item(i)->text();
  return t;
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT
 private:
  std::unique_ptr<Scratch> scratch_;
  std::unique_ptr<Hooks> hooks_;
  std::unique_ptr<MainWindow> w_;

  template <typename T>
  T *c(const char *name) {
    T *x = w_->findChild<T *>(name);
    if (!x) qFatal("no control %s", name);
    return x;
  }
  OruList *list() { return c<OruList>("g_list"); }
  // The value shown in the selected row (empty when none is).
  QString selected_text() {
    QList<QTableWidgetItem *> cells = list()->selectedItems();
    return cells.isEmpty() ? QString() : list()->item(cells.first()->row())->text();
  }
  void open(const QString &rel = "idx") {
    w_ = std::make_unique<MainWindow>(scratch_->path(rel).toUtf8().constData());
    w_->resize(640, 480);
    w_->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
  }
  void add(const char *keys, const char *value, const char *pass = nullptr) {
    c<QLineEdit>("g_vkeys")->setText(keys);
    c<QLineEdit>("g_value")->setText(value);
    if (pass) {
      c<QCheckBox>("g_enc")->setChecked(true);
      c<QLineEdit>("g_pp")->setText(pass);
      hooks_->input_answers.push_back(pass);  // typed again when asked
    }
    QTest::mouseClick(c<QPushButton>("add"), Qt::LeftButton);
  }
  void search(const char *keys, bool any = false) {
    c<QLineEdit>("g_keys")->setText(keys);
    c<QCheckBox>("g_or")->setChecked(any);
    QTest::mouseClick(c<QPushButton>("search"), Qt::LeftButton);
  }
  void select(const QString &text) {
    auto found = list()->findItems(text, Qt::MatchExactly);
    QVERIFY(!found.isEmpty());
    list()->setCurrentItem(found.first());
  }
  // A context-menu request at a point of the list's viewport, or from the keyboard.
  void context_menu(QPoint at, bool keyboard = false) {
    QContextMenuEvent e(keyboard ? QContextMenuEvent::Keyboard : QContextMenuEvent::Mouse, at,
                        list()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list()->viewport(), &e);
  }
  QPoint item_point(int row) { return list()->visualItemRect(list()->item(row)).center(); }

 private slots:
  void init() {
    scratch_ = std::make_unique<Scratch>();
    hooks_ = std::make_unique<Hooks>();
  }
  void cleanup() {
    w_.reset();
    hooks_.reset();
    scratch_.reset();
  }

  void controlsTextsIdsAndTabOrder() {
    open();
    QCOMPARE(w_->windowTitle(), QString("ORU"));
    QVERIFY(w_->index());
    QVERIFY(hooks_->boxes.empty());
    QList<QWidget *> focusable;
    for (const Ctl &k : kControls) {
      QWidget *x = c<QWidget>(k.name);
      QVERIFY2(x->inherits(k.cls), k.name);
      QCOMPARE(x->property("oru_id").toInt(), k.id);
      if (k.text && !qobject_cast<QLineEdit *>(x)) {
        QString text = x->property("text").toString();
        QCOMPARE(text, QString(k.text));
      }
      if (k.text && qobject_cast<QLineEdit *>(x))
        QVERIFY(qobject_cast<QLineEdit *>(x)->text().isEmpty());
      if (qobject_cast<QLabel *>(x))
        QCOMPARE(x->focusPolicy(), Qt::NoFocus);
      else
        focusable << x;
    }
    QCOMPARE(c<QLineEdit>("g_pp")->echoMode(), QLineEdit::Password);
    QCOMPARE(QApplication::focusWidget(), focusable.first());
    for (int i = 1; i < focusable.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), focusable[i]);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), focusable.first());
    // Focus given to the window itself goes to the search keys.
    c<QWidget>("g_list")->setFocus();
    w_->setFocus();
    QCOMPARE(QApplication::focusWidget(), c<QWidget>("g_keys"));
    QCOMPARE(c<PathLabel>("g_store")->fullText(), "store: " + scratch_->path("idx"));
  }

  void statusLineShowsThePathAsWritten() {
    open("<i>idx");  // a folder name that looks like markup
    QVERIFY(w_->index());
    auto *status = c<PathLabel>("g_store");
    QCOMPARE(status->fullText(), "store: " + scratch_->path("<i>idx"));
    QCOMPARE(status->textFormat(), Qt::PlainText);
  }

  void layoutAt96AndItsScaleAt144() {
    open();
    w_->set_dpi(96);
    w_->resize(640, 480);
    QApplication::processEvents();
    struct Want {
      const char *name;
      QRect r;
    } at96[] = {
        {"g_lkeys", {8, 8, 40, 26}},    {"g_keys", {54, 8, 356, 26}},
        {"search", {416, 8, 80, 26}},   {"g_or", {502, 8, 130, 26}},
        {"g_trec", {8, 40, 90, 26}},    {"g_ttl", {104, 40, 90, 26}},
        {"g_ttags", {200, 40, 90, 26}}, {"g_split", {8, 74, 624, 300}},
        {"g_enc", {8, 382, 130, 26}},   {"g_pp", {144, 382, 488, 26}},
        {"g_lvk", {8, 414, 40, 26}},    {"g_vkeys", {54, 414, 170, 26}},
        {"g_lval", {230, 414, 48, 26}}, {"g_value", {284, 414, 256, 26}},
        {"add", {552, 414, 80, 26}},    {"g_store", {8, 446, 538, 26}},
        {"store", {552, 446, 80, 26}},
    };
    for (const Want &x : at96) QCOMPARE(c<QWidget>(x.name)->geometry(), x.r);

    w_->set_dpi(144);
    w_->resize(960, 720);
    QApplication::processEvents();
    QCOMPARE(w_->s(8), 12);
    for (const Want &x : at96) {
      QRect r = x.r;
      QRect scaled(r.x() * 3 / 2, r.y() * 3 / 2, r.width() * 3 / 2, r.height() * 3 / 2);
      QCOMPARE(c<QWidget>(x.name)->geometry(), scaled);
    }
  }

  void narrowWindowKeepsTheAddRowEditsUsable() {
    open();
    w_->set_dpi(96);
    w_->resize(200, 300);
    QApplication::processEvents();
    // The two edits share at least 120 pixels even when the window is too narrow.
    int k = c<QWidget>("g_vkeys")->width(), v = c<QWidget>("g_value")->width();
    QCOMPARE(k + v, 120);
    QCOMPARE(k, 48);
  }

  void withoutAnIndexEveryCommandDoesNothing() {
    QFile blocker(scratch_->path("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    open("file/idx");  // cannot be created below a file
    QVERIFY(!w_->index());
    QCOMPARE(hooks_->boxes.size(), size_t(1));
    // The engine's reason follows ("cannot make or enter the folder ...: Not a directory").
    QVERIFY(hooks_->boxes[0].text.startsWith("Could not open the ORU index.\n\nThe index said: "));
    QVERIFY(hooks_->boxes[0].text.contains("Not a directory"));
    QCOMPARE(hooks_->boxes[0].caption, QString("ORU"));
    QCOMPARE(hooks_->boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(hooks_->boxes[0].owner, w_.get());
    QVERIFY(scratch_->log().contains("  could not open the index (dir='" +
                                     scratch_->path("file/idx").toUtf8() + "')"));
    QCOMPARE(c<PathLabel>("g_store")->fullText(), "store: " + scratch_->path("file/idx"));

    add("k", "v");
    add("k", "v", "pass");
    search("k");
    for (const char *b : {"g_ttl", "g_ttags", "g_trec"})
      QTest::mouseClick(c<QPushButton>(b), Qt::LeftButton);
    for (int id : {ID_EDIT_KEYS, ID_DELETE, ID_REVEAL, ID_LIST}) w_->command(id);
    QCOMPARE(list()->count(), 0);
    QCOMPARE(hooks_->boxes.size(), size_t(1));
    QVERIFY(hooks_->prompts.empty());
    QCOMPARE(c<QLineEdit>("g_value")->text(), QString("v"));

    // Once the cause is gone, choosing that same folder opens it: no index is open yet.
    QVERIFY(QFile::remove(scratch_->path("file")));
    QVERIFY(QDir().mkpath(scratch_->path("file/idx")));
    hooks_->folders = {scratch_->path("file/idx")};
    hooks_->box_answers = {true};
    QTest::mouseClick(c<QPushButton>("store"), Qt::LeftButton);
    QCOMPARE(hooks_->box_texts().last(),
             QString("No ORU index in that folder. Create a new one there?"));
    QVERIFY(w_->index());
    QCOMPARE(c<PathLabel>("g_store")->fullText(), "store: " + scratch_->path("file/idx"));
    c<QCheckBox>("g_enc")->setChecked(false);
    add("k", "v");
    QCOMPARE(items(list()), QStringList{"v"});
  }

  void addFillsTheSearchAndListsTheRecordsWithAllKeys() {
    open();
    add("alpha", "only alpha");
    add("alpha beta", "both");
    QVERIFY(hooks_->boxes.empty());
    QCOMPARE(c<QLineEdit>("g_keys")->text(), QString("alpha beta"));
    QCOMPARE(items(list()), QStringList{"both"});
    QVERIFY(list()->item(0)->data(kIdRole).toLongLong() > 0);
    QVERIFY(c<QLineEdit>("g_value")->text().isEmpty());
    QVERIFY(c<QLineEdit>("g_vkeys")->text().isEmpty());
    QCOMPARE(QApplication::focusWidget(), c<QWidget>("g_vkeys"));

    c<QCheckBox>("g_or")->setChecked(true);
    QTest::mouseClick(c<QPushButton>("g_trec"), Qt::LeftButton);
    QCOMPARE(items(list()), (QStringList{"only alpha", "both"}));

    // Adding without keys leaves the search field alone.
    add("", "keyless");
    QCOMPARE(c<QLineEdit>("g_keys")->text(), QString("alpha beta"));
    search("   ");
    QCOMPARE(list()->count(), 0);
  }

  void enterSearchesFromAnyFieldAndNeverAdds() {
    open();
    add("t", "one");
    QTest::mouseClick(c<QPushButton>("g_ttl"), Qt::LeftButton);
    QCOMPARE(w_->view(), int(VIEW_TIMELINE));
    c<QLineEdit>("g_keys")->setText("t");
    c<QLineEdit>("g_vkeys")->setText("t");
    c<QLineEdit>("g_value")->setText("two");
    for (const char *f : {"g_value", "g_vkeys", "g_pp", "g_keys", "g_or", "add", "g_list",
                          "g_ttags", "g_enc", "store"}) {
      list()->clear();
      QTest::mouseClick(c<QPushButton>("g_ttl"), Qt::LeftButton);
      c<QWidget>(f)->setFocus();
      QTest::keyClick(c<QWidget>(f), Qt::Key_Return);
      QCOMPARE(w_->view(), int(VIEW_SEARCH));
      QCOMPARE(items(list()), QStringList{"one"});
    }
    QCOMPARE(c<QLineEdit>("g_value")->text(), QString("two"));
    search("t");
    QCOMPARE(items(list()), QStringList{"one"});
  }

  void encryptWithoutPassphraseAsksAndStoresNothing() {
    open();
    c<QCheckBox>("g_enc")->setChecked(true);
    c<QLineEdit>("g_vkeys")->setText("s");
    c<QLineEdit>("g_value")->setText("secret value");
    QTest::mouseClick(c<QPushButton>("add"), Qt::LeftButton);
    QCOMPARE(hooks_->boxes.size(), size_t(1));
    const MsgRequest &b = hooks_->boxes[0];
    QCOMPARE(b.text, QString("Enter a passphrase to encrypt, or uncheck Encrypt to save the value "
                             "in plain text."));
    QCOMPARE(b.caption, QString("ORU"));
    QCOMPARE(b.icon, QMessageBox::Information);
    QVERIFY(!b.owner);
    QVERIFY(!b.yes_no);
    QCOMPARE(QApplication::focusWidget(), c<QWidget>("g_pp"));
    QCOMPARE(c<QLineEdit>("g_value")->text(), QString("secret value"));
    QVERIFY(scratch_->log().endsWith("  encrypt: enter a passphrase\n"));
    QTest::mouseClick(c<QPushButton>("g_ttl"), Qt::LeftButton);
    QCOMPARE(list()->count(), 0);
  }

  void encryptedAddLeavesNothingToUndo() {
    open();
    c<QCheckBox>("g_enc")->setChecked(true);
    QTest::keyClicks(c<QLineEdit>("g_value"), "typed secret");
    QTest::keyClicks(c<QLineEdit>("g_pp"), "typed pass");
    QTest::keyClicks(c<QLineEdit>("g_vkeys"), "s");
    hooks_->input_answers = {"typed pass"};
    QTest::mouseClick(c<QPushButton>("add"), Qt::LeftButton);
    QCOMPARE(list()->count(), 1);
    // What was typed may not come back through the fields' undo.
    for (const char *f : {"g_value", "g_pp"}) {
      auto *e = c<QLineEdit>(f);
      QVERIFY2(!e->isUndoAvailable(), f);
      e->undo();
      QVERIFY2(e->text().isEmpty(), f);
    }
  }

  void encryptedRecordRevealsOnlyInItsBox() {
    open();
    add("s", "the plaintext", "pass phrase");
    QVERIFY(hooks_->boxes.empty());
    QCOMPARE(list()->count(), 1);
    QString stored = QString::fromUtf8(list()->item(0)->data(kRawRole).toByteArray());
    QVERIFY(stored.startsWith("oruc:"));
    QVERIFY(!stored.contains("the plaintext"));
    // Shown as a lock and "encrypted", never as its ciphertext.
    QCOMPARE(list()->item(0)->text(), QString("encrypted"));
    QVERIFY(!list()->item(0)->icon().isNull());
    for (int col = 0; col < list()->columnCount(); ++col)
      QVERIFY(!list()->QTableWidget::item(0, col)->text().contains("oruc:"));
    QVERIFY(c<QLineEdit>("g_pp")->text().isEmpty());
    QVERIFY(!c<QCheckBox>("g_enc")->isChecked());

    // Wrong passphrase, then the right one.
    hooks_->menu_answers = {ID_REVEAL, ID_REVEAL};
    hooks_->input_answers = {"wrong", "pass phrase"};
    context_menu(item_point(0));
    context_menu(item_point(0));
    QCOMPARE(hooks_->menus.size(), size_t(2));
    QCOMPARE(hooks_->menus[0].size(), size_t(3));
    QCOMPARE(hooks_->menus[0][0].text, QString("Reveal"));
    QCOMPARE(hooks_->menus[0][1].text, QString("Edit keys"));
    QCOMPARE(hooks_->menus[0][2].text, QString("Delete"));
    // The new secret's passphrase was asked again, then one prompt per reveal.
    QCOMPARE(hooks_->prompts.size(), size_t(3));
    QCOMPARE(hooks_->prompts[0].caption, std::string("Encrypt"));
    QCOMPARE(hooks_->prompts[0].prompt, std::string("Type the passphrase again:"));
    QVERIFY(hooks_->prompts[0].masked);
    QCOMPARE(hooks_->prompts[1].caption, std::string("Reveal"));
    QCOMPARE(hooks_->prompts[1].prompt, std::string("Passphrase:"));
    QVERIFY(hooks_->prompts[1].masked);
    QCOMPARE(hooks_->boxes.size(), size_t(1));
    QCOMPARE(hooks_->boxes[0].text,
             QString("Could not decrypt (wrong passphrase, or the value was altered)."));
    QCOMPARE(hooks_->boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(hooks_->boxes[0].caption, QString("ORU"));
    QCOMPARE(hooks_->secrets, std::vector<std::string>{"the plaintext"});
    // The plaintext went only to its box.
    QCOMPARE(QString::fromUtf8(list()->item(0)->data(kRawRole).toByteArray()), stored);
    for (const char *f : {"g_keys", "g_vkeys", "g_value", "g_pp"})
      QVERIFY(!c<QLineEdit>(f)->text().contains("plaintext"));
    QByteArray log = scratch_->log();
    QVERIFY(!log.contains("plaintext"));
    QVERIFY(!log.contains("pass phrase"));
  }

  void tagsViewItemsCarryNoRecord() {
    open();
    add("red blue", "a");
    add("red", "b");
    QTest::mouseClick(c<QPushButton>("g_ttags"), Qt::LeftButton);
    QCOMPARE(w_->view(), int(VIEW_TAGS));
    QCOMPARE(items(list()), (QStringList{"red", "blue"}));
    QCOMPARE(list()->QTableWidget::item(0, 1)->text(), QString("2"));
    QCOMPARE(list()->QTableWidget::item(1, 1)->text(), QString("1"));
    QCOMPARE(c<QLabel>("g_info")->text(), QString("2 tags"));
    QCOMPARE(list()->item(0)->data(kIdRole).toLongLong(), 0);
    hooks_->menu_answers = {ID_EDIT_KEYS, ID_DELETE};
    context_menu(item_point(0));
    context_menu(item_point(0));
    QCOMPARE(hooks_->menus[0].size(), size_t(2));  // no Reveal
    QVERIFY(hooks_->prompts.empty());
    QVERIFY(hooks_->boxes.empty());
    QCOMPARE(list()->count(), 2);
  }

  void timelineListsNewestFirst() {
    open();
    add("x", "older");
    add("y", "a | value with bars");
    QTest::mouseClick(c<QPushButton>("g_ttl"), Qt::LeftButton);
    QCOMPARE(items(list()), (QStringList{"a | value with bars", "older"}));
    QVERIFY(list()->item(0)->data(kIdRole).toLongLong() >
            list()->item(1)->data(kIdRole).toLongLong());
    // A refresh after Add re-runs the view that is shown.
    add("z", "newest");
    QCOMPARE(list()->item(0)->text(), QString("newest"));
  }

  void contextMenuFollowsTheSelection() {
    open();
    add("k", "first");
    add("k", "second");
    search("k");
    QCOMPARE(list()->count(), 2);
    // No selection: no menu.
    list()->clearSelection();
    list()->setCurrentItem(nullptr);
    context_menu(QPoint(5, list()->viewport()->height() - 3));
    context_menu(QPoint(0, 0), true);
    QVERIFY(hooks_->menus.empty());
    // A click on an item selects it; one on empty space keeps that selection.
    QTest::mouseClick(list()->viewport(), Qt::RightButton, {}, item_point(1));
    context_menu(item_point(1));
    QCOMPARE(list()->currentItem()->text(), QString("second"));
    context_menu(QPoint(5, list()->viewport()->height() - 3));
    QCOMPARE(hooks_->menus.size(), size_t(2));
    QCOMPARE(selected_text(), QString("second"));
    context_menu(QPoint(0, 0), true);
    QCOMPARE(hooks_->menus.size(), size_t(3));
    QCOMPARE(hooks_->menus[2].size(), size_t(2));
    // From the keyboard the menu opens just inside the list's corner, with the mouse at the
    // pointer.
    QCOMPARE(hooks_->menu_points[2], list()->mapToGlobal(QPoint(16, 16)));
    QCOMPARE(hooks_->menu_points[1],
             list()->viewport()->mapToGlobal(QPoint(5, list()->viewport()->height() - 3)));
    // A left click or double-click on empty space keeps the selection too, so the menu is
    // still there for it.
    QPoint below(5, list()->viewport()->height() - 3);
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, below);
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, below);
    QCOMPARE(list()->selectionModel()->selectedRows().size(), qsizetype(1));
    QCOMPARE(selected_text(), QString("second"));
    context_menu(below);
    QCOMPARE(hooks_->menus.size(), size_t(4));
  }

  void editKeysAddsAndRemoves() {
    open();
    add("old", "rec");
    select("rec");
    hooks_->menu_answers = {ID_EDIT_KEYS, ID_EDIT_KEYS, ID_EDIT_KEYS};
    hooks_->input_answers = {nullptr, "", "new -old"};
    for (int i = 0; i < 3; ++i) context_menu(item_point(0));
    QCOMPARE(hooks_->prompts.size(), size_t(3));
    QCOMPARE(hooks_->prompts[0].caption, std::string("Edit keys"));
    QCOMPARE(hooks_->prompts[0].prompt,
             std::string("Keys to change (a KEY adds it, -KEY removes it):"));
    QVERIFY(!hooks_->prompts[0].masked);
    // The refresh re-ran the search for "old", which no longer has the record.
    QCOMPARE(list()->count(), 0);
    search("new");
    QCOMPARE(items(list()), QStringList{"rec"});
  }

  void deleteAsksFirst() {
    open();
    add("k", "doomed");
    add("k", "kept");
    search("k");
    select("doomed");
    hooks_->menu_answers = {ID_DELETE, ID_DELETE};
    hooks_->box_answers = {false, true};
    context_menu(item_point(0));
    QCOMPARE(items(list()), (QStringList{"doomed", "kept"}));
    select("doomed");
    context_menu(item_point(0));
    QCOMPARE(hooks_->boxes.size(), size_t(2));
    QCOMPARE(hooks_->boxes[0].text, QString("Delete this record?"));
    QCOMPARE(hooks_->boxes[0].icon, QMessageBox::Question);
    QVERIFY(hooks_->boxes[0].yes_no);
    QCOMPARE(hooks_->boxes[0].owner, w_.get());
    QCOMPARE(items(list()), QStringList{"kept"});
  }

  void doubleClickOpensOnlyWebLinks() {
    open();
    for (const char *v : {"https://example.org/a", "HTTPS://example.org/b", "http://x.test/",
                          "ftp://x.test/", "plain"})
      add("l", v);
    search("l");
    for (int row = 0; row < list()->count(); ++row) {
      QRect r = list()->visualItemRect(list()->item(row));
      QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, r.center());
      QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, r.center());
    }
    QCOMPARE(hooks_->urls, (QStringList{"https://example.org/a", "http://x.test/"}));
  }

  void storeButtonSwitchesFolders() {
    open();
    add("k", "in first");
    search("k");
    QString first = scratch_->path("idx");
    QDir().mkpath(scratch_->path("second"));
    QFile blocker(scratch_->path("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // Cancel, the open folder itself, then a new folder declined.
    hooks_->folders = {"", first, scratch_->path("second")};
    hooks_->box_answers = {false};
    for (int i = 0; i < 3; ++i) QTest::mouseClick(c<QPushButton>("store"), Qt::LeftButton);
    QCOMPARE(hooks_->box_texts(),
             QStringList{"No ORU index in that folder. Create a new one there?"});
    QCOMPARE(hooks_->boxes[0].icon, QMessageBox::Question);
    QVERIFY(hooks_->boxes[0].yes_no);
    QCOMPARE(QString::fromUtf8(w_->dir()), first);
    QCOMPARE(list()->count(), 1);

    // Accepted: the new index is open, remembered as the default, and the view is cleared.
    hooks_->folders = {scratch_->path("second")};
    QTest::mouseClick(c<QPushButton>("store"), Qt::LeftButton);
    QCOMPARE(QString::fromUtf8(w_->dir()), scratch_->path("second"));
    QCOMPARE(list()->count(), 0);
    QVERIFY(c<QLineEdit>("g_keys")->text().isEmpty());
    QCOMPARE(c<PathLabel>("g_store")->fullText(), "store: " + scratch_->path("second"));
    char def[4096];
    QCOMPARE(oru_default_get(def, sizeof def), 1);
    QCOMPARE(QString::fromUtf8(def), scratch_->path("second"));

    // A folder that holds a store is opened without asking.
    hooks_->boxes.clear();
    hooks_->folders = {first};
    QTest::mouseClick(c<QPushButton>("store"), Qt::LeftButton);
    QVERIFY(hooks_->boxes.empty());
    search("k");
    QCOMPARE(items(list()), QStringList{"in first"});

    // A folder that cannot be opened: the previous index comes back.
    hooks_->folders = {scratch_->path("file/below")};
    hooks_->box_answers = {true};
    QTest::mouseClick(c<QPushButton>("store"), Qt::LeftButton);
    QVERIFY(hooks_->box_texts().last().startsWith("Could not open that index."));
    QCOMPARE(hooks_->boxes.back().icon, QMessageBox::Warning);
    QCOMPARE(QString::fromUtf8(w_->dir()), first);
    QVERIFY(w_->index());
    QVERIFY(scratch_->log().contains("could not open index '" +
                                     scratch_->path("file/below").toUtf8() + "'"));
    search("k");
    QCOMPARE(items(list()), QStringList{"in first"});
  }

  void failedSaveNamesTheLogAndKeepsTheFields() {
    open();
    QByteArray key(300, 'k');  // longer than a key may be: the engine refuses the record
    add(key.constData(), "kept value");
    QCOMPARE(hooks_->boxes.size(), size_t(1));
    const QString reason =
        "the key 'kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk...' is 300 bytes long; a key has at "
        "most 255";
    QCOMPARE(hooks_->boxes[0].text,
             "Could not save the entry. The index may be read-only or in use; details are in " +
                 scratch_->path("data/ORU/oru-error.log") + ".\n\nThe index said: " + reason);
    QCOMPARE(hooks_->boxes[0].caption, QString("ORU"));
    QCOMPARE(hooks_->boxes[0].icon, QMessageBox::Warning);
    QVERIFY(!hooks_->boxes[0].owner);
    QCOMPARE(c<QLineEdit>("g_value")->text(), QString("kept value"));
    QCOMPARE(c<QLineEdit>("g_vkeys")->text(), QString(key));
    QVERIFY(
        scratch_->log().endsWith("  save failed (keys='" + key + "'): " + reason.toUtf8() + "\n"));
    // The window is still usable afterwards.
    add("fine", "stored");
    QCOMPARE(items(list()), QStringList{"stored"});
  }

  // Keyboard first: the Menu key on the focused row, and the focus back in the search keys
  // when the window is activated again or a folder was chosen.
  void keyboardMenuAndFocusReturn() {
    open();
    add("k", "first");
    add("k", "second");
    search("k");
    list()->setFocus();
    list()->clearSelection();
    list()->setCurrentItem(list()->item(1), QItemSelectionModel::NoUpdate);
    QVERIFY(list()->selectedItems().isEmpty());
    QTest::keyClick(list(), Qt::Key_Menu);
    QCOMPARE(hooks_->menus.size(), size_t(1));
    QCOMPARE(selected_text(), QString("second"));

    // A button had the focus when the window was left: back in it, typing goes to Keys.
    c<QPushButton>("g_ttl")->setFocus();
    QEvent deact(QEvent::WindowDeactivate), act(QEvent::WindowActivate);
    QApplication::sendEvent(w_.get(), &deact);
    QApplication::sendEvent(w_.get(), &act);
    QCOMPARE(QApplication::focusWidget(), c<QWidget>("g_keys"));
    // A field being typed in keeps the focus.
    c<QLineEdit>("g_value")->setFocus();
    QApplication::sendEvent(w_.get(), &act);
    QCOMPARE(QApplication::focusWidget(), c<QWidget>("g_value"));
    // After Store... (chosen or cancelled) the focus is in Keys.
    c<QPushButton>("store")->setFocus();
    QTest::keyClick(c<QPushButton>("store"), Qt::Key_Space);
    QCOMPARE(QApplication::focusWidget(), c<QWidget>("g_keys"));
  }

  // Another program holds the index's lock: the window keeps painting, shows a busy cursor
  // and what it waits for, and a command given meanwhile runs afterwards, in order.
  void engineCallsWaitForTheLockWithoutFreezing() {
    open();
    int fd = ::open(scratch_->path("idx/lock").toUtf8().constData(), O_RDWR);
    QVERIFY(fd >= 0);
    QCOMPARE(flock(fd, LOCK_EX), 0);
    bool was_busy = false, busy_cursor = false;
    QString text, status;
    int ticks = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&] { ticks++; });
    tick.start(20);
    QTimer::singleShot(500, [&] {
      was_busy = w_->busy();
      text = w_->busy_text();
      status = c<PathLabel>("g_store")->fullText();
      busy_cursor = QApplication::overrideCursor() &&
                    QApplication::overrideCursor()->shape() == Qt::BusyCursor;
      w_->command(ID_TTL);  // given while the add waits: runs after it
      QCOMPARE(flock(fd, LOCK_UN), 0);
    });
    add("k", "waited for");
    QVERIFY(was_busy);
    QCOMPARE(text, QString("Saving..."));
    QVERIFY(status.startsWith("Saving..."));
    QVERIFY(busy_cursor);
    QVERIFY2(ticks >= 10, "the window's own events went on");
    QCOMPARE(w_->view(), int(VIEW_TIMELINE));
    QCOMPARE(items(list()), QStringList{"waited for"});
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(!w_->busy());
    QVERIFY(c<PathLabel>("g_store")->fullText().endsWith("store: " + scratch_->path("idx")));
    ::close(fd);
  }

  // The table: id, local date and keys beside each value; links drawn as links, documents
  // by name and size; a header click sorts; the count beside the view buttons.
  void tableShowsRecordsAndSorts() {
    open();
    add("t", "plain value");
    add("t", "https://example.org/page");
    c<QLineEdit>("g_vkeys")->setText("t");
    c<QLineEdit>("g_value")->setText("a\nb");
    hooks_->box_answers = {true};
    QTest::mouseClick(c<QPushButton>("add"), Qt::LeftButton);
    search("t");
    QCOMPARE(list()->count(), 3);
    QCOMPARE(list()->columnCount(), 4);
    QCOMPARE(c<QLabel>("g_info")->text(), QString("3 records"));
    auto cell = [&](int row, int col) { return list()->QTableWidget::item(row, col); };
    QCOMPARE(cell(0, OruList::kIdCol)->text(), QString("1"));
    QCOMPARE(cell(0, OruList::kKeysCol)->text(), QString("t"));
    QRegularExpression date("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$");
    QVERIFY2(date.match(cell(0, OruList::kDateCol)->text()).hasMatch(),
             qPrintable(cell(0, OruList::kDateCol)->text()));
    QVERIFY(cell(1, OruList::kValueCol)->font().underline());
    QString doc = cell(2, OruList::kValueCol)->text();
    QVERIFY2(doc.endsWith("  3 bytes") && !doc.startsWith("blobs/"), qPrintable(doc));
    // Sorting by id: ascending, then descending.
    int id_x = list()->horizontalHeader()->sectionViewportPosition(OruList::kIdCol) + 3;
    QTest::mouseClick(list()->horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(id_x, 5));
    QCOMPARE(cell(0, OruList::kIdCol)->text(), QString("1"));
    QTest::mouseClick(list()->horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(id_x, 5));
    QCOMPARE(cell(0, OruList::kIdCol)->text(), QString("3"));
    // The chosen order holds for the next result too.
    search("t");
    QCOMPARE(cell(0, OruList::kIdCol)->text(), QString("3"));
  }

  // Search as you type in Keys (after a short pause) and in the text search field.
  void searchAsYouTypeAndTextSearch() {
    open();
    add("book", "The Name of the Rose");
    add("book film", "Stalker");
    c<QLineEdit>("g_keys")->clear();
    w_->command(ID_SEARCH);
    c<QLineEdit>("g_keys")->setFocus();
    QTest::keyClicks(c<QLineEdit>("g_keys"), "film");
    QCOMPARE(list()->count(), 0);  // not at once
    QTRY_COMPARE(items(list()), QStringList{"Stalker"});
    QCOMPARE(w_->view(), int(VIEW_SEARCH));
    c<QLineEdit>("g_find")->setFocus();
    QTest::keyClicks(c<QLineEdit>("g_find"), "Rose");
    QTRY_COMPARE(items(list()), QStringList{"The Name of the Rose"});
    QCOMPARE(w_->view(), int(VIEW_FIND));
    QCOMPARE(list()->QTableWidget::item(0, OruList::kKeysCol)->text(), QString("book"));
    // F5 runs the view again: a record added elsewhere shows up.
    QVERIFY(oru_embed_store(w_->index(), "x", "Rosebud") > 0);
    QTest::keyClick(w_.get(), Qt::Key_F5);
    QCOMPARE(list()->count(), 2);
  }

  // The keyboard: Ctrl+F and Ctrl+N move to the fields, Delete and Ctrl+C act on the row,
  // Enter opens a link.
  void keyboardShortcuts() {
    open();
    add("k", "copy me");
    add("k", "https://example.org/k");
    search("k");
    c<QPushButton>("g_ttl")->setFocus();
    QTest::keyClick(w_.get(), Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), c<QWidget>("g_keys"));
    QTest::keyClick(w_.get(), Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), c<QWidget>("g_vkeys"));
    list()->setFocus();
    list()->setCurrentRow(0);
    QTest::keyClick(list(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString("copy me"));
    list()->setCurrentRow(1);
    QTest::keyClick(list(), Qt::Key_Return);
    QCOMPARE(hooks_->urls, QStringList{"https://example.org/k"});
    list()->setCurrentRow(0);
    hooks_->box_answers = {true};
    QTest::keyClick(list(), Qt::Key_Delete);
    QCOMPARE(hooks_->box_texts(), QStringList{"Delete this record?"});
    QCOMPARE(items(list()), QStringList{"https://example.org/k"});
  }

  // Every label and button of the window has an access key: Alt and the letter moves to the
  // field the label names, or presses the button.
  void accessKeysOnEveryLabel() {
    open();
    add("k", "v");
    QVERIFY(QTest::qWaitForWindowActive(w_.get()));
    struct Key {
      Qt::Key key;
      const char *focused;
    } keys[] = {{Qt::Key_K, "g_keys"},
                {Qt::Key_F, "g_find"},
                {Qt::Key_E, "g_vkeys"},
                {Qt::Key_V, "g_value"},
                {Qt::Key_B, "g_tagbar"}};
    for (const Key &k : keys) {
      c<QPushButton>("store")->setFocus();
      QTest::keyClick(w_.get(), k.key, Qt::AltModifier);
      QCOMPARE(QApplication::focusWidget()->objectName(), QString(k.focused));
    }
    // A button's access key presses it (after the moment a press is shown).
    QTest::keyClick(w_.get(), Qt::Key_T, Qt::AltModifier);
    QTRY_COMPARE(w_->view(), int(VIEW_TIMELINE));
    QTest::keyClick(w_.get(), Qt::Key_G, Qt::AltModifier);
    QTRY_COMPARE(w_->view(), int(VIEW_TAGS));
    c<QLineEdit>("g_keys")->setText("k");
    QTest::keyClick(w_.get(), Qt::Key_H, Qt::AltModifier);
    QTRY_COMPARE(w_->view(), int(VIEW_SEARCH));
    QCOMPARE(items(list()), QStringList{"v"});
    // Letters are not used twice among the window's labels and buttons.
    QSet<QChar> seen;
    for (const Ctl &k : kControls) {
      QString text = c<QWidget>(k.name)->property("text").toString();
      if (!k.text || qobject_cast<QLineEdit *>(c<QWidget>(k.name))) continue;
      int amp = text.indexOf('&');
      QVERIFY2(amp >= 0 && amp + 1 < text.size(), k.name);
      QChar letter = text[amp + 1].toLower();
      QVERIFY2(!seen.contains(letter), k.name);
      seen << letter;
    }
  }

  // The sidebar lists every tag with its count; selecting tags lists the records under all
  // of them, and the counts follow what changes.
  void tagSidebarListsTheRecordsOfTheSelectedTags() {
    open();
    add("book reading", "A");
    add("book wishlist", "B");
    add("reading", "C");
    auto *bar = c<QTreeWidget>("g_tagbar");
    auto rows = [bar] {
      QStringList t;
      for (int i = 0; i < bar->topLevelItemCount(); ++i)
        t << bar->topLevelItem(i)->text(0) + " " + bar->topLevelItem(i)->text(1);
      return t;
    };
    QCOMPARE(rows(), (QStringList{"book 2", "reading 2", "wishlist 1"}));
    c<QCheckBox>("g_or")->setChecked(true);
    bar->setFocus();
    QTest::keyClick(bar, Qt::Key_Space);
    QCOMPARE(c<QLineEdit>("g_keys")->text(), QString("book"));
    QCOMPARE(items(list()), (QStringList{"A", "B"}));
    // A second tag: the records under both (all, whatever the check box said).
    QTest::keyClick(bar, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(c<QLineEdit>("g_keys")->text(), QString("book reading"));
    QVERIFY(!c<QCheckBox>("g_or")->isChecked());
    QCOMPARE(items(list()), QStringList{"A"});
    // A new record under one of them: the count changes, the selection stays.
    add("book", "D");
    QCOMPARE(rows(), (QStringList{"book 3", "reading 2", "wishlist 1"}));
    QCOMPARE(bar->selectedItems().size(), 2);
    // Typing keys by hand leaves the sidebar.
    c<QLineEdit>("g_keys")->setFocus();
    QTest::keyClicks(c<QLineEdit>("g_keys"), " x");
    QVERIFY(bar->selectedItems().isEmpty());
  }

  // The record pane: the selected record's keys, value, further values and history, each
  // edited in place from the keyboard.
  void recordPaneShowsAndEditsTheSelectedRecord() {
    open();
    add("alpha beta", "first value");
    search("alpha");
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_Home);
    auto *keys = c<QListWidget>("g_pkeys");
    auto key_texts = [keys] {
      QStringList t;
      for (int i = 0; i < keys->count(); ++i) t << keys->item(i)->text();
      t.sort();
      return t;
    };
    auto history = [this] {
      QStringList t;
      auto *h = c<QListWidget>("g_phist");
      for (int i = 0; i < h->count(); ++i) t << h->item(i)->text().section("  ", 1);
      return t;
    };
    QCOMPARE(c<QLabel>("g_ptitle")->text(), QString("Record 1"));
    QCOMPARE(key_texts(), (QStringList{"alpha", "beta"}));
    QCOMPARE(c<QLineEdit>("g_pvalue")->text(), QString("first value"));
    QCOMPARE(history(), QStringList{"stored: first value"});

    // A key typed and Enter; a key chosen and Delete.
    c<QLineEdit>("g_pnewkey")->setFocus();
    QTest::keyClicks(c<QLineEdit>("g_pnewkey"), "gamma");
    QTest::keyClick(c<QLineEdit>("g_pnewkey"), Qt::Key_Return);
    QCOMPARE(key_texts(), (QStringList{"alpha", "beta", "gamma"}));
    QVERIFY(c<QLineEdit>("g_pnewkey")->text().isEmpty());
    keys->setFocus();
    keys->setCurrentItem(keys->findItems("beta", Qt::MatchExactly).first());
    QTest::keyClick(keys, Qt::Key_Delete);
    QCOMPARE(key_texts(), (QStringList{"alpha", "gamma"}));
    // Two keys at once are refused with a word.
    QTest::keyClicks(c<QLineEdit>("g_pnewkey"), "two keys");
    c<QLineEdit>("g_pnewkey")->setFocus();
    QTest::keyClick(c<QLineEdit>("g_pnewkey"), Qt::Key_Return);
    QVERIFY(hooks_->box_texts().last().startsWith("A key is one word"));
    c<QLineEdit>("g_pnewkey")->clear();

    // The value changed in place.
    auto *value = c<QLineEdit>("g_pvalue");
    value->setFocus();
    value->selectAll();
    QTest::keyClicks(value, "second value");
    QVERIFY(c<QPushButton>("g_pvaluebtn")->isEnabled());
    QTest::keyClick(value, Qt::Key_Return);
    QCOMPARE(items(list()), QStringList{"second value"});
    QCOMPARE(c<QLabel>("g_ptitle")->text(), QString("Record 1"));
    // A further value.
    c<QLineEdit>("g_pnewvalue")->setFocus();
    QTest::keyClicks(c<QLineEdit>("g_pnewvalue"), "one more");
    QTest::keyClick(c<QLineEdit>("g_pnewvalue"), Qt::Key_Return);
    QCOMPARE(c<QListWidget>("g_pvalues")->count(), 1);
    QCOMPARE(c<QListWidget>("g_pvalues")->item(0)->text(), QString("one more"));
    // The list shows each value of the record as a row of its own.
    QCOMPARE(items(list()), (QStringList{"second value", "one more"}));
    // Newest first.
    QStringList h = history();
    QVERIFY2(h.contains("value changed to: second value"), qPrintable(h.join(";")));
    QVERIFY(h.contains("key added: gamma"));
    QVERIFY(h.contains("key removed: beta"));
    QCOMPARE(h.last(), QString("stored"));

    // Deleted, the pane empties.
    hooks_->box_answers = {true};
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_Delete);
    QCOMPARE(c<QLabel>("g_ptitle")->text(), QString("No record selected."));
    QVERIFY(!c<QLineEdit>("g_pvalue")->isEnabled());
  }

  // An encrypted value shows as such and changes only after its passphrase.
  void recordPaneChangesASecretAfterItsPassphrase() {
    open();
    add("bank", "old pin", "pass words");
    search("bank");
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_Home);
    auto *value = c<QLineEdit>("g_pvalue");
    QCOMPARE(value->text(), QString("encrypted"));
    QVERIFY(value->isReadOnly());
    auto *change = c<QPushButton>("g_pvaluebtn");
    QCOMPARE(change->text(), QString("&Change..."));
    hooks_->prompts.clear();
    hooks_->input_answers = {"not them"};
    change->setFocus();
    QTest::keyClick(change, Qt::Key_Space);
    QCOMPARE(hooks_->box_texts().last(),
             QString("Could not decrypt (wrong passphrase, or the value was altered)."));
    QCOMPARE(hooks_->prompts.size(), size_t(1));
    hooks_->input_answers = {"pass words", "new pin", "new pin"};
    QTest::keyClick(change, Qt::Key_Space);
    QCOMPARE(hooks_->prompts.size(), size_t(4));
    QVERIFY(hooks_->prompts[2].masked && hooks_->prompts[3].masked);
    // The list and the history never show the secret's text.
    QCOMPARE(items(list()), QStringList{"encrypted"});
    auto *hist = c<QListWidget>("g_phist");
    for (int i = 0; i < hist->count(); ++i) QVERIFY(!hist->item(i)->text().contains("oruc:"));
    QVERIFY2(hist->item(0)->text().endsWith("value changed to: encrypted"),
             qPrintable(hist->item(0)->text() + ";" + hist->item(hist->count() - 1)->text()));
    hooks_->input_answers = {"pass words"};
    hooks_->menu_answers = {ID_REVEAL};
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_Menu);
    QCOMPARE(hooks_->secrets, std::vector<std::string>{"new pin"});
  }

  // A new secret's passphrase is typed twice; Delete names the record and Ctrl+Z brings it
  // back until the window closes.
  void secondPassphraseAndUndelete() {
    open();
    c<QCheckBox>("g_enc")->setChecked(true);
    c<QLineEdit>("g_pp")->setText("one");
    c<QLineEdit>("g_value")->setText("secret");
    hooks_->input_answers = {"other"};
    QTest::mouseClick(c<QPushButton>("add"), Qt::LeftButton);
    QCOMPARE(hooks_->box_texts(),
             QStringList{"The two passphrases differ. Nothing was stored; type the passphrase "
                         "again."});
    QTest::mouseClick(c<QPushButton>("g_ttl"), Qt::LeftButton);
    QCOMPARE(list()->count(), 0);
    c<QCheckBox>("g_enc")->setChecked(false);
    c<QLineEdit>("g_value")->clear();

    add("k", "to delete");
    add("k", "stays");
    search("k");
    list()->setCurrentRow(0);
    hooks_->box_answers = {true};
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_Delete);
    QCOMPARE(items(list()), QStringList{"stays"});
    QVERIFY2(c<PathLabel>("g_store")->fullText().startsWith(
                 "Deleted record 1 (to delete). Ctrl+Z brings it back."),
             qPrintable(c<PathLabel>("g_store")->fullText()));
    QTest::keyClick(list(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(items(list()), (QStringList{"to delete", "stays"}));
    QCOMPARE(list()->QTableWidget::item(0, OruList::kIdCol)->text(), QString("1"));
  }

  // Sync with a folder the devices share: what changed is reported, the folder remembered,
  // and a folder emptied since the last pass asks before going on.
  void syncWithFolderReportsAndRemembers() {
    open();
    QString shared = scratch_->path("shared");
    QDir().mkpath(shared);
    // Another device leaves its bundle there first.
    QDir().mkpath(scratch_->path("other"));
    IndexHandle *other = oru_embed_open(scratch_->path("other").toUtf8().constData());
    QVERIFY(other);
    QVERIFY(oru_embed_store(other, "from", "made on the other device") > 0);
    QVERIFY(oru_embed_sync_folder(other, shared.toUtf8().constData()) >= 0);
    oru_embed_close(other);

    // A folder chosen for the first time offers a seal; No keeps it plain.
    hooks_->folders = {shared};
    hooks_->box_answers = {false};
    hooks_->menu_answers = {ID_SYNC_FOLDER};
    QTest::mouseClick(c<QPushButton>("g_sync"), Qt::LeftButton);
    QCOMPARE(hooks_->boxes.size(), size_t(2));
    QVERIFY(hooks_->boxes[0].text.startsWith("Seal this folder?"));
    QVERIFY(hooks_->boxes[0].yes_no);
    QVERIFY(hooks_->prompts.empty());
    QVERIFY2(hooks_->boxes[1].text.startsWith("Synced with " + shared + "."),
             qPrintable(hooks_->boxes[1].text));
    QCOMPARE(hooks_->boxes[1].icon, QMessageBox::Information);
    hooks_->boxes.erase(hooks_->boxes.begin());
    search("from");
    QCOMPARE(items(list()), QStringList{"made on the other device"});
    QCOMPARE(QSettings().value("sync/folder").toString(), shared);

    // The folder is emptied: the window asks, and No leaves everything as it was.
    for (const QString &f : QDir(shared).entryList(QDir::Files)) QFile::remove(shared + "/" + f);
    hooks_->boxes.clear();
    hooks_->folders = {shared};
    hooks_->box_answers = {false};
    hooks_->menu_answers = {ID_SYNC_FOLDER};
    QTest::mouseClick(c<QPushButton>("g_sync"), Qt::LeftButton);
    QCOMPARE(hooks_->boxes.size(), size_t(1));
    QVERIFY(hooks_->boxes[0].text.startsWith("The folder held other devices' bundles before"));
    QVERIFY(hooks_->boxes[0].yes_no);
    QVERIFY(QDir(shared).entryList(QDir::Files).isEmpty());
    // Yes syncs anyway: this device's bundle is written again.
    hooks_->boxes.clear();
    hooks_->folders = {shared};
    hooks_->box_answers = {true, true};
    hooks_->menu_answers = {ID_SYNC_FOLDER};
    QTest::mouseClick(c<QPushButton>("g_sync"), Qt::LeftButton);
    QCOMPARE(hooks_->boxes.size(), size_t(2));
    QVERIFY(hooks_->boxes[1].text.startsWith("Synced with "));
    QVERIFY(!QDir(shared).entryList(QDir::Files).isEmpty());
  }

  // A sealed folder: joining asks for its passphrase once (again after a wrong one), later
  // passes ask nothing, and neither the records nor the passphrase reach the folder or the
  // index in the clear.
  void sealedFolderIsJoinedWithItsPassphraseOnce() {
    open();
    QString shared = scratch_->path("shared");
    QDir().mkpath(shared);
    QDir().mkpath(scratch_->path("other"));
    IndexHandle *other = oru_embed_open(scratch_->path("other").toUtf8().constData());
    QVERIFY(other);
    QVERIFY(oru_embed_store(other, "from", "canary made on the other device") > 0);
    QCOMPARE(oru_embed_sync_folder_seal(other, shared.toUtf8().constData(), 1, "folder words"), 0);
    QVERIFY(oru_embed_sync_folder(other, shared.toUtf8().constData()) >= 0);

    hooks_->folders = {shared};
    hooks_->input_answers = {"not it", "folder words"};
    c<QPushButton>("g_sync")->setFocus();
    hooks_->menu_answers = {ID_SYNC_FOLDER};
    QTest::keyClick(c<QPushButton>("g_sync"), Qt::Key_Space);
    QCOMPARE(hooks_->prompts.size(), size_t(2));
    for (const Hooks::Prompt &p : hooks_->prompts) {
      QCOMPARE(QString::fromStdString(p.caption), QString("Sealed folder"));
      QVERIFY(p.masked);
      QVERIFY(QString::fromStdString(p.prompt).startsWith("This folder is sealed."));
    }
    QCOMPARE(hooks_->boxes.size(), size_t(2));
    QVERIFY(hooks_->boxes[0].text.startsWith("That passphrase does not open"));
    QVERIFY2(hooks_->boxes[1].text.startsWith("Synced with "), qPrintable(hooks_->boxes[1].text));
    QCOMPARE(oru_embed_folder_sealed(w_->index(), shared.toUtf8().constData()), 1);
    search("from");
    QCOMPARE(items(list()), QStringList{"canary made on the other device"});

    // The next pass needs no passphrase.
    add("mine", "canary written in the window");
    hooks_->boxes.clear();
    hooks_->prompts.clear();
    hooks_->folders = {shared};
    hooks_->menu_answers = {ID_SYNC_FOLDER};
    QTest::keyClick(c<QPushButton>("g_sync"), Qt::Key_Space);
    QVERIFY(hooks_->prompts.empty());
    QCOMPARE(hooks_->boxes.size(), size_t(1));
    QVERIFY(hooks_->boxes[0].text.startsWith("Synced with "));
    QVERIFY(oru_embed_sync_folder(other, shared.toUtf8().constData()) >= 0);
    char *mine = oru_embed_recall(other, "mine", 0);
    QVERIFY(mine && QByteArray(mine).contains("canary written in the window"));
    oru_embed_free(mine);
    oru_embed_close(other);

    QDirIterator files(scratch_->path(""), QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
      QString f = files.next();
      QFile in(f);
      QVERIFY(in.open(QIODevice::ReadOnly));
      QByteArray bytes = in.readAll();
      QVERIFY2(!bytes.contains("folder words"), qPrintable(f));
      if (f.startsWith(shared)) QVERIFY2(!bytes.contains("canary"), qPrintable(f));
    }
  }

  // A new seal asks for the passphrase twice; two that differ seal nothing.
  void newSealAsksTwice() {
    open();
    add("k", "sealed away");
    QString shared = scratch_->path("fresh");
    QDir().mkpath(shared);
    hooks_->folders = {shared};
    hooks_->box_answers = {true};
    hooks_->input_answers = {"one passphrase", "another one"};
    hooks_->menu_answers = {ID_SYNC_FOLDER};
    QTest::keyClick(c<QPushButton>("g_sync"), Qt::Key_Space);
    QCOMPARE(hooks_->prompts.size(), size_t(2));
    QVERIFY(QString::fromStdString(hooks_->prompts[0].prompt).startsWith("A passphrase for"));
    QCOMPARE(QString::fromStdString(hooks_->prompts[1].prompt),
             QString("Type the folder's passphrase again:"));
    QCOMPARE(hooks_->box_texts().last(), QString("The two passphrases differ. The folder was not "
                                                 "sealed."));
    QVERIFY(QDir(shared).entryList(QDir::Files).isEmpty());
    QCOMPARE(oru_embed_folder_sealed(w_->index(), shared.toUtf8().constData()), 0);

    hooks_->boxes.clear();
    hooks_->prompts.clear();
    hooks_->folders = {shared};
    hooks_->box_answers = {true, true};
    hooks_->input_answers = {"same words", "same words"};
    hooks_->menu_answers = {ID_SYNC_FOLDER};
    QTest::keyClick(c<QPushButton>("g_sync"), Qt::Key_Space);
    QCOMPARE(hooks_->prompts.size(), size_t(2));
    QCOMPARE(hooks_->boxes.size(), size_t(2));
    QVERIFY(hooks_->boxes[1].text.contains("The folder is sealed."));
    QCOMPARE(oru_embed_folder_sealed(w_->index(), shared.toUtf8().constData()), 1);
    // Another device joins with the same words and gets the record.
    QDir().mkpath(scratch_->path("other"));
    IndexHandle *other = oru_embed_open(scratch_->path("other").toUtf8().constData());
    QCOMPARE(oru_embed_sync_folder_seal(other, shared.toUtf8().constData(), 1, "wrong words"),
             int(ORU_EMBED_SEAL_WRONG_PASSPHRASE));
    QCOMPARE(oru_embed_sync_folder_seal(other, shared.toUtf8().constData(), 1, "same words"), 0);
    QVERIFY(oru_embed_sync_folder(other, shared.toUtf8().constData()) >= 0);
    char *got = oru_embed_recall(other, "k", 0);
    QVERIFY(got && QByteArray(got).contains("sealed away"));
    oru_embed_free(got);
    oru_embed_close(other);
  }

  // The mass-delete brake asks in the window: No keeps the records, Yes deletes them.
  void massDeleteFromAFolderAsksFirst() {
    open();
    QString shared = scratch_->path("shared");
    QDir().mkpath(shared);
    for (int i = 0; i < 30; ++i)
      QVERIFY(oru_embed_store(w_->index(), "many", ("record " + std::to_string(i)).c_str()) > 0);
    hooks_->folders = {shared};
    hooks_->box_answers = {false, true};
    hooks_->menu_answers = {ID_SYNC_FOLDER};
    QTest::keyClick(c<QPushButton>("g_sync"), Qt::Key_Space);
    QDir().mkpath(scratch_->path("other"));
    IndexHandle *other = oru_embed_open(scratch_->path("other").toUtf8().constData());
    QVERIFY(oru_embed_sync_folder(other, shared.toUtf8().constData()) >= 0);
    QCOMPARE(oru_embed_count(other), 30L);
    for (long id = 1; id <= 30; ++id) QCOMPARE(oru_embed_del(other, id), 0);
    QVERIFY(oru_embed_sync_folder(other, shared.toUtf8().constData()) >= 0);
    oru_embed_close(other);

    for (bool yes : {false, true}) {
      hooks_->boxes.clear();
      hooks_->folders = {shared};
      hooks_->box_answers = {yes, true};
      hooks_->menu_answers = {ID_SYNC_FOLDER};
      QTest::keyClick(c<QPushButton>("g_sync"), Qt::Key_Space);
      QCOMPARE(hooks_->boxes.size(), size_t(2));
      QVERIFY2(hooks_->boxes[0].text.startsWith("This sync would delete 30 of the 30 records"),
               qPrintable(hooks_->boxes[0].text));
      QVERIFY(hooks_->boxes[0].yes_no);
      QVERIFY(hooks_->boxes[1].text.startsWith("Synced with "));
      QVERIFY(!hooks_->boxes[1].text.contains("--force"));
      QCOMPARE(oru_embed_count(w_->index()), yes ? 0L : 30L);
      if (!yes) QVERIFY(hooks_->boxes[1].text.contains("The 30 deletes were not applied."));
    }
  }

  // A pasted text with line breaks is not silently turned into a document.
  void multiLineValueAsksBeforeBecomingADocument() {
    open();
    c<QLineEdit>("g_vkeys")->setText("note");
    c<QLineEdit>("g_value")->setText("line one\nline two\nline three");
    hooks_->box_answers = {false};
    QTest::mouseClick(c<QPushButton>("add"), Qt::LeftButton);
    QCOMPARE(hooks_->boxes.size(), size_t(1));
    QVERIFY(hooks_->boxes[0].text.startsWith("The value has 3 lines. Store it as a document?"));
    QVERIFY(hooks_->boxes[0].yes_no);
    QCOMPARE(c<QLineEdit>("g_value")->text(), QString("line one\nline two\nline three"));
    QTest::mouseClick(c<QPushButton>("g_ttl"), Qt::LeftButton);
    QCOMPARE(list()->count(), 0);
    // Yes stores it as a document on purpose.
    hooks_->box_answers = {true};
    QTest::mouseClick(c<QPushButton>("add"), Qt::LeftButton);
    QCOMPARE(list()->count(), 1);
    QVERIFY(list()->item(0)->data(kRawRole).toByteArray().startsWith("blobs/"));
    // Encrypted, a value must be one line.
    hooks_->boxes.clear();
    add("s", "two\nlines", "pass");
    QCOMPARE(hooks_->boxes.size(), size_t(1));
    QVERIFY(hooks_->boxes[0].text.startsWith("An encrypted value must be one line."));
    QCOMPARE(list()->count(), 1);
  }

  void keysOfOnlySpacesAreRefused() {
    open();
    add("   ", "value");
    QCOMPARE(hooks_->box_texts(),
             QStringList{"The keys are only spaces. Type at least one key, or leave Keys empty "
                         "to store the value without keys."});
    QCOMPARE(c<QLineEdit>("g_value")->text(), QString("value"));
    QTest::mouseClick(c<QPushButton>("g_ttl"), Qt::LeftButton);
    QCOMPARE(list()->count(), 0);
    QVERIFY(scratch_->log().endsWith("  add: keys are only spaces\n"));
    // Empty keys still store a record without keys, as before.
    hooks_->boxes.clear();
    add("", "value");
    QVERIFY(hooks_->boxes.empty());
    QCOMPARE(items(list()), QStringList{"value"});
  }

  void linkThatCannotOpenSaysSo() {
    open();
    add("l", "https://example.org/x");
    search("l");
    hooks_->url_opens = false;
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, item_point(0));
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, item_point(0));
    QCOMPARE(hooks_->urls, QStringList{"https://example.org/x"});
    QCOMPARE(hooks_->box_texts(),
             QStringList{"Could not open the link: no program to open it was found.\n\n"
                         "https://example.org/x"});
    QVERIFY(scratch_->log().endsWith("  open link failed (url='https://example.org/x')\n"));
  }

  // Documents: Open hands a copy to the system, Save as writes one; an encrypted document is
  // saved decrypted after its passphrase, and never offers Reveal.
  void documentsOpenAndSaveEncryptedOnesSaveDecrypted() {
    open();
    c<QLineEdit>("g_vkeys")->setText("doc");
    c<QLineEdit>("g_value")->setText("first line\nsecond line");
    QTest::mouseClick(c<QPushButton>("add"), Qt::LeftButton);
    QDir().mkpath(scratch_->path("idx/blobs"));
    const char plain[] = "the secret document\n";
    QCOMPARE(secret_encrypt_to_file(plain, sizeof plain - 1, "pw", 2,
                                    scratch_->path("idx/blobs/vault.bin").toUtf8().constData()),
             0);
    QVERIFY(oru_embed_store(w_->index(), "doc", "oruc:@blobs/vault.bin") > 0);
    search("doc");
    QCOMPARE(list()->count(), 2);
    int enc_row = list()->item(0)->data(kRawRole).toByteArray().startsWith("oruc:@") ? 0 : 1;
    int doc_row = 1 - enc_row;

    list()->setCurrentRow(doc_row);
    hooks_->menu_answers = {ID_OPEN_DOC};
    context_menu(item_point(doc_row));
    QCOMPARE(hooks_->menus.back().size(), size_t(4));
    QCOMPARE(hooks_->menus.back()[0].text, QString("Open"));
    QCOMPARE(hooks_->menus.back()[1].text, QString("Save as..."));
    QCOMPARE(hooks_->urls.size(), qsizetype(1));
    QUrl opened(hooks_->urls[0]);
    QVERIFY(opened.isLocalFile());
    QFile copy(opened.toLocalFile());
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("first line\nsecond line"));

    hooks_->menu_answers = {ID_SAVE_DOC};
    hooks_->save_paths = {scratch_->path("saved.txt")};
    context_menu(item_point(doc_row));
    QFile saved(scratch_->path("saved.txt"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("first line\nsecond line"));

    list()->setCurrentRow(enc_row);
    hooks_->menu_answers = {ID_SAVE_DOC, ID_SAVE_DOC};
    hooks_->input_answers = {"wrong", "pw"};
    hooks_->save_paths = {scratch_->path("bad.txt"), scratch_->path("plain.txt")};
    context_menu(item_point(enc_row));
    context_menu(item_point(enc_row));
    const auto &menu = hooks_->menus.back();
    QCOMPARE(menu.size(), size_t(3));
    QCOMPARE(menu[0].text, QString("Save decrypted copy as..."));
    for (const MenuEntry &e : menu) QVERIFY(e.text != "Reveal");
    QCOMPARE(hooks_->save_suggested.last(), QString("vault.bin"));
    QVERIFY(hooks_->prompts.back().masked);
    QCOMPARE(hooks_->box_texts().last(),
             QString("Could not decrypt the document (wrong passphrase, or the file was "
                     "altered)."));
    QVERIFY(!QFile::exists(scratch_->path("bad.txt")));
    QFile dec(scratch_->path("plain.txt"));
    QVERIFY(dec.open(QIODevice::ReadOnly));
    QCOMPARE(dec.readAll(), QByteArray(plain));
    // Reveal asked for from elsewhere on an encrypted document saves it too.
    hooks_->input_answers = {nullptr};
    w_->command(ID_REVEAL);
    QCOMPARE(hooks_->prompts.back().caption, std::string("Save decrypted copy"));
    QVERIFY(!scratch_->log().contains("the secret document"));
  }

  // The engine's own reason reaches the box and the log, whatever the failure.
  void failuresNameTheEngineReason() {
    // The store became a folder after the window opened it: the record cannot be written.
    open();
    QVERIFY(w_->index());
    QDir().mkpath(scratch_->path("idx/store"));
    add("k", "value");
    QCOMPARE(hooks_->boxes.size(), size_t(1));
    QVERIFY2(hooks_->boxes[0].text.endsWith("\n\nThe index said: cannot read '" +
                                            scratch_->path("idx/store") + "': Is a directory"),
             qPrintable(hooks_->boxes[0].text));
    QVERIFY(scratch_->log().contains("save failed (keys='k'): cannot read '"));
    w_.reset();

    // A store that cannot be read: the index does not open, and the window says why.
    hooks_->boxes.clear();
    open();
    QVERIFY(!w_->index());
    QCOMPARE(hooks_->boxes.size(), size_t(1));
    QVERIFY2(hooks_->boxes[0].text.startsWith(
                 "Could not open the ORU index.\n\nThe index said: cannot read '" +
                 scratch_->path("idx/store") + "': Is a directory"),
             qPrintable(hooks_->boxes[0].text));
    w_.reset();

    // An index of a newer format: the window says which, and so does the log.
    hooks_->boxes.clear();
    QDir().mkpath(scratch_->path("newer"));
    {
      IndexHandle *h = oru_embed_open(scratch_->path("newer").toUtf8().constData());
      QVERIFY(h);
      oru_embed_close(h);
      QFile v(scratch_->path("newer/version"));
      QVERIFY(v.open(QIODevice::WriteOnly | QIODevice::Truncate));
      v.write("99\n");
    }
    open("newer");
    QVERIFY(!w_->index());
    QCOMPARE(hooks_->boxes.size(), size_t(1));
    QVERIFY(hooks_->boxes[0].text.startsWith(
        "Could not open the ORU index.\n\nThe index said: this index was written by a newer oru "
        "(format v99; this one speaks v4). Your data is fine"));
    QVERIFY(scratch_->log().contains("could not open the index (dir='" +
                                     scratch_->path("newer").toUtf8() +
                                     "'): this index was written by a newer oru"));
  }
};

QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
