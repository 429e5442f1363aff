// Every file name, line layout, limit and magic text of an index, and every
// message the engine prints, in one place. Each module keeps its own section;
// add to your module's section only.
#pragma once

#include <cstddef>

namespace oru_fmt {

// ---- platform / log --------------------------------------------------------

// ---- store (index directory, store, off, next_id, version, lock, multi) ---

// ---- key / post (key encoding, posting lists) ------------------------------

// ---- tomb / kfile (tombstones, key history) --------------------------------

// ---- slots / edits (time slots, edit log) ----------------------------------

// ---- oru (record writes, queries, deletes, values) -------------------------

// ---- merge (peer changes) ---------------------------------------------------
inline constexpr int kMergeAttachBatch = 32;   // attachments matched per store scan
inline constexpr int kMergeDelBatch = 256;     // deletes matched per store scan
inline constexpr const char *kMergeSurviveWarn =
    "oru: warning: record %ld survived a delete from another\n"
    "     device, but that could not be recorded; that device\n"
    "     may delete it again on the next sync\n";

// ---- compact / stats / find -------------------------------------------------

// ---- doc (documents and document references) -------------------------------

// ---- oru_crypto / b64 / secret ----------------------------------------------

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

// ---- embed (embedding interface result texts) ------------------------------

}  // namespace oru_fmt
