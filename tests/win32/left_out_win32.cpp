// Stands in on Windows for a suite written against POSIX calls; ORU_WIN_LEFT_OUT says why.
#include <gtest/gtest.h>

TEST(LeftOutOnWindows, Suite) { GTEST_SKIP() << ORU_WIN_LEFT_OUT; }
