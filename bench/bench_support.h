// Shared timing for the benchmark programs.
#pragma once

#include <QElapsedTimer>
#include <algorithm>

namespace lw::bench {

// The best wall time of `runs` runs of f, in seconds.
template <typename F>
double bestSeconds(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer t;
    t.start();
    f();
    best = std::min(best, static_cast<double>(t.nsecsElapsed()) / 1e9);
  }
  return best;
}

}  // namespace lw::bench
