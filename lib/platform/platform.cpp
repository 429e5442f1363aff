// The parts of the platform layer that are the same on every system: built on the calls that
// platform_posix.cpp and platform_win32.cpp give.
#include "platform/platform.h"

long long plat_pread_full(int fd, void *buf, size_t n, long long off) {
  size_t done = 0;
  while (done < n) {
    long long r = plat_pread(fd, static_cast<char *>(buf) + done, n - done,
                             off + static_cast<long long>(done));
    if (r < 0) return done > 0 ? static_cast<long long>(done) : -1;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<long long>(done);
}
