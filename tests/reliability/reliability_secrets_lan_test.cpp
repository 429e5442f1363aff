// A LAN sync between two processes over 127.0.0.1 with a canary token and a canary record: the
// token appears in no file of either index or either home, in neither log, and not in what the
// puller prints (the serving side shows its token by design; its output is not examined). The
// bundles' plaintext goes to no temporary file: the exchange, on both sides, opens none (this
// program counts the temporary files the engine opens).
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include <cstdio>
#include <filesystem>

#include "locate/locate.h"
#include "reliability_util.h"
#include "sync/sync.h"

using namespace oru_test;
namespace fs = std::filesystem;

namespace {
std::atomic<long> g_tmp_opens{0};
}

// The engine makes its temporary files with open(O_TMPFILE), or mkostemp where the file system
// lacks it: both are counted here on their way to the system.
extern "C" int open(const char *path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if ((flags & O_TMPFILE) == O_TMPFILE) g_tmp_opens++;
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}
extern "C" int mkostemp(char *tmpl, int flags) {
  g_tmp_opens++;
  return mkostemps(tmpl, 0, flags);
}

namespace {

constexpr char kToken[] = "ca0a2f00d1ca0a2f00d1ca0a2f00d1c4";
constexpr char kRecord[] = "CANARY-record-lan-6b2e";
constexpr char kBack[] = "CANARY-record-back-0a91";

std::vector<std::string> files_holding(const std::string &root, const std::string &needle) {
  std::vector<std::string> out;
  for (const auto &e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && read_file(e.path().string()).find(needle) != std::string::npos)
      out.push_back(fs::relative(e.path(), root).string());
  return out;
}

int free_port() {
  int p = 0;
  int s = plat_tcp_listen(0, 1, 1, &p);
  EXPECT_GE(s, 0);
  plat_sock_close(s);
  return p;
}

// Standard output and error of this process go to a file while alive.
class CapturedOutput {
 public:
  explicit CapturedOutput(const std::string &path) : path_(path) {
    fflush(stdout);
    fflush(stderr);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
  }
  ~CapturedOutput() { restore(); }
  std::string text() {
    restore();
    return read_file(path_);
  }

 private:
  void restore() {
    if (saved_out_ < 0) return;
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    close(saved_out_);
    close(saved_err_);
    saved_out_ = saved_err_ = -1;
  }
  std::string path_;
  int saved_out_ = -1, saved_err_ = -1;
};

TEST(SecretsLan, CanaryTokenAndRecordLeaveNoTrace) {
  ScratchDir root;
  const std::string serve_ix = root.file("a"), pull_ix = root.file("b");
  const std::string serve_home = root.file("home-a"), pull_home = root.file("home-b");
  fs::create_directories(serve_home);
  fs::create_directories(pull_home);
  const std::string serve_log = root.file("serve.log");
  {
    IndexHandle a{};
    ASSERT_EQ(0, oru_open(&a, serve_ix.c_str()));
    ASSERT_GT(oru_put(&a, "lan canary", kRecord), 0);
    ASSERT_GT(oru_doc_put(&a, "lan doc", "a document\n", 11), 0);
    oru_close(&a);
  }
  IndexHandle b{};
  ASSERT_EQ(0, oru_open(&b, pull_ix.c_str()));
  ASSERT_GT(oru_put(&b, "lan back", kBack), 0);

  ScopedEnv tmp_dir("TMPDIR", root.file("tmp").c_str());
  fs::create_directories(root.file("tmp"));
  int port = free_port();
  Child server([&](Child &) {
    oru_home_override(serve_home.c_str());
    LogCapture log;
    IndexHandle a{};
    if (oru_open(&a, serve_ix.c_str()) != 0) return 100;
    g_tmp_opens = 0;
    int r = sync_serve(&a, port, kToken, 20, 1);
    oru_close(&a);
    write_file(serve_log, log.text());
    return g_tmp_opens ? 60 : r + 10;
  });
  {
    FILE *probe = oru_tmpfile();  // the count sees the engine's temporary files
    ASSERT_NE(nullptr, probe);
    fclose(probe);
    ASSERT_EQ(1, g_tmp_opens.load());
  }
  oru_home_override(pull_home.c_str());
  LogCapture log;
  std::string printed;
  int r;
  {
    CapturedOutput out(root.file("pull.out"));
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    g_tmp_opens = 0;
    r = sync_pull_url(&b, url.c_str(), kToken, 10, 1);
    printed = out.text();
  }
  oru_home_override(nullptr);
  EXPECT_EQ(0, r) << log.text() << printed;
  if (r != 0) kill(static_cast<pid_t>(server.pid()), SIGKILL);
  EXPECT_EQ(0, g_tmp_opens.load()) << "temporary files opened by the pull";
  EXPECT_EQ(10, server.wait()) << "60: temporary files opened by the serve; "
                               << read_file(serve_log);
  oru_close(&b);
  EXPECT_NE(std::string::npos, log.text().find("sync: converged with"))
      << "the pull reports its outcome: " << log.text();

  for (const std::string &dir : {serve_ix, pull_ix, serve_home, pull_home}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(std::vector<std::string>{}, files_holding(dir, kToken));
    // Both records arrived on both sides, and each only in the record file.
    if (dir == serve_ix || dir == pull_ix) {
      EXPECT_EQ(std::vector<std::string>{"store"}, files_holding(dir, kRecord));
      EXPECT_EQ(std::vector<std::string>{"store"}, files_holding(dir, kBack));
      EXPECT_EQ(std::vector<std::string>{}, oru_rel::check_problems(dir.c_str()));
    }
  }
  for (const std::string *text : {&log.text(), static_cast<const std::string *>(&printed)}) {
    EXPECT_EQ(std::string::npos, text->find(kToken)) << *text;
  }
  EXPECT_EQ(std::string::npos, read_file(serve_log).find(kToken));
  EXPECT_EQ(std::vector<std::string>{}, list_dir(root.file("tmp")));
}

}  // namespace
