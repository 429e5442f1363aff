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

inline constexpr const char ORU_VERSION_TEXT[] = "0.0.0-dev";
// A key text of a write and a stored key list are at most 65535 bytes.
inline constexpr size_t KEYS_MAX_LEN = 65535;
inline constexpr size_t KEYS_BUF = 65536;
// keys_next refuses tokens of this many bytes or more.
inline constexpr size_t KEY_TOKEN_BUF = 512;
inline constexpr char KEY_REMOVE = '-';  // "-key" in an update removes the key
inline constexpr char KEY_REPLACEMENT = '_';  // for "|" and control bytes in stored keys
inline constexpr int QUERY_MAX_KEYS = 64;
inline constexpr int TIMELINE_DEFAULT = 500;
inline constexpr int TIMELINE_MAX = 10000;
inline constexpr size_t TAGS_MAX = 65536;  // tags or keys held by one listing
inline constexpr int UNTAG_BATCH = 64;
inline constexpr size_t DATE_LEN = 10;  // the date part of a Timestamp
inline constexpr size_t OLD_VALUE_KEEP = 4096;  // old values handed to the discard hook are shorter
inline constexpr const char OFF_REBUILD_STAGING[] = "off.tmp";  // "off" rebuilt after a key rewrite
inline constexpr const char DUMP_LINE[] = "%s -v %s\n";
inline constexpr const char DUMP_LINE_NOKEYS[] = "-v %s\n";

inline constexpr const char MSG_EDIT_TIME_UNRECORDED[] =
    "oru: warning: could not record the edit time of record %ld\n"
    "     (the index may be full or read-only); if another device\n"
    "     deleted this record, the next sync may undo this edit\n";
inline constexpr const char MSG_RETURN_UNRECORDED[] =
    "oru: warning: record %ld came back, but the time it\n"
    "     came back at could not be recorded; another device\n"
    "     may delete it again on the next sync\n";
inline constexpr const char MSG_EDIT_UNRECORDED[] =
    "oru: warning: record %ld was edited, but the edit could not\n"
    "     be recorded for other devices; they keep the old value\n";

// Debug lines (printed through debug()).
inline constexpr const char DBG_OPEN_FAILED[] = "cannot open index '%s' (in use, or unwritable)";
inline constexpr const char DBG_OPENED[] = "opened index '%s', next_id=%ld";
inline constexpr const char DBG_PUT_NEW[] = "put: new id=%ld";
inline constexpr const char DBG_UPDATE[] = "update: id=%ld keys='%s'";
inline constexpr const char DBG_DEL_ALREADY[] = "del: id=%ld already tombstoned";
inline constexpr const char DBG_DEL_NO_RECORD[] = "del: id=%ld has no record";
inline constexpr const char DBG_DEL_DONE[] = "del: tombstoned id=%ld";
inline constexpr const char DBG_DEL_KEY[] = "del_key: '%s' tombstoned %d records";
inline constexpr const char DBG_UNTAG_KEY[] = "untag_key: '%s' detached from %d records";
inline constexpr const char DBG_ADD_LINK[] = "add: appended link to id=%ld";
inline constexpr const char DBG_SET_VALUE[] = "set_value: id=%ld value replaced";

// ---- merge (peer changes) ---------------------------------------------------
inline constexpr int kMergeAttachBatch = 32;   // attachments matched per store scan
inline constexpr int kMergeDelBatch = 256;     // deletes matched per store scan
inline constexpr const char *kMergeSurviveWarn =
    "oru: warning: record %ld survived a delete from another\n"
    "     device, but that could not be recorded; that device\n"
    "     may delete it again on the next sync\n";

// ---- compact / stats / find -------------------------------------------------

// Staging files of a compaction: the file's path with ".new" appended.
inline constexpr const char COMPACT_STAGING[] = "%s.new";
inline constexpr const char COMPACT_BLOBS_DIR[] = "blobs";
// Unfinished incoming document files under "blobs", removed by a compaction.
inline constexpr const char COMPACT_INCOMING[] = ".incoming-";
inline constexpr size_t COMPACT_INCOMING_LEN = 10;
// A purging compaction empties the hash of what it keeps.
inline constexpr const char KTOMB_PURGED_LINE[] = "%ld|%s||%s\n";  // id, time, key
inline constexpr const char MSG_KEY_NOT_FILED[] =
    "record %ld has a key of %lu bytes, past the %d-byte limit;\n"
    "     it is not filed under that key";  // after WARN_PREFIX, before the final LF

// Statistics, in this order.
inline constexpr const char STATS_RECORDS[] = "records: %ld\n";
inline constexpr const char STATS_KEYS[] = "keys: %ld\n";
inline constexpr const char STATS_DELETED[] = "deleted: %ld\n";

// One line of the text search: id and value as stored.
inline constexpr const char FIND_LINE[] = "%ld|%s\n";

// ---- doc (documents and document references) -------------------------------

inline constexpr const char DOC_DIR[] = "blobs";           // documents of an index
inline constexpr const char DOC_REF_PREFIX[] = "blobs/";   // a document reference
inline constexpr const char DOC_EXT_TXT[] = "txt";         // plain documents
// New names: "blobs/" STAMP "~" RAND "." EXT, then "blobs/" STAMP "~" RAND "-" N "." EXT.
inline constexpr const char DOC_STAMP_FMT[] = "%Y-%m-%d-%H%M%S";  // local time
inline constexpr const char DOC_NAME_FMT[] = "%s%s~%s.%s";
inline constexpr const char DOC_NAME_N_FMT[] = "%s%s~%s-%d.%s";
// Placed peer documents: "blobs/" STEM "~" HASH EXT, then with "-" N before EXT.
inline constexpr const char DOC_PLACE_FMT[] = "%s%s~%s%s";
inline constexpr const char DOC_PLACE_N_FMT[] = "%s%s~%s-%d%s";
inline constexpr int DOC_NAME_TRIES = 9999;                // last N tried
inline constexpr unsigned DOC_RAND_STEP = 0x61C88647u;     // fallback counter step
// Longest value kept inline: a new value, and a replacement (trailing blanks cut).
inline constexpr size_t DOC_INLINE_MAX_NEW = 65494;
inline constexpr size_t DOC_INLINE_MAX_REPLACE = 65495;
inline constexpr size_t DOC_MAX_SIZE = 2147483647;        // a document is read whole
inline constexpr size_t DOC_HASH_BLOCK = 8192;             // file hashes read in blocks
inline constexpr const char DOC_ELLIPSIS[] = "\xE2\x80\xA6";  // U+2026 in UTF-8
inline constexpr size_t DOC_ELLIPSIS_ROOM = 4;             // ellipsis and NUL of a preview
inline constexpr int DOC_BLOBMAP_FIRST = 8;                // entries at the first addition
inline constexpr size_t DOC_COPIES_FIRST = 64;             // candidates before doubling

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
// Stream lines, one LF each, fields split by "|", the last field takes the rest.
inline constexpr const char *kFeedBlobLine = "B|blobs/%s|%ld\n";   // then the bytes
inline constexpr const char *kFeedEditLine = "E|%s|%s|%s\n";       // time, old hash, value
inline constexpr const char *kFeedCameLine = "C|%s|%s\n";          // line time, hash
inline constexpr const char *kFeedLiveLine = "A|%s|%s|%s\n";       // time, keys, value
inline constexpr const char *kFeedMoreLine = "M|%s|%s|%s\n";       // time, first hash, value
inline constexpr const char *kFeedDeadLine = "D|%s|%s\n";          // time, hash
inline constexpr const char *kFeedKDeadLine = "K|%s|%s|%s\n";      // time, hash, key
inline constexpr const char *kFeedKBornLine = "T|%s|%s|%s\n";      // time, hash, key
inline constexpr const char *kFeedBatchLine = "%s|%s|%s|%s\n";     // att time, time, keys, value
inline constexpr unsigned char kFeedBundleMark = 0x01;  // sync bundle version mark, dropped
inline constexpr const char *kFeedFolderMagic = "ORUB";
inline constexpr int kFeedMaxLine = 65535;        // bytes per stream line with its LF
inline constexpr size_t kFeedBufSize = 65536;     // line and value buffers
inline constexpr size_t kFeedChunk = 8192;        // document bytes per read/write
inline constexpr int kFeedRecordBatch = 256;      // records matched per store scan
inline constexpr int kFeedBatchOverhead = 28;     // batch line bytes beside its fields
inline constexpr const char *kFeedKvMarkShort = "-v ";
inline constexpr const char *kFeedKvMarkLong = "--value ";
inline constexpr const char *kFeedIncoming = "%s/blobs/.incoming-%ld.tmp";  // dir, thread id
// Messages.
inline constexpr const char *kFeedCapSkip =
    "sync: %s is %ld bytes, past the %lu-byte transfer cap: its text stays on this device\n";
inline constexpr const char *kFeedCapSummary = "sync: %ld document%s did not travel; everything else did\n";
inline constexpr const char *kFeedUnrefDebug = "export: %ld blob file(s) no record points at, left here";
inline constexpr const char *kFeedReport = "imported %ld\n";
inline constexpr const char *kFeedReportSkipped = "imported %ld, skipped %ld\n";
inline constexpr const char *kFeedLongLine = "import: line longer than %d bytes, skipped whole\n";
inline constexpr const char *kFeedUnknownType =
    "import: unknown '%.*s|' record, skipped (from a newer oru?): %.60s\n";
inline constexpr const char *kFeedIsBundle =
    "import: this is a sync bundle, not an export stream.\n"
    "        use: oru --sync-folder DIR\n";
inline constexpr const char *kFeedNoMarker = "import: no -v, skipped: %s\n";
inline constexpr const char *kFeedLegacyNotice =
    "import: reading pre-v2 '|' lines. The current format is\n"
    "        KEY... -v VALUE  (see `oru --help`).\n";
inline constexpr const char *kFeedKeptId = "import: kept leading field as a key (was it an id?): %s\n";
inline constexpr const char *kFeedKeyTooLong =
    "import: skipped (key too long: %lu bytes, the limit is %d: %s): %s\n";
inline constexpr const char *kFeedKeyTooLongA =
    "import: skipped (key too long: %lu bytes, the limit is %d: %s): %.40s\n";
inline constexpr const char *kFeedNotFiled =
    "import: stored but not filed under its keys (run oru --compact): %s\n";
inline constexpr const char *kFeedPutFailed = "import: skipped (put failed): %s\n";
inline constexpr const char *kFeedNotTs = "import: not a timestamp, line skipped: %.40s\n";
inline constexpr const char *kFeedTempFailed =
    "import: the temp file failed, the rest goes one record at a time\n";
inline constexpr const char *kFeedNoStore = "import: could not store %s\n";
inline constexpr const char *kFeedLost = "import: %ld records lost to a failed temp file or allocation\n";

// ---- sync (identity, bundles, LAN exchange, folder sync) -------------------

// ---- locate (home, config, index registry) ---------------------------------

inline constexpr const char *LOCATE_HOME_DIR = "%s/.oru";         // home index directory
inline constexpr const char *LOCATE_CONFIG_FILE = "%s/config";    // in the home index directory
inline constexpr const char *LOCATE_CONFIG_STAGING = "%s/config.tmp";
inline constexpr const char *LOCATE_CONFIG_LINE = "%s = %s\n";     // key, value
inline constexpr const char *LOCATE_INDEX_KEY = "index.%s";       // registered index of a name
inline constexpr const char *LOCATE_INDEX_PREFIX = "index.";
inline constexpr const char *LOCATE_CURRENT_KEY = "current";      // current index name
inline constexpr const char *LOCATE_DEFAULT_KEY = "index";        // default index directory
inline constexpr const char *LOCATE_HOME_NAME = "home";           // reserved index name
inline constexpr const char *LOCATE_NAMED_DIR = "%s/.oru-%s";     // default folder of a name
inline constexpr const char *LOCATE_WALK_DIR = "%s/.oru";         // looked for walking up
inline constexpr const char *LOCATE_DATA_FALLBACK = "%s/.local/share";  // local data, no XDG
inline constexpr const char *LOCATE_LEGACY_DIR = "%s/oru";        // under the local data folder
inline constexpr size_t LOCATE_PATH_MAX = 4096;                   // paths stay below this
inline constexpr size_t LOCATE_KEY_MAX = 512;                     // keys stay below this
inline constexpr size_t LOCATE_WRITE_MAX = 262144;                // kept text stays below this
// Notices of the locating rule (they still succeed).
inline constexpr const char *LOCATE_MSG_UNREGISTERED =
    "current index '%s' is not registered; using home (~/.oru).\n"
    "     'oru --indexes' to list, 'oru --switch NAME' to fix.";
inline constexpr const char *LOCATE_MSG_LEGACY =
    "using your existing index at %s\n"
    "     (the default is now %s; run  oru --default \"%s\"\n"
    "      to keep the old one, or move that folder to %s)";

// ---- embed (embedding interface result texts) ------------------------------

inline constexpr const char EMBED_NUM_FMT[] = "%ld|";      // id or count opening a line
inline constexpr size_t EMBED_NUM_BUF = 32;
inline constexpr size_t EMBED_FIRST_CAP = 1024;            // first text when it suffices
inline constexpr size_t EMBED_GROW_CAP = 2048;             // else doubled from here
inline constexpr size_t EMBED_KEYS_MAX = 65535;            // longest keys text of a query
inline constexpr int EMBED_QUERY_KEYS = 64;                // keys of a recall that count
inline constexpr size_t EMBED_SECRET_BUF = 8192;           // text form of a stored secret
inline constexpr size_t EMBED_SECRET_MAX = 6065;           // longest plaintext it admits
inline constexpr size_t EMBED_REVEAL_BUF = 65536;          // plaintext of a reveal

// ---- windows (the Win32 platform layer and desktop window) -----------------

// The console devices that stand for the terminal ("/dev/tty" names them too).
inline constexpr const char WIN_CONSOLE_IN[] = "CONIN$";
inline constexpr const char WIN_CONSOLE_OUT[] = "CONOUT$";
// A file being replaced while open elsewhere is moved aside as "<name>.<this>-<pid>-<n>"
// and removed at once; Windows frees the name when its last holder closes it.
inline constexpr const char WIN_REPLACED_SUFFIX[] = "oru-replaced";

}  // namespace oru_fmt
