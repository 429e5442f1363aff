// The command line run in-process through cli_main, on every system: the program's own answers
// (output, messages, exit status) without starting a process, so that they can be compared
// between the systems' builds.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "platform/platform.h"
#include "support.h"

namespace {

using oru_test::ScratchDir;

struct Result {
  int status = -1;
  std::string out, err;
};

class CliRun : public ::testing::Test {
 protected:
  // One run of `oru --dir DIR ARGS...` with `in` on standard input.
  Result at(const std::string &dir, const std::vector<std::string> &args,
            const std::string &in = "") {
    std::vector<std::string> all{"oru", "--dir", dir};
    all.insert(all.end(), args.begin(), args.end());
    return run(all, in);
  }

  Result run(std::vector<std::string> all, const std::string &in) {
    const std::string n = std::to_string(++serial_);
    const std::string in_path = scratch.file("in" + n), out_path = scratch.file("out" + n),
                      err_path = scratch.file("err" + n);
    Result r;
    if (!oru_test::write_file(in_path, in)) return r;
    FILE *fin = fopen(in_path.c_str(), "rb");
    FILE *fout = fopen(out_path.c_str(), "wb");
    FILE *ferr = fopen(err_path.c_str(), "wb");
    if (fin && fout && ferr) {
      std::vector<char *> argv;
      for (std::string &a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      r.status = cli_main(static_cast<int>(all.size()), argv.data(), CliIo{fin, fout, ferr});
    }
    for (FILE *f : {fin, fout, ferr})
      if (f) fclose(f);
    r.out = oru_test::read_file(out_path);
    r.err = oru_test::read_file(err_path);
    return r;
  }

  long store(const std::string &dir, const std::vector<std::string> &args) {
    Result r = at(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return atol(r.out.c_str());
  }

  ScratchDir scratch;
  const std::string a = scratch.file("a"), b = scratch.file("b");
  int copies_ = 0;

 private:
  int serial_ = 0;
};

TEST_F(CliRun, StoreRecallAndUsage) {
  EXPECT_EQ(store(a, {"shop", "milk", "-v", "oat milk"}), 1);
  EXPECT_EQ(store(a, {"shop", "-v", "bread"}), 2);
  EXPECT_EQ(store(a, {"shop", "-v", "bread"}), 2);  // the same value is the same record
  Result r = at(a, {"SHOP"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1|oat milk\n2|bread\n");
  EXPECT_EQ(at(a, {"milk", "nothing", "--any"}).out, "1|oat milk\n");

  Result bad = at(a, {"--no-such-option"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("oru: "), std::string::npos) << bad.err;
  // Streams are the run's own: the next run starts clean.
  EXPECT_EQ(at(a, {"milk"}).err, "");

  // An id past the last is no id on any system (a 32-bit long would wrap 4294967297 to 1).
  for (const char *id : {"2147483648", "4294967297", "99999999999999999999"}) {
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"--show", id}, {"--del", id, "--yes"}}) {
      Result r = at(a, args);
      EXPECT_EQ(r.status, 2) << args[0] << " " << id;
      EXPECT_EQ(r.err.rfind("oru: not a record id", 0), 0u) << r.err;
    }
  }
  EXPECT_EQ(at(a, {"shop"}).out, "1|oat milk\n2|bread\n");
  Result beyond = at(a, {"--timeline", "--before", "4294967297"});
  EXPECT_EQ(beyond.status, 0) << beyond.err;
  EXPECT_EQ(std::count(beyond.out.begin(), beyond.out.end(), '\n'), 2) << beyond.out;
}

TEST_F(CliRun, StandardInputCheckAndExportImport) {
  Result put = at(a, {"list", "-"}, "eggs\nflour\n");
  EXPECT_EQ(put.status, 0) << put.err;
  EXPECT_EQ(at(a, {"list"}).out, "1|eggs\n2|flour\n");
  Result check = at(a, {"--check"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "");

  Result exp = at(a, {"--export"});
  ASSERT_EQ(exp.status, 0) << exp.err;
  Result imp = at(b, {"--import"}, exp.out);
  EXPECT_EQ(imp.status, 0) << imp.err;
  EXPECT_EQ(at(b, {"list"}).out, "1|eggs\n2|flour\n");
}

// A bundle carries every record: it is written for its owner alone, whatever the file it
// replaces allowed, and it is on disk before the command says it is done.
TEST_F(CliRun, ExportedBundleIsPrivateAndForcedToDisk) {
  EXPECT_EQ(store(a, {"bank", "-v", "pin 1234"}), 1);
  const std::string bundle = scratch.file("bundle");
  ASSERT_TRUE(oru_test::write_file(bundle, "an older file anyone could read"));
#ifndef _WIN32
  ASSERT_EQ(chmod(bundle.c_str(), 0644), 0);
#endif
  Result ex;
  {
    oru_test::FaultGuard faults;
    faults->track_power = 1;
    ex = at(a, {"--export-bundle", bundle});
    plat_power_cut();  // what was not forced is gone
  }
  ASSERT_EQ(ex.status, 0) << ex.err;
  const std::string written = oru_test::read_file(bundle);
  EXPECT_NE(written.find("pin 1234"), std::string::npos) << "the bundle survives a power loss";
  EXPECT_EQ(oru_test::list_dir(scratch.path()).size(), 2u + 3 * 2)
      << "the index, the bundle, each run's streams: no staging file left";
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(stat(bundle.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  Result im = at(b, {"--import-bundle", bundle});
  EXPECT_EQ(im.status, 0) << im.err;
  EXPECT_EQ(at(b, {"bank"}).out, "1|pin 1234\n");
}

#ifndef _WIN32
// A bundle sent to something that is no file (a pipe another program reads, the null device)
// goes into it: the name keeps what it names, and the reader gets the bundle.
TEST_F(CliRun, BundleToAPipeGoesIntoThePipe) {
  EXPECT_EQ(store(a, {"bank", "-v", "pin 1234"}), 1);
  const std::string pipe_path = scratch.file("pipe");
  ASSERT_EQ(mkfifo(pipe_path.c_str(), 0600), 0);
  // Open for reading first, without waiting, so that the command's open finds a reader.
  const int rd = open(pipe_path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rd, 0);
  Result ex = at(a, {"--export-bundle", pipe_path});
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(rd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(rd);
  EXPECT_EQ(ex.status, 0) << ex.err;
  struct stat st {};
  ASSERT_EQ(lstat(pipe_path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced by a file";
  EXPECT_NE(got.find("pin 1234"), std::string::npos) << "the reader got no bundle";
  EXPECT_EQ(oru_test::list_dir(scratch.path()).size(), 2u + 3 * 2)
      << "the index, the pipe, each run's streams: no staging file left";
}
#endif

// --help after a command is that command's help; a near miss of an option is named; -V; -q
// leaves out notices but not warnings or failures.
TEST_F(CliRun, HelpVersionNearMissesAndQuiet) {
  const struct {
    std::vector<std::string> args;
    const char *starts;  // standard output begins so
    const char *holds;   // and holds this
  } helps[] = {
      {{"--timeline", "--help"}, "usage: oru --timeline [--from DATE]", "--utc "},
      {{"--help", "--show"}, "usage: oru [OPTIONS] --show ID [--clip]\n", "--dir DIR"},
      {{"--del", "-h"}, "usage: oru [OPTIONS] --del IDS...\n", "--dry-run "},
      {{"--sync-folder", "--help"}, "usage: oru [OPTIONS] --sync-folder DIR", "--reseal "},
      {{"--help"}, "usage: oru [OPTIONS] KEY... -v VALUE", "Commands:"},
      {{"-V"}, "oru ", ""},
  };
  for (const auto &c : helps) {
    Result r = at(a, c.args);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << r.out;
    EXPECT_NE(r.out.find(c.holds), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  // A command's help holds only the options it reads, and fits a terminal.
  EXPECT_EQ(at(a, {"--timeline", "--help"}).out.find("--token"), std::string::npos);
  for (const CliCommand *c = cli_commands; c->option; ++c) {
    const std::string out = at(a, {c->option, "--help"}).out;
    EXPECT_NE(out.find(c->help), std::string::npos) << c->option;
    for (size_t p = 0, q; (q = out.find('\n', p)) != std::string::npos; p = q + 1)
      EXPECT_LE(q - p, 79u) << out.substr(p, q - p);
  }
  // Storing "--help" after -v stores it.
  EXPECT_EQ(store(a, {"k", "-v", "--help"}), 1);

  const struct {
    const char *typed;
    const char *first_line;
  } typos[] = {
      {"--tgas", "oru: unknown option '--tgas'; did you mean --tags?"},
      {"--timelin", "oru: unknown option '--timelin'; did you mean --timeline?"},
      {"--rveal", "oru: unknown option '--rveal'; did you mean --reveal?"},
      {"--dry-rnu", "oru: unknown option '--dry-rnu'; did you mean --dry-run?"},
      {"--tims", "oru: unknown option '--tims'"},  // close to nothing
      {"--sea", "oru: unknown option '--sea'"},    // --set or --seal: no guess
      {"--zzzzzzzz", "oru: unknown option '--zzzzzzzz'"},
  };
  for (const auto &c : typos) {
    Result r = at(a, {c.typed});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string(c.first_line) + "\n     (oru --help lists the commands)\n");
  }

  Result list = at(a, {"list", "-"}, "eggs\nflour\nsalt\n");
  ASSERT_EQ(list.status, 0) << list.err;
  Result exp = at(a, {"--export"});
  const struct {
    std::vector<std::string> args;
    std::string in;
    int status;
    const char *err_loud, *out;  // without -q; with it the notices are gone
    const char *err_quiet;
  } quiet[] = {
      {{"--import"}, exp.out, 0, "oru: import: ", "", ""},
      {{"--del", "2-3", "--yes"}, "", 0, "oru: deleted 2\n", "", ""},
      {{"--show", "99"}, "", 1, "oru: no record 99\n", "", "oru: no record 99\n"},
      {{"k", "-v", "milk", "--any"},
       "",
       0,
       "oru: warning: the value ends in '--any'",
       "",
       "oru: warning: the value ends in '--any'"},
  };
  for (const auto &c : quiet) {
    for (bool q : {false, true}) {
      std::vector<std::string> args = c.args;
      if (q) args.insert(args.begin(), "-q");
      // Each case runs on a fresh copy of the records, so the loud and quiet runs agree.
      const std::string dir = scratch.file("q" + std::to_string(++copies_));
      ASSERT_EQ(at(dir, {"--import"}, exp.out).status, 0);
      Result r = at(dir, args, c.in);
      EXPECT_EQ(r.status, c.status) << args[0] << r.err;
      const std::string want = q ? c.err_quiet : c.err_loud;
      if (want.empty())
        EXPECT_EQ(r.err, "") << args[1];
      else
        EXPECT_EQ(r.err.rfind(want, 0), 0u) << r.err;
    }
  }
}

}  // namespace
