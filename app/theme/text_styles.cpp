/*
 * Builds fonts for message bodies and header labels from a typeface choice and a pixel size. The
 * monospace choices go through withFamilies, which sets up the fallback chain, while the others
 * start from the system's general font.
 */
#include "app/theme/text_styles.h"

#include <QFontDatabase>
#include <QStringList>

#include "app/theme/bundled_fonts.h"
#include "core/text/text.h"

namespace lw {

namespace text_styles_detail {

QFont withFamilies(const QStringList& families, double size) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // The system's fixed family goes last, so it is used only when none of the named ones is
  // installed.
  font.setFamilies(families + QStringList{font.family()});
  font.setStyleHint(QFont::Monospace);
  // Rounds to the nearest pixel (13.5 gives 14) and stays at 1 or more, since Qt rejects a pixel
  // size of zero or less.
  font.setPixelSize(std::max(1, int(size + 0.5)));
  return font;
}

}  // namespace text_styles_detail

QFont monospaceFont(double size, std::optional<int> weight) {
  // The carried faces must be in the font database before their family name can match.
  loadBundledFonts();
  QFont font = text_styles_detail::withFamilies(
      {QStringLiteral("JetBrainsMono"), QStringLiteral("JetBrains Mono"),
       QStringLiteral("monospace"), QStringLiteral("Menlo"), QStringLiteral("Consolas"),
       QStringLiteral("Courier New"), QStringLiteral("Courier")},
      size);
  if (weight) font.setWeight(QFont::Weight(*weight));
  return font;
}

QFont bodyTextFont(const BodyTypeface& typeface, double size) {
  switch (typeface.font) {
    case BodyFont::bundledMono:
      return monospaceFont(size);
    case BodyFont::platformMono:
      return text_styles_detail::withFamilies(
          {QStringLiteral("monospace"), QStringLiteral("Menlo"), QStringLiteral("Consolas"),
           QStringLiteral("Courier New"), QStringLiteral("Courier")},
          size);
    case BodyFont::platformSans:
    case BodyFont::custom:
      break;
  }
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  const QString family = trimText(typeface.customFamily);
  // A custom choice whose name is blank after trimming keeps the general font.
  if (typeface.font == BodyFont::custom && !family.isEmpty()) font.setFamilies({family});
  font.setPixelSize(std::max(1, int(size + 0.5)));
  return font;
}

QFont headerLabelFont(const QFont& font, HeaderLabelStyle style) {
  QFont out = font;
  if (style == HeaderLabelStyle::bold) out.setWeight(QFont::Bold);
  if (style == HeaderLabelStyle::italic) out.setItalic(true);
  return out;
}

}  // namespace lw
