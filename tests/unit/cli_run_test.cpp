// The command line run in-process through cli_main, on every system: the program's own answers
// (output, messages, exit status) without starting a process, so that they can be compared
// between the systems' builds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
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

}  // namespace
