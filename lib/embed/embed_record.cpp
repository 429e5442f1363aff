// Embedding interface, one record in full: every value it holds, what happened to it, and
// the value changes a record pane makes (a further value, a new secret value).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform_secure.h"
#include "base/format.h"
#include "crypto/oru_crypto.h"
#include "crypto/secret.h"
#include "embed/embed.h"
#include "engine/oru.h"
#include "engine/record_history.h"
#include "oru_embed.h"

using namespace oru_fmt;

namespace {

// A result text from pieces; null when memory runs out.
char *text_of(const std::string &s) {
  EmbedBuf b{nullptr, 0, 0};
  if (buf_add(&b, s.data(), s.size()) != 0) {
    free(b.text);
    return nullptr;
  }
  return b.text;
}

}  // namespace

extern "C" {

char *oru_embed_values(IndexHandle *h, long id) {
  if (!h) return nullptr;
  try {
    std::string out;
    (void)oru_record(
        h, id,
        [](long, const char *value, void *u) {
          auto *o = static_cast<std::string *>(u);
          *o += value;
          *o += '\n';
          return 0;
        },
        &out);
    return text_of(out);
  } catch (...) {
    return nullptr;
  }
}

char *oru_embed_history(IndexHandle *h, long id) {
  if (!h) return nullptr;
  try {
    std::vector<RecordEvent> events;
    std::string out;
    if (record_history(h, id, &events))
      for (const RecordEvent &e : events) out += e.ts + "|" + e.what + "|" + e.detail + "\n";
    return text_of(out);
  } catch (...) {
    return nullptr;
  }
}

int oru_embed_add_value(IndexHandle *h, long id, const char *value) {
  if (!h || !value) return ORU_FAIL;
  try {
    return oru_add(h, id, value);
  } catch (...) {
    return ORU_FAIL;
  }
}

int oru_embed_set_value_encrypted(IndexHandle *h, long id, const char *current, const char *plain,
                                  const char *passphrase) {
  (void)plat_secret_no_dumps();  // a crash from here on leaves no core file with the secret
  if (!h || !current || !plain || !passphrase) return ORU_FAIL;
  size_t n = strlen(plain);
  if (n > EMBED_SECRET_MAX) return ORU_FAIL;
  char buf[EMBED_SECRET_BUF];
  int r = ORU_FAIL;
  try {
    if (secret_encrypt(plain, n, passphrase, strlen(passphrase), buf, sizeof buf) > 0)
      r = oru_set_value(h, id, current, buf);
  } catch (...) {
    r = ORU_FAIL;
  }
  oruc_wipe(buf, sizeof buf);
  return r;
}

}  // extern "C"
