// Real implementations of the interactions, and the hooks that replace them in tests.
#include "seam.h"

#include <QAction>
#include <QDir>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMenu>
#include <QTimer>
#include <QUrl>

namespace {

// Routes each blocking interaction either to a hook or to the real Qt widget. Every hook is a
// function pointer paired with a user pointer, both global to the program and replaced together by
// its setter. Most functions here call the hook themselves and return its answer; for the input
// box and the revealed secret the hook is only handed out, and the caller must check and call it.
msg_hook_fn g_msg_hook;
void *g_msg_user;
input_hook_fn g_input_hook;
void *g_input_user;
folder_hook_fn g_folder_hook;
void *g_folder_user;
menu_hook_fn g_menu_hook;
void *g_menu_user;
url_hook_fn g_url_hook;
void *g_url_user;
save_hook_fn g_save_hook;
void *g_save_user;
secret_hook_fn g_secret_hook;
void *g_secret_user;

}  // namespace

// Passing null as fn brings the real box back. The user pointer is handed to the hook unchanged
// and is not owned here.
void seam_set_msg_hook(msg_hook_fn fn, void *user) {
  g_msg_hook = fn;
  g_msg_user = user;
}

bool seam_message(const MsgRequest &req) {
  if (g_msg_hook) return g_msg_hook(req, g_msg_user);
  QMessageBox box(req.icon, req.caption, req.text,
                  req.yes_no ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, req.owner);
  // A revealed plaintext may look like markup; show every text exactly as written.
  box.setTextFormat(Qt::PlainText);
  // Escape or closing the window counts as No in a Yes/No box, so the result is false. With OK as
  // the single button it counts as OK and gives true.
  return box.exec() == (req.yes_no ? QMessageBox::Yes : QMessageBox::Ok);
}

void seam_set_input_hook(input_hook_fn fn, void *user) {
  g_input_hook = fn;
  g_input_user = user;
}

input_hook_fn seam_input_hook(void **user) {
  // The out pointer is optional; a caller that only wants to know whether a hook is set may pass
  // null.
  if (user) *user = g_input_user;
  return g_input_hook;
}

void seam_set_folder_hook(folder_hook_fn fn, void *user) {
  g_folder_hook = fn;
  g_folder_user = user;
}

QString seam_choose_folder(QWidget *owner, const QString &title, const QString &start) {
  // The hook is not told the start folder.
  if (g_folder_hook) return g_folder_hook(owner, title, g_folder_user);
  return QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
}

void seam_set_menu_hook(menu_hook_fn fn, void *user) {
  g_menu_hook = fn;
  g_menu_user = user;
}

int seam_popup_menu(QWidget *owner, const std::vector<MenuEntry> &entries, QPoint global,
                    bool keyboard) {
  if (g_menu_hook) return g_menu_hook(entries, global, g_menu_user);
  QMenu menu(owner);
  for (const MenuEntry &e : entries) menu.addAction(e.text)->setData(e.id);
  // The zero timer fires once exec below runs its event loop, when the menu is open. With the menu
  // as its context, it cannot fire after the menu is gone.
  if (keyboard && !menu.actions().isEmpty())
    QTimer::singleShot(0, &menu, [&menu] { menu.setActiveAction(menu.actions().first()); });
  QAction *chosen = menu.exec(global);
  // Dismissal gives 0, so an entry with id 0 could not be told from it.
  return chosen ? chosen->data().toInt() : 0;
}

void seam_set_url_hook(url_hook_fn fn, void *user) {
  g_url_hook = fn;
  g_url_user = user;
}

bool seam_open_url(const QString &url) {
  if (g_url_hook) return g_url_hook(url, g_url_user);
  return QDesktopServices::openUrl(QUrl(url));
}

void seam_set_save_hook(save_hook_fn fn, void *user) {
  g_save_hook = fn;
  g_save_user = user;
}

QString seam_choose_save_path(QWidget *owner, const QString &title, const QString &suggested) {
  if (g_save_hook) return g_save_hook(owner, title, suggested, g_save_user);
  // The suggested name is placed in the home folder, and Qt's dialog itself asks before an
  // existing file is chosen.
  return QFileDialog::getSaveFileName(owner, title, QDir::homePath() + "/" + suggested);
}

void seam_set_secret_hook(secret_hook_fn fn, void *user) {
  g_secret_hook = fn;
  g_secret_user = user;
}

secret_hook_fn seam_secret_hook(void **user) {
  if (user) *user = g_secret_user;
  return g_secret_hook;
}

// The user pointers keep their old values, which mean nothing while their hook is null; the next
// setter call replaces them.
void seam_reset() {
  g_msg_hook = nullptr;
  g_input_hook = nullptr;
  g_folder_hook = nullptr;
  g_menu_hook = nullptr;
  g_url_hook = nullptr;
  g_save_hook = nullptr;
  g_secret_hook = nullptr;
}
