// Device identity and the plain, sealed and framed bundles.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/doc.h"
#include "feed/exchange.h"
#include "feed/feed.h"
#include "base/format.h"
#include "base/quote.h"
#include "platform/log.h"
#include "crypto/oru_crypto.h"
#include "platform/platform.h"
#include "platform/platform_secure.h"
#include "sync/sync.h"

using namespace oru_fmt;

namespace {

const char kHex[] = "0123456789abcdef";

void hex_encode(const unsigned char *p, size_t n, char *out) {
  for (size_t i = 0; i < n; i++) {
    out[2 * i] = kHex[p[i] >> 4];
    out[2 * i + 1] = kHex[p[i] & 15];
  }
  out[2 * n] = '\0';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

unsigned long long get_le(const unsigned char *p, int n) {
  unsigned long long v = 0;
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

void wipe_free(unsigned char *p, size_t n) {
  if (!p) return;
  oruc_wipe(p, n);
  free(p);
}

// Reads the first line of "syncid" into the identity. 0 when it holds one, else -1.
int ident_parse(const char *dir, DeviceIdentity *id) {
  char path[PATH_BUF];
  if (store_path(dir, SYNC_ID_FILE, path, sizeof path) != 0) return -1;
  FILE *f = plat_fopen(path, "rb");
  if (!f) return plat_kind(path) == PLAT_MISSING ? -1 : -2;
  char line[SYNC_ID_READ];
  char *got = fgets(line, sizeof line, f);
  bool read_error = ferror(f) != 0;
  plat_fclose(f);
  if (read_error) return -2;
  if (!got) return -1;
  char dev[32], tag[64];
  unsigned long long seq = 0;
  int n = sscanf(line, SYNC_ID_SCAN, dev, tag, &seq);
  if (n < 2 || strlen(dev) != SYNC_DEVICE_ID_LEN || strlen(tag) != 2 * SYNC_TAG_LEN) return -1;
  unsigned char raw[SYNC_TAG_LEN];
  for (size_t i = 0; i < SYNC_TAG_LEN; i++) {
    int hi = hex_digit(tag[2 * i]), lo = hex_digit(tag[2 * i + 1]);
    if (hi < 0 || lo < 0) return -1;
    raw[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  memcpy(id->device_id, dev, SYNC_DEVICE_ID_LEN + 1);
  memcpy(id->instance_tag, raw, SYNC_TAG_LEN);
  id->sequence = n >= 3 ? seq : 0;
  return 0;
}

int device_out(const DeviceIdentity &id, char *out, size_t size, unsigned char tag[16]) {
  if (!out || size <= SYNC_DEVICE_ID_LEN || !tag) return -1;
  memcpy(out, id.device_id, SYNC_DEVICE_ID_LEN + 1);
  memcpy(tag, id.instance_tag, SYNC_TAG_LEN);
  return 0;
}

// One "B|NAME|SIZE" document at b[*pos]: written to an incoming file in "blobs" and placed;
// a placement under another name goes into the map. 0 with *pos past the bytes, or -1.
int import_doc(IndexHandle *h, const unsigned char *b, size_t len, size_t *pos, oru_blobmap *map) {
  size_t start = *pos;
  size_t room = len - start;
  if (room > SYNC_DOC_LINE_MAX) room = SYNC_DOC_LINE_MAX;
  const void *lf = memchr(b + start, '\n', room);
  if (!lf) return -1;
  size_t line_end = static_cast<size_t>(static_cast<const unsigned char *>(lf) - b);
  const char *name = reinterpret_cast<const char *>(b + start + 2);
  const char *line_stop = reinterpret_cast<const char *>(b + line_end);
  const char *bar = static_cast<const char *>(memchr(name, '|', line_stop - name));
  if (!bar || memchr(bar + 1, '|', line_stop - bar - 1)) return -1;
  size_t name_len = static_cast<size_t>(bar - name);
  if (name_len > SYNC_DOC_NAME_MAX) return -1;
  const char *digits = bar + 1;
  if (digits == line_stop) return -1;
  unsigned long long size = 0;
  for (const char *p = digits; p < line_stop; p++) {
    if (*p < '0' || *p > '9') return -1;
    size = size * 10 + static_cast<unsigned>(*p - '0');
    if (size > SYNC_BUNDLE_CAP) return -1;  // more than any bundle can hold
  }
  size_t data = line_end + 1;
  if (len - data < size) return -1;

  char peer_ref[SYNC_DOC_NAME_MAX + 1];
  memcpy(peer_ref, name, name_len);
  peer_ref[name_len] = '\0';
  // Names beginning "." are this side's own working files (the incoming file among them);
  // an honest peer never sends one, as the stream reader also holds.
  size_t plen = strlen(DOC_REF_PREFIX);
  if (strncmp(peer_ref, DOC_REF_PREFIX, plen) == 0 && peer_ref[plen] == '.') return -1;
  char blobs[PATH_BUF], tmp[PATH_BUF];
  if (store_path(h->path, SYNC_BLOBS_DIR, blobs, sizeof blobs) != 0) return -1;
  if (plat_mkdir(blobs) != 0) return -1;
  int n = snprintf(tmp, sizeof tmp, SYNC_INCOMING, blobs, plat_gettid());
  if (n < 0 || static_cast<size_t>(n) >= sizeof tmp) return -1;
  FILE *f = plat_fopen(tmp, "wb");
  if (!f) return -1;
  bool ok = size == 0 || plat_fwrite(b + data, static_cast<size_t>(size), f) == size;
  // Forced before the records that name it, as documents of the stream are.
  if (ok && plat_fsync_file(f) != 0) ok = false;
  if (plat_fclose(f) != 0) ok = false;
  char local[PATH_BUF];
  if (ok && oru_doc_blob_place(h->path, peer_ref, tmp, local, sizeof local) != 0) ok = false;
  // Its new name too (a failure here only risks the name, as for the stream's documents).
  if (ok) (void)plat_fsync_dir(blobs);
  if (ok && strcmp(local, peer_ref) != 0 && oru_blobmap_add(map, peer_ref, local) != 0) ok = false;
  if (!ok) {
    (void)plat_remove(tmp);
    return -1;
  }
  *pos = data + static_cast<size_t>(size);
  return 0;
}

}  // namespace

// ---- identity ---------------------------------------------------------------------------------

namespace {
std::string ident_lock_path(const char *dir) {
  char path[PATH_BUF];
  if (!dir || store_path(dir, SYNC_ID_LOCK, path, sizeof path) != 0) return std::string();
  return path;
}
}  // namespace

IdentLock::IdentLock(const char *dir) : PlatFileLock(ident_lock_path(dir).c_str()) {}

int ident_new(const char *dir, DeviceIdentity *id) {
  if (!dir || !id) return -1;
  IdentLock lock(dir);
  if (!lock.held()) return -1;
  unsigned char raw[8];
  DeviceIdentity fresh{};
  if (oruc_random(raw, sizeof raw) != 0 || oruc_random(fresh.instance_tag, SYNC_TAG_LEN) != 0)
    return -1;
  hex_encode(raw, sizeof raw, fresh.device_id);
  fresh.sequence = 0;
  if (ident_save(dir, &fresh) != 0) return -1;
  *id = fresh;
  return 0;
}

int ident_load(const char *dir, DeviceIdentity *id) {
  if (!dir || !id) return -1;
  DeviceIdentity got{};
  int r = ident_parse(dir, &got);
  if (r == 0) {
    *id = got;
    return 0;
  }
  // A file that is there but cannot be read is not replaced: a fresh identity would make
  // this device a stranger to its peers.
  if (r == -2) return -1;
  // Another process may be making one at the same moment: the first one made is the one.
  IdentLock lock(dir);
  if (!lock.held()) return -1;
  r = ident_parse(dir, &got);
  if (r == 0) {
    *id = got;
    return 0;
  }
  if (r == -2) return -1;
  return ident_new(dir, id);
}

int ident_save(const char *dir, const DeviceIdentity *id) {
  if (!dir || !id) return -1;
  char path[PATH_BUF], tmp[PATH_BUF];
  if (store_path(dir, SYNC_ID_FILE, path, sizeof path) != 0 ||
      store_path(dir, SYNC_ID_TMP, tmp, sizeof tmp) != 0)
    return -1;
  char tag[2 * SYNC_TAG_LEN + 1];
  hex_encode(id->instance_tag, SYNC_TAG_LEN, tag);
  StagedFile sf;
  if (sf.open(tmp, path) != 0) return -1;
  if (plat_fprintf(sf.file(), SYNC_ID_LINE, id->device_id, tag, id->sequence) < 0) return -1;
  return sf.commit();
}

int sync_device_id(const char *dir, char *out, size_t size, unsigned char tag[16]) {
  DeviceIdentity id{};
  if (!out || size <= SYNC_DEVICE_ID_LEN || !tag || ident_load(dir, &id) != 0) return -1;
  return device_out(id, out, size, tag);
}

int sync_device_new(const char *dir, char *out, size_t size, unsigned char tag[16]) {
  DeviceIdentity id{};
  if (!out || size <= SYNC_DEVICE_ID_LEN || !tag || ident_new(dir, &id) != 0) return -1;
  return device_out(id, out, size, tag);
}

void sync_mark_peered(const char *dir) {
  char path[PATH_BUF];
  if (!dir || store_path(dir, SYNCED_FILE, path, sizeof path) != 0) return;
  FILE *f = plat_fopen(path, "wb");
  if (f) (void)plat_fclose(f);
}

// ---- keys and checksums -----------------------------------------------------------------------

void sync_seal_key(const char *token, unsigned char key[32]) {
  oruc_subkey(token, token ? strlen(token) : 0, SYNC_SEAL_LABEL, nullptr, 0, key);
}

void sync_auth_answer(const char *token, const unsigned char challenge[24],
                      unsigned char answer[32]) {
  oruc_subkey(token, token ? strlen(token) : 0, SYNC_AUTH_LABEL, challenge, SYNC_CHALLENGE_LEN,
              answer);
}

namespace {

// Slicing-by-8 tables: t[0] is the plain byte table, t[k][i] the CRC of byte i followed by k
// zero bytes, so eight bytes are folded per step.
struct Crc32Tables {
  uint32_t t[8][256];
  Crc32Tables() {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; i++)
      for (int k = 1; k < 8; k++) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
};

}  // namespace

unsigned long sync_crc32(const void *data, size_t n) {
  static const Crc32Tables tables;
  const auto &t = tables.t;
  const unsigned char *p = static_cast<const unsigned char *>(data);
  uint32_t c = 0xFFFFFFFFu;
  for (; n >= 8; p += 8, n -= 8) {
    uint32_t lo =
        c ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n > 0; p++, n--) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// ---- plain bundles ----------------------------------------------------------------------------

int sync_export_plain(IndexHandle *h, unsigned char **out, size_t *len) {
  if (!h || !out || !len) return -1;
  // Built in memory: the plaintext of a bundle is never written to a file.
  PlatMemStream m;
  if (plat_memstream_write(&m) != 0) return -1;
  bool ok = plat_fwrite(&SYNC_PLAIN_MARK, 1, m.file) == 1 &&
            feed_export_capped(h, m.file, SYNC_BUNDLE_CAP) == 0 && fflush(m.file) == 0 &&
            !ferror(m.file);
  unsigned char *buf = nullptr;
  size_t n = 0;
  if (plat_memstream_close(&m, ok ? &buf : nullptr, &n) != 0 || !ok) return -1;
  if (n > SYNC_BUNDLE_CAP) {
    log_printf(MSG_SYNC_TOO_LARGE, static_cast<unsigned long long>(n),
               static_cast<unsigned long>(SYNC_BUNDLE_CAP));
    wipe_free(buf, n + 1);
    return -1;
  }
  *out = buf;
  *len = n;
  return 0;
}

int sync_write_bundle_file(const char *path, const unsigned char *b, size_t len) {
  if (!path || (!b && len > 0)) return -1;
  // A name for something that is no file (a pipe, a terminal, the null device) is written into
  // as it stands: a file renamed over it would take its place for every program that uses it.
  if (plat_kind(path) == PLAT_OTHER) {
    FILE *f = plat_fopen(path, "wb");
    if (!f) return -1;
    (void)setvbuf(f, nullptr, _IONBF, 0);
    const bool ok = len == 0 || plat_fwrite(b, len, f) == len;
    return plat_fclose(f) == 0 && ok ? 0 : -1;
  }
  char tmp[PATH_BUF];
  int k = snprintf(tmp, sizeof tmp, "%s%s", path, SYNC_BUNDLE_STAGING_EXT);
  if (k < 0 || static_cast<size_t>(k) >= sizeof tmp) return -1;
  StagedFile sf;
  // A fresh file (created for its owner alone), never one that a link under the name points at.
  if (sf.open_fresh(tmp, path) != 0) return -1;
  // No stream buffer: no copy of the bundle's last piece is left in memory nobody wipes.
  (void)setvbuf(sf.file(), nullptr, _IONBF, 0);
  if (len > 0 && plat_fwrite(b, len, sf.file()) != len) return -1;
  return sf.commit(true);
}

int sync_import_plain(IndexHandle *h, const unsigned char *b, size_t len) {
  return sync_import_plain_counted(h, b, len, nullptr);
}

int sync_import_plain_counted(IndexHandle *h, const unsigned char *b, size_t len, long *skipped) {
  if (!h || (!b && len > 0)) return -1;
  if (len == 0) return SYNC_UNREADABLE;
  if (len >= 4 && memcmp(b, SYNC_FRAME_MAGIC, 4) == 0) return SYNC_UNREADABLE;
  size_t pos = 0;
  if (b[0] == SYNC_PLAIN_MARK)
    pos = 1;
  else if (b[0] < SYNC_MARK_TEXT_MIN)
    return SYNC_UNREADABLE;

  oru_blobmap map{};
  while (len - pos >= 2 && b[pos] == SYNC_DOC_TAG[0] && b[pos + 1] == SYNC_DOC_TAG[1]) {
    if (import_doc(h, b, len, &pos, &map) != 0) {
      oru_blobmap_free(&map);
      return -1;
    }
  }

  // The record stream runs to the first NUL byte, if any; only NULs may follow it.
  const void *nul = memchr(b + pos, 0, len - pos);
  size_t stream =
      nul ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - (b + pos)) : len - pos;
  for (size_t k = pos + stream; k < len; k++) {
    if (b[k] == 0) continue;
    log_printf(MSG_SYNC_BUNDLE_NUL, quote_text(exchange_peer()).c_str(), pos + stream);
    oru_blobmap_free(&map);
    if (skipped) *skipped = 1;
    return SYNC_FAIL;
  }
  PlatMemStream m;
  if (plat_memstream_read(&m, b + pos, stream) != 0) {
    oru_blobmap_free(&map);
    return -1;
  }
  long bad = 0;
  ExchangeReport rep;
  long n = import_run_report(h, m.file, &map, &bad, &rep);
  if (n >= 0) exchange_print(rep);
  if (skipped) *skipped = n < 0 ? 1 : bad;
  (void)plat_memstream_close(&m, nullptr, nullptr);
  oru_blobmap_free(&map);
  return 0;
}

// ---- sealed bundles ---------------------------------------------------------------------------

int sync_export_sealed(IndexHandle *h, const char *token, unsigned char **out, size_t *len) {
  if (!h || !token || !out || !len) return -1;
  unsigned char *plain = nullptr;
  size_t n = 0;
  if (sync_export_plain(h, &plain, &n) != 0) return -1;
  unsigned char key[ORUC_KEY_LEN];
  sync_seal_key(token, key);
  int r = oruc_seal_key(key, plain, n, out, len);
  oruc_wipe(key, sizeof key);
  wipe_free(plain, n + 1);
  return r == 0 ? 0 : -1;
}

int sync_import_sealed(IndexHandle *h, const char *token, const unsigned char *b, size_t len) {
  if (!h || !token || !b) return -1;
  unsigned char key[ORUC_KEY_LEN];
  sync_seal_key(token, key);
  unsigned char *plain = nullptr;
  size_t n = 0;
  int r = oruc_unseal_key(key, b, len, &plain, &n);
  oruc_wipe(key, sizeof key);
  if (r != 0) return -1;
  int rc = sync_import_plain(h, plain, n);
  wipe_free(plain, n > 0 ? n : 1);
  return rc;
}

// ---- framed bundles ---------------------------------------------------------------------------

int sync_export_framed(IndexHandle *h, const unsigned char tag[16], unsigned long long seq,
                       unsigned char **out, size_t *len) {
  if (!h || !tag || !out || !len) return -1;
  unsigned char *plain = nullptr;
  size_t n = 0;
  if (sync_export_plain(h, &plain, &n) != 0) return -1;
  int r = sync_frame(plain, n, tag, seq, nullptr, out, len);
  wipe_free(plain, n + 1);
  return r;
}

int sync_import_framed(IndexHandle *h, const unsigned char *f, size_t len, unsigned char tag[16],
                       unsigned long long *seq) {
  // This form reads plain frames only: a sealed one is as unreadable as a newer one.
  if (!h || !f || len < SYNC_FRAME_HEADER || memcmp(f, SYNC_FRAME_MAGIC, 4) != 0) return -1;
  if (f[SYNC_FRAME_OFF_VERSION] != SYNC_FRAME_VERSION) return SYNC_UNREADABLE;
  return sync_import_framed_keyed(h, f, len, nullptr, tag, seq, nullptr);
}

// ---- socket helpers ---------------------------------------------------------------------------

int write_all(int sock, const void *buf, size_t len) {
  if (len == 0) return 0;
  return plat_send_all(sock, buf, len) == 0 ? 0 : -1;
}

int read_all(int sock, void *buf, size_t len) {
  if (len == 0) return 0;
  return plat_recv_all(sock, buf, len) == 0 ? 0 : -1;
}

// ---- shared helpers ---------------------------------------------------------------------------

std::string sync_hex(const unsigned char *p, size_t n) {
  std::string out(2 * n, '0');
  hex_encode(p, n, out.data());
  return out;
}

unsigned long long sync_get_le(const unsigned char *p, int n) {
  return get_le(p, n);
}
