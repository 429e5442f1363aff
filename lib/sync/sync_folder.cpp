// Folder sync: every device owns one framed bundle in a shared folder; a pass imports the
// others' bundles and then replaces its own with the merged state.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/format.h"
#include "platform/log.h"
#include "crypto/oru_crypto.h"
#include "platform/platform.h"
#include "sync/sync.h"

using namespace oru_fmt;

namespace {

struct Names {
  std::vector<std::string> names;
};

int collect_name(const char *name, int, void *user) {
  static_cast<Names *>(user)->names.emplace_back(name);
  return 0;
}

int path_join(const char *dir, const char *name, char *out, size_t size) {
  int n = snprintf(out, size, "%s/%s", dir, name);
  return n >= 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

unsigned long long get_le64(const unsigned char *p) {
  unsigned long long v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

// True when the own bundle file was written by another copy of this index: a frame of this
// version whose tag is not ours, or whose sequence is past the one we last wrote.
bool own_file_foreign(const char *path, const DeviceIdentity &id) {
  FILE *f = plat_fopen(path, "rb");
  if (!f) return false;
  unsigned char head[SYNC_FRAME_HEADER];
  size_t got = fread(head, 1, sizeof head, f);
  plat_fclose(f);
  // Plain and sealed frames share the header.
  if (got != sizeof head || memcmp(head, SYNC_FRAME_MAGIC, 4) != 0 ||
      (head[SYNC_FRAME_OFF_VERSION] != SYNC_FRAME_VERSION &&
       head[SYNC_FRAME_OFF_VERSION] != SYNC_FRAME_VERSION_SEALED))
    return false;
  if (memcmp(head + SYNC_FRAME_OFF_TAG, id.instance_tag, SYNC_TAG_LEN) != 0) return true;
  return get_le64(head + SYNC_FRAME_OFF_SEQ) > id.sequence;
}

// Reads a whole regular file of at most FOLD_FILE_MAX bytes. 0 with a new buffer, or -1 (the
// file is then skipped, not counted).
int read_bundle_file(const char *path, unsigned char **out, size_t *len) {
  PlatStat st{};
  if (plat_stat(path, &st) != 0 || st.kind != PLAT_FILE) return -1;
  FILE *f = plat_fopen(path, "rb");
  if (!f) return -1;
  long long size = plat_fsize(f);
  if (size < 0 || size > FOLD_FILE_MAX) {
    plat_fclose(f);
    return -1;
  }
  size_t n = static_cast<size_t>(size);
  unsigned char *b = static_cast<unsigned char *>(malloc(n > 0 ? n : 1));
  if (!b) {
    plat_fclose(f);
    return -1;
  }
  size_t got = n > 0 ? fread(b, 1, n, f) : 0;
  plat_fclose(f);
  if (got != n) {
    oruc_wipe(b, n);
    free(b);
    return -1;
  }
  *out = b;
  *len = n;
  return 0;
}

// Writes the framed bundle to own_path through a flushed, synced staging file and a rename, so
// that other devices never see it half-written. 0 or -1 (the old file is then unchanged).
int write_own(const char *own_path, const unsigned char *b, size_t n) {
  char tmp[PATH_BUF];
  int k = snprintf(tmp, sizeof tmp, "%s%s", own_path, FOLD_STAGING_EXT);
  if (k < 0 || static_cast<size_t>(k) >= sizeof tmp) return -1;
  StagedFile sf;
  // Others write to this folder too: a link under the staging name must not be followed.
  if (sf.open_fresh(tmp, own_path) != 0) return -1;
  if (plat_fwrite(b, n, sf.file()) != n) return -1;
  return sf.commit(true);
}

// Wipes the folder key when the pass ends, on every path.
struct KeyWipe {
  unsigned char *k;
  ~KeyWipe() { oruc_wipe(k, 32); }
};

const char *plural(int n) {
  return n == 1 ? "" : "s";
}

}  // namespace

int is_bundle_name(const char *name) {
  if (!name || strlen(name) != FOLD_BUNDLE_NAME_LEN) return 0;
  for (size_t i = 0; i < SYNC_DEVICE_ID_LEN; i++) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
  }
  return strcmp(name + SYNC_DEVICE_ID_LEN, FOLD_BUNDLE_EXT) == 0;
}

int fold_known(IndexHandle *h, const char *key) {
  if (!h || !key || !key[0]) return 0;
  char path[PATH_BUF];
  if (store_path(h->path, FOLDSYNC_FILE, path, sizeof path) != 0) return 0;
  FILE *f = plat_fopen(path, "rb");
  if (!f) return 0;
  std::string line;
  int found = 0;
  int c;
  // Lines of any length: a folder key is a path of up to 4095 bytes.
  while (!found) {
    c = fgetc(f);
    if (c == EOF || c == '\n') {
      if (line == key) found = 1;
      line.clear();
      if (c == EOF) break;
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  plat_fclose(f);
  return found;
}

void fold_remember(IndexHandle *h, const char *key) {
  if (!h || !key || !key[0] || strchr(key, '\n') || fold_known(h, key)) return;
  char path[PATH_BUF];
  if (store_path(h->path, FOLDSYNC_FILE, path, sizeof path) != 0) return;
  std::string line = std::string(key) + "\n";
  (void)plat_append(path, line.data(), line.size(), 1, nullptr);
}

int sync_folder_once(IndexHandle *h, const char *folder) {
  return sync_folder_once_force(h, folder, 0);
}

int sync_folder_once_force(IndexHandle *h, const char *folder, int force) {
  return sync_folder_pass(h, folder, force, nullptr);
}

int sync_folder_pass(IndexHandle *h, const char *folder, int force, FoldPassInfo *info) {
  if (!h || !folder) return FOLD_FAIL;
  PlatStat st{};
  int sr = plat_stat(folder, &st);
  if (sr == 1) return FOLD_MISSING;
  if (sr != 0) return FOLD_EXAMINE;
  if (st.kind != PLAT_DIR) return FOLD_NOT_DIR;

  DeviceIdentity id{};
  if (ident_load(h->path, &id) != 0) return FOLD_FAIL;
  char own_name[FOLD_BUNDLE_NAME_LEN + 1];
  char own_path[PATH_BUF];
  auto own_paths = [&]() {
    memcpy(own_name, id.device_id, SYNC_DEVICE_ID_LEN);
    memcpy(own_name + SYNC_DEVICE_ID_LEN, FOLD_BUNDLE_EXT, sizeof FOLD_BUNDLE_EXT);
    return path_join(folder, own_name, own_path, sizeof own_path);
  };
  // A device id that is not a bundle name would put the own file where no other device
  // looks for it (or, with a "/", outside the folder): such an identity is replaced.
  (void)own_paths();
  if (!is_bundle_name(own_name) && ident_new(h->path, &id) != 0) return FOLD_FAIL;
  if (own_paths() != 0) return FOLD_FAIL;

  char key[PATH_BUF] = "";
  if (!oru_realpath(folder, key) || strchr(key, '\n')) key[0] = '\0';

  if (!force && fold_known(h, key)) {
    Names listed;
    if (plat_list_dir(folder, collect_name, &listed) != 0) return FOLD_EXAMINE;
    bool any = false;
    for (const auto &n : listed.names) any = any || is_bundle_name(n.c_str());
    if (!any) return FOLD_EMPTIED;
  }

  if (own_file_foreign(own_path, id)) {
    // Another copy of this index directory writes under the same device id.
    if (ident_new(h->path, &id) != 0 || own_paths() != 0) {
      debug("%s", DEBUG_FOLD_RENEW);
      return FOLD_FAIL;
    }
  }

  // A sealed folder: seal with the key this index kept for it; without one, write nothing there.
  FolderSeal seal{};
  int seal_state = fold_seal_read(folder, &seal);
  FolderSeal kept{};
  unsigned char fkey[32];
  int kept_state = fold_key_get(h, key, &kept, fkey);
  KeyWipe key_guard{fkey};
  bool sealing = false, write_own_bundle = true;
  if (kept_state == 1) {
    if (seal_state == 1 && !fold_seal_matches(seal, fkey)) {
      log_printf(MSG_FOLD_SEAL_CHANGED, folder);
      write_own_bundle = false;
    } else {
      sealing = true;
      // Put back a lost or damaged seal file from what this index kept.
      if (seal_state < 0) log_printf(MSG_FOLD_SEAL_DAMAGED, FOLD_SEAL_FILE);
      if (seal_state != 1) (void)fold_seal_restore(folder, kept);
    }
  } else if (kept_state == 0 && seal_state != 0) {
    write_own_bundle = false;  // sealed (or a damaged seal): never a plain bundle there
  }

  Names listed;
  if (plat_list_dir(folder, collect_name, &listed) != 0) return FOLD_FAIL;
  int attempted = 0, imported = 0, newer = 0, unreadable = 0, no_key = 0, other_key = 0;
  for (const auto &n : listed.names) {
    if (!is_bundle_name(n.c_str()) || n == own_name) continue;
    char path[PATH_BUF];
    if (path_join(folder, n.c_str(), path, sizeof path) != 0) continue;
    unsigned char *b = nullptr;
    size_t len = 0;
    if (read_bundle_file(path, &b, &len) != 0) continue;
    attempted++;
    bool plain = len > SYNC_FRAME_OFF_VERSION && b[SYNC_FRAME_OFF_VERSION] == SYNC_FRAME_VERSION;
    int r = sync_import_framed_keyed(h, b, len, sealing ? fkey : nullptr, nullptr, nullptr);
    oruc_wipe(b, len);
    free(b);
    if (r == 0 && plain) {
      debug(DEBUG_FOLD_PLAIN_WRITER, n.substr(0, SYNC_DEVICE_ID_LEN).c_str());
      if (info) info->plain_writers.push_back(n.substr(0, SYNC_DEVICE_ID_LEN));
    }
    if (r == 0)
      imported++;
    else if (r == SYNC_SEALED_NO_KEY)
      no_key++;
    else if (r == SYNC_SEALED_OTHER_KEY)
      other_key++;
    else if (r == SYNC_UNREADABLE)
      newer++;
    else
      unreadable++;
  }
  if (newer > 0) log_printf(MSG_FOLD_NEWER, newer, plural(newer));
  if (unreadable > 0) log_printf(MSG_FOLD_UNREADABLE, unreadable, plural(unreadable));
  if (other_key > 0)
    log_printf(MSG_FOLD_OTHER_KEY, other_key, plural(other_key), other_key == 1 ? "was" : "were");
  if (info) info->sealed_left = no_key + other_key;
  int result = FOLD_OK;
  int tried = attempted - no_key - other_key;
  if (tried > 0 && imported == 0) result = newer > 0 ? FOLD_ALL_NEWER : FOLD_ALL_DAMAGED;
  if (!write_own_bundle) {
    if (kept_state == 0) log_printf(MSG_FOLD_SEALED_NO_KEY, folder, folder);
    return FOLD_NEEDS_KEY;
  }

  unsigned long long seq = id.sequence + 1;
  unsigned char *framed = nullptr;
  size_t framed_len = 0;
  int made = sealing
                 ? sync_export_framed_sealed(h, id.instance_tag, seq, fkey, &framed, &framed_len)
                 : sync_export_framed(h, id.instance_tag, seq, &framed, &framed_len);
  if (made != 0) return FOLD_FAIL;
  if (info) info->sealed_written = sealing ? 1 : 0;
  int w = write_own(own_path, framed, framed_len);
  oruc_wipe(framed, framed_len);
  free(framed);
  if (w != 0) return FOLD_WRITE;

  id.sequence = seq;
  (void)ident_save(h->path, &id);
  fold_remember(h, key);
  return result;
}
