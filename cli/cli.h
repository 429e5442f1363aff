// The `oru` command line: the parsed command line, the table of commands and the texts the
// program prints beside the engine's own messages.
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/printf.h"

struct IndexHandle;

// Exit statuses.
inline constexpr int CLI_OK = 0;
inline constexpr int CLI_FAIL = 1;
inline constexpr int CLI_USAGE = 2;

inline constexpr int CLI_DEFAULT_PORT = 8766;
inline constexpr int CLI_SERVE_TIMEOUT = 300;  // seconds a serve waits for its peer
inline constexpr int CLI_PULL_TIMEOUT = 10;    // seconds a pull waits for the server

// Everything the command line said.
struct CliArgs {
  std::vector<std::string> keys;  // key tokens in order ("-x" removal markers kept)
  std::vector<std::string> args;  // the command's own arguments
  std::string value;              // -v: the rest of the line
  bool has_value = false;
  bool edit_value = false;   // -v with nothing after it: the value comes from the editor
  bool stdin_lines = false;  // "-"
  bool interactive = false;  // -i
  bool doc = false;          // --doc
  bool encrypt = false;      // -e
  bool any = false, one_way = false, force = false, purge = false;
  bool seal = false, reseal = false, no_seal = false;  // --sync-folder: the folder's seal
  bool utc = false;                                    // --from and --to are UTC days
  bool yes = false;                                    // --yes: destructive commands do not ask
  bool dry_run = false;  // --dry-run: say what would be done, do nothing
  bool json = false;     // --json: listings as one JSON object a line
  bool nul = false;      // -0: listings end each record with a NUL
  bool clip = false;     // --clip: the value to the clipboard
  long after = 0, before = 0;
  int limit = 0, count = 0;
  int port = CLI_DEFAULT_PORT;
  int timeout = 0;  // 0: the command's default
  std::string from, to, token, dir, index, address;
  std::string out;         // --out FILE
  int passphrase_fd = -1;  // --passphrase-fd N
  bool has_token = false;
};

// One command: its option, how many arguments it takes (-1: an optional one), whether it needs
// an open index, its body, its line on the help page and the options it reads besides --dir and
// --index (separated by spaces; any other is a usage error rather than silently ignored).
struct CliCommand {
  const char *option;
  int nargs;
  bool needs_index;
  int (*run)(IndexHandle *h, const CliArgs &a);
  const char *synopsis;
  const char *help;
  const char *takes;
};

// nargs of a command that takes one or more ids and ranges ("3", "10-20", "3,5,7").
inline constexpr int CLI_IDS = -2;

// One run of ids, both ends included.
struct IdSpan {
  long lo, hi;
};
// Whether a token is an id, a range or a comma list of them.
bool cli_is_id_spec(std::string_view t);
// Parses id tokens into runs; false with the first token that is none.
bool cli_parse_ids(const std::vector<std::string> &tokens, std::vector<IdSpan> *out,
                   std::string *bad);

// The options that recalling reads.
inline constexpr const char CLI_RECALL_TAKES[] = "--any --after --limit";

// The table, ending with a null option.
extern const CliCommand cli_commands[];

// The commands without an option of their own: store, recall, and the standard-input forms.
int cli_store(IndexHandle *h, const CliArgs &a);
int cli_recall(IndexHandle *h, const CliArgs &a);

// The command line's index folder: --index NAME, --dir DIR, else the usual search. 0, or -1
// after saying on standard error why none was found.
int cli_locate(const CliArgs &a, char *out, size_t size);
// The same, with the way it was found (ORU_LOCATE_*; --index counts as an argument, ORU_DIR is
// CLI_LOCATE_ENV).
int cli_locate_how(const CliArgs &a, char *out, size_t size, int *how);
inline constexpr int CLI_LOCATE_ENV = 5;

// How listings print (--json, -0, escapes on a terminal); set once the command line is read.
void cli_set_output(const CliArgs &a);

// The help page to standard output.
void cli_help();
// One command's help: its usage, what it does and the options it reads.
void cli_help_command(const CliCommand *c);
// The one name among `known` that `typed` comes close to (a slip or two), else "".
std::string cli_nearest(std::string_view typed, const std::vector<const char *> &known);
// Whether a space-separated option list holds the option.
bool cli_takes(const char *list, const char *opt);

// -q: notices (counts, progress, hints) are left out; warnings and errors are still written.
bool cli_quiet();

// "oru: " + message on standard error, returning CLI_FAIL.
int cli_fail(const char *fmt, ...) ORU_PRINTF(1, 2);
// The same for a command line that is wrong, with the pointer to --help; returns CLI_USAGE.
int cli_usage(const char *fmt, ...) ORU_PRINTF(1, 2);

// The text with control bytes written as \xNN, for messages and terminals (base/quote.h).
std::string cli_escaped(std::string_view s);

// Whether a key token (a "-" removal marker allowed in front) can be stored as it is; else
// false with the reason (after "the key 'K' ").
bool cli_key_ok(std::string_view key, std::string *why);

// Asks a y/N question on the terminal (ORU_TTY, else the session's own when standard input
// and error are terminals): 1 yes, 0 anything else, -1 no terminal to ask on.
int cli_confirm(const char *question);

// Progress for long work, shown only when standard error is a terminal: a line when the work
// starts and one when it ends.
void cli_progress_begin(const char *what);
void cli_progress_end(int ok);
// Tells on a terminal how far the long work of h has come (rewrites of the store, key removals,
// compaction, imports), once the command has run a second; cli_progress_clear (and
// cli_progress_end) take the line away again.
void cli_progress_attach(IndexHandle *h);
void cli_progress_clear();

// The standard streams of one run of the command line; a null one stays the process's own.
struct CliIo {
  FILE *in, *out, *err;
};

// One run of the command line with its standard streams pointed at io's for its length: the
// exit status that `oru` would end with. main() is this with the process's own streams; a test
// runs the program in-process through it.
int cli_main(int argc, char **argv, const CliIo &io);

// --edit ID: the record's value (a document's text; a secret after its passphrase) in the
// user's editor, stored again when it changed.
int cli_cmd_edit(IndexHandle *h, const CliArgs &a);
// Whether an editor can be opened: VISUAL or EDITOR is set, or the session is on a terminal.
bool cli_editor_usable();
// Opens `initial` in the editor and reads back what was saved (at most max bytes). CLI_OK, or the
// exit status after saying why. Every copy in a file is wiped.
int cli_edit_text(const std::string &initial, size_t max, std::string *out);
// Drops the line ends an editor leaves at the end of a text.
void cli_drop_line_ends(std::string *s);

// Copies a text to the clipboard and leaves a part of the program behind that clears it later
// if it still holds that text. The text is wiped here, in every case: the part left behind keeps
// only a keyed hash of it while it waits. CLI_OK, or the exit status after saying why.
int cli_clip(std::span<char> text);
// The part that clears (Windows: the program started again with CLI_CLIP_CLEAR_ARG SECONDS).
int cli_clip_clear_run(const char *seconds);

// Keys joined by single spaces.
std::string cli_join(const std::vector<std::string> &v);
