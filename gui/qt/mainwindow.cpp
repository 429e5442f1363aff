// The main window.
#include "mainwindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "errlog.h"
#include "inputbox.h"
#include "locate/locate.h"
#include "seam.h"
#include "common/texts.h"

using namespace gui_text;

namespace {

constexpr size_t kPathSize = 4096;

QByteArray utf8(const QLineEdit *e) {
  return e->text().toUtf8();
}

bool starts_with(const QByteArray &text, const char *prefix) {
  return text.startsWith(QByteArray(prefix));
}

// Overwrites a field's text so that what the field held is gone from memory as far as we
// can reach it: the field lets go first, then the only remaining copy is zeroed. setText,
// unlike clear, also drops the undo history, which would otherwise bring the text back.
// Zeroes secret bytes through a volatile pointer so the store cannot be optimised away.
void wipe_bytes(void *p, size_t n) {
  volatile unsigned char *b = static_cast<volatile unsigned char *>(p);
  while (n--) *b++ = 0;
}

void wipe_field(QLineEdit *e) {
  QString text = e->text();
  e->setText(QString());
  text.fill(QChar(0));
}

// Iterates over the lines of an engine result text.
template <typename Fn>
void each_line(const char *text, Fn fn) {
  const char *p = text;
  while (p && *p) {
    const char *nl = strchr(p, '\n');
    size_t n = nl ? static_cast<size_t>(nl - p) : strlen(p);
    fn(p, n);
    p = nl ? nl + 1 : p + n;
  }
}

MsgRequest msg(QWidget *owner, const char *text, QMessageBox::Icon icon, bool yes_no = false) {
  return MsgRequest{owner, kCaption, QString::fromUtf8(text), icon, yes_no};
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

MainWindow::MainWindow(const char *dir_arg, QWidget *parent) : QWidget(parent) {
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
  g_list->setFrameShape(QFrame::StyledPanel);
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

  char located[kPathSize] = {};
  if (oru_locate(dir_arg, located, sizeof located) == 0) {
    g_dir = QByteArray(located);
    g_oru = oru_embed_open(located);
  }
  if (!g_oru) {
    log_error(kLogNoIndex, g_dir.constData());
    (void)seam_message(msg(this, kMsgNoIndex, QMessageBox::Warning));
  }
  set_status();
  g_keys->setFocus();
}

MainWindow::~MainWindow() {
  oru_embed_close(g_oru);
  g_oru = nullptr;
}

void MainWindow::closeEvent(QCloseEvent *e) {
  oru_embed_close(g_oru);
  g_oru = nullptr;
  e->accept();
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

void MainWindow::set_status() {
  char line[kPathSize + 16];
  snprintf(line, sizeof line, kStatus, g_dir.constData());
  g_store->setFullText(QString::fromUtf8(line));
}

void MainWindow::command(int id) {
  // A command that runs out of memory is abandoned: nothing may unwind through Qt's event loop.
  try {
    run_command(id);
  } catch (const std::exception &) {
  }
}

void MainWindow::run_command(int id) {
  switch (id) {
    case ID_SEARCH:
    case ID_TREC:
      g_view = VIEW_SEARCH;
      do_get();
      break;
    case ID_TTL:
      g_view = VIEW_TIMELINE;
      do_timeline();
      break;
    case ID_TTAGS:
      g_view = VIEW_TAGS;
      do_tags();
      break;
    case ID_LIST:
      open_link();
      break;
    case ID_ADD:
      add_record();
      break;
    case ID_STORE:
      choose_store();
      break;
    case ID_EDIT_KEYS:
      edit_keys();
      break;
    case ID_DELETE:
      delete_record();
      break;
    case ID_REVEAL:
      reveal();
      break;
    default:
      break;
  }
}

void MainWindow::refresh() {
  if (g_view == VIEW_TIMELINE)
    do_timeline();
  else if (g_view == VIEW_TAGS)
    do_tags();
  else
    do_get();
}

void MainWindow::add_item(const QByteArray &text, long id) {
  auto *item = new QListWidgetItem(QString::fromUtf8(text));
  item->setData(kIdRole, static_cast<qlonglong>(id));
  item->setData(kRawRole, text);
  g_list->addItem(item);
}

QListWidgetItem *MainWindow::selected() const {
  QList<QListWidgetItem *> items = g_list->selectedItems();
  return items.isEmpty() ? nullptr : items.first();
}

void MainWindow::do_get() {
  QByteArray keys = utf8(g_keys);
  g_list->clear();
  if (!g_oru || keys.isEmpty()) return;
  char *r = oru_embed_recall(g_oru, keys.constData(), g_or->isChecked() ? 1 : 0);
  if (!r) {
    log_error(kLogGetFailed, keys.constData());
    return;
  }
  each_line(r, [this](const char *line, size_t n) {
    QByteArray l(line, static_cast<qsizetype>(n));
    qsizetype bar = l.indexOf('|');
    long id = 0;
    QByteArray text = l;
    if (bar >= 0) {
      id = strtol(l.left(bar).constData(), nullptr, 10);
      text = l.mid(bar + 1);
    }
    if (!text.isEmpty()) add_item(text, id);
  });
  oru_embed_free(r);
}

void MainWindow::do_timeline() {
  g_list->clear();
  if (!g_oru) return;
  char *r = oru_embed_timeline(g_oru, 0, 500, nullptr, nullptr);
  if (!r) {
    log_error(kLogTimelineFailed);
    return;
  }
  each_line(r, [this](const char *line, size_t n) {
    QByteArray l(line, static_cast<qsizetype>(n));
    qsizetype b1 = l.indexOf('|');
    qsizetype b2 = b1 < 0 ? -1 : l.indexOf('|', b1 + 1);
    qsizetype b3 = b2 < 0 ? -1 : l.indexOf('|', b2 + 1);
    if (b3 < 0) return;
    QByteArray value = l.mid(b3 + 1);
    if (value.isEmpty()) return;
    add_item(value, strtol(l.left(b1).constData(), nullptr, 10));
  });
  oru_embed_free(r);
}

void MainWindow::do_tags() {
  g_list->clear();
  if (!g_oru) return;
  char *r = oru_embed_tags(g_oru);
  if (!r) {
    log_error(kLogTagsFailed);
    return;
  }
  each_line(r, [this](const char *line, size_t n) {
    QByteArray l(line, static_cast<qsizetype>(n));
    qsizetype bar = l.indexOf('|');
    if (bar < 0) return;
    char item[512];
    snprintf(item, sizeof item, kTagItem, l.mid(bar + 1).constData(), l.left(bar).constData());
    add_item(QByteArray(item), 0);
  });
  oru_embed_free(r);
}

void MainWindow::open_link() {
  QListWidgetItem *item = selected();
  if (!item) return;
  QByteArray text = item->data(kRawRole).toByteArray();
  if (starts_with(text, kHttp) || starts_with(text, kHttps)) seam_open_url(QString::fromUtf8(text));
}

void MainWindow::add_record() {
  QByteArray value = utf8(g_value);
  QByteArray keys = utf8(g_vkeys);
  bool enc = g_enc->isChecked();
  if (value.isEmpty() || !g_oru) return;
  long r;
  if (enc) {
    if (g_pp->text().isEmpty()) {
      log_error(kLogNeedPassphrase);
      (void)seam_message(msg(nullptr, kMsgNeedPassphrase, QMessageBox::Information));
      g_pp->setFocus();
      return;
    }
    QByteArray pp = g_pp->text().toUtf8();
    r = oru_embed_store_encrypted(g_oru, keys.constData(), value.constData(), pp.constData());
    pp.fill('\0');
    value.fill('\0');
  } else {
    r = oru_embed_store(g_oru, keys.constData(), value.constData());
  }
  if (r < 0) {
    log_error(kLogSaveFailed, keys.constData());
    QByteArray text =
        QString::asprintf(kMsgSaveFailed, errlog_shown_path().toUtf8().constData()).toUtf8();
    (void)seam_message(msg(nullptr, text.constData(), QMessageBox::Warning));
    return;
  }
  if (!keys.isEmpty()) g_keys->setText(QString::fromUtf8(keys));
  wipe_field(g_value);
  g_vkeys->clear();
  wipe_field(g_pp);
  g_enc->setChecked(false);
  refresh();
  g_vkeys->setFocus();
}

void MainWindow::choose_store() {
  QString chosen = seam_choose_folder(this, kChooseFolder);
  if (chosen.isEmpty()) return;
  QByteArray path = QFile::encodeName(chosen);
  // Only an open index makes its folder "nothing to do": a folder that failed to open may be
  // chosen again once the cause is gone.
  if (path.isEmpty() || (g_oru && path == g_dir)) return;
  if (!QFileInfo::exists(chosen + "/" + kStoreFile) &&
      !seam_message(msg(this, kMsgCreateHere, QMessageBox::Question, true)))
    return;
  oru_embed_close(g_oru);
  g_oru = oru_embed_open(path.constData());
  if (g_oru) {
    (void)oru_embed_default_set(path.constData());
    g_dir = path;
    g_list->clear();
    g_keys->clear();
    set_status();
    return;
  }
  log_error(kLogOpenFailed, path.constData());
  if (!g_dir.isEmpty()) g_oru = oru_embed_open(g_dir.constData());
  (void)seam_message(msg(this, kMsgOpenFailed, QMessageBox::Warning));
}

void MainWindow::list_context(QPoint pos, bool keyboard) {
  QPoint global;
  if (keyboard) {
    global = g_list->mapToGlobal(QPoint(16, 16));
  } else {
    if (QListWidgetItem *item = g_list->itemAt(pos)) g_list->setCurrentItem(item);
    global = g_list->viewport()->mapToGlobal(pos);
  }
  QListWidgetItem *item = selected();
  if (!item) return;
  std::vector<MenuEntry> entries;
  if (starts_with(item->data(kRawRole).toByteArray(), kSecretPrefix))
    entries.push_back({ID_REVEAL, kMenuReveal});
  entries.push_back({ID_EDIT_KEYS, kMenuEditKeys});
  entries.push_back({ID_DELETE, kMenuDelete});
  int chosen = seam_popup_menu(this, entries, global);
  if (chosen) command(chosen);
}

void MainWindow::edit_keys() {
  QListWidgetItem *item = selected();
  long id = item ? static_cast<long>(item->data(kIdRole).toLongLong()) : 0;
  if (id <= 0 || !g_oru) return;
  char answer[kInputBoxSize] = {};
  if (input_box(this, kEditKeysCaption, kEditKeysPrompt, answer) != 1 || !answer[0]) return;
  if (oru_embed_update(g_oru, id, answer) < 0) log_error(kLogUpdateFailed, id, answer);
  refresh();
}

void MainWindow::delete_record() {
  QListWidgetItem *item = selected();
  long id = item ? static_cast<long>(item->data(kIdRole).toLongLong()) : 0;
  if (id <= 0 || !g_oru) return;
  if (!seam_message(msg(this, kMsgDelete, QMessageBox::Question, true))) return;
  if (oru_embed_del(g_oru, id) < 0) log_error(kLogDeleteFailed, id);
  refresh();
}

void MainWindow::reveal() {
  QListWidgetItem *item = selected();
  if (!g_oru || !item) return;
  QByteArray value = item->data(kRawRole).toByteArray();
  if (!starts_with(value, kSecretPrefix)) return;
  char pass[kInputBoxSize] = {};
  if (input_box(this, kRevealCaption, kRevealPrompt, pass, true) != 1) {
    wipe_bytes(pass, sizeof pass);
    return;
  }
  char *plain = oru_embed_reveal(value.constData(), pass);
  wipe_bytes(pass, sizeof pass);
  if (!plain) {
    (void)seam_message(msg(this, kMsgDecryptFailed, QMessageBox::Warning));
    return;
  }
  {
    MsgRequest req{this, kDecryptedCaption, QString::fromUtf8(plain), QMessageBox::NoIcon, false};
    (void)seam_message(req);
    req.text.fill(QChar(0));  // the box is gone, so this is the only copy
  }
  wipe_bytes(plain, strlen(plain));
  oru_embed_free(plain);
}
