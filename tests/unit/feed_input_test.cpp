// The command-line front doors, each run in a child process (die ends it) with standard input
// on a pipe, standard output and error captured, and the terminal a file or a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "engine/doc.h"
#include "feed/feed.h"
#include "engine/oru.h"
#include "crypto/oru_crypto.h"
#include "platform/platform.h"
#include "pty_support.h"
#include "crypto/secret.h"
#include "support.h"

namespace {

using oru_test::ScopedEnv;
using oru_test::ScratchDir;

// The status stays -1 until the child has been waited for, so a run that never finished cannot
// pass for exit status 0. The two strings hold the captured files in full.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// The runs of one test share one scratch directory and one index in it, so records stored by an
// earlier run are still there for the next. A test that needs a clean index per case has to remove
// it itself.
class FeedInput : public ::testing::Test {
 protected:
  // The child may die while the parent is still writing to its standard input. With the signal
  // ignored, that write returns -1 and the feeding loop ends; by default it would kill the test
  // process.
  void SetUp() override { signal(SIGPIPE, SIG_IGN); }

  // Runs fn on the index in a child whose standard input carries `input`. `during` runs in
  // the parent while the child works (after the input is written), for terminal dialogues.
  Outcome run(const std::function<void(IndexHandle *)> &fn, const std::string &input,
              const std::function<void()> &during = nullptr) {
    return run_fed(
        fn,
        [&](int fd) {
          // A pipe takes only so much at once and write may accept part of the rest, so the offset
          // advances by what was accepted. This matters for the bodies of several megabytes.
          size_t off = 0;
          while (off < input.size()) {
            ssize_t n = write(fd, input.data() + off, input.size() - off);
            if (n <= 0) break;  // the child stopped reading
            off += static_cast<size_t>(n);
          }
        },
        during);
  }

  // As run, with `feed` writing the child's standard input (closed when it returns).
  Outcome run_fed(const std::function<void(IndexHandle *)> &fn,
                  const std::function<void(int)> &feed,
                  const std::function<void()> &during = nullptr) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const std::string out_path = scratch.file("stdout"), err_path = scratch.file("stderr");
    const std::string idx = index_dir();
    oru_test::Child child([&](oru_test::Child &) {
      // The child has to give up its own copy of the write end. Otherwise its standard input would
      // never reach end of file, even after the parent closes its end.
      close(fds[1]);
      dup2(fds[0], 0);
      close(fds[0]);
      // Both files are truncated on opening, so a second run in the same test does not see the
      // output of the first.
      int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      IndexHandle h{};
      // The index is opened after the redirection, so a complaint from the engine lands in the
      // captured error text. Status 90 keeps this failure apart from the status 1 that the tests
      // expect from a refused command.
      if (oru_open(&h, idx.c_str()) != 0) return 90;
      fn(&h);
      oru_close(&h);
      // Standard output is a file here and therefore fully buffered. Flushing before the return
      // puts the text on disk however the child process is then ended.
      fflush(nullptr);
      return 0;
    });
    // With the parent's read end closed, a write after the child's death fails at once. If it
    // stayed open, a full pipe would block the parent for good.
    close(fds[0]);
    feed(fds[1]);
    // This is the end of file the child reads up to. It comes before the terminal dialogue, so a
    // dialogue can rely on the input being complete.
    close(fds[1]);
    if (during) during();
    Outcome r;
    // The output files are read only after the child has ended, since before that they may hold
    // just part of the text.
    r.status = child.wait();
    r.out = oru_test::read_file(out_path);
    r.err = oru_test::read_file(err_path);
    return r;
  }

  std::string index_dir() const { return scratch.file("ix"); }

  // Every live record as "keys -v value" lines.
  std::string dump() {
    IndexHandle h{};
    if (oru_open(&h, index_dir().c_str()) != 0) return "<no index>";
    FILE *f = tmpfile();
    EXPECT_EQ(oru_dump(&h, f), 0);
    oru_close(&h);
    std::string s;
    // The dump was written through this same stream, so it has to go back to the start before
    // reading. C also requires such a repositioning between writing and reading.
    rewind(f);
    int c;
    while ((c = getc(f)) != EOF) s += static_cast<char>(c);
    fclose(f);
    return s;
  }

  // The one value stored under key (empty when none or several).
  std::string value_under(const char *key) {
    IndexHandle h{};
    if (oru_open(&h, index_dir().c_str()) != 0) return "";
    struct Got {
      IndexHandle *h;
      std::string v;
      // Counts the matching records. Each match overwrites the value, so the value means something
      // only when the count ends at 1.
      int n = 0;
    } got{&h, "", 0};
    const char *keys[] = {key};
    (void)oru_get(
        &h, keys, 1, 0,
        [](long id, void *u) {
          auto *g = static_cast<Got *>(u);
          ++g->n;
          // The lookup yields only record ids, so a second callback fetches the text. Both receive
          // the same Got through their user pointer, and the value is copied into its string,
          // which outlives the handle.
          return oru_record(
              g->h, id,
              [](long, const char *v, void *u2) {
                static_cast<Got *>(u2)->v = v;
                return 1;
              },
              u);
        },
        &got);
    oru_close(&h);
    return got.n == 1 ? got.v : "";
  }

  // A terminal file holding these lines.
  std::string tty_file(const std::string &lines) {
    // The counter gives each call a new name, so several terminal files in one test do not
    // overwrite each other.
    std::string p = scratch.file("tty" + std::to_string(++ttys));
    EXPECT_TRUE(oru_test::write_file(p, lines));
    return p;
  }

  std::vector<std::string> blobs() { return oru_test::list_dir(index_dir() + "/blobs"); }

  ScratchDir scratch;
  int ttys = 0;
};

// The buffer is larger than the 1023 bytes the longest accepted secret has. The result is built
// from the returned length, not from a terminator, so inner newlines and an empty secret come back
// as they are. A failure gives a marker that equals no expected plaintext.
std::string open_secret(const std::string &text, const std::string &pass) {
  char out[2048];
  int n = secret_decrypt(text.c_str(), pass.c_str(), pass.size(), out, sizeof out);
  return n < 0 ? "<cannot open>" : std::string(out, static_cast<size_t>(n));
}

// ---- values one per line ---------------------------------------------------------------------

TEST_F(FeedInput, StdinStoresEachLineWithoutLineEnds) {
  Outcome r =
      run([](IndexHandle *h) { feed_stdin(h, "shop"); }, "milk\r\n\n\r\nbread\nmilk\n  eggs  \r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // Only the line end is taken off, be it LF or CRLF. In the last expected record the three spaces
  // after -v are one separator and the two that belong to the value.
  EXPECT_EQ(r.err, "");
  // The repeated value is the same record; blank lines store nothing.
  EXPECT_EQ(dump(), "shop -v milk\nshop -v bread\nshop -v   eggs  \n");
}

// A line that no record line can hold is stored whole as a document, as a long -v value is,
// and said so in one line; the lines around it are stored as usual.
TEST_F(FeedInput, StdinLongLineBecomesADocument) {
  // One that fits the line buffer but no record line, and one longer than the buffer.
  const std::string a(65500, 'x'), b(100000, 'y');
  Outcome r =
      run([](IndexHandle *h) { feed_stdin(h, "k"); }, "first\n" + a + "\n" + b + "\nlast\n");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string tail =
      " bytes, longer than a record line holds (65494): stored as a document\n";
  // The numbers count input lines from 1. 65500 is just above the 65494 limit, so even the shorter
  // of the two long lines becomes a document.
  EXPECT_EQ(r.err, "oru: line 2 is 65500" + tail + "oru: line 3 is 100000" + tail);
  // One id is printed per line in input order, so the documents take ids 2 and 3 between the
  // ordinary records.
  EXPECT_EQ(r.out, "1\n2\n3\n4\n");
  const std::string d = dump();
  EXPECT_EQ(d.rfind("k -v first\nk -v blobs/", 0), 0u) << d.substr(0, 200);
  EXPECT_NE(d.find("\nk -v last\n"), std::string::npos);
  size_t at = 0;
  for (const std::string *want : {&a, &b}) {
    // The search position moves past each reference found, so the second round finds the second
    // document. This also checks that the two were stored in input order.
    at = d.find("blobs/", at);
    ASSERT_NE(at, std::string::npos);
    const std::string ref = d.substr(at, d.find('\n', at) - at);
    size_t n = 0;
    char *text = oru_doc_read(index_dir().c_str(), ref.c_str(), &n);
    ASSERT_NE(text, nullptr) << ref;
    EXPECT_EQ(std::string(text, n), *want);
    free(text);
    at += ref.size();
  }
}

// Lines at hand are put together; more than a batch of them, repeats and blank lines among
// them, leave what one put per line leaves.
TEST_F(FeedInput, StdinRunLongerThanABatch) {
  std::string input, want;
  for (int i = 0; i < 700; i++) {
    // Numbers 400 to 699 wrap round to 0 to 299 and repeat earlier values. Every third line ends
    // in CRLF and every fiftieth is followed by a blank one, so 700 lines should leave 400
    // records.
    input += "line " + std::to_string(i % 400) + (i % 3 ? "\n" : "\r\n");
    if (i % 50 == 0) input += "\n";
    if (i < 400) want += "k -v line " + std::to_string(i) + "\n";
  }
  Outcome r = run([](IndexHandle *h) { feed_stdin(h, "k"); }, input);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dump(), want);
}

// A line that has arrived is stored, and the write lock let go, before more input is waited
// for: a slow writer holds up no other writer.
TEST_F(FeedInput, StdinLineIsStoredBeforeMoreInputIsAwaited) {
  // The feeding function runs in the parent, so it can set these flags by reference and the test
  // can read them afterwards.
  bool stored = false, released = false;
  Outcome r = run_fed([](IndexHandle *h) { feed_stdin(h, "k"); },
                      [&](int fd) {
                        ASSERT_EQ(write(fd, "first\n", 6), 6);
                        const std::string lock = index_dir() + "/lock";
                        // Up to 1000 tries with 10 ms between them give the child about ten
                        // seconds. The pipe stays open throughout, so the child cannot have stored
                        // the line merely because its input ended.
                        for (int i = 0; i < 1000 && !(stored && released); i++) {
                          stored = stored || value_under("k") == "first";
                          int lf = open(lock.c_str(), O_RDWR);
                          // The lock is tried only once the value is visible. Before that, a free
                          // lock could just mean that the child had not begun to write.
                          if (stored && lf >= 0)
                            released = oru_flock(lf, ORU_LOCK_EX | ORU_LOCK_NB) == 0;
                          // Closing the descriptor also drops the lock if the probe got it, so the
                          // child can go on to store the second line.
                          if (lf >= 0) close(lf);
                          if (!(stored && released)) usleep(10000);
                        }
                        ASSERT_EQ(write(fd, "second\n", 7), 7);
                      });
  EXPECT_TRUE(stored);
  EXPECT_TRUE(released);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dump(), "k -v first\nk -v second\n");
}

// ---- values with typed keys -------------------------------------------------------------------

TEST_F(FeedInput, InteractiveKeysPerValue) {
  // Typed keys are added after the base keys: "base" with "extra more" gives three keys. An empty
  // answer keeps the base alone, and with no base an empty or all-space answer stores nothing and
  // says so.
  const struct {
    const char *base;
    const char *typed;
    const char *dump;  // what is stored ("" nothing)
    const char *notice;
  } cases[] = {
      {"base", "extra more", "base extra more -v v\n", ""},
      {"base", "", "base -v v\n", ""},
      {"", "typed", "typed -v v\n", ""},
      {"", "", "", "  (no keys given; skipped)\n"},
      {"", "   ", "", "  (no keys given; skipped)\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("base '") + c.base + "' typed '" + c.typed + "'");
    // The variable is set before the child starts, so the child inherits it, and it is restored at
    // the end of each round.
    ScopedEnv tty("ORU_TTY", tty_file(std::string(c.typed) + "\n").c_str());
    const std::string base = c.base;
    Outcome r = run([&](IndexHandle *h) { feed_interactive(h, base.c_str()); }, "v\r\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // The value is shown first, without its CRLF, so the user knows what the keys are for. The
    // base keys appear in the prompt only when there are some.
    const std::string prompt =
        *c.base ? "v\n  keys (added to: base) > " : std::string("v\n  keys > ");
    EXPECT_EQ(r.err, prompt + c.notice);
    EXPECT_EQ(dump(), c.dump);
    // Fresh index for the next case.
    ASSERT_EQ(system(("rm -rf '" + index_dir() + "'").c_str()), 0);
  }
}

TEST_F(FeedInput, InteractiveStopsWhenTheTerminalEnds) {
  ScopedEnv tty("ORU_TTY", tty_file("a\n").c_str());
  Outcome r = run([](IndexHandle *h) { feed_interactive(h, nullptr); }, "one\ntwo\nthree\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dump(), "a -v one\n");
  // The one answer goes to "one". The question for "two" meets the end of the terminal, so "two"
  // is not stored and "three" is never shown, yet the command ends with status 0.
  EXPECT_EQ(r.err, "one\n  keys > two\n  keys > ");
}

TEST_F(FeedInput, InteractiveWithoutATerminal) {
  ScopedEnv none("ORU_TTY", nullptr);  // and no standard stream is a terminal in the child
  Outcome r = run([](IndexHandle *h) { feed_interactive(h, "k"); }, "v\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "oru: put -i: no terminal for keys (pipe values in, or set ORU_TTY=FILE)\n");
  ScopedEnv missing("ORU_TTY", scratch.file("no-such-tty").c_str());
  r = run([](IndexHandle *h) { feed_interactive(h, "k"); }, "v\n");
  EXPECT_EQ(r.status, 1);
  // An empty dump differs from "<no index>": the index can be opened and holds no record.
  EXPECT_EQ(dump(), "");
}

// ---- plain document
// ------------------------------------------------------------------------------

TEST_F(FeedInput, DocumentHoldsStandardInputExactly) {
  // The length is passed because the body contains a NUL, at which a string built from the literal
  // alone would end. The empty body checks that a plain document may be empty, unlike an encrypted
  // one.
  for (const std::string &body : {std::string("line one\r\nline two\n\0bin", 22), std::string()}) {
    Outcome r = run([](IndexHandle *h) { feed_doc(h, "notes"); }, body);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.rfind("|blobs/"), r.out.find('|'));
    // The output has the form ID|blobs/NAME.txt, and atol stops at the bar.
    long id = atol(r.out.c_str());
    EXPECT_GT(id, 0);
    std::string ref = r.out.substr(r.out.find('|') + 1);
    ASSERT_FALSE(ref.empty());
    ASSERT_EQ(ref.back(), '\n');
    ref.pop_back();
    EXPECT_EQ(ref.substr(ref.size() - 4), ".txt");
    // The reference is relative to the index directory, so the directory is put in front to reach
    // the file.
    EXPECT_EQ(oru_test::read_file(index_dir() + "/" + ref), body);
    EXPECT_NE(dump().find("notes -v " + ref + "\n"), std::string::npos);
  }
}

TEST_F(FeedInput, DocumentStoreFailureLeavesNoFile) {
  const std::string long_key(300, 'k');  // no key may be this long
  Outcome r = run([&](IndexHandle *h) { feed_doc(h, long_key.c_str()); }, "body\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "oru: the key 'kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk...' is 300 bytes long; a key "
            "has at most 255\noru: doc: put failed\n");
  // The refused record must not leave its document behind, since no record would refer to that
  // file.
  EXPECT_TRUE(blobs().empty());
}

// ---- confirmed import
// ------------------------------------------------------------------------------

TEST_F(FeedInput, ImportAsksForEachRecord) {
  const std::string stream =
      "# a comment\n"
      "a b -v first\n"
      "\n"
      "c -v second\n"
      "no marker here\n"
      "d --value third\n"
      "old|fourth\n"
      "e -v fifth\n"
      "f -v sixth\n"
      "g -v seventh\n";
  // The answers in order: "a b" yes, "c" no, "d" yes, "old" yes, "e" empty and so no, "f" yes, and
  // "g" meets the end. The long answer must be consumed whole, or its remainder would answer the
  // question for "e".
  ScopedEnv tty("ORU_TTY", tty_file("y\nn\nYes\nyes please and a very long answer\n\nY\n").c_str());
  Outcome r = run([](IndexHandle *h) { feed_import_interactive(h); }, stream);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dump(), "a b -v first\nd -v third\nold -v fourth\nf -v sixth\n");
  const std::string err = r.err;
  EXPECT_NE(err.find("a b | first\n  take into your index? [y/N] "), std::string::npos);
  EXPECT_NE(err.find("import: no -v, skipped: no marker here\n"), std::string::npos);
  const std::string legacy =
      "import: reading pre-v2 '|' lines. The current format is KEY... -v VALUE.\n";
  EXPECT_NE(err.find(legacy), std::string::npos);
  EXPECT_EQ(err.find("comment"), std::string::npos);
  const std::string summary = "imported 4 of 7\n";  // the last question was cut off
  ASSERT_GE(err.size(), summary.size());
  // Comparing the tail of the text shows that the summary is the last thing printed.
  EXPECT_EQ(err.substr(err.size() - summary.size()), summary);
}

TEST_F(FeedInput, ImportCountsTheQuestionCutOffByTheTerminal) {
  ScopedEnv tty("ORU_TTY", tty_file("y\n").c_str());
  Outcome r =
      run([](IndexHandle *h) { feed_import_interactive(h); }, "k -v one\nk -v two\nk -v three\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dump(), "k -v one\n");
  // "two" counts as asked although its answer never came; "three" was not asked about and is not
  // counted.
  EXPECT_NE(r.err.find("imported 1 of 2\n"), std::string::npos);
}

TEST_F(FeedInput, ImportSkipsOverlongLinesAndNeedsATerminal) {
  ScopedEnv tty("ORU_TTY", tty_file("y\ny\n").c_str());
  Outcome r = run([](IndexHandle *h) { feed_import_interactive(h); },
                  "k -v " + std::string(70000, 'x') + "\nk -v short\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // The overlong line asks no question, so the first "y" goes to "short". Its tail must not be
  // taken for a further line either.
  EXPECT_EQ(dump(), "k -v short\n");
  EXPECT_EQ(r.err.find("import: line longer than 65535 bytes, skipped whole\n"), 0u);

  ScopedEnv none("ORU_TTY", nullptr);
  r = run([](IndexHandle *h) { feed_import_interactive(h); }, "k -v other\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "oru: import-interactively: no terminal for y/N (set ORU_TTY=FILE)\n");
}

// ---- encrypted value
// ------------------------------------------------------------------------------

TEST_F(FeedInput, EncryptedValueFromStandardInput) {
  // 1023 bytes is the longest secret accepted, so the cases below sit on the limit and one step
  // past it.
  const std::string full(1023, 's');
  // One final newline is dropped and does not count: 1023 bytes plus a newline pass. A newline
  // further in belongs to the secret, so "two\nlines" is kept whole and a full secret followed by
  // "\nmore" is refused.
  const struct {
    std::string input;
    int status;
    std::string plain;  // stored plaintext when status is 0, else the message
  } cases[] = {
      {"hunter2\n", 0, "hunter2"},
      {"two\nlines", 0, "two\nlines"},
      {"", 0, ""},
      {full, 0, full},
      {full + "\n", 0, full},
      {full + "x", 1,
       "oru: -e: secret longer than 1023 bytes -- use --doc -e for a large secret\n"},
      {full + "\nmore", 1,
       "oru: -e: secret longer than 1023 bytes -- use --doc -e for a large secret\n"},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE("case " + std::to_string(n));
    // The passphrase is asked for twice, so the terminal file holds it on two lines.
    ScopedEnv tty("ORU_TTY", tty_file("pw\npw\n").c_str());
    // A key of its own for each case lets value_under find exactly one record, as the index is
    // kept between cases.
    const std::string key = "s" + std::to_string(++n);
    Outcome r = run([&](IndexHandle *h) { feed_encrypt(h, key.c_str(), 1); }, c.input);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_GT(atol(r.out.c_str()), 0);
      EXPECT_EQ(r.out.back(), '\n');
      const std::string v = value_under(key.c_str());
      EXPECT_EQ(v.rfind("oruc:", 0), 0u);
      // Encryption is checked by decrypting the stored text again rather than by comparing it with
      // fixed bytes.
      EXPECT_EQ(open_secret(v, "pw"), c.plain);
    } else {
      EXPECT_EQ(r.err, c.plain);
      EXPECT_EQ(value_under(key.c_str()), "");
    }
  }
}

TEST_F(FeedInput, EncryptedValueNeedsMatchingPassphrases) {
  ScopedEnv tty("ORU_TTY", tty_file("pw\nother\n").c_str());
  Outcome r = run([](IndexHandle *h) { feed_encrypt(h, "k", 1); }, "secret\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "oru: -e: passphrase entry failed\n");
  EXPECT_EQ(dump(), "");
  ScopedEnv none("ORU_TTY", scratch.file("missing").c_str());
  // With 0 as the last argument the value itself is asked for on the terminal, so a missing
  // terminal already fails at the value and not at the passphrase.
  r = run([](IndexHandle *h) { feed_encrypt(h, "k", 0); }, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "oru: -e: no value: no terminal to prompt on (pass -v, or set ORU_TTY=FILE), or "
            "crypto not built\n");
}

TEST_F(FeedInput, EncryptedValueTypedOnATerminal) {
  oru_test::Pty pty;
  ScopedEnv tty("ORU_TTY", pty.slave_path());
  Outcome r = run([](IndexHandle *h) { feed_encrypt(h, "vault", 0); }, "",
                  [&] {
                    // Each answer waits for its prompt. Text typed earlier could arrive while the
                    // terminal still echoes, and the check at the end would then find it.
                    ASSERT_TRUE(pty.wait_for("secret value: "));
                    pty.type("open sesame\n");
                    ASSERT_TRUE(pty.wait_for("passphrase: "));
                    pty.type("pw\n");
                    ASSERT_TRUE(pty.wait_for("repeat passphrase: "));
                    pty.type("pw\n");
                  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(open_secret(value_under("vault"), "pw"), "open sesame");
  EXPECT_EQ(pty.drain().find("open sesame"), std::string::npos);  // typed without echo
}

// ---- encrypted document
// ------------------------------------------------------------------------------

TEST_F(FeedInput, EncryptedDocumentLimits) {
  // This is 4 MiB, the largest document accepted; one byte more is refused below.
  const size_t max = 4194304;
  std::string body(max, '\0');
  // The first term repeats every 256 bytes, and the second adds 1 for each further 4096. Byte 0 is
  // 0 while byte 4096 is 1, so neighbouring 4096-byte blocks that were swapped or repeated would
  // show up in the comparison.
  for (size_t i = 0; i < max; ++i) body[i] = static_cast<char>(i * 7 + (i >> 12));
  {
    ScopedEnv tty("ORU_TTY", tty_file("pw\npw\n").c_str());
    Outcome r = run([](IndexHandle *h) { feed_encrypt_doc(h, "big"); }, body);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\n");
    const std::string v = value_under("big");
    ASSERT_EQ(v.rfind("oruc:@blobs/", 0), 0u) << v;
    EXPECT_EQ(v.substr(v.size() - 5), ".oruc");
    // Dropping the six characters "oruc:@" leaves the path of the encrypted file relative to the
    // index directory.
    const std::string env = oru_test::read_file(index_dir() + "/" + v.substr(6));
    unsigned char *pt = nullptr;
    size_t len = 0;
    ASSERT_EQ(oruc_decrypt(env.data(), env.size(), "pw", 2, nullptr, 0, &pt, &len), 0);
    // The length is compared first, so memcmp does not read past a shorter result. A plain truth
    // check also keeps a failure from printing megabytes of data.
    EXPECT_TRUE(len == max && memcmp(pt, body.data(), max) == 0);
    // The decrypted buffer belongs to the caller, who wipes it before freeing it.
    oruc_wipe(pt, len);
    free(pt);
  }
  const struct {
    std::string input, tty, err;
  } refused[] = {
      {body + "x", "pw\npw\n", "oru: --doc -e: document exceeds 4194304 bytes; split it\n"},
      {"", "pw\npw\n", "oru: --doc -e: empty document on stdin\n"},
      {"doc", "pw\nnot pw\n", "oru: --doc -e: passphrase entry failed (or crypto not built)\n"},
  };
  // These runs use the index that already holds the accepted document, so a single blob afterwards
  // means that no refused input left a file.
  for (const auto &c : refused) {
    SCOPED_TRACE(c.err);
    ScopedEnv tty("ORU_TTY", tty_file(c.tty).c_str());
    Outcome r = run([](IndexHandle *h) { feed_encrypt_doc(h, "other"); }, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(blobs().size(), 1u);  // only the accepted document
  }
}

TEST_F(FeedInput, EncryptedDocumentStoreFailureLeavesNoFile) {
  // The passphrases match, so the key of 300 bytes is what makes the command fail.
  ScopedEnv tty("ORU_TTY", tty_file("pw\npw\n").c_str());
  const std::string long_key(300, 'k');
  Outcome r = run([&](IndexHandle *h) { feed_encrypt_doc(h, long_key.c_str()); }, "doc body");
  EXPECT_EQ(r.status, 1);
  // The engine says why before the front door says what failed.
  EXPECT_EQ(r.err,
            "oru: the key 'kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk...' is 300 bytes long; a key "
            "has at most 255\noru: --doc -e: store failed\n");
  EXPECT_TRUE(blobs().empty());
}

}  // namespace
