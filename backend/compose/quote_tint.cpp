/*
 * The code turns body text into coloured runs by quote depth and lays spelling and search marks
 * over them. quoteTintStep is a small state machine for walking lines one at a time, while
 * quoteTintRuns takes the depths of the whole text at once, picks each line's colour through
 * quoteTintColour and then applies the overlays in a fixed order. QuoteTintOverlays carries the
 * ranges between calls, and its setters tell whether they changed.
 */
#include "backend/compose/quote_tint.h"

#include <QStringList>

#include "core/compose/quote_chain.h"

namespace lw {

QList<Argb> defaultEditorQuoteShades() {
  return {0xFF0000FF, 0x9B0000FF, 0x370000FF};
}

// Depth counts from 1 and the list from 0, and the index stops at the last entry. With three
// shades, depth 2 takes index 1, and depth 5 takes min(4, 2) = 2.
Argb quoteTintColour(int depth, Argb base, const QList<Argb>& shades) {
  if (depth <= 0 || shades.isEmpty()) return base;
  return shades[std::min<qsizetype>(depth - 1, shades.size() - 1)];
}

QuoteTintStep quoteTintStep(int previousState, const QString& line) {
  // States: 0 a non-empty line that is not a counted quote, 1 a counted quote line, 2 an empty
  // line; -1 before the first line.
  const auto chain = parseQuoteChain(line, true);
  const int depth = chain ? chain->depth() : 0;
  if (depth == 0) return {0, line.isEmpty() ? 2 : 0};
  // A quote counts only at the start, after another counted quote or after an empty line. A line
  // of depth 2 after state 1 gives {2, 1}, but after state 0 it gives {0, 0}, and so does each
  // quote line below it until an empty line comes.
  if (previousState == -1 || previousState == 1 || previousState == 2) return {depth, 1};
  return {0, 0};
}

bool sameRanges(const QList<HitRange>& a, const QList<HitRange>& b) {
  return a == b;
}

std::optional<HitRange> QuoteTintOverlays::currentHit() const {
  // setHits stores the index unchecked, so the range test here is what keeps an index of -1 or one
  // past the hits from reaching the list.
  if (_current < 0 || _current >= _hits.size()) return std::nullopt;
  return _hits[_current];
}

bool QuoteTintOverlays::setHits(const QList<HitRange>& hits, int current) {
  // The index is compared too, since stepping to another hit leaves the ranges alone but moves the
  // current-hit paint.
  if (sameRanges(hits, _hits) && current == _current) return false;
  _hits = hits;
  _current = current;
  return true;
}

bool QuoteTintOverlays::setMisspellings(const QList<HitRange>& ranges) {
  if (sameRanges(ranges, _misspellings)) return false;
  _misspellings = ranges;
  return true;
}

StyledRuns quoteTintRuns(const QString& text, Argb base, const QList<Argb>& shades,
                         const QuoteTintOverlays& overlays, const std::optional<HitPaint>& hitPaint,
                         const std::optional<HitPaint>& currentHitPaint) {
  const QStringList lines = text.split(u'\n');
  const QList<int> depths = quoteLineDepths(lines);
  StyledRuns runs;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const Argb colour = quoteTintColour(depths[i], base, shades);
    QString piece = lines[i];
    // The newline goes with the line it ends and the last line gets none, so the runs join up to
    // exactly the input text.
    if (i + 1 < lines.size()) piece += u'\n';
    // Runs merge by colour, not by depth: with three shades, neighbouring lines of depth 3 and 4
    // share one run.
    if (!runs.isEmpty() && runs.last().style.colour == colour) {
      runs.last().text += piece;
    } else {
      StyledRun run;
      run.text = piece;
      run.style.colour = colour;
      runs.append(std::move(run));
    }
  }
  QList<HitRange> misspellings;
  // Ranges that end beyond the text, such as ones measured before a deletion, are dropped.
  for (const auto& r : overlays.misspellings())
    if (r.second <= text.size()) misspellings.append(r);
  runs = paintRanges(
      runs, misspellings,
      [](const RunStyle& s) {
        RunStyle out = s;
        out.underline = true;
        out.decorationColour = misspellingColour;
        return out;
      },
      false);
  // The current hit is painted last so that it shows over the general hit paint, and it is skipped
  // altogether when there is no general hit paint.
  if (hitPaint && !overlays.hits().isEmpty()) {
    runs = paintHits(runs, overlays.hits(), *hitPaint);
    if (currentHitPaint)
      if (const auto hit = overlays.currentHit()) runs = paintHits(runs, {*hit}, *currentHitPaint);
  }
  return runs;
}

}  // namespace lw
