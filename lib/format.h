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

// ---- embed (embedding interface result texts) ------------------------------

}  // namespace oru_fmt
