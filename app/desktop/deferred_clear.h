// Emptying a menu or a widget that may be running one of its own handlers right now (a chosen
// entry whose action rebuilds the menu, a pressed button whose command rebuilds its row): the
// parts are taken out at once and deleted at the next event-loop turn, never under their caller.
#pragma once

#include <QList>

class QMenu;
class QWidget;

namespace lw {

// Removes every action of the menu and deletes the ones it owns later.
void clearMenuLater(QMenu* menu);
// Hides the widgets, clears their object names (so lookups find only their successors) and
// deletes them later; the list is emptied.
void deleteWidgetsLater(QList<QWidget*>& widgets);

}  // namespace lw
