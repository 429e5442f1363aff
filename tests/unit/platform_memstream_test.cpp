// Memory streams of the secure platform layer: what is written comes back whole (past the
// stream's own buffer and across the growth of the data), and a reading stream gives the caller's
// bytes, also to line readers and ungetc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform_secure.h"

namespace {

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return s;
}

TEST(MemStream, WrittenBytesComeBackWhole) {
  for (size_t n : {size_t(0), size_t(1), size_t(65535), size_t(65536), size_t(300001)}) {
    SCOPED_TRACE(n);
    const std::string want = pattern(n);
    PlatMemStream m;
    ASSERT_EQ(0, plat_memstream_write(&m));
    // Odd-sized pieces and a formatted write.
    size_t at = 0;
    for (size_t step = 1; at < n; step = step * 3 + 1) {
      size_t k = std::min(step, n - at);
      ASSERT_EQ(k, fwrite(want.data() + at, 1, k, m.file));
      at += k;
    }
    fprintf(m.file, "|%d", 42);
    unsigned char *out = nullptr;
    size_t len = 99;
    ASSERT_EQ(0, plat_memstream_close(&m, &out, &len));
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(want + "|42", std::string(reinterpret_cast<char *>(out), len));
    EXPECT_EQ(0, out[len]) << "a NUL follows the bytes";
    free(out);
    EXPECT_EQ(nullptr, m.file);
  }
}

TEST(MemStream, ClosingWithoutTakingTheBytesDropsThem) {
  PlatMemStream m;
  ASSERT_EQ(0, plat_memstream_write(&m));
  fputs("dropped", m.file);
  EXPECT_EQ(0, plat_memstream_close(&m, nullptr, nullptr));
  EXPECT_EQ(nullptr, m.data);
}

TEST(MemStream, ReadingGivesTheCallersBytes) {
  const std::string lines = "first line\nsecond\n" + pattern(70000) + "\nlast";
  PlatMemStream m;
  ASSERT_EQ(0, plat_memstream_read(&m, lines.data(), lines.size()));
  int c = getc(m.file);
  EXPECT_EQ('f', c);
  EXPECT_EQ(c, ungetc(c, m.file));
  std::string got;
  char buf[4096];
  size_t k;
  while ((k = fread(buf, 1, sizeof buf, m.file)) > 0) got.append(buf, k);
  EXPECT_TRUE(feof(m.file));
  EXPECT_EQ(lines, got);
  EXPECT_EQ(0, plat_memstream_close(&m, nullptr, nullptr));

  PlatMemStream empty;
  ASSERT_EQ(0, plat_memstream_read(&empty, nullptr, 0));
  EXPECT_EQ(EOF, getc(empty.file));
  EXPECT_EQ(0, plat_memstream_close(&empty, nullptr, nullptr));
  EXPECT_EQ(-1, plat_memstream_read(&empty, nullptr, 5));
}

}  // namespace

namespace {

// The in-memory temporary file behaves as a file: rewritten from the start, read back, sought.
TEST(SecretTmpfile, ReadsWritesAndSeeksAsAFile) {
  FILE *f = plat_secret_tmpfile();
  ASSERT_NE(nullptr, f);
  const std::string big = pattern(200000);
  ASSERT_EQ(big.size(), fwrite(big.data(), 1, big.size(), f));
  ASSERT_EQ(0, fseek(f, 0, SEEK_SET));
  ASSERT_EQ(5u, fwrite("FIRST", 1, 5, f));  // overwrites, as the import's batches do
  ASSERT_EQ(0, fseek(f, 0, SEEK_END));
  EXPECT_EQ(long(big.size()), ftell(f));
  rewind(f);
  std::string got(big.size() + 10, '\0');
  EXPECT_EQ(big.size(), fread(got.data(), 1, got.size(), f));
  got.resize(big.size());
  EXPECT_EQ("FIRST" + big.substr(5), got);
  ASSERT_EQ(0, fseek(f, 3, SEEK_SET));
  char buf[4] = {};
  ASSERT_EQ(3u, fread(buf, 1, 3, f));
  EXPECT_EQ("ST" + big.substr(5, 1), std::string(buf));
  EXPECT_NE(0, fseek(f, -1, SEEK_SET));
  EXPECT_EQ(0, fclose(f));
}

}  // namespace
