// Embedding interface, second half: documents, sync, bundles as files, folder
// sync, counting, search and compaction. Each function checks its arguments,
// calls one engine operation and hands back a whole heap text or an int.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compact.h"
#include "doc.h"
#include "find.h"
#include "format.h"
#include "oru_crypto.h"
#include "oru_embed.h"
#include "platform.h"
#include "stats.h"
#include "store.h"

using namespace oru_fmt;

namespace {

constexpr int EMBED_FAIL = -1;

}  // namespace

extern "C" {

// ---- documents ----------------------------------------------------------------------------------

char *oru_embed_doc_read(IndexHandle *h, const char *ref) {
    if (!h || !ref) return nullptr;
    try {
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

// ---- still to come: network sync, bundles and folder sync --------------------------------------

int oru_embed_pull(IndexHandle *, const char *, const char *) {
    return EMBED_FAIL;
}
int oru_embed_sync_pull(IndexHandle *, const char *, const char *) {
    return EMBED_FAIL;
}
int oru_embed_serve(IndexHandle *, int, const char *) {
    return EMBED_FAIL;
}
int oru_embed_sync_serve(IndexHandle *, int, const char *) {
    return EMBED_FAIL;
}
int oru_embed_export_bundle(IndexHandle *, const char *) {
    return EMBED_FAIL;
}
int oru_embed_import_bundle(IndexHandle *, const char *) {
    return EMBED_FAIL;
}
int oru_embed_sync_folder(IndexHandle *, const char *) {
    return EMBED_FAIL;
}
int oru_embed_sync_folder_force(IndexHandle *, const char *, int) {
    return EMBED_FAIL;
}

}  // extern "C"
