/*
 * Shows sample text in the chosen typeface and warns when that typeface breaks box-drawn tables.
 * Each call of setInputs measures the typeface, then sets the sample's font and colours and shows
 * or hides the warning row. The width test takes a plain function instead of a font, so the rule
 * stays separate from how the widths are measured.
 */
#include "app/screens/message/body_font_preview.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <cmath>

#include "app/theme/app_look.h"
#include "app/theme/text_styles.h"
#include "app/widgets/app_icons.h"
#include "backend/l10n/app_localizations.h"

namespace lw {

bool fontShearsPseudographics(const std::function<double(const QString&)>& width) {
  const double x = width(QStringLiteral("x"));
  // Written as a negation so that a NaN width counts as shearing as well.
  if (!(x > 0)) return true;
  const QString probes = QString::fromUtf16(kPseudographicProbes);
  // With "x" 60 wide the tolerance is 1.2, so a probe of 61 passes and one of 62 shears. The first
  // misfit decides.
  for (const QChar c : probes)
    if (std::abs(width(QString(c)) - x) > 0.02 * x) return true;
  return false;
}

// The size is fixed at 100 to keep rounding small against the 2 % tolerance: half a pixel is under
// 1 % of a letter 60 wide, but over 8 % of one 6 wide. The verdict thus does not depend on the
// size chosen for the sample.
bool measureTypefaceShear(const BodyTypeface& typeface) {
  QFont font = bodyTextFont(typeface, 100);
  // Only the typeface itself: no fallback family and no glyphs merged in from other fonts.
  if (!font.families().isEmpty()) font.setFamilies({font.families().first()});
  font.setStyleStrategy(QFont::NoFontMerging);
  const QFontMetricsF metrics(font);
  return fontShearsPseudographics(
      [&metrics](const QString& s) { return metrics.horizontalAdvance(s); });
}

QString bodyFontSampleText(const AppLocalizations& texts) {
  // Each table line has 17 characters, so the right border stands straight only when all of them
  // are equally wide.
  return QStringLiteral("┌────────┬──────┐\n│ 4862   │ 1234 │\n└────────┴──────┘\n") +
         texts.settingsBodyFontSample();
}

BodyFontPreview::BodyFontPreview(const AppLocalizations& texts, QWidget* parent)
    : QWidget(parent), _texts(texts) {
  setObjectName(QStringLiteral("body-font-preview"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 0, 16, 8);
  column->setSpacing(6);
  _sample = new QLabel(bodyFontSampleText(texts));
  _sample->setObjectName(QStringLiteral("body-font-sample"));
  // Stops QLabel from taking the text for rich text, where the table's spaces and line breaks
  // would collapse.
  _sample->setTextFormat(Qt::PlainText);
  _sample->setMargin(8);
  _sample->setAutoFillBackground(true);
  _sample->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  column->addWidget(_sample);
  _warning = new QWidget;
  _warning->setObjectName(QStringLiteral("body-font-warning"));
  auto* row = new QHBoxLayout(_warning);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* icon = new QLabel;
  icon->setPixmap(
      appIconPixmap(AppIcon::warning, 18, devicePixelRatioF(), QColor(0xB0, 0x00, 0x20)));
  _warningText = new QLabel(texts.settingsBodyFontShears());
  _warningText->setWordWrap(true);
  row->addWidget(icon);
  row->addWidget(_warningText, 1);
  column->addWidget(_warning);
  _warning->hide();
}

void BodyFontPreview::setInputs(const BodyTypeface& typeface, double size, Argb foreground,
                                Argb background) {
  _shears = measureTypefaceShear(typeface);
  _sample->setFont(bodyTextFont(typeface, size));
  QPalette p = _sample->palette();
  p.setColor(QPalette::Window, toQColor(background));
  p.setColor(QPalette::WindowText, toQColor(foreground));
  _sample->setPalette(p);
  const QColor error(0xB0, 0x00, 0x20);
  QPalette w = _warningText->palette();
  w.setColor(QPalette::WindowText, error);
  _warningText->setPalette(w);
  _warning->setVisible(_shears);
}

}  // namespace lw
