#include "history/histio.h"

#include <cctype>
#include <climits>
#include <cstring>

#include "base/format.h"
#include "platform/platform.h"

namespace hist {

int path(const char *dir, const char *name, std::string &out, const char *suffix) {
  if (!dir || !name) return -1;
  out.assign(dir);
  out += '/';
  out += name;
  if (suffix) out += suffix;
  return out.size() > oru_fmt::PATH_MAX_LEN ? -1 : 0;
}

int open_read(const char *dir, const char *name, FILE **f) {
  *f = nullptr;
  std::string p;
  if (path(dir, name, p) != 0) return -1;
  *f = plat_fopen(p.c_str(), "rb");
  if (*f) return 1;
  PlatStat st{};
  return plat_stat(p.c_str(), &st) == 1 ? 0 : -1;
}

int read_all(const char *dir, const char *name, std::string &text) {
  text.clear();
  std::string p;
  if (path(dir, name, p) != 0) return -1;
  // A descriptor rather than a stream: a missing file (the usual case) costs one call.
  int missing = 0;
  int fd = plat_open_read(p.c_str(), &missing);
  if (fd < 0) return missing ? 0 : -1;
  long long size = plat_fd_size(fd);
  if (size > 0) text.reserve(static_cast<size_t>(size));
  char buf[65536];
  long long got, at = 0;
  while ((got = plat_pread(fd, buf, sizeof buf, at)) > 0) {
    text.append(buf, static_cast<size_t>(got));
    at += got;
  }
  (void)plat_close_counted(fd);
  if (got < 0 || text.size() > 0xffffffffu) return -1;
  // A last line without its LF was cut short and never acknowledged: it is no line.
  size_t lf = text.rfind('\n');
  text.resize(lf == std::string::npos ? 0 : lf + 1);
  return 1;
}

int active(const char *dir, const char *name) {
  std::string p;
  if (path(dir, name, p) != 0) return -1;
  PlatStat st{};
  int rc = plat_stat(p.c_str(), &st);
  if (rc == 1) return 0;
  if (rc != 0) return -1;
  return st.size > 0 ? 1 : 0;
}

int read_line(FILE *f, std::string &line) {
  line.clear();
  char buf[4096];
  while (fgets(buf, sizeof buf, f)) {
    size_t n = strlen(buf);
    line.append(buf, n);
    if (n > 0 && buf[n - 1] == '\n') return 1;
  }
  if (ferror(f)) return -1;
  // A last line without its LF was cut short and never acknowledged: it is no line (so a
  // rewrite drops it rather than closing it into one).
  return 0;
}

long lead_number(const char *text, size_t len) {
  // atol without its undefined behaviour on overflow: saturate instead.
  const char *p = text, *end = text + len;
  while (p < end &&
         (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r'))
    ++p;
  bool neg = false;
  if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
  unsigned long long v = 0;
  bool big = false;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    // Tested before the step, so that v itself never wraps.
    const unsigned d = static_cast<unsigned>(*p - '0');
    if (!big && v > (static_cast<unsigned long long>(LONG_MAX) - d) / 10) big = true;
    if (!big) v = v * 10 + d;
  }
  // Saturated at the bounds of long (32 bits on Windows), never wrapped: 4294967297 read as 1
  // there would name another record.
  if (big) return neg ? LONG_MIN : LONG_MAX;
  return neg ? -static_cast<long>(v) : static_cast<long>(v);
}

long lead_number(const char *text) {
  return lead_number(text, strlen(text));
}

int append(const char *dir, const char *name, const std::string &bytes) {
  std::string p;
  if (path(dir, name, p) != 0) return -1;
  // A torn last line (a crash mid-append) is closed first, so the new line
  // starts on its own; a failed write is cut back, so no torn piece stays.
  long long start = -1;
  if (plat_append(p.c_str(), bytes.data(), bytes.size(), 1, &start) != 0) return -1;
  // A delete or key removal that a power loss could undo would come back on every peer. A
  // line that cannot be forced is taken back, so a failed append leaves nothing.
  if (plat_sync_path(p.c_str()) == 0) return 0;
  if (start >= 0) (void)plat_truncate(p.c_str(), start);
  return -1;
}

int rewrite(const char *dir, const char *name, const char *suffix, Rewriter &r,
            const std::string *tail) {
  std::string target, staging;
  if (path(dir, name, target) != 0 || path(dir, name, staging, suffix) != 0) return -1;
  FILE *in = nullptr;
  int orc = open_read(dir, name, &in);
  if (orc < 0) return -1;
  if (orc == 0 && !tail) return 0;

  StagedFile sf;
  if (sf.open(staging.c_str(), target.c_str()) != 0) {
    if (in) plat_fclose(in);
    return -1;
  }
  bool affected = false;
  long written = 0;
  bool last_had_lf = true;
  bool ok = true;
  if (in) {
    std::string line, repl;
    int lr;
    while ((lr = read_line(in, line)) == 1) {
      repl.clear();
      Act a = r.decide(line, repl);
      const std::string *out = &line;
      if (a == Act::drop) {
        affected = true;
        continue;
      }
      if (a == Act::replace) {
        affected = true;
        out = &repl;
      }
      if (plat_fwrite(out->data(), out->size(), sf.file()) != out->size()) {
        ok = false;
        break;
      }
      ++written;
      last_had_lf = !out->empty() && out->back() == '\n';
    }
    if (lr < 0) ok = false;
    plat_fclose(in);
  }
  if (ok && tail) {
    // A copied last line without its LF must not run into the new line.
    if (written > 0 && !last_had_lf && plat_fwrite("\n", 1, sf.file()) != 1) ok = false;
    if (plat_fwrite(tail->data(), tail->size(), sf.file()) != tail->size()) ok = false;
    ++written;
    affected = true;
  }
  if (!ok) {
    sf.abandon();
    return -1;
  }
  if (!affected) {
    sf.abandon();
    return 0;
  }
  if (written == 0) return sf.commit_removal() == 0 ? 0 : -1;
  return sf.commit() == 0 ? 0 : -1;
}

void copy_out(const char *src, char *out, size_t size) {
  if (!out || size == 0) return;
  size_t n = strlen(src);
  if (n > size - 1) n = size - 1;
  memcpy(out, src, n);
  out[n] = '\0';
}

}  // namespace hist
