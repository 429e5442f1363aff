// Device sync: the identity an index carries as a sync participant, the three forms of a bundle
// (plain, sealed under the sync token, framed for a shared folder), the one-peer exchange over
// the local network, and folder sync. Sync never touches index files itself: bundles are built
// with the export stream and applied with the import engine (feed.h).
//
// Allocated outputs come from malloc and belong to the caller, who wipes (oruc_wipe) and frees
// them. Messages go through the log module; the LAN front doors also print to standard output.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/store.h"

// ---- identity ---------------------------------------------------------------------------------

struct DeviceIdentity {
  char device_id[17];              // 16 lower-case hex digits and NUL
  unsigned char instance_tag[16];  // tells two copies of one index directory apart
  unsigned long long sequence;     // number of the last framed bundle this device wrote
};

// The lock on the identity of the index directory dir ("syncid.lock"): held while an identity is
// made and while a folder pass spends a sequence number, so that two processes neither make two
// identities nor write two bundles under one number. ident_load and ident_new take it too.
class IdentLock : public PlatFileLock {
 public:
  explicit IdentLock(const char *dir);
};

// Reads "syncid" of the index directory. A missing or malformed file gives a fresh identity
// (ident_new). 0, or -1.
[[nodiscard]] int ident_load(const char *dir, DeviceIdentity *id);
// A fresh random identity with sequence 0, saved. 0, or -1 (nothing saved).
[[nodiscard]] int ident_new(const char *dir, DeviceIdentity *id);
// Replaces "syncid" with the identity (staging file and rename). 0, or -1.
[[nodiscard]] int ident_save(const char *dir, const DeviceIdentity *id);
// The device id (out, size > 16) and the instance tag (16 bytes out) of the index, creating the
// identity when needed. 0 or -1.
[[nodiscard]] int sync_device_id(const char *dir, char *out, size_t size, unsigned char tag[16]);
// As sync_device_id after replacing the identity with a fresh one.
[[nodiscard]] int sync_device_new(const char *dir, char *out, size_t size, unsigned char tag[16]);
// Creates (or empties) the "synced" marker. A marker that cannot be written is not reported.
void sync_mark_peered(const char *dir);

// ---- bundles ----------------------------------------------------------------------------------

inline constexpr int SYNC_OK = 0;
inline constexpr int SYNC_FAIL = -1;
inline constexpr int SYNC_UNREADABLE = -2;  // a newer bundle or frame, or a frame given as plain

// The plain bundle of the whole index: 0x01 and the export stream (documents capped at 64 MiB),
// NUL-terminated one byte past *len. 0, or -1 (also, with the cap message, when it exceeds
// 67108864 bytes).
[[nodiscard]] int sync_export_plain(IndexHandle *h, unsigned char **out, size_t *len);
// Writes a bundle to the file at path as one that only its owner may read, forced to disk
// before it replaces whatever had the name (a staging file beside it; on failure the old file
// stays); a name for something that is no file (a pipe, a device) is written into instead.
// 0 or -1.
[[nodiscard]] int sync_write_bundle_file(const char *path, const unsigned char *b, size_t len);
// Applies a plain bundle (an export stream without the mark is taken as well): places its
// documents, then imports its records. SYNC_OK applied (whatever the import counted),
// SYNC_FAIL (a damaged document section, or a NUL byte inside the records, said with the
// peer's name: documents placed so far stay, no record is applied), SYNC_UNREADABLE empty, an
// unknown version mark, or a framed bundle.
[[nodiscard]] int sync_import_plain(IndexHandle *h, const unsigned char *b, size_t len);
// As sync_import_plain; *skipped (may be null) receives the lines that were not applied (bad,
// refused or not written), so a caller can tell a bundle applied whole.
[[nodiscard]] int sync_import_plain_counted(IndexHandle *h, const unsigned char *b, size_t len,
                                            long *skipped);
// The plain bundle sealed under the sub-key of the token. 0 or -1.
[[nodiscard]] int sync_export_sealed(IndexHandle *h, const char *token, unsigned char **out,
                                     size_t *len);
// Opens a sealed bundle with the token and applies it. SYNC_OK; SYNC_FAIL, also a box that does
// not open (a wrong token looks like damage); SYNC_UNREADABLE as for sync_import_plain.
[[nodiscard]] int sync_import_sealed(IndexHandle *h, const char *token, const unsigned char *b,
                                     size_t len);
// The plain bundle behind the folder header with the tag, sequence and CRC-32. 0 or -1.
[[nodiscard]] int sync_export_framed(IndexHandle *h, const unsigned char tag[16],
                                     unsigned long long seq, unsigned char **out, size_t *len);
// Checks and applies a framed bundle; tag (16 bytes) and seq receive its header fields when
// given. SYNC_OK; SYNC_FAIL malformed, truncated or damaged; SYNC_UNREADABLE a newer frame or
// plain bundle.
[[nodiscard]] int sync_import_framed(IndexHandle *h, const unsigned char *f, size_t len,
                                     unsigned char tag[16], unsigned long long *seq);

// The 32-byte key that seals bundles for this token (wipe it after use).
void sync_seal_key(const char *token, unsigned char key[32]);
// The answer that proves the token for a challenge.
void sync_auth_answer(const char *token, const unsigned char challenge[24],
                      unsigned char answer[32]);
// Lower-case hex digits of n bytes, high nibble first.
[[nodiscard]] std::string sync_hex(const unsigned char *p, size_t n);
// The unsigned little-endian number in the n bytes at p (a frame header field).
[[nodiscard]] unsigned long long sync_get_le(const unsigned char *p, int n);
// CRC-32 (reflected 0xEDB88320, initial value and final complement 0xFFFFFFFF).
[[nodiscard]] unsigned long sync_crc32(const void *data, size_t n);

// Sends / receives exactly len bytes, repeating interrupted calls. 0, or -1 (an error, a
// time-out or a closed connection). A length of 0 succeeds at once.
[[nodiscard]] int write_all(int sock, const void *buf, size_t len);
[[nodiscard]] int read_all(int sock, void *buf, size_t len);

// ---- LAN exchange -----------------------------------------------------------------------------

// The receive step of both sides of a LAN exchange, on a connected socket s after the token is
// proven: the peer's sealed bundle behind its 4-byte big-endian length (1..67108864 bytes), one
// this process sent refused with a message, the rest imported under token's seal (peer, when
// given, names the other side for the exchange report once a bundle arrived). *got (when given)
// says how far it came. sync_import_sealed's result, or -1.
inline constexpr int SYNC_GOT_NOTHING = 0;  // no whole bundle arrived
inline constexpr int SYNC_GOT_BUNDLE = 1;   // a bundle arrived and was given to the importer
inline constexpr int SYNC_GOT_OWN = 2;      // the bundle was one this process sent
[[nodiscard]] int sync_lan_receive(IndexHandle *h, int s, const char *token, const char *peer,
                                   int *got);

// Outcomes of sync_serve and sync_pull besides SYNC_OK and SYNC_FAIL.
inline constexpr int SYNC_HALF = 1;        // two-way: one direction done, the other not
inline constexpr int SYNC_KEPT_LOCAL = 2;  // done, and a local record outlived a delete
inline constexpr int SYNC_REFUSED = 3;     // the peer's bundle arrived and was refused (a bad line,
                                           // say): the same exchange again fails the same way
inline constexpr int SYNC_PORT_IN_USE = -2;         // sync_serve: the port cannot be bound
inline constexpr int SYNC_NEWER = SYNC_UNREADABLE;  // sync_pull: the server's bundle is newer

// Host and port of "[http://|https://]HOST[:PORT][/...]" (port 8766 when none). 0, or -1 for a
// missing argument, an empty host or a port outside 1..65535.
[[nodiscard]] int sync_parse_url(const char *url, char *host, size_t size, int *port);

// Serves the index to one peer that proves the token (an empty token is refused), for at most
// timeout_s seconds (0 or less: no limit). Connections are taken while others still owe their
// answers (at most 16 wait at once, the oldest closed first); each has a few seconds to prove the
// token, and one that fails, runs out of time or answers wrongly is closed while the serve goes on
// waiting. SYNC_OK done; SYNC_KEPT_LOCAL done, and a local record outlived a delete that arrived;
// SYNC_HALF (two-way) ours went out but the peer's did not arrive; SYNC_REFUSED (two-way) ours
// went out and the peer's arrived but was refused; SYNC_FAIL failure or time-out;
// SYNC_PORT_IN_USE.
[[nodiscard]] int sync_serve(IndexHandle *h, int port, const char *token, int timeout_s,
                             int two_way);
// Makes a serve that runs (or is about to start) on another thread of this process stop waiting
// for its peer (one exchanging with a peer finishes); it then returns SYNC_FAIL, as one whose
// time ran out (the embedding interface reports both as its network failure). Each serve clears
// the request as it returns, so call it only while a serve runs.
void sync_serve_cancel();
// Pulls from the server at host:port (time-out 10 s when 0 or less), and in two-way mode sends
// this index's bundle back. SYNC_OK done; SYNC_HALF (two-way) theirs arrived and was imported
// but ours could not be sent; SYNC_REFUSED theirs arrived and was refused (nothing sent back);
// SYNC_FAIL failure; SYNC_NEWER: the server's bundle is from a newer version.
[[nodiscard]] int sync_pull(IndexHandle *h, const char *host, int port, const char *token,
                            int timeout_s, int two_way);
// Command-line serve: makes a token, prints the command for the other device (standard output),
// serves, writes the marker on success and reports how it went (the log, as every message). The
// result of sync_serve (SYNC_OK, SYNC_HALF, SYNC_REFUSED, SYNC_KEPT_LOCAL), or SYNC_FAIL.
[[nodiscard]] int sync_serve_lan(IndexHandle *h, int port, int timeout_s, int two_way);
// The same, telling the other device to use `address` (null or empty: this device's LAN address),
// for a device with several addresses or a peer on the same machine.
[[nodiscard]] int sync_serve_lan_at(IndexHandle *h, int port, int timeout_s, int two_way,
                                    const char *address);
// Command-line pull of a URL; reports the outcome and writes the marker on success. SYNC_OK,
// SYNC_HALF, SYNC_REFUSED or SYNC_FAIL.
[[nodiscard]] int sync_pull_url(IndexHandle *h, const char *url, const char *token, int timeout_s,
                                int two_way);

// Test seam: the time a connection has to prove the token (milliseconds; 0 restores the
// default of 5000).
void sync_set_auth_timeout_ms(int ms);

// ---- folder sync ------------------------------------------------------------------------------

inline constexpr int FOLD_OK = 0;
inline constexpr int FOLD_FAIL = -1;
inline constexpr int FOLD_MISSING = -2;      // the folder does not exist
inline constexpr int FOLD_NOT_DIR = -3;      // the path is not a directory
inline constexpr int FOLD_EXAMINE = -4;      // examining or listing the folder failed
inline constexpr int FOLD_EMPTIED = -5;      // a remembered folder now holds no bundle (no force)
inline constexpr int FOLD_WRITE = -6;        // writing this device's bundle failed
inline constexpr int FOLD_ALL_NEWER = -7;    // nothing imported, some bundle was newer
inline constexpr int FOLD_ALL_DAMAGED = -8;  // nothing imported, all unreadable

// One pass: imports every other device's bundle in the folder, then rewrites this device's own
// bundle with the merged state. Results above; force skips the emptied-folder check and reads
// again the bundles that an earlier pass applied whole.
[[nodiscard]] int sync_folder_once_force(IndexHandle *h, const char *folder, int force);
[[nodiscard]] int sync_folder_once(IndexHandle *h, const char *folder);
// 1 when key is non-empty and a line of "foldsync" equals it, else 0.
[[nodiscard]] int fold_known(IndexHandle *h, const char *key);
// Appends key to "foldsync" unless it is empty or known. Failures are silent.
void fold_remember(IndexHandle *h, const char *key);
// 1 for "<16 lower-case hex digits>.orub", else 0.
[[nodiscard]] int is_bundle_name(const char *name);

// ---- sealed folders ---------------------------------------------------------------------------
//
// A sealed folder carries a seal file (salt, cost and a check value of the folder key) and
// sealed frames: the folder header stays readable, the payload is a sealed bundle under a
// sub-key of the folder key. Each index keeps the keys of the folders it joined in "foldkeys"
// (0600), so later passes need no typing. A device that joined a folder never writes a plain
// bundle there again unless it leaves it on purpose (fold_key_put with no key).

inline constexpr int SYNC_SEALED_NO_KEY = -3;     // a sealed frame, and no key to open it
inline constexpr int SYNC_SEALED_OTHER_KEY = -4;  // a sealed frame that our key does not open
inline constexpr int FOLD_NEEDS_KEY = -9;         // the folder is sealed and this device has no key

struct FolderSeal {
  unsigned long long kdf;
  unsigned char salt[16];
  unsigned char check[32];
};

// What fold_seal_read found.
inline constexpr int FOLD_SEAL_READ = 1;         // a seal file, read
inline constexpr int FOLD_SEAL_NONE = 0;         // no seal file: a plain folder
inline constexpr int FOLD_SEAL_UNREADABLE = -1;  // a seal file damaged or unreadable

// Reads the folder's seal file (never through a link). FOLD_SEAL_READ, FOLD_SEAL_NONE or
// FOLD_SEAL_UNREADABLE.
[[nodiscard]] int fold_seal_read(const char *folder, FolderSeal *s);
// Writes a seal file for the passphrase (fresh salt, default cost) and derives its key. 0 or -1.
[[nodiscard]] int fold_seal_make(const char *folder, const char *pass, size_t n, FolderSeal *s,
                                 unsigned char key[32]);
// Derives the key of the passphrase for the seal. 0; ORUC_EAUTH (-3) wrong passphrase; -1.
[[nodiscard]] int fold_seal_open(const FolderSeal &s, const char *pass, size_t n,
                                 unsigned char key[32]);
// 1 when the key belongs to the seal (its check value matches).
[[nodiscard]] int fold_seal_matches(const FolderSeal &s, const unsigned char key[32]);
// Puts back a missing seal file from what the index kept. 0 or -1.
[[nodiscard]] int fold_seal_restore(const char *folder, const FolderSeal &s);

// What this index kept for a folder (fold_key_get).
inline constexpr int FOLD_KEY_KEPT = 1;  // the folder key, with its seal
inline constexpr int FOLD_KEY_LEFT = 2;  // the device left the seal on purpose (writes plain)
inline constexpr int FOLD_KEY_NONE = 0;  // nothing: the device never joined a seal there

// The folder key this index kept for the folder key path (oru_realpath of the folder):
// FOLD_KEY_KEPT with seal and key filled, FOLD_KEY_LEFT (seal filled) or FOLD_KEY_NONE.
[[nodiscard]] int fold_key_get(IndexHandle *h, const char *folder_key, FolderSeal *s,
                               unsigned char key[32]);
// Keeps (replacing) the key for the folder; key null records that this device writes plain
// there on purpose. 0 or -1.
[[nodiscard]] int fold_key_put(IndexHandle *h, const char *folder_key, const FolderSeal *s,
                               const unsigned char *key);

// A framed bundle whose payload is sealed under the folder key. 0 or -1.
[[nodiscard]] int sync_export_framed_sealed(IndexHandle *h, const unsigned char tag[16],
                                            unsigned long long seq, const unsigned char key[32],
                                            unsigned char **out, size_t *len);
// Checks and applies a plain or sealed frame (key may be null). SYNC_OK; SYNC_FAIL malformed,
// truncated or damaged; SYNC_UNREADABLE a newer frame or bundle; SYNC_SEALED_NO_KEY;
// SYNC_SEALED_OTHER_KEY.
// *skipped (may be null) as for sync_import_plain_counted.
[[nodiscard]] int sync_import_framed_keyed(IndexHandle *h, const unsigned char *f, size_t len,
                                           const unsigned char *key, unsigned char tag[16],
                                           unsigned long long *seq, long *skipped = nullptr);
// Frames a plain bundle made by sync_export_plain: a plain frame, or with key a sealed one.
// 0 or -1.
[[nodiscard]] int sync_frame(const unsigned char *plain, size_t n, const unsigned char tag[16],
                             unsigned long long seq, const unsigned char *key, unsigned char **out,
                             size_t *len);

// What a pass saw and did, for the sealing front doors.
struct FoldPassInfo {
  int sealed_written;                      // 1 when this device's bundle went out sealed
  int sealed_left;                         // sealed bundles that could not be opened
  std::vector<std::string> plain_writers;  // device ids of plain bundles imported
};
// sync_folder_once_force, filling info when given.
[[nodiscard]] int sync_folder_pass(IndexHandle *h, const char *folder, int force,
                                   FoldPassInfo *info);

// How sync_folder_seal changes this device's part in a sealed folder.
inline constexpr int SEAL_JOIN = 1;          // seal the folder (a new seal file) or join its seal
inline constexpr int SEAL_RESEAL = 2;        // a new passphrase for a folder this device has joined
inline constexpr int SEAL_LEAVE = 3;         // write plain bundles there again, on purpose
inline constexpr int FOLD_SEAL_WRONG = -10;  // the passphrase does not open the seal
inline constexpr int FOLD_SEAL_NOT_JOINED = -11;  // reseal: this device holds no key for it
inline constexpr int FOLD_SEAL_DAMAGED = -12;     // the seal file is damaged

// Changes this device's part in the folder's seal (pass: the passphrase for SEAL_JOIN and
// SEAL_RESEAL; unused for SEAL_LEAVE). *created (optional) is 1 when a new seal file was made.
// 0; FOLD_MISSING, FOLD_NOT_DIR, FOLD_SEAL_WRONG, FOLD_SEAL_NOT_JOINED, FOLD_SEAL_DAMAGED; -1.
[[nodiscard]] int sync_folder_seal(IndexHandle *h, const char *folder, int mode, const char *pass,
                                   size_t n, int *created);
