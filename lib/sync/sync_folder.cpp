// Folder sync: every device owns one framed bundle in a shared folder; a pass imports the
// others' bundles and then replaces its own with the merged state.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/quote.h"
#include "platform/log.h"
#include "crypto/oru_crypto.h"
#include "platform/platform.h"
#include "feed/exchange.h"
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

// The first bytes of a bundle file: its frame header. true when a whole header was read.
bool read_head(const char *path, unsigned char head[SYNC_FRAME_HEADER]) {
  int fd = plat_open_read_regular(path, nullptr);  // links and the like: read_bundle_file says so
  if (fd < 0) return false;
  long long got = plat_pread_full(fd, head, SYNC_FRAME_HEADER, 0);
  (void)plat_close_counted(fd);
  return got == static_cast<long long>(SYNC_FRAME_HEADER) && memcmp(head, SYNC_FRAME_MAGIC, 4) == 0;
}

// True when the own bundle file was written by another copy of this index: a frame whose tag
// is not ours, or whose sequence is past the one we last wrote (plain and sealed frames share
// the header).
bool own_file_foreign(const char *path, const DeviceIdentity &id) {
  unsigned char head[SYNC_FRAME_HEADER];
  if (!read_head(path, head) || (head[SYNC_FRAME_OFF_VERSION] != SYNC_FRAME_VERSION &&
                                 head[SYNC_FRAME_OFF_VERSION] != SYNC_FRAME_VERSION_SEALED))
    return false;
  if (memcmp(head + SYNC_FRAME_OFF_TAG, id.instance_tag, SYNC_TAG_LEN) != 0) return true;
  return sync_get_le(head + SYNC_FRAME_OFF_SEQ, 8) > id.sequence;
}

// Reads a whole regular file of at most FOLD_FILE_MAX bytes, opened without following a link:
// a link placed in a shared folder could make this device import a bundle from elsewhere (a
// private one) and carry its records into the folder. 0 with a new buffer, or -1 (the file is
// then skipped, not counted).
int read_bundle_file(const char *path, unsigned char **out, size_t *len) {
  int why = 0;
  int fd = plat_open_read_regular(path, &why);
  if (fd < 0) {
    if (why == PLAT_OPEN_LINK) debug(DEBUG_FOLD_SKIP_LINK, quote_text(path, PATH_MAX_LEN).c_str());
    if (why == PLAT_OPEN_NOT_REGULAR)
      debug(DEBUG_FOLD_SKIP_OTHER, quote_text(path, PATH_MAX_LEN).c_str());
    return -1;
  }
  long long size = plat_fd_size(fd);
  if (size < 0 || size > FOLD_FILE_MAX) {
    (void)plat_close_counted(fd);
    return -1;
  }
  size_t n = static_cast<size_t>(size);
  unsigned char *b = static_cast<unsigned char *>(malloc(n > 0 ? n : 1));
  if (!b) {
    (void)plat_close_counted(fd);
    return -1;
  }
  long long got = n > 0 ? plat_pread_full(fd, b, n, 0) : 0;
  (void)plat_close_counted(fd);
  if (got != static_cast<long long>(n)) {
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

// What earlier passes applied and wrote ("foldseen"), so that a pass where nothing changed
// reads no bundle whole and writes nothing.
struct Seen {
  std::map<std::string, unsigned long long> applied;  // "<device id> <tag hex>" -> sequence
  struct Own {
    unsigned long long seq;
    std::string hash;
  };
  std::map<std::string, Own> own;  // folder key -> what this device last wrote there
  bool changed = false;
};

void seen_load(IndexHandle *h, Seen *seen) {
  char path[PATH_BUF];
  if (store_path(h->path, FOLD_SEEN_FILE, path, sizeof path) != 0) return;
  FILE *f = plat_fopen(path, "rb");
  if (!f) return;
  std::string line;
  int c;
  while ((c = fgetc(f)) != EOF) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    // Malformed lines are dropped: the file is only a shortcut.
    char a[80], b[80];
    unsigned long long seq = 0;
    int used = 0;
    if (line.compare(0, 4, "own ") == 0) {
      if (sscanf(line.c_str() + 4, "%llu %79s %n", &seq, a, &used) == 2 && used > 0)
        seen->own[line.substr(4 + used)] = {seq, a};
    } else if (sscanf(line.c_str(), "%79s %79s %llu", a, b, &seq) == 3) {
      seen->applied[std::string(a) + " " + b] = seq;
    }
    line.clear();
  }
  plat_fclose(f);
}

void seen_save(IndexHandle *h, const Seen &seen) {
  if (!seen.changed) return;
  std::string text;
  for (const auto &[who, seq] : seen.applied) text += who + " " + std::to_string(seq) + "\n";
  for (const auto &[folder, own] : seen.own)
    if (!folder.empty() && folder.find('\n') == std::string::npos)
      text += std::string(FOLD_SEEN_OWN) + " " + std::to_string(own.seq) + " " + own.hash + " " +
              folder + "\n";
  char staging[PATH_BUF], target[PATH_BUF];
  if (store_path(h->path, FOLD_SEEN_STAGING, staging, sizeof staging) != 0 ||
      store_path(h->path, FOLD_SEEN_FILE, target, sizeof target) != 0)
    return;
  StagedFile sf;
  if (sf.open(staging, target) != 0) return;
  if (plat_fwrite(text.data(), text.size(), sf.file()) != text.size()) return;
  (void)sf.commit(false);  // derived: a lost update costs one full pass, nothing else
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

namespace {
int folder_pass(IndexHandle *h, const char *folder, int force, FoldPassInfo *info) {
  if (!h || !folder) return FOLD_FAIL;
  PlatStat st{};
  int sr = plat_stat(folder, &st);
  if (sr == 1) return FOLD_MISSING;
  if (sr != 0) return FOLD_EXAMINE;
  if (st.kind != PLAT_DIR) return FOLD_NOT_DIR;

  // The sequence read here is spent on the bundle written below: held until it is saved.
  IdentLock ident_lock(h->path);
  if (!ident_lock.held()) return FOLD_FAIL;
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
  if (kept_state == FOLD_KEY_KEPT) {
    if (seal_state == FOLD_SEAL_READ && !fold_seal_matches(seal, fkey)) {
      log_printf(MSG_FOLD_SEAL_CHANGED, folder);
      write_own_bundle = false;
    } else {
      sealing = true;
      // Put back a lost or damaged seal file from what this index kept.
      if (seal_state == FOLD_SEAL_UNREADABLE) log_printf(MSG_FOLD_SEAL_DAMAGED, FOLD_SEAL_FILE);
      if (seal_state != FOLD_SEAL_READ) (void)fold_seal_restore(folder, kept);
    }
  } else if (kept_state == FOLD_KEY_NONE && seal_state != FOLD_SEAL_NONE) {
    write_own_bundle = false;  // sealed (or a damaged seal): never a plain bundle there
  } else if (kept_state == FOLD_KEY_LEFT && seal_state == FOLD_SEAL_READ &&
             memcmp(kept.salt, seal.salt, sizeof kept.salt) != 0) {
    // This device left an earlier seal on purpose; the folder has been sealed anew since, and
    // that choice does not cover the new seal.
    kept_state = FOLD_KEY_NONE;
    write_own_bundle = false;
  } else if (kept_state == FOLD_KEY_LEFT && seal_state == FOLD_SEAL_UNREADABLE) {
    kept_state = FOLD_KEY_NONE;
    write_own_bundle = false;
  }

  Seen seen;
  seen_load(h, &seen);
  Names listed;
  if (plat_list_dir(folder, collect_name, &listed) != 0) return FOLD_FAIL;
  int attempted = 0, imported = 0, newer = 0, unreadable = 0, no_key = 0, other_key = 0;
  int others = 0;
  for (const auto &n : listed.names) others += is_bundle_name(n.c_str()) && n != own_name;
  if (others > 1) exchange_set_many();
  for (const auto &n : listed.names) {
    if (!is_bundle_name(n.c_str()) || n == own_name) continue;
    char path[PATH_BUF];
    if (path_join(folder, n.c_str(), path, sizeof path) != 0) continue;
    const std::string device = n.substr(0, SYNC_DEVICE_ID_LEN);
    unsigned char head[SYNC_FRAME_HEADER];
    std::string who;
    if (read_head(path, head)) {
      if (head[SYNC_FRAME_OFF_VERSION] == SYNC_FRAME_VERSION) {
        debug(DEBUG_FOLD_PLAIN_WRITER, quote_text(device).c_str());
        if (info) info->plain_writers.push_back(device);
      }
      who = device + " " + sync_hex(head + SYNC_FRAME_OFF_TAG, SYNC_TAG_LEN);
      auto it = seen.applied.find(who);
      // A forced pass reads every bundle again: it is how a user makes sure.
      if (!force && it != seen.applied.end() &&
          it->second == sync_get_le(head + SYNC_FRAME_OFF_SEQ, 8)) {
        debug(DEBUG_FOLD_UNCHANGED, quote_text(n).c_str(), it->second);
        continue;  // applied whole before: applying it again would change nothing
      }
    }
    unsigned char *b = nullptr;
    size_t len = 0;
    if (read_bundle_file(path, &b, &len) != 0) continue;
    attempted++;
    unsigned char tag[SYNC_TAG_LEN];
    exchange_set_peer(n.substr(0, n.size() - strlen(oru_fmt::FOLD_BUNDLE_EXT)).c_str());
    unsigned long long bseq = 0;
    long skipped = 0;
    const ExchangeReport *x = exchange_current();
    const long held_before = x ? x->held_back : 0;
    int r = sync_import_framed_keyed(h, b, len, sealing ? fkey : nullptr, tag, &bseq, &skipped);
    oruc_wipe(b, len);
    free(b);
    // Only a bundle applied whole is remembered: one with lines left over, or with deletes the
    // brake held back (a forced pass must still apply them), is tried again.
    if (r == SYNC_OK && skipped == 0 && !(x && x->held_back > held_before)) {
      seen.applied[device + " " + sync_hex(tag, SYNC_TAG_LEN)] = bseq;
      seen.changed = true;
    }
    if (r == SYNC_OK)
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
    seen_save(h, seen);
    if (kept_state == FOLD_KEY_NONE) log_printf(MSG_FOLD_SEALED_NO_KEY, folder, folder);
    return FOLD_NEEDS_KEY;
  }

  unsigned char *plain = nullptr;
  size_t plain_len = 0;
  if (sync_export_plain(h, &plain, &plain_len) != 0) {
    seen_save(h, seen);
    return FOLD_FAIL;
  }
  if (info) info->sealed_written = sealing ? 1 : 0;
  // The same bundle as last time, still in place under this device's tag and sequence: the
  // others already have it, so it is not written again (nor a sequence spent on it).
  unsigned char digest[32];
  std::string hash;
  if (oruc_hash(plain, plain_len, digest) == 0) {
    // A sealed bundle also names its key (by the seal's check value): after a new passphrase
    // the same records must be sealed again under the new key.
    unsigned char both[64];
    memcpy(both, digest, 32);
    memcpy(both + 32, kept.check, 32);
    if (!sealing || oruc_hash(both, sizeof both, digest) == 0)
      hash = std::string(sealing ? "s" : "p") + sync_hex(digest, sizeof digest);
    oruc_wipe(both, sizeof both);
  }
  auto own = seen.own.find(key);
  unsigned char head[SYNC_FRAME_HEADER];
  PlatStat own_st{};
  // The header alone does not show a copy that the folder's carrier cut short: its size must
  // be the frame's whole length too.
  if (key[0] && !hash.empty() && own != seen.own.end() && own->second.hash == hash &&
      own->second.seq == id.sequence && read_head(own_path, head) &&
      memcmp(head + SYNC_FRAME_OFF_TAG, id.instance_tag, SYNC_TAG_LEN) == 0 &&
      sync_get_le(head + SYNC_FRAME_OFF_SEQ, 8) == id.sequence &&
      plat_stat(own_path, &own_st) == 0 && own_st.kind == PLAT_FILE &&
      static_cast<unsigned long long>(own_st.size) ==
          SYNC_FRAME_HEADER + sync_get_le(head + SYNC_FRAME_OFF_LEN, 8)) {
    oruc_wipe(plain, plain_len + 1);
    free(plain);
    debug("%s", DEBUG_FOLD_OWN_UNCHANGED);
    seen_save(h, seen);
    fold_remember(h, key);
    return result;
  }

  unsigned long long seq = id.sequence + 1;
  unsigned char *framed = nullptr;
  size_t framed_len = 0;
  int made = sync_frame(plain, plain_len, id.instance_tag, seq, sealing ? fkey : nullptr, &framed,
                        &framed_len);
  oruc_wipe(plain, plain_len + 1);
  free(plain);
  if (made != 0) {
    seen_save(h, seen);
    return FOLD_FAIL;
  }
  int w = write_own(own_path, framed, framed_len);
  oruc_wipe(framed, framed_len);
  free(framed);
  if (w != 0) {
    seen_save(h, seen);
    return FOLD_WRITE;
  }

  id.sequence = seq;
  if (ident_save(h->path, &id) == 0 && key[0] && !hash.empty()) {
    seen.own[key] = {seq, hash};
    seen.changed = true;
  }
  seen_save(h, seen);
  fold_remember(h, key);
  return result;
}
}  // namespace

int sync_folder_pass(IndexHandle *h, const char *folder, int force, FoldPassInfo *info) {
  // One exchange, however many bundles it applies (a caller may run a wider one).
  exchange_begin(false);
  int r = folder_pass(h, folder, force, info);
  exchange_end(h);
  return r;
}
