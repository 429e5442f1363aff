// What an exchange did: the counts every import adds up (new records, changed values,
// deletes, keys, unchanged lines, skipped lines by reason, changes dated ahead of this
// device's clock, deletes held back by the brake), the record-by-record list that
// `oru --last-sync` shows, and the scope that an exchange of several imports (a folder
// pass, a two-way LAN round) runs in.
#pragma once

#include <string>
#include <vector>

#include "store/store.h"

// Why a line was not applied.
enum ExchangeSkip {
  SKIP_BAD_LINE,      // not a line of the stream (no marker, a bad hash or time)
  SKIP_LONG_LINE,     // longer than a stream line can be
  SKIP_NUL,           // holds a NUL byte
  SKIP_NO_LF,         // the last line, without its line feed (a cut-short stream)
  SKIP_KEY_TOO_LONG,  // a key over the limit
  SKIP_NEWER_TYPE,    // a record type of a later version
  SKIP_NOT_WRITTEN,   // a write failed (full disk, a failed put)
  SKIP_DOC_MISSING,   // names a document that could not be stored
  SKIP_CLOCK_AHEAD,   // dated more than a day past this device's clock
  SKIP_REASONS
};

// One record that an exchange changed.
struct ExchangeChange {
  long id;
  OruChangeKind kind;
  int peer;  // index into ExchangeReport::peers
};

struct ExchangeReport {
  long added = 0;         // new records (and deleted ones that came back)
  long changed = 0;       // values replaced or added
  long deleted = 0;       // records deleted
  long keys_added = 0;    // keys filed on records
  long keys_removed = 0;  // keys taken off records
  long unchanged = 0;     // record lines that changed nothing (already here, or an older value)
  long skipped[SKIP_REASONS] = {};
  long long ahead_by = 0;  // the most a skipped change was dated past this clock, seconds
  long held_back = 0;      // deletes the brake held back
  long live = 0;           // live records when the brake held them back
  std::vector<ExchangeChange> changes;  // at most kMaxChanges
  std::vector<std::string> peers;

  static constexpr size_t kMaxChanges = 100000;

  long skipped_total() const;
  // Something was skipped, not written, or held back: the exchange did not finish its work.
  bool incomplete() const { return skipped_total() > 0 || held_back > 0; }
  void add(const ExchangeReport &o);
  void note(long id, OruChangeKind kind, int peer);
  int peer_index(const std::string &name);
};

// Begins an exchange (scopes nest; only the outermost one counts). force: deletes go ahead
// even past the brake.
void exchange_begin(bool force);
// Ends the scope; the outermost end records what the exchange changed in the index's
// "lastsync" when it changed anything (h may be null: nothing recorded) and keeps the report
// for exchange_last.
void exchange_end(IndexHandle *h);
// The report of the running exchange, or null outside one.
ExchangeReport *exchange_current();
bool exchange_forced();
// Says that the running exchange applies more than one bundle (a folder pass over several
// devices' bundles): their imports then remember the lines they find applied, for the next
// bundles (import_memo.h), which costs a little on an exchange of one.
void exchange_set_many();
bool exchange_many();
// Names the device whose changes are being applied (a bundle's device id, a peer's address).
void exchange_set_peer(const char *name);
const std::string &exchange_peer();
// The report of the last exchange that ended.
const ExchangeReport &exchange_last();

// Prints the report of one import to standard error.
void exchange_print(const ExchangeReport &r);

// Writes dir's "lastsync" from r: when, then one line per changed record. 0 / -1.
[[nodiscard]] int exchange_save(const char *dir, const ExchangeReport &r);
// Prints "lastsync" of dir for people to out. 0, 1 when no exchange was recorded, -1.
[[nodiscard]] int exchange_show(const char *dir, FILE *out);

// Seconds since 1970 of a Timestamp, or -1 when it is not one.
[[nodiscard]] long long exchange_ts_seconds(const char *ts);
