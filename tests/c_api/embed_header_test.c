/* The public header must stand alone in strict C: nothing else included
 * first, and no warning under -Wall -Wextra -Wpedantic. */
#pragma GCC diagnostic error "-Wall"
#pragma GCC diagnostic error "-Wextra"
#pragma GCC diagnostic error "-Wpedantic"
#include "oru_embed.h"

#include <stdio.h>
#include <string.h>

/* The named result codes keep the numbers embedders were given before they had names. */
_Static_assert(ORU_EMBED_OK == 0 && ORU_EMBED_FAIL == -1, "general codes");
_Static_assert(ORU_EMBED_VALUE_TAKEN == -2 && ORU_EMBED_VALUE_DELETED == -3 &&
                   ORU_EMBED_NOT_FILED == -4,
               "write codes");
_Static_assert(ORU_EMBED_NET_HALF == 1 && ORU_EMBED_NET_KEPT_LOCAL == 2 &&
                   ORU_EMBED_NET_FAIL == -2 && ORU_EMBED_NET_PORT_IN_USE == -3,
               "network codes");
_Static_assert(ORU_EMBED_BUNDLE_UNREADABLE == -2, "bundle code");
_Static_assert(ORU_EMBED_FOLDER_MISSING == -2 && ORU_EMBED_FOLDER_NOT_DIR == -3 &&
                   ORU_EMBED_FOLDER_UNLISTED == -4 && ORU_EMBED_FOLDER_EMPTIED == -5 &&
                   ORU_EMBED_FOLDER_WRITE == -6 && ORU_EMBED_FOLDER_ALL_NEWER == -7 &&
                   ORU_EMBED_FOLDER_ALL_DAMAGED == -8,
               "folder sync codes");
_Static_assert(ORU_EMBED_FOLDER_NEEDS_KEY == -9 && ORU_EMBED_SEAL_WRONG_PASSPHRASE == -10 &&
                   ORU_EMBED_SEAL_NOT_JOINED == -11 && ORU_EMBED_SEAL_DAMAGED == -12,
               "folder seal codes");
_Static_assert(ORU_EMBED_DOC_WRONG_PASSPHRASE == -2, "document codes");

int main(void) {
  /* The shared library names the release the build was made from. */
  if (strcmp(oru_embed_version(), ORU_VERSION) != 0) {
    fprintf(stderr, "oru_embed_version: %s, built as %s\n", oru_embed_version(), ORU_VERSION);
    return 1;
  }
  /* Take the address of a few functions so the declarations are used. */
  IndexHandle *(*open_fn)(const char *) = oru_embed_open;
  void (*free_fn)(char *) = oru_embed_free;
  if (!open_fn || !free_fn) {
    fprintf(stderr, "missing declarations\n");
    return 1;
  }
  return 0;
}
