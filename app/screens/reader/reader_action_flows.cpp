/*
 * Runs the reader's message actions as coroutines: replying, forwarding, deleting, marking read,
 * saving, sharing, reporting and the sender and area tools. A typical flow guards the context
 * widget with a QPointer, takes what it needs from the scope, waits for storage, a service or a
 * dialog, and checks the guard again before it touches the screen. Helpers in the anonymous
 * namespace do the shared steps, such as loading a message or opening a draft. Composer, pickers
 * and some dialogs come in through `ReaderFlowServices`, where an unset entry skips that step
 * quietly.
 */
#include "app/screens/reader/reader_action_flows.h"

#include <QPointer>
#include <QWidget>
#include <algorithm>

#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/screens/reader/reader_flow_services.h"
#include "app/screens/reader/share_service.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/marked_read_undo.h"
#include "app/widgets/save_bytes_flow.h"
#include "app/widgets/snack_bar_host.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/diagnostics/diagnostics_log.h"
#include "backend/groups/group_providers.h"
#include "backend/groups/special_groups.h"
#include "backend/groups/subscription_source.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "backend/reader/message_providers.h"
#include "backend/settings/setting_notifiers.h"
#include "core/compose/compose_service.h"
#include "core/ports/repositories.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "core/runtime/uncaught.h"
#include "core/text/utf8.h"
#include "ftn/bad_mail_retoss.h"

namespace lw {

namespace {
namespace reader_action_flows_detail {

// The open backend's repositories, or none (no backend in this scope).
std::shared_ptr<AppStorage> storageOf(ProviderContainer& scope) {
  // A StateError from the provider becomes null here, and so does a storage without a message
  // repository. Callers therefore test one pointer and may then use `messages`; the check does not
  // cover `groups`.
  try {
    std::shared_ptr<AppStorage> storage = scope.read(storageProvider);
    if (storage && storage->messages) return storage;
  } catch (const StateError&) {}
  return nullptr;
}

// The current value of a group, none while it loads.
std::optional<Group> currentGroup(ProviderContainer& scope, qint64 groupId) {
  // Two layers fold into one result: a null pointer while there is no value, and an empty optional
  // when the provider has no such group. The caller sees none for both.
  const AsyncValue<std::optional<Group>> value = scope.read(groupProvider(groupId));
  const std::optional<Group>* group = value.valueOrNull();
  return group ? *group : std::nullopt;
}

// The widget's area in global coordinates, used as the anchor for saving and sharing. A null or
// hidden widget has no place on the screen and gives none.
std::optional<QRect> screenRect(QWidget* context) {
  if (!context || !context->isVisible()) return std::nullopt;
  return QRect(context->mapToGlobal(QPoint(0, 0)), context->size());
}

// Opens the composer on the draft when the context is still there.
void openDraft(const QPointer<QWidget>& self, ProviderContainer& scope, const Draft& draft) {
  if (!self) return;
  const ReaderFlowServices services = scope.read(readerFlowServicesProvider);
  if (services.openComposer) services.openComposer(self, scope, draft);
}

// The common part of `replyInGroupFlow` and `forwardFlow`. The picker is given the current group's
// server and returns the target group, for which the draft is then prepared; `messageId` still
// names the original message. `forward` selects both the picker's title and the way the draft is
// made. A dismissed picker ends the flow.
QCoro::Task<> pickAndCompose(QWidget* context, ProviderContainer& scope, qint64 groupId,
                             qint64 messageId, bool forward) {
  QPointer<QWidget> self(context);
  const std::shared_ptr<ComposeService> compose = scope.read(composeServiceProvider);
  const std::optional<Group> group = currentGroup(scope, groupId);
  if (!compose || !group) co_return;
  const ReaderFlowServices services = scope.read(readerFlowServicesProvider);
  if (!services.pickGroup) co_return;
  const AppLocalizations& t = uiTexts(scope);
  const QString title = forward ? t.messagesForwardToGroup() : t.messagesReplyInGroupTitle();
  QCoro::Task<std::optional<Group>> picking =
      services.pickGroup(context, scope, group->serverId(), title);
  const std::optional<Group> target = co_await std::move(picking);
  if (!target || !self) co_return;
  // A placeholder, since the draft is needed after the branches; both of them replace it.
  Draft draft(Draft::Fields{});
  if (forward) {
    draft = co_await compose->prepareForward(messageId, target->id());
  } else {
    ReplyOptions options;
    options.targetGroup = target->id();
    draft = co_await compose->prepareReply(messageId, options);
  }
  openDraft(self, scope, draft);
}

// What `loadMessage` returns. The body is empty both when it was not asked for and when the store
// has none, so flows that passed `withBody` still have to expect a missing one.
struct LoadedMessage {
  MessageSummary summary;
  std::optional<MessageBody> body;
};

// The summary and then the body; none without the summary or once the context is gone.
QCoro::Task<std::optional<LoadedMessage>> loadMessage(QPointer<QWidget> self,
                                                      std::shared_ptr<AppStorage> storage,
                                                      qint64 messageId, bool withBody) {
  // `storage` is a by-value parameter and so lives in the coroutine's frame, which keeps the
  // repositories alive through both waits.
  const std::optional<MessageSummary> summary = co_await storage->messages->getSummary(messageId);
  if (!summary || !self) co_return std::nullopt;
  std::optional<MessageBody> body;
  if (withBody) {
    body = co_await storage->messages->getBody(messageId);
    if (!self) co_return std::nullopt;
  }
  co_return LoadedMessage{*summary, body};
}

// The message's own group when it lies elsewhere than the reader's (starred, personal and filter
// views), else the reader's. `found` says whether the own group could be read.
QCoro::Task<std::optional<Group>> ownGroup(std::shared_ptr<AppStorage> storage,
                                           const MessageSummary& summary,
                                           const Group& readerGroup) {
  // Without a group repository the reader's group stands in as well. Both reference parameters
  // must stay valid until the task completes; `messageAsText` ensures this by awaiting it at once
  // with objects from its own frame.
  if (summary.groupId() == readerGroup.id() || !storage->groups) co_return readerGroup;
  co_return co_await storage->groups->getById(summary.groupId());
}

// The id of the server's "Netmail" group, created when there is none.
QCoro::Task<qint64> netmailGroupId(std::shared_ptr<AppStorage> storage, qint64 serverId) {
  QCoro::Task<std::optional<Group>> lookup =
      storage->groups->getByName(serverId, QStringLiteral("Netmail"));
  const std::optional<Group> found = co_await std::move(lookup);
  if (found) co_return found->id();
  // Reached only when the server has no group of that name, so a second report finds the group
  // that the first one created.
  Group::Fields f;
  f.serverId = serverId;
  f.name = QStringLiteral("Netmail");
  f.kind = GroupKind::netmail;
  f.subscribed = true;
  f.visible = true;
  // The task in a statement of its own: GCC 12 destroys temporaries of a co_await expression
  // twice once it really suspends (the group here).
  QCoro::Task<qint64> upsert = storage->groups->upsert(Group(std::move(f)));
  co_return co_await std::move(upsert);
}

// A missing share service throws here instead of ending quietly. The callers run this inside a try
// block, so the user gets an error notice for it just as for a share that fails.
QCoro::Task<> shareText(ProviderContainer& scope, QString text, QString subject,
                        std::optional<QRect> origin) {
  const std::shared_ptr<ShareService> share = scope.read(shareServiceProvider);
  if (!share) throw StateError(QStringLiteral("no share service"));
  // In a statement of its own, as above (the texts are arguments taken by value).
  QCoro::Task<> shared = share->share(std::move(text), std::move(subject), origin);
  co_await std::move(shared);
}

// The log entry is written in every case, the notice is shown only while the context exists. An
// error that arrives after the reader was closed can thus still be found in the log.
void showError(const QPointer<QWidget>& self, ProviderContainer& scope, const QString& what,
               std::exception_ptr error) {
  const QString text = exceptionText(error);
  DiagnosticsLog::record(QStringLiteral("reader: ") + what + QStringLiteral(" — ") + text);
  if (self) readerNotify(self, scope, uiTexts(scope).commonError(text));
}

}  // namespace reader_action_flows_detail
}  // namespace

using namespace reader_action_flows_detail;

// The snack bar host found for the context comes first, and the scope's notice sink gets the text
// only when there is no such host. With neither of them the text is dropped.
void readerNotify(QWidget* context, ProviderContainer& scope, const QString& text) {
  if (!context) return;
  if (SnackBarHost* host = SnackBarHost::of(context)) {
    host->showMessage(text);
    return;
  }
  if (const NoticeSink sink = scope.read(noticeProvider)) sink(context, text);
}

// ---- Replies and composing ---------------------------------------------------------------------

QCoro::Task<> replyFlow(QWidget* context, ProviderContainer& scope, qint64 messageId,
                        bool toOriginalSender, bool toRecipient) {
  // The guard is made before the first wait. After a wait the raw `context` may dangle, so only
  // `self` can tell whether the widget is still there.
  QPointer<QWidget> self(context);
  const std::shared_ptr<ComposeService> compose = scope.read(composeServiceProvider);
  if (!compose) co_return;
  // No target group is set here, unlike in `pickAndCompose`, so the compose service decides where
  // the reply goes.
  ReplyOptions options;
  options.toOriginalSender = toOriginalSender;
  options.toRecipient = toRecipient;
  const Draft draft = co_await compose->prepareReply(messageId, options);
  openDraft(self, scope, draft);
}

QCoro::Task<> replyInGroupFlow(QWidget* context, ProviderContainer& scope, qint64 groupId,
                               qint64 messageId) {
  // `false` selects the reply branch, `forwardFlow` passes true for the other one.
  co_await pickAndCompose(context, scope, groupId, messageId, false);
}

QCoro::Task<> forwardFlow(QWidget* context, ProviderContainer& scope, qint64 groupId,
                          qint64 messageId) {
  co_await pickAndCompose(context, scope, groupId, messageId, true);
}

QCoro::Task<> composeNewFlow(QWidget* context, ProviderContainer& scope, qint64 groupId) {
  QPointer<QWidget> self(context);
  const std::shared_ptr<ComposeService> compose = scope.read(composeServiceProvider);
  if (!compose) co_return;
  const Draft draft = co_await compose->prepareNew(groupId);
  openDraft(self, scope, draft);
}

// ---- Deleting and marking ----------------------------------------------------------------------

QCoro::Task<> deleteMessageFlow(QWidget* context, ProviderContainer& scope, qint64 messageId,
                                std::function<void()> onConfirmed) {
  // A single message goes through the flow for many, which picks the singular title for a list of
  // one.
  QList<qint64> ids;
  ids.append(messageId);
  QCoro::Task<> flow = deleteMessagesFlow(context, scope, std::move(ids), std::move(onConfirmed));
  co_await std::move(flow);
}

// An empty list ends without a question. `onConfirmed` runs after the yes and before the store is
// touched, so the caller can clear its selection without waiting for the delete; on a cancel it is
// not called at all.
QCoro::Task<> deleteMessagesFlow(QWidget* context, ProviderContainer& scope, QList<qint64> ids,
                                 std::function<void()> onConfirmed) {
  if (ids.isEmpty()) co_return;
  QPointer<QWidget> self(context);
  const AppLocalizations& t = uiTexts(scope);
  const QString title = ids.size() == 1 ? t.messagesDeleteConfirmTitle()
                                        : t.messagesDeleteManyConfirmTitle(int(ids.size()));
  ConfirmOptions ask;
  ask.cancelLabel = commonCancel(t);
  ask.destructive = true;
  const QString label = t.commonDelete();
  const bool yes = co_await confirm(context, label, title, ask);
  // A yes alone is not enough: if the context went away while the question stood, nothing is
  // deleted.
  if (!yes || !self) co_return;
  const std::shared_ptr<AppStorage> storage = storageOf(scope);
  if (onConfirmed) onConfirmed();
  if (!storage) co_return;
  try {
    co_await storage->messages->remove(ids);
  } catch (...) {
    // The selection is already cleared: without this notice a failed delete would pass unseen.
    showError(self, scope, QStringLiteral("delete"), std::current_exception());
  }
}

// A tenth of the total, rounded up, so that a run takes about ten chunks; the clamp then holds the
// size between the two bounds. For 1001 ids the division gives 101, which without the clamp means
// nine chunks of 101 and a last one of 92. The lower bound makes short lists take fewer chunks,
// the upper bound makes very long ones take more.
qsizetype markAllChunkFor(qsizetype total) {
  return std::clamp((total + 9) / 10, markAllChunk, markAllChunkMost);
}

// Completes with true when nothing was unread, or when all chunks are written and the undo is
// offered. False means no storage, a cancelled question or a context that went away. `progress`
// gets the number done and the total. A failed write is not caught here but passes to the caller.
QCoro::Task<bool> markAllReadFlow(QWidget* context, ProviderContainer& scope, qint64 groupId,
                                  std::function<void(qsizetype, qsizetype)> progress) {
  QPointer<QWidget> self(context);
  const std::shared_ptr<AppStorage> storage = storageOf(scope);
  if (!storage) co_return false;
  QList<qint64> ids;
  const std::optional<Group> group = currentGroup(scope, groupId);
  const bool view =
      group && (group->kind() == GroupKind::starred || group->kind() == GroupKind::personal ||
                group->kind() == GroupKind::filter);
  // A view's messages live in other groups: its list says which are unread. An ordinary group
  // asks the store, which gives the same ids without loading the whole list.
  bool listed = false;
  if (view) {
    const AsyncValue<QList<MessageSummary>> value = scope.read(groupMessagesProvider(groupId));
    if (const QList<MessageSummary>* messages = value.valueOrNull()) {
      listed = true;
      for (const MessageSummary& m : *messages)
        if (!m.state().isRead()) ids.append(m.id());
    }
  }
  // `listed` tells a loaded list without unread messages from a list that has not loaded: the
  // first leaves `ids` empty and needs no query, the second comes here like an ordinary group.
  if (!listed) ids = co_await storage->messages->queryUnreadIds(groupId);
  if (!self) co_return false;
  if (ids.isEmpty()) co_return true;
  const AppLocalizations& t = uiTexts(scope);
  ConfirmOptions ask;
  ask.cancelLabel = commonCancel(t);
  ask.body = t.messagesMarkAllReadBody(int(ids.size()));
  const QString label = t.scoringMarkReadAction();
  const QString title = t.messagesMarkAllReadTitle();
  const bool yes = co_await confirm(context, label, title, ask);
  if (!yes || !self) co_return false;
  if (progress) progress(0, ids.size());
  // In id order each chunk writes rows that lie together in the file; the list's order would
  // spread every chunk over all of it.
  // (The store's unread ids come in id order already: no sort holds the list then.)
  if (!std::is_sorted(ids.cbegin(), ids.cend())) std::sort(ids.begin(), ids.end());
  const qsizetype size = markAllChunkFor(ids.size());
  // Once the user has agreed, the remaining chunks are written even if the context goes away; only
  // the progress reports stop. With 1001 ids and a size of 101 the reports run 101, 202 and so on
  // to 909, then 1001: `mid` cuts the last chunk short and `min` keeps the count from passing the
  // total.
  for (qsizetype start = 0; start < ids.size(); start += size) {
    QCoro::Task<> chunk = storage->messages->markRead(ids.mid(start, size), true);
    co_await std::move(chunk);
    if (progress && self) progress(std::min(ids.size(), start + size), ids.size());
  }
  if (!self) co_return false;
  // `ids` holds just the messages that were unread before, so an undo has no need to touch those
  // read earlier.
  showMarkedReadUndo(self, scope, ids, storage->messages);
  co_return true;
}

// Settles unread messages with a negative score before the reader is left. The setting `markRead`
// marks them without a question, `ask` leaves it to the user, and any other value leaves them
// unread. A no declines only the marking: the flow still settles and completes with true. False
// means that the context went away during the question, and then `onSettled` is not called.
QCoro::Task<bool> settleUnreadNegativesFlow(QWidget* context, ProviderContainer& scope,
                                            QList<qint64> pending,
                                            std::function<void()> onSettled) {
  QPointer<QWidget> self(context);
  const ScoringPrefs scoring = scope.read(scoringPrefsProvider);
  bool mark = scoring.unreadAction == ScoreUnreadAction::markRead;
  if (scoring.unreadAction == ScoreUnreadAction::ask) {
    const AppLocalizations& t = uiTexts(scope);
    ConfirmOptions ask;
    ask.cancelLabel = commonCancel(t);
    ask.body = t.scoringMarkNegativeReadBody(int(pending.size()));
    const QString label = t.scoringMarkReadAction();
    const QString title = t.scoringMarkNegativeReadTitle();
    mark = co_await confirm(context, label, title, ask);
    if (!self) co_return false;
  }
  // Runs whether or not the messages get marked, and before the write starts.
  if (onSettled) onSettled();
  if (mark) {
    // The write is detached, so leaving the reader does not wait for it; nothing after this point
    // needs its result.
    if (const std::shared_ptr<AppStorage> storage = storageOf(scope))
      detach(storage->messages->markRead(pending, true), QStringLiteral("mark negatives read"));
  }
  co_return true;
}

QCoro::Task<> settleUnreadNegativesAndPopFlow(QWidget* context, ProviderContainer& scope,
                                              QList<qint64> pending,
                                              std::function<void()> onSettled) {
  // The router is looked up while the context is known to exist. After the wait either may be
  // gone, hence a guard for each and the check of both before the page is closed.
  QPointer<Router> router = Router::of(context);
  QPointer<QWidget> self(context);
  QCoro::Task<bool> flow =
      settleUnreadNegativesFlow(context, scope, std::move(pending), std::move(onSettled));
  const bool leave = co_await std::move(flow);
  if (leave && router && self) router->closePageOf(self);
}

// ---- Saving, sharing and reporting -------------------------------------------------------------

QCoro::Task<std::optional<MessageText>> messageAsText(QWidget* context, ProviderContainer& scope,
                                                      qint64 groupId, qint64 messageId) {
  QPointer<QWidget> self(context);
  const std::optional<Group> group = currentGroup(scope, groupId);
  const std::shared_ptr<AppStorage> storage = storageOf(scope);
  if (!group || !storage) co_return std::nullopt;
  // Date format and pipe policy are read before the first wait, so the text follows the settings
  // in force when the action was chosen.
  const DateStamps stamps = scope.read(dateStampsProvider);
  const PipePolicy policy = scope.read(messagePipePolicyProvider(messageId));
  const std::optional<LoadedMessage> loaded = co_await loadMessage(self, storage, messageId, true);
  if (!loaded) co_return std::nullopt;
  const std::optional<Group> own = co_await ownGroup(storage, loaded->summary, *group);
  if (!self) co_return std::nullopt;
  const AppLocalizations& t = uiTexts(scope);
  // The text carries the name of the group the message lies in, which in a view differs from the
  // group being read. If that group cannot be read, the name of the reader's group is used. The
  // date function holds its own copy of `stamps`.
  MessageTextInputs in{loaded->summary, loaded->body, displayName(own ? *own : *group, t),
                       [stamps](const QDateTime& when) { return stamps.header(when); }, policy};
  // The overload that takes the texts and the inputs, not a recursive call of this flow.
  co_return lw::messageAsText(t, in);
}

QCoro::Task<> saveMessageAsFlow(QWidget* context, ProviderContainer& scope, qint64 groupId,
                                qint64 messageId) {
  QPointer<QWidget> self(context);
  // Loading, encoding and saving share one try block, so a failure in any of these steps ends in
  // the same log entry and notice.
  try {
    const std::optional<MessageText> form =
        co_await messageAsText(context, scope, groupId, messageId);
    if (!form || !self) co_return;
    const AppLocalizations& t = uiTexts(scope);
    SaveBytesRequest request;
    request.suggestedName = messageFileName(form->subject);
    const QByteArray bytes = encodeUtf8(form->text + u'\n');
    // The captured bytes belong to the lambda object and not to the coroutine it starts, so `load`
    // has to stay alive until that task has finished.
    request.load = [bytes]() -> QCoro::Task<QByteArray> { co_return bytes; };
    request.doneText = [texts = &t](const QString& path) { return texts->uueSavedSnack(path); };
    // An empty rectangle stands for no anchor, as when the widget is hidden.
    request.anchor = screenRect(self).value_or(QRect());
    // The notice can come after a long save, when the reader may be closed; the guard then drops
    // it.
    auto notify = [self, &scope](const QString& text) {
      if (self) readerNotify(self, scope, text);
    };
    const SavePathChooser choose = scope.read(savePathChooserProvider);
    const std::function<void(const QString&)> tell = notify;
    QWidget* parent = self;
    QCoro::Task<std::optional<QString>> saving =
        saveBytesFlow(parent, std::move(request), choose, tell, t);
    co_await std::move(saving);
  } catch (...) {
    showError(self, scope, QStringLiteral("save as"), std::current_exception());
  }
}

QCoro::Task<> shareMessageFlow(QWidget* context, ProviderContainer& scope, qint64 groupId,
                               qint64 messageId) {
  QPointer<QWidget> self(context);
  // Measured before loading, while the widget is still where the action was chosen; it could be
  // hidden by the time the text is ready.
  const std::optional<QRect> origin = screenRect(context);
  try {
    const std::optional<MessageText> form =
        co_await messageAsText(context, scope, groupId, messageId);
    if (!form || !self) co_return;
    co_await shareText(scope, form->text, form->subject, origin);
  } catch (...) {
    showError(self, scope, QStringLiteral("share"), std::current_exception());
  }
}

// A content report takes one of two paths. On a server of kind `ftn` with an uplink it opens a
// netmail draft addressed to "SysOp" at the uplink, and nothing is sent from here. On other
// servers the same report text goes to the share service.
QCoro::Task<> reportMessageFlow(QWidget* context, ProviderContainer& scope, qint64 groupId,
                                qint64 messageId) {
  QPointer<QWidget> self(context);
  const std::optional<Group> group = currentGroup(scope, groupId);
  const std::shared_ptr<AppStorage> storage = storageOf(scope);
  if (!group || !storage) co_return;
  const std::optional<ServerConfig> server = scope.read(serverConfigProvider(group->serverId()));
  if (!server) co_return;
  const PipePolicy policy = scope.read(messagePipePolicyProvider(messageId));
  const std::optional<QRect> origin = screenRect(context);
  const std::optional<LoadedMessage> loaded = co_await loadMessage(self, storage, messageId, true);
  if (!loaded) co_return;
  // A message from another group is reported under its own group. If that group cannot be read,
  // `own` becomes none and is passed on as such, where `messageAsText` would fall back to the
  // reader's group.
  std::optional<Group> own = *group;
  if (loaded->summary.groupId() != group->id() && storage->groups) {
    own = co_await storage->groups->getById(loaded->summary.groupId());
    if (!self) co_return;
  }
  const QString quote = messageQuoteText(loaded->summary, loaded->body, policy);
  const QString report = contentReportText(server->name(), own, loaded->summary, quote);
  if (server->kind() == ServerKind::ftn && server->uplink()) {
    // The draft needs an existing group id, so the netmail group is found or created before the
    // composer opens.
    const qint64 netmail = co_await netmailGroupId(storage, server->id());
    if (!self) co_return;
    Draft::Fields d;
    d.serverId = server->id();
    d.groupId = netmail;
    d.to = MessageAddressee(QStringLiteral("SysOp"), *server->uplink());
    d.subject = contentReportSubject(loaded->summary.subject());
    d.text = report;
    d.sendUtf8 = true;
    d.omitSignature = false;
    d.attrs = 1;
    openDraft(self, scope, Draft(std::move(d)));
    co_return;
  }
  try {
    // The shared report has a fixed subject, while the netmail above derives its subject from the
    // reported message.
    const QString subject = QStringLiteral("Content report");
    auto sharing = shareText(scope, report, subject, origin);
    co_await sharing;
  } catch (...) {
    showError(self, scope, QStringLiteral("report"), std::current_exception());
  }
}

// ---- Tools -------------------------------------------------------------------------------------

QCoro::Task<> blockSenderFlow(QWidget* context, ProviderContainer& scope, qint64 messageId) {
  QPointer<QWidget> self(context);
  const std::shared_ptr<AppStorage> storage = storageOf(scope);
  if (!storage) co_return;
  // The sender comes from the summary, so the body is not loaded.
  const std::optional<LoadedMessage> loaded = co_await loadMessage(self, storage, messageId, false);
  if (!loaded) co_return;
  const MessageAddressee& from = loaded->summary.from();
  const BlockedSender entry{from.name().trimmed(), from.addressText().trimmed()};
  // The name is tested after trimming: a sender whose name is only blanks cannot be blocked, and
  // the flow ends before the question.
  if (entry.name.isEmpty()) co_return;
  const AppLocalizations& t = uiTexts(scope);
  ConfirmOptions ask;
  ask.cancelLabel = commonCancel(t);
  ask.body = t.blockSenderBody(from.display());
  ask.filledConfirm = true;
  const QString label = t.blockSenderConfirm();
  const QString title = t.blockSenderTitle();
  const bool yes = co_await confirm(context, label, title, ask);
  if (!yes || !self) co_return;
  // The entry holds the trimmed name and address, while the question showed the sender's display
  // form.
  scope.notifier<BlockedSendersNotifier>(blockedSendersProvider).block(entry);
  readerNotify(self, scope, t.blockSenderDone(entry.name));
}

QCoro::Task<> lookupSenderFlow(QWidget* context, ProviderContainer& scope, qint64 messageId) {
  QPointer<QWidget> self(context);
  const std::shared_ptr<AppStorage> storage = storageOf(scope);
  if (!storage) co_return;
  const std::optional<LoadedMessage> loaded = co_await loadMessage(self, storage, messageId, false);
  // The node card is looked up by FTN address, so for a sender without one the flow ends without a
  // notice.
  if (!loaded || !loaded->summary.from().ftn()) co_return;
  // The server is taken from the message's own group, since in a view the reader's group is a
  // different one. While that group has no value, the card opens without a server.
  const std::optional<Group> own = currentGroup(scope, loaded->summary.groupId());
  const std::optional<qint64> serverId = own ? std::optional(own->serverId()) : std::nullopt;
  const ReaderFlowServices services = scope.read(readerFlowServicesProvider);
  if (services.showNodeCard) {
    QCoro::Task<> card =
        services.showNodeCard(self, scope, *loaded->summary.from().ftn(), serverId);
    co_await std::move(card);
  }
}

QCoro::Task<> createScoreRuleFlow(QWidget* context, ProviderContainer& scope, qint64 groupId,
                                  qint64 messageId) {
  QPointer<QWidget> self(context);
  const std::optional<Group> group = currentGroup(scope, groupId);
  const std::shared_ptr<AppStorage> storage = storageOf(scope);
  const ReaderFlowServices services = scope.read(readerFlowServicesProvider);
  // The dialog hook is tested along with the rest, so no message is loaded for a dialog that
  // cannot open.
  if (!group || !storage || !services.scoreRuleDialog) co_return;
  const std::optional<LoadedMessage> loaded = co_await loadMessage(self, storage, messageId, false);
  if (!loaded) co_return;
  QCoro::Task<> dialog = services.scoreRuleDialog(self, scope, loaded->summary, group->serverId());
  co_await std::move(dialog);
}

QCoro::Task<> areafixPickerFlow(QWidget* context, ProviderContainer& scope, qint64 groupId,
                                qint64 messageId) {
  QPointer<QWidget> self(context);
  const std::optional<Group> group = currentGroup(scope, groupId);
  const std::shared_ptr<AppStorage> storage = storageOf(scope);
  if (!group || !storage) co_return;
  const std::optional<LoadedMessage> loaded = co_await loadMessage(self, storage, messageId, true);
  if (!loaded) co_return;
  const std::optional<ServerConfig> server = scope.read(serverConfigProvider(group->serverId()));
  std::optional<quint32> product;
  // An unknown product stays none and is not passed to the parser as 0.
  if (server && server->uplinkProductCode()) product = quint32(*server->uplinkProductCode());
  // A message without a stored body is parsed as empty text, so the flow goes on to the check of
  // the result instead of failing here.
  const QString body = loaded->body ? loaded->body->body().text() : QString();
  const AreafixReplyView view = parseAreafixReply(
      body, areafixReplyKludgesOf(loaded->body ? loaded->body->extras() : std::nullopt),
      loaded->summary.from().name(), loaded->summary.subject(), product);
  if (!self) co_return;
  // Lines outside the recognised entries still count as content, so the notice appears only when
  // the parser found neither kind; otherwise the picker gets both.
  if (view.entries().isEmpty() && view.otherLines().isEmpty()) {
    readerNotify(self, scope, uiTexts(scope).messagesNoAreaListFound());
    co_return;
  }
  const ReaderFlowServices services = scope.read(readerFlowServicesProvider);
  if (!services.areafixPicker) co_return;
  AreafixPickerRequest request{group->serverId(), view.entries(), view.otherLines(),
                               view.descriptions()};
  const bool desktop = scope.read(desktopShellActiveProvider);
  QCoro::Task<> picker = services.areafixPicker(self, scope, std::move(request), desktop);
  co_await std::move(picker);
}

QCoro::Task<> retossBadMailFlow(QWidget* context, ProviderContainer& scope, qint64 groupId) {
  QPointer<QWidget> self(context);
  const std::optional<Group> group = currentGroup(scope, groupId);
  if (!group) co_return;
  const AsyncValue<BusyServers> busy = scope.read(busyServersProvider);
  // While the group's server is among the busy ones the flow ends without a notice. If the set of
  // busy servers has no value yet, this test does not hold the retoss back.
  if (const BusyServers* running = busy.valueOrNull();
      running && running->contains(group->serverId()))
    co_return;
  const auto retoss = scope.read(retossBadMailProvider);
  if (!retoss) co_return;
  // The retoss does not depend on the context: when the widget goes away meanwhile, only the
  // notice with the two counts is dropped.
  const RetossReport report = co_await retoss(group->serverId());
  if (self)
    readerNotify(self, scope,
                 uiTexts(scope).badmailRetossDone(report.retossed, report.leftQuarantined));
}

}  // namespace lw
