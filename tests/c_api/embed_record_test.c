/* An embedder written in C reading one record in full: its values (a further value added),
 * its history (stored, keys filed and taken off, value changes, delete and return) and a
 * secret value replaced by a new secret. */
#define _XOPEN_SOURCE 700

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "c_check.h"
#include "oru_embed.h"

/* 1 when a history line ends with "|" what "|" detail. */
static int has_event(IndexHandle *h, long id, const char *what, const char *detail) {
  char *text = oru_embed_history(h, id);
  char tail[512];
  snprintf(tail, sizeof tail, "|%s|%s", what, detail);
  int found = 0;
  size_t n = strlen(tail);
  for (const char *p = text; p && *p && !found;) {
    const char *end = strchr(p, '\n');
    size_t len = end ? (size_t)(end - p) : strlen(p);
    /* time "|" what "|" detail: the time is 20 characters */
    if (len == 20 + n && strncmp(p + 20, tail, n) == 0) found = 1;
    p += len + (end ? 1 : 0);
  }
  oru_embed_free(text);
  return found;
}

static int lines(char *text) {
  int n = 0;
  for (const char *p = text; p && *p; p++) n += *p == '\n';
  oru_embed_free(text);
  return n;
}

static void values_and_history(IndexHandle *h) {
  long id = oru_embed_store(h, "alpha beta", "first value");
  CHECK(id > 0);
  CHECK(oru_embed_add_value(h, id, "second value") == 0);
  CHECK(oru_embed_add_value(h, id, "second value") == 0); /* already there */
  long other = oru_embed_store(h, "other", "held elsewhere");
  CHECK(oru_embed_add_value(h, id, "held elsewhere") == ORU_EMBED_VALUE_TAKEN);
  check_text(oru_embed_values(h, id), "first value\nsecond value\n", __LINE__);

  CHECK(oru_embed_update(h, id, "gamma -beta") == 0);
  CHECK(oru_embed_set_value(h, id, "first value", "changed value") == 0);
  CHECK(has_event(h, id, "stored", ""));
  CHECK(has_event(h, id, "value", "changed value"));
  CHECK(has_event(h, id, "+key", "gamma"));
  CHECK(has_event(h, id, "-key", "beta"));
  CHECK(!has_event(h, id, "deleted", ""));
  CHECK(!has_event(h, id, "back", "")); /* a value change is not a return */
  CHECK(oru_embed_del(h, id) == 0);
  CHECK(has_event(h, id, "deleted", ""));

  /* A record that never changed shows the value it was stored with. */
  CHECK(has_event(h, other, "stored", "held elsewhere"));
  CHECK(lines(oru_embed_history(h, other)) == 1);
  /* Unknown ids and missing arguments. */
  CHECK(lines(oru_embed_history(h, 999999)) == 0);
  CHECK(lines(oru_embed_values(h, 999999)) == 0);
  CHECK(oru_embed_history(NULL, id) == NULL);
  CHECK(oru_embed_values(NULL, id) == NULL);
  CHECK(oru_embed_add_value(NULL, id, "x") == -1);
  CHECK(oru_embed_add_value(h, id, NULL) == -1);
}

static void secret_value_replaced(IndexHandle *h) {
  long id = oru_embed_store_encrypted(h, "bank", "old pin", "pass words");
  CHECK(id > 0);
  char *v = oru_embed_values(h, id);
  CHECK(v != NULL);
  char cur[8192] = "";
  if (v) {
    snprintf(cur, sizeof cur, "%s", v);
    cur[strcspn(cur, "\n")] = '\0';
  }
  oru_embed_free(v);
  CHECK(strncmp(cur, "oruc:", 5) == 0);
  CHECK(oru_embed_set_value_encrypted(h, id, cur, "new pin", "pass words") == 0);
  /* The old text is no longer current: a second change from it fails. */
  CHECK(oru_embed_set_value_encrypted(h, id, cur, "newer pin", "pass words") < 0);
  v = oru_embed_values(h, id);
  CHECK(v && strncmp(v, "oruc:", 5) == 0 && strstr(v, "new pin") == NULL);
  if (v) v[strcspn(v, "\n")] = '\0';
  char *plain = v ? oru_embed_reveal(v, "pass words") : NULL;
  CHECK(plain && strcmp(plain, "new pin") == 0);
  oru_embed_free(plain);
  oru_embed_free(v);
  CHECK(oru_embed_set_value_encrypted(h, id, "x", NULL, "p") == -1);
  CHECK(oru_embed_set_value_encrypted(h, id, "x", "y", NULL) == -1);
}

int main(void) {
  const char *tmp = getenv("TMPDIR");
  char base[4096], dir[4200];
  snprintf(base, sizeof base, "%s/oru-embed-record-c-XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (!mkdtemp(base)) {
    perror("mkdtemp");
    return 1;
  }
  snprintf(dir, sizeof dir, "%s/idx", base);
  IndexHandle *h = oru_embed_open(dir);
  CHECK(h != NULL);
  if (h) {
    values_and_history(h);
    secret_value_replaced(h);
  }
  oru_embed_close(h);
  remove_tree(base);
  return check_summary();
}
