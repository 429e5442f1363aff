// The `oru --help` page: the forms of storing and recalling, the table of commands, the
// options and a few examples.
#include <cstdio>
#include <cstring>

#include "cli.h"

void cli_help() {
  fputs(
      "usage: oru [OPTIONS] KEY... -v VALUE    store VALUE under the keys\n"
      "       oru [OPTIONS] KEY...             the records under all the keys\n"
      "       oru [OPTIONS] COMMAND ...\n"
      "\n"
      "Storing (prints the id of each record stored; -i stores quietly):\n"
      "  KEY... -v VALUE       store VALUE, the rest of the line (long form: --value);\n"
      "                        multi-line or very long values become documents\n"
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
  for (const CliCommand *c = cli_commands; c->option; ++c) {
    size_t n = strlen(c->synopsis);
    if (n <= 29)
      printf("  %-29s %s\n", c->synopsis, c->help);
    else
      printf("  %s\n  %-29s %s\n", c->synopsis, "", c->help);
  }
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
      "  --debug               print debug lines\n"
      "  --help, --version\n"
      "  --                    everything after it is a key\n"
      "  --utc                 --from and --to name UTC days, not local ones\n"
      "  IDS are ids and ranges: 7, 3,5,9, 10-20 (a range takes its live records).\n"
      "  DATE is a local day as YYYY-MM-DD; --from and --to include their day.\n"
      "Without --dir or --index the index is the nearest .oru folder at or above the\n"
      "working directory, else the current or default index of the configuration,\n"
      "else ~/.oru.\n"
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
