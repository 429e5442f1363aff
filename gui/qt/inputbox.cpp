// The input box.
#include "inputbox.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

#include "seam.h"
#include "common/texts.h"

namespace {

// Copies text into answer (size bytes) cut so that a UTF-8 sequence is never split.
void copy_cut(const QByteArray &text, char *answer, size_t size) {
  size_t n = static_cast<size_t>(text.size());
  // size must be at least 1, since one byte is kept for the NUL; text of up to size - 1 bytes is
  // copied whole.
  if (n > size - 1) {
    n = size - 1;
    // Bytes of the form 10xxxxxx continue a character, so n moves back to a lead byte. With size
    // 1024 and a 3-byte character at offsets 1022 to 1024, n goes from 1023 to 1022 and that
    // character is dropped whole.
    while (n > 0 && (static_cast<unsigned char>(text[static_cast<qsizetype>(n)]) & 0xC0) == 0x80)
      --n;
  }
  memcpy(answer, text.constData(), n);
  answer[n] = '\0';
}

}  // namespace

InputBox::InputBox(QWidget *owner, const QString &caption, const QString &prompt,
                   const QString &initial, bool masked)
    : QDialog(owner) {
  setWindowTitle(caption);
  setModal(true);
  setObjectName("input_box");
  prompt_ = new QLabel(prompt, this);
  prompt_->setObjectName("prompt");
  prompt_->setWordWrap(true);
  field_ = new QLineEdit(this);
  field_->setObjectName("answer");
  // This limit counts UTF-16 units, not bytes: 1023 of them can take up to 3069 bytes in UTF-8, so
  // input_box still has to cut the result.
  field_->setMaxLength(static_cast<int>(kInputBoxSize - 1));
  if (masked) field_->setEchoMode(QLineEdit::Password);
  field_->setText(initial);
  field_->selectAll();
  auto *buttons = new QDialogButtonBox(this);
  QPushButton *ok = buttons->addButton(gui_text::kOk, QDialogButtonBox::AcceptRole);
  QPushButton *cancel = buttons->addButton(gui_text::kCancel, QDialogButtonBox::RejectRole);
  ok->setObjectName("ok");
  cancel->setObjectName("cancel");
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto *lay = new QVBoxLayout(this);
  lay->addWidget(prompt_);
  lay->addWidget(field_);
  lay->addStretch(1);
  lay->addWidget(buttons);
  setMinimumWidth(fontMetrics().averageCharWidth() * 55);
  field_->setFocus();
}

int input_box(QWidget *owner, const char *caption, const char *prompt, char *answer, bool masked) {
  if (!answer) return 0;
  void *user = nullptr;
  if (input_hook_fn hook = seam_input_hook(&user)) {
    char typed[kInputBoxSize] = {};
    int r = hook(caption, prompt, masked, typed, sizeof typed, user);
    // Any result but 1 counts as Cancel and leaves answer as it was.
    if (r == 1) copy_cut(QByteArray(typed), answer, kInputBoxSize);
    memset(typed, 0, sizeof typed);
    return r == 1 ? 1 : 0;
  }
  // answer is also an input: its text is the field's first content, so it must be NUL-terminated
  // before the call, even when masked.
  InputBox box(owner, QString::fromUtf8(caption), QString::fromUtf8(prompt),
               QString::fromUtf8(answer), masked);
  int r = box.exec();
  QString text = box.field()->text();
  box.field()->clear();  // text now holds the only copy, so it can be overwritten in place
  // Cancel, Escape and closing the box all give Rejected, and answer then keeps its earlier text.
  if (r == QDialog::Accepted) {
    QByteArray utf8 = text.toUtf8();
    copy_cut(utf8, answer, kInputBoxSize);
    utf8.fill('\0');
  }
  text.fill(QChar(0));
  return r == QDialog::Accepted ? 1 : 0;
}
