// The desktop program's behaviour without a toolkit: what Search, Timeline, Tags, Add,
// Store..., Edit keys, Delete, Reveal and the document and link commands do, the messages
// they show and what they log. A window implements DeskUi (its fields, list and dialogs) and
// hands every command to Desk::command.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/commands.h"
#include "oru_embed.h"

namespace desk {

// One item of the list. Records carry an id (> 0) and their value exactly as the engine gave
// it; time and keys are known in the timeline and when the window asks for details.
struct Item {
  long id = 0;
  std::string time;   // "YYYY-MM-DDTHH:MM:SSZ", or empty
  std::string keys;   // the record's keys separated by spaces
  std::string value;  // the stored value (a secret in its text form, a document reference)
  std::string tag;    // tags view: the tag and its count; id is 0
  long count = 0;
  // What a plain list shows: the value, or "tag  (count)".
  std::string text() const;
};

// What a value is, from its form.
enum class Kind { Plain, Link, Secret, EncryptedDoc, Doc };
Kind kind_of(const std::string &value);
// "blobs/NAME" or "oruc:@blobs/NAME": NAME; else empty.
std::string doc_name(const std::string &value);

// One event of a record's history, as the engine gives it (see oru_embed_history).
struct Event {
  std::string time;    // "YYYY-MM-DDTHH:MM:SSZ"
  std::string what;    // "stored", "value", "+key", "-key", "deleted", "back"
  std::string detail;  // a value or a key; may be empty
};

// A record in full, for a record pane.
struct Record {
  long id = 0;
  std::string time;                 // when it was stored
  std::vector<std::string> keys;    // as the timeline shows them (removed keys left out)
  std::vector<std::string> values;  // the first is the value listings show
  std::vector<Event> history;       // oldest first
};
std::vector<Event> parse_history(const char *text);
// What an event says, in the window's words (a secret never as its text form).
std::string event_text(const Event &e);

enum class Field { Keys, AddKeys, Value, Passphrase, FindText };
enum class Check { AnyKey, Encrypt };
enum class Icon { None, Information, Warning, Question };

// One entry of the context menu.
struct MenuEntry {
  int id;
  const char *text;
};

class DeskUi {
 public:
  virtual ~DeskUi() = default;
  // The text of a field (UTF-8) and setting it; setting "" on the value or passphrase field
  // must leave nothing of the old text behind that the window can reach.
  virtual std::string field(Field f) = 0;
  virtual void set_field(Field f, const std::string &text) = 0;
  virtual bool checked(Check c) = 0;
  virtual void set_checked(Check c, bool on) = 0;
  virtual void focus(Field f) = 0;
  // Replaces the list's items (the view is Desk::view()).
  virtual void show_items(const std::vector<Item> &items) = 0;
  // The selected item, or false when none is.
  virtual bool selected(Item *out) = 0;
  virtual void set_status(const std::string &line) = 0;
  // A message box captioned "ORU". with_owner: modal to the main window. Returns true for OK
  // or Yes.
  virtual bool message(const std::string &text, Icon icon, bool yes_no, bool with_owner) = 0;
  // The modal input box: 1 with the answer (at most 1023 bytes, NUL-terminated) in answer,
  // which holds 1024 bytes; 0 on Cancel.
  virtual int input(const char *caption, const char *prompt, bool masked, char *answer) = 0;
  virtual std::string choose_folder(const char *title) = 0;
  // A path to write a file to ("" for Cancel); suggested is a file name.
  virtual std::string choose_save_path(const char *title, const std::string &suggested) = 0;
  // Shows a revealed plaintext; the window may offer to copy it (and clear the clipboard
  // after 30 seconds). The text is wiped by the caller once this returns.
  virtual void show_secret(const char *plain) = 0;
  // Hands a link or a file to the system; false when nothing could open it.
  virtual bool open_external(const std::string &url_or_path, bool is_file) = 0;
  // Copies a text to the clipboard; secret asks the window to clear it after 30 seconds.
  virtual void copy_text(const std::string &text, bool secret) { (void)text, (void)secret; }
  // Runs one engine call. A window may run it off its user-interface thread while it shows
  // that it is busy (status names what runs); it returns once job has finished.
  virtual void run(const std::function<void()> &job, const char *status) {
    (void)status;
    job();
  }
  // A remembered choice (the sync folder); "" when none. The Win32 window keeps nothing.
  virtual std::string setting(const char *name) {
    (void)name;
    return std::string();
  }
  virtual void set_setting(const char *name, const std::string &value) { (void)name, (void)value; }
  // Chooses a folder starting in start (may be empty).
  virtual std::string choose_folder_from(const char *title, const std::string &start) {
    (void)start;
    return choose_folder(title);
  }
  // Whether a new secret's passphrase is asked for a second time before storing.
  virtual bool confirm_new_passphrase() { return false; }
  // Says what the last command did (the Qt window's status); nothing by default.
  virtual void tell(const std::string &what) { (void)what; }
  // Whether search results should carry time and keys (one more engine call per record).
  virtual bool wants_details() { return false; }
  // A folder for the copies of documents handed to other programs.
  virtual std::string temp_dir() = 0;
};

class Desk {
 public:
  explicit Desk(DeskUi &ui);
  ~Desk();
  Desk(const Desk &) = delete;
  Desk &operator=(const Desk &) = delete;

  // Locates the index (dir_arg, or the locating rule when null) and opens it; without an
  // index it logs and says so once.
  void start(const char *dir_arg);
  // Runs a command id; other ids are ignored. Never throws.
  void command(int id);
  void refresh();
  // Closes the index (the window is closing).
  void close();

  // The context menu for an item (empty: no menu).
  std::vector<MenuEntry> menu_for(const Item &item) const;

  IndexHandle *index() const { return oru_; }
  const std::string &dir() const { return dir_; }
  gui_cmd::View view() const { return view_; }
  // What the engine said during the last call (its lines without the "oru: " prefix).
  std::string last_reason() const;
  // Everything the engine said during the last call, warnings and reports included.
  std::string last_said() const;
  // The last record deleted in this session, for Undelete (id 0 when none).
  const Item &last_deleted() const { return deleted_; }
  // For a window that runs a long exchange itself, with its own progress: forgets what the
  // engine said, then gives what it said since without the brake's paragraph (the window asks
  // about the deletes itself, ask_mass_delete: true when the user wants them).
  void forget_said();
  std::string exchange_said() const;
  bool ask_mass_delete(const OruExchangeReport &rep);
  // Every engine call goes through here: run by the window, the engine's messages captured.
  void engine(const std::function<void()> &job, const char *status);

  // Pieces a richer window uses.
  void search();
  void timeline();
  void tags();
  void find();
  void add();
  void choose_store();
  void edit_keys();
  void remove();
  void undelete();
  void reveal();
  void save_doc();
  void open_doc();
  void open_link();
  void copy_value();
  void sync_folder();
  // A record pane's reads and edits. Each asks, tells and logs as the commands do and
  // returns false when nothing changed.
  bool record(long id, Record *out);
  bool add_key(long id, const std::string &key);
  bool remove_key(long id, const std::string &key);
  // A plain value replaced by new_value; a secret one after its passphrase (asked), by a new
  // secret typed twice (new_value unused).
  bool change_value(long id, const std::string &current, const std::string &new_value);
  bool add_value(long id, const std::string &value);
  // The document commands for a value of the record rather than the selected item.
  void open_doc_value(const std::string &value);
  void save_doc_value(const std::string &value);
  void open_value(const std::string &value);  // a link or a document
  // The record as the timeline would show it (false when it is gone).
  bool details(long id, Item *out);
  // Runs a recall-shaped engine call (ID|VALUE lines) off the UI thread into items, with each
  // record's details when the window shows them. false when the call failed.
  bool listing(const std::function<char *()> &call, std::vector<Item> *items);

 private:
  void set_status();
  // Seals the folder (join: joins its seal), asking for the passphrase; false when the user
  // gave up or it failed (the user was told).
  bool seal_folder(const std::string &folder, bool join);
  // Runs an exchange (call(flags, report)); when the mass-delete brake held deletes back,
  // asks and runs it again with them allowed. said receives what the engine reported.
  int exchange(const std::function<int(int, OruExchangeReport *)> &call, int flags,
               const char *status, std::string *said);
  void clear_list();
  void show(std::vector<Item> items);
  std::string with_reason(const char *text) const;
  static void on_message(const char *text, size_t len, void *user);

  DeskUi &ui_;
  IndexHandle *oru_ = nullptr;
  std::string dir_;
  gui_cmd::View view_ = gui_cmd::VIEW_SEARCH;
  Item deleted_;
  mutable std::mutex reason_mu_;
  std::string reason_;
};

// Parsers of the engine's result texts (one line per record, see oru_embed.h).
std::vector<Item> parse_recall(const char *text);
std::vector<Item> parse_timeline(const char *text);
std::vector<Item> parse_tags(const char *text);

// Zeroes bytes in a way the compiler keeps.
void wipe(void *p, size_t n);
void wipe(std::string &s);

}  // namespace desk
