/* An embedder written in C, linked against the shared library: store,
 * recall, delete and the empty result, on a scratch index. */
#define _XOPEN_SOURCE 700

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_check.h"
#include "oru_embed.h"

/* Works through one scratch index in a fixed order, because the later expectations depend on the
   earlier stores and on the delete; null handles come last. */
int main(void) {
  const char *base = getenv("TMPDIR");
  char dir[4096];
  snprintf(dir, sizeof dir, "%s/oru-embed-c-XXXXXX", base && *base ? base : "/tmp");
  if (!mkdtemp(dir)) {
    perror("mkdtemp");
    return 1;
  }

  IndexHandle *h = oru_embed_open(dir);
  CHECK(h != NULL);
  if (h) {
    char want[128];
    long a = oru_embed_store(h, "home shop", "buy milk");
    long b = oru_embed_store(h, "home", "call Ann");
    CHECK(a > 0 && b > a);

    /* With the last argument 0 a record must be filed under every key given: "home" finds both,
       lower id first, while "home shop" finds only a. */
    snprintf(want, sizeof want, "%ld|buy milk\n%ld|call Ann\n", a, b);
    check_text(oru_embed_recall(h, "home", 0), want, __LINE__);
    snprintf(want, sizeof want, "%ld|buy milk\n", a);
    check_text(oru_embed_recall(h, "home shop", 0), want, __LINE__);
    check_text(oru_embed_keys(h, a), "home shop", __LINE__);
    check_text(oru_embed_tags(h), "2|home\n1|shop\n", __LINE__);

    CHECK(oru_embed_del(h, a) == 0);
    /* Only a was filed under "shop", so after the delete the result is an empty text, not NULL.
       Record b still answers to "home". */
    check_text(oru_embed_recall(h, "shop", 0), "", __LINE__);
    snprintf(want, sizeof want, "%ld|call Ann\n", b);
    check_text(oru_embed_recall(h, "home", 1), want, __LINE__);

    CHECK(oru_embed_store(NULL, "k", "v") == -1);
    CHECK(oru_embed_recall(NULL, "k", 0) == NULL);
    oru_embed_free(NULL);
    oru_embed_close(h);
  }
  oru_embed_close(NULL);

  remove_tree(dir);
  return check_summary();
}
