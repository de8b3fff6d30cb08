/*
 * Paints search hits into runs. The matcher finds ranges in the joined text, and paintRanges walks
 * runs and ranges side by side, both only forward, cutting runs at the range edges.
 */
#include "core/render/body/hit_paint.h"

#include <QHashFunctions>
#include <algorithm>

namespace lw {

HitPaint::HitPaint(SearchMatcher matcher, Argb background, Argb foreground)
    : _matcher(std::move(matcher)), _background(background), _foreground(foreground) {}

HitPaint HitPaint::themed(const QString& query, Argb searchHit, Argb onSearchHit) {
  return HitPaint(SearchMatcher(query), searchHit, onSearchHit);
}

RunStyle HitPaint::on(const RunStyle& style) const {
  RunStyle s = style;
  s.background = _background;
  s.colour = _foreground;
  s.decorationColour = _foreground;
  return s;
}

QList<HitRange> HitPaint::rangesIn(const QString& text, bool substring) const {
  return searchHitRanges(text, _matcher, substring);
}

size_t qHash(const HitPaint& paint, size_t seed) noexcept {
  // Hashes the same three values that equality compares, so equal paints hash alike.
  return qHashMulti(seed, paint.matcher().query(), paint.background(), paint.foreground());
}

StyledRuns paintRanges(const StyledRuns& runs, const QList<HitRange>& ranges,
                       const std::function<RunStyle(const RunStyle&)>& style, bool hits) {
  if (ranges.isEmpty()) return runs;
  StyledRuns out;
  out.reserve(runs.size() + ranges.size() * 2);
  qsizetype o = 0;
  qsizetype j = 0;
  auto piece = [](const StyledRun& from, qsizetype a, qsizetype b, qsizetype base) {
    StyledRun p;
    // a and b count in the joined text; base is where the run starts there.
    p.text = from.text.mid(a - base, b - a);
    p.style = from.style;
    p.url = from.url;
    p.linkId = from.linkId;
    p.hit = from.hit;
    return p;
  };
  for (const StyledRun& run : runs) {
    if (run.text.isEmpty()) {
      out.append(run);
      continue;
    }
    const qsizetype e = o + run.text.size();
    qsizetype c = o;
    // Runs "abc" and "def" with the range 2 to 4 come out as "ab", painted "c", painted "d" and
    // "ef".
    while (j < ranges.size() && ranges[j].first < e) {
      const qsizetype a = std::max(ranges[j].first, c);
      const qsizetype b = std::min(ranges[j].second, e);
      if (b > a) {
        if (c < a) out.append(piece(run, c, a, o));
        StyledRun painted = piece(run, a, b, o);
        painted.style = style(run.style);
        if (hits) painted.hit = true;
        out.append(std::move(painted));
        c = b;
      }
      // A range that reaches past this run stays current, so the next run paints the rest of it.
      if (ranges[j].second > e) break;
      ++j;
    }
    // Nothing was painted if c has not moved; the run then goes out whole.
    if (c == o) {
      out.append(run);
    } else if (c < e) {
      out.append(piece(run, c, e, o));
    }
    o = e;
  }
  return out;
}

StyledRuns paintHits(const StyledRuns& runs, const QList<HitRange>& ranges, const HitPaint& paint) {
  return paintRanges(
      runs, ranges, [&paint](const RunStyle& s) { return paint.on(s); }, true);
}

}  // namespace lw
