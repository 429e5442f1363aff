// Device identity, the "synced" marker, and the plain, sealed and framed bundles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/doc.h"
#include "feed/exchange.h"
#include "base/format.h"
#include "merge_feed_util.h"
#include "crypto/oru_crypto.h"
#include "support.h"
#include "sync/sync.h"

namespace {

using Bytes = std::vector<unsigned char>;
using oru_test::file_exists;
using oru_test::LogCapture;
using oru_test::read_file;
using oru_test::ScratchDir;
using oru_test::write_file;

// Copies by the string's own length, so NUL bytes inside a std::string reach the result.
Bytes bytes_of(const std::string &s) {
  return Bytes(s.begin(), s.end());
}

// Reads two digits per byte, so "0aff" gives 0x0a, 0xff. An odd digit at the end is dropped, and
// std::stoi throws on a pair that does not start with a hex digit.
Bytes unhex(const std::string &h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back((unsigned char)std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// Takes ownership of a malloc'd bundle.
Bytes take(unsigned char *p, size_t n) {
  // The copy has to come first, because the buffer is wiped and freed right after. p must be a
  // live malloc'd block of at least n bytes.
  Bytes b(p, p + n);
  oruc_wipe(p, n);
  free(p);
  return b;
}

// Exports the index and hands the buffer to take(). A failed export is recorded as a non-fatal
// failure, since ASSERT macros need a void function, and an empty result comes back, so callers
// that go on to index the bundle should check for that first.
Bytes plain_of(mf::Index &ix) {
  unsigned char *p = nullptr;
  size_t n = 0;
  EXPECT_EQ(0, sync_export_plain(ix.h(), &p, &n));
  if (!p) return {};
  // Reads one byte beyond the reported length: the terminator belongs to the buffer but is not
  // counted in n, and take() does not copy it.
  EXPECT_EQ(0, p[n]) << "plain bundle is NUL-terminated past its length";
  return take(p, n);
}

// An empty vector's data() may or may not be null, so the empty case is pinned to a null pointer
// with length 0.
int import_plain(mf::Index &ix, const Bytes &b) {
  return sync_import_plain(ix.h(), b.empty() ? nullptr : b.data(), b.size());
}

// An index with records under keys, a document, a removed key and a deleted record.
void fill(mf::Index &ix) {
  // A failing ASSERT leaves fill() alone, not the calling test, which would then go on with a
  // partly filled index.
  ASSERT_GT(oru_put(ix.h(), "fruit red", "apple"), 0);
  ASSERT_GT(oru_put(ix.h(), "fruit yellow", "banana"), 0);
  // This record is put under "fruit" and then deleted, so the bundle has a deletion to carry;
  // later checks expect "apple" and "banana" under that key, without "cherry".
  long gone = oru_put(ix.h(), "fruit", "cherry");
  ASSERT_GT(gone, 0);
  ASSERT_EQ(0, oru_del(ix.h(), gone));
  // The length is passed by hand and must match the text: two lines of 9 bytes, line ends
  // included, make 18.
  ASSERT_GT(oru_doc_put(ix.h(), "notes", "line one\nline two\n", 18), 0);
  // Record 1 is "apple", the first put into the new index. It loses "red" but stays under "fruit".
  ASSERT_EQ(0, oru_update(ix.h(), 1, "-red"));
}

// ---- identity ---------------------------------------------------------------------------------

class IdentityTest : public ::testing::Test {
 protected:
  // Reads the file again on each call, so a test can compare its text before and after an
  // operation.
  std::string syncid() const { return read_file(dir.file("syncid")); }
  ScratchDir dir;
};

// Checks the exact 52-byte form of a new identity: 16 hex digits at 0-15, a space at 16, 32 hex
// digits at 17-48, a space at 49, the sequence "0" at 50 and the line end at 51. Upper-case digits
// do not pass.
bool looks_fresh_line(const std::string &line) {
  if (line.size() != 16 + 1 + 32 + 1 + 1 + 1) return false;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (i == 16 || i == 49) {
      if (c != ' ') return false;
    } else if (i == 50) {
      if (c != '0') return false;
    } else if (i == 51) {
      if (c != '\n') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

TEST_F(IdentityTest, MissingFileMakesAFreshIdentityThatLaterLoadsKeep) {
  DeviceIdentity a{}, b{};
  ASSERT_EQ(0, ident_load(dir.path(), &a));
  EXPECT_TRUE(looks_fresh_line(syncid())) << syncid();
  EXPECT_EQ(16u, strlen(a.device_id));
  EXPECT_EQ(0u, a.sequence);
  // The second load goes into a separate struct, so matching values must have come from the file
  // the first load wrote.
  ASSERT_EQ(0, ident_load(dir.path(), &b));
  EXPECT_STREQ(a.device_id, b.device_id);
  EXPECT_EQ(0, memcmp(a.instance_tag, b.instance_tag, 16));
  // No temporary file may remain beside "syncid" once the identity is saved.
  EXPECT_FALSE(file_exists(dir.file("syncid.tmp")));
}

// A failed open must be told apart from a missing file. A missing file yields a new identity, but
// doing the same here would discard the device's existing one.
TEST_F(IdentityTest, AnUnreadableFileIsNotReplaced) {
  DeviceIdentity a{}, b{};
  ASSERT_EQ(0, ident_load(dir.path(), &a));
  std::string before = syncid();
  {
    // The guard lives in its own block so that the fault is gone before syncid() opens the same
    // file for the comparison below.
    oru_test::FaultGuard faults;
    faults->fail_open = 1;  // reading "syncid" fails
    EXPECT_EQ(-1, ident_load(dir.path(), &b));
  }
  EXPECT_EQ(before, syncid());
}

TEST_F(IdentityTest, SavedSequenceAndTagRoundTrip) {
  DeviceIdentity a{};
  ASSERT_EQ(0, ident_new(dir.path(), &a));
  // The largest 64-bit value, 2^64-1, would not survive a signed or narrower conversion on the way
  // to text and back.
  a.sequence = 18446744073709551615ull;
  a.instance_tag[0] = 0xAB;
  ASSERT_EQ(0, ident_save(dir.path(), &a));
  // The first 19 characters are the 16-digit id, a space and the first tag byte. 0xAB must be
  // written as lower-case "ab", since the loader refuses upper-case tag digits.
  EXPECT_EQ(std::string(a.device_id) + " ab", syncid().substr(0, 19));
  DeviceIdentity b{};
  ASSERT_EQ(0, ident_load(dir.path(), &b));
  EXPECT_EQ(a.sequence, b.sequence);
  EXPECT_EQ(0, memcmp(a.instance_tag, b.instance_tag, 16));
}

// Each case overwrites "syncid" and loads it. The load returns 0 either way: a well-formed line is
// used and left untouched, while a malformed one is replaced by a new identity with sequence 0.
// The seq column is not read for refused cases.
TEST_F(IdentityTest, FileContentsTakenOrReplaced) {
  // The tag starts with 00 and ends with ff, so checking bytes 0 and 15 shows that both ends were
  // decoded and in the right order.
  const std::string tag = "00112233445566778899aabbccddeeff";
  struct Case {
    const char *what;
    std::string content;
    bool taken;
    unsigned long long seq;
  };
  const Case cases[] = {
      {"three fields", "0123456789abcdef " + tag + " 42\n", true, 42},
      {"two fields: sequence 0", "0123456789abcdef " + tag + "\n", true, 0},
      {"no line end", "0123456789abcdef " + tag + " 7", true, 7},
      {"device id of any characters", "ZZZZ-not-hex-ZZZ " + tag + " 3\n", true, 3},
      {"upper-case tag digit",
       "0123456789abcdef " + std::string("00112233445566778899AABBCCDDEEFF") + " 1\n", false, 0},
      {"tag one digit short", "0123456789abcdef " + tag.substr(1) + " 1\n", false, 0},
      {"tag one digit long", "0123456789abcdef " + tag + "0 1\n", false, 0},
      {"device id 15 characters", "0123456789abcde " + tag + " 1\n", false, 0},
      {"device id 17 characters", "0123456789abcdef0 " + tag + " 1\n", false, 0},
      {"one field", "0123456789abcdef\n", false, 0},
      {"empty file", "", false, 0},
      {"tag with a non-hex letter", "0123456789abcdef " + tag.substr(0, 31) + "g 1\n", false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(write_file(dir.file("syncid"), c.content));
    DeviceIdentity id{};
    ASSERT_EQ(0, ident_load(dir.path(), &id));
    if (c.taken) {
      EXPECT_EQ(c.content.substr(0, 16), id.device_id);
      EXPECT_EQ(0x00, id.instance_tag[0]);
      EXPECT_EQ(0xff, id.instance_tag[15]);
      EXPECT_EQ(c.seq, id.sequence);
      EXPECT_EQ(c.content, syncid()) << "a good file is left as it is";
    } else {
      EXPECT_TRUE(looks_fresh_line(syncid())) << syncid();
      EXPECT_EQ(0u, id.sequence);
    }
  }
}

TEST_F(IdentityTest, DeviceIdAndRenewal) {
  char id[17], id2[17];
  unsigned char tag[16], tag2[16];
  // The id is 16 characters plus a NUL, so 16 bytes is one too few and the call must fail rather
  // than return a cut id.
  char small[16];
  EXPECT_EQ(-1, sync_device_id(dir.path(), small, sizeof small, tag));
  ASSERT_EQ(0, sync_device_id(dir.path(), id, sizeof id, tag));
  ASSERT_EQ(0, sync_device_id(dir.path(), id2, sizeof id2, tag2));
  EXPECT_STREQ(id, id2);
  // Overwrites id2 and tag2 with the renewed identity while id and tag still hold the old one,
  // which is what the two inequality checks compare.
  ASSERT_EQ(0, sync_device_new(dir.path(), id2, sizeof id2, tag2));
  EXPECT_STRNE(id, id2);
  EXPECT_NE(0, memcmp(tag, tag2, 16));
  ASSERT_EQ(0, sync_device_id(dir.path(), id, sizeof id, tag));
  EXPECT_STREQ(id, id2) << "the renewed identity is the one saved";
}

// Neither creating nor loading an identity may create the missing folder as a side effect.
TEST_F(IdentityTest, SaveIntoAMissingFolderFailsAndLeavesNothing) {
  DeviceIdentity id{};
  std::string missing = dir.file("nope");
  EXPECT_EQ(-1, ident_new(missing.c_str(), &id));
  EXPECT_EQ(-1, ident_load(missing.c_str(), &id));
  EXPECT_FALSE(file_exists(missing));
}

TEST_F(IdentityTest, PeeredMarkerIsCreatedEmptyAndEmptied) {
  sync_mark_peered(dir.path());
  EXPECT_TRUE(file_exists(dir.file("synced")));
  // Puts content in the marker first, so the next call has to truncate an existing file and not
  // merely leave it in place.
  ASSERT_TRUE(write_file(dir.file("synced"), "stale"));
  sync_mark_peered(dir.path());
  EXPECT_EQ("", read_file(dir.file("synced")));
  sync_mark_peered(dir.file("missing").c_str());  // not reported
}

// ---- keys, known answers, checksum ------------------------------------------------------------

using Vector = std::map<std::string, std::string>;

std::string vectors_file() {
  // ORU_VECTORS names a folder, not a file. An empty value counts as unset.
  if (const char *env = getenv("ORU_VECTORS"); env && *env)
    return std::string(env) + "/crypto-vectors.txt";
  // The known answers travel with the project.
  return ORU_SOURCE_DIR "/tests/data/crypto-vectors.txt";
}

// Parses blocks of "name = value" lines separated by blank lines, skipping lines that start with
// '#'. The result is keyed by the value of each block's "vector" field. If the file can't be
// opened the map is simply empty, which the caller has to check.
std::map<std::string, Vector> load_vectors() {
  std::ifstream in(vectors_file());
  std::map<std::string, Vector> all;
  Vector cur;
  std::string line;
  auto flush = [&] {
    // A block with no "vector" field is dropped, and a repeated name replaces the earlier block.
    if (cur.count("vector")) all[cur["vector"]] = cur;
    cur.clear();
  };
  while (std::getline(in, line)) {
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#') continue;
    size_t eq = line.find(" =");
    if (eq == std::string::npos) continue;
    // For "key = ab", eq is 3 and the value starts at 6, past the space, the '=' and the next
    // space. For "key =" nothing follows the '=', so the value is empty and substr() is not asked
    // for a position past the end.
    std::string v = eq + 2 < line.size() ? line.substr(eq + 3) : "";
    cur[line.substr(0, eq)] = v;
  }
  // The last block may end at the end of the file without a blank line, so it is stored here.
  flush();
  return all;
}

TEST(SyncKeys, SubKeysAndSealedBoxMatchKnownAnswers) {
  auto v = load_vectors();
  // Checked before any lookup, because operator[] on a map would quietly insert empty entries and
  // the comparisons below would run on nothing.
  ASSERT_TRUE(v.count("subkey-1") && v.count("subkey-2") && v.count("subkey-3") && v.count("box-2"))
      << "vectors missing at " << vectors_file();
  Bytes secret = unhex(v["subkey-1"]["secret"]);
  std::string token(secret.begin(), secret.end());

  EXPECT_EQ(bytes_of(oru_fmt::SYNC_SEAL_LABEL), unhex(v["subkey-1"]["label"]));
  EXPECT_EQ(bytes_of(oru_fmt::SYNC_AUTH_LABEL), unhex(v["subkey-2"]["label"]));

  unsigned char key[32];
  sync_seal_key(token.c_str(), key);
  EXPECT_EQ(unhex(v["subkey-1"]["subkey"]), Bytes(key, key + 32));

  Bytes ctx = unhex(v["subkey-3"]["context"]);
  // sync_auth_answer() takes the context as a bare pointer with no length, so its size is
  // confirmed before the call.
  ASSERT_EQ(24u, ctx.size());
  unsigned char answer[32];
  sync_auth_answer(token.c_str(), ctx.data(), answer);
  EXPECT_EQ(unhex(v["subkey-3"]["subkey"]), Bytes(answer, answer + 32));

  // The sealed bundle form is the box under the sealing sub-key.
  Vector &box = v["box-2"];
  // Ties the two vectors together: the box was made under the same sub-key that the token just
  // produced, which is why the token can open it further down.
  EXPECT_EQ(unhex(box["key"]), Bytes(key, key + 32));
  Bytes pt = unhex(box["plaintext"]), nonce = unhex(box["nonce"]);
  unsigned char *out = nullptr;
  size_t n = 0;
  // Taking the nonce as an argument makes the output repeatable, so it can be compared byte for
  // byte with the known box.
  ASSERT_EQ(0, oruc_seal_key_fixed(key, nonce.data(), pt.data(), pt.size(), &out, &n));
  EXPECT_EQ(unhex(box["box"]), take(out, n));

  // That box opens as a sealed bundle with the token (its text is a mark-less stream), and
  // not with another.
  mf::Index ix;
  ASSERT_TRUE(ix.ok());
  Bytes sealed = unhex(box["box"]);
  LogCapture log;
  EXPECT_EQ(0, sync_import_sealed(ix.h(), token.c_str(), sealed.data(), sealed.size()));
  EXPECT_EQ(-1, sync_import_sealed(ix.h(), "00112233445566778899aabbccddeefe", sealed.data(),
                                   sealed.size()));
}

// "123456789" is the customary check input for this CRC. The one-byte NUL input shows that the
// length decides how much is summed, not a terminator, and empty input gives 0.
TEST(SyncKeys, Crc32IsTheIsoHdlcCheck) {
  EXPECT_EQ(0xCBF43926ul, sync_crc32("123456789", 9));
  EXPECT_EQ(0ul, sync_crc32("", 0));
  EXPECT_EQ(0xD202EF8Dul, sync_crc32("\0", 1));
  EXPECT_EQ(0x414FA339ul, sync_crc32("The quick brown fox jumps over the lazy dog", 43));
}

// ---- plain bundles ----------------------------------------------------------------------------

TEST(PlainBundle, CarriesRecordsHistoryAndDocuments) {
  mf::Index a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  fill(a);
  Bytes bundle = plain_of(a);
  ASSERT_FALSE(bundle.empty());
  // The bundle opens with its version mark, 0x01; the records and documents follow it.
  EXPECT_EQ(0x01, bundle[0]);
  LogCapture log;
  ASSERT_EQ(0, import_plain(b, bundle));
  EXPECT_EQ(a.view(), b.view());
  EXPECT_NE(std::string::npos, log.text().find("import: "));
  // The record filed under "notes" holds a reference to the document, not its text, so that
  // reference is what oru_doc_read() is given.
  std::vector<std::string> notes = b.under("notes");
  ASSERT_EQ(1u, notes.size());
  size_t len = 0;
  char *doc = oru_doc_read(b.dir().c_str(), notes[0].c_str(), &len);
  ASSERT_NE(nullptr, doc);
  EXPECT_EQ("line one\nline two\n", std::string(doc, len));
  free(doc);
  // The delete travelled: the record stays gone after importing again.
  ASSERT_EQ(0, import_plain(b, bundle));
  EXPECT_EQ(a.view(), b.view());
  EXPECT_EQ((std::vector<std::string>{"apple", "banana"}), b.under("fruit"));
}

TEST(PlainBundle, StreamWithoutMarkImportsTheSame) {
  mf::Index a, with, without;
  ASSERT_TRUE(a.ok() && with.ok() && without.ok());
  fill(a);
  Bytes bundle = plain_of(a);
  // Drops the leading mark byte, leaving the bare record stream, which must also be accepted.
  Bytes bare(bundle.begin() + 1, bundle.end());
  LogCapture log;
  ASSERT_EQ(0, import_plain(with, bundle));
  ASSERT_EQ(0, import_plain(without, bare));
  EXPECT_EQ(with.view(), without.view());
  EXPECT_EQ(a.view(), without.view());
}

TEST(PlainBundle, MarkAloneImportsNothing) {
  mf::Index b;
  ASSERT_TRUE(b.ok());
  LogCapture log;
  // A lone mark is a valid bundle with no records and returns 0, unlike zero bytes, which are
  // refused with -2.
  EXPECT_EQ(0, import_plain(b, Bytes{0x01}));
  EXPECT_EQ("", b.view());
}

// A NUL byte would cut the records short unseen: a bundle with anything but NULs after one is
// damaged, refused whole and named. NULs that only trail the records are padding.
TEST(PlainBundle, ANulInsideTheRecordsRefusesTheBundle) {
  // Each of these lines is 30 bytes long. The offsets in the table follow from that: with the mark
  // in front, a NUL after the first line is at 1 + 30 = 31, and without the mark at 30.
  const std::string kept = "A|2026-01-01T00:00:00Z|k|kept\n";
  const std::string more = "A|2026-01-01T00:00:00Z|k|more\n";
  // Built by count, because a std::string made from the literal "\0" would be empty.
  const std::string nul(1, '\0');
  // Other offsets add up the same way. Inside the second line: 1 + 30 + 25 for the fields before
  // the text + 2 for "mo" = 58. After a document: 1 + 16 for its header line + 2 for "ab" + 30 =
  // 49.
  const struct {
    const char *what;
    std::string bundle;
    int rc;
    std::vector<std::string> under_k;
    size_t at;  // the NUL's offset the message names (refused bundles)
  } cases[] = {
      {"records after a NUL", "\x01" + kept + nul + more, -1, {}, 31},
      {"a NUL inside a line",
       "\x01" + kept + "A|2026-01-01T00:00:00Z|k|mo" + nul + "re\n",
       -1,
       {},
       58},
      {"a NUL then one byte", "\x01" + kept + nul + "x", -1, {}, 31},
      {"after a document",
       "\x01"
       "B|blobs/d.txt|2\nab" +
           kept + nul + more,
       -1,
       {},
       49},
      {"a stream without the mark", kept + nul + more, -1, {}, 30},
      {"one trailing NUL", "\x01" + kept + more + nul, 0, {"kept", "more"}, 0},
      {"trailing NULs", "\x01" + kept + nul + nul + nul, 0, {"kept"}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    mf::Index b;
    ASSERT_TRUE(b.ok());
    LogCapture log;
    // The peer name carries an escape character that could drive a terminal. The message must show
    // it as the visible text \x1b.
    exchange_set_peer("peer\x1b[2J");
    EXPECT_EQ(c.rc, import_plain(b, bytes_of(c.bundle)));
    // For refused bundles this list is empty, so even the intact line before the NUL must not be
    // applied.
    EXPECT_EQ(c.under_k, b.under("k"));
    if (c.rc == 0) {
      EXPECT_EQ(std::string::npos, log.text().find("damaged")) << log.text();
      continue;
    }
    EXPECT_NE(std::string::npos,
              log.text().find("the bundle from 'peer\\x1b[2J' is damaged (a NUL byte at byte " +
                              std::to_string(c.at) + " of it)"))
        << log.text();
  }
  // The peer name outlives this test's indexes, so it is cleared to keep it out of messages in
  // later tests.
  exchange_set_peer(nullptr);
}

TEST(PlainBundle, ForeignOrNewerFormsAreRefused) {
  mf::Index b;
  ASSERT_TRUE(b.ok());
  // The literal for mark 2 is split in two because 'A' is a hex digit and would otherwise be read
  // as part of the \x02 escape.
  const struct {
    const char *what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"version mark 2", bytes_of("\x02"
                                  "A|2026-01-01T00:00:00Z|k|v\n")},
      {"version mark 0", Bytes{0x00, 'A', '|'}},
      {"version mark 31", Bytes{0x1f}},
      {"a framed bundle", bytes_of("ORUB\x01 and the rest")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // These forms give -2, which sets them apart from damaged content, reported as -1.
    EXPECT_EQ(-2, import_plain(b, c.bytes));
  }
  EXPECT_EQ("", b.view());
}

// Each bundle is the mark, a good document, a damaged one and then a record. Documents are written
// as they are met while records wait until the sections have passed, so the first document stays
// on disk but the record never appears.
TEST(PlainBundle, DamagedDocumentSectionAppliesNoRecords) {
  // The size counts the bytes after the header's line end, and the next section starts right
  // behind them with no separator. In the "size past the end" case only 36 bytes follow, "short"
  // and the 31-byte record line, against a claimed 99.
  const std::string good = "B|blobs/first.txt|3\nabc";
  const std::string records = "A|2026-01-01T00:00:00Z|k|value\n";
  const struct {
    const char *what;
    std::string doc;
  } cases[] = {
      {"size past the end", "B|blobs/x.txt|99\nshort"},
      {"no line end", "B|blobs/x.txt|3"},
      {"two bars after the name", "B|blobs/x.txt|3|4\nabc"},
      {"no size", "B|blobs/x.txt|\nabc"},
      {"negative size", "B|blobs/x.txt|-3\nabc"},
      {"size with letters", "B|blobs/x.txt|3x\nabc"},
      {"no bar", "B|blobs/x.txt\nabc"},
      {"name too long", "B|blobs/" + std::string(4090, 'n') + "|1\na"},
      {"line end too far", "B|blobs/" + std::string(4200, 'n') + "|1\na"},
      {"not a document reference", "B|../escape.txt|3\nabc"},
      {"a dot name (this side's working files)", "B|blobs/.hidden|3\nabc"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    mf::Index b;
    ASSERT_TRUE(b.ok());
    LogCapture log;
    EXPECT_EQ(-1, import_plain(b, bytes_of("\x01" + good + c.doc + records)));
    EXPECT_EQ("", b.view()) << "no record after a damaged document section";
    EXPECT_EQ("abc", read_file(b.file("blobs/first.txt"))) << "documents before it stay";
    // A document refused partway must not leave a working file in the folder.
    for (const std::string &name : oru_test::list_dir(b.file("blobs")))
      EXPECT_EQ(std::string::npos, name.find(".incoming")) << name;
    // A reference that climbs out with ".." must not create a file beside the index folder.
    EXPECT_FALSE(file_exists(b.dir() + "/../escape.txt"));
  }
}

TEST(PlainBundle, DocumentUnderATakenNameIsRenamedAndItsRecordFollows) {
  mf::Index a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  // The folders are made by hand because the test writes its document files directly instead of
  // going through oru_doc_put().
  ASSERT_EQ(0, plat_mkdir(a.file("blobs").c_str()));
  ASSERT_EQ(0, plat_mkdir(b.file("blobs").c_str()));
  ASSERT_TRUE(oru_test::write_file(a.file("blobs/same.txt"), "from a"));
  // The record's text is the reference itself. Both indexes now use one name for different
  // contents, which is the clash the import has to settle.
  ASSERT_GT(oru_put(a.h(), "doc", "blobs/same.txt"), 0);
  ASSERT_TRUE(oru_test::write_file(b.file("blobs/same.txt"), "b's own"));
  ASSERT_GT(oru_put(b.h(), "mine", "blobs/same.txt"), 0);
  LogCapture log;
  ASSERT_EQ(0, import_plain(b, plain_of(a)));
  EXPECT_EQ("b's own", read_file(b.file("blobs/same.txt")));
  std::vector<std::string> got = b.under("doc");
  ASSERT_EQ(1u, got.size());
  // The imported record must point to the new name; with the old one it would show b's document in
  // place of a's.
  EXPECT_NE("blobs/same.txt", got[0]);
  EXPECT_EQ("from a", read_file(b.file(got[0])));
}

TEST(PlainBundle, IndexPastTheCapIsNotExported) {
  mf::Index a;
  ASSERT_TRUE(a.ok());
  // A document exactly at the document cap still travels, so the bundle around it is larger.
  std::string big(oru_fmt::SYNC_BUNDLE_CAP, 'x');
  ASSERT_GT(oru_doc_put(a.h(), "big", big.data(), big.size()), 0);
  // Gives back the 64 MiB buffer before the exports, which need large buffers of their own.
  big.clear();
  big.shrink_to_fit();
  LogCapture log;
  unsigned char *p = nullptr;
  size_t n = 0;
  EXPECT_EQ(-1, sync_export_plain(a.h(), &p, &n));
  // A refused export leaves the caller's pointer null, so there is nothing to free.
  EXPECT_EQ(nullptr, p);
  EXPECT_NE(std::string::npos, log.text().find("sync: index too large (")) << log.text();
  EXPECT_NE(std::string::npos, log.text().find(" bytes > 67108864-byte cap)\n")) << log.text();
  unsigned char tag[16] = {};
  // The framed and sealed forms carry the plain bundle, so the same cap must stop them too.
  EXPECT_EQ(-1, sync_export_framed(a.h(), tag, 1, &p, &n));
  EXPECT_EQ(-1, sync_export_sealed(a.h(), "t", &p, &n));
}

// ---- sealed bundles ---------------------------------------------------------------------------

Bytes sealed_of(mf::Index &ix, const char *token) {
  unsigned char *p = nullptr;
  size_t n = 0;
  EXPECT_EQ(0, sync_export_sealed(ix.h(), token, &p, &n));
  return p ? take(p, n) : Bytes{};
}

TEST(SealedBundle, OpensOnlyWithItsTokenAndUnaltered) {
  mf::Index a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  fill(a);
  Bytes sealed = sealed_of(a, "token-one");
  // Sealing adds a constant 41 bytes to the plain bundle, whatever its content.
  ASSERT_EQ(plain_of(a).size() + 41, sealed.size());
  LogCapture log;
  EXPECT_EQ(-1, sync_import_sealed(b.h(), "token-two", sealed.data(), sealed.size()));
  Bytes altered = sealed;
  altered[sealed.size() / 2] ^= 1;
  EXPECT_EQ(-1, sync_import_sealed(b.h(), "token-one", altered.data(), altered.size()));
  // 40 bytes is one less than the sealing overhead, so this input is too short even for an empty
  // bundle.
  EXPECT_EQ(-1, sync_import_sealed(b.h(), "token-one", sealed.data(), 40));
  // Checked before the good import into the same index, to show that none of the three refused
  // attempts left anything behind.
  EXPECT_EQ("", b.view());
  EXPECT_EQ(0, sync_import_sealed(b.h(), "token-one", sealed.data(), sealed.size()));
  EXPECT_EQ(a.view(), b.view());
}

TEST(SealedBundle, NewerPlainBundleInsideIsReported) {
  mf::Index b;
  ASSERT_TRUE(b.ok());
  unsigned char key[32];
  // The box is sealed by hand, since the export writes the current mark and could not produce a
  // bundle with mark 2.
  sync_seal_key("tok", key);
  const unsigned char newer[] = {0x02, 'x'};
  unsigned char *p = nullptr;
  size_t n = 0;
  ASSERT_EQ(0, oruc_seal_key(key, newer, sizeof newer, &p, &n));
  Bytes sealed = take(p, n);
  // The box opens correctly, so the result is the plain importer's -2 and not the -1 given for a
  // wrong token or altered bytes.
  EXPECT_EQ(-2, sync_import_sealed(b.h(), "tok", sealed.data(), sealed.size()));
}

// ---- framed bundles ---------------------------------------------------------------------------

Bytes framed_of(mf::Index &ix, const unsigned char tag[16], unsigned long long seq) {
  unsigned char *p = nullptr;
  size_t n = 0;
  EXPECT_EQ(0, sync_export_framed(ix.h(), tag, seq, &p, &n));
  return p ? take(p, n) : Bytes{};
}

TEST(FramedBundle, HeaderLayoutAndRoundTrip) {
  mf::Index a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  fill(a);
  unsigned char tag[16];
  for (int i = 0; i < 16; i++) tag[i] = (unsigned char)(0xA0 + i);
  Bytes plain = plain_of(a);
  // Eight different byte values, so that a wrong byte order in the header would show up.
  Bytes f = framed_of(a, tag, 0x0102030405060708ull);
  ASSERT_EQ(plain.size() + 41, f.size());
  EXPECT_EQ(Bytes({'O', 'R', 'U', 'B', 1}), Bytes(f.begin(), f.begin() + 5));
  EXPECT_EQ(Bytes(tag, tag + 16), Bytes(f.begin() + 5, f.begin() + 21));
  EXPECT_EQ(Bytes({8, 7, 6, 5, 4, 3, 2, 1}), Bytes(f.begin() + 21, f.begin() + 29));
  unsigned long long n = 0;
  // The length is little-endian in bytes 29-36. Folding from the highest byte down rebuilds it:
  // the bytes 2, 1, 0, ... give 1 * 256 + 2 = 258.
  for (int i = 7; i >= 0; i--) n = n << 8 | f[29 + i];
  EXPECT_EQ(plain.size(), n);
  unsigned long crc = (unsigned long)f[37] | (unsigned long)f[38] << 8 |
                      (unsigned long)f[39] << 16 | (unsigned long)f[40] << 24;
  // The checksum in bytes 37-40 covers the payload alone, not the header in front of it.
  EXPECT_EQ(sync_crc32(plain.data(), plain.size()), crc);
  EXPECT_EQ(plain, Bytes(f.begin() + 41, f.end()));

  unsigned char got_tag[16] = {};
  unsigned long long got_seq = 0;
  LogCapture log;
  ASSERT_EQ(0, sync_import_framed(b.h(), f.data(), f.size(), got_tag, &got_seq));
  EXPECT_EQ(0, memcmp(tag, got_tag, 16));
  EXPECT_EQ(0x0102030405060708ull, got_seq);
  EXPECT_EQ(a.view(), b.view());
  // Both output pointers are optional; a caller that does not need the tag or sequence passes
  // null.
  EXPECT_EQ(0, sync_import_framed(b.h(), f.data(), f.size(), nullptr, nullptr));
}

TEST(FramedBundle, DamageIsRefusedBeforeAnythingIsApplied) {
  mf::Index a;
  ASSERT_TRUE(a.ok());
  fill(a);
  unsigned char tag[16] = {1};
  const Bytes f = framed_of(a, tag, 5);
  // Applies a change to a fresh copy of the good frame, so each case differs from it in one
  // respect.
  auto with = [&](auto change) {
    Bytes g = f;
    change(g);
    return g;
  };
  // A plain bundle of a newer version framed correctly.
  Bytes newer_plain = {0x02, 'x'};
  Bytes newer = Bytes(f.begin(), f.begin() + 41);
  // The borrowed header still describes the old payload, so its length becomes 2 and its checksum
  // is recomputed. Otherwise the frame would be refused as damaged before the inner version was
  // looked at.
  newer[29] = 2;
  for (int i = 30; i < 37; i++) newer[i] = 0;
  unsigned long c = sync_crc32(newer_plain.data(), 2);
  for (int i = 0; i < 4; i++) newer[37 + i] = (unsigned char)(c >> (8 * i));
  newer.insert(newer.end(), newer_plain.begin(), newer_plain.end());

  // An unsupported frame version or inner mark gives -2, other damage -1. Setting byte 36 to 0x80
  // makes the length at least 2^63, a value that must not wrap around when compared with the real
  // size. "Header only" stops at 40 bytes, one short of the full 41-byte header.
  const struct {
    const char *what;
    Bytes bytes;
    int expect;
  } cases[] = {
      {"one payload byte changed", with([](Bytes &g) { g[g.size() - 2] ^= 0x20; }), -1},
      {"CRC byte changed", with([](Bytes &g) { g[38] ^= 1; }), -1},
      {"one byte short", with([](Bytes &g) { g.pop_back(); }), -1},
      {"one byte extra", with([](Bytes &g) { g.push_back('\n'); }), -1},
      {"format version 2", with([](Bytes &g) { g[4] = 2; }), -2},
      {"format version 0", with([](Bytes &g) { g[4] = 0; }), -2},
      {"other magic", with([](Bytes &g) { g[3] = 'X'; }), -1},
      {"header only", Bytes(f.begin(), f.begin() + 40), -1},
      {"length field huge", with([](Bytes &g) { g[36] = 0x80; }), -1},
      {"newer plain bundle inside", newer, -2},
  };
  for (const auto &cs : cases) {
    SCOPED_TRACE(cs.what);
    // A new index for each case, so a record let in by one could not be mistaken for the work of
    // another.
    mf::Index b;
    ASSERT_TRUE(b.ok());
    LogCapture log;
    EXPECT_EQ(cs.expect,
              sync_import_framed(b.h(), cs.bytes.data(), cs.bytes.size(), nullptr, nullptr));
    EXPECT_EQ("", b.view());
  }
  mf::Index b;
  ASSERT_TRUE(b.ok());
  // A null pointer is refused even when the stated length would be enough for a header.
  EXPECT_EQ(-1, sync_import_framed(b.h(), nullptr, 100, nullptr, nullptr));
}

}  // namespace
