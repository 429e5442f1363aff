// Every file name, line layout, limit and magic text of an index, and every
// message the engine prints, in one place. Each module keeps its own section;
// add to your module's section only.
#pragma once

#include <cstddef>

namespace oru_fmt {

// ---- platform / log --------------------------------------------------------

inline constexpr const char MSG_PREFIX[] = "oru: ";
inline constexpr const char WARN_PREFIX[] = "oru: warning: ";
inline constexpr const char CONT_INDENT[] = "     ";  // continuation lines of a message
inline constexpr const char TTY_DEFAULT[] = "/dev/tty";
inline constexpr const char TMP_DEFAULT[] = "/tmp";
inline constexpr const char TMPFILE_PREFIX[] = "oru";

// ---- store (index directory, store, off, next_id, version, lock, multi) ---

// Paths inside an index: dir + "/" + name, at most 4095 bytes.
inline constexpr size_t PATH_BUF = 4096;
inline constexpr size_t PATH_MAX_LEN = 4095;
// A store line including its LF is at most 65535 bytes; readers use 65536-byte buffers.
inline constexpr size_t LINE_MAX_LEN = 65535;
inline constexpr size_t LINE_BUF = 65536;
// Longest value that still fits a line of the export stream.
inline constexpr size_t SYNC_VALUE_MAX = 65494;  // LINE_MAX_LEN - 41

inline constexpr const char STORE_FILE[] = "store";
inline constexpr const char STORE_NEW[] = "store.new";
inline constexpr const char OFF_FILE[] = "off";
inline constexpr const char NEXT_ID_FILE[] = "next_id";
inline constexpr const char NEXT_ID_TMP[] = "next_id.tmp";
inline constexpr const char VERSION_FILE[] = "version";
inline constexpr const char VERSION_TMP[] = "version.tmp";
inline constexpr const char LOCK_FILE[] = "lock";
inline constexpr const char MULTI_FILE[] = "multi";
inline constexpr const char IDX_DIR[] = "idx";
inline constexpr const char IDX_BAK[] = "idx.bak";
inline constexpr const char IDX_GONE[] = "idx.gone";

inline constexpr int FORMAT_VERSION = 4;
inline constexpr const char VERSION_LINE[] = "%d\n";
inline constexpr size_t VERSION_READ = 32;  // first line read up to 31 bytes
inline constexpr const char NEXT_ID_LINE[] = "%ld\n";
inline constexpr size_t NEXT_ID_READ = 64;  // first line read up to 63 bytes
inline constexpr size_t NEXT_ID_TAIL = 4096;  // bytes of the store read to check next_id

// store lines: id|ts|keys|value, or id|keys|value when there is no time.
inline constexpr const char STORE_LINE_TS[] = "%ld|%s|%s|%s\n";
inline constexpr const char STORE_LINE[] = "%ld|%s|%s\n";
inline constexpr char FIELD_SEP = '|';

// off: one 12-byte entry per id from 1: offset + 1 as 11 zero-padded digits and LF; 0 = unknown.
inline constexpr size_t OFF_ENTRY = 12;
inline constexpr const char OFF_LINE[] = "%011ld\n";

// multi: ids owning more than one store line, "%ld\n" each, read 63 bytes at a time.
inline constexpr const char MULTI_LINE[] = "%ld\n";
inline constexpr size_t MULTI_READ = 64;

// Timestamps: exactly 20 characters of UTC.
inline constexpr size_t TS_LEN = 20;
inline constexpr size_t TS_BUF = 21;
inline constexpr const char TS_FORMAT[] = "%Y-%m-%dT%H:%M:%SZ";
inline constexpr const char TS_PRINT[] = "%04d-%02d-%02dT%02d:%02d:%02dZ";

// Content hash: 16 lower-case hex digits.
inline constexpr size_t HASH_BUF = 17;
inline constexpr const char HASH_PRINT[] = "%016llx";

inline constexpr const char MSG_MULTILINE[] =
    "oru: value spans multiple lines -- use --doc for multi-line/large values\n";
inline constexpr const char MSG_RECORD_TOO_LONG[] =
    "oru: record too long (%d bytes; max %d) -- use --doc for large values\n";
inline constexpr const char MSG_VALUE_TOO_LONG_SYNC[] =
    "oru: value too long to sync (%d bytes; max %d) -- use --doc\n";
inline constexpr const char MSG_LONG_STORE_LINE[] =
    "oru: warning: the store line at byte %ld is longer than %d bytes; skipped as one corrupt "
    "line\n";
inline constexpr const char MSG_NEWER_FORMAT[] =
    "oru: this index was written by a newer oru (format v%ld; this one speaks v%d).\n"
    "     Your data is fine and nothing has been changed. Update oru on this device\n"
    "     to open it -- opening it with this version could undo edits made on the others.\n";

// Recovery of an interrupted compaction (debug lines, printed through debug()).
inline constexpr const char DBG_RECOVERED_IDX[] =
    "recovered idx/ from idx.bak (a compaction was interrupted)";
inline constexpr const char DBG_RECOVER_FAILED[] = "could not recover a staged idx/ in '%s'";

// ---- key / post (key encoding, posting lists) ------------------------------

inline constexpr size_t KEY_MAX_LEN = 255;  // bytes of one key
inline constexpr size_t KEY_ENC_BUF = 512;  // encoded key buffer every caller uses
inline constexpr size_t KEY_PREFIX_BUF = 5;
inline constexpr const char POST_PATH[] = "%s/idx/%s/%s";
inline constexpr const char POST_LINE[] = "%ld\n";
inline constexpr size_t POST_READ = 64;  // lines read 63 bytes at a time
// Staging name of a list rewrite, in the list's folder. Encoded keys never begin with ".",
// so no list can have this name (unlike "<list>.tmp", which is the list of another key).
inline constexpr const char POST_STAGING[] = ".post.tmp";

// ---- tomb / kfile (tombstones, key history) --------------------------------

inline constexpr const char TOMB_FILE[] = "tomb";    // id|deleted-at|hash
inline constexpr const char KTOMB_FILE[] = "ktomb";  // id|time|hash|key
inline constexpr const char KATT_FILE[] = "katt";    // id|time|hash|key
inline constexpr const char HIST_STAGING_SUFFIX[] = ".tmp";  // "tomb" is rewritten via "tomb.tmp"
inline constexpr const char TOMB_LINE[] = "%ld|%s|%s\n";
inline constexpr const char KFILE_LINE[] = "%ld|%s|%s|%s\n";
inline constexpr char HIST_SEP = '|';
inline constexpr size_t TOMB_LINE_MAX = 49;  // 10-digit id, 20-char time, 16-digit hash, 2 seps, LF
inline constexpr size_t TOMB_READ = 64;      // line buffer of a single tomb_contains

// ---- slots / edits (time slots, edit log) ----------------------------------

inline constexpr const char MTS_FILE[] = "mts";
inline constexpr const char STS_FILE[] = "sts";
inline constexpr size_t SLOT_SIZE = 21;  // 20-character Timestamp + LF
inline constexpr char SLOT_EMPTY[] = "                    \n";  // 20 spaces + LF
inline constexpr const char EDITS_FILE[] = "edits";  // edit-time|old-hash|new-value
inline constexpr const char EDITS_LINE[] = "%s|%s|%s\n";
inline constexpr const char EDITS_PURGE_SUFFIX[] = ".new";  // purge stages "edits.new"
inline constexpr int EDITS_INITIAL_CAP = 256;
inline constexpr int EDITS_MIN_BUCKETS = 16;
inline constexpr int EDITS_MAX_PASSES = 32;
inline constexpr size_t EDITS_BEST_BUF = 24;  // best edit time while following a chain

// ---- oru (record writes, queries, deletes, values) -------------------------

// ---- merge (peer changes) ---------------------------------------------------

// ---- compact / stats / find -------------------------------------------------

// ---- doc (documents and document references) -------------------------------

// ---- oru_crypto / b64 / secret ----------------------------------------------

// Passphrase envelope: magic (7 characters and a zero byte), version, then KDF word, salt, nonce.
inline constexpr unsigned char ENVELOPE_MAGIC[8] = {'O', 'R', 'U', '-', 'C', 'R', '1', 0};
inline constexpr unsigned char ENVELOPE_VERSION = 2;
inline constexpr unsigned char BOX_VERSION = 1;
// KDF word ranges: low 32 bits = 1 KiB blocks, high 32 bits = passes.
inline constexpr unsigned KDF_BLOCKS_MIN = 8;
inline constexpr unsigned KDF_BLOCKS_MAX = 262144;
inline constexpr unsigned KDF_PASSES_MIN = 1;
inline constexpr unsigned KDF_PASSES_MAX = 16;
inline constexpr unsigned KDF_BLOCKS_DEFAULT = 65536;
inline constexpr unsigned KDF_PASSES_DEFAULT = 3;
// Sub-key message limits: label part and the whole message.
inline constexpr size_t SUBKEY_LABEL_MAX = 64;
inline constexpr size_t SUBKEY_MSG_MAX = 128;
// Sub-key labels of device sync (16 ASCII characters each, the same on every device).
inline constexpr const char SYNC_SEAL_LABEL[] = "ORU-SYNC-SEAL-v1";
inline constexpr const char SYNC_AUTH_LABEL[] = "ORU-SYNC-AUTH-v1";
// Tokens: buffer sizes accepted by oruc_token; sync asks for 33 (32 hex digits).
inline constexpr size_t TOKEN_SIZE_MIN = 3;
inline constexpr size_t TOKEN_SIZE_MAX = 130;
inline constexpr size_t SYNC_TOKEN_SIZE = 33;

// Terminal prompts: the terminal is the file named by this variable, else TTY_DEFAULT.
inline constexpr const char TTY_ENV[] = "ORU_TTY";
inline constexpr const char PROMPT_PASSPHRASE[] = "passphrase: ";
inline constexpr const char PROMPT_SECRET_VALUE[] = "secret value: ";
inline constexpr const char PROMPT_REPEAT_PREFIX[] = "repeat ";  // second ask of a new passphrase
inline constexpr const char MSG_PASSPHRASE_MISMATCH[] = "oru: the passphrases do not match\n";
inline constexpr size_t PASSPHRASE_BUF = 1024;

// Secret values: "oruc:" + Base64(envelope), or "oruc:@" + a document reference.
inline constexpr const char SECRET_MARK[] = "oruc:";
inline constexpr size_t SECRET_MARK_LEN = 5;
inline constexpr const char SECRET_DOC_MARK[] = "oruc:@";
inline constexpr size_t SECRET_DOC_MARK_LEN = 6;
inline constexpr const char SECRET_DOC_EXT[] = "oruc";  // extension of encrypted document files
inline constexpr size_t SECRET_WORK_BUF = 65536;  // decoded envelope / revealed plaintext
inline constexpr size_t SECRET_SHRED_CHUNK = 4096;
inline constexpr const char SECRET_PATH[] = "%s/%s";  // index folder + "/" + relative path
inline constexpr const char REVEAL_LINE_HEAD[] = "%ld = ";
inline constexpr size_t REVEAL_HEAD_BUF = 48;
inline constexpr const char MSG_REVEAL_CANNOT_DECRYPT[] =
    "oru: cannot decrypt (wrong passphrase or tampered)\n";
inline constexpr const char MSG_REVEAL_BLOB_MISSING[] =
    "oru: encrypted blob is missing or unreadable\n";

// Document references (docref): "blobs/" + one file name; its path is dir + "/" + reference.
inline constexpr const char BLOB_REF_PREFIX[] = "blobs/";
inline constexpr size_t BLOB_REF_PREFIX_LEN = 6;
inline constexpr const char BLOB_PATH[] = "%s/%s";
inline constexpr const char MSG_NOT_REGULAR[] =
    "%s is not a regular file; it is not read, written or sent to a peer";  // a warning

// ---- feed (export stream, import engine, input front doors) ----------------

// ---- sync (identity, bundles, LAN exchange, folder sync) -------------------

// ---- locate (home, config, index registry) ---------------------------------

// ---- embed (embedding interface result texts) ------------------------------

}  // namespace oru_fmt
