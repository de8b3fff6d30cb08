/*
 * Both functions take the parts out of use at once and leave the deletion to deleteLater, so a
 * handler still running on one returns to a live object.
 */
#include "app/desktop/deferred_clear.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

namespace lw {

void clearMenuLater(QMenu* menu) {
  const QList<QAction*> actions = menu->actions();
  for (QAction* action : actions) {
    menu->removeAction(action);
    // An action owned elsewhere is taken out but not deleted.
    if (action->parent() == menu) {
      action->setObjectName(QString());
      action->deleteLater();
    }
  }
}

void deleteWidgetsLater(QList<QWidget*>& widgets) {
  for (QWidget* widget : widgets) {
    if (!widget) continue;
    widget->hide();
    widget->setObjectName(QString());
    widget->deleteLater();
  }
  widgets.clear();
}

}  // namespace lw
