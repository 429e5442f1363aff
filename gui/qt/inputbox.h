// The modal one-line input box: a prompt above a field, OK (the default) and Cancel at the
// bottom right.
#pragma once

#include <QDialog>
#include <cstddef>

class QLabel;
class QLineEdit;

inline constexpr size_t kInputBoxSize = 1024;  // answer buffers; at most 1023 characters

// Shows the box modal to owner. 1 when the user pressed OK, with the typed text (UTF-8,
// NUL-terminated, cut to at most 1023 bytes and never inside a character) in answer, which
// must hold kInputBoxSize bytes; 0 on Cancel, on closing the box, or when it could not be
// shown. masked hides what is typed (for a passphrase); the field is emptied before the box
// goes. A test hook (seam.h) answers instead when set.
[[nodiscard]] int input_box(QWidget *owner, const char *caption, const char *prompt, char *answer,
                            bool masked = false);

// The box itself, for input_box and for tests that drive it.
class InputBox : public QDialog {
  Q_OBJECT
 public:
  InputBox(QWidget *owner, const QString &caption, const QString &prompt, const QString &initial,
           bool masked);
  QLineEdit *field() const { return field_; }

 private:
  QLabel *prompt_;
  QLineEdit *field_;
};
