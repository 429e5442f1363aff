// The command line next to the sqlite3 program, as a person meets both: one whole process per
// command, start to exit, on the same records.
//
// Builds an index of N records (default 1 000 000) by importing a deterministic export stream
// with `oru --import`, and a SQLite database of the same records (a records table, a tags table,
// indexes on tags(tag, id), tags(id) and records(ts)). Then runs each command of the table as
// whole processes, ORU and sqlite3 in turn (one warm-up pair, then the counted pairs), and
// prints the medians, the ratio of the medians and ORU's peak memory (the child's maximum
// resident size). Not part of the test run.
//
//   cli_vs_sqlite_bench [--n N] [--runs R] [--oru PATH] [--sqlite3 PATH] [--keep DIR]
//                       [--only NAME]...
//
// --oru defaults to the oru next to this program, --sqlite3 to the one on PATH. --keep builds in
// DIR and leaves the files there (a later run with the same DIR and N reuses them). --only
// runs the rows whose names begin with NAME (put, ALL, re-put, delete, timeline, tag, --untag).
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_workload.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> g_only;  // --only: the rows whose names begin so

using oru_bench::Rng;
using oru_bench::Zipf;

constexpr int kTags = 1000;
constexpr int kUntagKeys = 12;  // "u0".."u11", each on kUntagRecords records
constexpr long kUntagRecords = 1000;

struct Workload {
  long n = 0;
  std::vector<std::string> words;
  std::vector<std::vector<int>> tags;  // per record (index = id - 1)
  std::vector<std::string> values;
  int pair_a = 0, pair_b = 1;  // the ALL query's two tags
  long pair_count = 0;
};

std::string make_word(Rng &r) {
  static const char *syl[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "be", "do",
                              "fa", "gu", "hi", "je", "po", "ri", "su", "te", "wo", "ze"};
  std::string w;
  int n = 2 + static_cast<int>(r.next() % 3);
  for (int i = 0; i < n; i++) w += syl[r.next() % 20];
  if (r.next() % 3 == 0) w += "nt"[r.next() % 2];
  return w;
}

std::string ts_of(long i) {  // one second per record from 2020-01-01
  long s = i;
  long day = s / 86400, rem = s % 86400;
  // 1 000 000 seconds stay within January and February of 2020.
  int month = 1;
  long d = day;
  if (d >= 31) {
    month = 2;
    d -= 31;
  }
  char b[48];
  snprintf(b, sizeof b, "2020-%02d-%02ldT%02ld:%02ld:%02ldZ", month, d + 1, rem / 3600,
           (rem / 60) % 60, rem % 60);
  return b;
}

std::string keys_of(const Workload &w, long id) {
  std::string k;
  for (int t : w.tags[static_cast<size_t>(id - 1)]) {
    if (!k.empty()) k += ' ';
    k += 't';
    k += std::to_string(t);
  }
  // The keys that --untag removes: u<k> on every thousandth record from k + 1.
  long step = std::max(1L, w.n / kUntagRecords);
  if ((id - 1) % step < kUntagKeys && (id - 1) / step < kUntagRecords) {
    k += " u";
    k += std::to_string((id - 1) % step);
  }
  return k;
}

Workload make_workload(long n) {
  Workload w;
  w.n = n;
  Rng r(0x9e3779b97f4a7c15ULL);
  std::vector<std::string> seen;
  while (w.words.size() < 5000) w.words.push_back(make_word(r));
  Zipf zw(w.words.size()), zt(kTags);
  w.tags.resize(static_cast<size_t>(n));
  w.values.resize(static_cast<size_t>(n));
  std::vector<long> pair(100, 0);  // co-occurrence of the ten commonest tags
  for (long i = 0; i < n; i++) {
    std::string v;
    int nw = 6 + static_cast<int>(r.next() % 7);
    for (int j = 0; j < nw; j++) {
      if (j) v += ' ';
      v += w.words[zw.draw(r)];
    }
    v += " n";
    v += std::to_string(i + 1);
    w.values[static_cast<size_t>(i)] = v;
    auto &tg = w.tags[static_cast<size_t>(i)];
    int nk = 1 + static_cast<int>(r.next() % 4);
    for (int j = 0; j < nk; j++) {
      int t = static_cast<int>(zt.draw(r));
      if (std::find(tg.begin(), tg.end(), t) == tg.end()) tg.push_back(t);
    }
    for (int a : tg)
      for (int b : tg)
        if (a < b && b < 10) pair[static_cast<size_t>(a * 10 + b)]++;
  }
  // The pair of common tags whose records come nearest 1.27 % of all.
  long want = n * 127 / 10000;
  long best = -1;
  for (int a = 0; a < 10; a++)
    for (int b = a + 1; b < 10; b++) {
      long c = pair[static_cast<size_t>(a * 10 + b)];
      if (best < 0 || std::labs(c - want) < std::labs(best - want)) {
        best = c;
        w.pair_a = a;
        w.pair_b = b;
      }
    }
  w.pair_count = best;
  return w;
}

bool exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// ---- building -------------------------------------------------------------------------------

bool write_stream(const Workload &w, const std::string &path) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  for (long id = 1; id <= w.n; id++)
    fprintf(f, "A|%s|%s|%s\n", ts_of(id - 1).c_str(), keys_of(w, id).c_str(),
            w.values[static_cast<size_t>(id - 1)].c_str());
  return fclose(f) == 0;
}

bool sql_exec(sqlite3 *db, const char *sql) {
  char *err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    fprintf(stderr, "sqlite: %s\n", err ? err : "?");
    sqlite3_free(err);
    return false;
  }
  return true;
}

bool build_sqlite(const Workload &w, const std::string &path) {
  sqlite3 *db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  bool ok = sql_exec(db,
                     "CREATE TABLE records(id INTEGER PRIMARY KEY, ts TEXT NOT NULL, value TEXT "
                     "NOT NULL UNIQUE);"
                     "CREATE TABLE tags(tag TEXT NOT NULL, id INTEGER NOT NULL);"
                     "BEGIN;");
  sqlite3_stmt *rec = nullptr, *tag = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO records(id, ts, value) VALUES(?1, ?2, ?3)", -1,
                                &rec, nullptr) == SQLITE_OK;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO tags(tag, id) VALUES(?1, ?2)", -1, &tag,
                                nullptr) == SQLITE_OK;
  for (long id = 1; ok && id <= w.n; id++) {
    std::string ts = ts_of(id - 1);
    sqlite3_bind_int64(rec, 1, id);
    sqlite3_bind_text(rec, 2, ts.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(rec, 3, w.values[static_cast<size_t>(id - 1)].c_str(), -1, SQLITE_STATIC);
    ok = sqlite3_step(rec) == SQLITE_DONE;
    sqlite3_reset(rec);
    std::string keys = keys_of(w, id);
    size_t p = 0;
    while (ok && p < keys.size()) {
      size_t e = keys.find(' ', p);
      if (e == std::string::npos) e = keys.size();
      std::string k = keys.substr(p, e - p);
      sqlite3_bind_text(tag, 1, k.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(tag, 2, id);
      ok = sqlite3_step(tag) == SQLITE_DONE;
      sqlite3_reset(tag);
      p = e + 1;
    }
  }
  sqlite3_finalize(rec);
  sqlite3_finalize(tag);
  ok = ok && sql_exec(db,
                      "COMMIT;"
                      "CREATE UNIQUE INDEX tags_tag_id ON tags(tag, id);"
                      "CREATE INDEX tags_id ON tags(id);"
                      "CREATE INDEX records_ts ON records(ts);"
                      "ANALYZE;");
  sqlite3_close(db);
  return ok;
}

// ---- running --------------------------------------------------------------------------------

struct Run {
  double ms = 0;
  long maxrss_kb = 0;
  int status = 0;
};

// Runs argv as a whole process with stdout to /dev/null (or `out`), stdin from `in` (or
// /dev/null).
Run run(const std::vector<std::string> &argv, const char *in = nullptr, const char *out = nullptr) {
  std::vector<char *> a;
  for (const auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
  a.push_back(nullptr);
  Run r;
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int i = open(in ? in : "/dev/null", O_RDONLY);
    int o = open(out ? out : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (i >= 0) dup2(i, 0);
    if (o >= 0) dup2(o, 1);
    execvp(a[0], a.data());
    _exit(127);
  }
  int st = 0;
  struct rusage ru {};
  wait4(pid, &st, 0, &ru);
  r.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  r.maxrss_kb = ru.ru_maxrss;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Row {
  std::string name;
  double oru = 0, other = 0;
  long peak_kb = 0;
  int failures = 0;
};

// One warm-up pair and `runs` counted pairs, ORU first in each; `k` is the pair's number (0 the
// warm-up), for commands that need something fresh each time.
Row measure(const char *name, int runs, const std::function<std::vector<std::string>(int)> &oru,
            const std::function<std::vector<std::string>(int)> &other) {
  Row row;
  row.name = name;
  if (!g_only.empty() && std::none_of(g_only.begin(), g_only.end(), [&](const std::string &o) {
        return row.name.rfind(o, 0) == 0;
      }))
    return row;
  std::vector<double> a, b;
  for (int k = 0; k <= runs; k++) {
    Run ra = run(oru(k));
    Run rb = run(other(k));
    if (ra.status != 0 || rb.status != 0) row.failures++;
    if (k == 0) continue;
    a.push_back(ra.ms);
    b.push_back(rb.ms);
    row.peak_kb = std::max(row.peak_kb, ra.maxrss_kb);
  }
  row.oru = median(a);
  row.other = median(b);
  fprintf(stderr, "  %s: %.1f ms vs %.1f ms\n", name, row.oru, row.other);
  return row;
}

std::string self_dir() {
  char b[4096];
  ssize_t n = readlink("/proc/self/exe", b, sizeof b - 1);
  if (n <= 0) return ".";
  b[n] = '\0';
  std::string s(b);
  size_t p = s.rfind('/');
  return p == std::string::npos ? "." : s.substr(0, p);
}

}  // namespace

int main(int argc, char **argv) {
  long n = 1000000;
  int runs = 7;
  std::string oru = self_dir() + "/oru", sqlite = "sqlite3", keep;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--n")
      n = atol(next().c_str());
    else if (a == "--runs")
      runs = atoi(next().c_str());
    else if (a == "--oru")
      oru = next();
    else if (a == "--sqlite3")
      sqlite = next();
    else if (a == "--keep")
      keep = next();
    else if (a == "--only")
      g_only.push_back(next());
    else {
      fprintf(stderr,
              "usage: cli_vs_sqlite_bench [--n N] [--runs R] [--oru PATH] [--sqlite3 PATH] "
              "[--keep DIR] [--only NAME]...\n");
      return 2;
    }
  }
  if (n < 20000 || runs < 1 || runs > 50) {
    fprintf(stderr, "cli_vs_sqlite_bench: --n is at least 20000, --runs 1 to 50\n");
    return 2;
  }
  std::string base = keep;
  if (base.empty()) {
    char tmpl[] = "/tmp/oru-cli-vs-sqlite-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    base = tmpl;
  } else {
    mkdir(base.c_str(), 0755);
  }
  // A pristine copy is built once (the import is most of a run's time); every run changes a
  // fresh copy of it.
  const std::string pristine = base + "/pristine-" + std::to_string(n), work = base + "/work";
  const std::string pidx = pristine + "/index", pdb = pristine + "/records.db",
                    stream = base + "/records.txt", stamp = pristine + "/built";
  fprintf(stderr, "workload of %ld records ...\n", n);
  Workload w = make_workload(n);
  if (!exists(stamp)) {
    (void)run({"rm", "-rf", pristine});
    mkdir(pristine.c_str(), 0755);
    if (!write_stream(w, stream)) return 1;
    fprintf(stderr, "oru --import ...\n");
    auto t0 = Clock::now();
    Run imp = run({oru, "--dir", pidx, "--import"}, stream.c_str());
    unlink(stream.c_str());
    if (imp.status != 0) {
      fprintf(stderr, "the import failed (%d)\n", imp.status);
      return 1;
    }
    fprintf(stderr, "  %.1f s\nsqlite database ...\n",
            std::chrono::duration<double>(Clock::now() - t0).count());
    if (!build_sqlite(w, pdb)) return 1;
    FILE *f = fopen(stamp.c_str(), "w");
    if (f) fclose(f);
  }
  (void)run({"rm", "-rf", work});
  if (run({"cp", "-a", pristine, work}).status != 0) return 1;
  const std::string idx = work + "/index", db = work + "/records.db";
  const std::string ta = "t" + std::to_string(w.pair_a), tb = "t" + std::to_string(w.pair_b);
  const long pair_count = w.pair_count;
  std::vector<std::string> reput_values;
  for (int k = 0; k <= runs; k++) reput_values.push_back(w.values[static_cast<size_t>(n / 2 + k)]);
  // A child's peak memory counts what it had before its exec, a copy of this process: the
  // workload goes before anything is measured.
  w = Workload{};
  malloc_trim(0);
  const std::string copy = base + "/store.copy";
  std::vector<Row> rows;

  // Fresh values, ids and keys for each pair, so that no run repeats another's change.
  rows.push_back(measure(
      "put of a new value under two keys", runs,
      [&](int k) {
        return std::vector<std::string>{
            oru, "--dir", idx, "p1", "p2", "-v", "a new value number " + std::to_string(k)};
      },
      [&](int k) {
        std::string v = "a new value number " + std::to_string(k);
        return std::vector<std::string>{
            sqlite, db,
            "BEGIN; INSERT INTO records(ts, value) VALUES('2021-01-01T00:00:00Z', '" + v +
                "'); INSERT INTO tags(tag, id) SELECT 'p1', id FROM records WHERE value = '" + v +
                "'; INSERT INTO tags(tag, id) SELECT 'p2', id FROM records WHERE value = '" + v +
                "'; COMMIT;"};
      }));
  char all_name[96];
  snprintf(all_name, sizeof all_name, "ALL of two common tags, %ld records with values",
           pair_count);
  rows.push_back(measure(
      all_name, runs,
      [&](int) {
        return std::vector<std::string>{oru, "--dir", idx, ta, tb};
      },
      [&](int) {
        return std::vector<std::string>{
            sqlite, db,
            "SELECT id, value FROM records WHERE id IN (SELECT id FROM tags WHERE tag = '" + ta +
                "' INTERSECT SELECT id FROM tags WHERE tag = '" + tb + "') ORDER BY id;"};
      }));
  rows.push_back(measure(
      "delete", runs,
      [&](int k) {
        return std::vector<std::string>{oru,     "--dir", idx,
                                        "--yes", "--del", std::to_string(7 + 13 * k)};
      },
      [&](int k) {
        std::string id = std::to_string(7 + 13 * k);
        return std::vector<std::string>{sqlite, db,
                                        "BEGIN; DELETE FROM tags WHERE id = " + id +
                                            "; DELETE FROM records WHERE id = " + id + "; COMMIT;"};
      }));
  rows.push_back(measure(
      "timeline of 20", runs,
      [&](int) {
        return std::vector<std::string>{oru, "--dir", idx, "--timeline", "--count", "20"};
      },
      [&](int) {
        return std::vector<std::string>{
            sqlite, db,
            "SELECT r.id, r.ts, (SELECT group_concat(tag, ' ') FROM tags t WHERE t.id = r.id), "
            "r.value FROM records r ORDER BY r.ts DESC LIMIT 20;"};
      }));
  rows.push_back(measure(
      "tag counts", runs,
      [&](int) {
        return std::vector<std::string>{oru, "--dir", idx, "--tags"};
      },
      [&](int) {
        return std::vector<std::string>{
            sqlite, db, "SELECT tag, COUNT(*) c FROM tags GROUP BY tag ORDER BY c DESC, tag;"};
      }));
  if (runs + 1 <= kUntagKeys)
    rows.push_back(measure(
        "--untag of a key on 1 000 records vs one DELETE", runs,
        [&](int k) {
          return std::vector<std::string>{
              oru, "--dir", idx, "--yes", "--untag", std::string("u") += std::to_string(k)};
        },
        [&](int k) {
          return std::vector<std::string>{
              sqlite, db, "DELETE FROM tags WHERE tag = 'u" + std::to_string(k) + "';"};
        }));
  // Last: a re-put rewrites the whole store.
  rows.push_back(measure(
      "re-put (one more key) vs dd conv=fsync of the store", runs,
      [&](int k) {
        return std::vector<std::string>{oru,  "--dir",
                                        idx,  std::string("r") += std::to_string(k),
                                        "-v", reput_values[static_cast<size_t>(k)]};
      },
      [&](int) {
        return std::vector<std::string>{"dd",    "if=" + idx + "/store", "of=" + copy,
                                        "bs=1M", "conv=fsync",           "status=none"};
      }));
  unlink(copy.c_str());

  printf("\n%ld records, whole processes, median of %d\n\n", n, runs);
  printf("| command | ORU | sqlite3 | ratio | ORU peak memory |\n");
  printf("|---|---:|---:|---:|---:|\n");
  // In the order of a session: writes, then reads, then the bulk changes.
  const char *order[] = {"put", "ALL", "re-put", "delete", "timeline", "tag", "--untag"};
  for (const char *o : order)
    for (const Row &r : rows)
      if (r.name.rfind(o, 0) == 0 && r.oru > 0)
        printf("| %s%s | %.1f ms | %.1f ms | %.2f | %.0f MiB |\n", r.name.c_str(),
               r.failures ? " (a run failed)" : "", r.oru, r.other,
               r.other > 0 ? r.oru / r.other : 0.0, static_cast<double>(r.peak_kb) / 1024.0);
  (void)run({"rm", "-rf", keep.empty() ? base : work});
  return 0;
}
