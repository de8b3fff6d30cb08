// The widget-free half of the composer's body tint: the colour of a line by its quote depth, the
// line-by-line depth step an incremental highlighter uses, the overlays (find hits, the current
// hit, misspellings) with their change test, and the misspelling underline style.
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "core/render/body/hit_paint.h"
#include "core/render/body/styled_run.h"
#include "core/search/search_text.h"

namespace lw {

// The underline of a misspelt word: wavy, in this colour, this thick.
inline constexpr Argb misspellingColour = 0xFFD32F2F;
inline constexpr double misspellingThickness = 1.5;

// The default editor shades by quote depth (used when a theme has none).
QList<Argb> defaultEditorQuoteShades();

// The colour of a line of quote depth `depth`: the base colour at 0, else the shade of the depth
// (the last shade serves every deeper level; no shades: the base colour).
Argb quoteTintColour(int depth, Argb base, const QList<Argb>& shades);

// One step of the composer's quote depth over a document, line by line: given the state the
// previous line left (-1 for the first line) and the line, its depth and the state it leaves.
// Walking every line from -1 gives quoteLineDepths.
struct QuoteTintStep {
  int depth = 0;
  int state = 0;
};
QuoteTintStep quoteTintStep(int previousState, const QString& line);

// Both lists hold the same ranges in the same order.
bool sameRanges(const QList<HitRange>& a, const QList<HitRange>& b);

// The overlays of the body tint. The setters report a real change only, so that the same hits
// or misspellings reported after every edit do not repaint the field.
class QuoteTintOverlays {
 public:
  const QList<HitRange>& hits() const { return _hits; }
  int current() const { return _current; }
  // The current hit, when the index lies in 0 .. hits - 1.
  std::optional<HitRange> currentHit() const;
  const QList<HitRange>& misspellings() const { return _misspellings; }

  bool setHits(const QList<HitRange>& hits, int current);
  bool setMisspellings(const QList<HitRange>& ranges);

 private:
  QList<HitRange> _hits;
  int _current = -1;
  QList<HitRange> _misspellings;
};

// The painted runs of the body text: lines of one colour merged into one run, then the
// misspellings underlined, the hits painted and the current hit painted over them. The runs'
// texts together are the text. A misspelt piece keeps its colour and gains an underline in the
// misspelling colour.
StyledRuns quoteTintRuns(const QString& text, Argb base, const QList<Argb>& shades,
                         const QuoteTintOverlays& overlays, const std::optional<HitPaint>& hitPaint,
                         const std::optional<HitPaint>& currentHitPaint);

}  // namespace lw
