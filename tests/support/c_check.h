/* The checks the C test programs share: CHECK, the comparison of a result text, the removal of
 * a scratch folder and the summary that makes the exit status. Each program includes this once,
 * after defining _XOPEN_SOURCE. */
#ifndef ORU_C_CHECK_H
#define ORU_C_CHECK_H

#include <ftw.h>
#include <stdio.h>
#include <string.h>

#include "oru_embed.h"

static int failures = 0;

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      failures++;                                                              \
    }                                                                          \
  } while (0)

/* Compares a result text with the expected one and releases it. */
static void check_text_at(const char *file, char *got, const char *want, int line) {
  if (!got) {
    fprintf(stderr, "%s:%d: null result, wanted \"%s\"\n", file, line, want);
    failures++;
    return;
  }
  if (strcmp(got, want) != 0) {
    fprintf(stderr, "%s:%d: got \"%s\", wanted \"%s\"\n", file, line, got, want);
    failures++;
  }
  oru_embed_free(got);
}
#define check_text(got, want, line) check_text_at(__FILE__, (got), (want), (line))

static int remove_entry(const char *path, const struct stat *st, int flag, struct FTW *ftw) {
  (void)st;
  (void)flag;
  (void)ftw;
  return remove(path);
}

/* Removes a scratch folder and everything in it, not following links. */
static void remove_tree(const char *dir) {
  nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

/* The exit status of the program: 0 when every check held. */
static int check_summary(void) {
  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}

#endif
