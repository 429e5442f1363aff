/*
 * Exercises the encrypted forms of a secret from end to end: the marked Base64 text, the document
 * file under blobs/, the shredding of such a file, and the reveal on a terminal. Helpers build
 * envelopes at cheap parameters with oruc_encrypt, and the tests feed them to the secret_
 * functions, so that mostly the opening side is timed at low cost. Files live in scratch
 * directories. Reveal tests point ORU_TTY at a pseudo-terminal or a plain file and run the
 * blocking call on a second thread while the test types. The recurring size rule is that an
 * envelope is 73 bytes longer than its plaintext.
 */
#include "crypto/secret.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/b64.h"
#include "crypto/oru_crypto.h"
#include "platform/platform.h"
#include "pty_support.h"
#include "support.h"

namespace {

using oru_test::Pty;
using oru_test::ScopedEnv;
using oru_test::ScratchDir;

// The envelope at the cheapest parameters; secret_encrypt itself always uses the default ones,
// which cost a fraction of a second each.
std::string small_envelope(const std::string &pt, const std::string &pass) {
  // oruc_encrypt allocates the envelope and the caller releases it, so the bytes are copied out,
  // wiped and freed here. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
  // function that returns a value.
  unsigned char *env = nullptr;
  size_t n = 0;
  EXPECT_EQ(oruc_encrypt(pt.data(), pt.size(), pass.data(), pass.size(), nullptr, 0,
                         oruc_kdf_word(8, 1), &env, &n),
            0);
  std::string out(reinterpret_cast<char *>(env), n);
  oruc_wipe(env, n);
  free(env);
  return out;
}

// Builds the same "oruc:" plus Base64 form that secret_encrypt gives, but from the cheap envelope.
// For "hello" the envelope is 5 + 73 = 78 bytes, which makes 26 groups or 104 characters, 109 with
// the marker. One more byte is allotted for a terminator, and the resize then cuts the string to
// the length b64_encode returned.
std::string small_text_form(const std::string &pt, const std::string &pass) {
  std::string env = small_envelope(pt, pass);
  std::string text(5 + 4 * ((env.size() + 2) / 3) + 1, '\0');
  memcpy(text.data(), "oruc:", 5);
  int n = b64_encode(env.data(), env.size(), text.data() + 5, text.size() - 5);
  EXPECT_GT(n, 0);
  text.resize(5 + static_cast<size_t>(n));
  return text;
}

// On success out gets just the plaintext; on failure it gets the whole buffer, still filled with
// '#' if secret_decrypt wrote nothing. That lets a test check the return code and also that no
// plaintext leaked into the buffer.
int decrypt(const std::string &text, const std::string &pass, std::string *out,
            size_t out_size = 65536) {
  std::string buf(out_size, '#');
  int n = secret_decrypt(text.c_str(), pass.c_str(), pass.size(), buf.data(), out_size);
  if (out) *out = n >= 0 ? buf.substr(0, static_cast<size_t>(n)) : buf;
  return n;
}

// The two questions are separate: a value whose path is refused still counts as marked, but yields
// no relative path. Refused are an empty name, a ".." step, a directory other than blobs/ and an
// absolute path. The marker itself is matched with its case and its colon.
TEST(SecretForms, MarkerAndDocumentReference) {
  const struct {
    const char *value;
    int marked;
    const char *rel;
  } cases[] = {
      {"oruc:T1JV", 1, nullptr},
      {"oruc:", 1, nullptr},
      {"oruc:@blobs/x.oruc", 1, "blobs/x.oruc"},
      {"oruc:@blobs/", 1, nullptr},
      {"oruc:@blobs/../store", 1, nullptr},
      {"oruc:@notes/x.oruc", 1, nullptr},
      {"oruc:@/etc/passwd", 1, nullptr},
      {"oruc", 0, nullptr},
      {"oruc;x", 0, nullptr},
      {"ORUC:x", 0, nullptr},
      {"", 0, nullptr},
      {"blobs/x", 0, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(secret_is_marked(c.value), c.marked);
    const char *rel = secret_blob_relpath(c.value);
    if (c.rel) {
      ASSERT_NE(rel, nullptr);
      EXPECT_STREQ(rel, c.rel);
      // "oruc:@" is six characters, so the path starts at offset 6 and lives only as long as the
      // value does.
      EXPECT_EQ(rel, c.value + 6);  // points into the value
    } else {
      EXPECT_EQ(rel, nullptr);
    }
  }
  EXPECT_EQ(secret_is_marked(nullptr), 0);
  EXPECT_EQ(secret_blob_relpath(nullptr), nullptr);
}

// An empty plaintext still has a 73-byte envelope: 25 Base64 groups, 100 characters, 105 with the
// marker. Decrypting it returns 0, which is a success; only a negative result means failure.
TEST(SecretText, EncryptDecryptAtTheDefaultCost) {
  char out[8192];
  int n = secret_encrypt("", 0, "pw", 2, out, sizeof out);
  ASSERT_EQ(n, 105);
  EXPECT_EQ(strlen(out), 105u);
  EXPECT_EQ(strncmp(out, "oruc:", 5), 0);
  std::string pt;
  EXPECT_EQ(decrypt(out, "pw", &pt), 0);

  const std::string words = "the locker code is 4711";
  // The size is exact: 5 + 4 * ceil((23 + 73) / 3) = 133 characters and the NUL.
  n = secret_encrypt(words.data(), words.size(), "pw", 2, out, 134);
  ASSERT_EQ(n, 133);
  // 23 + 73 = 96 bytes divide evenly by three, giving 32 groups, so all 128 characters after the
  // marker must come from the Base64 alphabet.
  EXPECT_EQ(strspn(out + 5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            128u);
  EXPECT_EQ(decrypt(out, "pw", &pt), static_cast<int>(words.size()));
  EXPECT_EQ(pt, words);
  EXPECT_EQ(decrypt(out, "pW", &pt), -1);
}

// Covers a buffer one byte short, one with room for the marker alone, no buffer, and no
// passphrase. Each must give -1.
TEST(SecretText, EncryptRefusals) {
  char out[200];
  // "abc": 5 + 4 * ceil(76 / 3) = 109 characters, so 110 bytes with the NUL.
  EXPECT_EQ(secret_encrypt("abc", 3, "pw", 2, out, 109), -1);
  EXPECT_EQ(secret_encrypt("abc", 3, "pw", 2, out, 5), -1);
  EXPECT_EQ(secret_encrypt("abc", 3, "pw", 2, nullptr, 200), -1);
  EXPECT_EQ(secret_encrypt("abc", 3, nullptr, 0, out, 200), -1);
}

TEST(SecretText, DecryptCases) {
  const std::string text = small_text_form("hello", "pw");
  // Breaks go in after characters 20 and 50, as CR LF and as LF with a space, to show that white
  // space inside the Base64 is skipped.
  std::string with_breaks =
      text.substr(0, 20) + "\r\n" + text.substr(20, 30) + "\n " + text.substr(50);
  std::string stray = text;
  stray[30] = '!';
  // Swapping in 'A' or 'B' always changes the character yet keeps it valid Base64, so the text
  // still decodes and the refusal has to come from opening the envelope. The truncated case works
  // the same way: it drops one whole group of four, leaving well-formed Base64 that is three bytes
  // short.
  std::string altered = text;
  altered[40] = altered[40] == 'A' ? 'B' : 'A';
  const struct {
    const char *what;
    std::string text, pass;
    int rc;
  } cases[] = {
      {"right passphrase", text, "pw", 5},
      {"line breaks in the Base64", with_breaks, "pw", 5},
      {"stray character", stray, "pw", -1},
      {"altered", altered, "pw", -1},
      {"wrong passphrase", text, "px", -1},
      {"no marker", text.substr(5), "pw", -1},
      {"marker only", "oruc:", "pw", -1},
      {"document reference", "oruc:@blobs/x.oruc", "pw", -1},
      {"truncated", text.substr(0, text.size() - 4), "pw", -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string pt;
    EXPECT_EQ(decrypt(c.text, c.pass, &pt), c.rc);
    if (c.rc >= 0)
      EXPECT_EQ(pt, "hello");
    else
      EXPECT_EQ(pt, std::string(65536, '#'));  // nothing copied
  }
  EXPECT_EQ(secret_decrypt(nullptr, "pw", 2, nullptr, 0), -1);
}

// The plaintext is five bytes, so a size of 4 is refused with the buffer untouched and 5 is just
// enough: no room is needed for a terminating NUL.
TEST(SecretText, PlaintextThatDoesNotFitIsNotCopied) {
  const std::string text = small_text_form("hello", "pw");
  std::string out;
  EXPECT_EQ(decrypt(text, "pw", &out, 4), -1);
  EXPECT_EQ(out, "####");
  EXPECT_EQ(decrypt(text, "pw", &out, 5), 5);
  EXPECT_EQ(out, "hello");
}

TEST(SecretText, DecodedEnvelopeIsBoundedByTheWorkingBuffer) {
  // 65463 plaintext bytes make a 65536-byte envelope: the largest that opens.
  std::string big(65463, 'p');
  std::string ok = small_text_form(big, "pw");
  std::string out;
  EXPECT_EQ(decrypt(ok, "pw", &out, 65463), 65463);
  EXPECT_EQ(out, big);
  // One byte more makes a 65537-byte envelope. The output buffer of 65536 would hold the 65464
  // plaintext bytes, so it is the envelope limit that refuses it.
  std::string too_big = small_text_form(big + "p", "pw");
  EXPECT_EQ(decrypt(too_big, "pw", &out), -1);
}

// ---- encrypted document files
// --------------------------------------------------------------------

std::string open_file_envelope(const std::string &path, const std::string &pass) {
  std::string env = oru_test::read_file(path);
  unsigned char *pt = nullptr;
  size_t n = 0;
  if (oruc_decrypt(env.data(), env.size(), pass.data(), pass.size(), nullptr, 0, &pt, &n) != 0) {
    return "<cannot open>";
  }
  std::string out(reinterpret_cast<char *>(pt), n);
  oruc_wipe(pt, n);
  free(pt);
  return out;
}

TEST(SecretFile, WritesTheEnvelopeToANewFileOnly) {
  ScratchDir dir;
  std::string p = dir.file("doc.oruc");
  ASSERT_EQ(secret_encrypt_to_file("line one\nline two\n", 18, "pw", 2, p.c_str()), 0);
  std::string env = oru_test::read_file(p);
  EXPECT_EQ(env.size(), 18u + 73);
  // The magic ends in a NUL, so the length is given explicitly; a plain string literal would stop
  // before that byte.
  EXPECT_EQ(env.compare(0, 8, std::string("ORU-CR1\0", 8)), 0);
  EXPECT_EQ(open_file_envelope(p, "pw"), "line one\nline two\n");

  // An existing path, and a link to a file elsewhere, are not written through.
  EXPECT_EQ(secret_encrypt_to_file("x", 1, "pw", 2, p.c_str()), -1);
  // The refused call must leave the first envelope byte for byte as it was.
  EXPECT_EQ(oru_test::read_file(p), env);
  ASSERT_TRUE(oru_test::write_file(dir.file("target"), "keep"));
  ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("link.oruc").c_str()), 0);
  EXPECT_EQ(secret_encrypt_to_file("x", 1, "pw", 2, dir.file("link.oruc").c_str()), -1);
  EXPECT_EQ(oru_test::read_file(dir.file("target")), "keep");
  EXPECT_EQ(secret_encrypt_to_file("x", 1, "pw", 2, dir.file("no/such/dir").c_str()), -1);
}

// The result is -1 but the file remains, so removing it is up to the caller. Until then the path
// is taken, and since only new files are written, another attempt at the same path would be
// refused.
TEST(SecretFile, AFailedWriteIsReportedAndTheFileLeftInPlace) {
  ScratchDir dir;
  std::string p = dir.file("doc.oruc");
  oru_test::FaultGuard faults;
  faults->fail_write = 1;
  faults->keep_bytes = 10;
  EXPECT_EQ(secret_encrypt_to_file("hello", 5, "pw", 2, p.c_str()), -1);
  EXPECT_TRUE(oru_test::file_exists(p));
}

// dir plays the data directory, with its blobs/ subdirectory made before each test; outside is a
// separate directory for files that shredding must never reach through a link.
class Shred : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mkdir(dir.file("blobs").c_str(), 0700), 0); }
  std::string blob(const char *name) const { return dir.file(std::string("blobs/") + name); }
  ScratchDir dir, outside;
};

TEST_F(Shred, OverwritesWithZerosThenRemoves) {
  std::string p = blob("a.oruc");
  std::string content(10000, 'S');  // more than one 4096-byte chunk
  ASSERT_TRUE(oru_test::write_file(p, content));
  // An open descriptor keeps the file's data readable after its name is removed, which is the only
  // way to see what was written before the removal. It has to be opened before the shred.
  int fd = open(p.c_str(), O_RDONLY);  // still reaches the bytes after the name is gone
  ASSERT_GE(fd, 0);
  secret_shred_blob(dir.path(), "oruc:@blobs/a.oruc");
  EXPECT_FALSE(oru_test::file_exists(p));
  // Filled with 'x' so that bytes the pread did not deliver could not pass for zeros.
  std::string after(content.size(), 'x');
  EXPECT_EQ(pread(fd, after.data(), after.size(), 0), static_cast<ssize_t>(after.size()));
  close(fd);
  EXPECT_EQ(after, std::string(content.size(), '\0'));
}

TEST_F(Shred, EmptyFileIsRemoved) {
  ASSERT_TRUE(oru_test::write_file(blob("empty.oruc"), ""));
  secret_shred_blob(dir.path(), "oruc:@blobs/empty.oruc");
  EXPECT_FALSE(oru_test::file_exists(blob("empty.oruc")));
  secret_shred_blob(dir.path(), "oruc:@blobs/missing.oruc");  // nothing to remove: no harm
}

// The values fail in different ways: a path outside blobs/, a ".." step, no marker, no file name,
// or Base64 text in place of a reference. None may touch a file, and none is reported as an error,
// since the call returns nothing to check.
TEST_F(Shred, OnlyEncryptedDocumentReferencesAreTouched) {
  ASSERT_TRUE(oru_test::write_file(dir.file("store"), "records"));
  ASSERT_TRUE(oru_test::write_file(blob("plain.txt"), "plain"));
  for (const char *value : {"oruc:@store", "oruc:@blobs/../store", "oruc:@../store",
                            "blobs/plain.txt", "oruc:@blobs/", "oruc:abc"}) {
    secret_shred_blob(dir.path(), value);
  }
  // This value does name a file under blobs/, so here it is the missing directory that must stop
  // the call.
  secret_shred_blob(nullptr, "oruc:@blobs/plain.txt");
  EXPECT_EQ(oru_test::read_file(dir.file("store")), "records");
  EXPECT_EQ(oru_test::read_file(blob("plain.txt")), "plain");
}

TEST_F(Shred, ALinkIsRemovedButWhatItPointsToIsNotOverwritten) {
  ASSERT_TRUE(oru_test::write_file(outside.file("precious"), "precious"));
  ASSERT_EQ(symlink(outside.file("precious").c_str(), blob("sym.oruc").c_str()), 0);
  // A hard link is a regular file sharing its data with the original, so overwriting it would
  // destroy "precious" too. Only the name in blobs/ may go.
  ASSERT_EQ(link(outside.file("precious").c_str(), blob("hard.oruc").c_str()), 0);
  oru_test::LogCapture log;
  secret_shred_blob(dir.path(), "oruc:@blobs/sym.oruc");
  secret_shred_blob(dir.path(), "oruc:@blobs/hard.oruc");
  EXPECT_EQ(oru_test::read_file(outside.file("precious")), "precious");
  EXPECT_FALSE(oru_test::file_exists(blob("hard.oruc")));
  struct stat st;
  // lstat looks at the link itself; a check that follows links would examine the target, which
  // still exists.
  EXPECT_NE(lstat(blob("sym.oruc").c_str(), &st), 0);
  EXPECT_NE(log.text().find("is not a regular file"), std::string::npos);
}

// ---- reveal
// --------------------------------------------------------------------------------------

std::string pipe_output(long id, const std::string &pt, long len) {
  int fds[2];
  if (pipe(fds) != 0) return "<no pipe>";
  int rc = reveal_write(fds[1], id, pt.data(), len);
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  return rc == 0 ? out : "<failed>";
}

TEST(RevealWrite, LineAndFailureMessage) {
  EXPECT_EQ(pipe_output(42, "s3cret", 6), "42 = s3cret\n");
  EXPECT_EQ(pipe_output(7, std::string("a\0b", 3), 3), std::string("7 = a\0b\n", 8));
  EXPECT_EQ(pipe_output(1, "", 0), "1 = \n");
  // A negative length stands for a failed decryption: the fixed message is written in place of the
  // line, and the call still returns 0 because the write itself worked.
  std::string msg = pipe_output(9, "ignored", -1);
  EXPECT_EQ(msg, "oru: cannot decrypt (wrong passphrase or tampered)\n");
  EXPECT_EQ(msg.size(), 51u);
  EXPECT_EQ(reveal_write(-1, 1, "x", 1), -1);
}

// Runs secret_reveal on a thread while the test types the passphrase at the pseudo-terminal.
struct RevealRun {
  // 99 is neither 0 nor -1, so a result that was never set cannot pass for a real one.
  int rc = 99;
  std::thread th;
  RevealRun(long id, const std::string &value, const std::string &dir) {
    // The arguments are captured by value because the thread may outlive the caller's temporaries;
    // rc is reached through this, so the object must stay where it is while the thread runs.
    th = std::thread([this, id, value, dir] {
      rc = secret_reveal(id, value.c_str(), dir.empty() ? nullptr : dir.c_str());
    });
  }
  // rc may be read only after the join, which orders the thread's write before this read.
  int join() {
    th.join();
    return rc;
  }
};

TEST(Reveal, TextFormOnTheTerminal) {
  Pty pty;
  ScopedEnv env("ORU_TTY", pty.slave_path());
  const std::string text = small_text_form("open sesame", "pw");
  {
    RevealRun run(12, text, "");
    ASSERT_TRUE(pty.wait_for("passphrase: "));
    pty.type("pw\n");
    EXPECT_EQ(run.join(), 0);
    EXPECT_TRUE(pty.wait_for("12 = open sesame\r\n"));  // the terminal turns LF into CR LF
  }
  {
    RevealRun run(12, text, "");
    ASSERT_TRUE(pty.wait_for("passphrase: "));
    pty.type("wrong\n");
    EXPECT_EQ(run.join(), -1);
    EXPECT_TRUE(pty.wait_for("oru: cannot decrypt (wrong passphrase or tampered)\r\n"));
  }
  // The failure message also contains "wrong", so the search includes the line end to match only
  // an echo of the typed line.
  EXPECT_EQ(pty.drain().find("wrong\r\n"), std::string::npos);  // what was typed is not echoed
  EXPECT_TRUE(pty.echo_on());
}

// All three cases wait for the prompt, the missing document too: the passphrase is asked for
// before the missing file is reported.
TEST(Reveal, EncryptedDocumentOnTheTerminal) {
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.file("blobs").c_str(), 0700), 0);
  ASSERT_TRUE(oru_test::write_file(dir.file("blobs/d.oruc"), small_envelope("doc body", "pw")));
  Pty pty;
  ScopedEnv env("ORU_TTY", pty.slave_path());
  const struct {
    const char *value, *pass;
    int rc;
    const char *shown;
  } cases[] = {
      {"oruc:@blobs/d.oruc", "pw", 0, "5 = doc body\r\n"},
      {"oruc:@blobs/d.oruc", "px", -1, "oru: cannot decrypt (wrong passphrase or tampered)\r\n"},
      {"oruc:@blobs/gone.oruc", "pw", -1, "oru: encrypted blob is missing or unreadable\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.value) + " " + c.pass);
    RevealRun run(5, c.value, dir.path());
    ASSERT_TRUE(pty.wait_for("passphrase: "));
    pty.type(std::string(c.pass) + "\n");
    EXPECT_EQ(run.join(), c.rc);
    EXPECT_TRUE(pty.wait_for(c.shown));
  }
}

TEST(Reveal, NoPassphraseOrNoTerminalToWriteToFails) {
  ScratchDir dir;
  const std::string text = small_text_form("never shown", "pw");
  {
    ScopedEnv env("ORU_TTY", dir.file("missing").c_str());
    EXPECT_EQ(secret_reveal(1, text.c_str(), nullptr), -1);
  }
  // A plain file can give the passphrase but never receives the plaintext.
  std::string tty = dir.file("tty");
  ASSERT_TRUE(oru_test::write_file(tty, "pw\n"));
  ScopedEnv env("ORU_TTY", tty.c_str());
  EXPECT_EQ(secret_reveal(1, text.c_str(), nullptr), -1);
  // The passphrase in the file is the right one, so unchanged content shows that the plaintext was
  // withheld, not that decryption failed.
  EXPECT_EQ(oru_test::read_file(tty), "pw\n");
}

TEST(Reveal, ContextNeedsATerminalOnStandardOutput) {
  ScratchDir dir;
  Pty pty;
  std::string tty = pty.slave_path(), file = dir.file("plain");
  ASSERT_TRUE(oru_test::write_file(file, ""));
  // Standard output is replaced in a child process so that the test runner keeps its own. The
  // codes 10, 11 and 12 tell which step failed: the setup, the case with both on a terminal, or
  // the case where ORU_TTY names a plain file.
  int status = oru_test::run_in_child([&] {
    int fd = open(tty.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || dup2(fd, 1) < 0) return 10;
    setenv("ORU_TTY", tty.c_str(), 1);
    if (secret_reveal_context() != 1) return 11;
    setenv("ORU_TTY", file.c_str(), 1);
    if (secret_reveal_context() != 0) return 12;
    return 0;
  });
  EXPECT_EQ(status, 0);
  // The reverse mix: ORU_TTY is a terminal but standard output is a plain file. The child returns
  // the answer itself, so 0 is the expected "no", and 10 would mean the setup failed.
  int not_tty = oru_test::run_in_child([&] {
    int fd = open(file.c_str(), O_WRONLY);
    if (fd < 0 || dup2(fd, 1) < 0) return 10;
    setenv("ORU_TTY", tty.c_str(), 1);
    return secret_reveal_context();
  });
  EXPECT_EQ(not_tty, 0);
}

// Five letters are wiped and the sixth byte is already the NUL, so all six must be zero. A null
// pointer is accepted even with a non-zero length.
TEST(SecretWipe, ZeroesEveryByte) {
  char buf[6] = "abcde";
  secret_wipe(buf, 5);
  EXPECT_EQ(std::string(buf, 6), std::string(6, '\0'));
  secret_wipe(nullptr, 3);
}

}  // namespace
