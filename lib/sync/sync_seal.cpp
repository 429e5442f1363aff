// Sealed folders: the folder's seal file, the folder keys an index keeps, and sealed frames. A
// folder that somebody else's service carries learns nothing of the records: only the frame's
// header (tag, sequence, length, CRC) and the seal file's salt, cost and check value are clear.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/format.h"
#include "crypto/oru_crypto.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/platform_secure.h"
#include "sync/sync.h"

using namespace oru_fmt;

namespace {

// Upper-case digits give -1 as well, so from_hex takes one spelling per byte: 'a' is 10, 'A' is
// refused.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Exactly 2n lower-case hex digits into n bytes. 0 or -1.
int from_hex(std::string_view text, unsigned char *out, size_t n) {
  // Checked first so that text[2 * i + 1] stays inside the text: 32 bytes need exactly 64
  // characters.
  if (text.size() != 2 * n) return -1;
  for (size_t i = 0; i < n; i++) {
    int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return -1;
    // "4f" gives 4 << 4 | 15 = 79. A bad digit further on leaves the earlier bytes written, so
    // callers decode into a local and hand it out only after success.
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return 0;
}

// Lowest byte first whatever the host's byte order: 0x1234 with n = 4 is stored as 34 12 00 00.
// Bits above 8 * n are dropped.
void put_le(unsigned char *p, unsigned long long v, int n) {
  for (int i = 0; i < n; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// p must come from malloc, and n must not exceed its allocated size, because all n bytes are
// overwritten before the free.
void wipe_free(unsigned char *p, size_t n) {
  if (!p) return;
  oruc_wipe(p, n);
  free(p);
}

// A string that holds key material: wiped when it goes.
struct WipedString {
  std::string s;
  ~WipedString() {
    if (!s.empty()) oruc_wipe(s.data(), s.size());
  }
};

int join(const char *dir, const char *name, char *out, size_t size) {
  // snprintf returns the length it wanted, so n == size already means a cut-off path; that fails
  // instead of naming another file.
  int n = snprintf(out, size, "%s/%s", dir, name);
  return n >= 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

// Reads a small regular file whole, never through a link. 1 read, 0 missing, -1 otherwise.
int read_small(const char *path, size_t max, std::string *out) {
  FILE *f = nullptr;
  int r = plat_open_regular(path, 0, &f);
  // A second look at the path separates a missing file, which callers treat as an ordinary state,
  // from one that cannot be examined.
  if (r == PLAT_REG_UNEXAMINED) return plat_kind(path) == PLAT_MISSING ? 0 : -1;
  if (r != PLAT_REG_OPENED) return -1;
  out->clear();
  char buf[512];
  size_t got;
  bool too_big = false;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) {
    out->append(buf, got);
    // Tested after each chunk, so a file of exactly max bytes passes and a larger one stops the
    // loop at most 512 bytes over.
    if (out->size() > max) {
      too_big = true;
      break;
    }
  }
  // fread returns 0 at the end and on an error alike; only ferror tells them apart, and it must be
  // asked before the close.
  bool bad = ferror(f) != 0;
  // load_keys reads through here too, so the buffer may hold key digits.
  oruc_wipe(buf, sizeof buf);
  plat_fclose(f);
  return bad || too_big ? -1 : 1;
}

// The CRC is taken over heading and body before its own line is added; fold_seal_read recomputes
// it over the bytes in front of the last "crc ", so both must cover the same range.
std::string seal_text(const FolderSeal &s) {
  char body[256];
  snprintf(body, sizeof body, FOLD_SEAL_BODY, s.kdf, sync_hex(s.salt, sizeof s.salt).c_str(),
           sync_hex(s.check, sizeof s.check).c_str());
  std::string text = std::string(FOLD_SEAL_HEAD) + body;
  char crc[32];
  snprintf(crc, sizeof crc, FOLD_SEAL_CRC, sync_crc32(text.data(), text.size()));
  return text + crc;
}

// The result stands in clear in the seal file. It is derived under a label of its own, so
// publishing it does not publish the box key.
void check_value(const unsigned char key[32], unsigned char out[32]) {
  oruc_subkey(key, ORUC_KEY_LEN, FOLD_CHECK_LABEL, nullptr, 0, out);
}

// sync_frame and sync_import_framed_keyed must both derive the box key here; a change on one side
// makes existing boxes unopenable.
void box_key(const unsigned char key[32], unsigned char out[32]) {
  oruc_subkey(key, ORUC_KEY_LEN, FOLD_BOX_LABEL, nullptr, 0, out);
}

// Writes text to dir/name through a staging file and a rename; private files are limited to
// their owner before they take the name. 0 or -1.
int write_staged(const char *dir, const char *staging_name, const char *name,
                 const std::string &text, bool fresh, bool priv) {
  char staging[PATH_BUF], target[PATH_BUF];
  if (join(dir, staging_name, staging, sizeof staging) != 0 ||
      join(dir, name, target, sizeof target) != 0)
    return -1;
  StagedFile sf;
  if ((fresh ? sf.open_fresh(staging, target) : sf.open(staging, target)) != 0) return -1;
  // Done before the write, so that key text does not enter the staging file until its access is
  // limited.
  if (priv && plat_make_private(staging) != 0) return -1;
  // A short write returns before the commit, so the staged text does not take the target name.
  if (plat_fwrite(text.data(), text.size(), sf.file()) != text.size()) return -1;
  return sf.commit(true);
}

// One line of the file, fields parted by single spaces. key_hex holds either the key's digits or
// FOLD_KEYS_PLAIN; path comes last because it may contain spaces itself.
struct KeyLine {
  std::string salt_hex, kdf_hex, key_hex, path;
};

// The lines of "foldkeys"; false when the file cannot be read (a missing one is empty).
bool load_keys(IndexHandle *h, std::vector<KeyLine> *lines) {
  char path[PATH_BUF];
  if (store_path(h->path, FOLD_KEYS_FILE, path, sizeof path) != 0) return false;
  WipedString all;
  // A file above 1 MiB counts as unreadable, not as empty, which keeps fold_key_put from rewriting
  // it without its other keys.
  int r = read_small(path, 1 << 20, &all.s);
  if (r < 0) return false;
  size_t pos = 0;
  while (r == 1 && pos < all.s.size()) {
    size_t end = all.s.find('\n', pos);
    if (end == std::string::npos) break;  // an unfinished last line is not a key
    std::string_view line(all.s.data() + pos, end - pos);
    pos = end + 1;
    // Only the first three spaces split, and npos carries through when one is missing. "aa 10 bb
    // /my dir" gives a = 2, b = 5, c = 8 and the path "/my dir".
    size_t a = line.find(' '), b = a == line.npos ? a : line.find(' ', a + 1),
           c = b == line.npos ? b : line.find(' ', b + 1);
    // A skipped line is also gone after the next fold_key_put, which writes back only what was
    // parsed here.
    if (c == line.npos) continue;
    lines->push_back({std::string(line.substr(0, a)), std::string(line.substr(a + 1, b - a - 1)),
                      std::string(line.substr(b + 1, c - b - 1)), std::string(line.substr(c + 1))});
  }
  return true;
}

// KeyLine has no wiping destructor, so whoever loads lines must call this when done; clear() alone
// would release the key digits unwiped.
void wipe_lines(std::vector<KeyLine> *lines) {
  for (KeyLine &l : *lines)
    if (!l.key_hex.empty()) oruc_wipe(l.key_hex.data(), l.key_hex.size());
  lines->clear();
}

}  // namespace

// ---- the seal file ----------------------------------------------------------------------------

int fold_seal_read(const char *folder, FolderSeal *s) {
  if (!folder || !s) return FOLD_SEAL_UNREADABLE;
  char path[PATH_BUF];
  if (join(folder, FOLD_SEAL_FILE, path, sizeof path) != 0) return FOLD_SEAL_UNREADABLE;
  std::string text;
  int r = read_small(path, FOLD_SEAL_MAX, &text);
  if (r <= 0) return r == 0 ? FOLD_SEAL_NONE : FOLD_SEAL_UNREADABLE;
  // The last line holds the CRC of everything before it.
  size_t head = strlen(FOLD_SEAL_HEAD);
  // compare() stops at the end of a short text and so reports a difference; the empty test must
  // stay ahead of back(), which is undefined on an empty string.
  if (text.compare(0, head, FOLD_SEAL_HEAD) != 0 || text.empty() || text.back() != '\n')
    return FOLD_SEAL_UNREADABLE;
  size_t crc_at = text.rfind("crc ");
  if (crc_at == std::string::npos || crc_at < head) return FOLD_SEAL_UNREADABLE;
  unsigned long crc = 0;
  char tail = 0;
  // Both conversions must succeed: %c has to meet the newline right after the digits. With "crc
  // 123456789" %8lx takes eight digits, tail becomes '9' and the file is refused.
  if (sscanf(text.c_str() + crc_at, "crc %8lx%c", &crc, &tail) != 2 || tail != '\n' ||
      crc != sync_crc32(text.data(), crc_at))
    return FOLD_SEAL_UNREADABLE;
  char salt[64] = "", check[128] = "";
  unsigned long long kdf = 0;
  // The widths leave one byte of each buffer for the terminator. from_hex then insists on the
  // exact lengths.
  if (sscanf(text.c_str() + head, "kdf %16llx\nsalt %63s\ncheck %127s\n", &kdf, salt, check) != 3)
    return FOLD_SEAL_UNREADABLE;
  // Filled apart from *s, so a refused file leaves the caller's seal unchanged.
  FolderSeal got{};
  got.kdf = kdf;
  if (from_hex(salt, got.salt, sizeof got.salt) != 0 ||
      from_hex(check, got.check, sizeof got.check) != 0)
    return FOLD_SEAL_UNREADABLE;
  *s = got;
  return FOLD_SEAL_READ;
}

// Derives a key with the seal's own salt and cost and hands it out only if its check value
// matches. ORUC_EAUTH means the passphrase does not fit; -1 means bad arguments or a failed
// derivation.
int fold_seal_open(const FolderSeal &s, const char *pass, size_t n, unsigned char key[32]) {
  if (!pass || !key) return -1;
  unsigned char k[ORUC_KEY_LEN];
  int r = derive_key(k, pass, n, nullptr, 0, s.salt, s.kdf);
  if (r != 0) return -1;
  int ok = fold_seal_matches(s, k);
  if (ok) memcpy(key, k, sizeof k);
  oruc_wipe(k, sizeof k);
  return ok ? 0 : ORUC_EAUTH;
}

int fold_seal_matches(const FolderSeal &s, const unsigned char key[32]) {
  unsigned char check[ORUC_KEY_LEN];
  check_value(key, check);
  int same = oruc_verify(check, s.check);
  oruc_wipe(check, sizeof check);
  return same;
}

int fold_seal_make(const char *folder, const char *pass, size_t n, FolderSeal *s,
                   unsigned char key[32]) {
  if (!folder || !pass || n == 0 || !s || !key) return -1;
  FolderSeal made{};
  made.kdf = oruc_default_kdf();
  // A new salt for each seal, so even the same passphrase leads to a new key and frames boxed
  // under the old one need the old key.
  if (oruc_random(made.salt, sizeof made.salt) != 0) return -1;
  unsigned char k[ORUC_KEY_LEN];
  if (derive_key(k, pass, n, nullptr, 0, made.salt, made.kdf) != 0) return -1;
  check_value(k, made.check);
  // The seal file must be in place before the key is given out; on failure neither *s nor key has
  // been touched.
  if (fold_seal_restore(folder, made) != 0) {
    oruc_wipe(k, sizeof k);
    return -1;
  }
  memcpy(key, k, sizeof k);
  oruc_wipe(k, sizeof k);
  *s = made;
  return 0;
}

int fold_seal_restore(const char *folder, const FolderSeal &s) {
  // Others write to the folder too: a link planted under the staging name is never followed.
  return write_staged(folder, FOLD_SEAL_STAGING, FOLD_SEAL_FILE, seal_text(s), true, false);
}

// ---- the keys an index keeps ------------------------------------------------------------------

int fold_key_get(IndexHandle *h, const char *folder_key, FolderSeal *s, unsigned char key[32]) {
  if (!h || !folder_key || !folder_key[0]) return FOLD_KEY_NONE;
  std::vector<KeyLine> lines;
  // An unreadable key file looks the same to the caller as no key for this folder.
  if (!load_keys(h, &lines)) return FOLD_KEY_NONE;
  int found = FOLD_KEY_NONE;
  for (const KeyLine &l : lines) {
    // The loop does not stop at a match, so the last usable line for a path wins. A malformed one
    // is passed over.
    if (l.path != folder_key) continue;
    FolderSeal got{};
    unsigned long long kdf = 0;
    if (from_hex(l.salt_hex, got.salt, sizeof got.salt) != 0 ||
        sscanf(l.kdf_hex.c_str(), "%16llx", &kdf) != 1)
      continue;
    got.kdf = kdf;
    // The folder was left: the salt and cost are returned, key stays untouched and got.check stays
    // zero.
    if (l.key_hex == FOLD_KEYS_PLAIN) {
      found = FOLD_KEY_LEFT;
    } else {
      unsigned char k[ORUC_KEY_LEN];
      if (from_hex(l.key_hex, k, sizeof k) != 0) continue;
      // The key file holds no check value; computing it from the key makes the returned seal
      // complete.
      check_value(k, got.check);
      if (key) memcpy(key, k, sizeof k);
      oruc_wipe(k, sizeof k);
      found = FOLD_KEY_KEPT;
    }
    if (s) *s = got;
  }
  wipe_lines(&lines);
  return found;
}

// Rewrites the whole file: other folders' lines are carried over and this folder's single line
// goes last. A null key records FOLD_KEYS_PLAIN instead of digits. A newline in the path is
// refused because it would split the line.
int fold_key_put(IndexHandle *h, const char *folder_key, const FolderSeal *s,
                 const unsigned char *key) {
  if (!h || !folder_key || !folder_key[0] || strchr(folder_key, '\n') || !s) return -1;
  std::vector<KeyLine> lines;
  // Going on after a failed read would replace the file with this one line and lose the other
  // folders' keys.
  if (!load_keys(h, &lines)) return -1;
  WipedString text;
  for (const KeyLine &l : lines)
    if (l.path != folder_key)
      text.s += l.salt_hex + " " + l.kdf_hex + " " + l.key_hex + " " + l.path + "\n";
  wipe_lines(&lines);
  char kdf[32];
  snprintf(kdf, sizeof kdf, "%016llx", s->kdf);
  WipedString hex;
  hex.s = key ? sync_hex(key, ORUC_KEY_LEN) : std::string(FOLD_KEYS_PLAIN);
  text.s += sync_hex(s->salt, sizeof s->salt) + " " + kdf + " " + hex.s + " " + folder_key + "\n";
  return write_staged(h->path, FOLD_KEYS_STAGING, FOLD_KEYS_FILE, text.s, false, true);
}

// ---- sealed frames ----------------------------------------------------------------------------

int sync_frame(const unsigned char *plain, size_t n, const unsigned char tag[16],
               unsigned long long seq, const unsigned char *key, unsigned char **out, size_t *len) {
  if (!plain || !tag || !out || !len) return -1;
  unsigned char *box = nullptr;
  size_t box_len = 0;
  if (key) {
    unsigned char bk[ORUC_KEY_LEN];
    box_key(key, bk);
    int r = oruc_seal_key(bk, plain, n, &box, &box_len);
    oruc_wipe(bk, sizeof bk);
    if (r != 0) return -1;
  }
  // Length and CRC describe the payload as carried, the box in a sealed frame, so an importer can
  // detect damage without having the key.
  const unsigned char *payload = key ? box : plain;
  const size_t pn = key ? box_len : n;
  unsigned char *f = static_cast<unsigned char *>(malloc(pn + SYNC_FRAME_HEADER));
  if (!f) {
    free(box);
    return -1;
  }
  memcpy(f, SYNC_FRAME_MAGIC, 4);
  f[SYNC_FRAME_OFF_VERSION] = key ? SYNC_FRAME_VERSION_SEALED : SYNC_FRAME_VERSION;
  memcpy(f + SYNC_FRAME_OFF_TAG, tag, SYNC_TAG_LEN);
  put_le(f + SYNC_FRAME_OFF_SEQ, seq, 8);
  put_le(f + SYNC_FRAME_OFF_LEN, pn, 8);
  put_le(f + SYNC_FRAME_OFF_CRC, sync_crc32(payload, pn), 4);
  memcpy(f + SYNC_FRAME_HEADER, payload, pn);
  // box is null for a plain frame, which free accepts; plain remains the caller's. The frame
  // itself passes to the caller, who frees it.
  free(box);
  *out = f;
  *len = pn + SYNC_FRAME_HEADER;
  return 0;
}

int sync_export_framed_sealed(IndexHandle *h, const unsigned char tag[16], unsigned long long seq,
                              const unsigned char key[32], unsigned char **out, size_t *len) {
  // Unlike sync_frame, a null key is an error here, so a forgotten key cannot yield a plain frame.
  if (!h || !tag || !key || !out || !len) return -1;
  unsigned char *plain = nullptr;
  size_t n = 0;
  if (sync_export_plain(h, &plain, &n) != 0) return -1;
  int r = sync_frame(plain, n, tag, seq, key, out, len);
  wipe_free(plain, n + 1);
  return r;
}

int sync_import_framed_keyed(IndexHandle *h, const unsigned char *f, size_t len,
                             const unsigned char *key, unsigned char tag[16],
                             unsigned long long *seq, long *skipped) {
  if (!h || !f || len < SYNC_FRAME_HEADER || memcmp(f, SYNC_FRAME_MAGIC, 4) != 0) return -1;
  const unsigned char version = f[SYNC_FRAME_OFF_VERSION];
  if (version != SYNC_FRAME_VERSION && version != SYNC_FRAME_VERSION_SEALED) return SYNC_UNREADABLE;
  unsigned long long n = sync_get_le(f + SYNC_FRAME_OFF_LEN, 8);
  // The header is subtracted from len, already known to be large enough, because adding it to an n
  // near 2^64 would wrap round.
  if (n != len - SYNC_FRAME_HEADER) return -1;
  const unsigned char *payload = f + SYNC_FRAME_HEADER;
  // The CRC tells damage (or a copy still arriving) apart from a box under another key.
  if (sync_crc32(payload, static_cast<size_t>(n)) != sync_get_le(f + SYNC_FRAME_OFF_CRC, 4))
    return -1;
  // Tag and sequence are set before the key is needed, so the caller has them even with
  // SYNC_SEALED_NO_KEY or SYNC_SEALED_OTHER_KEY.
  if (tag) memcpy(tag, f + SYNC_FRAME_OFF_TAG, SYNC_TAG_LEN);
  if (seq) *seq = sync_get_le(f + SYNC_FRAME_OFF_SEQ, 8);
  if (version == SYNC_FRAME_VERSION)
    return sync_import_plain_counted(h, payload, static_cast<size_t>(n), skipped);
  if (!key) return SYNC_SEALED_NO_KEY;
  unsigned char bk[ORUC_KEY_LEN];
  box_key(key, bk);
  unsigned char *plain = nullptr;
  size_t plain_len = 0;
  int r = oruc_unseal_key(bk, payload, static_cast<size_t>(n), &plain, &plain_len);
  oruc_wipe(bk, sizeof bk);
  // The CRC has already matched, so a box that does not open is put down to the key.
  if (r != 0) return SYNC_SEALED_OTHER_KEY;
  int rc = sync_import_plain_counted(h, plain, plain_len, skipped);
  wipe_free(plain, plain_len > 0 ? plain_len : 1);
  return rc;
}

// ---- joining, resealing and leaving -----------------------------------------------------------

int sync_folder_seal(IndexHandle *h, const char *folder, int mode, const char *pass, size_t n,
                     int *created) {
  if (created) *created = 0;
  if (!h || !folder) return -1;
  PlatStat st{};
  int sr = plat_stat(folder, &st);
  if (sr == 1) return FOLD_MISSING;
  if (sr != 0) return FOLD_EXAMINE;
  if (st.kind != PLAT_DIR) return FOLD_NOT_DIR;
  char fk[PATH_BUF] = "";
  // The resolved path names the folder in the key file, so different spellings of one folder share
  // a line.
  if (!oru_realpath(folder, fk) || strchr(fk, '\n')) return -1;
  FolderSeal seal{}, kept{};
  int seal_state = fold_seal_read(folder, &seal);
  unsigned char key[ORUC_KEY_LEN];
  // key holds something usable only when the state is FOLD_KEY_KEPT; SEAL_RESEAL relies on that.
  int kept_state = fold_key_get(h, fk, &kept, key);
  int rc = -1;
  switch (mode) {
    case SEAL_JOIN:
      if (!pass || n == 0) break;
      // A damaged seal is reported, not replaced: a new one would have another salt and shut out
      // those who joined under the old.
      if (seal_state == FOLD_SEAL_UNREADABLE) {
        rc = FOLD_SEAL_DAMAGED;
      } else if (seal_state == FOLD_SEAL_NONE) {
        rc = fold_seal_make(folder, pass, n, &seal, key) == 0 ? 0 : -1;
        if (rc == 0 && created) *created = 1;
      } else {
        int r = fold_seal_open(seal, pass, n, key);
        rc = r == 0 ? 0 : r == ORUC_EAUTH ? FOLD_SEAL_WRONG : -1;
      }
      // If this fails, a seal file made above stays in the folder; joining again with the same
      // passphrase opens it.
      if (rc == 0) rc = fold_key_put(h, fk, &seal, key) == 0 ? 0 : -1;
      break;
    case SEAL_RESEAL:
      if (!pass || n == 0) break;
      // The caller must hold the current key. After a reseal elsewhere the kept key no longer
      // matches and a join is needed first; with the seal file missing or unreadable, the kept key
      // alone is enough.
      if (kept_state != FOLD_KEY_KEPT ||
          (seal_state == FOLD_SEAL_READ && !fold_seal_matches(seal, key))) {
        rc = FOLD_SEAL_NOT_JOINED;
        break;
      }
      rc = fold_seal_make(folder, pass, n, &seal, key) == 0 ? 0 : -1;
      if (rc == 0) rc = fold_key_put(h, fk, &seal, key) == 0 ? 0 : -1;
      break;
    case SEAL_LEAVE:
      // Leaving changes only the index's own key file, not the folder's seal. The readable seal
      // supplies salt and cost, otherwise the kept line does.
      if (seal_state == FOLD_SEAL_READ)
        rc = fold_key_put(h, fk, &seal, nullptr);
      else if (kept_state != FOLD_KEY_NONE)
        rc = fold_key_put(h, fk, &kept, nullptr);
      else
        rc = 0;  // never sealed here: nothing to leave
      break;
    default:
      break;
  }
  // The cases break instead of returning so that each of them reaches this wipe.
  oruc_wipe(key, sizeof key);
  return rc;
}
