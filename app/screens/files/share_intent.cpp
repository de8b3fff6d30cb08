/*
 * Turns text or an image shared by another application into a draft and opens the composer on it.
 * The binder starts a drain once the event loop runs and again on each "shared" call; a turn takes
 * one piece from the channel and waits until its flow has ended. The flow asks for a server and a
 * group, has the compose service prepare a draft and fits its subject. Widgets and the binder can
 * be deleted during these waits, so they are held in QPointers and tested before further use. An
 * empty result means that the flow stopped early.
 */
#include "app/screens/files/share_intent.h"

#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

#include "app/navigation/router.h"
#include "app/navigation/shell_navigator.h"
#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/dialog_finished.h"
#include "backend/app_storage.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/compose/compose_texts.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/providers/app_providers.h"
#include "backend/providers/async_providers.h"
#include "backend/settings/prefs_store.h"
#include "core/compose/compose_service.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "core/runtime/uncaught.h"

namespace lw {

namespace {
namespace share_intent_detail {

QIcon checkIcon() {
  return themeIcon(QStringLiteral("checkmark"), themeIcon(QStringLiteral("dialog-ok")));
}

void notify(ProviderContainer& scope, QWidget* context, const QString& text) {
  if (const NoticeSink sink = scope.read(noticeProvider)) sink(context, text);
}

// The end of the current frame: the next turn of the event loop.
QCoro::Task<> endOfFrame() {
  // The lambda's copy of the completer must share its completion with this one, whose task is
  // awaited. A zero timeout fires only after control is back in the event loop.
  Completer<> done;
  QTimer::singleShot(0, [done]() mutable { done.complete(); });
  auto t = done.task();
  co_await t;
}

// Shows the dialog and completes when it is closed.
QCoro::Task<> runDialog(QDialog* dialog) {
  dialog->open();
  co_await dialogFinished(dialog);
}

// Prepares the draft for the group with the cleaned text and subject, fits the subject and
// opens the composer; none when there is no compose service or the screen went.
QCoro::Task<std::optional<Draft>> openDraft(QWidget* context, ProviderContainer& scope, Group group,
                                            QString text, QString subject,
                                            std::optional<ComposeAttachment> attach) {
  // Strings, group and attachment are copies because the coroutine goes on after the caller's
  // statement has ended. The widget is only borrowed and may go during a wait; the container must
  // outlive the whole flow.
  QPointer<QWidget> self(context);
  const std::shared_ptr<ComposeService> compose = scope.read(composeServiceProvider);
  if (!compose) co_return std::nullopt;
  auto prepare = compose->prepareNew(group.id());
  const Draft prepared = co_await prepare;
  if (!self) co_return std::nullopt;
  Draft draft = prefillDraftBody(prepared, text, subject);
  auto fit = fitSharedSubjectToWire(scope, group, draft.subject(), draft.text());
  const QString fitted = co_await fit;
  if (!self) co_return std::nullopt;
  Draft::Changes changes;
  changes.subject = fitted;
  draft = draft.copyWith(changes);
  // The draft is returned even when no opener is set, so a result proves a prepared draft, not a
  // composer on screen.
  if (const ShareComposerOpener open = scope.read(shareComposerOpenerProvider))
    open(context, draft, std::move(attach));
  co_return draft;
}

}  // namespace share_intent_detail
}  // namespace

const Provider<std::shared_ptr<ShareChannel>> shareChannelProvider{
    "shareChannel",
    [](Ref&) -> std::shared_ptr<ShareChannel> { return std::make_shared<DesktopShareChannel>(); }};

const Provider<ShareComposerOpener> shareComposerOpenerProvider{
    "shareComposerOpener", [](Ref& ref) -> ShareComposerOpener {
      // The returned function is called after this callback has ended, so it captures the
      // container's address and not the Ref. The container must outlive it.
      ProviderContainer* scope = &ref.container();
      return
          [scope](QWidget* context, const Draft& draft, std::optional<ComposeAttachment> attach) {
            if (std::optional<ShellNavigator> navigator = ShellNavigator::of(context, *scope))
              navigator->openComposer(draft, std::move(attach));
          };
    }};

ShareIntentBinder::ShareIntentBinder(Router& router, QWidget* root,
                                     std::shared_ptr<ShareChannel> channel,
                                     ProviderContainer& scope)
    : QObject(root), _router(&router), _root(root), _channel(std::move(channel)), _scope(scope) {
  setObjectName(QStringLiteral("shareIntentBinder"));
  // The steps hold a guarded pointer instead of this: a detached drain may still be waiting when
  // the binder is deleted, and its next step then answers false.
  QPointer<ShareIntentBinder> self(this);
  ShareDrain::Steps steps;
  steps.shown = [self] { return self && self->shown(); };
  steps.takeOne = [self]() -> QCoro::Task<bool> {
    if (!self) co_return false;
    auto t = self->takeOne();
    co_return co_await t;
  };
  steps.endOfFrame = [] { return share_intent_detail::endOfFrame(); };
  _drain = std::make_shared<ShareDrain>(std::move(steps));
  if (_channel) {
    _channel->setCallHandler([self](const QString& method) {
      if (self && method == u"shared") self->drainNow();
    });
  }
  // Right after the first frame.
  QTimer::singleShot(0, this, [this] { drainNow(); });
}

ShareIntentBinder::~ShareIntentBinder() {
  if (_channel) _channel->setCallHandler({});
}

void ShareIntentBinder::drainNow() {
  if (!_channel) return;
  // Detached, so this returns before a piece has been handled. Repeated calls reach the same
  // ShareDrain, which holds the flags for overlapping requests.
  detach(_drain->drain(), QStringLiteral("share drain"));
}

bool ShareIntentBinder::shown() const {
  // Tells only that the root widget has not been deleted; a hidden or minimised root still counts
  // as shown.
  return _root != nullptr;
}

// Answers true once a piece went through its flow, even if the user cancelled it, and false when
// there was none, it was unusable or no view could take it.
QCoro::Task<bool> ShareIntentBinder::takeOne() {
  QPointer<ShareIntentBinder> self(this);
  std::optional<QVariantMap> answer;
  // Only the channel call is covered. An exception from the flows further down leaves this
  // coroutine and goes on to the drain.
  try {
    auto t = _channel->consumeShare();
    answer = co_await t;
  } catch (...) {
    // A host without the call, or one that failed it: nothing waits.
    co_return false;
  }
  if (!self) co_return false;
  const SharedContent content = SharedContent::of(answer);
  if (!content.usable() || !shown()) co_return false;
  QWidget* context = _router ? _router->view() : nullptr;
  // The piece is already out of the host; without a view to open it in it is dropped.
  if (!context) co_return false;
  // Taken out of the member now, because the flows below can outlast the binder. After their wait
  // nothing may read this object.
  ProviderContainer& scope = _scope;
  // An image takes precedence and carries the text along as its body: a caption with /tmp/cat.png
  // makes one draft, not two. An empty path counts as no image.
  if (content.imagePath && !content.imagePath->isEmpty()) {
    auto t = handleSharedImage(context, scope, *content.imagePath, content.subject, content.text);
    co_await t;
  } else {
    auto t = handleSharedText(context, scope, content.subject, content.text.value_or(QString()));
    co_await t;
  }
  co_return true;
}

ShareIntentBinder* bindShareIntents(Router& router, QWidget* root, ProviderContainer& scope) {
  return new ShareIntentBinder(router, root, scope.read(shareChannelProvider), scope);
}

QCoro::Task<std::optional<Draft>> handleSharedText(QWidget* context, ProviderContainer& scope,
                                                   std::optional<QString> subject, QString text) {
  QPointer<QWidget> self(context);
  // Cleaning comes before the questions, so text with nothing left in it costs the user a notice
  // and no dialogs.
  const QString cleaned = cleanSharedText(text);
  if (cleaned.isEmpty()) {
    share_intent_detail::notify(scope, context, uiTexts(scope).shareNothingToPost());
    co_return std::nullopt;
  }
  auto choose = chooseShareTarget(context, scope);
  const std::optional<Group> group = co_await choose;
  // The choice has already been remembered at this point, so a flow that ends here still changes
  // the next preselection.
  if (!group || !self || !scope.read(composeServiceProvider)) co_return std::nullopt;
  auto open = share_intent_detail::openDraft(context, scope, *group, cleaned,
                                             sharedTextSubject(subject, cleaned), std::nullopt);
  co_return co_await open;
}

QCoro::Task<std::optional<Draft>> handleSharedImage(QWidget* context, ProviderContainer& scope,
                                                    QString imagePath,
                                                    std::optional<QString> subject,
                                                    std::optional<QString> text) {
  QPointer<QWidget> self(context);
  // Missing text becomes an empty body and does not end the flow, unlike in handleSharedText():
  // the image alone is enough to post.
  const QString cleaned = text ? cleanSharedText(*text) : QString();
  auto choose = chooseShareTarget(context, scope);
  const std::optional<Group> group = co_await choose;
  if (!group || !self || !scope.read(composeServiceProvider)) co_return std::nullopt;
  const QString name = QFileInfo(imagePath).fileName();
  auto open = share_intent_detail::openDraft(context, scope, *group, cleaned,
                                             sharedImageSubject(subject, cleaned, imagePath),
                                             ComposeAttachment{imagePath, name});
  co_return co_await open;
}

QCoro::Task<std::optional<Group>> chooseShareTarget(QWidget* context, ProviderContainer& scope) {
  QPointer<QWidget> self(context);
  const AppLocalizations& texts = uiTexts(scope);
  QList<ServerConfig> all;
  {
    auto t = scope.read(storageProvider)->servers->getAll();
    all = co_await t;
  }
  if (!self) co_return std::nullopt;
  // Only active servers count: with three stored and one active, the server question below is
  // skipped; with none active, a notice ends the flow.
  QList<ServerConfig> active;
  for (const ServerConfig& s : all)
    if (s.active()) active.append(s);
  if (active.isEmpty()) {
    share_intent_detail::notify(scope, context, texts.shareNoServers());
    co_return std::nullopt;
  }
  const std::shared_ptr<PrefsStore> prefs = scope.read(prefsProvider);
  std::optional<ServerConfig> server;
  if (active.size() == 1) {
    server = active.first();
  } else {
    // The dialog belongs to the caller's window and can be deleted with it during the wait. The
    // choice is copied out before deleteLater(); closing without a pick leaves it empty.
    QPointer<ShareServerDialog> dialog = new ShareServerDialog(
        active, prefs->shareTargetServer(), texts.shareTargetServerTitle(), context->window());
    auto run = share_intent_detail::runDialog(dialog);
    co_await run;
    if (dialog) {
      server = dialog->chosen();
      dialog->deleteLater();
    }
  }
  if (!server || !self) co_return std::nullopt;
  // The remembered group is passed whichever server was chosen. If its id is not among that
  // server's groups, no row gets the check.
  QPointer<ShareGroupDialog> groups =
      new ShareGroupDialog(scope, server->id(), prefs->shareTargetGroup(), context->window());
  auto run = share_intent_detail::runDialog(groups);
  co_await run;
  std::optional<Group> group;
  if (groups) {
    group = groups->chosen();
    groups->deleteLater();
  }
  if (!group) co_return std::nullopt;
  // Both values are stored only after the group is picked, so cancelling that question leaves the
  // former pair as it was. The flow does not wait for the writes.
  detach(prefs->setShareTargetServer(server->id()), QStringLiteral("share target server"));
  detach(prefs->setShareTargetGroup(group->id()), QStringLiteral("share target group"));
  co_return group;
}

QCoro::Task<QString> fitSharedSubjectToWire(ProviderContainer& scope, Group group, QString subject,
                                            QString body) {
  std::optional<ServerConfig> server;
  {
    auto t = scope.read(storageProvider)->servers->getById(group.serverId());
    server = co_await t;
  }
  co_return fitSubjectToWire(server, group, subject, body);
}

ShareServerDialog::ShareServerDialog(const QList<ServerConfig>& servers,
                                     std::optional<qint64> remembered, const QString& title,
                                     QWidget* parent)
    : QDialog(parent), _servers(servers) {
  setObjectName(QStringLiteral("share-server-dialog"));
  setWindowTitle(title);
  auto* column = new QVBoxLayout(this);
  auto* heading = new QLabel(title, this);
  column->addWidget(heading);
  _list = new QListWidget(this);
  _list->setObjectName(QStringLiteral("share-server-list"));
  _list->setAccessibleName(title);
  _list->setIconSize(QSize(18, 18));
  // Items are added in the order of _servers, so a row number is also the server's index; sorting
  // the list widget would break pick.
  for (const ServerConfig& s : servers) {
    auto* item = new QListWidgetItem(s.name(), _list);
    const bool marked = remembered && *remembered == s.id();
    item->setIcon(marked ? share_intent_detail::checkIcon() : QIcon());
    item->setData(Qt::UserRole, marked);
  }
  column->addWidget(_list);
  const auto pick = [this](QListWidgetItem* item) {
    // row() gives -1 for an item that is not in the list, which the range test rejects. The choice
    // is set before accept(), because the waiting coroutine reads it once the dialog has finished.
    const int row = _list->row(item);
    if (row < 0 || row >= _servers.size()) return;
    _chosen = _servers.at(row);
    accept();
  };
  connect(_list, &QListWidget::itemActivated, this, pick);
  connect(_list, &QListWidget::itemClicked, this, pick);
}

ShareGroupDialog::ShareGroupDialog(ProviderContainer& scope, qint64 serverId,
                                   std::optional<qint64> preselected, QWidget* parent)
    : QDialog(parent), _preselected(preselected), _watch(new WidgetWatch(this, scope)) {
  const AppLocalizations& texts = uiTexts(scope);
  setObjectName(QStringLiteral("share-group-dialog"));
  setWindowTitle(texts.shareTargetGroupTitle());
  auto* column = new QVBoxLayout(this);
  column->addWidget(new QLabel(texts.shareTargetGroupTitle(), this));
  _list = new QListWidget(this);
  _list->setObjectName(QStringLiteral("share-group-list"));
  _list->setAccessibleName(texts.shareTargetGroupTitle());
  _list->setIconSize(QSize(18, 18));
  column->addWidget(_list);
  _empty = new QLabel(texts.shareNoEchoes(), this);
  _empty->setObjectName(QStringLiteral("share-group-empty"));
  column->addWidget(_empty);
  const auto pick = [this](QListWidgetItem* item) {
    const int row = _list->row(item);
    if (row < 0 || row >= _rows.size()) return;
    _chosen = _rows[row];
    accept();
  };
  connect(_list, &QListWidget::itemActivated, this, pick);
  connect(_list, &QListWidget::itemClicked, this, pick);
  // Stays last, because the callback fills the list and the empty label, which must exist by its
  // first call.
  _watch->follow<AsyncValue<QList<Group>>>(groupsProvider(serverId),
                                           [this](const AsyncValue<QList<Group>>& value) {
                                             // A state without a value, such as the first loading,
                                             // is treated as an empty list, so the empty text
                                             // shows until groups arrive.
                                             const QList<Group>* groups = value.valueOrNull();
                                             showGroups(groups ? *groups : QList<Group>{});
                                           });
}

// Runs for each value the watch reports. _rows and the list items are replaced together, because
// pick finds the group by row number.
void ShareGroupDialog::showGroups(const QList<Group>& groups) {
  _rows = shareGroupRows(groups, _preselected);
  _list->clear();
  for (const Group& g : _rows) {
    auto* item = new QListWidgetItem(g.name(), _list);
    const bool marked = _preselected && *_preselected == g.id();
    item->setIcon(marked ? share_intent_detail::checkIcon() : QIcon());
    item->setData(Qt::UserRole, marked);
  }
  if (!_rows.isEmpty()) _list->setCurrentRow(0);
  _empty->setVisible(_rows.isEmpty());
  _list->setVisible(!_rows.isEmpty());
}

}  // namespace lw
