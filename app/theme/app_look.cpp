/*
 * Turns a theme and a text size into the palette, font and style colours of the whole application.
 * `applyLook` is where these meet: it makes sure a `ChoiceStyle` is installed, then gives it the
 * theme's colours, and sets the palette and font after that. Font sizes are computed from system
 * fonts kept from the first request, so applying a new size replaces the previous one and does not
 * multiply it.
 */
#include "app/theme/app_look.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStyle>
#include <cmath>

#include "app/theme/choice_style.h"

namespace lw {

namespace app_look_detail {

// The base font's size, taken once before the first scaling.
const QFont& baseFont(QFontDatabase::SystemFont which) {
  // Both fonts are read on the first call, whichever is asked for, and stay fixed for the life of
  // the process.
  static const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  static const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  return which == QFontDatabase::FixedFont ? fixed : general;
}

// The text size is held to 8 to 48 before it becomes a factor, so 60 scales like 48. A font
// carries its size in points or in pixels, and the unit not in use reads as -1; hence the two
// branches.
QFont scaled(QFontDatabase::SystemFont which, double textSize) {
  QFont font = baseFont(which);
  const double factor = std::clamp(textSize, 8.0, 48.0) / kDefaultTextSize;
  if (font.pointSizeF() > 0) {
    font.setPointSizeF(font.pointSizeF() * factor);
  } else if (font.pixelSize() > 0) {
    // Pixel sizes are whole and must be above zero: 13 px at a factor of 0.5 gives 6.5, rounded to
    // 7.
    font.setPixelSize(std::max(1, int(std::lround(font.pixelSize() * factor))));
  }
  return font;
}

}  // namespace app_look_detail

// `fromRgba` keeps the alpha byte, which the `QColor` constructor taking a `QRgb` would drop.
QColor toQColor(Argb color) {
  return QColor::fromRgba(color);
}

QPalette paletteFor(const WendrickTheme& theme) {
  const auto& f = theme.fields();
  const bool light = theme.brightness() == ThemeBrightness::light;
  const QColor base = toQColor(f.messageBackground);
  const QColor window = toQColor(f.messageHeaderBackground);
  const QColor text = toQColor(f.messageForeground);
  const QColor muted = toQColor(f.messageFooterForeground);

  QColor highlight = toQColor(f.rowSelectedBackground);
  QColor highlightedText = toQColor(f.rowSelectedForeground);
  // On a dark theme the selection is only a third of the way from the base to the row colour: a
  // channel of 0.1 against 0.7 becomes 0.3. The result is opaque, and the ordinary text colour
  // goes on it in place of the selected row's.
  if (!light) {
    const QColor over = highlight;
    highlight = QColor::fromRgbF(base.redF() + (over.redF() - base.redF()) / 3,
                                 base.greenF() + (over.greenF() - base.greenF()) / 3,
                                 base.blueF() + (over.blueF() - base.blueF()) / 3);
    highlightedText = text;
  }

  QPalette p;
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    // Disabled widgets differ only in their three text roles, which take the muted colour.
    const bool disabled = group == QPalette::Disabled;
    p.setColor(group, QPalette::Window, window);
    p.setColor(group, QPalette::WindowText, disabled ? muted : text);
    p.setColor(group, QPalette::Base, base);
    p.setColor(group, QPalette::AlternateBase, toQColor(f.rowOdd));
    p.setColor(group, QPalette::Text, disabled ? muted : text);
    p.setColor(group, QPalette::PlaceholderText, muted);
    p.setColor(group, QPalette::Button, window);
    p.setColor(group, QPalette::ButtonText, disabled ? muted : text);
    p.setColor(group, QPalette::BrightText, toQColor(f.scoreNegative));
    p.setColor(group, QPalette::ToolTipBase, window);
    p.setColor(group, QPalette::ToolTipText, text);
    p.setColor(group, QPalette::Highlight, highlight);
    p.setColor(group, QPalette::HighlightedText, highlightedText);
    p.setColor(group, QPalette::Link, toQColor(f.link));
    p.setColor(group, QPalette::LinkVisited, toQColor(f.link));
    p.setColor(group, QPalette::Light, window.lighter(130));
    p.setColor(group, QPalette::Midlight, window.lighter(115));
    // On a dark theme these two edge shades go lighter than the window, not darker: a window of
    // brightness 50 gives 80 for Mid and 100 for Dark.
    p.setColor(group, QPalette::Mid, light ? window.darker(130) : window.lighter(160));
    p.setColor(group, QPalette::Dark, light ? window.darker(160) : window.lighter(200));
    p.setColor(group, QPalette::Shadow, light ? QColor(0, 0, 0, 90) : QColor(0, 0, 0, 200));
  }
  return p;
}

QFont scaledSystemFont(double textSize) {
  return app_look_detail::scaled(QFontDatabase::GeneralFont, textSize);
}

QFont scaledFixedFont(double textSize) {
  return app_look_detail::scaled(QFontDatabase::FixedFont, textSize);
}

// Raises a font that is too small and leaves larger ones alone. Sizes are compared only within one
// unit; a font in points against a floor in pixels comes back unchanged.
QFont atLeastReadable(QFont font) {
  // Some platforms name a "smallest readable" size above their general font (offscreen: 12 pt
  // against 9): the floor is then the general font, so that secondary text stays secondary.
  const QFont smallest = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
  const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  if (font.pointSizeF() > 0 && smallest.pointSizeF() > 0) {
    const double floor = general.pointSizeF() > 0
                             ? std::min(smallest.pointSizeF(), general.pointSizeF())
                             : smallest.pointSizeF();
    // With 12 pt smallest and 9 pt general the floor is 9: an 8 pt font becomes 9, a 10 pt one
    // stays.
    if (font.pointSizeF() < floor) font.setPointSizeF(floor);
  } else if (font.pixelSize() > 0 && smallest.pixelSize() > 0 &&
             font.pixelSize() < smallest.pixelSize()) {
    font.setPixelSize(smallest.pixelSize());
  }
  return font;
}

void applyLook(QApplication& app, const WendrickTheme& theme, double textSize) {
  // The cast gives null for any other style. The application takes ownership of the new one, and
  // later calls find it here and only recolour it.
  auto* style = qobject_cast<ChoiceStyle*>(app.style());
  if (!style) {
    style = new ChoiceStyle;
    app.setStyle(style);
  }
  // The colours first: setting the palette repaints every widget.
  style->setColours(choiceColoursFor(theme));
  app.setPalette(paletteFor(theme));
  app.setFont(scaledSystemFont(textSize));
}

}  // namespace lw
