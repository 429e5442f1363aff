// End-to-end tests of the `oru` program: each runs the real binary in a scratch home (HOME and
// XDG_DATA_HOME point into a temporary folder; on Windows USERPROFILE and LOCALAPPDATA) and
// checks its output, messages and exit status.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <tlhelp32.h>
#else
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "platform/platform.h"
#include "pty_support.h"
#include "support.h"

namespace {

using oru_test::ScratchDir;
namespace F = oru_fmt;

#ifdef _WIN32
const char *const kExe = ".exe";
#else
const char *const kExe = "";
#endif
const std::string kOru = std::string(ORU_BINARY_DIR "/oru") + kExe;
// The editor the tests run in place of the user's (tests/support/programs).
const std::string kStandInEditor = std::string(ORU_BINARY_DIR "/oru_stand_in_editor") + kExe;

struct Result {
  int status = -1;
  std::string out, err;
};

#ifdef _WIN32
// For OruRun's out_to and err_to on Windows: the program starts without that stream (given an
// invalid handle: under Wine a program given none gets a console of its own instead).
const char *const kClosed = "<closed>";
#endif

#ifdef _WIN32
// Quotes one argument the way the runtime's command-line parser reads it back.
std::string quoted(const std::string &arg) {
  std::string q = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      slashes++;
      continue;
    }
    q.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    q += c;
  }
  q.append(slashes * 2, '\\');
  return q + "\"";
}

// The environment block of a run: this process's, with the scratch home's variables in place of
// the user's and the test's own on top.
std::string environment_block(const std::map<std::string, std::string> &set) {
  auto same = [](const std::string &a, const std::string &b) {
    return a.size() == b.size() && _strnicmp(a.c_str(), b.c_str(), a.size()) == 0;
  };
  std::string block;
  if (char *env = GetEnvironmentStringsA()) {
    for (const char *p = env; *p; p += strlen(p) + 1) {
      std::string entry(p);
      size_t eq = entry.find('=', 1);  // "=C:=C:\\..." names start with '='
      std::string name = entry.substr(0, eq);
      bool replaced = same(name, "HOME") || same(name, "XDG_DATA_HOME") || same(name, "ORU_TTY") ||
                      same(name, "VISUAL") || same(name, "EDITOR") || same(name, "ORU_DIR");
      for (const auto &kv : set) replaced = replaced || same(name, kv.first);
      if (!replaced) block += entry + '\0';
    }
    FreeEnvironmentStringsA(env);
  }
  for (const auto &[k, v] : set) block += k + "=" + v + '\0';
  return block + '\0';
}
#endif

// One run of the program. Standard input is a pipe fed with `in` (a file on Windows); standard
// output goes to a pipe the test can read while the program runs; standard error to a file.
class OruRun {
 public:
  // cwd: the folder the program runs in (empty: the scratch home); err_to and in_from: a
  // terminal for standard error or input instead of the file and the pipe.
  OruRun(const ScratchDir &home, const std::vector<std::string> &args, const std::string &in,
         const std::map<std::string, std::string> &env, const std::string &cwd = "",
         const std::string &err_to = "", const std::string &in_from = "",
         const std::string &out_to = "")
      : err_path_(home.file("stderr-" + std::to_string(++counter_))) {
#ifdef _WIN32
    // Windows has no pseudo-terminals: the tests that use one are left out there. A stream
    // given as kClosed is not there at all, "NUL" is the null device.
    auto usable = [](const std::string &to) { return to.empty() || to == kClosed || to == "NUL"; };
    if (!usable(err_to) || !in_from.empty() || !usable(out_to)) return;
    const std::string in_path = home.file("stdin-" + std::to_string(counter_));
    if (!oru_test::write_file(in_path, in)) return;
    std::map<std::string, std::string> vars{{"USERPROFILE", home.path()},
                                            {"LOCALAPPDATA", home.file("data")}};
    for (const auto &[k, v] : env) vars[k] = v;
    std::string block = environment_block(vars);
    std::string cmd = quoted(kOru);
    for (const auto &a : args) cmd += " " + quoted(a);
    // The child's ends are made inheritable only for this start and closed here right after,
    // so that no other run's program holds them.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE hin = CreateFileA(in_path.c_str(), GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    const std::string err_file = err_to.empty() ? err_path_ : err_to;
    HANDLE herr = err_to == kClosed
                      ? INVALID_HANDLE_VALUE
                      : CreateFileA(err_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE out_rd = nullptr, out_wr = nullptr;
    if (!CreatePipe(&out_rd, &out_wr, nullptr, 65536)) out_rd = out_wr = nullptr;
    if (out_wr) SetHandleInformation(out_wr, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    HANDLE child_out = out_wr;
    if (out_to == kClosed) child_out = INVALID_HANDLE_VALUE;
    if (out_to == "NUL")
      child_out =
          CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = hin;
    si.hStdOutput = child_out;
    si.hStdError = herr;
    PROCESS_INFORMATION pi{};
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    const std::string dir = cwd.empty() ? home.path() : cwd;
    const bool have_err = err_to == kClosed || herr != INVALID_HANDLE_VALUE;
    const bool have_out = out_to == kClosed || child_out != INVALID_HANDLE_VALUE;
    // A run that does not start has status -1 and no output; the cause goes into its
    // messages and fails the test, whatever the test then looks at.
    if (hin == INVALID_HANDLE_VALUE || !have_err || !out_wr || !have_out) {
      start_failure_ = "oru did not start: its standard streams did not open (error " +
                       std::to_string(GetLastError()) + ")";
    } else if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                              block.data(), dir.c_str(), &si, &pi)) {
      CloseHandle(pi.hThread);
      process_ = pi.hProcess;
      id_ = static_cast<long>(pi.dwProcessId);
    } else {
      start_failure_ = "oru did not start: " + oru_test::start_failure(GetLastError());
    }
    if (!start_failure_.empty()) ADD_FAILURE() << start_failure_;
    // The parent's copy of the write end goes too: the pipe ends when the program does.
    if (child_out != out_wr && child_out && child_out != INVALID_HANDLE_VALUE)
      CloseHandle(child_out);
    for (HANDLE h : {hin, herr, out_wr})
      if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    out_ = std::string();
    out_pipe_ = process_ ? out_rd : nullptr;
    if (!process_ && out_rd) CloseHandle(out_rd);
#else
    int ipipe[2], opipe[2];
    if (pipe(ipipe) != 0 || pipe(opipe) != 0) return;
    pid_ = id_ = fork();
    if (pid_ == 0) {
      if (in_from.empty()) {
        dup2(ipipe[0], 0);
      } else {
        int t = open(in_from.c_str(), O_RDONLY | O_NOCTTY);
        dup2(t, 0);
        close(t);
      }
      if (out_to.empty()) {
        dup2(opipe[1], 1);
      } else {
        int t = open(out_to.c_str(), O_WRONLY | O_NOCTTY);
        dup2(t, 1);
        close(t);
      }
      int e = err_to.empty() ? open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                             : open(err_to.c_str(), O_WRONLY | O_NOCTTY);
      dup2(e, 2);
      close(ipipe[0]);
      close(ipipe[1]);
      close(opipe[0]);
      close(opipe[1]);
      close(e);
      if (chdir(cwd.empty() ? home.path() : cwd.c_str()) != 0) _exit(126);
      setenv("HOME", home.path(), 1);
      setenv("XDG_DATA_HOME", home.file("data").c_str(), 1);
      unsetenv("ORU_TTY");
      unsetenv("VISUAL");
      unsetenv("EDITOR");
      unsetenv("ORU_DIR");
      for (const auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      std::vector<char *> argv{const_cast<char *>(kOru.c_str())};
      for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(kOru.c_str(), argv.data());
      _exit(127);
    }
    close(ipipe[0]);
    close(opipe[1]);
    out_fd_ = opipe[0];
    size_t off = 0;
    while (off < in.size()) {
      ssize_t n = write(ipipe[1], in.data() + off, in.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    close(ipipe[1]);
#endif
  }
  ~OruRun() {
    (void)finish();
  }
  OruRun(const OruRun &) = delete;
  OruRun &operator=(const OruRun &) = delete;

  // Reads standard output until it holds text (true) or ends (false).
  bool read_until(const std::string &text) {
    while (out_.find(text) == std::string::npos) {
      if (!read_some()) return false;
    }
    return true;
  }
  const std::string &out() const {
    return out_;
  }
  // The program's process id (also after it ended), or -1 when it did not start.
  long id() const {
    return id_;
  }
#ifdef _WIN32
  // When the program started and ended (FILETIME units), once finish() has waited for it;
  // else 0.
  unsigned long long started() const {
    return started_;
  }
  unsigned long long ended() const {
    return ended_;
  }
#endif

  Result finish() {
    Result r;
#ifdef _WIN32
    if (!process_) {
      r.err = start_failure_;
      return r;
    }
    while (read_some()) {
    }
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    r.status = GetExitCodeProcess(process_, &code) ? static_cast<int>(code) : -1;
    FILETIME made, ended, kernel, user;
    if (GetProcessTimes(process_, &made, &ended, &kernel, &user)) {
      started_ = (static_cast<unsigned long long>(made.dwHighDateTime) << 32) | made.dwLowDateTime;
      ended_ = (static_cast<unsigned long long>(ended.dwHighDateTime) << 32) | ended.dwLowDateTime;
    }
    CloseHandle(process_);
    CloseHandle(out_pipe_);
    process_ = out_pipe_ = nullptr;
#else
    if (pid_ <= 0) return r;
    while (read_some()) {
    }
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    close(out_fd_);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
#endif
    r.out = out_;
    r.err = oru_test::read_file(err_path_);
    return r;
  }

 private:
  bool read_some() {
    char buf[65536];
#ifdef _WIN32
    DWORD n = 0;
    if (!out_pipe_ || !ReadFile(out_pipe_, buf, sizeof buf, &n, nullptr) || n == 0) return false;
#else
    ssize_t n;
    while ((n = read(out_fd_, buf, sizeof buf)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return false;
#endif
    out_.append(buf, static_cast<size_t>(n));
    return true;
  }
  static inline int counter_ = 0;
  std::string err_path_;
  long id_ = -1;
#ifdef _WIN32
  HANDLE process_ = nullptr, out_pipe_ = nullptr;
  unsigned long long started_ = 0, ended_ = 0;
  std::string start_failure_;
#else
  long pid_ = -1;
  int out_fd_ = -1;
#endif
  std::string out_;
};

// The lines of a text, sorted: two indexes hold the same records under different ids.
std::vector<std::string> sorted_lines(const std::string &text) {
  std::vector<std::string> v;
  for (size_t p = 0, q; (q = text.find('\n', p)) != std::string::npos; p = q + 1)
    v.push_back(text.substr(p, q - p));
  std::sort(v.begin(), v.end());
  return v;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override { signal(SIGPIPE, SIG_IGN); }

  Result oru(const std::vector<std::string> &args, const std::string &in = "",
             const std::map<std::string, std::string> &env = {}) {
    OruRun r(home, args, in, env);
    return r.finish();
  }
  // oru --dir DIR ARGS...
  Result at(const std::string &dir, std::vector<std::string> args, const std::string &in = "",
            const std::map<std::string, std::string> &env = {}) {
    args.insert(args.begin(), {"--dir", dir});
    return oru(args, in, env);
  }
  // The id printed by a store that must succeed.
  long store(const std::string &dir, std::vector<std::string> args, const std::string &in = "") {
    Result r = at(dir, std::move(args), in);
    EXPECT_EQ(r.status, 0) << r.err;
    return atol(r.out.c_str());
  }

  ScratchDir home;
  const std::string a = home.file("a"), b = home.file("b");
};

TEST_F(Cli, StoreRecallAndPaging) {
  EXPECT_EQ(store(a, {"shop", "milk", "-v", "oat", "milk"}), 1);
  EXPECT_EQ(store(a, {"shop", "-v", "bread"}), 2);
  EXPECT_EQ(store(a, {"-v", "no keys at all"}), 3);
  EXPECT_EQ(store(a, {"shop", "--value", "bread"}), 2);  // the same value is the same record
  EXPECT_EQ(store(a, {"home", "-skip", "work", "-v", "lamp"}), 4);  // -skip is no key here

  const struct {
    std::vector<std::string> args;
    const char *out;
  } cases[] = {
      {{"shop"}, "1|oat milk\n2|bread\n"},
      {{"shop", "milk"}, "1|oat milk\n"},
      {{"milk", "work", "--any"}, "1|oat milk\n4|lamp\n"},
      {{"shop", "--after", "1"}, "2|bread\n"},
      {{"shop", "--limit", "1"}, "1|oat milk\n"},
      {{"SHOP"}, "1|oat milk\n2|bread\n"},  // keys compare without case
      {{"skip"}, ""},
      {{"nothing"}, ""},
      {{"--", "--any"}, ""},  // after -- an option is a key
  };
  for (const auto &c : cases) {
    Result r = at(a, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
}

TEST_F(Cli, UsageErrorsExitTwo) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--no-such-option"},
      {"--limit", "many", "k"},
      {"--after"},
      {"--del"},
      {"--del", "x"},
      {"--tags", "--keys"},
      {"k", "-", "-i"},
      {"--timeline", "-v", "x"},
      {"--stats", "stray"},
      {"-v"},
  };
  for (const auto &args : bad) {
    Result r = at(a, args);
    EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(r.err.rfind("oru: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  Result help = oru({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char *word :
       {"--timeline", "--serve", "--sync-folder", "--reveal", "--check", "Examples:"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  for (size_t p = 0, q; (q = help.out.find('\n', p)) != std::string::npos; p = q + 1)
    EXPECT_LE(q - p, 79u) << "too wide for a terminal: " << help.out.substr(p, q - p);
  Result v = oru({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("oru ", 0), 0u);
}

TEST_F(Cli, UsageMessagesNameTheProblem) {
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{}, "oru: nothing to do: name keys to recall, add -v VALUE to store, or a command"},
      {{"--limit", "-1", "k"}, "oru: --limit wants a whole number of at least 0, not '-1'"},
      {{"--port", "0", "--serve"}, "oru: --port wants a whole number of at least 1, not '0'"},
      {{"--show"}, "oru: --show needs ID"},
      {{"--set", "4"}, "oru: --set needs ID VALUE"},
      {{"--import-bundle"}, "oru: --import-bundle needs FILE"},
      {{"--timeline", "--from", "2026-12-31T10:00:00Z"},
       "oru: --from wants a date as YYYY-MM-DD, not '2026-12-31T10:00:00Z'"},
      {{"--timeline", "--to", "2026-13-01"},
       "oru: --to wants a date as YYYY-MM-DD, not '2026-13-01'"},
      {{"--timeline", "--from", "2026-12"},
       "oru: --from wants a date as YYYY-MM-DD, not '2026-12'"},
      {{"--sync", "http://127.0.0.1:9"}, "oru: --sync http://127.0.0.1:9 needs --token TOKEN"},
      {{"--sync", "http://127.0.0.1:9", "--token", ""},
       "oru: --sync http://127.0.0.1:9 needs --token TOKEN"},
      {{"--import", "--token", "abc"},
       "oru: --import reads standard input unless a URL comes first"},
      {{"shop", "-milk"}, "oru: unknown option '-milk' (a -KEY removes a key only in --update)"},
      // What the engine would refuse with a bare failure.
      {{"k", "-v", " "}, "oru: nothing to store: the value is empty"},
      {{"--set", "1", ""}, "oru: --set needs a value that is not empty"},
      {{"--add", "1", "  "}, "oru: --add needs a value that is not empty"},
      {{std::string(256, 'k'), "-v", "x"},
       "oru: the key '" + std::string(63, 'k') + "...' is 256 bytes long; a key has at most 255"},
      // An option the command would ignore.
      {{"--tags", "--after", "3"}, "oru: --tags does not take --after"},
      {{"--timeline", "--limit", "5"}, "oru: --timeline does not take --limit"},
      {{"--keys", "--any"}, "oru: --keys does not take --any"},
      {{"shop", "--count", "5"}, "oru: recalling does not take --count"},
      {{"shop", "--purge", "-"}, "oru: storing does not take --purge"},
  };
  for (const auto &c : cases) {
    Result r = at(a, c.args);
    EXPECT_EQ(r.status, 2) << c.first_line;
    EXPECT_EQ(r.err, c.first_line + "\n     (oru --help lists the commands)\n");
  }
}

TEST_F(Cli, ReadingAMissingIndexMakesNone) {
  const std::string typo = home.file("typo");
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"shop"}, {"--stats"}, {"--timeline"}, {"--export"}, {"--show", "1"}}) {
    Result r = at(typo, args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "oru: no index at " + typo + " (storing a record makes one)\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(oru_test::file_exists(typo));
  EXPECT_EQ(store(typo, {"k", "-v", "first"}), 1);  // a store makes it
  EXPECT_EQ(at(typo, {"--stats"}).out, "records: 1\nkeys: 1\ndeleted: 0\n");
}

TEST_F(Cli, TimelineTagsKeysFindAndStats) {
  store(a, {"shop", "-v", "Oat milk"});
  store(a, {"shop", "food", "-v", "bread"});
  store(a, {"work", "-v", "report"});

  Result t = at(a, {"--timeline"});
  ASSERT_EQ(t.status, 0) << t.err;
  // Newest first, id|time|keys|value.
  std::vector<std::string> lines;
  for (size_t p = 0, q; (q = t.out.find('\n', p)) != std::string::npos; p = q + 1)
    lines.push_back(t.out.substr(p, q - p));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(0, 2), "3|");
  EXPECT_EQ(lines[0].substr(22), "|work|report");
  EXPECT_EQ(lines[2].substr(22), "|shop|Oat milk");
  EXPECT_EQ(at(a, {"--timeline", "--count", "1"}).out, lines[0] + "\n");
  EXPECT_EQ(at(a, {"--timeline", "--before", "3", "--count", "1"}).out, lines[1] + "\n");
  EXPECT_EQ(at(a, {"--timeline", "--to", "2000-01-01"}).out, "");
  const std::string day = lines[0].substr(2, 10);  // both bounds hold their own day
  EXPECT_EQ(at(a, {"--timeline", "--from", day, "--to", day}).out, t.out);

  EXPECT_EQ(at(a, {"--tags"}).out, "2|shop\n1|food\n1|work\n");
  EXPECT_EQ(at(a, {"--tags", "--limit", "1"}).out, "2|shop\n");
  EXPECT_EQ(at(a, {"--keys"}).out, "food\nshop\nwork\n");
  EXPECT_EQ(at(a, {"--find", "MILK"}).out, "1|Oat milk\n");
  EXPECT_EQ(at(a, {"--stats"}).out, "records: 3\nkeys: 3\ndeleted: 0\n");
  EXPECT_EQ(at(a, {"--dump"}).out, "shop -v Oat milk\nshop food -v bread\nwork -v report\n");
}

TEST_F(Cli, UpdateSetAddAndDelete) {
  store(a, {"shop", "-v", "milk"});
  store(a, {"shop", "home", "-v", "lamp"});
  store(a, {"old", "-v", "junk"});
  store(a, {"old", "-v", "more junk"});

  EXPECT_EQ(at(a, {"--update", "2", "urgent", "-home"}).status, 0);
  EXPECT_EQ(at(a, {"urgent"}).out, "2|lamp\n");
  EXPECT_EQ(at(a, {"home"}).out, "");
  EXPECT_EQ(at(a, {"--set", "1", "oat", "milk"}).status, 0);
  EXPECT_EQ(at(a, {"--show", "1"}).out, "oat milk\n");
  EXPECT_EQ(at(a, {"--add", "1", "soy milk"}).status, 0);
  EXPECT_EQ(at(a, {"shop"}).out, "1|oat milk\n1|soy milk\n2|lamp\n");
  Result taken = at(a, {"--set", "1", "lamp"});
  EXPECT_EQ(taken.status, 1);
  EXPECT_EQ(taken.err, "oru: set: another record already holds that value\n");

  EXPECT_EQ(at(a, {"--del", "2"}).status, 0);
  EXPECT_EQ(at(a, {"shop"}).out, "1|oat milk\n1|soy milk\n");
  for (const auto &args : std::vector<std::vector<std::string>>{
           {"--del", "2"}, {"--show", "2"}, {"--update", "2", "k"}, {"--set", "99", "v"}}) {
    Result r = at(a, args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "oru: no record " + args[1] + "\n");
  }

  // Counts of what was done are messages: standard error, like every message.
  Result dk = at(a, {"--del-key", "old", "--yes"});
  EXPECT_EQ(dk.out, "");
  EXPECT_EQ(dk.err, "oru: deleted 2\n");
  EXPECT_EQ(at(a, {"--find", "junk"}).out, "");
  Result ut = at(a, {"--untag", "shop", "-y"});
  EXPECT_EQ(ut.out, "");
  EXPECT_EQ(ut.err, "oru: untagged 1\n");
  EXPECT_EQ(at(a, {"shop"}).out, "");
  // Only keys that a live record carries count: none is left (shop was the last).
  Result st = at(a, {"--stats"});
  EXPECT_EQ(st.out, "records: 1\nkeys: 0\ndeleted: 3\n");
}

TEST_F(Cli, StandardInputAndDocuments) {
  Result lines = at(a, {"list", "-"}, "one\r\n\ntwo\n");
  EXPECT_EQ(lines.status, 0) << lines.err;
  EXPECT_EQ(lines.out, "1\n2\n");  // the id of each line stored
  EXPECT_EQ(lines.err, "");
  EXPECT_EQ(at(a, {"list"}).out, "1|one\n2|two\n");

  const std::string body = "first line\nsecond line\n";
  Result d = at(a, {"notes", "--doc"}, body);
  ASSERT_EQ(d.status, 0) << d.err;
  ASSERT_EQ(d.out.rfind("3|blobs/", 0), 0u) << d.out;
  EXPECT_EQ(at(a, {"--show", "3"}).out, body);
  const std::string ref = d.out.substr(2, d.out.size() - 3);
  ASSERT_EQ(unlink((a + "/" + ref).c_str()), 0);
  Result gone = at(a, {"--show", "3"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "oru: record 3: its document " + ref + " cannot be read\n");
  EXPECT_EQ(gone.out, "");

  // A value that spans lines becomes a document as well.
  long id = store(a, {"notes", "-v", "a\nb"});
  EXPECT_EQ(at(a, {"--show", std::to_string(id)}).out, "a\nb");
  EXPECT_EQ(at(a, {"notes"}).out.find(std::to_string(id) + "|blobs/"), d.out.size());

  // The keys of each line typed on the terminal (here a file).
  const std::string tty = home.file("answers");
  ASSERT_TRUE(oru_test::write_file(tty, "red\n\n"));
  Result i = at(a, {"paint", "-i"}, "wall\ndoor\n", {{"ORU_TTY", tty}});
  EXPECT_EQ(i.status, 0) << i.err;
  EXPECT_EQ(at(a, {"paint"}).out, "5|wall\n6|door\n");
  EXPECT_EQ(at(a, {"red"}).out, "5|wall\n");
}

// A command that runs longer than a second tells how far it has come on a terminal (standard
// error), written over in place and cleared at the end; not when standard error is a file. The
// import reads a pipe that the test fills in two parts a second and more apart.
TEST_F(Cli, LongCommandsShowProgressOnATerminalOnly) {
  auto lines = [](int from, int n) {
    std::string s;
    for (int i = from; i < from + n; i++)
      s += "A|2027-01-01T00:00:00Z|k|value number " + std::to_string(i) + "\n";
    return s;
  };
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "file");
    oru_test::Pty pty;
    const std::string fifo = home.file(terminal ? "in-tty" : "in-file");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string dir = home.file(terminal ? "a-tty" : "a-file");
    OruRun r(home, {"--dir", dir, "--import"}, "", {}, "", terminal ? pty.slave_path() : "", fifo);
    int w = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    const std::string first = lines(0, 4000), second = lines(4000, 9000);
    ASSERT_EQ(static_cast<ssize_t>(first.size()), write(w, first.data(), first.size()));
    struct timespec pause = {1, 300 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    ASSERT_EQ(static_cast<ssize_t>(second.size()), write(w, second.data(), second.size()));
    close(w);
    Result res = r.finish();
    EXPECT_EQ(0, res.status) << res.err;
    const std::string shown = terminal ? pty.drain() : res.err;
    const size_t at = shown.find("\roru: importing: ");
    if (terminal) {
      ASSERT_NE(std::string::npos, at) << shown;
      EXPECT_NE(std::string::npos, shown.find(" lines", at)) << shown;  // a pipe: no total
      // Taken away before the next message: blanks over the longest line shown, between two CRs.
      const size_t next = shown.find("oru: import: 13000 new", at);
      ASSERT_NE(std::string::npos, next) << shown;
      ASSERT_GT(next, at + 29);
      EXPECT_EQ('\r', shown[next - 1]) << shown;
      size_t blank = next - 2;
      while (blank > at && shown[blank] == ' ') blank--;
      EXPECT_EQ('\r', shown[blank]) << shown;
      EXPECT_GE(next - 2 - blank, 27u) << shown;
      EXPECT_NE(std::string::npos, shown.find("oru: importing done", blank)) << shown;
    } else {
      EXPECT_EQ(std::string::npos, shown.find("\r")) << shown;
    }
  }
}

TEST_F(Cli, EncryptedValuesOnAPseudoTerminal) {
  oru_test::Pty pty;
  const std::map<std::string, std::string> tty{{"ORU_TTY", pty.slave_path()}};
  {
    OruRun r(home, {"--dir", a, "bank", "-e"}, "pin 1234\n", tty);
    ASSERT_TRUE(pty.wait_for("passphrase: "));
    pty.type("pw\n");
    ASSERT_TRUE(pty.wait_for("repeat passphrase: "));
    pty.type("pw\n");
    Result res = r.finish();
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.out, "1\n");
  }
  Result listed = at(a, {"bank"});
  EXPECT_EQ(listed.out.rfind("1|oruc:", 0), 0u);
  EXPECT_EQ(listed.out.find("1234"), std::string::npos);
  {
    OruRun r(home, {"--dir", a, "--reveal", "1"}, "", tty);
    ASSERT_TRUE(pty.wait_for("passphrase: "));
    pty.type("pw\n");
    Result res = r.finish();
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_TRUE(pty.wait_for("1 = pin 1234\r\n"));
    EXPECT_EQ(res.out.find("1234"), std::string::npos);  // the terminal only
  }
  {
    OruRun r(home, {"--dir", a, "--reveal", "1"}, "", tty);
    ASSERT_TRUE(pty.wait_for("passphrase: "));
    pty.type("wrong\n");
    EXPECT_EQ(r.finish().status, 1);
    EXPECT_TRUE(pty.wait_for("oru: cannot decrypt (wrong passphrase or tampered)"));
  }
  {
    // An encrypted document, revealed the same way.
    OruRun r(home, {"--dir", a, "vault", "--doc", "-e"}, "the deed\n", tty);
    ASSERT_TRUE(pty.wait_for("passphrase: "));
    pty.type("pw2\n");
    ASSERT_TRUE(pty.wait_for("repeat passphrase: "));
    pty.type("pw2\n");
    Result res = r.finish();
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.out, "2\n");
    OruRun rv(home, {"--dir", a, "--reveal", "2"}, "", tty);
    ASSERT_TRUE(pty.wait_for("passphrase: "));
    pty.type("pw2\n");
    EXPECT_EQ(rv.finish().status, 0);
    EXPECT_TRUE(pty.wait_for("2 = the deed"));
  }
  {
    // A value given with -v is encrypted as well.
    OruRun r(home, {"--dir", a, "pins", "-e", "-v", "4711", "0815"}, "", tty);
    ASSERT_TRUE(pty.wait_for("passphrase: "));
    pty.type("pw3\n");
    ASSERT_TRUE(pty.wait_for("repeat passphrase: "));
    pty.type("pw3\n");
    Result res = r.finish();
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.out, "3\n");
    EXPECT_EQ(at(a, {"pins"}).out.rfind("3|oruc:", 0), 0u);
    OruRun rv(home, {"--dir", a, "--reveal", "3"}, "", tty);
    ASSERT_TRUE(pty.wait_for("passphrase: "));
    pty.type("pw3\n");
    EXPECT_EQ(rv.finish().status, 0);
    EXPECT_TRUE(pty.wait_for("3 = 4711 0815\r\n"));
  }
  // A plain file is no terminal: the secret is not written into it.
  const std::string file = home.file("not-a-terminal");
  ASSERT_TRUE(oru_test::write_file(file, "pw\n"));
  Result to_file = at(a, {"--reveal", "1"}, "", {{"ORU_TTY", file}});
  EXPECT_EQ(to_file.status, 1);
  EXPECT_EQ(to_file.err,
            "oru: --reveal shows a secret on a terminal only, and " + file + " is none\n");
  EXPECT_EQ(oru_test::read_file(file), "pw\n");
  Result plain = at(a, {"--reveal", "4"});
  EXPECT_EQ(plain.status, 1);
  store(a, {"k", "-v", "plain"});
  plain = at(a, {"--reveal", "4"});
  EXPECT_EQ(plain.err, "oru: record 4 is not encrypted\n");
}

TEST_F(Cli, ExportImportBetweenTwoIndexes) {
  store(a, {"shop", "-v", "milk"});
  store(a, {"shop", "work", "-v", "paper"});
  store(a, {"notes", "--doc"}, "a document\nof two lines\n");
  store(a, {"gone", "-v", "deleted soon"});
  ASSERT_EQ(at(a, {"--del", "4"}).status, 0);
  ASSERT_EQ(at(a, {"--update", "2", "-work"}).status, 0);

  Result ex = at(a, {"--export"});
  ASSERT_EQ(ex.status, 0) << ex.err;
  EXPECT_EQ(ex.err, "");  // no progress when standard error is not a terminal
  Result im = at(b, {"--import"}, ex.out);
  ASSERT_EQ(im.status, 0) << im.err;
  EXPECT_EQ(at(b, {"--dump"}).out, at(a, {"--dump"}).out);
  const std::string doc_line = at(b, {"notes"}).out;
  ASSERT_EQ(doc_line.find("|blobs/"), 1u);
  EXPECT_EQ(at(b, {"--show", doc_line.substr(0, 1)}).out, "a document\nof two lines\n");
  EXPECT_EQ(at(b, {"work"}).out, "");

  // Once more changes nothing.
  ASSERT_EQ(at(b, {"--import"}, ex.out).status, 0);
  EXPECT_EQ(at(b, {"--stats"}).out.substr(0, 11), "records: 3\n");
}

TEST_F(Cli, ProgressOnlyOnATerminal) {
  store(a, {"k", "-v", "v"});
  oru_test::Pty pty;
  OruRun r(home, {"--dir", a, "--export"}, "", {}, "", pty.slave_path());
  Result res = r.finish();
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.out.find("oru: "), std::string::npos);  // the stream stays clean
  EXPECT_TRUE(pty.wait_for("oru: exporting ...\r\n"));
  EXPECT_TRUE(pty.wait_for("oru: exporting done"));
  // Without a terminal the same run says nothing (see ExportImportBetweenTwoIndexes).
}

TEST_F(Cli, DocumentTypedOnATerminalEndsWithOneCtrlD) {
  oru_test::Pty pty;
  const std::map<std::string, std::string> tty{{"ORU_TTY", pty.slave_path()}};
  // --debug reports the store on the terminal: the sign that the input has ended.
  for (const char *form : {"plain", "encrypted"}) {
    std::vector<std::string> args{"--debug", "--dir", a, "notes", "--doc"};
    const bool enc = std::string(form) == "encrypted";
    if (enc) args.push_back("-e");
    OruRun r(home, args, "", tty, "", pty.slave_path(), pty.slave_path());
    ASSERT_TRUE(pty.wait_for("oru: reading standard input; end it with Ctrl-D\r\n"));
    pty.type("typed text\n\x04");
    const bool ended = pty.wait_for(enc ? "passphrase: " : "put: new id=");
    if (!ended) pty.type("\x04");  // end the run, so that the failure shows instead of a hang
    EXPECT_TRUE(ended) << form << ": one Ctrl-D did not end the document";
    if (enc) {
      pty.type("pw\n");
      ASSERT_TRUE(pty.wait_for("repeat passphrase: "));
      pty.type("pw\n");
    }
    Result res = r.finish();
    EXPECT_EQ(res.status, 0) << res.err;
  }
  EXPECT_EQ(at(a, {"--show", "1"}).out, "typed text\n");
  // From a pipe nothing is announced (see StandardInputAndDocuments).
}

TEST_F(Cli, ConfirmedImport) {
  const std::string tty = home.file("answers");
  ASSERT_TRUE(oru_test::write_file(tty, "y\nn\n"));
  Result r = at(a, {"--import-interactively"}, "k -v take me\nk -v leave me\n", {{"ORU_TTY", tty}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("imported 1 of 2\n"), std::string::npos);
  EXPECT_EQ(at(a, {"k"}).out, "1|take me\n");
}

TEST_F(Cli, CompactKeepsLiveRecords) {
  store(a, {"k", "-v", "one"});
  store(a, {"k", "-v", "two"});
  ASSERT_EQ(at(a, {"--del", "1"}).status, 0);
  for (const char *purge : {"", "--purge"}) {
    std::vector<std::string> args{"--compact", "--yes"};
    if (*purge) args.push_back(purge);
    Result r = at(a, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(at(a, {"k"}).out, "2|two\n");
  }
}

TEST_F(Cli, CheckPrintsEachProblemAndChangesNothing) {
  store(a, {"k", "-v", "one"});
  store(a, {"k", "j", "-v", "two"});
  Result clean = at(a, {"--check"});
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.out, "");
  EXPECT_EQ(clean.err, "");

  const std::string store_path = a + "/store";
  std::string bytes = oru_test::read_file(store_path);
  const std::string bad_line =
      "store: line at byte " + std::to_string(bytes.size()) + " does not parse\n";
  ASSERT_TRUE(oru_test::write_file(store_path, bytes + "not a record\n"));
  Result one = at(a, {"--check"});
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.out, bad_line);
  EXPECT_EQ(one.err, "oru: 1 problem in the index at " + a + "\n");

  // A compaction cut short: the check reports it rather than letting an open repair it.
  ASSERT_EQ(plat_mkdir((a + "/idx.bak").c_str()), 0);
  const std::string before = oru_test::read_file(store_path);
  Result two = at(a, {"--check"});
  EXPECT_EQ(two.status, 1);
  EXPECT_NE(two.out.find(bad_line), std::string::npos) << two.out;
  EXPECT_NE(two.out.find("idx.bak: present"), std::string::npos) << two.out;
  EXPECT_EQ(std::count(two.out.begin(), two.out.end(), '\n'), 2) << two.out;
  EXPECT_EQ(two.err, "oru: 2 problems in the index at " + a + "\n");
  EXPECT_TRUE(oru_test::file_exists(a + "/idx.bak"));
  EXPECT_EQ(oru_test::read_file(store_path), before);

  const std::string typo = home.file("typo");
  Result missing = at(typo, {"--check"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "oru: no index at " + typo + "\n");
  EXPECT_FALSE(oru_test::file_exists(typo));
  EXPECT_EQ(oru({"--index", "nowhere", "--check"}).status, 1);
}

TEST_F(Cli, NamedIndexesAndTheHomeIndex) {
  // Without --dir the home index is used.
  EXPECT_EQ(oru({"k", "-v", "at home"}).out, "1\n");
  EXPECT_TRUE(oru_test::file_exists(home.file(".oru/store")));
  ASSERT_EQ(plat_mkdir(a.c_str()), 0);
  EXPECT_EQ(oru({"--add-index", "work", a}).status, 0);
  EXPECT_EQ(oru({"--index", "work", "k", "-v", "at work"}).out, "1\n");
  EXPECT_EQ(oru({"--switch", "work"}).status, 0);
  EXPECT_EQ(oru({"k"}).out, "1|at work\n");
  Result list = oru({"--indexes"});
  EXPECT_NE(list.out.find("work|" + std::string(a) + "|current\n"), std::string::npos) << list.out;
  EXPECT_EQ(oru({"--switch", "nowhere"}).status, 1);
  EXPECT_EQ(oru({"--index", "home", "k"}).out, "1|at home\n");
  EXPECT_EQ(oru({"--switch", "home"}).status, 0);
  EXPECT_EQ(oru({"k"}).out, "1|at home\n");
  EXPECT_EQ(oru({"--remove-index", "work", "--yes"}).status, 0);
  EXPECT_EQ(oru({"--index", "work", "k"}).status, 1);
  const struct {
    std::vector<std::string> args;
    const char *err;
  } refused[] = {
      {{"--remove-index", "work"}, "oru: no index named 'work' ('oru --indexes' lists them)\n"},
      {{"--remove-index", "home"}, "oru: the home index cannot be removed\n"},
      {{"--add-index", "home", a}, "oru: the name 'home' belongs to the home index\n"},
  };
  for (const auto &c : refused) {
    Result r = oru(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err);
  }

  // Removing the current index makes home current again, without a warning on later runs.
  ASSERT_EQ(oru({"--add-index", "work", a}).status, 0);
  ASSERT_EQ(oru({"--switch", "work"}).status, 0);
  Result gone = oru({"--remove-index", "work", "--yes"});
  EXPECT_EQ(gone.status, 0);
  EXPECT_EQ(gone.err, "oru: 'work' was the current index; home is current now\n");
  Result after = oru({"k"});
  EXPECT_EQ(after.out, "1|at home\n");
  EXPECT_EQ(after.err, "");
  EXPECT_EQ(oru({"--indexes"}).out, "home|" + home.file(".oru") + "|current\n");

  // A default folder serves when no index is current; --default "" forgets it.
  ASSERT_EQ(oru({"--default", "elsewhere"}).status, 0);
  EXPECT_EQ(oru({"k", "-v", "by default"}).out, "1\n");
  EXPECT_EQ(at(home.file("elsewhere"), {"k"}).out, "1|by default\n");
  ASSERT_EQ(oru({"--default", ""}).status, 0);
  EXPECT_EQ(oru({"k"}).out, "1|at home\n");

  // A folder named relative to the working directory is kept as an absolute path, made or not.
  ASSERT_EQ(oru({"--add-index", "later", "not-yet"}).status, 0);
  EXPECT_NE(oru({"--indexes"}).out.find("later|" + home.file("not-yet") + "\n"), std::string::npos);
}

TEST_F(Cli, BundleFileCarriesTheIndex) {
  store(a, {"shop", "-v", "milk"});
  store(a, {"notes", "--doc"}, "document body\n");
  store(a, {"gone", "-v", "soon deleted"});
  store(b, {"gone", "-v", "soon deleted"});  // stored before the delete, which reaches it
  ASSERT_EQ(at(a, {"--del", "3"}).status, 0);
  const std::string bundle = home.file("bundle");
  Result ex = at(a, {"--export-bundle", bundle});
  ASSERT_EQ(ex.status, 0) << ex.err;
  Result im = at(b, {"--import-bundle", bundle});
  ASSERT_EQ(im.status, 0) << im.err;
  EXPECT_EQ(sorted_lines(at(b, {"--dump"}).out), sorted_lines(at(a, {"--dump"}).out));
  EXPECT_EQ(at(b, {"gone"}).out, "");

  EXPECT_EQ(at(b, {"--import-bundle", home.file("missing")}).status, 1);
  EXPECT_EQ(at(a, {"--export-bundle", home.file("no-such-dir/x")}).status, 1);
}

TEST_F(Cli, FolderSyncOfTwoIndexes) {
  const std::string share = home.file("share");
  store(a, {"from", "-v", "device a"});
  store(a, {"both", "-v", "shared and deleted"});
  store(b, {"from", "-v", "device b"});
  // No folder yet.
  Result missing = at(a, {"--sync-folder", share});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "oru: sync folder '" + share + "' does not exist\n");
  ASSERT_EQ(plat_mkdir(share.c_str()), 0);
  for (const std::string &dir : {a, b, a}) {
    Result r = at(dir, {"--sync-folder", share});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(sorted_lines(at(a, {"--dump"}).out), sorted_lines(at(b, {"--dump"}).out));
  EXPECT_EQ(at(b, {"from"}).out.size(), std::string("1|device b\n2|device a\n").size());

  // A delete on b travels back to a.
  const std::string line = at(b, {"both"}).out;
  ASSERT_FALSE(line.empty());
  ASSERT_EQ(at(b, {"--del", line.substr(0, line.find('|'))}).status, 0);
  for (const std::string &dir : {b, a}) ASSERT_EQ(at(dir, {"--sync-folder", share}).status, 0);
  EXPECT_EQ(at(a, {"both"}).out, "");
}

// The id of the one record a recall of key prints.
long id_under(Cli *, const std::string &out) {
  return atol(out.c_str());
}

TEST_F(Cli, ThreeDevicesThroughAFolderKeepTheLatestChange) {
  const std::string share = home.file("share"), c = home.file("c");
  ASSERT_EQ(plat_mkdir(share.c_str()), 0);
  store(a, {"plan", "-v", "first plan"});
  store(a, {"list", "-v", "milk"});
  for (const std::string &dir : {a, b, c, a, b})
    ASSERT_EQ(at(dir, {"--sync-folder", share}).status, 0);
  // b changes the value, a second later c deletes the record (naming the value it knew) and
  // a changes the other record's value: each device's latest change must stand everywhere.
  long on_b = id_under(this, at(b, {"plan"}).out), on_c = id_under(this, at(c, {"plan"}).out);
  ASSERT_GT(on_b, 0);
  ASSERT_GT(on_c, 0);
  ASSERT_EQ(at(b, {"--set", std::to_string(on_b), "second plan"}).status, 0);
  long milk_b = id_under(this, at(b, {"list"}).out);
  ASSERT_EQ(at(b, {"--set", std::to_string(milk_b), "oat milk"}).status, 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_EQ(at(c, {"--del", std::to_string(on_c)}).status, 0);
  long milk_a = id_under(this, at(a, {"list"}).out);
  ASSERT_EQ(at(a, {"--set", std::to_string(milk_a), "soy milk"}).status, 0);
  for (int round = 0; round < 2; round++)
    for (const std::string &dir : {b, c, a}) {
      Result r = at(dir, {"--sync-folder", share});
      ASSERT_EQ(r.status, 0) << r.err;
    }
  for (const std::string &dir : {a, b, c}) {
    EXPECT_EQ(at(dir, {"plan"}).out, "") << dir;
    EXPECT_EQ(at(dir, {"list"}).out.substr(at(dir, {"list"}).out.find('|')), "|soy milk\n") << dir;
  }
  EXPECT_EQ(sorted_lines(at(a, {"--dump"}).out), sorted_lines(at(c, {"--dump"}).out));
  EXPECT_EQ(sorted_lines(at(b, {"--dump"}).out), sorted_lines(at(c, {"--dump"}).out));
  // b learnt both changes in its last exchange that changed anything.
  Result last = at(b, {"--last-sync"});
  EXPECT_EQ(last.status, 0);
  EXPECT_NE(last.out.find("last exchange"), std::string::npos) << last.out;
  // A folder pass that changes nothing reports nothing new and succeeds.
  Result quiet = at(a, {"--sync-folder", share});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
}

TEST_F(Cli, ImportReportsTheTruthAndItsExitStatus) {
  store(a, {"k", "-v", "one"});
  store(a, {"k", "-v", "two"});
  const std::string stream = at(a, {"--export"}).out;
  Result first = at(b, {"--import"}, stream);
  EXPECT_EQ(first.status, 0);
  EXPECT_NE(first.err.find("import: 2 new, 0 changed"), std::string::npos) << first.err;
  Result again = at(b, {"--import"}, stream);
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(
      again.err.find("import: 0 new, 0 changed, 0 deleted, 0 keys added, 0 removed, 2 unchanged"),
      std::string::npos)
      << again.err;
  struct Case {
    std::string in, says;
  } cases[] = {
      {"k -v fine\nA|2027-01-0", "import: line 2, the last, has no line feed"},
      {std::string("k -v a\0b\n", 9), "import: line 1 holds a NUL byte, skipped"},
      {"D|2026-01-01T00:00:00Z|nothex\n", "import: line 1 names no value (bad hash), skipped"},
      {"A|2099-01-01T00:00:00Z|k|from the future\n",
       "ahead of this device's clock was not applied"},
  };
  for (const Case &c : cases) {
    Result r = at(b, {"--import"}, c.in);
    EXPECT_EQ(r.status, 1) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(at(b, {"from the future"}).out, "");
}

TEST_F(Cli, AnExchangeThatWouldDeleteMostRecordsStopsUntilForced) {
  std::string many;
  for (int i = 0; i < 30; i++) many += "k -v record " + std::to_string(i) + "\n";
  ASSERT_EQ(at(a, {"--import"}, many).status, 0);
  ASSERT_EQ(at(b, {"--import"}, at(a, {"--export"}).out).status, 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Result del = at(a, {"--del-key", "k", "--yes"});
  ASSERT_EQ(del.status, 0) << del.err;
  const std::string stream = at(a, {"--export"}).out;
  Result held = at(b, {"--import"}, stream);
  EXPECT_EQ(held.status, 1);
  EXPECT_NE(
      held.err.find("this exchange would delete 30 of the 30 records here, so it deleted none"),
      std::string::npos)
      << held.err;
  EXPECT_EQ(sorted_lines(at(b, {"k"}).out).size(), 30u);
  Result forced = at(b, {"--import", "--force"}, stream);
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(at(b, {"k"}).out, "");
}

TEST_F(Cli, SealedFolderSyncAsksOnceAndThenNeedsNoPassphrase) {
  const std::string share = home.file("sealed");
  ASSERT_EQ(plat_mkdir(share.c_str()), 0);
  const std::string twice = home.file("pass-twice"), once = home.file("pass-once"),
                    wrong = home.file("pass-wrong");
  ASSERT_TRUE(oru_test::write_file(twice, "folder words\nfolder words\n"));
  ASSERT_TRUE(oru_test::write_file(once, "folder words\n"));
  ASSERT_TRUE(oru_test::write_file(wrong, "other words\n"));
  store(a, {"secretkey", "-v", "private words"});
  store(b, {"from", "-v", "device b"});

  Result made = at(a, {"--sync-folder", share, "--seal"}, "", {{"ORU_TTY", twice}});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(made.err.find("the folder is sealed"), std::string::npos) << made.err;

  // b without the key: nothing written there, the way to join said.
  Result outside = at(b, {"--sync-folder", share});
  EXPECT_EQ(outside.status, 1);
  EXPECT_NE(outside.err.find("--seal"), std::string::npos) << outside.err;
  EXPECT_EQ(at(b, {"--sync-folder", share, "--seal"}, "", {{"ORU_TTY", wrong}}).status, 1);
  Result joined = at(b, {"--sync-folder", share, "--seal"}, "", {{"ORU_TTY", once}});
  ASSERT_EQ(joined.status, 0) << joined.err;
  for (const std::string &dir : {a, b}) {
    Result r = at(dir, {"--sync-folder", share});  // no passphrase any more
    ASSERT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(sorted_lines(at(a, {"--dump"}).out), sorted_lines(at(b, {"--dump"}).out));
  for (const std::string &name : oru_test::list_dir(share))
    EXPECT_EQ(oru_test::read_file(share + "/" + name).find("private"), std::string::npos);

  Result leave = at(a, {"--sync-folder", share, "--no-seal"});
  EXPECT_EQ(leave.status, 1) << "needs --force without a terminal";
  EXPECT_EQ(at(a, {"--sync-folder", share, "--seal", "--reseal"}).status, 2);
}

// Scripts seal and join a folder without a terminal: the passphrase from a file or a descriptor,
// asked once even for a new seal.
TEST_F(Cli, SealedFolderTakesThePassphraseFromAFileOrADescriptor) {
  const std::string share = home.file("sealed-script");
  ASSERT_EQ(plat_mkdir(share.c_str()), 0);
  const std::string pass = home.file("folder-pass");
  ASSERT_TRUE(oru_test::write_file(pass, "script words\n"));
  store(a, {"secretkey", "-v", "private words"});
  store(b, {"from", "-v", "device b"});

  Result made = at(a, {"--sync-folder", share, "--seal"}, "", {{"ORU_PASSPHRASE_FILE", pass}});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(
      at(b, {"--passphrase-fd", "0", "--sync-folder", share, "--seal"}, "wrong words\n").status, 1);
  Result joined =
      at(b, {"--passphrase-fd", "0", "--sync-folder", share, "--seal"}, "script words\n");
  ASSERT_EQ(joined.status, 0) << joined.err;
  ASSERT_EQ(at(a, {"--sync-folder", share}).status, 0);
  EXPECT_EQ(sorted_lines(at(a, {"--dump"}).out), sorted_lines(at(b, {"--dump"}).out));
  EXPECT_EQ(sorted_lines(at(b, {"secretkey"}).out).size(), 1u);
}

// A port nothing listens on right now.
int free_port() {
  int port = 0;
  int probe = plat_tcp_listen(0, 1, 1, &port);
  if (probe < 0) return -1;
  plat_sock_close(probe);
  return port;
}

// The command a serving oru prints for the other device, split at its spaces (without "oru").
std::vector<std::string> printed_command(OruRun &server) {
  std::vector<std::string> args;
  if (!server.read_until("--token ") || !server.read_until("\n\n")) return args;
  const std::string &out = server.out();
  const size_t at = out.find("    oru ");
  if (at == std::string::npos) return args;
  const std::string cmd = out.substr(at + 8, out.find('\n', at) - at - 8);
  for (size_t p = 0, q; p < cmd.size(); p = q + 1) {
    q = cmd.find(' ', p);
    if (q == std::string::npos) q = cmd.size();
    args.push_back(cmd.substr(p, q - p));
  }
  return args;
}

TEST_F(Cli, LanSyncRunsThePrintedCommand) {
  // Each device finds its index as the ".oru" folder of the folder it runs in.
  const std::string deva = home.file("deva"), devb = home.file("devb");
  ASSERT_EQ(plat_mkdir(deva.c_str()), 0);
  ASSERT_EQ(plat_mkdir(devb.c_str()), 0);
  const std::string ia = deva + "/.oru", ib = devb + "/.oru";
  store(ia, {"from", "-v", "device a"});
  store(ia, {"notes", "--doc"}, "a document from a\n");
  store(ib, {"from", "-v", "device b"});
  store(ib, {"stale", "-v", "deleted on b"});
  store(ia, {"stale", "-v", "deleted on b"});
  ASSERT_EQ(at(ib, {"--del", "2"}).status, 0);

  const int port = free_port();
  ASSERT_GT(port, 0);
  OruRun server(
      home,
      {"--serve", "--port", std::to_string(port), "--timeout", "60", "--address", "127.0.0.1"}, "",
      {}, deva);
  const std::vector<std::string> args = printed_command(server);
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], "--sync");
  EXPECT_EQ(args[1], "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(args[2], "--token");
  EXPECT_EQ(args[3].size(), 32u);

  OruRun client(home, args, "", {}, devb);
  Result c = client.finish();
  EXPECT_EQ(c.status, 0) << c.err;
  Result s = server.finish();
  EXPECT_EQ(s.status, 0) << s.err;
  // Standard output has the instructions only; how it went is a message.
  EXPECT_EQ(s.out.find("merged"), std::string::npos) << s.out;
  EXPECT_NE(s.err.find("oru: sync: a peer pulled and merged successfully.\n"), std::string::npos)
      << s.err;
  EXPECT_EQ(c.out, "");
  EXPECT_NE(c.err.find("oru: sync: converged with 127.0.0.1:" + std::to_string(port) + "\n"),
            std::string::npos)
      << c.err;

  EXPECT_EQ(sorted_lines(at(ia, {"--dump"}).out), sorted_lines(at(ib, {"--dump"}).out));
  EXPECT_EQ(at(ia, {"stale"}).out, "");
  EXPECT_EQ(at(ib, {"from"}).out.find("device a"), std::string("1|device b\n2|").size());
  EXPECT_TRUE(oru_test::file_exists(ia + "/synced"));
  EXPECT_TRUE(oru_test::file_exists(ib + "/synced"));

  // The token was good for one exchange only.
  OruRun again(home, args, "", {}, devb);
  EXPECT_EQ(again.finish().status, 1);
}

TEST_F(Cli, ThreeDevicesThroughLanSyncKeepTheLatestChange) {
  std::vector<std::string> devs, ix;
  for (const char *name : {"deva", "devb", "devc"}) {
    devs.push_back(home.file(name));
    ASSERT_EQ(plat_mkdir(devs.back().c_str()), 0);
    ix.push_back(devs.back() + "/.oru");
    // Each device finds its index as the ".oru" folder of the folder it runs in.
    store(ix.back(), {"from", "-v", std::string("made on ") + name});
  }
  // One two-way exchange: `server` serves, `client` runs the command it printed.
  auto lan = [&](size_t server, size_t client) {
    const int port = free_port();
    ASSERT_GT(port, 0);
    OruRun srv(
        home,
        {"--serve", "--port", std::to_string(port), "--timeout", "60", "--address", "127.0.0.1"},
        "", {}, devs[server]);
    const std::vector<std::string> args = printed_command(srv);
    ASSERT_EQ(args.size(), 4u);
    OruRun cl(home, args, "", {}, devs[client]);
    Result c = cl.finish();
    EXPECT_EQ(c.status, 0) << c.err;
    Result s = srv.finish();
    EXPECT_EQ(s.status, 0) << s.err;
  };
  store(ix[0], {"plan", "-v", "first plan"});
  store(ix[0], {"list", "-v", "milk"});
  lan(0, 1);
  lan(1, 2);
  // b changes the value, a second later c deletes the record (naming the value it knew) and a
  // changes the other record's value: each device's latest change must stand everywhere.
  long on_b = id_under(this, at(ix[1], {"plan"}).out),
       on_c = id_under(this, at(ix[2], {"plan"}).out);
  ASSERT_GT(on_b, 0);
  ASSERT_GT(on_c, 0);
  ASSERT_EQ(at(ix[1], {"--set", std::to_string(on_b), "second plan"}).status, 0);
  long milk_b = id_under(this, at(ix[1], {"list"}).out);
  ASSERT_EQ(at(ix[1], {"--set", std::to_string(milk_b), "oat milk"}).status, 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_EQ(at(ix[2], {"--del", std::to_string(on_c)}).status, 0);
  long milk_a = id_under(this, at(ix[0], {"list"}).out);
  ASSERT_EQ(at(ix[0], {"--set", std::to_string(milk_a), "soy milk"}).status, 0);
  for (int round = 0; round < 2; round++) {
    lan(1, 2);
    lan(2, 0);
    lan(0, 1);
  }
  for (const std::string &dir : ix) {
    EXPECT_EQ(at(dir, {"plan"}).out, "") << dir;
    std::string list = at(dir, {"list"}).out;
    EXPECT_EQ(list.substr(list.find('|')), "|soy milk\n") << dir;
    std::string from = at(dir, {"from"}).out;
    EXPECT_EQ(std::count(from.begin(), from.end(), '\n'), 3) << from;
  }
  EXPECT_EQ(sorted_lines(at(ix[0], {"--dump"}).out), sorted_lines(at(ix[2], {"--dump"}).out));
  EXPECT_EQ(sorted_lines(at(ix[1], {"--dump"}).out), sorted_lines(at(ix[2], {"--dump"}).out));
}

TEST_F(Cli, LanOneWayServeIsFetchedWithImport) {
  const std::string deva = home.file("deva"), devb = home.file("devb");
  ASSERT_EQ(plat_mkdir(deva.c_str()), 0);
  ASSERT_EQ(plat_mkdir(devb.c_str()), 0);
  store(deva + "/.oru", {"from", "-v", "device a"});
  store(devb + "/.oru", {"from", "-v", "device b"});
  const int port = free_port();
  ASSERT_GT(port, 0);
  OruRun server(home,
                {"--serve", "--one-way", "--port", std::to_string(port), "--timeout", "60",
                 "--address", "127.0.0.1"},
                "", {}, deva);
  const std::vector<std::string> args = printed_command(server);
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], "--import");
  OruRun client(home, args, "", {}, devb);
  Result c = client.finish();
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(server.finish().status, 0);
  EXPECT_EQ(at(devb + "/.oru", {"from"}).out, "1|device b\n2|device a\n");
  EXPECT_EQ(at(deva + "/.oru", {"from"}).out, "1|device a\n");  // nothing came back
}

// --sync against a serve that only hands its records out: they arrive, ours do not go back, and
// the client says so, its second line under the text of the first.
TEST_F(Cli, LanSyncWithAOneWayServeSaysOursDidNotGoBack) {
  const std::string deva = home.file("deva"), devb = home.file("devb");
  ASSERT_EQ(plat_mkdir(deva.c_str()), 0);
  ASSERT_EQ(plat_mkdir(devb.c_str()), 0);
  store(deva + "/.oru", {"from", "-v", "device a"});
  store(devb + "/.oru", {"from", "-v", "device b"});
  const int port = free_port();
  ASSERT_GT(port, 0);
  OruRun server(home,
                {"--serve", "--one-way", "--port", std::to_string(port), "--timeout", "60",
                 "--address", "127.0.0.1"},
                "", {}, deva);
  std::vector<std::string> args = printed_command(server);
  ASSERT_EQ(args.size(), 4u);
  args[0] = "--sync";
  OruRun client(home, args, "", {}, devb);
  Result c = client.finish();
  EXPECT_EQ(c.status, 1);
  const std::string peer = "127.0.0.1:" + std::to_string(port);
  EXPECT_NE(c.err.find("oru: sync: got " + peer +
                       "'s records, but yours did not go back (nothing was lost).\n"
                       "     If that device serves both ways, serve again there and run the line "
                       "it prints.\n"),
            std::string::npos)
      << c.err;
  EXPECT_EQ(server.finish().status, 0);
  EXPECT_EQ(at(devb + "/.oru", {"from"}).out, "1|device b\n2|device a\n");
  EXPECT_EQ(at(deva + "/.oru", {"from"}).out, "1|device a\n");
}

// Every line after a message's first starts under its text, past "oru: ".
TEST(Messages, FollowingLinesStartUnderTheText) {
  const char *const messages[] = {
      F::MSG_SYNC_SERVE_HALF,    F::MSG_SYNC_SERVE_REFUSED, F::MSG_SYNC_PULL_REFUSED,
      F::MSG_SYNC_SERVE_AGAIN,   F::MSG_SYNC_PULL_HALF,     F::MSG_SYNC_REFLECTED,
      F::MSG_FOLD_SEALED_NO_KEY, F::MSG_FOLD_SEAL_CHANGED,
  };
  const std::string indent(strlen(F::MSG_PREFIX), ' ');
  for (const char *m : messages) {
    const std::string text = m;
    for (size_t nl = text.find('\n'); nl != std::string::npos && nl + 1 < text.size();
         nl = text.find('\n', nl + 1)) {
      const std::string line = text.substr(nl + 1, text.find('\n', nl + 1) - nl - 1);
      EXPECT_EQ(line.substr(0, indent.size()), indent) << text;
      EXPECT_NE(line[indent.size()], ' ') << text;
    }
  }
}

// ---- what the command line would otherwise get wrong without a word ---------------------

TEST_F(Cli, AnOptionAfterVIsNamed) {
  // -e there would leave a secret in plain text: refused, with the right form.
  Result e = at(a, {"bank", "-v", "mypin", "1234", "-e"});
  EXPECT_EQ(e.status, 2);
  EXPECT_EQ(e.err,
            "oru: -e after -v would be stored in plain text as part of the value;\n"
            "     put it first: oru bank -e -v VALUE\n"
            "     (oru --help lists the commands)\n");
  EXPECT_FALSE(oru_test::file_exists(a));
  const struct {
    std::vector<std::string> args;
    std::string value, tail;
  } cases[] = {
      {{"vt", "-v", "milk", "--dir", b}, "milk --dir " + b, "--dir " + b},
      {{"vt", "-v", "bread", "--any"}, "bread --any", "--any"},
      {{"vt", "-v", "2", "-", "1"}, "2 - 1", ""},
      {{"vt", "-v", "see", "--dir"}, "see --dir", "--dir"},
  };
  long id = 0;
  for (const auto &c : cases) {
    Result r = at(a, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(++id) + "\n") << "each value is a new record";
    EXPECT_EQ(r.err, c.tail.empty() ? ""
                                    : "oru: warning: the value ends in '" + c.tail +
                                          "', which is stored as part of it (options go before "
                                          "-v)\n");
    Result shown = at(a, {"--show", std::to_string(id)});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, c.value + "\n")
        << "status " << shown.status << ", messages: " << shown.err;
  }
  EXPECT_FALSE(oru_test::file_exists(b));
}

TEST_F(Cli, KeysAreStoredAsGivenOrRefused) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"two words", "-v", "x"},
       "oru: the key 'two words' holds a blank, which would make two keys (give each key as a word "
       "of its own)\n"},
      {{"a|b", "-v", "x"}, "oru: the key 'a|b' holds '|', which a key cannot hold\n"},
      {{"bell\a", "-v", "x"},
       "oru: the key 'bell\\x07' holds a control character, which a key cannot hold\n"},
      {{"--update", "1", "-a|b"}, "oru: the key '-a|b' holds '|', which a key cannot hold\n"},
      {{"--del-key", "a b"},
       "oru: the key 'a b' holds a blank, which would make two keys (give each key as a word of "
       "its own)\n"},
      {{"--add-index", "bad|name", b},
       "oru: 'bad|name' cannot name an index: a name holds no blank, '=', '|' or control "
       "character\n"},
      {{"--add-index", "a=b", b},
       "oru: 'a=b' cannot name an index: a name holds no blank, '=', '|' or control character\n"},
  };
  for (const auto &c : refused) {
    Result r = at(a, c.args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.err, c.err + "     (oru --help lists the commands)\n");
  }
  EXPECT_FALSE(oru_test::file_exists(a));
  EXPECT_EQ(oru({"--indexes"}).out.find("bad"), std::string::npos);

  // Listings print a key as a record stores it, not as its list is named.
  store(a, {"ÜNÏCÖDÉ", "Shop", "-v", "one"});
  store(a, {"shop", "-v", "two"});
  EXPECT_EQ(at(a, {"--tags"}).out, "2|Shop\n1|ÜNÏCÖDÉ\n");
  EXPECT_EQ(at(a, {"--keys"}).out, "Shop\nÜNÏCÖDÉ\n");
  EXPECT_EQ(at(a, {"ÜnÏcÖdÉ"}).out, "1|one\n");  // A-Z compare without case
}

TEST_F(Cli, DatesAreRealDaysInLocalTime) {
  for (const char *bad : {"2026-02-30", "2025-02-29", "2026-04-31", "2026-00-10"}) {
    Result r = at(a, {"--timeline", "--from", bad});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(r.err, std::string("oru: --from wants a date as YYYY-MM-DD, not '") + bad +
                         "'\n     (oru --help lists the commands)\n");
  }
  store(a, {"k", "-v", "now"});
  EXPECT_EQ(at(a, {"--timeline", "--from", "2024-02-29", "--to", "2024-02-29"}).status, 0);

  // A zone twelve hours away from UTC puts the record on another local day than its UTC day.
  const std::string line = at(a, {"--timeline"}).out;
  ASSERT_GE(line.size(), 24u);
  const std::string utc_day = line.substr(2, 10);
  const int hour = atoi(line.substr(13, 2).c_str());
  const std::string tz = hour < 12 ? "XXX+12" : "XXX-12";  // POSIX: west of UTC is positive
  Result local = at(a, {"--timeline"}, "", {{"TZ", tz}});
  time_t t = time(nullptr);
  setenv("TZ", tz.c_str(), 1);
  tzset();
  struct tm lt {};
#ifdef _WIN32
  localtime_s(&lt, &t);
#else
  localtime_r(&t, &lt);
#endif
  unsetenv("TZ");
  tzset();
  char day[16];
  strftime(day, sizeof day, "%Y-%m-%d", &lt);
  ASSERT_NE(std::string(day), utc_day);
  const std::map<std::string, std::string> env{{"TZ", tz}};
  EXPECT_EQ(at(a, {"--timeline", "--from", day, "--to", day}, "", env).out, line);
  EXPECT_EQ(at(a, {"--timeline", "--to", day}, "", env).out, line);
  EXPECT_EQ(at(a, {"--timeline", "--from", utc_day, "--to", utc_day}, "", env).out, "");
  EXPECT_EQ(at(a, {"--timeline", "--utc", "--from", utc_day, "--to", utc_day}, "", env).out, line);
  EXPECT_EQ(at(a, {"--timeline", "--utc", "--from", day, "--to", day}, "", env).out, "");
}

TEST_F(Cli, EncryptedRecordsStayEncrypted) {
  const std::string tty = home.file("answers");
  auto answers = [&](const std::string &lines) {
    EXPECT_TRUE(oru_test::write_file(tty, lines));
    return std::map<std::string, std::string>{{"ORU_TTY", tty}};
  };
  // An empty passphrase is asked for again; three of them give up.
  Result none = at(a, {"bank", "-e"}, "pin 1234", answers("\n\n\n"));
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "oru: -e: passphrase entry failed\n");
  Result enc = at(a, {"bank", "-e"}, "pin 1234", answers("\npw\npw\n"));
  ASSERT_EQ(enc.status, 0) << enc.err;
  EXPECT_EQ(enc.out, "1\n");

  // A plain new value would replace the secret in plain text.
  Result plain = at(a, {"--set", "1", "pin", "5678"});
  EXPECT_EQ(plain.status, 2);
  EXPECT_EQ(plain.err,
            "oru: record 1 is encrypted: --set 1 -e VALUE keeps the new value encrypted\n"
            "     (oru --help lists the commands)\n");
  Result more = at(a, {"--add", "1", "pin", "5678"});
  EXPECT_EQ(more.status, 2);
  EXPECT_EQ(at(a, {"bank"}).out.rfind("1|oruc:", 0), 0u);
  Result set = at(a, {"--set", "1", "-e", "-v", "pin", "5678"}, "", answers("pw2\npw2\n"));
  ASSERT_EQ(set.status, 0) << set.err;
  const std::string listed = at(a, {"bank"}).out;
  EXPECT_EQ(listed.rfind("1|oruc:", 0), 0u) << listed;
  EXPECT_EQ(listed.find("5678"), std::string::npos);

  // --out: a new file that only its owner reads; never over another.
  const std::string out = home.file("pin.txt");
  Result wrong = at(a, {"--reveal", "1", "--out", out}, "", answers("pw\n"));
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "oru: cannot decrypt (wrong passphrase or tampered)\n");
  EXPECT_FALSE(oru_test::file_exists(out));
  Result rv = at(a, {"--reveal", "1", "--out", out}, "", answers("pw2\n"));
  ASSERT_EQ(rv.status, 0) << rv.err;
  EXPECT_EQ(rv.out, "");
  EXPECT_EQ(oru_test::read_file(out), "pin 5678");
#ifndef _WIN32  // Windows keeps access in ACLs, not mode bits
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  Result again = at(a, {"--reveal", "1", "--out", out}, "", answers("pw2\n"));
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "oru: " + out +
                           " exists already (or cannot be made): --out writes a new "
                           "file only\n");
  EXPECT_EQ(oru_test::read_file(out), "pin 5678");

  // An encrypted document, byte for byte.
  const std::string bytes("\x00\x01binary\xff\n", 10);
  Result doc = at(a, {"deeds", "--doc", "-e"}, bytes, answers("pw3\npw3\n"));
  ASSERT_EQ(doc.status, 0) << doc.err;
  const std::string deed = home.file("deed.bin");
  ASSERT_EQ(at(a, {"--reveal", "2", "--out", deed}, "", answers("pw3\n")).status, 0);
  EXPECT_EQ(oru_test::read_file(deed), bytes);

  // On a plain record -v after --set is the separator, as when storing.
  store(a, {"bread", "-v", "rye"});
  ASSERT_EQ(at(a, {"--set", "3", "-v", "sourdough", "loaf"}).status, 0);
  EXPECT_EQ(at(a, {"--show", "3"}).out, "sourdough loaf\n");
}

TEST_F(Cli, LongValuesAndLinesAreNamed) {
  const std::string huge(100000, 'x');
  long first = 1;
#ifdef _WIN32
  // A Windows command line holds at most 32767 characters: such a value cannot be an argument.
  first = 0;
#else
  Result v = at(a, {"k", "-v", huge});
  ASSERT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.err,
            "oru: the value is 100000 bytes, longer than a record line holds (65494): "
            "stored as a document\n");
  EXPECT_EQ(at(a, {"--show", "1"}).out, huge);
#endif
  Result in = at(a, {"k", "-"}, "short\n" + huge + "y\n");
  ASSERT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(in.out, std::to_string(first + 1) + "\n" + std::to_string(first + 2) + "\n");
  EXPECT_EQ(in.err,
            "oru: line 2 is 100001 bytes, longer than a record line holds (65494): "
            "stored as a document\n");
  EXPECT_EQ(at(a, {"--show", std::to_string(first + 2)}).out, huge + "y");
}

TEST_F(Cli, DocumentsTravelWithExportNotDump) {
  store(a, {"notes", "--doc"}, "body\n");
  store(a, {"notes", "--doc"}, "body\n");  // the same file stored twice
  store(a, {"notes", "--doc"}, "other\n");
  store(a, {"k", "-v", "plain"});
  Result copies = at(a, {"--copies"});
  ASSERT_EQ(copies.status, 0) << copies.err;
  const std::string one = at(a, {"notes"}).out;
  std::vector<std::string> refs;
  for (size_t p = 0, q; (q = one.find('\n', p)) != std::string::npos; p = q + 1)
    refs.push_back(one.substr(p + 2, q - p - 2));
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(copies.out, "2|" + refs[1] + "|1|" + refs[0] + "\n");

  Result dump = at(a, {"--dump"});
  EXPECT_EQ(dump.status, 0);
  EXPECT_EQ(dump.err,
            "oru: warning: 3 records refer to documents, which --dump does not carry;\n"
            "     --export writes a stream that carries them\n");
  EXPECT_EQ(at(a, {"--export"}).status, 0);
  ASSERT_EQ(at(b, {"--import"}, at(a, {"--export"}).out).status, 0);
  Result check = at(b, {"--check"});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(at(a, {"k"}).err, "");
}

// ORU_DIR names the index as --dir does, after --dir and --index and before the search; --where
// says which index is used, by which rule, and where the configuration is.
TEST_F(Cli, OruDirAndWhere) {
  const std::string h = home.path(), project = home.file("proj"), deep = project + "/src";
  ASSERT_EQ(plat_mkdir(project.c_str()), 0);
  ASSERT_EQ(plat_mkdir((project + "/.oru").c_str()), 0);
  ASSERT_EQ(plat_mkdir(deep.c_str()), 0);
  const std::string none = "config: " + h + "/.oru/config (none yet)\n";
  const std::string made = "config: " + h + "/.oru/config\n";
  const struct {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string cwd, out;
  } before[] = {
      {{"--where"},
       {},
       "",
       "index: " + h +
           "/.oru (not made yet: storing a record makes it)\n"
           "found by: the home index, as nothing else names one\n" +
           none},
      {{"--where"},
       {{"ORU_DIR", a}},
       "",
       "index: " + a + " (not made yet: storing a record makes it)\nfound by: ORU_DIR\n" + none},
      {{"--where"},
       {{"ORU_DIR", ""}},
       deep,
       "index: " + project +
           "/.oru\nfound by: the .oru folder at or above the working "
           "directory\n" +
           none},
      {{"--dir", b, "--where"},
       {{"ORU_DIR", a}},
       "",
       "index: " + b + " (not made yet: storing a record makes it)\nfound by: --dir\n" + none},
      {{"--where", "--json"},
       {{"ORU_DIR", a}},
       "",
       "{\"index\":\"" + a + "\",\"exists\":false,\"rule\":\"env\",\"config\":\"" + h +
           "/.oru/config\",\"config_exists\":false}\n"},
  };
  for (const auto &c : before) {
    OruRun run(home, c.args, "", c.env, c.cwd);
    Result r = run.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  // Stored where ORU_DIR points, even inside a project; --dir still wins.
  {
    OruRun run(home, {"k", "-v", "through the environment"}, "", {{"ORU_DIR", a}}, deep);
    EXPECT_EQ(run.finish().status, 0);
  }
  EXPECT_EQ(at(a, {"k"}).out, "1|through the environment\n");
  EXPECT_EQ(oru({"k"}, "", {{"ORU_DIR", a}}).out, "1|through the environment\n");
  EXPECT_EQ(oru({"--dir", b, "k"}, "", {{"ORU_DIR", a}}).status, 1);  // no index at b

  ASSERT_EQ(oru({"--add-index", "work", a}).status, 0);
  ASSERT_EQ(at(b, {"k", "-v", "x"}).status, 0);
  const struct {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string out;
  } after[] = {
      {{"--index", "work", "--where"},
       {{"ORU_DIR", b}},
       "index: " + a + "\nfound by: --index work\n"},
      {{"--default", b}, {}, ""},
      {{"--where"},
       {},
       "index: " + b + "\nfound by: the default index of the configuration (--default)\n"},
      {{"--switch", "work"}, {}, ""},
      {{"--where"},
       {},
       "index: " + a + "\nfound by: the current index 'work' of the configuration (--switch)\n"},
  };
  for (const auto &c : after) {
    Result r = oru(c.args, "", c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out.empty() ? "" : c.out + made) << c.args[0];
  }
}

TEST_F(Cli, TheIndexInUseIsTheOneMarked) {
  Result both = oru({"--index", "home", "--dir", a, "k"});
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.err,
            "oru: --index and --dir both name the index to use; give one of them\n"
            "     (oru --help lists the commands)\n");
  const std::string home_line = "home|" + home.file(".oru");
  EXPECT_EQ(oru({"--indexes"}).out, home_line + "|current\n");
  ASSERT_EQ(oru({"--default", a}).status, 0);
  EXPECT_EQ(oru({"--indexes"}).out, home_line + "\n(default)|" + a + "|current\n");
  ASSERT_EQ(plat_mkdir(a.c_str()), 0);
  ASSERT_EQ(oru({"--add-index", "work", a}).status, 0);
  EXPECT_EQ(oru({"--indexes"}).out, home_line + "\nwork|" + a + "|current\n");
  EXPECT_EQ(oru({"--index", "home", "--indexes"}).out, home_line + "|current\nwork|" + a + "\n");
  // Inside a project the .oru folder above is used.
  const std::string proj = home.file("proj");
  ASSERT_EQ(plat_mkdir(proj.c_str()), 0);
  ASSERT_EQ(plat_mkdir((proj + "/.oru").c_str()), 0);
  ASSERT_EQ(plat_mkdir((proj + "/sub").c_str()), 0);
  OruRun r(home, {"--indexes"}, "", {}, proj + "/sub");
  EXPECT_EQ(r.finish().out, home_line + "\nwork|" + a + "\n(project)|" + proj + "/.oru|current\n");
}

TEST_F(Cli, ReplacingARegisteredNameAsks) {
  ASSERT_EQ(plat_mkdir(a.c_str()), 0);
  ASSERT_EQ(plat_mkdir(b.c_str()), 0);
  ASSERT_EQ(oru({"--add-index", "work", a}).status, 0);
  Result quiet = oru({"--add-index", "work", b});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err,
            "oru: the name 'work' is registered already (" + a + "); --force replaces it\n");
  const std::string tty = home.file("answers");
  ASSERT_TRUE(oru_test::write_file(tty, "n\n"));
  Result no = oru({"--add-index", "work", b}, "", {{"ORU_TTY", tty}});
  EXPECT_EQ(no.status, 1);
  EXPECT_EQ(no.err, "oru: the name 'work' is registered for " + a + "; register it for " + b +
                        " instead? [y/N] \noru: nothing changed\n");
  EXPECT_NE(oru({"--indexes"}).out.find("work|" + a + "\n"), std::string::npos);
  ASSERT_TRUE(oru_test::write_file(tty, "y\n"));
  EXPECT_EQ(oru({"--add-index", "work", b}, "", {{"ORU_TTY", tty}}).status, 0);
  EXPECT_NE(oru({"--indexes"}).out.find("work|" + b + "\n"), std::string::npos);
  EXPECT_EQ(oru({"--add-index", "work", a, "--force"}).status, 0);
  EXPECT_NE(oru({"--indexes"}).out.find("work|" + a + "\n"), std::string::npos);
  EXPECT_EQ(oru({"--add-index", "work", a}).status, 0);  // the same folder again: no question

  const std::string deep = home.file("no/such/place");
  Result orphan = oru({"--add-index", "deep", deep});
  EXPECT_EQ(orphan.status, 1);
  EXPECT_EQ(orphan.err, "oru: the folder " + deep + " cannot be made: " + home.file("no/such") +
                            " does not exist\n");
}

TEST_F(Cli, SeveralIdsAndRanges) {
  for (const char *v : {"one", "two", "three", "four", "five", "six"}) store(a, {"k", "-v", v});
  ASSERT_EQ(at(a, {"--del", "4"}).status, 0);  // one record: no question
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"--del", "1", "3-5", "--dry-run"},
       0,
       "1|one\n3|three\n5|five\n",
       "oru: --dry-run: would delete 3 records; nothing changed\n"},
      {{"--del", "1,2", "--dry-run"},
       0,
       "1|one\n2|two\n",
       "oru: --dry-run: would delete 2 records; nothing changed\n"},
      {{"--del", "1", "3"},
       1,
       "",
       "oru: not done: delete 2 records needs --yes, or a terminal to ask on\n"},
      {{"--update", "1-3", "urgent"},
       1,
       "",
       "oru: not done: update 3 records with urgent needs --yes, or a terminal to ask on\n"},
      {{"--update", "2-3", "urgent", "--dry-run"},
       0,
       "2|two\n3|three\n",
       "oru: --dry-run: would update 2 records with urgent; nothing changed\n"},
      {{"--del", "4", "5"}, 1, "", "oru: no record 4\n"},  // named alone: must be there
      {{"--del", "40-50"}, 1, "", "oru: no record in 40-50\n"},
      {{"--del", "5-3"},
       2,
       "",
       "oru: not a record id or range: '5-3'\n     (oru --help lists the commands)\n"},
      {{"--del-key", "k"},
       1,
       "",
       "oru: not done: delete 5 records under 'k' needs --yes, or a terminal to ask on\n"},
      {{"--untag", "k", "--dry-run"},
       0,
       "1|one\n2|two\n3|three\n5|five\n6|six\n",
       "oru: --dry-run: would remove 'k' from 5 records; nothing changed\n"},
  };
  for (const auto &c : cases) {
    Result r = at(a, c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(at(a, {"k"}).out, "1|one\n2|two\n3|three\n5|five\n6|six\n");
  EXPECT_EQ(at(a, {"urgent"}).out, "");

  Result up = at(a, {"--update", "1-3", "urgent", "--yes"});
  EXPECT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(at(a, {"urgent"}).out, "1|one\n2|two\n3|three\n");
  Result del = at(a, {"--del", "1", "5-9", "--yes"});
  EXPECT_EQ(del.status, 0) << del.err;
  EXPECT_EQ(del.err, "oru: deleted 3\n");
  EXPECT_EQ(at(a, {"k"}).out, "2|two\n3|three\n");

  // On a terminal the question is asked; only a yes goes on.
  const std::string tty = home.file("answers");
  ASSERT_TRUE(oru_test::write_file(tty, "no\n"));
  Result no = at(a, {"--del-key", "urgent"}, "", {{"ORU_TTY", tty}});
  EXPECT_EQ(no.status, 1);
  EXPECT_EQ(no.err, "oru: delete 2 records under 'urgent'? [y/N] \noru: nothing changed\n");
  ASSERT_TRUE(oru_test::write_file(tty, "y\n"));
  Result yes = at(a, {"--del-key", "urgent"}, "", {{"ORU_TTY", tty}});
  EXPECT_EQ(yes.status, 0) << yes.err;
  EXPECT_EQ(at(a, {"k"}).out, "");

  Result purge = at(a, {"--compact", "--purge"});
  EXPECT_EQ(purge.status, 1);
  EXPECT_NE(purge.err.find("needs --yes"), std::string::npos) << purge.err;
  ASSERT_EQ(plat_mkdir(b.c_str()), 0);
  ASSERT_EQ(oru({"--add-index", "work", b}).status, 0);
  EXPECT_EQ(oru({"--remove-index", "work", "--dry-run"}).out, "work|" + b + "\n");
  EXPECT_EQ(oru({"--remove-index", "work"}).status, 1);
  EXPECT_NE(oru({"--indexes"}).out.find("work|"), std::string::npos);
}

TEST_F(Cli, UndeleteAndHistory) {
  store(a, {"k", "j", "-v", "first"});
  ASSERT_EQ(at(a, {"--set", "1", "second"}).status, 0);
  ASSERT_EQ(at(a, {"--update", "1", "x", "-j"}).status, 0);
  ASSERT_EQ(at(a, {"--del", "1"}).status, 0);
  Result h = at(a, {"--history", "1"});
  ASSERT_EQ(h.status, 0) << h.err;
  std::vector<std::string> what;
  for (size_t p = 0, q; (q = h.out.find('\n', p)) != std::string::npos; p = q + 1) {
    const std::string line = h.out.substr(p, q - p);
    ASSERT_GT(line.size(), 21u) << line;
    EXPECT_EQ(line[20], '|') << line;  // the time first
    what.push_back(line.substr(21));
  }
  EXPECT_EQ(what.front(), "stored|");
  EXPECT_NE(std::find(what.begin(), what.end(), "value|second"), what.end()) << h.out;
  EXPECT_NE(std::find(what.begin(), what.end(), "-key|j"), what.end()) << h.out;
  EXPECT_EQ(what.back(), "deleted|") << h.out;

  Result back = at(a, {"--undelete", "1"});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, "1\n");
  EXPECT_EQ(at(a, {"x", "k"}).out, "1|second\n");  // with the keys it showed
  EXPECT_EQ(at(a, {"j"}).out, "");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"--undelete", "1"}, "oru: record 1 is not deleted\n"},
      {{"--undelete", "9"}, "oru: no record 9\n"},
      {{"--history", "9"}, "oru: no record 9\n"},
  };
  for (const auto &c : refused) {
    Result r = at(a, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // A document leaves with its record: the record cannot come back without it.
  store(a, {"notes", "--doc"}, "text\n");
  ASSERT_EQ(at(a, {"--del", "2"}).status, 0);
  Result doc = at(a, {"--undelete", "2"});
  EXPECT_EQ(doc.status, 1);
  EXPECT_EQ(doc.err, "oru: record 2 cannot come back: its document was removed with it\n");
}

TEST_F(Cli, ListingsForScripts) {
  store(a, {"shop", "milk", "-v", "oat \"milk\""});
  store(a, {"shop", "-"}, "red \x1b[31malert\n");
  store(a, {"notes", "--doc"}, "doc\n");
  const std::string notes = at(a, {"notes"}).out;
  const std::string doc_ref = notes.substr(2, notes.size() - 3);
  // Each record's own time: the three puts may straddle a second.
  std::map<std::string, std::string> time_of;
  for (const std::string &line : sorted_lines(at(a, {"--timeline"}).out))
    time_of[line.substr(0, line.find('|'))] = line.substr(line.find('|') + 1, 20);
  const std::string one = "{\"id\":1,\"time\":\"" + time_of["1"] +
                          "\",\"keys\":[\"shop\",\"milk\"],\"kind\":\"text\",\"value\":\"oat "
                          "\\\"milk\\\"\"}\n";
  const std::string two = "{\"id\":2,\"time\":\"" + time_of["2"] +
                          "\",\"keys\":[\"shop\"],\"kind\":\"text\",\"value\":\"red "
                          "\\u001b[31malert\"}\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"shop", "--json"}, one + two},
      {{"milk", "--json"}, one},
      {{"--find", "MILK", "--json"}, one},
      {{"--tags", "--json"},
       "{\"key\":\"shop\",\"count\":2}\n{\"key\":\"milk\",\"count\":1}\n{\"key\":\"notes\","
       "\"count\":1}\n"},
      {{"--keys", "--json"}, "{\"key\":\"milk\"}\n{\"key\":\"notes\"}\n{\"key\":\"shop\"}\n"},
      {{"shop", "-0"}, std::string("1|oat \"milk\"\0002|red \x1b[31malert\0", 30)},
      {{"--keys", "-0"}, std::string("milk\0notes\0shop\0", 16)},
  };
  for (const auto &c : cases) {
    Result r = at(a, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
  const std::string tl = at(a, {"--timeline", "--json"}).out;
  EXPECT_EQ(tl.rfind("{\"id\":3,", 0), 0u) << tl;
  EXPECT_NE(tl.find("\"kind\":\"document\",\"value\":\"" + doc_ref + "\"}"), std::string::npos)
      << tl;
  EXPECT_EQ(at(a, {"--indexes", "--json"}).out,
            "{\"name\":\"home\",\"dir\":\"" + home.file(".oru") +
                "\",\"current\":false}\n{\"name\":\"(given)\",\"dir\":\"" + a +
                "\",\"current\":true}\n");

#ifndef _WIN32  // no pseudo-terminal there
  // On a terminal a value's control bytes are shown, not obeyed.
  oru_test::Pty pty;
  OruRun r(home, {"--dir", a, "shop"}, "", {}, "", "", "", pty.slave_path());
  EXPECT_EQ(r.finish().status, 0);
  EXPECT_TRUE(pty.wait_for("2|red \\x1b[31malert\r\n"));
#endif
}

// --edit ID and KEY... -v: the value goes to $VISUAL or $EDITOR (split into words, the file a
// word of its own) in a 0600 file in a 0700 folder, which is gone afterwards, also when the
// editor fails; secrets stay encrypted under their passphrase. The editor is a small program
// of the tests (tests/support/programs), copied into a folder whose name holds a blank.
TEST_F(Cli, EditInTheEditor) {
  const std::string tools = home.file("my tools"), log = home.file("edlog");
  ASSERT_EQ(mkdir(tools.c_str(), 0700), 0);
  const std::string editor = tools + "/ed" + kExe;
  const std::string program = oru_test::read_file(kStandInEditor);
  ASSERT_FALSE(program.empty()) << kStandInEditor;
  ASSERT_TRUE(oru_test::write_file(editor, program));
#ifndef _WIN32
  ASSERT_EQ(chmod(editor.c_str(), 0700), 0);
#endif
  const std::string pass = home.file("pass");
  ASSERT_TRUE(oru_test::write_file(pass, "pw\n"));
  store(a, {"shop", "-v", "old milk"});
  store(a, {"notes", "--doc"}, "line one\nline two\n");
  ASSERT_EQ(at(a, {"bank", "-e", "-v", "pin 1234"}, "", {{"ORU_PASSPHRASE_FILE", pass}}).status, 0);

  const struct {
    std::vector<std::string> args;
    std::string fresh, status, before, err;  // NEW, STATUS, what the editor saw, the message
    int exit;
  } cases[] = {
      {{"--edit", "1"}, "new milk\\n", "", "old milk\n", "", 0},
      {{"--edit", "1"}, "new milk", "", "new milk\n", "oru: the value is unchanged\n", 0},
      {{"--edit", "1"},
       "other",
       "3",
       "new milk\n",
       "oru: the editor '" + editor + "' ended with status 3; nothing changed\n",
       1},
      {{"--edit", "1"},
       "\\n",
       "",
       "new milk\n",
       "oru: an empty value is not stored; nothing changed (--del deletes a record)\n",
       1},
      {{"--edit", "2"}, "line one\\nline 2\\n", "", "line one\nline two\n", "", 0},
      {{"--edit", "3"}, "pin 5678", "", "pin 1234\n", "", 0},
      {{"fresh", "-v"}, "typed in the editor\\n", "", "", "", 0},
      {{"--edit", "9"}, "", "", "", "oru: no record 9\n", 1},
  };
  for (const auto &c : cases) {
    for (const char *f : {".before", ".modes", ".dir"}) (void)unlink((log + f).c_str());
    Result r = at(a, c.args, "",
                  {{"VISUAL", "'" + editor + "' --wait"},
                   {"EDITOR", home.file("not-this-one")},
                   {"LOG", log},
                   {"NEW", c.fresh},
                   {"STATUS", c.status},
                   {"ORU_PASSPHRASE_FILE", pass}});
    EXPECT_EQ(r.status, c.exit) << c.args[0] << " " << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(oru_test::read_file(log + ".before"), c.before) << c.args[1];
    if (c.before.empty() && c.args[0] != "fresh") continue;
#ifndef _WIN32  // Windows keeps access in ACLs, not mode bits
    EXPECT_EQ(oru_test::read_file(log + ".modes"), "600\n700\n");
#endif
    std::string dir = oru_test::read_file(log + ".dir");
    ASSERT_FALSE(dir.empty());
    dir.pop_back();
    EXPECT_FALSE(oru_test::file_exists(dir)) << dir << " is left behind";
  }
  EXPECT_EQ(at(a, {"shop"}).out, "1|new milk\n");
  EXPECT_EQ(at(a, {"--show", "2"}).out, "line one\nline 2\n");
  EXPECT_EQ(at(a, {"fresh"}).out, "4|typed in the editor\n");
  const std::string bank = at(a, {"bank"}).out;
  EXPECT_EQ(bank.rfind("3|oruc:", 0), 0u) << bank;
  const std::string pin = home.file("pin");
  ASSERT_EQ(at(a, {"--reveal", "3", "--out", pin}, "", {{"ORU_PASSPHRASE_FILE", pass}}).status, 0);
  EXPECT_EQ(oru_test::read_file(pin), "pin 5678");

  // Without an editor to run.
  Result missing = at(a, {"--edit", "1"}, "", {{"EDITOR", home.file("no-such-editor")}});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "oru: cannot start the editor '" + home.file("no-such-editor") +
                             "' (VISUAL or EDITOR names it); nothing changed\n");
  Result none = at(a, {"k", "-v"});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err.rfind("oru: -v needs a value\n", 0), 0u) << none.err;
}

#ifndef _WIN32  // signals
// A hang-up or a plain kill while the editor runs (the terminal closed, the session ended) reaches
// the editor too, which ends; oru then still wipes and removes the folder with the plaintext.
TEST_F(Cli, EditWipesTheFolderWhenHungUp) {
  const std::string editor = home.file("ed"), log = home.file("edlog"), pass = home.file("pass");
  ASSERT_TRUE(oru_test::write_file(editor,
                                   "#!/bin/sh\n"
                                   "dirname \"$1\" > \"$LOG\"\n"
                                   "kill -$SIG $PPID\n"
                                   "sleep 0.2\n"
                                   "exit 129\n"));
  ASSERT_EQ(chmod(editor.c_str(), 0700), 0);
  ASSERT_TRUE(oru_test::write_file(pass, "pw\n"));
  ASSERT_EQ(at(a, {"bank", "-e", "-v", "pin 1234"}, "", {{"ORU_PASSPHRASE_FILE", pass}}).status, 0);
  for (const char *sig : {"HUP", "TERM"}) {
    (void)unlink(log.c_str());
    Result r = at(a, {"--edit", "1"}, "",
                  {{"EDITOR", editor}, {"LOG", log}, {"SIG", sig}, {"ORU_PASSPHRASE_FILE", pass}});
    EXPECT_EQ(r.status, 1) << sig << ": " << r.err;
    EXPECT_EQ(r.err, "oru: the editor '" + editor + "' ended with status 129; nothing changed\n");
    std::string dir = oru_test::read_file(log);
    ASSERT_FALSE(dir.empty()) << sig;
    dir.pop_back();
    EXPECT_FALSE(oru_test::file_exists(dir)) << sig << ": " << dir << " is left behind";
  }
  EXPECT_EQ(at(a, {"bank"}).out.rfind("1|oruc:", 0), 0u);
}
#endif

#ifndef _WIN32  // the clipboard tools' stand-in is a shell script; Windows has its own clipboard
// Stand-ins for the clipboard tools under their names in `tools`: the clipboard is the file
// $CLIP and each call is logged in $CLIP.log. A paste (the part oru leaves behind asking whether
// the clipboard still holds the value) first writes its working folder, which is that part's, to
// $CLIP.cwd and that part's process id to $CLIP.part; with
// CLIP_HOLD set it then waits until $CLIP.go exists, and with CLIP_SINCE set it finds that text
// copied in the meantime.
void make_clip_tools(const std::string &tools, const std::vector<const char *> &names) {
  const std::string fake = tools + "/fake";
  if (!oru_test::file_exists(fake)) {
    ASSERT_TRUE(oru_test::write_file(
        fake,
        "#!/bin/sh\n"
        "case \"${0##*/} $*\" in\n"
        "  'xclip -selection clipboard -in'|'xsel --clipboard --input'|'wl-copy ')\n"
        "    /bin/cat > \"$CLIP\"; echo \"copy $(/bin/cat \"$CLIP\")\" >> \"$CLIP.log\" ;;\n"
        "  'xclip -selection clipboard -out'|'xsel --clipboard --output'|'wl-paste --no-newline')\n"
        "    /bin/pwd -P > \"$CLIP.cwd\"\n"
        "    echo $PPID > \"$CLIP.part.new\"; /bin/mv \"$CLIP.part.new\" \"$CLIP.part\"\n"
        "    if [ -n \"$CLIP_HOLD\" ]; then\n"
        "      while [ ! -e \"$CLIP.go\" ]; do /bin/sleep 0.05; done\n"
        "    fi\n"
        "    [ -n \"$CLIP_SINCE\" ] && printf %s \"$CLIP_SINCE\" > \"$CLIP\"\n"
        "    /bin/cat \"$CLIP\"; echo paste >> \"$CLIP.log\" ;;\n"
        "  'xsel --clipboard --clear'|'wl-copy --clear') : > \"$CLIP\"; echo clear >> "
        "\"$CLIP.log\" "
        ";;\n"
        "  *) exit 3 ;;\n"
        "esac\n"));
    ASSERT_EQ(chmod(fake.c_str(), 0700), 0);
  }
  for (const char *t : {"xclip", "xsel", "wl-copy", "wl-paste"})
    (void)unlink((tools + "/" + t).c_str());
  for (const char *t : names) ASSERT_EQ(symlink(fake.c_str(), (tools + "/" + t).c_str()), 0);
}

// Waits for a file that a part left behind writes (at most a minute); its text, or "".
std::string wait_for_file(const std::string &path) {
  for (int i = 0; i < 1200 && !oru_test::file_exists(path); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return oru_test::read_file(path);
}

// Waits until the process pid, which is not this one's child, has ended (at most a minute).
bool wait_ended(long pid) {
  for (int i = 0; i < 1200; i++) {
    std::string stat = oru_test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    if (stat.empty() || (paren != std::string::npos && stat.compare(paren, 4, ") Z ") == 0))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// --clip hands the value to the clipboard tool found on PATH and leaves behind a part that
// clears it after ORU_CLIP_TIME seconds, only if it still holds that value.
TEST_F(Cli, ClipCopiesAndClearsLater) {
  const std::string tools = home.file("tools"), none = home.file("no-tools");
  const std::string clip = home.file("clipboard"), pass = home.file("pass");
  ASSERT_EQ(mkdir(tools.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(none.c_str(), 0700), 0);
  ASSERT_TRUE(oru_test::write_file(pass, "pw\n"));
  for (const char *pin : {"pin 1", "pin 2", "pin 3", "pin 4"})
    ASSERT_EQ(at(a, {"bank", "-e", "-v", pin}, "", {{"ORU_PASSPHRASE_FILE", pass}}).status, 0);
  store(a, {"shop", "-v", "oat milk"});

  const struct {
    std::vector<const char *> tools;
    std::vector<std::string> args;
    bool wayland;
    std::string since;  // copied by someone else before the part looks
    const char *log, *left;
  } cases[] = {
      {{"xclip"}, {"--reveal", "1", "--clip"}, false, "", "copy pin 1\npaste\ncopy \n", ""},
      {{"xsel"}, {"--reveal", "2", "--clip"}, false, "", "copy pin 2\npaste\nclear\n", ""},
      {{"wl-copy", "wl-paste", "xclip"},
       {"--reveal", "3", "--clip"},
       true,
       "",
       "copy pin 3\npaste\nclear\n",
       ""},
      {{"xsel"}, {"--show", "5", "--clip"}, false, "", "copy oat milk\npaste\nclear\n", ""},
      // Something copied since stays.
      {{"xsel"}, {"--reveal", "4", "--clip"}, false, "mine", "copy pin 4\npaste\n", "mine"},
  };
  for (const auto &c : cases) {
    make_clip_tools(tools, c.tools);
    for (const char *f : {".log", ".part"}) (void)unlink((clip + f).c_str());
    std::map<std::string, std::string> env = {{"PATH", tools},
                                              {"CLIP", clip},
                                              {"CLIP_SINCE", c.since},
                                              {"ORU_CLIP_TIME", "1"},
                                              {"ORU_PASSPHRASE_FILE", pass}};
    if (c.wayland) env["WAYLAND_DISPLAY"] = "wayland-0";
    Result r = at(a, c.args, "", env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "oru: copied to the clipboard; cleared in 1 s\n");
    const long part = atol(wait_for_file(clip + ".part").c_str());
    ASSERT_GT(part, 0) << c.tools[0] << ": the part left behind never looked";
    ASSERT_TRUE(wait_ended(part));
    EXPECT_EQ(oru_test::read_file(clip + ".log"), c.log) << c.tools[0];
    EXPECT_EQ(oru_test::read_file(clip), c.left);
    // It keeps no folder of the user's busy (oru ran in the scratch home).
    EXPECT_EQ(oru_test::read_file(clip + ".cwd"), "/\n");
  }

  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } refused[] = {
      {{"--reveal", "1", "--clip"},
       1,
       "oru: no clipboard tool found on PATH: --clip needs wl-copy, xclip or xsel\n"},
      {{"--reveal", "1", "--clip", "--out", home.file("x")},
       2,
       "oru: --clip and --out: give one of them\n     (oru --help lists the commands)\n"},
      {{"--timeline", "--clip"},
       2,
       "oru: --timeline does not take --clip\n     (oru --help lists the commands)\n"},
  };
  for (const auto &c : refused) {
    Result f = at(a, c.args, "", {{"PATH", none}, {"ORU_PASSPHRASE_FILE", pass}});
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.err, c.err);
  }
}

#ifdef __linux__  // /proc/PID/mem
// Whether any of the texts is in the writable memory of process pid; -1 when that memory
// cannot be read (it takes the right to trace the process: oru makes itself undumpable).
int memory_holds(long pid, const std::vector<std::string> &texts) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string maps = oru_test::read_file(proc + "/maps");
  const int mem = open((proc + "/mem").c_str(), O_RDONLY);
  if (maps.empty() || mem < 0) {
    if (mem >= 0) close(mem);
    return -1;
  }
  int found = 0;
  bool read_any = false;
  for (size_t p = 0, q; (q = maps.find('\n', p)) != std::string::npos; p = q + 1) {
    unsigned long lo = 0, hi = 0;
    char perms[8] = "";
    if (sscanf(maps.c_str() + p, "%lx-%lx %7s", &lo, &hi, perms) != 3) continue;
    if (perms[0] != 'r' || perms[1] != 'w' || hi <= lo) continue;
    // A writable mapping of a gigabyte or more is no heap or stack of this small program but
    // a reservation (a sanitizer's shadow memory takes terabytes): nothing to read there.
    if (hi - lo >= (1UL << 30)) continue;
    std::string bytes(hi - lo, '\0');
    const ssize_t n = pread(mem, bytes.data(), bytes.size(), static_cast<off_t>(lo));
    if (n <= 0) continue;
    read_any = true;
    bytes.resize(static_cast<size_t>(n));
    for (const std::string &t : texts) found |= bytes.find(t) != std::string::npos;
  }
  close(mem);
  return read_any ? found : -1;
}

// The part left behind to clear the clipboard keeps only a keyed hash of the value while it
// waits: neither the value nor the passphrase is in its memory. It is looked at while it asks
// whether the clipboard still holds the value (its paste is held until the test has looked).
TEST_F(Cli, ClipPartThatWaitsKeepsNoSecret) {
  const std::string tools = home.file("tools"), clip = home.file("clipboard");
  const std::string pass = home.file("pass");
  const std::string passphrase = "Kq7-passphrase-w2Z", pin = "Vx3-secret-value-r8M",
                    doc = "Tz5-secret-document-h4N";
  ASSERT_EQ(mkdir(tools.c_str(), 0700), 0);
  ASSERT_NO_FATAL_FAILURE(make_clip_tools(tools, {"xsel"}));
  ASSERT_TRUE(oru_test::write_file(pass, passphrase + "\n"));
  ASSERT_EQ(at(a, {"bank", "-e", "-v", pin}, "", {{"ORU_PASSPHRASE_FILE", pass}}).status, 0);
  ASSERT_EQ(at(a, {"papers", "--doc", "-e"}, doc + "\nline two\n", {{"ORU_PASSPHRASE_FILE", pass}})
                .status,
            0);
  bool looked = false;
  for (const char *id : {"1", "2"}) {
    for (const char *f : {".part", ".go"}) (void)unlink((clip + f).c_str());
    Result r = at(a, {"--reveal", id, "--clip"}, "",
                  {{"PATH", tools},
                   {"CLIP", clip},
                   {"CLIP_HOLD", "1"},
                   {"ORU_CLIP_TIME", "1"},
                   {"ORU_PASSPHRASE_FILE", pass}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(oru_test::read_file(clip).find(id[0] == '1' ? pin : doc), std::string::npos);
    const long part = atol(wait_for_file(clip + ".part").c_str());
    ASSERT_GT(part, 0);
    const int held = memory_holds(part, {pin, doc, passphrase});
    ASSERT_TRUE(oru_test::write_file(clip + ".go", ""));
    ASSERT_TRUE(wait_ended(part));
    if (held < 0) continue;
    looked = true;
    EXPECT_EQ(held, 0) << "--reveal " << id << ": the waiting part holds a secret";
  }
  if (!looked) GTEST_SKIP() << "the waiting part's memory cannot be read here";
}
#endif

#else  // Windows

// The Windows clipboard, as text in UTF-8 ("" when it holds none), and a text put there. It may
// be open in another program for a moment (the part that clears it).
bool clipboard_open() {
  for (int i = 0; i < 400; i++) {
    if (OpenClipboard(nullptr)) return true;
    Sleep(5);
  }
  return false;
}

std::string clipboard_text() {
  if (!clipboard_open()) return "<not open>";
  std::string text;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto *w = static_cast<const wchar_t *>(GlobalLock(h))) {
      const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
      if (n > 1) {
        text.resize(static_cast<size_t>(n));
        WideCharToMultiByte(CP_UTF8, 0, w, -1, text.data(), n, nullptr, nullptr);
        text.pop_back();
      }
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return text;
}

bool clipboard_put(const std::string &text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  HGLOBAL mem = n > 0 ? GlobalAlloc(GMEM_MOVEABLE, static_cast<size_t>(n) * sizeof(wchar_t)) : 0;
  if (!mem) return false;
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, static_cast<wchar_t *>(GlobalLock(mem)), n);
  GlobalUnlock(mem);
  if (!clipboard_open()) {
    GlobalFree(mem);
    return false;
  }
  EmptyClipboard();
  const bool ok = SetClipboardData(CF_UNICODETEXT, mem) != nullptr;
  CloseClipboard();
  if (!ok) GlobalFree(mem);
  return ok;
}

// The programs that a finished run started and left running (the part that clears the
// clipboard): waited for, or with `end` ended by their ids. false if one still runs after a
// minute. They are told by their parent's id and by having started while that parent ran:
// Windows gives an ended program's id to new ones, and a program that started earlier under
// the same parent id (the system's own services, whose first parent has long ended) or later
// is not the run's.
bool left_behind_ended(const OruRun &run, bool end) {
  if (run.id() < 0 || run.started() == 0 || run.ended() == 0) return false;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  std::vector<HANDLE> running;
  PROCESSENTRY32 e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32First(snap, &e); ok; ok = Process32Next(snap, &e)) {
    if (e.th32ParentProcessID != static_cast<DWORD>(run.id())) continue;
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION,
                           FALSE, e.th32ProcessID);
    if (!h) continue;
    FILETIME made{}, ended{}, kernel{}, user{};
    const bool timed = GetProcessTimes(h, &made, &ended, &kernel, &user);
    const unsigned long long made_at =
        (static_cast<unsigned long long>(made.dwHighDateTime) << 32) | made.dwLowDateTime;
    const bool ours = timed && made_at >= run.started() && made_at <= run.ended();
    if (ours)
      running.push_back(h);
    else
      CloseHandle(h);
  }
  CloseHandle(snap);
  bool all_ended = true;
  for (HANDLE h : running) {
    if (end) TerminateProcess(h, 1);
    all_ended = WaitForSingleObject(h, 60000) == WAIT_OBJECT_0 && all_ended;
    CloseHandle(h);
  }
  return all_ended;
}

// --clip on Windows: the value goes to the system's clipboard, and oru starts itself again to
// clear it after ORU_CLIP_TIME seconds if it still holds that value. The test reads the
// clipboard through the Win32 calls.
TEST_F(Cli, ClipCopiesAndClearsLater) {
  const std::string pass = home.file("pass");
  ASSERT_TRUE(oru_test::write_file(pass, "pw\n"));
  for (const char *pin : {"pin 1", "pïn ünïcödé 2", "pin 3"})
    ASSERT_EQ(at(a, {"bank", "-e", "-v", pin}, "", {{"ORU_PASSPHRASE_FILE", pass}}).status, 0);
  store(a, {"shop", "-v", "oat milk"});
  store(a, {"notes", "--doc"}, "line one\nline two\n");
  auto clip = [&](const std::vector<std::string> &args, const char *seconds) {
    return std::make_unique<OruRun>(
        home, std::vector<std::string>{"--dir", a, args[0], args[1], "--clip"}, "",
        std::map<std::string, std::string>{{"ORU_CLIP_TIME", seconds},
                                           {"ORU_PASSPHRASE_FILE", pass}});
  };

  // What is copied, exactly: the part left behind would wait an hour, and is ended here.
  const struct {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"--reveal", "1"}, "pin 1"},
      {{"--reveal", "2"}, "pïn ünïcödé 2"},
      {{"--show", "4"}, "oat milk"},
      {{"--show", "5"}, "line one\nline two\n"},
  };
  for (const auto &c : cases) {
    ASSERT_TRUE(clipboard_put("before"));
    auto run = clip(c.args, "3600");
    Result r = run->finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "oru: copied to the clipboard; cleared in 3600 s\n");
    EXPECT_EQ(clipboard_text(), c.text) << c.args[0] << " " << c.args[1];
    EXPECT_TRUE(left_behind_ended(*run, true));
  }

  // Cleared once the time is up.
  auto run = clip({"--reveal", "1"}, "1");
  Result r = run->finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "oru: copied to the clipboard; cleared in 1 s\n");
  ASSERT_TRUE(left_behind_ended(*run, false));
  EXPECT_EQ(clipboard_text(), "");

  // The copy left behind holds no folder of the user's: the one oru ran in can go at once.
  const std::string here = home.file("here");
  ASSERT_EQ(mkdir(here.c_str(), 0700), 0);
  {
    OruRun run(home, {"--dir", a, "--reveal", "1", "--clip"}, "",
               {{"ORU_CLIP_TIME", "3600"}, {"ORU_PASSPHRASE_FILE", pass}}, here);
    EXPECT_EQ(run.finish().status, 0);
    EXPECT_TRUE(RemoveDirectoryA(here.c_str())) << GetLastError();
    EXPECT_TRUE(left_behind_ended(run, true));
  }

  // Something copied since stays. (Were this machine so slow that the part cleared the value
  // before "mine" is copied, "mine" would still stay: the case would show nothing, not fail.)
  run = clip({"--reveal", "3"}, "3");
  r = run->finish();
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(clipboard_put("mine"));
  ASSERT_TRUE(left_behind_ended(*run, false));
  EXPECT_EQ(clipboard_text(), "mine");

  const struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"--reveal", "1", "--clip", "--out", home.file("x")},
       "oru: --clip and --out: give one of them\n     (oru --help lists the commands)\n"},
      {{"--timeline", "--clip"},
       "oru: --timeline does not take --clip\n     (oru --help lists the commands)\n"},
  };
  for (const auto &c : refused) {
    Result f = at(a, c.args, "", {{"ORU_PASSPHRASE_FILE", pass}});
    EXPECT_EQ(f.status, 2);
    EXPECT_EQ(f.err, c.err);
  }
}

#endif

TEST_F(Cli, PassphrasesFromADescriptorOrAFile) {
  Result stored = at(a, {"--passphrase-fd", "0", "bank", "-e", "-v", "pin", "1"}, "pw\n");
  ASSERT_EQ(stored.status, 0) << stored.err;
  EXPECT_EQ(stored.out, "1\n");
  const std::string file = home.file("pass"), out = home.file("pin");
  ASSERT_TRUE(oru_test::write_file(file, "pw\n"));
  Result rv = at(a, {"--reveal", "1", "--out", out}, "", {{"ORU_PASSPHRASE_FILE", file}});
  ASSERT_EQ(rv.status, 0) << rv.err;
  EXPECT_EQ(oru_test::read_file(out), "pin 1");
  Result wrong = at(a, {"--passphrase-fd", "0", "--reveal", "1", "--out", out + "2"}, "nope\n");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_FALSE(oru_test::file_exists(out + "2"));
  Result empty = at(a, {"--passphrase-fd", "0", "k", "-e", "-v", "x"}, "\n");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err,
            "oru: an empty passphrase protects nothing; type one\n"
            "oru: -e: passphrase entry failed\n");
  Result missing = at(a, {"--reveal", "1", "--out", out + "3"}, "",
                      {{"ORU_PASSPHRASE_FILE", home.file("nowhere")}});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("oru: cannot read the passphrase file " + home.file("nowhere"), 0),
            0u)
      << missing.err;
}

// A parent that left standard output or error closed: the index files opened next must not take
// their numbers and receive what the program prints, and the lost output is a failure.
TEST_F(Cli, ClosedStandardStreamsWriteIntoNoIndexFile) {
  store(a, {"k", "-v", "first"});
#ifdef _WIN32
  // A program started without a standard output, then without a standard error.
  for (const auto &[out_to, err_to] :
       std::vector<std::pair<std::string, std::string>>{{kClosed, ""}, {"NUL", kClosed}}) {
    std::map<std::string, std::string> before;
    for (const char *f : {"lock", "store", "off", "next_id", "version", "filing"})
      before[f] = oru_test::read_file(a + "/" + f);
    Result ex = OruRun(home, {"--dir", a, "--export"}, "", {}, "", err_to, "", out_to).finish();
    if (out_to == kClosed) {
      EXPECT_NE(0, ex.status) << "output lost, yet success";
    }
    Result im =
        OruRun(home, {"--dir", a, "--import"}, "no record line\n", {}, "", err_to, "", out_to)
            .finish();
    EXPECT_GE(im.status, 0);
    for (const auto &[f, text] : before)
      EXPECT_EQ(text, oru_test::read_file(a + "/" + f)) << f << " after " << out_to << err_to;
  }
#else
  for (const char *redirect : {">&-", "2>&- >/dev/null"}) {
    std::map<std::string, std::string> before;
    for (const char *f : {"lock", "store", "off", "next_id", "version", "filing"})
      before[f] = oru_test::read_file(a + "/" + f);
    const std::string run = std::string("'") + kOru + "' --dir '" + a + "' ";
    int st = system((run + "--export " + redirect).c_str());
    ASSERT_TRUE(WIFEXITED(st));
    if (redirect[0] == '>') {
      EXPECT_NE(0, WEXITSTATUS(st)) << "output lost, yet success";
    }
    // An import that has something to say on standard error.
    st = system((run + "--import " + redirect + " <<'EOF'\nno record line\nEOF").c_str());
    ASSERT_TRUE(WIFEXITED(st));
    for (const auto &[f, text] : before)
      EXPECT_EQ(text, oru_test::read_file(a + "/" + f)) << f << " after " << redirect;
  }
#endif
}

}  // namespace
