// Secret values: the inline text form, encrypted document files, and revealing to the terminal.
#include "crypto/secret.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/b64.h"
#include "store/docref.h"
#include "base/format.h"
#include "crypto/oru_crypto.h"
#include "platform/platform.h"
#include "platform/platform_secure.h"

namespace {

namespace F = oru_fmt;

// Working buffers: the decoded envelope of secret_decrypt and the plaintext of secret_reveal.
// Both are wiped after each use.
unsigned char g_envelope[F::SECRET_WORK_BUF];
// secret_open uses this buffer too, and there is no lock, so calls that decrypt inline values must
// not overlap. Each user copies or writes out the plaintext and then wipes it before returning.
unsigned char g_plain[F::SECRET_WORK_BUF];

// The terminal the user sits at: the file named by ORU_TTY, else "/dev/tty".
const char *terminal_path() {
  // secret_reveal and secret_reveal_context both take the path from here, so the check and the
  // output concern the same terminal.
  const char *p = plat_getenv(F::TTY_ENV);
  return p ? p : F::TTY_DEFAULT;
}

// Reads a whole document file through the blob opener into a new buffer. nullptr when it is
// missing, not a regular file, or not read whole.
unsigned char *read_blob(const char *path, size_t *len) {
  FILE *f = oru_blob_fopen(path, 0);
  if (!f) return nullptr;
  long long size = plat_fsize(f);
  unsigned char *buf = nullptr;
  // A negative size means failure, and staying below SIZE_MAX leaves room for the one byte added
  // next.
  if (size >= 0 && static_cast<unsigned long long>(size) < SIZE_MAX) {
    size_t n = static_cast<size_t>(size);
    // The extra byte keeps the request above zero for an empty file. It is not set, so the content
    // is not NUL-terminated.
    buf = static_cast<unsigned char *>(malloc(n + 1));
    // A short read counts as failure, and whatever did arrive is wiped before the buffer goes.
    if (buf && fread(buf, 1, n, f) != n) {
      secret_wipe(buf, n + 1);
      free(buf);
      buf = nullptr;
    }
    if (buf) *len = n;
  }
  (void)plat_fclose(f);
  return buf;
}

int say(int fd, const char *text) {
  return plat_write_fd(fd, text, strlen(text));
}

}  // namespace

// Tests the prefix only; the text after it may still fail to decode or decrypt.
int secret_is_marked(const char *value) {
  return value && strncmp(value, F::SECRET_MARK, F::SECRET_MARK_LEN) == 0 ? 1 : 0;
}

// The result points into value and lives only as long as it does. A path that oru_blob_rel_ok
// rejects gives nullptr just as an inline value does, and secret_reveal and secret_open then take
// the inline route.
const char *secret_blob_relpath(const char *value) {
  if (!value || strncmp(value, F::SECRET_DOC_MARK, F::SECRET_DOC_MARK_LEN) != 0) return nullptr;
  const char *rel = value + F::SECRET_DOC_MARK_LEN;
  return oru_blob_rel_ok(rel) ? rel : nullptr;
}

int secret_encrypt(const void *pt, size_t len, const char *pass, size_t pass_len, char *out,
                   size_t out_size) {
  // Requiring more than the mark's length keeps the size passed to b64_encode above zero.
  if (!out || out_size <= F::SECRET_MARK_LEN || !pass) return -1;
  if (!pt && len > 0) return -1;
  unsigned char *env = nullptr;
  size_t env_len = 0;
  // oruc_encrypt refuses a null plaintext even at length 0, so an empty value is passed as "".
  if (oruc_encrypt(pt ? pt : "", len, pass, pass_len, nullptr, 0, oruc_default_kdf(), &env,
                   &env_len) != 0) {
    return -1;
  }
  memcpy(out, F::SECRET_MARK, F::SECRET_MARK_LEN);
  // The mark is already in out at this point, so after a failure the content of out means nothing
  // and only the return value counts.
  int n = b64_encode(env, env_len, out + F::SECRET_MARK_LEN, out_size - F::SECRET_MARK_LEN);
  oruc_wipe(env, env_len);
  free(env);
  if (n < 0) return -1;
  return static_cast<int>(F::SECRET_MARK_LEN) + n;
}

int secret_decrypt(const char *text, const char *pass, size_t pass_len, void *out,
                   size_t out_size) {
  if (!secret_is_marked(text) || !pass) return -1;
  const char *b64 = text + F::SECRET_MARK_LEN;
  int n = b64_decode(b64, strlen(b64), g_envelope, sizeof g_envelope);
  if (n < 0) {
    secret_wipe(g_envelope, sizeof g_envelope);  // a failed decode may have written a part
    return -1;
  }
  unsigned char *pt = nullptr;
  size_t pt_len = 0;
  int result = -1;
  if (oruc_decrypt(g_envelope, static_cast<size_t>(n), pass, pass_len, nullptr, 0, &pt, &pt_len) ==
      0) {
    // A plaintext too large for out is refused whole, not cut. An empty one succeeds even with a
    // null out and returns 0, so callers must test for a negative result, not for zero.
    if (pt_len <= out_size && (out || pt_len == 0)) {
      if (pt_len) memcpy(out, pt, pt_len);
      result = static_cast<int>(pt_len);
    }
    oruc_wipe(pt, pt_len ? pt_len : 1);
    free(pt);
  }
  // Only the n decoded bytes were filled in, so only they need clearing.
  secret_wipe(g_envelope, static_cast<size_t>(n));
  return result;
}

int secret_encrypt_to_file(const void *pt, size_t len, const char *pass, size_t pass_len,
                           const char *path) {
  if (!path || !pass || (!pt && len > 0)) return -1;
  unsigned char *env = nullptr;
  size_t env_len = 0;
  if (oruc_encrypt(pt ? pt : "", len, pass, pass_len, nullptr, 0, oruc_default_kdf(), &env,
                   &env_len) != 0) {
    return -1;
  }
  // "x": the file must be new, so nothing already at the path (a link above all) is written.
  int rc = -1;
  if (FILE *f = plat_fopen(path, "wbx")) {
    bool ok = plat_fwrite(env, env_len, f) == env_len;
    // Forced with its name before the record that names it is stored.
    if (ok && plat_fsync_file(f) != 0) ok = false;
    // Buffered data can fail to reach the file as late as the close, so its result counts too. The
    // close runs even after an earlier failure.
    if (plat_fclose(f) != 0) ok = false;
    // A new file's name is kept in its folder; without this step a crash could lose the name
    // although the content was on disk.
    if (ok && plat_fsync_parent(path) != 0) ok = false;
    if (ok) rc = 0;
  }
  oruc_wipe(env, env_len);
  free(env);
  return rc;
}

void secret_shred_blob(const char *dir, const char *value) {
  const char *rel = secret_blob_relpath(value);
  if (!rel || !dir) return;
  char path[F::PATH_BUF];
  int n = snprintf(path, sizeof path, F::SECRET_PATH, dir, rel);
  // A cut-off path could name a different file, so nothing is touched.
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return;
  // When the file cannot be opened, the overwriting is skipped but the removal below is still
  // tried.
  if (FILE *f = oru_blob_fopen(path, 1)) {
    long long size = plat_fsize(f);
    if (size > 0 && plat_fseek(f, 0, SEEK_SET) == 0) {
      static const unsigned char zeros[F::SECRET_SHRED_CHUNK] = {};
      long long left = size;
      while (left > 0) {
        // The last piece is only as long as what is left, so the file does not grow: a size of two
        // and a half chunks is written as two full pieces and a half.
        size_t chunk =
            left < static_cast<long long>(sizeof zeros) ? static_cast<size_t>(left) : sizeof zeros;
        // A failed write ends the overwriting but not the function; the file is still synced,
        // closed and removed.
        if (plat_fwrite(zeros, chunk, f) != chunk) break;
        left -= static_cast<long long>(chunk);
      }
      // To the disk before the name goes: the pages of an unlinked file may never be written.
      (void)plat_fsync_file(f);
    }
    (void)plat_fclose(f);
  }
  (void)plat_remove(path);
}

int reveal_write(int fd, long id, const void *pt, long len) {
  // A negative len is how secret_decrypt's failure arrives here. The result is then that of
  // writing the message, so 0 does not prove that a value was shown.
  if (len < 0) return say(fd, F::MSG_REVEAL_CANNOT_DECRYPT);
  int rc = 0;
  char head[F::REVEAL_HEAD_BUF];
  int n = snprintf(head, sizeof head, F::REVEAL_LINE_HEAD, id);
  // A failed write is remembered in rc, and the later parts are still tried so that the line gets
  // its end.
  if (n > 0 && plat_write_fd(fd, head, static_cast<size_t>(n)) != 0) rc = -1;
  if (len > 0 && plat_write_fd(fd, pt, static_cast<size_t>(len)) != 0) rc = -1;
  if (say(fd, "\n") != 0) rc = -1;
  return rc;
}

int secret_reveal(long id, const char *value, const char *dir) {
  const char *rel = secret_blob_relpath(value);
  char pass[F::PASSPHRASE_BUF];
  if (oruc_prompt_passphrase(F::PROMPT_PASSPHRASE, 0, pass, sizeof pass) != 0) {
    secret_wipe(pass, sizeof pass);
    return -1;
  }
  size_t pass_len = strlen(pass);
  // Only a terminal receives a plaintext; a plain file named by ORU_TTY does not.
  int fd = plat_open_write(terminal_path());
  if (fd >= 0 && !plat_isatty(fd)) {
    (void)plat_close(fd);
    // From here on a file that is not a terminal is handled like a failed open: the passphrase is
    // wiped and nothing is written.
    fd = -1;
  }
  if (fd < 0) {
    secret_wipe(pass, sizeof pass);
    return -1;
  }
  int rc = -1;
  if (rel) {
    char path[F::PATH_BUF];
    int n = snprintf(path, sizeof path, F::SECRET_PATH, dir ? dir : ".", rel);
    size_t img_len = 0;
    unsigned char *img = nullptr;
    // A path that did not fit leaves img null and is reported as a missing file.
    if (n >= 0 && static_cast<size_t>(n) < sizeof path) img = read_blob(path, &img_len);
    if (!img) {
      (void)say(fd, F::MSG_REVEAL_BLOB_MISSING);
    } else {
      unsigned char *pt = nullptr;
      size_t pt_len = 0;
      if (oruc_decrypt(img, img_len, pass, pass_len, nullptr, 0, &pt, &pt_len) != 0) {
        (void)say(fd, F::MSG_REVEAL_CANNOT_DECRYPT);
      } else {
        // reveal_write takes a long in which negative means failure, so a length beyond LONG_MAX
        // must not reach the cast.
        if (pt_len <= static_cast<size_t>(LONG_MAX) &&
            reveal_write(fd, id, pt, static_cast<long>(pt_len)) == 0) {
          rc = 0;
        }
        oruc_wipe(pt, pt_len ? pt_len : 1);
        free(pt);
      }
      // The one extra byte matches the allocation in read_blob.
      oruc_wipe(img, img_len + 1);
      free(img);
    }
  } else {
    int n = secret_decrypt(value, pass, pass_len, g_plain, sizeof g_plain);
    // A failed decryption still goes to reveal_write so that the user sees the message; the test
    // of n then keeps the result at -1.
    if (reveal_write(fd, id, g_plain, n) == 0 && n >= 0) rc = 0;
    secret_wipe(g_plain, n > 0 ? static_cast<size_t>(n) : 0);
  }
  // Both branches meet here, so a return added above must also wipe the passphrase and close fd.
  secret_wipe(pass, sizeof pass);
  (void)plat_close(fd);
  return rc;
}

int secret_open(const char *dir, const char *value, const char *pass, size_t pass_len,
                unsigned char **out, size_t *out_len) {
  if (!value || !pass || !out || !out_len || !secret_is_marked(value)) return -1;
  if (const char *rel = secret_blob_relpath(value)) {
    char path[F::PATH_BUF];
    int n = snprintf(path, sizeof path, F::SECRET_PATH, dir ? dir : ".", rel);
    size_t img_len = 0;
    unsigned char *img = nullptr;
    if (n >= 0 && static_cast<size_t>(n) < sizeof path) img = read_blob(path, &img_len);
    // A missing file has its own code, so callers can tell it from a wrong passphrase, which gives
    // -1.
    if (!img) return SECRET_NO_FILE;
    // oruc_decrypt sets out and out_len only on success, so they can be passed straight through.
    int rc = oruc_decrypt(img, img_len, pass, pass_len, nullptr, 0, out, out_len) == 0 ? 0 : -1;
    oruc_wipe(img, img_len + 1);
    free(img);
    return rc;
  }
  int n = secret_decrypt(value, pass, pass_len, g_plain, sizeof g_plain);
  if (n < 0) return -1;
  // The caller gets a copy of its own because g_plain is shared and about to be wiped. At least
  // one byte is requested, so null can only mean lack of memory.
  auto *pt = static_cast<unsigned char *>(malloc(n > 0 ? static_cast<size_t>(n) : 1));
  if (pt) memcpy(pt, g_plain, static_cast<size_t>(n));
  // Wiped before pt is tested, so a failed allocation does not leave the plaintext behind.
  secret_wipe(g_plain, static_cast<size_t>(n));
  if (!pt) return -1;
  *out = pt;
  *out_len = static_cast<size_t>(n);
  return 0;
}

int secret_reveal_context(void) {
  // Standard output must be a terminal as well as the file opened below; either one failing gives
  // 0.
  if (!plat_isatty(1)) return 0;
  PlatTerm t;
  if (plat_term_open(&t, terminal_path()) != 0) return 0;
  // Asked while t is still open, because its descriptor is of no use after the close.
  int ok = plat_isatty(t.fd);
  plat_term_close(&t);
  return ok;
}

int secret_prompt(const char *prompt, int new_pass, char *buf, size_t size) {
  return oruc_prompt_passphrase(prompt, new_pass, buf, size);
}

void secret_wipe(void *p, size_t len) {
  if (!p) return;
  // Writing through a volatile pointer keeps the compiler from dropping the stores when the buffer
  // is not read again.
  volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
  for (size_t i = 0; i < len; i++) v[i] = 0;
}
