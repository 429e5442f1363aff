// Internal to the record engine's sources (oru*.cpp): helpers they share.
// Not for other modules.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "history/kfile.h"
#include "store/store.h"
#include "history/tomb.h"
#include "store/vindex.h"

namespace oru_impl {

// Writes one record line in canonical form ("id|ts|keys|value\n", or "id|keys|value\n" when
// ts is empty) at offset `at` of the file being written, and shows it to `values` (optional).
// *len (optional) gets its length. 0, -1 on a write failure, LINE_TOO_LONG when the line would
// exceed 65535 bytes (nothing written).
inline constexpr int LINE_TOO_LONG = -2;
[[nodiscard]] int write_line(FILE *f, long long at, VidxBuild *values, long id, const char *ts,
                             const char *keys, const char *value, long long *len);

// Splits a key text at spaces and tabs (no empty tokens).
std::vector<std::string_view> split_keys(std::string_view text);

// Number of ids in a posting-list file; with `dead`, only those not in it.
// Missing file: 0; -1 when it cannot be read.
[[nodiscard]] long count_list(const char *path, const TombSet *dead);

// keys_visible against a loaded key-tombstone view. 0 / -1.
[[nodiscard]] int visible_keys(const KfileSet &ktombs, long id, const char *keys, char *out,
                               size_t size);

// Notes these records in "filing" for their filing (a note left by an earlier writer is settled
// first), so that a crash part-way through changing their lists has them filed again from their
// store lines by the next writer; forced. Caller holds the lock. 0 or -1.
[[nodiscard]] int note_records(IndexHandle *h, const std::vector<long> &ids);
// Clears the note once what it covered is written.
void note_done(IndexHandle *h);

}  // namespace oru_impl
