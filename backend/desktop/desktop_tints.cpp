/*
 * Derives list row colours and padding: the hover tint stays translucent, while the selection tint
 * is already blended into its background. Compact density turns 8 into 4.
 */
#include "backend/desktop/desktop_tints.h"

namespace lw {

Argb desktopHoverTint(Argb color) {
  return withAlpha(color, 0.08);
}

Argb desktopSelectionTint(Argb accent, Argb background) {
  const bool light = estimateBrightness(background) == ThemeBrightness::light;
  return compositeOver(withAlpha(accent, light ? 0.18 : 0.32), background);
}

double shellRowPadding(ShellDensity density, double padding) {
  return density == ShellDensity::compact ? padding / 2 : padding;
}

}  // namespace lw
