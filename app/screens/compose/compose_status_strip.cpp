#include "app/screens/compose/compose_status_strip.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <optional>

#include "app/theme/app_look.h"
#include "app/theme/text_styles.h"
#include "backend/compose/compose_editing.h"
#include "backend/l10n/app_localizations.h"

namespace lw {

// The caret's line and column, the line's length against the wrap column (in the error colour,
// semibold, when over it) and the character count, painted on one line. Its size never depends on
// the text, so that a keystroke repaints the line without laying out the composer again.
class ComposeStatusLine : public QWidget {
 public:
  explicit ComposeStatusLine(QWidget* parent) : QWidget(parent) {}

  void setParts(const QString& before, const QString& length, const QString& after,
                std::optional<QColor> lengthColour) {
    if (before == _before && length == _length && after == _after && lengthColour == _lengthColour)
      return;
    _before = before;
    _length = length;
    _after = after;
    _lengthColour = lengthColour;
    update();
  }

  QSize sizeHint() const override { return QSize(0, QFontMetrics(font()).height()); }
  QSize minimumSizeHint() const override { return QSize(0, 0); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QFontMetricsF metrics(font());
    const double baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    double x = 0;
    const auto draw = [&](const QString& text, const QFont& face) {
      painter.setFont(face);
      painter.drawText(QPointF(x, baseline), text);
      x += QFontMetricsF(face).horizontalAdvance(text);
    };
    draw(_before, font());
    QFont lengthFace = font();
    if (_lengthColour) {
      lengthFace.setWeight(QFont::DemiBold);
      painter.setPen(*_lengthColour);
    }
    draw(_length, lengthFace);
    painter.setPen(palette().color(foregroundRole()));
    draw(_after, font());
  }

 private:
  QString _before, _length, _after;
  std::optional<QColor> _lengthColour;
};

ComposeStatusStrip::ComposeStatusStrip(const AppLocalizations& texts, QWidget* parent)
    : QWidget(parent), _texts(&texts) {
  setObjectName(QStringLiteral("compose-status-strip"));
  setFixedHeight(kHeight);
  setAutoFillBackground(true);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 0, 8, 0);
  layout->setSpacing(16);
  // Qt 6.4 has no tabular-figure feature: the fixed-width face keeps the figures from jumping.
  const QFont small = atLeastReadable(monospaceFont(11));
  _position = new ComposeStatusLine(this);
  _position->setObjectName(QStringLiteral("compose-status-position"));
  _position->setFont(small);
  _position->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  _summary = new QLabel(this);
  _summary->setObjectName(QStringLiteral("compose-status-summary"));
  _summary->setFont(small);
  _summary->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  _summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  layout->addWidget(_position, 1);
  layout->addWidget(_summary, 1);
  update(QString(), 0, 72);
}

void ComposeStatusStrip::update(const QString& body, qsizetype caret, int wrapColumn) {
  showPosition(caretPosition(body, caret), wrapColumn);
}

void ComposeStatusStrip::update(const QTextDocument& body, int caret, bool mayHaveLineSeparators,
                                int wrapColumn) {
  showPosition(caretPosition(body, caret, mayHaveLineSeparators), wrapColumn);
}

void ComposeStatusStrip::showPosition(const CaretPosition& at, int wrapColumn) {
  const QString separator = QString::fromUtf16(kStatusSeparator);
  const QString position = _texts->composeStatusPosition(int(at.line), int(at.column));
  const QString length = QStringLiteral("%1/%2").arg(at.lineLength).arg(wrapColumn);
  const QString count = _texts->composeStatusChars(int(at.characters));
  _over = lineOverWrap(at, wrapColumn);
  const QString plain = position + separator + length + separator + count;
  if (plain == _plain && _over == _shownOver && _error == _shownError) return;
  _plain = plain;
  _shownOver = _over;
  _shownError = _error;
  _position->setParts(position + separator, length, separator + count,
                      _over ? std::optional<QColor>(_error) : std::nullopt);
  _position->setAccessibleName(_plain);
}

void ComposeStatusStrip::setFooterWidget(QWidget* footer) {
  auto* row = static_cast<QHBoxLayout*>(layout());
  _summary->hide();
  footer->setParent(this);
  footer->setFont(_summary->font());
  row->addWidget(footer, 0, Qt::AlignRight | Qt::AlignVCenter);
}

void ComposeStatusStrip::setFooterSummary(const QString& summary) {
  _summary->setText(summary);
  _summary->setVisible(!summary.isEmpty());
}

void ColumnGuide::setFont(const QFont& font) {
  _glyphWidth = QFontMetricsF(font).horizontalAdvance(QLatin1Char('M'));
}

std::optional<double> ColumnGuide::x(double textLeft, double width) const {
  const std::optional<double> at = columnGuideX(_glyphWidth, _column, width - textLeft);
  if (!at) return std::nullopt;
  return textLeft + *at;
}

void ColumnGuide::paint(QPainter& painter, double textLeft, double width, double height) const {
  const std::optional<double> at = x(textLeft, width);
  if (!at) return;
  painter.save();
  painter.setPen(QPen(_colour, 1));
  // The raster engine hands a line over more than about a hundred scanlines to its thread
  // pool, whose wake-up costs more than the line itself and, on a busy machine, holds up the
  // paint: the line is drawn in bands of 64 scanlines, each clipped to its band, so that every
  // pixel is drawn once, as before.
  constexpr int band = 64;
  const int left = int(*at) - 2;
  for (int top = 0; top <= int(height); top += band) {
    painter.save();
    painter.setClipRect(QRect(left, top, 5, band), Qt::IntersectClip);
    painter.drawLine(QPointF(*at, 0), QPointF(*at, height));
    painter.restore();
  }
  painter.restore();
}

}  // namespace lw
