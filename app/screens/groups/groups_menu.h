// The server's groups menu as a QMenu: built afresh at every opening from the current values,
// each chosen item run through runGroupsMenuItem (the desktop shell's actions run the same).
#pragma once

#include <QCoro/QCoroTask>

#include "backend/groups/groups_menu_entries.h"

class QMenu;
class QWidget;

namespace lw {

class ProviderContainer;

// The entries with the values read now.
QList<GroupsMenuEntry> groupsMenuEntries(QWidget* context, ProviderContainer& scope,
                                         qint64 serverId);
// Fills `menu` (emptied first) with the entries; choosing one runs it for `context`.
void fillGroupsMenu(QMenu* menu, QWidget* context, ProviderContainer& scope, qint64 serverId);
// Runs an item; returns at once, longer flows go on by themselves.
void runGroupsMenuItem(QWidget* context, ProviderContainer& scope, qint64 serverId,
                       GroupsMenuItem item);
// Asks, then marks every unread message of the server's visible echoes read, with Undo.
QCoro::Task<> markAllEchoesReadFlow(QWidget* context, ProviderContainer& scope, qint64 serverId);

}  // namespace lw
