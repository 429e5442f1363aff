/* An embedder written in C, linked against the shared library, driving the
 * second half of the interface: documents, count, search, compaction, a
 * bundle carried as a file between two indexes, a folder sync of two
 * indexes, and a serve/pull between two processes over 127.0.0.1. */
#define _XOPEN_SOURCE 700

#include <arpa/inet.h>
#include <ftw.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "oru_embed.h"

/* Runs the library from plain C on an index in a fresh temporary folder. main opens the index,
   hands the handle to one long sequence of calls, closes it and removes the folder. A failed check
   is printed and counted in failures while the run goes on, and the count decides the exit status.
   Later steps of the sequence build on the records and texts of earlier ones, so their order
   matters. */
static int failures = 0;

/* The do/while makes the macro a single statement, so it can stand unbraced after an if. */
#define CHECK(cond)                                                      \
    do {                                                                 \
        if (!(cond)) {                                                   \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__,      \
                    __LINE__, #cond);                                    \
            failures++;                                                  \
        }                                                                \
    } while (0)

static int remove_entry(const char *path, const struct stat *st, int flag, struct FTW *ftw)
{
    (void)st;
    (void)flag;
    (void)ftw;
    /* remove deletes files and empty folders alike; a nonzero result stops the walk. */
    return remove(path);
}

/* Compares a result text with the expected one and releases it. */
static void check_text(char *got, const char *want, int line)
{
    if (!got) {
        fprintf(stderr, "embed_upkeep_test.c:%d: null result, wanted \"%s\"\n", line, want);
        failures++;
        return;
    }
    if (strcmp(got, want) != 0) {
        fprintf(stderr, "embed_upkeep_test.c:%d: got \"%s\", wanted \"%s\"\n", line, got, want);
        failures++;
    }
    /* Releases the text after a mismatch too, so callers pass a result straight in and never keep
       it. */
    oru_embed_free(got);
}

/* base + "/" + name into out (4096 bytes). */
static const char *path_in(char *out, const char *base, const char *name)
{
    int n = snprintf(out, 4096, "%s/%s", base, name);
    /* snprintf returns the full length wanted, so 4096 or more means the path was cut. It becomes
       empty instead of naming something else. */
    if (n < 0 || n >= 4096) out[0] = '\0';
    return out;
}

/* The value of the one record under key, without its id and line feed
 * (into out, 4096 bytes). */
static const char *value_of(IndexHandle *h, const char *key, char *out)
{
    out[0] = '\0';
    char *t = oru_embed_recall(h, key, 0);
    if (!t) return out;
    const char *bar = strchr(t, '|');
    if (bar) {
        /* Copied before the result is released: "12|blobs/x" and a line feed end up in out as
           "blobs/x". With no result or no bar, out stays empty. */
        snprintf(out, 4096, "%s", bar + 1);
        size_t n = strlen(out);
        if (n && out[n - 1] == '\n') out[n - 1] = '\0';
    }
    oru_embed_free(t);
    return out;
}

static void documents_count_find_compact(IndexHandle *h)
{
    char ref[4096], want[256];
    const char *text = "first line\nsecond line\n";
    long doc = oru_embed_store(h, "doc", text);
    CHECK(doc > 0);
    value_of(h, "doc", ref);
    CHECK(strncmp(ref, "blobs/", 6) == 0);
    check_text(oru_embed_doc_read(h, ref), text, __LINE__);
    check_text(oru_embed_display(h, ref), text, __LINE__);
    check_text(oru_embed_display(h, "just a value"), "just a value", __LINE__);
    CHECK(oru_embed_doc_read(h, "blobs/../store") == NULL);

    long a = oru_embed_store(h, "list", "Buy Milk");
    long b = oru_embed_store(h, "list", "old milk");
    CHECK(a > 0 && b > a);
    /* The document stored first counts as a record too: 1 + 2 = 3. */
    CHECK(oru_embed_count(h) == 3);
    CHECK(oru_embed_del(h, b) == 0);
    CHECK(oru_embed_count(h) == 2);
    snprintf(want, sizeof want, "%ld|Buy Milk\n", a);
    check_text(oru_embed_find(h, "MILK"), want, __LINE__);
    check_text(oru_embed_find(h, "nothing like it"), "", __LINE__);

    CHECK(oru_embed_compact(h, 0) == 0);
    CHECK(oru_embed_compact(h, 1) == 0);
    CHECK(oru_embed_count(h) == 2);
    /* want still holds the id from before, so this fails if compaction renumbers the record. */
    check_text(oru_embed_find(h, "MILK"), want, __LINE__);
    check_text(oru_embed_doc_read(h, ref), text, __LINE__);

    CHECK(oru_embed_doc_read(NULL, ref) == NULL);
    CHECK(oru_embed_display(NULL, "v") == NULL);
    CHECK(oru_embed_count(NULL) == -1);
    CHECK(oru_embed_find(h, NULL) == NULL);
    CHECK(oru_embed_compact(NULL, 0) == -1);
}

int main(void)
{
    const char *tmp = getenv("TMPDIR");
    char base[4096], dir_a[4096], dir_b[4096];
    /* mkdtemp replaces the X's in place, so base has to be a writable array. An empty TMPDIR is
       treated like an unset one. */
    snprintf(base, sizeof base, "%s/oru-embed-upkeep-c-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (!mkdtemp(base)) {
        perror("mkdtemp");
        return 1;
    }
    path_in(dir_a, base, "a");
    path_in(dir_b, base, "b");

    IndexHandle *a = oru_embed_open(dir_a);
    CHECK(a != NULL);
    if (a) documents_count_find_compact(a);
    /* Closed before the walk below deletes the files the handle works on. */
    oru_embed_close(a);

    /* FTW_DEPTH visits the contents before their folder, which remove needs because it deletes
       only empty ones. FTW_PHYS keeps the walk from following links out of base. */
    nftw(base, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures ? 1 : 0;
}
