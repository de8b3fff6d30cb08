// The 16 colours of BBS pipe codes, adjusted to stay readable on the ground the message text is
// really drawn on: a foreground is moved towards black or white until it reaches a contrast of
// 4.5 on the ground, a foreground on a pipe fill until 3.
#pragma once

#include <array>
#include <optional>

#include "backend/theme/wendrick_theme.h"
#include "core/render/body/quote_spans.h"
#include "core/render/body/styled_run.h"

namespace lw {

// The CGA text-mode palette.
inline constexpr std::array<Argb, 16> kPipePalette{
    0xFF000000, 0xFF0000AA, 0xFF00AA00, 0xFF00AAAA, 0xFFAA0000, 0xFFAA00AA, 0xFFAA5500, 0xFFAAAAAA,
    0xFF555555, 0xFF5555FF, 0xFF55FF55, 0xFF55FFFF, 0xFFFF5555, 0xFFFF55FF, 0xFFFFFF55, 0xFFFFFFFF};

inline constexpr double kPipeGroundContrast = 4.5;
inline constexpr double kPipeFillContrast = 3;
inline constexpr int kPipeContrastSteps = 20;
// Black and dark grey codes dim the text to this opacity.
inline constexpr double kPipeDimOpacity = 0.55;

double pipeContrast(Argb a, Argb b);
// The colour itself when it reaches 4.5 on the ground, else the first of 20 steps towards black
// or white (whichever contrasts more; white on a tie) that does, else that target.
Argb pipeEnsureContrast(Argb color, Argb ground);

// Paints pipe runs on one body's ground.
class PipePaint {
 public:
  // The ground: the message background composited over the opaque window background.
  PipePaint(Argb messageBackground, Argb windowBackground);

  Argb ground() const { return _ground; }

  // (text colour, fill colour) of a run with a fill.
  std::pair<Argb, Argb> onFill(int fg, int bg) const;
  // The text colour of a run without a fill, from the piece's own colour.
  Argb foreground(int fg, Argb own) const;
  // The style of a coloured piece from the piece's current style (a default style inherits
  // everything) and whether it is a link; an underline is the piece's decoration.
  RunStyle on(const RunStyle& style, int fg, int bg, bool link) const;
  // `on` as the painter the body's pipe pass takes.
  PipeStyleFn styler() const;

 private:
  Argb _ground;
};

}  // namespace lw
