/*
 * Carries out the server editor's save and delete as coroutines that suspend at dialogs and at
 * storage calls. The screen can go away during such a wait, so the screen calls that follow one
 * test isShown first. save leads the form through the model's checks into the repository and then
 * adds the special groups. remove collects what it needs about the server, deletes it under its
 * lease, and only then clears settings and rescores.
 */
#include "backend/servers/server_edit_flows.h"

#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/desktop/shell_selection.h"
#include "backend/groups/group_providers.h"
#include "backend/groups/special_groups.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "backend/settings/setting_notifiers.h"
#include "core/runtime/async.h"
#include "core/runtime/event_stream.h"
#include "core/runtime/uncaught.h"
#include "core/search/score_rules.h"
#include "sync/lease_action.h"

namespace lw {

namespace {
namespace server_edit_flows_detail {

// The template list when composeTemplatesProvider has data; none while it loads or failed.
std::optional<QList<ComposeTemplate>> currentTemplates(ProviderContainer& scope) {
  const AsyncValue<QList<ComposeTemplate>> templates = scope.read(composeTemplatesProvider);
  // An empty list and none are different answers: none tells buildConfig that the templates are
  // not known at the moment.
  if (const auto* list = templates.valueOrNull()) return *list;
  return std::nullopt;
}

}  // namespace server_edit_flows_detail
}  // namespace

const Provider<ServerExchangeGuard> serverExchangeGuardProvider{
    "serverExchangeGuard", [](Ref& ref) {
      // Watching the backend, instead of reading it once, has the guard built anew when the
      // backend changes.
      const std::shared_ptr<AppBackend> backend = ref.watch(appBackendProvider);
      ServerExchangeGuard guard;
      // This guard holds an empty std::function, and calling one throws, so users must test
      // isSyncing before they call it.
      if (!backend) return guard;
      guard.isSyncing = backend->exchangeRunning;
      if (backend->syncStatus) guard.statusDb = *backend->syncStatus;
      return guard;
    }};

ServerEditActions::ServerEditActions(ProviderContainer& scope, ServerEditModel& model,
                                     ServerEditScreen& screen, const AppLocalizations& texts)
    : _scope(scope), _model(model), _screen(screen), _texts(&texts) {}

QCoro::Task<> ServerEditActions::save() {
  if (_saving || _model.loading()) co_return;  // nothing to save before the form is shown
  const auto errors = _model.validate(*_texts);
  if (!errors.isEmpty()) {
    _screen.showFieldErrors(errors);
    co_return;
  }
  if (_model.needsExpiryQuestion()) {
    auto asked = _screen.confirm(_texts->retentionEnableConfirm(), _texts->retentionEnableTitle(),
                                 _texts->retentionEnableBody());
    const bool confirmed = co_await asked;
    // _saving is still false here, so declining leaves the actions idle with nothing stored.
    if (!confirmed || !_screen.isShown()) co_return;
  }
  // Success does not reset this flag, because the screen closes then; only the failure branch
  // below returns to idle.
  _saving = true;
  try {
    auto storage = _scope.read(storageProvider);
    const ServerConfig config =
        _model.buildConfig(server_edit_flows_detail::currentTemplates(_scope));
    // Read before rememberStoredId hands the model an id, so that it still describes the form as
    // it was when this save began.
    const bool added = _model.isNew();
    auto upsert = storage->servers->upsert(config);
    const qint64 id = co_await upsert;
    // Must come before the special groups are made: if that step throws, the server is already
    // stored, and the retry has to know its id.
    _model.rememberStoredId(id);  // invariant 2
    auto special = ensureSpecialGroups(*storage->groups, id, config.kind());
    co_await special;
    // The code below still uses members after the close, so this object must survive the closing
    // of the screen.
    if (_screen.isShown()) _screen.close();
    // The main window goes on with the server just added, not another one it showed before
    // (with none shown yet, the window picks the new server itself).
    if (added && _scope.read(desktopShellActiveProvider)) {
      ShellSelectionNotifier& selection =
          _scope.notifier<ShellSelectionNotifier>(shellSelectionProvider);
      // Does nothing when no server is selected or the new one already is. The selection is not
      // awaited, so save() ends without waiting for it.
      if (selection.value().sid && *selection.value().sid != id)
        detach(selection.selectServer(id), QStringLiteral("select the new server"));
    }
  } catch (...) {
    const QString text = exceptionText(std::current_exception());
    if (_screen.isShown()) {
      _saving = false;
      _screen.showSnack(_texts->commonCouldNotSave(text));
    }
  }
}

QCoro::Task<> ServerEditActions::remove() {
  const std::optional<ServerConfig>& loaded = _model.loaded();
  if (!loaded) co_return;  // only a stored server has a delete button
  // Copied before the first wait; the steps after the dialog use this id and no longer touch the
  // model's loaded configuration.
  const qint64 id = loaded->id();
  auto asked = _screen.confirm(commonDelete(*_texts), _texts->serverEditDeleteDialogTitle(),
                               _texts->serverEditDeleteDialogBody(loaded->name()));
  const bool confirmed = co_await asked;
  // Unlike in save(), only the answer counts: once confirmed, the deletion goes on even if the
  // screen has closed meanwhile.
  if (!confirmed) co_return;

  // Invariant 3: refused while the engine has a sync of the server queued or running.
  const ServerExchangeGuard guard = _scope.read(serverExchangeGuardProvider);
  // The function is tested first because the guard has none without a backend. This asks the
  // engine at this moment only; the lease taken below covers the deletion itself.
  if (guard.isSyncing && guard.isSyncing(id)) {
    if (_screen.isShown()) _screen.showSnack(_texts->groupSettingsPurgeBusy());
    co_return;
  }

  auto storage = _scope.read(storageProvider);
  const std::optional<LaunchTarget> launch = _scope.read(launchTargetProvider);
  bool clearLaunch = launch == LaunchTarget::server(id);
  // The groups and their filters are read while the server is still stored. Their score conditions
  // are needed after the deletion, for the rescoring.
  auto firstGroups = firstValue(storage->groups->watchByServer(id));
  const QList<Group> groups = co_await firstGroups;
  QList<FilterNodePtr> conditions;
  for (const Group& g : groups) {
    // The launch target may name one of the server's groups instead of the server: if it is group
    // 12 and that group belongs to this server, it has to be cleared as well.
    if (launch == LaunchTarget::group(g.id())) clearLaunch = true;
    if (!g.filterId()) continue;
    auto read = storage->savedFilters->getById(*g.filterId());
    const std::optional<SavedFilter> filter = co_await read;
    // A group may refer to a filter that is no longer stored; it adds no conditions.
    if (!filter) continue;
    for (const ScoreRule& rule : filter->scoreRules()) conditions.append(rule.condition());
  }

  // Invariant 3: the deletion holds the server's lease, so no exchange starts meanwhile.
  bool busy = false;
  // The lambda holds its own shared pointer to the storage and a copy of the id, so it does not
  // rely on the locals of this coroutine.
  std::function<QCoro::Task<>()> action = [storage, id]() { return storage->servers->remove(id); };
  // Capturing busy by reference works because this coroutine's frame stays alive while it awaits
  // the guarded action. The callback is the only sign that the lease was refused.
  auto guarded = leaseGuardedActionWith(
      guard.statusDb, action, [&busy] { busy = true; }, QStringLiteral("ui-server-delete"), id);
  co_await guarded;
  if (busy) {
    if (_screen.isShown()) _screen.showSnack(_texts->groupSettingsPurgeBusy());
    co_return;
  }

  // The cleanup starts only after the deletion went through, so a refused or failed one leaves the
  // launch target and the group-list settings as they were.
  if (clearLaunch) {
    _scope.notifier<PrefNotifier<std::optional<LaunchTarget>>>(launchTargetProvider)
        .set(std::nullopt);
  }
  _scope.notifier<ServerPrefNotifier<bool>>(unreadGroupsOnlyProvider(id)).set(false);
  _scope.notifier<ServerPrefNotifier<bool>>(showInvisibleGroupsProvider(id)).set(false);
  auto prefs = _scope.read(prefsProvider);
  auto clear = prefs->clearGroupListFilters(id);
  co_await clear;

  // Without score rules there is nothing to rescore. Otherwise the source reads the saved filters
  // when the rescoring asks for them, which is after the deletion, while the conditions gathered
  // earlier are passed along with it.
  if (!conditions.isEmpty()) {
    std::shared_ptr<SavedFilterRepository> savedFilters = storage->savedFilters;
    SavedFilterSource source = [savedFilters]() { return firstValue(savedFilters->watchAll()); };
    auto rescore = rescoreMatching(*storage->messages, source, conditions, *storage->groups);
    co_await rescore;
  }
  if (_screen.isShown()) _screen.goToServerList();
}

}  // namespace lw
