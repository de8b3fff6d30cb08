// renderAnsi of 1 MiB of block art and of art with 16,384 distinct RGB pens; the pipe-code
// projection of a 1 MB body full of codes.
#include <QElapsedTimer>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "core/render/ansi_render.h"
#include "core/render/pipe_colours.h"

namespace {

// The best of a few runs, in milliseconds.
double bestOf(const std::function<void()>& work) {
  double best = 1e300;
  for (int run = 0; run < 5; ++run) {
    QElapsedTimer t;
    t.start();
    work();
    best = std::min(best, t.nsecsElapsed() / 1e6);
  }
  return best;
}

// 80-column rows of block glyphs in changing basic colours, cut at 1 MiB.
QString blockArt() {
  const char16_t glyphs[] = {0x2588, 0x2593, 0x2592, 0x2591, 0x2580, 0x2584};
  QString art;
  int n = 0;
  while (art.size() < 1048576) {
    for (int col = 0; col < 80; col += 8) {
      art += QStringLiteral("\x1b[%1;%2m")
                 .arg(QString::number(30 + n % 8), QString::number(40 + (n / 8) % 8));
      for (int k = 0; k < 8; ++k) art += QChar(glyphs[(n + k) % 6]);
      ++n;
    }
    art += u"\r\n";
  }
  art.truncate(1048576);
  return art;
}

// Every cell in a new direct colour until 16,384 pens are in use.
QString rgbArt() {
  QString art;
  for (int i = 1; i < 16384; ++i) {
    art +=
        QStringLiteral("\x1b[38;2;%1;%2;%3m")
            .arg(QString::number(i >> 8), QString::number(i & 255), QString::number((i * 7) & 255));
    art += QChar(0x2588);
  }
  return art;
}

// Lines of words each behind a pipe code, about 1 MB in all.
QString pipeBody() {
  QString body;
  int n = 0;
  while (body.size() < 1000000) {
    for (int w = 0; w < 8; ++w, ++n)
      body += QStringLiteral("|%1word ").arg(n % 16, 2, 10, QChar(u'0'));
    body += u'\n';
  }
  return body;
}

}  // namespace

int main() {
  const QString art = blockArt();
  lw::AnsiRendering r;
  double ms = bestOf([&] { r = lw::renderAnsi(art, true); });
  std::printf("renderAnsi 1 MiB block art: %.1f ms, %lld rows, truncated %d\n", ms,
              static_cast<long long>(r.lines.size()), r.truncated());

  const QString rgb = rgbArt();
  ms = bestOf([&] { r = lw::renderAnsi(rgb, true); });
  long long spans = 0;
  for (const auto& row : r.lines) spans += row.size();
  std::printf("renderAnsi 16,384 RGB pens (%lld units): %.1f ms, %lld spans, styles exhausted %d\n",
              static_cast<long long>(rgb.size()), ms, spans, r.stylesExhausted);

  const QString body = pipeBody();
  long long runs = 0;
  ms = bestOf([&] {
    lw::PipeBudget budget;
    const auto lines =
        lw::projectBodyPipeColours(body, {}, lw::PipePolicy::auto_, &budget, body.size());
    runs = lw::PipeBudget::defaultLimit - budget.limit;
  });
  std::printf("projectBodyPipeColours 1 MB of codes: %.1f ms, %lld runs made\n", ms, runs);
  return 0;
}
