/*
 * Gives tests temporary state and separate processes through objects whose destructors clean up: a
 * scratch folder is deleted, a child still running is waited for, and an environment variable gets
 * its earlier value back. Code run in a forked child ends in _exit with the low eight bits of its
 * result, and the parent turns the wait status into one number with decode_status. LogCapture and
 * FixedClock register their own address with a process-wide hook, and their destructors clear that
 * hook instead of restoring an earlier one, so two of the same kind must not overlap.
 */
#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "store/store.h"

namespace oru_test {

namespace {

// lstat sees a symbolic link as itself, so the link is unlinked and its target outside the tree is
// left alone.
void remove_tree(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);  // tests may have made it read-only
    if (DIR *d = opendir(path.c_str())) {
      while (dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        remove_tree(path + "/" + e->d_name);
      }
      closedir(d);
    }
    // rmdir removes only an empty folder, hence the recursion over the entries first.
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// Exit status 3 gives 3 and death by SIGKILL gives 128 + 9 = 137, so an ordinary exit with 137
// reads the same as a kill.
int decode_status(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

}  // namespace

ScratchDir::ScratchDir() {
  const char *base = getenv("TMPDIR");
  if (!base || !*base) base = "/tmp";
  std::string tmpl = std::string(base) + "/oru-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable copy ending in NUL.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

ScratchDir::~ScratchDir() {
  remove_tree(path_);
}

int run_in_child(const std::function<int()> &fn) {
  // Text still in stdio buffers would be copied into the child and come out twice, as both
  // processes flush.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int rc = 125;
    try {
      rc = fn();
    } catch (...) {
      rc = 125;
    }
    fflush(nullptr);
    // _exit runs no destructors or exit handlers, so the child's copy of a ScratchDir cannot
    // delete the folder the parent is using. It does not flush stdio either, hence the fflush
    // before it. A result of -1 arrives as 255.
    _exit(rc & 255);
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return decode_status(st);
}

HelperProcess::HelperProcess(const char *name, const std::vector<std::string> &args) {
  HelperFn fn = find_helper(name);
  // An unknown name leaves pid_ at -1, and wait() then returns the initial status of -1.
  if (!fn) return;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return;
  if (pid == 0) {
    int rc = 125;
    try {
      rc = fn(args);
    } catch (...) {
      rc = 125;
    }
    fflush(nullptr);
    _exit(rc & 255);
  }
  pid_ = pid;
}

HelperProcess::~HelperProcess() {
  if (!waited_) wait();
}

int HelperProcess::wait() {
  // A child can be reaped only once, so later calls return the stored status. The pid_ test
  // matters too: waitpid(-1) would reap whichever child ended first.
  if (waited_ || pid_ <= 0) return status_;
  int st = 0;
  while (waitpid(static_cast<pid_t>(pid_), &st, 0) < 0 && errno == EINTR) {
  }
  waited_ = true;
  status_ = decode_status(st);
  return status_;
}

void HelperProcess::stop() {
  // Once the child is reaped its number may belong to another process, so no signal is sent after
  // wait().
  if (pid_ > 0 && !waited_) kill(static_cast<pid_t>(pid_), SIGKILL);
}

void die_at_once() {
  raise(SIGKILL);
  _exit(128 + SIGKILL);  // not reached
}

int run_program(const std::string &path, const std::vector<std::string> &args) {
  return run_in_child([&] {
    std::vector<char *> argv{const_cast<char *>(path.c_str())};
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) return 99;
    execv(path.c_str(), argv.data());
    return 98;  // not found
  });
}

std::string program_dir() {
  char self[4096];
  // readlink adds no NUL, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string s(self, static_cast<size_t>(n));
  return s.substr(0, s.rfind('/'));
}

Child::Child(const std::function<int(Child &)> &fn) {
  int p[2];
  if (pipe(p) != 0) throw std::runtime_error("pipe failed");
  // Both ends are stored before the fork, so the child's copy of this object can already call
  // notify().
  rd_ = p[0];
  wr_ = p[1];
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(rd_);
    rd_ = -1;
    int rc = 125;
    try {
      rc = fn(*this);
    } catch (...) {
      rc = 125;
    }
    fflush(nullptr);
    _exit(rc & 255);
  }
  pid_ = pid;
  // With the parent's write end closed, the child holds the last one, and its exit ends the pipe.
  // Without this, wait_notified() would hang on a child that ends without notifying.
  close(wr_);
  wr_ = -1;
}

Child::~Child() {
  // The read end stays open until the child has ended, so a late notify() does not raise SIGPIPE
  // there.
  if (pid_ > 0 && !waited_) wait();
  if (rd_ >= 0) close(rd_);
}

void Child::notify() {
  if (wr_ >= 0) {
    char c = 1;
    ssize_t n = write(wr_, &c, 1);
    (void)n;
  }
}

bool Child::wait_notified() {
  return notified_within(-1);
}

bool Child::notified_within(int timeout_ms) {
  if (rd_ < 0) return false;
  pollfd pfd{rd_, POLLIN, 0};
  int r;
  // A timeout of -1 waits without limit. An interrupted poll starts again with the full timeout.
  while ((r = poll(&pfd, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  if (r <= 0) return false;
  char c;
  ssize_t n;
  // Each call consumes one notification. A closed pipe also wakes poll, but read then returns 0
  // and the result is false.
  while ((n = read(rd_, &c, 1)) < 0 && errno == EINTR) {
  }
  return n == 1;
}

int Child::wait() {
  if (waited_) return status_;
  int st = 0;
  while (waitpid(static_cast<pid_t>(pid_), &st, 0) < 0 && errno == EINTR) {
  }
  waited_ = true;
  status_ = decode_status(st);
  return status_;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool write_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Bytes may still be buffered after write(), so a full disk may show only at the flush.
  if (!out.flush()) return false;
  // As private as the files ORU writes itself, so an index a test lays out is not one that
  // others could read (opening that is warned about).
  return chmod(path.c_str(), 0600) == 0;
}

bool file_exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string &path) {
  std::vector<std::string> names;
  if (DIR *d = opendir(path.c_str())) {
    while (dirent *e = readdir(d)) {
      if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
      names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

LogCapture::LogCapture() {
  log_set_sink(&LogCapture::sink, this);
}
LogCapture::~LogCapture() {
  log_set_sink(nullptr, nullptr);
}
void LogCapture::sink(const char *text, size_t len, void *user) {
  static_cast<LogCapture *>(user)->text_.append(text, len);
}

FixedClock::FixedClock(long long t) : t_(t) {
  plat_set_clock(&FixedClock::now, this);
}
FixedClock::~FixedClock() {
  plat_set_clock(nullptr, nullptr);
}
long long FixedClock::now(void *user) {
  return static_cast<FixedClock *>(user)->t_;
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name) {
  const char *old = getenv(name);
  // had_ tells an unset variable from an empty one. The old value is copied because setenv may
  // invalidate the pointer from getenv.
  had_ = old != nullptr;
  if (old) saved_ = old;
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    setenv(name_.c_str(), saved_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

long long utc(int year, int mon, int day, int hour, int min, int sec) {
  // Days from civil (proleptic Gregorian), so the result does not depend on the local zone.
  int y = year - (mon <= 2);
  // Years start in March here, which puts the leap day last. Subtracting 399 makes the division
  // round down for negative years.
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yoe = y - era * 400;
  long long doy = (153 * (mon + (mon > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 counts as year 1969: era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 -
  // 719468 = 0.
  long long days = era * 146097 + doe - 719468;
  return days * 86400 + hour * 3600 + min * 60 + sec;
}

}  // namespace oru_test
