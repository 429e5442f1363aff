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

// ---- feed (export stream, import engine, input front doors) ----------------

// ---- sync (identity, bundles, LAN exchange, folder sync) -------------------

// ---- locate (home, config, index registry) ---------------------------------

// ---- embed (embedding interface result texts) ------------------------------

}  // namespace oru_fmt
