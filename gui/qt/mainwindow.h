// The main window "ORU": search by keys, the timeline, the tags, adding a record (plain or
// encrypted), editing keys, deleting, revealing, opening links and switching index folders.
// It drives the engine only through the embedding interface and oru_locate.
#pragma once

#include <QByteArray>
#include <QLabel>
#include <QTableWidget>
#include <QWidget>
#include <map>
#include <string>

#include "common/commands.h"
#include "common/desk.h"
#include "oru_embed.h"

class QCheckBox;
class QLineEdit;
class QSplitter;
class QTreeWidget;
class RecordPane;
class QPushButton;
class QTimer;

using namespace gui_cmd;

// List item roles: the record id (0 for none) and the item's bytes as the engine gave them.
inline constexpr int kIdRole = Qt::UserRole;
inline constexpr int kRawRole = Qt::UserRole + 1;
inline constexpr int kIndexRole = Qt::UserRole + 2;  // the item's place in the shown list

// The results: a table of records (id, local date, keys, value) or of tags (tag, count).
// The right button, and any click on empty space, do not change the selection by
// themselves, and every context-menu request (the Menu key included) is handed to the
// window. Rows are selected whole.
class OruList : public QTableWidget {
  Q_OBJECT
 public:
  enum Column { kIdCol = 0, kDateCol = 1, kKeysCol = 2, kValueCol = 3 };
  explicit OruList(QWidget *parent = nullptr);
  // The row's main cell: the value of a record, the tag of a tag row.
  QTableWidgetItem *item(int row) const;
  using QTableWidget::item;
  int count() const { return rowCount(); }
  void setCurrentRow(int row);
  // The row's main cell under a point of the viewport, or null.
  QTableWidgetItem *itemAt(QPoint p) const;
  bool tags_shown() const { return columnCount() == 2; }
 signals:
  // pos in viewport coordinates; keyboard when not invoked with the mouse.
  void contextRequested(QPoint pos, bool keyboard);
  void activated_row();  // Enter or a double-click on a row

 protected:
  void mousePressEvent(QMouseEvent *e) override;
  void mouseDoubleClickEvent(QMouseEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;
  void contextMenuEvent(QContextMenuEvent *e) override;
  void focusInEvent(QFocusEvent *e) override;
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
  desk::Desk &desk() { return desk_; }
  QByteArray dir() const { return QByteArray::fromStdString(desk_.dir()); }
  int view() const { return desk_.view(); }
  // True while an engine call runs; busy_text() is what the window shows meanwhile (after a
  // short moment, so that quick calls do not flicker).
  bool busy() const { return busy_; }
  QString busy_text() const { return busy_text_; }
  static constexpr int kBusyDelayMs = 150;
  static constexpr int kTypingPauseMs = 300;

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
  bool wants_details() override { return true; }
  bool confirm_new_passphrase() override { return true; }
  void tell(const std::string &what) override;
  std::string setting(const char *name) override;
  void set_setting(const char *name, const std::string &value) override;
  std::string choose_folder_from(const char *title, const std::string &start) override;

  // For the program (not the tests): the size and place of the last session, a minimum size
  // that keeps the controls apart, and remembering them when the window closes.
  void restore_geometry();

 protected:
  void resizeEvent(QResizeEvent *e) override;
  void closeEvent(QCloseEvent *e) override;
  bool event(QEvent *e) override;

 private:
  void list_context(QPoint pos, bool keyboard);
  // The window's own commands beside the shared ones (sidebar, pane, device sync).
  void run_command(int id);
  void search_tags();
  void load_tags();
  void clear_tag_selection();
  void load_pane();
  void sync_menu();
  void sync_device();
  void layout_controls();
  QTableWidgetItem *selected_item() const;
  void fill_row(int row, const desk::Item &it, size_t index);
  void shown_changed();
  QLineEdit *edit_of(desk::Field f) const;
  template <typename W>
  W *mk(W *w, const char *name, int id);

  int g_dpi = 96;
  bool busy_ = false;
  QString busy_text_;
  QString status_line_;
  std::vector<int> pending_;
  std::vector<desk::Item> items_;
  std::map<std::string, long long> docs_;  // document sizes of the shown result
  int sort_col_ = -1;                      // the column the user sorted by, or -1
  Qt::SortOrder sort_order_ = Qt::AscendingOrder;

  QLabel *g_lkeys;
  QLineEdit *g_keys;
  QPushButton *g_search;
  QCheckBox *g_or;
  QPushButton *g_trec;
  QPushButton *g_ttl;
  QPushButton *g_ttags;
  QSplitter *g_split;  // sidebar | list | record pane
  QWidget *g_tagside;  // the sidebar: its label and its tags
  QLabel *g_ltagbar;
  QTreeWidget *g_tagbar;  // tags with counts; the selected ones are searched (all of them)
  OruList *g_list;
  RecordPane *g_pane;
  long pane_id_ = 0;  // the record the pane shows
  bool filling_tags_ = false;
  bool filling_list_ = false;
  int split_dpi_ = 0;  // the resolution the splitter's widths were set for
  QLabel *g_lvk;
  QLineEdit *g_vkeys;
  QLabel *g_lval;
  QLineEdit *g_value;
  QPushButton *g_add;
  QCheckBox *g_enc;
  QLineEdit *g_pp;
  PathLabel *g_store;
  QLabel *g_info;       // what the list shows
  QPushButton *g_sync;  // Sync with folder...
  QLabel *g_lfind;
  QLineEdit *g_find;  // text search over values
  QTimer *g_typing;   // search as you type: runs after a short pause
  int typed_cmd_ = 0;
  QString told_;  // what the last command did
  bool remember_ = false;
  QPushButton *g_storebtn;
  // Declared last: built after the controls, closed before they go.
  desk::Desk desk_;
};
