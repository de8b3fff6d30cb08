// The message list's row painter: a card row (two lines) or, with a column layout, a column row,
// painted from the rows model's roles. Painted parts answer hitTest with their object name
// ("twisty-folded", "twisty-open", "mark-unread", "mark-starred", "cell-<column>").
#pragma once

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>

#include "backend/reader/message_column_layout.h"
#include "backend/reader/reader_rows.h"
#include "backend/reader/reader_types.h"
#include "backend/theme/wendrick_theme.h"

namespace lw {

class MessageRowsModel;

// What every row is painted with.
struct MessageRowStyle {
  WendrickTheme theme = WendrickTheme::forKind(WendrickThemeKind::white);
  double textSize = 18;
  ListLook look = ListLook::desktop;
  // Scores are shown and colour the rows only while scoring is enabled.
  bool scoringEnabled = true;
  // The colour scheme's primary colour, which the desktop tints are made of.
  Argb primary = 0xFF3367D6;
  // The shell density's vertical padding of a column row.
  double rowPadding = 3;
  // The date text of a row (the date settings' message form); ISO date and time without one.
  std::function<QString(const QDateTime&)> dateText;
};

// The rows' painter and its geometry (shared with hit testing).
class MessageRowDelegate : public QStyledItemDelegate {
 public:
  explicit MessageRowDelegate(QObject* parent = nullptr);

  void setStyle(MessageRowStyle style);
  const MessageRowStyle& style() const { return _style; }
  void setColumnLayout(std::optional<ColumnLayout> layout) { _layout = std::move(layout); }
  const std::optional<ColumnLayout>& columnLayout() const { return _layout; }
  void setFoldable(bool foldable) { _foldable = foldable; }
  bool foldable() const { return _foldable; }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  // The key of the part at `pos` of a row painted in `rect`.
  QString hitTest(const MessageRowsModel& model, int row, const QRect& rect, QPoint pos) const;

  // The shown score (0 while scoring is off).
  qint64 shownScore(const MessageSummary& m) const;
  // The card row's thread indent for a row in a rect `width` wide.
  double cardIndent(const ReaderRow& row, double width) const;
  QString dateOf(const MessageSummary& m) const;
  // "[score] " before the subject: a shown score other than 0, and in the column style only
  // without a score column.
  QString scorePrefix(const MessageSummary& m) const;
  // The "  +n" suffix of a folded thread: dimmed in the row colour, or bold in the positive-score
  // colour when a hidden row is unread.
  struct FoldSuffix {
    QString text;
    bool bold = false;
    QColor color;
  };
  std::optional<FoldSuffix> foldSuffix(const FoldInfo* fold, const QColor& rowColor) const;
  // The row colour (selection counts only in the classic look).
  QColor foreground(const MessageSummary& m, bool selected) const;

 private:
  void paintCard(QPainter* p, const QRect& r, const MessageRowsModel& model, int i) const;
  void paintColumns(QPainter* p, const QRect& r, const MessageRowsModel& model, int i) const;
  QRectF twistyRect(const QRect& r, const ReaderRow& row) const;
  // Draws one line of text cut with an ellipsis; returns the width used.
  double drawLine(QPainter* p, const QFont& font, const QColor& color, const QRectF& r,
                  const QString& text, Qt::Alignment align = Qt::AlignLeft) const;
  // The metrics of one of the fonts below, made once per style.
  const QFontMetricsF& metricsOf(const QFont& font) const;

  // Date texts kept at most.
  static constexpr int kMaxDates = 4096;

  MessageRowStyle _style;
  std::optional<ColumnLayout> _layout;
  bool _foldable = true;
  // Fonts for the text size and look, made once per style.
  QFont _subject, _subjectBold, _names, _namesBold, _date, _score, _mark, _suffix, _suffixBold,
      _prefixMono;
  mutable QHash<const QFont*, QFontMetricsF> _metrics;
  // The date texts of the rows painted lately, by message id.
  mutable QHash<qint64, QString> _dates;
};

}  // namespace lw
