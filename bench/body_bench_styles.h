// The theme colours and styles that the body benchmarks hand the span builders.
#pragma once

#include <QList>

#include "core/render/body/reflow.h"
#include "core/render/body/styled_run.h"

namespace lw::bench {

inline constexpr Argb kBodyFg = 0xFF111111, kBodyBg = 0xFFEEEEEE, kBodyLink = 0xFF0000EE;
inline const QList<Argb> kQuoteCycle = {0xFF0000CC, 0xFF006633, 0xFFFF0000, 0xFFCC00CC};

inline RunStyle bodyStyle() {
  RunStyle s;
  s.colour = kBodyFg;
  return s;
}

inline RunStyle linkStyle() {
  RunStyle s;
  s.colour = kBodyLink;
  s.underline = true;
  s.decorationColour = kBodyLink;
  return s;
}

// The styles of a reflow layout pass without hits or pipe colours.
inline ReflowStyles reflowStyles() {
  ReflowStyles styles;
  styles.base = bodyStyle();
  styles.link = linkStyle();
  styles.background = kBodyBg;
  styles.quoteCycle = kQuoteCycle;
  return styles;
}

}  // namespace lw::bench
