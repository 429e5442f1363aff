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

// ---- compact / stats / find -------------------------------------------------

// ---- doc (documents and document references) -------------------------------

inline constexpr const char DOC_DIR[] = "blobs";           // documents of an index
inline constexpr const char DOC_REF_PREFIX[] = "blobs/";   // a document reference
inline constexpr const char DOC_ENC_PREFIX[] = "oruc:@";   // an encrypted document's value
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

// ---- feed (export stream, import engine, input front doors) ----------------

// ---- sync (identity, bundles, LAN exchange, folder sync) -------------------

// ---- locate (home, config, index registry) ---------------------------------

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

}  // namespace oru_fmt
