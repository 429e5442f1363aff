#include "history/tomb.h"

#include <algorithm>

#include <cstring>

#include "base/format.h"
#include "history/histio.h"
#include "platform/platform.h"

namespace {

// The fields of a tomb line: id from its start (atol rules), deleted-at
// between the first and second separator, hash after the second (line end
// removed). Both empty without a separator; hash empty with only one.
struct TombFields {
  long id = 0;
  std::string ts;
  std::string hash;
  bool two_seps = false;
};

void split(const std::string &line, TombFields &t) {
  const char *s = line.c_str();
  size_t len = hist::trim_eol(s, line.size());
  t.id = hist::lead_number(s);
  t.ts.clear();
  t.hash.clear();
  t.two_seps = false;
  const char *end = s + len;
  const char *s1 = static_cast<const char *>(memchr(s, oru_fmt::HIST_SEP, len));
  if (!s1) return;
  const char *s2 = static_cast<const char *>(
      memchr(s1 + 1, oru_fmt::HIST_SEP, static_cast<size_t>(end - s1 - 1)));
  if (!s2) {
    t.ts.assign(s1 + 1, end);
    return;
  }
  t.ts.assign(s1 + 1, s2);
  t.hash.assign(s2 + 1, end);
  t.two_seps = true;
}

bool field_ok(const char *s) {
  return !s || strpbrk(s, "|\r\n") == nullptr;
}

// Calls each(fields, ctx) for every line; a non-zero result stops the walk.
template <typename F>
int walk(const char *dir, F &&each) {
  FILE *in = nullptr;
  int rc = hist::open_read(dir, oru_fmt::TOMB_FILE, &in);
  if (rc <= 0) return rc;
  std::string line;
  TombFields t;
  int result = 0;
  int lr;
  while ((lr = hist::read_line(in, line)) == 1) {
    split(line, t);
    result = each(t);
    if (result != 0) break;
  }
  plat_fclose(in);
  if (result == 0 && lr < 0) return -1;
  return result;
}

class DropIf : public hist::Rewriter {
 public:
  DropIf(long id, const char *hash) : id_(id), hash_(hash) {}
  hist::Act decide(const std::string &line, std::string &) override {
    split(line, t_);
    bool hit = hash_ ? (t_.two_seps && t_.hash == hash_) : t_.id == id_;
    return hit ? hist::Act::drop : hist::Act::keep;
  }

 private:
  long id_;
  const char *hash_;  // null: match by id
  TombFields t_;
};

}  // namespace

int tomb_append(const char *dir, long id, const char *deleted_at, const char *hash) {
  // A separator or line end inside a field would shift the hash or split the line.
  if (!field_ok(deleted_at) || !field_ok(hash)) return -1;
  char buf[oru_fmt::TOMB_READ * 2];
  int n = snprintf(buf, sizeof buf, oru_fmt::TOMB_LINE, id, deleted_at ? deleted_at : "",
                   hash ? hash : "");
  if (n < 0) return -1;
  if (static_cast<size_t>(n) < sizeof buf) return hist::append(dir, oru_fmt::TOMB_FILE, buf);
  std::string line =
      std::to_string(id) + "|" + (deleted_at ? deleted_at : "") + "|" + (hash ? hash : "") + "\n";
  return hist::append(dir, oru_fmt::TOMB_FILE, line);
}

int tomb_contains(const char *dir, long id) {
  FILE *in = nullptr;
  int rc = hist::open_read(dir, oru_fmt::TOMB_FILE, &in);
  if (rc <= 0) return rc;
  // Well-formed lines fit the small buffer; only the start of a line matters
  // for its id, so the rest of a longer one is skipped, never read as a line.
  char buf[oru_fmt::TOMB_READ];
  bool at_start = true;
  bool match = false;  // the line being read holds the id; it counts once its LF is seen (a
                       // last line without one was cut short and never acknowledged)
  int found = 0;
  while (fgets(buf, sizeof buf, in)) {
    size_t n = strlen(buf);
    bool ends = n > 0 && buf[n - 1] == '\n';
    if (at_start) match = hist::lead_number(buf) == id;
    if (match && ends) {
      found = 1;
      break;
    }
    at_start = ends;
  }
  bool err = !found && ferror(in);
  plat_fclose(in);
  return err ? -1 : found;
}

int tomb_each(const char *dir, tomb_each_fn fn, void *user) {
  return walk(dir, [&](const TombFields &t) {
    return fn ? fn(t.id, t.ts.c_str(), t.hash.c_str(), user) : 0;
  });
}

int tomb_lookup(const char *dir, long id, char *ts_out, size_t size) {
  hist::copy_out("", ts_out, size);
  int hit = 0;
  int rc = walk(dir, [&](const TombFields &t) {
    if (t.id == id) {
      hit = 1;
      hist::copy_out(t.ts.c_str(), ts_out, size);
    }
    return 0;
  });
  return rc < 0 ? -1 : hit;
}

int tomb_lookup_hash(const char *dir, const char *hash, char *ts_out, size_t size, long *id_out) {
  if (!hash || !*hash) return 0;
  int hit = 0;
  std::string ts;
  long id = 0;
  int rc = walk(dir, [&](const TombFields &t) {
    if (t.two_seps && t.hash == hash) {
      hit = 1;
      id = t.id;
      ts = t.ts;
    }
    return 0;
  });
  if (rc < 0) return -1;
  if (hit) {
    if (id_out) *id_out = id;
    hist::copy_out(ts.c_str(), ts_out, size);
  }
  return hit;
}

int tomb_remove(const char *dir, long id) {
  DropIf r(id, nullptr);
  return hist::rewrite(dir, oru_fmt::TOMB_FILE, oru_fmt::HIST_STAGING_SUFFIX, r);
}

int tomb_remove_hash(const char *dir, const char *hash) {
  if (!hash || !*hash) return 0;
  DropIf r(0, hash);
  return hist::rewrite(dir, oru_fmt::TOMB_FILE, oru_fmt::HIST_STAGING_SUFFIX, r);
}

namespace {

// Drops every line of the ids (ascending).
class DropIds : public hist::Rewriter {
 public:
  explicit DropIds(const std::vector<long> &ids) : ids_(ids) {}
  hist::Act decide(const std::string &line, std::string &) override {
    split(line, t_);
    return std::binary_search(ids_.begin(), ids_.end(), t_.id) ? hist::Act::drop : hist::Act::keep;
  }

 private:
  const std::vector<long> &ids_;
  TombFields t_;
};

}  // namespace

int tomb_put_many(const char *dir, const std::vector<long> &ids, const char *deleted_at,
                  const std::vector<std::string> &hashes, const std::vector<long> &renewed) {
  if (ids.size() != hashes.size() || !field_ok(deleted_at)) return -1;
  if (ids.empty()) return 0;
  std::string lines;
  for (size_t i = 0; i < ids.size(); i++) {
    if (!field_ok(hashes[i].c_str())) return -1;
    lines += std::to_string(ids[i]) + "|" + (deleted_at ? deleted_at : "") + "|" + hashes[i] + "\n";
  }
  if (renewed.empty()) return hist::append(dir, oru_fmt::TOMB_FILE, lines);
  // The old lines go and the new ones come in one rename: a crash leaves either file whole.
  DropIds r(renewed);
  return hist::rewrite(dir, oru_fmt::TOMB_FILE, oru_fmt::HIST_STAGING_SUFFIX, r, &lines);
}

int TombSet::put_many(const char *dir, const std::vector<long> &ids, const char *deleted_at,
                      const std::vector<std::string> &hashes) {
  std::vector<long> renewed;
  for (long id : ids)
    if (contains(id)) renewed.push_back(id);
  std::sort(renewed.begin(), renewed.end());
  int rc = tomb_put_many(dir, ids, deleted_at, hashes, renewed);
  if (rc != 0 || !renewed.empty()) {
    int lr = load(dir);
    return rc != 0 ? rc : lr;
  }
  const char *ts = deleted_at ? deleted_at : "";
  for (size_t i = 0; i < ids.size(); i++)
    add_line(ids[i], ts, strlen(ts), hashes[i].c_str(), hashes[i].size(), true);
  return 0;
}

int tomb_active(const char *dir) {
  return hist::active(dir, oru_fmt::TOMB_FILE);
}

// ---- TombSet -----------------------------------------------------------------

namespace {

// 16 lower-case hex digits (the only form content_hash prints): its value.
// Lower case only, so that the number stands for exactly one text.
bool hex16(const char *s, size_t len, uint64_t *out) {
  if (len != 16) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < 16; ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9')
      v = (v << 4) | static_cast<uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v = (v << 4) | static_cast<uint64_t>(c - 'a' + 10);
    else
      return false;
  }
  *out = v;
  return true;
}

}  // namespace

void TombSet::clear() {
  pool_.clear();
  last_.clear();
  pending_.clear();
  by_hex_.clear();
  by_text_.clear();
  bits_.clear();
}

// Bits for the ids from the lowest to the highest when they take at most about eight bytes per
// id (and 8 KiB at least); ids stand for themselves modulo the width of long, so any id fits.
void TombSet::index_bits() {
  bits_.clear();
  if (last_.empty()) return;
  unsigned long lo = static_cast<unsigned long>(last_.begin()->first), hi = lo;
  for (const auto &e : last_) {
    unsigned long id = static_cast<unsigned long>(e.first);
    if (id < lo) lo = id;
    if (id > hi) hi = id;
  }
  unsigned long long last = hi - lo;  // the highest bit needed
  if (last >= 64ULL * last_.size() + 65536) return;
  bits_.assign(static_cast<size_t>(last / 64 + 1), 0);
  lo_ = lo;
  for (const auto &e : last_) {
    unsigned long i = static_cast<unsigned long>(e.first) - lo_;
    bits_[i / 64] |= uint64_t{1} << (i % 64);
  }
}

void TombSet::copy_ts(Ref r, char *out, size_t size) const {
  if (!out || size == 0) return;
  size_t n = r.len < size - 1 ? r.len : size - 1;
  memcpy(out, pool_.data() + r.off, n);
  out[n] = '\0';
}

void TombSet::add_line(long id, const char *ts, size_t ts_len, const char *hash, size_t hash_len,
                       bool has_hash) {
  Ref r{static_cast<uint32_t>(pool_.size()), static_cast<uint32_t>(ts_len)};
  pool_.append(ts, ts_len);
  last_[id] = r;
  if (!bits_.empty()) {
    unsigned long i = static_cast<unsigned long>(id) - lo_;
    if (i / 64 < bits_.size())
      bits_[i / 64] |= uint64_t{1} << (i % 64);
    else
      bits_.clear();  // outside the bits: the map answers alone
  }
  if (!has_hash) return;
  Ref h{static_cast<uint32_t>(pool_.size()), static_cast<uint32_t>(hash_len)};
  pool_.append(hash, hash_len);
  pending_.push_back(Pending{id, r, h});
}

// Lines are indexed in file order, so a later line of a hash replaces an
// earlier one: the last line wins, as in tomb_lookup_hash.
void TombSet::index_hashes() const {
  if (pending_.empty()) return;
  if (by_hex_.empty()) by_hex_.reserve(pending_.size());
  for (const Pending &p : pending_) {
    const char *h = pool_.data() + p.hash.off;
    uint64_t v;
    if (hex16(h, p.hash.len, &v))
      by_hex_[v] = HashLine{p.id, p.ts};
    else
      by_text_[std::string(h, p.hash.len)] = HashLine{p.id, p.ts};
  }
  pending_.clear();
}

int TombSet::load(const char *dir) {
  clear();
  // The whole file at once, split in memory: a set is loaded for every scan.
  std::string text;
  int rc = hist::read_all(dir, oru_fmt::TOMB_FILE, text);
  if (rc <= 0) return rc;
  last_.reserve(text.size() / 40 + 1);
  pending_.reserve(text.size() / 40 + 1);
  pool_.reserve(text.size());
  const char *p = text.c_str(), *end = p + text.size();
  while (p < end) {
    const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
    const char *next = nl ? nl + 1 : end;
    size_t len = hist::trim_eol(p, static_cast<size_t>((nl ? nl : end) - p));
    long id = hist::lead_number(p, len);
    const char *s1 = static_cast<const char *>(memchr(p, oru_fmt::HIST_SEP, len));
    const char *lend = p + len;
    if (!s1) {
      add_line(id, "", 0, "", 0, false);
    } else {
      const char *s2 = static_cast<const char *>(
          memchr(s1 + 1, oru_fmt::HIST_SEP, static_cast<size_t>(lend - s1 - 1)));
      if (!s2)
        add_line(id, s1 + 1, static_cast<size_t>(lend - s1 - 1), "", 0, false);
      else
        add_line(id, s1 + 1, static_cast<size_t>(s2 - s1 - 1), s2 + 1,
                 static_cast<size_t>(lend - s2 - 1), true);
    }
    p = next;
  }
  index_bits();
  return 0;
}

int TombSet::lookup(long id, char *ts_out, size_t size) const {
  hist::copy_out("", ts_out, size);
  auto it = last_.find(id);
  if (it == last_.end()) return 0;
  copy_ts(it->second, ts_out, size);
  return 1;
}

int TombSet::lookup_hash(const char *hash, char *ts_out, size_t size, long *id_out) const {
  if (!hash || !*hash) return 0;
  index_hashes();
  const HashLine *hit = nullptr;
  uint64_t v;
  if (hex16(hash, strlen(hash), &v)) {
    auto it = by_hex_.find(v);
    if (it != by_hex_.end()) hit = &it->second;
  } else {
    auto it = by_text_.find(hash);
    if (it != by_text_.end()) hit = &it->second;
  }
  if (!hit) return 0;
  if (id_out) *id_out = hit->id;
  copy_ts(hit->ts, ts_out, size);
  return 1;
}

int TombSet::append(const char *dir, long id, const char *deleted_at, const char *hash) {
  int rc = tomb_append(dir, id, deleted_at, hash);
  if (rc != 0) {
    // Whatever the failed append left, the set is read back from the file.
    (void)load(dir);
    return rc;
  }
  const char *ts = deleted_at ? deleted_at : "";
  const char *h = hash ? hash : "";
  add_line(id, ts, strlen(ts), h, strlen(h), true);
  return 0;
}

// Another line may hold the same hash or id, so a removal is not mirrored
// piecemeal: the set is read back, and only when the removal touched it.
int TombSet::remove(const char *dir, long id) {
  bool had = contains(id);
  int rc = tomb_remove(dir, id);
  if (!had && rc == 0) return 0;
  int lr = load(dir);
  return rc != 0 ? rc : lr;
}

int TombSet::remove_hash(const char *dir, const char *hash) {
  if (!hash || !*hash) return 0;
  bool had = lookup_hash(hash, nullptr, 0, nullptr) == 1;
  int rc = tomb_remove_hash(dir, hash);
  if (!had && rc == 0) return 0;
  int lr = load(dir);
  return rc != 0 ? rc : lr;
}
