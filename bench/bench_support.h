// Shared timing for the benchmark programs.
#pragma once

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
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

// 5,000 random lower-case words of 3 to 10 letters, the same in every run.
inline const QStringList& benchWords() {
  static const QStringList words = [] {
    QStringList w;
    QRandomGenerator rng(7);
    for (int i = 0; i < 5000; ++i) {
      QString word;
      const int length = 3 + int(rng.bounded(8));
      for (int j = 0; j < length; ++j) word += QChar(u'a' + int(rng.bounded(26)));
      w << word;
    }
    return w;
  }();
  return words;
}

// At least `bytes` characters of those words, separated by blanks.
inline QString benchText(QRandomGenerator& rng, int bytes) {
  QString text;
  while (text.size() < bytes) text += benchWords()[int(rng.bounded(5000))] + u' ';
  return text;
}

}  // namespace lw::bench
