// Shared by the reliability suites: the checker's findings as texts, a small sample index built
// through the engine, and what a reader sees of an index (live values by id).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "upkeep/check.h"
#include "upkeep/compact.h"
#include "engine/doc.h"
#include "engine/oru.h"
#include "store/store.h"
#include "support.h"
#include "history/tomb.h"

namespace oru_rel {

inline std::vector<std::string> check_problems(const char *dir) {
  std::vector<std::string> out;
  int n = oru_check(
      dir, [](const char *p, void *u) { static_cast<std::vector<std::string> *>(u)->push_back(p); },
      &out);
  if (n < 0) out.push_back("<not an index>");
  return out;
}

inline std::string joined(const std::vector<std::string> &v) {
  std::string s;
  for (const auto &x : v) s += x + "\n";
  return s;
}

// Live records as a reader sees them: id -> values, through the engine's own walk.
inline std::map<long, std::vector<std::string>> live_records(IndexHandle *h) {
  std::map<long, std::vector<std::string>> out;
  struct Ctx {
    IndexHandle *h;
    std::map<long, std::vector<std::string>> *out;
  } ctx{h, &out};
  int r = store_each_record(
      h->path,
      [](long id, const char *, const char *, const char *value, void *u) {
        auto *c = static_cast<Ctx *>(u);
        (*c->out)[id].push_back(value);
        return 0;
      },
      &ctx);
  EXPECT_EQ(0, r);
  for (auto it = out.begin(); it != out.end();) {
    if (tomb_contains(h->path, it->first) == 1)
      it = out.erase(it);
    else
      ++it;
  }
  return out;
}

// A small index touching most files: records under several keys, a further value, a removed
// key, a delete, a document, a compaction (so "off" is rebuilt and consistent) and puts after it.
// Returns the id of the document record.
inline long build_sample(IndexHandle *h) {
  EXPECT_EQ(1, oru_put(h, "a b", "one"));
  EXPECT_EQ(2, oru_put(h, "b", "two"));
  EXPECT_EQ(3, oru_put(h, "c", "three"));
  EXPECT_EQ(0, oru_update(h, 1, "-b"));
  EXPECT_EQ(0, oru_del(h, 3));
  long doc = oru_doc_put(h, "d", "line one\nline two\n", 18);
  EXPECT_GT(doc, 0);
  EXPECT_EQ(0, oru_compact(h));
  EXPECT_EQ(5, oru_put(h, "a e", "five"));
  EXPECT_EQ(0, oru_add(h, 2, "two again"));
  EXPECT_EQ(0, oru_update(h, 5, "f"));
  return doc;
}

}  // namespace oru_rel
