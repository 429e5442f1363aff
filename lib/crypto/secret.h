// Secret values: the text form "oruc:" + Base64(passphrase envelope) kept inline in a record, the
// encrypted document reference "oruc:@blobs/NAME" whose file holds one envelope, and revealing a
// secret to the user's terminal. Envelopes are made with the default KDF word and no extra key.
//
// secret_decrypt and secret_reveal use process-wide 65536-byte working buffers (wiped after each
// use) and are not re-entrant.
#pragma once

#include <cstddef>

// 1 when value is non-null and begins with "oruc:", else 0.
[[nodiscard]] int secret_is_marked(const char *value);

// For "oruc:@" + a valid document reference (see oru_blob_rel_ok): a pointer into value just
// behind "oruc:@". Otherwise nullptr.
[[nodiscard]] const char *secret_blob_relpath(const char *value);

// Encrypts into the text form in out (NUL-terminated). Returns its length (5 + Base64 length),
// or -1: null out or out_size <= 5, encryption failed, or the text and its NUL do not fit.
// For n plaintext bytes the text has 5 + 4 * ceil((n + 73) / 3) characters. After a failure the
// contents of out are unspecified (never plaintext).
[[nodiscard]] int secret_encrypt(const void *pt, size_t len, const char *pass, size_t pass_len,
                                 char *out, size_t out_size);

// Opens a text form: copies the plaintext (no NUL added) into out and returns its length, or -1
// (null text, no "oruc:" prefix, bad Base64 or more than 65536 decoded bytes, wrong passphrase or
// altered, plaintext longer than out_size; nothing is copied then).
[[nodiscard]] int secret_decrypt(const char *text, const char *pass, size_t pass_len, void *out,
                                 size_t out_size);

// Writes the envelope of the plaintext to a new file at path (created; an existing path,
// symbolic link included, is refused). 0 only when every byte was written and the file closed
// without error, else -1. A file created but not fully written is left in place.
[[nodiscard]] int secret_encrypt_to_file(const void *pt, size_t len, const char *pass,
                                         size_t pass_len, const char *path);

// Destroys the file of an encrypted document reference: overwrites it with zeros (through the
// blob opener, regular files only) and removes the name. Does nothing for any other value, a
// null dir, or a path of 4096 bytes or more.
void secret_shred_blob(const char *dir, const char *value);

// Asks for the passphrase on the terminal and prints "ID = PLAINTEXT" there. dir (null: ".")
// is the index folder of an encrypted document reference. 0, or -1 (no passphrase, no terminal
// to write to, missing file or failed decryption, with a message on the terminal for the last
// two). The plaintext goes nowhere but the terminal.
[[nodiscard]] int secret_reveal(long id, const char *value, const char *dir);

// Opens a secret value (the text form, or an encrypted document reference whose file lies under
// dir): 0 with the plaintext in a new buffer (*out, *out_len; the caller wipes and frees it),
// -1 when it does not open (wrong passphrase, altered, not a secret), SECRET_NO_FILE when the
// document's file is missing or unreadable.
inline constexpr int SECRET_NO_FILE = -2;
[[nodiscard]] int secret_open(const char *dir, const char *value, const char *pass, size_t pass_len,
                              unsigned char **out, size_t *out_len);

// 1 when standard output is a terminal and the terminal device (ORU_TTY, else "/dev/tty") opens
// for reading and writing and is a terminal, else 0.
[[nodiscard]] int secret_reveal_context(void);

// Writes "ID = " + the plaintext + "\n" to fd; a negative len writes only
// "oru: cannot decrypt (wrong passphrase or tampered)\n". Returns 0 when every write succeeded,
// else -1.
int reveal_write(int fd, long id, const void *pt, long len);

// Forwards to oruc_prompt_passphrase.
[[nodiscard]] int secret_prompt(const char *prompt, int new_pass, char *buf, size_t size);

// Sets len bytes to zero; kept by the compiler. Null does nothing.
void secret_wipe(void *p, size_t len);
