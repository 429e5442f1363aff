// The shared test helpers on Windows. There is no fork: a "child" runs its function on a
// thread of its own. Files and locks behave as with a second process (a Windows lock belongs
// to a handle, so the thread's own handle is excluded as another process would be); suites
// that need a separate address space or a process that dies are left out on Windows.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "pty_support.h"
#include "support.h"

namespace oru_test {

namespace {

// Depth first, since RemoveDirectoryA takes only an empty folder. A path that does not exist is no
// error, and a removal that fails is passed over without a report.
void remove_tree(const std::string &path) {
  DWORD a = GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return;
  if (a & FILE_ATTRIBUTE_READONLY)  // tests may have made it read-only
    SetFileAttributesA(path.c_str(), a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  // A junction or a symbolic link to a folder carries both bits. It is not listed but removed as a
  // link, so what it points at keeps its contents.
  if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    for (const std::string &name : list_dir(path)) remove_tree(path + "/" + name);
    RemoveDirectoryA(path.c_str());
  } else if (a & FILE_ATTRIBUTE_DIRECTORY) {
    RemoveDirectoryA(path.c_str());
  } else {
    DeleteFileA(path.c_str());
  }
}

// TMPDIR is returned as it stands; the Windows folder gets forward slashes and loses its last one,
// because ScratchDir adds its own. "C:\Temp\" becomes "C:/Temp", while "C:/" has three characters
// and keeps its slash.
std::string temp_base() {
  const char *base = getenv("TMPDIR");
  if (base && *base) return base;
  char dir[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof dir, dir);
  if (n == 0 || n > MAX_PATH) return ".";
  std::string s(dir, n);
  for (char &c : s)
    if (c == '\\') c = '/';
  while (s.size() > 3 && s.back() == '/') s.pop_back();
  return s;
}

// Gives what a process exit status would hold: 256 becomes 0 and -1 becomes 255. An exception
// becomes 125, since one leaving a std::thread's function would end the whole test program.
int run_guarded(const std::function<int()> &fn) {
  try {
    return fn() & 255;
  } catch (...) {
    return 125;
  }
}

}  // namespace

ScratchDir::ScratchDir() {
  static std::atomic<unsigned> serial{0};
  std::string base = temp_base();
  for (int attempt = 0; attempt < 100; attempt++) {
    char name[64];
    snprintf(name, sizeof name, "/oru-test-%lu-%u", GetCurrentProcessId(), serial++);
    std::string p = base + name;
    // Creating the folder is also the test for a free name: it fails on one that exists, and the
    // next turn takes a new serial number.
    if (CreateDirectoryA(p.c_str(), nullptr)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("could not make a scratch folder");
}

ScratchDir::~ScratchDir() {
  remove_tree(path_);
}

int run_in_child(const std::function<int()> &fn) {
  int rc = -1;
  std::thread t([&] { rc = run_guarded(fn); });
  t.join();
  return rc;
}

namespace {

// Quotes one argument the way the runtime's command-line parser reads it back.
std::string quoted(const std::string &arg) {
  std::string q = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      slashes++;
      continue;
    }
    // Backslashes are special only in front of a quote. In a\b the one is written as it is; in
    // a\"b it becomes three, two for itself and one for the quote.
    q.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    q += c;
  }
  // Doubled because the closing quote follows: without this, an argument ending in a backslash
  // would escape that quote and run into the next argument.
  q.append(slashes * 2, '\\');
  return q + "\"";
}

}  // namespace

std::string start_failure(unsigned long error) {
  char text[512] = "";
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, text, sizeof text, nullptr);
  // System messages end in a line break, which would split the failure report.
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' '))
    text[--n] = '\0';
  return "CreateProcess failed with error " + std::to_string(error) + ": " +
         (n > 0 ? text : "(no text)");
}

// This program again, as "PROGRAM --oru-helper NAME ARGS...": its main runs the helper.
HelperProcess::HelperProcess(const char *name, const std::vector<std::string> &args) {
  // The child is this same program, so a name unknown here would be unknown there too, and no
  // process is started.
  if (!find_helper(name)) return;
  char self[MAX_PATH + 1];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  // A path that did not fit is cut and reported with the full buffer size, so that value counts as
  // failure.
  if (n == 0 || n >= sizeof self) return;
  std::string cmd = quoted(self) + " --oru-helper " + quoted(name);
  for (const std::string &a : args) cmd += " " + quoted(a);
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back('\0');
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Output still buffered here would otherwise appear after the helper's own.
  fflush(nullptr);
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    // Its status is then -1; the cause is told here, where it is known.
    ADD_FAILURE() << "helper " << name << " did not start: " << start_failure(GetLastError());
    return;
  }
  CloseHandle(pi.hThread);
  // Kept open for stop() and wait(); wait() closes it.
  process_ = pi.hProcess;
  pid_ = static_cast<long>(pi.dwProcessId);
}

// Waits without a limit, so a helper that does not end by itself needs stop() first.
HelperProcess::~HelperProcess() {
  if (!waited_) wait();
}

int HelperProcess::wait() {
  if (waited_ || !process_) return status_;
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  status_ = GetExitCodeProcess(process_, &code) ? static_cast<int>(code & 255) : -1;
  CloseHandle(process_);
  process_ = nullptr;
  waited_ = true;
  return status_;
}

// Only ends the process, with status 137; the handle stays open and wait() still has to collect
// the status.
void HelperProcess::stop() {
  if (process_ && !waited_) TerminateProcess(process_, 128 + 9);
}

// Buffered stream output is written out first; after that no destructors or atexit handlers run.
void die_at_once() {
  fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), 128 + 9);
  _exit(128 + 9);  // not reached
}

// Returns after the program has ended, with the low 8 bits of its exit code. -1 means that no
// status was obtained and cannot be mistaken for one, as those are 0 to 255.
int run_program(const std::string &path, const std::vector<std::string> &args) {
  std::string cmd = quoted(path);
  for (const std::string &a : args) cmd += " " + quoted(a);
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back('\0');
  // Output and messages go to the null device, as on POSIX.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE null_out =
      CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  HANDLE null_in =
      CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  // The handles reach the program only with this flag, the inheritable attribute in sa and the
  // TRUE passed to CreateProcessA together.
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null_in;
  si.hStdOutput = null_out;
  si.hStdError = null_out;
  PROCESS_INFORMATION pi{};
  int status = -1;
  if (null_out == INVALID_HANDLE_VALUE || null_in == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << path << " did not start: the null device did not open (error "
                  << GetLastError() << ")";
  } else if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                            nullptr, &si, &pi)) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(pi.hProcess, &code)) status = static_cast<int>(code & 255);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  } else {
    ADD_FAILURE() << path << " did not start: " << start_failure(GetLastError());
  }
  for (HANDLE h : {null_out, null_in})
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return status;
}

std::string program_dir() {
  char self[MAX_PATH + 1];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  if (n == 0 || n >= sizeof self) return "";
  std::string s(self, n);
  for (char &c : s)
    if (c == '\\') c = '/';
  return s.substr(0, s.rfind('/'));
}

// The pipe of the POSIX form becomes a counter under a mutex; rd_ and wr_ are unused.
namespace {
// m guards notes, done and rc while the thread runs; cv is signalled when a note arrives or the
// function ends.
struct ChildState {
  std::mutex m;
  std::condition_variable cv;
  int notes = 0;
  bool done = false;
  int rc = -1;
  std::thread thread;
};
std::mutex g_states_mutex;
std::vector<std::pair<const Child *, ChildState *>> g_states;

// The lock covers the search only. The pointer stays good until ~Child deletes the state.
ChildState *state_of(const Child *c) {
  std::lock_guard<std::mutex> lock(g_states_mutex);
  for (auto &p : g_states)
    if (p.first == c) return p.second;
  return nullptr;
}
}  // namespace

Child::Child(const std::function<int(Child &)> &fn) {
  ChildState *s = new ChildState;
  {
    // Registered before the thread starts: fn may call notify() at once, and without an entry that
    // note would be lost.
    std::lock_guard<std::mutex> lock(g_states_mutex);
    g_states.emplace_back(this, s);
  }
  static std::atomic<long> ids{1};
  pid_ = ids++;
  // fn is copied because the caller's may be gone before the thread ends. The thread also keeps
  // this, so the Child must stay at its address.
  s->thread = std::thread([this, s, fn] {
    int rc = run_guarded([&] { return fn(*this); });
    std::lock_guard<std::mutex> lock(s->m);
    s->rc = rc;
    s->done = true;
    s->cv.notify_all();
  });
}

Child::~Child() {
  // Joined before the lock is taken: the thread may still call notify(), which needs
  // g_states_mutex through state_of, and joining while holding it would deadlock.
  if (!waited_) wait();
  std::lock_guard<std::mutex> lock(g_states_mutex);
  for (size_t i = 0; i < g_states.size(); i++) {
    if (g_states[i].first == this) {
      delete g_states[i].second;
      g_states.erase(g_states.begin() + static_cast<long>(i));
      break;
    }
  }
}

void Child::notify() {
  ChildState *s = state_of(this);
  if (!s) return;
  std::lock_guard<std::mutex> lock(s->m);
  s->notes++;
  s->cv.notify_all();
}

bool Child::wait_notified() {
  return notified_within(-1);
}

// Each true result uses up one note, so two notify() calls satisfy two waits. A negative timeout
// waits without limit.
bool Child::notified_within(int timeout_ms) {
  ChildState *s = state_of(this);
  if (!s) return false;
  std::unique_lock<std::mutex> lock(s->m);
  auto ready = [s] { return s->notes > 0 || s->done; };
  if (timeout_ms < 0) {
    s->cv.wait(lock, ready);
  } else if (!s->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) {
    return false;
  }
  // The child ended with no notes left. Notes it gave before ending are still delivered first.
  if (s->notes == 0) return false;
  s->notes--;
  return true;
}

int Child::wait() {
  if (waited_) return status_;
  ChildState *s = state_of(this);
  if (s && s->thread.joinable()) s->thread.join();
  waited_ = true;
  // Read without the lock, as the joined thread can no longer write it.
  status_ = s ? s->rc : -1;
  return status_;
}

// A file that cannot be opened gives the same empty string as an empty file; file_exists tells
// them apart.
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
  // Flushed here so that a failed write shows in the result instead of being lost in the
  // destructor.
  return static_cast<bool>(out.flush());
}

bool file_exists(const std::string &path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> list_dir(const std::string &path) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA e;
  HANDLE d = FindFirstFileA((path + "/*").c_str(), &e);
  if (d != INVALID_HANDLE_VALUE) {
    do {
      if (!strcmp(e.cFileName, ".") || !strcmp(e.cFileName, "..")) continue;
      names.emplace_back(e.cFileName);
    } while (FindNextFileA(d, &e));
    FindClose(d);
  }
  // The order in which Windows finds names depends on the file system; sorting gives tests a fixed
  // one.
  std::sort(names.begin(), names.end());
  return names;
}

LogCapture::LogCapture() {
  log_set_sink(&LogCapture::sink, this);
}
// Sets null, not the sink that was there before, so an outer capture does not resume after an
// inner one.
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
  had_ = old != nullptr;
  // Copied before the variable is changed, since getenv's pointer may not outlive that.
  if (old) saved_ = old;
  _putenv_s(name, value ? value : "");  // "" removes it
}

ScopedEnv::~ScopedEnv() {
  _putenv_s(name_.c_str(), had_ ? saved_.c_str() : "");
}

// Counts days in years that start in March, so the leap day comes last. For 1970-01-01, y is 1969,
// era 4, yoe 369, doy 306 and doe 135080, which makes days 0. The fields are not range-checked.
long long utc(int year, int mon, int day, int hour, int min, int sec) {
  int y = year - (mon <= 2);
  // Division truncates toward zero; taking off 399 rounds negative years down, so year -1 falls in
  // era -1 with yoe 399.
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yoe = y - era * 400;
  long long doy = (153 * (mon + (mon > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  long long days = era * 146097 + doe - 719468;
  return days * 86400 + hour * 3600 + min * 60 + sec;
}

// No pseudo-terminals on Windows: the suites that type at a terminal are left out there.
Pty::Pty() {
  throw std::runtime_error("no pseudo-terminal on Windows");
}
// The constructor always throws, so no object reaches these members; they are defined for the
// suites to link.
Pty::~Pty() {}
bool Pty::wait_for(const std::string &, int) {
  return false;
}
const std::string &Pty::drain() {
  return seen_;
}
void Pty::type(const std::string &) {}
bool Pty::echo_on() const {
  return false;
}
bool Pty::read_some(int) {
  return false;
}

}  // namespace oru_test
