// Helpers for the peer-change, stream and convergence suites: an index in a
// scratch folder, timestamps, record reads and a normalised view of what an
// index shows, so two indexes can be compared.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "feed/feed.h"
#include "engine/oru.h"
#include "platform/platform.h"
#include "store/store.h"
#include "store/vindex.h"
#include "support.h"
#include "history/tomb.h"

namespace mf {

// "2026-03-01T09:05:00Z" for the given UTC time.
inline std::string ts(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  char buf[32];
  snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", y, mo, d, h, mi, s);
  return buf;
}

inline std::string hash(const std::string &v) {
  char out[17];
  content_hash(v.c_str(), out);
  return out;
}

// The whole content of a stream file.
inline std::string slurp(FILE *f) {
  std::string s;
  rewind(f);
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// A temporary stream holding bytes, positioned at the start.
inline FILE *stream_of(const std::string &bytes) {
  FILE *f = oru_tmpfile();
  if (!f) return nullptr;
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  return f;
}

// One open index in its own scratch folder.
class Index {
 public:
  Index() {
    dir_ = scratch_.file("ix");
    ok_ = oru_open(&h_, dir_.c_str()) == 0;
  }
  ~Index() { oru_close(&h_); }
  Index(const Index &) = delete;
  Index &operator=(const Index &) = delete;

  bool ok() const { return ok_; }
  IndexHandle *h() { return &h_; }
  const std::string &dir() const { return dir_; }
  std::string file(const std::string &name) const { return dir_ + "/" + name; }
  std::string read(const std::string &name) const { return oru_test::read_file(file(name)); }

  // Every value of record id, first line first.
  std::vector<std::string> values(long id) {
    std::vector<std::string> out;
    (void)oru_record(
        &h_, id,
        [](long, const char *v, void *u) {
          static_cast<std::vector<std::string> *>(u)->push_back(v);
          return 0;
        },
        &out);
    return out;
  }
  std::string value(long id) {
    auto v = values(id);
    return v.empty() ? std::string() : v.front();
  }
  // Live ids filed under the key.
  std::vector<long> ids(const std::string &key) {
    std::vector<long> out;
    const char *k = key.c_str();
    (void)oru_get(
        &h_, &k, 1, 0,
        [](long id, void *u) {
          static_cast<std::vector<long> *>(u)->push_back(id);
          return 0;
        },
        &out);
    return out;
  }
  // Live first values filed under the key, sorted.
  std::vector<std::string> under(const std::string &key) {
    std::vector<std::string> out;
    for (long id : ids(key)) out.push_back(value(id));
    std::sort(out.begin(), out.end());
    return out;
  }
  long find(const std::string &value) {
    long id = 0;
    return store_find_value(&h_, value.c_str(), &id) == 1 ? id : 0;
  }
  bool dead(long id) { return tomb_contains(dir_.c_str(), id) == 1; }

  std::string export_stream(unsigned long cap = 0) {
    FILE *f = oru_tmpfile();
    if (!f) return {};
    (void)feed_export_capped(&h_, f, cap);
    std::string s = slurp(f);
    fclose(f);
    return s;
  }
  // Imports bytes; returns import_run's result and adds to *skipped.
  long import(const std::string &bytes, long *skipped = nullptr, oru_blobmap *map = nullptr) {
    FILE *f = stream_of(bytes);
    if (!f) return -100;
    long n = import_run(&h_, f, map, skipped);
    fclose(f);
    return n;
  }

  // What a user sees: for every live record its visible keys (sorted) and
  // all its values, one line per record, sorted; then every key with the
  // values filed under it.
  std::string view() {
    std::vector<std::string> recs;
    FILE *f = oru_tmpfile();
    if (!f) return "<no tmpfile>";
    (void)oru_dump(&h_, f);
    std::string dump = slurp(f);
    fclose(f);
    size_t p = 0;
    while (p < dump.size()) {
      size_t e = dump.find('\n', p);
      if (e == std::string::npos) e = dump.size();
      std::string line = dump.substr(p, e - p);
      p = e + 1;
      size_t m = line.find("-v ");
      std::string keys = m == std::string::npos ? "" : line.substr(0, m);
      std::string val = m == std::string::npos ? line : line.substr(m + 3);
      std::vector<std::string> ks;
      size_t q = 0;
      while (q < keys.size()) {
        size_t s = keys.find(' ', q);
        if (s == std::string::npos) s = keys.size();
        if (s > q) ks.push_back(keys.substr(q, s - q));
        q = s + 1;
      }
      std::sort(ks.begin(), ks.end());
      std::string norm;
      for (auto &k : ks) norm += k + " ";
      recs.push_back(norm + "-v " + val);
    }
    std::sort(recs.begin(), recs.end());
    std::string out;
    for (auto &r : recs) out += r + "\n";
    std::vector<std::string> keys;
    (void)oru_keys(
        &h_,
        [](const char *name, void *u) {
          static_cast<std::vector<std::string> *>(u)->push_back(name);
          return 0;
        },
        &keys);
    for (auto &k : keys) {
      auto vals = under(k);
      if (vals.empty()) continue;
      out += "[" + k + "]";
      for (auto &v : vals) out += " " + v;
      out += "\n";
    }
    return out;
  }

 private:
  oru_test::ScratchDir scratch_;
  std::string dir_;
  IndexHandle h_{};
  bool ok_ = false;
};

// An index at a fixed clock (10:00 on the first of March 2026) for the
// peer-change and stream suites; at() moves the clock within that day.
class IndexTest : public ::testing::Test {
 protected:
  oru_test::FixedClock clock{oru_test::utc(2026, 3, 1, 10, 0, 0)};
  Index ix;
  IndexHandle *h = ix.h();

  void SetUp() override { ASSERT_TRUE(ix.ok()); }
  void at(int hh, int mm, int ss = 0) { clock.set(oru_test::utc(2026, 3, 1, hh, mm, ss)); }
  static std::string t(int hh, int mm, int ss = 0) { return ts(2026, 3, 1, hh, mm, ss); }
  long put(const char *keys, const char *value) {
    long id = oru_put(h, keys, value);
    EXPECT_GT(id, 0);
    return id;
  }
};

}  // namespace mf
