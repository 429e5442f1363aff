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
#include <QDateTime>
#include <QHeaderView>
#include <QPainter>
#include <QStyle>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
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
#include "recordpane.h"
#include "syncdialog.h"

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

OruList::OruList(QWidget *parent) : QTableWidget(parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setWordWrap(false);
  setAlternatingRowColors(true);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setSortIndicatorShown(true);
  setTabKeyNavigation(false);  // Tab leaves the table, as it leaves every other control
}

QTableWidgetItem *OruList::item(int row) const {
  return QTableWidget::item(row, tags_shown() ? 0 : kValueCol);
}

void OruList::setCurrentRow(int row) {
  setCurrentCell(row, tags_shown() ? 0 : kValueCol);
}

QTableWidgetItem *OruList::itemAt(QPoint p) const {
  QTableWidgetItem *cell = QTableWidget::itemAt(p);
  return cell ? item(cell->row()) : nullptr;
}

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
  QTableWidget::mousePressEvent(e);
}

void OruList::mouseDoubleClickEvent(QMouseEvent *e) {
  if (e->button() == Qt::LeftButton && itemAt(e->position().toPoint())) {
    e->accept();
    emit activated_row();
    return;
  }
  e->accept();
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
  QTableWidget::keyPressEvent(e);
}

void OruList::focusInEvent(QFocusEvent *e) {
  QTableWidget::focusInEvent(e);
  // Coming to the list from the keyboard, the row with the focus is the selected one, so that
  // the record pane shows what the focus frame marks.
  if (e->reason() != Qt::MouseFocusReason && selectedItems().isEmpty() && rowCount() > 0)
    selectRow(currentRow() >= 0 ? currentRow() : 0);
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

  g_lkeys = mk(new QLabel(kAccKeys, this), "g_lkeys", 0);
  g_keys = mk(new QLineEdit(this), "g_keys", ID_KEYS);
  g_search = mk(new QPushButton(kAccSearch, this), "search", ID_SEARCH);
  g_or = mk(new QCheckBox(kAccMatchAny, this), "g_or", ID_OR);
  g_trec = mk(new QPushButton(kAccSearchView, this), "g_trec", ID_TREC);
  g_ttl = mk(new QPushButton(kAccTimeline, this), "g_ttl", ID_TTL);
  g_ttags = mk(new QPushButton(kAccTags, this), "g_ttags", ID_TTAGS);
  g_lfind = mk(new QLabel(kAccFind, this), "g_lfind", 0);
  g_find = mk(new QLineEdit(this), "g_find", ID_FIND);
  // The list between the tag sidebar and the record pane; the user may move their borders.
  g_split = mk(new QSplitter(Qt::Horizontal, this), "g_split", 0);
  g_tagside = new QWidget(g_split);
  g_tagside->setObjectName("g_tagside");
  g_ltagbar = new QLabel(kAccTagBar, g_tagside);
  g_ltagbar->setObjectName("g_ltagbar");
  g_tagbar = new QTreeWidget(g_tagside);
  g_tagbar->setObjectName("g_tagbar");
  g_tagbar->setProperty("oru_id", ID_TAGBAR);
  g_list = new OruList(g_split);
  g_list->setObjectName("g_list");
  g_list->setProperty("oru_id", ID_LIST);
  g_pane = new RecordPane(g_split);
  g_lvk = mk(new QLabel(kAccAddKeys, this), "g_lvk", 0);
  g_vkeys = mk(new QLineEdit(this), "g_vkeys", ID_VKEYS);
  g_lval = mk(new QLabel(kAccValue, this), "g_lval", 0);
  g_value = mk(new QLineEdit(this), "g_value", ID_VALUE);
  g_add = mk(new QPushButton(kAccAdd, this), "add", ID_ADD);
  g_enc = mk(new QCheckBox(kAccEncrypt, this), "g_enc", ID_ENC);
  g_pp = mk(new QLineEdit(this), "g_pp", ID_PP);
  g_store = mk(new PathLabel(this), "g_store", 0);
  g_info = mk(new QLabel(this), "g_info", 0);
  g_sync = mk(new QPushButton(kAccSync, this), "g_sync", ID_SYNC_FOLDER);
  g_sync->setToolTip(kSyncTip);
  g_storebtn = mk(new QPushButton(kAccStore, this), "store", ID_STORE);
  g_lkeys->setBuddy(g_keys);
  g_lfind->setBuddy(g_find);
  g_lvk->setBuddy(g_vkeys);
  g_lval->setBuddy(g_value);
  g_ltagbar->setBuddy(g_tagbar);
  g_pp->setPlaceholderText(kPassphraseHint);

  // The sidebar: each tag with its count; several selected tags list the records under all.
  auto *side = new QVBoxLayout(g_tagside);
  side->setContentsMargins(0, 0, 0, 0);
  side->addWidget(g_ltagbar);
  side->addWidget(g_tagbar, 1);
  g_tagbar->setColumnCount(2);
  g_tagbar->setHeaderHidden(true);
  g_tagbar->setRootIsDecorated(false);
  g_tagbar->setSelectionMode(QAbstractItemView::ExtendedSelection);
  g_tagbar->setTextElideMode(Qt::ElideRight);
  g_tagbar->header()->setStretchLastSection(false);
  g_tagbar->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  g_tagbar->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  g_tagbar->setToolTip(kTagBarTip);
  crisp_frame(g_tagbar);
  g_split->setChildrenCollapsible(false);
  g_split->setStretchFactor(0, 0);
  g_split->setStretchFactor(1, 1);
  g_split->setStretchFactor(2, 0);
  connect(g_tagbar, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (!filling_tags_) command(ID_TAGBAR);
  });
  connect(g_pane, &RecordPane::command, this, [this](int id) { command(id); });
  // The pane follows the selected record.
  connect(g_list, &QTableWidget::itemSelectionChanged, this, [this] {
    desk::Item it;
    if (filling_list_ || !selected(&it) || it.id <= 0 || it.id == pane_id_) return;
    pane_id_ = it.id;
    command(ID_PANE_LOAD);
  });

  g_search->setDefault(true);
  g_pp->setEchoMode(QLineEdit::Password);
  // A vertical scroll bar when needed; long values are cut with an ellipsis rather than
  // scrolled sideways, which would take a row of the list's height.
  g_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  g_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  g_list->setTextElideMode(Qt::ElideRight);
  crisp_frame(g_list);
  // A click on a column's header sorts by it (again: the other way); a new result keeps
  // the order the user chose, else the engine's (the timeline newest first).
  connect(g_list->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int col) {
    sort_order_ = (sort_col_ == col && sort_order_ == Qt::AscendingOrder) ? Qt::DescendingOrder
                                                                          : Qt::AscendingOrder;
    sort_col_ = col;
    g_list->sortItems(col, sort_order_);
    g_list->horizontalHeader()->setSortIndicator(col, sort_order_);
  });
  g_info->setFocusPolicy(Qt::NoFocus);
  g_info->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  g_find->setPlaceholderText(kFindHint);
  g_find->setClearButtonEnabled(true);
  for (QLabel *l : {g_lkeys, g_lvk, g_lval, g_lfind, static_cast<QLabel *>(g_store)}) {
    l->setFocusPolicy(Qt::NoFocus);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    l->setTextFormat(Qt::PlainText);  // a folder name may look like markup
  }
  QWidget *order[] = {g_keys,   g_search, g_or,    g_trec,  g_ttl, g_ttags, g_find, g_sync,
                      g_tagbar, g_list,   g_vkeys, g_value, g_add, g_enc,   g_pp,   g_storebtn};
  for (QWidget *w : order) w->setFocusPolicy(Qt::StrongFocus);
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  // After the list, Tab goes through the record pane, then on to the add row.
  QWidget *prev = g_list;
  for (QWidget *w : g_pane->focus_chain()) {
    setTabOrder(prev, w);
    prev = w;
  }
  setTabOrder(prev, g_vkeys);
  setFocusProxy(g_keys);

  connect(g_search, &QPushButton::clicked, this, [this] { command(ID_SEARCH); });
  connect(g_trec, &QPushButton::clicked, this, [this] { command(ID_TREC); });
  connect(g_ttl, &QPushButton::clicked, this, [this] { command(ID_TTL); });
  connect(g_ttags, &QPushButton::clicked, this, [this] { command(ID_TTAGS); });
  connect(g_add, &QPushButton::clicked, this, [this] { command(ID_ADD); });
  connect(g_storebtn, &QPushButton::clicked, this, [this] { command(ID_STORE); });
  connect(g_sync, &QPushButton::clicked, this, &MainWindow::sync_menu);
  connect(g_list, &OruList::activated_row, this, [this] { command(ID_LIST); });
  connect(g_list, &OruList::contextRequested, this, &MainWindow::list_context);
  // Enter anywhere in the window searches; it never adds.
  for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto *sc = new QShortcut(QKeySequence(key), this);
    sc->setContext(Qt::WindowShortcut);
    // In the list, Enter on a link or a document opens it; anywhere else it searches.
    connect(sc, &QShortcut::activated, this, [this] {
      desk::Item it;
      QWidget *f = QApplication::focusWidget();
      // In the record pane, Enter adds or saves what its field holds.
      if (int pane_cmd = g_pane->enter_command(f)) {
        if (pane_cmd > 0) command(pane_cmd);
        return;
      }
      desk::Kind k = f == g_list && selected(&it) ? desk::kind_of(it.value) : desk::Kind::Plain;
      command(k == desk::Kind::Link || k == desk::Kind::Doc ? ID_LIST : ID_SEARCH);
    });
  }

  // Search as you type: the keys (all or any, as the check box says) or the text, after a
  // short pause so that each key press does not run a search.
  g_typing = new QTimer(this);
  g_typing->setSingleShot(true);
  g_typing->setInterval(kTypingPauseMs);
  connect(g_typing, &QTimer::timeout, this, [this] {
    if (typed_cmd_) command(typed_cmd_);
  });
  connect(g_keys, &QLineEdit::textEdited, this, [this] {
    clear_tag_selection();
    typed_cmd_ = ID_SEARCH;
    g_typing->start();
  });
  connect(g_or, &QCheckBox::toggled, this, [this] {
    if (!g_keys->text().isEmpty() && desk_.view() == VIEW_SEARCH) command(ID_SEARCH);
  });
  connect(g_find, &QLineEdit::textEdited, this, [this] {
    typed_cmd_ = ID_FIND;
    g_typing->start();
  });
  connect(g_find, &QLineEdit::returnPressed, this, [this] { command(ID_FIND); });

  // Keyboard: Ctrl+F to the search keys, Ctrl+N to a new record, F5 refreshes, Ctrl+Q quits;
  // in the list Delete deletes, Ctrl+C copies the value and Enter opens it.
  auto shortcut = [this](QKeySequence k, QWidget *scope, auto fn) {
    auto *sc = new QShortcut(k, scope);
    sc->setContext(scope == this ? Qt::WindowShortcut : Qt::WidgetShortcut);
    connect(sc, &QShortcut::activated, this, fn);
  };
  shortcut(QKeySequence::Find, this, [this] {
    g_keys->setFocus(Qt::ShortcutFocusReason);
    g_keys->selectAll();
  });
  shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), this, [this] {
    g_find->setFocus(Qt::ShortcutFocusReason);
    g_find->selectAll();
  });
  shortcut(QKeySequence::New, this, [this] { g_vkeys->setFocus(Qt::ShortcutFocusReason); });
  shortcut(QKeySequence(Qt::Key_F5), this, [this] { command(ID_REFRESH); });
  shortcut(QKeySequence::Undo, this, [this] { command(ID_UNDELETE); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this, [this] { close(); });
  shortcut(QKeySequence::Delete, g_list, [this] { command(ID_DELETE); });
  shortcut(QKeySequence::Copy, g_list, [this] { command(ID_COPY); });

  resize(static_cast<int>(std::lround(s(640) / dpr)), static_cast<int>(std::lround(s(480) / dpr)));

  desk_.start(dir_arg);
  command(ID_TAGBAR_LOAD);
  g_keys->setFocus();
}

MainWindow::~MainWindow() {
  desk_.close();
}

void MainWindow::restore_geometry() {
  remember_ = true;
  const qreal dpr = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
  setMinimumSize(static_cast<int>(std::lround(s(560) / dpr)),
                 static_cast<int>(std::lround(s(360) / dpr)));
  QSettings settings;
  QByteArray g = settings.value("window/geometry").toByteArray();
  if (!g.isEmpty()) restoreGeometry(g);
}

void MainWindow::closeEvent(QCloseEvent *e) {
  if (remember_) QSettings().setValue("window/geometry", saveGeometry());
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
  // Beside the view buttons: the text search, then what the list shows.
  const int find_x = M + 3 * (TW + G);
  const int FW = s(44), IW = s(110), SW = s(80);
  const int find_w = qMax(s(60), R - M - SW - G - IW - G - (find_x + FW + G));
  place(g_lfind, find_x, row2, FW, H);
  place(g_find, find_x + FW + G, row2, find_w, H);
  const int info_x = find_x + FW + G + find_w + G;
  place(g_info, info_x, row2, qMax(0, R - M - SW - G - info_x), H);
  place(g_sync, R - M - SW, row2, SW, H);

  const int enc_row = B - M - 3 * H - 2 * G;
  const int list_y = 2 * M + 2 * H + G;
  place(g_split, M, list_y, W, enc_row - M - list_y);
  // The sidebar and the pane start at a width of their own; later the user's choice stays.
  if (split_dpi_ != g_dpi && g_split->width() > 0) {
    split_dpi_ = g_dpi;
    const int side = static_cast<int>(std::lround(s(140) / dpr));
    const int pane = static_cast<int>(std::lround(s(280) / dpr));
    g_split->setSizes({side, qMax(1, g_split->width() - side - pane), pane});
  }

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
  run_command(id);
  while (!pending_.empty() && !busy_) {
    int next = pending_.front();
    pending_.erase(pending_.begin());
    run_command(next);
  }
}

namespace {

// Commands after which the tags' counts and the shown record may differ.
bool changes_records(int id) {
  switch (id) {
    case ID_ADD:
    case ID_EDIT_KEYS:
    case ID_DELETE:
    case ID_UNDELETE:
    case ID_REFRESH:
    case ID_STORE:
    case ID_SYNC_FOLDER:
    case ID_SYNC_DEVICE:
    case ID_PANE_ADD_KEY:
    case ID_PANE_REMOVE_KEY:
    case ID_PANE_VALUE:
    case ID_PANE_ADD_VALUE:
      return true;
    default:
      return false;
  }
}

}  // namespace

void MainWindow::run_command(int id) {
  try {
    switch (id) {
      case ID_TAGBAR:
        search_tags();
        break;
      case ID_TAGBAR_LOAD:
        load_tags();
        break;
      case ID_PANE_LOAD:
        load_pane();
        break;
      case ID_PANE_ADD_KEY:
        if (desk_.add_key(g_pane->id(), g_pane->new_key())) g_pane->clear_new_key();
        break;
      case ID_PANE_REMOVE_KEY:
        (void)desk_.remove_key(g_pane->id(), g_pane->selected_key());
        break;
      case ID_PANE_VALUE: {
        const desk::Record &r = g_pane->record();
        if (r.values.empty()) break;
        desk::Kind k = desk::kind_of(r.values[0]);
        if (k == desk::Kind::Doc || k == desk::Kind::EncryptedDoc)
          desk_.open_value(r.values[0]);
        else
          (void)desk_.change_value(r.id, r.values[0], g_pane->typed_value());
        break;
      }
      case ID_PANE_ADD_VALUE:
        if (desk_.add_value(g_pane->id(), g_pane->new_value())) g_pane->clear_new_value();
        break;
      case ID_PANE_OPEN:
        if (!g_pane->selected_value().empty()) desk_.open_value(g_pane->selected_value());
        break;
      case ID_SYNC_DEVICE:
        sync_device();
        break;
      case ID_TTL:
      case ID_TTAGS:
      case ID_FIND:
        clear_tag_selection();
        desk_.command(id);
        break;
      default:
        desk_.command(id);
        break;
    }
  } catch (const std::exception &) {
  }
  if (changes_records(id)) {
    load_tags();
    load_pane();
  }
}

void MainWindow::clear_tag_selection() {
  filling_tags_ = true;
  g_tagbar->clearSelection();
  filling_tags_ = false;
}

void MainWindow::search_tags() {
  // The selected tags, all of them: the search keys say what is listed.
  QStringList tags;
  for (QTreeWidgetItem *it : g_tagbar->selectedItems()) tags << it->text(0);
  g_keys->setText(tags.join(' '));
  {
    QSignalBlocker quiet(g_or);
    g_or->setChecked(false);
  }
  desk_.command(ID_SEARCH);
}

void MainWindow::load_tags() {
  std::vector<desk::Item> tags;
  if (index())
    desk_.engine(
        [&] {
          if (char *r = oru_embed_tags(index())) {
            tags = desk::parse_tags(r);
            oru_embed_free(r);
          }
        },
        kBusySearch);
  QSet<QString> chosen;
  for (QTreeWidgetItem *it : g_tagbar->selectedItems()) chosen << it->text(0);
  QString current = g_tagbar->currentItem() ? g_tagbar->currentItem()->text(0) : QString();
  filling_tags_ = true;
  g_tagbar->clear();
  for (const desk::Item &t : tags) {
    auto *it = new QTreeWidgetItem(g_tagbar);
    it->setText(0, QString::fromStdString(t.tag));
    it->setText(1, QString::number(t.count));
    it->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    it->setForeground(1, palette().color(QPalette::PlaceholderText));
    if (chosen.contains(it->text(0))) it->setSelected(true);
    if (it->text(0) == current) g_tagbar->setCurrentItem(it, 0, QItemSelectionModel::NoUpdate);
  }
  filling_tags_ = false;
}

void MainWindow::load_pane() {
  desk::Record r;
  if (pane_id_ > 0 && desk_.record(pane_id_, &r)) {
    g_pane->show_record(&r, [this](const std::string &v) {
      return index() ? oru_embed_doc_size(index(), v.c_str()) : -1LL;
    });
    return;
  }
  pane_id_ = 0;
  g_pane->show_record(nullptr, {});
}

void MainWindow::sync_device() {
  if (!index()) return;
  // Commands wait, in order, while the box and its exchange have the index.
  busy_ = true;
  bool changed = false;
  {
    SyncDeviceDialog box(this, desk_);
    box.exec();
    changed = box.changed();
  }
  busy_ = false;
  if (changed) {
    desk_.refresh();
    tell(kDevDone);
  }
  g_keys->setFocus();
}

void MainWindow::sync_menu() {
  std::vector<MenuEntry> entries = {{ID_SYNC_FOLDER, kMenuSyncFolder},
                                    {ID_SYNC_DEVICE, kMenuSyncDevice}};
  QPoint at = g_sync->mapToGlobal(QPoint(0, g_sync->height()));
  int chosen = seam_popup_menu(this, entries, at, true);
  if (chosen) command(chosen);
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
    g_store->setFullText(told_.isEmpty() ? status_line_ : told_ + "   " + status_line_);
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
    case desk::Field::FindText:
      return g_find;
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

namespace {

// A padlock, drawn, so that it is crisp at every resolution and needs no font glyph.
QIcon lock_icon(const QPalette &pal) {
  QIcon icon;
  for (int size : {16, 24, 32, 48}) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = pal.color(QPalette::Text);
    qreal u = size / 16.0;
    p.setPen(QPen(c, 1.6 * u));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(4.5 * u, 1.5 * u, 7 * u, 8 * u), 0, 180 * 16);
    p.drawLine(QPointF(4.5 * u, 5.5 * u), QPointF(4.5 * u, 7.5 * u));
    p.drawLine(QPointF(11.5 * u, 5.5 * u), QPointF(11.5 * u, 7.5 * u));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(2.5 * u, 7 * u, 11 * u, 8 * u), 1.5 * u, 1.5 * u);
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

}  // namespace

void MainWindow::fill_row(int row, const desk::Item &it, size_t index) {
  auto cell = [&](int col, const QString &text) {
    auto *c = new QTableWidgetItem(text);
    c->setData(kIdRole, static_cast<qlonglong>(it.id));
    c->setData(kRawRole, QByteArray::fromStdString(it.value));
    c->setData(kIndexRole, static_cast<qlonglong>(index));
    g_list->setItem(row, col, c);
    return c;
  };
  if (g_list->tags_shown()) {
    cell(0, QString::fromStdString(it.tag));
    QTableWidgetItem *n = cell(1, QString());
    n->setData(Qt::DisplayRole, static_cast<qlonglong>(it.count));
    n->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return;
  }
  QTableWidgetItem *id = cell(OruList::kIdCol, QString());
  if (it.id > 0) id->setData(Qt::DisplayRole, static_cast<qlonglong>(it.id));
  id->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  cell(OruList::kDateCol, local_time_text(it.time))->setToolTip(QString::fromStdString(it.time));
  cell(OruList::kKeysCol, QString::fromStdString(it.keys));
  QTableWidgetItem *v = cell(OruList::kValueCol, QString());
  QString value = QString::fromStdString(it.value);
  switch (desk::kind_of(it.value)) {
    case desk::Kind::Secret:
      // Never the ciphertext: a lock and what it is.
      v->setText(gui_text::kShownEncrypted);
      v->setIcon(lock_icon(palette()));
      v->setToolTip(gui_text::kTipSecret);
      break;
    case desk::Kind::EncryptedDoc:
    case desk::Kind::Doc: {
      bool enc = desk::kind_of(it.value) == desk::Kind::EncryptedDoc;
      long long n = docs_.count(it.value) ? docs_[it.value] : -1;
      QString name = QString::fromStdString(desk::doc_name(it.value));
      QString size = doc_size_text(n);
      QString text = name;
      if (enc) text += QString("  (%1)").arg(gui_text::kShownEncrypted);
      if (!size.isEmpty()) text += "  " + size;
      v->setText(text);
      v->setIcon(enc ? lock_icon(palette()) : style()->standardIcon(QStyle::SP_FileIcon));
      v->setToolTip(enc ? gui_text::kTipEncryptedDoc : gui_text::kTipDoc);
      break;
    }
    case desk::Kind::Link: {
      v->setText(value);
      QFont f = v->font();
      f.setUnderline(true);
      v->setFont(f);
      v->setForeground(palette().color(QPalette::Link));
      v->setToolTip(gui_text::kTipLink);
      break;
    }
    default:
      v->setText(value);
      break;
  }
}

void MainWindow::show_items(const std::vector<desk::Item> &items) {
  items_ = items;
  bool tags = desk_.view() == VIEW_TAGS;
  g_list->setSortingEnabled(false);
  g_list->clearContents();
  g_list->setRowCount(0);
  if (tags) {
    g_list->setColumnCount(2);
    g_list->setHorizontalHeaderLabels({gui_text::kColTag, gui_text::kColCount});
    g_list->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    g_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    g_list->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  } else {
    g_list->setColumnCount(4);
    g_list->setHorizontalHeaderLabels(
        {gui_text::kColId, gui_text::kColDate, gui_text::kColKeys, gui_text::kColValue});
    QHeaderView *h = g_list->horizontalHeader();
    h->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    h->setSectionResizeMode(OruList::kIdCol, QHeaderView::ResizeToContents);
    h->setSectionResizeMode(OruList::kDateCol, QHeaderView::ResizeToContents);
    h->setSectionResizeMode(OruList::kKeysCol, QHeaderView::Interactive);
    h->setSectionResizeMode(OruList::kValueCol, QHeaderView::Stretch);
  }
  // Document sizes, asked for once per result.
  docs_.clear();
  for (const desk::Item &it : items_) {
    desk::Kind k = desk::kind_of(it.value);
    if (k == desk::Kind::Doc || k == desk::Kind::EncryptedDoc)
      docs_[it.value] = index() ? oru_embed_doc_size(index(), it.value.c_str()) : -1;
  }
  filling_list_ = true;
  g_list->setRowCount(static_cast<int>(items_.size()));
  for (size_t i = 0; i < items_.size(); ++i) fill_row(static_cast<int>(i), items_[i], i);
  if (!tags) {
    QHeaderView *h = g_list->horizontalHeader();
    if (h->sectionSize(OruList::kKeysCol) < h->defaultSectionSize())
      g_list->resizeColumnToContents(OruList::kKeysCol);
    int keys_max = g_list->viewport()->width() / 4;
    if (h->sectionSize(OruList::kKeysCol) > keys_max) h->resizeSection(OruList::kKeysCol, keys_max);
  }
  if (sort_col_ >= 0 && sort_col_ < g_list->columnCount()) {
    g_list->sortItems(sort_col_, sort_order_);
    g_list->horizontalHeader()->setSortIndicator(sort_col_, sort_order_);
  } else {
    g_list->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  }
  // The record the pane shows stays selected when the new result holds it.
  if (pane_id_ > 0 && !tags)
    for (int row = 0; row < g_list->count(); ++row)
      if (g_list->item(row)->data(kIdRole).toLongLong() == pane_id_) {
        g_list->selectRow(row);
        break;
      }
  filling_list_ = false;
  shown_changed();
}

std::string MainWindow::setting(const char *name) {
  return QSettings().value(name).toString().toStdString();
}

void MainWindow::set_setting(const char *name, const std::string &value) {
  QSettings().setValue(name, QString::fromStdString(value));
}

std::string MainWindow::choose_folder_from(const char *title, const std::string &start) {
  QString chosen = seam_choose_folder(this, title, QString::fromStdString(start));
  return chosen.isEmpty() ? std::string() : QFile::encodeName(chosen).toStdString();
}

void MainWindow::tell(const std::string &what) {
  told_ = QString::fromStdString(what);
  shown_changed();
}

void MainWindow::shown_changed() {
  int n = static_cast<int>(items_.size());
  QString text;
  if (desk_.view() == VIEW_TAGS)
    text = QString(gui_text::kInfoTags).arg(n);
  else if (desk_.view() == VIEW_TIMELINE && n >= 500)
    text = QString(gui_text::kInfoCapped).arg(n);
  else if (n == 1)
    text = gui_text::kInfoOneRecord;
  else
    text = QString(gui_text::kInfoRecords).arg(n);
  g_info->setText(text);
  g_info->setToolTip(told_);
  // What the last command did, in the status line beside the index's path.
  g_store->setFullText(told_.isEmpty() ? status_line_ : told_ + "   " + status_line_);
}

QTableWidgetItem *MainWindow::selected_item() const {
  QList<QTableWidgetItem *> cells = g_list->selectedItems();
  return cells.isEmpty() ? nullptr : g_list->item(cells.first()->row());
}

bool MainWindow::selected(desk::Item *out) {
  QTableWidgetItem *item = selected_item();
  if (!item) return false;
  size_t i = static_cast<size_t>(item->data(kIndexRole).toLongLong());
  if (i >= items_.size()) return false;
  *out = items_[i];
  return true;
}

void MainWindow::set_status(const std::string &line) {
  status_line_ = QString::fromStdString(line);
  told_.clear();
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
  char path[4096];
  return oru_embed_doc_temp_dir(path, sizeof path) == 0 ? path : std::string();
}

void MainWindow::list_context(QPoint pos, bool keyboard) {
  QPoint global;
  if (keyboard) {
    global = g_list->mapToGlobal(QPoint(16, 16));
  } else {
    if (QTableWidgetItem *item = g_list->itemAt(pos)) g_list->setCurrentRow(item->row());
    global = g_list->viewport()->mapToGlobal(pos);
  }
  // From the keyboard the menu is for the focused row even when it is not selected yet.
  if (keyboard && !selected_item() && g_list->currentItem())
    g_list->selectRow(g_list->currentItem()->row());
  desk::Item item;
  if (!selected(&item)) return;
  std::vector<MenuEntry> entries;
  for (const desk::MenuEntry &e : desk_.menu_for(item)) entries.push_back({e.id, e.text});
  int chosen = seam_popup_menu(this, entries, global, keyboard);
  if (chosen) command(chosen);
}
