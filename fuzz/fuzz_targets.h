// The fuzz targets: each takes arbitrary bytes and drives one reader or parser of the engine with
// them. Built into libFuzzer programs (fuzz/fuzz_main.cpp, clang only) and, with the normal
// compiler, into a ctest program that replays the committed corpus (fuzz/corpus/<target>/).
// A target traps on a broken invariant (a round trip that does not hold); everything else it
// checks is left to the sanitizers.
#pragma once

#ifndef _WIN32
#include <sys/socket.h>
#endif
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/b64.h"
#include "upkeep/check.h"
#include "upkeep/compact.h"
#include "history/edits.h"
#include "feed/feed.h"
#include "history/kfile.h"
#include "locate/locate.h"
#include "platform/log.h"
#include "engine/oru.h"
#include "crypto/oru_crypto.h"
#include "platform/platform.h"
#include "store/post.h"
#include "history/slots.h"
#include "store/store.h"
#include "sync/sync.h"
#include "history/tomb.h"

namespace oru_fuzz {

inline void quiet_sink(const char *, size_t, void *) {}

// A scratch folder for the file readers, made once per process and removed at exit.
inline const std::string &scratch() {
  static std::string dir = [] {
    char tmp[4096];
    if (plat_tmp_dir(tmp, sizeof tmp) != 0) snprintf(tmp, sizeof tmp, "/tmp");
    std::string t = std::string(tmp) + "/oru-fuzz-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) abort();
    log_set_sink(quiet_sink, nullptr);    // the readers' warnings are expected here
    static std::string keep(buf.data());  // outlives the exit handler below
    atexit([] { (void)compact_rmtree(keep.c_str()); });
    return keep;
  }();
  return dir;
}

inline std::string text_of(const uint8_t *data, size_t size) {
  return std::string(reinterpret_cast<const char *>(data), size);
}

// A fresh index folder holding `name` with these bytes (and nothing else).
inline std::string index_with(const char *name, const uint8_t *data, size_t size) {
  std::string ix = scratch() + "/ix";
  (void)compact_rmtree(ix.c_str());
  if (plat_mkdir(ix.c_str()) != 0) abort();
  if (name) {
    FILE *f = fopen((ix + "/" + name).c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
  }
  return ix;
}

// The files and folders under an index, by their paths below it (a folder before what it
// holds), with the bytes of each file.
struct Snapshot {
  struct Entry {
    std::string rel;
    bool dir;
    std::string bytes;
  };
  std::vector<Entry> entries;

  void take(const std::string &root, const std::string &rel = "") {
    std::vector<std::pair<std::string, int>> names;
    auto collect = [](const char *name, int kind, void *u) {
      static_cast<std::vector<std::pair<std::string, int>> *>(u)->emplace_back(name, kind);
      return 0;
    };
    if (plat_list_dir((root + rel).c_str(), collect, &names) != 0) abort();
    for (const auto &[name, kind] : names) {
      std::string r = rel + "/" + name;
      if (kind == PLAT_DIR) {
        entries.push_back({r, true, {}});
        take(root, r);
      } else if (kind == PLAT_FILE) {
        FILE *f = fopen((root + r).c_str(), "rb");
        if (!f) abort();
        std::string bytes;
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
        fclose(f);
        entries.push_back({r, false, std::move(bytes)});
      }
    }
  }

  // Makes `root` anew holding exactly the files taken.
  void restore(const std::string &root) const {
    (void)compact_rmtree(root.c_str());
    if (plat_mkdir(root.c_str()) != 0) abort();
    for (const Entry &e : entries) {
      std::string p = root + e.rel;
      if (e.dir) {
        if (plat_mkdir(p.c_str()) != 0) abort();
        continue;
      }
      FILE *f = fopen(p.c_str(), "wb");
      if (!f ||
          (!e.bytes.empty() && fwrite(e.bytes.data(), 1, e.bytes.size(), f) != e.bytes.size()))
        abort();
      fclose(f);
    }
  }
};

// After an import of fuzzed input the index must check sound. A peer may send records whose
// documents it kept back; anything else the checker reports is a fault.
inline void trap_unless_sound(const std::string &ix) {
  int wrong = 0;
  (void)oru_check(
      ix.c_str(),
      [](const char *p, void *u) {
        if (strncmp(p, "blobs:", 6) != 0) ++*static_cast<int *>(u);
      },
      &wrong);
  if (wrong) __builtin_trap();
}

// A fresh scratch index holding the records put by `seed`. The index is built once per process
// (the puts are slow next to one input's work) and copied back from memory for every input.
template <typename Seed>
inline std::string seeded_index(const char *name, Seed seed) {
  static std::vector<std::pair<std::string, Snapshot>> made;
  const Snapshot *snap = nullptr;
  for (const auto &[n, s] : made)
    if (n == name) snap = &s;
  if (!snap) {
    std::string base = scratch() + "/base-" + name;
    (void)compact_rmtree(base.c_str());
    IndexHandle h{};
    if (oru_open(&h, base.c_str()) != 0) abort();
    seed(&h);
    oru_close(&h);
    Snapshot s;
    s.take(base);
    (void)compact_rmtree(base.c_str());
    made.emplace_back(name, std::move(s));
    snap = &made.back().second;
  }
  std::string ix = scratch() + "/ix";
  snap->restore(ix);
  return ix;
}

// Store lines and timestamps: the parser in place, the detector and the next second.
inline int store_line(const uint8_t *data, size_t size) {
  std::string s = text_of(data, size < 70000 ? size : 70000);
  std::vector<char> line(s.begin(), s.end());
  line.push_back('\0');
  long id = 0;
  char *ts = nullptr, *keys = nullptr, *value = nullptr;
  if (store_parse(line.data(), &id, &ts, &keys, &value) == 0) {
    if (id <= 0 || !ts || !keys || !value) __builtin_trap();
    char h[17];
    content_hash(value, h);
  }
  (void)store_looks_like_ts(s.c_str());
  char next[32];
  // For a canonical time, one second later must sort later.
  bool canonical = s.size() == 20 && s[10] == 'T' && s[13] == ':' && s[16] == ':' && s[19] == 'Z';
  if (store_ts_next_second(s.c_str(), next, sizeof next) == 0 && canonical &&
      strcmp(next, s.c_str()) <= 0)
    __builtin_trap();
  return 0;
}

// Key-value and legacy input lines, and configuration lines.
inline int input_lines(const uint8_t *data, size_t size) {
  std::string s = text_of(data, size < 70000 ? size : 70000);
  std::vector<char> a(s.begin(), s.end()), b(a);
  a.push_back('\0');
  b.push_back('\0');
  char *keys = nullptr, *value = nullptr;
  (void)parse_kv_line(a.data(), &keys, &value);
  int kept = 0;
  feed_old_line(b.data(), &keys, &value, &kept);
  char key[256];
  (void)kv_split(s.c_str(), key, sizeof key);
  (void)oru_keys_too_long(s.c_str(), key, sizeof key, nullptr);
  return 0;
}

// The slot files: reads, a set and a clear on whatever the file holds.
inline int slots(const uint8_t *data, size_t size) {
  std::string ix = index_with("mts", data, size);
  char buf[32];
  for (long id = 1; id <= 4; id++) (void)slot_get(ix.c_str(), "mts", id, buf, sizeof buf);
  (void)slot_set(ix.c_str(), "mts", 3, "2026-01-02T03:04:05Z");
  if (slot_get(ix.c_str(), "mts", 3, buf, sizeof buf) != 1) __builtin_trap();
  (void)slot_clear(ix.c_str(), "mts", 2);
  return 0;
}

// A posting list read through, then an insert and a remove on it.
inline int posting(const uint8_t *data, size_t size) {
  std::string ix = index_with(nullptr, data, size);
  (void)plat_mkdir((ix + "/idx").c_str());
  (void)plat_mkdir((ix + "/idx/fu").c_str());
  FILE *f = fopen((ix + "/idx/fu/fuzz").c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  PostCursor c{};
  if (post_open(ix.c_str(), "fuzz", &c) == 0)
    for (int n = 0; c.has && n < 100000; n++) (void)post_next(&c);
  post_close(&c);
  (void)post_insert(ix.c_str(), "fuzz", 5);
  (void)post_remove(ix.c_str(), "fuzz", 3);
  return 0;
}

// The history files: the same bytes as "tomb", "ktomb" and "katt", walked, looked up and
// rewritten.
inline int history(const uint8_t *data, size_t size) {
  std::string ix = index_with("tomb", data, size);
  for (const char *name : {"ktomb", "katt"}) {
    FILE *f = fopen((ix + "/" + name).c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
  }
  const char *d = ix.c_str();
  (void)tomb_each(
      d, [](long, const char *, const char *, void *) { return 0; }, nullptr);
  (void)ktomb_each(
      d, [](long, const char *, const char *, const char *, void *) { return 0; }, nullptr);
  char ts[64];
  long id = 0;
  (void)tomb_lookup_hash(d, "14650fb0739d0383", ts, sizeof ts, &id);
  (void)tomb_contains(d, 1);
  (void)katt_lookup(d, 1, "k", ts, sizeof ts);
  (void)kfile_rehash(d, "ktomb", 1, "0123456789abcdef");
  (void)kfile_remove(d, "katt", 2, nullptr);
  (void)tomb_remove(d, 1);
  std::string s = text_of(data, size < 70000 ? size : 70000);
  std::vector<char> line(s.begin(), s.end());
  line.push_back('\0');
  char *t = nullptr, *h = nullptr, *k = nullptr;
  (void)kfile_parse(line.data(), &t, &h, &k);
  return 0;
}

// The edit table: built from the bytes as "edits", then chains followed.
inline int edit_table(const uint8_t *data, size_t size) {
  std::string ix = index_with("edits", data, size);
  EditTable t{};
  if (edits_mem_load(ix.c_str(), &t) == 0) {
    char out[256];
    (void)edits_mem_lookup(&t, "14650fb0739d0383", nullptr, out, sizeof out);
    (void)edits_mem_lookup(&t, "0000000000000000", "2026-01-01T00:00:00Z", out, sizeof out);
    // Hashes that the file itself names, so chains are really followed.
    std::string s = text_of(data, size);
    for (size_t at = s.find('|'); at != std::string::npos && at + 17 <= s.size();
         at = s.find('|', at + 1))
      (void)edits_mem_lookup(&t, s.substr(at + 1, 16).c_str(), nullptr, out, sizeof out);
  }
  edits_mem_free(&t);
  return 0;
}

// The import engine applying the bytes as a stream to a scratch index with a few records; the
// result must pass the checker.
inline int import(const uint8_t *data, size_t size) {
  std::string ix = seeded_index("two", [](IndexHandle *h) {
    (void)oru_put(h, "a b", "one");
    (void)oru_put(h, "b", "two");
  });
  IndexHandle h{};
  if (oru_open(&h, ix.c_str()) != 0) abort();
  FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (in) {
    oru_blobmap map{};
    long skipped = 0;
    (void)import_run(&h, in, &map, &skipped);
    oru_blobmap_free(&map);
    fclose(in);
  }
  oru_close(&h);
  trap_unless_sound(ix);
  return 0;
}

// The checker itself on the bytes as "store" (it must never fail on a readable folder).
inline int checker(const uint8_t *data, size_t size) {
  std::string ix = index_with("store", data, size);
  if (oru_check(ix.c_str(), nullptr, nullptr) < 0) __builtin_trap();
  return 0;
}

// The key-sealed box under a fixed key.
inline int unseal_key(const uint8_t *data, size_t size) {
  unsigned char key[32];
  for (int i = 0; i < 32; i++) key[i] = static_cast<unsigned char>(i * 7 + 1);
  unsigned char *out = nullptr;
  size_t len = 0;
  if (oruc_unseal_key(key, data, size, &out, &len) == 0) {
    oruc_wipe(out, len);
    free(out);
  }
  return 0;
}

// The passphrase envelope, its KDF word forced to the smallest cost so each run stays fast.
inline int decrypt(const uint8_t *data, size_t size) {
  std::vector<unsigned char> env(data, data + size);
  if (env.size() >= 17) {
    uint64_t w = oruc_kdf_word(8, 1);
    for (int i = 0; i < 8; i++) env[9 + i] = static_cast<unsigned char>(w >> (8 * i));
  }
  unsigned char *out = nullptr;
  size_t len = 0;
  if (oruc_decrypt(env.data(), env.size(), "pw", 2, nullptr, 0, &out, &len) == 0) {
    oruc_wipe(out, len);
    free(out);
  }
  return 0;
}

// Base64: whatever decodes must encode and decode back to the same bytes.
inline int b64(const uint8_t *data, size_t size) {
  std::vector<unsigned char> out(size + 4);
  int n = b64_decode(reinterpret_cast<const char *>(data), size, out.data(), out.size());
  if (n < 0) return 0;
  std::vector<char> text(4 * (static_cast<size_t>(n) / 3 + 1) + 1);
  int m = b64_encode(out.data(), static_cast<size_t>(n), text.data(), text.size());
  if (m < 0) __builtin_trap();
  std::vector<unsigned char> back(static_cast<size_t>(n) + 4);
  int k = b64_decode(text.data(), static_cast<size_t>(m), back.data(), back.size());
  if (k != n || memcmp(back.data(), out.data(), static_cast<size_t>(n)) != 0) __builtin_trap();
  return 0;
}

// Bundles as a peer or a shared folder delivers them: plain and framed, into a scratch index
// with a few records; the result must pass the checker (documents a peer kept back aside).
inline int bundles(const uint8_t *data, size_t size) {
  std::string ix = seeded_index("one", [](IndexHandle *h) { (void)oru_put(h, "a b", "one"); });
  IndexHandle h{};
  if (oru_open(&h, ix.c_str()) != 0) abort();
  (void)sync_import_plain(&h, data, size);
  unsigned char tag[16];
  unsigned long long seq = 0;
  (void)sync_import_framed(&h, data, size, tag, &seq);
  oru_close(&h);
  trap_unless_sound(ix);
  return 0;
}

#ifndef _WIN32
// The LAN receive step (what a peer sends once the token is proven) on a connected socket. The
// first byte chooses what the rest is: even, the bytes as they arrive on the wire (length,
// then sealed bundle); odd, a plain bundle that a peer holding the token sealed and sent, so
// that the importer behind the seal is reached. The index must pass the checker afterwards.
inline int lan_receive(const uint8_t *data, size_t size) {
  static const char kToken[] = "fuzz-token";
  if (size == 0 || size > 60000) return 0;
  std::string wire;
  if (data[0] % 2 == 0) {
    wire = text_of(data + 1, size - 1);
  } else {
    unsigned char key[32];
    sync_seal_key(kToken, key);
    unsigned char *box = nullptr;
    size_t n = 0;
    if (oruc_seal_key(key, data + 1, size - 1, &box, &n) != 0) abort();
    const unsigned char len[4] = {
        static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
        static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    wire.assign(reinterpret_cast<const char *>(len), 4);
    wire.append(reinterpret_cast<const char *>(box), n);
    free(box);
  }
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) abort();
  // Everything is in the socket's buffer before the receiver reads; then the peer hangs up.
  int sz = static_cast<int>(wire.size() + 4096);
  (void)setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sz, sizeof sz);
  (void)setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &sz, sizeof sz);
  if (!wire.empty() && write(fds[1], wire.data(), wire.size()) != static_cast<ssize_t>(wire.size()))
    abort();
  close(fds[1]);
  std::string ix = seeded_index("one", [](IndexHandle *h) { (void)oru_put(h, "a b", "one"); });
  IndexHandle h{};
  if (oru_open(&h, ix.c_str()) != 0) abort();
  (void)sync_lan_receive(&h, fds[0], kToken, nullptr, nullptr);
  close(fds[0]);
  oru_close(&h);
  trap_unless_sound(ix);
  return 0;
}
#endif  // a socket pair (AF_UNIX): the Windows replay leaves this target out

// Sync addresses, and "syncid" as it may be found on disk.
inline int sync_text(const uint8_t *data, size_t size) {
  std::string s = text_of(data, size < 8192 ? size : 8192);
  char host[128];
  int port = 0;
  if (sync_parse_url(s.c_str(), host, sizeof host, &port) == 0 && (port < 1 || port > 65535))
    __builtin_trap();
  std::string ix = index_with("syncid", data, size);
  DeviceIdentity id{};
  if (ident_load(ix.c_str(), &id) == 0 && strlen(id.device_id) != 16) __builtin_trap();
  return 0;
}

struct Target {
  const char *name;
  int (*run)(const uint8_t *, size_t);
};

inline const std::vector<Target> &targets() {
  static const std::vector<Target> t = {
      {"store_line", store_line},
      {"input_lines", input_lines},
      {"slots", slots},
      {"posting", posting},
      {"history", history},
      {"edit_table", edit_table},
      {"import", import},
      {"checker", checker},
      {"unseal_key", unseal_key},
      {"decrypt", decrypt},
      {"b64", b64},
      {"bundles", bundles},
      {"sync_text", sync_text},
#ifndef _WIN32
      {"lan_receive", lan_receive},
#endif
  };
  return t;
}

}  // namespace oru_fuzz
