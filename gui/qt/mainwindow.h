// The main window "ORU": search by keys, the timeline, the tags, adding a record (plain or
// encrypted), editing keys, deleting, revealing, opening links and switching index folders.
// It drives the engine only through the embedding interface and oru_locate.
#pragma once

#include <QByteArray>
#include <QLabel>
#include <QListWidget>
#include <QWidget>

#include "oru_embed.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

// Command ids of the controls and the context menu.
enum : int {
  ID_KEYS = 1001,
  ID_SEARCH = 1002,
  ID_OR = 1003,
  ID_LIST = 1004,
  ID_VALUE = 1005,
  ID_VKEYS = 1006,
  ID_ADD = 1007,
  ID_STORE = 1008,
  ID_ENC = 1009,
  ID_PP = 1010,
  ID_TREC = 1011,
  ID_TTL = 1012,
  ID_TTAGS = 1013,
  ID_EDIT_KEYS = 1101,
  ID_DELETE = 1102,
  ID_REVEAL = 1103,
};

// Which list is shown; a refresh re-runs it.
enum : int { VIEW_SEARCH = 0, VIEW_TIMELINE = 1, VIEW_TAGS = 2 };

// List item roles: the record id (0 for none) and the item's bytes as the engine gave them.
inline constexpr int kIdRole = Qt::UserRole;
inline constexpr int kRawRole = Qt::UserRole + 1;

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

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  // Locates the index (dir_arg, or the locating rule when null) and opens it; without an
  // index the window still works and says so once.
  explicit MainWindow(const char *dir_arg = nullptr, QWidget *parent = nullptr);
  ~MainWindow() override;

  // WM_COMMAND: runs the command of a control or menu id; other ids are ignored.
  void command(int id);
  // Lays the controls out for a resolution (dots per inch of device pixels).
  void set_dpi(int dpi);
  int dpi() const { return g_dpi; }
  // s(v): a length at 96 dots per inch scaled to the window's resolution.
  int s(int v) const;

  IndexHandle *index() const { return g_oru; }
  const QByteArray &dir() const { return g_dir; }
  int view() const { return g_view; }

 protected:
  void resizeEvent(QResizeEvent *e) override;
  void closeEvent(QCloseEvent *e) override;

 private:
  void do_get();
  void do_timeline();
  void do_tags();
  void refresh();
  void add_record();
  void choose_store();
  void edit_keys();
  void delete_record();
  void reveal();
  void open_link();
  void list_context(QPoint pos, bool keyboard);
  void run_command(int id);
  void layout_controls();
  void set_status();
  void add_item(const QByteArray &text, long id);
  QListWidgetItem *selected() const;
  template <typename W>
  W *mk(W *w, const char *name, int id);

  IndexHandle *g_oru = nullptr;
  QByteArray g_dir;
  int g_view = VIEW_SEARCH;
  int g_dpi = 96;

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
};
