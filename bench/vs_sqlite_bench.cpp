// ORU next to SQLite on the same deterministic workload, in one process, with
// a table of per-operation medians and the ratio ORU/SQLite.
//
// SQLite is what one would use instead: a table of records (value unique) and
// a tag table indexed by (tag, id) and by id, default pragmas, through its C
// API. Both sides get the same records with the same ids, and every query's
// ids are compared (before and after the deletes), so a run is also a large
// agreement test: a disagreement is printed and makes the exit status 1.
//
//   vs_sqlite_bench                 N = 10 000 and 100 000
//   vs_sqlite_bench --million       also N = 1 000 000
//   vs_sqlite_bench --n 5000        one size only
//   vs_sqlite_bench --quick         the bulk load and the queries only (no puts, re-puts,
//                                   deletes, export or compaction): the query rows in a minute
//   vs_sqlite_bench --no-reputs     without the re-put phase (most of a run's time), for quick
//                                   runs; the index then lacks the re-put keys
//
// Peak memory of an operation is the rise of the process's high-water mark
// (VmHWM, reset through /proc/self/clear_refs) over its resident size before.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_workload.h"

#include "upkeep/compact.h"
#include "feed/feed.h"
#include "upkeep/find.h"
#include "base/format.h"
#include "platform/log.h"
#include "engine/merge.h"
#include "engine/oru.h"
#include "oru_embed.h"
#include "platform/platform.h"
#include "store/store.h"

namespace {

using Clock = std::chrono::steady_clock;

// Set once by main before the first size runs. run_size tests it around the puts and re-puts, and
// returns early on it once the queries are done.
bool g_quick = false;  // --quick

// The clock is steady, so a change of the system time during a run cannot bend a measurement.
// Fractions of a microsecond are kept.
double us_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// Takes its own copy to sort, so the caller's samples keep their order. An even count averages the
// two middle samples ({1, 3, 5, 9} gives 4) and an empty set gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---- memory -------------------------------------------------------------------------

long proc_kb(const char *field) {
  // The field is given with its colon ("VmRSS:"), and atol skips the blanks after it and stops at
  // the unit. The result is -1 when the file cannot be opened or holds no such line.
  FILE *f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long v = -1;
  size_t n = strlen(field);
  while (fgets(line, sizeof line, f))
    if (strncmp(line, field, n) == 0) v = atol(line + n);
  fclose(f);
  return v;
}

// Writing 5 sets the kernel's high-water mark back to the current resident size. If the file
// cannot be opened nothing is reset, and the mark still carries the peak of earlier operations.
void reset_peak() {
  if (FILE *f = fopen("/proc/self/clear_refs", "w")) {
    fputs("5", f);
    fclose(f);
  }
}

// One probe serves both sides in turn: start(), the operation, then rise_kb(). The first side's
// rise has to be read before start() is called for the second, because start() overwrites both the
// mark and the base.
struct MemProbe {
  long before = 0;
  void start() {
    // The mark is reset before the resident size is read, so that both describe the same moment.
    reset_peak();
    before = proc_kb("VmRSS:");
  }
  long rise_kb() const {
    long hwm = proc_kb("VmHWM:");
    // A mark at or below the base counts as no rise, so the result is never negative.
    return hwm > before ? hwm - before : 0;
  }
};

// ---- workload -----------------------------------------------------------------------------

using oru_bench::Rng;
using oru_bench::Zipf;

// The same tags in two forms and in the same order: `tags` holds indexes into Workload::tags,
// `keys` their names joined by spaces. make_record leaves `ts` empty; only the bulk records get
// one afterwards.
struct Record {
  std::string keys, value, ts;
  std::vector<int> tags;
};

// Everything a run feeds to both sides, built before any timing and only read after that. Since
// both sides take their input from here, any difference in results comes from the engines and not
// from the data.
struct Workload {
  std::vector<std::string> words, tags;
  std::vector<Record> recs;                // id = index + 1
  std::vector<Record> extra;               // single puts, ids after the bulk
  std::vector<std::pair<int, int>> pairs;  // query tag pairs (ranks)
  std::vector<std::string> needles;
  // Sorted and without repeats, unlike `reputs`, where an id may occur more than once.
  std::vector<long> dels;    // ids to delete
  std::vector<long> reputs;  // ids whose value is put again
};

// Two to four syllables and, one time in three, a final n or t, so a word has 4 to 9 letters. The
// fragment case in make_workload relies on the minimum of 4.
std::string make_word(Rng &r) {
  static const char *syl[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "be", "do",
                              "fa", "gu", "hi", "je", "po", "ri", "su", "te", "wo", "ze"};
  std::string w;
  int n = 2 + static_cast<int>(r.next() % 3);
  for (int i = 0; i < n; i++) w += syl[r.next() % 20];
  if (r.next() % 3 == 0) w += "nt"[r.next() % 2];
  return w;
}

// Builds a value of 6 to 12 words and one to four tag draws. All randomness comes from the one
// generator, so adding, dropping or reordering a draw here changes every later record and query of
// the workload.
Record make_record(const Workload &w, const Zipf &zw, const Zipf &zt, Rng &r, long number) {
  Record rec;
  int nw = 6 + static_cast<int>(r.next() % 7);
  for (int i = 0; i < nw; i++) {
    if (i) rec.value += ' ';
    rec.value += w.words[zw.draw(r)];
  }
  // Words can repeat freely between records, so the number is what makes each value unique. The
  // UNIQUE column and the check that record i gets id i both depend on it.
  rec.value += " n" + std::to_string(number);
  int nk = 1 + static_cast<int>(r.next() % 4);
  for (int i = 0; i < nk; i++) {
    int t = static_cast<int>(zt.draw(r));
    // A tag drawn twice is taken once: draws 3, 3, 7 give the keys "t3 t7". The first draw is
    // always kept, so no record is without a tag.
    if (std::find(rec.tags.begin(), rec.tags.end(), t) != rec.tags.end()) continue;
    rec.tags.push_back(t);
    if (!rec.keys.empty()) rec.keys += ' ';
    rec.keys += w.tags[t];
  }
  return rec;
}

Workload make_workload(long n) {
  Workload w;
  // The fixed seed makes the workload a function of n alone, so a disagreement can be reproduced
  // by running the same size again.
  Rng r(0x9e3779b97f4a7c15ULL);
  std::map<std::string, int> seen;
  // Draws until there are 5000 different words; a repeated word is dropped, and the list keeps the
  // order of drawing.
  while (w.words.size() < 5000) {
    std::string s = make_word(r);
    if (seen.emplace(s, 1).second) w.words.push_back(s);
  }
  for (int i = 0; i < 1000; i++) {
    std::string t = "t";
    t += std::to_string(i);
    w.tags.push_back(t);
  }
  Zipf zw(w.words.size()), zt(w.tags.size());
  std::string ts = "2020-01-01T00:00:00Z";
  char buf[32];
  w.recs.reserve(n);
  for (long i = 1; i <= n; i++) {
    Record rec = make_record(w, zw, zt, r, i);
    rec.ts = ts;
    // Each record is stamped one step after the one before it. The new stamp goes through buf
    // because ts is still being read as the input; on failure the old stamp is used again.
    if (store_ts_next_second(ts.c_str(), buf, sizeof buf) == 0) ts = buf;
    w.recs.push_back(std::move(rec));
  }
  // The numbering goes on from the bulk records, so no extra value can equal a loaded one. The
  // numbers n+1 to n+400 are also the ids that the single puts are expected to get.
  for (long i = 0; i < 400; i++) w.extra.push_back(make_record(w, zw, zt, r, n + 1 + i));
  // Tag pairs: common (rank < 10), middle (100..199), rare (800..999), mixed.
  auto pick = [&r](int cls) {
    switch (cls) {
      case 0:
        return static_cast<int>(r.next() % 10);
      case 1:
        return 100 + static_cast<int>(r.next() % 100);
      default:
        return 800 + static_cast<int>(r.next() % 200);
    }
  };
  for (int i = 0; i < 200; i++) {
    // The two divisions walk through all nine pairings of the three classes every nine queries.
    // For i = 5 the first tag is rare (5 % 3 = 2) and the second middle (5 / 3 = 1).
    int a = pick(i % 3), b = pick((i / 3) % 3);
    // Keeps the two tags of a pair different; the modulo turns the neighbour of the last tag, 999,
    // into 0.
    if (a == b) b = (b + 1) % 1000;
    w.pairs.emplace_back(a, b);
  }
  // Search words: frequent, rare, three-letter fragments, absent; a quarter
  // in upper or mixed case.
  for (int i = 0; i < 200; i++) {
    std::string s;
    switch (i % 4) {
      case 0:
        s = w.words[r.next() % 20];
        break;
      case 1:
        s = w.words[4000 + r.next() % 1000];
        break;
      case 2: {
        const std::string &x = w.words[r.next() % 500];
        // The start is limited so that three letters always remain: a word of 4 letters can start
        // at 0 or 1.
        s = x.substr(r.next() % (x.size() - 2), 3);
        break;
      }
      default:
        // No syllable contains q, x or y, so this cannot occur in a generated value and the search
        // has to come back empty.
        s = "qx" + std::to_string(r.next() % 1000) + "yq";
        break;
    }
    // Both case branches fall on the rare words (i % 4 == 1): half of them become all upper case,
    // the other half get every second letter raised, as in "KaLoMi".
    if (i % 8 == 1) {
      for (char &c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    } else if (i % 8 == 5) {
      for (size_t j = 0; j < s.size(); j += 2)
        s[j] = static_cast<char>(toupper(static_cast<unsigned char>(s[j])));
    }
    w.needles.push_back(s);
  }
  // A tenth of the records, at most 1000: 500 for n = 5000, and none when n is below 10.
  long dn = std::min(1000L, n / 10);
  for (long i = 0; i < dn; i++) w.dels.push_back(1 + static_cast<long>(r.next() % n));
  // The draws may repeat an id. Each id must stay only once, because run_size expects every single
  // delete to succeed.
  std::sort(w.dels.begin(), w.dels.end());
  w.dels.erase(std::unique(w.dels.begin(), w.dels.end()), w.dels.end());
  // Repeats are left in: putting the same value a second time must still give the same id.
  for (long i = 0; i < dn; i++) w.reputs.push_back(1 + static_cast<long>(r.next() % n));
  return w;
}

// ---- SQLite side ------------------------------------------------------------------------

struct Sql {
  sqlite3 *db = nullptr;
  sqlite3_stmt *find = nullptr, *ins_rec = nullptr, *ins_tag = nullptr, *q_all = nullptr,
               *q_any = nullptr, *q_tl = nullptr, *q_like = nullptr, *del_tags = nullptr,
               *del_rec = nullptr;

  // The text may hold several statements. An error ends the process with status 2, which keeps a
  // broken run apart from a disagreement (status 1).
  void exec(const char *s) {
    char *err = nullptr;
    if (sqlite3_exec(db, s, nullptr, nullptr, &err) != SQLITE_OK) {
      fprintf(stderr, "sqlite: %s: %s\n", s, err ? err : "?");
      sqlite3_free(err);
      exit(2);
    }
  }
  sqlite3_stmt *prep(const char *s) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, s, -1, &st, nullptr) != SQLITE_OK) {
      fprintf(stderr, "sqlite: %s: %s\n", s, sqlite3_errmsg(db));
      exit(2);
    }
    return st;
  }
  // Expects a path without these tables, since CREATE TABLE fails on existing ones and exec then
  // exits. The statements come after the schema because preparing one looks up its tables and
  // columns.
  void open(const std::string &path) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) exit(2);
    exec(
        "CREATE TABLE records(id INTEGER PRIMARY KEY, ts TEXT, value TEXT NOT NULL UNIQUE);"
        "CREATE TABLE tags(tag TEXT NOT NULL, id INTEGER NOT NULL, UNIQUE(tag, id));"
        "CREATE INDEX tags_id ON tags(id);");
    find = prep("SELECT id FROM records WHERE value = ?1");
    ins_rec = prep("INSERT INTO records(id, ts, value) VALUES(?1, ?2, ?3)");
    // With UNIQUE(tag, id), a tag the record already has is skipped without an error. That is what
    // makes a repeated import leave the tag table unchanged.
    ins_tag = prep("INSERT OR IGNORE INTO tags(tag, id) VALUES(?1, ?2)");
    q_all = prep(
        "SELECT id FROM tags WHERE tag = ?1 INTERSECT SELECT id FROM tags WHERE tag = ?2 "
        "ORDER BY 1");
    q_any = prep(
        "SELECT id FROM tags WHERE tag = ?1 UNION SELECT id FROM tags WHERE tag = ?2 ORDER BY 1");
    q_tl = prep("SELECT id, ts, value FROM records ORDER BY id DESC LIMIT 500");
    // The pattern starts with a wildcard, so no index can narrow it and every value is scanned.
    // LIKE ignores the case of ASCII letters by default, which matches the mixed-case search
    // words.
    q_like = prep("SELECT id FROM records WHERE value LIKE '%' || ?1 || '%' ORDER BY id");
    del_tags = prep("DELETE FROM tags WHERE id = ?1");
    del_rec = prep("DELETE FROM records WHERE id = ?1");
  }
  void close() {
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // ones.
    for (sqlite3_stmt *s : {find, ins_rec, ins_tag, q_all, q_any, q_tl, q_like, del_tags, del_rec})
      sqlite3_finalize(s);
    sqlite3_close(db);
  }
  static void run(sqlite3_stmt *s) {
    while (sqlite3_step(s) == SQLITE_ROW) {
    }
    sqlite3_reset(s);
  }
  // Does no lookup and opens no transaction. The caller makes sure that the value is new and wraps
  // the call in BEGIN and COMMIT; otherwise the record and each of its tags would be committed
  // separately.
  void insert(long id, const Record &r, const std::vector<std::string> &tags) {
    sqlite3_bind_int64(ins_rec, 1, id);
    sqlite3_bind_text(ins_rec, 2, r.ts.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(ins_rec, 3, r.value.c_str(), -1, SQLITE_STATIC);
    run(ins_rec);
    for (int t : r.tags) tag(id, tags[t].c_str());
  }
  void tag(long id, const char *t) {
    sqlite3_bind_text(ins_tag, 1, t, -1, SQLITE_STATIC);
    sqlite3_bind_int64(ins_tag, 2, id);
    run(ins_tag);
  }
  // A put: the value names the record; a new one is inserted.
  long put(long new_id, const Record &r, const std::vector<std::string> &tags) {
    // One transaction for each put, so the commit and its disk write are part of the measured
    // time.
    exec("BEGIN");
    long id = merge(new_id, r, tags);
    exec("COMMIT");
    return id;
  }
  // The put within the caller's transaction (an import applies many in one).
  long merge(long new_id, const Record &r, const std::vector<std::string> &tags) {
    sqlite3_bind_text(find, 1, r.value.c_str(), -1, SQLITE_STATIC);
    // Ids start at 1, so 0 can stand for "no such value".
    long id = 0;
    if (sqlite3_step(find) == SQLITE_ROW) id = static_cast<long>(sqlite3_column_int64(find, 0));
    // The id is read before the reset, which ends the row it came from.
    sqlite3_reset(find);
    if (id == 0) {
      id = new_id;
      insert(id, r, tags);
    } else {
      // The value is already stored: new_id is not used, the record keeps its first timestamp, and
      // only its tags are added to. The returned id tells the caller which case it was.
      for (int t : r.tags) tag(id, tags[t].c_str());
    }
    return id;
  }
  // Adds one tag to a value that is already stored. Unlike put, it inserts nothing when the value
  // is not found and returns 0.
  long reput(const std::string &value, const char *newtag) {
    exec("BEGIN");
    sqlite3_bind_text(find, 1, value.c_str(), -1, SQLITE_STATIC);
    long id = 0;
    if (sqlite3_step(find) == SQLITE_ROW) id = static_cast<long>(sqlite3_column_int64(find, 0));
    sqlite3_reset(find);
    if (id) tag(id, newtag);
    exec("COMMIT");
    return id;
  }
  std::vector<long> ids(sqlite3_stmt *s) {
    std::vector<long> out;
    while (sqlite3_step(s) == SQLITE_ROW)
      out.push_back(static_cast<long>(sqlite3_column_int64(s, 0)));
    sqlite3_reset(s);
    return out;
  }
  std::vector<long> query(bool any, const char *a, const char *b) {
    // Both statements number their parameters alike, so the same two bindings serve either one.
    sqlite3_stmt *s = any ? q_any : q_all;
    sqlite3_bind_text(s, 1, a, -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 2, b, -1, SQLITE_STATIC);
    return ids(s);
  }
  std::vector<long> like(const char *w) {
    sqlite3_bind_text(q_like, 1, w, -1, SQLITE_STATIC);
    return ids(q_like);
  }
  std::vector<std::pair<std::string, long>> tag_counts() {
    // The order, highest count first and then by tag name, is part of the result: check_queries
    // compares this list with the one from oru_tags position by position. The statement is
    // prepared on each call, so its timing includes that.
    sqlite3_stmt *s = prep("SELECT tag, COUNT(*) c FROM tags GROUP BY tag ORDER BY c DESC, tag");
    std::vector<std::pair<std::string, long>> out;
    while (sqlite3_step(s) == SQLITE_ROW)
      out.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)),
                       static_cast<long>(sqlite3_column_int64(s, 1)));
    sqlite3_finalize(s);
    return out;
  }
  void del(long id) {
    // No foreign key ties the tables together, so the tags are deleted explicitly. The transaction
    // makes both deletes take effect together, with a single commit.
    exec("BEGIN");
    sqlite3_bind_int64(del_tags, 1, id);
    run(del_tags);
    sqlite3_bind_int64(del_rec, 1, id);
    run(del_rec);
    exec("COMMIT");
  }
  void export_to(FILE *out) {
    sqlite3_stmt *s = prep(
        "SELECT r.id, r.ts, r.value, (SELECT group_concat(tag, ' ') FROM tags t WHERE t.id = r.id) "
        "FROM records r ORDER BY r.id");
    while (sqlite3_step(s) == SQLITE_ROW) {
      // group_concat gives NULL for a record without tags, which is written as an empty field. The
      // lines have the same shape as those of write_stream.
      const char *k = reinterpret_cast<const char *>(sqlite3_column_text(s, 3));
      fprintf(out, "A|%s|%s|%s\n", sqlite3_column_text(s, 1), k ? k : "",
              sqlite3_column_text(s, 2));
    }
    sqlite3_finalize(s);
  }
};

// ---- ORU side ----------------------------------------------------------------------------

int collect_id(long id, void *user) {
  // The cast holds only because oru_query passes the address of a std::vector<long> as the user
  // pointer. The other collectors depend on their callers in the same way.
  static_cast<std::vector<long> *>(user)->push_back(id);
  return 0;
}

int collect_tl(long id, const char *, const char *, const char *, void *user) {
  static_cast<std::vector<long> *>(user)->push_back(id);
  return 0;
}

int collect_tag(const char *tag, long count, void *user) {
  static_cast<std::vector<std::pair<std::string, long>> *>(user)->emplace_back(tag, count);
  return 0;
}

std::vector<long> oru_query(IndexHandle *h, bool any, const char *a, const char *b) {
  const char *keys[2] = {a, b};
  std::vector<long> out;
  // A failed call replaces whatever was collected with the single id -1. SQLite never returns that
  // id here, so the failure appears as a disagreement rather than as an empty result.
  if (oru_get(h, keys, 2, any ? 1 : 0, collect_id, &out) < 0) out.assign(1, -1);
  return out;
}

// Ids from oru_find's "id|value" lines.
std::vector<long> oru_search(IndexHandle *h, const char *w) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  std::vector<long> out;
  if (!f) return out;
  int rc = oru_find(h, w, f);
  // The memory stream sets buf and len only when it is flushed or closed, so the text can be read
  // from here on. The buffer then belongs to the caller, who frees it.
  fclose(f);
  if (rc < 0) out.push_back(-1);
  // atol stops at the bar, so "12|some words" gives 12. Cutting at line ends works because
  // generated values contain none.
  for (char *p = buf; p && *p;) {
    out.push_back(atol(p));
    char *nl = strchr(p, '\n');
    if (!nl) break;
    p = nl + 1;
  }
  free(buf);
  return out;
}

// Swallows what the engine logs, so that its messages do not mix with the progress lines and the
// table.
void quiet_sink(const char *, size_t, void *) {}

// ---- the run ----------------------------------------------------------------------------------

struct Row {
  std::string name;
  double oru, sql;
  long oru_kb, sql_kb;
};

struct Run {
  long n;
  std::vector<Row> rows;
  int disagreements = 0;
  std::string note;

  void disagree(const std::string &what) {
    // Every disagreement is counted, but only the first ten are printed, so one systematic
    // difference does not flood the output. The count is what main turns into the exit status.
    if (disagreements++ < 10) fprintf(stderr, "DISAGREE (N=%ld): %s\n", n, what.c_str());
  }
};

// Creates a fresh folder with six random bytes in its name, so that runs do not share one. Any
// step that fails gives an empty string.
std::string tmp_dir(const char *tag) {
  char tmp[oru_fmt::PATH_BUF];
  if (plat_tmp_dir(tmp, sizeof tmp) != 0) return "";
  unsigned char r[6];
  if (plat_random(r, sizeof r) != 0) return "";
  char name[64];
  snprintf(name, sizeof name, "/oru-vs-%s-%02x%02x%02x%02x%02x%02x", tag, r[0], r[1], r[2], r[3],
           r[4], r[5]);
  std::string p = std::string(tmp) + name;
  return plat_mkdir(p.c_str()) == 0 ? p : "";
}

long file_size(const std::string &p) {
  PlatStat st;
  return plat_stat(p.c_str(), &st) == 0 ? static_cast<long>(st.size) : -1;
}

template <class F>
std::vector<double> each_timed(size_t count, F &&f) {
  std::vector<double> t;
  // Reserved up front so that the list of samples does not grow between measurements.
  t.reserve(count);
  for (size_t i = 0; i < count; i++) {
    auto t0 = Clock::now();
    // The calls run strictly in index order, which the put phase needs because it expects
    // consecutive ids.
    f(i);
    t.push_back(us_since(t0));
  }
  return t;
}

// Compares whole vectors, so the order of the ids has to match as well as the set. It runs between
// the phases and outside any timing, and the run goes on after a mismatch.
void check_queries(Run &run, const Workload &w, IndexHandle *h, Sql &sql, const char *when) {
  for (size_t i = 0; i < w.pairs.size(); i++) {
    const char *a = w.tags[w.pairs[i].first].c_str(), *b = w.tags[w.pairs[i].second].c_str();
    for (bool any : {false, true})
      if (oru_query(h, any, a, b) != sql.query(any, a, b))
        run.disagree(std::string(any ? "ANY " : "ALL ") + a + " " + b + " " + when);
  }
  for (const std::string &s : w.needles)
    if (oru_search(h, s.c_str()) != sql.like(s.c_str())) run.disagree("search " + s + " " + when);
  // The limit of 500 has to equal the LIMIT written into q_tl, or the two lists would differ in
  // length.
  std::vector<long> tl;
  (void)oru_timeline(h, 0, 500, nullptr, nullptr, collect_tl, &tl);
  std::vector<long> stl;
  while (sqlite3_step(sql.q_tl) == SQLITE_ROW)
    stl.push_back(static_cast<long>(sqlite3_column_int64(sql.q_tl, 0)));
  sqlite3_reset(sql.q_tl);
  if (tl != stl) run.disagree(std::string("timeline ") + when);
  std::vector<std::pair<std::string, long>> ot;
  (void)oru_tags(h, collect_tag, &ot);
  if (ot != sql.tag_counts()) run.disagree(std::string("tag counts ") + when);
}

bool g_reputs = true;  // --no-reputs clears it

// Runs all phases for one size. Both sides go through the same changes in the same order, and each
// check relies on the state left by the phases before it. A folder or index that cannot be opened
// ends the process with status 2.
Run run_size(long n) {
  Run run;
  run.n = n;
  fprintf(stderr, "N=%ld: generating\n", n);
  Workload w = make_workload(n);
  std::string odir = tmp_dir("oru"), sdir = tmp_dir("sql");
  IndexHandle h;
  if (oru_open(&h, odir.c_str()) != 0) exit(2);
  Sql sql;
  sql.open(sdir + "/db");
  MemProbe mem;
  auto row = [&run](const char *name, double o, double s, long okb, long skb) {
    run.rows.push_back({name, o, s, okb, skb});
  };

  // Bulk load: an export stream on the ORU side, one transaction on SQLite's.
  auto write_stream = [&w](const std::string &path, long every) {
    FILE *f = fopen(path.c_str(), "wb");
    // Counts from 1, and only when `every` is not 0. With 100, records 100, 200 and so on get the
    // suffix; with 0 the stream is exactly the workload.
    long i = 0;
    for (const Record &r : w.recs)
      fprintf(f, "A|%s|%s|%s%s\n", r.ts.c_str(), r.keys.c_str(), r.value.c_str(),
              every && ++i % every == 0 ? " changed" : "");
    fclose(f);
  };
  auto changed = [&w](long every) {
    std::vector<Record> out = w.recs;
    // Has to pick the same records as write_stream: index 99 is record 100. Here `every` must not
    // be 0, as it is the divisor.
    for (size_t i = 0; i < out.size(); i++)
      if ((static_cast<long>(i) + 1) % every == 0) out[i].value += " changed";
    return out;
  };
  {
    // The stream lies beside the index folder and not in it, which is why it is removed
    // separately.
    std::string stream_path = odir + ".stream";
    write_stream(stream_path, 0);
    FILE *f = nullptr;
    fprintf(stderr, "N=%ld: bulk load\n", n);
    f = fopen(stream_path.c_str(), "rb");
    mem.start();
    auto t0 = Clock::now();
    long got = feed_import_from(&h, f);
    // An average and not a median: one second for 10 000 records is shown as 100 us.
    double o = us_since(t0) / double(n);
    long okb = mem.rise_kb();
    fclose(f);
    remove(stream_path.c_str());
    if (got != n) run.disagree("bulk import stored " + std::to_string(got));
    mem.start();
    t0 = Clock::now();
    sql.exec("BEGIN");
    // The ids are given explicitly as i + 1, the same numbering that the later phases expect from
    // ORU.
    for (long i = 0; i < n; i++) sql.insert(i + 1, w.recs[i], w.tags);
    sql.exec("COMMIT");
    double s = us_since(t0) / double(n);
    row("bulk load (per record)", o, s, okb, mem.rise_kb());
  }
  check_queries(run, w, &h, sql, "after the bulk load");

  // The same stream again, as a sync that brings nothing new: every line is found in place
  // (SQLite: each record looked up by value, its tags inserted or ignored, one transaction).
  {
    fprintf(stderr, "N=%ld: import again, nothing changed\n", n);
    std::string stream_path = odir + ".stream";
    write_stream(stream_path, 0);
    FILE *f = fopen(stream_path.c_str(), "rb");
    mem.start();
    auto t0 = Clock::now();
    long got = feed_import_from(&h, f);
    double o = us_since(t0) / double(n);
    long okb = mem.rise_kb();
    fclose(f);
    remove(stream_path.c_str());
    if (got != n) run.disagree("unchanged import stored " + std::to_string(got));
    mem.start();
    t0 = Clock::now();
    sql.exec("BEGIN");
    // n + 1 is offered as the new id, which no loaded record has. A value that was not found would
    // therefore return it and be reported.
    for (long i = 0; i < n; i++)
      if (sql.merge(n + 1, w.recs[i], w.tags) != i + 1) run.disagree("unchanged SQLite merge");
    sql.exec("COMMIT");
    double s = us_since(t0) / double(n);
    row("import, nothing changed (per record)", o, s, okb, mem.rise_kb());
  }
  check_queries(run, w, &h, sql, "after the unchanged import");

  // One line in a hundred with a new value, into a copy loaded as above: the new values become
  // new records on both sides.
  {
    fprintf(stderr, "N=%ld: import, 1%% changed\n", n);
    // A second pair of stores takes the changed values, so the main pair still holds exactly n
    // records when the put phase counts on from n + 1.
    std::string odir2 = tmp_dir("oru"), sdir2 = tmp_dir("sql");
    IndexHandle h2;
    if (oru_open(&h2, odir2.c_str()) != 0) exit(2);
    Sql sql2;
    sql2.open(sdir2 + "/db");
    std::string stream_path = odir2 + ".stream";
    write_stream(stream_path, 0);
    FILE *f = fopen(stream_path.c_str(), "rb");
    long got = feed_import_stream(&h2, f, nullptr);
    fclose(f);
    sql2.exec("BEGIN");
    for (long i = 0; i < n; i++) sql2.insert(i + 1, w.recs[i], w.tags);
    sql2.exec("COMMIT");
    write_stream(stream_path, 100);
    std::vector<Record> recs = changed(100);
    f = fopen(stream_path.c_str(), "rb");
    mem.start();
    auto t0 = Clock::now();
    got = feed_import_from(&h2, f);
    double o = us_since(t0) / double(n);
    long okb = mem.rise_kb();
    fclose(f);
    remove(stream_path.c_str());
    if (got != n) run.disagree("1% changed import stored " + std::to_string(got));
    mem.start();
    t0 = Clock::now();
    sql2.exec("BEGIN");
    long next = n + 1;
    // merge returns `next` only when it inserted a record, so `next` advances once for each new
    // value. For n = 10 000 it ends at 10 101, and ORU must hold 10 100 live records.
    for (long i = 0; i < n; i++)
      if (sql2.merge(next, recs[static_cast<size_t>(i)], w.tags) == next) next++;
    sql2.exec("COMMIT");
    double s = us_since(t0) / double(n);
    row("import, 1% changed (per record)", o, s, okb, mem.rise_kb());
    if (oru_live_count(&h2) != next - 1) run.disagree("1% changed: records differ");
    oru_close(&h2);
    sql2.close();
    (void)compact_rmtree(odir2.c_str());
    (void)compact_rmtree(sdir2.c_str());
  }

  // Single puts: ORU forces every put to disk, as SQLite's default (synchronous=FULL) does; the
  // synchronous=OFF row shows what SQLite gains without forcing (ORU has no such mode).
  if (!g_quick) fprintf(stderr, "N=%ld: puts\n", n);
  if (!g_quick) {
    long next = n + 1;
    // A record is new only once, so each SQLite mode gets its own half of the 400 extra records.
    // ORU takes part in both passes, and all its samples go into one median that both rows show.
    size_t half = w.extra.size() / 2;
    std::vector<double> to, ts_full, ts_off;
    long okb = 0, skb = 0;
    for (int pass = 0; pass < 2; pass++) {
      size_t from = pass * half;
      if (pass == 1) sql.exec("PRAGMA synchronous=OFF");
      mem.start();
      auto o = each_timed(half, [&](size_t i) {
        const Record &r = w.extra[from + i];
        long id = oru_put(&h, r.keys.c_str(), r.value.c_str());
        if (id != next + static_cast<long>(from + i)) run.disagree("put id " + std::to_string(id));
      });
      okb = std::max(okb, mem.rise_kb());
      mem.start();
      auto s = each_timed(half, [&](size_t i) {
        const Record &r = w.extra[from + i];
        (void)sql.put(next + static_cast<long>(from + i), r, w.tags);
      });
      skb = std::max(skb, mem.rise_kb());
      to.insert(to.end(), o.begin(), o.end());
      (pass == 0 ? ts_full : ts_off) = s;
    }
    // Forcing to disk is turned on again, so the re-puts and deletes below are measured with
    // SQLite's default.
    sql.exec("PRAGMA synchronous=FULL");
    row("put (SQLite default)", median(to), median(ts_full), okb, skb);
    row("put (SQLite sync=OFF)", median(to), median(ts_off), okb, skb);
  }

  // Re-puts: an existing value under a new key.
  if (!g_quick && g_reputs) {
    fprintf(stderr, "N=%ld: re-puts\n", n);
    mem.start();
    auto o = each_timed(w.reputs.size(), [&](size_t i) {
      long id = w.reputs[i];
      // Fifty keys, re0 to re49, which no generated tag is named after. The SQLite side has to
      // build the same name from i, because the later tag counts are compared.
      std::string key = "re" + std::to_string(i % 50);
      long got = oru_put(&h, key.c_str(), w.recs[id - 1].value.c_str());
      if (got != id) run.disagree("re-put " + std::to_string(id) + " gave " + std::to_string(got));
    });
    long okb = mem.rise_kb();
    mem.start();
    auto s = each_timed(w.reputs.size(), [&](size_t i) {
      long id = w.reputs[i];
      std::string key = "re" + std::to_string(i % 50);
      (void)sql.reput(w.recs[id - 1].value, key.c_str());
    });
    row("re-put", median(o), median(s), okb, mem.rise_kb());
  }

  // Queries.
  fprintf(stderr, "N=%ld: queries\n", n);
  for (bool any : {false, true}) {
    mem.start();
    auto o = each_timed(w.pairs.size(), [&](size_t i) {
      (void)oru_query(&h, any, w.tags[w.pairs[i].first].c_str(), w.tags[w.pairs[i].second].c_str());
    });
    long okb = mem.rise_kb();
    mem.start();
    auto s = each_timed(w.pairs.size(), [&](size_t i) {
      (void)sql.query(any, w.tags[w.pairs[i].first].c_str(), w.tags[w.pairs[i].second].c_str());
    });
    row(any ? "ANY of two tags" : "ALL of two tags", median(o), median(s), okb, mem.rise_kb());
  }
  {
    // The same queries through the C API, values included (what a front end gets).
    mem.start();
    auto o = each_timed(w.pairs.size(), [&](size_t i) {
      std::string q = w.tags[w.pairs[i].first] + " " + w.tags[w.pairs[i].second];
      // The result is freed inside the timed step, so the row covers the full cost of getting and
      // dropping it.
      oru_embed_free(oru_embed_recall(&h, q.c_str(), 0));
    });
    long okb = mem.rise_kb();
    sqlite3_stmt *st = sql.prep(
        "SELECT id, value FROM records WHERE id IN (SELECT id FROM tags WHERE tag = ?1 INTERSECT "
        "SELECT id FROM tags WHERE tag = ?2) ORDER BY id");
    mem.start();
    auto s = each_timed(w.pairs.size(), [&](size_t i) {
      sqlite3_bind_text(st, 1, w.tags[w.pairs[i].first].c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 2, w.tags[w.pairs[i].second].c_str(), -1, SQLITE_STATIC);
      // The rows are joined into one text so that the SQLite side also reads and copies every
      // value, not only the ids.
      std::string out;
      while (sqlite3_step(st) == SQLITE_ROW) {
        out += std::to_string(sqlite3_column_int64(st, 0));
        out += '|';
        out += reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
        out += '\n';
      }
      sqlite3_reset(st);
    });
    sqlite3_finalize(st);
    row("ALL with values (C API)", median(o), median(s), okb, mem.rise_kb());
  }
  {
    mem.start();
    // An odd number of rounds, so the median is one of the measured samples.
    auto o = each_timed(21, [&](size_t) {
      std::vector<long> tl;
      (void)oru_timeline(&h, 0, 500, nullptr, nullptr, collect_tl, &tl);
    });
    long okb = mem.rise_kb();
    mem.start();
    auto s = each_timed(21, [&](size_t) {
      std::vector<long> ids;
      while (sqlite3_step(sql.q_tl) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(sql.q_tl, 0));
      sqlite3_reset(sql.q_tl);
    });
    row("timeline, newest 500", median(o), median(s), okb, mem.rise_kb());
  }
  {
    mem.start();
    auto o = each_timed(5, [&](size_t) {
      std::vector<std::pair<std::string, long>> t;
      (void)oru_tags(&h, collect_tag, &t);
    });
    long okb = mem.rise_kb();
    mem.start();
    auto s = each_timed(5, [&](size_t) { (void)sql.tag_counts(); });
    row("all tag counts", median(o), median(s), okb, mem.rise_kb());
  }
  {
    // At a million records only the first 40 words are searched. As 40 is a multiple of 8, they
    // keep the mix of kinds and letter cases that all 200 have.
    size_t count = n >= 1000000 ? 40 : w.needles.size();
    mem.start();
    auto o = each_timed(count, [&](size_t i) { (void)oru_search(&h, w.needles[i].c_str()); });
    long okb = mem.rise_kb();
    mem.start();
    auto s = each_timed(count, [&](size_t i) { (void)sql.like(w.needles[i].c_str()); });
    row("search (case-insensitive)", median(o), median(s), okb, mem.rise_kb());
    // grep -c -i over the same bytes, for scale. Its count goes to a file: with its output on
    // /dev/null, GNU grep stops at the first match.
    std::string store = odir + "/store", counted = odir + ".grep";
    long size = file_size(store);
    std::vector<double> g;
    for (size_t i = 0; i < 9; i++) {
      // The step of 4 stays on the frequent words, since both possible counts are multiples of 4.
      std::string cmd =
          "grep -c -i -F -e '" + w.needles[i * 4 % count] + "' '" + store + "' >'" + counted + "'";
      auto t0 = Clock::now();
      if (system(cmd.c_str()) < 0) break;
      g.push_back(us_since(t0));
    }
    remove(counted.c_str());
    char note[256];
    // Bytes per microsecond are MB/s, and a further division by 1000 gives GB/s: 50 MB in 10 000
    // us is 5.00 GB/s.
    snprintf(note, sizeof note,
             "store %.1f MB; search median %.0f us = %.2f GB/s; grep -c -i (incl. process start) "
             "median %.0f us\n",
             size / 1e6, median(o), size / median(o) / 1e3, median(g));
    run.note += note;
  }

  // The quick run ends here with the same cleanup as the full one: both sides are closed before
  // their folders are removed.
  if (g_quick) {
    sql.close();
    oru_close(&h);
    (void)compact_rmtree(odir.c_str());
    (void)compact_rmtree(sdir.c_str());
    return run;
  }

  // Deletes.
  fprintf(stderr, "N=%ld: deletes\n", n);
  {
    mem.start();
    auto o = each_timed(w.dels.size(), [&](size_t i) {
      if (oru_del(&h, w.dels[i]) != 0) run.disagree("delete " + std::to_string(w.dels[i]));
    });
    long okb = mem.rise_kb();
    mem.start();
    auto s = each_timed(w.dels.size(), [&](size_t i) { sql.del(w.dels[i]); });
    row("delete", median(o), median(s), okb, mem.rise_kb());
  }
  check_queries(run, w, &h, sql, "after the deletes");

  // Export and compaction, once each.
  fprintf(stderr, "N=%ld: export, compaction\n", n);
  {
    // Writing to /dev/null leaves the reading and formatting in the measurement but keeps the disk
    // out of it.
    FILE *null = fopen("/dev/null", "wb");
    mem.start();
    auto t0 = Clock::now();
    if (feed_export(&h, null) != 0) run.disagree("export failed");
    double o = us_since(t0);
    long okb = mem.rise_kb();
    mem.start();
    t0 = Clock::now();
    sql.export_to(null);
    row("export (whole index)", o, us_since(t0), okb, mem.rise_kb());
    fclose(null);
  }
  {
    mem.start();
    auto t0 = Clock::now();
    if (oru_compact(&h) < 0) run.disagree("compaction failed");
    double o = us_since(t0);
    long okb = mem.rise_kb();
    mem.start();
    t0 = Clock::now();
    // VACUUM rewrites the whole database file and cannot run inside a transaction, so it stands
    // without BEGIN.
    sql.exec("VACUUM");
    row("compaction / VACUUM", o, us_since(t0), okb, mem.rise_kb());
  }
  // Compaction may change the files but no answer, so every query is compared once more.
  check_queries(run, w, &h, sql, "after the compaction");

  sql.close();
  oru_close(&h);
  (void)compact_rmtree(odir.c_str());
  (void)compact_rmtree(sdir.c_str());
  return run;
}

// The unit follows the size: 250 becomes "250.0 us", 1500 becomes "1.50 ms" and 250 000 becomes
// "250 ms".
std::string fmt_us(double us) {
  char b[32];
  if (us >= 100000)
    snprintf(b, sizeof b, "%.0f ms", us / 1000);
  else if (us >= 1000)
    snprintf(b, sizeof b, "%.2f ms", us / 1000);
  else
    snprintf(b, sizeof b, "%.1f us", us);
  return b;
}

// Prints a Markdown table. A ratio below 1 means that ORU was faster; a SQLite time of 0 gives a
// ratio of 0 instead of a division by zero.
void print(const Run &r) {
  printf("\nN = %ld\n", r.n);
  printf("| operation | ORU | SQLite | ORU/SQLite | ORU peak MB | SQLite peak MB |\n");
  printf("|---|---:|---:|---:|---:|---:|\n");
  for (const Row &x : r.rows)
    printf("| %s | %s | %s | %.2f | %.1f | %.1f |\n", x.name.c_str(), fmt_us(x.oru).c_str(),
           fmt_us(x.sql).c_str(), x.sql > 0 ? x.oru / x.sql : 0.0, x.oru_kb / 1024.0,
           x.sql_kb / 1024.0);
  printf("%s", r.note.c_str());
  printf("agreement: %s\n", r.disagreements ? "DISAGREEMENTS (see stderr)" : "all results equal");
  // Flushed after each size, so a finished table is visible while the next size is still running,
  // even through a pipe.
  fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  // --million adds to this list while --n replaces it, so their order matters: "--n 5000
  // --million" runs two sizes, "--million --n 5000" only one. A trailing --n without a number ends
  // in the usage message.
  std::vector<long> sizes = {10000, 100000};
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--million") == 0)
      sizes.push_back(1000000);
    else if (strcmp(argv[i], "--n") == 0 && i + 1 < argc)
      sizes = {atol(argv[++i])};
    else if (strcmp(argv[i], "--quick") == 0)
      g_quick = true;
    else if (strcmp(argv[i], "--no-reputs") == 0)
      g_reputs = false;
    else {
      fprintf(stderr, "usage: %s [--million] [--n N] [--quick] [--no-reputs]\n", argv[0]);
      return 2;
    }
  }
  log_set_sink(quiet_sink, nullptr);
  int bad = 0;
  for (long n : sizes) {
    Run r = run_size(n);
    print(r);
    // Disagreements are summed over all sizes, so one in an early size still decides the exit
    // status after the later ones have run.
    bad += r.disagreements;
  }
  return bad ? 1 : 0;
}
