// Known answers for the value hash that names records and documents across devices: every
// device must compute the same 16 digits for the same bytes, high bytes and NUL included.
#include <gtest/gtest.h>

#include <string>

#include "engine/doc.h"
#include "base/format.h"
#include "store/store.h"
#include "support.h"

using namespace oru_test;

namespace {

struct Known {
  std::string bytes;
  const char *hash;
};

const Known kKnown[] = {
    {"", "14650fb0739d0383"},
    {"abc", "e16801510db89efd"},
    {"caf\xc3\xa9", "8385b6459d53dff7"},  // UTF-8: bytes above 0x7f are taken unsigned
    {"\xff", "44bd24d473ccebb4"},
    {"\x80\x7f", "98b66000c3d7a752"},
};

TEST(ValueHash, KnownAnswersForText) {
  for (const Known &k : kKnown) {
    SCOPED_TRACE(k.hash);
    char out[oru_fmt::HASH_BUF];
    content_hash(k.bytes.c_str(), out);
    EXPECT_STREQ(k.hash, out);
  }
}

TEST(ValueHash, FileHashCoversEveryByteAndAgreesWithTheTextHash) {
  ScratchDir dir;
  std::string with_nul("a\0b", 3);
  Known files[] = {kKnown[1], kKnown[2], kKnown[4], {with_nul, "e02908510caa06f0"}};
  for (const Known &k : files) {
    SCOPED_TRACE(k.hash);
    std::string path = dir.file("doc.txt");
    write_file(path, k.bytes);
    char out[oru_fmt::HASH_BUF];
    ASSERT_EQ(0, blob_body_hash(path.c_str(), out, sizeof out));
    EXPECT_STREQ(k.hash, out);
  }
  // A file larger than one read block hashes as its whole text.
  std::string big(20000, 'q');
  big[8191] = '\xe9';
  big[8192] = '\x01';
  write_file(dir.file("big.txt"), big);
  char text_hash[oru_fmt::HASH_BUF], file_hash[oru_fmt::HASH_BUF];
  content_hash(big.c_str(), text_hash);
  ASSERT_EQ(0, blob_body_hash(dir.file("big.txt").c_str(), file_hash, sizeof file_hash));
  EXPECT_STREQ(text_hash, file_hash);
}

}  // namespace
