// An index opened through the embedding interface in a scratch folder, with
// the log silenced, for the suites that drive that interface.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/log.h"
#include "oru_embed.h"
#include "support.h"

namespace oru_test {

// Takes ownership of a result text; "<null>" stands for null.
inline std::string take(char *t) {
  if (!t) return "<null>";
  std::string s(t);
  oru_embed_free(t);
  return s;
}

class EmbedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_set_sink([](const char *, size_t, void *) {}, nullptr);
    h_ = oru_embed_open(dir_.path());
    ASSERT_NE(h_, nullptr);
  }
  void TearDown() override {
    oru_embed_close(h_);
    log_set_sink(nullptr, nullptr);
  }

  ScratchDir dir_;
  IndexHandle *h_ = nullptr;
};

}  // namespace oru_test
