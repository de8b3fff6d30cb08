// The span builders of the message body on large inputs:
//  1. the runs of a 1 MB, 25,000-line quoted body with a one-letter query (10,000 hits), whose hit
//     ranges are found once for the whole run, against the same runs without a query;
//  2. the reflow of 20,000 paragraphs (plan and one layout pass), against the block split alone.
#include <QString>
#include <QStringList>
#include <cstdio>

#include "bench/bench_support.h"
#include "bench/body_bench_styles.h"
#include "core/render/body/hit_paint.h"
#include "core/render/body/quote_spans.h"
#include "core/render/body/reflow.h"
#include "core/render/body_layout.h"

namespace {

using namespace lw;
using bench::bodyStyle;
using bench::kBodyBg;
using bench::kQuoteCycle;
using bench::linkStyle;

// 25,000 lines of 40 characters under eight quote authors; two lines in five hold one word that
// starts with "q", the query's only hits. About 1,000,000 UTF-16 units.
QString quotedBody() {
  const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "elit", "sed", "do"};
  QStringList lines;
  lines.reserve(25000);
  for (int i = 0; i < 25000; ++i) {
    QString line = QStringLiteral(" %1%2> ").arg(QChar(u'A' + i / 7 % 8), QChar(u'K' + i / 7 % 8));
    if (i % 5 < 2) line += QStringLiteral("quod ");
    for (int w = i; line.size() < 39; ++w) line += QString::fromLatin1(words[w % 8]) + u' ';
    line.truncate(39);
    lines << line + u'.';
  }
  return lines.join(u'\n');
}

// 20,000 prose paragraphs of three wire lines, every other one quoted, with a link and a
// stylecode now and then, separated by blank lines.
QString paragraphs() {
  const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing"};
  QStringList lines;
  lines.reserve(80000);
  int word = 0;
  for (int p = 0; p < 20000; ++p) {
    const QString prefix = p % 2 ? QStringLiteral(" MK> ") : QString();
    for (int l = 0; l < 3; ++l) {
      QString line = prefix;
      if (l == 1 && p % 10 == 0)
        line += QStringLiteral("see http://example.org/page/") + QString::number(p) + u' ';
      if (l == 2 && p % 7 == 0) line += QStringLiteral("*really* ");
      const int width = l == 2 ? 40 : 66;
      while (line.size() < width) line += QString::fromLatin1(words[word++ % 7]) + u' ';
      lines << line.trimmed();
    }
    lines << QString();
  }
  return lines.join(u'\n');
}

qsizetype hitCount(const StyledRuns& runs) {
  qsizetype n = 0;
  for (const StyledRun& r : runs) n += r.hit ? 1 : 0;
  return n;
}

}  // namespace

int main() {
  const QString body = quotedBody();
  const HitPaint paint = HitPaint::themed("q", 0xFFFFFF00, 0xFF000000);
  LinkTable links;

  StyledRuns runs;
  const double once = bench::bestSeconds(5, [&] {
    links.clear();
    runs = colorizeQuotes(bodyStyle(), body, &paint, linkStyle(), std::nullopt, nullptr,
                          kQuoteCycle, links.maker(), kBodyBg);
  });
  // The references: the same runs without a query, and the ranges alone, found once for the
  // whole run and line by line.
  const double noQuery = bench::bestSeconds(5, [&] {
    links.clear();
    colorizeQuotes(bodyStyle(), body, nullptr, linkStyle(), std::nullopt, nullptr, kQuoteCycle,
                   links.maker(), kBodyBg);
  });
  const double rangesOnce = bench::bestSeconds(5, [&] { paint.rangesIn(body); });
  const QStringList lines = body.split(u'\n');
  qsizetype perLineHits = 0;
  const double rangesPerLine = bench::bestSeconds(5, [&] {
    perLineHits = 0;
    for (const QString& line : lines) perLineHits += paint.rangesIn(line).size();
  });
  std::printf(
      "body spans: %lld units, %lld lines, query \"q\", %lld hits: %.1f ms; without a "
      "query %.1f ms, ratio %.2f\n",
      static_cast<long long>(body.size()), static_cast<long long>(lines.size()),
      static_cast<long long>(hitCount(runs)), once * 1e3, noQuery * 1e3, once / noQuery);
  std::printf(
      "hit ranges: once for the run %.1f ms; line by line %.1f ms (%lld hits), ratio "
      "%.2f\n",
      rangesOnce * 1e3, rangesPerLine * 1e3, static_cast<long long>(perLineHits),
      rangesOnce / rangesPerLine);

  const QString text = paragraphs();
  ReflowPlan plan;
  QList<ReflowedBlock> pass;
  const double planned = bench::bestSeconds(3, [&] { plan = planReflow(text, std::nullopt); });
  const ReflowStyles styles = bench::reflowStyles();
  const double laidOut = bench::bestSeconds(3, [&] {
    links.clear();
    pass = layoutReflowPass(plan, 60, styles, links.maker());
  });
  const double reference = bench::bestSeconds(3, [&] { layoutBody(text); });
  qsizetype paragraphCount = 0, runCount = 0;
  for (const ReflowedBlock& b : pass) {
    paragraphCount += b.kind == ReflowedBlock::Kind::paragraph ? 1 : 0;
    runCount += b.runs.size();
  }
  std::printf(
      "reflow: %lld paragraphs, %lld runs at 60 columns: plan %.1f ms, layout pass "
      "%.1f ms; layoutBody alone %.1f ms, ratio (plan + pass) / layoutBody %.2f\n",
      static_cast<long long>(paragraphCount), static_cast<long long>(runCount), planned * 1e3,
      laidOut * 1e3, reference * 1e3, (planned + laidOut) / reference);
  return 0;
}
