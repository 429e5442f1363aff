// Compaction of an index, and the repair of a compaction that was interrupted.
#pragma once

#include "store.h"

// Puts back a posting-list folder that an interrupted compaction left as "idx.bak": under the
// write lock, removes "idx" and renames "idx.bak" to "idx". 1 when rolled back, 0 when there
// was nothing to do (no lock taken), -1 on failure.
[[nodiscard]] int compact_recover(IndexHandle *h);

// Removes a file or a whole directory tree; a missing path is success. 0 or -1.
[[nodiscard]] int compact_rmtree(const char *path);
