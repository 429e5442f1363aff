// A record's history, gathered from its store line and the history files.
#include "engine/record_history.h"

#include <algorithm>

#include "base/format.h"
#include "history/edits.h"
#include "history/kfile.h"
#include "history/slots.h"
#include "history/tomb.h"
#include "store/store.h"

bool record_history(IndexHandle *h, long id, std::vector<RecordEvent> *out) {
  struct Scan {
    long id;
    std::vector<RecordEvent> ev;
    std::string first_ts, value;
    bool found = false;
  } sc{id, {}, {}, {}, false};
  long long off = 0;
  if (off_get(h->path, id, &off) == 1)
    (void)store_record_at(
        h->path, id, off,
        [](long rid, const char *ts, const char *, const char *value, void *u) {
          auto *sc = static_cast<Scan *>(u);
          if (rid != sc->id || sc->found) return 1;
          sc->first_ts = ts ? ts : "";
          sc->value = value ? value : "";
          sc->found = true;
          return 1;
        },
        &sc);
  if (!sc.found) {
    struct Got {
      Scan *sc;
    } got{&sc};
    (void)oru_record(
        h, id,
        [](long, const char *value, void *u) {
          auto *sc = static_cast<Got *>(u)->sc;
          sc->value = value;
          sc->found = true;
          return 1;
        },
        &got);
  }
  if (!sc.found) return false;
  // The value's changes: the edit log names the old value by its hash, so the chain is followed
  // back from the value the record holds now.
  struct Edit {
    std::string ts, old_hash, value;
  };
  std::vector<Edit> edits;
  (void)edits_each(
      h->path,
      [](const char *ts, const char *old_hash, const char *value, void *u) {
        static_cast<std::vector<Edit> *>(u)->push_back({ts, old_hash, value});
        return 0;
      },
      &edits);
  std::string cur = sc.value;
  std::vector<RecordEvent> changes;
  for (size_t guard = 0; guard <= edits.size(); guard++) {
    const Edit *best = nullptr;
    for (const Edit &e : edits)
      if (e.value == cur && (!best || e.ts > best->ts)) best = &e;
    if (!best) break;
    changes.push_back({best->ts, "value", best->value});
    std::string prev;
    for (const Edit &e : edits) {
      char hsh[oru_fmt::HASH_BUF];
      content_hash(e.value.c_str(), hsh);
      if (best->old_hash == hsh && e.ts < best->ts) prev = e.value;
    }
    if (prev.empty()) break;
    cur = prev;
  }
  sc.ev.push_back({sc.first_ts, "stored", changes.empty() ? sc.value : ""});
  sc.ev.insert(sc.ev.end(), changes.rbegin(), changes.rend());
  auto keys = [](long rid, const char *ts, const char *, const char *key, void *u) {
    auto *p = static_cast<std::pair<Scan *, const char *> *>(u);
    if (rid == p->first->id) p->first->ev.push_back({ts, p->second, key});
    return 0;
  };
  std::pair<Scan *, const char *> added{&sc, "+key"}, removed{&sc, "-key"};
  (void)katt_each(h->path, keys, &added);
  (void)ktomb_each(h->path, keys, &removed);
  char ts[oru_fmt::TS_BUF * 2];
  if (tomb_lookup(h->path, id, ts, sizeof ts) == 1) sc.ev.push_back({ts, "deleted", ""});
  // The slot also takes the time of a value change (from then on the record wins against an
  // older delete); only a time that no value change explains is a return.
  if (sts_get(h->path, id, ts, sizeof ts) == 1 &&
      std::none_of(sc.ev.begin(), sc.ev.end(),
                   [&](const RecordEvent &e) { return e.what == "value" && e.ts == ts; }))
    sc.ev.push_back({ts, "back", ""});
  std::stable_sort(sc.ev.begin(), sc.ev.end(),
                   [](const RecordEvent &x, const RecordEvent &y) { return x.ts < y.ts; });
  *out = std::move(sc.ev);
  return true;
}
