// Home, configuration file, index registry and the locating rule.
#include "locate/locate.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/format.h"
#include "platform/log.h"
#include "platform/platform.h"

using namespace oru_fmt;

namespace {

// Works out which index directory a command should use, and reads and writes the "key = value"
// settings that steer the choice. Readers take the whole configuration file into memory and walk
// it line by line through kv_split, so no parsed settings are kept between calls. config_set is
// the one writer: it takes a lock, filters the old text and replaces the file through a staging
// file. oru_locate_how combines these with a walk up from the working directory. The home override
// below is the shared state; home_base checks it first, so set it before any call that needs a
// path.
char g_home_override[LOCATE_PATH_MAX];

// Formats into out; -1 when the result does not fit in size (or in a path).
int fmt_path(char *out, size_t size, const char *fmt, ...) ORU_PRINTF(3, 4);
int fmt_path(char *out, size_t size, const char *fmt, ...) {
  if (!out || size == 0) return -1;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(out, size, fmt, ap);
  va_end(ap);
  // Besides truncation in out, this refuses a result of LOCATE_PATH_MAX or more even when the
  // caller's buffer is larger. On failure out is emptied, so a cut-off path is never left behind.
  if (n < 0 || static_cast<size_t>(n) >= size || static_cast<size_t>(n) >= LOCATE_PATH_MAX) {
    out[0] = '\0';
    return -1;
  }
  return 0;
}

// Copies whole or not at all: text that does not fit with its terminator gives -1 and an empty
// out, because a shortened path could name a different directory.
int copy_out(const char *text, char *out, size_t size) {
  if (!out || size == 0) return -1;
  size_t n = strlen(text);
  if (n >= size) {
    out[0] = '\0';
    return -1;
  }
  memcpy(out, text, n + 1);
  return 0;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
bool is_trailing(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool has_control(const char *s) {
  for (; *s; ++s) {
    // The cast keeps bytes from 128 up, such as those of UTF-8 letters, from turning negative
    // where char is signed and being taken for control characters.
    unsigned char c = static_cast<unsigned char>(*s);
    if (c < 32 || c == 127) return true;
  }
  return false;
}

// The whole configuration file, or false when it cannot be read (counts as empty).
bool read_config(std::string *text) {
  char path[LOCATE_PATH_MAX], home[LOCATE_PATH_MAX];
  text->clear();
  if (home_oru(home, sizeof home) != 0) return false;
  if (fmt_path(path, sizeof path, LOCATE_CONFIG_FILE, home) != 0) return false;
  FILE *f = plat_fopen(path, "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
  bool ok = !ferror(f);
  plat_fclose(f);
  return ok;
}

// Calls fn(key, value_start, value_end, line_start, line_end) for each line of text that
// carries a key, and also (key null) for lines that carry none. Stops at a non-zero result.
template <typename Fn>
int each_line(const std::string &text, Fn fn) {
  size_t pos = 0;
  char key[LOCATE_KEY_MAX];
  std::string line;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    // The line keeps its line feed. The value handed to fn points into this buffer, which the next
    // round overwrites, so a callback must copy what it wants to keep.
    line.assign(text, pos, end - pos);
    const char *value = kv_split(line.c_str(), key, sizeof key);
    // A NUL inside a line cuts what kv_split sees; the rest of the line is kept as it is.
    int r = fn(value ? key : nullptr, value, line, pos, end);
    if (r != 0) return r;
    pos = end;
  }
  return 0;
}

// Trimmed value of the first line with the key. 1 found (may be empty), 0 not found,
// -1 when the home base or a path fails.
int lookup(const char *key, std::string *value) {
  // The home is checked separately because read_config answers false both for a missing home and
  // for a missing file; only the first is an error here. An unreadable file gives 0, as if nothing
  // were set.
  char home[LOCATE_PATH_MAX];
  if (home_oru(home, sizeof home) != 0) return -1;
  std::string text;
  if (!read_config(&text)) return 0;
  int found =
      each_line(text, [&](const char *k, const char *v, const std::string &, size_t, size_t) {
        if (!k || strcmp(k, key) != 0) return 0;
        size_t n = strlen(v);
        while (n > 0 && is_trailing(v[n - 1])) --n;
        value->assign(v, n);
        return 1;
      });
  return found;
}

// Local application data folder: $XDG_DATA_HOME when absolute, else the system's own (the
// home's ".local/share", %LOCALAPPDATA% on Windows); under a home override the override's
// ".local/share", so that the override also moves it.
int local_data(char *out, size_t size) {
  const char *xdg = plat_getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return copy_out(xdg, out, size);
  // A relative XDG_DATA_HOME is ignored, but it still rules out the system folder: the result then
  // comes from the home fallback, as it does under an override.
  if (!xdg && !g_home_override[0]) {
    char data[LOCATE_PATH_MAX];
    if (plat_data_dir(data, sizeof data) == 0 && data[0]) return copy_out(data, out, size);
  }
  char home[LOCATE_PATH_MAX];
  if (home_base(home, sizeof home) != 0) return -1;
  return fmt_path(out, size, LOCATE_DATA_FALLBACK, home);
}

void backslashes_to_slashes(char *s) {
  for (; *s; ++s)
    if (*s == '\\') *s = '/';
}

// Drops trailing "/" except for a root, so "/home/u/" compares equal to "/home/u".
void drop_trailing_slash(char *s) {
  // The n == 3 test keeps the slash of a drive root such as "C:/", just as n > 1 keeps "/".
  size_t n = strlen(s);
  while (n > 1 && s[n - 1] == '/' && !(n == 3 && s[1] == ':')) s[--n] = '\0';
}

bool is_root(const char *s) {
  return strcmp(s, "/") == 0 ||
         (((s[0] | 32) >= 'a' && (s[0] | 32) <= 'z') && s[1] == ':' && s[2] == '/' && !s[3]);
}

// Keys that would not read back as themselves are refused: "=" ends a key, blanks around it
// are trimmed, and a leading "#" makes a comment.
bool key_ok(const char *key) {
  // kv_split cuts a key to LOCATE_KEY_MAX - 1 characters on reading, so a longer one would be
  // written but never match again.
  if (!key || !key[0] || strlen(key) >= LOCATE_KEY_MAX) return false;
  if (has_control(key) || strchr(key, '=')) return false;
  size_t n = strlen(key);
  if (is_blank(key[0]) || is_blank(key[n - 1]) || key[0] == '#') return false;
  return true;
}

bool name_ok(const char *name) {
  return name && name[0] && strcmp(name, LOCATE_HOME_NAME) != 0;
}

int index_key(const char *name, char *key, size_t size) {
  // A cut-off key could belong to another name, so truncation is a failure.
  int n = snprintf(key, size, LOCATE_INDEX_KEY, name);
  return (n < 0 || static_cast<size_t>(n) >= size) ? -1 : 0;
}

}  // namespace

void oru_home_override(const char *path) {
  if (!path || !path[0]) {
    g_home_override[0] = '\0';
    return;
  }
  snprintf(g_home_override, sizeof g_home_override, "%s", path);
}

int home_base(char *out, size_t size) {
  if (!out || size == 0) return -1;
  if (g_home_override[0]) return copy_out(g_home_override, out, size);
  char buf[LOCATE_PATH_MAX];
  // An empty home counts as failure, so that no path is built on an empty base.
  if (plat_home_dir(buf, sizeof buf) != 0 || !buf[0]) return -1;
  return copy_out(buf, out, size);
}

int home_oru(char *out, size_t size) {
  char home[LOCATE_PATH_MAX];
  if (home_base(home, sizeof home) != 0) return -1;
  return fmt_path(out, size, LOCATE_HOME_DIR, home);
}

int oru_home_path(char *out, size_t size) {
  return home_oru(out, size);
}

// Splits at the first "=", so a value may itself contain "=". Only the blanks before a value are
// skipped: "  a = b \n" gives key "a" and returns "b \n", and callers trim the end themselves.
// Blank lines, comments and lines without a key or "=" return null.
const char *kv_split(const char *line, char *key, size_t key_size) {
  if (!line || !key || key_size == 0) return nullptr;
  key[0] = '\0';
  const char *p = line;
  while (is_blank(*p)) ++p;
  if (*p == '\0' || *p == '\n' || *p == '#') return nullptr;
  const char *eq = strchr(p, '=');
  if (!eq) return nullptr;
  const char *kend = eq;
  while (kend > p && is_blank(kend[-1])) --kend;
  if (kend == p) return nullptr;
  size_t n = static_cast<size_t>(kend - p);
  if (n > key_size - 1) n = key_size - 1;
  memcpy(key, p, n);
  key[n] = '\0';
  const char *v = eq + 1;
  while (is_blank(*v)) ++v;
  return v;
}

// Returns 1 with the value in out, 0 when the key is missing or its value empty, and -1 on failure
// or when the value does not fit. out is written only for 1.
int config_get(const char *key, char *out, size_t size) {
  if (!key || !out || size == 0) return -1;
  std::string value;
  int r = lookup(key, &value);
  if (r <= 0) return r;
  if (value.empty()) return 0;
  if (value.size() >= size) return -1;
  memcpy(out, value.c_str(), value.size() + 1);
  return 1;
}

// Drops every line of the key, keeps the others in order, comments included, and adds the new line
// at the end. A null or empty value adds none, which is how a setting is removed.
int config_set(const char *key, const char *value) {
  if (!key_ok(key) || (value && has_control(value))) return -1;
  char home[LOCATE_PATH_MAX], path[LOCATE_PATH_MAX], staging[LOCATE_PATH_MAX];
  if (home_oru(home, sizeof home) != 0 || !home[0]) return -1;
  // Create each missing folder along the home index directory.
  for (size_t i = 1; home[i]; ++i) {
    // Starting at index 1 skips the root slash. "/home/u/x" is cut in turn to "/home" and
    // "/home/u", and the full path is made after the loop. plat_mkdir must therefore return 0 for
    // folders that already exist.
    if (home[i] != '/') continue;
    home[i] = '\0';
    int r = plat_mkdir(home);
    home[i] = '/';
    if (r != 0) return -1;
  }
  if (plat_mkdir(home) != 0) return -1;
  if (fmt_path(path, sizeof path, LOCATE_CONFIG_FILE, home) != 0) return -1;
  if (fmt_path(staging, sizeof staging, LOCATE_CONFIG_STAGING, home) != 0) return -1;
  // Read, changed and written whole: another process's change between the read and the write
  // would be lost.
  char lock_path[LOCATE_PATH_MAX];
  if (fmt_path(lock_path, sizeof lock_path, LOCATE_CONFIG_LOCK, home) != 0) return -1;
  // Taken before the read and declared before the staged file, so it is destroyed after it: the
  // lock object outlives the whole read, change and commit.
  PlatFileLock lock(lock_path);
  if (!lock.held()) return -1;

  std::string old, kept;
  if (read_config(&old)) {
    int r =
        each_line(old, [&](const char *k, const char *, const std::string &line, size_t, size_t) {
          // Returning 0 without copying drops the line and goes on, so duplicates of the key
          // disappear too.
          if (k && strcmp(k, key) == 0) return 0;
          kept += line;
          // A last line without its line feed would run into the appended one.
          if (!kept.empty() && kept.back() != '\n') kept += '\n';
          return kept.size() > LOCATE_WRITE_MAX - 1 ? -1 : 0;
        });
    if (r != 0) return -1;
  } else if (plat_kind(path) != PLAT_MISSING) {
    return -1;  // there but unreadable: rewriting it would drop every other setting
  }
  StagedFile sf;
  if (sf.open(staging, path) != 0) return -1;
  if (!kept.empty() && plat_fwrite(kept.data(), kept.size(), sf.file()) != kept.size()) return -1;
  if (value && value[0] && plat_fprintf(sf.file(), LOCATE_CONFIG_LINE, key, value) < 0) return -1;
  return sf.commit();
}

// Returns 1 with the directory, 0 when the name is not registered, -1 on failure. A null or empty
// name, or the home name, means the home index and needs no configuration entry.
int oru_index_path(const char *name, char *out, size_t size) {
  if (!name || !name[0] || strcmp(name, LOCATE_HOME_NAME) == 0)
    return home_oru(out, size) == 0 ? 1 : -1;
  char key[LOCATE_KEY_MAX];
  if (index_key(name, key, sizeof key) != 0) return -1;
  return config_get(key, out, size);
}

int oru_index_add(const char *name, const char *dir) {
  if (!name_ok(name) || !dir || !dir[0]) return -1;
  char key[LOCATE_KEY_MAX];
  if (index_key(name, key, sizeof key) != 0) return -1;
  return config_set(key, dir);
}

// Removing a name that is not registered also succeeds, since config_set simply finds no line to
// drop.
int oru_index_remove(const char *name) {
  if (!name_ok(name)) return -1;
  char key[LOCATE_KEY_MAX];
  if (index_key(name, key, sizeof key) != 0) return -1;
  return config_set(key, nullptr);
}

int oru_index_list(oru_index_cb cb, void *user) {
  char home[LOCATE_PATH_MAX];
  if (!cb || home_oru(home, sizeof home) != 0) return -1;
  std::string text;
  if (!read_config(&text)) return 0;
  const size_t plen = strlen(LOCATE_INDEX_PREFIX);
  return each_line(text, [&](const char *k, const char *v, const std::string &, size_t, size_t) {
    // The last test skips a key that is the bare prefix with no name after it.
    if (!k || strncmp(k, LOCATE_INDEX_PREFIX, plen) != 0 || !k[plen]) return 0;
    std::string dir(v);
    while (!dir.empty() && is_trailing(dir.back())) dir.pop_back();
    if (dir.size() > LOCATE_PATH_MAX - 1) dir.resize(LOCATE_PATH_MAX - 1);
    // A non-zero callback result ends the walk and becomes the return value.
    return cb(k + plen, dir.c_str(), user);
  });
}

int oru_current_get(char *out, size_t size) {
  return config_get(LOCATE_CURRENT_KEY, out, size);
}

int oru_current_set(const char *name) {
  // The home index is stored as the absence of the key, after which oru_locate_how consults the
  // default directory setting.
  if (!name || !name[0] || strcmp(name, LOCATE_HOME_NAME) == 0)
    return config_set(LOCATE_CURRENT_KEY, nullptr);
  return config_set(LOCATE_CURRENT_KEY, name);
}

int oru_default_get(char *out, size_t size) {
  return config_get(LOCATE_DEFAULT_KEY, out, size);
}

int oru_default_set(const char *dir) {
  return config_set(LOCATE_DEFAULT_KEY, (dir && dir[0]) ? dir : nullptr);
}

// Only composes the path; nothing is created or registered.
int oru_index_default_dir(const char *name, char *out, size_t size) {
  if (!name || !name[0]) return -1;
  char home[LOCATE_PATH_MAX];
  if (home_base(home, sizeof home) != 0) return -1;
  return fmt_path(out, size, LOCATE_NAMED_DIR, home, name);
}

// Tries in order the explicit argument, the walk up from the working directory, the configured
// index and the home index. The first match wins, and how tells which step supplied it.
int oru_locate_how(const char *dir, char *out, size_t size, int *how) {
  if (how) *how = ORU_LOCATE_HOME;
  if (!out || size == 0) return -1;
  if (dir && dir[0]) {
    if (copy_out(dir, out, size) != 0) return -1;
    if (how) *how = ORU_LOCATE_ARG;
    return 0;
  }

  char home[LOCATE_PATH_MAX], cur[LOCATE_PATH_MAX], probe[LOCATE_PATH_MAX];
  // An unknown home does not stop the walk, which then runs up to the root. If the walk finds
  // nothing, the steps after it need the home and fail.
  bool home_known = home_base(home, sizeof home) == 0;
  if (plat_getcwd(cur, sizeof cur) != 0) return -1;
  if (home_known) {
    backslashes_to_slashes(home);
    drop_trailing_slash(home);
  }
  backslashes_to_slashes(cur);
  drop_trailing_slash(cur);

  for (;;) {
    // Tested before probing, so the walk never reports a directory in the home itself or above it.
    // From "/home/u/a/b" with home "/home/u" it probes "b" and "a", then stops.
    if (home_known && plat_strcasecmp(home, cur) == 0) break;
    if (fmt_path(probe, sizeof probe, LOCATE_WALK_DIR, strcmp(cur, "/") == 0 ? "" : cur) != 0)
      return -1;
    if (plat_kind(probe) == PLAT_DIR) {
      if (copy_out(probe, out, size) != 0) return -1;
      if (how) *how = ORU_LOCATE_WALK;
      return 0;
    }
    if (is_root(cur)) break;
    char *slash = strrchr(cur, '/');
    if (!slash) break;
    // Going up must keep the slash of a root: "/home" becomes "/" and "C:/x" becomes "C:/", while
    // "/a/b" becomes "/a". Without it is_root would not recognise the end of the walk.
    if (slash == cur)
      cur[1] = '\0';
    else if (slash == cur + 2 && cur[1] == ':')
      cur[3] = '\0';
    else
      *slash = '\0';
  }

  std::string current;
  int rc = lookup(LOCATE_CURRENT_KEY, &current);
  if (rc < 0 || current.size() >= LOCATE_KEY_MAX) return -1;
  // The default directory is read only when there is no current key at all. A current name that is
  // not registered is logged and leads to the home index, not to the default.
  if (rc == 1 && !current.empty() && current != LOCATE_HOME_NAME) {
    int r = oru_index_path(current.c_str(), probe, sizeof probe);
    if (r < 0) return -1;
    if (r == 1) {
      if (copy_out(probe, out, size) != 0) return -1;
      if (how) *how = ORU_LOCATE_CONFIG;
      return 0;
    }
    log_msg(LOCATE_MSG_UNREGISTERED, current.c_str());
  } else if (rc == 0) {
    int r = config_get(LOCATE_DEFAULT_KEY, probe, sizeof probe);
    if (r < 0) return -1;
    if (r == 1) {
      if (copy_out(probe, out, size) != 0) return -1;
      if (how) *how = ORU_LOCATE_CONFIG;
      return 0;
    }
  }

  char home_dir[LOCATE_PATH_MAX], data[LOCATE_PATH_MAX];
  if (home_oru(home_dir, sizeof home_dir) != 0) return -1;
  const char *chosen = home_dir;
  // The legacy directory is chosen only while the home index directory does not exist and the
  // legacy one does; once the home directory is there, it wins.
  if (plat_kind(home_dir) != PLAT_DIR && local_data(data, sizeof data) == 0 &&
      fmt_path(probe, sizeof probe, LOCATE_LEGACY_DIR, data) == 0 && plat_kind(probe) == PLAT_DIR) {
    log_msg(LOCATE_MSG_LEGACY, probe, home_dir, probe, home_dir);
    chosen = probe;
  }
  if (copy_out(chosen, out, size) != 0) return -1;
  if (how) *how = ORU_LOCATE_HOME;
  return 0;
}

int oru_locate(const char *dir, char *out, size_t size) {
  return oru_locate_how(dir, out, size, nullptr);
}
