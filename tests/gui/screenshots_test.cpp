// Renders the window offscreen with records, tags and the timeline, two message boxes and
// the input box, so a person can look at them. With ORU_SCREENSHOT_DIR set the pictures are
// kept there (see scripts/screenshots); otherwise this only checks that every view renders.
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTreeWidget>
#include <QtTest>

#include "gui_support.h"
#include "inputbox.h"
#include "mainwindow.h"
#include "seam.h"
#include "secretbox.h"
#include "syncdialog.h"
#include "theme.h"

class Screenshots : public QObject {
  Q_OBJECT
 private:
  QString out_;
  int dpi_ = 96;
  QString scheme_ = "light";
  // Each picture in the light and in the dark scheme.
  void schemes() {
    QTest::addColumn<QString>("scheme");
    QTest::newRow("light") << "light";
    QTest::newRow("dark") << "dark";
  }
  void use_scheme() {
    QFETCH(QString, scheme);
    scheme_ = scheme;
    apply_scheme(scheme == "dark" ? Scheme::Dark : Scheme::Light);
  }

  void save(QWidget *w, const QString &name) {
    QImage img = w->grab().toImage();
    QVERIFY(!img.isNull());
    QVERIFY(img.width() >= w->width() && img.height() >= w->height());
    // Something besides the background was painted.
    QRgb bg = img.pixel(0, 0);
    bool painted = false;
    for (int y = 0; y < img.height() && !painted; y += 3)
      for (int x = 0; x < img.width() && !painted; x += 3) painted = img.pixel(x, y) != bg;
    QVERIFY(painted);
    if (!out_.isEmpty())
      QVERIFY(img.save(QString("%1/%2-%3-%4dpi.png").arg(out_, name, scheme_).arg(dpi_)));
  }

  // The widget's outermost rows and columns are drawn in one colour that is not the
  // colour just inside: a frame line on each of the four sides.
  void frame_on_all_sides(QWidget *w) {
    // Grabbed with its window, as a person sees it: a grab of the widget alone draws lines
    // that the window's picture lacks.
    QWidget *top = w->window();
    QRect r(w->mapTo(top, QPoint(0, 0)), w->size());
    QImage img = top->grab(r).toImage();
    const int W = img.width(), H = img.height();
    QRgb inside = img.pixel(W / 2, H - 1 - qMax(3, H / 50));
    QRgb around = top->palette().color(QPalette::Window).rgb();
    auto line = [&](int x, int y) {
      QRgb p = img.pixel(x, y);
      return p != inside && p != around;
    };
    for (int x = W / 4; x < W * 3 / 4; x += 7) {
      QVERIFY2(line(x, 0), "top");
      QVERIFY2(line(x, H - 1), "bottom");
    }
    for (int y = H / 4; y < H * 3 / 4; y += 7) {
      QVERIFY2(line(0, y), "left");
      QVERIFY2(line(W - 1, y), "right");
    }
  }

 private slots:
  void initTestCase() {
    out_ = qEnvironmentVariable("ORU_SCREENSHOT_DIR");
    if (!out_.isEmpty()) QDir().mkpath(out_);
  }

  void views_data() { schemes(); }
  void views() {
    use_scheme();
    Scratch scratch;
    Hooks hooks;
    QString dir =
        scratch.path("indexes/personal/a-rather-long-folder-name-for-the-status-line/notes");
    QDir().mkpath(dir);
    MainWindow w(dir.toUtf8().constData());
    QVERIFY(w.index());
    dpi_ = w.dpi();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    struct Rec {
      const char *keys, *value, *pass;
    } recs[] = {
        {"book reading", "The Name of the Rose, Umberto Eco", nullptr},
        {"book wishlist", "Gödel, Escher, Bach", nullptr},
        {"link reading", "https://example.org/articles/long-read", nullptr},
        {"bank pin", "1234 5678", "correct horse"},
        {"todo home", "Fix the kitchen tap before the weekend", nullptr},
        {"todo work", "Send the quarterly report | draft in shared folder", nullptr},
        {"book", "Pale Fire, Vladimir Nabokov", nullptr},
    };
    for (const Rec &r : recs) {
      w.findChild<QLineEdit *>("g_vkeys")->setText(r.keys);
      w.findChild<QLineEdit *>("g_value")->setText(r.value);
      if (r.pass) {
        w.findChild<QCheckBox *>("g_enc")->setChecked(true);
        w.findChild<QLineEdit *>("g_pp")->setText(r.pass);
        hooks.input_answers.push_back(r.pass);
      }
      w.command(ID_ADD);
    }
    w.findChild<QLineEdit *>("g_keys")->setText("book");
    w.command(ID_SEARCH);
    w.findChild<QLineEdit *>("g_vkeys")->setText("new keys");
    w.findChild<QLineEdit *>("g_value")->setText("a value being typed");
    save(&w, "search");
    frame_on_all_sides(w.findChild<QWidget *>("g_list"));
    w.command(ID_TTL);
    w.findChild<QCheckBox *>("g_enc")->setChecked(true);
    w.findChild<QLineEdit *>("g_pp")->setText("hidden");
    save(&w, "timeline");
    w.command(ID_TTAGS);
    w.findChild<QCheckBox *>("g_enc")->setChecked(false);
    w.findChild<QLineEdit *>("g_pp")->clear();
    save(&w, "tags");
    w.resize(w.width() * 3 / 4, w.height() * 3 / 4);
    QApplication::processEvents();
    save(&w, "small");
  }

  // The record pane beside the list, with further values and a history, and the tag sidebar
  // with two tags selected, in a window wide enough for both.
  void recordAndTags_data() { schemes(); }
  void recordAndTags() {
    use_scheme();
    Scratch scratch;
    Hooks hooks;
    QString dir = scratch.path("notes");
    QDir().mkpath(dir);
    MainWindow w(dir.toUtf8().constData());
    QVERIFY(w.index());
    dpi_ = w.dpi();
    w.resize(w.s(960) / qMax(1.0, w.devicePixelRatioF()),
             w.s(600) / qMax(1.0, w.devicePixelRatioF()));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    IndexHandle *h = w.index();
    const long id = oru_embed_store(h, "book reading", "The Name of the Rose, Umberto Eco");
    QVERIFY(id > 0);
    QVERIFY(oru_embed_store(h, "book wishlist", "Pale Fire, Vladimir Nabokov") > 0);
    QVERIFY(oru_embed_store(h, "reading article", "https://example.org/articles/long-read") > 0);
    QVERIFY(oru_embed_add_value(h, id, "https://example.org/rose") == 0);
    QVERIFY(oru_embed_update(h, id, "favourite -reading") == 0);
    QVERIFY(oru_embed_set_value(h, id, "The Name of the Rose, Umberto Eco",
                                "The Name of the Rose (Umberto Eco, 1980)") == 0);
    w.command(ID_REFRESH);
    auto *bar = w.findChild<QTreeWidget *>("g_tagbar");
    QVERIFY(bar->topLevelItemCount() >= 3);
    bar->topLevelItem(0)->setSelected(true);  // book
    // Each value of a record is a row: the first record twice, the second once.
    QTRY_COMPARE(w.findChild<OruList *>("g_list")->count(), 3);
    auto *list = w.findChild<OruList *>("g_list");
    list->setFocus();
    list->selectRow(0);
    QTRY_VERIFY(w.findChild<QLabel *>("g_ptitle")->text().startsWith("Record"));
    save(&w, "record");
    frame_on_all_sides(list);
    frame_on_all_sides(bar);
    // Two tags: the records under both.
    for (int i = 0; i < bar->topLevelItemCount(); ++i)
      if (bar->topLevelItem(i)->text(0) == "favourite") bar->topLevelItem(i)->setSelected(true);
    QTRY_COMPARE(list->count(), 2);
    save(&w, "tagbar");
  }

  // The box for syncing with another device: its choice, the code this device shows while it
  // waits, the field for another device's code, and the report.
  void syncDevice_data() { schemes(); }
  void syncDevice() {
    use_scheme();
    Scratch scratch;
    Hooks hooks;
    QString dir = scratch.path("notes");
    QDir().mkpath(dir);
    MainWindow w(dir.toUtf8().constData());
    QVERIFY(w.index());
    dpi_ = w.dpi();
    SyncDeviceDialog box(&w, w.desk());
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    save(&box, "sync-choose");
    // A port nobody uses: the serve is stopped before anybody could come.
    SyncDeviceDialog::set_first_port(39000 + QRandomGenerator::global()->bounded(20000));
    box.findChild<QPushButton *>("dev_serve")->click();
    QTRY_VERIFY(box.findChild<QLabel *>("dev_state")->text().startsWith("Waiting"));
    save(&box, "sync-serve");
    box.close();  // Cancel while it waits
    QTRY_VERIFY_WITH_TIMEOUT(
        !box.findChild<QPlainTextEdit *>("dev_report")->toPlainText().isEmpty(), 10000);
    save(&box, "sync-report");
    SyncDeviceDialog::set_first_port(0);
    SyncDeviceDialog pull(&w, w.desk());
    pull.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pull));
    pull.findChild<QPushButton *>("dev_pull")->click();
    QTest::keyClicks(pull.findChild<QLineEdit *>("dev_typed"), "192.168.1.20:8766 3f9c 1a2b");
    save(&pull, "sync-pull");
  }

  // Message boxes as the program shows them: a question with Yes and No, and a revealed
  // plaintext without an icon.
  void messageBoxes_data() { schemes(); }
  void messageBoxes() {
    use_scheme();
    struct Box {
      const char *name, *caption, *text;
      QMessageBox::Icon icon;
      bool yes_no;
    } boxes[] = {
        {"question", "ORU", "Delete this record?", QMessageBox::Question, true},
    };
    for (const Box &b : boxes) {
      QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        save(box, b.name);
        box->buttons().first()->click();
      });
      (void)seam_message(MsgRequest{nullptr, b.caption, b.text, b.icon, b.yes_no});
    }
  }

  void inputBox_data() { schemes(); }
  void inputBox() {
    use_scheme();
    InputBox box(nullptr, "Edit keys", "Keys to change (a KEY adds it, -KEY removes it):", "",
                 false);
    box.field()->setText("reading -wishlist");
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    save(&box, "inputbox");
  }

  // A revealed secret: short, and long enough to wrap.
  void revealed_data() { schemes(); }
  void revealed() {
    use_scheme();
    for (const char *name : {"revealed", "revealed-long"}) {
      QString plain = QString(name) == "revealed"
                          ? QString("1234 5678 <b>not bold</b>")
                          : QString("correct-horse-battery-staple-").repeated(12);
      SecretBox box(nullptr, plain);
      box.show();
      QVERIFY(QTest::qWaitForWindowExposed(&box));
      save(&box, name);
    }
  }
};

QTEST_MAIN(Screenshots)
#include "screenshots_test.moc"
