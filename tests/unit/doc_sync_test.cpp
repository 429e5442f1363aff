// Documents travelling between two indexes through the export stream: a peer
// that names a local document file in the other form (plain or encrypted
// reference) and then deletes its record must not take the local record's
// document with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/doc.h"
#include "feed/feed.h"
#include "platform/log.h"
#include "engine/oru.h"
#include "oru_embed.h"
#include "platform/platform.h"
#include "support.h"

using oru_test::file_exists;
using oru_test::read_file;
using oru_test::ScratchDir;
using oru_test::write_file;

namespace {

struct Side {
  ScratchDir dir;
  IndexHandle *h = oru_embed_open(dir.path());
  ~Side() { oru_embed_close(h); }
  std::string at(const std::string &rel) const { return dir.file(rel); }
};

// Exports from into a temporary stream and imports it into to.
long carry(Side &from, Side &to) {
  FILE *f = oru_tmpfile();
  if (!f) return -100;
  if (feed_export(from.h, f) != 0) {
    fclose(f);
    return -101;
  }
  rewind(f);
  long n = feed_import_stream(to.h, f, nullptr);
  fclose(f);
  return n;
}

class DocSync : public ::testing::Test {
 protected:
  void SetUp() override {
    log_set_sink([](const char *, size_t, void *) {}, nullptr);
    ASSERT_NE(local.h, nullptr);
    ASSERT_NE(peer.h, nullptr);
  }
  void TearDown() override { log_set_sink(nullptr, nullptr); }
  Side local, peer;
};

TEST_F(DocSync, PeerDeletingTheOtherFormKeepsTheLocalDocument) {
  const std::string ref = "blobs/shared.txt", bytes = "the local document";
  for (Side *s : {&local, &peer}) {
    ASSERT_EQ(plat_mkdir(s->at("blobs").c_str()), 0);
    ASSERT_TRUE(write_file(s->at(ref), bytes));
  }
  long mine = oru_put(local.h, "mine", ref.c_str());
  long theirs = oru_put(peer.h, "theirs", ("oruc:@" + ref).c_str());
  ASSERT_GT(mine, 0);
  ASSERT_GT(theirs, 0);

  // The peer's file holds the same bytes, so it lands on the same name.
  ASSERT_GE(carry(peer, local), 1);
  char *got = oru_embed_recall(local.h, "theirs", 0);
  ASSERT_NE(got, nullptr);
  EXPECT_NE(std::string(got).find("|oruc:@" + ref), std::string::npos) << got;
  oru_embed_free(got);

  ASSERT_EQ(oru_embed_del(peer.h, theirs), 0);
  ASSERT_GE(carry(peer, local), 0);
  got = oru_embed_recall(local.h, "theirs", 0);
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got, "");  // the delete arrived
  oru_embed_free(got);
  EXPECT_EQ(read_file(local.at(ref)), bytes);

  ASSERT_EQ(oru_embed_del(local.h, mine), 0);
  EXPECT_FALSE(file_exists(local.at(ref)));
}

}  // namespace
