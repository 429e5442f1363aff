// Replays the committed fuzz corpus (fuzz/corpus/<target>/) through each fuzz target with the
// normal compiler, so that every build's tests cover what the fuzzers found interesting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../../fuzz/fuzz_targets.h"

namespace fs = std::filesystem;

namespace {

fs::path corpus_root() {
  return fs::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz" / "corpus";
}

TEST(FuzzReplay, EveryTargetRunsItsCorpus) {
  for (const auto &t : oru_fuzz::targets()) {
    SCOPED_TRACE(t.name);
    fs::path dir = corpus_root() / t.name;
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    int files = 0;
    for (const auto &e : fs::directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      SCOPED_TRACE(e.path().filename().string());
      std::ifstream in(e.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(0, t.run(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
      files++;
    }
    EXPECT_GT(files, 0) << "no corpus for " << t.name;
  }
}

}  // namespace
