/* ORU embedding interface: the plain C surface through which a front end or
 * another program drives an index. Usable from C (C11) and C++.
 *
 * Ownership, for every function below:
 *  - The handle returned by oru_embed_open belongs to the caller until it is
 *    passed to oru_embed_close. It is opaque; callers only pass it back.
 *    Handles share no state: several handles on several indexes may be used
 *    side by side in one process (from one thread at a time).
 *  - Texts passed in are NUL-terminated and stay owned by the caller; the
 *    library never keeps a pointer to them after the call returns.
 *  - Every returned `char *` is a new heap text owned by the caller, released
 *    with oru_embed_free. It is whole or null: an empty result is a text of
 *    one NUL byte, never null; null means a missing argument or no memory.
 *  - Result lines end with a single "\n"; numbers are decimal. Nothing in a
 *    value or key is escaped: split a recall line at its first "|", a
 *    timeline line at its first three.
 *
 * Result codes: 0 (or a record id, or a count) on success, negative on
 * failure; -1 is the general failure and also a missing argument. Each family
 * of functions adds its own codes, named below (ORU_EMBED_*); the numbers are
 * part of the interface and never change. */
#ifndef ORU_EMBED_H
#define ORU_EMBED_H

#include <stddef.h>

/* Marks the functions the shared library exports; everything else in it is
 * hidden, so its internal names never collide with an embedder's. */
#if defined(_WIN32)
#define ORU_EXPORT
#elif defined(__GNUC__)
#define ORU_EXPORT __attribute__((visibility("default")))
#else
#define ORU_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- result codes ------------------------------------------------------- */

/* Every function. */
enum {
  ORU_EMBED_OK = 0,   /* done */
  ORU_EMBED_FAIL = -1 /* general failure, or a missing argument */
};

/* Record writes (store, delete, update, set value). */
enum {
  ORU_EMBED_VALUE_TAKEN = -2,   /* the value belongs to another record */
  ORU_EMBED_VALUE_DELETED = -3, /* the value belongs to a deleted record */
  ORU_EMBED_NOT_FILED = -4      /* the record was stored but not fully filed */
};

/* Network sync (serve, pull and their sync forms). */
enum {
  ORU_EMBED_NET_HALF = 1,        /* two-way: only one direction went through */
  ORU_EMBED_NET_KEPT_LOCAL = 2,  /* serve: done, and a local record outlived a
                                    delete that arrived */
  ORU_EMBED_NET_FAIL = -2,       /* any other failure (no peer in time, a serve
                                    cancelled, wrong token, network or index
                                    error) */
  ORU_EMBED_NET_PORT_IN_USE = -3 /* serve: binding the port failed */
};

/* Bundle files (import). */
enum {
  ORU_EMBED_BUNDLE_UNREADABLE = -2 /* not a bundle this version can read */
};

/* Folder sync, one pass. */
enum {
  ORU_EMBED_FOLDER_MISSING = -2,     /* the folder does not exist */
  ORU_EMBED_FOLDER_NOT_DIR = -3,     /* the path is not a directory */
  ORU_EMBED_FOLDER_UNLISTED = -4,    /* examining or listing the folder failed */
  ORU_EMBED_FOLDER_EMPTIED = -5,     /* a folder synced with before holds no
                                        bundle now; nothing done (no force) */
  ORU_EMBED_FOLDER_WRITE = -6,       /* writing this device's bundle failed */
  ORU_EMBED_FOLDER_ALL_NEWER = -7,   /* bundles found, none imported, one at
                                        least from a newer version; this
                                        device's bundle was still written */
  ORU_EMBED_FOLDER_ALL_DAMAGED = -8, /* bundles found, none imported, all
                                       unreadable; ours was still written */
  ORU_EMBED_FOLDER_NEEDS_KEY = -9    /* the folder is sealed and this index has
                                        not joined its seal; nothing written */
};

/* Sealing a shared folder (oru_embed_sync_folder_seal), beside
 * ORU_EMBED_FOLDER_MISSING and ORU_EMBED_FOLDER_NOT_DIR. */
enum {
  ORU_EMBED_SEAL_WRONG_PASSPHRASE = -10, /* the passphrase does not open it */
  ORU_EMBED_SEAL_NOT_JOINED = -11,       /* a new passphrase: this device has
                                            not joined the seal */
  ORU_EMBED_SEAL_DAMAGED = -12           /* the seal file is damaged */
};

/* Whether a shared folder is sealed (oru_embed_folder_sealed), beside
 * ORU_EMBED_FAIL. */
enum {
  ORU_EMBED_FOLDER_PLAIN = 0,     /* not sealed */
  ORU_EMBED_FOLDER_JOINED = 1,    /* sealed, and this index holds its key */
  ORU_EMBED_FOLDER_NOT_JOINED = 2 /* sealed, and this index has not joined */
};

/* What oru_embed_sync_folder_seal does (its `mode`). */
enum {
  ORU_EMBED_SEAL_JOIN = 1,   /* seal the folder, or join its seal */
  ORU_EMBED_SEAL_RESEAL = 2, /* give the folder a new passphrase */
  ORU_EMBED_SEAL_LEAVE = 3   /* write plain bundles there again */
};

/* Saving a document (oru_embed_doc_save). */
enum {
  ORU_EMBED_DOC_WRONG_PASSPHRASE = -2 /* wrong passphrase or altered file */
};

/* Compaction: ORU_EMBED_OK or ORU_EMBED_FAIL (the index is then as before,
 * or restored at the next open). */

/* The library's version, "MAJOR.MINOR.PATCH": a static text, not freed. */
ORU_EXPORT const char *oru_embed_version(void);

/* The open index. Opaque to embedders. */
typedef struct IndexHandle IndexHandle;

/* ---- opening and closing ------------------------------------------------ */

/* Opens the index in `dir` (the directory is created when its parent
 * exists), repairs an interrupted
 * compaction and arranges that deleting or re-valuing a record also removes
 * its document file. Returns a new handle owned by the caller, or null (null
 * `dir`, or the index could not be opened). */
ORU_EXPORT IndexHandle *oru_embed_open(const char *dir);

/* Closes the index and frees the handle. Null is ignored. */
ORU_EXPORT void oru_embed_close(IndexHandle *h);

/* ---- record writes ------------------------------------------------------ */

/* Stores `value` under `keys` (keys separated by spaces or tabs). A value of
 * one line is kept in the record; a value with interior line breaks or one
 * too long for a record line becomes a document. Returns the record id, or a
 * negative code; -1 when an argument is null. */
ORU_EXPORT long oru_embed_store(IndexHandle *h, const char *keys, const char *value);

/* Encrypts `value` under `passphrase` (its full length; empty is accepted)
 * and stores the secret text under `keys` (null counts as no keys). The
 * plaintext may hold at most 6065 bytes. Returns the record id or a negative
 * code; -1 when h, value or passphrase is null, the value is too long or the
 * encryption fails. Working buffers are wiped on every path; the caller still
 * owns, and should wipe, `value` and `passphrase`. */
ORU_EXPORT long oru_embed_store_encrypted(IndexHandle *h, const char *keys, const char *value,
                                          const char *passphrase);

/* Decrypts a secret text `value` with `passphrase`. Returns a new text
 * holding the plaintext (the caller wipes it, then frees it with
 * oru_embed_free), or null: a null argument, a value that is not a secret
 * text (an encrypted document reference included), a wrong passphrase or an
 * altered value. A plaintext holding a NUL byte is given up to that byte.
 * Working buffers are wiped on every path. */
ORU_EXPORT char *oru_embed_reveal(const char *value, const char *passphrase);

/* Deletes record `id` (its document file goes with it). Returns 0 or a
 * negative code; -1 for a null handle. */
ORU_EXPORT int oru_embed_del(IndexHandle *h, long id);

/* Files record `id` under every plain key of `keys` and removes it from
 * every key written with a leading "-"; keys not named stay. Returns 0 or a
 * negative code; -1 for a null handle or keys. */
ORU_EXPORT int oru_embed_update(IndexHandle *h, long id, const char *keys);

/* Replaces the value of record `id`, which must currently be `current`, by
 * `new_value` (kept as given: one line). Returns 0 or a negative code; -1
 * when h or a text is null. */
ORU_EXPORT int oru_embed_set_value(IndexHandle *h, long id, const char *current,
                                   const char *new_value);

/* Like oru_embed_set_value, but `new_text` may span lines or be long, in
 * which case it becomes a document. On success `out` (of `out_size` bytes,
 * caller-owned; a negative size counts as 0) receives the value now stored:
 * the trimmed text or the document reference. Returns 0 or a negative code;
 * -1 when h or a text is null. */
ORU_EXPORT int oru_embed_set_value_text(IndexHandle *h, long id, const char *current,
                                        const char *new_text, char *out, int out_size);

/* ---- queries (each returns a new text; free with oru_embed_free) -------- */

/* Records filed under all (`any` zero) or any (`any` non-zero) of `keys`
 * (separated by spaces; at most the first 64 are used), with ids above
 * `after`, at most `limit` of them (0 or less: all). One line per record:
 * id "|" value. Null for a null handle or keys, keys longer than 65535
 * bytes, or no memory. */
ORU_EXPORT char *oru_embed_recall_page(IndexHandle *h, const char *keys, int any, long after,
                                       int limit);

/* oru_embed_recall_page with after 0 and no limit. */
ORU_EXPORT char *oru_embed_recall(IndexHandle *h, const char *keys, int any);

/* The newest records, newest first: ids below `before` (0 or less: from
 * the newest), at most `count` (500 when 0 or less, never more than 10000),
 * whose date ("YYYY-MM-DD", the start of its time) lies within `from` and
 * `to`, both inclusive (null or empty: unbounded). One line per record:
 * id "|" time "|" keys "|" value; removed keys are not shown. Null for a
 * null handle. */
ORU_EXPORT char *oru_embed_timeline(IndexHandle *h, long before, int count, const char *from,
                                    const char *to);

/* Tags with their record counts, highest count first, then by name,
 * starting after the tag (`after_count`, `after_tag`; an empty or null tag
 * starts at the beginning), at most `limit` (0 or less: all). One line per
 * tag: count "|" tag. Null for a null handle. */
ORU_EXPORT char *oru_embed_tags_page(IndexHandle *h, long after_count, const char *after_tag,
                                     int limit);

/* The whole tag listing. */
ORU_EXPORT char *oru_embed_tags(IndexHandle *h);

/* The keys of record `id`, separated by single spaces, highest-count tag
 * first, no line feed; empty for a record without keys or an unknown id.
 * Null for a null handle or no memory. */
ORU_EXPORT char *oru_embed_keys(IndexHandle *h, long id);

/* Releases a text returned by any function of this interface, zeroing it
 * first (a text may hold a revealed plaintext). Null is fine. */
ORU_EXPORT void oru_embed_free(char *text);

/* ---- index location ----------------------------------------------------- */

/* Remembers `dir` as the default index (null or empty forgets it).
 * Returns 0 or -1. */
ORU_EXPORT int oru_embed_default_set(const char *dir);

/* Finds the index to open (a ".oru" folder above the working directory,
 * then the configured current or default index, then the home index) and
 * writes its directory into `out` (caller-owned, `size` bytes; a negative
 * size counts as 0). Returns 0, or -1 when nothing fits or is found. */
ORU_EXPORT int oru_embed_locate(char *out, int size);

/* ---- documents ---------------------------------------------------------- */

/* The text of the document that `ref` names, when it is at most 1048576
 * bytes of valid UTF-8 without NUL bytes; else null. */
ORU_EXPORT char *oru_embed_doc_read(IndexHandle *h, const char *ref);

/* A new 65536-byte text to show for `value`: the start of its document
 * (with an ellipsis when cut), or the value itself. Null for a missing
 * argument or no memory. */
ORU_EXPORT char *oru_embed_display(IndexHandle *h, const char *value);

/* ---- network sync ------------------------------------------------------- */

/* Fetch the records of the peer at `url` that shows the one-time `token`;
 * the sync form also sends this index's records back. Returns 0 (done),
 * ORU_EMBED_NET_HALF (two-way: the peer's records arrived but sending ours
 * back failed), ORU_EMBED_FAIL (missing argument or malformed URL) or
 * ORU_EMBED_NET_FAIL (any other failure). */
ORU_EXPORT int oru_embed_pull(IndexHandle *h, const char *url, const char *token);
ORU_EXPORT int oru_embed_sync_pull(IndexHandle *h, const char *url, const char *token);

/* Serve this index to one peer on `port` guarded by `token` for up to 300
 * seconds; the sync form also merges what the peer sends. Returns 0 (done),
 * ORU_EMBED_NET_HALF (two-way: ours went out but the peer's did not arrive
 * or import), ORU_EMBED_NET_KEPT_LOCAL (done, and a local record outlived a
 * delete that arrived), ORU_EMBED_FAIL (missing handle or token),
 * ORU_EMBED_NET_FAIL (cancelled, no peer in time, or any other failure) or
 * ORU_EMBED_NET_PORT_IN_USE. */
ORU_EXPORT int oru_embed_serve(IndexHandle *h, int port, const char *token);
ORU_EXPORT int oru_embed_sync_serve(IndexHandle *h, int port, const char *token);

/* Makes a serve running (or just starting) on another thread of this process
 * stop waiting for its peer within a fraction of a second (one already
 * exchanging finishes first); that serve then returns ORU_EMBED_NET_FAIL
 * (-2), as one that met no peer in time. The serve clears the request as it
 * returns: call this only while a serve runs. */
ORU_EXPORT void oru_embed_serve_cancel(void);

/* A new one-time token for a serve: 32 lower-case hex digits from the
 * system's random source, written with its NUL into `out` (at least 33
 * bytes). Returns 0, or -1 (a short buffer, no randomness). */
ORU_EXPORT int oru_embed_new_token(char *out, int size);

/* This device's IPv4 address on the local network, the one a peer would
 * reach it on, as text into `out` (`size` bytes). Returns 0, or -1 when
 * none is found. */
ORU_EXPORT int oru_embed_lan_address(char *out, int size);

/* ---- bundles as files --------------------------------------------------- */

/* Writes a plain bundle of the whole index to a new file at `path`.
 * Returns 0, or -1 (a partly written file is left in place). */
ORU_EXPORT int oru_embed_export_bundle(IndexHandle *h, const char *path);

/* Applies the plain bundle in the file at `path` (at most 64 MiB). Returns
 * 0, -2 (not a bundle this version can read) or -1 (any other failure). */
ORU_EXPORT int oru_embed_import_bundle(IndexHandle *h, const char *path);

/* ---- folder sync -------------------------------------------------------- */

/* Exchanges bundles with the other devices through the shared `folder`.
 * Returns the folder sync's result; -1 for a missing argument. */
ORU_EXPORT int oru_embed_sync_folder(IndexHandle *h, const char *folder);
ORU_EXPORT int oru_embed_sync_folder_force(IndexHandle *h, const char *folder, int force);

/* ---- what an exchange did ----------------------------------------------- */

/* The report of one exchange (an import of a bundle, a LAN pull or serve, a
 * folder pass), as the command line prints it on standard error. */
typedef struct OruExchangeReport {
  long added;         /* new records (and deleted ones that came back) */
  long changed;       /* values replaced or added to records */
  long deleted;       /* records deleted */
  long keys_added;    /* keys filed on records */
  long keys_removed;  /* keys taken off records */
  long unchanged;     /* record lines that changed nothing */
  long skipped;       /* lines not applied, every reason counted */
  long clock_ahead;   /* of those: changes dated more than a day past this
                         device's clock (the sender keeps them) */
  long long ahead_by; /* how far the most advanced of them was ahead, seconds */
  long held_back;     /* deletes the mass-delete brake held back (0: none) */
  long live;          /* live records here when the brake held them back */
} OruExchangeReport;

/* Flags of the _ex calls. An exchange that would delete more than half of
 * the live records (and more than 20) deletes none of them, applies the
 * rest and reports held_back, unless ORU_EMBED_ALLOW_MASS_DELETE is given
 * (ask the user first). ORU_EMBED_FOLDER_FORCE goes on with a folder that
 * was synced before but holds no bundle now. */
#define ORU_EMBED_ALLOW_MASS_DELETE 1
#define ORU_EMBED_FOLDER_FORCE 2

/* The calls above with flags; `report` (may be null) receives what the
 * exchange did. Results as for the calls without _ex. */
ORU_EXPORT int oru_embed_sync_folder_ex(IndexHandle *h, const char *folder, int flags,
                                        OruExchangeReport *report);
ORU_EXPORT int oru_embed_sync_pull_ex(IndexHandle *h, const char *url, const char *token, int flags,
                                      OruExchangeReport *report);
ORU_EXPORT int oru_embed_sync_serve_ex(IndexHandle *h, int port, const char *token, int flags,
                                       OruExchangeReport *report);
ORU_EXPORT int oru_embed_import_bundle_ex(IndexHandle *h, const char *path, int flags,
                                          OruExchangeReport *report);

/* What the last exchange that ran in this process did (all zero before
 * the first). */
ORU_EXPORT void oru_embed_last_exchange(OruExchangeReport *report);

/* What the last exchange that changed records here changed, one line per
 * record: id "|" what changed "|" the device it came from; the first line
 * is the time of that exchange. Empty when none was recorded. Null for a
 * null handle or no memory. */
ORU_EXPORT char *oru_embed_last_sync(IndexHandle *h);

/* Whether the shared `folder` is sealed (what devices leave there is
 * encrypted under the folder's passphrase) and this index holds its key:
 * ORU_EMBED_FOLDER_PLAIN (0), ORU_EMBED_FOLDER_JOINED (1),
 * ORU_EMBED_FOLDER_NOT_JOINED (2: a pass then writes nothing there and
 * returns ORU_EMBED_FOLDER_NEEDS_KEY), -1 failure or a damaged seal. */
ORU_EXPORT int oru_embed_folder_sealed(IndexHandle *h, const char *folder);

/* Changes this device's part in the folder's seal. mode ORU_EMBED_SEAL_JOIN
 * (1): seal the folder with `passphrase` (when it has no seal yet) or join
 * its seal; ORU_EMBED_SEAL_RESEAL (2): give the folder a new passphrase
 * (every other device joins again); ORU_EMBED_SEAL_LEAVE (3): write plain
 * bundles there again (passphrase unused). The index keeps the derived key,
 * never the passphrase, so later passes need no passphrase. Returns 0;
 * -10 wrong passphrase; -11 (mode 2) this device has not joined; -12 the
 * seal is damaged; -2 no such folder; -3 not a folder; -1 other failures. */
ORU_EXPORT int oru_embed_sync_folder_seal(IndexHandle *h, const char *folder, int mode,
                                          const char *passphrase);

/* ---- counting, search and upkeep ---------------------------------------- */

/* The number of live records, or -1. */
ORU_EXPORT long oru_embed_count(IndexHandle *h);

/* Records whose value contains `text`, one line per record: id "|" value.
 * Null on a missing argument or any failure. */
ORU_EXPORT char *oru_embed_find(IndexHandle *h, const char *text);

/* Compacts the index (`purge` non-zero also drops stale history). Returns
 * the compaction's result; -1 for a missing handle. */
ORU_EXPORT int oru_embed_compact(IndexHandle *h, int purge);

/* ---- for a desktop front end -------------------------------------------- */

/* Everything the engine says to the user (refusals, warnings: complete lines
 * that begin "oru: ") goes to `fn` instead of standard error; null restores
 * standard error. Process-wide; `text` is valid only during the call. */
typedef void (*oru_embed_message_fn)(const char *text, size_t len, void *user);
ORU_EXPORT void oru_embed_set_message_sink(oru_embed_message_fn fn, void *user);

/* The size in bytes of the document file that `value` names (a document
 * reference or an encrypted document reference), or -1. */
ORU_EXPORT long long oru_embed_doc_size(IndexHandle *h, const char *value);

/* Writes the document that `value` names to a file at `path` (replaced when
 * it exists): a document as it is, an encrypted document decrypted with
 * `passphrase` (required for it, ignored otherwise). Returns 0, -2 (wrong
 * passphrase or altered file) or -1 (anything else). */
ORU_EXPORT int oru_embed_doc_save(IndexHandle *h, const char *value, const char *passphrase,
                                  const char *path);

/* The folder for copies of documents handed to other programs, as text into
 * `out` (`size` bytes): a folder of this user's own among the temporary
 * files, kept from one run to the next and made for the owner alone; when
 * that name holds anything else (a link, a file, another user's folder), a
 * fresh folder of this process's. Returns 0, or -1 when none can be had. */
ORU_EXPORT int oru_embed_doc_temp_dir(char *out, int size);

/* ---- one record in full --------------------------------------------------- */

/* Every value of record `id` as stored, the first (the one listings show)
 * first, one per line (no id). Empty for an unknown id. Null for a null
 * handle or no memory. */
ORU_EXPORT char *oru_embed_values(IndexHandle *h, long id);

/* What happened to record `id`, oldest first, one line per event:
 * time "|" what "|" detail. what is "stored" (detail: the value it was
 * stored with, when it never changed), "value" (detail: the new value),
 * "+key" or "-key" (detail: the key), "deleted" or "back" (it came back
 * after a delete; no detail).
 * Values appear as stored (a secret in its text form); split a line at its
 * first two "|". Empty for an unknown id. Null for a null handle or no
 * memory. */
ORU_EXPORT char *oru_embed_history(IndexHandle *h, long id);

/* Adds the further value `value` (one line) to record `id`. Returns 0 (also
 * when the record already holds it), ORU_EMBED_VALUE_TAKEN (another record
 * holds it) or -1. */
ORU_EXPORT int oru_embed_add_value(IndexHandle *h, long id, const char *value);

/* As oru_embed_set_value, with the new value `plain` encrypted under
 * `passphrase` (its full length; the plaintext at most 6065 bytes). Working
 * buffers are wiped on every path; the caller still owns, and should wipe,
 * `plain` and `passphrase`. -1 also when the encryption fails. */
ORU_EXPORT int oru_embed_set_value_encrypted(IndexHandle *h, long id, const char *current,
                                             const char *plain, const char *passphrase);

#ifdef __cplusplus
}
#endif

#endif /* ORU_EMBED_H */
