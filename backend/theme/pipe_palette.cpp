/*
 * Turns a pair of pipe colour codes and a piece's current style into colours that can be read.
 * PipePaint fixes the ground once, on() then picks the route: onFill() for a run with a background
 * code, foreground() for one without, both checking contrast on what lies behind the text.
 * styler() wraps on() as a function for the body's renderer.
 */
#include "backend/theme/pipe_palette.h"

namespace lw {

double pipeContrast(Argb a, Argb b) {
  return contrastRatio(a, b);
}

Argb pipeEnsureContrast(Argb color, Argb ground) {
  if (pipeContrast(color, ground) >= kPipeGroundContrast) return color;
  const Argb target =
      pipeContrast(0xFF000000, ground) > pipeContrast(0xFFFFFFFF, ground) ? 0xFF000000 : 0xFFFFFFFF;
  for (int i = 1; i <= kPipeContrastSteps; ++i) {
    // The first step is 5% of the way, so the colour moves no further from its hue than needed;
    // step 20 is the target itself.
    const Argb step = lerpColor(color, target, double(i) / kPipeContrastSteps);
    if (pipeContrast(step, ground) >= kPipeGroundContrast) return step;
  }
  return target;
}

PipePaint::PipePaint(Argb messageBackground, Argb windowBackground)
    : _ground(compositeOver(messageBackground, windowBackground | 0xFF000000u)) {}

std::pair<Argb, Argb> PipePaint::onFill(int fg, int bg) const {
  // The mask keeps the index within the 16 entries whatever code comes in.
  const Argb fill = kPipePalette[bg & 15];
  Argb text = kPipePalette[fg & 15];
  if (pipeContrast(text, fill) < kPipeFillContrast) {
    text =
        pipeContrast(0xFF000000, fill) > pipeContrast(0xFFFFFFFF, fill) ? 0xFF000000 : 0xFFFFFFFF;
  }
  return {text, fill};
}

Argb PipePaint::foreground(int fg, Argb own) const {
  switch (fg) {
    case 0:
    case 8:
      return pipeEnsureContrast(compositeOver(withAlpha(own, kPipeDimOpacity), _ground), _ground);
    case 7:
    case 15:
      return own;
    default:
      return pipeEnsureContrast(kPipePalette[fg & 15], _ground);
  }
}

RunStyle PipePaint::on(const RunStyle& style, int fg, int bg, bool link) const {
  RunStyle out = style;
  const int weight = fg == 15 ? 700 : out.weight;
  // A piece with its own background is drawn inverted: its background carries the colour, so the
  // pipe colours below are swapped to keep it inverted. Links are exempt.
  const bool inverse = !link && out.background.has_value();
  const std::optional<Argb> ownColour = inverse ? out.background : out.colour;
  const Argb own = ownColour.value_or(_ground);
  // Set before the early returns, so code 15 is bold even where the colour stays as it was.
  out.weight = weight;
  if (bg != 0) {
    const auto [text, fill] = onFill(fg, bg);
    if (inverse) {
      out.colour = fill;
      out.background = text;
    } else {
      out.colour = text;
      out.background = fill;
      if (link) {
        out.underline = true;
        out.decorationColour = text;
      } else if (out.underline) {
        out.decorationColour = text;
      }
    }
    return out;
  }
  if (link) return out;
  // Light grey and white stand for the theme's own text colour: a piece that inherits its colour
  // keeps inheriting it (painting it in the ground's colour would hide it).
  if ((fg == 7 || fg == 15) && !ownColour) return out;
  const Argb c = foreground(fg, own);
  if (inverse) {
    out.background = c;
  } else {
    out.colour = c;
    if (out.underline) out.decorationColour = c;
  }
  return out;
}

PipeStyleFn PipePaint::styler() const {
  // Captures a copy, so the function may outlive this object.
  return [paint = *this](const RunStyle& style, int fg, int bg, bool link) {
    return paint.on(style, fg, bg, link);
  };
}

}  // namespace lw
