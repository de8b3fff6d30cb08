/*
 * Adds each visible menu that no open menu or menu bar leads to as an extra child of the
 * application's accessible root. A factory registered with QAccessible makes that root, which
 * searches the top-level widgets afresh at every query, so no list has to be kept as menus open
 * and close. The base class's children come first and the menus follow; childCount, child and
 * indexOfChild must all keep to that numbering.
 */
#include "app/widgets/accessible_popups.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAction>
#include <QApplication>
#include <QList>
#include <QMenu>
#include <QMenuBar>
#include <QString>
#include <QWidget>

namespace lw {

namespace {
namespace accessible_popups_detail {

// A submenu is reached through its entry in an open menu or a shown menu bar already.
bool reachedThroughAnEntry(QMenu* menu) {
  for (QObject* holder : menu->menuAction()->associatedObjects()) {
    auto* w = qobject_cast<QWidget*>(holder);
    if (w && w != menu && w->isVisible() && (qobject_cast<QMenu*>(w) || qobject_cast<QMenuBar*>(w)))
      return true;
  }
  return false;
}

QList<QMenu*> openPopups() {
  QList<QMenu*> out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* menu = qobject_cast<QMenu*>(w);
    if (!menu || !menu->isVisible()) continue;
    if (!reachedThroughAnEntry(menu)) out.append(menu);
  }
  return out;
}

class ApplicationWithPopups : public QAccessibleApplication {
 public:
  int childCount() const override {
    return QAccessibleApplication::childCount() + int(openPopups().size());
  }
  QAccessibleInterface* child(int index) const override {
    const int windows = QAccessibleApplication::childCount();
    if (index < windows) return QAccessibleApplication::child(index);
    const QList<QMenu*> popups = openPopups();
    // With 2 windows and 1 menu, index 2 gives popups.at(0) and index 3 gives null; a menu may
    // have closed since the caller read the count.
    if (index - windows >= popups.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(popups.at(index - windows));
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    const int at = QAccessibleApplication::indexOfChild(child);
    if (at >= 0 || !child) return at;
    const int popup = int(openPopups().indexOf(qobject_cast<QMenu*>(child->object())));
    return popup < 0 ? -1 : QAccessibleApplication::childCount() + popup;
  }
};

QAccessibleInterface* rootFactory(const QString& className, QObject* object) {
  if (object == QCoreApplication::instance() && className == QLatin1String("QApplication"))
    return new ApplicationWithPopups;
  return nullptr;
}

}  // namespace accessible_popups_detail
}  // namespace

void installAccessiblePopups() {
  static bool installed = false;
  // A call before the application object exists leaves the flag unset, so a later one can still
  // install the root.
  if (installed || !QCoreApplication::instance()) return;
  installed = true;
  QAccessible::installFactory(&accessible_popups_detail::rootFactory);
  // A root made before (the bridge may have asked already) gives way to this one.
  QAccessibleInterface* root = QAccessible::queryAccessibleInterface(QCoreApplication::instance());
  if (root && !dynamic_cast<accessible_popups_detail::ApplicationWithPopups*>(root)) {
    // QAccessible caches one interface per object, so the old root has to go before the next query
    // can reach the factory.
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(root));
    QAccessible::queryAccessibleInterface(QCoreApplication::instance());
  }
}

}  // namespace lw
