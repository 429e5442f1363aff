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
// Everything ORU creates is the user's alone: records, documents, sealed files, the
// configuration and its folder. The umask may take away more, never add.
inline constexpr unsigned FILE_MODE = 0600;
inline constexpr unsigned DIR_MODE = 0700;

// ---- quoted outside text (base/quote.h) -------------------------------------------------------

inline constexpr size_t QUOTE_MAX = 120;          // bytes of outside text a message quotes
inline constexpr const char QUOTE_CUT[] = "...";  // appended when the text was longer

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
inline constexpr const char NEXT_ID_LINE[] = "%lld\n";
inline constexpr size_t NEXT_ID_READ = 64;    // first line read up to 63 bytes
inline constexpr size_t NEXT_ID_TAIL = 4096;  // bytes of the store read to check next_id

// store lines: id|ts|keys|value, or id|keys|value when there is no time.
inline constexpr const char STORE_LINE_TS[] = "%ld|%s|%s|%s\n";
inline constexpr const char STORE_LINE[] = "%ld|%s|%s\n";
inline constexpr char FIELD_SEP = '|';

// off: one 12-byte entry per id from 1: offset + 1 as 11 zero-padded digits and LF; 0 = unknown.
inline constexpr size_t OFF_ENTRY = 12;
inline constexpr size_t OFF_GAP_MAX = 1 << 20;  // ids a compacted table pads past its records
inline constexpr const char OFF_LINE[] = "%011lld\n";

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
inline constexpr const char MSG_KEY_TOO_LONG[] =
    "oru: the key '%.40s...' is %lu bytes long; a key has at most %d\n";
inline constexpr const char MSG_KEYS_TOO_LONG[] =
    "oru: the keys are %lu bytes long; a record's keys have at most %d\n";
inline constexpr const char MSG_STORE_WRITE[] = "oru: could not add the record to %s (%s)\n";
inline constexpr const char MSG_RECORD_TOO_LONG[] =
    "oru: record too long (%d bytes; max %d) -- use --doc for large values\n";
inline constexpr const char MSG_VALUE_TOO_LONG_SYNC[] =
    "oru: value too long to sync (%d bytes; max %d) -- use --doc\n";
inline constexpr const char MSG_LONG_STORE_LINE[] =
    "oru: warning: the store line at byte %lld is longer than %d bytes; skipped as one corrupt "
    "line\n";
// Why an index does not open (the command line adds "cannot open the index at DIR").
inline constexpr const char MSG_OPEN_NO_FOLDER[] =
    "oru: cannot make or enter the folder '%s': %s\n";
inline constexpr const char MSG_OPEN_NO_LOCK[] =
    "oru: cannot open the index's lock file '%s': %s (it must be a file the user may write)\n";
inline constexpr const char MSG_OPEN_NO_VERSION[] = "oru: cannot read '%s': %s\n";
inline constexpr const char MSG_STORE_UNREADABLE[] = "oru: cannot read '%s': %s\n";
inline constexpr const char MSG_OPEN_BAD_VERSION[] =
    "oru: the index's version file holds '%s', which is no format version; nothing was changed\n";
inline constexpr const char MSG_NEWER_FORMAT[] =
    "oru: this index was written by a newer oru (format v%lld; this one speaks v%d).\n"
    "     Your data is fine and nothing has been changed. Update oru on this device\n"
    "     to open it -- opening it with this version could undo edits made on the others.\n";

// Opening an index that others can read: said once per process, with the command that fixes it.
inline constexpr const char MSG_INDEX_READABLE[] =
    "oru: warning: other users can read the index in %s\n"
    "     keep it private with: chmod -R go-rwx %s\n";

// Recovery of an interrupted compaction (debug lines, printed through debug()).
inline constexpr const char DBG_RECOVERED_IDX[] =
    "recovered idx/ from idx.bak (a compaction was interrupted)";
inline constexpr const char DBG_RECOVER_FAILED[] = "could not recover a staged idx/ in '%s'";
inline constexpr const char DBG_TORN_FAILED[] = "could not cut back a line cut short in '%s'";

// ---- key / post (key encoding, posting lists) ------------------------------

inline constexpr size_t KEY_MAX_LEN = 255;  // bytes of one key
inline constexpr size_t KEY_ENC_BUF = 512;  // encoded key buffer every caller uses
inline constexpr size_t KEY_PREFIX_BUF = 5;
inline constexpr const char POST_PATH[] = "%s/idx/%s/%s";
// Posting-list names (base/key.h): the longest plain name and the longest mapped one, in bytes,
// and the buffers for a list's folder and name.
inline constexpr size_t KEY_PLAIN_MAX = 200;
inline constexpr size_t KEY_MAPPED_MAX = 120;
inline constexpr size_t KEY_FOLDER_BUF = 8;
inline constexpr size_t KEY_NAME_BUF = 256;
inline constexpr const char POST_LINE[] = "%ld\n";
inline constexpr size_t POST_READ = 64;  // lines read 63 bytes at a time
// Staging name of a list rewrite, in the list's folder. Encoded keys never begin with ".",
// so no list can have this name (unlike "<list>.tmp", which is the list of another key).
inline constexpr const char POST_STAGING[] = ".post.tmp";

// ---- tomb / kfile (tombstones, key history) --------------------------------

inline constexpr const char TOMB_FILE[] = "tomb";            // id|deleted-at|hash
inline constexpr const char KTOMB_FILE[] = "ktomb";          // id|time|hash|key
inline constexpr const char KATT_FILE[] = "katt";            // id|time|hash|key
inline constexpr const char HIST_STAGING_SUFFIX[] = ".tmp";  // "tomb" is rewritten via "tomb.tmp"
inline constexpr const char TOMB_LINE[] = "%ld|%s|%s\n";
inline constexpr const char KFILE_LINE[] = "%ld|%s|%s|%s\n";
inline constexpr char HIST_SEP = '|';
inline constexpr size_t TOMB_LINE_MAX = 49;  // 10-digit id, 20-char time, 16-digit hash, 2 seps, LF
inline constexpr size_t TOMB_READ = 64;      // line buffer of a single tomb_contains

// ---- slots / edits (time slots, edit log) ----------------------------------

inline constexpr const char MTS_FILE[] = "mts";
inline constexpr const char STS_FILE[] = "sts";
inline constexpr size_t SLOT_SIZE = 21;                         // 20-character Timestamp + LF
inline constexpr char SLOT_EMPTY[] = "                    \n";  // 20 spaces + LF
inline constexpr const char EDITS_FILE[] = "edits";             // edit-time|old-hash|new-value
inline constexpr const char EDITS_LINE[] = "%s|%s|%s\n";
inline constexpr const char EDITS_PURGE_SUFFIX[] = ".new";  // purge stages "edits.new"
inline constexpr int EDITS_INITIAL_CAP = 256;
inline constexpr int EDITS_MIN_BUCKETS = 16;
inline constexpr int EDITS_MAX_PASSES = 32;
inline constexpr size_t EDITS_BEST_BUF = 24;  // best edit time while following a chain

// ---- oru (record writes, queries, deletes, values) -------------------------

// The release: CMake's project version (one place), handed to every compile as ORU_VERSION.
inline constexpr const char ORU_VERSION_TEXT[] = ORU_VERSION;
// A key text of a write and a stored key list are at most 65535 bytes.
inline constexpr size_t KEYS_MAX_LEN = 65535;
inline constexpr size_t KEYS_BUF = 65536;
// keys_next refuses tokens of this many bytes or more.
inline constexpr size_t KEY_TOKEN_BUF = 512;
inline constexpr char KEY_REMOVE = '-';       // "-key" in an update removes the key
inline constexpr char KEY_REPLACEMENT = '_';  // for "|" and control bytes in stored keys
inline constexpr int QUERY_MAX_KEYS = 64;
inline constexpr int TIMELINE_DEFAULT = 500;
inline constexpr int TIMELINE_MAX = 10000;
inline constexpr size_t TAGS_MAX = 65536;  // tags or keys held by one listing
inline constexpr int UNTAG_BATCH = 64;
inline constexpr size_t DATE_LEN = 10;          // the date part of a Timestamp
inline constexpr size_t OLD_VALUE_KEEP = 4096;  // old values handed to the discard hook are shorter
inline constexpr const char OFF_REBUILD_STAGING[] = "off.tmp";  // "off" rebuilt after a key rewrite
// "filing": the records whose filing (posting lists, "off", next_id) may not be on disk. A head
// line "boot <id>" padded with spaces to FILING_HEAD bytes (LF last), then slots of FILING_SLOT
// bytes: a state, the id in ten digits, LF (" 0000000000\n" is an empty slot). FILING_NOTED: the
// writer is filing the record (after a crash the next one files it again from its store line).
// FILING_FILED: its files were written, not forced; while the cache the head names (the
// system's boot, the file system's mount) lasts, it holds them, and the next writer that needs
// the note forces the whole file system once and clears it; after a restart or a new mount they
// are filed again. The file stays, so
// noting one record rewrites one slot in place. Every line reads as its id with atol, so notes
// of older writers ("%ld\n" lines) read as noted records, and theirs of ours; a last line
// without its LF was cut short and names nothing.
inline constexpr const char FILING_FILE[] = "filing";
inline constexpr const char FILING_HEAD_FMT[] = "boot %-58.58s\n";
inline constexpr size_t FILING_HEAD = 64;
inline constexpr const char FILING_SLOT_FMT[] = "%c%010ld\n";
inline constexpr size_t FILING_SLOT = 12;
inline constexpr size_t FILING_SLOTS = 64;  // records a writer leaves unforced at most
inline constexpr char FILING_NOTED = ' ';
inline constexpr char FILING_FILED = '+';
inline constexpr const char DUMP_LINE[] = "%s -v %s\n";
inline constexpr const char DUMP_LINE_NOKEYS[] = "-v %s\n";

// What a long operation tells its progress hook it is doing, and in what units.
inline constexpr const char PROGRESS_REWRITE[] = "rewriting the store";
inline constexpr const char PROGRESS_UNTAG[] = "removing the key";
inline constexpr const char PROGRESS_DEL_KEY[] = "deleting";
inline constexpr const char PROGRESS_COMPACT[] = "compacting";
inline constexpr const char PROGRESS_IMPORT[] = "importing";
inline constexpr const char PROGRESS_UNIT_RECORDS[] = "records";
inline constexpr const char PROGRESS_UNIT_LINES[] = "lines";
inline constexpr const char PROGRESS_UNIT_MB[] = "MB";
// Units between two calls of the hook (so that it costs nothing against the work).
inline constexpr long PROGRESS_EVERY = 4096;
inline constexpr const char MSG_EDIT_TIME_UNRECORDED[] =
    "oru: warning: could not record the edit time of record %ld\n"
    "     (the index may be full or read-only); if another device\n"
    "     deleted this record, the next sync may undo this edit\n";
// Record ids are positive signed 32-bit numbers; a line with a larger one would never parse.
inline constexpr long ID_MAX = 2147483647L;
inline constexpr const char MSG_IDS_USED_UP[] =
    "oru: no record ids are left (the next would be %lld; ids end at %ld);\n"
    "     nothing was stored\n";
inline constexpr const char MSG_RETURN_UNRECORDED[] =
    "oru: warning: record %ld came back, but the time it\n"
    "     came back at could not be recorded; another device\n"
    "     may delete it again on the next sync\n";
inline constexpr const char MSG_EDIT_UNRECORDED[] =
    "oru: warning: record %ld was edited, but the edit could not\n"
    "     be recorded for other devices; they keep the old value\n";

// Debug lines (printed through debug()).
inline constexpr const char DBG_OPEN_FAILED[] = "cannot open index '%s' (in use, or unwritable)";
inline constexpr const char DBG_OPENED[] = "opened index '%s', next_id=%lld";
inline constexpr const char DBG_PUT_NEW[] = "put: new id=%ld";
inline constexpr const char DBG_UPDATE[] = "update: id=%ld keys='%s'";
inline constexpr const char DBG_DEL_ALREADY[] = "del: id=%ld already tombstoned";
inline constexpr const char DBG_DEL_NO_RECORD[] = "del: id=%ld has no record";
inline constexpr const char DBG_DEL_DONE[] = "del: tombstoned id=%ld";
inline constexpr const char DBG_DEL_KEY[] = "del_key: '%s' tombstoned %d records";
inline constexpr const char DBG_DEL_KEY_STRAY[] =
    "del_key: record %ld is listed under '%s' but does not carry it; left alone";
inline constexpr const char DBG_UNTAG_KEY[] = "untag_key: '%s' detached from %d records";
inline constexpr const char DBG_ADD_LINK[] = "add: appended link to id=%ld";
inline constexpr const char DBG_SET_VALUE[] = "set_value: id=%ld value replaced";

// ---- merge (peer changes) ---------------------------------------------------
inline constexpr int kMergeAttachBatch = 32;  // attachments matched per store scan
inline constexpr int kMergeDelBatch = 256;    // deletes matched per store scan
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

inline constexpr const char DOC_DIR[] = "blobs";          // documents of an index
inline constexpr const char DOC_REF_PREFIX[] = "blobs/";  // a document reference
inline constexpr const char DOC_EXT_TXT[] = "txt";        // plain documents
// New names: "blobs/" STAMP "~" RAND "." EXT, then "blobs/" STAMP "~" RAND "-" N "." EXT.
inline constexpr const char DOC_STAMP_FMT[] = "%Y-%m-%d-%H%M%S";  // local time
inline constexpr const char DOC_NAME_FMT[] = "%s%s~%s.%s";
inline constexpr const char DOC_NAME_N_FMT[] = "%s%s~%s-%d.%s";
// Placed peer documents: "blobs/" STEM "~" HASH EXT, then with "-" N before EXT.
inline constexpr const char DOC_PLACE_FMT[] = "%s%s~%s%s";
inline constexpr const char DOC_PLACE_N_FMT[] = "%s%s~%s-%d%s";
inline constexpr int DOC_NAME_TRIES = 9999;             // last N tried
inline constexpr unsigned DOC_RAND_STEP = 0x61C88647u;  // fallback counter step
// Longest value kept inline: a new value, and a replacement (trailing blanks cut).
inline constexpr size_t DOC_INLINE_MAX_NEW = 65494;
inline constexpr size_t DOC_INLINE_MAX_REPLACE = 65495;
inline constexpr size_t DOC_MAX_SIZE = 2147483647;            // a document is read whole
inline constexpr size_t DOC_HASH_BLOCK = 8192;                // file hashes read in blocks
inline constexpr const char DOC_ELLIPSIS[] = "\xE2\x80\xA6";  // U+2026 in UTF-8
inline constexpr size_t DOC_ELLIPSIS_ROOM = 4;                // ellipsis and NUL of a preview
inline constexpr int DOC_BLOBMAP_FIRST = 8;                   // entries at the first addition
inline constexpr size_t DOC_COPIES_FIRST = 64;                // candidates before doubling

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
inline constexpr const char MSG_PASSPHRASE_EMPTY[] =
    "oru: an empty passphrase protects nothing; type one\n";
inline constexpr int PASSPHRASE_TRIES = 3;  // asks for a new passphrase that is not empty
inline constexpr size_t PASSPHRASE_BUF = 1024;

// Secret values: "oruc:" + Base64(envelope), or "oruc:@" + a document reference.
inline constexpr const char SECRET_MARK[] = "oruc:";
inline constexpr size_t SECRET_MARK_LEN = 5;
inline constexpr const char SECRET_DOC_MARK[] = "oruc:@";
inline constexpr size_t SECRET_DOC_MARK_LEN = 6;
inline constexpr const char SECRET_DOC_EXT[] = "oruc";  // extension of encrypted document files
inline constexpr size_t SECRET_WORK_BUF = 65536;        // decoded envelope / revealed plaintext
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
inline constexpr const char *kFeedBlobLine = "B|blobs/%s|%lld\n";  // then the bytes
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
inline constexpr int kFeedMaxLine = 65535;     // bytes per stream line with its LF
inline constexpr size_t kFeedBufSize = 65536;  // line and value buffers
inline constexpr size_t kFeedChunk = 8192;     // document bytes per read/write
inline constexpr int kFeedRecordBatch = 256;   // records matched per store scan
inline constexpr int kFeedBatchOverhead = 28;  // batch line bytes beside its fields
inline constexpr const char *kFeedKvMarkShort = "-v ";
inline constexpr const char *kFeedKvMarkLong = "--value ";
inline constexpr const char *kFeedIncoming = "%s/blobs/.incoming-%ld.tmp";  // dir, thread id
// Messages.
inline constexpr const char *kFeedCapSkip =
    "sync: %s is %lld bytes, past the %lu-byte transfer cap: its text stays on this device\n";
inline constexpr const char *kFeedCapSummary =
    "sync: %ld document%s did not travel; everything else did\n";
inline constexpr const char *kFeedUnrefDebug =
    "export: %ld blob file(s) no record points at, left here";
inline constexpr const char *kFeedReport = "imported %ld\n";
inline constexpr const char *kFeedReportSkipped = "imported %ld, skipped %ld\n";
inline constexpr const char *kFeedLongLine = "import: line longer than %d bytes, skipped whole\n";
inline constexpr const char *kFeedTooFewFields =
    "import: line %ld: a '%c|' record with fields missing (cut short?), skipped: %s\n";
inline constexpr const char *kFeedUnknownType =
    "import: unknown '%.*s|' record, skipped (from a newer oru?): %s\n";
inline constexpr const char *kFeedIsBundle =
    "import: this is a sync bundle, not an export stream.\n"
    "        use: oru --sync-folder DIR\n";
inline constexpr const char *kFeedNoMarker = "import: no -v, skipped: %s\n";
inline constexpr const char *kFeedLegacyNotice =
    "import: reading pre-v2 '|' lines. The current format is\n"
    "        KEY... -v VALUE  (see `oru --help`).\n";
inline constexpr const char *kFeedKeptId =
    "import: kept leading field as a key (was it an id?): %s\n";
inline constexpr const char *kFeedKeyTooLong =
    "import: skipped (key too long: %lu bytes, the limit is %d: %s): %s\n";
inline constexpr const char *kFeedKeyTooLongA =
    "import: skipped (key too long: %lu bytes, the limit is %d: %s): %s\n";
// Bytes of a value or a field that the shorter import messages quote (base/quote.h).
inline constexpr size_t kFeedShownShort = 40;
inline constexpr size_t kFeedShownLine = 60;
inline constexpr const char *kFeedNotFiled =
    "import: stored but not filed under its keys (run oru --compact): %s\n";
inline constexpr const char *kFeedPutFailed = "import: skipped (put failed): %s\n";
inline constexpr const char *kFeedNotTs = "import: not a timestamp, line skipped: %s\n";
inline constexpr const char *kFeedTempFailed =
    "import: the temp file failed, the rest goes one record at a time\n";
inline constexpr const char *kFeedNoStore = "import: could not store %s\n";
inline constexpr const char *kFeedDocLost =
    "import: skipped a value whose document %s could not be stored\n";
inline constexpr const char *kFeedLost =
    "import: %ld records lost to a failed temp file or allocation\n";
// Refused lines, named by their number in the stream.
inline constexpr const char *kFeedNulLine = "import: line %ld holds a NUL byte, skipped\n";
inline constexpr const char *kFeedNoLf =
    "import: line %ld, the last, has no line feed (a cut-short stream?), skipped\n";
inline constexpr const char *kFeedBadHash = "import: line %ld names no value (bad hash), skipped\n";

// ---- exchange report ---------------------------------------------------------
// What one import did, on standard error; the skipped line lists its reasons.
inline constexpr const char *kXchReport =
    "import: %ld new, %ld changed, %ld deleted, %ld key%s added, %ld removed, %ld unchanged\n";
inline constexpr const char *kXchSkipped = "import: %ld line%s skipped (%s)\n";
inline constexpr const char *kXchSkipNames[] = {
    "malformed",     "too long",     "NUL byte",         "no final line feed", "key too long",
    "newer version", "write failed", "document missing", "clock ahead"};
inline constexpr long long kXchClockSlack = 86400;  // a change may be dated this far ahead
inline constexpr const char *kXchClockAhead =
    "import: %ld change%s dated up to %s ahead of this device's clock %s not applied:\n"
    "        the other device's clock is ahead (or this one is behind). Nothing is lost:\n"
    "        they apply on a later exchange once both clocks are right.\n";
// The mass-delete brake: more than half of the live records, and more than this many.
inline constexpr long kXchBrakeMin = 20;
inline constexpr const char *kXchBraked =
    "import: this exchange would delete %ld of the %ld records here, so it deleted none.\n"
    "        Everything else was applied. If the other device meant it, run again with\n"
    "        --force; if it lost its records, sync it from here first (see the README).\n";
// "lastsync": the first line is the time of the exchange, then "id|what|from" per record.
inline constexpr const char LASTSYNC_FILE[] = "lastsync";
inline constexpr const char *kXchLastLine = "%ld|%s|%s\n";
inline constexpr const char *kXchKindNames[] = {
    "", "new", "came back", "value changed", "value added", "deleted", "key added", "key removed"};
// The command line's view of "lastsync": a heading with the time, then one line per record.
inline constexpr const char *kXchShowHead = "last exchange that changed records here: %s\n";
inline constexpr const char *kXchShowNoTime = "(time unknown)";
inline constexpr const char *kXchShowLine = "%8s  %-13s  %s%s\n";  // id, what, "from ", device
inline constexpr const char *kXchShowFrom = "from ";
inline constexpr const char *kXchShowNothing = "nothing changed\n";

// ---- feed input (standard input and terminal front doors) -----------------
inline constexpr size_t kInLineBuf = 65536;    // value, keys and terminal lines
inline constexpr size_t kInAnswerBuf = 16;     // a y/N answer
inline constexpr size_t kInSecretBuf = 1024;   // a secret value, with its NUL
inline constexpr int kInSecretMax = 1023;      // bytes of a secret value
inline constexpr size_t kInSecretText = 4096;  // its text form
inline constexpr int kInDocMax = 4194304;      // bytes of an encrypted document
inline constexpr const char *kInDocExt = "txt";
inline constexpr const char *kInEncDocExt = "oruc";
inline constexpr const char *kInPromptKeysBase = "%s\n  keys (added to: %s) > ";
inline constexpr const char *kInPromptKeys = "%s\n  keys > ";
inline constexpr const char *kInNoKeys = "  (no keys given; skipped)\n";
inline constexpr const char *kInPromptTake = "%s | %s\n  take into your index? [y/N] ";
inline constexpr const char *kInImportSummary = "imported %ld of %ld\n";
inline constexpr const char *kInLegacyOnce =
    "import: reading pre-v2 '|' lines. The current format is KEY... -v VALUE.\n";
inline constexpr const char *kInIdLine = "%ld\n";
inline constexpr const char *kInDocLine = "%ld|%s\n";
inline constexpr const char *kInEncDocValue = "%s@%s";  // "oruc:" and the reference
// die messages (die adds "oru: " and the line feed).
inline constexpr const char *kInPutFailed =
    "put -: failed on '%s' (line %ld; %ld records were stored before it)";
inline constexpr size_t kInShownMax = 60;  // bytes of a value shown in a message
inline constexpr const char *kInLongLine =
    "oru: line %ld is %zu bytes, longer than a record line holds (%zu): stored as a document\n";
inline constexpr const char *kInNoTermKeys =
    "put -i: no terminal for keys (pipe values in, or set ORU_TTY=FILE)";
inline constexpr const char *kInPutIFailed = "put -i: failed on '%s'";
inline constexpr const char *kInDocPath = "doc: cannot prepare blob path under '%s'";
inline constexpr const char *kInDocOpen = "doc: cannot write '%s'";
inline constexpr const char *kInDocWrite = "doc: write failed";
inline constexpr const char *kInDocClose = "doc: close failed";
inline constexpr const char *kInDocPut = "doc: put failed";
inline constexpr const char *kInNoTermYN =
    "import-interactively: no terminal for y/N (set ORU_TTY=FILE)";
inline constexpr const char *kInImportFailed = "import-interactively: failed on '%s'";
inline constexpr const char *kInSecretLong =
    "-e: secret longer than %d bytes -- use --doc -e for a large secret";
inline constexpr const char *kInNoValue =
    "-e: no value: no terminal to prompt on (pass -v, or set ORU_TTY=FILE), or crypto not built";
inline constexpr const char *kInPassFailed = "-e: passphrase entry failed";
inline constexpr const char *kInEncFailed =
    "-e: encryption failed (value too large to inline? big notes: use --doc)";
inline constexpr const char *kInStoreFailed = "-e: store failed";
inline constexpr const char *kInDocNoMem = "--doc -e: out of memory";
inline constexpr const char *kInDocTooBig = "--doc -e: document exceeds %d bytes; split it";
inline constexpr const char *kInDocEmpty = "--doc -e: empty document on stdin";
inline constexpr const char *kInDocPass = "--doc -e: passphrase entry failed (or crypto not built)";
inline constexpr const char *kInDocEncPath = "--doc -e: cannot prepare blob path under '%s'";
inline constexpr const char *kInDocEncFailed = "--doc -e: encryption failed";
inline constexpr const char *kInDocStoreFailed = "--doc -e: store failed";
inline constexpr const char *kInReadFailed = "cannot read standard input";

// ---- sync (identity, bundles, LAN exchange, folder sync) -------------------

// Identity: "syncid" holds "DEVICEID TAGHEX SEQUENCE\n"; "synced" is an empty marker.
inline constexpr const char SYNC_ID_FILE[] = "syncid";
inline constexpr const char SYNC_ID_TMP[] = "syncid.tmp";
// Held while "syncid" is made or its sequence spent (an empty file, left in place).
inline constexpr const char SYNC_ID_LOCK[] = "syncid.lock";
inline constexpr const char SYNC_ID_LINE[] = "%s %s %llu\n";
inline constexpr const char SYNC_ID_SCAN[] = "%31s %63s %llu";
inline constexpr size_t SYNC_ID_READ = 256;       // bytes of the first line that are read
inline constexpr size_t SYNC_DEVICE_ID_LEN = 16;  // hex digits of a device id
inline constexpr size_t SYNC_TAG_LEN = 16;        // raw bytes of an instance tag
inline constexpr const char SYNCED_FILE[] = "synced";
inline constexpr const char FOLDSYNC_FILE[] = "foldsync";

// The appended line files of an index (posting lists aside). A last line without its LF was
// cut short and never acknowledged: readers pass over it, and the next writer, or the next open
// under the write lock, cuts it back to the last LF.
inline constexpr const char *const LINE_FILES[] = {STORE_FILE,  MULTI_FILE,   TOMB_FILE,
                                                   KTOMB_FILE,  KATT_FILE,    EDITS_FILE,
                                                   FILING_FILE, FOLDSYNC_FILE};

// Bundles. Plain: mark 0x01 + export stream. Sealed: the key-sealed box of a plain bundle.
// Framed (little-endian): "ORUB" | version 1 | tag (16) | sequence (8) | length N (8) |
// CRC-32 of the payload (4) | payload (N, a plain bundle).
inline constexpr size_t SYNC_BUNDLE_CAP = 67108864;  // a plain bundle, and the documents in it
inline constexpr unsigned char SYNC_PLAIN_MARK = 0x01;
inline constexpr unsigned char SYNC_MARK_TEXT_MIN = 32;  // a first byte from here on is text
inline constexpr const char SYNC_FRAME_MAGIC[] = "ORUB";
inline constexpr unsigned char SYNC_FRAME_VERSION = 1;
inline constexpr size_t SYNC_FRAME_HEADER = 41;
inline constexpr size_t SYNC_FRAME_OFF_VERSION = 4;
inline constexpr size_t SYNC_FRAME_OFF_TAG = 5;
inline constexpr size_t SYNC_FRAME_OFF_SEQ = 21;
inline constexpr size_t SYNC_FRAME_OFF_LEN = 29;
inline constexpr size_t SYNC_FRAME_OFF_CRC = 37;
// Document section of a plain bundle: "B|" NAME "|" SIZE LF, then SIZE bytes.
inline constexpr const char SYNC_DOC_TAG[] = "B|";
inline constexpr size_t SYNC_DOC_LINE_MAX = 4127;  // from "B" to the LF
inline constexpr size_t SYNC_DOC_NAME_MAX = 4095;
inline constexpr const char SYNC_BLOBS_DIR[] = "blobs";
// A bundle written to a file goes first to the file's name with this behind it.
inline constexpr const char SYNC_BUNDLE_STAGING_EXT[] = ".oru-tmp";
inline constexpr const char SYNC_INCOMING[] = "%s/.incoming-%ld.tmp";  // blobs folder, thread id
// A NUL byte inside a bundle's records (anything but NULs after it) would cut them short
// unseen: the bundle is refused whole. NULs that only trail the records are padding.
inline constexpr const char MSG_SYNC_BUNDLE_NUL[] =
    "sync: the bundle from '%s' is damaged (a NUL byte at byte %zu of it); none of its records "
    "were applied\n";
inline constexpr const char MSG_SYNC_TOO_LARGE[] =
    "sync: index too large (%llu bytes > %lu-byte cap)\n";

// LAN exchange: challenge (24) -> answer (32) -> length (4, big-endian) + sealed bundle, and in
// two-way mode length + sealed bundle back.
inline constexpr size_t SYNC_CHALLENGE_LEN = 24;
inline constexpr size_t SYNC_ANSWER_LEN = 32;
inline constexpr int SYNC_DEFAULT_PORT = 8766;
inline constexpr int SYNC_PULL_DEFAULT_S = 10;  // a pull's time-out when none is given
inline constexpr int SYNC_PULL_ATTEMPTS = 50;
inline constexpr int SYNC_PULL_RETRY_MS = 100;
inline constexpr int SYNC_AUTH_TIMEOUT_MS = 5000;  // a connection must prove the token in this
inline constexpr int SYNC_PENDING_MAX = 16;        // connections awaiting their answer at once
inline constexpr size_t SYNC_HOST_BUF = 128;
inline constexpr const char SYNC_URL_HTTP[] = "http://";
inline constexpr const char SYNC_URL_HTTPS[] = "https://";
inline constexpr const char SYNC_UNKNOWN_ADDR[] = "<this-device-ip>";
inline constexpr size_t SYNC_ADDR_BUF = 64;
inline constexpr const char MSG_SYNC_REFLECTED[] =
    "sync: the bundle that arrived is the one this device sent, passed back by something\n"
    "     between the two devices (a relay without the token?); nothing was imported\n";
inline constexpr const char MSG_SYNC_WRONG_TOKEN[] =
    "sync: a device answered with the wrong token; still waiting.\n";
inline constexpr const char MSG_SYNC_NO_TOKEN[] = "sync: cannot generate a token\n";
inline constexpr const char MSG_SYNC_PORT_IN_USE[] =
    "sync: port %d is in use (another host? pick another port)\n";
inline constexpr const char MSG_SYNC_SERVING[] =
    "ORU LAN sync: serving one peer for up to %ds. On the other device run:\n\n";
inline constexpr const char MSG_SYNC_COMMAND[] = "    oru %s http://%s:%d --token %s\n\n";
inline constexpr const char SYNC_OPT_TWO_WAY[] = "--sync";
inline constexpr const char SYNC_OPT_ONE_WAY[] = "--import";
inline constexpr const char MSG_SYNC_SERVE_OK[] = "sync: a peer pulled and merged successfully.\n";
inline constexpr const char MSG_SYNC_SERVE_HALF[] =
    "sync: the other device got your records, but its own did not come back.\n"
    "     Nothing was lost. Run the same command again to finish.\n";
// A bundle refused for what it holds would be refused again: no advice to repeat.
inline constexpr const char MSG_SYNC_SERVE_REFUSED[] =
    "sync: the other device got your records, but its own were refused here (see above);\n"
    "     the same exchange again would be refused the same way.\n";
inline constexpr const char MSG_SYNC_PULL_REFUSED[] =
    "sync: %s:%d's records arrived but were refused here (see above), and yours were not sent;\n"
    "     the same exchange again would be refused the same way.\n";
inline constexpr const char MSG_SYNC_SERVE_AGAIN[] =
    "sync: exchanged with a peer. A record here outlived a delete that\n"
    "     arrived in this round, and that news could not go out until the\n"
    "     next one -- run the same command once more so both devices match.\n";
inline constexpr const char MSG_SYNC_SERVE_FAIL[] =
    "sync: no peer completed (timeout, wrong token, or error)\n";
inline constexpr const char MSG_SYNC_PULL_ARGS[] = "sync: needs <url> and --token TOKEN\n";
inline constexpr const char MSG_SYNC_BAD_URL[] = "sync: bad url '%s'\n";
inline constexpr const char MSG_SYNC_PULL_NEWER[] =
    "sync: the other device runs a different ORU version -- update both.\n";
// The token is spent by then, and a one-way serve takes nothing back: no advice to repeat.
inline constexpr const char MSG_SYNC_PULL_HALF[] =
    "sync: got %s:%d's records, but yours did not go back (nothing was lost).\n"
    "     If that device serves both ways, serve again there and run the line it prints.\n";
inline constexpr const char MSG_SYNC_PULL_FAIL[] =
    "sync: exchange with %s:%d failed (wrong token, timeout, or no server there)\n";
inline constexpr const char MSG_SYNC_PULL_OK[] = "sync: %s %s:%d\n";
inline constexpr const char SYNC_PULL_TWO_WAY[] = "converged with";
inline constexpr const char SYNC_PULL_ONE_WAY[] = "merged from";

// Folder sync: each device owns "DEVICEID.orub" (16 lower-case hex digits + ".orub").
inline constexpr const char FOLD_BUNDLE_EXT[] = ".orub";
inline constexpr size_t FOLD_BUNDLE_NAME_LEN = 21;
inline constexpr const char FOLD_STAGING_EXT[] = ".tmp";
inline constexpr long long FOLD_FILE_MAX = 67113001;  // larger files are not read
inline constexpr const char MSG_FOLD_NEWER[] =
    "sync: %d bundle%s here came from a NEWER oru; update this device or its records will not "
    "arrive\n";
inline constexpr const char MSG_FOLD_UNREADABLE[] =
    "sync: %d bundle%s could not be read (partial or damaged); the next pass retries\n";
inline constexpr const char DEBUG_FOLD_RENEW[] = "folder sync: could not renew the device identity";
// "foldseen" in the index, derived (nothing else depends on it; a lost one costs one full pass):
// "<device id> <tag hex> <sequence>\n" for each other device's bundle last applied whole, and
// "own <sequence> <p|s><hash hex> <folder path>\n" for this device's bundle last written there.
inline constexpr const char FOLD_SEEN_FILE[] = "foldseen";
inline constexpr const char FOLD_SEEN_STAGING[] = "foldseen.tmp";
inline constexpr const char FOLD_SEEN_OWN[] = "own";
inline constexpr const char DEBUG_FOLD_SKIP_LINK[] =
    "folder sync: skipped '%s': a symbolic link (bundles are read only from regular files)";
inline constexpr const char DEBUG_FOLD_SKIP_OTHER[] =
    "folder sync: skipped '%s': not a regular file";
inline constexpr const char DEBUG_FOLD_UNCHANGED[] =
    "folder sync: %s unchanged since the last pass (sequence %llu)";
inline constexpr const char DEBUG_FOLD_OWN_UNCHANGED[] =
    "folder sync: this device's bundle is unchanged since the last pass";

// Sealed folders. A sealed frame is the framed header with version 2 whose payload is a sealed
// bundle under a sub-key of the folder key. The folder key is Argon2id of the folder's
// passphrase with the salt of the folder's seal file:
//   "ORU-FOLDER-SEAL 1\n" "kdf %016llx\n" "salt <32 hex>\n" "check <64 hex>\n" "crc %08lx\n"
// where check is the sub-key of the folder key under FOLD_CHECK_LABEL (it tells a wrong
// passphrase from damage) and crc the CRC-32 of the four lines before it. The index keeps the
// derived key (never the passphrase) in "foldkeys" (mode 0600), one folder a line:
//   "<salt hex> <kdf hex> <key hex, or 'plain'> <folder path>\n"
inline constexpr unsigned char SYNC_FRAME_VERSION_SEALED = 2;
inline constexpr const char FOLD_SEAL_FILE[] = "oru-folder-seal";
inline constexpr const char FOLD_SEAL_STAGING[] = "oru-folder-seal.tmp";
inline constexpr const char FOLD_SEAL_HEAD[] = "ORU-FOLDER-SEAL 1\n";
inline constexpr const char FOLD_SEAL_BODY[] = "kdf %016llx\nsalt %s\ncheck %s\n";
inline constexpr const char FOLD_SEAL_CRC[] = "crc %08lx\n";
inline constexpr size_t FOLD_SEAL_MAX = 512;  // a seal file larger than this is damaged
inline constexpr const char FOLD_CHECK_LABEL[] = "ORU-folder-check";  // 16 characters
inline constexpr const char FOLD_BOX_LABEL[] = "ORU-folder-box-1";    // 16 characters
inline constexpr const char FOLD_KEYS_FILE[] = "foldkeys";
inline constexpr const char FOLD_KEYS_STAGING[] = "foldkeys.tmp";
inline constexpr const char FOLD_KEYS_PLAIN[] = "plain";
inline constexpr const char MSG_FOLD_SEALED_NO_KEY[] =
    "sync: the folder '%s' is sealed and this device has no key for it: its sealed bundles were\n"
    "     left alone and this device wrote nothing there. Join with: oru --sync-folder %s "
    "--seal\n";
inline constexpr const char MSG_FOLD_SEAL_CHANGED[] =
    "sync: the folder's passphrase was changed on another device; this device wrote nothing "
    "there.\n     Type the new one with: oru --sync-folder %s --seal\n";
inline constexpr const char MSG_FOLD_SEAL_DAMAGED[] =
    "sync: the folder's seal file '%s' was damaged; this device put it back from the key it "
    "keeps\n";
inline constexpr const char MSG_FOLD_OTHER_KEY[] =
    "sync: %d bundle%s here %s sealed under another passphrase; left alone (the next pass "
    "retries)\n";
inline constexpr const char PROMPT_FOLDER[] = "folder passphrase: ";
inline constexpr const char PROMPT_FOLDER_NEW[] = "new folder passphrase: ";
inline constexpr const char PROMPT_NO_SEAL[] =
    "oru: write this device's records into the folder in plain text again? [y/N] ";
inline constexpr const char MSG_SEAL_MADE[] =
    "oru: the folder is sealed. Each other device joins once with --sync-folder DIR --seal\n"
    "     and the same passphrase; keep it somewhere safe: it cannot be recovered.\n";
inline constexpr const char MSG_SEAL_JOINED[] =
    "oru: joined the folder's seal; this device's bundle there is sealed from now on.\n";
inline constexpr const char MSG_SEAL_CHANGED[] =
    "oru: the folder has a new passphrase; every other device joins again with --seal.\n";
inline constexpr const char MSG_SEAL_FILE_DAMAGED[] =
    "the seal of '%s' is damaged ('%s' does not check out); restore it from a device that joined"
    " by running a pass there";
inline constexpr const char MSG_SEAL_PLAIN_WRITERS[] =
    "oru: %d other %s into the folder: %s\n     (each joins with --sync-folder DIR --seal)\n";
inline constexpr const char DEBUG_FOLD_PLAIN_WRITER[] =
    "folder sync: device %s writes plain bundles";

// The desktop program's copies of documents handed to other programs (a folder of the user's
// own among the temporary files; "-" and random letters behind it when that cannot be had).
inline constexpr const char DESK_DOC_TEMP_DIR[] = "ORU-documents";

// ---- locate (home, config, index registry) ---------------------------------

inline constexpr const char *LOCATE_HOME_DIR = "%s/.oru";       // home index directory
inline constexpr const char *LOCATE_CONFIG_FILE = "%s/config";  // in the home index directory
inline constexpr const char *LOCATE_CONFIG_STAGING = "%s/config.tmp";
// Held while "config" is read, changed and written (an empty file, left in place).
inline constexpr const char *LOCATE_CONFIG_LOCK = "%s/config.lock";
inline constexpr const char *LOCATE_CONFIG_LINE = "%s = %s\n";  // key, value
inline constexpr const char *LOCATE_INDEX_KEY = "index.%s";     // registered index of a name
inline constexpr const char *LOCATE_INDEX_PREFIX = "index.";
inline constexpr const char *LOCATE_CURRENT_KEY = "current";            // current index name
inline constexpr const char *LOCATE_DEFAULT_KEY = "index";              // default index directory
inline constexpr const char *LOCATE_HOME_NAME = "home";                 // reserved index name
inline constexpr const char *LOCATE_NAMED_DIR = "%s/.oru-%s";           // default folder of a name
inline constexpr const char *LOCATE_WALK_DIR = "%s/.oru";               // looked for walking up
inline constexpr const char *LOCATE_DATA_FALLBACK = "%s/.local/share";  // local data, no XDG
inline constexpr const char *LOCATE_LEGACY_DIR = "%s/oru";  // under the local data folder
inline constexpr size_t LOCATE_PATH_MAX = 4096;             // paths stay below this
inline constexpr size_t LOCATE_KEY_MAX = 512;               // keys stay below this
inline constexpr size_t LOCATE_WRITE_MAX = 262144;          // kept text stays below this
// Notices of the locating rule (they still succeed).
inline constexpr const char *LOCATE_MSG_UNREGISTERED =
    "current index '%s' is not registered; using home (~/.oru).\n"
    "     'oru --indexes' to list, 'oru --switch NAME' to fix.";
inline constexpr const char *LOCATE_MSG_LEGACY =
    "using your existing index at %s\n"
    "     (the default is now %s; run  oru --default \"%s\"\n"
    "      to keep the old one, or move that folder to %s)";

// ---- embed (embedding interface result texts) ------------------------------

inline constexpr const char EMBED_NUM_FMT[] = "%ld|";  // id or count opening a line
inline constexpr size_t EMBED_NUM_BUF = 32;
inline constexpr size_t EMBED_FIRST_CAP = 1024;    // first text when it suffices
inline constexpr size_t EMBED_GROW_CAP = 2048;     // else doubled from here
inline constexpr size_t EMBED_KEYS_MAX = 65535;    // longest keys text of a query
inline constexpr int EMBED_QUERY_KEYS = 64;        // keys of a recall that count
inline constexpr size_t EMBED_SECRET_BUF = 8192;   // text form of a stored secret
inline constexpr size_t EMBED_SECRET_MAX = 6065;   // longest plaintext it admits
inline constexpr size_t EMBED_REVEAL_BUF = 65536;  // plaintext of a reveal

// ---- embed upkeep (documents, sync, bundles, search and compaction) --------

inline constexpr size_t EMBED_DOC_MAX = 1048576;         // longest document handed out whole
inline constexpr size_t EMBED_DISPLAY_BUF = 65536;       // text to show for a value
inline constexpr long long EMBED_BUNDLE_MAX = 67108864;  // largest bundle file imported
inline constexpr size_t EMBED_HOST_BUF = 128;            // host part of a sync URL
inline constexpr int EMBED_PULL_TIMEOUT_S = 10;          // a pull's time limit
inline constexpr int EMBED_SERVE_TIMEOUT_S = 300;        // how long a serve waits for its peer

// ---- vindex (derived value-hash lookup "vidx") ------------------------------

// "vidx": a 48-byte header, then blocks of 16-byte entries, all numbers 64-bit little-endian.
// Header: magic, the store's device and file number, the length of the store's head that is
// fingerprinted and that fingerprint (content hash of those bytes), and a check (content hash of
// the 40 bytes before it). A block: line entries (value hash, line offset), one mark (content
// hash of the last VIDX_TAIL store bytes before the covered length, VIDX_MARK | covered length)
// and one check (content hash of the block's bytes before it, VIDX_CHECK). A partial or failing
// block ends what is read; the file may be rebuilt from the store at any time.
inline constexpr const char VIDX_FILE[] = "vidx";
inline constexpr char VIDX_MAGIC[9] = "ORUVIDX1";
inline constexpr size_t VIDX_HEADER = 48;
inline constexpr size_t VIDX_ENTRY = 16;
inline constexpr size_t VIDX_HEAD = 1024;  // store bytes fingerprinted from the start
inline constexpr size_t VIDX_TAIL = 256;   // store bytes fingerprinted before the covered end
// Below this store size a scan costs no more than the index: no "vidx" is kept.
inline constexpr size_t VIDX_MIN_STORE = 65536;
// An import's record batches read the store lines they confirm from a copy of the store in
// memory, kept for one index at a time and only for stores up to this size (larger ones are read
// from the file).
inline constexpr size_t VIDX_IMAGE_MAX = size_t{64} << 20;
// The record lines an exchange remembers as found applied (import_memo.h), in bytes at most.
inline constexpr size_t FEED_MEMO_MAX = size_t{64} << 20;
inline constexpr unsigned long long VIDX_MARK = 0xC000000000000000ULL;
inline constexpr unsigned long long VIDX_CHECK = 0xA000000000000000ULL;
inline constexpr unsigned long long VIDX_TAG_MASK = 0xF000000000000000ULL;

// "vtab": the value index as an open addressing table read in place, pages of VTAB_PAGE bytes,
// all numbers 64-bit little-endian. Page 0, the header: magic, the store's device and file
// number, head length and head fingerprint (as in "vidx"), the covered length C and the content
// hash of the VIDX_TAIL store bytes before it, the number of slots, the number of entries, a
// nonce and a check (content hash of the 80 bytes before it). Pages 1 on: VTAB_PAGE_SLOTS slots
// of 16 bytes (value hash, line offset + 1; zero: empty), then the page's check (content hash of
// the nonce XOR the page number, then the slots) and the page number. Slot s is in page
// 1 + s / VTAB_PAGE_SLOTS; a hash's first slot is its mixed value scaled to the number of slots,
// then the next ones, round to the first.
inline constexpr const char VTAB_FILE[] = "vtab";
inline constexpr const char VTAB_STAGING[] = "vtab.tmp";
inline constexpr char VTAB_MAGIC[9] = "ORUVTAB1";
inline constexpr size_t VTAB_PAGE = 4096;
inline constexpr size_t VTAB_PAGE_SLOTS = 255;
inline constexpr size_t VTAB_HEADER_USED = 88;  // header bytes up to and with its check
// A lookup reads at most this much of the store past the covered length itself; a table
// further behind is written again by the loaded index.
inline constexpr long VTAB_MAX_LAG = 1L << 20;
// Below this many store bytes the loaded index costs little: no "vtab" is kept.
inline constexpr long VTAB_MIN_STORE = 1L << 20;

// ---- check (index checker) -------------------------------------------------

// One problem per line; the tool prints them behind the index folder and ": ".
inline constexpr const char CHK_STORE_OPEN[] = "store: cannot be read";
inline constexpr const char CHK_STORE_LONG[] = "store: line at byte %lld is longer than %d bytes";
inline constexpr const char CHK_STORE_PARSE[] = "store: line at byte %lld does not parse";
inline constexpr const char CHK_STORE_ORDER[] =
    "store: record %ld at byte %lld comes after record %ld (first lines must ascend)";
inline constexpr const char CHK_STORE_MULTI[] =
    "store: record %ld has a further line at byte %lld but is not listed in multi";
inline constexpr const char CHK_NEXT_ID_BAD[] = "next_id: missing or not a positive number";
inline constexpr const char CHK_NEXT_ID_LOW[] = "next_id: %lld is not above the highest id %ld";
inline constexpr const char CHK_OFF_ENTRY[] = "off: entry of record %ld is not 11 digits and LF";
inline constexpr const char CHK_OFF_POINT[] =
    "off: entry of record %ld points at byte %lld, a later line of that record";
inline constexpr const char CHK_POST_EMPTY[] = "idx/%s: empty posting list";
inline constexpr const char CHK_POST_LINE[] = "idx/%s: line %ld is not a record id";
inline constexpr const char CHK_POST_ORDER[] = "idx/%s: id %ld does not ascend (after %ld)";
inline constexpr const char CHK_POST_PLACE[] = "idx/%s: list is not in its prefix folder";
inline constexpr const char CHK_POST_MOVE[] =
    "idx/%s: list under an older name (the next write of its key or a compaction moves it to "
    "idx/%s)";
inline constexpr const char CHK_POST_EXTRA[] =
    "idx/%s: lists record %ld, which is not filed under that key";
inline constexpr const char CHK_POST_HIDDEN[] =
    "idx/%s: lists record %ld, whose key is removed (ktomb)";
inline constexpr const char CHK_POST_MISSING[] = "idx/%s: record %ld is missing from the list";
inline constexpr const char CHK_IDX_READ[] = "idx: folder %s cannot be listed";
inline constexpr const char CHK_TORN[] =
    "%s: the last %lld bytes are a line without its LF (a write cut short; the next writer "
    "cuts them off)";
inline constexpr const char CHK_VERSION[] = "version: format %lld is not one this build reads (%d)";
inline constexpr const char CHK_SLOT_SIZE[] = "%s: %lld bytes is not a whole number of slots";
inline constexpr const char CHK_SLOT_BAD[] = "%s: slot of record %ld is neither empty nor a time";
inline constexpr const char CHK_DOC_MISSING[] =
    "blobs: record %ld refers to %s, which is not a regular file";
inline constexpr const char CHK_IDX_BAK[] =
    "idx.bak: present (an interrupted compaction was not recovered)";
inline constexpr const char CHK_USAGE[] = "usage: oru_check DIR\n";
inline constexpr const char CHK_NOT_INDEX[] = "oru_check: %s is not a readable index folder\n";
inline constexpr const char CHK_LINE[] = "%s: %s\n";
inline constexpr const char CHK_SUMMARY[] = "%s: %d problem(s)\n";

// ---- cli (the `oru` command line) -------------------------------------------
// Progress of a long command on a terminal: standard error, one line written over in place,
// once the command has run CLI_PROGRESS_AFTER_MS and then at most every CLI_PROGRESS_EVERY_MS.
inline constexpr const char CLI_MSG_PROGRESS[] = "\roru: %s: %lld of %lld %s (%d%%)";
inline constexpr const char CLI_MSG_PROGRESS_COUNT[] = "\roru: %s: %lld %s";  // no total known
inline constexpr long CLI_PROGRESS_AFTER_MS = 1000;
inline constexpr long CLI_PROGRESS_EVERY_MS = 250;
// Usage errors (after "oru: "; the command line adds the pointer to --help).
inline constexpr const char CLI_MSG_E_AFTER_V[] =
    "-e after -v would be stored in plain text as part of the value;\n"
    "     put it first: oru %s-e -v VALUE";
inline constexpr const char CLI_MSG_INDEX_AND_DIR[] =
    "--index and --dir both name the index to use; give one of them";
inline constexpr const char CLI_MSG_BAD_KEY[] = "the key '%s' %s";
inline constexpr const char CLI_KEY_BLANK[] =
    "holds a blank, which would make two keys (give each key as a word of its own)";
inline constexpr const char CLI_KEY_BAR[] = "holds '|', which a key cannot hold";
inline constexpr const char CLI_KEY_CONTROL[] =
    "holds a control character, which a key cannot hold";
inline constexpr const char CLI_MSG_BAD_INDEX_NAME[] =
    "'%s' cannot name an index: a name holds no blank, '=', '|' or control character";
inline constexpr const char CLI_MSG_SET_ENCRYPTED[] =
    "record %ld is encrypted: --set %ld -e VALUE keeps the new value encrypted";
inline constexpr const char CLI_MSG_ADD_ENCRYPTED[] =
    "record %ld is encrypted: a further value would be stored beside it in plain text";
// Warnings and notices (whole lines).
inline constexpr const char CLI_MSG_VALUE_TAIL[] =
    "oru: warning: the value ends in '%s', which is stored as part of it (options go before "
    "-v)\n";
inline constexpr const char CLI_MSG_LONG_VALUE[] =
    "oru: the value is %zu bytes, longer than a record line holds (%zu): stored as a document\n";
inline constexpr const char CLI_MSG_DUMP_DOCS[] =
    "oru: warning: %ld record%s refer to documents, which --dump does not carry;\n"
    "     --export writes a stream that carries them\n";
// Failures (after "oru: ").
inline constexpr const char CLI_MSG_ADD_INDEX_TAKEN[] =
    "the name '%s' is registered already (%s); --force replaces it";
inline constexpr const char CLI_MSG_NO_PARENT[] = "the folder %s cannot be made: %s does not exist";
inline constexpr const char CLI_MSG_DELETED[] = "oru: deleted %d\n";
inline constexpr const char CLI_MSG_UNTAGGED[] = "oru: untagged %d\n";
inline constexpr const char CLI_MSG_OUT_EXISTS[] =
    "%s exists already (or cannot be made): --out writes a new file only";
inline constexpr const char CLI_MSG_NOTHING_CHANGED[] = "nothing changed";
inline constexpr const char CLI_MSG_BAD_ID[] = "not a record id or range: '%s'";
inline constexpr const char CLI_MSG_NONE_IN[] = "no record in %s";
inline constexpr long CLI_RANGE_MAX = 1000000;  // ids one range may span
inline constexpr const char CLI_MSG_DRY_RUN[] = "oru: --dry-run: would %s; nothing changed\n";
inline constexpr const char CLI_MSG_NEEDS_YES[] =
    "not done: %s needs --yes, or a terminal to ask on";
inline constexpr const char CLI_WHAT_PURGE[] =
    "forget the old history of deletes and key removals (a device that has not synced since may "
    "bring such records back)";
inline constexpr const char CLI_MSG_NOT_DELETED[] = "record %ld is not deleted";
inline constexpr const char CLI_MSG_DOC_GONE[] =
    "record %ld cannot come back: its document was removed with it";
inline constexpr const char CLI_PASSPHRASE_FILE_ENV[] = "ORU_PASSPHRASE_FILE";
inline constexpr const char CLI_MSG_PASS_FILE[] = "oru: cannot read the passphrase file %s\n";
// Questions asked on the terminal, answered y or n.
inline constexpr const char CLI_ASK_REPLACE_INDEX[] =
    "the name '%s' is registered for %s; register it for %s instead?";
inline constexpr const char CLI_ASK_SUFFIX[] = " [y/N] ";
// What --indexes prints for an index in use that has no name.
inline constexpr const char CLI_INDEX_PROJECT[] = "(project)";
inline constexpr const char CLI_INDEX_DEFAULT[] = "(default)";
inline constexpr const char CLI_INDEX_GIVEN[] = "(given)";
inline constexpr const char CLI_MSG_UNKNOWN_OPTION[] = "unknown option '%s'";
inline constexpr const char CLI_MSG_DID_YOU_MEAN[] = "unknown option '%s'; did you mean %s?";
inline constexpr const char CLI_MSG_READING_STDIN[] =
    "oru: reading standard input; end it with Ctrl-D\n";
inline constexpr const char CLI_MSG_CURRENT_GONE[] =
    "oru: '%s' was the current index; home is current now\n";
inline constexpr const char CLI_MSG_PROGRESS_BEGIN[] = "oru: %s ...\n";
inline constexpr const char CLI_MSG_PROGRESS_END[] = "oru: %s %s (%lld.%01lld s)\n";
// The environment variable that names the index, as --dir does (which wins over it).
inline constexpr const char CLI_DIR_ENV[] = "ORU_DIR";
inline constexpr const char CLI_MSG_NO_HOME[] = "cannot tell the home folder";
// --where: the index, the rule that found it, the configuration file.
inline constexpr const char CLI_WHERE_INDEX[] = "index: %s%s\n";
inline constexpr const char CLI_WHERE_NOT_MADE[] = " (not made yet: storing a record makes it)";
inline constexpr const char CLI_WHERE_FOUND[] = "found by: %s\n";
inline constexpr const char CLI_WHERE_CONFIG[] = "config: %s%s\n";
inline constexpr const char CLI_WHERE_NO_CONFIG[] = " (none yet)";
inline constexpr const char CLI_WHERE_WALK[] = "the .oru folder at or above the working directory";
inline constexpr const char CLI_WHERE_CURRENT_A[] = "the current index '";
inline constexpr const char CLI_WHERE_CURRENT_B[] = "' of the configuration (--switch)";
inline constexpr const char CLI_WHERE_DEFAULT[] =
    "the default index of the configuration (--default)";
inline constexpr const char CLI_WHERE_HOME[] = "the home index, as nothing else names one";
inline constexpr const char CLI_WHERE_LEGACY[] =
    "the older index folder, as nothing else names one and there is no home index";
// What a record's value is, as the --json listings name it.
inline constexpr const char CLI_KIND_ENCRYPTED[] = "encrypted";
inline constexpr const char CLI_KIND_DOCUMENT[] = "document";
inline constexpr const char CLI_KIND_TEXT[] = "text";
// The rule that found the index, as --where --json names it.
inline constexpr const char CLI_WHERE_RULE_INDEX[] = "index";
inline constexpr const char CLI_WHERE_RULE_DIR[] = "dir";
inline constexpr const char CLI_WHERE_RULE_ENV[] = "env";
inline constexpr const char CLI_WHERE_RULE_WALK[] = "walk";
inline constexpr const char CLI_WHERE_RULE_CURRENT[] = "current";
inline constexpr const char CLI_WHERE_RULE_DEFAULT[] = "default";
inline constexpr const char CLI_WHERE_RULE_HOME[] = "home";
inline constexpr const char CLI_WHERE_RULE_LEGACY[] = "legacy";
// The editor (--edit ID, KEY... -v with nothing after it): $VISUAL, else $EDITOR, else the
// system's plain editor, given the file in a new private folder.
inline constexpr const char CLI_VISUAL_ENV[] = "VISUAL";
inline constexpr const char CLI_EDITOR_ENV[] = "EDITOR";
#ifdef _WIN32
inline constexpr const char CLI_EDITOR_DEFAULT[] = "notepad";
#else
inline constexpr const char CLI_EDITOR_DEFAULT[] = "vi";
#endif
inline constexpr const char CLI_EDIT_DIR_PREFIX[] = "oru-edit-";
inline constexpr const char CLI_EDIT_FILE[] = "value.txt";
inline constexpr size_t CLI_EDIT_MAX = 64u << 20;  // the longest text taken back from the editor
inline constexpr const char CLI_MSG_NO_EDITOR[] =
    "no editor to open: set VISUAL or EDITOR (or run on a terminal)";
inline constexpr const char CLI_MSG_EDIT_SCRATCH[] =
    "cannot make a private temporary file for the editor";
inline constexpr const char CLI_MSG_EDITOR_START[] =
    "cannot start the editor '%s' (VISUAL or EDITOR names it); nothing changed";
inline constexpr const char CLI_MSG_EDITOR_STATUS[] =
    "the editor '%s' ended with status %d; nothing changed";
inline constexpr const char CLI_MSG_EDIT_TOO_LONG[] =
    "the edited text is longer than %lu bytes; nothing changed";
inline constexpr const char CLI_MSG_EDIT_GONE[] = "the edited file is gone; nothing changed";
inline constexpr const char CLI_MSG_EDIT_UNCHANGED[] = "oru: the value is unchanged\n";
inline constexpr const char CLI_MSG_EDIT_EMPTY[] =
    "an empty value is not stored; nothing changed (--del deletes a record)";
inline constexpr const char CLI_MSG_EDIT_TAKEN[] =
    "record %ld: another record already holds that value; nothing changed";
inline constexpr const char CLI_MSG_EDIT_FAILED[] = "record %ld: the new value could not be stored";
inline constexpr const char CLI_MSG_EDIT_SECRET_DOC[] =
    "record %ld is an encrypted document: --reveal %ld --out FILE saves it";
inline constexpr const char CLI_MSG_EDIT_SECRET_LINES[] =
    "a secret value is one line; nothing changed";
inline constexpr const char CLI_MSG_CANNOT_DECRYPT[] =
    "cannot decrypt (wrong passphrase or tampered)";
inline constexpr const char CLI_MSG_PASS_FAILED[] = "passphrase entry failed";
inline constexpr const char CLI_MSG_EMPTY_VALUE[] = "nothing to store: the value is empty";
// --clip: the value to the clipboard, cleared after CLI_CLIP_SECONDS (ORU_CLIP_TIME) if it still
// holds it. Windows clears it from a new start of the program with the hidden first argument
// and the value's keyed hash (key, then hash, in hex) in the environment.
inline constexpr const char CLI_WAYLAND_ENV[] = "WAYLAND_DISPLAY";
inline constexpr const char CLI_CLIP_TIME_ENV[] = "ORU_CLIP_TIME";
inline constexpr int CLI_CLIP_SECONDS = 30;
inline constexpr size_t CLI_CLIP_MAX = 1u << 20;
inline constexpr const char CLI_CLIP_CLEAR_ARG[] = "--clip-clear-after";
inline constexpr const char CLI_CLIP_MARK_ENV[] = "ORU_CLIP_MARK";
#ifdef _WIN32
inline constexpr const char CLI_PROGRAM_FILE[] = "oru.exe";
#else
inline constexpr const char CLI_PROGRAM_FILE[] = "oru";
#endif
inline constexpr const char CLI_MSG_CLIP_LONG[] =
    "the value is longer than %lu bytes, too much for the clipboard: --out FILE saves it";
inline constexpr const char CLI_MSG_CLIP_FAILED[] = "cannot copy to the clipboard";
inline constexpr const char CLI_MSG_NO_CLIPBOARD[] =
    "no clipboard tool found on PATH: --clip needs wl-copy, xclip or xsel";
inline constexpr const char CLI_MSG_CLIP_TOOL_FAILED[] =
    "the clipboard tool %s failed (status %d); nothing was copied";
inline constexpr const char CLI_MSG_CLIPPED[] = "oru: copied to the clipboard; cleared in %d s\n";
inline constexpr const char CLI_MSG_CLIP_NOT_CLEARED[] =
    "oru: warning: copied to the clipboard, which cannot be cleared by itself here\n";
inline constexpr const char CLI_MSG_CLIP_AND_OUT[] = "--clip and --out: give one of them";
// Messages of the command line, in the order its sources use them (after "oru: " unless they
// begin with it; the usage errors get CLI_USAGE_HINT after them).
inline constexpr const char CLI_USAGE_HINT[] = "\n     (oru --help lists the commands)\n";
inline constexpr const char CLI_MSG_FAILED[] = "%s failed";
// The operation a failed write or listing names (CLI_MSG_FAILED and the value messages below).
inline constexpr const char CLI_OP_STORE[] = "store";
inline constexpr const char CLI_OP_STORE_ENCRYPTED[] = "-e";
inline constexpr const char CLI_OP_SET[] = "set";
inline constexpr const char CLI_OP_ADD[] = "add";
inline constexpr const char CLI_OP_UNDELETE[] = "undelete";
inline constexpr const char CLI_OP_RECALL[] = "recall";
inline constexpr const char CLI_OP_TIMELINE[] = "timeline";
inline constexpr const char CLI_MSG_ANOTHER_RECORD_ALREADY_HOLDS_THAT[] =
    "%s: another record already holds that value";
inline constexpr const char CLI_MSG_DELETED_RECORD_HOLDS_THAT_VALUE[] =
    "%s: a deleted record holds that value";
inline constexpr const char CLI_MSG_STORED_BUT_NOT_FILED_UNDER[] =
    "%s: stored, but not filed under every key (run oru --compact)";
inline constexpr const char CLI_MSG_NOT_AN_ID[] =
    "oru: not a record id: '%s'\n     (oru --help lists the commands)\n";
inline constexpr const char CLI_MSG_RECALL_FAILED[] = "recall failed";
inline constexpr const char CLI_MSG_LOCAL_DAYS_FROM_CANNOT_TOLD[] =
    "the local days of --from and --to cannot be told; try --utc";
inline constexpr const char CLI_MSG_TIMELINE_FAILED[] = "timeline failed";
inline constexpr const char CLI_MSG_TAGS_FAILED[] = "tags failed";
inline constexpr const char CLI_MSG_KEYS_FAILED[] = "keys failed";
inline constexpr const char CLI_MSG_FIND_FAILED[] = "find failed";
inline constexpr const char CLI_MSG_STATS_FAILED[] = "stats failed";
inline constexpr const char CLI_MSG_DUMP_FAILED[] = "dump failed";
inline constexpr const char CLI_MSG_COPIES_DOCUMENTS_COULD_NOT_COMPARED[] =
    "copies: the documents could not be compared";
inline constexpr const char CLI_MSG_NO_RECORD[] = "no record %ld";
inline constexpr const char CLI_MSG_RECORD_DOCUMENT_CANNOT_READ[] =
    "record %ld: its document %s cannot be read";
inline constexpr const char CLI_MSG_REVEAL_PASSPHRASE_ENTRY_FAILED[] =
    "--reveal: passphrase entry failed";
inline constexpr const char CLI_MSG_CANNOT_WRITE[] = "cannot write %s";
inline constexpr const char CLI_MSG_RECORD_NOT_ENCRYPTED[] = "record %ld is not encrypted";
inline constexpr const char CLI_MSG_REVEAL_SHOWS_SECRET_ON_TERMINAL[] =
    "--reveal shows a secret on a terminal only, and %s is none%s";
inline constexpr const char CLI_MSG_UPDATE_NEEDS_KEYS_KEY_ADDS[] =
    "--update %s needs keys (KEY adds, -KEY removes)";
inline constexpr const char CLI_MSG_UPDATE_FAILED[] = "update %ld failed";
inline constexpr const char CLI_MSG_DELETE_FAILED[] = "delete %ld failed";
inline constexpr const char CLI_MSG_KEYS_RECORD_CANNOT_READ[] =
    "the keys of record %ld cannot be read";
inline constexpr const char CLI_MSG_CANNOT_READ_RECORDS_UNDER[] =
    "cannot read the records under '%s'";
inline constexpr const char CLI_MSG_DELETING_RECORDS_UNDER_FAILED[] =
    "deleting the records under '%s' failed";
inline constexpr const char CLI_MSG_REMOVING_KEY_FAILED[] = "removing the key '%s' failed";
inline constexpr const char CLI_MSG_EXPORT_FAILED_COULD_NOT_READ[] =
    "export failed (could not read the store)";
inline constexpr const char CLI_MSG_EXPORT_FAILED_COULD_NOT_WRITE[] =
    "export failed (could not write standard output)";
inline constexpr const char CLI_MSG_NO_EXCHANGE_RECORDED_YET[] = "no exchange recorded yet\n";
inline constexpr const char CLI_MSG_CANNOT_READ_WHAT_LAST_EXCHANGE[] =
    "cannot read what the last exchange changed";
inline constexpr const char CLI_MSG_CANNOT_WRITE_BUNDLE[] = "cannot write the bundle '%s'";
inline constexpr const char CLI_MSG_CANNOT_READ_BUNDLE[] = "cannot read the bundle '%s'";
inline constexpr const char CLI_MSG_LARGER_THAN_BUNDLE_CAN[] =
    "'%s' is larger than a bundle can be";
inline constexpr const char CLI_MSG_NOT_BUNDLE_THIS_VERSION_CAN[] =
    "'%s' is not a bundle this version can read";
inline constexpr const char CLI_MSG_CANNOT_IMPORT_BUNDLE[] = "cannot import the bundle '%s'";
inline constexpr const char CLI_MSG_GIVE_ONE_SEAL_RESEAL_NO[] =
    "oru: give one of --seal, --reseal and --no-seal\n";
inline constexpr const char CLI_MSG_NO_SEAL_WRITES_THIS_DEVICE[] =
    "--no-seal writes this device's records into '%s' in plain text again; add --force to do so";
inline constexpr const char CLI_MSG_COULD_NOT_CHANGE_SEAL[] = "could not change the seal of '%s'";
inline constexpr const char CLI_MSG_FOLDER_PASSPHRASE_ENTRY_FAILED[] =
    "folder passphrase entry failed";
inline constexpr const char CLI_MSG_EMPTY_PASSPHRASE_CANNOT_SEAL_FOLDER[] =
    "an empty passphrase cannot seal a folder";
inline constexpr const char CLI_MSG_THAT_PASSPHRASE_DOES_NOT_OPEN[] =
    "that passphrase does not open the seal of '%s' (the seal file itself is sound)";
inline constexpr const char CLI_MSG_THIS_DEVICE_HAS_NOT_JOINED[] =
    "this device has not joined the seal of '%s'; join first with --sync-folder %s --seal";
inline constexpr const char CLI_MSG_SYNC_FOLDER_DOES_NOT_EXIST[] =
    "sync folder '%s' does not exist";
inline constexpr const char CLI_MSG_NOT_A_FOLDER[] = "'%s' is not a folder";
inline constexpr const char CLI_MSG_COULD_NOT_SEAL[] = "could not seal '%s'";
inline constexpr const char CLI_MSG_CANNOT_LOOK_INTO_SYNC_FOLDER[] =
    "cannot look into the sync folder '%s'";
inline constexpr const char CLI_MSG_SYNC_FOLDER_HOLDS_NO_BUNDLE[] =
    "the sync folder '%s' holds no bundle any more, though this index synced there before\n     "
    "(an unmounted or emptied folder?). If that is right, run again with --force";
inline constexpr const char CLI_MSG_COULD_NOT_WRITE_THIS_DEVICE[] =
    "could not write this device's bundle into '%s'";
inline constexpr const char CLI_MSG_NOTHING_IMPORTED_BUNDLES_ARE_FROM[] =
    "nothing imported: the bundles in '%s' are from a newer oru";
inline constexpr const char CLI_MSG_NOTHING_IMPORTED_NO_BUNDLE_COULD[] =
    "nothing imported: no bundle in '%s' could be read";
inline constexpr const char CLI_MSG_FOLDER_SYNC_THROUGH_FAILED[] =
    "folder sync through '%s' failed";
inline constexpr const char CLI_MSG_COMPACTION_FAILED[] = "compaction failed";
inline constexpr const char CLI_MSG_NO_INDEX_AT[] = "no index at %s";
inline constexpr const char CLI_MSG_PROBLEM_INDEX_AT[] = "%d problem%s in the index at %s";
inline constexpr const char CLI_MSG_CANNOT_READ_INDEX_LIST[] = "cannot read the index list";
inline constexpr const char CLI_MSG_NO_INDEX_NAMED_INDEXES_LISTS[] =
    "no index named '%s' ('oru --indexes' lists them)";
inline constexpr const char CLI_MSG_CANNOT_SWITCH[] = "cannot switch to '%s'";
inline constexpr const char CLI_MSG_CANNOT_SET_DEFAULT_INDEX[] = "cannot set the default index";
inline constexpr const char CLI_MSG_NAME_HOME_BELONGS_HOME_INDEX[] =
    "the name 'home' belongs to the home index";
inline constexpr const char CLI_MSG_NOT_A_FOLDER_PATH[] = "%s is not a folder";
inline constexpr const char CLI_MSG_CANNOT_REGISTER_INDEX[] = "cannot register the index '%s'";
inline constexpr const char CLI_MSG_HOME_INDEX_CANNOT_REMOVED[] =
    "the home index cannot be removed";
inline constexpr const char CLI_MSG_CANNOT_REMOVE_INDEX[] = "cannot remove the index '%s'";
inline constexpr const char CLI_MSG_CANNOT_SWITCH_BACK_HOME[] = "cannot switch back to home";
inline constexpr const char CLI_MSG_NEEDS_VALUE[] = "%s needs a value";
inline constexpr const char CLI_MSG_NEEDS_ARGUMENT[] = "%s needs an argument";
inline constexpr const char CLI_MSG_WANTS_WHOLE_NUMBER_AT_LEAST[] =
    "%s wants a whole number of at least %ld, not '%s'";
inline constexpr const char CLI_MSG_ONE_COMMAND_AT_TIME[] = "one command at a time (%s)";
inline constexpr const char CLI_MSG_NEEDS_ID_VALUE[] = "%s needs ID VALUE";
inline constexpr const char CLI_MSG_NEEDS_IDS[] = "%s needs IDS";
inline constexpr const char CLI_MSG_NEEDS_ARGS[] = "%s needs%s";
inline constexpr const char CLI_MSG_NOT_PORT[] = "%s is not a port";
inline constexpr const char CLI_MSG_WANTS_DATE_AS_YYYY_MM[] =
    "%s wants a date as YYYY-MM-DD, not '%s'";
inline constexpr const char CLI_MSG_NEEDS_VALUE_THAT_NOT_EMPTY[] =
    "%s needs a value that is not empty";
inline constexpr const char CLI_MSG_KEY_BYTES_LONG_KEY_HAS[] =
    "the key '%s...' is %lu bytes long; a key has at most 255";
inline constexpr const char CLI_VERSION_LINE[] = "oru %s\n";
inline constexpr const char CLI_MSG_DOES_NOT_TAKE[] = "%s does not take %s";
inline constexpr const char CLI_MSG_STORING_DOES_NOT_TAKE[] = "storing does not take %s";
inline constexpr const char CLI_MSG_RECALLING_DOES_NOT_TAKE[] = "recalling does not take %s";
inline constexpr const char CLI_MSG_NEEDS_TOKEN_TOKEN[] = "%s %s needs --token TOKEN";
inline constexpr const char CLI_MSG_DOES_NOT_STORE_VALUE_DROP[] =
    "%s does not store a value (drop -v, -, -i, --doc, -e)";
inline constexpr const char CLI_MSG_UNEXPECTED_ARGUMENT[] = "unexpected argument '%s'";
inline constexpr const char CLI_MSG_UNKNOWN_OPTION_KEY_REMOVES_KEY[] =
    "unknown option '%s' (a -KEY removes a key only in --update)";
inline constexpr const char CLI_MSG_NO_INDEX_AT_STORING_RECORD[] =
    "oru: no index at %s (storing a record makes one)\n";
inline constexpr const char CLI_MSG_CANNOT_OPEN_INDEX_AT[] = "oru: cannot open the index at %s\n";
inline constexpr const char CLI_MSG_CANNOT_WRITE_STANDARD_OUTPUT[] = "cannot write standard output";
inline constexpr const char CLI_MSG_NO_INDEX_NAMED_INDEXES_LISTS_2[] =
    "oru: no index named '%s' ('oru --indexes' lists them)\n";
inline constexpr const char CLI_MSG_CANNOT_FIND_INDEX_USE_DIR[] =
    "oru: cannot find an index (use --dir DIR)\n";
inline constexpr const char CLI_MSG_EXCEPTION[] = "oru: %s\n";
inline constexpr const char CLI_MSG_UNEXPECTED_FAILURE[] = "oru: unexpected failure\n";
// Pieces of the messages above: the labels of progress lines, what a destructive command
// would do (asked before it, and said by --dry-run), and counts.
inline constexpr const char CLI_PROGRESS_DONE[] = "done";
inline constexpr const char CLI_PROGRESS_FAILED[] = "failed";
inline constexpr const char CLI_PROGRESS_EXPORT[] = "exporting";
inline constexpr const char CLI_PROGRESS_IMPORT[] = "importing";
inline constexpr const char CLI_PROGRESS_BUNDLE_OUT[] = "writing the bundle";
inline constexpr const char CLI_PROGRESS_BUNDLE_IN[] = "reading the bundle";
inline constexpr const char CLI_PROGRESS_SYNC[] = "syncing";
inline constexpr const char CLI_PROGRESS_PULL[] = "pulling";
inline constexpr const char CLI_PROGRESS_FOLDER[] = "syncing through the folder";
inline constexpr const char CLI_PROGRESS_COMPACT[] = "compacting";
inline constexpr const char CLI_PROGRESS_PURGE[] = "compacting and purging";
inline constexpr const char CLI_RECORDS[] = "%lu record%s";
inline constexpr const char CLI_WHAT_UPDATE[] = "update %s with %s";
inline constexpr const char CLI_WHAT_DELETE[] = "delete %s";
inline constexpr const char CLI_WHAT_DELETE_UNDER[] = "delete %s under '%s'";
inline constexpr const char CLI_WHAT_UNTAG[] = "remove '%s' from %s";
inline constexpr const char CLI_WHAT_PURGE_COUNT[] = "%s (%ld deleted record%s on file)";
inline constexpr const char CLI_WHAT_COMPACT[] = "compact the index";
inline constexpr const char CLI_WHAT_FORGET_INDEX[] = "forget the index '%s' (%s)";
inline constexpr const char CLI_PLAIN_WRITER[] = "device still writes a plain bundle";
inline constexpr const char CLI_PLAIN_WRITERS[] = "devices still write plain bundles";
inline constexpr const char CLI_MSG_SET_ORU_TTY[] = " (set ORU_TTY to one)";
// Notices: what was done, said on standard error; -q leaves them out (warnings and failures
// are written all the same). A message is one when it is what one of these formats makes;
// progress lines are left out by the command line itself.
inline constexpr const char *const CLI_NOTICES[] = {
    kFeedReport,          kFeedReportSkipped,     kInImportSummary, kXchReport,
    kInLongLine,          CLI_MSG_LONG_VALUE,     CLI_MSG_DELETED,  CLI_MSG_UNTAGGED,
    MSG_SYNC_SERVE_OK,    MSG_SYNC_PULL_OK,       MSG_SEAL_JOINED,  CLI_MSG_READING_STDIN,
    CLI_MSG_CURRENT_GONE, CLI_MSG_EDIT_UNCHANGED, CLI_MSG_CLIPPED};
// Lines the command line's log sink starts with "oru: " when the engine did not.
inline constexpr const char *const CLI_UNPREFIXED[] = {
    "sync: ", "import: ", "imported ", "export: ", "folder sync: ", "put -", "doc: ", "-e: "};

// ---- windows (the Win32 platform layer and desktop window) -----------------

// The console devices that stand for the terminal ("/dev/tty" names them too).
inline constexpr const char WIN_CONSOLE_IN[] = "CONIN$";
inline constexpr const char WIN_CONSOLE_OUT[] = "CONOUT$";
// A file being replaced while open elsewhere is moved aside as "<name>.<this>-<pid>-<n>"
// and removed at once; Windows frees the name when its last holder closes it.
inline constexpr const char WIN_REPLACED_SUFFIX[] = "oru-replaced";

}  // namespace oru_fmt
