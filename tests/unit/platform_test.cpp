// The platform layer: locks, rename, paths, temporary files, staging, appends, diagnostics.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/format.h"
#include "platform/log.h"
#include "support.h"

using namespace oru_test;

namespace {

TEST(PlatformLock, UnlockWithoutALockFails) {
  ScratchDir d;
  int fd = plat_open_rw(d.file("lock").c_str());
  ASSERT_GE(fd, 0);
  // Unlock reports whether there was a lock to give back, so it fails before the first lock and
  // again after the matching unlock.
  EXPECT_EQ(oru_flock(fd, ORU_LOCK_UN), -1);
  ASSERT_EQ(oru_flock(fd, ORU_LOCK_EX), 0);
  EXPECT_EQ(oru_flock(fd, ORU_LOCK_UN), 0);
  EXPECT_EQ(oru_flock(fd, ORU_LOCK_UN), -1);
  EXPECT_EQ(oru_flock(-1, ORU_LOCK_EX), -1);
  plat_close(fd);
}

TEST(PlatformLock, ExclusiveNonBlockingFailsAtOnceInAnotherProcess) {
  ScratchDir d;
  std::string path = d.file("lock");
  int fd = plat_open_rw(path.c_str());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(oru_flock(fd, ORU_LOCK_EX), 0);
  auto try_lock = [&path](int op) {
    // The child opens the file itself instead of using fd, so it asks for a lock of its own; its
    // exit status brings the answer back.
    return run_in_child([&path, op] {
      int other = plat_open_rw(path.c_str());
      return oru_flock(other, op) == 0 ? 0 : 1;
    });
  };
  // Both requests carry ORU_LOCK_NB: a waiting one would never end, since the parent holds the
  // lock while it waits for the child.
  EXPECT_EQ(try_lock(ORU_LOCK_EX | ORU_LOCK_NB), 1);
  EXPECT_EQ(try_lock(ORU_LOCK_SH | ORU_LOCK_NB), 1);
  // Closing the descriptor releases the lock.
  plat_close(fd);
  EXPECT_EQ(try_lock(ORU_LOCK_EX | ORU_LOCK_NB), 0);
}

TEST(PlatformRename, ReplacesOrCreates) {
  ScratchDir d;
  write_file(d.file("a"), "new");
  write_file(d.file("b"), "old");
  ASSERT_EQ(oru_rename(d.file("a").c_str(), d.file("b").c_str()), 0);
  EXPECT_EQ(read_file(d.file("b")), "new");
  EXPECT_FALSE(file_exists(d.file("a")));
  ASSERT_EQ(oru_rename(d.file("b").c_str(), d.file("c").c_str()), 0);
  EXPECT_EQ(read_file(d.file("c")), "new");
  EXPECT_EQ(oru_rename(d.file("missing").c_str(), d.file("c").c_str()), -1);
}

TEST(PlatformRealpath, RelativeBecomesAbsolute) {
  char out[oru_fmt::PATH_BUF];
  ASSERT_NE(oru_realpath(".", out), nullptr);
  EXPECT_EQ(out[0], '/');
  EXPECT_EQ(strchr(out, '\\'), nullptr);
  char cwd[oru_fmt::PATH_BUF];
  ASSERT_EQ(plat_getcwd(cwd, sizeof cwd), 0);
  EXPECT_STREQ(out, cwd);
  // A path that does not exist yet is no error here, unlike with POSIX realpath: it is joined to
  // the current folder.
  ASSERT_NE(oru_realpath("not-there-yet", out), nullptr);
  EXPECT_EQ(std::string(out), std::string(cwd) + "/not-there-yet");
}

TEST(PlatformTmpfile, GoneWhenClosed) {
  ScratchDir d;
  // TMPDIR points at an empty folder of the test's own, so a spool left behind would show up in
  // the listing at the end.
  ScopedEnv tmp("TMPDIR", d.path());
  FILE *f = oru_tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_GE(fputs("spool", f), 0);
  rewind(f);
  char buf[8] = {};
  ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "spool");
  fclose(f);
  EXPECT_EQ(list_dir(d.path()), std::vector<std::string>{});
}

TEST(PlatformNet, StartsOnce) {
  int first = oru_net_init();
  EXPECT_NE(oru_net_init(), 0);
  (void)first;  // the first call of the process may have happened in another test
}

TEST(PlatformStaged, CommitReplacesTheTarget) {
  ScratchDir d;
  write_file(d.file("t"), "old\n");
  StagedFile sf;
  ASSERT_EQ(sf.open(d.file("t.tmp").c_str(), d.file("t").c_str()), 0);
  ASSERT_EQ(plat_fputs("new\n", sf.file()), 0);
  EXPECT_EQ(read_file(d.file("t")), "old\n");  // readers see the old file until the commit
  ASSERT_EQ(sf.commit(), 0);
  EXPECT_EQ(read_file(d.file("t")), "new\n");
  EXPECT_EQ(list_dir(d.path()), std::vector<std::string>{"t"});
}

TEST(PlatformStaged, UncommittedStagingIsRemoved) {
  ScratchDir d;
  write_file(d.file("t"), "old\n");
  {
    // The block ends without a commit, so the destructor has to remove the half-written staging
    // file.
    StagedFile sf;
    ASSERT_EQ(sf.open(d.file("t.tmp").c_str(), d.file("t").c_str()), 0);
    ASSERT_EQ(plat_fputs("half", sf.file()), 0);
  }
  EXPECT_EQ(read_file(d.file("t")), "old\n");
  EXPECT_EQ(list_dir(d.path()), std::vector<std::string>{"t"});
}

TEST(PlatformStaged, FailuresLeaveTheTargetUnchanged) {
  struct Case {
    const char *what;
    long PlatFaults::*fail;
  };
  const Case cases[] = {
      {"write", &PlatFaults::fail_write},
      {"fsync", &PlatFaults::fail_fsync},
      {"rename", &PlatFaults::fail_rename},
      {"open", &PlatFaults::fail_open},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    write_file(d.file("t"), "old\n");
    FaultGuard faults;
    (*faults).*c.fail = 1;
    StagedFile sf;
    int rc = sf.open(d.file("t.tmp").c_str(), d.file("t").c_str());
    // The fault may show at the open, at the write or, for the rename and fsync, in the commit.
    // Each way must end in -1, and a writer that fails before the commit abandons the staging
    // itself.
    if (rc == 0) {
      if (plat_fputs("new\n", sf.file()) != 0) rc = -1;
      if (rc == 0)
        rc = sf.commit();
      else
        sf.abandon();
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(read_file(d.file("t")), "old\n");
    EXPECT_EQ(list_dir(d.path()), std::vector<std::string>{"t"});
  }
}

TEST(PlatformStaged, CommitRemovalDeletesBoth) {
  ScratchDir d;
  write_file(d.file("t"), "old\n");
  StagedFile sf;
  ASSERT_EQ(sf.open(d.file("t.tmp").c_str(), d.file("t").c_str()), 0);
  // Ends a rewrite that leaves nothing to store: target and staging both go, and a target that is
  // already missing counts as done.
  ASSERT_EQ(sf.commit_removal(), 0);
  EXPECT_EQ(list_dir(d.path()), std::vector<std::string>{});
  StagedFile none;
  ASSERT_EQ(none.open(d.file("t.tmp").c_str(), d.file("t").c_str()), 0);
  EXPECT_EQ(none.commit_removal(), 0);  // target already gone
  std::string longp(4096, 'p');
  EXPECT_EQ(none.open(longp.c_str(), d.file("t").c_str()), -1);
}

TEST(PlatformAppend, TornEndAndCutBack) {
  ScratchDir d;
  std::string p = d.file("f");
  long long start = 0;
  ASSERT_EQ(plat_append(p.c_str(), "a\n", 2, 1, &start), 0);  // creates
  EXPECT_EQ(start, 0);
  write_file(p, "a\nb");
  // b has no LF and is dropped, so the new line starts at offset 2, right behind a and its LF.
  ASSERT_EQ(plat_append(p.c_str(), "c\n", 2, PLAT_APPEND_CUT_TORN, &start), 0);
  EXPECT_EQ(start, 2) << "a last line cut short is cut back, not closed";
  EXPECT_EQ(read_file(p), "a\nc\n");
  ASSERT_EQ(plat_append(p.c_str(), "x", 1, 0, &start), 0);
  ASSERT_EQ(plat_append(p.c_str(), "y", 1, 0, &start), 0);  // no repair asked for
  EXPECT_EQ(read_file(p), "a\nc\nxy");
  FaultGuard faults;
  faults->fail_write = 1;
  faults->keep_bytes = 2;
  // The failed append may have put part of its five bytes in the file; it has to cut back to the
  // old end, and the unfinished xy from before stays.
  EXPECT_EQ(plat_append(p.c_str(), "zzzz\n", 5, 0, &start), -1);
  EXPECT_EQ(read_file(p), "a\nc\nxy");
  // The same cut on its own, for a writer that opens the file under the lock.
  faults->fail_write = 0;
  // 1 says that a torn end was removed, 0 that there was none, which covers a missing file.
  EXPECT_EQ(plat_cut_torn(p.c_str()), 1);
  EXPECT_EQ(read_file(p), "a\nc\n");
  EXPECT_EQ(plat_cut_torn(p.c_str()), 0);
  write_file(p, std::string(10000, 'x'));  // no LF at all, longer than a block
  EXPECT_EQ(plat_cut_torn(p.c_str()), 1);
  // With no LF there is no complete line to keep, so the search back through all blocks ends at an
  // empty file.
  EXPECT_EQ(read_file(p), "");
  EXPECT_EQ(plat_cut_torn(d.file("none").c_str()), 0);
}

TEST(PlatformFiles, RemoveMkdirStatAndList) {
  ScratchDir d;
  // 1 stands for missing, apart from -1 for a failure, so a caller can take an absent file as
  // done. plat_stat and plat_rmdir answer the same way.
  EXPECT_EQ(plat_remove(d.file("none").c_str()), 1);
  write_file(d.file("f"), "12345");
  PlatStat st;
  ASSERT_EQ(plat_stat(d.file("f").c_str(), &st), 0);
  EXPECT_EQ(st.kind, PLAT_FILE);
  EXPECT_EQ(st.size, 5);
  EXPECT_EQ(plat_stat(d.file("none").c_str(), &st), 1);
  EXPECT_EQ(plat_stat(d.file("f/under").c_str(), &st), 1);  // under a file: missing too
  EXPECT_EQ(plat_mkdir(d.file("sub").c_str()), 0);
  // A folder that is already there is a success; a file of that name is not.
  EXPECT_EQ(plat_mkdir(d.file("sub").c_str()), 0);
  EXPECT_EQ(plat_mkdir(d.file("f").c_str()), -1);  // a file is in the way
  EXPECT_EQ(plat_kind(d.file("sub").c_str()), PLAT_DIR);
  ASSERT_EQ(plat_truncate(d.file("f").c_str(), 2), 0);
  EXPECT_EQ(read_file(d.file("f")), "12");
  struct Seen {
    std::vector<std::string> names;
  } seen;
  auto fn = [](const char *name, int kind, void *user) {
    static_cast<Seen *>(user)->names.push_back(std::string(name) + (kind == PLAT_DIR ? "/" : ""));
    return 0;
  };
  ASSERT_EQ(plat_list_dir(d.path(), fn, &seen), 0);
  std::sort(seen.names.begin(), seen.names.end());
  EXPECT_EQ(seen.names, (std::vector<std::string>{"f", "sub/"}));
  // A missing folder lists as empty, and a callback's nonzero result ends the listing and is
  // handed on, here 3.
  EXPECT_EQ(plat_list_dir(d.file("none").c_str(), fn, &seen), 0);
  auto stop = [](const char *, int, void *) { return 3; };
  EXPECT_EQ(plat_list_dir(d.path(), stop, nullptr), 3);
  EXPECT_EQ(plat_remove(d.file("f").c_str()), 0);
  EXPECT_EQ(plat_rmdir(d.file("sub").c_str()), 0);
  EXPECT_EQ(plat_rmdir(d.file("sub").c_str()), 1);
}

TEST(PlatformRandom, FillsTheBuffer) {
  unsigned char a[64] = {}, b[64] = {};
  ASSERT_EQ(plat_random(a, sizeof a), 0);
  ASSERT_EQ(plat_random(b, sizeof b), 0);
  // Two random fills of 64 bytes agree with a chance of 1 in 2^512, so equal buffers mean nothing
  // was filled in.
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
  EXPECT_EQ(plat_random(a, 0), 0);
}

TEST(PlatformFolders, EnvironmentWins) {
  ScopedEnv home("HOME", "/home/someone");
  // A null value unsets the variable, so the fallbacks are tested: the data folder under HOME, and
  // /tmp.
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  ScopedEnv tmp("TMPDIR", nullptr);
  char buf[oru_fmt::PATH_BUF];
  ASSERT_EQ(plat_home_dir(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "/home/someone");
  ASSERT_EQ(plat_data_dir(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "/home/someone/.local/share");
  ASSERT_EQ(plat_tmp_dir(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "/tmp");
  setenv("XDG_DATA_HOME", "/data", 1);
  setenv("TMPDIR", "/scratch", 1);
  ASSERT_EQ(plat_data_dir(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "/data");
  ASSERT_EQ(plat_tmp_dir(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "/scratch");
  char tiny[4];
  // /home/someone needs 14 bytes with its NUL; a short buffer gives an error, not a cut path.
  EXPECT_EQ(plat_home_dir(tiny, sizeof tiny), -1);
  unsetenv("HOME");
  EXPECT_EQ(plat_home_dir(buf, sizeof buf), 0);  // the password database
  EXPECT_EQ(buf[0], '/');
}

TEST(PlatformClock, InjectedAndRestored) {
  {
    FixedClock clock(1234);
    EXPECT_EQ(plat_now(), 1234);
    clock.advance(6);
    EXPECT_EQ(plat_now(), 1240);
  }
  EXPECT_GT(plat_now(), 1600000000LL);
  struct tm tm;
  ASSERT_EQ(plat_gmtime(utc(2024, 2, 29, 23, 59, 58), &tm), 0);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 1 are February 2024, here on its leap
  // day.
  EXPECT_EQ(tm.tm_year, 124);
  EXPECT_EQ(tm.tm_mon, 1);
  EXPECT_EQ(tm.tm_mday, 29);
  EXPECT_EQ(tm.tm_sec, 58);
}

// The user's own folder among the temporary files: made for the owner alone, tightened when it
// was made looser, and refused when the name holds anything else (a link to a folder of the
// user's own included: whoever planted it chose where the copies go).
TEST(PlatformUserTemp, OwnFolderOrNothing) {
  // The folder's name ends in the user id, so each user has one of their own in a shared temporary
  // folder.
  const std::string suffix = "-" + std::to_string(getuid());
  const struct {
    const char *what;
    std::function<void(const std::string &path, const std::string &elsewhere)> before;
    bool ok;
  } cases[] = {
      {"missing", [](const std::string &, const std::string &) {}, true},
      {"made open to all",
       [](const std::string &p, const std::string &) {
         ASSERT_EQ(0, mkdir(p.c_str(), 0777));
         // mkdir's mode is cut by the umask; the chmod makes sure that the folder is open to all.
         ASSERT_EQ(0, chmod(p.c_str(), 0777));
       },
       true},
      {"a link to a folder",
       [](const std::string &p, const std::string &e) {
         ASSERT_EQ(0, mkdir(e.c_str(), 0755));
         ASSERT_EQ(0, symlink(e.c_str(), p.c_str()));
       },
       false},
      {"a dangling link",
       [](const std::string &p, const std::string &e) {
         ASSERT_EQ(0, symlink(e.c_str(), p.c_str()));
       },
       false},
      {"a file", [](const std::string &p, const std::string &) { ASSERT_TRUE(write_file(p, "x")); },
       false},
      {"another user's folder",
       [](const std::string &p, const std::string &) {
         ASSERT_EQ(0, mkdir(p.c_str(), 0700));
         // Only root can chown the folder away. In another run it stays the user's own, so the
         // call is expected to succeed there.
         if (getuid() == 0) {
           ASSERT_EQ(0, chown(p.c_str(), 12345, 12345));
         }
       },
       getuid() != 0},  // only a privileged run can give the folder away
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    ScopedEnv tmp("TMPDIR", d.path());
    const std::string path = d.file("ORU-test" + suffix), elsewhere = d.file("elsewhere");
    c.before(path, elsewhere);
    char out[4096] = "";
    EXPECT_EQ(c.ok ? 0 : -1, plat_user_temp_dir("ORU-test", out, sizeof out));
    if (!c.ok) {
      struct stat st {};
      // elsewhere exists only in the case that links to it. Its mode must still be 0755:
      // tightening through the link would have made it 0700.
      if (lstat(elsewhere.c_str(), &st) == 0) {
        EXPECT_EQ(0755u, st.st_mode & 0777) << "untouched";
      }
      continue;
    }
    EXPECT_EQ(path, out);
    struct stat st {};
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    EXPECT_EQ(0, plat_user_temp_dir("ORU-test", out, sizeof out)) << "found again";
  }
}

TEST(PlatformSecrets, NoCoreDumpsOnceAsked) {
  // Turning core dumps off lasts for the whole process, so a child does it. _exit skips the test
  // runner's exit handlers and buffered output, and the status 1, 2 or 3 tells which step failed.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (plat_no_core_dumps() != 0) _exit(1);
    struct rlimit rl {};
    if (getrlimit(RLIMIT_CORE, &rl) != 0 || rl.rlim_cur != 0) _exit(2);
    _exit(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 3);
  }
  int st = 0;
  ASSERT_EQ(pid, waitpid(pid, &st, 0));
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(0, WEXITSTATUS(st));
}

TEST(PlatformDiagnostics, DebugOnlyWithTheFlag) {
  LogCapture log;
  debug("put: new id=%ld", 7L);
  EXPECT_EQ(log.text(), "");
  oru_debug_flag = 1;
  debug("put: new id=%ld", 7L);
  // The flag is global, so it is cleared before the check and later tests log as before.
  oru_debug_flag = 0;
  EXPECT_EQ(log.text(), "oru: put: new id=7\n");
}

TEST(PlatformDiagnostics, MessagesAndWarnings) {
  LogCapture log;
  log_msg("plain %d", 1);
  log_warn("careful %s", "now");
  log_write("raw");
  std::string big(5000, 'b');
  log_msg("%s", big.c_str());
  // log_write adds neither prefix nor LF, so the next message follows raw on the same line, and
  // its 5000 characters come out uncut.
  EXPECT_EQ(log.text(), "oru: plain 1\noru: warning: careful now\nraw" + ("oru: " + big + "\n"));
}

TEST(PlatformDiagnostics, DieEndsTheProcessWithStatusOne) {
  ScratchDir d;
  std::string out = d.file("said");
  int st = run_in_child([&out] {
    // Static, because the sink captures nothing and the exit handler still reads it. It is made
    // before atexit is called, so it is destroyed only after the handler has run.
    static std::string captured;
    log_set_sink([](const char *t, size_t n, void *) { captured.append(t, n); }, nullptr);
    // Write what die says to a file from an exit handler: die does not return.
    static std::string *path = new std::string(out);
    atexit([] { write_file(*path, captured); });
    die("bad input: %s", "x");
    return 0;
  });
  EXPECT_EQ(st, 1);
  EXPECT_EQ(read_file(out), "oru: bad input: x\n");
}

TEST(PlatformConsole, Present) {
  // Whatever the test runner's streams are, the answer matches isatty on 0, 1 and 2.
  int want = plat_isatty(0) || plat_isatty(1) || plat_isatty(2);
  EXPECT_EQ(oru_console_present(), want);
}

TEST(PlatformTerm, OpenFailsOnAMissingDevice) {
  PlatTerm t;
  EXPECT_EQ(plat_term_open(&t, "/nonexistent/tty"), -1);
  plat_term_close(&t);  // safe on a closed terminal
  EXPECT_EQ(plat_term_echo(&t, 0), -1);
}

TEST(PlatformTerm, EchoOffIsRestoredOnClose) {
  // A pseudo terminal stands in for the user's: what is written to master arrives as typed input.
  // O_NOCTTY keeps it from becoming the controlling terminal of the test.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const char *name = ptsname(master);
  ASSERT_NE(name, nullptr);
  PlatTerm t;
  ASSERT_EQ(plat_term_open(&t, name), 0);
  auto echo_on = [&t] {
    struct termios tio;
    return tcgetattr(t.fd, &tio) == 0 && (tio.c_lflag & ECHO) != 0;
  };
  ASSERT_TRUE(echo_on());
  ASSERT_EQ(plat_term_echo(&t, 0), 0);
  EXPECT_FALSE(echo_on());
  ASSERT_EQ(write(master, "s3cret\nsecond\n", 14), 14);
  char buf[64];
  EXPECT_EQ(plat_term_read_line(&t, buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "s3cret");
  char small[4];
  // Four bytes hold three characters and the NUL; ond is read and dropped, so it cannot turn up as
  // the next line.
  EXPECT_EQ(plat_term_read_line(&t, small, sizeof small), 3);  // cut, the rest consumed
  EXPECT_STREQ(small, "sec");
  ASSERT_EQ(plat_term_echo(&t, 1), 0);
  EXPECT_TRUE(echo_on());
  ASSERT_EQ(plat_term_echo(&t, 0), 0);
  // Closing with echo off restores it: check through a second descriptor of the same terminal.
  int other = open(name, O_RDWR | O_NOCTTY);
  // Opened before the close, since t.fd is -1 afterwards and could no longer tell the settings.
  ASSERT_GE(other, 0);
  plat_term_close(&t);
  EXPECT_EQ(t.fd, -1);
  struct termios tio;
  ASSERT_EQ(tcgetattr(other, &tio), 0);
  EXPECT_NE(tio.c_lflag & ECHO, 0u);
  close(other);
  close(master);
}

}  // namespace
