// The `oru --help` page: the forms of storing and recalling, the table of commands, the
// options and a few examples.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"

namespace {

// What an option a command reads does, for the command's own help.
struct OptionHelp {
  // An empty arg marks a plain flag. An empty name marks a row that only carries on the text of
  // the row above it, as the second "--force" row does.
  const char *name, *arg, *text;
};
// Rows print in this order, whatever order a command lists its options in. A continuation row must
// stand directly below its option, and an option can have only one, since cli_help_command looks a
// single row ahead. An option with no row here is left out of a command's help even if the command
// takes it.
const OptionHelp kOptionHelp[] = {
    {"--from", "DATE", "the oldest day listed (local, or UTC with --utc)"},
    {"--to", "DATE", "the newest day listed"},
    {"--count", "N", "list at most N records (default 500)"},
    {"--before", "ID", "only records older than ID (the next page)"},
    {"--utc", "", "--from and --to name UTC days"},
    {"--limit", "N", "list at most N lines"},
    {"--any", "", "records under any of the keys, not all of them"},
    {"--after", "ID", "only records after ID (the next page)"},
    {"--out", "FILE", "write the plain text into a new FILE (mode 0600)"},
    {"--clip", "", "copy the value to the clipboard, cleared after 30 s"},
    {"--yes", "", "do not ask first"},
    {"--dry-run", "", "show what would be done, and do nothing"},
    {"--token", "TOKEN", "the token that --serve printed"},
    {"--timeout", "S", "give up after S seconds"},
    {"--force", "", "go on past a safety stop (deletes held back, an emptied"},
    {"", "", "folder, a registered name)"},
    {"--port", "P", "listen on port P (default 8766)"},
    {"--one-way", "", "the other device only fetches"},
    {"--address", "A", "the address the other device is told to use"},
    {"--seal", "", "encrypt the folder (first device: new passphrase)"},
    {"--reseal", "", "give the folder's seal a new passphrase"},
    {"--no-seal", "", "write plain bundles there again"},
    {"--purge", "", "forget old history of deletes and key removals too"},
};

// With name and arg both empty the term is empty too, which gives a continuation line: blanks up
// to the text column, then the text.
void option_line(const char *name, const char *arg, const char *text) {
  std::string term = name;
  if (*arg) term += std::string(" ") + arg;
  // The term is padded to 21, so a term of 20 characters still has two blanks before its text. One
  // of 21 or more gets a line of its own, and the text goes below it in the same column, after 24
  // characters.
  if (term.size() <= 20)
    printf("  %-21s %s\n", term.c_str(), text);
  else
    printf("  %s\n  %-21s %s\n", term.c_str(), "", text);
}

// Damerau-Levenshtein distance (adjacent swaps cost one), for "did you mean".
size_t distance(std::string_view x, std::string_view y) {
  // d[i][j] is the distance between the first i characters of x and the first j of y. The extra
  // row and column stand for the empty prefix, from which the distance is simply the other
  // prefix's length.
  std::vector<std::vector<size_t>> d(x.size() + 1, std::vector<size_t>(y.size() + 1));
  for (size_t i = 0; i <= x.size(); i++) d[i][0] = i;
  for (size_t j = 0; j <= y.size(); j++) d[0][j] = j;
  for (size_t i = 1; i <= x.size(); i++) {
    for (size_t j = 1; j <= y.size(); j++) {
      const size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
      // The cheapest of dropping a character of x, inserting one of y, or pairing the two, which
      // is free when they are equal.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two neighbours in swapped order count as one slip. "--yse" against "--yes" comes to
      // d[3][3] + 1 = 1; without this step it would be 2 and miss the limit for so short a name.
      // The tests on i and j keep the indexes from going below zero.
      if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[x.size()][y.size()];
}

}  // namespace

// The length that sets the limit includes the dashes: "--limt" has 6 characters and may be one
// slip off, while "--timelin" has 9 and may be two off.
std::string cli_nearest(std::string_view typed, const std::vector<const char *> &known) {
  // Only a close miss: one slip in a short name, two in a longer one; and only one such name.
  const size_t limit = typed.size() <= 7 ? 1 : 2;
  // One past the limit, so the first name within the limit always counts as an improvement.
  size_t best = limit + 1;
  std::string found;
  int n = 0;
  for (const char *k : known) {
    const size_t d = distance(typed, k);
    // An exact match is passed over too, so a name is never suggested for itself.
    if (d == 0 || d > limit) continue;
    // A closer name starts the count afresh, so a tie further away does no harm: distances 2, 2, 1
    // end with n = 1.
    if (d < best) {
      best = d;
      found = k;
      n = 1;
    } else if (d == best && found != k) {
      // The comparison is by text, so a name listed twice in a row at the best distance is no tie
      // with itself.
      n++;
    }
  }
  // Empty both when nothing is close and when several names are equally close; parse then reports
  // an unknown option without a guess.
  return n == 1 ? found : "";
}

void cli_help_command(const CliCommand *c) {
  // The options every command takes are named below when the line would not fit.
  const bool fits = strlen(c->synopsis) + 21 <= 79;
  // The 21 is the length of "usage: oru " (11) plus "[OPTIONS] " (10), so a synopsis of up to 58
  // characters keeps the line within 79 columns.
  printf("usage: oru %s%s\n\n%s\n", fits ? "[OPTIONS] " : "", c->synopsis, c->help);
  bool heading = false;
  for (const OptionHelp *o = kOptionHelp; o != std::end(kOptionHelp); ++o) {
    // The test for an empty name must come first: cli_takes moves on by the length of the name it
    // looks for, and with a length of zero its search could stay in one place forever.
    if (!*o->name || !cli_takes(c->takes, o->name)) continue;
    // Printed with the first matching option, so a command that takes none of them gets no empty
    // heading.
    if (!heading) fputs("\nOptions:\n", stdout);
    heading = true;
    option_line(o->name, o->arg, o->text);
    // The end of the table is checked before the next row is read, as the last option has no row
    // after it.
    if (o + 1 != std::end(kOptionHelp) && !*o[1].name) option_line("", "", o[1].text);
  }
  fputs(
      "\nWith every command: --dir DIR, --index NAME, --quiet, --debug\n"
      "(oru --help shows them all)\n",
      stdout);
}

// The command rows come from cli_commands, so a new command shows up by itself. The option text is
// written by hand: a new option has to be added here, and in kOptionHelp as well if only some
// commands read it.
void cli_help() {
  fputs(
      "usage: oru [OPTIONS] KEY... -v VALUE    store VALUE under the keys\n"
      "       oru [OPTIONS] KEY...             the records under all the keys\n"
      "       oru [OPTIONS] COMMAND ...\n"
      "\n"
      "Storing (prints the id of each record stored; -i stores quietly):\n"
      "  KEY... -v VALUE       store VALUE, the rest of the line (long form: --value);\n"
      "                        multi-line or very long values become documents\n"
      "  KEY... -v             nothing after -v: write the value in $VISUAL or $EDITOR\n"
      "  KEY... -              store every line of standard input\n"
      "  KEY... -i             ask on the terminal for the keys of each input line\n"
      "  KEY... --doc          store standard input as one document (prints ID|REF)\n"
      "  KEY... -e             store an encrypted value, piped in or asked for\n"
      "  KEY... -e -v VALUE    encrypt VALUE (others may see it listed: prefer a pipe)\n"
      "  KEY... --doc -e       store standard input as an encrypted document\n"
      "  A token -KEY is dropped when storing; in --update it removes KEY. A key holds\n"
      "  no blank, '|' or control character.\n"
      "\n"
      "Recalling:\n"
      "  KEY... [--any] [--after ID] [--limit N]   lines ID|VALUE, ascending id\n"
      "\n"
      "Commands:\n",
      stdout);
  // The table ends at an entry whose option is null.
  for (const CliCommand *c = cli_commands; c->option; ++c) {
    size_t n = strlen(c->synopsis);
    // A synopsis of exactly 29 characters fills the column and still has one blank after it. A
    // longer one takes its own line, with the help text below in the same column.
    if (n <= 29)
      printf("  %-29s %s\n", c->synopsis, c->help);
    else
      printf("  %s\n  %-29s %s\n", c->synopsis, "", c->help);
  }
  // Written with fputs, not printf: the examples contain a literal %s, which printf would take for
  // a conversion with no argument.
  fputs(
      "\n"
      "Options (anywhere before -v, which takes the rest of the line):\n"
      "  --dir DIR             use the index in DIR\n"
      "  --index NAME          use the named index (see --indexes)\n"
      "  --yes, -y             do not ask before --del or --update of several records,\n"
      "                        --del-key, --untag, --compact --purge, --remove-index\n"
      "  --dry-run             show what those would do, and do nothing\n"
      "  --json                listings as one JSON object a line (id, time, keys,\n"
      "                        kind, value)\n"
      "  -0                    end each listed record with a NUL, not a line feed\n"
      "  --passphrase-fd N     read the passphrase as one line from descriptor N\n"
      "                        (ORU_PASSPHRASE_FILE names a file to read it from)\n"
      "  --quiet, -q           no notices (counts, progress, hints); warnings and\n"
      "                        failures are still written\n"
      "  --debug               print debug lines\n"
      "  --help, -h            this page; after a command (oru --timeline --help)\n"
      "                        that command's own usage and options\n"
      "  --version, -V         the version\n"
      "  --                    everything after it is a key\n"
      "  --utc                 --from and --to name UTC days, not local ones\n"
      "  IDS are ids and ranges: 7, 3,5,9, 10-20 (a range takes its live records).\n"
      "  DATE is a local day as YYYY-MM-DD; --from and --to include their day.\n"
      "Without --dir or --index the index is the folder ORU_DIR names, else the\n"
      "nearest .oru folder at or above the working directory, else the current or\n"
      "default index of the configuration, else ~/.oru (oru --where says which).\n"
      "\n"
      "Exit status: 0 done, 1 failed, 2 the command line was wrong.\n"
      "\n"
      "Examples:\n"
      "  oru shop milk -v oat milk, 2 litres\n"
      "  oru shop                         # what is under shop\n"
      "  oru shop milk --any --limit 20\n"
      "  oru --update 7 urgent -shop      # add urgent, remove shop\n"
      "  oru --timeline --from 2026-01-01 --count 50\n"
      "  ls *.pdf | oru papers -\n"
      "  oru notes --doc < meeting.txt\n"
      "  printf %s 'pin 1234' | oru bank -e\n"
      "  oru --reveal 12\n"
      "  oru --export > all.txt ; oru --dir ~/other --import < all.txt\n"
      "  oru --serve                      # then run the line it prints elsewhere\n"
      "  oru --sync-folder ~/Shared/oru --seal\n",
      stdout);
}
