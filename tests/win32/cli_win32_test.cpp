// The command line on Windows: oru.exe run as a separate process with files for its standard
// streams. What differs from POSIX here is the start-up: UTF-8 arguments through the manifest's
// code page, untranslated standard streams, and a Windows folder given with --dir.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "support.h"

using oru_test::read_file;
using oru_test::ScratchDir;
using oru_test::write_file;

namespace {

// A status of 0xFFFFFFFF means no exit code was read: the input file could not be written, the
// process did not start, or it was ended after the timeout.
struct Result {
  DWORD status = 0xFFFFFFFF;
  std::string out, err;
};

// Quotes one argument the way the runtime's command-line parser reads it back.
std::string quoted(const std::string &arg) {
  // Backslashes are held back until the next character shows what they mean: before a quote they
  // are doubled and one more escapes the quote, elsewhere they stay as they are. So a\"b comes out
  // as a\\\"b inside the outer quotes.
  std::string q = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      slashes++;
      continue;
    }
    if (c == '"')
      q.append(slashes * 2 + 1, '\\');
    else
      q.append(slashes, '\\');
    slashes = 0;
    q += c;
  }
  q.append(slashes * 2, '\\');
  return q + "\"";
}

HANDLE inheritable(const std::string &path, bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, write ? CREATE_ALWAYS : OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

Result run(const ScratchDir &work, const std::vector<std::string> &args,
           const std::string &in = "") {
  // Numbering the files lets several runs share one scratch folder without overwriting each
  // other's streams.
  static int serial = 0;
  std::string n = std::to_string(++serial);
  std::string in_path = work.file("in" + n), out_path = work.file("out" + n),
              err_path = work.file("err" + n);
  Result r;
  if (!write_file(in_path, in)) return r;
  std::string cmd = quoted(ORU_BINARY_DIR "/oru.exe");
  for (const std::string &a : args) cmd += " " + quoted(a);
  HANDLE hin = inheritable(in_path, false), hout = inheritable(out_path, true),
         herr = inheritable(err_path, true);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = hin;
  si.hStdOutput = hout;
  si.hStdError = herr;
  PROCESS_INFORMATION pi{};
  // CreateProcessA takes a non-const command line, hence the terminated copy in a vector.
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back('\0');
  if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                     work.path(), &si, &pi)) {
    // A child still running after 60 seconds is ended and its status stays 0xFFFFFFFF, so a test
    // that expects 0 fails instead of hanging.
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0)
      GetExitCodeProcess(pi.hProcess, &r.status);
    else
      TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  } else {
    ADD_FAILURE() << "oru did not start: " << oru_test::start_failure(GetLastError());
  }
  CloseHandle(hin);
  CloseHandle(hout);
  CloseHandle(herr);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

}  // namespace

TEST(WinCli, StoresAndRecallsWithUtf8ArgumentsAndPlainLineEnds) {
  ScratchDir work;
  // A folder whose name is not ASCII: the path reaches the engine as UTF-8.
  std::string dir = work.file("index-\xc3\xa9t\xc3\xa9");
  const std::string value =
      "cr\xc3\xa8me br\xc3\xbbl\xc3\xa9"
      "e";  // crème brûlée
  // The steps run in order against one index, and the expected numbers depend on that: the first
  // two stores take 1 and 2, so the two lines read from standard input become 3 and 4.
  struct Step {
    std::vector<std::string> args;
    std::string in, out;
  } steps[] = {
      {{"--dir", dir, "dessert", "caf\xc3\xa9", "-v", value}, "", "1\n"},
      {{"--dir", dir, "shop", "-v", "oat milk"}, "", "2\n"},
      {{"--dir", dir, "papers", "-"}, "first paper\nsecond paper\n", ""},
      {{"--dir", dir, "caf\xc3\xa9"}, "", "1|" + value + "\n"},
      {{"--dir", dir, "papers"}, "", "3|first paper\n4|second paper\n"},
      {{"--dir", dir, "--tags"}, "", ""},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.args.back());
    Result r = run(work, s.args, s.in);
    EXPECT_EQ(r.status, 0u) << r.err;
    // An empty expectation means the output is not compared, not that it must be empty.
    if (!s.out.empty()) {
      EXPECT_EQ(r.out, s.out);
    }
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << "standard output is untranslated";
  }
  EXPECT_NE(read_file(dir + "/store").find(value), std::string::npos);
}

TEST(WinCli, FailuresGoToStandardErrorWithAStatus) {
  ScratchDir work;
  Result r = run(work, {"--dir", work.file("ix"), "--no-such-option"});
  EXPECT_NE(r.status, 0u);
  // rfind from position 0 can match only at the start, so this checks the prefix.
  EXPECT_EQ(r.err.rfind("oru: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("\r\n"), std::string::npos);
}
