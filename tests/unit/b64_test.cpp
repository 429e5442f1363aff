/*
 * Checks b64_encode and b64_decode against fixed texts, at the exact buffer sizes where they start
 * to fail, and against each other in a round trip. Both return the length written or -1. The
 * encoder also needs room for a NUL that its result does not count, while the decoder needs room
 * for the bytes alone.
 */
#include "base/b64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The buffer takes up to 189 input bytes: 63 groups make 252 characters plus the NUL.
std::string enc(const std::string &in) {
  char out[256];
  int n = b64_encode(in.data(), in.size(), out, sizeof out);
  EXPECT_GE(n, 0);
  return n < 0 ? "<error>" : std::string(out, static_cast<size_t>(n));
}

TEST(B64Encode, StandardAlphabetAndPadding) {
  // The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, which covers both symbols
  // beyond letters and digits. The two NUL bytes need an explicit length, or the string would be
  // empty.
  const struct {
    std::string in, out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {"\xfb\xff\xbf", "+/+/"},
               {std::string("\0\0", 2), "AAA="}};
  for (const auto &c : cases) EXPECT_EQ(enc(c.in), c.out) << c.out;
}

TEST(B64Encode, OutputMustHoldTheTextAndItsNul) {
  char out[8];
  memset(out, '#', sizeof out);
  // Three bytes become four characters and a NUL, so a size of 4 fails and 5 is enough. Four bytes
  // need 9.
  EXPECT_EQ(b64_encode("abc", 3, out, 4), -1);
  EXPECT_EQ(b64_encode("abc", 3, out, 5), 4);
  EXPECT_STREQ(out, "YWJj");
  EXPECT_EQ(b64_encode("abcd", 4, out, 8), -1);
  EXPECT_EQ(b64_encode("", 0, out, 1), 0);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(b64_encode("", 0, out, 0), -1);
  // A null pointer gives -1 even with a length of zero.
  EXPECT_EQ(b64_encode(nullptr, 0, out, 8), -1);
  EXPECT_EQ(b64_encode("a", 1, nullptr, 8), -1);
}

TEST(B64Decode, TolerantDecoderCases) {
  // Padding in a valid place ends decoding, whatever follows. A NUL ends the text as well, but is
  // an error inside a group. The explicit lengths 9 and 8 keep the bytes after the NUL in the
  // input.
  const struct {
    const char *what;
    std::string text;
    int rc;
    std::string bytes;
  } cases[] = {
      {"plain", "Zm9vYmFy", 6, "foobar"},
      {"one pad", "Zm9vYmE=", 5, "fooba"},
      {"two pads", "Zm9vYg==", 4, "foob"},
      {"whitespace anywhere", " Zm9v\r\nYm\tFy \n", 6, "foobar"},
      {"whitespace inside padding", "Zg=\n=", 1, "f"},
      {"two pads end decoding, rest ignored", "Zg==!!!garbage", 1, "f"},
      {"one pad ends decoding", "Zm8=Zm9v", 2, "fo"},
      {"pad first", "=m9v", -1, ""},
      {"pad second", "Z=9v", -1, ""},
      {"pad third, symbol fourth", "Zm=v", -1, ""},
      {"trailing incomplete group", "Zm9vYg", -1, ""},
      {"lone symbol", "Z", -1, ""},
      {"stray character", "Zm9!", -1, ""},
      {"control character", "Zm9\x01", -1, ""},
      {"byte above 127", "Zm9\xc3", -1, ""},
      {"NUL after a complete group", std::string("Zm9v\0Zm9v", 9), 3, "foo"},
      {"NUL inside a group", std::string("Zm9vZg\0=", 8), -1, ""},
      {"empty", "", 0, ""},
      {"only whitespace", " \n\t", 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char out[64];
    int n = b64_decode(c.text.data(), c.text.size(), out, sizeof out);
    EXPECT_EQ(n, c.rc);
    // On -1 the contents of out are not checked.
    if (n >= 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char *>(out), static_cast<size_t>(n)), c.bytes);
    }
  }
}

TEST(B64Decode, LengthLimitsTheWalkAndRoomIsCheckedPerGroup) {
  unsigned char out[8];
  EXPECT_EQ(b64_decode("Zm9vYmFy", 4, out, sizeof out), 3);   // only the first group is seen
  EXPECT_EQ(b64_decode("Zm9vYmFy", 6, out, sizeof out), -1);  // cut inside the second group
  // Room is counted in decoded bytes: the padded last group below yields one byte, so 4 is enough
  // there and 3 is not.
  EXPECT_EQ(b64_decode("Zm9vYmFy", 8, out, 6), 6);
  EXPECT_EQ(b64_decode("Zm9vYmFy", 8, out, 5), -1);
  EXPECT_EQ(b64_decode("Zm9vYg==", 8, out, 4), 4);
  EXPECT_EQ(b64_decode("Zm9vYg==", 8, out, 3), -1);
  EXPECT_EQ(b64_decode("Zm9v", 0, out, sizeof out), 0);
  EXPECT_EQ(b64_decode(nullptr, 4, out, sizeof out), -1);
  EXPECT_EQ(b64_decode("Zm9v", 4, nullptr, 8), -1);
}

TEST(B64, EveryByteValueAndLengthRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; i++) all.push_back(static_cast<char>(i));
  // Lengths 0 to 8 go one by one, then in steps of 37. As 37 leaves 1 when divided by 3, the steps
  // cycle through the three padding forms.
  for (size_t len = 0; len <= all.size(); len += (len < 8 ? 1 : 37)) {
    SCOPED_TRACE(len);
    char text[400];
    int n = b64_encode(all.data(), len, text, sizeof text);
    // Rounds up to whole groups: 4 bytes give 4 * (6 / 3) = 8 characters.
    ASSERT_EQ(n, static_cast<int>(4 * ((len + 2) / 3)));
    unsigned char back[300];
    ASSERT_EQ(b64_decode(text, static_cast<size_t>(n), back, sizeof back), static_cast<int>(len));
    EXPECT_EQ(memcmp(back, all.data(), len), 0);
  }
}

}  // namespace
