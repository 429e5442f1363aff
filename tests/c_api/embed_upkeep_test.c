/* An embedder written in C, linked against the shared library, driving the
 * second half of the interface: documents, count, search, compaction, a
 * bundle carried as a file between two indexes, a folder sync of two
 * indexes, and a serve/pull between two processes over 127.0.0.1. */
#define _XOPEN_SOURCE 700

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "c_check.h"
#include "oru_embed.h"

/* base + "/" + name into out (4096 bytes). */
static const char *path_in(char *out, const char *base, const char *name) {
  int n = snprintf(out, 4096, "%s/%s", base, name);
  if (n < 0 || n >= 4096) out[0] = '\0';
  return out;
}

/* A port on 127.0.0.1 that nothing listens on right now. */
static int free_port(void) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(s, (struct sockaddr *)&a, sizeof a) == 0 &&
      getsockname(s, (struct sockaddr *)&a, &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

/* 1 when the result text of a query holds the line "<id>|" + value. */
static int has_value(char *text, const char *value) {
  int found = 0;
  if (text) {
    for (const char *line = text; *line && !found;) {
      const char *end = strchr(line, '\n');
      const char *bar = strchr(line, '|');
      size_t n = end ? (size_t)(end - line) : strlen(line);
      if (bar && bar < line + n && strlen(value) == (size_t)(line + n - bar - 1) &&
          strncmp(bar + 1, value, strlen(value)) == 0)
        found = 1;
      line += n + (end ? 1 : 0);
    }
  }
  oru_embed_free(text);
  return found;
}

static int write_bytes(const char *path, const char *bytes, size_t n) {
  FILE *f = fopen(path, "wb");
  if (!f) return -1;
  size_t w = fwrite(bytes, 1, n, f);
  return fclose(f) == 0 && w == n ? 0 : -1;
}

/* The value of the one record under key, without its id and line feed
 * (into out, 4096 bytes). */
static const char *value_of(IndexHandle *h, const char *key, char *out) {
  out[0] = '\0';
  char *t = oru_embed_recall(h, key, 0);
  if (!t) return out;
  const char *bar = strchr(t, '|');
  if (bar) {
    snprintf(out, 4096, "%s", bar + 1);
    size_t n = strlen(out);
    if (n && out[n - 1] == '\n') out[n - 1] = '\0';
  }
  oru_embed_free(t);
  return out;
}

static void documents_count_find_compact(IndexHandle *h) {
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
  CHECK(oru_embed_count(h) == 3);
  CHECK(oru_embed_del(h, b) == 0);
  CHECK(oru_embed_count(h) == 2);
  snprintf(want, sizeof want, "%ld|Buy Milk\n", a);
  check_text(oru_embed_find(h, "MILK"), want, __LINE__);
  check_text(oru_embed_find(h, "nothing like it"), "", __LINE__);

  CHECK(oru_embed_compact(h, 0) == 0);
  CHECK(oru_embed_compact(h, 1) == 0);
  CHECK(oru_embed_count(h) == 2);
  check_text(oru_embed_find(h, "MILK"), want, __LINE__);
  check_text(oru_embed_doc_read(h, ref), text, __LINE__);

  CHECK(oru_embed_doc_read(NULL, ref) == NULL);
  CHECK(oru_embed_display(NULL, "v") == NULL);
  CHECK(oru_embed_count(NULL) == -1);
  CHECK(oru_embed_find(h, NULL) == NULL);
  CHECK(oru_embed_compact(NULL, 0) == -1);
}

/* A plain bundle written by one index and read by another carries records,
 * deletes and documents; what is not a bundle is refused. */
static void bundle_round_trip(IndexHandle *a, IndexHandle *b, const char *base) {
  char path[4096], junk[4096], ref[4096];
  /* b holds a record that a deletes: the delete must travel with the bundle */
  CHECK(oru_embed_store(b, "list", "stale milk") > 0);
  long gone = oru_embed_store(a, "list", "stale milk");
  CHECK(gone > 0);
  CHECK(oru_embed_del(a, gone) == 0);
  path_in(path, base, "a.bundle");
  CHECK(oru_embed_export_bundle(a, path) == 0);
  CHECK(oru_embed_import_bundle(b, path) == 0);
  CHECK(has_value(oru_embed_find(b, "milk"), "Buy Milk"));
  CHECK(!has_value(oru_embed_find(b, "milk"), "stale milk"));
  CHECK(oru_embed_count(b) == oru_embed_count(a));
  value_of(b, "doc", ref);
  check_text(oru_embed_doc_read(b, ref), "first line\nsecond line\n", __LINE__);

  path_in(junk, base, "empty.bundle");
  CHECK(write_bytes(junk, "", 0) == 0);
  CHECK(oru_embed_import_bundle(b, junk) == -1);
  path_in(junk, base, "newer.bundle");
  CHECK(write_bytes(junk, "\x02later", 6) == 0);
  CHECK(oru_embed_import_bundle(b, junk) == -2);
  path_in(junk, base, "missing.bundle");
  CHECK(oru_embed_import_bundle(b, junk) == -1);
  CHECK(oru_embed_export_bundle(NULL, path) == -1);
  CHECK(oru_embed_import_bundle(b, NULL) == -1);
}

/* Two indexes that pass through one folder end up with each other's records. */
static void folder_sync(IndexHandle *a, IndexHandle *b, const char *base) {
  char folder[4096];
  path_in(folder, base, "shared-folder");
  CHECK(mkdir(folder, 0700) == 0);
  CHECK(oru_embed_store(a, "folder", "written on a") > 0);
  CHECK(oru_embed_store(b, "folder", "written on b") > 0);
  CHECK(oru_embed_sync_folder(a, folder) == 0);
  CHECK(oru_embed_sync_folder(b, folder) == 0);
  CHECK(oru_embed_sync_folder_force(a, folder, 1) == 0);
  CHECK(has_value(oru_embed_recall(a, "folder", 0), "written on b"));
  CHECK(has_value(oru_embed_recall(b, "folder", 0), "written on a"));
  CHECK(oru_embed_count(a) == oru_embed_count(b));

  path_in(folder, base, "no-such-folder");
  CHECK(oru_embed_sync_folder(a, folder) == -2);
  CHECK(oru_embed_sync_folder(a, NULL) == -1);
}

/* A child process serves one index on 127.0.0.1; this process pulls into
 * another and sends its own records back. */
static void serve_and_pull(IndexHandle *a, const char *dir_c) {
  static const char token[] = "0123456789abcdef0123456789abcdef";
  char url[64];
  int port = free_port();
  CHECK(port > 0);
  if (port <= 0) return;

  IndexHandle *c = oru_embed_open(dir_c);
  CHECK(c != NULL);
  if (!c) return;
  CHECK(oru_embed_store(c, "net", "from the server") > 0);
  oru_embed_close(c);
  CHECK(oru_embed_store(a, "net", "from the puller") > 0);

  fflush(NULL);
  pid_t pid = fork();
  CHECK(pid >= 0);
  if (pid < 0) return;
  if (pid == 0) {
    IndexHandle *served = oru_embed_open(dir_c);
    int r = served ? oru_embed_sync_serve(served, port, token) : -100;
    oru_embed_close(served);
    _exit(r + 10);
  }
  snprintf(url, sizeof url, "127.0.0.1:%d", port);
  int pulled = oru_embed_sync_pull(a, url, token);
  CHECK(pulled == 0);
  /* A server that never met its peer would wait out its whole time limit. */
  if (pulled < 0) kill(pid, SIGTERM);
  int status = 0;
  CHECK(waitpid(pid, &status, 0) == pid);
  CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 10);

  CHECK(has_value(oru_embed_recall(a, "net", 0), "from the server"));
  c = oru_embed_open(dir_c);
  CHECK(c != NULL);
  if (c) {
    CHECK(has_value(oru_embed_recall(c, "net", 0), "from the puller"));
    CHECK(has_value(oru_embed_recall(c, "net", 0), "from the server"));
    oru_embed_close(c);
  }

  CHECK(oru_embed_pull(a, "http://", token) == -1);
  CHECK(oru_embed_serve(a, port, NULL) == -1);
}

struct ServeRun {
  IndexHandle *h;
  int port;
  int result;
};

static void *serve_thread(void *arg) {
  struct ServeRun *run = arg;
  run->result = oru_embed_sync_serve(run->h, run->port, "00112233445566778899aabbccddeeff");
  return NULL;
}

/* What a desktop front end needs to offer a serve: a fresh token, the address to show, and a
 * way to stop a serve that nobody answers. */
static void token_address_and_cancel(IndexHandle *a) {
  char t1[33], t2[40], small[32];
  CHECK(oru_embed_new_token(t1, sizeof t1) == 0);
  CHECK(oru_embed_new_token(t2, sizeof t2) == 0);
  CHECK(strlen(t1) == 32 && strspn(t1, "0123456789abcdef") == 32);
  CHECK(strcmp(t1, t2) != 0);
  CHECK(oru_embed_new_token(small, sizeof small) == -1);
  CHECK(oru_embed_new_token(NULL, 64) == -1);
  char addr[64];
  int got = oru_embed_lan_address(addr, sizeof addr);
  CHECK(got == 0 || got == -1);
  if (got == 0) CHECK(addr[0] != '\0');
  CHECK(oru_embed_lan_address(NULL, 64) == -1);

  struct ServeRun run = {a, free_port(), 99};
  CHECK(run.port > 0);
  pthread_t th;
  CHECK(pthread_create(&th, NULL, serve_thread, &run) == 0);
  struct timespec pause = {0, 300 * 1000 * 1000};
  nanosleep(&pause, NULL);
  struct timespec t0, t1c;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  oru_embed_serve_cancel();
  pthread_join(th, NULL);
  clock_gettime(CLOCK_MONOTONIC, &t1c);
  CHECK(run.result == ORU_EMBED_NET_FAIL);
  /* Stopped at once, not at the end of its 300 seconds. */
  CHECK(t1c.tv_sec - t0.tv_sec < 30);
}

/* A cancel that comes while a serve is only starting stops it at once, in both forms, with the
 * code of a serve that met no peer (not that of a missing argument); and the request goes with
 * that serve: the next one, in a child process made afterwards, waits for its peer and
 * exchanges. */
static void cancel_before_a_serve_starts(IndexHandle *a, const char *dir_c) {
  static const char token[] = "fedcba9876543210fedcba9876543210";
  int (*const serves[])(IndexHandle *, int, const char *) = {oru_embed_serve, oru_embed_sync_serve};
  for (size_t i = 0; i < sizeof serves / sizeof serves[0]; i++) {
    int port = free_port();
    CHECK(port > 0);
    oru_embed_serve_cancel();
    int r = serves[i](a, port, token);
    CHECK(r == ORU_EMBED_NET_FAIL);
    CHECK(r != ORU_EMBED_FAIL);
  }

  int port = free_port();
  CHECK(port > 0);
  if (port <= 0) return;
  fflush(NULL);
  pid_t pid = fork();
  CHECK(pid >= 0);
  if (pid < 0) return;
  if (pid == 0) {
    IndexHandle *served = oru_embed_open(dir_c);
    int r = served ? oru_embed_serve(served, port, token) : -100;
    oru_embed_close(served);
    _exit(r + 10);
  }
  char url[64];
  snprintf(url, sizeof url, "127.0.0.1:%d", port);
  int pulled = oru_embed_pull(a, url, token);
  CHECK(pulled == 0);
  if (pulled < 0) kill(pid, SIGTERM);
  int status = 0;
  CHECK(waitpid(pid, &status, 0) == pid);
  CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 10);
}

int main(void) {
  const char *tmp = getenv("TMPDIR");
  char base[4096], dir_a[4096], dir_b[4096], dir_c[4096];
  snprintf(base, sizeof base, "%s/oru-embed-upkeep-c-XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (!mkdtemp(base)) {
    perror("mkdtemp");
    return 1;
  }
  path_in(dir_a, base, "a");
  path_in(dir_b, base, "b");
  path_in(dir_c, base, "c");

  IndexHandle *a = oru_embed_open(dir_a);
  IndexHandle *b = oru_embed_open(dir_b);
  CHECK(a != NULL && b != NULL);
  if (a && b) {
    documents_count_find_compact(a);
    bundle_round_trip(a, b, base);
    folder_sync(a, b, base);
    serve_and_pull(a, dir_c);
    token_address_and_cancel(a);
    cancel_before_a_serve_starts(a, dir_c);
  }
  oru_embed_close(b);
  oru_embed_close(a);

  remove_tree(base);
  return check_summary();
}
