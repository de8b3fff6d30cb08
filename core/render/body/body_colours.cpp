/*
 * Derives run styles and the hit paint from plain colour values; the link style builds on the body
 * style, and an empty quote cycle falls back to the default.
 */
#include "core/render/body/body_colours.h"

namespace lw {

QList<Argb> BodyColours::defaultQuoteCycle() {
  return {0xFF0000CC, 0xFF006633, 0xFFFF0000, 0xFFCC00CC};
}

QList<Argb> BodyColours::effectiveQuoteCycle() const {
  return quoteCycle.isEmpty() ? defaultQuoteCycle() : quoteCycle;
}

RunStyle BodyColours::bodyStyle() const {
  RunStyle s;
  s.colour = messageForeground;
  return s;
}

RunStyle BodyColours::linkStyle() const {
  RunStyle s = bodyStyle();
  s.colour = link;
  s.underline = true;
  s.decorationColour = link;
  return s;
}

RunStyle BodyColours::footerStyle() const {
  RunStyle s;
  s.colour = messageFooterForeground;
  return s;
}

std::optional<HitPaint> BodyColours::hitPaintFor(const QString& query) const {
  HitPaint paint = HitPaint::themed(query, searchHit, onSearchHit);
  // The matcher decides whether there is anything to paint, so it is built before the test.
  if (paint.matcher().isEmpty()) return std::nullopt;
  return paint;
}

}  // namespace lw
