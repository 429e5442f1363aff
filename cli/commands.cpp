// The bodies of the `oru` commands: each takes the open index and the parsed command line and
// returns the exit status. Output is one record per line, id first, in the embedding
// interface's forms; messages go to standard error.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "upkeep/check.h"
#include "cli.h"
#include "upkeep/compact.h"
#include "engine/doc.h"
#include "store/docref.h"
#include "feed/feed.h"
#include "upkeep/find.h"
#include "base/format.h"
#include "base/num.h"
#include "base/quote.h"
#include "locate/locate.h"
#include "platform/log.h"
#include "engine/oru.h"
#include "crypto/oru_crypto.h"
#include "oru_embed.h"
#include "platform/platform.h"
#include "crypto/secret.h"
#include "upkeep/stats.h"
#include "store/store.h"
#include "feed/exchange.h"
#include "sync/sync.h"
#include "history/tomb.h"
#include "base/key.h"
#include "history/edits.h"
#include "history/kfile.h"
#include "history/slots.h"
#include "engine/record_history.h"
#include "platform/platform_secure.h"

namespace F = oru_fmt;

// Writes the prefix and the closing line feed itself, so a format passed here should carry
// neither. It returns CLI_FAIL whatever the message, which lets callers report and leave in one
// statement: return cli_fail(...).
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

// Null while no long command is being timed. cli_progress_begin sets it and cli_progress_end puts
// it back to null. The text is borrowed, not copied, so it must outlive the command; the callers
// here pass constants.
const char *g_progress = nullptr;
long long g_progress_t0 = 0;

}  // namespace

// On a quiet run, or when standard error is no terminal, this returns before g_progress is set.
// cli_progress_end then finds null and prints nothing either, so callers may pair the two without
// testing.
void cli_progress_begin(const char *what) {
  if (!plat_isatty(2) || cli_quiet()) return;
  g_progress = what;
  g_progress_t0 = plat_monotonic_ms();
  log_printf(F::CLI_MSG_PROGRESS_BEGIN, what);
}

namespace {

// The line that tells how far a long command has come, on a terminal only.
struct ProgressLine {
  // False until cli_progress_attach has looked at standard error, so progress_note does nothing
  // before that.
  bool tty = false;
  // Both in milliseconds of the monotonic clock: when the handle was attached, and when the line
  // was last drawn.
  long long t0 = 0, last = 0;
  size_t shown = 0;  // characters of it on the screen now
};
ProgressLine g_line;

// The callback that cli_progress_attach puts on the index handle. The engine may call it as often
// as it likes: the two time tests below decide which calls draw something.
void progress_note(const char *what, const char *unit, long long done, long long total, void *) {
  if (!g_line.tty) return;
  const long long now = plat_monotonic_ms();
  // Short commands stay silent: nothing is drawn until CLI_PROGRESS_AFTER_MS have gone by since
  // the attach. After the first line, redraws are at least CLI_PROGRESS_EVERY_MS apart. While
  // shown is 0 the second test is skipped, so the first line is not held up by a last that is
  // still 0.
  if (now - g_line.t0 < F::CLI_PROGRESS_AFTER_MS ||
      (g_line.shown && now - g_line.last < F::CLI_PROGRESS_EVERY_MS))
    return;
  g_line.last = now;
  char buf[256];
  int n;
  // Without a positive total there is no percentage to give, and dividing by it would fail for 0;
  // only the count is shown then. The percentage is held to 0..100 because done may pass an
  // estimated total: 150 of 120 gives 125 and is shown as 100.
  if (total > 0) {
    long long pct = done * 100 / total;
    n = snprintf(buf, sizeof buf, F::CLI_MSG_PROGRESS, what, done, total, unit,
                 static_cast<int>(pct < 0     ? 0
                                  : pct > 100 ? 100
                                              : pct));
  } else {
    n = snprintf(buf, sizeof buf, F::CLI_MSG_PROGRESS_COUNT, what, done, unit);
  }
  if (n <= 0) return;
  // snprintf returns the length it wanted, not what fitted. A text of 300 characters leaves 255 in
  // buf, and taking n as it is would read past the end.
  std::string line(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
  // Over a longer line before it: blanks, then back.
  const size_t len = line.size();
  // With 30 characters on the screen and a new line of 24, six blanks are added to cover the old
  // tail, then a carriage return and the text once more without its first character, whose place
  // the return takes. The cursor so ends behind the new text and not behind the blanks.
  if (g_line.shown > len) line += std::string(g_line.shown - len, ' ') + "\r" + line.substr(1);
  // Straight to the stream: the message sink would take the line for a message of its own.
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
  // Keeps the widest length drawn so far, not the latest, so that cli_progress_clear blanks enough
  // columns even after the line has become shorter.
  g_line.shown = std::max(g_line.shown, len);
}

}  // namespace

// Starts the line afresh, dropping what an earlier command left in g_line. A null handle is
// allowed: the terminal state is still set, only no callback is attached.
void cli_progress_attach(IndexHandle *h) {
  g_line = ProgressLine{};
  g_line.tty = plat_isatty(2) != 0 && !cli_quiet();
  g_line.t0 = plat_monotonic_ms();
  if (h) {
    h->on_progress = progress_note;
    h->progress_data = nullptr;
  }
}

void cli_progress_clear() {
  // Nothing on the screen means nothing to erase, so this can be called at any time, also twice in
  // a row. Setting shown to 0 below makes the next progress_note draw as if for the first time.
  if (!g_line.shown) return;
  const std::string blank = "\r" + std::string(g_line.shown, ' ') + "\r";
  g_line.shown = 0;
  fwrite(blank.data(), 1, blank.size(), stderr);
  fflush(stderr);
}

// The moving line is erased first, even if no command was begun, since otherwise the closing
// message would be written over its remains.
void cli_progress_end(int ok) {
  cli_progress_clear();
  if (!g_progress) return;
  long long ms = plat_monotonic_ms() - g_progress_t0;
  // Whole seconds and one cut, not rounded, decimal: 12345 ms gives 12 and 3, so 12.3.
  log_printf(F::CLI_MSG_PROGRESS_END, g_progress,
             ok ? F::CLI_PROGRESS_DONE : F::CLI_PROGRESS_FAILED, ms / 1000, (ms % 1000) / 100);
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

// The counterpart of cli_fail for a command line that makes no sense: it closes with the usage
// hint instead of a bare line feed and returns CLI_USAGE, so that scripts can tell a wrong call
// from a failed one.
int cli_usage(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  log_write(F::MSG_PREFIX);
  log_vprintf(fmt, ap);
  log_write(F::CLI_USAGE_HINT);
  va_end(ap);
  return CLI_USAGE;
}

std::string cli_escaped(std::string_view s) {
  return quote_text(s, s.size());  // escaped, never cut
}

namespace {

// A positive id of at most ten digits, or 0.
long id_of(std::string_view t) {
  // The limit of ten characters is tested before any arithmetic, so the sum below cannot overflow
  // a long long. The comparison with ID_MAX comes before the cast because long has only 32 bits on
  // some platforms. Signs, blanks and letters give 0, which no caller takes for an id.
  if (t.empty() || t.size() > 10) return 0;
  long long v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v <= F::ID_MAX ? static_cast<long>(v) : 0;
}

// Splits at commas and reads each piece as an id or a range: "3,10-12" gives {3,3} and {10,12}.
// The loop runs while p <= size, so a comma at the end yields one more, empty piece, which id_of
// turns into 0 and the whole text is refused. With a null out the text is only checked.
bool parse_spec(std::string_view t, std::vector<IdSpan> *out) {
  for (size_t p = 0; p <= t.size();) {
    size_t q = t.find(',', p);
    if (q == std::string_view::npos) q = t.size();
    std::string_view one = t.substr(p, q - p);
    size_t dash = one.find('-');
    long lo = id_of(one.substr(0, dash));
    long hi = dash == std::string_view::npos ? lo : id_of(one.substr(dash + 1));
    // Refuses 0, a range that runs backwards, and one of more than CLI_RANGE_MAX ids, since
    // select_records later visits each id in turn. A second dash, as in "1-2-3", fails too: "2-3"
    // is no id.
    if (lo <= 0 || hi < lo || hi - lo >= F::CLI_RANGE_MAX) return false;
    if (out) out->push_back({lo, hi});
    p = q + 1;
  }
  return true;
}

}  // namespace

bool cli_is_id_spec(std::string_view t) {
  return !t.empty() && parse_spec(t, nullptr);
}

// On failure *bad names the token at fault, while *out may already hold the spans read before it;
// the caller should drop them.
bool cli_parse_ids(const std::vector<std::string> &tokens, std::vector<IdSpan> *out,
                   std::string *bad) {
  for (const std::string &t : tokens) {
    if (!parse_spec(t, out)) {
      *bad = t;
      return false;
    }
  }
  return true;
}

bool cli_key_ok(std::string_view key, std::string *why) {
  // One leading removal sign belongs to the command line and not to the key, so it is taken off
  // before the check. An empty key passes here.
  if (!key.empty() && key[0] == F::KEY_REMOVE) key.remove_prefix(1);
  // The bytes are taken as unsigned, so those of UTF-8 text, 0x80 and above, are not mistaken for
  // control characters and are let through.
  for (unsigned char c : key) {
    const char *reason = c == ' ' || c == '\t'   ? F::CLI_KEY_BLANK
                         : c == '|'              ? F::CLI_KEY_BAR
                         : c < 0x20 || c == 0x7F ? F::CLI_KEY_CONTROL
                                                 : nullptr;
    if (reason) {
      *why = reason;
      return false;
    }
  }
  return true;
}

// Returns 1 for yes, 0 for any other answer or a failed read, and -1 when there is no terminal to
// ask on. Callers must tell -1 from 0: the first means the user was not asked at all.
int cli_confirm(const char *question) {
  // The answer comes from the terminal, which is ORU_TTY or, in an interactive session, the
  // process's own; without one the question cannot be asked.
  const char *path = plat_getenv(F::TTY_ENV);
  if (!path && !(plat_isatty(0) && plat_isatty(2))) return -1;
  PlatTerm t;
  if (plat_term_open(&t, path) != 0) return -1;
  log_printf("%s%s%s", F::MSG_PREFIX, question, F::CLI_ASK_SUFFIX);
  char answer[F::kInAnswerBuf];
  long n = plat_term_read_line(&t, answer, sizeof answer);
  plat_term_close(&t);
  // A typed answer ends its line on the terminal; anywhere else the line is ended here.
  if (n < 0 || !plat_isatty(2)) log_write("\n");
  // Only the first character counts, so "yes", "y" and "Yup" all agree; an empty answer is a no.
  return n > 0 && (answer[0] == 'y' || answer[0] == 'Y') ? 1 : 0;
}

// ---- output: plain lines, JSON objects, NUL-ended records ---------------------------------------

namespace {

struct Output {
  bool json = false, nul = false, escape = false;
  // False means plain output as it is stored. cli_recall, cmd_timeline and cmd_find then take the
  // engine's ready-made text and skip the record by record path through emit.
  bool any() const { return json || nul || escape; }
} g_out;

}  // namespace

// Must run before a command prints, since emit and shown read g_out and not the command line.
void cli_set_output(const CliArgs &a) {
  g_out.json = a.json;
  g_out.nul = a.nul;
  // A value can hold terminal escapes: on a terminal they are shown, never obeyed.
  g_out.escape = !a.json && plat_isatty(1);
}

namespace {

std::string json_text(std::string_view v) {
  std::string o = "\"";
  for (unsigned char c : v) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char u[8];
      snprintf(u, sizeof u, "\\u%04x", c);
      o += u;
    } else {
      o += static_cast<char>(c);
    }
  }
  return o + "\"";
}

// A JSON member list builder: {"a":1,"b":"x"}.
struct Json {
  std::string s = "{";
  Json &num(const char *k, long v) { return raw(k, std::to_string(v)); }
  Json &str(const char *k, std::string_view v) { return raw(k, json_text(v)); }
  Json &boolean(const char *k, bool v) { return raw(k, v ? "true" : "false"); }
  // The value goes in unquoted, so it must already be JSON: a number, true or false, a text from
  // json_text or an array from json_keys. The opening brace alone has length 1, so a comma is
  // written only from the second member on.
  Json &raw(const char *k, const std::string &v) {
    if (s.size() > 1) s += ',';
    s += json_text(k) + ":" + v;
    return *this;
  }
  std::string done() const { return s + "}"; }
};

// One result: the plain line, or its JSON object; ended by a line feed or, with -0, a NUL.
void emit(const std::string &plain, const Json &json) {
  // Callers build both forms and this picks one. fwrite is used with the length, so a value
  // holding a NUL byte is not cut short.
  const std::string &line = g_out.json ? json.done() : plain;
  fwrite(line.data(), 1, line.size(), stdout);
  putchar(g_out.nul ? '\0' : '\n');
}

// For the plain form only. The JSON form takes the raw text, because json_text does its own
// escaping and doing both would escape twice.
std::string shown(std::string_view v) {
  return g_out.escape ? cli_escaped(v) : std::string(v);
}

// The keys of a key list as a JSON array.
std::string json_keys(std::string_view keys) {
  // Empty pieces are skipped, so doubled or trailing blanks do no harm: "a  b " gives ["a","b"].
  std::string o = "[";
  for (size_t p = 0; p < keys.size();) {
    size_t q = keys.find(' ', p);
    if (q == std::string_view::npos) q = keys.size();
    if (q > p) o += (o.size() > 1 ? "," : "") + json_text(keys.substr(p, q - p));
    p = q + 1;
  }
  return o + "]";
}

// A record: ID|VALUE (or ID|TIME|KEYS|VALUE with full), or in JSON its id, time, keys and the
// value or its kind. A time or keys not given are read from the record's first line.
void emit_record(IndexHandle *h, long id, const char *ts, const char *keys, const char *value,
                 bool full) {
  std::string t = ts ? ts : "", k = keys ? keys : "";
  // Only the JSON form shows a time and keys the caller did not give, so the extra lookup in the
  // store is spared for plain output. The callback returns 1 after the first line, and what the
  // caller did pass replaces nothing it should not: both fields are read anew from that line.
  if (g_out.json && (!ts || !keys)) {
    long long off = 0;
    struct Line {
      std::string *t, *k;
    } line{&t, &k};
    if (off_get(h->path, id, &off) == 1)
      (void)store_record_at(
          h->path, id, off,
          [](long, const char *lts, const char *lkeys, const char *, void *u) {
            auto *l = static_cast<Line *>(u);
            *l->t = lts ? lts : "";
            *l->k = lkeys ? lkeys : "";
            return 1;
          },
          &line);
    // The keys of the first line are those the record was stored with; later updates can add or
    // remove some. keys_visible works out the present ones, and if it fails the stored ones are
    // kept.
    std::vector<char> vis(F::KEYS_BUF);
    if (!keys && keys_visible(h, id, k.c_str(), vis.data(), vis.size()) == 0) k = vis.data();
  }
  Json j;
  // An encrypted value is reported by its kind alone, with no value member. The secret test comes
  // first, so such a value is not taken for a plain document.
  j.num("id", id).str("time", t).raw("keys", json_keys(k));
  char path[F::PATH_BUF];
  if (secret_is_marked(value))
    j.str("kind", F::CLI_KIND_ENCRYPTED);
  else if (oru_doc_is_blob(h->path, value, path, sizeof path))
    j.str("kind", F::CLI_KIND_DOCUMENT).str("value", value);
  else
    j.str("kind", F::CLI_KIND_TEXT).str("value", value);
  std::string plain = std::to_string(id) + "|";
  if (full) plain += t + "|" + shown(k) + "|";
  emit(plain + shown(value), j);
}

// Prints an embedding result text and frees it; null is a failure.
int print_text(char *text, const char *what) {
  // Takes ownership of the text: it is released here with oru_embed_free, the embedding
  // interface's own function, and must not be used by the caller afterwards.
  if (!text) return cli_fail(F::CLI_MSG_FAILED, what);
  fputs(text, stdout);
  oru_embed_free(text);
  return CLI_OK;
}

// Writes what a record write's code means and returns CLI_FAIL.
int write_failed(long rc, const char *what) {
  // Takes the negative results of the storing calls. ORU_UNFILED is a failure in which the value
  // was stored, so its message differs from the others, which matters to a user about to try
  // again.
  switch (rc) {
    case ORU_TAKEN:
      return cli_fail(F::CLI_MSG_ANOTHER_RECORD_ALREADY_HOLDS_THAT, what);
    case ORU_TAKEN_DELETED:
      return cli_fail(F::CLI_MSG_DELETED_RECORD_HOLDS_THAT_VALUE, what);
    case ORU_UNFILED:
      return cli_fail(F::CLI_MSG_STORED_BUT_NOT_FILED_UNDER, what);
    default:
      return cli_fail(F::CLI_MSG_FAILED, what);
  }
}

// "ID" as a positive record id, or 0.
long parse_id(const std::string &s) {
  // The number must fill the whole text: "12x" leaves end at the x and gives 0.
  const char *end = nullptr;
  long v = num_id(s.c_str(), &end);
  return *end == '\0' ? v : 0;
}

// The first value of a live record into *out. 1 found, 0 no such live record.
int first_value(IndexHandle *h, long id, std::string *out) {
  // The list of deletes is asked first because oru_record still yields the values of a deleted
  // record; cmd_undelete depends on that.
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
  // Zero doubles as the mark of a text that is no id, so one test covers both cases.
  if (*id <= 0) {
    fprintf(stderr, F::CLI_MSG_NOT_AN_ID, a.args.at(0).c_str());
    return CLI_USAGE;
  }
  return CLI_OK;
}

// Declares id in the calling function and returns from that function when the argument is no id.
// It therefore only fits at statement level in a function that returns an exit status and has not
// yet acquired something to release.
#define WANT_ID(a, id) \
  long id;             \
  if (int rc_ = need_id(a, &id); rc_ != 0) return rc_;

// Reading data from a terminal looks like a hang unless the user is told how to end it.
void hint_terminal_input() {
  if (plat_isatty(0)) log_write(F::CLI_MSG_READING_STDIN);
}

// A value typed on the command line with -e: encrypted under a passphrase asked on the terminal.
int store_encrypted_arg(IndexHandle *h, const std::string &keys, std::string &value) {
  // The value is wiped in place on both ways out, which is why it comes as a reference that may be
  // changed. The passphrase is asked for before anything is written, so a broken-off prompt stores
  // nothing.
  char pass[F::PASSPHRASE_BUF] = {};
  if (secret_prompt(F::PROMPT_PASSPHRASE, 1, pass, sizeof pass) != 0) {
    secret_wipe(value.data(), value.size());
    return cli_fail(F::kInPassFailed);
  }
  long id = oru_embed_store_encrypted(h, keys.c_str(), value.c_str(), pass);
  secret_wipe(pass, sizeof pass);
  secret_wipe(value.data(), value.size());
  if (id < 0) return write_failed(id, F::CLI_OP_STORE_ENCRYPTED);
  printf("%ld\n", id);
  return CLI_OK;
}

}  // namespace

// ---- records ------------------------------------------------------------------------------------

int cli_store(IndexHandle *h, const CliArgs &a) {
  const std::string keys = cli_join(a.keys);
  if (a.edit_value) {
    std::string v;
    // A secret gets two bytes over its limit because an editor tends to end the text with a line
    // end, at most two bytes long. That is dropped before the length is checked against
    // kInSecretMax, so a secret of just the full length still passes.
    const size_t max = a.encrypt ? F::kInSecretMax + 2 : F::CLI_EDIT_MAX;
    int rc = cli_edit_text("", max, &v);
    cli_drop_line_ends(&v);
    if (rc == CLI_OK && v.find_first_not_of(" \t\r\n") == std::string::npos)
      rc = cli_fail("%s", F::CLI_MSG_EMPTY_VALUE);
    if (rc == CLI_OK && a.encrypt && v.find('\n') != std::string::npos)
      rc = cli_fail("%s", F::CLI_MSG_EDIT_SECRET_LINES);
    if (rc == CLI_OK && a.encrypt && v.size() > static_cast<size_t>(F::kInSecretMax))
      rc = cli_fail(F::kInSecretLong, F::kInSecretMax);
    if (rc != CLI_OK) {
      secret_wipe(v.data(), v.size());
      return rc;
    }
    if (a.encrypt) return store_encrypted_arg(h, keys, v);
    // The typed text takes the way of an ordinary -v value: the copy of the arguments carries it
    // with edit_value off, so the second call cannot come back here. An encrypted value has
    // already left above.
    CliArgs typed = a;
    typed.value = std::move(v);
    typed.edit_value = false;
    return cli_store(h, typed);
  }
  if (a.doc || a.stdin_lines || a.interactive) hint_terminal_input();
  // Encryption is decided before the plain forms below, since --encrypt with a document or piped
  // input must not fall through to a branch that stores plain text.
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
  if (id < 0) return write_failed(id, F::CLI_OP_STORE);
  // The length without trailing blanks and tabs: "abc  " counts 3. A value of blanks only gives
  // npos, and npos + 1 wraps round to 0, so it raises no warning. The warning below is for a long
  // single line and does not undo the store.
  const size_t len = a.value.find_last_not_of(" \t") + 1;
  if (a.value.find('\n') == std::string::npos && len > F::DOC_INLINE_MAX_NEW)
    log_printf(F::CLI_MSG_LONG_VALUE, len, F::DOC_INLINE_MAX_NEW);
  printf("%ld\n", id);
  return CLI_OK;
}

int cli_recall(IndexHandle *h, const CliArgs &a) {
  // A page bound alone still pages: the engine reads "no limit" as "from the start".
  int limit = a.limit > 0 ? a.limit : (a.after > 0 ? INT_MAX : 0);
  if (!g_out.any())
    return print_text(oru_embed_recall_page(h, cli_join(a.keys).c_str(), a.any, a.after, limit),
                      F::CLI_OP_RECALL);
  std::vector<std::string> keys = a.keys;
  // Holds pointers into the strings of keys, which must therefore stay unchanged until
  // oru_get_page is done.
  std::vector<const char *> list;
  for (const std::string &k : keys)
    if (list.size() < static_cast<size_t>(F::QUERY_MAX_KEYS)) list.push_back(k.c_str());
  // Two callbacks, one in the other: the outer gets each matching id, the inner each value of that
  // record. The inner returns 0 to go on, so a record with two values gives two results with the
  // same id.
  int rc = oru_get_page(
      h, list.data(), static_cast<int>(list.size()), a.any ? 1 : 0, a.after, limit,
      [](long id, void *u) {
        (void)oru_record(
            static_cast<IndexHandle *>(u), id,
            [](long rid, const char *v, void *hu) {
              emit_record(static_cast<IndexHandle *>(hu), rid, nullptr, nullptr, v, false);
              return 0;
            },
            u);
        return 0;
      },
      h);
  return rc < 0 ? cli_fail(F::CLI_MSG_RECALL_FAILED) : CLI_OK;
}

namespace {

// Local midnight at the start of the day `date` (YYYY-MM-DD) plus `days`, or -1.
long long local_midnight(const std::string &date, int days) {
  struct tm tm {};
  tm.tm_year = atoi(date.substr(0, 4).c_str()) - 1900;
  tm.tm_mon = atoi(date.substr(5, 2).c_str()) - 1;
  // The day may run past the end of the month, because mktime puts it right: "2024-01-31" with one
  // day more is 32 January, which becomes 1 February. Adding 86400 seconds instead would miss
  // midnight on days when the clocks change.
  tm.tm_mday = atoi(date.substr(8, 2).c_str()) + days;
  // Lets mktime find out whether summer time holds on that day; a fixed 0 would put summer days an
  // hour off.
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  return t == static_cast<time_t>(-1) ? -1 : static_cast<long long>(t);
}

// A time as the store writes it (UTC), or "" when it cannot be told.
std::string utc_stamp(long long t) {
  struct tm utc {};
  char ts[F::TS_BUF + 16];
  if (t < 0 || plat_gmtime(t, &utc) != 0) return "";
  snprintf(ts, sizeof ts, F::TS_PRINT, utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
           utc.tm_min, utc.tm_sec);
  return ts;
}

// What the paging loop in cmd_timeline and its callback share. want and got count records printed;
// seen and last describe the lines read in the current page, printed or not.
struct Timeline {
  IndexHandle *h;
  std::string lo, hi;  // local days as UTC times: lo <= time < hi (empty: no bound)
  long want = 0, got = 0, last = 0, seen = 0;
};

int timeline_line(long id, const char *ts, const char *keys, const char *value, void *user) {
  auto *t = static_cast<Timeline *>(user);
  // Counted before the filter. The loop judges by seen whether the page was full and goes on from
  // last, so leaving out skipped lines here would end the paging too early.
  t->seen++;
  t->last = id;
  const std::string_view time = ts ? ts : "";
  // The times are compared as text. That gives the order in time because the bounds come from
  // utc_stamp in the store's own form.
  if ((!t->lo.empty() && time < t->lo) || (!t->hi.empty() && time >= t->hi)) return 0;
  if (t->got >= t->want) return 0;
  t->got++;
  emit_record(t->h, id, ts ? ts : "", keys ? keys : "", value ? value : "", true);
  return 0;
}

// --from and --to name local days unless --utc: the engine's UTC days around them are read,
// page by page, and what lies outside the local days is left out.
int cmd_timeline(IndexHandle *h, const CliArgs &a) {
  // With UTC days, or no days at all, the engine's own filter is exact and its text can be printed
  // as it is. Everything else takes the filtered way below.
  if (!g_out.any() && (a.utc || (a.from.empty() && a.to.empty())))
    return print_text(oru_embed_timeline(h, a.before, a.count, a.from.c_str(), a.to.c_str()),
                      F::CLI_OP_TIMELINE);
  Timeline t;
  t.h = h;
  t.want = a.count > 0 ? std::min(a.count, F::TIMELINE_MAX) : F::TIMELINE_DEFAULT;
  std::string from = a.utc ? a.from : "", to = a.utc ? a.to : "";
  if (!a.utc && !a.from.empty()) {
    // Two hours east of UTC, --from 2024-05-10 begins at 22:00 UTC on 9 May. The engine is
    // therefore asked from 9 May, and timeline_line drops that day's records before 22:00.
    t.lo = utc_stamp(local_midnight(a.from, 0));
    from = t.lo.substr(0, F::DATE_LEN);
  }
  if (!a.utc && !a.to.empty()) {
    const long long end = local_midnight(a.to, 1);
    t.hi = utc_stamp(end);
    // The bound itself is the first second outside the range, so the last day to read is that of
    // the second before. At UTC the end of 10 May is midnight of 11 May; without the minus one all
    // of 11 May would be read for nothing.
    to = utc_stamp(end - 1).substr(0, F::DATE_LEN);
  }
  if (!a.utc && ((!a.from.empty() && t.lo.empty()) || (!a.to.empty() && t.hi.empty())))
    return cli_fail(F::CLI_MSG_LOCAL_DAYS_FROM_CANNOT_TOLD);
  long before = a.before;
  for (;;) {
    t.seen = 0;
    if (oru_timeline(h, before, F::TIMELINE_MAX, from.c_str(), to.c_str(), timeline_line, &t) < 0)
      return cli_fail(F::CLI_MSG_TIMELINE_FAILED);
    // Stops when enough is printed, when a page came back short and so was the last, or when the
    // last id read was 1 and none lies below it. Otherwise the next page starts below the last id
    // seen; as a page may be filtered out wholly, got alone could not end the loop.
    if (t.got >= t.want || t.seen < F::TIMELINE_MAX || t.last <= 1) break;
    before = t.last;
  }
  return CLI_OK;
}

// A key as a record stores it (the listings come from the lists' names, which are lower-cased
// and have a few bytes replaced): the spelling of the first record under it that matches.
std::string stored_key(IndexHandle *h, const char *enc) {
  // Finds one record under the encoded name, splits its key text at blanks and encodes each key
  // again until one matches enc. If any step fails the encoded name itself is returned, so a
  // listing shows something for each key.
  long first = 0;
  const char *one[1] = {enc};
  (void)oru_get_page(
      h, one, 1, 0, 0, 1,
      [](long id, void *u) {
        *static_cast<long *>(u) = id;
        return 1;
      },
      &first);
  if (first <= 0) return enc;
  std::vector<char> keys(F::KEYS_BUF);
  if (seek_record(h, first, keys.data(), keys.size()) != 1) return enc;
  char e[F::KEY_ENC_BUF];
  for (const char *p = keys.data(); *p;) {
    while (*p == ' ') p++;
    const char *q = p;
    while (*q && *q != ' ') q++;
    std::string k(p, q);
    if (!k.empty() && key_encode(k.c_str(), e, sizeof e) == 0 && strcmp(e, enc) == 0) return k;
    p = q;
  }
  return enc;
}

struct Listing {
  IndexHandle *h;
};

int cmd_tags(IndexHandle *h, const CliArgs &a) {
  Listing l{h};
  int rc = oru_tags_page(
      h, 0, nullptr, a.limit,
      [](const char *tag, long count, void *u) {
        const std::string key = stored_key(static_cast<Listing *>(u)->h, tag);
        emit(std::to_string(count) + "|" + shown(key), Json().str("key", key).num("count", count));
        return 0;
      },
      &l);
  return rc < 0 ? cli_fail(F::CLI_MSG_TAGS_FAILED) : CLI_OK;
}

int cmd_keys(IndexHandle *h, const CliArgs &) {
  Listing l{h};
  int rc = oru_keys(
      h,
      [](const char *name, void *u) {
        const std::string key = stored_key(static_cast<Listing *>(u)->h, name);
        emit(shown(key), Json().str("key", key));
        return 0;
      },
      &l);
  return rc < 0 ? cli_fail(F::CLI_MSG_KEYS_FAILED) : CLI_OK;
}

int cmd_find(IndexHandle *h, const CliArgs &a) {
  if (!g_out.any())
    return oru_find(h, a.args.at(0).c_str(), stdout) < 0 ? cli_fail(F::CLI_MSG_FIND_FAILED)
                                                         : CLI_OK;
  // The search writes its ID|VALUE lines to a stream: they are read back and printed as asked.
  FILE *f = tmpfile();
  if (!f) return cli_fail(F::CLI_MSG_FIND_FAILED);
  int rc = oru_find(h, a.args.at(0).c_str(), f);
  rewind(f);
  std::vector<char> line(F::LINE_BUF + 1);
  while (rc >= 0 && fgets(line.data(), static_cast<int>(line.size()), f)) {
    std::string l(line.data());
    if (!l.empty() && l.back() == '\n') l.pop_back();
    size_t bar = l.find('|');
    if (bar == std::string::npos) continue;
    emit_record(h, num_id(l.c_str()), nullptr, nullptr, l.c_str() + bar + 1, false);
  }
  fclose(f);
  return rc < 0 ? cli_fail(F::CLI_MSG_FIND_FAILED) : CLI_OK;
}

int cmd_stats(IndexHandle *h, const CliArgs &) {
  return oru_stats(h->path, stdout) < 0 ? cli_fail(F::CLI_MSG_STATS_FAILED) : CLI_OK;
}

// The live records whose value is a document, plain or encrypted (first lines and further
// values alike).
struct DocScan {
  const char *dir;
  // Must be loaded before the scan, because doc_scan_line relies on it to pass over deleted
  // records; scan_docs sees to the order.
  TombSet dead;
  struct Doc {
    long id;
    std::string ref;
    char hash[F::HASH_BUF];
  };
  std::vector<Doc> plain;  // with their bytes' hash
  long encrypted = 0;
  // To be set before scan_docs. Hashing reads every document in full, so cmd_dump, which only
  // counts, leaves it off.
  bool hash_plain = false;
};

int doc_scan_line(long id, const char *, const char *, const char *value, void *user) {
  auto *s = static_cast<DocScan *>(user);
  if (s->dead.contains(id)) return 0;
  // Encrypted documents are counted but not listed, so cmd_copies does not compare them. This test
  // stands before the plain one, which works on the reference as it is.
  if (secret_blob_relpath(value)) {
    s->encrypted++;
    return 0;
  }
  char path[F::PATH_BUF];
  if (doc_blob_path(s->dir, value, path, sizeof path) != 1) return 0;
  DocScan::Doc d{id, value, {}};
  // A document whose bytes cannot be hashed is left out of the list: it could not be grouped with
  // others.
  if (s->hash_plain && blob_body_hash(path, d.hash, sizeof d.hash) != 0) return 0;
  s->plain.push_back(std::move(d));
  return 0;
}

int scan_docs(IndexHandle *h, DocScan *s) {
  s->dir = h->path;
  if (s->dead.load(h->path) != 0) return -1;
  return store_each_record(h->path, doc_scan_line, s);
}

int cmd_dump(IndexHandle *h, const CliArgs &) {
  if (oru_dump(h, stdout) < 0) return cli_fail(F::CLI_MSG_DUMP_FAILED);
  // The lines name document files of this index, which another index does not have.
  DocScan s;
  // Only a note after the dump proper, so a failed scan is passed over and the exit status stays
  // good.
  if (scan_docs(h, &s) == 0) {
    long n = static_cast<long>(s.plain.size()) + s.encrypted;
    if (n > 0) log_printf(F::CLI_MSG_DUMP_DOCS, n, n == 1 ? "" : "s");
  }
  return CLI_OK;
}

// Documents that hold the same bytes, whatever their names: each group is reported against
// its lowest id.
int cmd_copies(IndexHandle *h, const CliArgs &) {
  DocScan s;
  s.hash_plain = true;
  if (scan_docs(h, &s) != 0) return cli_fail(F::CLI_MSG_COPIES_DOCUMENTS_COULD_NOT_COMPARED);
  // Sorting by hash puts possible copies side by side; within a hash the lowest id comes first and
  // so becomes the one that is kept.
  std::sort(s.plain.begin(), s.plain.end(), [](const DocScan::Doc &x, const DocScan::Doc &y) {
    if (int c = strcmp(x.hash, y.hash)) return c < 0;
    return x.id < y.id;
  });
  char kept_path[F::PATH_BUF], path[F::PATH_BUF];
  for (size_t i = 0; i < s.plain.size();) {
    size_t j = i + 1;
    while (j < s.plain.size() && strcmp(s.plain[j].hash, s.plain[i].hash) == 0) j++;
    // Equal hashes are compared byte for byte; a group may hold more than one set of equals.
    std::vector<bool> done(j - i, false);
    // Each entry not yet matched is taken as the kept one and compared with those after it. With
    // ids 4, 9 and 12 under one hash and only 4 and 12 equal, 12 is reported against 4 and marked
    // done, and 9 finds no partner.
    for (size_t k = i; k < j; k++) {
      if (done[k - i] ||
          doc_blob_path(h->path, s.plain[k].ref.c_str(), kept_path, sizeof kept_path) != 1)
        continue;
      for (size_t m = k + 1; m < j; m++) {
        const auto &c = s.plain[m];
        // Two records that name the same file are not copies of each other: there is only one
        // document, so the pair is passed over.
        if (done[m - i] || c.ref == s.plain[k].ref ||
            doc_blob_path(h->path, c.ref.c_str(), path, sizeof path) != 1 ||
            files_equal(kept_path, path) != 1)
          continue;
        done[m - i] = true;
        const auto &kept = s.plain[k];
        emit(std::to_string(c.id) + "|" + c.ref + "|" + std::to_string(kept.id) + "|" + kept.ref,
             Json()
                 .num("id", c.id)
                 .str("ref", c.ref)
                 .num("kept_id", kept.id)
                 .str("kept_ref", kept.ref));
      }
    }
    i = j;
  }
  return CLI_OK;
}

int cmd_show(IndexHandle *h, const CliArgs &a) {
  WANT_ID(a, id);
  std::string v;
  if (!first_value(h, id, &v)) return cli_fail(F::CLI_MSG_NO_RECORD, id);
  char path[F::PATH_BUF];
  // A marked secret is not looked up as a document; its stored form is printed below, and
  // cmd_reveal is the way to the plaintext.
  if (!secret_is_marked(v.c_str()) && oru_doc_is_blob(h->path, v.c_str(), path, sizeof path)) {
    size_t len = 0;
    char *text = oru_doc_read(h->path, v.c_str(), &len);
    // The reference alone would pass for the document's text.
    if (!text) return cli_fail(F::CLI_MSG_RECORD_DOCUMENT_CANNOT_READ, id, v.c_str());
    int rc = CLI_OK;
    if (a.clip)
      rc = cli_clip({text, len});
    else
      fwrite(text, 1, len, stdout);
    free(text);
    return rc;
  }
  // cli_clip wipes the text it is given, which here is this function's own copy of the value; v
  // must not be read afterwards.
  if (a.clip) return cli_clip(v);
  printf("%s\n", v.c_str());
  return CLI_OK;
}

// --reveal ID --out FILE: the plaintext into a new file only its owner may read.
int reveal_to_file(IndexHandle *h, const std::string &v, const std::string &out) {
  // Tested before the passphrase is asked for, so the user does not type it in vain. It is not the
  // only guard: creating the file further down can still fail and is checked as well.
  if (plat_kind(out.c_str()) != PLAT_MISSING) return cli_fail(F::CLI_MSG_OUT_EXISTS, out.c_str());
  char pass[F::PASSPHRASE_BUF] = {};
  if (secret_prompt(F::PROMPT_PASSPHRASE, 0, pass, sizeof pass) != 0)
    return cli_fail(F::CLI_MSG_REVEAL_PASSPHRASE_ENTRY_FAILED);
  unsigned char *pt = nullptr;
  size_t len = 0;
  int rc = secret_open(h->path, v.c_str(), pass, strlen(pass), &pt, &len);
  // Wiped straight after its only use and before the result is looked at, so that none of the
  // returns below leaves it in memory.
  secret_wipe(pass, sizeof pass);
  // The message is one that carries the program's prefix already; cli_fail writes the prefix too,
  // so that much is skipped here.
  if (rc == SECRET_NO_FILE)
    return cli_fail("%s", F::MSG_REVEAL_BLOB_MISSING + strlen(F::MSG_PREFIX));
  if (rc != 0) return cli_fail(F::CLI_MSG_CANNOT_DECRYPT);
  int fd = plat_create_private(out.c_str());
  bool ok = fd >= 0 && plat_write_fd(fd, pt, len) == 0;
  // A write can fail as late as the close, for instance when the disk is full, so a failed close
  // counts as a failed write.
  if (fd >= 0 && plat_close(fd) != 0) ok = false;
  oruc_wipe(pt, len ? len : 1);
  free(pt);
  if (fd < 0) return cli_fail(F::CLI_MSG_OUT_EXISTS, out.c_str());
  // A file cut short would look like the whole plaintext, so it is removed before the failure is
  // reported.
  if (!ok) {
    (void)plat_remove(out.c_str());
    return cli_fail(F::CLI_MSG_CANNOT_WRITE, out.c_str());
  }
  return CLI_OK;
}

// --reveal ID --clip: the plaintext to the clipboard, cleared later.
int reveal_to_clip(IndexHandle *h, const std::string &v) {
  char pass[F::PASSPHRASE_BUF] = {};
  if (secret_prompt(F::PROMPT_PASSPHRASE, 0, pass, sizeof pass) != 0)
    return cli_fail(F::CLI_MSG_REVEAL_PASSPHRASE_ENTRY_FAILED);
  unsigned char *pt = nullptr;
  size_t len = 0;
  int rc = secret_open(h->path, v.c_str(), pass, strlen(pass), &pt, &len);
  secret_wipe(pass, sizeof pass);
  if (rc == SECRET_NO_FILE)
    return cli_fail("%s", F::MSG_REVEAL_BLOB_MISSING + strlen(F::MSG_PREFIX));
  if (rc != 0) return cli_fail("%s", F::CLI_MSG_CANNOT_DECRYPT);
  // Although cli_clip wipes the bytes, the buffer still belongs to this function, which has to
  // free it whatever the result.
  rc = cli_clip({reinterpret_cast<char *>(pt), len});
  oruc_wipe(pt, len ? len : 1);
  free(pt);
  return rc;
}

int cmd_reveal(IndexHandle *h, const CliArgs &a) {
  // The checks go from cheap to costly: the options, the id, the record, its encryption, and only
  // then a passphrase.
  if (a.clip && !a.out.empty()) return cli_usage("%s", F::CLI_MSG_CLIP_AND_OUT);
  WANT_ID(a, id);
  std::string v;
  if (!first_value(h, id, &v)) return cli_fail(F::CLI_MSG_NO_RECORD, id);
  if (!secret_is_marked(v.c_str())) return cli_fail(F::CLI_MSG_RECORD_NOT_ENCRYPTED, id);
  if (!a.out.empty()) return reveal_to_file(h, v, a.out);
  if (a.clip) return reveal_to_clip(h, v);
  // The plaintext goes to a terminal only; say so before asking for a passphrase in vain.
  const char *tty = plat_getenv(F::TTY_ENV);
  PlatTerm t;
  // The terminal is opened here only to learn whether it is one, and closed again; secret_reveal
  // gets no handle from this function.
  const bool on_terminal = plat_term_open(&t, tty) == 0 && plat_isatty(t.fd);
  plat_term_close(&t);
  if (!on_terminal)
    return cli_fail(F::CLI_MSG_REVEAL_SHOWS_SECRET_ON_TERMINAL, tty ? tty : F::TTY_DEFAULT,
                    tty ? "" : F::CLI_MSG_SET_ORU_TTY);
  return secret_reveal(id, v.c_str(), h->path) == 0 ? CLI_OK : CLI_FAIL;
}

// The records a command works on: ids and ranges ("7", "3,5", "10-20"). An id named on its own
// must be a live record; a range takes the live ones in it.
struct Selection {
  // Runs parallel to values: entry i of one belongs to entry i of the other, so both must grow
  // together, as they do in select_records and select_key.
  std::vector<long> ids;
  std::vector<std::string> values;  // the first value of each
};

int select_records(IndexHandle *h, const std::vector<std::string> &tokens, Selection *sel) {
  std::vector<IdSpan> spans;
  std::string bad;
  if (!cli_parse_ids(tokens, &spans, &bad)) return cli_usage(F::CLI_MSG_BAD_ID, bad.c_str());
  for (const IdSpan &sp : spans) {
    for (long id = sp.lo; id <= sp.hi; id++) {
      // An id named twice is taken once, at its first place: "3,5-7,6" gives 3, 5, 6, 7. Without
      // this a delete would meet a record it has just deleted and fail.
      if (std::find(sel->ids.begin(), sel->ids.end(), id) != sel->ids.end()) continue;
      std::string v;
      if (!first_value(h, id, &v)) {
        // The two kinds of span part here. If 6 is deleted, "5-7" quietly gives 5 and 7, while "6"
        // alone ends the command before anything is changed.
        if (sp.lo == sp.hi) return cli_fail(F::CLI_MSG_NO_RECORD, id);
        continue;
      }
      sel->ids.push_back(id);
      sel->values.push_back(std::move(v));
    }
  }
  if (sel->ids.empty()) return cli_fail(F::CLI_MSG_NONE_IN, cli_join(tokens).c_str());
  return CLI_OK;
}

// What a destructive command would touch, with --dry-run: the records to standard output and
// a line saying what would happen; the index is left as it is.
int dry_run(const Selection &sel, const std::string &what) {
  // The text goes to standard output and the summary to the log, so the list can be piped on. An
  // empty selection prints only the summary, which cmd_compact makes use of.
  for (size_t i = 0; i < sel.ids.size(); i++)
    emit(std::to_string(sel.ids[i]) + "|" + shown(sel.values[i]),
         Json().num("id", sel.ids[i]).str("value", sel.values[i]));
  log_printf(F::CLI_MSG_DRY_RUN, what.c_str());
  return CLI_OK;
}

// Whether a destructive command may go on: --yes, else a yes on the terminal. CLI_OK, or the
// failure already reported.
int allowed(const CliArgs &a, const std::string &what) {
  // A refusal is a failure like the lack of a terminal: both return CLI_FAIL, so a script does not
  // take "nothing changed" for success.
  if (a.yes) return CLI_OK;
  const std::string q = what + "?";
  int yes = cli_confirm(q.c_str());
  if (yes < 0) return cli_fail(F::CLI_MSG_NEEDS_YES, what.c_str());
  return yes == 1 ? CLI_OK : cli_fail("%s", F::CLI_MSG_NOTHING_CHANGED);
}

// A message made from a format of format.h.
__attribute__((format(printf, 1, 2))) std::string text_of(const char *fmt, ...) {
  // vsnprintf uses up its argument list, so the measuring call takes ap and the writing call a
  // copy made beforehand.
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  const int n = vsnprintf(nullptr, 0, fmt, ap);
  std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // One byte more than the string's size is offered because vsnprintf ends with a NUL; it falls on
  // the string's own terminator.
  if (n > 0) vsnprintf(s.data(), s.size() + 1, fmt, again);
  va_end(again);
  va_end(ap);
  return s;
}

std::string records_text(size_t n) {
  return text_of(F::CLI_RECORDS, static_cast<unsigned long>(n), n == 1 ? "" : "s");
}

int cmd_update(IndexHandle *h, const CliArgs &a) {
  if (a.keys.empty()) return cli_usage(F::CLI_MSG_UPDATE_NEEDS_KEYS_KEY_ADDS, a.args.at(0).c_str());
  Selection sel;
  if (int rc = select_records(h, {a.args.at(0)}, &sel); rc != CLI_OK) return rc;
  const std::string keys = cli_join(a.keys);
  const std::string what =
      text_of(F::CLI_WHAT_UPDATE, records_text(sel.ids.size()).c_str(), keys.c_str());
  if (a.dry_run) return dry_run(sel, what);
  // One record is changed without a question; from two on the user must agree. The dry run is
  // settled before this, so it does not ask.
  if (sel.ids.size() > 1)
    if (int rc = allowed(a, what); rc != CLI_OK) return rc;
  // Stops at the first failure. Records before it keep their change, and the message names the id
  // where the command stopped.
  for (long id : sel.ids)
    if (oru_update(h, id, keys.c_str()) != 0) return cli_fail(F::CLI_MSG_UPDATE_FAILED, id);
  return CLI_OK;
}

// The secret of --set ID -e: the value given, else piped in, else asked for on the terminal.
int secret_value(const std::string &given, std::string *out) {
  if (!given.empty()) {
    *out = given;
    return 0;
  }
  char buf[F::kInSecretBuf] = {};
  // Piped input is read until its end or until the buffer is full, since one read from a pipe may
  // return only a part. One line feed at the end is dropped, so the output of echo gives the bare
  // secret. What is too long is refused rather than cut.
  if (!plat_isatty(0)) {
    size_t n = 0;
    for (long got; n < sizeof buf && (got = plat_read_fd(0, buf + n, sizeof buf - n)) > 0;)
      n += static_cast<size_t>(got);
    if (n > 0 && buf[n - 1] == '\n') n--;
    if (n > static_cast<size_t>(F::kInSecretMax)) {
      secret_wipe(buf, sizeof buf);
      return cli_fail(F::kInSecretLong, F::kInSecretMax);
    }
    out->assign(buf, n);
  } else {
    if (secret_prompt(F::PROMPT_SECRET_VALUE, 0, buf, sizeof buf) != 0)
      return cli_fail("%s", F::kInNoValue);
    out->assign(buf);
  }
  secret_wipe(buf, sizeof buf);
  return 0;
}

int set_encrypted(IndexHandle *h, long id, const std::string &cur, const CliArgs &a) {
  std::string value;
  if (secret_value(a.args.at(1), &value) != 0) return CLI_FAIL;
  // The command line's copy is the only other one; it is wiped with ours.
  std::string &given = const_cast<std::string &>(a.args.at(1));
  char pass[F::PASSPHRASE_BUF] = {};
  std::vector<char> text(F::EMBED_SECRET_BUF);
  int n = -1;
  if (secret_prompt(F::PROMPT_PASSPHRASE, 1, pass, sizeof pass) == 0)
    n = secret_encrypt(value.data(), value.size(), pass, strlen(pass), text.data(), text.size());
  // Must be noted before the wipe, which clears the buffer. It chooses the message: an empty
  // buffer means the passphrase was not entered, anything else that the encryption failed.
  const bool asked = pass[0] != '\0';
  secret_wipe(pass, sizeof pass);
  secret_wipe(value.data(), value.size());
  secret_wipe(given.data(), given.size());
  if (n < 0) return cli_fail("%s", asked ? F::kInEncFailed : F::kInPassFailed);
  char out[F::PATH_BUF];
  // The current value is passed along to say which of the record's values is replaced. Only the
  // encrypted text goes to the store; the plaintext and the passphrase have been wiped by now.
  int rc = oru_set_value_text(h, id, cur.c_str(), text.data(), out, sizeof out);
  secret_wipe(text.data(), text.size());
  return rc == 0 ? CLI_OK : write_failed(rc, F::CLI_OP_SET);
}

int cmd_set(IndexHandle *h, const CliArgs &a) {
  WANT_ID(a, id);
  std::string cur;
  if (!first_value(h, id, &cur)) return cli_fail(F::CLI_MSG_NO_RECORD, id);
  if (a.encrypt) return set_encrypted(h, id, cur, a);
  // A new value in plain text would take the place of the secret without a word.
  if (secret_is_marked(cur.c_str())) return cli_usage(F::CLI_MSG_SET_ENCRYPTED, id, id);
  char out[F::PATH_BUF];
  int rc = oru_set_value_text(h, id, cur.c_str(), a.args.at(1).c_str(), out, sizeof out);
  return rc == 0 ? CLI_OK : write_failed(rc, F::CLI_OP_SET);
}

int cmd_add(IndexHandle *h, const CliArgs &a) {
  WANT_ID(a, id);
  std::string cur;
  if (!first_value(h, id, &cur)) return cli_fail(F::CLI_MSG_NO_RECORD, id);
  // A further value would be stored in plain text beside a secret, so this is refused as a wrong
  // call and not as a failure.
  if (secret_is_marked(cur.c_str())) return cli_usage(F::CLI_MSG_ADD_ENCRYPTED, id);
  int rc = oru_add(h, id, a.args.at(1).c_str());
  return rc == 0 ? CLI_OK : write_failed(rc, F::CLI_OP_ADD);
}

int cmd_del(IndexHandle *h, const CliArgs &a) {
  Selection sel;
  if (int rc = select_records(h, a.args, &sel); rc != CLI_OK) return rc;
  const std::string what = text_of(F::CLI_WHAT_DELETE, records_text(sel.ids.size()).c_str());
  if (a.dry_run) return dry_run(sel, what);
  if (sel.ids.size() > 1)
    if (int rc = allowed(a, what); rc != CLI_OK) return rc;
  // Deletes one by one and ends at the first failure; what was deleted before stays deleted.
  for (long id : sel.ids)
    if (oru_embed_del(h, id) != 0) return cli_fail(F::CLI_MSG_DELETE_FAILED, id);
  if (sel.ids.size() > 1) log_printf(F::CLI_MSG_DELETED, static_cast<int>(sel.ids.size()));
  return CLI_OK;
}

// A deleted record put again under the keys it showed: the put beats the delete, here and on
// the devices it syncs with.
int cmd_undelete(IndexHandle *h, const CliArgs &a) {
  WANT_ID(a, id);
  std::string v;
  // Two tests for two answers: a record that is still live needs no undelete, and an id with no
  // delete on file has nothing to bring back.
  if (first_value(h, id, &v)) return cli_fail(F::CLI_MSG_NOT_DELETED, id);
  if (tomb_contains(h->path, id) != 1) return cli_fail(F::CLI_MSG_NO_RECORD, id);
  struct Got {
    std::string *v;
    bool found = false;
  } got{&v};
  (void)oru_record(
      h, id,
      [](long, const char *value, void *u) {
        auto *g = static_cast<Got *>(u);
        *g->v = value;
        g->found = true;
        return 1;
      },
      &got);
  // This local hides the function of the same name until the end of cmd_undelete.
  std::vector<char> keys(F::KEYS_BUF), shown(F::KEYS_BUF);
  if (!got.found || seek_record(h, id, keys.data(), keys.size()) != 1)
    return cli_fail(F::CLI_MSG_NO_RECORD, id);
  if (keys_visible(h, id, keys.data(), shown.data(), shown.size()) != 0)
    return cli_fail(F::CLI_MSG_KEYS_RECORD_CANNOT_READ, id);
  // A document goes with its record's delete; the record cannot come back without it.
  char path[F::PATH_BUF];
  const char *rel = secret_blob_relpath(v.c_str());
  // An encrypted document's value holds its file's path behind a mark; the check below needs the
  // bare path. A plain value is tested as it stands.
  const std::string doc = rel ? rel : v;
  if (oru_doc_is_blob(h->path, doc.c_str(), path, sizeof path) && plat_kind(path) != PLAT_FILE)
    return cli_fail(F::CLI_MSG_DOC_GONE, id);
  // The old record stays as it is: the value is stored by a new put, and the id printed is the one
  // that put returned, not the one asked for.
  long r = oru_put(h, shown.data(), v.c_str());
  if (r < 0) return write_failed(r, F::CLI_OP_UNDELETE);
  printf("%ld\n", r);
  return CLI_OK;
}

int cmd_history(IndexHandle *h, const CliArgs &a) {
  WANT_ID(a, id);
  std::vector<RecordEvent> events;
  if (!record_history(h, id, &events)) return cli_fail(F::CLI_MSG_NO_RECORD, id);
  for (const RecordEvent &e : events)
    emit(e.ts + "|" + e.what + "|" + shown(e.detail),
         Json().str("time", e.ts).str("what", e.what).str("detail", e.detail));
  return CLI_OK;
}

// The live records under one key.
int select_key(IndexHandle *h, const std::string &key, Selection *sel) {
  const char *one[1] = {key.c_str()};
  struct Got {
    IndexHandle *h;
    Selection *sel;
  } got{h, sel};
  int rc = oru_get(
      h, one, 1, 0,
      [](long id, void *u) {
        auto *g = static_cast<Got *>(u);
        std::string v;
        // Records under the key that are deleted have no live first value and are left out, so the
        // count in the question is that of live records.
        if (first_value(g->h, id, &v)) {
          g->sel->ids.push_back(id);
          g->sel->values.push_back(std::move(v));
        }
        return 0;
      },
      &got);
  return rc < 0 ? cli_fail(F::CLI_MSG_CANNOT_READ_RECORDS_UNDER, key.c_str()) : CLI_OK;
}

int cmd_del_key(IndexHandle *h, const CliArgs &a) {
  const std::string &key = a.args.at(0);
  Selection sel;
  if (int rc = select_key(h, key, &sel); rc != CLI_OK) return rc;
  const std::string what =
      text_of(F::CLI_WHAT_DELETE_UNDER, records_text(sel.ids.size()).c_str(), key.c_str());
  if (a.dry_run) return dry_run(sel, what);
  // With no live record there is nothing to ask about. The call below is made all the same; it
  // works from the key and not from this selection, and the number reported is the one it returns.
  if (!sel.ids.empty())
    if (int rc = allowed(a, what); rc != CLI_OK) return rc;
  int n = oru_del_key(h, key.c_str());
  if (n < 0) return cli_fail(F::CLI_MSG_DELETING_RECORDS_UNDER_FAILED, key.c_str());
  log_printf(F::CLI_MSG_DELETED, n);
  return CLI_OK;
}

int cmd_untag(IndexHandle *h, const CliArgs &a) {
  const std::string &key = a.args.at(0);
  Selection sel;
  if (int rc = select_key(h, key, &sel); rc != CLI_OK) return rc;
  const std::string what =
      text_of(F::CLI_WHAT_UNTAG, key.c_str(), records_text(sel.ids.size()).c_str());
  // As with cmd_del_key, the selection serves the dry run and the question only; oru_untag_key
  // finds the records again by itself.
  if (a.dry_run) return dry_run(sel, what);
  if (!sel.ids.empty())
    if (int rc = allowed(a, what); rc != CLI_OK) return rc;
  int n = oru_untag_key(h, key.c_str());
  if (n < 0) return cli_fail(F::CLI_MSG_REMOVING_KEY_FAILED, key.c_str());
  log_printf(F::CLI_MSG_UNTAGGED, n);
  return CLI_OK;
}

// ---- export, import, bundles --------------------------------------------------------------------

int cmd_export(IndexHandle *h, const CliArgs &) {
  cli_progress_begin(F::CLI_PROGRESS_EXPORT);
  int rc = feed_export(h, stdout);
  // Output is buffered, so a full disk may show only at the flush, and ferror tells of a write
  // that failed earlier. This lets the two messages below tell an index that could not be read
  // from an output that could not be written.
  bool ok = rc == 0 && fflush(stdout) == 0 && !ferror(stdout);
  cli_progress_end(ok);
  if (rc != 0) return cli_fail(F::CLI_MSG_EXPORT_FAILED_COULD_NOT_READ);
  return ok ? CLI_OK : cli_fail(F::CLI_MSG_EXPORT_FAILED_COULD_NOT_WRITE);
}

// Declared ahead because cmd_import uses it for a URL; the body stands with the sync commands.
int pull(IndexHandle *h, const CliArgs &a, int two_way);

// Runs one exchange: lines it skipped, changes it could not write or apply, and deletes the
// brake held back make the exit status 1 (the report on standard error says which).
template <class F>
int exchange(IndexHandle *h, const CliArgs &a, F &&body) {
  // Begin and end must enclose the whole body. As the body is a callable, its early returns lead
  // back here and exchange_end still runs. The outcome is read only after the end, and a status
  // other than CLI_OK is kept. Inside this template F is the callable's type, not the namespace of
  // formats.
  exchange_begin(a.force);
  int rc = body();
  exchange_end(h);
  if (rc == CLI_OK && exchange_last().incomplete()) rc = CLI_FAIL;
  return rc;
}

int cmd_import(IndexHandle *h, const CliArgs &a) {
  // With a URL this is a one-way pull. It returns before the exchange below because pull runs one
  // of its own.
  if (!a.args.empty()) return pull(h, a, 0);
  hint_terminal_input();
  return exchange(h, a, [&] {
    cli_progress_begin(F::CLI_PROGRESS_IMPORT);
    exchange_set_peer("standard input");
    long n = feed_import(h);
    cli_progress_end(n >= 0);
    return n < 0 ? CLI_FAIL : CLI_OK;
  });
}

int cmd_last_sync(IndexHandle *h, const CliArgs &) {
  int rc = exchange_show(h->path, stdout);
  // 1 means that no exchange has been recorded yet, which is an answer and not a failure.
  if (rc == 1) {
    fputs(F::CLI_MSG_NO_EXCHANGE_RECORDED_YET, stdout);
    return CLI_OK;
  }
  return rc == 0 ? CLI_OK : cli_fail(F::CLI_MSG_CANNOT_READ_WHAT_LAST_EXCHANGE);
}

int cmd_import_interactively(IndexHandle *h, const CliArgs &) {
  hint_terminal_input();
  feed_import_interactive(h);
  return CLI_OK;
}

int cmd_export_bundle(IndexHandle *h, const CliArgs &a) {
  const char *path = a.args[0].c_str();
  cli_progress_begin(F::CLI_PROGRESS_BUNDLE_OUT);
  unsigned char *b = nullptr;
  size_t len = 0;
  int rc = sync_export_plain(h, &b, &len);
  // The bundle's buffer belongs to this function once the export has succeeded. It holds the index
  // in plain form, so it is wiped before it is freed.
  if (rc == 0) {
    // Never a half bundle for the other device to trip on: on failure the old file stays.
    rc = sync_write_bundle_file(path, b, len);
    oruc_wipe(b, len);
    free(b);
  }
  cli_progress_end(rc == 0);
  return rc == 0 ? CLI_OK : cli_fail(F::CLI_MSG_CANNOT_WRITE_BUNDLE, path);
}

int cmd_import_bundle(IndexHandle *h, const CliArgs &a) {
  const char *path = a.args[0].c_str();
  PlatStat st{};
  if (plat_stat(path, &st) != 0 || st.kind != PLAT_FILE)
    return cli_fail(F::CLI_MSG_CANNOT_READ_BUNDLE, path);
  // The size is checked before memory for it is asked for, and outside the exchange, so a file
  // that cannot be a bundle does not start one.
  if (st.size > static_cast<long long>(F::SYNC_BUNDLE_CAP))
    return cli_fail(F::CLI_MSG_LARGER_THAN_BUNDLE_CAN, path);
  return exchange(h, a, [&] {
    cli_progress_begin(F::CLI_PROGRESS_BUNDLE_IN);
    exchange_set_peer(path);
    size_t len = static_cast<size_t>(st.size);
    // One byte more than needed, because malloc(0) may return null and an empty file would then
    // look like a lack of memory.
    unsigned char *b = static_cast<unsigned char *>(malloc(len + 1));
    FILE *f = b ? plat_fopen(path, "rb") : nullptr;
    int rc = -1;
    // A short read leaves rc at -1, so a file that shrank since plat_stat is reported and no part
    // of it is applied.
    if (f && fread(b, 1, len, f) == len) rc = sync_import_plain(h, b, len);
    plat_fclose(f);
    if (b) {
      oruc_wipe(b, len);
      free(b);
    }
    cli_progress_end(rc == 0);
    if (rc == SYNC_UNREADABLE) return cli_fail(F::CLI_MSG_NOT_BUNDLE_THIS_VERSION_CAN, path);
    return rc == 0 ? CLI_OK : cli_fail(F::CLI_MSG_CANNOT_IMPORT_BUNDLE, path);
  });
}

// ---- sync
// -------------------------------------------------------------------------------------------

int cmd_serve(IndexHandle *h, const CliArgs &a) {
  const int timeout = a.timeout > 0 ? a.timeout : CLI_SERVE_TIMEOUT;
  // --address names the address the other device is told to use, when this device has
  // several (or for a peer on the same machine).
  return exchange(h, a, [&] {
    int rc = sync_serve_lan_at(h, a.port, timeout, a.one_way ? 0 : 1, a.address.c_str());
    // SYNC_KEPT_LOCAL counts as success here, while pull accepts SYNC_OK alone.
    return rc == SYNC_OK || rc == SYNC_KEPT_LOCAL ? CLI_OK : CLI_FAIL;
  });
}

int pull(IndexHandle *h, const CliArgs &a, int two_way) {
  // Checked before the exchange starts, so a call without a token does not count as one.
  if (!a.has_token) {
    log_write(F::MSG_SYNC_PULL_ARGS);
    return CLI_USAGE;
  }
  return exchange(h, a, [&] {
    cli_progress_begin(two_way ? F::CLI_PROGRESS_SYNC : F::CLI_PROGRESS_PULL);
    int rc = sync_pull_url(h, a.args[0].c_str(), a.token.c_str(),
                           a.timeout > 0 ? a.timeout : CLI_PULL_TIMEOUT, two_way);
    cli_progress_end(rc == SYNC_OK);
    return rc == SYNC_OK ? CLI_OK : CLI_FAIL;
  });
}

int cmd_sync(IndexHandle *h, const CliArgs &a) {
  return pull(h, a, 1);
}

// --seal, --reseal and --no-seal: this device's part in the folder's seal, before the pass.
// CLI_OK to go on with the pass, or the exit status.
int change_seal(IndexHandle *h, const CliArgs &a, const char *dir) {
  // The three flags are added up as numbers: a sum above 1 means that more than one was given.
  if (a.seal + a.reseal + a.no_seal > 1) {
    log_write(F::CLI_MSG_GIVE_ONE_SEAL_RESEAL_NO);
    return CLI_USAGE;
  }
  if (a.no_seal) {
    if (!a.force) {
      // The question is written to standard error and the answer read from standard input, so both
      // must be a terminal. Without one, only --force gets past this point.
      if (!plat_isatty(0) || !plat_isatty(2))
        return cli_fail(F::CLI_MSG_NO_SEAL_WRITES_THIS_DEVICE, dir);
      log_write(F::PROMPT_NO_SEAL);
      char line[16] = "";
      if (!fgets(line, sizeof line, stdin) || (line[0] != 'y' && line[0] != 'Y'))
        return cli_fail(F::CLI_MSG_NOTHING_CHANGED);
    }
    return sync_folder_seal(h, dir, SEAL_LEAVE, nullptr, 0, nullptr) == 0
               ? CLI_OK
               : cli_fail(F::CLI_MSG_COULD_NOT_CHANGE_SEAL, dir);
  }
  FolderSeal seal{};
  int present = fold_seal_read(dir, &seal);
  if (present == FOLD_SEAL_UNREADABLE)
    return cli_fail(F::MSG_SEAL_FILE_DAMAGED, dir, F::FOLD_SEAL_FILE);
  // A new passphrase is chosen when the folder has no seal yet or is to be sealed anew; in all
  // other cases the user is asked for the existing one.
  const bool new_pass = a.reseal || present == FOLD_SEAL_NONE;
  char pass[1024];
  if (secret_prompt(new_pass ? F::PROMPT_FOLDER_NEW : F::PROMPT_FOLDER, new_pass, pass,
                    sizeof pass) != 0)
    return cli_fail(F::CLI_MSG_FOLDER_PASSPHRASE_ENTRY_FAILED);
  const size_t n = strlen(pass);
  if (n == 0) return cli_fail(F::CLI_MSG_EMPTY_PASSPHRASE_CANNOT_SEAL_FOLDER);
  int created = 0;
  int rc = sync_folder_seal(h, dir, a.reseal ? SEAL_RESEAL : SEAL_JOIN, pass, n, &created);
  oruc_wipe(pass, sizeof pass);
  switch (rc) {
    case 0:
      // created is looked at first: --reseal on a folder without a seal makes one, and the message
      // then says made and not changed.
      log_write(created ? F::MSG_SEAL_MADE : a.reseal ? F::MSG_SEAL_CHANGED : F::MSG_SEAL_JOINED);
      return CLI_OK;
    case FOLD_SEAL_WRONG:
      return cli_fail(F::CLI_MSG_THAT_PASSPHRASE_DOES_NOT_OPEN, dir);
    case FOLD_SEAL_NOT_JOINED:
      return cli_fail(F::CLI_MSG_THIS_DEVICE_HAS_NOT_JOINED, dir, dir);
    case FOLD_SEAL_DAMAGED:
      return cli_fail(F::MSG_SEAL_FILE_DAMAGED, dir, F::FOLD_SEAL_FILE);
    case FOLD_MISSING:
      return cli_fail(F::CLI_MSG_SYNC_FOLDER_DOES_NOT_EXIST, dir);
    case FOLD_NOT_DIR:
      return cli_fail(F::CLI_MSG_NOT_A_FOLDER, dir);
    default:
      return cli_fail(F::CLI_MSG_COULD_NOT_SEAL, dir);
  }
}

int sync_folder_cmd(IndexHandle *h, const CliArgs &a) {
  const char *dir = a.args[0].c_str();
  // The seal is settled before the pass, so that the pass already writes under it. If that fails
  // no pass is made.
  if (a.seal || a.reseal || a.no_seal) {
    int s = change_seal(h, a, dir);
    if (s != CLI_OK) return s;
  }
  cli_progress_begin(F::CLI_PROGRESS_FOLDER);
  FoldPassInfo info;
  int rc = sync_folder_pass(h, dir, a.force, &info);
  cli_progress_end(rc == FOLD_OK);
  // Only after a seal change and a good pass is the user told which devices still write unsealed
  // bundles; the ids are joined as "a, b".
  if ((a.seal || a.reseal) && rc == FOLD_OK && !info.plain_writers.empty()) {
    std::string ids;
    for (const std::string &id : info.plain_writers) ids += (ids.empty() ? "" : ", ") + id;
    log_printf(F::MSG_SEAL_PLAIN_WRITERS, static_cast<int>(info.plain_writers.size()),
               info.plain_writers.size() == 1 ? F::CLI_PLAIN_WRITER : F::CLI_PLAIN_WRITERS,
               ids.c_str());
  }
  switch (rc) {
    case FOLD_OK:
      return CLI_OK;
    case FOLD_NEEDS_KEY:
      return CLI_FAIL;  // the pass said why
    case FOLD_MISSING:
      return cli_fail(F::CLI_MSG_SYNC_FOLDER_DOES_NOT_EXIST, dir);
    case FOLD_NOT_DIR:
      return cli_fail(F::CLI_MSG_NOT_A_FOLDER, dir);
    case FOLD_EXAMINE:
      return cli_fail(F::CLI_MSG_CANNOT_LOOK_INTO_SYNC_FOLDER, dir);
    case FOLD_EMPTIED:
      return cli_fail(F::CLI_MSG_SYNC_FOLDER_HOLDS_NO_BUNDLE, dir);
    case FOLD_WRITE:
      return cli_fail(F::CLI_MSG_COULD_NOT_WRITE_THIS_DEVICE, dir);
    case FOLD_ALL_NEWER:
      return cli_fail(F::CLI_MSG_NOTHING_IMPORTED_BUNDLES_ARE_FROM, dir);
    case FOLD_ALL_DAMAGED:
      return cli_fail(F::CLI_MSG_NOTHING_IMPORTED_NO_BUNDLE_COULD, dir);
    default:
      return cli_fail(F::CLI_MSG_FOLDER_SYNC_THROUGH_FAILED, dir);
  }
}

int cmd_sync_folder(IndexHandle *h, const CliArgs &a) {
  return exchange(h, a, [&] { return sync_folder_cmd(h, a); });
}

int cmd_compact(IndexHandle *h, const CliArgs &a) {
  if (a.purge) {
    long deleted = 0;
    // The count only serves the wording of the question, so a failure to get it is taken as 0 and
    // does not stop the purge.
    if (stats_count_ids(h->path, &deleted) != 0) deleted = 0;
    const std::string what =
        text_of(F::CLI_WHAT_PURGE_COUNT, F::CLI_WHAT_PURGE, deleted, deleted == 1 ? "" : "s");
    if (a.dry_run) return dry_run({}, what);
    if (int rc = allowed(a, what); rc != CLI_OK) return rc;
  } else if (a.dry_run) {
    // Plain compaction changes nothing the user could miss, so it has a dry run but no question;
    // only --purge goes through allowed.
    return dry_run({}, F::CLI_WHAT_COMPACT);
  }
  cli_progress_begin(a.purge ? F::CLI_PROGRESS_PURGE : F::CLI_PROGRESS_COMPACT);
  int rc = a.purge ? oru_compact_purge(h) : oru_compact(h);
  cli_progress_end(rc >= 0);
  return rc < 0 ? cli_fail(F::CLI_MSG_COMPACTION_FAILED) : CLI_OK;
}

// The index is checked where it lies, without opening it: opening would repair an interrupted
// compaction and so hide it, and would make an index of a mistyped folder.
int cmd_check(IndexHandle *, const CliArgs &a) {
  char dir[F::PATH_BUF];
  if (cli_locate(a, dir, sizeof dir) != 0) return CLI_FAIL;
  int n = oru_check(
      dir, [](const char *problem, void *) { printf("%s\n", problem); }, nullptr);
  if (n < 0) return cli_fail(F::CLI_MSG_NO_INDEX_AT, dir);
  // The problems go to standard output, one a line, and their number to standard error. Finding
  // any makes the exit status a failure, so a script can go by that alone.
  if (n > 0) return cli_fail(F::CLI_MSG_PROBLEM_INDEX_AT, n, n == 1 ? "" : "s", dir);
  return CLI_OK;
}

// ---- index registry
// ---------------------------------------------------------------------------------

// Whether two folder names are the same folder.
bool same_folder(const char *x, const char *y) {
  char rx[F::PATH_BUF], ry[F::PATH_BUF];
  // Resolving both names sees through links and relative paths. It needs existing folders; if
  // either cannot be resolved the names are compared as they are written.
  if (oru_realpath(x, rx) && oru_realpath(y, ry)) return strcmp(rx, ry) == 0;
  return strcmp(x, y) == 0;
}

void emit_index(const char *name, const char *dir, bool current) {
  emit(std::string(name) + "|" + dir + (current ? "|current" : ""),
       Json().str("name", name).str("dir", dir).boolean("current", current));
}

// Marks the index that commands run here would use: the one located as they locate it.
int cmd_indexes(IndexHandle *, const CliArgs &a) {
  struct List {
    char used[F::PATH_BUF] = "";
    char current[F::PATH_BUF] = "";
    const char *prefer = nullptr;  // the name that located it, when one did
    bool marked = false;
    // Marks at most one entry. If a name led to the index, only that name is marked, even when a
    // second name is registered for the same folder; otherwise the first entry with the same
    // folder gets the mark.
    bool mark(const char *name, const char *dir) {
      if (marked || !used[0]) return false;
      if (prefer ? strcmp(prefer, name) != 0 : !same_folder(dir, used)) return false;
      return marked = true;
    }
  } l;
  int how = 0;
  // A failed lookup is no error here: the list is still printed, only with nothing marked.
  if (cli_locate_how(a, l.used, sizeof l.used, &how) != 0) l.used[0] = '\0';
  if (oru_current_get(l.current, sizeof l.current) != 1) l.current[0] = '\0';
  if (!a.index.empty())
    l.prefer = a.index.c_str();
  else if (how == ORU_LOCATE_CONFIG && l.current[0])
    l.prefer = l.current;
  else if (how == ORU_LOCATE_HOME)
    l.prefer = F::LOCATE_HOME_NAME;
  char home[F::PATH_BUF];
  if (oru_index_path(F::LOCATE_HOME_NAME, home, sizeof home) == 1)
    emit_index(F::LOCATE_HOME_NAME, home, l.mark(F::LOCATE_HOME_NAME, home));
  int rc = oru_index_list(
      [](const char *name, const char *dir, void *u) {
        auto *l = static_cast<List *>(u);
        emit_index(name, dir, l->mark(name, dir));
        return 0;
      },
      &l);
  if (rc < 0) return cli_fail(F::CLI_MSG_CANNOT_READ_INDEX_LIST);
  // An index in use that has no name: a project's .oru, the default folder, or --dir.
  if (!l.marked && l.used[0]) {
    // A folder given with --dir and one found through the environment share the last label.
    const char *label = how == ORU_LOCATE_WALK     ? F::CLI_INDEX_PROJECT
                        : how == ORU_LOCATE_CONFIG ? F::CLI_INDEX_DEFAULT
                                                   : F::CLI_INDEX_GIVEN;
    emit_index(label, l.used, true);
  }
  return CLI_OK;
}

// The index commands run here would use, the rule that found it, and the configuration file.
int cmd_where(IndexHandle *, const CliArgs &a) {
  char dir[F::PATH_BUF], home[F::PATH_BUF], config[F::PATH_BUF], current[F::PATH_BUF] = "";
  int how = 0;
  if (cli_locate_how(a, dir, sizeof dir, &how) != 0) return CLI_FAIL;
  // snprintf returns the length it needed; a path that did not fit would name another file, so it
  // is refused as if there were no home.
  if (oru_home_path(home, sizeof home) != 0 ||
      snprintf(config, sizeof config, F::LOCATE_CONFIG_FILE, home) >=
          static_cast<int>(sizeof config))
    return cli_fail("%s", F::CLI_MSG_NO_HOME);
  std::string rule, why;
  // The order of the tests matters. --index is looked at first, whatever how says, and
  // ORU_LOCATE_CONFIG appears twice: first with a current name other than home, then for the
  // default folder that is left over.
  if (!a.index.empty()) {
    rule = F::CLI_WHERE_RULE_INDEX;
    why = "--index " + a.index;
  } else if (how == ORU_LOCATE_ARG) {
    rule = F::CLI_WHERE_RULE_DIR;
    why = "--dir";
  } else if (how == CLI_LOCATE_ENV) {
    rule = F::CLI_WHERE_RULE_ENV;
    why = F::CLI_DIR_ENV;
  } else if (how == ORU_LOCATE_WALK) {
    rule = F::CLI_WHERE_RULE_WALK;
    why = F::CLI_WHERE_WALK;
  } else if (how == ORU_LOCATE_CONFIG && oru_current_get(current, sizeof current) == 1 &&
             strcmp(current, F::LOCATE_HOME_NAME) != 0) {
    rule = F::CLI_WHERE_RULE_CURRENT;
    why = std::string(F::CLI_WHERE_CURRENT_A) + current + F::CLI_WHERE_CURRENT_B;
  } else if (how == ORU_LOCATE_CONFIG) {
    rule = F::CLI_WHERE_RULE_DEFAULT;
    why = F::CLI_WHERE_DEFAULT;
  } else if (same_folder(dir, home)) {
    rule = F::CLI_WHERE_RULE_HOME;
    why = F::CLI_WHERE_HOME;
  } else {
    rule = F::CLI_WHERE_RULE_LEGACY;
    why = F::CLI_WHERE_LEGACY;
  }
  const bool exists = plat_kind(dir) == PLAT_DIR, has_config = plat_kind(config) == PLAT_FILE;
  if (g_out.json) {
    // The plain text can be empty, as this branch is reached only for JSON; the readable form is
    // several lines and is printed below.
    emit("", Json()
                 .str("index", dir)
                 .boolean("exists", exists)
                 .str("rule", rule)
                 .str("config", config)
                 .boolean("config_exists", has_config));
    return CLI_OK;
  }
  printf(F::CLI_WHERE_INDEX, shown(dir).c_str(), exists ? "" : F::CLI_WHERE_NOT_MADE);
  printf(F::CLI_WHERE_FOUND, why.c_str());
  printf(F::CLI_WHERE_CONFIG, shown(config).c_str(), has_config ? "" : F::CLI_WHERE_NO_CONFIG);
  return CLI_OK;
}

int cmd_switch(IndexHandle *, const CliArgs &a) {
  const char *name = a.args[0].c_str();
  char dir[F::PATH_BUF];
  // The name is looked up before it is written, so the configuration is not made to point at an
  // index that is not registered.
  if (oru_index_path(name, dir, sizeof dir) != 1)
    return cli_fail(F::CLI_MSG_NO_INDEX_NAMED_INDEXES_LISTS, name);
  return oru_current_set(name) == 0 ? CLI_OK : cli_fail(F::CLI_MSG_CANNOT_SWITCH, name);
}

// A folder as an absolute path, so that a registered index does not move with the working
// directory; one that does not exist yet is made absolute all the same.
const char *absolute(const char *dir, char *out, size_t size) {
  // The result points either into out or at dir itself, so it is valid only as long as both are.
  // An empty name is returned unchanged.
  if (!*dir || oru_realpath(dir, out)) return *dir ? out : dir;
  if (dir[0] == '/') return dir;
  char cwd[F::PATH_BUF];
  if (plat_getcwd(cwd, sizeof cwd) != 0) return dir;
  // For a folder that does not exist yet: "proj/idx" in /home/u becomes "/home/u/proj/idx". A path
  // too long for out is not used cut short; the name is returned as it was given.
  int n = snprintf(out, size, "%s/%s", cwd, dir);
  return n > 0 && static_cast<size_t>(n) < size ? out : dir;
}

int cmd_default(IndexHandle *, const CliArgs &a) {
  char abs[F::PATH_BUF];
  const char *dir = absolute(a.args[0].c_str(), abs, sizeof abs);
  return oru_default_set(dir) == 0 ? CLI_OK : cli_fail(F::CLI_MSG_CANNOT_SET_DEFAULT_INDEX);
}

// An index name is the rest of a configuration key: nothing that the file's lines would split
// or cut.
bool index_name_ok(const std::string &name) {
  // A leading dash would make the name look like an option on the command line.
  if (name.empty() || name[0] == '-') return false;
  for (unsigned char c : name)
    if (c <= ' ' || c == '=' || c == '|' || c == 0x7F) return false;
  return true;
}

int cmd_add_index(IndexHandle *, const CliArgs &a) {
  const std::string &name = a.args[0];
  if (name == F::LOCATE_HOME_NAME) return cli_fail(F::CLI_MSG_NAME_HOME_BELONGS_HOME_INDEX);
  if (!index_name_ok(name)) return cli_usage(F::CLI_MSG_BAD_INDEX_NAME, cli_escaped(name).c_str());
  char abs[F::PATH_BUF];
  const char *dir = absolute(a.args[1].c_str(), abs, sizeof abs);
  // A folder yet to be made is made by the first store, which makes one level only.
  if (plat_kind(dir) == PLAT_MISSING) {
    std::string parent(dir);
    size_t cut = parent.find_last_of('/');
    // Three cases: "idx" has no slash and lies in ".", "/idx" lies in "/", and "/a/idx" lies in
    // "/a". Without the middle one the parent of "/idx" would be an empty name.
    parent = cut == std::string::npos ? "." : cut == 0 ? "/" : parent.substr(0, cut);
    if (plat_kind(parent.c_str()) != PLAT_DIR)
      return cli_fail(F::CLI_MSG_NO_PARENT, dir, parent.c_str());
  } else if (plat_kind(dir) != PLAT_DIR) {
    return cli_fail(F::CLI_MSG_NOT_A_FOLDER_PATH, dir);
  }
  char old[F::PATH_BUF];
  // Registering a name again for the same folder asks nothing. If it stands for another folder,
  // --force or a yes is needed, because the old entry is replaced.
  if (oru_index_path(name.c_str(), old, sizeof old) == 1 && !same_folder(old, dir) && !a.force) {
    std::string q(F::PATH_BUF * 2 + 128, '\0');
    snprintf(q.data(), q.size(), F::CLI_ASK_REPLACE_INDEX, name.c_str(), old, dir);
    int yes = cli_confirm(q.c_str());
    if (yes < 0) return cli_fail(F::CLI_MSG_ADD_INDEX_TAKEN, name.c_str(), old);
    if (yes == 0) return cli_fail("%s", F::CLI_MSG_NOTHING_CHANGED);
  }
  return oru_index_add(name.c_str(), dir) == 0
             ? CLI_OK
             : cli_fail(F::CLI_MSG_CANNOT_REGISTER_INDEX, name.c_str());
}

int cmd_remove_index(IndexHandle *, const CliArgs &a) {
  const char *name = a.args[0].c_str();
  if (strcmp(name, F::LOCATE_HOME_NAME) == 0) return cli_fail(F::CLI_MSG_HOME_INDEX_CANNOT_REMOVED);
  char dir[F::PATH_BUF];
  if (oru_index_path(name, dir, sizeof dir) != 1)
    return cli_fail(F::CLI_MSG_NO_INDEX_NAMED_INDEXES_LISTS, name);
  const std::string what = text_of(F::CLI_WHAT_FORGET_INDEX, name, dir);
  // Only the entry in the list is at stake; the folder is printed so the user can see which index
  // the name stands for.
  if (a.dry_run) {
    printf("%s|%s\n", name, dir);
    log_printf(F::CLI_MSG_DRY_RUN, what.c_str());
    return CLI_OK;
  }
  if (int rc = allowed(a, what); rc != CLI_OK) return rc;
  if (oru_index_remove(name) != 0) return cli_fail(F::CLI_MSG_CANNOT_REMOVE_INDEX, name);
  // A current index that is no longer registered would warn on every later run.
  char current[F::PATH_BUF] = "";
  // Done after the removal, so a removal that fails leaves the current index as it was. Passing
  // null goes back to the home index.
  if (oru_current_get(current, sizeof current) == 1 && strcmp(current, name) == 0) {
    if (oru_current_set(nullptr) != 0) return cli_fail(F::CLI_MSG_CANNOT_SWITCH_BACK_HOME);
    log_printf(F::CLI_MSG_CURRENT_GONE, name);
  }
  return CLI_OK;
}

}  // namespace

// One row per command: name, number of arguments, whether it needs the open index, function,
// usage, help and the options it takes, parted by blanks. Functions read a.args[0] or at(1) on the
// strength of the number, so the two must change together; --import has -1 because its URL may be
// absent. Rows with false have functions that ignore the handle. The row of nulls ends the table
// and must stay last.
const CliCommand cli_commands[] = {
    {"--timeline", 0, true, cmd_timeline,
     "--timeline [--from DATE] [--to DATE] [--count N] [--before ID]",
     "newest records first: ID|TIME|KEYS|VALUE", "--from --to --count --before --utc"},
    {"--tags", 0, true, cmd_tags, "--tags [--limit N]", "keys with their record counts: COUNT|KEY",
     "--limit"},
    {"--keys", 0, true, cmd_keys, "--keys", "every key, one a line", ""},
    {"--find", 1, true, cmd_find, "--find TEXT", "values holding TEXT, any case: ID|VALUE", ""},
    {"--stats", 0, true, cmd_stats, "--stats", "counts of records, keys and deletes", ""},
    {"--dump", 0, true, cmd_dump, "--dump", "every live record as KEYS -v VALUE", ""},
    {"--copies", 0, true, cmd_copies, "--copies", "repeated documents: COPY_ID|REF|KEPT_ID|REF",
     ""},
    {"--show", 1, true, cmd_show, "--show ID [--clip]",
     "the value of a record, or its document's text", "--clip"},
    {"--reveal", 1, true, cmd_reveal, "--reveal ID [--out FILE|--clip]",
     "decrypt a secret (terminal, --out, --clip)", "--out --clip"},
    {"--update", 1, true, cmd_update, "--update IDS KEY... -KEY...",
     "add keys to records, -KEY removes", "--yes --dry-run"},
    {"--set", 2, true, cmd_set, "--set ID [-e] VALUE", "change a record's value (-e: encrypted)",
     ""},
    {"--add", 2, true, cmd_add, "--add ID VALUE", "give a record a further value", ""},
    {"--del", CLI_IDS, true, cmd_del, "--del IDS...", "delete records", "--yes --dry-run"},
    {"--edit", 1, true, cli_cmd_edit, "--edit ID", "change a value in your editor (secrets too)",
     ""},
    {"--undelete", 1, true, cmd_undelete, "--undelete ID",
     "bring a deleted record back with its keys", ""},
    {"--history", 1, true, cmd_history, "--history ID",
     "a record's changes, oldest first: TIME|WHAT|...", ""},
    {"--del-key", 1, true, cmd_del_key, "--del-key KEY", "delete every record under KEY",
     "--yes --dry-run"},
    {"--untag", 1, true, cmd_untag, "--untag KEY", "remove KEY from every record",
     "--yes --dry-run"},
    {"--export", 0, true, cmd_export, "--export", "the export stream to standard output", ""},
    {"--import", -1, true, cmd_import, "--import [URL --token TOKEN] [--force]",
     "read a stream from standard input or a --serve", "--token --timeout --force"},
    {"--import-interactively", 0, true, cmd_import_interactively, "--import-interactively",
     "offer each record of a stream for y/N", ""},
    {"--export-bundle", 1, true, cmd_export_bundle, "--export-bundle FILE",
     "write a sync bundle file", ""},
    {"--import-bundle", 1, true, cmd_import_bundle, "--import-bundle FILE",
     "apply a sync bundle file", "--force"},
    {"--serve", 0, true, cmd_serve, "--serve [--port P] [--timeout S] [--one-way] [--address A]",
     "serve one device over the network", "--port --timeout --one-way --address --force"},
    {"--last-sync", 0, true, cmd_last_sync, "--last-sync",
     "what the last exchange changed, by record", ""},
    {"--sync", 1, true, cmd_sync, "--sync URL --token TOKEN", "two-way sync with a serving device",
     "--token --timeout --force"},
    {"--sync-folder", 1, true, cmd_sync_folder, "--sync-folder DIR [--force] [--seal]",
     "sync through a shared folder (--seal: encrypt)", "--force --seal --reseal --no-seal"},
    {"--compact", 0, true, cmd_compact, "--compact [--purge]",
     "drop dead records (--purge: stale history too)", "--purge --yes --dry-run"},
    {"--check", 0, false, cmd_check, "--check", "check the index's files; prints each problem", ""},
    {"--indexes", 0, false, cmd_indexes, "--indexes", "named indexes: NAME|DIR[|current]", ""},
    {"--where", 0, false, cmd_where, "--where", "the index in use, why, and the config file", ""},
    {"--switch", 1, false, cmd_switch, "--switch NAME", "make a named index the current one", ""},
    {"--default", 1, false, cmd_default, "--default DIR", "remember DIR as the default index", ""},
    {"--add-index", 2, false, cmd_add_index, "--add-index NAME DIR [--force]",
     "register a named index (--force: replace one)", "--force"},
    {"--remove-index", 1, false, cmd_remove_index, "--remove-index NAME", "forget a named index",
     "--yes --dry-run"},
    {nullptr, 0, false, nullptr, nullptr, nullptr, nullptr},
};
