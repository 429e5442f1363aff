// Command-line front doors: records from standard input, with answers typed on a terminal that
// is separate from the data, and the encrypted forms.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/doc.h"
#include "feed/feed.h"
#include "base/format.h"
#include "base/quote.h"
#include "platform/log.h"
#include "engine/oru.h"
#include "crypto/oru_crypto.h"
#include "platform/platform.h"
#include "platform/platform_secure.h"
#include "crypto/secret.h"
#include "store/store.h"

namespace F = oru_fmt;

namespace {

// The terminal that answers questions: ORU_TTY, else the process's own terminal. nullptr when
// there is none or it does not open.
FILE *term_open() {
  const char *path = plat_getenv(F::TTY_ENV);
  if (!path) {
    if (!oru_console_present()) return nullptr;
    path = F::TTY_DEFAULT;
  }
  return plat_fopen(path, "r");
}

void chomp(char *s) {
  size_t n = strlen(s);
  while (n > 0 && (s[n - 1] == '\n' || s[n - 1] == '\r')) s[--n] = '\0';
}

// One line of standard input without its line end, or nullptr at the end. A line that does not
// fit arrives in pieces of size - 1 bytes.
char *next_line(char *buf, size_t size, FILE *in) {
  if (!fgets(buf, static_cast<int>(size), in)) return nullptr;
  chomp(buf);
  return buf;
}

void prompt(const char *fmt, const char *a, const char *b) {
  log_printf(fmt, a, b);
  fflush(stderr);
}

void print_id(long id) {
  printf(F::kInIdLine, id);
  fflush(stdout);
}

// Reads descriptor fd with read(2) into buf (cap bytes) until its input ends or buf is full, so
// that no stream buffer keeps a copy of a secret. The number of bytes read, or -1 on a read
// error; *next receives the byte that follows a full buffer (EOF when input ends there).
long read_all_fd(int fd, char *buf, size_t cap, int *next) {
  *next = EOF;
  size_t got = 0;
  while (got < cap) {
    long r = plat_read_fd(fd, buf + got, cap - got);
    if (r < 0) return -1;
    if (r == 0) return static_cast<long>(got);
    got += static_cast<size_t>(r);
  }
  unsigned char c = 0;
  long r = plat_read_fd(fd, &c, 1);
  if (r < 0) return -1;
  if (r == 1) *next = c;
  secret_wipe(&c, 1);
  return static_cast<long>(got);
}

// One more byte of fd (EOF at the end or on an error), as read_all_fd reads it.
int read_byte_fd(int fd) {
  unsigned char c = 0;
  int r = plat_read_fd(fd, &c, 1) == 1 ? c : EOF;
  secret_wipe(&c, 1);
  return r;
}

}  // namespace

namespace {

// Lines of a descriptor, cut as next_line cuts them (pieces of size - 1 bytes for a line that does
// not fit, a last line without its end), read in blocks so that a caller can tell whether the
// next line is at hand or would have to be waited for.
class InputLines {
 public:
  InputLines(int fd, size_t size) : fd_(fd), size_(size), buf_(2 * size) {}

  // Whether next() can answer without reading.
  bool ready() const {
    size_t have = len_ - pos_;
    return eof_ || have >= size_ - 1 || memchr(buf_.data() + pos_, '\n', have) != nullptr;
  }

  // The next line in out (size bytes) without its line end, or false at the end of the input
  // (a read error ends it as fgets would). *whole (when asked) tells whether the line ended
  // there, or only a piece of a longer line arrived.
  bool next(char *out, bool *whole = nullptr) {
    while (!ready()) {
      if (pos_ > 0) {
        memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
        len_ -= pos_;
        pos_ = 0;
      }
      long got = plat_read_fd(fd_, buf_.data() + len_, buf_.size() - len_);
      if (got < 0) return false;
      if (got == 0) eof_ = true;
      len_ += static_cast<size_t>(got);
    }
    size_t have = len_ - pos_;
    if (have == 0) return false;
    const char *p = buf_.data() + pos_;
    size_t n = have < size_ - 1 ? have : size_ - 1;
    if (const char *nl = static_cast<const char *>(memchr(p, '\n', n))) n = nl - p + 1;
    memcpy(out, p, n);
    out[n] = '\0';
    pos_ += n;
    if (whole) *whole = p[n - 1] == '\n' || (eof_ && pos_ == len_);
    chomp(out);
    return true;
  }

 private:
  int fd_;
  size_t size_;
  std::vector<char> buf_;
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
};

// Puts of one key list under one hold of the write lock, forced together as an import batch is
// (so a power cut within a run may leave some of its records out of some lists, as in a batch;
// putting the lines again files them). Lines already at hand go in together, and the run ends
// before input would be waited for, so no other writer waits on the lock while a slow writer
// types. Any failure ends the process after what was put is forced.
class PutRun {
 public:
  PutRun(IndexHandle *h, const char *keys) : h_(h), keys_(keys ? keys : "") {}
  ~PutRun() { (void)end(); }
  PutRun(const PutRun &) = delete;
  PutRun &operator=(const PutRun &) = delete;

  // The failure of a line: cut short, where it stood and how many were stored before it.
  [[noreturn]] void fail(const char *value) {
    die(F::kInPutFailed, quote_text(value, F::kInShownMax).c_str(), line_, stored_);
  }

  // Counts the lines of the input and the records stored.
  void next_line() { line_++; }
  void stored(long id) {
    stored_++;
    print_id(id);
  }
  // The ids of a run are printed once its records are forced.
  void print_pending() {
    for (long id : pending_) stored(id);
    pending_.clear();
  }

  void put(const char *value) {
    if (!open_) {
      if (store_wlock(h_) != 0) fail(value);
      if (store_load_next_id(h_) != 0) {
        store_wunlock(h_);
        fail(value);
      }
      // As in an import batch, every file is forced once, at the end of the run.
      plat_sync_defer(1);
      open_ = true;
      first_.assign(value);
    }
    long r = oru_put_at_k_resolved(h_, keys_, value, nullptr, nullptr, -1);
    count_++;
    if (r < 0) {
      // What was put before it in this run stays: forced, and its ids printed.
      if (end() == 0) print_pending();
      fail(value);
    }
    pending_.push_back(r);
  }

  // A line too long for a record line is stored as a document, outside the run.
  void put_document(const std::string &value) {
    finish();
    long r = oru_put_value(h_, keys_, value.c_str());
    if (r < 0) fail(value.c_str());
    log_printf(F::kInLongLine, line_, value.size(), F::DOC_INLINE_MAX_NEW);
    stored(r);
  }

  size_t count() const { return count_; }

  // Forces the run and lets the lock go; a run that cannot be forced ends the process, named
  // by its first line.
  void finish() {
    if (end() != 0) fail(first_.c_str());
    print_pending();
  }

 private:
  int end() {
    if (!open_) return 0;
    open_ = false;
    count_ = 0;
    plat_sync_defer(0);
    return store_wunlock_forced(h_);  // forces the run, then lets the lock go
  }

  IndexHandle *h_;
  const char *keys_;
  bool open_ = false;
  size_t count_ = 0;
  std::string first_;
  std::vector<long> pending_;
  long line_ = 0, stored_ = 0;
};

}  // namespace

void feed_stdin(IndexHandle *h, const char *keys) {
  std::unique_ptr<char[]> line(new (std::nothrow) char[F::kInLineBuf]);
  if (!line) die("%s", F::kInReadFailed);
  InputLines in(0, F::kInLineBuf);
  PutRun run(h, keys);
  std::string longer;  // a line longer than the buffer, gathered from its pieces
  bool whole = true;
  while (in.next(line.get(), &whole)) {
    if (!whole || !longer.empty()) {
      longer += line.get();
      if (!whole) continue;
    }
    run.next_line();
    if (!longer.empty() || strlen(line.get()) > F::DOC_INLINE_MAX_NEW) {
      run.put_document(longer.empty() ? std::string(line.get()) : longer);
      longer.clear();
    } else if (line[0]) {
      run.put(line.get());
    }
    if (!in.ready() || run.count() >= static_cast<size_t>(F::kFeedRecordBatch)) run.finish();
  }
  if (!longer.empty()) {
    run.next_line();
    run.put_document(longer);
  }
  run.finish();
}

void feed_interactive(IndexHandle *h, const char *base_keys) {
  FILE *tty = term_open();
  if (!tty) die("%s", F::kInNoTermKeys);
  const bool have_base = base_keys && *base_keys;
  char *value = static_cast<char *>(malloc(F::kInLineBuf));
  char *typed = static_cast<char *>(malloc(F::kInLineBuf));
  char *keys = static_cast<char *>(malloc(F::kInLineBuf));
  if (!value || !typed || !keys) die("%s", F::kInReadFailed);
  while (next_line(value, F::kInLineBuf, stdin)) {
    if (!*value) continue;
    if (have_base)
      prompt(F::kInPromptKeysBase, value, base_keys);
    else
      prompt(F::kInPromptKeys, value, nullptr);
    if (!next_line(typed, F::kInLineBuf, tty)) break;
    if (have_base)
      snprintf(keys, F::kInLineBuf, *typed ? "%s %s" : "%s", base_keys, typed);
    else
      snprintf(keys, F::kInLineBuf, "%s", typed);
    // A list of blanks names no key either.
    if (strspn(keys, " \t") == strlen(keys)) {
      log_write(F::kInNoKeys);
      continue;
    }
    if (oru_put(h, keys, value) < 0) die(F::kInPutIFailed, value);
  }
  plat_fclose(tty);
  free(value);
  free(typed);
  free(keys);
}

void feed_doc(IndexHandle *h, const char *keys) {
  char ref[F::PATH_BUF], path[F::PATH_BUF];
  if (oru_doc_blobname(h->path, ref, sizeof ref, path, sizeof path) != 0)
    die(F::kInDocPath, h->path);
  FILE *out = plat_fopen(path, "w");
  if (!out) die(F::kInDocOpen, path);
  char chunk[F::kFeedChunk];
  size_t n;
  do {
    n = fread(chunk, 1, sizeof chunk, stdin);
    if (n > 0 && plat_fwrite(chunk, n, out) != n) {
      plat_fclose(out);
      (void)plat_remove(path);
      die("%s", F::kInDocWrite);
    }
  } while (n == sizeof chunk);  // a short read is the end: one Ctrl-D ends a typed document
  if (ferror(stdin)) {
    plat_fclose(out);
    (void)plat_remove(path);
    die("%s", F::kInReadFailed);
  }
  // Forced with its name before the record that names it is stored.
  bool closed = plat_fsync_file(out) == 0;
  if (plat_fclose(out) != 0) closed = false;
  if (!closed || plat_fsync_parent(path) != 0) {
    (void)plat_remove(path);
    die("%s", F::kInDocClose);
  }
  long id = oru_put(h, keys ? keys : "", ref);
  if (id < 0) {
    // Unless the record line was written (it names the file), nothing refers to the file.
    if (id != ORU_UNFILED) (void)plat_remove(path);
    die("%s", F::kInDocPut);
  }
  printf(F::kInDocLine, id, ref);
  fflush(stdout);
}

void feed_import_interactive(IndexHandle *h) {
  FILE *tty = term_open();
  if (!tty) die("%s", F::kInNoTermYN);
  char *line = static_cast<char *>(malloc(F::LINE_BUF));
  if (!line) die("%s", F::kInReadFailed);
  long offered = 0, imported = 0;
  bool legacy_said = false;
  for (;;) {
    int r = store_read_line(line, F::LINE_BUF, stdin);
    if (r == 0) break;
    if (r < 0) {
      log_printf(F::kFeedLongLine, F::kFeedMaxLine);
      continue;
    }
    chomp(line);
    if (!*line || *line == '#') continue;
    char *keys = nullptr, *value = nullptr;
    if (!parse_kv_line(line, &keys, &value)) {
      if (!strchr(line, '|')) {
        log_printf(F::kFeedNoMarker, line);
        continue;
      }
      int id_kept = 0;
      feed_old_line(line, &keys, &value, &id_kept);
      if (!legacy_said) {
        log_write(F::kInLegacyOnce);
        legacy_said = true;
      }
    }
    ++offered;
    prompt(F::kInPromptTake, keys, value);
    char answer[F::kInAnswerBuf];
    if (!fgets(answer, sizeof answer, tty)) break;
    // Swallow the rest of a long answer so it is not read as the next one.
    if (!strchr(answer, '\n')) {
      int c;
      while ((c = getc(tty)) != EOF && c != '\n') {
      }
    }
    if (answer[0] != 'y' && answer[0] != 'Y') continue;
    if (oru_put(h, keys, value) < 0) die(F::kInImportFailed, value);
    ++imported;
  }
  plat_fclose(tty);
  free(line);
  log_printf(F::kInImportSummary, imported, offered);
}

void feed_encrypt(IndexHandle *h, const char *keys, int value_on_stdin) {
  (void)plat_secret_no_dumps();  // no core file may hold the value or the passphrase
  char value[F::kInSecretBuf] = {};
  size_t vlen = 0;
  if (value_on_stdin) {
    // Read with read(2), so that no copy of the secret stays behind in a stream's buffer.
    int next = EOF;
    long got = read_all_fd(0, value, F::kInSecretMax, &next);
    if (got < 0) {
      secret_wipe(value, sizeof value);
      die("%s", F::kInReadFailed);
    }
    vlen = static_cast<size_t>(got);
    // After a full buffer only the value's own line feed may follow, and then nothing:
    // anything more would be cut off without a word.
    if (next == '\n') next = read_byte_fd(0);
    if (next != EOF) {
      secret_wipe(value, sizeof value);
      die(F::kInSecretLong, F::kInSecretMax);
    }
    if (vlen > 0 && value[vlen - 1] == '\n') value[--vlen] = '\0';
  } else {
    if (secret_prompt(F::PROMPT_SECRET_VALUE, 0, value, sizeof value) != 0) {
      secret_wipe(value, sizeof value);
      die("%s", F::kInNoValue);
    }
    vlen = strlen(value);
  }
  char pass[F::PASSPHRASE_BUF] = {};
  if (secret_prompt(F::PROMPT_PASSPHRASE, 1, pass, sizeof pass) != 0) {
    secret_wipe(value, sizeof value);
    secret_wipe(pass, sizeof pass);
    die("%s", F::kInPassFailed);
  }
  char text[F::kInSecretText];
  int tl = secret_encrypt(value, vlen, pass, strlen(pass), text, sizeof text);
  secret_wipe(value, sizeof value);
  secret_wipe(pass, sizeof pass);
  if (tl < 0) {
    secret_wipe(text, sizeof text);
    die("%s", F::kInEncFailed);
  }
  long id = oru_put(h, keys ? keys : "", text);
  secret_wipe(text, sizeof text);
  if (id < 0) die("%s", F::kInStoreFailed);
  print_id(id);
}

void feed_encrypt_doc(IndexHandle *h, const char *keys) {
  (void)plat_secret_no_dumps();  // no core file may hold the document or the passphrase
  const size_t cap = static_cast<size_t>(F::kInDocMax);
  char *doc = static_cast<char *>(malloc(cap));
  if (!doc) die("%s", F::kInDocNoMem);
  int next = EOF;
  long got = read_all_fd(0, doc, cap, &next);  // read(2): no copy in a stream's buffer
  auto drop_doc = [&] {
    secret_wipe(doc, cap);
    free(doc);
  };
  if (got < 0) {
    drop_doc();
    die("%s", F::kInReadFailed);
  }
  if (next != EOF) {
    drop_doc();
    die(F::kInDocTooBig, F::kInDocMax);
  }
  if (got == 0) {
    drop_doc();
    die("%s", F::kInDocEmpty);
  }
  char pass[F::PASSPHRASE_BUF] = {};
  if (secret_prompt(F::PROMPT_PASSPHRASE, 1, pass, sizeof pass) != 0) {
    secret_wipe(pass, sizeof pass);
    drop_doc();
    die("%s", F::kInDocPass);
  }
  char ref[F::PATH_BUF], path[F::PATH_BUF];
  if (oru_doc_blobname_ext(h->path, F::kInEncDocExt, ref, sizeof ref, path, sizeof path) != 0) {
    secret_wipe(pass, sizeof pass);
    drop_doc();
    die(F::kInDocEncPath, h->path);
  }
  int rc = secret_encrypt_to_file(doc, static_cast<size_t>(got), pass, strlen(pass), path);
  secret_wipe(pass, sizeof pass);
  drop_doc();
  char value[F::PATH_BUF + 8];
  snprintf(value, sizeof value, F::kInEncDocValue, F::SECRET_MARK, ref);
  if (rc != 0) {
    // A file created but not fully written would be an unreadable leftover.
    secret_shred_blob(h->path, value);
    (void)plat_remove(path);
    die("%s", F::kInDocEncFailed);
  }
  long id = oru_put(h, keys ? keys : "", value);
  if (id < 0) {
    if (id != ORU_UNFILED) secret_shred_blob(h->path, value);
    die("%s", F::kInDocStoreFailed);
  }
  print_id(id);
}
