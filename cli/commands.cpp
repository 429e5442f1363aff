// The bodies of the `oru` commands: each takes the open index and the parsed command line and
// returns the exit status. Output is one record per line, id first, in the embedding
// interface's forms; messages go to standard error.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "upkeep/check.h"
#include "cli.h"
#include "upkeep/compact.h"
#include "engine/doc.h"
#include "store/docref.h"
#include "feed/feed.h"
#include "upkeep/find.h"
#include "base/format.h"
#include "locate/locate.h"
#include "platform/log.h"
#include "engine/oru.h"
#include "crypto/oru_crypto.h"
#include "oru_embed.h"
#include "platform/platform.h"
#include "crypto/secret.h"
#include "upkeep/stats.h"
#include "store/store.h"
#include "sync/sync.h"
#include "history/tomb.h"

namespace F = oru_fmt;

int cli_fail(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  log_write(F::MSG_PREFIX);
  log_vprintf(fmt, ap);
  log_write("\n");
  va_end(ap);
  return CLI_FAIL;
}

namespace {

const char *g_progress = nullptr;
long long g_progress_t0 = 0;

}  // namespace

void cli_progress_begin(const char *what) {
  if (!plat_isatty(2)) return;
  g_progress = what;
  g_progress_t0 = plat_monotonic_ms();
  log_printf("oru: %s ...\n", what);
}

void cli_progress_end(int ok) {
  if (!g_progress) return;
  long long ms = plat_monotonic_ms() - g_progress_t0;
  log_printf("oru: %s %s (%lld.%01lld s)\n", g_progress, ok ? "done" : "failed", ms / 1000,
             (ms % 1000) / 100);
  g_progress = nullptr;
}

std::string cli_join(const std::vector<std::string> &v) {
  std::string s;
  for (const auto &k : v) {
    if (!s.empty()) s += ' ';
    s += k;
  }
  return s;
}

namespace {

// Prints an embedding result text and frees it; null is a failure.
int print_text(char *text, const char *what) {
  if (!text) return cli_fail("%s failed", what);
  fputs(text, stdout);
  oru_embed_free(text);
  return CLI_OK;
}

// Writes what a record write's code means and returns CLI_FAIL.
int write_failed(long rc, const char *what) {
  switch (rc) {
    case ORU_TAKEN:
      return cli_fail("%s: another record already holds that value", what);
    case ORU_TAKEN_DELETED:
      return cli_fail("%s: a deleted record holds that value", what);
    case ORU_UNFILED:
      return cli_fail("%s: stored, but not filed under every key (run oru --compact)", what);
    default:
      return cli_fail("%s failed", what);
  }
}

// "ID" as a positive record id, or 0.
long parse_id(const std::string &s) {
  char *end = nullptr;
  long v = strtol(s.c_str(), &end, 10);
  return (end && *end == '\0' && v > 0) ? v : 0;
}

// The first value of a live record into *out. 1 found, 0 no such live record.
int first_value(IndexHandle *h, long id, std::string *out) {
  if (tomb_contains(h->path, id) == 1) return 0;
  struct Got {
    std::string *out;
    bool found = false;
  } got{out};
  (void)oru_record(
      h, id,
      [](long, const char *v, void *u) {
        auto *g = static_cast<Got *>(u);
        *g->out = v;
        g->found = true;
        return 1;
      },
      &got);
  return got.found ? 1 : 0;
}

int need_id(const CliArgs &a, long *id) {
  *id = parse_id(a.args.at(0));
  if (*id <= 0) {
    fprintf(stderr, "oru: not a record id: '%s'\n     (oru --help lists the commands)\n",
            a.args.at(0).c_str());
    return CLI_USAGE;
  }
  return CLI_OK;
}

#define WANT_ID(a, id) \
  long id;             \
  if (int rc_ = need_id(a, &id); rc_ != 0) return rc_;

// Reading data from a terminal looks like a hang unless the user is told how to end it.
void hint_terminal_input() {
  if (plat_isatty(0)) log_write("oru: reading standard input; end it with Ctrl-D\n");
}

// A value typed on the command line with -e: encrypted under a passphrase asked on the terminal.
int store_encrypted_arg(IndexHandle *h, const std::string &keys, std::string &value) {
  char pass[F::PASSPHRASE_BUF] = {};
  if (secret_prompt(F::PROMPT_PASSPHRASE, 1, pass, sizeof pass) != 0) {
    secret_wipe(value.data(), value.size());
    return cli_fail("-e: passphrase entry failed");
  }
  long id = oru_embed_store_encrypted(h, keys.c_str(), value.c_str(), pass);
  secret_wipe(pass, sizeof pass);
  secret_wipe(value.data(), value.size());
  if (id < 0) return write_failed(id, "-e");
  printf("%ld\n", id);
  return CLI_OK;
}

}  // namespace

// ---- records ------------------------------------------------------------------------------------

int cli_store(IndexHandle *h, const CliArgs &a) {
  const std::string keys = cli_join(a.keys);
  if (a.doc || a.stdin_lines || a.interactive) hint_terminal_input();
  if (a.encrypt && a.doc) {
    feed_encrypt_doc(h, keys.c_str());
    return CLI_OK;
  }
  if (a.encrypt) {
    if (a.has_value) {
      // The command line's own copy is the only one; it is wiped once encrypted.
      std::string &v = const_cast<std::string &>(a.value);
      return store_encrypted_arg(h, keys, v);
    }
    // Piped input is the value; on a terminal it is asked for without echo.
    feed_encrypt(h, keys.c_str(), a.stdin_lines || !plat_isatty(0));
    return CLI_OK;
  }
  if (a.doc) {
    feed_doc(h, keys.c_str());
    return CLI_OK;
  }
  if (a.interactive) {
    feed_interactive(h, keys.c_str());
    return CLI_OK;
  }
  if (a.stdin_lines) {
    feed_stdin(h, keys.c_str());
    return CLI_OK;
  }
  long id = oru_put_value(h, keys.c_str(), a.value.c_str());
  if (id < 0) return write_failed(id, "store");
  printf("%ld\n", id);
  return CLI_OK;
}

int cli_recall(IndexHandle *h, const CliArgs &a) {
  // A page bound alone still pages: the engine reads "no limit" as "from the start".
  int limit = a.limit > 0 ? a.limit : (a.after > 0 ? INT_MAX : 0);
  return print_text(oru_embed_recall_page(h, cli_join(a.keys).c_str(), a.any, a.after, limit),
                    "recall");
}

namespace {

int cmd_timeline(IndexHandle *h, const CliArgs &a) {
  return print_text(oru_embed_timeline(h, a.before, a.count, a.from.c_str(), a.to.c_str()),
                    "timeline");
}

int cmd_tags(IndexHandle *h, const CliArgs &a) {
  return print_text(oru_embed_tags_page(h, 0, "", a.limit), "tags");
}

int cmd_keys(IndexHandle *h, const CliArgs &) {
  int rc = oru_keys(
      h,
      [](const char *name, void *) {
        printf("%s\n", name);
        return 0;
      },
      nullptr);
  return rc < 0 ? cli_fail("keys failed") : CLI_OK;
}

int cmd_find(IndexHandle *h, const CliArgs &a) {
  return oru_find(h, a.args.at(0).c_str(), stdout) < 0 ? cli_fail("find failed") : CLI_OK;
}

int cmd_stats(IndexHandle *h, const CliArgs &) {
  return oru_stats(h->path, stdout) < 0 ? cli_fail("stats failed") : CLI_OK;
}

int cmd_dump(IndexHandle *h, const CliArgs &) {
  return oru_dump(h, stdout) < 0 ? cli_fail("dump failed") : CLI_OK;
}

int cmd_copies(IndexHandle *h, const CliArgs &) {
  int n = oru_doc_copies(
      h->path,
      [](long kept_id, const char *kept_ref, long copy_id, const char *copy_ref, void *) {
        printf("%ld|%s|%ld|%s\n", copy_id, copy_ref, kept_id, kept_ref);
        return 0;
      },
      nullptr);
  return n < 0 ? cli_fail("copies: the documents could not be compared") : CLI_OK;
}

int cmd_show(IndexHandle *h, const CliArgs &a) {
  WANT_ID(a, id);
  std::string v;
  if (!first_value(h, id, &v)) return cli_fail("no record %ld", id);
  char path[F::PATH_BUF];
  if (!secret_is_marked(v.c_str()) && oru_doc_is_blob(h->path, v.c_str(), path, sizeof path)) {
    size_t len = 0;
    char *text = oru_doc_read(h->path, v.c_str(), &len);
    // The reference alone would pass for the document's text.
    if (!text) return cli_fail("record %ld: its document %s cannot be read", id, v.c_str());
    fwrite(text, 1, len, stdout);
    free(text);
    return CLI_OK;
  }
  printf("%s\n", v.c_str());
  return CLI_OK;
}

int cmd_reveal(IndexHandle *h, const CliArgs &a) {
  WANT_ID(a, id);
  std::string v;
  if (!first_value(h, id, &v)) return cli_fail("no record %ld", id);
  if (!secret_is_marked(v.c_str())) return cli_fail("record %ld is not encrypted", id);
  // The plaintext goes to a terminal only; say so before asking for a passphrase in vain.
  const char *tty = plat_getenv(F::TTY_ENV);
  PlatTerm t;
  const bool on_terminal = plat_term_open(&t, tty) == 0 && plat_isatty(t.fd);
  plat_term_close(&t);
  if (!on_terminal)
    return cli_fail("--reveal shows a secret on a terminal only, and %s is none%s",
                    tty ? tty : F::TTY_DEFAULT, tty ? "" : " (set ORU_TTY to one)");
  return secret_reveal(id, v.c_str(), h->path) == 0 ? CLI_OK : CLI_FAIL;
}

int cmd_update(IndexHandle *h, const CliArgs &a) {
  WANT_ID(a, id);
  if (a.keys.empty()) {
    fprintf(stderr,
            "oru: --update %ld needs keys (KEY adds, -KEY removes)\n"
            "     (oru --help lists the commands)\n",
            id);
    return CLI_USAGE;
  }
  std::string v;
  if (!first_value(h, id, &v)) return cli_fail("no record %ld", id);
  return oru_update(h, id, cli_join(a.keys).c_str()) == 0 ? CLI_OK
                                                          : cli_fail("update %ld failed", id);
}

int cmd_set(IndexHandle *h, const CliArgs &a) {
  WANT_ID(a, id);
  std::string cur;
  if (!first_value(h, id, &cur)) return cli_fail("no record %ld", id);
  char out[F::PATH_BUF];
  int rc = oru_set_value_text(h, id, cur.c_str(), a.args.at(1).c_str(), out, sizeof out);
  return rc == 0 ? CLI_OK : write_failed(rc, "set");
}

int cmd_add(IndexHandle *h, const CliArgs &a) {
  WANT_ID(a, id);
  std::string cur;
  if (!first_value(h, id, &cur)) return cli_fail("no record %ld", id);
  int rc = oru_add(h, id, a.args.at(1).c_str());
  return rc == 0 ? CLI_OK : write_failed(rc, "add");
}

int cmd_del(IndexHandle *h, const CliArgs &a) {
  WANT_ID(a, id);
  std::string v;
  if (!first_value(h, id, &v)) return cli_fail("no record %ld", id);
  return oru_embed_del(h, id) == 0 ? CLI_OK : cli_fail("delete %ld failed", id);
}

int cmd_del_key(IndexHandle *h, const CliArgs &a) {
  int n = oru_del_key(h, a.args.at(0).c_str());
  if (n < 0) return cli_fail("deleting the records under '%s' failed", a.args.at(0).c_str());
  printf("deleted %d\n", n);
  return CLI_OK;
}

int cmd_untag(IndexHandle *h, const CliArgs &a) {
  int n = oru_untag_key(h, a.args.at(0).c_str());
  if (n < 0) return cli_fail("removing the key '%s' failed", a.args.at(0).c_str());
  printf("untagged %d\n", n);
  return CLI_OK;
}

// ---- export, import, bundles --------------------------------------------------------------------

int cmd_export(IndexHandle *h, const CliArgs &) {
  cli_progress_begin("exporting");
  int rc = feed_export(h, stdout);
  bool ok = rc == 0 && fflush(stdout) == 0 && !ferror(stdout);
  cli_progress_end(ok);
  if (rc != 0) return cli_fail("export failed (could not read the store)");
  return ok ? CLI_OK : cli_fail("export failed (could not write standard output)");
}

int pull(IndexHandle *h, const CliArgs &a, int two_way);

int cmd_import(IndexHandle *h, const CliArgs &a) {
  if (!a.args.empty()) return pull(h, a, 0);
  hint_terminal_input();
  cli_progress_begin("importing");
  long n = feed_import(h);
  cli_progress_end(n >= 0);
  return n < 0 ? CLI_FAIL : CLI_OK;
}

int cmd_import_interactively(IndexHandle *h, const CliArgs &) {
  hint_terminal_input();
  feed_import_interactive(h);
  return CLI_OK;
}

int cmd_export_bundle(IndexHandle *h, const CliArgs &a) {
  const char *path = a.args[0].c_str();
  cli_progress_begin("writing the bundle");
  unsigned char *b = nullptr;
  size_t len = 0;
  int rc = sync_export_plain(h, &b, &len);
  if (rc == 0) {
    FILE *f = plat_fopen(path, "wb");
    rc = f && plat_fwrite(b, len, f) == len ? 0 : -1;
    if (plat_fclose(f) != 0) rc = -1;
    if (rc != 0) (void)plat_remove(path);  // no half bundle for the other device to trip on
    oruc_wipe(b, len);
    free(b);
  }
  cli_progress_end(rc == 0);
  return rc == 0 ? CLI_OK : cli_fail("cannot write the bundle '%s'", path);
}

int cmd_import_bundle(IndexHandle *h, const CliArgs &a) {
  const char *path = a.args[0].c_str();
  PlatStat st{};
  if (plat_stat(path, &st) != 0 || st.kind != PLAT_FILE)
    return cli_fail("cannot read the bundle '%s'", path);
  if (st.size > static_cast<long long>(F::SYNC_BUNDLE_CAP))
    return cli_fail("'%s' is larger than a bundle can be", path);
  cli_progress_begin("reading the bundle");
  size_t len = static_cast<size_t>(st.size);
  unsigned char *b = static_cast<unsigned char *>(malloc(len + 1));
  FILE *f = b ? plat_fopen(path, "rb") : nullptr;
  int rc = -1;
  if (f && fread(b, 1, len, f) == len) rc = sync_import_plain(h, b, len);
  plat_fclose(f);
  if (b) {
    oruc_wipe(b, len);
    free(b);
  }
  cli_progress_end(rc == 0);
  if (rc == SYNC_UNREADABLE) return cli_fail("'%s' is not a bundle this version can read", path);
  return rc == 0 ? CLI_OK : cli_fail("cannot import the bundle '%s'", path);
}

// ---- sync
// -------------------------------------------------------------------------------------------

int cmd_serve(IndexHandle *h, const CliArgs &a) {
  const int timeout = a.timeout > 0 ? a.timeout : CLI_SERVE_TIMEOUT;
  // --address names the address the other device is told to use, when this device has
  // several (or for a peer on the same machine).
  int rc = sync_serve_lan_at(h, a.port, timeout, a.one_way ? 0 : 1, a.address.c_str());
  return rc == 0 || rc == 2 ? CLI_OK : CLI_FAIL;
}

int pull(IndexHandle *h, const CliArgs &a, int two_way) {
  if (!a.has_token) {
    log_printf("sync: needs <url> and --token TOKEN\n");
    return CLI_USAGE;
  }
  cli_progress_begin(two_way ? "syncing" : "pulling");
  int rc = sync_pull_url(h, a.args[0].c_str(), a.token.c_str(),
                         a.timeout > 0 ? a.timeout : CLI_PULL_TIMEOUT, two_way);
  cli_progress_end(rc == 0);
  return rc == 0 ? CLI_OK : CLI_FAIL;
}

int cmd_sync(IndexHandle *h, const CliArgs &a) {
  return pull(h, a, 1);
}

// --seal, --reseal and --no-seal: this device's part in the folder's seal, before the pass.
// CLI_OK to go on with the pass, or the exit status.
int change_seal(IndexHandle *h, const CliArgs &a, const char *dir) {
  if (a.seal + a.reseal + a.no_seal > 1) {
    log_write("oru: give one of --seal, --reseal and --no-seal\n");
    return CLI_USAGE;
  }
  if (a.no_seal) {
    if (!a.force) {
      if (!plat_isatty(0) || !plat_isatty(2))
        return cli_fail(
            "--no-seal writes this device's records into '%s' in plain text again;"
            " add --force to do so",
            dir);
      log_write(F::PROMPT_NO_SEAL);
      char line[16] = "";
      if (!fgets(line, sizeof line, stdin) || (line[0] != 'y' && line[0] != 'Y'))
        return cli_fail("nothing changed");
    }
    return sync_folder_seal(h, dir, SEAL_LEAVE, nullptr, 0, nullptr) == 0
               ? CLI_OK
               : cli_fail("could not change the seal of '%s'", dir);
  }
  FolderSeal seal{};
  int present = fold_seal_read(dir, &seal);
  if (present < 0) return cli_fail(F::MSG_SEAL_FILE_DAMAGED, dir, F::FOLD_SEAL_FILE);
  const bool new_pass = a.reseal || present == 0;
  char pass[1024];
  if (secret_prompt(new_pass ? F::PROMPT_FOLDER_NEW : F::PROMPT_FOLDER, new_pass, pass,
                    sizeof pass) != 0)
    return cli_fail("folder passphrase entry failed");
  const size_t n = strlen(pass);
  if (n == 0) return cli_fail("an empty passphrase cannot seal a folder");
  int created = 0;
  int rc = sync_folder_seal(h, dir, a.reseal ? SEAL_RESEAL : SEAL_JOIN, pass, n, &created);
  oruc_wipe(pass, sizeof pass);
  switch (rc) {
    case 0:
      log_write(created ? F::MSG_SEAL_MADE : a.reseal ? F::MSG_SEAL_CHANGED : F::MSG_SEAL_JOINED);
      return CLI_OK;
    case FOLD_SEAL_WRONG:
      return cli_fail(
          "that passphrase does not open the seal of '%s' (the seal file itself is"
          " sound)",
          dir);
    case FOLD_SEAL_NOT_JOINED:
      return cli_fail(
          "this device has not joined the seal of '%s'; join first with "
          "--sync-folder %s --seal",
          dir, dir);
    case FOLD_SEAL_DAMAGED:
      return cli_fail(F::MSG_SEAL_FILE_DAMAGED, dir, F::FOLD_SEAL_FILE);
    case FOLD_MISSING:
      return cli_fail("sync folder '%s' does not exist", dir);
    case FOLD_NOT_DIR:
      return cli_fail("'%s' is not a folder", dir);
    default:
      return cli_fail("could not seal '%s'", dir);
  }
}

int cmd_sync_folder(IndexHandle *h, const CliArgs &a) {
  const char *dir = a.args[0].c_str();
  if (a.seal || a.reseal || a.no_seal) {
    int s = change_seal(h, a, dir);
    if (s != CLI_OK) return s;
  }
  cli_progress_begin("syncing through the folder");
  FoldPassInfo info;
  int rc = sync_folder_pass(h, dir, a.force, &info);
  cli_progress_end(rc == FOLD_OK);
  if ((a.seal || a.reseal) && rc == FOLD_OK && !info.plain_writers.empty()) {
    std::string ids;
    for (const std::string &id : info.plain_writers) ids += (ids.empty() ? "" : ", ") + id;
    log_printf(F::MSG_SEAL_PLAIN_WRITERS, static_cast<int>(info.plain_writers.size()),
               info.plain_writers.size() == 1 ? "device still writes a plain bundle"
                                              : "devices still write plain bundles",
               ids.c_str());
  }
  switch (rc) {
    case FOLD_OK:
      return CLI_OK;
    case FOLD_NEEDS_KEY:
      return CLI_FAIL;  // the pass said why
    case FOLD_MISSING:
      return cli_fail("sync folder '%s' does not exist", dir);
    case FOLD_NOT_DIR:
      return cli_fail("'%s' is not a folder", dir);
    case FOLD_EXAMINE:
      return cli_fail("cannot look into the sync folder '%s'", dir);
    case FOLD_EMPTIED:
      return cli_fail(
          "the sync folder '%s' holds no bundle any more, though this index synced "
          "there before\n     (an unmounted or emptied folder?). If that is right, run "
          "again with --force",
          dir);
    case FOLD_WRITE:
      return cli_fail("could not write this device's bundle into '%s'", dir);
    case FOLD_ALL_NEWER:
      return cli_fail("nothing imported: the bundles in '%s' are from a newer oru", dir);
    case FOLD_ALL_DAMAGED:
      return cli_fail("nothing imported: no bundle in '%s' could be read", dir);
    default:
      return cli_fail("folder sync through '%s' failed", dir);
  }
}

int cmd_compact(IndexHandle *h, const CliArgs &a) {
  cli_progress_begin(a.purge ? "compacting and purging" : "compacting");
  int rc = a.purge ? oru_compact_purge(h) : oru_compact(h);
  cli_progress_end(rc >= 0);
  return rc < 0 ? cli_fail("compaction failed") : CLI_OK;
}

// The index is checked where it lies, without opening it: opening would repair an interrupted
// compaction and so hide it, and would make an index of a mistyped folder.
int cmd_check(IndexHandle *, const CliArgs &a) {
  char dir[F::PATH_BUF];
  if (cli_locate(a, dir, sizeof dir) != 0) return CLI_FAIL;
  int n = oru_check(
      dir, [](const char *problem, void *) { printf("%s\n", problem); }, nullptr);
  if (n < 0) return cli_fail("no index at %s", dir);
  if (n > 0) return cli_fail("%d problem%s in the index at %s", n, n == 1 ? "" : "s", dir);
  return CLI_OK;
}

// ---- index registry
// ---------------------------------------------------------------------------------

int cmd_indexes(IndexHandle *, const CliArgs &) {
  char current[F::PATH_BUF] = "";
  if (oru_current_get(current, sizeof current) != 1) current[0] = '\0';
  char home[F::PATH_BUF];
  if (oru_index_path("home", home, sizeof home) == 1)
    printf("home|%s%s\n", home, current[0] ? "" : "|current");
  int rc = oru_index_list(
      [](const char *name, const char *dir, void *u) {
        const char *cur = static_cast<const char *>(u);
        printf("%s|%s%s\n", name, dir, strcmp(cur, name) == 0 ? "|current" : "");
        return 0;
      },
      current);
  return rc < 0 ? cli_fail("cannot read the index list") : CLI_OK;
}

int cmd_switch(IndexHandle *, const CliArgs &a) {
  const char *name = a.args[0].c_str();
  char dir[F::PATH_BUF];
  if (oru_index_path(name, dir, sizeof dir) != 1)
    return cli_fail("no index named '%s' ('oru --indexes' lists them)", name);
  return oru_current_set(name) == 0 ? CLI_OK : cli_fail("cannot switch to '%s'", name);
}

// A folder as an absolute path, so that a registered index does not move with the working
// directory; one that does not exist yet is made absolute all the same.
const char *absolute(const char *dir, char *out, size_t size) {
  if (!*dir || oru_realpath(dir, out)) return *dir ? out : dir;
  if (dir[0] == '/') return dir;
  char cwd[F::PATH_BUF];
  if (plat_getcwd(cwd, sizeof cwd) != 0) return dir;
  int n = snprintf(out, size, "%s/%s", cwd, dir);
  return n > 0 && static_cast<size_t>(n) < size ? out : dir;
}

int cmd_default(IndexHandle *, const CliArgs &a) {
  char abs[F::PATH_BUF];
  const char *dir = absolute(a.args[0].c_str(), abs, sizeof abs);
  return oru_default_set(dir) == 0 ? CLI_OK : cli_fail("cannot set the default index");
}

int cmd_add_index(IndexHandle *, const CliArgs &a) {
  if (a.args[0] == "home") return cli_fail("the name 'home' belongs to the home index");
  char abs[F::PATH_BUF];
  const char *dir = absolute(a.args[1].c_str(), abs, sizeof abs);
  return oru_index_add(a.args[0].c_str(), dir) == 0
             ? CLI_OK
             : cli_fail("cannot register the index '%s'", a.args[0].c_str());
}

int cmd_remove_index(IndexHandle *, const CliArgs &a) {
  const char *name = a.args[0].c_str();
  if (strcmp(name, "home") == 0) return cli_fail("the home index cannot be removed");
  char dir[F::PATH_BUF];
  if (oru_index_path(name, dir, sizeof dir) != 1)
    return cli_fail("no index named '%s' ('oru --indexes' lists them)", name);
  if (oru_index_remove(name) != 0) return cli_fail("cannot remove the index '%s'", name);
  // A current index that is no longer registered would warn on every later run.
  char current[F::PATH_BUF] = "";
  if (oru_current_get(current, sizeof current) == 1 && strcmp(current, name) == 0) {
    if (oru_current_set(nullptr) != 0) return cli_fail("cannot switch back to home");
    log_printf("oru: '%s' was the current index; home is current now\n", name);
  }
  return CLI_OK;
}

}  // namespace

const CliCommand cli_commands[] = {
    {"--timeline", 0, true, cmd_timeline,
     "--timeline [--from DATE] [--to DATE] [--count N] [--before ID]",
     "newest records first: ID|TIME|KEYS|VALUE", "--from --to --count --before"},
    {"--tags", 0, true, cmd_tags, "--tags [--limit N]", "keys with their record counts: COUNT|KEY",
     "--limit"},
    {"--keys", 0, true, cmd_keys, "--keys", "every key, one a line", ""},
    {"--find", 1, true, cmd_find, "--find TEXT", "values holding TEXT, any case: ID|VALUE", ""},
    {"--stats", 0, true, cmd_stats, "--stats", "counts of records, keys and deletes", ""},
    {"--dump", 0, true, cmd_dump, "--dump", "every live record as KEYS -v VALUE", ""},
    {"--copies", 0, true, cmd_copies, "--copies", "repeated documents: COPY_ID|REF|KEPT_ID|REF",
     ""},
    {"--show", 1, true, cmd_show, "--show ID", "the value of a record, or its document's text", ""},
    {"--reveal", 1, true, cmd_reveal, "--reveal ID", "decrypt a secret to the terminal", ""},
    {"--update", 1, true, cmd_update, "--update ID KEY... -KEY...",
     "add keys to a record, -KEY removes", ""},
    {"--set", 2, true, cmd_set, "--set ID VALUE", "change a record's value", ""},
    {"--add", 2, true, cmd_add, "--add ID VALUE", "give a record a further value", ""},
    {"--del", 1, true, cmd_del, "--del ID", "delete a record", ""},
    {"--del-key", 1, true, cmd_del_key, "--del-key KEY", "delete every record under KEY", ""},
    {"--untag", 1, true, cmd_untag, "--untag KEY", "remove KEY from every record", ""},
    {"--export", 0, true, cmd_export, "--export", "the export stream to standard output", ""},
    {"--import", -1, true, cmd_import, "--import [URL --token TOKEN]",
     "read a stream from standard input or a --serve", "--token --timeout"},
    {"--import-interactively", 0, true, cmd_import_interactively, "--import-interactively",
     "offer each record of a stream for y/N", ""},
    {"--export-bundle", 1, true, cmd_export_bundle, "--export-bundle FILE",
     "write a sync bundle file", ""},
    {"--import-bundle", 1, true, cmd_import_bundle, "--import-bundle FILE",
     "apply a sync bundle file", ""},
    {"--serve", 0, true, cmd_serve, "--serve [--port P] [--timeout S] [--one-way] [--address A]",
     "serve one device over the network", "--port --timeout --one-way --address"},
    {"--sync", 1, true, cmd_sync, "--sync URL --token TOKEN", "two-way sync with a serving device",
     "--token --timeout"},
    {"--sync-folder", 1, true, cmd_sync_folder, "--sync-folder DIR [--force] [--seal]",
     "sync through a shared folder (--seal: encrypt)", "--force --seal --reseal --no-seal"},
    {"--compact", 0, true, cmd_compact, "--compact [--purge]",
     "drop dead records (--purge: stale history too)", "--purge"},
    {"--check", 0, false, cmd_check, "--check", "check the index's files; prints each problem", ""},
    {"--indexes", 0, false, cmd_indexes, "--indexes", "named indexes: NAME|DIR[|current]", ""},
    {"--switch", 1, false, cmd_switch, "--switch NAME", "make a named index the current one", ""},
    {"--default", 1, false, cmd_default, "--default DIR", "remember DIR as the default index", ""},
    {"--add-index", 2, false, cmd_add_index, "--add-index NAME DIR", "register a named index", ""},
    {"--remove-index", 1, false, cmd_remove_index, "--remove-index NAME", "forget a named index",
     ""},
    {nullptr, 0, false, nullptr, nullptr, nullptr, nullptr},
};
