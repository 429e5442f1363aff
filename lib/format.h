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

// ---- oru_crypto / b64 / secret ----------------------------------------------

// ---- feed (export stream, import engine, input front doors) ----------------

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

}  // namespace oru_fmt
