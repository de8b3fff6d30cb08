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
    const Argb step = lerpColor(color, target, double(i) / kPipeContrastSteps);
    if (pipeContrast(step, ground) >= kPipeGroundContrast) return step;
  }
  return target;
}

PipePaint::PipePaint(Argb messageBackground, Argb windowBackground)
    : _ground(compositeOver(messageBackground, windowBackground | 0xFF000000u)) {}

std::pair<Argb, Argb> PipePaint::onFill(int fg, int bg) const {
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

PipeStyle PipePaint::on(const std::optional<PipeStyle>& style, int fg, int bg, bool link) const {
  PipeStyle out = style.value_or(PipeStyle{});
  const std::optional<int> weight = fg == 15 ? std::optional(700) : out.weight;
  const bool inverse = !link && out.background.has_value();
  const Argb own = (inverse ? out.background : out.color).value_or(_ground);
  if (bg != 0) {
    const auto [text, fill] = onFill(fg, bg);
    if (inverse) {
      out.color = fill;
      out.background = text;
    } else {
      out.color = text;
      out.background = fill;
      if (link) {
        out.decorated = true;
        out.decorationColor = text;
      } else if (out.decorated) {
        out.decorationColor = text;
      }
    }
    out.weight = weight;
    return out;
  }
  if (link) {
    out.weight = weight;
    return out;
  }
  // Light grey and white stand for the theme's own text colour: a piece that inherits its colour
  // keeps inheriting it (painting it in the ground's colour would hide it).
  if ((fg == 7 || fg == 15) && !(inverse ? out.background : out.color)) {
    out.weight = weight;
    return out;
  }
  const Argb c = foreground(fg, own);
  if (inverse) {
    out.background = c;
  } else {
    out.color = c;
    if (out.decorated) out.decorationColor = c;
  }
  out.weight = weight;
  return out;
}

}  // namespace lw
