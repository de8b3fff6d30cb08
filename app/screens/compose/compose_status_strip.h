// The desktop composer's writing aids for fixed-width text: the status strip under the body (the
// caret's line and column, the caret line's length against the wrap column, the number of
// characters, the footer summary at the right) and the column guide painted behind the body text
// at the wrap column.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QWidget>
#include <optional>

class QPainter;
class QTextDocument;

namespace lw {

class AppLocalizations;
class ComposeStatusLine;
struct CaretPosition;

class ComposeStatusStrip : public QWidget {
  Q_OBJECT

 public:
  explicit ComposeStatusStrip(const AppLocalizations& texts, QWidget* parent = nullptr);

  // The body text and the moving end of its selection (0 without one), the wrap column.
  void update(const QString& body, qsizetype caret, int wrapColumn);
  // The same from the body's document, without copying its text (see caretPosition).
  void update(const QTextDocument& body, int caret, bool mayHaveLineSeparators, int wrapColumn);
  void setFooterSummary(const QString& summary);
  // Shows `footer` (a live summary view) in the summary's place, at the right.
  void setFooterWidget(QWidget* footer);
  void setErrorColour(const QColor& colour) { _error = colour; }
  // Shows the position line in `texts`' language from the next update on.
  void setTexts(const AppLocalizations& texts) { _texts = &texts; }

  // For tests: the left part as plain text, and whether the length piece is in the error colour.
  QString positionText() const { return _plain; }
  bool lengthOverWrap() const { return _over; }
  QLabel* summaryLabel() const { return _summary; }

  static constexpr int kHeight = 22;

 private:
  void showPosition(const CaretPosition& at, int wrapColumn);

  const AppLocalizations* _texts;
  ComposeStatusLine* _position;
  QLabel* _summary;
  QColor _error = QColor(0xB3, 0x26, 0x1E);
  QString _plain;
  bool _over = false;
  // What the line shows now.
  bool _shownOver = false;
  QColor _shownError;
};

// The vertical line just right of the last character that fits in the wrap column, in the body's
// monospace font.
class ColumnGuide {
 public:
  void setWrapColumn(int column) { _column = column; }
  void setFont(const QFont& font);
  void setColour(const QColor& colour) { _colour = colour; }
  int wrapColumn() const { return _column; }
  double glyphWidth() const { return _glyphWidth; }
  const QColor& colour() const { return _colour; }

  // The guide's x inside an area of `width` whose text starts at `textLeft`; none beyond it.
  std::optional<double> x(double textLeft, double width) const;
  // Paints the guide over `height` unless it falls outside the area.
  void paint(QPainter& painter, double textLeft, double width, double height) const;

 private:
  int _column = 72;
  double _glyphWidth = 0;
  QColor _colour;
};

}  // namespace lw
