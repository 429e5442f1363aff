/*
 * Records value changes as log lines in which an old value's hash leads to new text, whose own
 * hash may lead to a further line. Single questions stream through edits_each; repeated ones use
 * an EditTable, a chained hash table over one buffer cut up in place. EditGraph indexes the lines
 * by both ends, so forks can be followed and a hash turned back into the edit that made it.
 * edits_purge joins them: the table gives the lines in file order, the graph the values each can
 * lead to, and the store and TombSet decide what the staged rewrite keeps.
 */
#include "history/edits.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/format.h"
#include "history/histio.h"
#include "platform/platform.h"
#include "store/store.h"
#include "history/tomb.h"

namespace {

// Exactly 16 hexadecimal digits: true with their value.
bool parse_hash(const char *s, size_t len, uint64_t *out) {
  // The length is tested first, so the loop stays inside the field, and 15 or 17 digits fail
  // alike.
  if (len != 16) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < 16; ++i) {
    char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    // Each digit moves the earlier ones up four bits: "1f" gives 1, then 1 * 16 + 15 = 31. Sixteen
    // digits fill the 64 bits exactly, so none is shifted out.
    v = (v << 4) | d;
  }
  *out = v;
  return true;
}

// Turns a new value into the number under which a following edit is filed, which lets a lookup
// step from one line to the next.
uint64_t hash_of(const char *value) {
  return content_hash_update(CONTENT_HASH_BASIS, value, strlen(value));
}

// Reads the whole file into a malloc'd, NUL-terminated buffer. 1 with *buf
// and *len, 0 when missing, -1 on failure.
int slurp(const char *dir, const char *name, char **buf, size_t *len) {
  *buf = nullptr;
  *len = 0;
  FILE *f = nullptr;
  int rc = hist::open_read(dir, name, &f);
  if (rc <= 0) return rc;
  long long size = plat_fsize(f);
  // The size is only a first guess: 100 bytes give a buffer of 101, a size of 0 or less gives
  // 4096, and the loop grows it when needed.
  size_t cap = size > 0 ? static_cast<size_t>(size) + 1 : 4096;
  char *b = static_cast<char *>(malloc(cap));
  size_t n = 0;
  bool ok = b != nullptr;
  while (ok) {
    // One byte is held back for the final NUL. With a guess of 101 the first read takes 100, so
    // the buffer doubles once before the read that finds the end of the file.
    if (n + 1 >= cap) {
      // A failed realloc leaves the old block allocated, so b keeps it for the free below.
      char *nb = static_cast<char *>(realloc(b, cap * 2));
      if (!nb) {
        ok = false;
        break;
      }
      b = nb;
      cap *= 2;
    }
    size_t got = fread(b + n, 1, cap - 1 - n, f);
    n += got;
    // fread gives 0 both at the end and on an error; without the ferror test a partly read log
    // would pass for a whole one.
    if (got == 0) {
      if (ferror(f)) ok = false;
      break;
    }
  }
  plat_fclose(f);
  if (!ok) {
    free(b);
    return -1;
  }
  b[n] = '\0';
  *buf = b;
  *len = n;
  return 1;
}

// Null passes because edits_append writes it as an empty field.
bool field_ok(const char *s) {
  return !s || strpbrk(s, "|\r\n") == nullptr;
}

template <typename T>
bool grow(T **arr, int32_t cap) {
  // On failure *arr is still the old block and still the table's, so it is freed with the rest.
  T *n = static_cast<T *>(realloc(*arr, sizeof(T) * static_cast<size_t>(cap)));
  if (!n) return false;
  *arr = n;
  return true;
}

// The old-hash text of entry i: it sits right after the entry's time field.
const char *hash_text(const EditTable *t, int32_t i) {
  // Works only after edits_mem_load has put NUL over the separators: "T|H|V" is then T, NUL, H,
  // NUL, V, and skipping strlen(T) + 1 bytes lands on H.
  return t->times[i] + strlen(t->times[i]) + 1;
}

}  // namespace

int edits_append(const char *dir, const char *ts, const char *old_hash, const char *value) {
  // Time and hash may hold neither a separator nor a line end, the value no
  // line end: any of those would change what the line means to a reader.
  if (!field_ok(ts) || !field_ok(old_hash) || (value && strpbrk(value, "\r\n"))) return -1;
  // A null field becomes empty text, but both separators are still written, because readers skip a
  // line without them.
  std::string line = ts ? ts : "";
  line += oru_fmt::HIST_SEP;
  line += old_hash ? old_hash : "";
  line += oru_fmt::HIST_SEP;
  line += value ? value : "";
  line += '\n';
  return hist::append(dir, oru_fmt::EDITS_FILE, line);
}

int edits_each(const char *dir, edits_each_fn fn, void *user) {
  FILE *in = nullptr;
  int rc = hist::open_read(dir, oru_fmt::EDITS_FILE, &in);
  if (rc <= 0) return rc;
  std::string line;
  int result = 0;
  int lr;
  // lr outlives the loop so that the end of the file (0) and a read error (-1) can be told apart
  // afterwards.
  while ((lr = hist::read_line(in, line)) == 1) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // The fields are cut inside the line buffer, so the pointers given to fn last only until the
    // next line is read.
    char *s = line.data();
    char *s1 = strchr(s, oru_fmt::HIST_SEP);
    char *s2 = s1 ? strchr(s1 + 1, oru_fmt::HIST_SEP) : nullptr;
    if (!s2) continue;
    *s1 = '\0';
    *s2 = '\0';
    if (fn && fn(s, s1 + 1, s2 + 1, user) != 0) {
      result = 1;
      break;
    }
  }
  plat_fclose(in);
  if (result == 0 && lr < 0) return -1;
  return result;
}

int edits_active(const char *dir) {
  return hist::active(dir, oru_fmt::EDITS_FILE);
}

// Stops at the first match. Both tests compare text: the hash must have the letter case used in
// the log, and times order correctly only if all are written in one sortable form.
int edits_known(const char *dir, const char *old_hash, const char *ts) {
  struct Ctx {
    const char *hash;
    const char *ts;
  } ctx{old_hash ? old_hash : "", ts ? ts : ""};
  int rc = edits_each(
      dir,
      [](const char *t, const char *h, const char *, void *u) -> int {
        auto *c = static_cast<Ctx *>(u);
        return strcmp(h, c->hash) == 0 && strcmp(t, c->ts) >= 0 ? 1 : 0;
      },
      &ctx);
  return rc < 0 ? -1 : rc;
}

void edits_mem_free(EditTable *t) {
  // free accepts null, so a half-built table can come through here, and the reset at the end
  // allows a second free or a new load.
  if (!t) return;
  free(t->times);
  free(t->text);
  free(t->values);
  free(t->hashes);
  free(t->chain);
  free(t->heads);
  *t = EditTable{};
}

int edits_mem_load(const char *dir, EditTable *t) {
  if (!t) return -1;
  edits_mem_free(t);
  char *text = nullptr;
  size_t len = 0;
  int rc = slurp(dir, oru_fmt::EDITS_FILE, &text, &len);
  if (rc < 0) return -1;
  if (rc == 0) return 0;
  // From here the table owns the buffer, so a failure below needs only edits_mem_free.
  t->text = text;

  int32_t cap = 0;
  bool ok = true;
  char *p = text, *end = text + len;
  while (ok && p < end) {
    char *nl = static_cast<char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
    char *line_end = nl ? nl : end;
    char *next = nl ? nl + 1 : end;
    size_t ll = static_cast<size_t>(line_end - p);
    // The search is bounded by the line; strchr would run on and find a separator of the next one.
    char *s1 = static_cast<char *>(memchr(p, oru_fmt::HIST_SEP, ll));
    char *s2 = s1 ? static_cast<char *>(
                        memchr(s1 + 1, oru_fmt::HIST_SEP, static_cast<size_t>(line_end - s1 - 1)))
                  : nullptr;
    if (s2) {
      if (t->count == cap) {
        // Stops growth before doubling could overflow int32_t.
        if (cap > INT32_MAX / 4) {
          ok = false;
          break;
        }
        int32_t ncap = cap ? cap * 2 : oru_fmt::EDITS_INITIAL_CAP;
        // If one of the three fails, those already grown are in *t and get freed below. cap moves
        // only when all three have room.
        ok = grow(&t->times, ncap) && grow(&t->values, ncap) && grow(&t->hashes, ncap);
        if (!ok) break;
        cap = ncap;
      }
      *s1 = '\0';
      *s2 = '\0';
      // This NUL ends the value. A last line without LF already ends at the NUL that slurp added.
      if (nl) *nl = '\0';
      uint64_t h = 0;
      // A malformed hash does not drop the line: it stays as an entry with hash 0, and edits_purge
      // can still judge it by its own value.
      if (!parse_hash(s1 + 1, static_cast<size_t>(s2 - s1 - 1), &h)) h = 0;
      t->times[t->count] = p;
      t->values[t->count] = s2 + 1;
      t->hashes[t->count] = h;
      ++t->count;
    }
    p = next;
  }
  if (ok && t->count > 0) {
    // A power of two lets a mask pick the bucket, and twice the entries keeps chains short. From
    // 16, 20 entries take it to 32 and then 64.
    int64_t buckets = oru_fmt::EDITS_MIN_BUCKETS;
    while (buckets < 2 * static_cast<int64_t>(t->count)) buckets *= 2;
    if (buckets > INT32_MAX) ok = false;
    if (ok) {
      t->heads = static_cast<int32_t *>(malloc(sizeof(int32_t) * static_cast<size_t>(buckets)));
      t->chain = static_cast<int32_t *>(malloc(sizeof(int32_t) * static_cast<size_t>(t->count)));
      ok = t->heads && t->chain;
    }
    if (ok) {
      t->mask = static_cast<int32_t>(buckets - 1);
      for (int64_t b = 0; b < buckets; ++b) t->heads[b] = -1;
      // From last to first at the head: every chain ends up in file order.
      for (int32_t i = t->count - 1; i >= 0; --i) {
        // With a mask of 15, hash 0x2a (42) falls into bucket 10. edits_mem_lookup must reduce a
        // hash in the same way to find it.
        uint32_t b = static_cast<uint32_t>(t->hashes[i]) & static_cast<uint32_t>(t->mask);
        t->chain[i] = t->heads[b];
        t->heads[b] = i;
      }
    }
  }
  if (!ok) {
    edits_mem_free(t);
    return -1;
  }
  return 0;
}

int edits_mem_lookup(const EditTable *t, const char *old_hash, const char *after, char *out,
                     size_t out_size) {
  // A log without valid lines gets no heads array, so the answer is 0 before a bucket is touched.
  if (!t || t->count <= 0 || !t->heads || !old_hash) return 0;
  uint64_t h = 0;
  if (!parse_hash(old_hash, strlen(old_hash), &h)) return 0;
  if (!after) after = "";
  char best[oru_fmt::EDITS_BEST_BUF] = "";
  int result = 0;
  // A pass follows edits down the file; an edit standing above the one that leads to it waits for
  // the next pass. Say B to C at time 2 is entry 0 and A to B at time 1 is entry 1: looking up A,
  // pass 0 takes entry 1 and pass 1, back at the top, takes entry 0.
  for (int pass = 0; pass < oru_fmt::EDITS_MAX_PASSES; ++pass) {
    int32_t floor = -1;
    bool found = false;
    int32_t j = t->heads[static_cast<uint32_t>(h) & static_cast<uint32_t>(t->mask)];
    while (j >= 0) {
      int cmp_best = strcmp(t->times[j], best);
      // floor rises with each step, so a pass ends even when values form a cycle. Pass 0 accepts
      // equal times because file order decides there; later passes start above earlier lines again
      // and need a strictly later time to make progress.
      bool qualifies = j > floor && t->hashes[j] == h && strcmp(t->times[j], after) > 0 &&
                       (pass == 0 ? cmp_best >= 0 : cmp_best > 0);
      if (!qualifies) {
        j = t->chain[j];
        continue;
      }
      // Each step overwrites out, so the last one stands. The next hash is taken from the full
      // value, since the copy in out may be truncated.
      hist::copy_out(t->values[j], out, out_size);
      h = hash_of(t->values[j]);
      hist::copy_out(t->times[j], best, sizeof best);
      floor = j;
      found = true;
      result = 1;
      j = t->heads[static_cast<uint32_t>(h) & static_cast<uint32_t>(t->mask)];
    }
    // A pass that took nothing changed neither h nor best, so another would find nothing either.
    if (!found) break;
  }
  return result;
}

int edits_lookup(const char *dir, const char *old_hash, const char *after, char *out,
                 size_t out_size) {
  // edits_mem_load frees the old contents first, so the table has to start zeroed.
  EditTable t{};
  if (edits_mem_load(dir, &t) != 0) return -1;
  int r = edits_mem_lookup(&t, old_hash, after, out, out_size);
  edits_mem_free(&t);
  return r;
}

int edits_purge(const char *dir) {
  int act = edits_active(dir);
  if (act <= 0) return act;
  EditTable t{};
  if (edits_mem_load(dir, &t) != 0) return -1;

  // Every value each line leads to, nearest first: where two devices changed one value, the
  // log forks, and the record may hold a value down any branch.
  EditGraph g;
  if (g.load(dir) != 0) {
    edits_mem_free(&t);
    return -1;
  }
  // The candidates point into the text of g or t, so both must stay loaded until the last line is
  // written.
  std::vector<std::vector<const char *>> cand(static_cast<size_t>(t.count));
  std::unordered_map<std::string, long> first;  // first store line holding a value (0: none)
  try {
    std::vector<uint64_t> reached;
    for (int32_t i = 0; i < t.count; ++i) {
      std::vector<const char *> &c = cand[static_cast<size_t>(i)];
      reached.clear();
      // Gives at most 64 hashes, nearest first. latest_into turns each back into text, because the
      // store is searched by value.
      if (t.hashes[i] != 0) g.reach(t.hashes[i], nullptr, reached);
      for (uint64_t x : reached)
        if (const EditGraph::Edit *e = g.latest_into(x)) c.push_back(e->value);
      // Reached when the old hash did not parse, the graph has no edit from it, or its edits lead
      // straight back to it. The line's own value is then the only candidate.
      if (c.empty()) c.push_back(t.values[i]);
      for (const char *v : c) first.emplace(v, 0);
    }
  } catch (const std::exception &) {
    edits_mem_free(&t);
    return -1;
  }

  // First store line holding each candidate value, in one walk of the store.
  struct Ctx {
    std::unordered_map<std::string, long> *first;
    size_t left;
  } ctx{&first, first.size()};
  int src = store_each_record(
      dir,
      [](long id, const char *, const char *, const char *value, void *u) -> int {
        auto *c = static_cast<Ctx *>(u);
        auto it = c->first->find(value);
        // Only the first store line of a value is noted; a later one finds a non-zero id and must
        // not lower left again.
        if (it != c->first->end() && it->second == 0) {
          it->second = id;
          if (--c->left == 0) return 1;  // every candidate placed
        }
        return 0;
      },
      &ctx);
  TombSet dead;
  // Must fail before anything is staged: with store ids missing, good lines would look as if no
  // record held their value and be dropped.
  if (src < 0 || dead.load(dir) != 0) {
    edits_mem_free(&t);
    return -1;
  }

  std::string target, staging;
  if (hist::path(dir, oru_fmt::EDITS_FILE, target) != 0 ||
      hist::path(dir, oru_fmt::EDITS_FILE, staging, oru_fmt::EDITS_PURGE_SUFFIX) != 0) {
    edits_mem_free(&t);
    return -1;
  }
  StagedFile sf;
  if (sf.open(staging.c_str(), target.c_str()) != 0) {
    edits_mem_free(&t);
    return -1;
  }
  bool ok = true;
  long kept = 0;
  for (int32_t i = 0; ok && i < t.count; ++i) {
    // The nearest value down the branches that a live record holds.
    const char *live = nullptr;
    // With A to B and B to C logged and only C live, the first line becomes A to C and the second
    // stays B to C.
    for (const char *v : cand[static_cast<size_t>(i)]) {
      long id = first[v];
      if (id != 0 && !dead.contains(id)) {
        live = v;
        break;
      }
    }
    if (!live) continue;
    const std::string c = live;
    char h[oru_fmt::HASH_BUF];
    content_hash(c.c_str(), h);
    const char *old = hash_text(&t, i);
    if (strcmp(h, old) == 0) continue;  // the chain came back to where it started
    std::string line = t.times[i];
    line += oru_fmt::HIST_SEP;
    line += old;
    line += oru_fmt::HIST_SEP;
    line += c;
    line += '\n';
    ok = plat_fwrite(line.data(), line.size(), sf.file()) == line.size();
    ++kept;
  }
  edits_mem_free(&t);
  // After a short write the staged copy is given up, and the old log stays in place.
  if (!ok) {
    sf.abandon();
    return -1;
  }
  // Like the other history files, a log with nothing left is removed.
  if (kept == 0) return sf.commit_removal() == 0 ? 0 : -1;
  return sf.commit() == 0 ? 0 : -1;
}

// ---- the chains of the log, both ways ------------------------------------------------

bool edits_hash_value(const char *text, uint64_t *out) {
  if (!text) return false;
  uint64_t v = 0;
  for (int i = 0; i < 16; i++) {
    char c = text[i];
    // Upper-case digits are refused here, though parse_hash takes them. NUL is no digit either, so
    // a short text fails at its end and is not read beyond it.
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  if (text[16] != '\0') return false;
  *out = v;
  return true;
}

void EditGraph::clear() {
  edits.clear();
  by_from.clear();
  by_to.clear();
  text.clear();
}

int EditGraph::load(const char *dir) {
  clear();
  char *buf = nullptr;
  size_t len = 0;
  int rc = slurp(dir, oru_fmt::EDITS_FILE, &buf, &len);
  if (rc < 0) return -1;
  if (rc == 0) return 0;
  try {
    // The edits will point into this string, so it must not change after the loop. A copied graph
    // would still point into the first one's text.
    text.assign(buf, len);
    free(buf);
    // Nulled so that the handler below can free buf whether or not assign threw.
    buf = nullptr;
    char *p = text.data(), *end = p + len;
    while (p < end) {
      char *nl = static_cast<char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
      char *line_end = nl ? nl : end;
      char *next = nl ? nl + 1 : end;
      size_t ll = static_cast<size_t>(line_end - p);
      char *s1 = static_cast<char *>(memchr(p, oru_fmt::HIST_SEP, ll));
      char *s2 = s1 ? static_cast<char *>(
                          memchr(s1 + 1, oru_fmt::HIST_SEP, static_cast<size_t>(line_end - s1 - 1)))
                    : nullptr;
      // For a last line without LF, line_end is the string's own terminator, where writing NUL is
      // allowed.
      if (s2) {
        *s1 = *s2 = '\0';
        *line_end = '\0';
        uint64_t from;
        // Unlike the table, the graph leaves out lines whose old hash does not parse, so its
        // indexes can differ from the table's entry numbers.
        if (edits_hash_value(s1 + 1, &from)) {
          Edit e{from, 0, p, s2 + 1};
          e.to = content_hash_update(CONTENT_HASH_BASIS, e.value, strlen(e.value));
          // The maps hold indexes because edits may move as it grows.
          auto i = static_cast<int32_t>(edits.size());
          edits.push_back(e);
          by_from.emplace(from, i);
          by_to.emplace(e.to, i);
        }
      }
      p = next;
    }
  } catch (const std::exception &) {
    free(buf);
    clear();
    return -1;
  }
  return 0;
}

bool EditGraph::has(const char *ts, uint64_t from, const char *value) const {
  auto [b, e] = by_from.equal_range(from);
  for (auto it = b; it != e; ++it) {
    const Edit &x = edits[static_cast<size_t>(it->second)];
    // One old value can have several edits where the log forks, so the new text is compared too.
    if (strcmp(x.time, ts) >= 0 && strcmp(x.value, value) == 0) return true;
  }
  return false;
}

void EditGraph::reach(uint64_t from, const char *after, std::vector<uint64_t> &out,
                      size_t cap) const {
  out.clear();
  // A queue that grows while at walks it, so values one step away come before those two steps
  // away. With A to B, A to C and B to D, starting at A gives B and C in either order, then D.
  std::vector<uint64_t> todo{from};
  for (size_t at = 0; at < todo.size() && out.size() < cap; at++) {
    auto [b, e] = by_from.equal_range(todo[at]);
    for (auto it = b; it != e; ++it) {
      const Edit &x = edits[static_cast<size_t>(it->second)];
      if (at == 0 && after && after[0] && strcmp(x.time, after) < 0) continue;
      // Each hash enters out once, which ends cycles. The linear search is bounded by cap.
      if (x.to == from || std::find(out.begin(), out.end(), x.to) != out.end()) continue;
      out.push_back(x.to);
      todo.push_back(x.to);
      if (out.size() >= cap) break;
    }
  }
}

const EditGraph::Edit *EditGraph::latest_into(uint64_t to) const {
  const Edit *best = nullptr;
  auto [b, e] = by_to.equal_range(to);
  for (auto it = b; it != e; ++it) {
    const Edit &x = edits[static_cast<size_t>(it->second)];
    // On equal times the first one met stays, and the multimap promises no order among them.
    if (!best || strcmp(x.time, best->time) > 0) best = &x;
  }
  return best;
}
