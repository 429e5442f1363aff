// The exchange report: counts, the record list of "lastsync", and the scope of an exchange.
#include "feed/exchange.h"
#include "feed/import_memo.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "base/format.h"
#include "platform/log.h"
#include "platform/platform.h"

namespace {

// The system is single-threaded: one exchange runs at a time.
int g_depth = 0;
// The outermost exchange_begin sets this for the whole exchange; the force argument of a nested
// begin is dropped.
bool g_force = false;
bool g_many = false;  // exchange_set_many
std::string g_peer;
ExchangeReport g_report;
ExchangeReport g_last;

// Days and hours start at two so that their plural fits, and both round down; minutes round up.
// 172800 gives "2 days", 172799 "47 hours", 61 "2 minutes".
std::string span_text(long long s) {
  char b[64];
  if (s >= 86400 * 2)
    snprintf(b, sizeof b, "%lld days", s / 86400);
  else if (s >= 7200)
    snprintf(b, sizeof b, "%lld hours", s / 3600);
  else
    snprintf(b, sizeof b, "%lld minutes", (s + 59) / 60);
  return b;
}

}  // namespace

long ExchangeReport::skipped_total() const {
  long n = 0;
  for (long x : skipped) n += x;
  return n;
}

// Finds the name or appends it. Appending leaves earlier positions alone, so the indexes already
// stored in changes stay valid.
int ExchangeReport::peer_index(const std::string &name) {
  for (size_t i = 0; i < peers.size(); i++)
    if (peers[i] == name) return static_cast<int>(i);
  peers.push_back(name);
  return static_cast<int>(peers.size() - 1);
}

void ExchangeReport::note(long id, OruChangeKind kind, int peer) {
  switch (kind) {
    case ORU_CHANGE_NEW:
    case ORU_CHANGE_RETURNED:
      added++;
      break;
    case ORU_CHANGE_VALUE:
    case ORU_CHANGE_FURTHER:
      changed++;
      break;
    case ORU_CHANGE_DELETED:
      deleted++;
      break;
    case ORU_CHANGE_KEY_ADDED:
      keys_added++;
      break;
    case ORU_CHANGE_KEY_REMOVED:
      keys_removed++;
      break;
  }
  // The counters above go on past this cap, so they can exceed the number of listed changes.
  if (changes.size() < kMaxChanges) changes.push_back({id, kind, peer});
}

// Counts are summed, while ahead_by and live keep the larger of the two reports.
void ExchangeReport::add(const ExchangeReport &o) {
  added += o.added;
  changed += o.changed;
  deleted += o.deleted;
  keys_added += o.keys_added;
  keys_removed += o.keys_removed;
  unchanged += o.unchanged;
  for (int i = 0; i < SKIP_REASONS; i++) skipped[i] += o.skipped[i];
  if (o.ahead_by > ahead_by) ahead_by = o.ahead_by;
  held_back += o.held_back;
  if (o.live > live) live = o.live;
  for (const ExchangeChange &c : o.changes) {
    if (changes.size() >= kMaxChanges) break;
    // An index means something only within its own report, so it is translated through the name:
    // peer 0 of o, "b", becomes 1 if peers here is "a", "b". An index outside o.peers becomes -1,
    // no peer.
    int p = c.peer >= 0 && static_cast<size_t>(c.peer) < o.peers.size()
                ? peer_index(o.peers[static_cast<size_t>(c.peer)])
                : -1;
    changes.push_back({c.id, c.kind, p});
  }
}

void exchange_begin(bool force) {
  if (g_depth++ > 0) return;
  g_force = force;
  g_peer.clear();
  g_report = ExchangeReport{};
}

// Only the end that matches the outermost begin does the work; an end without a begin is ignored.
// The report is saved before it is moved into g_last, which exchange_last then returns.
void exchange_end(IndexHandle *h) {
  if (g_depth == 0 || --g_depth > 0) return;
  ImportMemo::end();  // what it found applied is looked at afresh by the next exchange
  // An exchange that changed nothing writes nothing (a folder pass may run every minute).
  if (h && !g_report.changes.empty()) (void)exchange_save(h->path, g_report);
  g_last = std::move(g_report);
  g_report = ExchangeReport{};
  g_force = false;
  g_many = false;
  g_peer.clear();
}

// Null outside an exchange. The pointer is to the one static report, which the outermost end
// empties, so it must not be kept beyond that.
ExchangeReport *exchange_current() {
  return g_depth > 0 ? &g_report : nullptr;
}

bool exchange_forced() {
  return g_depth > 0 && g_force;
}

void exchange_set_many() {
  if (g_depth > 0) g_many = true;
}

bool exchange_many() {
  return g_depth > 0 && g_many;
}

// Unlike the flags, this also takes effect outside an exchange, but the outermost begin clears it:
// set the name after that begin. Null clears it too.
void exchange_set_peer(const char *name) {
  try {
    g_peer = name ? name : "";
  } catch (const std::exception &) {
  }
}

const std::string &exchange_peer() {
  return g_peer;
}

const ExchangeReport &exchange_last() {
  return g_last;
}

void exchange_print(const ExchangeReport &r) {
  log_printf(oru_fmt::kXchReport, r.added, r.changed, r.deleted, r.keys_added,
             r.keys_added == 1 ? "" : "s", r.keys_removed, r.unchanged);
  long total = r.skipped_total();
  if (total > 0) {
    std::string why;
    for (int i = 0; i < SKIP_REASONS; i++) {
      if (!r.skipped[i]) continue;
      if (!why.empty()) why += ", ";
      why += std::to_string(r.skipped[i]) + " " + oru_fmt::kXchSkipNames[i];
    }
    log_printf(oru_fmt::kXchSkipped, total, total == 1 ? "" : "s", why.c_str());
  }
  // These records are already part of the total above; this line adds how far ahead the clock was.
  if (r.skipped[SKIP_CLOCK_AHEAD] > 0) {
    long n = r.skipped[SKIP_CLOCK_AHEAD];
    log_printf(oru_fmt::kXchClockAhead, n, n == 1 ? "" : "s", span_text(r.ahead_by).c_str(),
               n == 1 ? "was" : "were");
  }
  if (r.held_back > 0) log_printf(oru_fmt::kXchBraked, r.held_back, r.live);
}

// Writes a temporary file and renames it over the old one, so a failed write leaves the previous
// list in place. The process id keeps two processes off the same temporary file.
int exchange_save(const char *dir, const ExchangeReport &r) {
  char path[oru_fmt::PATH_BUF], tmp[oru_fmt::PATH_BUF + 32];
  if (store_path(dir, oru_fmt::LASTSYNC_FILE, path, sizeof path) != 0) return -1;
  snprintf(tmp, sizeof tmp, "%s.%ld.tmp", path, plat_getpid());
  FILE *f = plat_fopen(tmp, "wb");
  if (!f) return -1;
  char now[oru_fmt::TS_BUF + 4];
  // Without a time the first line is left empty, and exchange_show prints its no-time text for it.
  if (store_now(now, sizeof now) != 0) now[0] = '\0';
  bool ok = fprintf(f, "%s\n", now) >= 0;
  for (const ExchangeChange &c : r.changes) {
    const char *from = c.peer >= 0 && static_cast<size_t>(c.peer) < r.peers.size()
                           ? r.peers[static_cast<size_t>(c.peer)].c_str()
                           : "";
    if (ok) ok = fprintf(f, oru_fmt::kXchLastLine, c.id, oru_fmt::kXchKindNames[c.kind], from) >= 0;
  }
  // Buffered output may fail only here, so the close decides too whether the rename may go ahead.
  if (plat_fclose(f) != 0) ok = false;
  if (!ok || oru_rename(tmp, path) != 0) {
    (void)plat_remove(tmp);
    return -1;
  }
  return 0;
}

// Returns 0 when a list was shown, 1 when the file can't be opened or is empty, -1 when its path
// can't be built.
int exchange_show(const char *dir, FILE *out) {
  char path[oru_fmt::PATH_BUF];
  if (store_path(dir, oru_fmt::LASTSYNC_FILE, path, sizeof path) != 0) return -1;
  FILE *f = plat_fopen(path, "rb");
  if (!f) return 1;
  char line[4096];
  bool first = true;
  long n = 0;
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\r\n")] = '\0';
    if (first) {
      fprintf(out, oru_fmt::kXchShowHead, line[0] ? line : oru_fmt::kXchShowNoTime);
      first = false;
      continue;
    }
    char *b1 = strchr(line, '|');
    char *b2 = b1 ? strchr(b1 + 1, '|') : nullptr;
    if (!b2) continue;
    *b1 = *b2 = '\0';
    // Peer names come from other devices: only printable bytes reach the terminal.
    std::string from;
    for (const char *p = b2 + 1; *p && from.size() < 64; p++)
      from += (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) ? '?' : *p;
    fprintf(out, oru_fmt::kXchShowLine, line, b1 + 1, from.empty() ? "" : oru_fmt::kXchShowFrom,
            from.c_str());
    n++;
  }
  plat_fclose(f);
  if (first) return 1;
  if (n == 0) fputs(oru_fmt::kXchShowNothing, out);
  return 0;
}

// Seconds since 1970-01-01T00:00:00Z, or -1 for null or text of another shape.
long long exchange_ts_seconds(const char *ts) {
  int y, mo, d, hh, mm, ss;
  if (!ts || strlen(ts) != 20 ||
      sscanf(ts, "%4d-%2d-%2dT%2d:%2d:%2dZ", &y, &mo, &d, &hh, &mm, &ss) != 6)
    return -1;
  // Days from the civil date (proleptic Gregorian).
  y -= mo <= 2;
  // January and February count with the year before, so a leap day ends its year. Subtracting 399
  // makes the division round down for negative years.
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yoe = y - era * 400;
  long long doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and
  // doe 135080; 584388 + 135080 - 719468 is day 0.
  long long days = era * 146097 + doe - 719468;
  return days * 86400 + hh * 3600 + mm * 60 + ss;
}
