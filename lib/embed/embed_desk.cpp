// Embedding interface, what a desktop front end needs beside the records: the engine's
// messages handed to the caller instead of standard error, and documents measured and saved
// to a file of the user's choice (an encrypted one decrypted with its passphrase).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform_secure.h"
#include "base/format.h"
#include "crypto/oru_crypto.h"
#include "crypto/secret.h"
#include "oru_embed.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "store/docref.h"
#include "store/store.h"

using namespace oru_fmt;

namespace {

oru_embed_message_fn g_message_fn;
void *g_message_user;

void to_caller(const char *text, size_t len, void *) {
  if (g_message_fn) g_message_fn(text, len, g_message_user);
}

// The document file a value names: "blobs/NAME" or "oruc:@blobs/NAME". Sets *encrypted.
bool doc_path(IndexHandle *h, const char *value, char *path, size_t size, bool *encrypted) {
  const char *rel = secret_blob_relpath(value);
  *encrypted = rel != nullptr;
  if (!rel) {
    if (strncmp(value, BLOB_REF_PREFIX, strlen(BLOB_REF_PREFIX)) != 0 || !oru_blob_rel_ok(value))
      return false;
    rel = value;
  }
  int n = snprintf(path, size, SECRET_PATH, h->path, rel);
  return n >= 0 && static_cast<size_t>(n) < size;
}

// Reads a whole document file through the blob opener. nullptr when it cannot be read whole.
unsigned char *read_whole(const char *path, size_t *len) {
  FILE *f = oru_blob_fopen(path, 0);
  if (!f) return nullptr;
  long long size = plat_fsize(f);
  unsigned char *buf = nullptr;
  if (size >= 0 && static_cast<unsigned long long>(size) < SIZE_MAX / 2) {
    size_t n = static_cast<size_t>(size);
    buf = static_cast<unsigned char *>(malloc(n + 1));
    if (buf && fread(buf, 1, n, f) != n) {
      oruc_wipe(buf, n + 1);
      free(buf);
      buf = nullptr;
    }
    if (buf) *len = n;
  }
  (void)plat_fclose(f);
  return buf;
}

int write_whole(const char *path, const void *data, size_t len) {
  FILE *f = plat_fopen(path, "wb");
  if (!f) return -1;
  bool ok = len == 0 || fwrite(data, 1, len, f) == len;
  if (plat_fclose(f) != 0) ok = false;
  return ok ? 0 : -1;
}

}  // namespace

extern "C" {

void oru_embed_set_message_sink(oru_embed_message_fn fn, void *user) {
  g_message_fn = fn;
  g_message_user = fn ? user : nullptr;
  log_set_sink(fn ? to_caller : nullptr, nullptr);
}

long long oru_embed_doc_size(IndexHandle *h, const char *value) {
  if (!h || !value) return -1;
  char path[PATH_BUF];
  bool encrypted = false;
  if (!doc_path(h, value, path, sizeof path, &encrypted)) return -1;
  FILE *f = oru_blob_fopen(path, 0);
  if (!f) return -1;
  long long size = plat_fsize(f);
  (void)plat_fclose(f);
  return size;
}

int oru_embed_doc_save(IndexHandle *h, const char *value, const char *passphrase,
                       const char *path) {
  if (passphrase) (void)plat_secret_no_dumps();  // no core file with the plaintext
  if (!h || !value || !path) return -1;
  char src[PATH_BUF];
  bool encrypted = false;
  if (!doc_path(h, value, src, sizeof src, &encrypted)) return -1;
  if (encrypted && !passphrase) return -1;
  size_t len = 0;
  unsigned char *img = read_whole(src, &len);
  if (!img) return -1;
  int rc = -1;
  if (!encrypted) {
    rc = write_whole(path, img, len);
  } else {
    unsigned char *pt = nullptr;
    size_t pt_len = 0;
    if (oruc_decrypt(img, len, passphrase, strlen(passphrase), nullptr, 0, &pt, &pt_len) != 0) {
      rc = -2;
    } else {
      rc = write_whole(path, pt, pt_len);
      oruc_wipe(pt, pt_len ? pt_len : 1);
      free(pt);
    }
  }
  oruc_wipe(img, len + 1);
  free(img);
  return rc;
}

int oru_embed_doc_temp_dir(char *out, int size) {
  if (!out || size <= 0) return -1;
  out[0] = '\0';
  char path[PATH_BUF];
  if (plat_user_temp_dir(DESK_DOC_TEMP_DIR, path, sizeof path) != 0) {
    // Others share the folder for temporary files: never a name someone else took first.
    static char fresh[PATH_BUF];
    char prefix[64];
    snprintf(prefix, sizeof prefix, "%s-", DESK_DOC_TEMP_DIR);
    if (!fresh[0] && plat_private_temp_dir(prefix, fresh, sizeof fresh) != 0) fresh[0] = '\0';
    if (!fresh[0]) return -1;
    snprintf(path, sizeof path, "%s", fresh);
  }
  if (strlen(path) >= static_cast<size_t>(size)) return -1;
  memcpy(out, path, strlen(path) + 1);
  return 0;
}

}  // extern "C"
