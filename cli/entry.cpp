// The entry point of `oru`: one run of the command line over the process's own streams (kept
// apart so that tests link the rest and run the program in-process through cli_main).
#include <cstdio>

#include "cli.h"
#include "platform/platform.h"

int main(int argc, char **argv) {
  plat_std_fds_guard();
  // Passphrases, keys and plaintexts pass through most commands.
  (void)plat_no_core_dumps();
  return cli_main(argc, argv, CliIo{stdin, stdout, stderr});
}
