// The export/import stream: the text form in which an index travels to
// another copy of itself. The writer sends document files, the edit log, the
// live records with their times and further values, and the history of
// deletes, key removals and key attachments; the reader applies such a
// stream to an open index in one pass, as puts and peer changes, so that two
// copies that exchange streams converge. Line layouts live in format.h.
#pragma once

#include <cstddef>
#include <cstdio>

#include "engine/doc.h"
#include "store/store.h"

// ---- export -----------------------------------------------------------------

// Writes the whole stream of h to out and returns 0, or -1 when the store could not be read
// (what was written stands). cap limits the total bytes of document files sent (0: no limit);
// a document past the cap stays here with a message. History files that cannot be read
// contribute nothing and a document that cannot be opened is left out. Output errors are not
// checked here: the caller checks out afterwards.
[[nodiscard]] int feed_export_capped(IndexHandle *h, FILE *out, unsigned long cap);

// feed_export_capped without a cap.
[[nodiscard]] int feed_export(IndexHandle *h, FILE *out);

// ---- import -----------------------------------------------------------------

// One pending record of the import's record batch.
struct ImportBatchEntry {
  char hash[17];  // content hash of the value written to the batch file
  long id;        // 0 no local record, -1 repeat / search by value, >0 local record
};

// Applies the stream in to h, adding document placements to map (caller
// owned, may be null for no map) and bad lines to *skipped (may be null).
// Returns the number of records imported, or -1 when the stream is a
// folder-sync bundle (refused before anything is imported). Never stops
// early for a bad line: each is reported and counted.
[[nodiscard]] long import_run(IndexHandle *h, FILE *in, oru_blobmap *map, long *skipped);
// As import_run; *out (may be null) gets what the run did. Runs as an exchange of its own
// (exchange.h) unless the caller runs one, to which its report is added.
struct ExchangeReport;
[[nodiscard]] long import_run_report(IndexHandle *h, FILE *in, oru_blobmap *map, long *skipped,
                                     ExchangeReport *out);

// Imports standard input with an empty map and prints the report line.
// Returns the imported count, or -1 for a folder-sync bundle.
long feed_import(IndexHandle *h);

// As feed_import for the stream in.
long feed_import_from(IndexHandle *h, FILE *in);

// As feed_import_from with the caller's map; -1 (a folder-sync bundle) is
// returned unchanged, otherwise the imported count.
long feed_import_from_map(IndexHandle *h, FILE *in, oru_blobmap *map);

// Imports with an empty map and prints nothing; bad lines are added to
// *skipped (may be null). Returns the imported count, 0 for a folder-sync
// bundle.
long feed_import_stream(IndexHandle *h, FILE *in, long *skipped);

// Prints "imported N" or "imported N, skipped M" to the log.
void feed_import_report(long imported, long skipped);

// ---- line splitters (also used by the interactive input) ---------------------

// Splits a key-value line "KEYS -v VALUE" / "KEYS --value VALUE" in place.
// The marker must start the line or follow a space or tab; keys are the text
// before it with surrounding blanks cut (may be empty), the value is all
// after it. 1 with *keys and *value set, 0 when the line holds no marker.
int parse_kv_line(char *line, char **keys, char **value);

// Splits a legacy "KEYS|VALUE" or "ID|KEYS|VALUE" line in place. With two
// "|" and an all-digit first field the digits join the keys (*id_kept set
// to 1); otherwise keys end at the first "|" and the value is the rest.
void feed_old_line(char *line, char **keys, char **value, int *id_kept);

// ---- internals shared with tests -------------------------------------------

// Rewrites a document reference through map. Returns value itself when
// nothing is mapped (or map is null), else vbuf holding the mapped form
// ("oruc:@" kept in front of an encrypted reference); a mapped form that
// does not fit vsize leaves value unchanged.
const char *feed_remap_value(const oru_blobmap *map, const char *value, char *vbuf, size_t vsize);

// Whether a batch puts its new records together (the usual way). Tests turn it off to compare
// with one put per record, which must give the same bytes.
extern bool feed_import_grouping;

// Applies count pending records: one store scan under one hold of the write
// lock matches them by content hash, each match is confirmed by one read at
// its offset, then each is put. tmp holds the batch lines, linebuf (size
// bytes) is scratch. Records that cannot be read back are added to *lost.
// Returns the number stored; tmp is rewound for reuse.
long abatch_flush(IndexHandle *h, FILE *tmp, ImportBatchEntry *entries, int count, char *linebuf,
                  size_t size, long *lost);
// The posting lists an import run has read, kept for the run so that a line already here is
// recognised without opening its lists again.
struct ImportListCache;
// As abatch_flush; *unchanged (may be null) gets one more for each record that was here as it
// is (its put changed nothing). With lists (may be null), a line that would change nothing is
// recognised from the store line, the tombstones and the lists without its put.
long abatch_flush_counted(IndexHandle *h, FILE *tmp, ImportBatchEntry *entries, int count,
                          char *linebuf, size_t size, long *lost, long *unchanged,
                          ImportListCache *lists = nullptr);

// ---- command-line input ------------------------------------------------------
// Front doors of the command line: they read standard input (and answers from
// the terminal: the file named by ORU_TTY, else "/dev/tty" when the process
// has a terminal), store through oru_put, print prompts and notices to
// standard error and new ids to standard output, and end the process through
// die on any failure. Records stored before a failure stay stored.

// Stores every non-empty line of standard input (trailing CR/LF cut) under
// keys. A line longer than 65535 bytes arrives in pieces, each stored alone.
void feed_stdin(IndexHandle *h, const char *keys);

// For every value line of standard input asks on the terminal for its keys,
// which are added to base_keys (may be null or empty); a value that ends up
// without keys is skipped with a notice. End of the terminal input ends the
// run.
void feed_interactive(IndexHandle *h, const char *base_keys);

// Stores the whole of standard input as a new plain document under keys and
// prints "ID|blobs/NAME".
void feed_doc(IndexHandle *h, const char *keys);

// Offers each record of an export stream on standard input for a y/N answer
// on the terminal and stores the accepted ones; prints "imported N of M".
void feed_import_interactive(IndexHandle *h);

// Encrypts one value (from standard input when value_on_stdin, at most 1023
// bytes plus one final LF; else asked on the terminal) under a new passphrase
// asked on the terminal, stores the secret text form under keys and prints the
// id. The value and the passphrase are wiped on every path.
void feed_encrypt(IndexHandle *h, const char *keys, int value_on_stdin);

// Encrypts standard input (1 to 4194304 bytes) into a new document file under
// a new passphrase and stores its reference under keys; prints the id. No
// file is left behind when encryption or the store fails.
void feed_encrypt_doc(IndexHandle *h, const char *keys);
