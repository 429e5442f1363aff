// The index checker: reads every file of an index, changes nothing, and reports each thing that
// is inconsistent (store lines, first-line order and "multi", "next_id", a consistent "off",
// posting lists against the live records and their key tombstones, slot files, referenced
// documents, a leftover "idx.bak"). Used by the oru_check tool, `oru --check` and the
// reliability suites.
#pragma once

// Receives one problem: a single line of text without line end, valid only during the call.
using oru_check_fn = void (*)(const char *problem, void *user);

// Checks the index in dir. Each problem found goes to report (which may be null). Returns the
// number of problems (0: the index is consistent), or -1 when dir is not a readable index
// folder (missing, not a folder, path too long); no problem is reported then.
[[nodiscard]] int oru_check(const char *dir, oru_check_fn report, void *user);
