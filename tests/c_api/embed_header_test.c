/* The public header must stand alone in strict C: nothing else included
 * first, and no warning under -Wall -Wextra -Wpedantic. */
#pragma GCC diagnostic error "-Wall"
#pragma GCC diagnostic error "-Wextra"
#pragma GCC diagnostic error "-Wpedantic"
#include "oru_embed.h"

#include <stdio.h>

int main(void) {
  /* Take the address of a few functions so the declarations are used. */
  IndexHandle *(*open_fn)(const char *) = oru_embed_open;
  void (*free_fn)(char *) = oru_embed_free;
  if (!open_fn || !free_fn) {
    fprintf(stderr, "missing declarations\n");
    return 1;
  }
  return 0;
}
