// Embedding interface: records and queries as plain C calls. Each query runs
// the engine's per-record callback into a growing text and hands the caller
// one whole allocation, or null.
#include "platform/platform_secure.h"
#include "embed/embed.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/doc.h"
#include "base/format.h"
#include "locate/locate.h"
#include "engine/oru.h"
#include "crypto/oru_crypto.h"
#include "oru_embed.h"
#include "crypto/secret.h"
#include "store/store.h"

using namespace oru_fmt;

namespace {

// The secret text form is "oruc:" and the Base64 of an envelope of n + 73
// bytes; with its NUL it must fit the buffer.
constexpr size_t secret_text_size(size_t n) {
  return 5 + 4 * ((n + 73 + 2) / 3) + 1;
}
static_assert(secret_text_size(EMBED_SECRET_MAX) <= EMBED_SECRET_BUF &&
              secret_text_size(EMBED_SECRET_MAX + 1) > EMBED_SECRET_BUF);

// The write codes the header names are the engine's, passed through unchanged.
static_assert(ORU_EMBED_FAIL == ORU_FAIL && ORU_EMBED_VALUE_TAKEN == ORU_TAKEN &&
              ORU_EMBED_VALUE_DELETED == ORU_TAKEN_DELETED && ORU_EMBED_NOT_FILED == ORU_UNFILED);

embed_realloc_fn g_realloc = nullptr;  // test seam only; null: realloc

void *embed_realloc(void *p, size_t n) {
  return g_realloc ? g_realloc(p, n) : realloc(p, n);
}

// The empty result: one NUL byte, never null unless memory is out.
char *empty_text() {
  auto *t = static_cast<char *>(embed_realloc(nullptr, 1));
  if (t) t[0] = '\0';
  return t;
}

// The query state around the accumulator.
struct Query {
  IndexHandle *h;
  EmbedBuf buf;
  bool error;
  // keys of one record
  long want;
  bool found;
  long nkeys;
  OruRecords *records = nullptr;  // the listing's reader of records, when it has one
};

// Appends the pieces in order; the first failure sets the error flag.
bool add_text(Query *q, const char *s) {
  if (q->error) return false;
  if (buf_add(&q->buf, s, strlen(s)) != 0) q->error = true;
  return !q->error;
}

bool add_num(Query *q, long v) {
  char num[EMBED_NUM_BUF];
  snprintf(num, sizeof num, EMBED_NUM_FMT, v);
  return add_text(q, num);
}

// The finished text: null on error (the partial text is freed), the empty
// text when nothing was appended.
char *finish(Query *q) {
  if (q->error) {
    free(q->buf.text);
    return nullptr;
  }
  return q->buf.text ? q->buf.text : empty_text();
}

int on_value(long id, const char *value, void *user) {
  auto *q = static_cast<Query *>(user);
  if (!add_num(q, id) || !add_text(q, value) || !add_text(q, "\n")) return -1;
  return 0;
}

int on_id(long id, void *user) {
  auto *q = static_cast<Query *>(user);
  if (q->records)
    (void)q->records->record(id, on_value, q);
  else
    (void)oru_record(q->h, id, on_value, q);
  return q->error ? -1 : 0;
}

int tl_emit(long id, const char *ts, const char *keys, const char *value, void *user) {
  auto *q = static_cast<Query *>(user);
  if (!add_num(q, id) || !add_text(q, ts ? ts : "") || !add_text(q, "|") ||
      !add_text(q, keys ? keys : "") || !add_text(q, "|") || !add_text(q, value ? value : "") ||
      !add_text(q, "\n"))
    return -1;
  return 0;
}

int tag_emit(const char *tag, long count, void *user) {
  auto *q = static_cast<Query *>(user);
  if (!add_num(q, count) || !add_text(q, tag) || !add_text(q, "\n")) return -1;
  return 0;
}

int keys_hit(long id, void *user) {
  auto *q = static_cast<Query *>(user);
  if (id == q->want) {
    q->found = true;
    return 1;
  }
  return id > q->want ? 1 : 0;  // ids come ascending: it cannot follow
}

int keys_tag(const char *tag, long, void *user) {
  auto *q = static_cast<Query *>(user);
  if (strlen(tag) > EMBED_KEYS_MAX) return 0;
  q->found = false;
  const char *one[1] = {tag};
  (void)oru_get(q->h, one, 1, 0, keys_hit, q);
  if (!q->found) return 0;
  if ((q->nkeys > 0 && !add_text(q, " ")) || !add_text(q, tag)) return -1;
  q->nkeys++;
  return 0;
}

Query new_query(IndexHandle *h) {
  return Query{h, EmbedBuf{nullptr, 0, 0}, false, 0, false, 0};
}

}  // namespace

int buf_add(EmbedBuf *b, const char *data, size_t n) {
  uint64_t need = b->len + n + 1;
  if (need < b->len) return -1;
  if (b->cap < need) {
    uint64_t cap;
    if (b->len == 0 && b->cap == 0 && need <= EMBED_FIRST_CAP) {
      cap = EMBED_FIRST_CAP;
    } else {
      cap = b->cap > 0 ? b->cap : EMBED_GROW_CAP;
      while (cap < need) {
        if (cap > UINT64_MAX / 2) return -1;
        cap *= 2;
      }
    }
    if (cap > SIZE_MAX) return -1;
    auto *t = static_cast<char *>(embed_realloc(b->text, static_cast<size_t>(cap)));
    if (!t) return -1;
    b->text = t;
    b->cap = cap;
  }
  if (n) memcpy(b->text + b->len, data, n);
  b->len += n;
  b->text[b->len] = '\0';
  return 0;
}

void embed_set_realloc(embed_realloc_fn fn) {
  g_realloc = fn;
}

extern "C" {

IndexHandle *oru_embed_open(const char *dir) {
  if (!dir) return nullptr;
  auto *h = static_cast<IndexHandle *>(calloc(1, sizeof(IndexHandle)));
  if (!h) return nullptr;
  try {
    if (oru_open(h, dir) != 0) {
      free(h);
      return nullptr;
    }
    oru_on_discard(h, oru_doc_discard_cb, h);
    return h;
  } catch (...) {
    free(h);  // an open that ran out of memory
    return nullptr;
  }
}

const char *oru_embed_version(void) {
  return oru_version();
}

void oru_embed_close(IndexHandle *h) {
  if (!h) return;
  try {
    oru_close(h);
  } catch (...) {
  }
  free(h);
}

long oru_embed_store(IndexHandle *h, const char *keys, const char *value) {
  if (!h || !keys || !value) return ORU_FAIL;
  try {
    return oru_put_value(h, keys, value);
  } catch (...) {
    return ORU_FAIL;
  }
}

long oru_embed_store_encrypted(IndexHandle *h, const char *keys, const char *value,
                               const char *passphrase) {
  (void)plat_secret_no_dumps();  // a crash from here on leaves no core file with the secret
  if (!h || !value || !passphrase) return ORU_FAIL;
  size_t n = strlen(value);
  // The text form of a longer plaintext cannot fit the buffer; refusing
  // it here spares a key derivation.
  if (n > EMBED_SECRET_MAX) return ORU_FAIL;
  char buf[EMBED_SECRET_BUF];
  long r = ORU_FAIL;
  try {
    if (secret_encrypt(value, n, passphrase, strlen(passphrase), buf, sizeof buf) > 0)
      r = oru_put(h, keys ? keys : "", buf);
  } catch (...) {
    r = ORU_FAIL;
  }
  oruc_wipe(buf, sizeof buf);
  return r;
}

char *oru_embed_reveal(const char *value, const char *passphrase) {
  (void)plat_secret_no_dumps();
  if (!value || !passphrase) return nullptr;
  // An encrypted document is not revealed here: its plaintext is a file.
  if (secret_blob_relpath(value)) return nullptr;
  char buf[EMBED_REVEAL_BUF];
  char *out = nullptr;
  try {
    int n = secret_decrypt(value, passphrase, strlen(passphrase), buf, sizeof buf);
    if (n >= 0) {
      // A C text ends at its first NUL: only that much is handed out, so that
      // oru_embed_free wipes every plaintext byte the result holds.
      n = static_cast<int>(strnlen(buf, static_cast<size_t>(n)));
      out = static_cast<char *>(embed_realloc(nullptr, static_cast<size_t>(n) + 1));
      if (out) {
        memcpy(out, buf, static_cast<size_t>(n));
        out[n] = '\0';
      }
    }
  } catch (...) {
    out = nullptr;
  }
  oruc_wipe(buf, sizeof buf);
  return out;
}

int oru_embed_del(IndexHandle *h, long id) {
  if (!h) return ORU_FAIL;
  try {
    return oru_del(h, id);
  } catch (...) {
    return ORU_FAIL;
  }
}

int oru_embed_update(IndexHandle *h, long id, const char *keys) {
  if (!h || !keys) return ORU_FAIL;
  try {
    return oru_update(h, id, keys);
  } catch (...) {
    return ORU_FAIL;
  }
}

int oru_embed_set_value(IndexHandle *h, long id, const char *current, const char *new_value) {
  if (!h || !current || !new_value) return ORU_FAIL;
  try {
    return oru_set_value(h, id, current, new_value);
  } catch (...) {
    return ORU_FAIL;
  }
}

int oru_embed_set_value_text(IndexHandle *h, long id, const char *current, const char *new_text,
                             char *out, int out_size) {
  size_t size = out && out_size > 0 ? static_cast<size_t>(out_size) : 0;
  if (size) out[0] = '\0';
  if (!h || !current || !new_text) return ORU_FAIL;
  try {
    return oru_set_value_text(h, id, current, new_text, size ? out : nullptr, size);
  } catch (...) {
    return ORU_FAIL;
  }
}

char *oru_embed_recall_page(IndexHandle *h, const char *keys, int any, long after, int limit) {
  if (!h || !keys) return nullptr;
  if (strnlen(keys, EMBED_KEYS_MAX + 1) > EMBED_KEYS_MAX) return nullptr;
  try {
    std::string copy(keys);
    std::vector<const char *> list;
    // Runs of spaces separate; tabs belong to the key here.
    for (size_t i = 0; i < copy.size() && list.size() < static_cast<size_t>(EMBED_QUERY_KEYS);) {
      if (copy[i] == ' ') {
        copy[i++] = '\0';
        continue;
      }
      list.push_back(&copy[i]);
      size_t sp = copy.find(' ', i);
      if (sp == std::string::npos) break;
      copy[sp] = '\0';
      i = sp + 1;
    }
    if (list.empty()) return empty_text();
    Query q = new_query(h);
    OruRecords records(h);
    q.records = &records;
    (void)oru_get_page(h, list.data(), static_cast<int>(list.size()), any ? 1 : 0, after, limit,
                       on_id, &q);
    return finish(&q);
  } catch (...) {
    return nullptr;
  }
}

char *oru_embed_recall(IndexHandle *h, const char *keys, int any) {
  return oru_embed_recall_page(h, keys, any, 0, 0);
}

char *oru_embed_timeline(IndexHandle *h, long before, int count, const char *from, const char *to) {
  if (!h) return nullptr;
  try {
    Query q = new_query(h);
    (void)oru_timeline(h, before, count, from ? from : "", to ? to : "", tl_emit, &q);
    return finish(&q);
  } catch (...) {
    return nullptr;
  }
}

char *oru_embed_tags_page(IndexHandle *h, long after_count, const char *after_tag, int limit) {
  if (!h) return nullptr;
  try {
    Query q = new_query(h);
    const char *tag = after_tag && after_tag[0] ? after_tag : nullptr;
    (void)oru_tags_page(h, after_count, tag, limit, tag_emit, &q);
    return finish(&q);
  } catch (...) {
    return nullptr;
  }
}

char *oru_embed_tags(IndexHandle *h) {
  return oru_embed_tags_page(h, 0, nullptr, 0);
}

char *oru_embed_keys(IndexHandle *h, long id) {
  if (!h) return nullptr;
  try {
    Query q = new_query(h);
    q.want = id;
    (void)oru_tags(h, keys_tag, &q);
    return finish(&q);
  } catch (...) {
    return nullptr;
  }
}

void oru_embed_free(char *text) {
  // Results may hold a revealed plaintext: wipe before the memory goes back.
  if (text) oruc_wipe(text, strlen(text));
  free(text);
}

int oru_embed_default_set(const char *dir) {
  try {
    return oru_default_set(dir);
  } catch (...) {
    return -1;
  }
}

int oru_embed_locate(char *out, int size) {
  if (!out || size <= 0) return -1;
  try {
    return oru_locate(nullptr, out, static_cast<size_t>(size));
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
