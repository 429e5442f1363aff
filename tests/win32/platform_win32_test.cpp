// The Windows forms of the platform layer: what the engine relies on and Windows does
// differently from POSIX by default (locks per handle, renaming over an open file, path
// forms, UTF-8 names, untranslated files, Winsock).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/platform_secure.h"
#include "support.h"

using oru_test::read_file;
using oru_test::ScratchDir;
using oru_test::write_file;

namespace {

// Callback for plat_list_dir: user must point to a vector of strings, to which each reported name
// is appended.
int collect(const char *name, int, void *user) {
  static_cast<std::vector<std::string> *>(user)->push_back(name);
  return 0;
}

}  // namespace

TEST(Win32Lock, ExclusiveLockExcludesASecondHandleUntilReleased) {
  ScratchDir d;
  std::string path = d.file("lock");
  // Two descriptors on one file in one process are enough to compete, since the lock belongs to
  // the handle.
  int a = plat_open_rw(path.c_str());
  int b = plat_open_rw(path.c_str());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(oru_flock(b, ORU_LOCK_UN), -1) << "unlocking what is not locked fails";
  ASSERT_EQ(oru_flock(a, ORU_LOCK_EX), 0);
  // ORU_LOCK_NB makes a refused request return -1 at once; without it this single-threaded test
  // would wait for itself.
  EXPECT_EQ(oru_flock(b, ORU_LOCK_EX | ORU_LOCK_NB), -1);
  EXPECT_EQ(oru_flock(b, ORU_LOCK_SH | ORU_LOCK_NB), -1);
  // Taking it again through the holder's own descriptor must not deadlock.
  EXPECT_EQ(oru_flock(a, ORU_LOCK_EX), 0);
  // Repeated locking is not counted: a took the lock twice, yet one unlock frees it and the next
  // one fails.
  ASSERT_EQ(oru_flock(a, ORU_LOCK_UN), 0);
  EXPECT_EQ(oru_flock(a, ORU_LOCK_UN), -1);
  EXPECT_EQ(oru_flock(b, ORU_LOCK_EX | ORU_LOCK_NB), 0);
  // Closing the holder frees the lock at once.
  EXPECT_EQ(plat_close(b), 0);
  EXPECT_EQ(oru_flock(a, ORU_LOCK_EX | ORU_LOCK_NB), 0);
  EXPECT_EQ(plat_close(a), 0);
  EXPECT_EQ(oru_flock(-1, ORU_LOCK_EX), -1);
}

TEST(Win32Lock, SharedLocksCoexistAndAWaiterGetsTheLockWhenReleased) {
  ScratchDir d;
  std::string path = d.file("lock");
  int a = plat_open_rw(path.c_str()), b = plat_open_rw(path.c_str());
  ASSERT_EQ(oru_flock(a, ORU_LOCK_SH), 0);
  EXPECT_EQ(oru_flock(b, ORU_LOCK_SH | ORU_LOCK_NB), 0);
  ASSERT_EQ(oru_flock(b, ORU_LOCK_UN), 0);
  ASSERT_EQ(oru_flock(a, ORU_LOCK_UN), 0);
  ASSERT_EQ(oru_flock(a, ORU_LOCK_EX), 0);
  int got = 1;
  // The thread may ask before or after a unlocks; both orders must end with b holding the lock.
  // got is read only after join, which makes the thread's write visible.
  std::thread waiter([&] { got = oru_flock(b, ORU_LOCK_EX); });
  EXPECT_EQ(oru_flock(a, ORU_LOCK_UN), 0);
  waiter.join();
  EXPECT_EQ(got, 0);
  plat_close(a);
  plat_close(b);
}

TEST(Win32Files, StagedRewriteReplacesAFileThatIsOpenForReading) {
  ScratchDir d;
  std::string target = d.file("list"), staging = d.file("list.tmp");
  ASSERT_TRUE(write_file(target, "old\n"));
  FILE *reader = plat_fopen(target.c_str(), "rb");
  ASSERT_NE(reader, nullptr);
  StagedFile sf;
  ASSERT_EQ(sf.open(staging.c_str(), target.c_str()), 0);
  ASSERT_EQ(plat_fputs("new\n", sf.file()), 0);
  EXPECT_EQ(sf.commit(), 0);
  char buf[8] = {};
  // The first read happens after the commit, so these bytes come from the replaced file and not
  // from a buffer filled earlier. The zeroed buf supplies the terminator after the four bytes.
  EXPECT_EQ(fread(buf, 1, 4, reader), 4u) << "the reader keeps the old file";
  EXPECT_STREQ(buf, "old\n");
  plat_fclose(reader);
  EXPECT_EQ(read_file(target), "new\n");
  EXPECT_FALSE(oru_test::file_exists(staging));
}

TEST(Win32Files, OpenFilesCanBeRemovedAndFoldersReplaced) {
  ScratchDir d;
  std::string f = d.file("f");
  ASSERT_TRUE(write_file(f, "x"));
  FILE *open = plat_fopen(f.c_str(), "rb");
  ASSERT_NE(open, nullptr);
  // The open stream must not block removal. 0 reports a file removed, and the second call's 1
  // reports that nothing was there, which also shows the name is gone once the stream is closed.
  EXPECT_EQ(plat_remove(f.c_str()), 0);
  plat_fclose(open);
  EXPECT_EQ(plat_remove(f.c_str()), 1);

  std::string from = d.file("from"), to = d.file("to");
  ASSERT_EQ(plat_mkdir(from.c_str()), 0);
  ASSERT_EQ(plat_mkdir(to.c_str()), 0);
  ASSERT_TRUE(write_file(from + "/inside", "y"));
  EXPECT_EQ(oru_rename(from.c_str(), to.c_str()), 0) << "an empty folder makes way";
  EXPECT_EQ(read_file(to + "/inside"), "y");
}

TEST(Win32Files, MissingFilesReportENOENT) {
  ScratchDir d;
  errno = 0;
  EXPECT_EQ(plat_fopen(d.file("none").c_str(), "rb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  PlatStat st;
  EXPECT_EQ(plat_stat(d.file("none").c_str(), &st), 1);
  // A missing parent folder gives the same answer as a missing last name, though Windows has
  // separate error codes for the two.
  EXPECT_EQ(plat_stat(d.file("none/deeper").c_str(), &st), 1);
  // A missing folder lists as empty, with success. The null user pointer works only because
  // collect is not called.
  EXPECT_EQ(plat_list_dir(d.file("none").c_str(), collect, nullptr), 0);
}

TEST(Win32Files, TextIsWrittenAndReadUntranslated) {
  ScratchDir d;
  std::string path = d.file("bytes");
  FILE *f = plat_fopen(path.c_str(), "w");  // no "b": still no CR before LF
  ASSERT_NE(f, nullptr);
  // The literal is split because \x1ac would be read as one hex escape. The bytes hold a lone LF,
  // a CR LF pair and a Ctrl+Z, the three things text mode would treat specially.
  ASSERT_EQ(plat_fputs("a\nb\r\n\x1a"
                       "c",
                       f),
            0);
  ASSERT_EQ(plat_fclose(f), 0);
  EXPECT_EQ(read_file(path), std::string("a\nb\r\n\x1a"
                                         "c"));
  f = plat_fopen(path.c_str(), "r");
  char buf[16] = {};
  EXPECT_EQ(fread(buf, 1, sizeof buf, f), 7u) << "Ctrl+Z is no end of file";
  plat_fclose(f);
  // The last line has no LF: an append cuts it back (it was never a whole line) and begins
  // there, on Windows as on Linux.
  long long start = 0;
  ASSERT_EQ(plat_append(path.c_str(), "d\n", 2, PLAT_APPEND_CUT_TORN, &start), 0);
  // The last LF is at offset 4, so the torn Ctrl+Z and c are cut and the new line starts at 5.
  EXPECT_EQ(start, 5);
  EXPECT_EQ(read_file(path), std::string("a\nb\r\nd\n"));
}

TEST(Win32Files, Utf8NamesRoundTrip) {
  ScratchDir d;
  const std::string name = "caf\xc3\xa9-\xe6\x97\xa5\xe8\xa8\x98";  // café-日記
  std::string path = d.file(name);
  FILE *f = plat_fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(plat_fputs("z", f), 0);
  ASSERT_EQ(plat_fclose(f), 0);
  std::vector<std::string> names;
  ASSERT_EQ(plat_list_dir(d.path(), collect, &names), 0);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], name);
  EXPECT_EQ(plat_kind(path.c_str()), PLAT_FILE);
  char real[4096];
  ASSERT_NE(oru_realpath(path.c_str(), real), nullptr);
  EXPECT_NE(std::string(real).find(name), std::string::npos);
}

TEST(Win32Paths, RealpathIsAbsoluteLongAndUsesSlashes) {
  ScratchDir d;
  std::string sub = d.file("A Long Folder Name");
  ASSERT_EQ(plat_mkdir(sub.c_str()), 0);
  char real[4096];
  // The input mixes separators and steps out of the folder and back, so the result must be both
  // resolved and rewritten with slashes.
  ASSERT_NE(oru_realpath((sub + "\\..\\A Long Folder Name").c_str(), real), nullptr);
  std::string r = real;
  EXPECT_EQ(r.find('\\'), std::string::npos) << r;
  EXPECT_EQ(r.substr(1, 2), ":/") << r;
  EXPECT_NE(r.find("/A Long Folder Name"), std::string::npos) << r;
  EXPECT_EQ(r.find(".."), std::string::npos) << r;
  char cwd[4096];
  ASSERT_EQ(plat_getcwd(cwd, sizeof cwd), 0);
  EXPECT_EQ(std::string(cwd).find('\\'), std::string::npos);
}

TEST(Win32Paths, KnownFoldersAreAbsolute) {
  char home[4096], data[4096], tmp[4096];
  ASSERT_EQ(plat_home_dir(home, sizeof home), 0);
  ASSERT_EQ(plat_data_dir(data, sizeof data), 0);
  ASSERT_EQ(plat_tmp_dir(tmp, sizeof tmp), 0);
  for (const char *p : {home, data, tmp}) {
    EXPECT_EQ(std::string(p).substr(1, 2), ":/") << p;
    EXPECT_EQ(plat_kind(p), PLAT_DIR) << p;
  }
  // Four bytes hold no more than C:/ and its terminator, so a longer home path must be refused
  // with -1 instead of cut short.
  char small[4];
  EXPECT_EQ(plat_home_dir(small, sizeof small), -1);
}

TEST(Win32Files, TemporaryFileIsReadableAndWritable) {
  FILE *f = oru_tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(plat_fputs("spool\n", f), 0);
  rewind(f);
  char buf[8] = {};
  EXPECT_EQ(fread(buf, 1, 6, f), 6u);
  EXPECT_STREQ(buf, "spool\n");
  fclose(f);
}

TEST(Win32Random, FillsEveryByteAndDiffers) {
  unsigned char a[33] = {}, b[33] = {};
  ASSERT_EQ(plat_random(a, sizeof a), 0);
  ASSERT_EQ(plat_random(b, sizeof b), 0);
  // Both buffers start as zeros, so a call that wrote nothing would leave them equal, while two
  // random fills of 33 bytes match with odds of 1 in 2^264.
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
  EXPECT_EQ(plat_random(a, 0), 0);
}

TEST(Win32Console, NoConsoleUnderTheTestRunner) {
  // ctest gives the programs pipes, not a console; the input paths then ask no questions.
  EXPECT_EQ(oru_console_present(), 0);
  PlatTerm t;
  PlatSecretTerm s;
  EXPECT_EQ(plat_term_open(&t, nullptr), -1);
  EXPECT_EQ(plat_secret_term_open(&s, nullptr), -1);
}

TEST(Win32Console, APlainFileStandsInForTheTerminal) {
  ScratchDir d;
  std::string path = d.file("answers");
  ASSERT_TRUE(write_file(path, "first\r\nsecond\n"));
  PlatSecretTerm s;
  ASSERT_EQ(plat_secret_term_open(&s, path.c_str()), 0);
  EXPECT_EQ(s.is_tty, 0);
  char buf[16];
  // The count leaves out the line end, CR LF as well as LF: "first" gives 5 and "second" gives 6.
  // Once the lines are used up the result is -1.
  EXPECT_EQ(plat_secret_term_read(&s, "ignored: ", buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "first");
  EXPECT_EQ(plat_secret_term_read(&s, nullptr, buf, sizeof buf), 6);
  EXPECT_EQ(plat_secret_term_read(&s, nullptr, buf, sizeof buf), -1);
  plat_secret_term_close(&s);
  EXPECT_EQ(read_file(path), "first\r\nsecond\n") << "nothing is written to a plain file";
}

TEST(Win32Secure, OpenRegularRefusesFoldersAndMissingFiles) {
  ScratchDir d;
  FILE *f = nullptr;
  EXPECT_EQ(plat_open_regular(d.path(), 0, &f), PLAT_REG_NOT_REGULAR);
  EXPECT_EQ(plat_open_regular(d.file("none").c_str(), 0, &f), PLAT_REG_UNEXAMINED);
  ASSERT_TRUE(write_file(d.file("doc"), "body"));
  ASSERT_EQ(plat_open_regular(d.file("doc").c_str(), 1, &f), PLAT_REG_OPENED);
  // The file opens without being emptied. Seeking to the end puts the plus after "body"; written
  // earlier in the file it would overwrite a letter.
  ASSERT_EQ(fseek(f, 0, SEEK_END), 0);
  ASSERT_GE(fputs("+", f), 0);
  fclose(f);
  EXPECT_EQ(read_file(d.file("doc")), "body+");
}

TEST(Win32Net, LoopbackListenConnectSendReceive) {
  oru_net_init();
  EXPECT_NE(oru_net_init(), 0) << "later calls report an earlier start";
  int port = 0;
  // Port 0 lets the system choose a free port, which comes back in port and keeps the test from
  // clashing with other programs.
  int l = plat_tcp_listen(0, 1, 1, &port);
  ASSERT_GE(l, 0);
  ASSERT_GT(port, 0);
  EXPECT_EQ(plat_tcp_port_free(port), 0) << "a live listener holds its port";
  EXPECT_EQ(plat_tcp_accept(l, 50), PLAT_TIMEOUT);
  unsigned addr = 0;
  ASSERT_EQ(plat_resolve_ipv4("127.0.0.1", &addr), 0);
  // One thread can play both ends because the listener's queue completes the connection before
  // accept is called.
  int c = plat_tcp_connect(addr, port, 2000);
  ASSERT_GE(c, 0);
  int s = plat_tcp_accept(l, 2000);
  ASSERT_GE(s, 0);
  ASSERT_EQ(plat_sock_timeouts(s, 2000, 2000), 0);
  ASSERT_EQ(plat_send_all(c, "hello", 5), 0);
  char buf[6] = {};
  ASSERT_EQ(plat_recv_all(s, buf, 5), 0);
  EXPECT_STREQ(buf, "hello");
  plat_sock_close(c);
  EXPECT_EQ(plat_recv_all(s, buf, 1), -1) << "the peer closed";
  plat_sock_close(s);
  plat_sock_close(l);
  EXPECT_EQ(plat_tcp_port_free(port), 1);
  EXPECT_EQ(plat_tcp_connect(addr, port, 2000), -1) << "nobody listens";
}

// Every program declares what it needs of Windows: UTF-8 as its code page (Windows 10 1903 and
// later honour it), Windows 10 or 11 as its systems, and paths past 260 characters.
TEST(Win32Manifest, UtF8CodePageWindows10AndLongPathsAreDeclared) {
  EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
  // A null module means the running program itself, and its manifest is looked up under resource
  // id 1.
  HRSRC res = FindResourceA(nullptr, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // RT_MANIFEST
  ASSERT_NE(res, nullptr);
  HGLOBAL data = LoadResource(nullptr, res);
  ASSERT_NE(data, nullptr);
  // Resource data has no guaranteed terminator, so the string is built with an explicit size.
  std::string manifest(static_cast<const char *>(LockResource(data)), SizeofResource(nullptr, res));
  EXPECT_NE(manifest.find("<activeCodePage"), std::string::npos);
  EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos);
  EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);

  // The system the suite runs on is at least the oldest one declared.
  using RtlGetVersionFn = LONG(WINAPI *)(OSVERSIONINFOW *);
  // RtlGetVersion reports the real version, whatever the manifest declares. ntdll is loaded in
  // every process, so its handle needs no load.
  auto get = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlGetVersion")));
  ASSERT_NE(get, nullptr);
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_EQ(get(&v), 0);
  EXPECT_GE(v.dwMajorVersion, 10u);
  // Build numbers are compared only within major version 10; a higher major version passes
  // whatever its build.
  if (v.dwMajorVersion == 10) {
    EXPECT_GE(v.dwBuildNumber, 18362u);  // 1903
  }
}
