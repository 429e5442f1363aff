/*
 * Checks the crypto layer against stored known answers and then probes its edges: sizes,
 * tampering, null arguments, parameter ranges and the passphrase prompt. The known-answer part
 * parses a text file into name/value blocks, recomputes each block through the fixed-salt and
 * fixed-nonce entry points, and opens the stored bytes again. The later parts make their own small
 * inputs with the cheapest key derivation, so many cases can run quickly. The prompt tests point
 * ORU_TTY at a plain file or a pseudo-terminal, with the prompt on a thread or, where a signal is
 * sent, in a child process.
 */
#include "crypto/oru_crypto.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/b64.h"
#include "base/format.h"
#include "pty_support.h"
#include "support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Blocks sit in the low 32 bits and passes in the high 32, so this word is 0x100000008.
constexpr uint64_t kSmallKdf = oruc_kdf_word(8, 1);  // the cheapest word the format allows

// Takes two digits at a time, so "0aff" gives {0x0a, 0xff} and an empty string gives no bytes. A
// last unpaired digit is dropped, and a pair that does not start like a number makes std::stoi
// throw.
Bytes from_hex(const std::string &hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// A valid pointer also for an empty vector (the layer refuses null plaintexts).
const unsigned char *ptr(const Bytes &b) {
  static const unsigned char none = 0;
  return b.empty() ? &none : b.data();
}

Bytes of(const std::string &s) {
  return Bytes(s.begin(), s.end());
}

// A buffer handed out by the crypto layer, wiped and freed when it goes.
struct Owned {
  // The buffer must come from malloc, because the destructor calls free. A null p with n of 0 is
  // the state before a call and after a refused one, and the destructor accepts it.
  unsigned char *p = nullptr;
  size_t n = 0;
  ~Owned() {
    oruc_wipe(p, n);
    free(p);
  }
  // Returns a copy, so the result outlives the wipe in the destructor.
  Bytes bytes() const { return Bytes(p, p + n); }
};

// ---- known-answer vectors
// ------------------------------------------------------------------------

using Vector = std::map<std::string, std::string>;

// An empty ORU_VECTORS counts as unset. A folder gets the file name appended; any other path is
// returned as given, even when nothing is there, so that the failure message of the test can show
// it.
std::string vectors_path() {
  if (const char *env = getenv("ORU_VECTORS"); env && *env) {
    struct stat st;
    if (stat(env, &st) == 0 && S_ISDIR(st.st_mode)) return std::string(env) + "/crypto-vectors.txt";
    return env;
  }
  // The known answers travel with the project.
  return ORU_SOURCE_DIR "/tests/data/crypto-vectors.txt";
}

// Reads blocks of "name = value" lines separated by blank lines. Comment lines are skipped without
// ending a block, and a name repeated within a block keeps its last value. A file that cannot be
// opened gives an empty list, which the caller turns into a failure.
std::vector<Vector> load_vectors() {
  std::ifstream in(vectors_path());
  std::vector<Vector> all;
  Vector cur;
  std::string line;
  auto flush = [&] {
    // Without this check, two blank lines in a row would add an empty vector, and v.at("vector")
    // would then throw.
    if (!cur.empty()) all.push_back(cur);
    cur.clear();
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '#') continue;
    if (line.empty()) {
      flush();
      continue;
    }
    // Looks for " =" without a space after it, so that a line with an empty value, such as
    // "plaintext =", still parses. For "key = ab", eq is 3, the rest is " ab", and one leading
    // space is removed to leave "ab".
    size_t eq = line.find(" =");
    if (eq == std::string::npos) {
      ADD_FAILURE() << "bad vector line: " << line;
      continue;
    }
    std::string value = line.substr(eq + 2);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    cur[line.substr(0, eq)] = value;
  }
  // The last block has no blank line after it when the file ends directly, so it is stored here.
  flush();
  return all;
}

// Fields are read with at(), so a vector that lacks one throws and fails the test instead of
// comparing against an empty string. A failed ASSERT ends the whole test, leaving later vectors
// unchecked; a failed EXPECT goes on.
TEST(CryptoVectors, EveryVectorIsRecomputed) {
  std::vector<Vector> vectors = load_vectors();
  ASSERT_FALSE(vectors.empty()) << "no vectors at " << vectors_path()
                                << " (set ORU_VECTORS to the file or its folder)";
  std::map<std::string, int> kinds;
  for (const Vector &v : vectors) {
    SCOPED_TRACE(v.at("vector"));
    const std::string &kind = v.at("kind");
    kinds[kind]++;
    if (kind == "passphrase-envelope") {
      Bytes pass = from_hex(v.at("passphrase")), pt = from_hex(v.at("plaintext"));
      Bytes salt = from_hex(v.at("salt")), nonce = from_hex(v.at("nonce"));
      uint64_t kdf = std::stoull(v.at("kdf_word"), nullptr, 16);
      unsigned char key[32];
      // The derived key is compared before the envelope, so a failure shows whether the derivation
      // or the sealing has changed.
      ASSERT_EQ(derive_key(key, ptr(pass), pass.size(), nullptr, 0, salt.data(), kdf), 0);
      EXPECT_EQ(Bytes(key, key + 32), from_hex(v.at("key")));

      Owned env;
      // Salt and nonce come from the vector, since with random ones the output could not be
      // compared byte for byte.
      ASSERT_EQ(oruc_encrypt_fixed(ptr(pt), pt.size(), ptr(pass), pass.size(), kdf, salt.data(),
                                   nonce.data(), &env.p, &env.n),
                0);
      Bytes expect = from_hex(v.at("envelope"));
      EXPECT_EQ(env.bytes(), expect);
      Bytes header = from_hex(v.at("header")), ct = from_hex(v.at("ciphertext")),
            tag = from_hex(v.at("tag"));
      // Joining the separate fields pins the order in the envelope: header, ciphertext, tag.
      Bytes parts = header;
      parts.insert(parts.end(), ct.begin(), ct.end());
      parts.insert(parts.end(), tag.begin(), tag.end());
      EXPECT_EQ(parts, expect);

      // Room for the prefix, four characters for each started group of three bytes, and one more
      // byte. For a 73-byte envelope that is 5 + 4 * 25 + 1 = 106, later cut to what the encoder
      // reports.
      std::string text(5 + 4 * ((env.n + 2) / 3) + 1, '\0');
      memcpy(text.data(), "oruc:", 5);
      int n = b64_encode(env.p, env.n, text.data() + 5, text.size() - 5);
      ASSERT_GT(n, 0);
      text.resize(5 + static_cast<size_t>(n));
      EXPECT_EQ(text, v.at("text_form"));

      Owned back;
      // Opens the stored bytes rather than the ones just made, so reading old data is checked even
      // if sealing has changed.
      ASSERT_EQ(oruc_decrypt(expect.data(), expect.size(), ptr(pass), pass.size(), nullptr, 0,
                             &back.p, &back.n),
                0);
      EXPECT_EQ(back.bytes(), pt);
    } else if (kind == "key-sealed-box") {
      Bytes key = from_hex(v.at("key")), pt = from_hex(v.at("plaintext")),
            nonce = from_hex(v.at("nonce"));
      Owned box;
      ASSERT_EQ(oruc_seal_key_fixed(key.data(), nonce.data(), ptr(pt), pt.size(), &box.p, &box.n),
                0);
      Bytes expect = from_hex(v.at("box"));
      EXPECT_EQ(box.bytes(), expect);
      // A box starts with the version byte 1, followed by nonce, ciphertext and tag.
      Bytes parts{1};
      for (const char *f : {"nonce", "ciphertext", "tag"}) {
        Bytes b = from_hex(v.at(f));
        parts.insert(parts.end(), b.begin(), b.end());
      }
      EXPECT_EQ(parts, expect);
      Owned back;
      ASSERT_EQ(oruc_unseal_key(key.data(), expect.data(), expect.size(), &back.p, &back.n), 0);
      EXPECT_EQ(back.bytes(), pt);
    } else if (kind == "sub-key") {
      Bytes secret = from_hex(v.at("secret")), ctx = from_hex(v.at("context"));
      Bytes label_bytes = from_hex(v.at("label"));
      std::string label(label_bytes.begin(), label_bytes.end());
      // Ties the vectors to the labels the program is built with: changing a label constant
      // without the vectors fails here.
      EXPECT_TRUE(label == oru_fmt::SYNC_SEAL_LABEL || label == oru_fmt::SYNC_AUTH_LABEL);
      unsigned char out[32];
      oruc_subkey(secret.data(), secret.size(), label.c_str(), ctx.empty() ? nullptr : ctx.data(),
                  ctx.size(), out);
      EXPECT_EQ(Bytes(out, out + 32), from_hex(v.at("subkey")));
    } else {
      ADD_FAILURE() << "unknown kind " << kind;
    }
  }
  // A vector file that has lost one kind would otherwise pass without testing it; operator[] gives
  // 0 for a kind that was not seen.
  EXPECT_GT(kinds["passphrase-envelope"], 0);
  EXPECT_GT(kinds["key-sealed-box"], 0);
  EXPECT_GT(kinds["sub-key"], 0);
}

// ---- passphrase envelope
// -------------------------------------------------------------------------

Owned small_envelope(const std::string &pt, const std::string &pass) {
  // Uses EXPECT because ASSERT returns without a value and cannot be used in a function that
  // returns one. The salt and nonce are fresh on each call, so two envelopes of the same text
  // differ.
  Owned env;
  EXPECT_EQ(oruc_encrypt(pt.data(), pt.size(), pass.data(), pass.size(), nullptr, 0, kSmallKdf,
                         &env.p, &env.n),
            0);
  return env;
}

// Returns the code of the decryption as it is. On failure *pt keeps its old contents, so callers
// should look at the code first.
int open_bytes(const Bytes &env, const std::string &pass, Bytes *pt = nullptr) {
  Owned out;
  int rc =
      oruc_decrypt(env.data(), env.size(), pass.data(), pass.size(), nullptr, 0, &out.p, &out.n);
  if (rc == 0 && pt) *pt = out.bytes();
  return rc;
}

// 73 is 9 bytes of magic and version, 8 of parameter word, 16 of salt, 24 of nonce and 16 of tag.
// One byte less cannot be an envelope, so it is malformed rather than an authentication failure.
// The 9 placed in pt beforehand shows that opening really replaced it.
TEST(Envelope, EmptyPlaintextIs73BytesAndOpens) {
  Owned env = small_envelope("", "pw");
  ASSERT_EQ(env.n, 73u);
  Bytes pt{9};
  EXPECT_EQ(open_bytes(env.bytes(), "pw", &pt), 0);
  EXPECT_TRUE(pt.empty());
  Bytes short_env(env.p, env.p + 72);
  EXPECT_EQ(open_bytes(short_env, "pw"), ORUC_EMALFORMED);
}

TEST(Envelope, FreshSaltAndNonceEachTimeAndBothOpen) {
  Owned a = small_envelope("same words", "pw"), b = small_envelope("same words", "pw");
  ASSERT_EQ(a.n, b.n);
  EXPECT_NE(a.bytes(), b.bytes());
  // Bytes 17 to 56 hold the salt and the nonce.
  EXPECT_NE(Bytes(a.p + 17, a.p + 57), Bytes(b.p + 17, b.p + 57));
  Bytes pa, pb;
  EXPECT_EQ(open_bytes(a.bytes(), "pw", &pa), 0);
  EXPECT_EQ(open_bytes(b.bytes(), "pw", &pb), 0);
  EXPECT_EQ(pa, of("same words"));
  EXPECT_EQ(pb, of("same words"));
}

// An empty passphrase is a valid one and is not the same as a null pointer, which is refused with
// ORUC_EARG.
TEST(Envelope, WrongPassphraseIsAuthenticationFailure) {
  Owned env = small_envelope("hello", "right");
  EXPECT_EQ(open_bytes(env.bytes(), "wrong"), ORUC_EAUTH);
  EXPECT_EQ(open_bytes(env.bytes(), ""), ORUC_EAUTH);
  Owned empty_pass = small_envelope("hello", "");
  EXPECT_EQ(open_bytes(empty_pass.bytes(), ""), 0);
}

// States the accepted ranges independently of the library, so the bit-flip test can predict which
// error a changed word must give. Both ends of each range are included.
bool kdf_valid(uint64_t kdf) {
  uint64_t blocks = kdf & 0xffffffffu, passes = kdf >> 32;
  return blocks >= 8 && blocks <= 262144 && passes >= 1 && passes <= 16;
}

// Every bit of header, ciphertext and tag: magic/version/out-of-range parameters are malformed,
// anything else fails authentication. Flips that keep the parameters valid but make them costly
// are left out to keep the suite quick.
TEST(Envelope, EveryFlippedBitIsRefused) {
  Owned env = small_envelope("hello", "pw");
  Bytes orig = env.bytes();
  for (size_t byte = 0; byte < orig.size(); byte++) {
    for (int bit = 0; bit < 8; bit++) {
      Bytes e = orig;
      e[byte] ^= static_cast<unsigned char>(1u << bit);
      uint64_t kdf = 0;
      // The word is stored with its lowest byte first at offset 9, so it is rebuilt from byte 16
      // downwards, using the flipped copy.
      for (int i = 7; i >= 0; i--) kdf = (kdf << 8) | e[9 + i];
      int expect = ORUC_EAUTH;
      // From 8 blocks and 1 pass, flipping bit 3 of byte 9 gives 0 blocks, which is malformed; bit
      // 0 gives 9 blocks, which is valid and fails authentication. Bit 5 of byte 10 gives 8200
      // blocks, valid but costly, and is skipped.
      if (byte < 9 || !kdf_valid(kdf))
        expect = ORUC_EMALFORMED;
      else if ((kdf & 0xffffffffu) > 4096 || (kdf >> 32) > 4)
        continue;
      SCOPED_TRACE("byte " + std::to_string(byte) + " bit " + std::to_string(bit));
      EXPECT_EQ(open_bytes(e, "pw"), expect);
    }
  }
}

TEST(Envelope, ParametersOutOfRangeAreMalformed) {
  const struct {
    uint32_t blocks, passes;
  } cases[] = {{7, 1}, {262145, 1}, {8, 0}, {8, 17}, {0, 0}, {0xffffffffu, 0xffffffffu}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.blocks) + " blocks, " + std::to_string(c.passes) + " passes");
    uint64_t kdf = oruc_kdf_word(c.blocks, c.passes);
    Owned env;
    EXPECT_EQ(oruc_encrypt("x", 1, "pw", 2, nullptr, 0, kdf, &env.p, &env.n), ORUC_EMALFORMED);
    // A refused call leaves the output pointer null, so there is nothing to free.
    EXPECT_EQ(env.p, nullptr);
    // The same word inside an otherwise well-formed envelope.
    Owned good = small_envelope("x", "pw");
    Bytes e = good.bytes();
    // The changed word would break authentication too, so getting ORUC_EMALFORMED shows that the
    // range is checked first, before a huge work area could be asked for.
    for (int i = 0; i < 8; i++) e[9 + i] = static_cast<unsigned char>(kdf >> (8 * i));
    EXPECT_EQ(open_bytes(e, "pw"), ORUC_EMALFORMED);
    unsigned char key[32], salt[16] = {};
    EXPECT_EQ(derive_key(key, "pw", 2, nullptr, 0, salt, kdf), ORUC_EMALFORMED);
  }
}

// The ranges are inclusive; a block count that is no multiple of four still opens (the work
// area is rounded down inside the derivation, the word travels unchanged).
TEST(Envelope, ParametersAtTheEdgesOfTheRangesOpen) {
  const struct { uint32_t blocks, passes; } cases[] = {{8, 16}, {9, 2}, {1023, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.blocks) + " blocks, " + std::to_string(c.passes) + " passes");
    uint64_t kdf = oruc_kdf_word(c.blocks, c.passes);
    Owned env;
    ASSERT_EQ(oruc_encrypt("edge", 4, "pw", 2, nullptr, 0, kdf, &env.p, &env.n), 0);
    Bytes e = env.bytes(), pt;
    uint64_t stored = 0;
    for (int i = 7; i >= 0; i--) stored = (stored << 8) | e[9 + i];
    // The word must come back exactly: 1023 blocks are stored as 1023, although the work area is
    // rounded down to 1020.
    EXPECT_EQ(stored, kdf);
    EXPECT_EQ(open_bytes(e, "pw", &pt), 0);
    EXPECT_EQ(pt, of("edge"));
    EXPECT_EQ(open_bytes(e, "pW"), ORUC_EAUTH);
  }
}

TEST(Envelope, MissingArgumentsAndExtraKey) {
  Owned env;
  // Shared by the refused calls below; it must still be null at the end, which shows that none of
  // them handed out a buffer.
  unsigned char *p = nullptr;
  size_t n = 0;
  EXPECT_EQ(oruc_encrypt(nullptr, 0, "pw", 2, nullptr, 0, kSmallKdf, &p, &n), ORUC_EARG);
  EXPECT_EQ(oruc_encrypt("x", 1, nullptr, 0, nullptr, 0, kSmallKdf, &p, &n), ORUC_EARG);
  EXPECT_EQ(oruc_encrypt("x", 1, "pw", 2, nullptr, 0, kSmallKdf, nullptr, &n), ORUC_EARG);
  EXPECT_EQ(oruc_encrypt("x", 1, "pw", 2, nullptr, 0, kSmallKdf, &p, nullptr), ORUC_EARG);
  // No caller passes an extra key and the library cannot take one.
  EXPECT_EQ(oruc_encrypt("x", 1, "pw", 2, "k", 1, kSmallKdf, &p, &n), ORUC_EARG);
  EXPECT_EQ(p, nullptr);
  Owned good = small_envelope("x", "pw");
  // 74 is the true size of an envelope with one byte of text, so the null pointer is the reason
  // for the refusal, not the length.
  EXPECT_EQ(oruc_decrypt(nullptr, 74, "pw", 2, nullptr, 0, &p, &n), ORUC_EARG);
  EXPECT_EQ(oruc_decrypt(good.p, good.n, nullptr, 0, nullptr, 0, &p, &n), ORUC_EARG);
  EXPECT_EQ(oruc_decrypt(good.p, good.n, "pw", 2, nullptr, 0, nullptr, &n), ORUC_EARG);
  EXPECT_EQ(oruc_decrypt(good.p, good.n, "pw", 2, "k", 1, &p, &n), ORUC_EARG);
  EXPECT_EQ(p, nullptr);
}

// ---- key-sealed box
// ------------------------------------------------------------------------------

TEST(Box, RoundTripAndRefusals) {
  unsigned char key[32], other[32];
  for (int i = 0; i < 32; i++) key[i] = static_cast<unsigned char>(i), other[i] = 0xaa;
  Owned box;
  ASSERT_EQ(oruc_seal_key(key, "bundle", 6, &box.p, &box.n), 0);
  // The overhead is 41 bytes: 1 for the version, 40 for nonce and tag together.
  ASSERT_EQ(box.n, 6u + 41);
  EXPECT_EQ(box.p[0], 1);
  Owned pt;
  ASSERT_EQ(oruc_unseal_key(key, box.p, box.n, &pt.p, &pt.n), 0);
  EXPECT_EQ(pt.bytes(), of("bundle"));

  unsigned char *p = nullptr;
  size_t n = 0;
  EXPECT_EQ(oruc_unseal_key(other, box.p, box.n, &p, &n), ORUC_EAUTH);
  // Starts at 1 because a wrong version byte is reported as malformed, not as an authentication
  // failure; that case follows below.
  for (size_t i = 1; i < box.n; i++) {
    Bytes b = box.bytes();
    b[i] ^= 0x01;
    EXPECT_EQ(oruc_unseal_key(key, b.data(), b.size(), &p, &n), ORUC_EAUTH) << "byte " << i;
  }
  Bytes wrong_version = box.bytes();
  wrong_version[0] = 2;
  EXPECT_EQ(oruc_unseal_key(key, wrong_version.data(), wrong_version.size(), &p, &n),
            ORUC_EMALFORMED);
  // 40 bytes are one short of an empty box and are malformed. With 41 the length is acceptable, so
  // the zero bytes get as far as authentication and fail there.
  Bytes forty(40, 0);
  forty[0] = 1;
  EXPECT_EQ(oruc_unseal_key(key, forty.data(), forty.size(), &p, &n), ORUC_EMALFORMED);
  Bytes forty_one(41, 0);
  forty_one[0] = 1;
  EXPECT_EQ(oruc_unseal_key(key, forty_one.data(), forty_one.size(), &p, &n), ORUC_EAUTH);
  EXPECT_EQ(p, nullptr);

  EXPECT_EQ(oruc_seal_key(nullptr, "x", 1, &p, &n), ORUC_EARG);
  EXPECT_EQ(oruc_seal_key(key, nullptr, 0, &p, &n), ORUC_EARG);
  EXPECT_EQ(oruc_seal_key(key, "x", 1, nullptr, &n), ORUC_EARG);
  EXPECT_EQ(oruc_unseal_key(key, nullptr, 50, &p, &n), ORUC_EARG);
}

TEST(Box, EmptyPlaintextOpensToEmpty) {
  unsigned char key[32] = {7};
  Owned box, pt;
  ASSERT_EQ(oruc_seal_key(key, "", 0, &box.p, &box.n), 0);
  ASSERT_EQ(box.n, 41u);
  ASSERT_EQ(oruc_unseal_key(key, box.p, box.n, &pt.p, &pt.n), 0);
  EXPECT_EQ(pt.n, 0u);
  // Success gives a buffer even when the text is empty, so a null pointer cannot be mistaken for
  // an empty result.
  EXPECT_NE(pt.p, nullptr);
}

// ---- sub-keys, comparison, random bytes, tokens
// --------------------------------------------------

void subkey(const std::string &secret, const std::string &label, const std::string &ctx,
            unsigned char out[32]) {
  oruc_subkey(secret.data(), secret.size(), label.c_str(), ctx.empty() ? nullptr : ctx.data(),
              ctx.size(), out);
}

TEST(Subkey, LabelAndContextAreCut) {
  const std::string secret = "00112233445566778899aabbccddeeff";
  const std::string label64(64, 'L'), ctx(200, 'c');
  unsigned char a[32], b[32];
  // Label characters after the 64th are ignored, so two labels that differ only beyond that point
  // give the same key.
  subkey(secret, label64 + "tail beyond 64", "", a);
  subkey(secret, label64, "", b);
  EXPECT_EQ(memcmp(a, b, 32), 0);
  // label 64 + context 64 = 128: the rest of the context is not used.
  subkey(secret, label64, ctx, a);
  subkey(secret, label64, ctx.substr(0, 64), b);
  EXPECT_EQ(memcmp(a, b, 32), 0);
  subkey(secret, label64, ctx.substr(0, 63), b);
  EXPECT_NE(memcmp(a, b, 32), 0);
  // A null context is the same as none; label and context are joined without a separator.
  subkey(secret, "ab", "cd", a);
  // Because the two are simply joined, "ab" with "cd" gives the key of "abcd" alone. Labels must
  // be chosen so that no two uses join to the same string.
  subkey(secret, "abcd", "", b);
  EXPECT_EQ(memcmp(a, b, 32), 0);
  subkey(secret + "x", "abcd", "", a);
  EXPECT_NE(memcmp(a, b, 32), 0);
}

// The secrets differ in their last byte alone; if a long secret were cut to the size of a library
// key, both would give the same result.
TEST(Subkey, SecretsLongerThanTheLibraryKeyStillDependOnEveryByte) {
  std::string s1(100, 's'), s2 = s1;
  s2[99] = 't';
  unsigned char a[32], b[32];
  subkey(s1, "label", "", a);
  subkey(s2, "label", "", b);
  EXPECT_NE(memcmp(a, b, 32), 0);
}

TEST(Verify, EqualAndUnequal) {
  unsigned char a[32], b[32];
  for (int i = 0; i < 32; i++) a[i] = b[i] = static_cast<unsigned char>(i * 7);
  // The result is 1 for equal, the reverse of memcmp, where 0 means equal.
  EXPECT_EQ(oruc_verify(a, b), 1);
  for (int i : {0, 13, 31}) {
    b[i] ^= 0x80;
    EXPECT_EQ(oruc_verify(a, b), 0) << i;
    // Flips the bit back, so each round differs from a in a single byte.
    b[i] ^= 0x80;
  }
  EXPECT_EQ(oruc_verify(a, nullptr), 0);
}

TEST(Random, LengthsAndNullBuffer) {
  EXPECT_EQ(oruc_random(nullptr, 0), 0);
  EXPECT_EQ(oruc_random(nullptr, 1), ORUC_EARG);
  unsigned char a[37] = {}, b[37] = {};
  ASSERT_EQ(oruc_random(a, sizeof a), 0);
  ASSERT_EQ(oruc_random(b, sizeof b), 0);
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
}

// Sizes 3 to 130 are accepted. One byte goes to the NUL and the rest is rounded down to an even
// number of digits: size 130 leaves 129, giving 128. A refused call leaves the buffer as it was.
TEST(Token, SizesAndDigits) {
  const struct {
    size_t size;
    int rc;
    size_t digits;
  } cases[] = {{33, 0, 32},   {4, 0, 2},         {3, 0, 2},           {130, 0, 128},
               {129, 0, 128}, {2, ORUC_EARG, 0}, {131, ORUC_EARG, 0}, {0, ORUC_EARG, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    char buf[160];
    memset(buf, '#', sizeof buf);
    ASSERT_EQ(oruc_token(buf, c.size), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(buf[0], '#');
      continue;
    }
    EXPECT_EQ(strlen(buf), c.digits);
    EXPECT_EQ(strspn(buf, "0123456789abcdef"), c.digits);
    // Nothing past the NUL is touched (the odd last byte of an even size stays as it was).
    EXPECT_EQ(buf[c.digits + 1], '#');
  }
  EXPECT_EQ(oruc_token(nullptr, 33), ORUC_EARG);
  char a[33], b[33];
  ASSERT_EQ(oruc_token(a, sizeof a), 0);
  ASSERT_EQ(oruc_token(b, sizeof b), 0);
  EXPECT_STRNE(a, b);
}

TEST(Wipe, ZeroesAndToleratesNull) {
  char buf[5] = {'a', 'b', 'c', 'd', 'e'};
  oruc_wipe(buf, 4);
  // The length is given because the string holds NULs. The surviving 'e' shows that the wipe stops
  // at the requested size.
  EXPECT_EQ(std::string(buf, 5), std::string("\0\0\0\0e", 5));
  oruc_wipe(nullptr, 10);
}

// ---- the terminal prompt
// -------------------------------------------------------------------------

using oru_test::Pty;
using oru_test::ScopedEnv;
using oru_test::ScratchDir;

TEST(Prompt, ReadsLinesFromAPlainFileNamedByOruTty) {
  ScratchDir dir;
  const struct {
    const char *what;
    std::string file;
    int new_pass;
    int rc;
    const char *got;
  } cases[] = {
      {"one line", "correct horse\nnext\n", 0, 0, "correct horse"},
      {"CRLF", "pw\r\n", 0, 0, "pw"},
      {"no final LF", "pw", 0, 0, "pw"},
      {"empty line", "\nx\n", 0, 0, ""},
      {"new passphrase asked twice, equal", "pw\npw\n", 1, 0, "pw"},
      {"new passphrase asked twice, differ", "pw\npx\n", 1, -1, ""},
      {"new passphrase, second missing", "pw\n", 1, -1, ""},
      {"end of input", "", 0, -1, ""},
      {"line longer than the buffer", std::string(40, 'a') + "\n", 0, -1, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.file("tty");
    ASSERT_TRUE(oru_test::write_file(path, c.file));
    ScopedEnv env("ORU_TTY", path.c_str());
    char buf[32];
    // Filled with a visible character so that the check after a failure proves the whole buffer
    // was cleared, not just its first byte.
    memset(buf, 'z', sizeof buf);
    EXPECT_EQ(oruc_prompt_passphrase("passphrase: ", c.new_pass, buf, sizeof buf), c.rc);
    if (c.rc == 0) {
      EXPECT_STREQ(buf, c.got);
    } else {
      EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, '\0'));  // wiped
    }
    EXPECT_EQ(oru_test::read_file(path), c.file);  // nothing written to a plain file
  }
}

// When ORU_TTY names a path that does not exist, the prompt fails instead of turning to another
// terminal.
TEST(Prompt, NoTerminalFails) {
  ScratchDir dir;
  ScopedEnv env("ORU_TTY", dir.file("missing").c_str());
  char buf[16] = "keep";
  EXPECT_EQ(oruc_prompt_passphrase("passphrase: ", 0, buf, sizeof buf), -1);
  EXPECT_EQ(oruc_prompt_passphrase("passphrase: ", 0, nullptr, 16), -1);
}

// Runs the prompt on a thread while the test plays the user at the pseudo-terminal.
struct PromptRun {
  // A value the prompt is not expected to return. The thread writes rc and buf, so read them only
  // after join().
  int rc = 99;
  char buf[1024] = {};
  std::thread th;
  PromptRun(const char *prompt, int new_pass) {
    th = std::thread([this, prompt, new_pass] {
      rc = oruc_prompt_passphrase(prompt, new_pass, buf, sizeof buf);
    });
  }
  // A failed ASSERT leaves the test before its own join(), and destroying a thread that is still
  // joinable would end the process.
  ~PromptRun() {
    if (th.joinable()) th.join();
  }
  void join() { th.join(); }
};

TEST(Prompt, TerminalEchoIsOffWhileTypingAndRestoredAfter) {
  Pty pty;
  ScopedEnv env("ORU_TTY", pty.slave_path());
  ASSERT_TRUE(pty.echo_on());
  PromptRun run("passphrase: ", 0);
  ASSERT_TRUE(pty.wait_for("passphrase: "));
  // Checked as soon as the prompt text appears, so echo has to be off before the prompt is
  // written; otherwise the first keys typed could be shown.
  EXPECT_FALSE(pty.echo_on());
  pty.type("hunter2\n");
  run.join();
  EXPECT_EQ(run.rc, 0);
  EXPECT_STREQ(run.buf, "hunter2");
  EXPECT_TRUE(pty.echo_on());
  EXPECT_EQ(pty.drain().find("hunter2"), std::string::npos);
}

TEST(Prompt, NewPassphraseOnTerminalAsksTwice) {
  Pty pty;
  ScopedEnv env("ORU_TTY", pty.slave_path());
  {
    PromptRun run("passphrase: ", 1);
    ASSERT_TRUE(pty.wait_for("passphrase: "));
    pty.type("abc\n");
    ASSERT_TRUE(pty.wait_for("repeat passphrase: "));
    pty.type("abc\n");
    run.join();
    EXPECT_EQ(run.rc, 0);
    EXPECT_STREQ(run.buf, "abc");
  }
  {
    // Differing entries must fail, clear the buffer and tell the user, and the terminal must have
    // its echo back after both runs.
    PromptRun run("passphrase: ", 1);
    ASSERT_TRUE(pty.wait_for("passphrase: "));
    pty.type("abc\n");
    ASSERT_TRUE(pty.wait_for("repeat passphrase: "));
    pty.type("abd\n");
    run.join();
    EXPECT_EQ(run.rc, -1);
    EXPECT_EQ(run.buf[0], '\0');
    EXPECT_TRUE(pty.wait_for("do not match"));
  }
  EXPECT_TRUE(pty.echo_on());
}

TEST(Prompt, SignalDuringPromptRestoresTheTerminal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    Pty pty;
    std::string tty = pty.slave_path();
    // The signal would end the test program itself, so the prompt runs in a child while the parent
    // keeps the pseudo-terminal and can look at its echo setting afterwards.
    oru_test::Child child([&](oru_test::Child &) {
      setenv("ORU_TTY", tty.c_str(), 1);
      char buf[64];
      return oruc_prompt_passphrase("passphrase: ", 0, buf, sizeof buf) == 0 ? 0 : 3;
    });
    ASSERT_TRUE(pty.wait_for("passphrase: "));
    EXPECT_FALSE(pty.echo_on());
    ASSERT_EQ(kill(static_cast<pid_t>(child.pid()), sig), 0);
    // SIGINT, for example, gives 128 + 2 = 130. A prompt that returned normally would give 0 or 3
    // instead.
    EXPECT_EQ(child.wait(), 128 + sig);
    EXPECT_TRUE(pty.echo_on());
  }
}

// What was typed before the signal never reaches whatever reads the terminal next (a shell,
// which would echo the half-typed passphrase).
TEST(Prompt, SignalDuringPromptDropsWhatWasTyped) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    Pty pty;
    std::string tty = pty.slave_path();
    oru_test::Child child([&](oru_test::Child &) {
      setenv("ORU_TTY", tty.c_str(), 1);
      char buf[64];
      return oruc_prompt_passphrase("passphrase: ", 0, buf, sizeof buf) == 0 ? 0 : 3;
    });
    ASSERT_TRUE(pty.wait_for("passphrase: "));
    pty.type("half-typ");  // no line end: still in the terminal's line, unread
    ASSERT_EQ(kill(static_cast<pid_t>(child.pid()), sig), 0);
    EXPECT_EQ(child.wait(), 128 + sig);
    // The next reader of the terminal gets the next line the user ends, and only that.
    int fd = open(tty.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // A terminal in line mode hands over a whole line, so had the earlier text been kept, this
    // read would give "half-typls" and a line end.
    pty.type("ls\n");
    char got[64] = {};
    ssize_t n = read(fd, got, sizeof got - 1);
    close(fd);
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0), "ls\n");
    EXPECT_EQ(pty.drain().find("half-typ"), std::string::npos) << "never shown";
  }
}

TEST(Prompt, IgnoredSignalStillEndsThePromptWithTheTerminalRestored) {
  Pty pty;
  std::string tty = pty.slave_path();
  oru_test::Child child([&](oru_test::Child &) {
    // With the signal ignored the process lives on, so the prompt has to return -1 with an emptied
    // buffer. The child turns both conditions into exit code 0, and anything else into 3.
    signal(SIGINT, SIG_IGN);
    setenv("ORU_TTY", tty.c_str(), 1);
    char buf[64] = "x";
    int rc = oruc_prompt_passphrase("passphrase: ", 0, buf, sizeof buf);
    return rc == -1 && buf[0] == '\0' ? 0 : 3;
  });
  ASSERT_TRUE(pty.wait_for("passphrase: "));
  ASSERT_EQ(kill(static_cast<pid_t>(child.pid()), SIGINT), 0);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(pty.echo_on());
}

}  // namespace
