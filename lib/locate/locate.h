// Index location and configuration: the home base and the home index
// directory "~/.oru", the per-user "config" file (key = value lines), the
// registry of named indexes, the current and the default index, and the rule
// that picks the index directory an operation works on.
//
// Every function builds its paths afresh and opens the configuration file per
// call; nothing is cached, so changes made by another process are seen at the
// next call. Output directories are written NUL-terminated into (out, size); a
// result of size or more characters is an error (-1). Not re-entrant: the home
// override and the write buffer are process-wide.
#pragma once

#include <cstddef>

// The home base: the override when set, else $HOME, else the password
// database entry of the user. 0, or -1 when unknown or it does not fit.
[[nodiscard]] int home_base(char *out, size_t size);

// The home index directory "<home base>/.oru". 0 or -1.
[[nodiscard]] int home_oru(char *out, size_t size);
// Public name of home_oru.
[[nodiscard]] int oru_home_path(char *out, size_t size);

// A non-empty path becomes the home base for every later call (cut to 4095
// characters); null or empty clears the override.
void oru_home_override(const char *path);

// Splits one configuration line. Returns a pointer to the value inside the
// line (leading blanks skipped, trailing ones kept) and copies the key (text
// before the first "=", trailing blanks removed, cut to key_size - 1 bytes)
// into key; null for a line that carries no key (comment, blank, no "=",
// empty key). key_size must be at least 1.
[[nodiscard]] const char *kv_split(const char *line, char *key, size_t key_size);

// 1 with the trimmed value of the first line that has the key; 0 when the file
// is missing, no line has the key, or that line's value is empty; -1 when the
// home base is unknown, a path is too long or the value does not fit.
[[nodiscard]] int config_get(const char *key, char *out, size_t size);

// Removes every line with the key and, for a non-null non-empty value, appends
// "key = value". The file is replaced as a whole (staging file and rename), so
// an interruption leaves the old file. -1 (file unchanged) for a key or value
// with a control byte, an unknown home base, a directory that cannot be made,
// or a kept text over the write buffer; else 0.
[[nodiscard]] int config_set(const char *key, const char *value);

// Null, empty or "home": 1 with the home index directory (-1 on failure).
// Otherwise config_get of "index.<name>": 1 registered, 0 not, -1 error.
[[nodiscard]] int oru_index_path(const char *name, char *out, size_t size);

// Registers (or replaces) a named index. -1 for a null or empty name, "home",
// a null or empty directory or an over-long key; else config_set's result.
[[nodiscard]] int oru_index_add(const char *name, const char *dir);

// Unregisters a named index; same checks on the name as oru_index_add.
[[nodiscard]] int oru_index_remove(const char *name);

// Called once per registered index, in file order, with the name, the
// directory (cut to 4095 characters) and user. A non-zero result stops the walk.
typedef int (*oru_index_cb)(const char *name, const char *dir, void *user);

// 0 after every registered index (or without a file), -1 when the home base is
// unknown or a path is too long, or the first non-zero callback result.
[[nodiscard]] int oru_index_list(oru_index_cb cb, void *user);

// config_get("current", ...).
[[nodiscard]] int oru_current_get(char *out, size_t size);
// Null, empty or "home" removes "current"; any other name is stored as given.
[[nodiscard]] int oru_current_set(const char *name);

// config_get("index", ...): the default index directory.
[[nodiscard]] int oru_default_get(char *out, size_t size);
// config_set("index", dir); null or empty removes the default.
[[nodiscard]] int oru_default_set(const char *dir);

// "<home base>/.oru-<name>", the default folder for a named index. 0 or -1.
[[nodiscard]] int oru_index_default_dir(const char *name, char *out, size_t size);

// How oru_locate_how found the directory.
enum : int {
  ORU_LOCATE_ARG = 1,     // the directory argument, unchanged
  ORU_LOCATE_WALK = 2,    // a ".oru" folder above the working directory
  ORU_LOCATE_CONFIG = 3,  // the current index's directory, or the default
  ORU_LOCATE_HOME = 4,    // the home index directory, or the legacy folder
};

// Picks the index directory: a non-empty argument; else the first ".oru"
// directory walking up from the working directory (stopping before the home
// base, a root is examined); else the current index, or the default when no
// current is set; else the home index directory, or the legacy folder
// "<local data>/oru" when only that exists. Two notices may go to the log (an
// unregistered current index, the legacy folder). 0 with the directory in out
// and the way in *how (when non-null), or -1.
[[nodiscard]] int oru_locate_how(const char *dir, char *out, size_t size, int *how);

// oru_locate_how without the way.
[[nodiscard]] int oru_locate(const char *dir, char *out, size_t size);
