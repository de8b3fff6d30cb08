// layoutBody on a long body with many quote keys, and on twice that: the time must grow linearly.
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdio>

#include "core/compose/quote_chain.h"
#include "core/render/body_layout.h"

namespace {

// `lines` lines: runs of quoted lines under `keys` different initials, prose and blank lines.
QString makeBody(int lines, int keys) {
  const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing"};
  QStringList out;
  out.reserve(lines);
  int block = 0, word = 0;
  auto fill = [&](QString s, int width) {
    while (s.size() < width) s += QStringLiteral(" ") + words[word++ % 7];
    return s;
  };
  while (out.size() < lines) {
    const int k = block % keys;
    const QString prefix =
        QStringLiteral(" %1%2> ").arg(QChar(u'A' + k / 26 % 26), QChar(u'A' + k % 26));
    for (int i = 0; i < 6 && out.size() < lines; ++i) out << fill(prefix, 62 + (i * 7) % 11);
    if (out.size() < lines) out << QString();
    for (int i = 0; i < 3 && out.size() < lines; ++i) out << fill(QString(), 66 + i * 3);
    if (out.size() < lines) out << QString();
    ++block;
  }
  return out.join(u'\n');
}

// The best of a few runs, in milliseconds.
double timeLayout(const QString& body, size_t* blocks) {
  double best = 1e300;
  for (int run = 0; run < 5; ++run) {
    QElapsedTimer t;
    t.start();
    *blocks = lw::layoutBody(body).size();
    best = std::min(best, t.nsecsElapsed() / 1e6);
  }
  return best;
}

}  // namespace

int main() {
  const int keys = 500;
  const QString small = makeBody(50000, keys);
  const QString large = makeBody(100000, keys);
  size_t smallBlocks = 0, largeBlocks = 0;
  lw::layoutBody(makeBody(5000, keys));  // warm-up: patterns compiled, allocator primed
  const double a = timeLayout(small, &smallBlocks);
  const double b = timeLayout(large, &largeBlocks);
  std::printf("layoutBody 50000 lines, %d quote keys: %.1f ms (%zu blocks)\n", keys, a,
              smallBlocks);
  std::printf("layoutBody 100000 lines, %d quote keys: %.1f ms (%zu blocks)\n", keys, b,
              largeBlocks);
  std::printf("layoutBody time ratio 100000/50000 lines: %.2f (linear: 2.00)\n", b / a);

  // One line holding very many prefixes ("> > > ... x").
  auto chainLine = [](int prefixes) {
    return QString(QStringLiteral("> ")).repeated(prefixes) + u'x';
  };
  auto timeChain = [](const QString& line) {
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
      QElapsedTimer t;
      t.start();
      lw::parseQuoteChain(line);
      best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
  };
  const double c = timeChain(chainLine(20000));
  const double d = timeChain(chainLine(40000));
  std::printf(
      "parseQuoteChain of 20000 and 40000 prefixes: %.1f ms, %.1f ms, ratio %.2f (linear: 2.00)\n",
      c, d, d / c);
  return 0;
}
