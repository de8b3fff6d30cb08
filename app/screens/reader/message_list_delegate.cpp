/*
 * Paints one row of the message list, as a two-line card or, when a column layout is set, as a
 * line of cells, and tells which painted part lies under a position. setStyle derives the fonts,
 * and the later measuring goes through metricsOf. paint fills the background and hands a loaded
 * row to paintCard or paintColumns, which place the parts by the widths that drawLine returns.
 * hitTest repeats that geometry, so an offset changed in the painting has to change there too. The
 * metrics and date caches are filled from const methods and emptied by setStyle.
 */
#include "app/screens/reader/message_list_delegate.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "app/screens/reader/message_list_model.h"
#include "app/theme/app_look.h"
#include "app/theme/text_styles.h"
#include "backend/desktop/desktop_tints.h"
#include "core/runtime/enum_names.h"

namespace lw {

namespace {
namespace message_list_delegate_detail {

// Width kept for the fold chevron. It is also the least height of a card's first line, so that the
// chevron has room however small the text is.
constexpr double kTwistyWidth = 16;

// Rounds to whole pixels and stays at 1 or more, since a pixel size must be positive: a text size
// of 4 asks 0 for the date font and gets 1.
QFont sized(QFont font, double px, bool bold) {
  font.setPixelSize(std::max(1, int(std::lround(px))));
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  return font;
}

// Strokes an open path around the centre of the rect: 4 wide and 8 high, pointing right, when
// folded; 8 wide and 4 high, pointing down, when open. Saving and restoring keeps this pen and the
// antialiasing away from what is drawn next.
void drawChevron(QPainter* p, const QRectF& r, bool folded, const QColor& color) {
  const QPointF c = r.center();
  QPainterPath path;
  if (folded) {
    path.moveTo(c.x() - 2, c.y() - 4);
    path.lineTo(c.x() + 2, c.y());
    path.lineTo(c.x() - 2, c.y() + 4);
  } else {
    path.moveTo(c.x() - 4, c.y() - 2);
    path.lineTo(c.x(), c.y() + 2);
    path.lineTo(c.x() + 4, c.y() - 2);
  }
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  p->setPen(QPen(color, 1.6));
  p->drawPath(path);
  p->restore();
}

}  // namespace message_list_delegate_detail
}  // namespace

// The font has to be one of the delegate's members, because metricsOf keys its cache by address.
// Callers add the result to their running x, so a part that draws nothing takes no room.
double MessageRowDelegate::drawLine(QPainter* p, const QFont& font, const QColor& color,
                                    const QRectF& r, const QString& text,
                                    Qt::Alignment align) const {
  // A row too narrow for its parts yields rects of zero or negative width; skipping them here
  // spares the callers the check.
  if (r.width() <= 0 || text.isEmpty()) return 0;
  const QFontMetricsF& fm = metricsOf(font);
  const QString shown = fm.elidedText(text, Qt::ElideRight, r.width());
  p->setFont(font);
  p->setPen(color);
  p->drawText(r, int(align | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
  // Capped at the rect, so that a caller's x never moves past the right edge it allowed.
  return std::min(r.width(), fm.horizontalAdvance(shown));
}

// The key is the font's address, not its value, so only the font members may be passed: the
// address of a temporary could later belong to another font and find the wrong metrics. An
// insertion can move the entries, so the returned reference must not be kept across a call with
// another font.
const QFontMetricsF& MessageRowDelegate::metricsOf(const QFont& font) const {
  auto it = _metrics.constFind(&font);
  if (it == _metrics.cend()) it = _metrics.insert(&font, QFontMetricsF(font));
  return *it;
}

MessageRowDelegate::MessageRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {
  setStyle(MessageRowStyle{});
}

// Sizes step down from the text size: at 18 the subject gets 17 pixels, the names 15, and the
// date, the marks and the fold suffix 14. The classic look sets subjects in serif and names and
// scores in monospace; otherwise these use the system font.
void MessageRowDelegate::setStyle(MessageRowStyle style) {
  _style = std::move(style);
  const double t = _style.textSize;
  const bool classic = _style.look == ListLook::classic;
  QFont base = scaledSystemFont(t);
  QFont serif = base;
  serif.setFamilies({QStringLiteral("serif")});
  serif.setStyleHint(QFont::Serif);
  const QFont mono = monospaceFont(t);
  _subject = message_list_delegate_detail::sized(classic ? serif : base, t - 1, false);
  // Made from the regular font assigned just before, so the order matters: the family carries over
  // and only the weight differs.
  _subjectBold = message_list_delegate_detail::sized(_subject, t - 1, true);
  _names = message_list_delegate_detail::sized(classic ? mono : base, t - 3, false);
  _namesBold = message_list_delegate_detail::sized(_names, t - 3, true);
  // Without font features the date's tabular figures come from the monospace face.
  _date = message_list_delegate_detail::sized(mono, t - 4, false);
  _score = message_list_delegate_detail::sized(classic ? mono : base, t - 1, false);
  _mark = message_list_delegate_detail::sized(mono, t - 4, true);
  _suffix = message_list_delegate_detail::sized(base, t - 4, false);
  _suffixBold = message_list_delegate_detail::sized(base, t - 4, true);
  _prefixMono = message_list_delegate_detail::sized(mono, t - 1, false);
  // Both caches belong to the old style. The metrics would still be found, since the font members
  // keep their addresses, but would measure the replaced fonts; the date texts came from the old
  // dateText function.
  _metrics.clear();
  _dates.clear();
}

// The prefix, the score cell, the card indent and the row colour all take the score from here, so
// switching scoring off removes its effect from all of them together.
qint64 MessageRowDelegate::shownScore(const MessageSummary& m) const {
  return _style.scoringEnabled ? m.state().score() : 0;
}

// The written time is preferred and the arrival time is the fallback, both shown in local time.
// Messages with id 0 neither read nor fill the cache, since they would all share one entry.
QString MessageRowDelegate::dateOf(const MessageSummary& m) const {
  if (const auto it = _dates.constFind(m.id()); m.id() != 0 && it != _dates.cend()) return *it;
  const QDateTime when = m.writtenAt() ? m.writtenAt()->asLocal() : m.arrivedAt().toLocalTime();
  QString text = _style.dateText ? _style.dateText(when) : when.toString(Qt::ISODate);
  if (m.id() != 0) {
    // The texts of the rows painted lately; a message's dates never change.
    if (_dates.size() >= kMaxDates) _dates.clear();
    // A full cache was emptied just before, so it never holds more than kMaxDates texts; the cost
    // is only formatting again the rows that are painted again.
    _dates.insert(m.id(), text);
  }
  return text;
}

QString MessageRowDelegate::scorePrefix(const MessageSummary& m) const {
  const qint64 score = shownScore(m);
  if (score == 0 || (_layout && _layout->has(MessageColumn::score))) return {};
  return QStringLiteral("[%1] ").arg(score);
}

// A thread folded over 3 rows gives "  +3". Rows without fold information and open threads give no
// suffix.
std::optional<MessageRowDelegate::FoldSuffix> MessageRowDelegate::foldSuffix(
    const FoldInfo* fold, const QColor& rowColor) const {
  if (!fold || !fold->folded) return std::nullopt;
  FoldSuffix s;
  s.text = QStringLiteral("  +") + QString::number(fold->hiddenCount);
  s.bold = fold->hiddenUnread >= 1;
  s.color = s.bold ? toQColor(_style.theme.fields().scorePositive) : rowColor;
  if (!s.bold) s.color.setAlphaF(0.6);
  return s;
}

// The sign of the score picks the colour first: negative, positive or plain. Selection then only
// swaps in the selected variant of that same colour.
QColor MessageRowDelegate::foreground(const MessageSummary& m, bool selected) const {
  const WendrickTheme::Fields& t = _style.theme.fields();
  const bool sel = selected && _style.look == ListLook::classic;
  const qint64 score = shownScore(m);
  if (score < 0) return toQColor(sel ? t.scoreNegativeSelected : t.scoreNegative);
  if (score > 0) return toQColor(sel ? t.scorePositiveSelected : t.scorePositive);
  return toQColor(sel ? t.rowSelectedForeground : t.rowForeground);
}

// The index is ignored because the list gives all its rows one height. The bold fonts are measured
// for read rows too, so the height does not depend on the read state.
QSize MessageRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  const double w = option.rect.width() > 0 ? option.rect.width() : 400;
  if (_layout) {
    const double line = std::max({metricsOf(_subjectBold).height(), metricsOf(_namesBold).height(),
                                  metricsOf(_date).height()});
    // A 19 pixel line with a padding of 3 gives 25; paintColumns takes the same padding off again
    // above and below the text.
    return QSize(int(w), int(std::ceil(line + 2 * _style.rowPadding)));
  }
  const double first =
      std::max(metricsOf(_subjectBold).height(), message_list_delegate_detail::kTwistyWidth);
  const double second = metricsOf(_namesBold).height();
  // The 4 is made of the 2 pixels paintCard leaves above the first line and 2 below the second:
  // lines of 20 and 18 give 42.
  return QSize(int(w), int(std::ceil(first + second + 4)));
}

// Measures what shares the first line with the indent (score, date, unread mark) and a short
// sample text as the subject's minimum, and lets cardRowIndent settle the indent from them.
// paintCard and twistyRect both call this with the row's width, which keeps the chevron and its
// hit area together.
double MessageRowDelegate::cardIndent(const ReaderRow& row, double width) const {
  const MessageSummary& m = row.item;
  const qint64 score = shownScore(m);
  const double scorePart =
      score != 0 ? metricsOf(_score).horizontalAdvance(QStringLiteral("[%1] ").arg(score)) : 0;
  const bool unread = !m.state().isRead();
  const double datePart = metricsOf(_date).horizontalAdvance(dateOf(m));
  const double unreadPart = unread ? metricsOf(_mark).horizontalAdvance(QStringLiteral(" *")) : 0;
  const double minimum =
      metricsOf(unread ? _subjectBold : _subject).horizontalAdvance(QStringLiteral("Re: Wo"));
  return cardRowIndent(row.depth, width, scorePart, datePart, unreadPart, minimum);
}

// Has to give the place where paintCard and paintColumns draw the chevron. The 4 pixels after the
// indent, and the 2 above a card's first line, are written out there as well and must change
// together.
QRectF MessageRowDelegate::twistyRect(const QRect& r, const ReaderRow& row) const {
  if (_layout) {
    const double left = columnBoundary(*_layout, _layout->indexOf(MessageColumn::subject));
    const double indent = columnSubjectIndent(row.depth, _layout->widthOf(MessageColumn::subject));
    return QRectF(r.left() + left + indent + 4, r.top(), message_list_delegate_detail::kTwistyWidth,
                  r.height());
  }
  const double indent = cardIndent(row, r.width());
  const double first =
      std::max(metricsOf(_subjectBold).height(), message_list_delegate_detail::kTwistyWidth);
  return QRectF(r.left() + indent + 4, r.top() + 2, message_list_delegate_detail::kTwistyWidth,
                first);
}

void MessageRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  // Selection, loading state and row data come from the rows model's own methods rather than from
  // item roles, so an index of any other model paints nothing.
  const auto* model = qobject_cast<const MessageRowsModel*>(index.model());
  if (!model) return;
  const int i = index.row();
  const bool selected = model->selectedAt(i);
  const WendrickTheme::Fields& t = _style.theme.fields();
  const Argb stripe = _style.theme.rowStripe(i);
  Argb bg = stripe;
  if (selected) {
    bg = _style.look == ListLook::desktop ? desktopSelectionTint(_style.primary, stripe)
                                          : t.rowSelectedBackground;
  }
  p->save();
  p->fillRect(option.rect, toQColor(bg));
  // A second fill over the stripe or the selection colour; it has to come before the text, which
  // it would otherwise cover.
  if (_style.look == ListLook::desktop && (option.state & QStyle::State_MouseOver)) {
    p->fillRect(option.rect, toQColor(desktopHoverTint(_style.primary)));
  }
  // A row whose summary is still being read shows its stripe alone.
  if (!model->loadedAt(i)) {
  } else if (_layout) {
    paintColumns(p, option.rect, *model, i);
  } else {
    paintCard(p, option.rect, *model, i);
  }
  p->restore();
}

// Fills the first line from both ends: unread mark and date from the right, chevron, score prefix
// and subject from the left. x is the left end of the free space and subjectRight its right end.
void MessageRowDelegate::paintCard(QPainter* p, const QRect& r, const MessageRowsModel& model,
                                   int i) const {
  const ReaderRow& row = model.rowAt(i);
  const MessageSummary& m = row.item;
  const bool unread = !m.state().isRead();
  const QColor c = foreground(m, model.selectedAt(i));
  const WendrickTheme::Fields& t = _style.theme.fields();
  const double w = r.width();
  const double indent = cardIndent(row, w);
  const double first =
      std::max(metricsOf(_subjectBold).height(), message_list_delegate_detail::kTwistyWidth);
  const double top = r.top() + 2;
  double x = r.left() + indent + 4;
  // QRect::right() is the last pixel inside, so 1 is added to get the edge before the margin of 4:
  // a row 400 wide at 0 gives 396.
  const double right = r.right() + 1 - 4;
  // Right end of the first line: " *", then the date at most half the width.
  if (unread) {
    const double mw = metricsOf(_mark).horizontalAdvance(QStringLiteral(" *"));
    drawLine(p, _mark, toQColor(t.scorePositive), QRectF(right - mw, top, mw, first),
             QStringLiteral(" *"));
  }
  const double unreadPart = unread ? metricsOf(_mark).horizontalAdvance(QStringLiteral(" *")) : 0;
  const QString date = dateOf(m);
  const double dw = std::min(metricsOf(_date).horizontalAdvance(date), w / 2);
  drawLine(p, _date, c, QRectF(right - unreadPart - dw, top, dw, first), date, Qt::AlignRight);
  const double subjectRight = right - unreadPart - dw;
  const FoldInfo* fold = model.foldAt(i);
  // The chevron's width is taken even by rows without a fold, so that their subjects line up with
  // those that have one.
  if (_foldable) {
    if (fold)
      message_list_delegate_detail::drawChevron(
          p, QRectF(x, top, message_list_delegate_detail::kTwistyWidth, first), fold->folded, c);
    x += message_list_delegate_detail::kTwistyWidth;
  }
  const QString prefix = scorePrefix(m);
  if (!prefix.isEmpty())
    x += drawLine(p, _score, c, QRectF(x, top, subjectRight - x, first), prefix);
  const std::optional<FoldSuffix> suffix = foldSuffix(fold, c);
  // Measured before the subject is drawn, so that a long subject is cut and the suffix stays
  // readable. With x at 60, subjectRight at 300 and a suffix of 30, the subject may use 210; one
  // that needs only 100 has the suffix follow at 160.
  const double suffixWidth =
      suffix ? metricsOf(suffix->bold ? _suffixBold : _suffix).horizontalAdvance(suffix->text) : 0;
  const double subjectSpace = std::max(0.0, subjectRight - x - suffixWidth);
  x += drawLine(p, unread ? _subjectBold : _subject, c, QRectF(x, top, subjectSpace, first),
                m.subject());
  if (suffix) {
    drawLine(p, suffix->bold ? _suffixBold : _suffix, suffix->color,
             QRectF(x, top, std::min(suffixWidth, subjectRight - x), first), suffix->text);
  }
  // Second line: "from -> to", then the star.
  const double second = metricsOf(_namesBold).height();
  const double y2 = top + first;
  double nameRight = right;
  if (m.state().isStarred()) {
    const double sw = metricsOf(_mark).horizontalAdvance(QStringLiteral("*"));
    drawLine(p, _mark, toQColor(t.starred), QRectF(right - sw, y2, sw, second),
             QStringLiteral("*"));
    nameRight -= sw;
  }
  // Starts at the row's indent, not at x, so the names stand below the chevron rather than below
  // the subject, and end before the star if there is one.
  drawLine(p, unread ? _namesBold : _names, c,
           QRectF(r.left() + indent + 4, y2, nameRight - r.left() - indent - 4, second),
           m.from().name() + QStringLiteral(" -> ") + m.to().name());
}

// Cells are placed by adding up the layout's widths after the marks column. Text keeps the row
// padding above and below, while the chevron is centred in the full row height.
void MessageRowDelegate::paintColumns(QPainter* p, const QRect& r, const MessageRowsModel& model,
                                      int i) const {
  const ReaderRow& row = model.rowAt(i);
  const MessageSummary& m = row.item;
  const bool unread = !m.state().isRead();
  const QColor c = foreground(m, model.selectedAt(i));
  const WendrickTheme::Fields& t = _style.theme.fields();
  const ColumnLayout& layout = *_layout;
  const double top = r.top() + _style.rowPadding;
  const double h = r.height() - 2 * _style.rowPadding;
  // The marks column: unread, then starred.
  double mx = r.left() + 2;
  if (unread) {
    // The returned width moves mx on, so the star follows the unread mark, or takes its place in a
    // row that is read.
    mx += drawLine(p, _mark, toQColor(t.scorePositive), QRectF(mx, top, 8, h), QStringLiteral("*"));
  }
  if (m.state().isStarred()) {
    drawLine(p, _mark, toQColor(t.starred), QRectF(mx, top, 8, h), QStringLiteral("*"));
  }
  const qint64 score = shownScore(m);
  double left = r.left() + kMarksColumnWidth;
  // columns and widths are parallel lists: entry k of one belongs to entry k of the other.
  for (int k = 0; k < layout.columns.size(); ++k) {
    const MessageColumn col = layout.columns[k];
    const double cw = layout.widths[k];
    // Text keeps 8 pixels from both sides: a column of 100 leaves 84. Below 16 the width becomes 0
    // and drawLine draws nothing.
    const QRectF cell(left + 8, top, std::max(0.0, cw - 16), h);
    switch (col) {
      case MessageColumn::subject: {
        const double indent = columnSubjectIndent(row.depth, cw);
        double x = left + indent + 4;
        const double end = left + cw;
        const FoldInfo* fold = model.foldAt(i);
        if (_foldable) {
          if (fold)
            message_list_delegate_detail::drawChevron(
                p, QRectF(x, r.top(), message_list_delegate_detail::kTwistyWidth, r.height()),
                fold->folded, c);
          x += message_list_delegate_detail::kTwistyWidth;
        }
        const QString prefix = scorePrefix(m);
        if (!prefix.isEmpty()) x += drawLine(p, _prefixMono, c, QRectF(x, top, end - x, h), prefix);
        const std::optional<FoldSuffix> suffix = foldSuffix(fold, c);
        const double suffixWidth =
            suffix ? metricsOf(suffix->bold ? _suffixBold : _suffix).horizontalAdvance(suffix->text)
                   : 0;
        // As in the card, the suffix has its room set aside first, here up to the end of the
        // column.
        x += drawLine(p, unread ? _subjectBold : _subject, c,
                      QRectF(x, top, std::max(0.0, end - x - suffixWidth), h), m.subject());
        if (suffix) {
          drawLine(p, suffix->bold ? _suffixBold : _suffix, suffix->color,
                   QRectF(x, top, std::min(suffixWidth, end - x), h), suffix->text);
        }
        break;
      }
      case MessageColumn::from:
        drawLine(p, unread ? _namesBold : _names, c, cell, m.from().name());
        break;
      case MessageColumn::to:
        drawLine(p, unread ? _namesBold : _names, c, cell, m.to().name());
        break;
      case MessageColumn::date:
        drawLine(p, _date, c, cell, dateOf(m), Qt::AlignRight);
        break;
      case MessageColumn::score:
        if (score != 0) {
          drawLine(p, unread ? _namesBold : _names, c, cell, QString::number(score),
                   Qt::AlignRight);
        }
        break;
    }
    left += cw;
  }
  // The half pixel inset centres the 1 pixel pen inside the row, so the frame does not reach into
  // the neighbouring rows, which may not be repainted with this one.
  if (model.cursorMarkAt(i)) {
    p->setPen(QPen(toQColor(t.splitDivider), 1));
    p->setBrush(Qt::NoBrush);
    p->drawRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5));
  }
}

// The chevron is tested first because it lies inside the subject cell, which would otherwise
// answer. In the card style nothing else answers.
QString MessageRowDelegate::hitTest(const MessageRowsModel& model, int row, const QRect& rect,
                                    QPoint pos) const {
  const ReaderRow& r = model.rowAt(row);
  const FoldInfo* fold = model.foldAt(row);
  if (_foldable && fold && twistyRect(rect, r).contains(pos)) {
    return fold->folded ? QStringLiteral("twisty-folded") : QStringLiteral("twisty-open");
  }
  if (!_layout) return {};
  const double x = pos.x() - rect.left();
  if (x < kMarksColumnWidth) {
    const bool unread = !r.item.state().isRead();
    // The unread mark is drawn from 2 and is at most 8 wide, so it ends by 10. Only a row with
    // both marks is split there; with a single mark the whole marks column answers for it.
    if (unread && x < 10) return QStringLiteral("mark-unread");
    if (r.item.state().isStarred()) return QStringLiteral("mark-starred");
    return unread ? QStringLiteral("mark-unread") : QString();
  }
  if (const std::optional<MessageColumn> col = columnAt(*_layout, x)) {
    return QStringLiteral("cell-") + enumName(*col);
  }
  return {};
}

}  // namespace lw
