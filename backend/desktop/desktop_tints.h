// The background tints of hovered and selected rows of the desktop lists, and the row padding
// of the shell's density.
#pragma once

#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/theme/wendrick_theme.h"

namespace lw {

// `color` at opacity 0.08.
Argb desktopHoverTint(Argb color);
// `accent` at opacity 0.18 over a light background, 0.32 over a dark one, composited onto it.
Argb desktopSelectionTint(Argb accent, Argb background);
// Half the padding in compact density, the padding otherwise.
double shellRowPadding(ShellDensity density, double padding);

}  // namespace lw
