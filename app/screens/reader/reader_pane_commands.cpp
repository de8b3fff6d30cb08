/*
 * Turns article actions asked for by the reader pane and its row menu into work on messages. An
 * action enters at onArticleAction, which snapshots the pane with dispatchState, lets
 * articleCommand choose a ReaderCommand and passes that to run, whose switch either changes the
 * pane directly or launches a coroutine through start. Selection comes from the pane's state,
 * while group, server and preferences are read from the provider container at the moment of use.
 * The coroutines take a QPointer to the pane or to the commands object, since either can be gone
 * when they resume. install has to run before of can find the commands of a pane.
 */
#include "app/screens/reader/reader_pane_commands.h"

#include <QAction>
#include <QVariant>
#include <algorithm>

#include "app/providers/ui_providers.h"
#include "app/screens/reader/read_confirmation_dialog.h"
#include "app/screens/reader/reader_action_flows.h"
#include "app/screens/reader/reader_flow_services.h"
#include "app/screens/reader/reader_pane.h"
#include "app/widgets/confirm_dialog.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/reader/message_providers.h"
#include "backend/reader/read_receipt_on_open.h"
#include "backend/reader/reader_pane_state.h"
#include "backend/settings/setting_notifiers.h"
#include "core/ports/repositories.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "ftn/receipt_robot.h"

namespace lw {

namespace {
namespace reader_pane_commands_detail {

// Gives null both when there is no storage and when reading the provider throws StateError; other
// exceptions pass through. toggleStar stops on null, while the marking paths hand it on to
// writeReadMarks.
std::shared_ptr<MessageRepository> messagesOf(ProviderContainer& scope) {
  try {
    if (std::shared_ptr<AppStorage> storage = scope.read(storageProvider)) return storage->messages;
  } catch (const StateError&) {}
  return nullptr;
}

// The pane's leave request: settles its unread negative-scored messages while it still exists.
QCoro::Task<> settleOnLeave(QPointer<ReaderPane> pane, ProviderContainer* scope, QList<qint64> ids,
                            std::function<void()> settled) {
  // With the pane already gone the task ends at once, and neither the flow nor `settled` runs. The
  // parameters are taken by value because the coroutine frame must own them across the suspension
  // below.
  if (!pane) co_return;
  QCoro::Task<bool> settle =
      settleUnreadNegativesFlow(pane, *scope, std::move(ids), std::move(settled));
  co_await std::move(settle);
}

// A message the pane shows: the read confirmation its sender asked for, sent, asked about or
// left alone under its server's mode. Without a backend (or its receipt robot) nothing happens.
void confirmReadOf(QPointer<ReaderPane> pane, ProviderContainer* scope,
                   const MessageSummary& message) {
  // Stays empty unless both the responder and the storage exist. maybeConfirmRead is called either
  // way and receives the empty optional as the sign that there is no backend to work with.
  std::optional<ReadConfirmationServices> services;
  const std::shared_ptr<ReceiptResponder> robot = scope->read(receiptResponderProvider);
  const std::shared_ptr<AppBackend> backend = scope->read(appBackendProvider);
  const std::shared_ptr<AppStorage> storage = backend ? backend->storage : nullptr;
  if (robot && storage) {
    ReadConfirmationServices s;
    // Every callback copies the shared_ptr it uses, so the storage and the responder live as long
    // as the callbacks do, even if the providers let go of them in the meantime.
    s.group = [storage](qint64 id) { return storage->groups->getById(id); };
    s.server = [storage](qint64 id) { return storage->servers->getById(id); };
    s.pending = [robot](qint64 sid, qint64 mid) {
      return robot->readConfirmationPending(sid, mid);
    };
    s.answer = [robot](qint64 sid, qint64 mid) { return robot->answerReadConfirmation(sid, mid); };
    s.decline = [robot](qint64 sid, qint64 mid) {
      return robot->declineReadConfirmation(sid, mid);
    };
    services = std::move(s);
  }
  ReadConfirmationScreen screen;
  screen.mounted = [pane] { return !pane.isNull(); };
  // This lambda is itself a coroutine. Its captures live in the closure and not in the coroutine
  // frame, so the closure must outlive the task it returns. A pane that has gone answers with
  // nullopt instead of opening a dialog on a null parent.
  screen.ask = [pane, scope](QString title,
                             QString body) -> QCoro::Task<std::optional<ReadConfirmationAnswer>> {
    if (!pane) co_return std::nullopt;
    co_return co_await askReadConfirmation(pane, uiTexts(*scope), title, body);
  };
  screen.snack = [pane, scope](QString text) {
    if (pane) readerNotify(pane, *scope, text);
  };
  detach(maybeConfirmRead(readConfirmationLedger(), uiTexts(*scope), std::move(services),
                          std::move(screen), message),
         QStringLiteral("read confirmation"));
}

// Mark all read; done (or nothing unread), the pane goes to the newest message.
QCoro::Task<> markAllReadThenNewest(QPointer<ReaderPane> pane, ProviderContainer* scope,
                                    qint64 groupId) {
  QWidget* context = pane;
  // The flow may report progress after the pane was destroyed, so the callback tests its own
  // QPointer copy on each call.
  std::function<void(qsizetype, qsizetype)> progress = [pane](qsizetype marked, qsizetype total) {
    if (pane) pane->showMarkAllProgress(marked, total);
  };
  QCoro::Task<bool> flow = markAllReadFlow(context, *scope, groupId, std::move(progress));
  const bool done = co_await std::move(flow);
  // Sent before `done` is looked at, so that a flow which returns false also ends with 0 of 0 and
  // does not leave its last count standing.
  if (pane) pane->showMarkAllProgress(0, 0);
  if (!done || !pane) co_return;
  QCoro::Task<> newest = pane->jumpToNewest();
  co_await std::move(newest);
}

}  // namespace reader_pane_commands_detail
}  // namespace

using namespace reader_pane_commands_detail;

// The menu belongs to `parent` and the actions to the menu; the returned struct only borrows them.
// One action is appended for each item, so actions[2] stands for items[2]. The integer stored as
// data is cast back to an ArticleAction by the triggered handler in showRowMenuOf.
RowMenu buildRowMenu(QWidget* parent, const QList<ArticleMenuItem>& items) {
  RowMenu out;
  out.menu = new QMenu(parent);
  out.menu->setObjectName(QStringLiteral("reader-row-menu"));
  for (const ArticleMenuItem& item : items) {
    QAction* action = out.menu->addAction(withMnemonic(item.label));
    action->setData(int(item.action));
    out.actions.append(action);
  }
  return out;
}

// Being a QObject child of the pane ties this object's life to it, which is why the raw `_pane`
// can be used in the members. The container is held by reference and must outlive the pane.
ReaderPaneCommands::ReaderPaneCommands(ReaderPane* pane, ProviderContainer& scope)
    : QObject(pane), _pane(pane), _scope(scope) {
  // of() searches by exactly this name, so both strings have to change together.
  setObjectName(QStringLiteral("reader-pane-commands"));
}

ReaderPaneCommands* ReaderPaneCommands::install(ReaderPane* pane, ProviderContainer& scope) {
  // A second call returns the first object and ignores its `scope`. Without this check every
  // signal would be connected twice and, for example, a star toggle would run two times.
  if (ReaderPaneCommands* existing = of(pane)) return existing;
  auto* commands = new ReaderPaneCommands(pane, scope);
  connect(pane, &ReaderPane::actionRequested, commands, &ReaderPaneCommands::onArticleAction);
  connect(pane, &ReaderPane::starToggleRequested, commands, &ReaderPaneCommands::toggleStar);
  connect(pane, &ReaderPane::saveAsRequested, commands, &ReaderPaneCommands::saveSelectedAs);
  connect(pane, &ReaderPane::rowMenuRequested, commands,
          [commands](int row, QPoint at) { commands->showRowMenu(row, at); });
  // The two hooks below are handed to the pane and capture a guard and the container's address,
  // not the commands object. They therefore rely on the container staying alive for as long as
  // they can be called.
  QPointer<ReaderPane> guard(pane);
  ProviderContainer* s = &scope;
  pane->setReadConfirmation(
      [guard, s](const MessageSummary& message) { confirmReadOf(guard, s, message); });
  pane->setLeaveFlow([guard, s](QList<qint64> ids, std::function<void()> settled) {
    return settleOnLeave(guard, s, std::move(ids), std::move(settled));
  });
  return commands;
}

ReaderPaneCommands* ReaderPaneCommands::of(const ReaderPane* pane) {
  if (!pane) return nullptr;
  // Searching direct children only keeps a pane from picking up the commands of another pane
  // nested somewhere below it.
  return pane->findChild<ReaderPaneCommands*>(QStringLiteral("reader-pane-commands"),
                                              Qt::FindDirectChildrenOnly);
}

// Folds two kinds of absence into one: a provider without a value yet gives a null pointer, and a
// loaded value may itself be an empty optional. Callers see nullopt for both. `value` is a named
// local so that the pointer taken from it is not left pointing into a temporary.
std::optional<Group> ReaderPaneCommands::group() const {
  const AsyncValue<std::optional<Group>> value =
      _scope.read(groupProvider(_pane->inputs().groupId));
  const std::optional<Group>* g = value.valueOrNull();
  return g ? *g : std::nullopt;
}

// For server 3 and group 41 the result is "/server/3/group/41". The server id comes from the
// loaded group, the group id from the pane's inputs.
std::optional<QString> ReaderPaneCommands::groupPath() const {
  const std::optional<Group> g = group();
  if (!g) return std::nullopt;
  return QStringLiteral("/server/") + QString::number(g->serverId()) + QStringLiteral("/group/") +
         QString::number(_pane->inputs().groupId);
}

std::optional<MessageSummary> ReaderPaneCommands::selectedSummary() const {
  const std::optional<qint64> id = _pane->state().selection.selectedId;
  if (!id) return std::nullopt;
  // Three sources are tried in order: the provider's current value, the summary the pane holds,
  // then the visible rows. The later ones cover the time when the provider has no value, and the
  // result is nullopt when all three miss.
  const AsyncValue<std::optional<MessageSummary>> value = _scope.read(messageSummaryProvider(*id));
  if (const std::optional<MessageSummary>* s = value.valueOrNull(); s && *s) return *s;
  if (std::optional<MessageSummary> held = _pane->heldSummary(*id)) return held;
  for (const ReaderRow& r : _pane->state().visibleRows())
    if (r.item.id() == *id) return r.item;
  return std::nullopt;
}

ArticleDispatchState ReaderPaneCommands::dispatchState() const {
  const ReaderPaneState& state = _pane->state();
  ArticleDispatchState s;
  s.selectedId = state.selection.selectedId;
  s.multiActive = state.multi.active();
  // Can be false while selectedId is set, because an id may be selected before any source has its
  // summary.
  s.selectedSummaryLoaded = selectedSummary().has_value();
  s.groupPath = groupPath();
  s.groupLoaded = group().has_value();
  s.contentOpen = state.contentOpen();
  return s;
}

ArticleGates ReaderPaneCommands::gatesFor(const std::optional<MessageSummary>& summary) const {
  ArticleGateInputs in;
  in.group = group();
  in.composeAvailable = _scope.read(composeServiceProvider) != nullptr;
  // The server can only be looked up through the group's server id, so without a loaded group
  // in.server keeps its default.
  if (in.group) in.server = _scope.read(serverConfigProvider(in.group->serverId()));
  in.replyToSelf = _scope.read(replyToSelfProvider);
  in.scoringEnabled = _scope.read(scoringPrefsProvider).enabled;
  // Without a summary this is false, and messageIsForwarded is not called.
  in.forwarded = summary && messageIsForwarded(_scope, summary->id());
  in.summary = summary;
  return ArticleGates::compute(in);
}

bool ReaderPaneCommands::canRetoss() const {
  const std::optional<Group> g = group();
  if (!g || g->kind() != GroupKind::badMail) return false;
  const std::optional<ServerConfig> server = _scope.read(serverConfigProvider(g->serverId()));
  if (!server || server->kind() != ServerKind::ftn) return false;
  const AsyncValue<BusyServers> busy = _scope.read(busyServersProvider);
  const BusyServers* running = busy.valueOrNull();
  // A busy set that has not loaded counts as idle. With server 5 in the set the answer for its
  // group is false; with no set at all it is true.
  return !(running && running->contains(g->serverId()));
}

// The label names the task for detach: "reply" becomes "reader reply". Nothing here awaits the
// task, so callers get control back without its result.
void ReaderPaneCommands::start(QCoro::Task<> task, const QString& what) {
  detach(std::move(task), QStringLiteral("reader ") + what);
}

void ReaderPaneCommands::onArticleAction(ArticleAction action) {
  run(articleCommand(action, dispatchState()));
}

void ReaderPaneCommands::run(const ReaderCommand& c) {
  const qint64 groupId = _pane->inputs().groupId;
  // A command without a message id yields 0 here. The cases that use `id` do not test for that, so
  // articleCommand has to supply an id for them.
  const qint64 id = c.messageId.value_or(0);
  ReaderPane* pane = _pane;
  ProviderContainer& scope = _scope;
  switch (c.handler) {
    case ReaderHandler::none:
      return;
    case ReaderHandler::viewSheet:  // the phone's alone: the desktop pane opens none
      pane->showViewSheet();
      return;
    case ReaderHandler::composeNew:
      start(composeNewFlow(pane, scope, groupId), QStringLiteral("compose"));
      return;
    case ReaderHandler::jumpToNewest:
      start(pane->jumpToNewest(), QStringLiteral("go to newest"));
      return;
    case ReaderHandler::markAllRead: {
      QPointer<ReaderPane> guard(pane);
      start(markAllReadThenNewest(guard, &scope, groupId), QStringLiteral("mark all read"));
      return;
    }
    case ReaderHandler::reply:
      start(replyFlow(pane, scope, id, c.toOriginalSender, c.toRecipient), QStringLiteral("reply"));
      return;
    case ReaderHandler::replyInGroup:
      start(replyInGroupFlow(pane, scope, groupId, id), QStringLiteral("reply in group"));
      return;
    case ReaderHandler::forward:
      start(forwardFlow(pane, scope, groupId, id), QStringLiteral("forward"));
      return;
    case ReaderHandler::bulkMark:
      bulkMark(c.read);
      return;
    case ReaderHandler::markReadOne:
      // Takes the summary from the selection and not from c.messageId, since markRead needs the
      // whole summary. If none can be found, nothing is marked.
      if (const std::optional<MessageSummary> s = selectedSummary()) pane->state().markRead(*s);
      return;
    case ReaderHandler::markUnreadOne:
      pane->writeReadMarks(messagesOf(scope), {id}, false);
      // The status (and with it the read toggle's label) follows at once.
      pane->state().noteMarkedUnread(id);
      pane->requestRebuild();
      return;
    case ReaderHandler::deleteOne: {
      QPointer<ReaderPane> guard(pane);
      start(deleteMessageFlow(pane, scope, id,
                              [guard] {
                                if (!guard) return;
                                guard->state().selection.clearForDelete();
                                guard->requestRebuild();
                              }),
            QStringLiteral("delete"));
      return;
    }
    case ReaderHandler::deleteSelection: {
      // The ids are copied out before the flow starts, so a selection changed meanwhile does not
      // alter what is deleted. The read flags paired with them are not needed, and an empty
      // selection starts no flow.
      QList<qint64> ids;
      for (const auto& [selected, read] : pane->state().selectedReadStates()) ids.append(selected);
      if (ids.isEmpty()) return;
      QPointer<ReaderPane> guard(pane);
      start(deleteMessagesFlow(pane, scope, ids,
                               [guard] {
                                 if (!guard) return;
                                 guard->state().multi.clear();
                                 guard->state().selection.clearForDelete();
                                 guard->requestRebuild();
                               }),
            QStringLiteral("delete selection"));
      return;
    }
    case ReaderHandler::navigate: {
      const ReaderFlowServices services = scope.read(readerFlowServicesProvider);
      // The navigate hook may be unset, in which case the command has no effect; postFile below is
      // tested in the same way.
      if (services.navigate) services.navigate(pane, c.location);
      return;
    }
    case ReaderHandler::share:
      start(shareMessageFlow(pane, scope, groupId, id), QStringLiteral("share"));
      return;
    case ReaderHandler::createScoreRule:
      start(createScoreRuleFlow(pane, scope, groupId, id), QStringLiteral("score rule"));
      return;
    case ReaderHandler::blockSender:
      start(blockSenderFlow(pane, scope, id), QStringLiteral("block sender"));
      return;
    case ReaderHandler::lookupSender:
      start(lookupSenderFlow(pane, scope, id), QStringLiteral("look up sender"));
      return;
    case ReaderHandler::reportMessage:
      start(reportMessageFlow(pane, scope, groupId, id), QStringLiteral("report"));
      return;
    case ReaderHandler::areafixPicker:
      start(areafixPickerFlow(pane, scope, groupId, id), QStringLiteral("areafix picker"));
      return;
    case ReaderHandler::retossBadMail:
      start(retossBadMailFlow(pane, scope, groupId), QStringLiteral("re-toss"));
      return;
    case ReaderHandler::postFile: {
      const std::optional<Group> g = group();
      const ReaderFlowServices services = scope.read(readerFlowServicesProvider);
      if (g && services.postFile) start(services.postFile(pane, scope, *g), QStringLiteral("post"));
      return;
    }
    case ReaderHandler::setLayout:
      // The two steps are independent: a command may close the content, set a layout, or do both.
      // Closing comes first, before the preference changes.
      if (c.closeContentFirst) pane->closeContent();
      if (c.layout)
        scope.notifier<PrefNotifier<MessagesLayout>>(messagesLayoutProvider).set(*c.layout);
      return;
  }
}

void ReaderPaneCommands::toggleStar() {
  const std::optional<StarTogglePlan> plan = starTogglePlan(_pane->state().selectedSummaries());
  const std::shared_ptr<MessageRepository> messages = messagesOf(_scope);
  if (!plan || !messages) return;
  // All the ids get the one target the plan chose, so a mixed selection ends up uniform and is not
  // flipped message by message. Each write is detached on its own and none waits for another.
  for (const qint64 id : plan->ids)
    detach(messages->setStarred(id, plan->target), QStringLiteral("reader star"));
}

void ReaderPaneCommands::bulkMark(bool read) {
  const std::shared_ptr<MessageRepository> messages = messagesOf(_scope);
  // The lw:: prefix is required: inside the class the plain name finds this one-argument member
  // and hides the free function.
  lw::bulkMark(_pane->state(), read, [pane = _pane, messages](QList<qint64> ids, bool read) {
    pane->writeReadMarks(messages, std::move(ids), read);
  });
}

void ReaderPaneCommands::saveSelectedAs() {
  const ReaderPaneState& state = _pane->state();
  // Saving works on one message only, so an active multi-selection or a missing selection makes
  // this a no-op.
  if (state.multi.active() || !state.selection.selectedId) return;
  start(saveMessageAsFlow(_pane, _scope, _pane->inputs().groupId, *state.selection.selectedId),
        QStringLiteral("save as"));
}

void ReaderPaneCommands::showRowMenu(int index, QPoint global) {
  ReaderPaneState& state = _pane->state();
  // Valid rows run from 0 to shownCount() - 1; with three rows shown, an index of 3 or -1 opens no
  // menu.
  if (index < 0 || index >= state.shownCount()) return;
  if (!state.keyed()) {
    showRowMenuOf(index, state.visibleRows()[index].item, global);
    return;
  }
  // A list held as key rows holds the summaries on screen; one asked for before its window's
  // read arrives is read first, and the menu opens on its row if the row is still listed.
  const qint64 id = state.shownIdAt(index);
  if (std::optional<MessageSummary> held = _pane->heldSummary(id)) {
    showRowMenuOf(index, *held, global);
    return;
  }
  start(showRowMenuAfterRead(id, global), QStringLiteral("row menu"));
}

QCoro::Task<> ReaderPaneCommands::showRowMenuAfterRead(qint64 id, QPoint global) {
  // Nothing of this object may be touched after the await until `self` has been tested, because
  // the pane and its commands can be destroyed during the read.
  QPointer<ReaderPaneCommands> self(this);
  QCoro::Task<std::optional<MessageSummary>> read = _pane->rowSummary(id);
  const std::optional<MessageSummary> row = co_await std::move(read);
  if (!self || !row) co_return;
  // The position is looked up again by id because the list can shift during the read: a row
  // clicked at 4 may now be at 6. A negative result means it is no longer listed, and the menu is
  // dropped.
  const int index = _pane->state().shownIndexOf(id);
  if (index >= 0) showRowMenuOf(index, *row, global);
}

void ReaderPaneCommands::showRowMenuOf(int index, const MessageSummary& row, QPoint global) {
  ReaderPaneState& state = _pane->state();
  const bool part = state.multi.active() && state.multi.contains(row.id());
  // A row outside the multi-selection is tapped first, since onArticleAction works from the pane's
  // selection and would otherwise act on the row selected before. This must precede the reads of
  // contentVisible and canRetoss below, which should see the state after the tap.
  if (!part) state.tapRow(index, false);
  const ArticleGates gates = gatesFor(row);
  const bool shownAsRead = row.state().isRead() || state.contentVisible();
  if (_shellRowMenu) {
    RowMenuStatusInputs in;
    in.rowId = row.id();
    in.partOfMulti = part;
    in.multiCount = state.multi.count();
    if (part) {
      const QList<std::pair<qint64, bool>> selected = state.selectedReadStates();
      // One unread message among the selected is enough to make this false. For a row outside the
      // multi-selection the field keeps its default.
      in.allMarkedRead = std::all_of(selected.begin(), selected.end(),
                                     [](const std::pair<qint64, bool>& m) { return m.second; });
    }
    in.rowRead = row.state().isRead();
    in.contentVisible = state.contentVisible();
    in.gates = gates;
    in.canRetossBadMail = canRetoss();
    _shellRowMenu(global, rowMenuStatus(in));
    return;
  }
  // Closing the earlier menu also schedules its deletion through aboutToHide, and the QPointer
  // turns null once it is deleted.
  if (_menu) _menu->close();
  const RowMenu built = buildRowMenu(
      _pane, rowMenuItems(uiTexts(_scope), gates, shownAsRead, row.from().ftn().has_value()));
  _menu = built.menu;
  connect(built.menu, &QMenu::triggered, this,
          [this](QAction* action) { onArticleAction(ArticleAction(action->data().toInt())); });
  // Deletion is deferred because a menu can hide before it emits triggered; destroying it on the
  // spot would take the chosen action with it.
  connect(built.menu, &QMenu::aboutToHide, built.menu, &QObject::deleteLater);
  // popup returns at once, unlike exec, so no nested event loop runs here and the choice arrives
  // later through triggered.
  built.menu->popup(global);
}

}  // namespace lw
