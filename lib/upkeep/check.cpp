// The index checker. It reads the files the way the engine's readers do, but keeps every fact it
// needs in memory so that each rule is checked against the whole index at once.
#include "upkeep/check.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "store/docref.h"
#include "base/format.h"
#include "base/key.h"
#include "base/num.h"
#include "history/kfile.h"
#include "platform/platform.h"
#include "crypto/secret.h"
#include "store/store.h"
#include "history/tomb.h"

namespace {

using namespace oru_fmt;

struct Record {
  std::string keys;                 // key list of the first line
  std::vector<std::string> values;  // every line's value, in file order
  long long first_off = -1;
};

struct Checker {
  Checker(const char *d, oru_check_fn r, void *u) : dir(d), report(r), user(u) {}
  const char *dir;
  oru_check_fn report;
  void *user;
  int problems = 0;

  std::map<long, Record> records;
  std::map<long long, long> line_ids;  // byte offset of each complete store line -> its id
  long highest = 0;
  std::set<long> multi;
  std::set<long> tombed;
  std::set<std::pair<long, std::string>> ktombed;

  void problem(const char *fmt, ...) ORU_PRINTF(2, 3) {
    char line[8192];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    problems++;
    if (report) report(line, user);
  }

  bool path(const char *name, char *buf) { return store_path(dir, name, buf, PATH_BUF) == 0; }
};

// Reads every line of a small line file ("%ld\n" each) through callback; missing reads empty.
template <class F>
int each_line(const char *file, size_t bufsize, F &&fn) {
  FILE *f = plat_fopen(file, "r");
  if (!f) return plat_kind(file) == PLAT_MISSING ? 0 : -1;
  std::vector<char> buf(bufsize);
  long n = 0;
  while (fgets(buf.data(), (int)buf.size(), f)) fn(buf.data(), ++n);
  plat_fclose(f);
  return 0;
}

void load_history(Checker &c) {
  char p[PATH_BUF];
  if (c.path(MULTI_FILE, p)) {
    (void)each_line(p, MULTI_READ, [&](const char *line, long) { c.multi.insert(num_id(line)); });
  }
  (void)tomb_each(
      c.dir,
      [](long id, const char *, const char *, void *u) {
        static_cast<Checker *>(u)->tombed.insert(id);
        return 0;
      },
      &c);
  (void)ktomb_each(
      c.dir,
      [](long id, const char *, const char *, const char *key, void *u) {
        static_cast<Checker *>(u)->ktombed.insert({id, key});
        return 0;
      },
      &c);
}

// Store lines parse (a torn last line may not), first lines ascend, further lines are in multi.
void check_store(Checker &c) {
  char p[PATH_BUF];
  if (!c.path(STORE_FILE, p)) return;
  FILE *f = plat_fopen(p, "r");
  if (!f) {
    if (plat_kind(p) != PLAT_MISSING) c.problem(CHK_STORE_OPEN);
    return;
  }
  std::vector<char> buf(LINE_BUF);
  long prev_first = 0;
  for (;;) {
    long long at = plat_ftell(f);
    int r = store_read_line(buf.data(), buf.size(), f);
    if (r == 0) break;
    if (r < 0) {
      c.problem(CHK_STORE_LONG, at, (int)LINE_MAX_LEN);
      continue;
    }
    // A last line without LF is what a crash during an append leaves: no record (reported
    // by check_torn).
    if (buf[0] != '\0' && buf[strlen(buf.data()) - 1] != '\n') break;
    long id = 0;
    char *ts = nullptr, *keys = nullptr, *value = nullptr;
    if (store_parse(buf.data(), &id, &ts, &keys, &value) != 0) {
      c.problem(CHK_STORE_PARSE, at);
      continue;
    }
    c.line_ids[at] = id;
    auto it = c.records.find(id);
    if (it == c.records.end()) {
      if (id <= prev_first) c.problem(CHK_STORE_ORDER, id, at, prev_first);
      prev_first = id > prev_first ? id : prev_first;
      Record &rec = c.records[id];
      rec.keys = keys;
      rec.first_off = at;
      rec.values.emplace_back(value);
    } else {
      if (!c.multi.count(id)) c.problem(CHK_STORE_MULTI, id, at);
      it->second.values.emplace_back(value);
    }
    if (id > c.highest) c.highest = id;
  }
  plat_fclose(f);
}

long long check_next_id(Checker &c) {
  char p[PATH_BUF];
  long long n = 0;
  if (c.path(NEXT_ID_FILE, p)) {
    (void)each_line(p, NEXT_ID_READ, [&](const char *line, long no) {
      if (no == 1) n = num_read(line);
    });
  }
  if (n <= 0) {
    // An index that never stored a record has no next_id yet.
    if (c.highest > 0) c.problem(CHK_NEXT_ID_BAD);
    return c.highest + 1LL;
  }
  if (n <= c.highest) {
    c.problem(CHK_NEXT_ID_LOW, n, c.highest);
    return c.highest + 1LL;
  }
  return n;
}

// A consistent off (exactly one entry per id below next_id) must point at each record's own
// first line; an inconsistent one is never extended and only slows lookups.
void check_off(Checker &c, long long next_id) {
  char p[PATH_BUF];
  if (!c.path(OFF_FILE, p)) return;
  PlatStat st{};
  if (plat_stat(p, &st) != 0 || st.kind != PLAT_FILE) return;
  if (st.size != (long long)(next_id - 1) * (long long)OFF_ENTRY) return;
  FILE *f = plat_fopen(p, "r");
  if (!f) return;
  char e[OFF_ENTRY];
  for (long id = 1; id < next_id; id++) {
    if (fread(e, 1, OFF_ENTRY, f) != OFF_ENTRY) break;
    bool digits = e[OFF_ENTRY - 1] == '\n';
    for (size_t i = 0; digits && i + 1 < OFF_ENTRY; i++) digits = e[i] >= '0' && e[i] <= '9';
    if (!digits) {
      c.problem(CHK_OFF_ENTRY, id);
      continue;
    }
    long long v = num_read(e);
    if (v == 0) continue;  // no line known: readers scan
    auto it = c.records.find(id);
    if (it != c.records.end() && it->second.first_off == v - 1) continue;
    // Readers verify an entry: one that leads to no complete line of the record makes them scan
    // (as after a crash between a store rewrite and its off update). Only an entry they would
    // accept, a line of the record other than its first, misleads them.
    if (it != c.records.end() && c.line_ids.count(v - 1) && c.line_ids[v - 1] == id)
      c.problem(CHK_OFF_POINT, id, v - 1);
  }
  plat_fclose(f);
}

// Bytes after the last LF of a line file (a write cut short), 0 when it ends in LF or is
// missing, -1 when it cannot be read.
long long torn_bytes(const char *file) {
  int missing = 0;
  int fd = plat_open_read(file, &missing);
  if (fd < 0) return missing ? 0 : -1;
  long long size = plat_fd_size(fd);
  long long keep = size < 0 ? -1 : plat_torn_end(fd, size);
  plat_close(fd);
  return keep < 0 ? -1 : size - keep;
}

// The appended line files end in LF: a tail without one was never acknowledged, and readers
// pass over it until a writer cuts it off.
void check_torn(Checker &c) {
  for (const char *name : LINE_FILES) {
    char p[PATH_BUF];
    if (!c.path(name, p)) continue;
    long long n = torn_bytes(p);
    if (n > 0) c.problem(CHK_TORN, name, n);
  }
}

// The format version is one this build reads (a missing, older or unreadable one is taken
// over on open; a newer one makes every open refuse).
void check_version(Checker &c) {
  char p[PATH_BUF];
  if (!c.path(VERSION_FILE, p)) return;
  (void)each_line(p, VERSION_READ, [&](const char *line, long no) {
    if (no != 1) return;
    long long v = num_read(line);
    if (v > FORMAT_VERSION || v < 0) c.problem(CHK_VERSION, v, FORMAT_VERSION);
  });
}

// Encoded keys of a live record that are not hidden by a key tombstone.
std::set<std::string> visible_keys(const Checker &c, long id, const std::string &keys) {
  std::set<std::string> out;
  size_t i = 0;
  while (i < keys.size()) {
    size_t j = keys.find(' ', i);
    if (j == std::string::npos) j = keys.size();
    std::string k = keys.substr(i, j - i);
    i = j + 1;
    char enc[KEY_ENC_BUF];
    if (k.empty() || key_encode(k.c_str(), enc, sizeof enc) != 0) continue;
    if (!c.ktombed.count({id, enc})) out.insert(enc);
  }
  return out;
}

struct ListWalk {
  Checker *c;
  std::string prefix;
  std::map<std::string, std::vector<long>> *lists;
  const std::map<std::string, std::string> *shortened;  // folder/name -> encoded key
};

// Where the encoded key's list belongs, as "folder/name".
std::string list_place(const std::string &enc) {
  char folder[KEY_FOLDER_BUF], name[KEY_NAME_BUF];
  if (key_file(enc.c_str(), folder, sizeof folder, name, sizeof name) < 0) return enc;
  return std::string(folder) + "/" + name;
}

int list_file(const char *name, int kind, void *user) {
  auto *w = static_cast<ListWalk *>(user);
  if (name[0] == '.') return 0;  // staging files of list rewrites are not lists
  if (kind != PLAT_FILE) return 0;
  std::string shown = w->prefix + "/" + name;
  char enc[KEY_ENC_BUF];
  std::string key = name;
  switch (key_unfile(w->prefix.c_str(), name, enc, sizeof enc)) {
    case 0:
      key = enc;
      break;
    case 2:  // an older name: still read, moved by the next write of the key
      key = enc;
      w->c->problem(CHK_POST_MOVE, shown.c_str(), list_place(key).c_str());
      break;
    case 1: {
      auto it = w->shortened->find(shown);
      if (it != w->shortened->end()) {
        key = it->second;
        break;
      }
      [[fallthrough]];
    }
    default:
      w->c->problem(CHK_POST_PLACE, shown.c_str());
  }
  char p[PATH_BUF];
  int n = snprintf(p, sizeof p, "%s/%s/%s/%s", w->c->dir, IDX_DIR, w->prefix.c_str(), name);
  if (n < 0 || (size_t)n >= sizeof p) return 0;
  std::vector<long> &ids = (*w->lists)[key];
  long prev = 0;
  long long torn = torn_bytes(p);
  if (torn > 0) w->c->problem(CHK_TORN, (std::string(IDX_DIR) + "/" + shown).c_str(), torn);
  (void)each_line(p, POST_READ, [&](const char *line, long no) {
    size_t len = strlen(line);
    if (torn > 0 && len > 0 && line[len - 1] != '\n') return;  // reported above
    const char *end = nullptr;
    long id = num_id(line, &end);  // 0 past the last id too: no id
    if (id <= 0 || strcmp(end, "\n") != 0) {
      w->c->problem(CHK_POST_LINE, shown.c_str(), no);
      return;
    }
    if (id <= prev) w->c->problem(CHK_POST_ORDER, shown.c_str(), id, prev);
    prev = id;
    ids.push_back(id);
  });
  if (ids.empty()) w->c->problem(CHK_POST_EMPTY, shown.c_str());
  return 0;
}

int prefix_dir(const char *name, int kind, void *user) {
  auto *w = static_cast<ListWalk *>(user);
  if (kind != PLAT_DIR) return 0;
  char p[PATH_BUF];
  int n = snprintf(p, sizeof p, "%s/%s/%s", w->c->dir, IDX_DIR, name);
  if (n < 0 || (size_t)n >= sizeof p) return 0;
  w->prefix = name;
  if (plat_list_dir(p, list_file, w) < 0) w->c->problem(CHK_IDX_READ, name);
  return 0;
}

// Posting lists equal the visible keys of the live records; a deleted record may still be
// listed (deletes leave lists alone), a record without lines may not.
void check_posting(Checker &c) {
  std::map<std::string, std::set<long>> want;
  for (const auto &[id, rec] : c.records) {
    if (c.tombed.count(id)) continue;
    for (const auto &k : visible_keys(c, id, rec.keys)) want[k].insert(id);
  }
  // A shortened name does not tell its key: the keys the records carry do.
  std::map<std::string, std::string> shortened;
  for (const auto &[key, ids] : want)
    if (key_is_plain(key.c_str()) == 0) shortened[list_place(key)] = key;

  std::map<std::string, std::vector<long>> lists;
  ListWalk w{&c, "", &lists, &shortened};
  char p[PATH_BUF];
  if (!c.path(IDX_DIR, p)) return;
  if (plat_list_dir(p, prefix_dir, &w) < 0) c.problem(CHK_IDX_READ, IDX_DIR);
  for (const auto &[key, ids] : lists) {
    std::string shown = list_place(key);
    const std::set<long> &expect = want[key];
    for (long id : ids) {
      if (expect.count(id)) continue;
      if (c.tombed.count(id)) continue;
      auto it = c.records.find(id);
      if (it != c.records.end() && c.ktombed.count({id, key}))
        c.problem(CHK_POST_HIDDEN, shown.c_str(), id);
      else
        c.problem(CHK_POST_EXTRA, shown.c_str(), id);
    }
  }
  for (const auto &[key, ids] : want) {
    auto it = lists.find(key);
    std::string shown = list_place(key);
    for (long id : ids) {
      if (it == lists.end() || !std::binary_search(it->second.begin(), it->second.end(), id))
        c.problem(CHK_POST_MISSING, shown.c_str(), id);
    }
  }
}

bool slot_is_time(const char *s) {
  if (s[TS_LEN] != '\n') return false;
  for (size_t i = 0; i < TS_LEN; i++)
    if (s[i] == '|' || s[i] == '\r' || s[i] == '\n' || s[i] == '\0') return false;
  char t[TS_BUF];
  memcpy(t, s, TS_LEN);
  t[TS_LEN] = '\0';
  return store_looks_like_ts(t) == 1;
}

void check_slots(Checker &c, const char *name) {
  char p[PATH_BUF];
  if (!c.path(name, p)) return;
  PlatStat st{};
  if (plat_stat(p, &st) != 0 || st.kind != PLAT_FILE) return;
  if (st.size % (long long)SLOT_SIZE != 0) {
    c.problem(CHK_SLOT_SIZE, name, st.size);
    return;
  }
  FILE *f = plat_fopen(p, "r");
  if (!f) return;
  char s[SLOT_SIZE];
  for (long id = 1; fread(s, 1, SLOT_SIZE, f) == SLOT_SIZE; id++) {
    if (memcmp(s, SLOT_EMPTY, SLOT_SIZE) == 0 || slot_is_time(s)) continue;
    c.problem(CHK_SLOT_BAD, name, id);
  }
  plat_fclose(f);
}

// Every document that a live value refers to, plain or encrypted, is a regular file.
void check_documents(Checker &c) {
  for (const auto &[id, rec] : c.records) {
    if (c.tombed.count(id)) continue;
    for (const auto &v : rec.values) {
      const char *rel = v.c_str();
      const char *sealed = secret_blob_relpath(rel);
      if (sealed) rel = sealed;
      char p[PATH_BUF];
      if (oru_doc_is_blob(c.dir, rel, p, sizeof p) != 1) continue;
      PlatStat st{};
      if (plat_lstat(p, &st) != 0 || st.kind != PLAT_FILE) c.problem(CHK_DOC_MISSING, id, rel);
    }
  }
}

}  // namespace

int oru_check(const char *dir, oru_check_fn report, void *user) {
  try {
    if (!dir || strlen(dir) > PATH_MAX_LEN || plat_kind(dir) != PLAT_DIR) return -1;
    Checker c(dir, report, user);
    check_version(c);
    check_torn(c);
    load_history(c);
    check_store(c);
    long long next_id = check_next_id(c);
    check_off(c, next_id);
    check_posting(c);
    check_slots(c, MTS_FILE);
    check_slots(c, STS_FILE);
    check_documents(c);
    char p[PATH_BUF];
    if (c.path(IDX_BAK, p) && plat_kind(p) != PLAT_MISSING) c.problem(CHK_IDX_BAK);
    return c.problems;
  } catch (...) {
    return -1;
  }
}
