// The main window.
#include "mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QEventLoop>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QUrl>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "common/errlog.h"
#include "common/texts.h"
#include "errlog.h"
#include "inputbox.h"
#include "secretbox.h"
#include "seam.h"

using namespace gui_text;

namespace {

// Overwrites a field's text so that what the field held is gone from memory as far as we
// can reach it: the field lets go first, then the only remaining copy is zeroed. setText,
// unlike clear, also drops the undo history, which would otherwise bring the text back.
// A one-line frame on all four sides at any resolution. The style's own panel frame loses
// its right and bottom lines when the toolkit scales it by 1.5 (144 dots per inch).
void crisp_frame(QFrame *f) {
  f->setFrameStyle(QFrame::Box | QFrame::Plain);
  int dpi = f->logicalDpiY() > 0 ? f->logicalDpiY() : 96;
  f->setLineWidth(qMax(1, dpi / 96));
  QPalette p = f->palette();
  p.setColor(QPalette::WindowText, p.color(QPalette::Mid));
  f->setPalette(p);
}

QMessageBox::Icon icon_of(desk::Icon i) {
  switch (i) {
    case desk::Icon::Information:
      return QMessageBox::Information;
    case desk::Icon::Warning:
      return QMessageBox::Warning;
    case desk::Icon::Question:
      return QMessageBox::Question;
    default:
      return QMessageBox::NoIcon;
  }
}

void wipe_field(QLineEdit *e) {
  QString text = e->text();
  e->setText(QString());
  text.fill(QChar(0));
}

}  // namespace

// ---- OruList, PathLabel --------------------------------------------------------------------

void OruList::mousePressEvent(QMouseEvent *e) {
  // The context menu decides what a right click selects (only an item under the pointer).
  if (e->button() == Qt::RightButton) {
    e->accept();
    return;
  }
  // A click on empty space keeps the selection, as with the right button.
  if (!itemAt(e->position().toPoint())) {
    setFocus(Qt::MouseFocusReason);
    e->accept();
    return;
  }
  QListWidget::mousePressEvent(e);
}

void OruList::keyPressEvent(QKeyEvent *e) {
  // The Menu key and Shift+F10 open the menu here, accepted, so that the toolkit does not
  // send a second request for the same key.
  if (e->key() == Qt::Key_Menu ||
      (e->key() == Qt::Key_F10 && e->modifiers() == Qt::ShiftModifier)) {
    e->accept();
    emit contextRequested(QPoint(16, 16), true);
    return;
  }
  QListWidget::keyPressEvent(e);
}

void OruList::contextMenuEvent(QContextMenuEvent *e) {
  e->accept();
  emit contextRequested(e->pos(), e->reason() == QContextMenuEvent::Keyboard);
}

void PathLabel::setFullText(const QString &text) {
  full_ = text;
  setToolTip(text);
  elide();
}

void PathLabel::resizeEvent(QResizeEvent *e) {
  QLabel::resizeEvent(e);
  elide();
}

void PathLabel::elide() {
  setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, qMax(0, contentsRect().width())));
}

// ---- MainWindow ----------------------------------------------------------------------------

template <typename W>
W *MainWindow::mk(W *w, const char *name, int id) {
  w->setObjectName(name);
  if (id) w->setProperty("oru_id", id);
  w->setGeometry(0, 0, 0, 0);
  w->setFont(font());
  w->show();
  return w;
}

MainWindow::MainWindow(const char *dir_arg, QWidget *parent) : QWidget(parent), desk_(*this) {
  setObjectName("OruMainWnd");
  setWindowTitle(kWindowTitle);
  QScreen *screen = this->screen();
  qreal dpr = screen ? screen->devicePixelRatio() : 1.0;
  g_dpi = screen ? static_cast<int>(std::lround(screen->logicalDotsPerInchY() * dpr)) : 96;
  if (g_dpi <= 0) g_dpi = 96;

  g_lkeys = mk(new QLabel(kKeysLabel, this), "g_lkeys", 0);
  g_keys = mk(new QLineEdit(this), "g_keys", ID_KEYS);
  g_search = mk(new QPushButton(kSearch, this), "search", ID_SEARCH);
  g_or = mk(new QCheckBox(kMatchAny, this), "g_or", ID_OR);
  g_trec = mk(new QPushButton(kSearch, this), "g_trec", ID_TREC);
  g_ttl = mk(new QPushButton(kTimeline, this), "g_ttl", ID_TTL);
  g_ttags = mk(new QPushButton(kTags, this), "g_ttags", ID_TTAGS);
  g_list = mk(new OruList(this), "g_list", ID_LIST);
  g_lvk = mk(new QLabel(kKeysLabel, this), "g_lvk", 0);
  g_vkeys = mk(new QLineEdit(this), "g_vkeys", ID_VKEYS);
  g_lval = mk(new QLabel(kValueLabel, this), "g_lval", 0);
  g_value = mk(new QLineEdit(this), "g_value", ID_VALUE);
  g_add = mk(new QPushButton(kAdd, this), "add", ID_ADD);
  g_enc = mk(new QCheckBox(kEncrypt, this), "g_enc", ID_ENC);
  g_pp = mk(new QLineEdit(this), "g_pp", ID_PP);
  g_store = mk(new PathLabel(this), "g_store", 0);
  g_storebtn = mk(new QPushButton(kStoreButton, this), "store", ID_STORE);

  g_search->setDefault(true);
  g_pp->setEchoMode(QLineEdit::Password);
  g_list->setSelectionMode(QAbstractItemView::SingleSelection);
  // A vertical scroll bar when needed; long values are cut with an ellipsis rather than
  // scrolled sideways, which would take a row of the list's height.
  g_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  g_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  g_list->setTextElideMode(Qt::ElideRight);
  g_list->setSortingEnabled(false);
  crisp_frame(g_list);
  for (QLabel *l : {g_lkeys, g_lvk, g_lval, static_cast<QLabel *>(g_store)}) {
    l->setFocusPolicy(Qt::NoFocus);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    l->setTextFormat(Qt::PlainText);  // a folder name may look like markup
  }
  QWidget *order[] = {g_keys,  g_search, g_or,  g_trec, g_ttl, g_ttags,   g_list,
                      g_vkeys, g_value,  g_add, g_enc,  g_pp,  g_storebtn};
  for (QWidget *w : order) w->setFocusPolicy(Qt::StrongFocus);
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  setFocusProxy(g_keys);

  connect(g_search, &QPushButton::clicked, this, [this] { command(ID_SEARCH); });
  connect(g_trec, &QPushButton::clicked, this, [this] { command(ID_TREC); });
  connect(g_ttl, &QPushButton::clicked, this, [this] { command(ID_TTL); });
  connect(g_ttags, &QPushButton::clicked, this, [this] { command(ID_TTAGS); });
  connect(g_add, &QPushButton::clicked, this, [this] { command(ID_ADD); });
  connect(g_storebtn, &QPushButton::clicked, this, [this] { command(ID_STORE); });
  connect(g_list, &QListWidget::itemDoubleClicked, this, [this] { command(ID_LIST); });
  connect(g_list, &OruList::contextRequested, this, &MainWindow::list_context);
  // Enter anywhere in the window searches; it never adds.
  for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto *sc = new QShortcut(QKeySequence(key), this);
    sc->setContext(Qt::WindowShortcut);
    connect(sc, &QShortcut::activated, this, [this] { command(ID_SEARCH); });
  }

  resize(static_cast<int>(std::lround(s(640) / dpr)), static_cast<int>(std::lround(s(480) / dpr)));

  desk_.start(dir_arg);
  g_keys->setFocus();
}

MainWindow::~MainWindow() {
  desk_.close();
}

void MainWindow::closeEvent(QCloseEvent *e) {
  desk_.close();
  e->accept();
}

bool MainWindow::event(QEvent *e) {
  bool r = QWidget::event(e);
  // Coming back to the window, typing goes to the search keys, not to whichever button was
  // pressed last; a field the user was typing in keeps the focus.
  if (e->type() == QEvent::WindowActivate) {
    QWidget *f = QApplication::focusWidget();
    if (!f || !qobject_cast<QLineEdit *>(f) || !isAncestorOf(f)) g_keys->setFocus();
  }
  return r;
}

int MainWindow::s(int v) const {
  // MulDiv: rounded to the nearest integer.
  long long p = static_cast<long long>(v) * g_dpi;
  return static_cast<int>(p >= 0 ? (p + 48) / 96 : -((-p + 48) / 96));
}

void MainWindow::set_dpi(int dpi) {
  g_dpi = dpi > 0 ? dpi : 96;
  layout_controls();
}

void MainWindow::resizeEvent(QResizeEvent *e) {
  QWidget::resizeEvent(e);
  layout_controls();
}

void MainWindow::layout_controls() {
  // Lengths are device pixels at the window's resolution; widgets are placed in logical
  // pixels, which differ by the device pixel ratio when the toolkit scales.
  const qreal dpr = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
  const int M = s(8), G = s(6), H = s(26), BW = s(80), CW = s(130), LW = s(40), VW = s(48),
            TW = s(90);
  const int R = static_cast<int>(std::lround(width() * dpr));
  const int B = static_cast<int>(std::lround(height() * dpr));
  const int W = R - 2 * M;
  auto place = [dpr](QWidget *w, int x, int y, int width, int height) {
    int x0 = static_cast<int>(std::lround(x / dpr)), y0 = static_cast<int>(std::lround(y / dpr));
    int x1 = static_cast<int>(std::lround((x + width) / dpr));
    int y1 = static_cast<int>(std::lround((y + height) / dpr));
    w->setGeometry(x0, y0, qMax(0, x1 - x0), qMax(0, y1 - y0));
  };

  const int search_x = R - M - CW - G - BW;
  place(g_lkeys, M, M, LW, H);
  place(g_keys, M + LW + G, M, search_x - G - (M + LW + G), H);
  place(g_search, search_x, M, BW, H);
  place(g_or, R - M - CW, M, CW, H);

  const int row2 = M + H + G;
  place(g_trec, M, row2, TW, H);
  place(g_ttl, M + TW + G, row2, TW, H);
  place(g_ttags, M + 2 * (TW + G), row2, TW, H);

  const int enc_row = B - M - 3 * H - 2 * G;
  const int list_y = 2 * M + 2 * H + G;
  place(g_list, M, list_y, W, enc_row - M - list_y);

  place(g_enc, M, enc_row, CW, H);
  place(g_pp, M + CW + G, enc_row, W - CW - G, H);

  const int add_row = B - M - 2 * H - G;
  const int A = qMax(W - LW - VW - BW - 5 * G, s(120));
  const int K = 2 * A / 5;
  place(g_lvk, M, add_row, LW, H);
  place(g_vkeys, M + LW + G, add_row, K, H);
  place(g_lval, M + LW + G + K + G, add_row, VW, H);
  place(g_value, M + LW + K + VW + 3 * G, add_row, A - K, H);
  place(g_add, R - M - BW, add_row, BW, H);

  const int status_row = B - M - H;
  place(g_store, M, status_row, W - BW - G, H);
  place(g_storebtn, R - M - BW, status_row, BW, H);
}

void MainWindow::command(int id) {
  // One engine call at a time, in order: a command that arrives while one runs (a click
  // handled while the window waits) runs after it.
  if (busy_) {
    pending_.push_back(id);
    return;
  }
  desk_.command(id);
  while (!pending_.empty() && !busy_) {
    int next = pending_.front();
    pending_.erase(pending_.begin());
    desk_.command(next);
  }
}

void MainWindow::run(const std::function<void()> &job, const char *status) {
  // The call runs on a thread of its own while this one keeps painting (user input waits in
  // the queue, so calls stay one at a time and in order). Another program holding the
  // index's lock then shows as a busy cursor and a status text, not as a frozen window.
  busy_ = true;
  QEventLoop loop;
  QThread *worker = QThread::create(job);
  connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
  bool shown = false;
  QTimer later;
  later.setSingleShot(true);
  connect(&later, &QTimer::timeout, this, [&] {
    shown = true;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    busy_text_ = QString::fromUtf8(status);
    g_store->setFullText(QString::fromUtf8(status) + "  " + status_line_);
  });
  later.start(kBusyDelayMs);
  worker->start();
  if (!worker->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  worker->wait();
  delete worker;
  later.stop();
  if (shown) {
    QApplication::restoreOverrideCursor();
    busy_text_.clear();
    g_store->setFullText(status_line_);
  }
  busy_ = false;
}

QLineEdit *MainWindow::edit_of(desk::Field f) const {
  switch (f) {
    case desk::Field::Keys:
      return g_keys;
    case desk::Field::AddKeys:
      return g_vkeys;
    case desk::Field::Value:
      return g_value;
    case desk::Field::Passphrase:
      return g_pp;
    default:
      return nullptr;
  }
}

std::string MainWindow::field(desk::Field f) {
  QLineEdit *e = edit_of(f);
  return e ? e->text().toStdString() : std::string();
}

void MainWindow::set_field(desk::Field f, const std::string &text) {
  QLineEdit *e = edit_of(f);
  if (!e) return;
  if (text.empty() && (f == desk::Field::Value || f == desk::Field::Passphrase))
    wipe_field(e);
  else
    e->setText(QString::fromStdString(text));
}

bool MainWindow::checked(desk::Check c) {
  return (c == desk::Check::AnyKey ? g_or : g_enc)->isChecked();
}

void MainWindow::set_checked(desk::Check c, bool on) {
  (c == desk::Check::AnyKey ? g_or : g_enc)->setChecked(on);
}

void MainWindow::focus(desk::Field f) {
  if (QLineEdit *e = edit_of(f)) e->setFocus();
}

void MainWindow::show_items(const std::vector<desk::Item> &items) {
  g_list->clear();
  items_ = items;
  for (size_t i = 0; i < items_.size(); ++i) {
    auto *item = new QListWidgetItem(QString::fromStdString(items_[i].text()));
    item->setData(kIdRole, static_cast<qlonglong>(items_[i].id));
    item->setData(kRawRole, QByteArray::fromStdString(items_[i].value));
    item->setData(kIndexRole, static_cast<qlonglong>(i));
    g_list->addItem(item);
  }
}

QListWidgetItem *MainWindow::selected_item() const {
  QList<QListWidgetItem *> items = g_list->selectedItems();
  return items.isEmpty() ? nullptr : items.first();
}

bool MainWindow::selected(desk::Item *out) {
  QListWidgetItem *item = selected_item();
  if (!item) return false;
  size_t i = static_cast<size_t>(item->data(kIndexRole).toLongLong());
  if (i >= items_.size()) return false;
  *out = items_[i];
  return true;
}

void MainWindow::set_status(const std::string &line) {
  status_line_ = QString::fromStdString(line);
  g_store->setFullText(status_line_);
}

bool MainWindow::message(const std::string &text, desk::Icon icon, bool yes_no, bool with_owner) {
  MsgRequest req{with_owner ? this : nullptr, kCaption, QString::fromStdString(text), icon_of(icon),
                 yes_no};
  return seam_message(req);
}

int MainWindow::input(const char *caption, const char *prompt, bool masked, char *answer) {
  return input_box(this, caption, prompt, answer, masked);
}

std::string MainWindow::choose_folder(const char *title) {
  QString chosen = seam_choose_folder(this, title);
  return chosen.isEmpty() ? std::string() : QFile::encodeName(chosen).toStdString();
}

std::string MainWindow::choose_save_path(const char *title, const std::string &suggested) {
  QString chosen = seam_choose_save_path(this, title, QString::fromStdString(suggested));
  return chosen.isEmpty() ? std::string() : QFile::encodeName(chosen).toStdString();
}

void MainWindow::show_secret(const char *plain) {
  secret_box(this, plain);
}

bool MainWindow::open_external(const std::string &target, bool is_file) {
  QString t = QString::fromStdString(target);
  return seam_open_url(is_file ? QUrl::fromLocalFile(t).toString() : t);
}

void MainWindow::copy_text(const std::string &text, bool secret) {
  QString t = QString::fromStdString(text);
  clipboard_copy(t, secret);
  t.fill(QChar(0));
}

std::string MainWindow::temp_dir() {
  QString d = QDir::tempPath() + "/ORU-documents";
  QDir().mkpath(d);
  return QFile::encodeName(d).toStdString();
}

void MainWindow::list_context(QPoint pos, bool keyboard) {
  QPoint global;
  if (keyboard) {
    global = g_list->mapToGlobal(QPoint(16, 16));
  } else {
    if (QListWidgetItem *item = g_list->itemAt(pos)) g_list->setCurrentItem(item);
    global = g_list->viewport()->mapToGlobal(pos);
  }
  // From the keyboard the menu is for the focused row even when it is not selected yet.
  if (keyboard && !selected_item() && g_list->currentItem())
    g_list->currentItem()->setSelected(true);
  desk::Item item;
  if (!selected(&item)) return;
  std::vector<MenuEntry> entries;
  for (const desk::MenuEntry &e : desk_.menu_for(item)) entries.push_back({e.id, e.text});
  int chosen = seam_popup_menu(this, entries, global, keyboard);
  if (chosen) command(chosen);
}
