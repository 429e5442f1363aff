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
  const std::string own_mark = std::string(FOLD_SEEN_OWN) + " ";  // as seen_save writes it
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
    if (line.starts_with(own_mark)) {
      const size_t at = own_mark.size();
      if (sscanf(line.c_str() + at, "%llu %79s %n", &seq, a, &used) == 2 && used > 0)
        seen->own[line.substr(at + used)] = {seq, a};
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

// FOLD_OK when the folder is a directory, else what it is.
int check_folder(const char *folder) {
  PlatStat st{};
  int sr = plat_stat(folder, &st);
  if (sr == 1) return FOLD_MISSING;
  if (sr != 0) return FOLD_EXAMINE;
  if (st.kind != PLAT_DIR) return FOLD_NOT_DIR;
  return FOLD_OK;
}

// Frees a buffer that held records, wiped first.
void wipe_free(unsigned char *b, size_t n) {
  oruc_wipe(b, n);
  free(b);
}

// One pass over a folder, as the steps folder_pass takes, in this order: the identity this
// device writes under, the folder's key and seal, the other devices' bundles, then this
// device's own. The identity lock is taken first and let go last, after the folder key is wiped.
class FolderPass {
 public:
  FolderPass(IndexHandle *h, const char *folder, int force, FoldPassInfo *info)
      : ident_lock_(h->path), h_(h), folder_(folder), force_(force), info_(info) {}
  ~FolderPass() { oruc_wipe(fkey_, sizeof fkey_); }
  FolderPass(const FolderPass &) = delete;
  FolderPass &operator=(const FolderPass &) = delete;

  // Loads the identity (its sequence is spent on the bundle written below, so the lock is held
  // until it is saved) and names the own bundle. FOLD_OK or FOLD_FAIL.
  int load_identity() {
    if (!ident_lock_.held() || ident_load(h_->path, &id_) != 0) return FOLD_FAIL;
    // A device id that is not a bundle name would put the own file where no other device
    // looks for it (or, with a "/", outside the folder): such an identity is replaced.
    (void)own_paths();
    if (!is_bundle_name(own_name_) && ident_new(h_->path, &id_) != 0) return FOLD_FAIL;
    return own_paths() != 0 ? FOLD_FAIL : FOLD_OK;
  }

  // The folder's key (its real path, empty when it has none). A folder synced with before that
  // holds no bundle now gives FOLD_EMPTIED (FOLD_EXAMINE when it cannot be listed).
  int check_not_emptied() {
    if (!oru_realpath(folder_, key_) || strchr(key_, '\n')) key_[0] = '\0';
    if (force_ || !fold_known(h_, key_)) return FOLD_OK;
    Names listed;
    if (plat_list_dir(folder_, collect_name, &listed) != 0) return FOLD_EXAMINE;
    for (const auto &n : listed.names)
      if (is_bundle_name(n.c_str())) return FOLD_OK;
    return FOLD_EMPTIED;
  }

  // Another copy of this index directory writes under the same device id: this one takes a new
  // identity. FOLD_OK or FOLD_FAIL.
  int check_own_file() {
    if (!own_file_foreign(own_path_, id_)) return FOLD_OK;
    if (ident_new(h_->path, &id_) != 0 || own_paths() != 0) {
      debug("%s", DEBUG_FOLD_RENEW);
      return FOLD_FAIL;
    }
    return FOLD_OK;
  }

  // A sealed folder: seal with the key this index kept for it; without one, write nothing there.
  void plan_seal() {
    int seal_state = fold_seal_read(folder_, &seal_);
    kept_state_ = fold_key_get(h_, key_, &kept_, fkey_);
    if (kept_state_ == FOLD_KEY_KEPT) {
      if (seal_state == FOLD_SEAL_READ && !fold_seal_matches(seal_, fkey_)) {
        log_printf(MSG_FOLD_SEAL_CHANGED, folder_);
        write_own_ = false;
      } else {
        sealing_ = true;
        // Put back a lost or damaged seal file from what this index kept.
        if (seal_state == FOLD_SEAL_UNREADABLE) log_printf(MSG_FOLD_SEAL_DAMAGED, FOLD_SEAL_FILE);
        if (seal_state != FOLD_SEAL_READ) (void)fold_seal_restore(folder_, kept_);
      }
    } else if (kept_state_ == FOLD_KEY_NONE && seal_state != FOLD_SEAL_NONE) {
      write_own_ = false;  // sealed (or a damaged seal): never a plain bundle there
    } else if (kept_state_ == FOLD_KEY_LEFT && seal_state == FOLD_SEAL_READ &&
               memcmp(kept_.salt, seal_.salt, sizeof kept_.salt) != 0) {
      // This device left an earlier seal on purpose; the folder has been sealed anew since, and
      // that choice does not cover the new seal.
      kept_state_ = FOLD_KEY_NONE;
      write_own_ = false;
    } else if (kept_state_ == FOLD_KEY_LEFT && seal_state == FOLD_SEAL_UNREADABLE) {
      kept_state_ = FOLD_KEY_NONE;
      write_own_ = false;
    }
  }

  // Imports every other device's bundle in the folder. FOLD_OK, or FOLD_FAIL when the folder
  // cannot be listed.
  int import_others() {
    seen_load(h_, &seen_);
    Names listed;
    if (plat_list_dir(folder_, collect_name, &listed) != 0) return FOLD_FAIL;
    int others = 0;
    for (const auto &n : listed.names) others += is_bundle_name(n.c_str()) && n != own_name_;
    if (others > 1) exchange_set_many();
    for (const auto &n : listed.names)
      if (is_bundle_name(n.c_str()) && n != own_name_) import_bundle(n);
    return FOLD_OK;
  }

  // Says what the imports left out. FOLD_OK, or FOLD_ALL_NEWER / FOLD_ALL_DAMAGED when bundles
  // were tried and none imported.
  int report_imports() const {
    if (newer_ > 0) log_printf(MSG_FOLD_NEWER, newer_, plural(newer_));
    if (unreadable_ > 0) log_printf(MSG_FOLD_UNREADABLE, unreadable_, plural(unreadable_));
    if (other_key_ > 0)
      log_printf(MSG_FOLD_OTHER_KEY, other_key_, plural(other_key_),
                 other_key_ == 1 ? "was" : "were");
    if (info_) info_->sealed_left = no_key_ + other_key_;
    int tried = attempted_ - no_key_ - other_key_;
    if (tried > 0 && imported_ == 0) return newer_ > 0 ? FOLD_ALL_NEWER : FOLD_ALL_DAMAGED;
    return FOLD_OK;
  }

  // Whether this pass may write its own bundle (not without the key of a sealed folder).
  bool writes_own() const { return write_own_; }

  // A sealed folder this device holds no key for: what the pass saw is saved, nothing written.
  int leave_sealed() {
    seen_save(h_, seen_);
    if (kept_state_ == FOLD_KEY_NONE) log_printf(MSG_FOLD_SEALED_NO_KEY, folder_, folder_);
    return FOLD_NEEDS_KEY;
  }

  // Replaces the own bundle with the merged state unless the one in place holds it already,
  // saves what the pass saw and remembers the folder. FOLD_OK, or why nothing was written
  // (FOLD_FAIL, FOLD_WRITE; what the pass saw is saved all the same).
  int refresh_own() {
    unsigned char *plain = nullptr;
    size_t plain_len = 0;
    if (sync_export_plain(h_, &plain, &plain_len) != 0) {
      seen_save(h_, seen_);
      return FOLD_FAIL;
    }
    if (info_) info_->sealed_written = sealing_ ? 1 : 0;
    const std::string hash = own_hash(plain, plain_len);
    int r = FOLD_OK;
    if (own_unchanged(hash)) {
      wipe_free(plain, plain_len + 1);
      debug("%s", DEBUG_FOLD_OWN_UNCHANGED);
    } else {
      r = write_own_bundle(plain, plain_len, hash);
    }
    seen_save(h_, seen_);
    if (r != FOLD_OK) return r;
    fold_remember(h_, key_);
    return FOLD_OK;
  }

 private:
  int own_paths() {
    memcpy(own_name_, id_.device_id, SYNC_DEVICE_ID_LEN);
    memcpy(own_name_ + SYNC_DEVICE_ID_LEN, FOLD_BUNDLE_EXT, sizeof FOLD_BUNDLE_EXT);
    return path_join(folder_, own_name_, own_path_, sizeof own_path_);
  }

  // Imports another device's bundle `n` unless it was applied whole before (a forced pass reads
  // it again), and counts the outcome.
  void import_bundle(const std::string &n) {
    char path[PATH_BUF];
    if (path_join(folder_, n.c_str(), path, sizeof path) != 0) return;
    const std::string device = n.substr(0, SYNC_DEVICE_ID_LEN);
    unsigned char head[SYNC_FRAME_HEADER];
    if (read_head(path, head)) {
      if (head[SYNC_FRAME_OFF_VERSION] == SYNC_FRAME_VERSION) {
        debug(DEBUG_FOLD_PLAIN_WRITER, quote_text(device).c_str());
        if (info_) info_->plain_writers.push_back(device);
      }
      const std::string who = device + " " + sync_hex(head + SYNC_FRAME_OFF_TAG, SYNC_TAG_LEN);
      auto it = seen_.applied.find(who);
      // A forced pass reads every bundle again: it is how a user makes sure.
      if (!force_ && it != seen_.applied.end() &&
          it->second == sync_get_le(head + SYNC_FRAME_OFF_SEQ, 8)) {
        debug(DEBUG_FOLD_UNCHANGED, quote_text(n).c_str(), it->second);
        return;  // applied whole before: applying it again would change nothing
      }
    }
    unsigned char *b = nullptr;
    size_t len = 0;
    if (read_bundle_file(path, &b, &len) != 0) return;
    attempted_++;
    unsigned char tag[SYNC_TAG_LEN];
    exchange_set_peer(n.substr(0, n.size() - strlen(FOLD_BUNDLE_EXT)).c_str());
    unsigned long long bseq = 0;
    long skipped = 0;
    const ExchangeReport *x = exchange_current();
    const long held_before = x ? x->held_back : 0;
    int r = sync_import_framed_keyed(h_, b, len, sealing_ ? fkey_ : nullptr, tag, &bseq, &skipped);
    wipe_free(b, len);
    // Only a bundle applied whole is remembered: one with lines left over, or with deletes the
    // brake held back (a forced pass must still apply them), is tried again.
    if (r == SYNC_OK && skipped == 0 && !(x && x->held_back > held_before)) {
      seen_.applied[device + " " + sync_hex(tag, SYNC_TAG_LEN)] = bseq;
      seen_.changed = true;
    }
    if (r == SYNC_OK)
      imported_++;
    else if (r == SYNC_SEALED_NO_KEY)
      no_key_++;
    else if (r == SYNC_SEALED_OTHER_KEY)
      other_key_++;
    else if (r == SYNC_UNREADABLE)
      newer_++;
    else
      unreadable_++;
  }

  // What tells this device's bundle from the last one it wrote: the hash of the plain bundle
  // and, sealed, of the key it is sealed under. Empty when it cannot be made.
  std::string own_hash(const unsigned char *plain, size_t plain_len) const {
    unsigned char digest[32];
    std::string hash;
    if (oruc_hash(plain, plain_len, digest) == 0) {
      // A sealed bundle also names its key (by the seal's check value): after a new passphrase
      // the same records must be sealed again under the new key.
      unsigned char both[64];
      memcpy(both, digest, 32);
      memcpy(both + 32, kept_.check, 32);
      if (!sealing_ || oruc_hash(both, sizeof both, digest) == 0)
        hash = std::string(sealing_ ? "s" : "p") + sync_hex(digest, sizeof digest);
      oruc_wipe(both, sizeof both);
    }
    return hash;
  }

  // The same bundle as last time, still in place under this device's tag and sequence: the
  // others already have it, so it is not written again (nor a sequence spent on it).
  bool own_unchanged(const std::string &hash) const {
    auto own = seen_.own.find(key_);
    unsigned char head[SYNC_FRAME_HEADER];
    PlatStat own_st{};
    // The header alone does not show a copy that the folder's carrier cut short: its size must
    // be the frame's whole length too.
    return key_[0] && !hash.empty() && own != seen_.own.end() && own->second.hash == hash &&
           own->second.seq == id_.sequence && read_head(own_path_, head) &&
           memcmp(head + SYNC_FRAME_OFF_TAG, id_.instance_tag, SYNC_TAG_LEN) == 0 &&
           sync_get_le(head + SYNC_FRAME_OFF_SEQ, 8) == id_.sequence &&
           plat_stat(own_path_, &own_st) == 0 && own_st.kind == PLAT_FILE &&
           static_cast<unsigned long long>(own_st.size) ==
               SYNC_FRAME_HEADER + sync_get_le(head + SYNC_FRAME_OFF_LEN, 8);
  }

  // Saves the next sequence as spent, frames the plain bundle under it (the plain bytes are
  // wiped and freed as soon as they are framed) and writes it as the own bundle. FOLD_OK,
  // FOLD_FAIL or FOLD_WRITE.
  int write_own_bundle(unsigned char *plain, size_t plain_len, const std::string &hash) {
    // The sequence is spent before the bundle that carries it goes out: a bundle whose number
    // the identity did not keep would let a later bundle reuse it, and the other devices would
    // take that one for the bundle they already applied.
    const unsigned long long seq = id_.sequence + 1;
    id_.sequence = seq;
    if (ident_save(h_->path, &id_) != 0) {
      id_.sequence = seq - 1;
      wipe_free(plain, plain_len + 1);
      return FOLD_FAIL;
    }
    unsigned char *framed = nullptr;
    size_t framed_len = 0;
    int made = sync_frame(plain, plain_len, id_.instance_tag, seq, sealing_ ? fkey_ : nullptr,
                          &framed, &framed_len);
    wipe_free(plain, plain_len + 1);
    if (made != 0) return FOLD_FAIL;
    int w = write_own(own_path_, framed, framed_len);
    wipe_free(framed, framed_len);
    if (w != 0) {
      // Not in place (the rename is the last step that can fail): the number may be used again.
      id_.sequence = seq - 1;
      (void)ident_save(h_->path, &id_);
      return FOLD_WRITE;
    }
    if (key_[0] && !hash.empty()) {
      seen_.own[key_] = {seq, hash};
      seen_.changed = true;
    }
    return FOLD_OK;
  }

  IdentLock ident_lock_;  // first made, last let go
  IndexHandle *h_;
  const char *folder_;
  int force_;
  FoldPassInfo *info_;
  DeviceIdentity id_{};
  char own_name_[FOLD_BUNDLE_NAME_LEN + 1];
  char own_path_[PATH_BUF];
  char key_[PATH_BUF] = "";
  FolderSeal seal_{}, kept_{};
  unsigned char fkey_[32]{};
  int kept_state_ = FOLD_KEY_NONE;
  bool sealing_ = false, write_own_ = true;
  Seen seen_;
  int attempted_ = 0, imported_ = 0, newer_ = 0, unreadable_ = 0, no_key_ = 0, other_key_ = 0;
};

int folder_pass(IndexHandle *h, const char *folder, int force, FoldPassInfo *info) {
  if (!h || !folder) return FOLD_FAIL;
  int r = check_folder(folder);
  if (r != FOLD_OK) return r;
  FolderPass pass(h, folder, force, info);
  if ((r = pass.load_identity()) != FOLD_OK || (r = pass.check_not_emptied()) != FOLD_OK ||
      (r = pass.check_own_file()) != FOLD_OK)
    return r;
  pass.plan_seal();
  if ((r = pass.import_others()) != FOLD_OK) return r;
  const int result = pass.report_imports();
  if (!pass.writes_own()) return pass.leave_sealed();
  r = pass.refresh_own();
  return r != FOLD_OK ? r : result;
}

}  // namespace

int sync_folder_pass(IndexHandle *h, const char *folder, int force, FoldPassInfo *info) {
  // One exchange, however many bundles it applies (a caller may run a wider one).
  exchange_begin(false);
  int r = folder_pass(h, folder, force, info);
  exchange_end(h);
  return r;
}
