// Links on crafted lines, at 10,000, 20,000, 40,000 and 80,000 closing brackets:
//  1. one link followed by that many ")" (all trimmed off the link), through the runs of the body;
//  2. that many links, each followed by one ")" and a stylecode ("*w* http://e.org/1) "), so that
//     every stylecode is checked against every link, through the runs of the body and through one
//     reflow layout pass at 72 columns.
// Each figure is the best of five runs; the time per bracket should stay flat as the count
// doubles (ratio to the previous count about 2).
#include <QString>
#include <cstdio>

#include "bench/bench_support.h"
#include "bench/body_bench_styles.h"
#include "core/render/body/quote_spans.h"
#include "core/render/body/reflow.h"

namespace {

using namespace lw;
using bench::bodyStyle;
using bench::linkStyle;

QString oneLink(int brackets) {
  return QStringLiteral("see http://example.org/path") + QString(brackets, u')');
}

QString manyLinks(int brackets) {
  QString line;
  for (int i = 0; i < brackets; ++i)
    line += QStringLiteral("*w* http://e.org/") + QString::number(i) + QStringLiteral(") ");
  return line;
}

struct Counts {
  qsizetype links = 0;
  qsizetype bold = 0;
};

Counts countsOf(const StyledRuns& runs) {
  Counts c;
  for (const StyledRun& r : runs) {
    c.links += r.isLink() ? 1 : 0;
    c.bold += r.style.weight == 700 ? 1 : 0;
  }
  return c;
}

Counts countsOf(const QList<ReflowedBlock>& blocks) {
  Counts c;
  for (const ReflowedBlock& b : blocks) {
    const Counts one = countsOf(b.runs);
    c.links += one.links;
    c.bold += one.bold;
  }
  return c;
}

// One line per count: the time, the time per bracket and the ratio to the previous count.
template <typename Measure>
void figure(const char* name, Measure&& measure) {
  double previous = 0;
  for (const int brackets : {10000, 20000, 40000, 80000}) {
    Counts counts;
    const double seconds = measure(brackets, counts);
    std::printf("%s, %d closing brackets: %.2f ms, %.1f ns a bracket, %lld links, %lld bold", name,
                brackets, seconds * 1e3, seconds * 1e9 / brackets,
                static_cast<long long>(counts.links), static_cast<long long>(counts.bold));
    if (previous > 0) std::printf(", ratio to half as many %.2f", seconds / previous);
    std::printf("\n");
    previous = seconds;
  }
}

}  // namespace

int main() {
  LinkTable links;
  // The runs of the text made for each count.
  auto runsFigure = [&](const char* name, QString (*textOf)(int)) {
    figure(name, [&](int brackets, Counts& counts) {
      const QString text = textOf(brackets);
      StyledRuns runs;
      const double s = bench::bestSeconds(5, [&] {
        links.clear();
        runs = colorizeQuotes(bodyStyle(), text, nullptr, linkStyle(), std::nullopt, nullptr,
                              bench::kQuoteCycle, links.maker(), bench::kBodyBg);
      });
      counts = countsOf(runs);
      return s;
    });
  };
  runsFigure("one link", &oneLink);
  runsFigure("links and stylecodes", &manyLinks);

  const ReflowStyles styles = bench::reflowStyles();
  figure("links and stylecodes, reflowed", [&](int brackets, Counts& counts) {
    const ReflowPlan plan = planReflow(manyLinks(brackets), std::nullopt);
    QList<ReflowedBlock> pass;
    const double s = bench::bestSeconds(5, [&] {
      links.clear();
      pass = layoutReflowPass(plan, 72, styles, links.maker());
    });
    counts = countsOf(pass);
    return s;
  });
  return 0;
}
