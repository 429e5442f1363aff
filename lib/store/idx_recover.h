// Repair of what an interrupted compaction left behind, and the tree removal it uses. Part of
// the store layer so that opening an index can repair it without the compaction code above.
#pragma once

#include "store/store.h"

// Puts back a posting-list folder that an interrupted compaction left as "idx.bak": under the
// write lock, removes "idx" and renames "idx.bak" to "idx". 1 when rolled back, 0 when there
// was nothing to do (no lock taken), -1 on failure.
[[nodiscard]] int compact_recover(IndexHandle *h);

// Removes a file or a whole directory tree (not following links; the files of a large tree
// several at a time); a missing path is success. 0 or -1.
[[nodiscard]] int compact_rmtree(const char *path);

// Renames the folder from to to and forces the folder that holds them, so that a power loss
// cannot undo the move once later steps rely on it. 0 or -1.
[[nodiscard]] int idx_move(const char *from, const char *to);
