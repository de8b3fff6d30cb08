/*
 * Paints two-line rows and runs the list view that shows them. All fonts and measures are worked
 * out in one place, when the text size changes, and kept; painting and size hints only read them,
 * so what is drawn always fits the height the view was told. The view passes a new look on to its
 * delegate and repaints. Keyboard and mouse requests for the context menu end in the same handler,
 * which differs only in where the menu opens and whether the selection moves first.
 */
#include "app/widgets/striped_two_line_row.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>

#include "app/theme/app_look.h"
#include "app/widgets/app_icons.h"

namespace lw {

// The parts "3 files" and "2 KB" give "3 files · 2 KB". An empty part still gets its separator,
// and an empty list gives an empty string.
QString joinedSubtitle(const QStringList& parts) {
  return parts.join(QStringLiteral(" · "));
}

// The kept text size starts at 0, so this first call gets past the early return in setLook and
// fills the metrics before anything paints.
StripedTwoLineRow::StripedTwoLineRow(QObject* parent) : QStyledItemDelegate(parent) {
  setLook(WendrickTheme(), kDefaultTextSize);
}

void StripedTwoLineRow::setLook(const WendrickTheme& theme, double textSize) {
  _theme = theme;
  // The theme is already stored here, so a change of colours alone skips the font work and emits
  // no signal; the caller has to repaint.
  if (textSize == _textSize) return;
  _textSize = textSize;
  Metrics m;
  m.title = atLeastReadable(scaledSystemFont(textSize - 1));
  // The fixed font at the title's size (the system's fixed font may be set smaller).
  m.fixedTitle = scaledFixedFont(textSize - 1);
  // A font sized in pixels reports a point size of -1, so whichever unit the title font uses is
  // the one copied.
  if (m.title.pointSizeF() > 0) {
    m.fixedTitle.setPointSizeF(m.title.pointSizeF());
  } else if (m.title.pixelSize() > 0) {
    m.fixedTitle.setPixelSize(m.title.pixelSize());
  }
  m.subtitle = atLeastReadable(scaledSystemFont(textSize - 4));
  // The taller of the two title fonts counts, so rows with and without the fixed font share one
  // height.
  m.titleHeight = std::max(QFontMetrics(m.title).height(), QFontMetrics(m.fixedTitle).height());
  m.subtitleHeight = QFontMetrics(m.subtitle).height();
  // With a title height of 20 and a subtitle height of 15 the pad is 7, the icon 20 and the row 7
  // + 20 + 15 + 7 = 49.
  m.pad = std::max(2, m.subtitleHeight / 2);
  m.icon = m.titleHeight;
  m.height = m.pad + m.titleHeight + m.subtitleHeight + m.pad;
  m.charWidth = QFontMetrics(m.title).averageCharWidth();
  _m = m;
  // An invalid index stands for all rows: the view lays everything out again with the new height.
  emit sizeHintChanged(QModelIndex());
}

// The three pads are the ones left of the icon, between icon and text, and right of the text; the
// width leaves room for about 24 average characters. The index is ignored, which the list's
// uniform item sizes depend on.
QSize StripedTwoLineRow::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return QSize(_m.pad * 3 + _m.icon + _m.charWidth * 24, _m.height);
}

void StripedTwoLineRow::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  const QWidget* widget = option.widget;
  const QStyle* style = widget ? widget->style() : QApplication::style();
  const bool selected = option.state & QStyle::State_Selected;
  const QRect r = option.rect;
  const QPalette& palette = option.palette;
  const QColor foreground =
      selected ? palette.color(QPalette::HighlightedText) : toQColor(_theme.fields().rowForeground);
  QColor dimmed = foreground;
  dimmed.setAlphaF(0.7f);

  // Font, pen and render hint change below; restore() keeps them from reaching the next row, which
  // is painted with the same painter.
  painter->save();
  painter->fillRect(r, toQColor(_theme.rowStripe(index.row())));
  // The selection panel (and the hover mark) as the style draws them.
  QStyleOptionViewItem panel = option;
  // The stripe is already filled in, so the style must not lay its own alternate row colour over
  // it.
  panel.features &= ~QStyleOptionViewItem::Alternate;
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);

  // The icon column is always there.
  const int left = r.left() + _m.pad;
  const QVariant icon = index.data(StripedRow::kIconRole);
  if (icon.isValid()) {
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap pixmap = appIconPixmap(AppIcon(icon.toInt()), _m.icon, ratio, dimmed);
    painter->drawPixmap(left, r.top() + (r.height() - _m.icon) / 2, pixmap);
  }
  const int textLeft = left + _m.icon + _m.pad;
  const int width = std::max(0, r.right() - _m.pad - textLeft);

  const QFont& title = titleFont(index.data(StripedRow::kMonospaceRole).toBool());
  painter->setFont(title);
  painter->setPen(foreground);
  const QRect titleRect(textLeft, r.top() + _m.pad, width, _m.titleHeight);
  const QString badge = index.data(StripedRow::kBadgeRole).toString();
  const QFontMetrics badgeMetrics(_m.subtitle);
  const int badgeWidth = badge.isEmpty() ? 0 : badgeMetrics.horizontalAdvance(badge) + 12;
  // The title gives way to the chip. With a width of 258 and a badge text of 40, the chip takes 52
  // and the title gets 258 - 60 = 198, so even a fully used title leaves the chip ending at the
  // text's right edge.
  const int titleRoom = std::max(0, width - (badge.isEmpty() ? 0 : badgeWidth + 8));
  const QString shownTitle = QFontMetrics(title).elidedText(index.data(Qt::DisplayRole).toString(),
                                                            Qt::ElideRight, titleRoom);
  painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, shownTitle);
  if (!badge.isEmpty()) {
    // Measured from the elided title, so the chip follows the text actually drawn.
    const int x = textLeft + QFontMetrics(title).horizontalAdvance(shownTitle) + 8;
    const int h = badgeMetrics.height() + 2;
    const QRectF chip(x, titleRect.center().y() - h / 2.0, badgeWidth, h);
    painter->setFont(_m.subtitle);
    painter->setPen(dimmed);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->drawRoundedRect(chip.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter->drawText(chip, Qt::AlignCenter, badge);
    painter->setPen(foreground);
  }

  painter->setFont(_m.subtitle);
  painter->setPen(dimmed);
  // QRect::bottom() is the last row of pixels inside the rectangle, so + 1 starts the second line
  // directly below the title, as the row height assumes.
  const QRect subRect(textLeft, titleRect.bottom() + 1, width, _m.subtitleHeight);
  painter->drawText(
      subRect, Qt::AlignLeft | Qt::AlignVCenter,
      QFontMetrics(_m.subtitle)
          .elidedText(index.data(StripedRow::kSubtitleRole).toString(), Qt::ElideRight, width));

  if (option.state & QStyle::State_HasFocus) {
    QStyleOptionFocusRect focus;
    if (widget) focus.initFrom(widget);
    // Set after initFrom, which fills in the state of the whole list rather than of this row.
    focus.state = option.state;
    focus.rect = r.adjusted(1, 1, -1, -1);
    focus.backgroundColor = palette.color(selected ? QPalette::Highlight : QPalette::Base);
    style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
  }
  painter->restore();
}

// The list owns the delegate as its parent; setItemDelegate does not take ownership.
StripedRowList::StripedRowList(QWidget* parent)
    : QListView(parent), _row(new StripedTwoLineRow(this)) {
  setItemDelegate(_row);
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  setFrameShape(QFrame::NoFrame);
}

void StripedRowList::setLook(const WendrickTheme& theme, double textSize) {
  _row->setLook(theme, textSize);
  // Needed for a change of colours alone, for which the delegate emits no signal.
  viewport()->update();
}

void StripedRowList::setModel(QAbstractItemModel* model) {
  QListView::setModel(model);
  // The first rows that arrive give the keyboard a current row (not a selection).
  connect(model, &QAbstractItemModel::rowsInserted, this, [this] {
    // An existing current row is left alone, so later insertions do not move the keyboard
    // position.
    if (!currentIndex().isValid() && this->model()->rowCount() > 0) {
      selectionModel()->setCurrentIndex(this->model()->index(0, 0), QItemSelectionModel::NoUpdate);
    }
  });
}

QList<int> StripedRowList::selectedRows() const {
  QList<int> rows;
  if (!selectionModel()) return rows;
  for (const QModelIndex& index : selectionModel()->selectedRows()) rows.append(index.row());
  // The selection model gives no order by row. Rows 5 and 2 selected give 2, 5; with nothing
  // selected and row 3 current the result is 3, and without a current row it is empty.
  std::sort(rows.begin(), rows.end());
  if (rows.isEmpty() && currentIndex().isValid()) rows.append(currentIndex().row());
  return rows;
}

void StripedRowList::contextMenuEvent(QContextMenuEvent* event) {
  QPoint at = event->globalPos();
  if (event->reason() == QContextMenuEvent::Keyboard) {
    const QRect current = visualRect(currentIndex());
    // The menu opens at the current row's lower edge, shifted right by one row height, or at the
    // viewport's top left corner when there is no current row.
    at = viewport()->mapToGlobal(
        current.isValid() ? current.bottomLeft() + QPoint(current.height(), 0) : QPoint(0, 0));
  } else {
    const QModelIndex under = indexAt(viewport()->mapFromGlobal(at));
    // A right click on an unselected row selects just that row, so the actions apply to what was
    // clicked; a click inside a selection of several rows keeps it whole.
    if (under.isValid() && !selectionModel()->isSelected(under)) {
      selectionModel()->setCurrentIndex(under, QItemSelectionModel::ClearAndSelect);
    }
  }
  QList<QAction*> shown;
  for (QAction* action : actions()) {
    if (action->isVisible()) shown.append(action);
  }
  if (shown.isEmpty()) return;
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("rowContextMenu"));
  // The menu only borrows the actions; they stay with the list.
  menu.addActions(shown);
  menu.exec(at);
}

}  // namespace lw

namespace lw {

void StripedRowList::keyPressEvent(QKeyEvent* event) {
  // The Menu key and Shift+F10 open the context menu at the current row.
  if (event->key() == Qt::Key_Menu ||
      (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
    // The points can be empty because contextMenuEvent works out the place itself when the reason
    // is Keyboard.
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(), QPoint(), event->modifiers());
    contextMenuEvent(&menu);
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

}  // namespace lw
