// Search hits painted into runs: the paint of one query and the splitting of runs at range edges.
#pragma once

#include <QList>
#include <functional>

#include "core/render/body/styled_run.h"
#include "core/search/search_text.h"

namespace lw {

// How the hits of one query are painted. Two paints are equal when their queries (the trimmed
// texts) and both colours are equal.
class HitPaint {
 public:
  HitPaint(SearchMatcher matcher, Argb background, Argb foreground);
  // The query's matcher with the theme's hit colours (`onSearchHit` is black on a light
  // `searchHit`, white on a dark one; the theme works it out).
  static HitPaint themed(const QString& query, Argb searchHit, Argb onSearchHit);

  const SearchMatcher& matcher() const { return _matcher; }
  Argb background() const { return _background; }
  Argb foreground() const { return _foreground; }

  // The style with the hit background, and the hit colour as text and decoration colour.
  RunStyle on(const RunStyle& style = {}) const;
  // The query's hit ranges in the text: sorted, overlapping and touching ranges merged; with
  // `substring`, plain occurrences of the normalised query too when the query needs them.
  QList<HitRange> rangesIn(const QString& text, bool substring = false) const;

  friend bool operator==(const HitPaint& a, const HitPaint& b) {
    return a._matcher.query() == b._matcher.query() && a._background == b._background &&
           a._foreground == b._foreground;
  }

 private:
  SearchMatcher _matcher;
  Argb _background;
  Argb _foreground;
};
size_t qHash(const HitPaint& paint, size_t seed = 0) noexcept;

// Splits the runs (whose texts together form one text) at the edges of the sorted,
// non-overlapping ranges and restyles the pieces inside a range with `style`. Runs without text
// (images) pass unchanged and take no room; a run no range touches passes unchanged; every piece
// keeps its run's link and hit mark, and with `hits` the painted pieces become hits. No ranges:
// the runs come back as they are.
StyledRuns paintRanges(const StyledRuns& runs, const QList<HitRange>& ranges,
                       const std::function<RunStyle(const RunStyle&)>& style, bool hits);
// paintRanges with the paint's style, the pieces marked as hits.
StyledRuns paintHits(const StyledRuns& runs, const QList<HitRange>& ranges, const HitPaint& paint);

}  // namespace lw
