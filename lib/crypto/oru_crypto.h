// The cryptographic layer: the passphrase envelope (Argon2id key derivation + XChaCha20-Poly1305),
// the key-sealed box, sub-keys, constant-time comparison, random bytes and tokens, wiping, and the
// terminal passphrase prompt. This module is the only one that sees the cryptographic library.
//
// Byte layouts (docs/format.md): envelope = "ORU-CR1\0" | version 2 | KDF word (8 bytes LE) |
// salt (16) | nonce (24) | ciphertext (n) | tag (16); the 57 header bytes are the associated data.
// Box = version 1 | nonce (24) | ciphertext (n) | tag (16); the version byte is the associated
// data. No function here keeps static state or prints anything.
//
// Buffers handed out through `unsigned char **` out-parameters come from malloc; the caller owns
// them, wipes them with oruc_wipe when they held secrets, and releases them with free(). On every
// failure the out-parameters are left untouched and nothing is handed out.
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes.
inline constexpr int ORUC_OK = 0;
inline constexpr int ORUC_ENOPASS = -1;     // passphrase entry unavailable or failed (prompt only)
inline constexpr int ORUC_EMALFORMED = -2;  // short input, wrong magic/version, KDF out of range
inline constexpr int ORUC_EAUTH = -3;       // wrong passphrase or key, or altered data
inline constexpr int ORUC_ENOMEM = -4;      // out of memory (or the derivation itself failed)
inline constexpr int ORUC_ERANDOM = -5;     // the random source failed
inline constexpr int ORUC_EARG = -6;        // required pointer missing, size out of range,
                                            // or an extra key (not supported)

inline constexpr size_t ORUC_KEY_LEN = 32;
inline constexpr size_t ORUC_SALT_LEN = 16;
inline constexpr size_t ORUC_NONCE_LEN = 24;
inline constexpr size_t ORUC_TAG_LEN = 16;
inline constexpr size_t ORUC_HEADER_LEN = 57;
inline constexpr size_t ORUC_ENVELOPE_OVERHEAD = 73;  // header + tag
inline constexpr size_t ORUC_BOX_OVERHEAD = 41;       // version + nonce + tag

// The default KDF parameter word: 65536 blocks of 1 KiB (64 MiB) in the low 32 bits, 3 passes in
// the high 32 bits.
[[nodiscard]] uint64_t oruc_default_kdf(void);

// Builds a KDF word from a block count and a pass count (no range check).
[[nodiscard]] constexpr uint64_t oruc_kdf_word(uint32_t blocks, uint32_t passes) {
  return (static_cast<uint64_t>(passes) << 32) | blocks;
}

// Argon2id (1 lane, 32-byte output) of the passphrase with the 16-byte salt at the cost of `kdf`
// into key[32]. The passphrase may be empty (pass may then be null). An extra key is not
// supported: a non-empty one gives -6. Blocks outside 8..262144 or passes outside 1..16 give -2
// before anything is allocated; a failing derivation gives -4. On failure key is untouched.
[[nodiscard]] int derive_key(unsigned char key[32], const void *pass, size_t pass_len,
                             const void *extra, size_t extra_len, const unsigned char salt[16],
                             uint64_t kdf);

// Seals the plaintext under the passphrase into a new envelope of pt_len + 73 bytes with a fresh
// random salt and nonce. Requires pt, pass, out and out_len (-6); pt_len and pass_len may be 0.
// Returns 0, -2 (kdf out of range), -4, -5, -6.
[[nodiscard]] int oruc_encrypt(const void *pt, size_t pt_len, const void *pass, size_t pass_len,
                               const void *extra, size_t extra_len, uint64_t kdf,
                               unsigned char **out, size_t *out_len);

// oruc_encrypt with a given salt and nonce instead of random ones. Only for known-answer tests:
// reusing a salt and nonce under one passphrase breaks the encryption.
[[nodiscard]] int oruc_encrypt_fixed(const void *pt, size_t pt_len, const void *pass,
                                     size_t pass_len, uint64_t kdf, const unsigned char salt[16],
                                     const unsigned char nonce[24], unsigned char **out,
                                     size_t *out_len);

// Opens an envelope with the passphrase. Requires env, pass, out and out_len (-6). Returns 0 with
// a new plaintext buffer of env_len - 73 bytes (not NUL-terminated; a 1-byte buffer for an empty
// plaintext), -2 (shorter than 73 bytes, wrong magic or version, KDF out of range; checked before
// any large allocation), -3 (wrong passphrase or altered), -4, -6.
[[nodiscard]] int oruc_decrypt(const void *env, size_t env_len, const void *pass, size_t pass_len,
                               const void *extra, size_t extra_len, unsigned char **out,
                               size_t *out_len);

// Fills buf with len bytes from the operating system's generator. 0, -5, -6 (null buffer with a
// non-zero length). Length 0 succeeds at once.
[[nodiscard]] int oruc_random(void *buf, size_t len);

// 1 when the two 32-byte values are equal, else 0; constant time. Null gives 0.
[[nodiscard]] int oruc_verify(const unsigned char a[32], const unsigned char b[32]);

// out = keyed BLAKE2b-256 of (first 64 bytes of label | first bytes of ctx, 128 bytes at most in
// all) under the secret. label is NUL-terminated (null counts as empty); ctx may be null or empty.
// A secret longer than 64 bytes is first reduced to its unkeyed BLAKE2b-512 hash (the library
// takes keys of at most 64 bytes). Null out does nothing.
// The 32-byte BLAKE2b hash of n bytes (to tell whether a large text changed). 0, or -1.
[[nodiscard]] int oruc_hash(const void *data, size_t n, unsigned char out[32]);

void oruc_subkey(const void *secret, size_t secret_len, const char *label, const void *ctx,
                 size_t ctx_len, unsigned char out[32]);

// Seals pt under the raw 32-byte key into a new box of pt_len + 41 bytes with a random nonce.
// 0, -4, -5, -6 (any pointer missing, the plaintext included). The key is not wiped.
[[nodiscard]] int oruc_seal_key(const unsigned char key[32], const void *pt, size_t pt_len,
                                unsigned char **out, size_t *out_len);

// oruc_seal_key with a given nonce. Only for known-answer tests.
[[nodiscard]] int oruc_seal_key_fixed(const unsigned char key[32], const unsigned char nonce[24],
                                      const void *pt, size_t pt_len, unsigned char **out,
                                      size_t *out_len);

// Opens a box with the key: 0 with a new plaintext of box_len - 41 bytes (a 1-byte buffer when
// empty), -2 (40 bytes or shorter, or first byte not 1), -3, -4, -6.
[[nodiscard]] int oruc_unseal_key(const unsigned char key[32], const void *box, size_t box_len,
                                  unsigned char **out, size_t *out_len);

// Writes (size - 1) / 2 random bytes as lower-case hex digits plus a NUL into buf. size must be
// 3..130 (-6 otherwise, also for a null buf). 0, -5, -6.
[[nodiscard]] int oruc_token(char *buf, size_t size);

// Overwrites n bytes with zeros in a way the compiler keeps. Null does nothing.
void oruc_wipe(void *p, size_t n);

// A source of passphrases other than the terminal (a descriptor, a file), asked first by
// oruc_prompt_passphrase with its arguments: 0 with the passphrase in buf, -1 failed, 1 not
// this source's (the terminal is asked). nullptr removes it.
using oruc_passphrase_source_fn = int (*)(const char *prompt, int new_pass, char *buf, size_t size,
                                          void *user);
void oruc_set_passphrase_source(oruc_passphrase_source_fn fn, void *user);

// Asks the terminal user for a passphrase or a secret value: writes `prompt` to the terminal
// (the file named by ORU_TTY, else "/dev/tty"), reads one line with echo off and puts it
// NUL-terminated (without its line end) into buf. With new_pass = 1 it asks a second time and
// fails unless both lines are equal. The terminal settings are restored on every path, also
// when a signal ends the process during the prompt. When ORU_TTY names a file that is not a
// terminal, lines are read from it in order and nothing is written to it.
// Returns 0, or -1 (no terminal, end of input, a line longer than size - 1 bytes, a mismatch,
// a null argument); on -1 buf is wiped. A new passphrase that is empty is asked for again (a
// few times). A source set with oruc_set_passphrase_source is asked before the terminal.
[[nodiscard]] int oruc_prompt_passphrase(const char *prompt, int new_pass, char *buf, size_t size);
