// Document references and the blob opener.
#include "store/docref.h"

#include <cstring>

#include "base/format.h"
#include "platform/log.h"
#include "platform/platform_secure.h"

namespace F = oru_fmt;

int oru_blob_rel_ok(const char *rel) {
  if (!rel || strncmp(rel, F::BLOB_REF_PREFIX, F::BLOB_REF_PREFIX_LEN) != 0) return 0;
  const char *name = rel + F::BLOB_REF_PREFIX_LEN;
  if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
  // Bytes are compared unsigned: where char is signed, a byte of 0x80 or above would be negative,
  // count as below 0x20 and get a UTF-8 name refused.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++) {
    if (*p == '/' || *p == '\\' || *p < 0x20) return 0;
  }
  return 1;
}

int oru_doc_is_blob(const char *dir, const char *value, char *path, size_t size) {
  if (!dir || !path || size == 0 || !oru_blob_rel_ok(value)) return 0;
  // A path that does not fit is not a reference; it is never cut short.
  size_t need = strlen(dir) + 1 + strlen(value);
  // The sum leaves out the NUL, so equality is already too long: "d" with "blobs/a" needs 1 + 1 +
  // 7 = 9 characters and fits only from size 10.
  if (need >= size) return 0;
  snprintf(path, size, F::BLOB_PATH, dir, value);
  return 1;
}

int doc_blob_path(const char *dir, const char *value, char *path, size_t size) {
  return oru_doc_is_blob(dir, value, path, size);
}

FILE *oru_blob_fopen(const char *path, int writable) {
  FILE *f = nullptr;
  int rc = plat_open_regular(path, writable, &f);
  if (rc == PLAT_REG_NOT_REGULAR) log_warn(F::MSG_NOT_REGULAR, path);
  // Every other result gives nullptr, so a caller cannot tell a refused file from a missing one.
  return rc == PLAT_REG_OPENED ? f : nullptr;
}
