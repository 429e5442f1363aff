// The box of a revealed plaintext and the clipboard's timed clear.
#include "secretbox.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "common/texts.h"
#include "seam.h"

namespace {

constexpr int kDefaultMs = 30000;
int g_clear_ms = kDefaultMs;
int g_hide_ms = kDefaultMs;
// Bumped by every copy, so that only the timer of the newest secret copy clears.
quint64 g_copy_serial;

}  // namespace

void clipboard_set_clear_ms(int ms) {
  g_clear_ms = ms > 0 ? ms : kDefaultMs;
}

void SecretBox::set_hide_ms(int ms) {
  g_hide_ms = ms > 0 ? ms : kDefaultMs;
}

void clipboard_copy(const QString &text, bool secret) {
  QClipboard *cb = QGuiApplication::clipboard();
  if (!cb) return;
  cb->setText(text);
  quint64 serial = ++g_copy_serial;
  if (!secret) return;
  // Only a hash of the secret is kept to recognise it later.
  size_t mark = qHash(text, 0x6f7275);
  QTimer::singleShot(g_clear_ms, cb, [cb, serial, mark] {
    // Something copied since (by us or another program) is the user's and stays.
    if (serial != g_copy_serial) return;
    QString now = cb->text();
    if (!now.isEmpty() && qHash(now, 0x6f7275) == mark) cb->clear();
    now.fill(QChar(0));
  });
}

SecretBox::SecretBox(QWidget *owner, const QString &plain) : QDialog(owner) {
  setObjectName("secret_box");
  setWindowTitle(gui_text::kDecryptedCaption);
  setModal(true);
  text_ = new QPlainTextEdit(this);
  text_->setObjectName("plaintext");
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  text_->setPlainText(plain);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  auto *buttons = new QDialogButtonBox(this);
  copy_ = buttons->addButton(gui_text::kCopy, QDialogButtonBox::ActionRole);
  copy_->setObjectName("copy");
  copy_->setAutoDefault(false);  // Enter always hides, also after Copy
  QPushButton *hide = buttons->addButton(gui_text::kHide, QDialogButtonBox::AcceptRole);
  hide->setObjectName("hide");
  hide->setDefault(true);
  connect(copy_, &QPushButton::clicked, this, [this] {
    QString t = text_->toPlainText();
    clipboard_copy(t, true);
    t.fill(QChar(0));
  });
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto *lay = new QVBoxLayout(this);
  lay->addWidget(text_);
  lay->addWidget(buttons);

  // As wide as the text (never narrower than the title needs) up to 60% of the screen, as
  // high as its wrapped lines up to 60% of the screen; beyond that the field scrolls.
  QRect avail = owner && owner->screen() ? owner->screen()->availableGeometry()
                                         : QGuiApplication::primaryScreen()->availableGeometry();
  QFontMetrics fm(text_->font());
  const int pad = fm.averageCharWidth() * 4;
  int title_w = QFontMetrics(font()).horizontalAdvance(windowTitle()) + fm.averageCharWidth() * 16;
  int text_w = 0;
  for (const QString &line : plain.split('\n')) text_w = qMax(text_w, fm.horizontalAdvance(line));
  // On a small screen (or a large scale) the cap wins over the wish for the title to fit, but
  // never below what the screen itself can show.
  const int hi = qMax(avail.width() * 6 / 10, qMin(title_w, avail.width()));
  const int lo = qMin(qMax(title_w, fm.averageCharWidth() * 30), hi);
  int w = qBound(lo, text_w + pad, hi);
  int inner = w - pad;
  int lines = 0;
  for (const QString &line : plain.split('\n'))
    lines += qMax(1, static_cast<int>(std::ceil(fm.horizontalAdvance(line) /
                                                static_cast<double>(qMax(1, inner)))));
  int text_h = qMin(lines * fm.lineSpacing() + fm.lineSpacing() / 2, avail.height() * 6 / 10);
  const int chrome =
      2 * (text_->frameWidth() + static_cast<int>(text_->document()->documentMargin()));
  text_->setMinimumWidth(w);
  text_->setFixedHeight(text_h + chrome);
  adjustSize();
  hide->setFocus();

  auto *timer = new QTimer(this);
  timer->setSingleShot(true);
  connect(timer, &QTimer::timeout, this, &QDialog::reject);
  timer->start(g_hide_ms);
}

SecretBox::~SecretBox() {
  wipe();
}

void SecretBox::wipe() {
  QString t = text_->toPlainText();
  text_->setPlainText(QString());
  text_->document()->clearUndoRedoStacks();
  t.fill(QChar(0));
}

bool SecretBox::event(QEvent *e) {
  // Hidden when the user turns to another program.
  if (e->type() == QEvent::WindowDeactivate && isVisible() && !QApplication::activeWindow())
    QTimer::singleShot(0, this, [p = QPointer<SecretBox>(this)] {
      if (p && !QApplication::activeWindow()) p->reject();
    });
  return QDialog::event(e);
}

void secret_box(QWidget *owner, const char *plain) {
  void *user = nullptr;
  if (secret_hook_fn hook = seam_secret_hook(&user)) {
    hook(plain, user);
    return;
  }
  SecretBox box(owner, QString::fromUtf8(plain));
  box.exec();
}
