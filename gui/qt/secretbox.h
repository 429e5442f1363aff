// Showing and copying secrets: the box a revealed plaintext appears in, and a clipboard copy
// that is taken back after 30 seconds.
#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;

// Puts text on the clipboard. A secret copy is cleared after clear_ms (30 s) unless something
// else was copied since.
void clipboard_copy(const QString &text, bool secret);
// The delay before a secret copy is cleared, for tests (0 restores 30 seconds).
void clipboard_set_clear_ms(int ms);

// The plaintext, wrapped, in a read-only field sized to it within the screen; Copy and Hide
// (the default). It also hides by itself after 30 seconds, and when the program loses focus.
class SecretBox : public QDialog {
  Q_OBJECT
 public:
  SecretBox(QWidget *owner, const QString &plain);
  ~SecretBox() override;
  QPlainTextEdit *text() const { return text_; }
  // The delay before the box hides by itself, for tests (0 restores 30 seconds).
  static void set_hide_ms(int ms);

 protected:
  bool event(QEvent *e) override;

 private:
  void wipe();
  QPlainTextEdit *text_;
  QPushButton *copy_;
};

// Shows the box modal to owner (a test hook in seam.h answers instead when set).
void secret_box(QWidget *owner, const char *plain);
