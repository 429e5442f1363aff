// Helpers shared by the test suites: scratch folders, child processes, whole-file reads and
// writes, a captured log, a fixed clock and a reset fault table.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "helper.h"
#include "platform/log.h"
#include "platform/platform.h"

namespace oru_test {

// A fresh empty folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const char *path() const { return path_.c_str(); }
  // path() + "/" + name.
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs fn in a forked child process and waits for it. Returns the child's exit status
// (fn's result, as _exit(result & 255)), 128 + signal when it was killed, -1 if fork failed.
// A child that throws exits 125.
int run_in_child(const std::function<int()> &fn);

// A child started now and waited for later; with a pipe through which the child tells the
// parent it reached a point (say, "I hold the lock").
class Child {
 public:
  // fn receives this object so it can call notify() from inside the child.
  explicit Child(const std::function<int(Child &)> &fn);
  ~Child();  // waits if not yet waited for
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  // In the child: tell the parent.
  void notify();
  // In the parent: wait until the child notified (true) or ended without notifying (false).
  bool wait_notified();
  // In the parent: poll whether the child has notified yet, waiting at most timeout_ms.
  bool notified_within(int timeout_ms);
  // In the parent: wait for the exit status, as run_in_child.
  int wait();
  long pid() const { return pid_; }

 private:
  long pid_ = -1;
  int rd_ = -1, wr_ = -1;
  int status_ = -1;
  bool waited_ = false;
};

// A helper (helper.h) running in a process of its own, started now and waited for later.
class HelperProcess {
 public:
  HelperProcess(const char *name, const std::vector<std::string> &args);
  ~HelperProcess();  // waits if not yet waited for
  HelperProcess(const HelperProcess &) = delete;
  HelperProcess &operator=(const HelperProcess &) = delete;
  // The exit status, as run_in_child's (the helper's result; -1 when it could not start).
  int wait();
  // Ends the helper at once, as a crash would: its status is then 128 + 9 (SIGKILL).
  void stop();

 private:
  long pid_ = -1;
  void *process_ = nullptr;  // the Windows process handle
  int status_ = -1;
  bool waited_ = false;
};

// Ends this process at once, as a crash would (from a helper, at the point a test chose): its
// status is then 128 + 9 on every system, SIGKILL on POSIX.
[[noreturn]] void die_at_once();

// Runs the program at path with args, its output and messages discarded, and waits: its exit
// status as run_in_child's; -1 when it could not start.
int run_program(const std::string &path, const std::vector<std::string> &args);
// The folder this test program was started from (other built programs lie beside it).
std::string program_dir();
#ifdef _WIN32
// Why a process did not start, for the failure message: the system's error number (from
// GetLastError) and its text, as "CreateProcess failed with error N: TEXT".
std::string start_failure(unsigned long error);
#endif

// The whole file as bytes; "" when missing (see file_exists).
std::string read_file(const std::string &path);
// Writes (replaces) the file with these bytes. true on success.
bool write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);
// The ids an index's filing note names (none when it is missing or cleared), read as the
// engine reads them: each line as a number, 0 and less naming nothing.
inline std::vector<long> noted_for_filing(const std::string &index_dir) {
  std::vector<long> ids;
  std::string note = read_file(index_dir + "/filing");
  for (size_t i = 0; i < note.size();) {
    size_t j = note.find('\n', i);
    if (j == std::string::npos) j = note.size();
    long id = atol(note.substr(i, j - i).c_str());
    if (id > 0) ids.push_back(id);
    i = j + 1;
  }
  return ids;
}
// Names in a folder except "." and "..", sorted.
std::vector<std::string> list_dir(const std::string &path);

// Captures everything the log sink receives while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  const std::string &text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  static void sink(const char *text, size_t len, void *user);
  std::string text_;
};

// Makes plat_now() return a fixed time while alive (settable).
class FixedClock {
 public:
  explicit FixedClock(long long t);
  ~FixedClock();
  void set(long long t) { t_ = t; }
  void advance(long long d) { t_ += d; }

 private:
  static long long now(void *user);
  long long t_;
};

// Sets (value) or unsets (nullptr) an environment variable while alive, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  std::string name_, saved_;
  bool had_;
};

// Resets the fault table on construction and destruction.
struct FaultGuard {
  FaultGuard() { plat_faults_reset(); }
  ~FaultGuard() { plat_faults_reset(); }
  PlatFaults &operator*() { return plat_faults; }
  PlatFaults *operator->() { return &plat_faults; }
};

// Seconds since 1970 of a UTC date and time (for FixedClock).
long long utc(int year, int mon, int day, int hour = 0, int min = 0, int sec = 0);

}  // namespace oru_test
