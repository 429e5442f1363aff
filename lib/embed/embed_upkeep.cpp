// Embedding interface, second half: documents, sync, bundles as files, folder
// sync, counting, search and compaction. Each function checks its arguments,
// calls one engine operation and hands back a whole heap text or an int.
#include "platform/platform_secure.h"
#include "embed/embed_upkeep.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "upkeep/compact.h"
#include "engine/doc.h"
#include "store/docref.h"
#include "upkeep/find.h"
#include "base/format.h"
#include "crypto/oru_crypto.h"
#include "oru_embed.h"
#include "platform/platform.h"
#include "upkeep/stats.h"
#include "store/store.h"
#include "feed/exchange.h"
#include "sync/sync.h"

using namespace oru_fmt;

namespace {

constexpr int EMBED_FAIL = ORU_EMBED_FAIL;

// Result codes of the network functions.
constexpr int EMBED_NET_MISSING = ORU_EMBED_FAIL;  // an argument is missing or the URL is malformed
constexpr int EMBED_NET_FAIL = ORU_EMBED_NET_FAIL;         // any other failure
constexpr int EMBED_NET_PORT = ORU_EMBED_NET_PORT_IN_USE;  // the serve could not bind its port

// The codes the header names pass through from the engine unchanged: they must stay its codes.
static_assert(ORU_EMBED_BUNDLE_UNREADABLE == SYNC_UNREADABLE);
static_assert(ORU_EMBED_FOLDER_NEEDS_KEY == FOLD_NEEDS_KEY &&
              ORU_EMBED_SEAL_WRONG_PASSPHRASE == FOLD_SEAL_WRONG &&
              ORU_EMBED_SEAL_NOT_JOINED == FOLD_SEAL_NOT_JOINED &&
              ORU_EMBED_SEAL_DAMAGED == FOLD_SEAL_DAMAGED);
static_assert(ORU_EMBED_SEAL_JOIN == SEAL_JOIN && ORU_EMBED_SEAL_RESEAL == SEAL_RESEAL &&
              ORU_EMBED_SEAL_LEAVE == SEAL_LEAVE);
static_assert(ORU_EMBED_FAIL == FOLD_SEAL_UNREADABLE && ORU_EMBED_FOLDER_PLAIN == FOLD_SEAL_NONE);
static_assert(ORU_EMBED_OK == FOLD_OK && ORU_EMBED_FAIL == FOLD_FAIL &&
              ORU_EMBED_FOLDER_MISSING == FOLD_MISSING &&
              ORU_EMBED_FOLDER_NOT_DIR == FOLD_NOT_DIR &&
              ORU_EMBED_FOLDER_UNLISTED == FOLD_EXAMINE &&
              ORU_EMBED_FOLDER_EMPTIED == FOLD_EMPTIED && ORU_EMBED_FOLDER_WRITE == FOLD_WRITE &&
              ORU_EMBED_FOLDER_ALL_NEWER == FOLD_ALL_NEWER &&
              ORU_EMBED_FOLDER_ALL_DAMAGED == FOLD_ALL_DAMAGED);

// The outcomes 0, 1 and 2 of the exchange are the caller's to see; the ways it failed are not.
bool net_outcome(int r) {
  return r == SYNC_OK || r == SYNC_HALF || r == SYNC_KEPT_LOCAL;
}

int embed_serve(IndexHandle *h, int port, const char *token, int two_way) {
  // An empty token would hand the index to whoever connects first, under a seal anyone opens.
  if (!h || !token || !token[0]) return EMBED_NET_MISSING;
  try {
    int r = sync_serve(h, port, token, EMBED_SERVE_TIMEOUT_S, two_way);
    if (net_outcome(r)) return r;
    return r == SYNC_PORT_IN_USE ? EMBED_NET_PORT : EMBED_NET_FAIL;
  } catch (...) {
    return EMBED_NET_FAIL;
  }
}

// Bytes of the host and port part of a URL: after its scheme, up to the first "/".
size_t host_part_len(const char *url) {
  for (const char *scheme : {SYNC_URL_HTTP, SYNC_URL_HTTPS}) {
    size_t n = strlen(scheme);
    if (strncmp(url, scheme, n) == 0) {
      url += n;
      break;
    }
  }
  return strcspn(url, "/");
}

}  // namespace

int embed_pull(IndexHandle *h, const char *url, const char *token, int send_back) {
  // Under an empty token the records sent back would travel under a seal anyone opens.
  if (!h || !url || !token || !token[0]) return EMBED_NET_MISSING;
  // A host that does not fit would be cut short and name another machine (or lose its port).
  if (host_part_len(url) >= EMBED_HOST_BUF) return EMBED_NET_MISSING;
  char host[EMBED_HOST_BUF];
  int port = 0;
  if (sync_parse_url(url, host, sizeof host, &port) != 0) return EMBED_NET_MISSING;
  try {
    int r = sync_pull(h, host, port, token, EMBED_PULL_TIMEOUT_S, send_back ? 1 : 0);
    return net_outcome(r) ? r : EMBED_NET_FAIL;
  } catch (...) {
    return EMBED_NET_FAIL;
  }
}

extern "C" {

// ---- documents ----------------------------------------------------------------------------------

char *oru_embed_doc_read(IndexHandle *h, const char *ref) {
  if (!h || !ref) return nullptr;
  try {
    // A document past the cap is refused before it is read into memory; the length check
    // after the read still holds when the file grew in between.
    char path[PATH_BUF];
    if (doc_blob_path(h->path, ref, path, sizeof path) != 1) return nullptr;
    FILE *f = oru_blob_fopen(path, 0);
    if (!f) return nullptr;
    long long size = plat_fsize(f);
    (void)plat_fclose(f);
    if (size < 0 || static_cast<unsigned long long>(size) > EMBED_DOC_MAX) return nullptr;

    size_t len = 0;
    char *text = oru_doc_read(h->path, ref, &len);
    if (!text) return nullptr;
    if (len > EMBED_DOC_MAX || !oru_doc_text_ok(text, len)) {
      free(text);
      return nullptr;
    }
    return text;
  } catch (...) {
    return nullptr;
  }
}

char *oru_embed_display(IndexHandle *h, const char *value) {
  if (!h || !value) return nullptr;
  auto *buf = static_cast<char *>(malloc(EMBED_DISPLAY_BUF));
  if (!buf) return nullptr;
  buf[0] = '\0';
  try {
    // Whatever the preview reports, the buffer holds something to show.
    (void)oru_doc_display(h->path, value, buf, EMBED_DISPLAY_BUF);
  } catch (...) {
    buf[0] = '\0';
  }
  return buf;
}

// ---- counting, search and upkeep ----------------------------------------------------------------

long oru_embed_count(IndexHandle *h) {
  if (!h) return EMBED_FAIL;
  try {
    long n = 0;
    if (oru_count_live(h->path, &n) != 0) return EMBED_FAIL;
    return n;
  } catch (...) {
    return EMBED_FAIL;
  }
}

char *oru_embed_find(IndexHandle *h, const char *text) {
  if (!h || !text) return nullptr;
  FILE *f = oru_tmpfile();
  if (!f) return nullptr;
  char *out = nullptr;
  try {
    // The matches go through a file so that the search holds none of them in memory.
    if (oru_find(h, text, f) >= 0 && fflush(f) == 0) {
      long long size = plat_fsize(f);
      if (size >= 0 && static_cast<unsigned long long>(size) < SIZE_MAX) {
        auto n = static_cast<size_t>(size);
        out = static_cast<char *>(malloc(n + 1));
        if (out) {
          rewind(f);
          if (n > 0 && fread(out, 1, n, f) != n) {
            free(out);
            out = nullptr;
          } else {
            out[n] = '\0';
          }
        }
      }
    }
  } catch (...) {
    free(out);
    out = nullptr;
  }
  (void)plat_fclose(f);
  return out;
}

int oru_embed_compact(IndexHandle *h, int purge) {
  if (!h) return EMBED_FAIL;
  try {
    return purge ? oru_compact_purge(h) : oru_compact(h);
  } catch (...) {
    return EMBED_FAIL;
  }
}

// ---- network sync -------------------------------------------------------------------------------

int oru_embed_pull(IndexHandle *h, const char *url, const char *token) {
  return embed_pull(h, url, token, 0);
}

int oru_embed_sync_pull(IndexHandle *h, const char *url, const char *token) {
  return embed_pull(h, url, token, 1);
}

int oru_embed_serve(IndexHandle *h, int port, const char *token) {
  return embed_serve(h, port, token, 0);
}

int oru_embed_sync_serve(IndexHandle *h, int port, const char *token) {
  return embed_serve(h, port, token, 1);
}

void oru_embed_serve_cancel(void) {
  sync_serve_cancel();
}

int oru_embed_new_token(char *out, int size) {
  if (!out || size < static_cast<int>(SYNC_TOKEN_SIZE)) return EMBED_FAIL;
  return oruc_token(out, SYNC_TOKEN_SIZE) == 0 ? 0 : EMBED_FAIL;
}

int oru_embed_lan_address(char *out, int size) {
  if (!out || size <= 0) return EMBED_FAIL;
  out[0] = '\0';
  return plat_lan_ipv4(out, static_cast<size_t>(size)) == 0 ? 0 : EMBED_FAIL;
}

// ---- bundles as files ---------------------------------------------------------------------------

int oru_embed_export_bundle(IndexHandle *h, const char *path) {
  if (!h || !path) return EMBED_FAIL;
  unsigned char *bundle = nullptr;
  size_t len = 0;
  int r = EMBED_FAIL;
  try {
    if (sync_export_plain(h, &bundle, &len) == SYNC_OK &&
        sync_write_bundle_file(path, bundle, len) == 0)
      r = 0;
  } catch (...) {
    r = EMBED_FAIL;
  }
  if (bundle) {
    oruc_wipe(bundle, len + 1);  // the bundle carries a NUL one byte past its length
    free(bundle);
  }
  return r;
}

int oru_embed_import_bundle(IndexHandle *h, const char *path) {
  if (!h || !path) return EMBED_FAIL;
  FILE *f = plat_fopen(path, "rb");
  if (!f) return EMBED_FAIL;
  long long size = plat_fsize(f);
  if (size <= 0 || size > EMBED_BUNDLE_MAX) {
    (void)plat_fclose(f);
    return EMBED_FAIL;
  }
  auto n = static_cast<size_t>(size);
  auto *bundle = static_cast<unsigned char *>(malloc(n));
  if (!bundle) {
    (void)plat_fclose(f);
    return EMBED_FAIL;
  }
  size_t got = fread(bundle, 1, n, f);
  (void)plat_fclose(f);
  int r = EMBED_FAIL;
  if (got == n) {
    try {
      exchange_set_peer(path);
      int applied = sync_import_plain(h, bundle, n);
      if (applied == SYNC_OK || applied == SYNC_UNREADABLE) r = applied;
    } catch (...) {
      r = EMBED_FAIL;
    }
  }
  oruc_wipe(bundle, n);
  free(bundle);
  return r;
}

// ---- folder sync --------------------------------------------------------------------------------

int oru_embed_sync_folder(IndexHandle *h, const char *folder) {
  return oru_embed_sync_folder_force(h, folder, 0);
}

int oru_embed_sync_folder_force(IndexHandle *h, const char *folder, int force) {
  if (!h || !folder) return EMBED_FAIL;
  try {
    return sync_folder_once_force(h, folder, force);
  } catch (...) {
    return EMBED_FAIL;
  }
}

int oru_embed_folder_sealed(IndexHandle *h, const char *folder) {
  if (!h || !folder) return EMBED_FAIL;
  try {
    FolderSeal seal{};
    int present = fold_seal_read(folder, &seal);
    if (present == FOLD_SEAL_NONE) return ORU_EMBED_FOLDER_PLAIN;
    if (present != FOLD_SEAL_READ) return EMBED_FAIL;
    char fk[oru_fmt::PATH_BUF] = "";
    if (!oru_realpath(folder, fk)) return EMBED_FAIL;
    unsigned char key[32];
    int kept = fold_key_get(h, fk, nullptr, key);
    int joined = kept == FOLD_KEY_KEPT && fold_seal_matches(seal, key);
    oruc_wipe(key, sizeof key);
    return joined ? ORU_EMBED_FOLDER_JOINED : ORU_EMBED_FOLDER_NOT_JOINED;
  } catch (...) {
    return EMBED_FAIL;
  }
}

int oru_embed_sync_folder_seal(IndexHandle *h, const char *folder, int mode,
                               const char *passphrase) {
  if (passphrase) (void)plat_secret_no_dumps();  // no core file with the passphrase
  if (!h || !folder || mode < ORU_EMBED_SEAL_JOIN || mode > ORU_EMBED_SEAL_LEAVE) return EMBED_FAIL;
  if (mode != ORU_EMBED_SEAL_LEAVE && (!passphrase || !passphrase[0])) return EMBED_FAIL;
  try {
    return sync_folder_seal(h, folder, mode, passphrase, passphrase ? strlen(passphrase) : 0,
                            nullptr);
  } catch (...) {
    return EMBED_FAIL;
  }
}

}  // extern "C"

// ---- what an exchange did -----------------------------------------------------------------------

namespace {

void fill_report(const ExchangeReport &r, OruExchangeReport *out) {
  if (!out) return;
  *out = OruExchangeReport{};
  out->added = r.added;
  out->changed = r.changed;
  out->deleted = r.deleted;
  out->keys_added = r.keys_added;
  out->keys_removed = r.keys_removed;
  out->unchanged = r.unchanged;
  out->skipped = r.skipped_total();
  out->clock_ahead = r.skipped[SKIP_CLOCK_AHEAD];
  out->ahead_by = r.ahead_by;
  out->held_back = r.held_back;
  out->live = r.live;
}

// Runs one exchange with the caller's flags and hands out its report.
template <class F>
int embed_exchange(IndexHandle *h, int flags, OruExchangeReport *report, F &&body) {
  if (report) *report = OruExchangeReport{};
  if (!h) return EMBED_FAIL;
  int r = EMBED_FAIL;
  try {
    exchange_begin((flags & ORU_EMBED_ALLOW_MASS_DELETE) != 0);
    r = body();
    exchange_end(h);
    fill_report(exchange_last(), report);
  } catch (...) {
    exchange_end(h);
    r = EMBED_FAIL;
  }
  return r;
}

}  // namespace

int oru_embed_sync_folder_ex(IndexHandle *h, const char *folder, int flags,
                             OruExchangeReport *report) {
  return embed_exchange(h, flags, report, [&] {
    return oru_embed_sync_folder_force(h, folder, (flags & ORU_EMBED_FOLDER_FORCE) ? 1 : 0);
  });
}

int oru_embed_sync_pull_ex(IndexHandle *h, const char *url, const char *token, int flags,
                           OruExchangeReport *report) {
  return embed_exchange(h, flags, report, [&] { return oru_embed_sync_pull(h, url, token); });
}

int oru_embed_sync_serve_ex(IndexHandle *h, int port, const char *token, int flags,
                            OruExchangeReport *report) {
  return embed_exchange(h, flags, report, [&] { return oru_embed_sync_serve(h, port, token); });
}

int oru_embed_import_bundle_ex(IndexHandle *h, const char *path, int flags,
                               OruExchangeReport *report) {
  return embed_exchange(h, flags, report, [&] { return oru_embed_import_bundle(h, path); });
}

void oru_embed_last_exchange(OruExchangeReport *report) {
  fill_report(exchange_last(), report);
}

char *oru_embed_last_sync(IndexHandle *h) {
  if (!h) return nullptr;
  char path[oru_fmt::PATH_BUF];
  if (store_path(h->path, oru_fmt::LASTSYNC_FILE, path, sizeof path) != 0) return nullptr;
  FILE *f = plat_fopen(path, "rb");
  if (!f) return static_cast<char *>(calloc(1, 1));
  long long size = plat_fsize(f);
  char *out = nullptr;
  if (size >= 0 && static_cast<unsigned long long>(size) < SIZE_MAX) {
    auto n = static_cast<size_t>(size);
    out = static_cast<char *>(malloc(n + 1));
    if (out && n > 0 && fread(out, 1, n, f) != n) {
      free(out);
      out = nullptr;
    } else if (out) {
      out[n] = '\0';
    }
  }
  (void)plat_fclose(f);
  return out;
}
