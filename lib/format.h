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

inline constexpr const char *kTombFile = "tomb";    // id|deleted-at|hash
inline constexpr const char *kKtombFile = "ktomb";  // id|time|hash|key
inline constexpr const char *kKattFile = "katt";    // id|time|hash|key
inline constexpr const char *kHistStagingSuffix = ".tmp";
inline constexpr const char *kTombLine = "%ld|%s|%s\n";
inline constexpr const char *kKfileLine = "%ld|%s|%s|%s\n";
inline constexpr char kHistSep = '|';
inline constexpr size_t kTombLineMax = 49;     // 10-digit id, 20-char time, 16-digit hash
inline constexpr size_t kTombLineBuf = 64;     // line buffer of single tomb lookups
inline constexpr size_t kHistLineBuf = 65536;  // line buffer of every other history reader
inline constexpr size_t kKeyEncBuf = 512;      // encoded key incl. terminator

// ---- slots / edits (time slots, edit log) ----------------------------------

inline constexpr const char *kMtsFile = "mts";
inline constexpr const char *kStsFile = "sts";
inline constexpr size_t kSlotSize = 21;  // 20-char Timestamp + LF
inline constexpr size_t kSlotTsLen = 20;
inline constexpr const char *kSlotEmpty = "                    \n";  // 20 spaces + LF
inline constexpr const char *kEditsFile = "edits";  // edit-time|old-hash|new-value
inline constexpr const char *kEditsLine = "%s|%s|%s\n";
inline constexpr const char *kEditsPurgeSuffix = ".new";
inline constexpr int kEditsInitialCap = 256;
inline constexpr int kEditsMinBuckets = 16;
inline constexpr int kEditsMaxPasses = 32;
inline constexpr size_t kEditsBestMax = 23;  // best time seen while following a chain

// ---- oru (record writes, queries, deletes, values) -------------------------

// ---- merge (peer changes) ---------------------------------------------------

// ---- compact / stats / find -------------------------------------------------

// ---- doc (documents and document references) -------------------------------

// ---- oru_crypto / b64 / secret ----------------------------------------------

// ---- feed (export stream, import engine, input front doors) ----------------

// ---- sync (identity, bundles, LAN exchange, folder sync) -------------------

// ---- locate (home, config, index registry) ---------------------------------

// ---- embed (embedding interface result texts) ------------------------------

}  // namespace oru_fmt
