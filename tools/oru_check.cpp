// oru_check DIR: checks an index and prints each problem found.
// Exit status: 0 consistent, 1 problems found (or not an index), 2 usage.
#include <cstdio>

#include "upkeep/check.h"
#include "base/format.h"

namespace {

struct Out {
  const char *dir;
};

void print_problem(const char *problem, void *user) {
  std::printf(oru_fmt::CHK_LINE, static_cast<Out *>(user)->dir, problem);
}

}  // namespace

int main(int argc, char **argv) {
  try {
    if (argc != 2 || argv[1][0] == '\0') {
      std::fputs(oru_fmt::CHK_USAGE, stderr);
      return 2;
    }
    Out out{argv[1]};
    int n = oru_check(argv[1], print_problem, &out);
    if (n < 0) {
      std::fprintf(stderr, oru_fmt::CHK_NOT_INDEX, argv[1]);
      return 1;
    }
    if (n > 0) std::printf(oru_fmt::CHK_SUMMARY, argv[1], n);
    return n == 0 ? 0 : 1;
  } catch (...) {
    return 1;
  }
}
