#include "app/widgets/item_tap.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QMouseEvent>
#include <QObject>
#include <QStyle>

namespace lw {

namespace {
namespace item_tap_detail {

// What the pointer and the keys did last on the view: the button of the last press (only a left
// click taps; a right click opens the row's menu) and whether that press was the second of a
// double click, whose first click has tapped already.
class PointerState : public QObject {
 public:
  explicit PointerState(QObject* parent) : QObject(parent) {}
  Qt::MouseButton button = Qt::NoButton;
  bool secondOfDouble = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        button = static_cast<QMouseEvent*>(event)->button();
        secondOfDouble = false;
        break;
      case QEvent::MouseButtonDblClick:
        button = static_cast<QMouseEvent*>(event)->button();
        secondOfDouble = true;
        break;
      case QEvent::KeyPress:
        secondOfDouble = false;
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace item_tap_detail
}  // namespace

void connectTap(QAbstractItemView* view, QObject* context,
                std::function<void(const QModelIndex&)> tap,
                std::function<bool(const QModelIndex&)> skip) {
  // Where the desktop opens rows on a single click, the view activates on the click itself.
  auto clickActivates = [view] {
    return view->style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, view) !=
           0;
  };
  auto* pointer = new item_tap_detail::PointerState(view);
  view->viewport()->installEventFilter(pointer);
  view->installEventFilter(pointer);
  QObject::connect(view, &QAbstractItemView::clicked, context,
                   [tap, skip, clickActivates, pointer](const QModelIndex& index) {
                     if (clickActivates() || !index.isValid()) return;
                     if (pointer->button != Qt::LeftButton || pointer->secondOfDouble) return;
                     if (skip && skip(index)) return;
                     tap(index);
                   });
  // A click that the row's own button took never activates (the delegate handled its release).
  QObject::connect(view, &QAbstractItemView::activated, context,
                   [tap, clickActivates, pointer](const QModelIndex& index) {
                     if (!index.isValid()) return;
                     if (pointer->secondOfDouble && !clickActivates()) return;
                     tap(index);
                   });
}

}  // namespace lw
