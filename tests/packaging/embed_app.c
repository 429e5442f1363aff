/* A program an embedder might write, built against an installed liboru-dev with pkg-config:
 * it stores a record in a new index, recalls it and prints the library's version.
 * Usage: embed_app DIR */
#include <oru_embed.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  IndexHandle *h = oru_embed_open(argv[1]);
  if (!h) {
    fprintf(stderr, "embed_app: cannot open %s\n", argv[1]);
    return 1;
  }
  long id = oru_embed_store(h, "shop milk", "oat milk");
  char *got = oru_embed_recall(h, "milk", 0);
  int ok = id > 0 && got && strcmp(got, "1|oat milk\n") == 0 &&
           oru_embed_store(h, "shop", "oat milk") == id; /* the same value is the same record */
  printf("liboru %s: %s", oru_embed_version(), got ? got : "(null)\n");
  oru_embed_free(got);
  oru_embed_close(h);
  return ok ? 0 : 1;
}
