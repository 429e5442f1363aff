#include "compact.h"

#include "format.h"
#include "log.h"
#include "platform.h"

using namespace oru_fmt;

namespace {

struct RmCtx {
  const char *dir;
  int rc;
};

int rm_entry(const char *name, int, void *user) {
  RmCtx *ctx = static_cast<RmCtx *>(user);
  char path[PATH_BUF];
  if (store_path(ctx->dir, name, path, sizeof path) != 0 || compact_rmtree(path) != 0) {
    ctx->rc = -1;
    return 1;
  }
  return 0;
}

}  // namespace

int compact_rmtree(const char *path) {
  if (!path || !*path) return -1;
  PlatStat st;
  // Not following links: a link named like a staged folder is removed, never what it points at.
  int r = plat_lstat(path, &st);
  if (r == 1) return 0;
  if (r != 0) return -1;
  if (st.kind == PLAT_DIR) {
    RmCtx ctx{path, 0};
    int lr = plat_list_dir(path, rm_entry, &ctx);
    if (lr < 0 || ctx.rc != 0) return -1;
    return plat_rmdir(path) < 0 ? -1 : 0;
  }
  return plat_remove(path) < 0 ? -1 : 0;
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
  if (r != 0 || compact_rmtree(idx) != 0 || oru_rename(bak, idx) != 0) {
    store_wunlock(h);
    return -1;
  }
  store_wunlock(h);
  debug("%s", DBG_RECOVERED_IDX);
  return 1;
}
