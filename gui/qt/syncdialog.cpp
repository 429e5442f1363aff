// The box for syncing with another device.
#include "syncdialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>

#include "common/errlog.h"
#include "common/texts.h"
#include "secretbox.h"

namespace T = gui_text;

namespace {

// Runs one exchange with another device at a time, either waiting for it or pulling from it, and
// reports the outcome. serve() and pull() prepare the token and then call start(), which runs the
// blocking engine call on a worker thread. The worker leaves its result in members, and finished()
// picks it up on the GUI thread to retry, ask about deletes or show the report. worker_ is
// non-null for as long as an exchange runs and blocks a second start. The token must outlive the
// worker and is wiped afterwards.
int g_first_port = 8766;
constexpr int kPortTries = 10;
constexpr int kServeSeconds = 300;  // as long as the engine's serve waits

// The values are page indexes in pages_, so they must match the order of the addWidget calls in
// the constructor.
enum Page { kChoose = 0, kServe = 1, kPull = 2, kResult = 3 };

// The code in groups of four, easier to read out and type.
QString grouped(const char *token) {
  QString t = QString::fromLatin1(token), out;
  // The space goes before every group but the first: 32 digits become eight groups with seven
  // spaces. parse_code joins them again.
  for (int i = 0; i < t.size(); i += 4) out += (i ? " " : "") + t.mid(i, 4);
  t.fill(QChar(0));
  return out;
}

}  // namespace

void SyncDeviceDialog::set_first_port(int port) {
  g_first_port = port > 0 ? port : 8766;
}

// Splits the typed text at white space, so the two lines shown by serve() can be pasted as they
// are. The outputs are written only on success.
bool SyncDeviceDialog::parse_code(const QString &typed, std::string *url, std::string *token) {
  QString address, code;
  for (const QString &w : typed.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
    if (w == "oru" || w.startsWith("--")) continue;  // the command-line form
    // The first word with a colon or a dot is the address, for example host:8766. A second such
    // word lands in the code and fails the hex check.
    if (address.isEmpty() && (w.contains(':') || w.contains('.'))) {
      address = w;
      continue;
    }
    code += w;
  }
  // Hyphens and capitals are accepted: 00AB-12cd becomes 00ab12cd. After that exactly 32 hex
  // digits must remain.
  code.remove('-');
  code = code.toLower();
  static const QRegularExpression hex("^[0-9a-f]{32}$");
  if (address.isEmpty() || !hex.match(code).hasMatch()) return false;
  *url = address.toStdString();
  *token = code.toStdString();
  code.fill(QChar(0));
  return true;
}

SyncDeviceDialog::SyncDeviceDialog(QWidget *owner, desk::Desk &desk) : QDialog(owner), desk_(desk) {
  setObjectName("sync_device");
  setWindowTitle(T::kDevCaption);
  setModal(true);
  pages_ = new QStackedWidget(this);

  // Choose a side.
  auto *choose = new QWidget(pages_);
  auto *intro = new QLabel(T::kDevIntro, choose);
  intro->setWordWrap(true);
  serve_btn_ = new QPushButton(T::kDevServe, choose);
  serve_btn_->setObjectName("dev_serve");
  pull_btn_ = new QPushButton(T::kDevPull, choose);
  pull_btn_->setObjectName("dev_pull");
  auto *cl = new QVBoxLayout(choose);
  cl->addWidget(intro);
  cl->addWidget(serve_btn_);
  cl->addWidget(pull_btn_);
  cl->addStretch(1);

  // This device waits: what to type on the other one.
  auto *serve_page = new QWidget(pages_);
  auto *say = new QLabel(T::kDevServeSay, serve_page);
  say->setWordWrap(true);
  code_ = new QLabel(serve_page);
  code_->setObjectName("dev_code");
  code_->setTextFormat(Qt::PlainText);
  code_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QFont big = code_->font();
  big.setPointSizeF(big.pointSizeF() * 1.4);
  big.setStyleHint(QFont::Monospace);
  big.setFamily("monospace");
  code_->setFont(big);
  // Both of its lines (the address, the code), never squeezed.
  code_->setMinimumHeight(QFontMetrics(big).lineSpacing() * 2 + QFontMetrics(big).descent());
  // Measured on eight groups of four plus a trailing space, the full width of a grouped code.
  code_->setMinimumWidth(
      QFontMetrics(big).horizontalAdvance("0000 0000 0000 0000 0000 0000 0000 0000 "));
  copy_ = new QPushButton(T::kDevCopy, serve_page);
  copy_->setObjectName("dev_copy");
  auto *line_say = new QLabel(T::kDevServeLine, serve_page);
  command_ = new QLabel(serve_page);
  command_->setObjectName("dev_command");
  command_->setTextFormat(Qt::PlainText);
  command_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  command_->setWordWrap(true);
  command_->setMinimumHeight(fontMetrics().lineSpacing() * 2);
  auto *sl = new QVBoxLayout(serve_page);
  sl->addWidget(say);
  auto *code_row = new QHBoxLayout;
  code_row->addWidget(code_, 1);
  code_row->addWidget(copy_, 0, Qt::AlignTop);
  sl->addLayout(code_row);
  sl->addWidget(line_say);
  sl->addWidget(command_);
  sl->addStretch(1);

  // This device types what the other shows.
  auto *pull_page = new QWidget(pages_);
  auto *typed_label = new QLabel(T::kDevPullLabel, pull_page);
  typed_ = new QLineEdit(pull_page);
  typed_->setObjectName("dev_typed");
  typed_->setPlaceholderText(T::kDevPullHint);
  typed_label->setBuddy(typed_);
  go_ = new QPushButton(T::kDevPullGo, pull_page);
  go_->setObjectName("dev_go");
  go_->setDefault(true);
  auto *pl = new QVBoxLayout(pull_page);
  pl->addWidget(typed_label);
  auto *typed_row = new QHBoxLayout;
  typed_row->addWidget(typed_, 1);
  typed_row->addWidget(go_);
  pl->addLayout(typed_row);
  pl->addStretch(1);

  // What happened.
  auto *result_page = new QWidget(pages_);
  report_ = new QPlainTextEdit(result_page);
  report_->setObjectName("dev_report");
  report_->setReadOnly(true);
  auto *rl = new QVBoxLayout(result_page);
  rl->setContentsMargins(0, 0, 0, 0);
  rl->addWidget(report_);

  // Same order as enum Page.
  pages_->addWidget(choose);
  pages_->addWidget(serve_page);
  pages_->addWidget(pull_page);
  pages_->addWidget(result_page);

  state_ = new QLabel(this);
  state_->setObjectName("dev_state");
  progress_ = new QProgressBar(this);
  progress_->setObjectName("dev_progress");
  progress_->setTextVisible(false);
  progress_->hide();
  note_ = new QLabel(this);
  note_->setObjectName("dev_note");
  note_->setWordWrap(true);
  note_->hide();
  auto *buttons = new QDialogButtonBox(this);
  close_ = buttons->addButton(T::kDevClose, QDialogButtonBox::RejectRole);
  close_->setObjectName("dev_close");
  // Otherwise Close would become the default button whenever it has the focus.
  close_->setAutoDefault(false);
  connect(buttons, &QDialogButtonBox::rejected, this, &SyncDeviceDialog::reject);

  auto *lay = new QVBoxLayout(this);
  lay->addWidget(note_);
  lay->addWidget(pages_, 1);
  lay->addWidget(state_);
  lay->addWidget(progress_);
  lay->addWidget(buttons);
  // Room for the largest page (the code while this device waits) at any resolution.
  setMinimumSize(fontMetrics().averageCharWidth() * 72, fontMetrics().lineSpacing() * 20);

  tick_ = new QTimer(this);
  tick_->setInterval(1000);
  connect(tick_, &QTimer::timeout, this, &SyncDeviceDialog::show_wait);
  connect(serve_btn_, &QPushButton::clicked, this, &SyncDeviceDialog::serve);
  connect(pull_btn_, &QPushButton::clicked, this, [this] {
    pages_->setCurrentIndex(kPull);
    typed_->setFocus();
  });
  connect(go_, &QPushButton::clicked, this, &SyncDeviceDialog::pull);
  connect(typed_, &QLineEdit::returnPressed, this, &SyncDeviceDialog::pull);
  // Copied as a secret, so clipboard_copy clears it again after its delay.
  connect(copy_, &QPushButton::clicked, this, [this] { clipboard_copy(code_->text(), true); });
  serve_btn_->setFocus();
}

SyncDeviceDialog::~SyncDeviceDialog() {
  // The worker reads token_ and url_ and writes its result through this object, so it has to end
  // before the members go. The cancel keeps a waiting serve from holding this up for its full
  // time.
  if (worker_) {
    oru_embed_serve_cancel();
    worker_->wait();
    delete worker_;
  }
  wipe_token();
}

// Call this only when no worker runs, because the worker reads token_ and url_ in place.
void SyncDeviceDialog::wipe_token() {
  desk::wipe(token_, sizeof token_);
  desk::wipe(url_);
  // The label is cleared between taking the text and filling it. While both share one string, fill
  // would write to a fresh copy instead.
  QString shown = code_->text();
  code_->clear();
  command_->clear();
  shown.fill(QChar(0));
}

void SyncDeviceDialog::show_wait() {
  // Worked out from the deadline each time, so late ticks do not add up. With 125 seconds left the
  // text gets 2 and 05; past the deadline it stays at zero.
  long long left = qMax(0LL, (deadline_ms_ - QDateTime::currentMSecsSinceEpoch()) / 1000);
  state_->setText(QString(T::kDevWaiting).arg(left / 60).arg(left % 60, 2, 10, QChar('0')));
}

// The Close button, Escape and the window's own close all come through here.
void SyncDeviceDialog::reject() {
  // While this device waits, Close (or Escape) stops the wait; the box stays until the serve
  // has given up. An exchange under way finishes first.
  if (worker_) {
    if (serving_) {
      // Lets finished() report a cancel instead of a failure.
      canceled_ = true;
      oru_embed_serve_cancel();
    }
    return;
  }
  QDialog::reject();
}

void SyncDeviceDialog::serve() {
  if (worker_ || !desk_.index()) return;
  // Every call makes a new token, also when finished() calls again for another port.
  if (oru_embed_new_token(token_, sizeof token_) != 0) {
    show_result(T::kDevFailed);
    return;
  }
  // A port reached by earlier retries is kept, so a repeated serve begins there and not at the
  // first port.
  if (!port_) port_ = g_first_port;
  char addr[64] = {};
  // Without a LAN address a text takes its place and the serve still starts.
  QString address =
      oru_embed_lan_address(addr, sizeof addr) == 0 ? QString::fromLatin1(addr) : T::kDevNoAddress;
  code_->setText(address + ":" + QString::number(port_) + "\n" + grouped(token_));
  command_->setText(QString(T::kDevCommand).arg(address).arg(port_).arg(token_));
  pages_->setCurrentIndex(kServe);
  copy_->setFocus();
  start(true);
}

void SyncDeviceDialog::pull() {
  if (worker_ || !desk_.index()) return;
  std::string token;
  // On a bad code the typed text stays in the field to be corrected; it is cleared only once it
  // has been accepted.
  if (!parse_code(typed_->text(), &url_, &token)) {
    state_->setText(T::kDevBadCode);
    typed_->setFocus();
    return;
  }
  snprintf(token_, sizeof token_, "%s", token.c_str());
  desk::wipe(token);
  QString typed = typed_->text();
  typed_->setText(QString());
  typed.fill(QChar(0));
  start(false);
}

// Expects token_ to be filled, url_ too for a pull, and worker_ to be null. Returns at once; the
// outcome arrives in finished().
void SyncDeviceDialog::start(bool serving) {
  serving_ = serving;
  canceled_ = false;
  desk_.forget_said();
  IndexHandle *h = desk_.index();
  // Copied here so that the worker uses the values of this moment and does not read these members
  // itself.
  const int flags = flags_, port = port_;
  // The worker reads the token where it is kept (and wiped once the exchange is over): no
  // copy of it is left behind.
  worker_ = QThread::create([this, serving, h, flags, port] {
    OruExchangeReport rep{};
    int r = serving ? oru_embed_sync_serve_ex(h, port, token_, flags, &rep)
                    : oru_embed_sync_pull_ex(h, url_.c_str(), token_, flags, &rep);
    // Written on the worker thread and read only in finished(), after the thread has ended.
    result_ = r;
    report_data_ = rep;
  });
  // The dialog lives in the GUI thread, so the slot is queued there and may touch widgets.
  connect(worker_, &QThread::finished, this, &SyncDeviceDialog::finished);
  serve_btn_->setEnabled(false);
  pull_btn_->setEnabled(false);
  go_->setEnabled(false);
  typed_->setEnabled(false);
  // An empty range makes the bar show activity without a percentage.
  progress_->setRange(0, 0);
  progress_->show();
  close_->setText(serving ? T::kDevCancel : T::kDevClose);
  // A pull cannot be canceled: the button is off, and reject() ignores Escape until it ends.
  close_->setEnabled(serving);
  if (serving) {
    deadline_ms_ = QDateTime::currentMSecsSinceEpoch() + kServeSeconds * 1000LL;
    tick_->start();
    show_wait();
  } else {
    state_->setText(T::kDevExchanging);
  }
  // Override cursors stack up, so each start needs the one restore at the top of finished().
  QApplication::setOverrideCursor(Qt::BusyCursor);
  worker_->start();
}

void SyncDeviceDialog::finished() {
  QApplication::restoreOverrideCursor();
  // The signal comes just before the thread is fully done; deleting a QThread that still runs
  // would abort the program.
  worker_->wait();
  delete worker_;
  // Must be null before serve() is called below, as serve() returns at once while a worker is set.
  worker_ = nullptr;
  tick_->stop();
  progress_->hide();
  close_->setEnabled(true);
  close_->setText(T::kDevClose);
  const int r = result_;
  // The serve's port was taken: the next one, with a new code.
  if (serving_ && r == ORU_EMBED_NET_PORT_IN_USE && ++tries_ < kPortTries) {
    // From port 8766 with tries_ at 0, nine retries reach 8775; a tenth busy port falls through to
    // the message below.
    port_++;
    serve();
    return;
  }
  if (serving_ && r == ORU_EMBED_NET_PORT_IN_USE) {
    show_result(QString(T::kDevPortsBusy).arg(g_first_port).arg(port_));
    return;
  }
  // Set before the branch below can return, so a first exchange still counts when the repeat fails
  // or is canceled.
  if (r >= 0) changed_ = true;
  // The question comes last, so it is asked only when deletes were held back and not yet allowed.
  // After a yes the flag stays set and it is not asked again; after a no the normal report
  // follows.
  if (r >= 0 && report_data_.held_back > 0 && !(flags_ & ORU_EMBED_ALLOW_MASS_DELETE) &&
      desk_.ask_mass_delete(report_data_)) {
    // The code was good for one exchange: the deletes go through at the next one.
    flags_ |= ORU_EMBED_ALLOW_MASS_DELETE;
    note_->setText(serving_ ? T::kDevAgainServe : T::kDevAgainPull);
    note_->show();
    wipe_token();
    serve_btn_->setEnabled(true);
    pull_btn_->setEnabled(true);
    go_->setEnabled(true);
    typed_->setEnabled(true);
    state_->clear();
    // A serve can go on at once with a fresh code, while a pull has to wait until the other
    // device's new code is typed.
    if (serving_) {
      tries_ = 0;
      serve();
    } else {
      pages_->setCurrentIndex(kPull);
      typed_->setFocus();
    }
    return;
  }
  QString head;
  switch (r) {
    case 0:
      head = T::kDevDone;
      break;
    case ORU_EMBED_NET_HALF:
      head = T::kDevHalf;
      break;
    case ORU_EMBED_NET_KEPT_LOCAL:
      head = T::kDevKeptLocal;
      break;
    default:
      // Checked only for results not named above, so an exchange that completed despite a cancel
      // is still reported as done.
      if (canceled_) {
        head = T::kDevCanceled;
        break;
      }
      head = T::kDevFailed;
      log_error(T::kLogDevFailed, serving_ ? "serve" : "pull", r);
      break;
  }
  show_result(head);
}

// The last page: nothing here leads back from it, so Close gets the focus. Wiping first means the
// token is gone before the report is shown, whichever way led here.
void SyncDeviceDialog::show_result(const QString &head) {
  wipe_token();
  QString text = head;
  std::string said = desk_.exchange_said();
  if (!said.empty()) text += "\n\n" + QString(T::kReportIntro) + QString::fromStdString(said);
  report_->setPlainText(text);
  pages_->setCurrentIndex(kResult);
  state_->clear();
  close_->setFocus();
}
