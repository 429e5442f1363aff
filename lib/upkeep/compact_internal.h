// Inside the compaction only (compact_run.cpp): the state shared by compact_locked and its
// store-walk callback, and the steps that write the new index.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "store/store.h"
#include "upkeep/compact.h"

class TombSet;
class KfileSet;

// State shared by compact_locked and its store-walk callback.
struct CompactCtx {
  IndexHandle *h;
  FILE *store_out;           // "store.new"
  FILE *off_out;             // the new "off"
  FILE *multi_out;           // the new "multi"
  long highest;              // highest id whose first line has been written, 0 at start
  long lines_seen = 0;       // store lines walked, for the progress hook
  long off_count;            // off entries written so far (ids 1 .. off_count)
  long firsts = 0;           // records (first lines) written
  bool off_stopped = false;  // the table ended before a gap of ids it would have to pad
  int key_filter;            // "ktomb" was not empty at the start: drop removed keys from lines
  int failed;                // set by compact_line on any failure
  long long line_off = -1;   // where the line in hand is in the old store, -1 not known
  const TombSet *dead;       // record tombstones as loaded at the start
  const KfileSet *ktombs;    // key tombstones as loaded at the start
  FILE *discards;            // values of dropped lines that may name documents, one per line
  // Documents made for values that no longer fit their line (removed if the run fails).
  std::vector<std::string> *made_docs = nullptr;
  char *keybuf;  // two scratch buffers of oru_fmt::LINE_BUF bytes
  char *tokbuf;
  // What goes to store_out, off_out and multi_out, gathered and written in large pieces
  // (compact_locked writes what is left before it forces the files).
  struct CompactOuts *out;
  // The value index of the new store, shown each line written (nullptr: none is built).
  class VidxBuild *values;
  // Posting lines gathered per key and appended in large pieces (compact_flush_postings);
  // nullptr files each id at once.
  struct CompactPostings *postings;
};

// Appends the gathered posting lines to their lists, one append per list, and empties the
// buffer. 0, or -1 when a list could not be written.
int compact_flush_postings(CompactCtx *c);

// Store-walk callback (store_record_fn) of compaction; user is a CompactCtx. Drops the lines of
// deleted records, drops removed keys, writes the line to the new store and files a record's
// first line under its keys. 0 to go on, -1 with failed set to stop.
int compact_line(long id, const char *ts, const char *keys, const char *value, void *user);
// compact_line for a walk that gives each line's offset (store_record_off_fn): the new value
// index then takes the value hash of a line that keeps its value from the old one.
int compact_line_at(long id, long long off, const char *ts, const char *keys, const char *value,
                    void *user);
