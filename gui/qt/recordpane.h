// The record pane beside the list: the selected record's keys (add one, remove one), its
// value (change it; a secret after its passphrase), its further values and documents, and
// what happened to it. It only shows and collects; the window runs the commands.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "common/desk.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class RecordPane : public QWidget {
  Q_OBJECT
 public:
  explicit RecordPane(QWidget *parent = nullptr);
  // Shows a record, or nothing (null). size(value) gives a document's size in bytes or -1.
  void show_record(const desk::Record *r,
                   const std::function<long long(const std::string &)> &size);
  long id() const { return rec_.id; }
  const desk::Record &record() const { return rec_; }
  // What the user typed or chose in the pane.
  std::string new_key() const;
  std::string selected_key() const;
  std::string typed_value() const;
  std::string new_value() const;
  std::string selected_value() const;  // a further value, as stored
  void clear_new_key();
  void clear_new_value();
  // Enter in one of the pane's fields or lists: the command it runs (0: none of them).
  int enter_command(QWidget *focus) const;
  // The pane's controls in Tab order.
  QList<QWidget *> focus_chain() const;

 signals:
  void command(int id);

 private:
  desk::Record rec_;
  QLabel *title_;
  QLabel *stored_;
  QListWidget *keys_;
  QLineEdit *new_key_;
  QPushButton *add_key_;
  QPushButton *remove_key_;
  QLineEdit *value_;
  QPushButton *value_btn_;
  QListWidget *values_;
  QLineEdit *new_value_;
  QPushButton *add_value_;
  QListWidget *history_;
  QList<QWidget *> record_only_;  // enabled only while a record is shown
};

// Shared with the window's table.
QString doc_size_text(long long n);
QString local_time_text(const std::string &ts);
