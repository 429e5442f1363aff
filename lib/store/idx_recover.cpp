#include "store/idx_recover.h"

#include <exception>
#include <string>
#include <vector>

#include "base/format.h"
#include "platform/log.h"
#include "platform/platform.h"

using namespace oru_fmt;

namespace {

// Files are removed in batches of up to this many (several at a time, see plat_remove_many).
constexpr size_t kRemoveBatch = 4096;

// A tree being removed: files waiting for removal, and folders (each after the folders in it)
// waiting until they are empty.
struct RmTree {
  std::vector<std::string> files, dirs;
  int rc = 0;

  int remove_files() {
    std::vector<const char *> paths;
    try {
      paths.reserve(files.size());
      for (const auto &f : files) paths.push_back(f.c_str());
    } catch (const std::exception &) {
      return -1;
    }
    int r = plat_remove_many(paths.data(), paths.size());
    files.clear();
    return r;
  }
};

struct RmWalk {
  const char *dir;
  RmTree *tree;
};

int gather(const char *path, RmTree &tree);

int rm_entry(const char *name, int kind, void *user) {
  auto *w = static_cast<RmWalk *>(user);
  RmTree &t = *w->tree;
  char child[PATH_BUF];
  int r = store_path(w->dir, name, child, sizeof child);
  // The listing's kind does not follow links: a link is removed, never what it points at.
  if (r == 0 && kind == PLAT_DIR) {
    r = gather(child, t);
  } else if (r == 0) {
    try {
      t.files.emplace_back(child);
    } catch (const std::exception &) {
      r = -1;
    }
    if (r == 0 && t.files.size() >= kRemoveBatch) r = t.remove_files();
  }
  if (r == 0) return 0;
  t.rc = -1;
  return 1;
}

// Notes what the folder holds and then the folder itself.
int gather(const char *path, RmTree &tree) {
  RmWalk walk{path, &tree};
  int lr = plat_list_dir(path, rm_entry, &walk);
  if (lr < 0 || tree.rc != 0) return -1;
  try {
    tree.dirs.emplace_back(path);
  } catch (const std::exception &) {
    return -1;
  }
  return 0;
}

}  // namespace

int idx_move(const char *from, const char *to) {
  if (oru_rename(from, to) != 0) return -1;
  return plat_fsync_parent(to);
}

int compact_rmtree(const char *path) {
  if (!path || !*path) return -1;
  PlatStat st;
  // Not following links: a link named like a staged folder is removed, never what it points at.
  int r = plat_lstat(path, &st);
  if (r == 1) return 0;
  if (r != 0) return -1;
  if (st.kind != PLAT_DIR) return plat_remove(path) < 0 ? -1 : 0;
  RmTree tree;
  if (gather(path, tree) != 0 || tree.remove_files() != 0) return -1;
  for (const auto &d : tree.dirs)
    if (plat_rmdir(d.c_str()) < 0) return -1;
  return 0;
}

int compact_recover(IndexHandle *h) {
  if (!h) return -1;
  char idx[PATH_BUF], bak[PATH_BUF];
  if (store_path(h->path, IDX_DIR, idx, sizeof idx) != 0 ||
      store_path(h->path, IDX_BAK, bak, sizeof bak) != 0)
    return -1;
  PlatStat st;
  // The common case (nothing staged) is settled without taking the lock.
  if (plat_lstat(bak, &st) == 1) return 0;
  if (store_wlock(h) != 0) return -1;
  int r = plat_lstat(bak, &st);
  if (r == 1) {
    store_wunlock(h);
    return 0;
  }
  if (r != 0 || compact_rmtree(idx) != 0 || idx_move(bak, idx) != 0) {
    store_wunlock(h);
    return -1;
  }
  store_wunlock(h);
  debug("%s", DBG_RECOVERED_IDX);
  return 1;
}
