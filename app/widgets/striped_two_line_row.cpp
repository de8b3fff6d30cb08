#include "app/widgets/striped_two_line_row.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "app/theme/app_look.h"

namespace lw {

QString joinedSubtitle(const QStringList& parts) {
  return parts.join(QStringLiteral(" · "));
}

void StripedRowModel::setRows(QList<StripedTwoLineRowData> rows) {
  beginResetModel();
  _rows = std::move(rows);
  endResetModel();
}

int StripedRowModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(_rows.size());
}

QVariant StripedRowModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= _rows.size()) return {};
  const StripedTwoLineRowData& row = _rows[index.row()];
  switch (role) {
    case Qt::DisplayRole:
      return row.title;
    case Qt::AccessibleTextRole:
      return row.title + QStringLiteral(", ") + joinedSubtitle(row.subtitleParts);
    case Qt::AccessibleDescriptionRole:
      return row.trailingTooltip;
    case kRowDataRole:
      return QVariant::fromValue(row);
    default:
      return {};
  }
}

// Every measure of a row follows from the two fonts of the text size.
struct StripedTwoLineRow::Metrics {
  QFont title;
  QFont fixedTitle;
  QFont subtitle;
  int titleHeight;
  int subtitleHeight;
  int pad;
  int icon;
  int height;
};

StripedTwoLineRow::StripedTwoLineRow(RowLook look, QObject* parent)
    : QStyledItemDelegate(parent), _look(std::move(look)) {}

StripedTwoLineRow::Metrics StripedTwoLineRow::metrics() const {
  const double size = _look.textSize ? _look.textSize() : kDefaultTextSize;
  Metrics m;
  m.title = scaledSystemFont(size - 1);
  m.fixedTitle = scaledFixedFont(size - 1);
  m.subtitle = scaledSystemFont(size - 4);
  m.titleHeight = std::max(QFontMetrics(m.title).height(), QFontMetrics(m.fixedTitle).height());
  m.subtitleHeight = QFontMetrics(m.subtitle).height();
  m.pad = std::max(1, m.subtitleHeight / 2);
  m.icon = m.titleHeight;
  m.height = m.pad + m.titleHeight + m.subtitleHeight + m.pad;
  return m;
}

int StripedTwoLineRow::rowHeight() const {
  return metrics().height;
}

QRect StripedTwoLineRow::trailingRect(const QRect& row) const {
  const Metrics m = metrics();
  const int side = m.icon + m.pad;
  return QRect(row.right() - m.pad - side + 1, row.top() + (row.height() - side) / 2, side, side);
}

QSize StripedTwoLineRow::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  const Metrics m = metrics();
  return QSize(m.pad * 4 + m.icon * 2 + QFontMetrics(m.title).averageCharWidth() * 20, m.height);
}

namespace striped_row_detail {

// The icon's shape in one colour. A symbolic icon keeps its outline as it is; a full-colour one
// (the style's fallback icons) keeps its dark strokes and loses its light fills, so that it reads
// as a line icon rather than a solid block.
QPixmap tinted(const QIcon& icon, int side, qreal ratio, const QColor& color) {
  const QPixmap source = icon.pixmap(QSize(side, side), ratio);
  if (source.isNull()) return source;
  QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32);
  const QRgb tint = color.rgb();
  // One grey level throughout (a symbolic icon, dark or light): the alpha alone is the shape.
  int lightest = 0, darkest = 255;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(line[x]) < 64) continue;
      lightest = std::max(lightest, qGray(line[x]));
      darkest = std::min(darkest, qGray(line[x]));
    }
  }
  const bool symbolic = lightest - darkest < 48;
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb px = line[x];
      const int darkness = 255 - qGray(px);
      // Pure black or a single-coloured symbol keeps its alpha; white fills vanish.
      const int alpha = symbolic ? qAlpha(px) : qAlpha(px) * std::min(255, darkness * 2) / 255;
      line[x] = qRgba(qRed(tint), qGreen(tint), qBlue(tint), alpha * color.alpha() / 255);
    }
  }
  QPixmap out = QPixmap::fromImage(image);
  out.setDevicePixelRatio(source.devicePixelRatio());
  return out;
}

void drawIcon(QPainter* painter, const QRect& area, const QPixmap& pixmap) {
  if (pixmap.isNull()) return;
  const QSize logical = pixmap.deviceIndependentSize().toSize();
  const QPoint at(area.left() + (area.width() - logical.width()) / 2,
                  area.top() + (area.height() - logical.height()) / 2);
  painter->drawPixmap(at, pixmap);
}

}  // namespace striped_row_detail

using namespace striped_row_detail;

void StripedTwoLineRow::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  const auto data = index.data(StripedRowModel::kRowDataRole).value<StripedTwoLineRowData>();
  const WendrickTheme theme = _look.theme ? _look.theme() : WendrickTheme();
  const auto& f = theme.fields();
  const Metrics m = metrics();
  const bool selected = option.state & QStyle::State_Selected;
  const QColor background =
      toQColor(selected ? f.rowSelectedBackground : theme.rowStripe(index.row()));
  const QColor foreground = toQColor(selected ? f.rowSelectedForeground : f.rowForeground);
  QColor dimmed = foreground;
  dimmed.setAlphaF(0.7f);
  const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  const QRect r = option.rect;

  painter->save();
  painter->fillRect(r, background);

  int left = r.left() + m.pad;
  if (!data.leadingIcon.isNull()) {
    const QRect area(left, r.top() + (r.height() - m.icon) / 2, m.icon, m.icon);
    drawIcon(painter, area, tinted(data.leadingIcon, m.icon, ratio, dimmed));
    left += m.icon + m.pad;
  }
  const QRect trailing = trailingRect(r);
  int right = r.right() - m.pad;
  if (!data.trailingIcon.isNull()) {
    // A light hover mark where the pointer is over the button.
    const QWidget* widget = option.widget;
    if (widget && widget->underMouse() &&
        trailing.contains(widget->mapFromGlobal(QCursor::pos()))) {
      QColor hover = foreground;
      hover.setAlphaF(0.12f);
      painter->setRenderHint(QPainter::Antialiasing);
      painter->setPen(Qt::NoPen);
      painter->setBrush(hover);
      painter->drawRoundedRect(trailing, m.pad / 2.0, m.pad / 2.0);
    }
    const QPixmap pixmap = data.tintTrailing
                               ? tinted(data.trailingIcon, m.icon, ratio, dimmed)
                               : data.trailingIcon.pixmap(QSize(m.icon, m.icon), ratio);
    drawIcon(painter, trailing, pixmap);
    right = trailing.left() - m.pad;
  }
  const int width = std::max(0, right - left);

  const QFont& titleFont = data.monospaceTitle ? m.fixedTitle : m.title;
  painter->setFont(titleFont);
  painter->setPen(foreground);
  const QRect titleRect(left, r.top() + m.pad, width, m.titleHeight);
  painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(titleFont).elidedText(data.title, Qt::ElideRight, width));

  painter->setFont(m.subtitle);
  painter->setPen(dimmed);
  const QRect subRect(left, titleRect.bottom() + 1, width, m.subtitleHeight);
  painter->drawText(subRect, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(m.subtitle)
                        .elidedText(joinedSubtitle(data.subtitleParts), Qt::ElideRight, width));

  if (option.state & QStyle::State_HasFocus) {
    QStyleOptionFocusRect focus;
    focus.initFrom(option.widget);
    focus.rect = r.adjusted(1, 1, -1, -1);
    focus.backgroundColor = background;
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, option.widget);
  }
  painter->restore();
}

bool StripedTwoLineRow::editorEvent(QEvent* event, QAbstractItemModel* model,
                                    const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event->type() != QEvent::MouseButtonRelease) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton || !option.rect.contains(mouse->position().toPoint())) {
    return false;
  }
  const auto data = index.data(StripedRowModel::kRowDataRole).value<StripedTwoLineRowData>();
  if (!data.trailingIcon.isNull() &&
      trailingRect(option.rect).contains(mouse->position().toPoint())) {
    emit trailingPressed(index);
  } else {
    emit tapped(index);
  }
  return true;
}

bool StripedTwoLineRow::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event->type() == QEvent::ToolTip) {
    const auto data = index.data(StripedRowModel::kRowDataRole).value<StripedTwoLineRowData>();
    if (!data.trailingTooltip.isEmpty() && trailingRect(option.rect).contains(event->pos())) {
      QToolTip::showText(event->globalPos(), data.trailingTooltip, view);
      return true;
    }
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  return QStyledItemDelegate::helpEvent(event, view, option, index);
}

}  // namespace lw

namespace lw {

StripedRowList::StripedRowList(RowLook look, QWidget* parent)
    : QListView(parent),
      _model(new StripedRowModel(this)),
      _row(new StripedTwoLineRow(look, this)) {
  setModel(_model);
  setItemDelegate(_row);
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setMouseTracking(true);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  connect(_row, &StripedTwoLineRow::tapped, this,
          [this](const QModelIndex& index) { emit tapped(index.row()); });
  connect(_row, &StripedTwoLineRow::trailingPressed, this,
          [this](const QModelIndex& index) { emit trailingPressed(index.row()); });
}

void StripedRowList::setRows(QList<StripedTwoLineRowData> rows) {
  _model->setRows(std::move(rows));
  if (_model->rowCount() > 0) setCurrentIndex(_model->index(0));
}

QRect StripedRowList::trailingButtonRect(int row) const {
  return _row->trailingRect(visualRect(_model->index(row)));
}

void StripedRowList::keyPressEvent(QKeyEvent* event) {
  const QModelIndex current = currentIndex();
  if (current.isValid()) {
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        emit tapped(current.row());
        return;
      case Qt::Key_Delete:
        emit deleteRequested(current.row());
        return;
      default:
        break;
    }
  }
  QListView::keyPressEvent(event);
}

void StripedRowList::mouseMoveEvent(QMouseEvent* event) {
  // The trailing button's hover mark follows the pointer within a row.
  const QModelIndex at = indexAt(event->position().toPoint());
  if (at.isValid()) viewport()->update(visualRect(at));
  if (_hovered.isValid() && _hovered != at) viewport()->update(visualRect(_hovered));
  _hovered = at;
  QListView::mouseMoveEvent(event);
}

void StripedRowList::changeEvent(QEvent* event) {
  // A new theme or text size: the rows take their new look and height.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
    emit _row->sizeHintChanged(QModelIndex());
    viewport()->update();
  }
  QListView::changeEvent(event);
}

}  // namespace lw
