// `oru`: the command line over the engine. Reads the command line into CliArgs, finds the index,
// runs one command from the table (or stores / recalls) and exits 0, 1 on failure or 2 on a
// usage error.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "cli.h"
#include "base/format.h"
#include "base/num.h"
#include "locate/locate.h"
#include "engine/oru.h"
#include "oru_embed.h"
#include "crypto/oru_crypto.h"
#include "platform/log.h"
#include "platform/platform.h"

namespace F = oru_fmt;

bool cli_takes(const char *list, const char *opt) {
  const size_t n = strlen(opt);
  for (const char *p = list; (p = strstr(p, opt)) != nullptr; p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  return false;
}

namespace {

bool g_quiet = false;

__attribute__((format(printf, 1, 2))) int usage(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fputs(F::MSG_PREFIX, stderr);
  vfprintf(stderr, fmt, ap);
  fputs(F::CLI_USAGE_HINT, stderr);
  va_end(ap);
  return CLI_USAGE;
}

// A whole number of at least lo. Read as 64 bits on every system and then held to a long (32
// bits on Windows): the options that take one are ids, for which any larger bound means the same.
bool to_long(const char *s, long lo, long *out) {
  const char *end = nullptr;
  long long v = num_read(s, &end);
  if (!*s || end == s || *end || v < lo) return false;
  *out = v > LONG_MAX ? LONG_MAX : static_cast<long>(v);
  return true;
}

// "YYYY-MM-DD": the timeline compares a record's day with the bounds as text, so any other
// form (a full time stamp, a month alone) would quietly match nothing or everything.
bool is_date(const std::string &s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  const int year = std::stoi(s.substr(0, 4));
  const int month = (s[5] - '0') * 10 + (s[6] - '0');
  const int day = (s[8] - '0') * 10 + (s[9] - '0');
  if (month < 1 || month > 12 || day < 1) return false;
  static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= (month == 2 && !leap ? 28 : kDays[month - 1]);
}

const CliCommand *find_command(const char *opt) {
  for (const CliCommand *c = cli_commands; c->option; ++c)
    if (strcmp(c->option, opt) == 0) return c;
  return nullptr;
}

// Options that take one argument, and where it goes.
enum class Kind { Long, Int, Text };
struct ValueOpt {
  const char *name;
  Kind kind;
  long min;
  size_t offset;
};

#define OPT(n, k, m, field) \
  { n, k, m, offsetof(CliArgs, field) }
const ValueOpt value_opts[] = {
    OPT("--after", Kind::Long, 0, after), OPT("--before", Kind::Long, 0, before),
    OPT("--limit", Kind::Int, 0, limit),  OPT("--count", Kind::Int, 0, count),
    OPT("--port", Kind::Int, 1, port),    OPT("--timeout", Kind::Int, 1, timeout),
    OPT("--from", Kind::Text, 0, from),   OPT("--to", Kind::Text, 0, to),
    OPT("--token", Kind::Text, 0, token), OPT("--dir", Kind::Text, 0, dir),
    OPT("--index", Kind::Text, 0, index), OPT("--address", Kind::Text, 0, address),
    OPT("--out", Kind::Text, 0, out),     OPT("--passphrase-fd", Kind::Int, 0, passphrase_fd),
};
#undef OPT

struct Flag {
  const char *name;
  bool CliArgs::*field;
};
const Flag flags[] = {
    {"-", &CliArgs::stdin_lines},
    {"-i", &CliArgs::interactive},
    {"-e", &CliArgs::encrypt},
    {"--doc", &CliArgs::doc},
    {"--any", &CliArgs::any},
    {"--one-way", &CliArgs::one_way},
    {"--force", &CliArgs::force},
    {"--purge", &CliArgs::purge},
    {"--seal", &CliArgs::seal},
    {"--reseal", &CliArgs::reseal},
    {"--no-seal", &CliArgs::no_seal},
    {"--utc", &CliArgs::utc},
    {"--yes", &CliArgs::yes},
    {"-y", &CliArgs::yes},
    {"--dry-run", &CliArgs::dry_run},
    {"--json", &CliArgs::json},
    {"-0", &CliArgs::nul},
    {"--clip", &CliArgs::clip},
};

struct Parsed {
  CliArgs a;
  const CliCommand *cmd = nullptr;
  bool help = false, version = false, debug = false, quiet = false;
  std::vector<const char *> given;  // the options given that only some commands read
  const char *dash_key = nullptr;   // the first "-KEY" token before any "--"
  std::string value_tail;           // an option name that ends the -v value
};

// Whether a token is one of the program's own options or commands.
bool is_option(const char *t) {
  for (const char *o :
       {"-v", "--value", "--help", "-h", "--version", "-V", "--debug", "--quiet", "-q"})
    if (strcmp(t, o) == 0) return true;
  for (const Flag &f : flags)
    if (strcmp(t, f.name) == 0 && t[1] != '\0') return true;
  for (const ValueOpt &o : value_opts)
    if (strcmp(t, o.name) == 0) return true;
  return find_command(t) != nullptr;
}

// Whether an option takes the next token as its argument.
bool takes_argument(const char *t) {
  for (const ValueOpt &o : value_opts)
    if (strcmp(t, o.name) == 0) return true;
  return false;
}

bool takes(const char *list, const char *opt) {
  return cli_takes(list, opt);
}

// The names a mistyped long option is compared with.
std::vector<const char *> long_options() {
  std::vector<const char *> v{"--value", "--help", "--version", "--debug", "--quiet"};
  for (const Flag &f : flags)
    if (strncmp(f.name, "--", 2) == 0) v.push_back(f.name);
  for (const ValueOpt &o : value_opts) v.push_back(o.name);
  for (const CliCommand *c = cli_commands; c->option; ++c) v.push_back(c->option);
  return v;
}

// 0, or the exit status of a usage error (already reported).
int parse(int argc, char **argv, Parsed *p) {
  CliArgs &a = p->a;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const char *t = argv[i];
    if (!options || t[0] != '-') {
      a.keys.emplace_back(t);
      continue;
    }
    if (strcmp(t, "--") == 0) {
      options = false;
      continue;
    }
    if (strcmp(t, "-v") == 0 || strcmp(t, "--value") == 0) {
      if (i + 1 >= argc) {
        // Nothing after it: the value is written in the editor.
        if (!cli_editor_usable()) return usage(F::CLI_MSG_NEEDS_VALUE, t);
        a.has_value = a.edit_value = true;
        break;
      }
      // Built in place at its final size: the value may be a secret (-e), so no copies
      // are left behind by growing.
      size_t total = 0;
      for (int j = i + 1; j < argc; ++j) total += strlen(argv[j]) + 1;
      a.value.reserve(total);
      for (int j = i + 1; j < argc; ++j) {
        if (j > i + 1) a.value += ' ';
        a.value += argv[j];
      }
      a.has_value = true;
      // -v takes the rest of the line, so an option typed after it lands in the value: say so,
      // and refuse an -e there (the secret would be stored in plain text).
      const char *last = argv[argc - 1];
      if (strcmp(last, "-e") == 0 && !a.encrypt)
        return usage(F::CLI_MSG_E_AFTER_V, a.keys.empty() ? "" : (cli_join(a.keys) + " ").c_str());
      if (argc - 1 > i + 1 && is_option(last))
        p->value_tail = last;
      else if (argc - 2 > i + 1 && takes_argument(argv[argc - 2]))
        p->value_tail = std::string(argv[argc - 2]) + " " + last;
      break;
    }
    if (strcmp(t, "--help") == 0 || strcmp(t, "-h") == 0) {
      p->help = true;
      continue;
    }
    if (strcmp(t, "--version") == 0 || strcmp(t, "-V") == 0) {
      p->version = true;
      continue;
    }
    if (strcmp(t, "--quiet") == 0 || strcmp(t, "-q") == 0) {
      p->quiet = true;
      continue;
    }
    if (strcmp(t, "--debug") == 0) {
      p->debug = true;
      continue;
    }
    bool done = false;
    for (const Flag &f : flags) {
      if (strcmp(t, f.name) == 0) {
        a.*(f.field) = true;
        done = true;
      }
    }
    if (done && takes("--any --one-way --force --purge --seal --reseal --no-seal --utc --yes -y "
                      "--dry-run --clip",
                      t))
      p->given.push_back(strcmp(t, "-y") == 0 ? "--yes" : t);
    if (done) continue;
    for (const ValueOpt &o : value_opts) {
      if (strcmp(t, o.name) != 0) continue;
      if (i + 1 >= argc) return usage(F::CLI_MSG_NEEDS_ARGUMENT, t);
      const char *arg = argv[++i];
      if (strcmp(t, "--dir") != 0 && strcmp(t, "--index") != 0 && strcmp(t, "--passphrase-fd") != 0)
        p->given.push_back(t);
      char *field = reinterpret_cast<char *>(&a) + o.offset;
      long v = 0;
      if (o.kind == Kind::Text) {
        *reinterpret_cast<std::string *>(field) = arg;
        if (strcmp(t, "--token") == 0) a.has_token = true;
      } else if (!to_long(arg, o.min, &v) || (o.kind == Kind::Int && v > 1000000000)) {
        return usage(F::CLI_MSG_WANTS_WHOLE_NUMBER_AT_LEAST, t, o.min, arg);
      } else if (o.kind == Kind::Long) {
        *reinterpret_cast<long *>(field) = v;
      } else {
        *reinterpret_cast<int *>(field) = static_cast<int>(v);
      }
      done = true;
      break;
    }
    if (done) continue;
    if (const CliCommand *c = find_command(t)) {
      if (p->cmd) return usage(F::CLI_MSG_ONE_COMMAND_AT_TIME, t);
      p->cmd = c;
      if (strcmp(t, "--set") == 0 || strcmp(t, "--add") == 0) {
        // ID, then -e (encrypt the new value) and -v (a separator, as when storing), then the
        // new value: the rest of the line.
        if (i + 1 >= argc) return usage(F::CLI_MSG_NEEDS_ID_VALUE, t);
        a.args.emplace_back(argv[++i]);
        while (i + 1 < argc && strcmp(argv[i + 1], "-e") == 0) {
          a.encrypt = true;
          ++i;
        }
        if (i + 1 < argc && (strcmp(argv[i + 1], "-v") == 0 || strcmp(argv[i + 1], "--value") == 0))
          ++i;
        if (i + 1 >= argc && !a.encrypt) return usage(F::CLI_MSG_NEEDS_ID_VALUE, t);
        std::string v;
        while (i + 1 < argc) v += (v.empty() ? "" : " ") + std::string(argv[++i]);
        a.args.push_back(std::move(v));
        continue;
      }
      if (c->nargs == CLI_IDS) {
        while (i + 1 < argc && cli_is_id_spec(argv[i + 1])) a.args.emplace_back(argv[++i]);
        if (a.args.empty()) {
          if (i + 1 < argc && argv[i + 1][0] != '-') return usage(F::CLI_MSG_BAD_ID, argv[i + 1]);
          return usage(F::CLI_MSG_NEEDS_IDS, t);
        }
        continue;
      }
      int n = c->nargs < 0 ? 0 : c->nargs;
      if (c->nargs < 0 && i + 1 < argc && argv[i + 1][0] != '-') n = 1;
      for (int k = 0; k < n; ++k) {
        if (i + 1 >= argc) {
          // Name what is missing as the help page does: "--set needs ID VALUE".
          std::string want = c->synopsis + strlen(c->option);
          want = want.substr(0, want.find(" ["));
          return usage(F::CLI_MSG_NEEDS_ARGS, t, want.c_str());
        }
        a.args.emplace_back(argv[++i]);
      }
      continue;
    }
    // A long option nobody knows is a typo, not a key.
    if (t[1] == '-') {
      const std::string near = cli_nearest(t, long_options());
      if (!near.empty()) return usage(F::CLI_MSG_DID_YOU_MEAN, t, near.c_str());
      return usage(F::CLI_MSG_UNKNOWN_OPTION, t);
    }
    // Any other "-word" is a key token: a removal marker where keys are changed.
    a.keys.emplace_back(t);
    if (!p->dash_key) p->dash_key = t;
  }
  if (a.port > 65535) return usage(F::CLI_MSG_NOT_PORT, std::to_string(a.port).c_str());
  if (!a.index.empty() && !a.dir.empty()) return usage("%s", F::CLI_MSG_INDEX_AND_DIR);
  for (const auto &[name, date] : {std::pair{"--from", &a.from}, std::pair{"--to", &a.to}}) {
    if (!date->empty() && !is_date(*date))
      return usage(F::CLI_MSG_WANTS_DATE_AS_YYYY_MM, name, date->c_str());
  }
  return 0;
}

// Whether a value holds nothing but blanks and line breaks (the engine stores none such).
bool blank(const std::string &v) {
  return v.find_first_not_of(" \t\r\n") == std::string::npos;
}

// A usage error for what the engine would refuse with a bare failure: an empty value, a key
// over the length limit. 0 when neither.
int check_input(const Parsed &p) {
  const CliArgs &a = p.a;
  const bool sets =
      p.cmd && (strcmp(p.cmd->option, "--set") == 0 || strcmp(p.cmd->option, "--add") == 0);
  if (sets && blank(a.args.at(1)) && !(a.encrypt && a.args.at(1).empty()))
    return usage(F::CLI_MSG_NEEDS_VALUE_THAT_NOT_EMPTY, p.cmd->option);
  // What the store would change without a word: a blank splits a key in two, "|" and control
  // bytes become "_".
  std::vector<std::string> keys = a.keys;
  if (p.cmd && (strcmp(p.cmd->option, "--del-key") == 0 || strcmp(p.cmd->option, "--untag") == 0))
    keys = a.args;
  for (const std::string &k : keys) {
    std::string why;
    if (!cli_key_ok(k, &why)) return usage(F::CLI_MSG_BAD_KEY, cli_escaped(k).c_str(), why.c_str());
  }
  if (!p.cmd && a.has_value && !a.edit_value && !a.encrypt && blank(a.value))
    return usage("%s", F::CLI_MSG_EMPTY_VALUE);
  if (p.cmd && strcmp(p.cmd->option, "--update") != 0) return 0;
  char key[64];
  size_t len = 0;
  if (oru_keys_too_long(cli_join(a.keys).c_str(), key, sizeof key, &len) == 1)
    return usage(F::CLI_MSG_KEY_BYTES_LONG_KEY_HAS, key, static_cast<unsigned long>(len));
  return 0;
}

// Whether the command only reads the index.
bool reads_only(const Parsed &p) {
  static const char kReaders[] =
      "--timeline --tags --keys --find --stats --dump --copies --show --reveal --history --export "
      "--export-bundle";
  if (!p.cmd)
    return p.a.keys.size() > 0 && !p.a.has_value && !p.a.stdin_lines && !p.a.interactive &&
           !p.a.doc && !p.a.encrypt;
  return takes(kReaders, p.cmd->option);
}

// Every message of the command line starts with "oru: ": the engine's subsystems begin some of
// theirs with their own names ("sync: ", "import: "), which get it in front. Lines are told
// apart across pieces, since a message may arrive in several.
struct PrefixSink {
  bool line_start = true;
};

// Whether a message is the text a printf format makes: each conversion stands for any text.
bool fmt_match(std::string_view t, const char *f) {
  while (*f) {
    if (f[0] == '%' && f[1] != '%') {
      const char *e = f + 1;
      while (*e && !strchr("diouxXeEfgGcsp", *e)) e++;
      if (!*e) return false;
      for (size_t k = 0; k <= t.size(); k++)
        if (fmt_match(t.substr(k), e + 1)) return true;
      return false;
    }
    if (f[0] == '%') f++;
    if (t.empty() || t[0] != *f) return false;
    t.remove_prefix(1);
    f++;
  }
  return t.empty();
}

// A notice, which -q leaves out: one of the formats that report what was done.
bool is_notice(std::string_view msg) {
  const std::string_view prefix = F::MSG_PREFIX;
  for (const char *fmt : F::CLI_NOTICES) {
    if (fmt_match(msg, fmt)) return true;
    if (msg.substr(0, prefix.size()) == prefix && fmt_match(msg.substr(prefix.size()), fmt))
      return true;
  }
  return false;
}

void prefix_sink(const char *text, size_t len, void *user) {
  auto *sink = static_cast<PrefixSink *>(user);
  if (g_quiet && sink->line_start && is_notice(std::string_view(text, len))) return;
  cli_progress_clear();  // a message takes the place of the progress line
  std::string out;
  out.reserve(len + 16);
  for (size_t i = 0; i < len;) {
    if (sink->line_start) {
      const std::string_view rest(text + i, len - i);
      for (const char *tag : F::CLI_UNPREFIXED) {
        if (rest.substr(0, strlen(tag)) == tag) {
          out += F::MSG_PREFIX;
          break;
        }
      }
    }
    const void *nl = memchr(text + i, '\n', len - i);
    const size_t n =
        nl ? static_cast<size_t>(static_cast<const char *>(nl) - (text + i)) + 1 : len - i;
    out.append(text + i, n);
    sink->line_start = nl != nullptr;
    i += n;
  }
  fwrite(out.data(), 1, out.size(), stderr);
  fflush(stderr);
}

// Passphrases for scripts: one line from a descriptor (--passphrase-fd N) or a file
// (ORU_PASSPHRASE_FILE), read without a stream's buffer, so nothing past the line is taken and
// no copy is left behind. A new passphrase is not asked twice: the script typed no typo.
struct PassSource {
  int fd = -1;
  std::string file;
};

int pass_source(const char *prompt, int new_pass, char *buf, size_t size, void *user) {
  // A secret value is typed on the terminal; passphrases (records' and a sealed folder's) come
  // from the source.
  if (strcmp(prompt, F::PROMPT_PASSPHRASE) != 0 && strcmp(prompt, F::PROMPT_FOLDER) != 0 &&
      strcmp(prompt, F::PROMPT_FOLDER_NEW) != 0)
    return 1;
  auto *src = static_cast<PassSource *>(user);
  int fd = src->fd;
  const bool own = fd < 0;
  if (own && (fd = plat_open_read(src->file.c_str(), nullptr)) < 0) {
    log_printf(F::CLI_MSG_PASS_FILE, src->file.c_str());
    return -1;
  }
  size_t n = 0;
  bool ended = false;
  while (n + 1 < size) {
    char c = 0;
    long got = plat_read_fd(fd, &c, 1);
    if (got <= 0) break;
    if (c == '\n') {
      ended = true;
      break;
    }
    buf[n++] = c;
  }
  if (own) (void)plat_close(fd);
  if (!ended && n + 1 >= size) return -1;
  if (n > 0 && buf[n - 1] == '\r') n--;
  buf[n] = '\0';
  if (n == 0 && new_pass) {
    log_write(F::MSG_PASSPHRASE_EMPTY);
    return -1;
  }
  return 0;
}

struct PassSourceScope {
  PassSource src;
  explicit PassSourceScope(const CliArgs &a) {
    src.fd = a.passphrase_fd;
    if (const char *f = plat_getenv(F::CLI_PASSPHRASE_FILE_ENV)) src.file = f;
    if (src.fd >= 0 || !src.file.empty()) oruc_set_passphrase_source(pass_source, &src);
  }
  ~PassSourceScope() { oruc_set_passphrase_source(nullptr, nullptr); }
};

int run(int argc, char **argv) {
  static PrefixSink sink;
  log_set_sink(prefix_sink, &sink);
  if (argc == 3 && strcmp(argv[1], F::CLI_CLIP_CLEAR_ARG) == 0) return cli_clip_clear_run(argv[2]);
  // --help before the value: the help of the command named, else the whole page.
  const CliCommand *help_cmd = nullptr;
  bool help = false;
  for (int i = 1; i < argc; ++i) {
    const char *t = argv[i];
    if (strcmp(t, "--") == 0 || strcmp(t, "-v") == 0 || strcmp(t, "--value") == 0) break;
    if (strcmp(t, "--help") == 0 || strcmp(t, "-h") == 0)
      help = true;
    else if (!help_cmd)
      help_cmd = find_command(t);
  }
  if (help) {
    help_cmd ? cli_help_command(help_cmd) : cli_help();
    return CLI_OK;
  }
  Parsed p;
  if (int rc = parse(argc, argv, &p); rc != 0) return rc;
  if (p.debug) oru_debug_flag = 1;
  g_quiet = p.quiet;
  if (p.version) {
    printf(F::CLI_VERSION_LINE, oru_version());
    return CLI_OK;
  }
  CliArgs &a = p.a;
  const bool input = a.has_value || a.stdin_lines || a.interactive || a.doc || a.encrypt;
  int (*body)(IndexHandle *, const CliArgs &) = nullptr;
  bool needs_index = true;
  // An option the command does not read would be ignored without a word.
  const char *reads = p.cmd ? p.cmd->takes : input ? "" : CLI_RECALL_TAKES;
  for (const char *opt : p.given) {
    if (takes(reads, opt)) continue;
    if (p.cmd) return usage(F::CLI_MSG_DOES_NOT_TAKE, p.cmd->option, opt);
    if (input) return usage(F::CLI_MSG_STORING_DOES_NOT_TAKE, opt);
    if (!a.keys.empty()) return usage(F::CLI_MSG_RECALLING_DOES_NOT_TAKE, opt);
  }
  // A pull needs both halves of the line that --serve printed.
  if (p.cmd && (strcmp(p.cmd->option, "--sync") == 0 || strcmp(p.cmd->option, "--import") == 0)) {
    // An empty token is no secret: the exchange would be sealed under a key anyone derives.
    if (!a.args.empty() && (!a.has_token || a.token.empty()))
      return usage(F::CLI_MSG_NEEDS_TOKEN_TOKEN, p.cmd->option, a.args[0].c_str());
    if (a.args.empty() && (a.has_token || a.timeout > 0))
      return usage("%s", "--import reads standard input unless a URL comes first");
  }
  if (p.cmd) {
    const bool sets = strcmp(p.cmd->option, "--set") == 0;
    if (input && !(sets && a.encrypt && !a.has_value && !a.stdin_lines && !a.interactive && !a.doc))
      return usage(F::CLI_MSG_DOES_NOT_STORE_VALUE_DROP, p.cmd->option);
    if (!a.keys.empty() && strcmp(p.cmd->option, "--update") != 0)
      return usage(F::CLI_MSG_UNEXPECTED_ARGUMENT, a.keys[0].c_str());
    body = p.cmd->run;
    needs_index = p.cmd->needs_index;
  } else if (input) {
    int forms = (a.stdin_lines && !a.encrypt) + a.interactive + a.doc;
    if (forms > 1 || (a.has_value && (forms > 0)) || (a.interactive && a.encrypt))
      return usage("%s", "choose one of -v VALUE, -, -i, --doc");
    body = cli_store;
  } else if (!a.keys.empty()) {
    // No record carries a "-KEY", so such a token would only empty the answer (a mistyped
    // option, or a hope to exclude a key).
    if (p.dash_key) return usage(F::CLI_MSG_UNKNOWN_OPTION_KEY_REMOVES_KEY, p.dash_key);
    body = cli_recall;
  } else {
    return usage("%s", "nothing to do: name keys to recall, add -v VALUE to store, or a command");
  }
  if (int rc = check_input(p); rc != 0) return rc;
  cli_set_output(a);
  PassSourceScope passphrases(a);
  if (!p.value_tail.empty()) log_printf(F::CLI_MSG_VALUE_TAIL, p.value_tail.c_str());
  IndexHandle *h = nullptr;
  if (needs_index) {
    char dir[F::PATH_BUF];
    if (cli_locate(a, dir, sizeof dir) != 0) return CLI_FAIL;
    // Opening makes the folder an index; a command that only reads must not leave one
    // behind in a mistyped folder.
    if (reads_only(p) && plat_kind(dir) == PLAT_MISSING) {
      fprintf(stderr, F::CLI_MSG_NO_INDEX_AT_STORING_RECORD, dir);
      return CLI_FAIL;
    }
    h = oru_embed_open(dir);
    if (!h) {
      fprintf(stderr, F::CLI_MSG_CANNOT_OPEN_INDEX_AT, dir);
      return CLI_FAIL;
    }
  }
  cli_progress_attach(h);
  int rc = body(h, a);
  cli_progress_clear();
  if (fflush(stdout) != 0 && rc == CLI_OK) rc = cli_fail(F::CLI_MSG_CANNOT_WRITE_STANDARD_OUTPUT);
  oru_embed_close(h);
  return rc;
}

}  // namespace

bool cli_quiet() {
  return g_quiet;
}

int cli_locate_how(const CliArgs &a, char *out, size_t size, int *how) {
  *how = ORU_LOCATE_ARG;
  if (!a.index.empty()) {
    int r = oru_index_path(a.index.c_str(), out, size);
    if (r == 1) return 0;
    fprintf(stderr, F::CLI_MSG_NO_INDEX_NAMED_INDEXES_LISTS_2, a.index.c_str());
    return -1;
  }
  // ORU_DIR stands in for --dir, which wins over it.
  const char *env = plat_getenv(F::CLI_DIR_ENV);
  const char *dir = !a.dir.empty() ? a.dir.c_str() : env && *env ? env : nullptr;
  if (a.dir.empty() && dir) *how = CLI_LOCATE_ENV;
  if (dir ? snprintf(out, size, "%s", dir) >= static_cast<int>(size)
          : oru_locate_how(nullptr, out, size, how) != 0) {
    fputs(F::CLI_MSG_CANNOT_FIND_INDEX_USE_DIR, stderr);
    return -1;
  }
  return 0;
}

int cli_locate(const CliArgs &a, char *out, size_t size) {
  int how = 0;
  return cli_locate_how(a, out, size, &how);
}

namespace {

// Points one standard descriptor at `to` for the length of a run and back after it. Every
// writer in the process (the engine's messages included) reaches the streams through the
// descriptors, so the descriptors are what move.
class StdSwap {
 public:
  StdSwap(FILE *std, int fd, FILE *to) : std_(std), fd_(fd) {
    if (!to || to == std) return;
    fflush(std);
    saved_ = dup(fd);
    if (saved_ < 0 || dup2(fileno(to), fd) < 0) restore();
    clearerr(std);
  }
  ~StdSwap() { restore(); }
  StdSwap(const StdSwap &) = delete;
  StdSwap &operator=(const StdSwap &) = delete;

 private:
  void restore() {
    if (saved_ < 0) return;
    fflush(std_);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
    clearerr(std_);
  }
  FILE *std_;
  int fd_;
  int saved_ = -1;
};

}  // namespace

int cli_main(int argc, char **argv, const CliIo &io) {
  StdSwap in(stdin, 0, io.in), out(stdout, 1, io.out), err(stderr, 2, io.err);
  int rc = CLI_FAIL;
  try {
    rc = run(argc, argv);
  } catch (const std::exception &e) {
    fprintf(stderr, F::CLI_MSG_EXCEPTION, e.what());
  } catch (...) {
    fputs(F::CLI_MSG_UNEXPECTED_FAILURE, stderr);
  }
  fflush(stdout);
  fflush(stderr);
  oru_debug_flag = 0;  // --debug and -q hold for one run
  g_quiet = false;
  return rc;
}
