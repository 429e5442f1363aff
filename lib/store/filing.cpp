// The filing note: reading and writing "filing" (see filing.h).
#include "store/filing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "base/format.h"
#include "base/num.h"
#include "platform/platform.h"
#include "store/store.h"

using namespace oru_fmt;

namespace {

constexpr size_t kBootMax = 64;

bool note_path(const char *dir, char *buf) {
  return dir && store_path(dir, FILING_FILE, buf, PATH_BUF) == 0;
}

// The identity of the cache that holds what filed slots cover, as the head writes it ("?" when
// it cannot be told: such a head is never taken as the present one).
std::string head_text(const char *dir) {
  char boot[kBootMax];
  if (plat_cache_id(dir, boot, sizeof boot) != 0) snprintf(boot, sizeof boot, "?");
  char head[FILING_HEAD + 1];
  snprintf(head, sizeof head, FILING_HEAD_FMT, boot);
  return head;
}

void add_slot(std::string &text, char state, long id) {
  char slot[FILING_SLOT + 1];
  snprintf(slot, sizeof slot, FILING_SLOT_FMT, state, id);
  text.append(slot, FILING_SLOT);
}

}  // namespace

bool FilingNote::needs_refile() const {
  for (size_t i = 0; i < ids.size(); i++)
    if (ids[i] > 0 && (!ours || !filed[i])) return true;
  return false;
}

std::vector<long> FilingNote::to_refile() const {
  std::vector<long> out;
  for (size_t i = 0; i < ids.size(); i++)
    if (ids[i] > 0 && (!ours || !filed[i])) out.push_back(ids[i]);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool FilingNote::cached() const {
  for (size_t i = 0; i < ids.size(); i++)
    if (ids[i] > 0 && filed[i]) return true;
  return false;
}

bool filing_can_defer(const char *dir, const FilingNote *loaded) {
  char boot[kBootMax];
  bool known = loaded ? loaded->cache_known : plat_cache_id(dir, boot, sizeof boot) == 0;
  return known && plat_can_sync_all(dir);
}

int filing_load(const char *dir, FilingNote &out) {
  out = FilingNote{};
  char path[PATH_BUF];
  if (!note_path(dir, path)) return -1;
  std::string head;
  try {
    head = head_text(dir);
  } catch (const std::exception &) {
    return -1;
  }
  out.cache_known = head.compare(5, 1, "?") != 0;
  FILE *f = plat_fopen(path, "rb");
  if (!f) return plat_kind(path) == PLAT_MISSING ? 0 : -1;
  out.exists = true;
  std::string text;
  char buf[4096];
  size_t got;
  try {
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
  } catch (const std::exception &) {
    plat_fclose(f);
    return -1;
  }
  bool bad = ferror(f) != 0;
  plat_fclose(f);
  if (bad) return -1;
  try {
    for (size_t i = 0; i < text.size();) {
      size_t j = text.find('\n', i);
      // A last line without its LF (a slot or head whose write was cut short) could read as
      // another id: it is no line.
      if (j == std::string::npos) break;
      size_t end = j;
      std::string line = text.substr(i, end - i);
      i = end + 1;
      if (line.compare(0, 5, "boot ") == 0) {
        out.headed = true;
        out.ours = out.cache_known && head.compare(0, head.size() - 1, line) == 0;
        continue;
      }
      // A line is read as a number, as every writer of the note has read it.
      long id = num_id(line.c_str());
      out.ids.push_back(id);
      out.filed.push_back(!line.empty() && line[0] == FILING_FILED);
      if (id > 0) {
        out.used = out.ids.size();
        out.max_id = std::max(out.max_id, id);
      }
    }
  } catch (const std::exception &) {
    return -1;
  }
  return 0;
}

int filing_write(const char *dir, const long *ids, size_t n, bool force) {
  char path[PATH_BUF];
  if (!note_path(dir, path)) return -1;
  std::string text;
  try {
    text = head_text(dir);
    for (size_t i = 0; i < n; i++) add_slot(text, FILING_NOTED, ids[i]);
    for (size_t i = n; i < FILING_SLOTS; i++) add_slot(text, FILING_NOTED, 0);
  } catch (const std::exception &) {
    return -1;
  }
  bool fresh = plat_kind(path) == PLAT_MISSING;
  int w = force ? plat_overwrite(path, text.data(), text.size())
                : plat_overwrite_unforced(path, text.data(), text.size());
  if (w != 0) return -1;
  // Outside a forcing scope plat_overwrite forces nothing.
  if (force && plat_force_depth() == 0 && plat_fsync_path(path) != 0) return -1;
  // A new note's name is forced even when its content is not (an import batch's): later puts
  // force their slots in place and rely on the file being there after a power loss.
  if (fresh && ((!force && plat_fsync_path(path) != 0) || plat_fsync_parent(path) != 0)) return -1;
  return 0;
}

int filing_write_slot(const char *dir, size_t slot, char state, long id, bool force) {
  char path[PATH_BUF];
  if (!note_path(dir, path) || slot >= FILING_SLOTS) return -1;
  std::string text;
  add_slot(text, state, id);
  long long at = static_cast<long long>(FILING_HEAD + slot * FILING_SLOT);
  return plat_write_at(path, at, text.data(), text.size(), force ? 1 : 0);
}

void filing_clear(const char *dir) {
  char path[PATH_BUF];
  if (!note_path(dir, path) || plat_kind(path) == PLAT_MISSING) return;
  std::string text;
  try {
    text = head_text(dir);
    for (size_t i = 0; i < FILING_SLOTS; i++) add_slot(text, FILING_NOTED, 0);
  } catch (const std::exception &) {
    return;
  }
  (void)plat_overwrite_unforced(path, text.data(), text.size());
}
