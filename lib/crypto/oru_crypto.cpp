// The cryptographic layer on libsodium. Every byte matches the Argon2id / XChaCha20-Poly1305 /
// keyed BLAKE2b constructions that other builds use, so envelopes and boxes travel between them.
#include "crypto/oru_crypto.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/format.h"
#include "platform/platform.h"
#include "platform/platform_secure.h"

namespace {

namespace F = oru_fmt;

// sodium_init is idempotent and thread-safe; it only fails when the library cannot start at all.
bool sodium_ready() {
  // The static is initialised on the first call, once even when threads race here, and later calls
  // reuse the answer. sodium_init gives 0 the first time and 1 when it had already run, so both
  // count as ready.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Byte i takes bits 8*i and up, so the stored form does not depend on the machine's byte order:
// 0x0102 becomes 02 01 and six zero bytes.
void put_le64(unsigned char *p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Walks from the highest byte down, so p[0] ends up in the low 8 bits and the result undoes
// put_le64.
uint64_t get_le64(const unsigned char *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

// When an envelope is opened, the word comes from a header that has not been authenticated yet.
// These bounds cap the memory and time such a word can demand.
bool kdf_in_range(uint64_t kdf) {
  uint64_t blocks = kdf & 0xffffffffu, passes = kdf >> 32;
  return blocks >= F::KDF_BLOCKS_MIN && blocks <= F::KDF_BLOCKS_MAX &&
         passes >= F::KDF_PASSES_MIN && passes <= F::KDF_PASSES_MAX;
}

// The envelope with the given salt and nonce (random ones come from the caller).
int encrypt_with(const void *pt, size_t pt_len, const void *pass, size_t pass_len,
                 const void *extra, size_t extra_len, uint64_t kdf, const unsigned char *salt,
                 const unsigned char *nonce, unsigned char **out, size_t *out_len) {
  if (extra_len > 0) return ORUC_EARG;
  if (!kdf_in_range(kdf)) return ORUC_EMALFORMED;
  // Keeps the sum below from wrapping: a pt_len of SIZE_MAX - 72 plus the 73 bytes of overhead
  // would give 0.
  if (pt_len > SIZE_MAX - ORUC_ENVELOPE_OVERHEAD) return ORUC_ENOMEM;
  size_t n = pt_len + ORUC_ENVELOPE_OVERHEAD;
  // One buffer holds header, ciphertext and tag, so the finished header can serve in place as
  // associated data.
  auto *env = static_cast<unsigned char *>(malloc(n));
  if (!env) return ORUC_ENOMEM;
  // Offsets are magic 0, version 8, KDF word 9, salt 17 and nonce 33, ending at 57, which is
  // ORUC_HEADER_LEN. oruc_decrypt reads the same offsets, so both must change together.
  memcpy(env, F::ENVELOPE_MAGIC, 8);
  env[8] = F::ENVELOPE_VERSION;
  put_le64(env + 9, kdf);
  memcpy(env + 17, salt, ORUC_SALT_LEN);
  memcpy(env + 33, nonce, ORUC_NONCE_LEN);
  unsigned char key[ORUC_KEY_LEN];
  int rc = derive_key(key, pass, pass_len, extra, extra_len, env + 17, kdf);
  // The key needs no wipe on this path, because derive_key writes it only on success.
  if (rc != 0) {
    oruc_wipe(env, n);
    free(env);
    return rc;
  }
  // Gives the library a readable address when there is no plaintext.
  static const unsigned char empty = 0;
  unsigned char *ct = env + ORUC_HEADER_LEN;
  // The tag covers all 57 header bytes, so a later change to the version, KDF word, salt or nonce
  // makes opening fail. A 5-byte plaintext puts the ciphertext at 57..61 and the tag at 62..77,
  // for 78 bytes in all.
  crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
      ct, ct + pt_len, nullptr, pt_len ? static_cast<const unsigned char *>(pt) : &empty, pt_len,
      env, ORUC_HEADER_LEN, nullptr, env + 33, key);
  oruc_wipe(key, sizeof key);
  *out = env;
  *out_len = n;
  return ORUC_OK;
}

// The callers have checked the pointers and chosen the nonce; this step only lays out and encrypts
// the box.
int seal_with(const unsigned char *key, const unsigned char *nonce, const void *pt, size_t pt_len,
              unsigned char **out, size_t *out_len) {
  if (pt_len > SIZE_MAX - ORUC_BOX_OVERHEAD) return ORUC_ENOMEM;
  if (!sodium_ready()) return ORUC_ENOMEM;
  size_t n = pt_len + ORUC_BOX_OVERHEAD;
  auto *box = static_cast<unsigned char *>(malloc(n));
  if (!box) return ORUC_ENOMEM;
  box[0] = F::BOX_VERSION;
  // The nonce takes bytes 1..24, so the ciphertext starts at 25 and the tag follows it directly.
  memcpy(box + 1, nonce, ORUC_NONCE_LEN);
  static const unsigned char empty = 0;
  unsigned char *ct = box + 1 + ORUC_NONCE_LEN;
  // Only the version byte is associated data. An altered nonce still fails the tag check, since
  // the cipher and the tag are both computed from it.
  crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
      ct, ct + pt_len, nullptr, pt_len ? static_cast<const unsigned char *>(pt) : &empty, pt_len,
      box, 1, nullptr, box + 1, key);
  *out = box;
  *out_len = n;
  return ORUC_OK;
}

}  // namespace

uint64_t oruc_default_kdf(void) {
  return oruc_kdf_word(F::KDF_BLOCKS_DEFAULT, F::KDF_PASSES_DEFAULT);
}

int derive_key(unsigned char key[32], const void *pass, size_t pass_len, const void *extra,
               size_t extra_len, const unsigned char salt[16], uint64_t kdf) {
  // The range is tested before the arguments, so an envelope with a bad KDF word gives
  // ORUC_EMALFORMED even when an extra key is passed too.
  if (!kdf_in_range(kdf)) return ORUC_EMALFORMED;
  // The library has no input for Argon2's secret key; nobody passes one.
  if (extra_len > 0 || (!pass && pass_len > 0) || !key || !salt) return ORUC_EARG;
  (void)extra;
  if (!sodium_ready()) return ORUC_ENOMEM;
  unsigned long long passes = kdf >> 32;
  // The library wants bytes while the word counts blocks of 1 KiB: 65536 blocks become 67108864
  // bytes.
  size_t memlimit = static_cast<size_t>(kdf & 0xffffffffu) * 1024;
  // The result lands in a local buffer first, which is what keeps key untouched when the
  // derivation fails.
  unsigned char out[ORUC_KEY_LEN];
  // The work area is the library's own (mapped and unmapped per call); it cannot be wiped here.
  int rc = crypto_pwhash(out, sizeof out, pass_len ? static_cast<const char *>(pass) : "", pass_len,
                         salt, passes, memlimit, crypto_pwhash_ALG_ARGON2ID13);
  if (rc != 0) {
    oruc_wipe(out, sizeof out);
    return ORUC_ENOMEM;
  }
  memcpy(key, out, sizeof out);
  oruc_wipe(out, sizeof out);
  return ORUC_OK;
}

int oruc_encrypt(const void *pt, size_t pt_len, const void *pass, size_t pass_len,
                 const void *extra, size_t extra_len, uint64_t kdf, unsigned char **out,
                 size_t *out_len) {
  if (!pt || !pass || !out || !out_len) return ORUC_EARG;
  if (extra_len > 0) return ORUC_EARG;
  // One draw fills both values: the salt is bytes 0..15 and the nonce bytes 16..39.
  unsigned char sn[ORUC_SALT_LEN + ORUC_NONCE_LEN];
  if (oruc_random(sn, sizeof sn) != 0) {
    oruc_wipe(sn, sizeof sn);
    return ORUC_ERANDOM;
  }
  int rc = encrypt_with(pt, pt_len, pass, pass_len, extra, extra_len, kdf, sn, sn + ORUC_SALT_LEN,
                        out, out_len);
  oruc_wipe(sn, sizeof sn);
  return rc;
}

int oruc_encrypt_fixed(const void *pt, size_t pt_len, const void *pass, size_t pass_len,
                       uint64_t kdf, const unsigned char salt[16], const unsigned char nonce[24],
                       unsigned char **out, size_t *out_len) {
  // The salt and nonce are checked here because encrypt_with copies them without a test.
  if (!pt || !pass || !out || !out_len || !salt || !nonce) return ORUC_EARG;
  return encrypt_with(pt, pt_len, pass, pass_len, nullptr, 0, kdf, salt, nonce, out, out_len);
}

int oruc_decrypt(const void *env, size_t env_len, const void *pass, size_t pass_len,
                 const void *extra, size_t extra_len, unsigned char **out, size_t *out_len) {
  if (!env || !pass || !out || !out_len) return ORUC_EARG;
  const auto *e = static_cast<const unsigned char *>(env);
  // The length test must come first: it covers the header reads here and keeps the subtraction for
  // n from wrapping. Exactly 73 bytes is a valid envelope of an empty plaintext.
  if (env_len < ORUC_ENVELOPE_OVERHEAD || memcmp(e, F::ENVELOPE_MAGIC, 8) != 0 ||
      e[8] != F::ENVELOPE_VERSION) {
    return ORUC_EMALFORMED;
  }
  unsigned char key[ORUC_KEY_LEN];
  // A wrong passphrase is not noticed here; it yields a different key, and the tag check below
  // then fails.
  int rc = derive_key(key, pass, pass_len, extra, extra_len, e + 17, get_le64(e + 9));
  if (rc != 0) return rc;
  size_t n = env_len - ORUC_ENVELOPE_OVERHEAD;
  // malloc(0) may return null, which would look like lack of memory. One byte gives the caller a
  // real pointer to free even for an empty plaintext.
  auto *pt = static_cast<unsigned char *>(malloc(n ? n : 1));
  if (!pt) {
    oruc_wipe(key, sizeof key);
    return ORUC_ENOMEM;
  }
  static const unsigned char empty = 0;
  const unsigned char *ct = e + ORUC_HEADER_LEN;
  rc = crypto_aead_xchacha20poly1305_ietf_decrypt_detached(pt, nullptr, n ? ct : &empty, n, ct + n,
                                                           e, ORUC_HEADER_LEN, e + 33, key);
  oruc_wipe(key, sizeof key);
  // A wrong passphrase and altered data look the same at this point, so they share one code.
  if (rc != 0) {
    oruc_wipe(pt, n ? n : 1);
    free(pt);
    return ORUC_EAUTH;
  }
  *out = pt;
  *out_len = n;
  return ORUC_OK;
}

int oruc_random(void *buf, size_t len) {
  // Tested before the pointer, so a null buffer with length 0 succeeds.
  if (len == 0) return ORUC_OK;
  if (!buf) return ORUC_EARG;
  return plat_random(buf, len) == 0 ? ORUC_OK : ORUC_ERANDOM;
}

int oruc_verify(const unsigned char a[32], const unsigned char b[32]) {
  if (!a || !b) return 0;
  // crypto_verify_32 gives 0 for equal values, so its answer is turned round here. Its time does
  // not depend on where the bytes differ, unlike memcmp.
  return crypto_verify_32(a, b) == 0 ? 1 : 0;
}

int oruc_hash(const void *data, size_t n, unsigned char out[32]) {
  if ((!data && n > 0) || !out || !sodium_ready()) return -1;
  return crypto_generichash(out, 32, static_cast<const unsigned char *>(data), n, nullptr, 0) == 0
             ? 0
             : -1;
}

void oruc_subkey(const void *secret, size_t secret_len, const char *label, const void *ctx,
                 size_t ctx_len, unsigned char out[32]) {
  if (!out) return;
  // With the length forced to 0, the null pointer is not read further down.
  if (!secret) secret_len = 0;
  unsigned char msg[F::SUBKEY_MSG_MAX];
  // strnlen stops at the limit, so a longer label is cut and its remaining bytes have no effect on
  // the sub-key.
  size_t label_len = label ? strnlen(label, F::SUBKEY_LABEL_MAX) : 0;
  if (label_len) memcpy(msg, label, label_len);
  size_t n = label_len;
  if (ctx && ctx_len > 0) {
    // The context gets the room the label left. With a 128-byte message, a 20-byte label and a
    // 200-byte context, take is 108 and the last 92 context bytes are ignored.
    size_t take = ctx_len < F::SUBKEY_MSG_MAX - n ? ctx_len : F::SUBKEY_MSG_MAX - n;
    memcpy(msg + n, ctx, take);
    n += take;
  }
  unsigned char reduced[crypto_generichash_BYTES_MAX] = {};
  const unsigned char *k = static_cast<const unsigned char *>(secret);
  size_t klen = secret_len;
  bool ok = sodium_ready();
  // A 100-byte secret, for example, is replaced by its 64-byte hash, while one of 64 bytes or less
  // is used as it is. Changing this step would change each sub-key made from a long secret.
  if (ok && klen > crypto_generichash_KEYBYTES_MAX) {
    ok = crypto_generichash(reduced, sizeof reduced, k, klen, nullptr, 0) == 0;
    k = reduced;
    klen = sizeof reduced;
  }
  if (!ok || crypto_generichash(out, ORUC_KEY_LEN, msg, n, klen ? k : nullptr, klen) != 0) {
    oruc_wipe(out, ORUC_KEY_LEN);
  }
  // Both buffers may hold material derived from the caller's input, so they are cleared whether or
  // not the hash succeeded.
  oruc_wipe(reduced, sizeof reduced);
  oruc_wipe(msg, sizeof msg);
}

int oruc_seal_key(const unsigned char key[32], const void *pt, size_t pt_len, unsigned char **out,
                  size_t *out_len) {
  if (!key || !pt || !out || !out_len) return ORUC_EARG;
  // The nonce is stored in the box in the clear, so it is not wiped. It must be fresh for each
  // box, because repeating one under the same key breaks the encryption.
  unsigned char nonce[ORUC_NONCE_LEN];
  if (oruc_random(nonce, sizeof nonce) != 0) return ORUC_ERANDOM;
  return seal_with(key, nonce, pt, pt_len, out, out_len);
}

int oruc_seal_key_fixed(const unsigned char key[32], const unsigned char nonce[24], const void *pt,
                        size_t pt_len, unsigned char **out, size_t *out_len) {
  if (!key || !nonce || !pt || !out || !out_len) return ORUC_EARG;
  return seal_with(key, nonce, pt, pt_len, out, out_len);
}

int oruc_unseal_key(const unsigned char key[32], const void *box, size_t box_len,
                    unsigned char **out, size_t *out_len) {
  if (!key || !box || !out || !out_len) return ORUC_EARG;
  const auto *b = static_cast<const unsigned char *>(box);
  // The length is tested before b[0] is read and before the subtraction below; 41 bytes is a box
  // with an empty plaintext.
  if (box_len < ORUC_BOX_OVERHEAD || b[0] != F::BOX_VERSION) return ORUC_EMALFORMED;
  if (!sodium_ready()) return ORUC_ENOMEM;
  size_t n = box_len - ORUC_BOX_OVERHEAD;
  auto *pt = static_cast<unsigned char *>(malloc(n ? n : 1));
  if (!pt) return ORUC_ENOMEM;
  static const unsigned char empty = 0;
  const unsigned char *ct = b + 1 + ORUC_NONCE_LEN;
  // The associated data and offsets must match seal_with. In a 60-byte box n is 19, with the
  // ciphertext at 25..43 and the tag at 44..59.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(pt, nullptr, n ? ct : &empty, n, ct + n,
                                                          b, 1, b + 1, key) != 0) {
    oruc_wipe(pt, n ? n : 1);
    free(pt);
    return ORUC_EAUTH;
  }
  *out = pt;
  *out_len = n;
  return ORUC_OK;
}

int oruc_token(char *buf, size_t size) {
  if (!buf || size < F::TOKEN_SIZE_MIN || size > F::TOKEN_SIZE_MAX) return ORUC_EARG;
  static const char hex[] = "0123456789abcdef";
  // Two digits per byte plus the NUL: size 33 gives 16 bytes and 32 digits, and size 34 gives the
  // same with one byte of buf unused. Size 130 gives 64, which exactly fills raw, so a higher
  // limit needs a larger array.
  size_t m = (size - 1) / 2;
  unsigned char raw[64];
  if (oruc_random(raw, m) != 0) {
    oruc_wipe(raw, sizeof raw);
    return ORUC_ERANDOM;
  }
  for (size_t i = 0; i < m; i++) {
    // The high half goes first, so byte 0xa7 reads "a7".
    buf[2 * i] = hex[raw[i] >> 4];
    buf[2 * i + 1] = hex[raw[i] & 15];
  }
  buf[2 * m] = '\0';
  oruc_wipe(raw, sizeof raw);
  return ORUC_OK;
}

void oruc_wipe(void *p, size_t n) {
  if (p && n) sodium_memzero(p, n);
}

namespace {
// The function and its argument are process-wide and set without a lock, so install a source
// before other threads can prompt.
oruc_passphrase_source_fn g_source = nullptr;
void *g_source_user = nullptr;
}  // namespace

void oruc_set_passphrase_source(oruc_passphrase_source_fn fn, void *user) {
  g_source = fn;
  // Removing the source also drops its argument, so no pointer to the caller's data is kept.
  g_source_user = fn ? user : nullptr;
}

int oruc_prompt_passphrase(const char *prompt, int new_pass, char *buf, size_t size) {
  if (!buf || size == 0) return ORUC_ENOPASS;
  if (!prompt) prompt = "";
  // While a passphrase is held, a signal or a crash leaves no core file behind.
  (void)plat_secret_no_dumps();
  if (g_source) {
    // 0 ends the call with the passphrase in buf, a negative result wipes buf and fails, and a
    // positive one falls through to the terminal. The retries and the repeat prompt below apply to
    // the terminal only; a source is told of new_pass through its argument.
    int r = g_source(prompt, new_pass, buf, size, g_source_user);
    if (r <= 0) {
      if (r < 0) oruc_wipe(buf, size);
      return r < 0 ? ORUC_ENOPASS : ORUC_OK;
    }
  }
  PlatSecretTerm t;
  if (plat_secret_term_open(&t, plat_getenv(F::TTY_ENV)) != 0) {
    oruc_wipe(buf, size);
    return ORUC_ENOPASS;
  }
  int rc = ORUC_ENOPASS;
  // An empty passphrase seals nothing: a new one is asked for again, a few times.
  long got = -1;
  // Ends on a read error, on a non-empty line, or on the first line when an existing passphrase is
  // asked for. After the last empty attempt got is back at -1, so running out of tries counts as
  // failure.
  for (int tries = 0; tries < F::PASSPHRASE_TRIES; tries++) {
    got = plat_secret_term_read(&t, prompt, buf, size);
    if (got < 0 || !new_pass || buf[0] != '\0') break;
    (void)plat_secret_term_say(&t, F::MSG_PASSPHRASE_EMPTY);
    got = -1;
  }
  if (got >= 0) {
    // An existing passphrase is not repeated; whether it is right shows when something is opened
    // with it.
    if (!new_pass) {
      rc = ORUC_OK;
    } else if (char *again = static_cast<char *>(malloc(size))) {
      // The second prompt names the first: "repeat passphrase: ".
      size_t plen = strlen(F::PROMPT_REPEAT_PREFIX) + strlen(prompt) + 1;
      char *p2 = static_cast<char *>(malloc(plen));
      if (p2) {
        snprintf(p2, plen, "%s%s", F::PROMPT_REPEAT_PREFIX, prompt);
        // A failed second read, like a failed allocation above, leaves rc at ORUC_ENOPASS. A
        // mismatch is reported but not asked again.
        if (plat_secret_term_read(&t, p2, again, size) >= 0) {
          if (strcmp(buf, again) == 0)
            rc = ORUC_OK;
          else
            (void)plat_secret_term_say(&t, F::MSG_PASSPHRASE_MISMATCH);
        }
        free(p2);
      }
      // This is a second copy of the passphrase, so the whole buffer is cleared before it is
      // freed.
      oruc_wipe(again, size);
      free(again);
    }
  }
  // Each path after a successful open comes through here, so do not return early above: the
  // terminal would stay open and a rejected entry would remain in buf.
  plat_secret_term_close(&t);
  if (rc != ORUC_OK) oruc_wipe(buf, size);
  return rc;
}
