/*
 * Turns the current state of one server into menu entries and carries out the entry that is
 * chosen. fillGroupsMenu() builds the actions from groupsMenuEntries(), and each action calls
 * runGroupsMenuItem(), which opens a route, flips a setting, queues work on the sync engine or
 * starts a longer flow. Those flows are detached coroutines that can outlast the widget they
 * started from, so widgets are held in QPointers, while `scope` is a plain reference and must
 * outlive them.
 */
#include "app/screens/groups/groups_menu.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

#include "app/desktop/desktop_dialog.h"
#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/marked_read_undo.h"
#include "app/widgets/snack_bar_host.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/diagnostics/diagnostics_log.h"
#include "backend/groups/areafix_flows.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/settings/setting_notifiers.h"
#include "core/ports/repositories.h"
#include "core/runtime/async.h"
#include "core/runtime/uncaught.h"
#include "sync/sync_engine.h"

namespace lw {

// Just collects the inputs; the overload that takes texts and inputs decides which entries there
// are. The widget isn't used.
QList<GroupsMenuEntry> groupsMenuEntries(QWidget*, ProviderContainer& scope, qint64 serverId) {
  GroupsMenuInputs in;
  in.hasSyncEngine = scope.read(syncEngineProvider) != nullptr;
  in.serverKind = scope.read(serverKindProvider(serverId));
  in.hasComposeService = scope.read(composeServiceProvider) != nullptr;
  in.unreadOnly = scope.read(unreadGroupsOnlyProvider(serverId));
  in.showInvisible = scope.read(showInvisibleGroupsProvider(serverId));
  return groupsMenuEntries(uiTexts(scope), in);
}

void fillGroupsMenu(QMenu* menu, QWidget* context, ProviderContainer& scope, qint64 serverId) {
  menu->clear();
  QPointer<QWidget> where(context);
  for (const GroupsMenuEntry& e : groupsMenuEntries(context, scope, serverId)) {
    if (e.divider) {
      menu->addSeparator();
      continue;
    }
    QAction* a = menu->addAction(withMnemonic(e.text));
    a->setObjectName(QStringLiteral("groups-menu-") + groupsMenuItemName(e.item));
    a->setCheckable(e.checkable);
    a->setChecked(e.checked);
    const GroupsMenuItem item = e.item;
    // The item is captured by value because `e` belongs to a list that is gone after the loop.
    // Listening to triggered, not toggled, means that setChecked() above runs nothing.
    QObject::connect(a, &QAction::triggered, menu, [where, &scope, serverId, item] {
      if (where) runGroupsMenuItem(where, scope, serverId, item);
    });
  }
}

void runGroupsMenuItem(QWidget* context, ProviderContainer& scope, qint64 serverId,
                       GroupsMenuItem item) {
  // An item with a route is finished here, even if no router is found around `context`; the switch
  // below is for items without one.
  if (const std::optional<QString> location = groupsMenuRoute(item, serverId)) {
    if (Router* router = Router::of(context))
      detach(router->push(*location), QStringLiteral("groups menu"));
    return;
  }
  const AppLocalizations& t = uiTexts(scope);
  switch (item) {
    case GroupsMenuItem::unreadOnly: {
      auto& n = scope.notifier<ServerPrefNotifier<bool>>(unreadGroupsOnlyProvider(serverId));
      // Flips the value as it is now, not the check mark drawn at opening: if the setting went
      // from off to on while the menu was open, choosing the item turns it off.
      n.set(!n.state());
      return;
    }
    case GroupsMenuItem::showInvisible: {
      auto& n = scope.notifier<ServerPrefNotifier<bool>>(showInvisibleGroupsProvider(serverId));
      n.set(!n.state());
      return;
    }
    case GroupsMenuItem::markAllEchoesRead:
      detach(markAllEchoesReadFlow(context, scope, serverId), QStringLiteral("mark echoes read"));
      return;
    case GroupsMenuItem::sendUnsent:
      if (const std::shared_ptr<SyncEngine> engine = scope.read(syncEngineProvider))
        detach(engine->enqueue(serverId), QStringLiteral("send unsent"));
      return;
    // Whatever is left may be an areafix command; an item that is not one falls through and does
    // nothing.
    default:
      break;
  }
  if (const std::optional<GroupsMenuAreafix> areafix = groupsMenuAreafix(t, item)) {
    QPointer<SnackBarHost> host = InDesktopDialog::messengerForPop(context);
    detach(queueAreafixFlow(scope,
                            [host](const QString& text) {
                              if (host) host->showMessage(text);
                            },
                            t, serverId, t.groupListAreafixQueued(areafix->label), {}, {},
                            {areafix->command}),
           QStringLiteral("areafix command"));
  }
}

// After each wait the widget is tested again before it is used. If it goes away before the
// question is answered, nothing is marked; if it goes away during markRead(), just the offer to
// undo is dropped.
QCoro::Task<> markAllEchoesReadFlow(QWidget* context, ProviderContainer& scope, qint64 serverId) {
  QPointer<QWidget> self(context);
  const AppLocalizations& t = uiTexts(scope);
  const std::shared_ptr<AppStorage> storage = scope.read(storageProvider);
  // Looked up before the first wait, while `context` is sure to exist, so that an error can still
  // be shown after the widget has gone.
  QPointer<SnackBarHost> host = SnackBarHost::of(context);
  auto show = [host](const QString& text) {
    if (host) host->showMessage(text);
  };
  try {
    const AsyncValue<QList<Group>> groups = scope.read(groupsProvider(serverId));
    const QList<Group>* list = groups.valueOrNull();
    // Groups that are still loading or failed to load end the flow without a message.
    if (!list || !storage || !storage->messages) co_return;
    const std::shared_ptr<MessageRepository> messages = storage->messages;
    const UnreadEchoIds found = co_await collectUnreadEchoIds(*messages, *list);
    if (!self) co_return;
    if (found.ids.isEmpty()) {
      show(t.groupListMarkAllEchoesNothing());
      co_return;
    }
    ConfirmOptions ask;
    ask.body = markAllEchoesBody(t, found.ids.size(), found.echoes);
    const QString label = t.scoringMarkReadAction();
    const QString title = t.groupListMarkAllEchoesTitle();
    QWidget* parent = self;
    const bool yes = co_await confirm(parent, label, title, ask);
    if (!yes || !self) co_return;
    // The ids were fixed before the question, so the number confirmed, the messages marked and
    // those handed to the undo are the same. Mail that arrives while the question is open stays
    // unread.
    co_await messages->markRead(found.ids, true);
    if (self) showMarkedReadUndo(self, scope, found.ids, messages);
  } catch (...) {
    const QString text = exceptionText(std::current_exception());
    DiagnosticsLog::record(QStringLiteral("group list: mark all echoes read — ") + text);
    show(t.commonError(text));
  }
}

}  // namespace lw
