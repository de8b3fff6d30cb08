#include "app/widgets/form_wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QPointF>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

namespace lw {
namespace {
namespace form_wheel_guard_detail {

// The widget behind `object` when it is a control whose value the wheel changes; scroll bars are
// the scroll areas' own and always take it.
QWidget* valueControl(QObject* object) {
  if (!object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  if (qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSpinBox*>(widget)) return widget;
  if (qobject_cast<QAbstractSlider*>(widget) && !qobject_cast<QScrollBar*>(widget)) return widget;
  return nullptr;
}

// The nearest scroll area whose viewport holds `control` within its window, or null.
QAbstractScrollArea* enclosingForm(const QWidget* control) {
  for (const QWidget* w = control; w && !w->isWindow(); w = w->parentWidget()) {
    auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget());
    if (area && area->viewport() == w) return area;
  }
  return nullptr;
}

// Hands the wheel over `control` on to `area`. The window system's wheel goes on by itself:
// ignored here, Qt offers it to the control's parents, up to the form's viewport and past it when
// the form cannot scroll further. A wheel event sent by the program goes to its receiver alone, so
// the viewport gets a copy of it here.
void passOn(QWidget* control, QAbstractScrollArea* area, QWheelEvent* wheel) {
  if (wheel->spontaneous()) {
    wheel->ignore();
    return;
  }
  QWidget* viewport = area->viewport();
  QWheelEvent forwarded(control->mapTo(viewport, wheel->position()), wheel->globalPosition(),
                        wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(),
                        wheel->modifiers(), wheel->phase(), wheel->inverted(), wheel->source(),
                        wheel->pointingDevice());
  forwarded.setTimestamp(wheel->timestamp());
  QCoreApplication::sendEvent(viewport, &forwarded);
  wheel->setAccepted(forwarded.isAccepted());
}

}  // namespace form_wheel_guard_detail
}  // namespace

FormWheelGuard::FormWheelGuard(QObject* parent) : QObject(parent) {}

bool FormWheelGuard::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::Show && type != QEvent::Wheel) return false;
  QWidget* control = form_wheel_guard_detail::valueControl(watched);
  if (!control) return false;
  QAbstractScrollArea* form = form_wheel_guard_detail::enclosingForm(control);
  if (!form) return false;
  if (type == QEvent::Show) {
    // Qt hands the focus to a Qt::WheelFocus control before the control sees the wheel, so the
    // policy is lowered before any wheel can arrive: a control is shown before it is under the
    // mouse, and a control moved into a form is shown again there.
    if (control->focusPolicy() == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
    return false;
  }
  if (control->hasFocus()) return false;
  form_wheel_guard_detail::passOn(control, form, static_cast<QWheelEvent*>(event));
  return true;
}

void installFormWheelGuard(QApplication& app) {
  if (app.findChild<FormWheelGuard*>(QString(), Qt::FindDirectChildrenOnly)) return;
  app.installEventFilter(new FormWheelGuard(&app));
}

}  // namespace lw
