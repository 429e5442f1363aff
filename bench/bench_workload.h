// The random workload both SQLite comparisons draw from: a seeded generator and Zipf-like ranks,
// so that the in-process and the whole-process benchmarks measure the same records.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace oru_bench {

struct Rng {
  unsigned long long s;
  explicit Rng(unsigned long long seed) : s(seed) {}
  unsigned next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(s >> 33);
  }
  double unit() { return (next() & 0xffffff) / double(0x1000000); }
};

// Zipf-like ranks: weight 1/(rank+1).
struct Zipf {
  std::vector<double> cum;
  explicit Zipf(size_t n) : cum(n) {
    double t = 0;
    for (size_t i = 0; i < n; i++) cum[i] = (t += 1.0 / double(i + 1));
    for (double &c : cum) c /= t;
  }
  size_t draw(Rng &r) const {
    return static_cast<size_t>(std::lower_bound(cum.begin(), cum.end(), r.unit()) - cum.begin());
  }
};

}  // namespace oru_bench
