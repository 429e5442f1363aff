// The desktop program's blocking interactions (message boxes, the input box, the folder
// chooser, the context menu) and its hand-off to the browser, each behind a hook that
// tests set to answer without a modal loop. With no hook set the real widget is shown.
#pragma once

#include <QMessageBox>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstddef>
#include <vector>

// One message box as the program asks for it.
struct MsgRequest {
  QWidget *owner;  // null: no owner
  QString caption;
  QString text;
  QMessageBox::Icon icon;
  bool yes_no;  // Yes and No buttons; otherwise OK only
};
// Result: true for Yes (or OK).
using msg_hook_fn = bool (*)(const MsgRequest &req, void *user);
void seam_set_msg_hook(msg_hook_fn fn, void *user);
[[nodiscard]] bool seam_message(const MsgRequest &req);

// Answers an input box: returns 1 with the answer in (answer, size) or 0 for Cancel.
using input_hook_fn = int (*)(const char *caption, const char *prompt, bool masked, char *answer,
                              size_t size, void *user);
void seam_set_input_hook(input_hook_fn fn, void *user);
input_hook_fn seam_input_hook(void **user);

// Chooses a folder: the chosen path, or an empty string for Cancel.
using folder_hook_fn = QString (*)(QWidget *owner, const QString &title, void *user);
void seam_set_folder_hook(folder_hook_fn fn, void *user);
[[nodiscard]] QString seam_choose_folder(QWidget *owner, const QString &title,
                                         const QString &start = QString());

// One context-menu entry: its command id and text.
struct MenuEntry {
  int id;
  QString text;
};
// Shows a popup menu at a global position; the chosen id, or 0 when dismissed. Opened from
// the keyboard, its first entry is active, so that Enter chooses it.
using menu_hook_fn = int (*)(const std::vector<MenuEntry> &entries, QPoint global, void *user);
void seam_set_menu_hook(menu_hook_fn fn, void *user);
[[nodiscard]] int seam_popup_menu(QWidget *owner, const std::vector<MenuEntry> &entries,
                                  QPoint global, bool keyboard = false);

// Opens a link in the default browser (or a file URL in the program the system picks);
// false when nothing could open it.
using url_hook_fn = bool (*)(const QString &url, void *user);
void seam_set_url_hook(url_hook_fn fn, void *user);
[[nodiscard]] bool seam_open_url(const QString &url);

// Chooses a file to write: the path, or an empty string for Cancel.
using save_hook_fn = QString (*)(QWidget *owner, const QString &title, const QString &suggested,
                                 void *user);
void seam_set_save_hook(save_hook_fn fn, void *user);
[[nodiscard]] QString seam_choose_save_path(QWidget *owner, const QString &title,
                                            const QString &suggested);

// Shows a revealed plaintext (secretbox.h) instead of the box.
using secret_hook_fn = void (*)(const char *plain, void *user);
void seam_set_secret_hook(secret_hook_fn fn, void *user);
secret_hook_fn seam_secret_hook(void **user);

// Clears every hook.
void seam_reset();
