/*
 * Places, paints and hit-tests a square button near the right edge of an item view's row. The icon
 * and the mouse handling both take the square from buttonRect, so what is drawn and what can be
 * clicked stay together. editorEvent consumes left-button events inside the square and remembers
 * the row of a release there; takeButtonClick then lets a handler of the view's clicked signal
 * tell that click from one on the row.
 */
#include "app/widgets/row_button_delegate.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QWidget>

namespace lw {

RowButtonDelegate::RowButtonDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

bool RowButtonDelegate::hasButton(const QModelIndex&) const {
  return true;
}

void RowButtonDelegate::setButtonSize(int side, int margin) {
  _side = side;
  _margin = margin;
}

QRect RowButtonDelegate::buttonRect(const QRect& row) const {
  // With side 22 and margin 8, a row over x 0 to 299 and 40 high gives x = 299 - 8 - 22 = 269 and
  // y = top + 9.
  return QRect(row.right() - _margin - _side, row.top() + (row.height() - _side) / 2, _side, _side);
}

void RowButtonDelegate::paintButtonIcon(QPainter* painter, const QRect& row, AppIcon icon,
                                        const QColor& tint, int inset) const {
  const QRect area = buttonRect(row).adjusted(inset, inset, -inset, -inset);
  const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  painter->drawPixmap(area.topLeft(), appIconPixmap(icon, area.width(), ratio, tint));
}

void RowButtonDelegate::paintFocusFrame(QPainter* painter, const QStyleOptionViewItem& option,
                                        const QColor& background) {
  if (!(option.state & QStyle::State_HasFocus)) return;
  const QWidget* widget = option.widget;
  const QStyle* style = widget ? widget->style() : QApplication::style();
  QStyleOptionFocusRect focus;
  // Assigns just the QStyleOption base, which brings the state and palette; it overwrites rect
  // too, so the inset rectangle must be set after it.
  focus.QStyleOption::operator=(option);
  focus.rect = option.rect.adjusted(1, 1, -1, -1);
  focus.backgroundColor = background;
  style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
}

bool RowButtonDelegate::takeButtonClick(const QModelIndex& index) {
  const bool took = _buttonClicked.isValid() && _buttonClicked == index;
  _buttonClicked = QPersistentModelIndex();
  return took;
}

bool RowButtonDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                    const QStyleOptionViewItem& option, const QModelIndex& index) {
  const QEvent::Type type = event->type();
  // Each press and release says anew whether the button has the click.
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease)
    _buttonClicked = QPersistentModelIndex();
  if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
       type == QEvent::MouseButtonDblClick) &&
      hasButton(index)) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton &&
        buttonRect(option.rect).contains(mouse->position().toPoint())) {
      // The button takes the click whole: the row is not activated.
      if (type == QEvent::MouseButtonRelease) {
        // Stored before the signal, so a slot of buttonClicked can already call takeButtonClick.
        _buttonClicked = index;
        emit buttonClicked(index);
      }
      return true;
    }
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}

}  // namespace lw
