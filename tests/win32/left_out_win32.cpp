// Stands in on Windows for a suite written against POSIX calls; ORU_WIN_LEFT_OUT says why.
#include <gtest/gtest.h>

// Named after the program, so ctest's list says which suite was left out.
TEST(ORU_WIN_SUITE, LeftOutOnWindows) {
  GTEST_SKIP() << ORU_WIN_LEFT_OUT;
}
