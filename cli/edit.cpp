// A value in the user's editor: --edit ID, and KEY... -v with nothing after it. The text goes
// into a file of its own in a new folder that only the user may enter; whatever is in that
// folder afterwards (the file, the editor's swap and backup files) is overwritten with zeros and
// removed, whether the edit went through or not.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "base/format.h"
#include "base/num.h"
#include "crypto/secret.h"
#include "engine/doc.h"
#include "engine/oru.h"
#include "history/tomb.h"
#include "store/docref.h"
#include "oru_embed.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/platform_secure.h"

namespace F = oru_fmt;

namespace {

// The editor's words: $VISUAL, else $EDITOR, else the system's plain editor; split at blanks as
// a shell would split a plain command, with quotes keeping a blank inside a word.
std::vector<std::string> editor_words() {
  const char *e = plat_getenv(F::CLI_VISUAL_ENV);
  if (!e) e = plat_getenv(F::CLI_EDITOR_ENV);
  if (!e) e = F::CLI_EDITOR_DEFAULT;
  std::vector<std::string> words;
  std::string w;
  bool in_word = false;
  char quote = 0;
  for (const char *p = e; *p; ++p) {
    if (quote) {
      if (*p == quote)
        quote = 0;
      else
        w += *p;
    } else if (*p == '"' || *p == '\'') {
      quote = *p;
      in_word = true;
    } else if (*p == ' ' || *p == '\t') {
      if (in_word) words.push_back(w);
      w.clear();
      in_word = false;
    } else {
      w += *p;
      in_word = true;
    }
  }
  if (in_word) words.push_back(w);
  return words;
}

// The private folder and the file in it; everything in the folder is wiped and removed, then
// the folder, when this goes.
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  ~Scratch() {
    if (dir_[0] == '\0') return;
    (void)plat_list_dir(
        dir_,
        [](const char *name, int kind, void *u) {
          if (kind == PLAT_FILE) wipe(static_cast<Scratch *>(u)->dir_, name);
          return 0;
        },
        this);
    (void)plat_rmdir(dir_);
  }

  int make() {
    if (plat_private_temp_dir(F::CLI_EDIT_DIR_PREFIX, dir_, sizeof dir_) != 0) {
      dir_[0] = '\0';
      return -1;
    }
    const int n = snprintf(file_, sizeof file_, "%s/%s", dir_, F::CLI_EDIT_FILE);
    return n > 0 && static_cast<size_t>(n) < sizeof file_ ? 0 : -1;
  }
  const char *file() const { return file_; }

 private:
  static void wipe(const char *dir, const char *name) {
    char path[F::PATH_BUF];
    if (snprintf(path, sizeof path, "%s/%s", dir, name) >= static_cast<int>(sizeof path)) return;
    PlatStat st{};
    if (plat_lstat(path, &st) == 0 && st.kind == PLAT_FILE && st.size > 0) {
      const int fd = plat_open_rw(path);
      if (fd >= 0) {
        const std::vector<char> zeros(static_cast<size_t>(std::min<long long>(st.size, 1 << 20)));
        for (long long left = st.size; left > 0;) {
          const size_t n = static_cast<size_t>(std::min<long long>(left, zeros.size()));
          if (plat_write_fd(fd, zeros.data(), n) != 0) break;
          left -= static_cast<long long>(n);
        }
        (void)plat_close(fd);
      }
    }
    (void)plat_remove(path);
  }
  char dir_[F::PATH_BUF] = "";
  char file_[F::PATH_BUF] = "";
};

// The file's bytes into *out, read at the size it has so that a secret is not copied by growing.
int read_back(const char *path, size_t max, std::string *out) {
  PlatStat st{};
  if (plat_stat(path, &st) != 0 || st.kind != PLAT_FILE) return -1;
  if (static_cast<unsigned long long>(st.size) > max) return -2;
  const int fd = plat_open_read(path, nullptr);
  if (fd < 0) return -1;
  out->assign(static_cast<size_t>(st.size) + 1, '\0');
  size_t n = 0;
  for (long got; n < out->size() && (got = plat_read_fd(fd, out->data() + n, out->size() - n)) > 0;)
    n += static_cast<size_t>(got);
  (void)plat_close(fd);
  if (n > static_cast<size_t>(st.size)) return -2;  // it grew meanwhile
  out->resize(n);
  return 0;
}

}  // namespace

bool cli_editor_usable() {
  return plat_getenv(F::CLI_VISUAL_ENV) || plat_getenv(F::CLI_EDITOR_ENV) ||
         (plat_isatty(0) && plat_isatty(1));
}

int cli_edit_text(const std::string &initial, size_t max, std::string *out) {
  const std::vector<std::string> words = editor_words();
  if (words.empty()) return cli_fail("%s", F::CLI_MSG_NO_EDITOR);
  Scratch s;
  if (s.make() != 0) return cli_fail("%s", F::CLI_MSG_EDIT_SCRATCH);
  const int fd = plat_create_private(s.file());
  bool ok = fd >= 0 && (initial.empty() || plat_write_fd(fd, initial.data(), initial.size()) == 0);
  if (ok && !initial.empty() && initial.back() != '\n') ok = plat_write_fd(fd, "\n", 1) == 0;
  if (fd >= 0 && plat_close(fd) != 0) ok = false;
  if (!ok) return cli_fail("%s", F::CLI_MSG_EDIT_SCRATCH);
  std::vector<const char *> argv;
  for (const std::string &w : words) argv.push_back(w.c_str());
  argv.push_back(s.file());
  argv.push_back(nullptr);
  const int status = plat_run(argv.data(), nullptr);
  if (status < 0) return cli_fail(F::CLI_MSG_EDITOR_START, words[0].c_str());
  if (status != 0) return cli_fail(F::CLI_MSG_EDITOR_STATUS, words[0].c_str(), status);
  const int r = read_back(s.file(), max, out);
  if (r == -2) return cli_fail(F::CLI_MSG_EDIT_TOO_LONG, static_cast<unsigned long>(max));
  if (r != 0) return cli_fail("%s", F::CLI_MSG_EDIT_GONE);
  return CLI_OK;
}

void cli_drop_line_ends(std::string *s) {
  while (!s->empty() && (s->back() == '\n' || s->back() == '\r')) s->pop_back();
}

namespace {

// A live record's first value, or false.
bool current_value(IndexHandle *h, long id, std::string *out) {
  struct Got {
    std::string *out;
    bool found = false;
  } got{out};
  if (tomb_contains(h->path, id) == 1) return false;
  (void)oru_record(
      h, id,
      [](long, const char *v, void *u) {
        auto *g = static_cast<Got *>(u);
        *g->out = v;
        g->found = true;
        return 1;
      },
      &got);
  return got.found;
}

// Stores the edited text in place of `cur`: unchanged, empty, or the change's outcome.
int store_edit(IndexHandle *h, long id, const std::string &cur, std::string before,
               std::string after, const std::string &stored) {
  cli_drop_line_ends(&before);
  cli_drop_line_ends(&after);
  if (after == before) {
    log_write(F::CLI_MSG_EDIT_UNCHANGED);
    return CLI_OK;
  }
  if (after.find_first_not_of(" \t\r\n") == std::string::npos)
    return cli_fail("%s", F::CLI_MSG_EDIT_EMPTY);
  char out[F::PATH_BUF];
  const int rc = oru_set_value_text(h, id, cur.c_str(), stored.c_str(), out, sizeof out);
  if (rc == 0) return CLI_OK;
  return cli_fail(rc == ORU_TAKEN ? F::CLI_MSG_EDIT_TAKEN : F::CLI_MSG_EDIT_FAILED, id);
}

}  // namespace

int cli_cmd_edit(IndexHandle *h, const CliArgs &a) {
  const std::string &token = a.args.at(0);
  const long id = num_id(token.c_str());
  std::string cur;
  if (!cli_is_id_spec(token) || token.find_first_of(",-") != std::string::npos)
    return cli_usage(F::CLI_MSG_BAD_ID, token.c_str());
  if (!current_value(h, id, &cur)) return cli_fail(F::CLI_MSG_NO_RECORD, id);
  if (!cli_editor_usable()) return cli_fail("%s", F::CLI_MSG_NO_EDITOR);
  char path[F::PATH_BUF];
  if (secret_is_marked(cur.c_str())) {
    if (secret_blob_relpath(cur.c_str())) return cli_fail(F::CLI_MSG_EDIT_SECRET_DOC, id, id);
    char pass[F::PASSPHRASE_BUF] = {};
    if (secret_prompt(F::PROMPT_PASSPHRASE, 0, pass, sizeof pass) != 0)
      return cli_fail("%s", F::CLI_MSG_PASS_FAILED);
    unsigned char *pt = nullptr;
    size_t len = 0;
    if (secret_open(h->path, cur.c_str(), pass, strlen(pass), &pt, &len) != 0) {
      secret_wipe(pass, sizeof pass);
      return cli_fail("%s", F::CLI_MSG_CANNOT_DECRYPT);
    }
    std::string plain(reinterpret_cast<char *>(pt), len), edited;
    secret_wipe(pt, len);
    free(pt);
    int rc = cli_edit_text(plain, F::kInSecretMax + 2, &edited);
    cli_drop_line_ends(&edited);
    std::vector<char> text(F::EMBED_SECRET_BUF);
    if (rc == CLI_OK && edited.find('\n') != std::string::npos) {
      rc = cli_fail("%s", F::CLI_MSG_EDIT_SECRET_LINES);
    } else if (rc == CLI_OK && edited.size() > static_cast<size_t>(F::kInSecretMax)) {
      rc = cli_fail(F::kInSecretLong, F::kInSecretMax);
    } else if (rc == CLI_OK && edited != plain) {
      // Kept under the passphrase it was opened with.
      if (secret_encrypt(edited.data(), edited.size(), pass, strlen(pass), text.data(),
                         text.size()) < 0)
        rc = cli_fail("%s", F::kInEncFailed);
    }
    if (rc == CLI_OK) rc = store_edit(h, id, cur, plain, edited, text.data());
    secret_wipe(pass, sizeof pass);
    secret_wipe(plain.data(), plain.size());
    secret_wipe(edited.data(), edited.size());
    secret_wipe(text.data(), text.size());
    return rc;
  }
  std::string before = cur, after;
  if (oru_doc_is_blob(h->path, cur.c_str(), path, sizeof path)) {
    size_t len = 0;
    char *doc = oru_doc_read(h->path, cur.c_str(), &len);
    if (!doc) return cli_fail(F::CLI_MSG_RECORD_DOCUMENT_CANNOT_READ, id, cur.c_str());
    before.assign(doc, len);
    free(doc);
  }
  if (int rc = cli_edit_text(before, F::CLI_EDIT_MAX, &after); rc != CLI_OK) return rc;
  return store_edit(h, id, cur, before, after, after);
}
