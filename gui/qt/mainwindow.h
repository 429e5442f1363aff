// The main window "ORU": search by keys, the timeline, the tags, adding a record (plain or
// encrypted), editing keys, deleting, revealing, opening links and switching index folders.
// It drives the engine only through the embedding interface and oru_locate.
#pragma once

#include <QByteArray>
#include <QLabel>
#include <QListWidget>
#include <QWidget>

#include "common/commands.h"
#include "common/desk.h"
#include "oru_embed.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

using namespace gui_cmd;

// List item roles: the record id (0 for none) and the item's bytes as the engine gave them.
inline constexpr int kIdRole = Qt::UserRole;
inline constexpr int kRawRole = Qt::UserRole + 1;
inline constexpr int kIndexRole = Qt::UserRole + 2;  // the item's place in the shown list

// The result list: the right button, and any click on empty space, do not change the
// selection by themselves, and every context-menu request is handed to the window.
class OruList : public QListWidget {
  Q_OBJECT
 public:
  using QListWidget::QListWidget;
 signals:
  // pos in viewport coordinates; keyboard when not invoked with the mouse.
  void contextRequested(QPoint pos, bool keyboard);

 protected:
  void mousePressEvent(QMouseEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;
  void contextMenuEvent(QContextMenuEvent *e) override;
};

// A label that shortens a long text in the middle to fit its width.
class PathLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
  void setFullText(const QString &text);
  QString fullText() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent *e) override;

 private:
  void elide();
  QString full_;
};

class MainWindow : public QWidget, public desk::DeskUi {
  Q_OBJECT
 public:
  // Locates the index (dir_arg, or the locating rule when null) and opens it; without an
  // index the window still works and says so once.
  explicit MainWindow(const char *dir_arg = nullptr, QWidget *parent = nullptr);
  ~MainWindow() override;

  // WM_COMMAND: runs the command of a control or menu id; other ids are ignored. A command
  // that arrives while an engine call runs waits for it, in order.
  void command(int id);
  // Lays the controls out for a resolution (dots per inch of device pixels).
  void set_dpi(int dpi);
  int dpi() const { return g_dpi; }
  // s(v): a length at 96 dots per inch scaled to the window's resolution.
  int s(int v) const;

  IndexHandle *index() const { return desk_.index(); }
  QByteArray dir() const { return QByteArray::fromStdString(desk_.dir()); }
  int view() const { return desk_.view(); }
  // True while an engine call runs; busy_text() is what the window shows meanwhile (after a
  // short moment, so that quick calls do not flicker).
  bool busy() const { return busy_; }
  QString busy_text() const { return busy_text_; }
  static constexpr int kBusyDelayMs = 150;

  // desk::DeskUi
  std::string field(desk::Field f) override;
  void set_field(desk::Field f, const std::string &text) override;
  bool checked(desk::Check c) override;
  void set_checked(desk::Check c, bool on) override;
  void focus(desk::Field f) override;
  void show_items(const std::vector<desk::Item> &items) override;
  bool selected(desk::Item *out) override;
  void set_status(const std::string &line) override;
  bool message(const std::string &text, desk::Icon icon, bool yes_no, bool with_owner) override;
  int input(const char *caption, const char *prompt, bool masked, char *answer) override;
  std::string choose_folder(const char *title) override;
  std::string choose_save_path(const char *title, const std::string &suggested) override;
  void show_secret(const char *plain) override;
  bool open_external(const std::string &target, bool is_file) override;
  void copy_text(const std::string &text, bool secret) override;
  void run(const std::function<void()> &job, const char *status) override;
  std::string temp_dir() override;

 protected:
  void resizeEvent(QResizeEvent *e) override;
  void closeEvent(QCloseEvent *e) override;
  bool event(QEvent *e) override;

 private:
  void list_context(QPoint pos, bool keyboard);
  void layout_controls();
  QListWidgetItem *selected_item() const;
  QLineEdit *edit_of(desk::Field f) const;
  template <typename W>
  W *mk(W *w, const char *name, int id);

  int g_dpi = 96;
  bool busy_ = false;
  QString busy_text_;
  QString status_line_;
  std::vector<int> pending_;
  std::vector<desk::Item> items_;

  QLabel *g_lkeys;
  QLineEdit *g_keys;
  QPushButton *g_search;
  QCheckBox *g_or;
  QPushButton *g_trec;
  QPushButton *g_ttl;
  QPushButton *g_ttags;
  OruList *g_list;
  QLabel *g_lvk;
  QLineEdit *g_vkeys;
  QLabel *g_lval;
  QLineEdit *g_value;
  QPushButton *g_add;
  QCheckBox *g_enc;
  QLineEdit *g_pp;
  PathLabel *g_store;
  QPushButton *g_storebtn;
  // Declared last: built after the controls, closed before they go.
  desk::Desk desk_;
};
