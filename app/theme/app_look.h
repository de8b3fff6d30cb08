// The look of the program's widgets from the colour theme and the text size: the Fusion style
// (its choice controls in the theme's colours),
// a palette built from the theme, the system font scaled by the text size, and the theme's
// colours for the views that paint rows and message text themselves.
#pragma once

#include <QFont>
#include <QPalette>

#include "backend/theme/wendrick_theme.h"

class QApplication;

namespace lw {

inline constexpr double kDefaultTextSize = 18;

QColor toQColor(Argb color);

// The palette of the toolkit's controls for a theme: the message background as base, the
// header background as window, the selected-row colours as highlight of item views (on a dark
// theme the selected-row colour laid at a third over the background, so a selection is a tint
// rather than a light slab, with the theme's text colour on it).
QPalette paletteFor(const WendrickTheme& theme);

// The system font scaled by textSize / 18 (18 is the default text size).
QFont scaledSystemFont(double textSize);
// The fixed font for FTN text at the same scale.
QFont scaledFixedFont(double textSize);

// The font, made at least as large as the system's smallest readable font, or its general font
// where that is smaller (secondary text).
QFont atLeastReadable(QFont font);

// Applies style (Fusion with the theme's choice colours, choice_style.h), palette and font to the
// whole application.
void applyLook(QApplication& app, const WendrickTheme& theme, double textSize);

}  // namespace lw
