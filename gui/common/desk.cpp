// The desktop program's commands, shared by the Qt and the Win32 window.
#include "common/desk.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "common/errlog.h"
#include "common/texts.h"
#include "locate/locate.h"

using namespace gui_cmd;
namespace T = gui_text;

namespace desk {

namespace {

constexpr size_t kPathSize = 4096;
constexpr size_t kAnswerSize = 1024;
constexpr const char kDocMark[] = "blobs/";
constexpr const char kSecretDocMark[] = "oruc:@blobs/";

bool starts_with(const std::string &s, const char *prefix) {
  return s.compare(0, strlen(prefix), prefix) == 0;
}

// Calls fn(line, length) for each line of a result text.
template <typename Fn>
void each_line(const char *text, Fn fn) {
  for (const char *p = text; p && *p;) {
    const char *nl = strchr(p, '\n');
    size_t n = nl ? static_cast<size_t>(nl - p) : strlen(p);
    fn(std::string(p, n));
    p = nl ? nl + 1 : p + n;
  }
}

// A printf-style text in a std::string.
__attribute__((format(printf, 1, 2))) std::string format(const char *fmt, ...) {
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n >= 0) {
    out.assign(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

bool only_spaces(const std::string &s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c != ' ' && c != '\t') return false;
  return true;
}

int line_count(const std::string &s) {
  int n = 1;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\n' || (s[i] == '\r' && (i + 1 >= s.size() || s[i + 1] != '\n'))) n++;
  }
  // A final line break does not start a line of its own.
  if (!s.empty() && (s.back() == '\n' || s.back() == '\r')) n--;
  return n;
}

bool has_line_break(const std::string &s) {
  return s.find_first_of("\r\n") != std::string::npos;
}

bool file_exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

void wipe(void *p, size_t n) {
  volatile unsigned char *b = static_cast<volatile unsigned char *>(p);
  while (n--) *b++ = 0;
}

void wipe(std::string &s) {
  wipe(s.data(), s.size());
  s.clear();
}

std::string Item::text() const {
  if (id == 0 && !tag.empty()) {
    std::string count_text = std::to_string(count);
    char item[512];
    snprintf(item, sizeof item, T::kTagItem, tag.c_str(), count_text.c_str());
    return item;
  }
  return value;
}

Kind kind_of(const std::string &value) {
  if (starts_with(value, kSecretDocMark)) return Kind::EncryptedDoc;
  if (starts_with(value, T::kSecretPrefix)) return Kind::Secret;
  if (starts_with(value, kDocMark)) return Kind::Doc;
  if (starts_with(value, T::kHttp) || starts_with(value, T::kHttps)) return Kind::Link;
  return Kind::Plain;
}

std::string doc_name(const std::string &value) {
  if (starts_with(value, kSecretDocMark)) return value.substr(strlen(kSecretDocMark));
  if (starts_with(value, kDocMark)) return value.substr(strlen(kDocMark));
  return std::string();
}

std::vector<Item> parse_recall(const char *text) {
  std::vector<Item> items;
  each_line(text, [&](const std::string &l) {
    Item it;
    size_t bar = l.find('|');
    if (bar == std::string::npos) {
      it.value = l;
    } else {
      it.id = strtol(l.c_str(), nullptr, 10);
      it.value = l.substr(bar + 1);
    }
    if (!it.value.empty()) items.push_back(std::move(it));
  });
  return items;
}

std::vector<Item> parse_timeline(const char *text) {
  std::vector<Item> items;
  each_line(text, [&](const std::string &l) {
    size_t b1 = l.find('|');
    size_t b2 = b1 == std::string::npos ? b1 : l.find('|', b1 + 1);
    size_t b3 = b2 == std::string::npos ? b2 : l.find('|', b2 + 1);
    if (b3 == std::string::npos || b3 + 1 >= l.size()) return;
    Item it;
    it.id = strtol(l.c_str(), nullptr, 10);
    it.time = l.substr(b1 + 1, b2 - b1 - 1);
    it.keys = l.substr(b2 + 1, b3 - b2 - 1);
    it.value = l.substr(b3 + 1);
    items.push_back(std::move(it));
  });
  return items;
}

std::vector<Item> parse_tags(const char *text) {
  std::vector<Item> items;
  each_line(text, [&](const std::string &l) {
    size_t bar = l.find('|');
    if (bar == std::string::npos) return;
    Item it;
    it.count = strtol(l.c_str(), nullptr, 10);
    it.tag = l.substr(bar + 1);
    items.push_back(std::move(it));
  });
  return items;
}

// ---- Desk ----------------------------------------------------------------------------------

Desk::Desk(DeskUi &ui) : ui_(ui) {
  // The engine's messages become the reason a failure names, instead of going to a console
  // nobody sees.
  oru_embed_set_message_sink(&Desk::on_message, this);
}

Desk::~Desk() {
  close();
  oru_embed_set_message_sink(nullptr, nullptr);
}

void Desk::on_message(const char *text, size_t len, void *user) {
  auto *d = static_cast<Desk *>(user);
  std::lock_guard<std::mutex> lock(d->reason_mu_);
  d->reason_.append(text, len);
}

std::string Desk::last_reason() const {
  std::string r;
  {
    std::lock_guard<std::mutex> lock(reason_mu_);
    r = reason_;
  }
  // One reason per line, without the engine's prefixes. Warnings (and their continuation
  // lines) are left out: they say nothing about why a call failed.
  std::string out;
  bool in_warning = false;
  each_line(r.c_str(), [&](std::string l) {
    bool more = starts_with(l, "     ");
    if (more) {
      if (in_warning) return;
      l = l.substr(5);
    } else if (starts_with(l, "oru: warning: ")) {
      in_warning = true;
      return;
    } else {
      in_warning = false;
      for (const char *p : {"oru: ", "import: ", "sync: "})
        if (starts_with(l, p)) {
          l = l.substr(strlen(p));
          break;
        }
    }
    while (!l.empty() && (l.back() == '\r' || l.back() == ' ')) l.pop_back();
    if (l.empty()) return;
    // A continuation line goes on the sentence it continues; a new message on a new line.
    if (!out.empty()) out += more ? " " : "\n";
    out += l;
  });
  return out;
}

std::string Desk::last_said() const {
  std::string r;
  {
    std::lock_guard<std::mutex> lock(reason_mu_);
    r = reason_;
  }
  std::string out;
  each_line(r.c_str(), [&](std::string l) {
    bool more = starts_with(l, "     ");
    if (more) l = l.substr(5);
    for (const char *p : {"oru: ", "import: ", "sync: "})
      if (!more && starts_with(l, p)) {
        l = l.substr(strlen(p));
        break;
      }
    while (!l.empty() && (l.back() == '\r' || l.back() == ' ')) l.pop_back();
    if (l.empty()) return;
    if (!out.empty()) out += more ? " " : "\n";
    out += l;
  });
  return out;
}

void Desk::engine(const std::function<void()> &job, const char *status) {
  {
    std::lock_guard<std::mutex> lock(reason_mu_);
    reason_.clear();
  }
  ui_.run(job, status);
}

std::string Desk::with_reason(const char *text) const {
  std::string reason = last_reason();
  std::string out = text;
  if (!reason.empty()) out += std::string("\n\n") + T::kReasonIntro + reason;
  return out;
}

void Desk::start(const char *dir_arg) {
  char located[kPathSize] = {};
  bool found = false;
  engine(
      [&] {
        if (oru_locate(dir_arg, located, sizeof located) == 0) {
          found = true;
          oru_ = oru_embed_open(located);
        }
      },
      T::kBusyOpen);
  if (found) dir_ = located;
  if (!oru_) {
    std::string reason = last_reason();
    std::string entry = format(T::kLogNoIndex, found ? located : "");
    if (reason.empty())
      log_error("%s", entry.c_str());
    else
      log_error(T::kLogReason, entry.c_str(), reason.c_str());
    ui_.message(with_reason(T::kMsgNoIndex), Icon::Warning, false, true);
  }
  set_status();
}

void Desk::close() {
  if (!oru_) return;
  IndexHandle *h = oru_;
  oru_ = nullptr;
  oru_embed_close(h);
}

void Desk::set_status() {
  ui_.set_status(format(T::kStatus, dir_.c_str()));
}

void Desk::clear_list() {
  ui_.show_items({});
}

void Desk::show(std::vector<Item> items) {
  ui_.show_items(items);
}

void Desk::command(int id) {
  // A command that runs out of memory is abandoned: nothing may unwind into the toolkit.
  try {
    switch (id) {
      case ID_SEARCH:
      case ID_TREC:
        view_ = VIEW_SEARCH;
        search();
        break;
      case ID_TTL:
        view_ = VIEW_TIMELINE;
        timeline();
        break;
      case ID_TTAGS:
        view_ = VIEW_TAGS;
        tags();
        break;
      case ID_FIND:
        view_ = VIEW_FIND;
        find();
        break;
      case ID_LIST:
        open_link();
        break;
      case ID_ADD:
        add();
        break;
      case ID_STORE:
        choose_store();
        break;
      case ID_EDIT_KEYS:
        edit_keys();
        break;
      case ID_DELETE:
        remove();
        break;
      case ID_REVEAL:
        reveal();
        break;
      case ID_SAVE_DOC:
        save_doc();
        break;
      case ID_OPEN_DOC:
        open_doc();
        break;
      case ID_COPY:
        copy_value();
        break;
      case ID_UNDELETE:
        undelete();
        break;
      case ID_REFRESH:
        refresh();
        break;
      case ID_SYNC_FOLDER:
        sync_folder();
        break;
      default:
        break;
    }
  } catch (const std::exception &) {
  }
}

void Desk::refresh() {
  switch (view_) {
    case VIEW_TIMELINE:
      timeline();
      break;
    case VIEW_TAGS:
      tags();
      break;
    case VIEW_FIND:
      find();
      break;
    default:
      search();
      break;
  }
}

bool Desk::details(long id, Item *out) {
  if (!oru_ || id <= 0) return false;
  // The timeline from just above the id starts with the record itself when it is live.
  char *r = oru_embed_timeline(oru_, id + 1, 1, nullptr, nullptr);
  if (!r) return false;
  std::vector<Item> items = parse_timeline(r);
  oru_embed_free(r);
  if (items.empty() || items[0].id != id) return false;
  *out = std::move(items[0]);
  return true;
}

void Desk::search() {
  std::string keys = ui_.field(Field::Keys);
  if (!oru_ || keys.empty()) {
    clear_list();
    return;
  }
  bool any = ui_.checked(Check::AnyKey);
  std::vector<Item> items;
  if (!listing([&] { return oru_embed_recall(oru_, keys.c_str(), any ? 1 : 0); }, &items))
    log_error(T::kLogGetFailed, keys.c_str());
  show(std::move(items));
}

bool Desk::listing(const std::function<char *()> &call, std::vector<Item> *items) {
  bool detail = ui_.wants_details();
  bool failed = false;
  engine(
      [&] {
        char *r = call();
        if (!r) {
          failed = true;
          return;
        }
        *items = parse_recall(r);
        oru_embed_free(r);
        if (detail)
          for (Item &it : *items) {
            // The time and keys of the record; the value stays the one listed (a further
            // value is a row of its own).
            Item full;
            if (details(it.id, &full)) {
              it.time = std::move(full.time);
              it.keys = std::move(full.keys);
            }
          }
      },
      T::kBusySearch);
  return !failed;
}

void Desk::timeline() {
  if (!oru_) {
    clear_list();
    return;
  }
  std::vector<Item> items;
  bool failed = false;
  engine(
      [&] {
        char *r = oru_embed_timeline(oru_, 0, 500, nullptr, nullptr);
        if (!r) {
          failed = true;
          return;
        }
        items = parse_timeline(r);
        oru_embed_free(r);
      },
      T::kBusySearch);
  if (failed) log_error("%s", T::kLogTimelineFailed);
  show(std::move(items));
}

void Desk::tags() {
  if (!oru_) {
    clear_list();
    return;
  }
  std::vector<Item> items;
  bool failed = false;
  engine(
      [&] {
        char *r = oru_embed_tags(oru_);
        if (!r) {
          failed = true;
          return;
        }
        items = parse_tags(r);
        oru_embed_free(r);
      },
      T::kBusySearch);
  if (failed) log_error("%s", T::kLogTagsFailed);
  show(std::move(items));
}

void Desk::find() {
  std::string text = ui_.field(Field::FindText);
  if (!oru_ || text.empty()) {
    clear_list();
    return;
  }
  std::vector<Item> items;
  if (!listing([&] { return oru_embed_find(oru_, text.c_str()); }, &items))
    log_error(T::kLogFindFailed, text.c_str());
  show(std::move(items));
}

void Desk::open_link() {
  Item it;
  if (!ui_.selected(&it)) return;
  Kind k = kind_of(it.value);
  if (k == Kind::Doc || k == Kind::Link) open_value(it.value);
}

void Desk::add() {
  std::string value = ui_.field(Field::Value);
  std::string keys = ui_.field(Field::AddKeys);
  bool enc = ui_.checked(Check::Encrypt);
  if (value.empty() || !oru_) return;
  if (only_spaces(keys)) {
    log_error("%s", T::kLogKeysOnlySpaces);
    ui_.message(T::kMsgKeysOnlySpaces, Icon::Information, false, true);
    ui_.focus(Field::AddKeys);
    if (enc) wipe(value);
    return;
  }
  // A pasted text with line breaks would silently become a document: ask first.
  if (has_line_break(value)) {
    if (enc) {
      ui_.message(T::kMsgSecretMultiLine, Icon::Information, false, true);
      wipe(value);
      ui_.focus(Field::Value);
      return;
    }
    if (!ui_.message(format(T::kMsgMultiLine, line_count(value)), Icon::Question, true, true)) {
      ui_.focus(Field::Value);
      return;
    }
  }
  long r = -1;
  if (enc) {
    std::string pp = ui_.field(Field::Passphrase);
    if (pp.empty()) {
      log_error("%s", T::kLogNeedPassphrase);
      ui_.message(T::kMsgNeedPassphrase, Icon::Information, false, false);
      ui_.focus(Field::Passphrase);
      wipe(value);
      return;
    }
    if (ui_.confirm_new_passphrase()) {
      char again[kAnswerSize] = {};
      int got = ui_.input(T::kConfirmCaption, T::kConfirmPrompt, true, again);
      bool same = got == 1 && pp == again;
      wipe(again, sizeof again);
      if (got != 1) {
        wipe(pp);
        wipe(value);
        return;
      }
      if (!same) {
        wipe(pp);
        wipe(value);
        ui_.message(T::kMsgPassphrasesDiffer, Icon::Warning, false, true);
        ui_.focus(Field::Passphrase);
        return;
      }
    }
    engine([&] { r = oru_embed_store_encrypted(oru_, keys.c_str(), value.c_str(), pp.c_str()); },
           T::kBusySave);
    wipe(pp);
    wipe(value);
  } else {
    engine([&] { r = oru_embed_store(oru_, keys.c_str(), value.c_str()); }, T::kBusySave);
  }
  if (r < 0) {
    std::string reason = last_reason();
    std::string entry = format(T::kLogSaveFailed, keys.c_str());
    if (reason.empty())
      log_error("%s", entry.c_str());
    else
      log_error(T::kLogReason, entry.c_str(), reason.c_str());
    std::string text = format(T::kMsgSaveFailed, errlog_shown_path().c_str());
    ui_.message(with_reason(text.c_str()), Icon::Warning, false, false);
    return;
  }
  if (!keys.empty()) ui_.set_field(Field::Keys, keys);
  ui_.set_field(Field::Value, "");
  ui_.set_field(Field::AddKeys, "");
  ui_.set_field(Field::Passphrase, "");
  ui_.set_checked(Check::Encrypt, false);
  refresh();
  ui_.tell(format(T::kToldAdded, r));
  ui_.focus(Field::AddKeys);
}

void Desk::choose_store() {
  std::string path = ui_.choose_folder(T::kChooseFolder);
  // The engine's paths use "/", so the comparison with the open index is made in that form.
  for (char &c : path)
    if (c == '\\') c = '/';
  // Only an open index makes its folder "nothing to do": a folder that failed to open may be
  // chosen again once the cause is gone.
  if (path.empty() || (oru_ && path == dir_)) {
    ui_.focus(Field::Keys);
    return;
  }
  if (!file_exists(path + "/" + T::kStoreFile) &&
      !ui_.message(T::kMsgCreateHere, Icon::Question, true, true)) {
    ui_.focus(Field::Keys);
    return;
  }
  close();
  IndexHandle *h = nullptr;
  engine([&] { h = oru_embed_open(path.c_str()); }, T::kBusyOpen);
  if (h) {
    oru_ = h;
    (void)oru_embed_default_set(path.c_str());
    dir_ = path;
    clear_list();
    ui_.set_field(Field::Keys, "");
    set_status();
    ui_.focus(Field::Keys);
    return;
  }
  std::string reason = last_reason();
  std::string entry = format(T::kLogOpenFailed, path.c_str());
  if (reason.empty())
    log_error("%s", entry.c_str());
  else
    log_error(T::kLogReason, entry.c_str(), reason.c_str());
  std::string text = with_reason(T::kMsgOpenFailed);
  if (!dir_.empty()) engine([&] { oru_ = oru_embed_open(dir_.c_str()); }, T::kBusyOpen);
  ui_.message(text, Icon::Warning, false, true);
  ui_.focus(Field::Keys);
}

std::vector<MenuEntry> Desk::menu_for(const Item &item) const {
  std::vector<MenuEntry> m;
  switch (kind_of(item.value)) {
    case Kind::Secret:
      m.push_back({ID_REVEAL, T::kMenuReveal});
      break;
    case Kind::EncryptedDoc:
      m.push_back({ID_SAVE_DOC, T::kMenuSaveDecrypted});
      break;
    case Kind::Doc:
      m.push_back({ID_OPEN_DOC, T::kMenuOpen});
      m.push_back({ID_SAVE_DOC, T::kMenuSaveAs});
      break;
    default:
      break;
  }
  m.push_back({ID_EDIT_KEYS, T::kMenuEditKeys});
  m.push_back({ID_DELETE, T::kMenuDelete});
  return m;
}

void Desk::edit_keys() {
  Item it;
  if (!ui_.selected(&it) || it.id <= 0 || !oru_) return;
  char answer[kAnswerSize] = {};
  if (ui_.input(T::kEditKeysCaption, T::kEditKeysPrompt, false, answer) != 1 || !answer[0]) return;
  int r = 0;
  engine([&] { r = oru_embed_update(oru_, it.id, answer); }, T::kBusySave);
  if (r < 0) {
    std::string reason = last_reason();
    std::string entry = format(T::kLogUpdateFailed, it.id, answer);
    if (reason.empty())
      log_error("%s", entry.c_str());
    else
      log_error(T::kLogReason, entry.c_str(), reason.c_str());
  }
  refresh();
}

void Desk::remove() {
  Item it;
  if (!ui_.selected(&it) || it.id <= 0 || !oru_) return;
  if (!ui_.message(T::kMsgDelete, Icon::Question, true, true)) return;
  Item full = it;
  int r = 0;
  engine(
      [&] {
        if (full.keys.empty() || full.time.empty()) (void)details(it.id, &full);
        r = oru_embed_del(oru_, it.id);
      },
      T::kBusySave);
  if (r < 0) {
    std::string reason = last_reason();
    std::string entry = format(T::kLogDeleteFailed, it.id);
    if (reason.empty())
      log_error("%s", entry.c_str());
    else
      log_error(T::kLogReason, entry.c_str(), reason.c_str());
  } else {
    deleted_ = full;
  }
  refresh();
  if (r >= 0) {
    // Named by its id and the start of what it showed (never a secret's text form).
    std::string shown = kind_of(full.value) == Kind::Secret ? T::kShownEncrypted : full.value;
    if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
    ui_.tell(format(T::kToldDeleted, it.id, shown.c_str()));
  }
}

void Desk::undelete() {
  if (deleted_.id <= 0 || !oru_) return;
  long r = -1;
  // Storing the value again brings the deleted record back under its keys.
  engine([&] { r = oru_embed_store(oru_, deleted_.keys.c_str(), deleted_.value.c_str()); },
         T::kBusySave);
  if (r < 0) {
    log_error(T::kLogUndeleteFailed, deleted_.id);
    ui_.message(with_reason(T::kMsgUndeleteFailed), Icon::Warning, false, true);
    return;
  }
  long back = deleted_.id;
  deleted_ = Item();
  refresh();
  ui_.tell(format(T::kToldUndeleted, back));
}

void Desk::reveal() {
  Item it;
  if (!oru_ || !ui_.selected(&it)) return;
  Kind k = kind_of(it.value);
  if (k == Kind::EncryptedDoc) {
    save_doc();
    return;
  }
  if (k != Kind::Secret) return;
  char pass[kAnswerSize] = {};
  if (ui_.input(T::kRevealCaption, T::kRevealPrompt, true, pass) != 1) {
    wipe(pass, sizeof pass);
    return;
  }
  char *plain = nullptr;
  engine([&] { plain = oru_embed_reveal(it.value.c_str(), pass); }, T::kBusyDecrypt);
  wipe(pass, sizeof pass);
  if (!plain) {
    ui_.message(T::kMsgDecryptFailed, Icon::Warning, false, true);
    return;
  }
  ui_.show_secret(plain);
  wipe(plain, strlen(plain));
  oru_embed_free(plain);
}

void Desk::copy_value() {
  Item it;
  if (!ui_.selected(&it) || it.id <= 0) return;
  Kind k = kind_of(it.value);
  if (k == Kind::EncryptedDoc || k == Kind::Doc) return;
  if (k != Kind::Secret) {
    ui_.copy_text(it.value, false);
    return;
  }
  char pass[kAnswerSize] = {};
  if (ui_.input(T::kRevealCaption, T::kRevealPrompt, true, pass) != 1) {
    wipe(pass, sizeof pass);
    return;
  }
  char *plain = nullptr;
  engine([&] { plain = oru_embed_reveal(it.value.c_str(), pass); }, T::kBusyDecrypt);
  wipe(pass, sizeof pass);
  if (!plain) {
    ui_.message(T::kMsgDecryptFailed, Icon::Warning, false, true);
    return;
  }
  std::string text(plain);
  wipe(plain, strlen(plain));
  oru_embed_free(plain);
  ui_.copy_text(text, true);
  wipe(text);
}

namespace {

// The engine's report without its brake paragraph, which names the command line's way on:
// the window asks about the deletes itself.
std::string without_brake(const std::string &said) {
  std::string out;
  each_line(said.c_str(), [&](const std::string &l) {
    if (starts_with(l, "this exchange would delete ")) return;
    if (!out.empty()) out += "\n";
    out += l;
  });
  return out;
}

}  // namespace

void Desk::forget_said() {
  std::lock_guard<std::mutex> lock(reason_mu_);
  reason_.clear();
}

std::string Desk::exchange_said() const {
  return without_brake(last_said());
}

bool Desk::ask_mass_delete(const OruExchangeReport &rep) {
  return ui_.message(format(T::kMsgMassDelete, rep.held_back, rep.live), Icon::Question, true,
                     true);
}

int Desk::exchange(const std::function<int(int, OruExchangeReport *)> &call, int flags,
                   const char *status, std::string *said) {
  OruExchangeReport rep{};
  int r = -1;
  engine([&] { r = call(flags, &rep); }, status);
  *said = last_said();
  if (r < 0 || rep.held_back <= 0) return r;
  // The brake held back the deletes: they go through only when the user says so here.
  long held = rep.held_back;
  if (!ask_mass_delete(rep)) {
    *said = without_brake(*said);
    if (!said->empty()) *said += "\n";
    *said += format(T::kMsgMassKept, held);
    return r;
  }
  engine([&] { r = call(flags | ORU_EMBED_ALLOW_MASS_DELETE, &rep); }, status);
  *said = without_brake(last_said());
  return r;
}

bool Desk::seal_folder(const std::string &folder, bool join) {
  // Joining asks once and again after a wrong passphrase; a new seal asks twice.
  for (;;) {
    char pass[kAnswerSize] = {};
    if (ui_.input(T::kSealCaption, join ? T::kSealJoinPrompt : T::kSealNewPrompt, true, pass) !=
        1) {
      wipe(pass, sizeof pass);
      return false;
    }
    if (!pass[0]) {
      ui_.message(join ? T::kMsgSealWrong : T::kMsgSealEmpty, Icon::Warning, false, true);
      if (join) continue;
      return false;
    }
    if (!join) {
      char again[kAnswerSize] = {};
      int got = ui_.input(T::kSealCaption, T::kSealAgainPrompt, true, again);
      bool same = got == 1 && strcmp(pass, again) == 0;
      wipe(again, sizeof again);
      if (!same) {
        wipe(pass, sizeof pass);
        if (got == 1) ui_.message(T::kMsgSealDiffer, Icon::Warning, false, true);
        return false;
      }
    }
    int r = -1;
    engine([&] { r = oru_embed_sync_folder_seal(oru_, folder.c_str(), ORU_EMBED_SEAL_JOIN, pass); },
           T::kBusySeal);
    wipe(pass, sizeof pass);
    if (r == 0) return true;
    if (r == ORU_EMBED_SEAL_WRONG_PASSPHRASE) {
      ui_.message(T::kMsgSealWrong, Icon::Warning, false, true);
      continue;
    }
    log_error(T::kLogSealFailed, folder.c_str(), r);
    ui_.message(r == ORU_EMBED_SEAL_DAMAGED ? std::string(T::kMsgSealDamaged)
                                            : with_reason(T::kMsgSealFailed),
                Icon::Warning, false, true);
    return false;
  }
}

void Desk::sync_folder() {
  if (!oru_) return;
  const std::string remembered = ui_.setting(T::kSyncSetting);
  std::string folder = ui_.choose_folder_from(T::kSyncFolderTitle, remembered);
  for (char &c : folder)
    if (c == '\\') c = '/';
  if (folder.empty()) {
    ui_.focus(Field::Keys);
    return;
  }
  // A sealed folder that this device has not joined asks for its passphrase; a plain folder
  // chosen for the first time offers a seal (its passphrase twice).
  int sealed = -1;
  engine([&] { sealed = oru_embed_folder_sealed(oru_, folder.c_str()); }, T::kBusySync);
  bool made = false;
  if (sealed == ORU_EMBED_FOLDER_NOT_JOINED ||
      (sealed == ORU_EMBED_FOLDER_PLAIN && folder != remembered &&
       ui_.message(T::kMsgSealAsk, Icon::Question, true, true))) {
    if (!seal_folder(folder, sealed == ORU_EMBED_FOLDER_NOT_JOINED)) {
      ui_.focus(Field::Keys);
      return;
    }
    made = sealed == ORU_EMBED_FOLDER_PLAIN;
  }
  auto pass = [&](int flags, OruExchangeReport *rep) {
    return oru_embed_sync_folder_ex(oru_, folder.c_str(), flags, rep);
  };
  std::string said;
  int r = exchange(pass, 0, T::kBusySync, &said);
  // A folder that held bundles and now holds none is synced only when asked to.
  if (r == ORU_EMBED_FOLDER_EMPTIED) {
    if (!ui_.message(T::kMsgSyncEmptied, Icon::Question, true, true)) {
      ui_.focus(Field::Keys);
      return;
    }
    r = exchange(pass, ORU_EMBED_FOLDER_FORCE, T::kBusySync, &said);
  }
  std::string report = said.empty() ? std::string() : std::string("\n\n") + T::kReportIntro + said;
  if (r == ORU_EMBED_FOLDER_NEEDS_KEY) {
    log_error(T::kLogSyncFailed, folder.c_str(), r);
    ui_.message(format(T::kMsgSyncFailed, folder.c_str()) + "\n\n" + T::kMsgSyncNeedsKey,
                Icon::Warning, false, true);
  } else if (r < 0) {
    log_error(T::kLogSyncFailed, folder.c_str(), r);
    ui_.message(format(T::kMsgSyncFailed, folder.c_str()) + report, Icon::Warning, false, true);
  } else {
    ui_.set_setting(T::kSyncSetting, folder);
    refresh();
    ui_.tell(format(T::kMsgSyncDone, folder.c_str()));
    std::string done = format(T::kMsgSyncDone, folder.c_str());
    if (made) done += std::string("\n\n") + T::kMsgSealMade;
    ui_.message(done + report, Icon::Information, false, true);
  }
  ui_.focus(Field::Keys);
}

void Desk::save_doc() {
  Item it;
  if (!oru_ || !ui_.selected(&it)) return;
  save_doc_value(it.value);
}

void Desk::save_doc_value(const std::string &value) {
  Kind k = kind_of(value);
  if (!oru_ || (k != Kind::Doc && k != Kind::EncryptedDoc)) return;
  char pass[kAnswerSize] = {};
  if (k == Kind::EncryptedDoc &&
      ui_.input(T::kSaveDecryptedCaption, T::kRevealPrompt, true, pass) != 1) {
    wipe(pass, sizeof pass);
    return;
  }
  std::string path = ui_.choose_save_path(T::kSaveDocTitle, doc_name(value));
  if (path.empty()) {
    wipe(pass, sizeof pass);
    return;
  }
  int r = -1;
  engine(
      [&] {
        r = oru_embed_doc_save(oru_, value.c_str(), k == Kind::EncryptedDoc ? pass : nullptr,
                               path.c_str());
      },
      k == Kind::EncryptedDoc ? T::kBusyDecrypt : T::kBusySave);
  wipe(pass, sizeof pass);
  if (r == 0) return;
  log_error(T::kLogDocSaveFailed, value.c_str(), path.c_str());
  if (r == ORU_EMBED_DOC_WRONG_PASSPHRASE)
    ui_.message(T::kMsgDocDecryptFailed, Icon::Warning, false, true);
  else
    ui_.message(with_reason(format(T::kMsgDocSaveFailed, path.c_str()).c_str()), Icon::Warning,
                false, true);
}

void Desk::open_doc() {
  Item it;
  if (!oru_ || !ui_.selected(&it)) return;
  open_doc_value(it.value);
}

void Desk::open_doc_value(const std::string &value) {
  if (!oru_ || kind_of(value) != Kind::Doc) return;
  // The other program gets a copy, so that nothing it does can change the index's file.
  const std::string dir = ui_.temp_dir();
  std::string path = dir + "/" + doc_name(value);
  int r = -1;
  if (!dir.empty())
    engine([&] { r = oru_embed_doc_save(oru_, value.c_str(), nullptr, path.c_str()); },
           T::kBusyWork);
  if (r != 0) {
    log_error(T::kLogDocSaveFailed, value.c_str(), path.c_str());
    ui_.message(with_reason(format(T::kMsgDocSaveFailed, path.c_str()).c_str()), Icon::Warning,
                false, true);
    return;
  }
  if (!ui_.open_external(path, true)) {
    log_error(T::kLogDocOpenFailed, path.c_str());
    ui_.message(T::kMsgDocOpenFailed, Icon::Warning, false, true);
  }
}

void Desk::open_value(const std::string &value) {
  switch (kind_of(value)) {
    case Kind::Doc:
      open_doc_value(value);
      break;
    case Kind::EncryptedDoc:
      save_doc_value(value);
      break;
    case Kind::Link:
      if (!ui_.open_external(value, false)) {
        log_error(T::kLogLinkFailed, value.c_str());
        ui_.message(format(T::kMsgLinkFailed, value.c_str()), Icon::Warning, false, true);
      }
      break;
    default:
      break;
  }
}

// ---- the record pane -----------------------------------------------------------------------

std::vector<Event> parse_history(const char *text) {
  std::vector<Event> events;
  each_line(text, [&](const std::string &l) {
    size_t b1 = l.find('|');
    size_t b2 = b1 == std::string::npos ? b1 : l.find('|', b1 + 1);
    if (b2 == std::string::npos) return;
    events.push_back({l.substr(0, b1), l.substr(b1 + 1, b2 - b1 - 1), l.substr(b2 + 1)});
  });
  return events;
}

namespace {

// A value as an event names it: never a secret's text form, a document by its name.
std::string value_words(const std::string &v) {
  switch (kind_of(v)) {
    case Kind::Secret:
      return T::kShownEncrypted;
    case Kind::EncryptedDoc:
      return doc_name(v) + " (" + T::kShownEncrypted + ")";
    case Kind::Doc:
      return doc_name(v);
    default:
      return v;
  }
}

}  // namespace

std::string event_text(const Event &e) {
  if (e.what == "stored")
    return e.detail.empty() ? T::kEvStored : format(T::kEvStoredAs, value_words(e.detail).c_str());
  if (e.what == "value") return format(T::kEvValue, value_words(e.detail).c_str());
  if (e.what == "+key") return format(T::kEvKeyAdded, e.detail.c_str());
  if (e.what == "-key") return format(T::kEvKeyRemoved, e.detail.c_str());
  if (e.what == "deleted") return T::kEvDeleted;
  if (e.what == "back") return T::kEvBack;
  return e.what + " " + e.detail;
}

bool Desk::record(long id, Record *out) {
  if (!oru_ || id <= 0) return false;
  Record r;
  r.id = id;
  engine(
      [&] {
        // Only a live record: a deleted one still has its values.
        Item it;
        if (!details(id, &it)) return;
        if (char *v = oru_embed_values(oru_, id)) {
          each_line(v, [&](const std::string &l) {
            if (!l.empty()) r.values.push_back(l);
          });
          oru_embed_free(v);
        }
        if (r.values.empty()) return;
        r.time = it.time;
        const std::string &k = it.keys;
        for (size_t p = 0; p < k.size();) {
          size_t sp = k.find(' ', p);
          if (sp == std::string::npos) sp = k.size();
          if (sp > p) r.keys.push_back(k.substr(p, sp - p));
          p = sp + 1;
        }
        if (char *hist = oru_embed_history(oru_, id)) {
          r.history = parse_history(hist);
          oru_embed_free(hist);
        }
      },
      T::kBusySearch);
  if (r.values.empty()) return false;
  *out = std::move(r);
  return true;
}

bool Desk::add_key(long id, const std::string &typed) {
  std::string key = typed;
  while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.erase(0, 1);
  while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
  if (!oru_ || id <= 0 || key.empty()) return false;
  if (key.find_first_of(" \t") != std::string::npos || key[0] == '-') {
    ui_.message(T::kMsgKeyHasSpace, Icon::Information, false, true);
    return false;
  }
  int r = -1;
  engine([&] { r = oru_embed_update(oru_, id, key.c_str()); }, T::kBusySave);
  if (r < 0) {
    std::string entry = format(T::kLogUpdateFailed, id, key.c_str());
    log_error("%s", entry.c_str());
    ui_.message(with_reason(format(T::kMsgKeyFailed, id).c_str()), Icon::Warning, false, true);
    return false;
  }
  refresh();
  ui_.tell(format(T::kToldKeys, id));
  return true;
}

bool Desk::remove_key(long id, const std::string &key) {
  if (!oru_ || id <= 0 || key.empty()) return false;
  std::string change = "-" + key;
  int r = -1;
  engine([&] { r = oru_embed_update(oru_, id, change.c_str()); }, T::kBusySave);
  if (r < 0) {
    log_error(T::kLogUpdateFailed, id, change.c_str());
    ui_.message(with_reason(format(T::kMsgKeyFailed, id).c_str()), Icon::Warning, false, true);
    return false;
  }
  refresh();
  ui_.tell(format(T::kToldKeys, id));
  return true;
}

bool Desk::change_value(long id, const std::string &current, const std::string &new_value) {
  if (!oru_ || id <= 0) return false;
  int r = -1;
  if (kind_of(current) == Kind::Secret) {
    // The passphrase first, proven on the value it replaces; the new secret is encrypted
    // under the same one.
    char pass[kAnswerSize] = {};
    if (ui_.input(T::kChangeSecretCaption, T::kRevealPrompt, true, pass) != 1) {
      wipe(pass, sizeof pass);
      return false;
    }
    char *plain = nullptr;
    engine([&] { plain = oru_embed_reveal(current.c_str(), pass); }, T::kBusyDecrypt);
    if (!plain) {
      wipe(pass, sizeof pass);
      ui_.message(T::kMsgDecryptFailed, Icon::Warning, false, true);
      return false;
    }
    oru_embed_free(plain);  // wiped by the free
    char value[kAnswerSize] = {}, again[kAnswerSize] = {};
    bool ok = ui_.input(T::kChangeSecretCaption, T::kNewSecretPrompt, true, value) == 1 &&
              value[0] && ui_.input(T::kChangeSecretCaption, T::kNewSecretAgain, true, again) == 1;
    bool same = ok && strcmp(value, again) == 0;
    wipe(again, sizeof again);
    if (same)
      engine([&] { r = oru_embed_set_value_encrypted(oru_, id, current.c_str(), value, pass); },
             T::kBusySave);
    wipe(value, sizeof value);
    wipe(pass, sizeof pass);
    if (!ok) return false;
    if (!same) {
      ui_.message(T::kMsgSecretsDiffer, Icon::Warning, false, true);
      return false;
    }
  } else {
    if (new_value.empty() || new_value == current) return false;
    if (has_line_break(new_value)) {
      ui_.message(T::kMsgValueOneLine, Icon::Information, false, true);
      return false;
    }
    engine([&] { r = oru_embed_set_value(oru_, id, current.c_str(), new_value.c_str()); },
           T::kBusySave);
  }
  if (r < 0) {
    log_error(T::kLogValueFailed, id);
    ui_.message(r == ORU_EMBED_VALUE_TAKEN || r == ORU_EMBED_VALUE_DELETED
                    ? std::string(T::kMsgValueTaken)
                    : with_reason(format(T::kMsgValueFailed, id).c_str()),
                Icon::Warning, false, true);
    return false;
  }
  refresh();
  ui_.tell(format(T::kToldValue, id));
  return true;
}

bool Desk::add_value(long id, const std::string &value) {
  if (!oru_ || id <= 0 || value.empty()) return false;
  if (has_line_break(value)) {
    ui_.message(T::kMsgValueOneLine, Icon::Information, false, true);
    return false;
  }
  int r = -1;
  engine([&] { r = oru_embed_add_value(oru_, id, value.c_str()); }, T::kBusySave);
  if (r < 0) {
    log_error(T::kLogAddValueFailed, id);
    ui_.message(r == ORU_EMBED_VALUE_TAKEN ? std::string(T::kMsgValueTaken)
                                           : with_reason(format(T::kMsgValueFailed, id).c_str()),
                Icon::Warning, false, true);
    return false;
  }
  refresh();
  ui_.tell(format(T::kToldValueAdded, id));
  return true;
}

}  // namespace desk
