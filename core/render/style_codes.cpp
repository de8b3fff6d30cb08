#include "core/render/style_codes.h"

#include <QHash>

namespace lw {

namespace {
namespace style_codes_detail {

int markerBit(QChar c) {
  switch (c.unicode()) {
    case u'*':
      return 1;
    case u'/':
      return 2;
    case u'_':
      return 4;
    case u'#':
      return 8;
    default:
      return 0;
  }
}

bool isBoundary(QChar c) {
  static const QString boundaries = QStringLiteral(" \t\n\r!?\"$%&()+,.:;<=>@[\\]^{|}~`");
  return boundaries.contains(c);
}

bool isEdge(QChar c) {
  return c == u'"' || c == u' ' || c == u'-' || c == u'|' || c == u'\\';
}

}  // namespace style_codes_detail
}  // namespace

QString StylecodeSpan::toString() const {
  return QStringLiteral("StylecodeSpan(%1, %2, styles: %3)")
      .arg(QString::number(start), QString::number(end), QString::number(styles));
}

size_t qHash(const StylecodeSpan& span, size_t seed) noexcept {
  return qHashMulti(seed, span.start, span.end, span.styles);
}

QList<StylecodeSpan> scanStylecodes(const QString& text) {
  using style_codes_detail::isBoundary;
  using style_codes_detail::isEdge;
  using style_codes_detail::markerBit;
  QList<StylecodeSpan> spans;
  const qsizetype n = text.size();
  // candidate[j]: the first closing candidate at or after j (n + 1 when none). A candidate is a
  // position at the text end or on a boundary, right after a marker.
  std::vector<qsizetype> candidate(static_cast<size_t>(n) + 2, n + 1);
  for (qsizetype j = n; j >= 1; --j) {
    const bool here = (j == n || isBoundary(text[j])) && markerBit(text[j - 1]) != 0;
    candidate[j] = here ? j : candidate[j + 1];
  }
  // A marker run's bit set, or -1 when a marker occurs twice in it.
  auto runBits = [&](qsizetype from, qsizetype to) {
    int bits = 0;
    for (qsizetype k = from; k < to; ++k) {
      const int b = markerBit(text[k]);
      if (bits & b) return -1;
      bits |= b;
    }
    return bits;
  };
  qsizetype pos = 0;
  while (pos < n) {
    if (markerBit(text[pos]) == 0 || (pos > 0 && !isBoundary(text[pos - 1]))) {
      ++pos;
      continue;
    }
    qsizetype i = pos;
    while (i < n && markerBit(text[i]) != 0) ++i;
    const int open = runBits(pos, i);
    const qsizetype j = i + 1 <= n ? candidate[i + 1] : n + 1;
    if (open < 0 || j > n) {
      pos = i;
      continue;
    }
    qsizetype k = j - 1;
    while (k > i && markerBit(text[k - 1]) != 0) --k;
    const int close = runBits(k, j);
    if (close == open && k > i && !isEdge(text[i]) && !isEdge(text[k - 1])) {
      spans.append({pos, j, open});
      pos = j;
    } else {
      pos = i;
    }
  }
  return spans;
}

}  // namespace lw
