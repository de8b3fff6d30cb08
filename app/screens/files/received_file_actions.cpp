/*
 * Offers the actions on a file that came with a message and carries out the chosen one: share,
 * save, link to a spool entry, remove, or import as a nodelist. Control enters through the hook
 * set by installReceivedFileActions, which starts showAttachmentSheet; that waits for a choice
 * from a menu or a dialog and hands it to runAction, which awaits the matching flow. The flows are
 * coroutines that borrow the ProviderContainer by reference, so it must outlive them. The starting
 * widget can be destroyed during a wait, so it is tracked by a QPointer and tested before later
 * use.
 */
#include "app/screens/files/received_file_actions.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <any>
#include <climits>
#include <memory>
#include <qcoro/qcorosignal.h>

#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/screens/message/attachments_strip.h"
#include "app/screens/message/message_seams.h"
#include "app/screens/nodelist/nodelist_network_edit_screen.h"
#include "app/screens/nodelist/nodelist_platform.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/dialog_finished.h"
#include "app/widgets/save_bytes_flow.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/nodelist/nodelist_join.h"
#include "backend/spool/inbound_outbox_logic.h"
#include "core/model/nodelist_network.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "ftn/attachment_binder.h"

namespace lw {

namespace {
namespace received_file_actions_detail {

// With no sink provided the text is dropped silently, so callers need no check of their own.
void notify(ProviderContainer& scope, QWidget* context, const QString& text) {
  if (const NoticeSink sink = scope.read(noticeProvider)) sink(context, text);
}

QString actionLabel(const AppLocalizations& texts, AttachmentAction action) {
  switch (action) {
    case AttachmentAction::share:
      return texts.attachmentShare();
    case AttachmentAction::save:
      return texts.inboundSave();
    case AttachmentAction::link:
      return texts.attachmentLink();
    case AttachmentAction::remove:
      return texts.attachmentRemove();
    case AttachmentAction::importNodelist:
      return texts.nodelistImportAsNodelist();
  }
  // Reached only by a value outside the enumeration. The switch has no default on purpose of
  // coverage: a compiler with switch warnings on can then point out a newly added action that has
  // no label.
  return {};
}

QIcon actionIcon(AttachmentAction action) {
  switch (action) {
    case AttachmentAction::share:
      return themeIcon(QStringLiteral("document-send"), appIcon(AppIcon::send));
    case AttachmentAction::save:
      return appIcon(AppIcon::save);
    case AttachmentAction::link:
      return appIcon(AppIcon::link);
    case AttachmentAction::remove:
      return appIcon(AppIcon::remove);
    case AttachmentAction::importNodelist:
      return appIcon(AppIcon::download);
  }
  return {};
}

// The strip the chip sits in, else the calling view itself.
QWidget* anchorOf(QWidget* context) {
  // The walk begins at context itself, so a strip passed in directly is its own anchor, and with
  // nested parents the nearest strip wins.
  for (QWidget* w = context; w; w = w->parentWidget())
    if (qobject_cast<AttachmentsStrip*>(w)) return w;
  return context;
}

// The menu below the strip; completes with the chosen action, or none when it closed without.
QCoro::Task<std::optional<AttachmentAction>> chooseFromMenu(QWidget* context,
                                                            const AppLocalizations& texts,
                                                            QList<AttachmentAction> actions) {
  auto* menu = new QMenu(context);
  menu->setObjectName(QStringLiteral("attachment-menu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  Completer<std::optional<AttachmentAction>> chosen;
  for (AttachmentAction action : actions) {
    QAction* item = menu->addAction(actionIcon(action), withMnemonic(actionLabel(texts, action)));
    // The sheet's rows take their object names from the same key, so an action is found under one
    // name in either layout.
    item->setObjectName(attachmentActionKey(action));
    QObject::connect(item, &QAction::triggered, menu, [chosen, action]() mutable {
      chosen.complete(std::optional<AttachmentAction>(action));
    });
  }
  // An action's trigger follows the hiding; a close without one settles after it.
  QObject::connect(menu, &QMenu::aboutToHide, menu, [chosen]() mutable {
    // The timer has no context object, so the completion arrives even when the menu has already
    // deleted itself on closing. Tied to the menu it could be dropped, and the coroutine would go
    // on waiting.
    QTimer::singleShot(0, [chosen]() mutable { chosen.complete(std::nullopt); });
  });
  QWidget* anchor = anchorOf(context);
  // popup returns at once, unlike exec, and the coroutine does the waiting. For an anchor 30
  // pixels high, bottomLeft is (0, 29), so the menu opens at the anchor's last pixel row, aligned
  // with its left edge.
  menu->popup(anchor->mapToGlobal(anchor->rect().bottomLeft()));
  auto wait = chosen.task();
  co_return co_await wait;
}

// The sheet of the narrow layout: the file's name and size, then one row per action.
QCoro::Task<std::optional<AttachmentAction>> chooseFromSheet(QWidget* context,
                                                             const AppLocalizations& texts,
                                                             const MessageFile& file,
                                                             QList<AttachmentAction> actions) {
  // The sheet belongs to the window, which may be destroyed while the sheet is open. The QPointer
  // then turns null instead of dangling.
  QPointer<QDialog> sheet = new QDialog(context->window());
  sheet->setObjectName(QStringLiteral("attachment-sheet"));
  sheet->setWindowTitle(file.wireName());
  auto* column = new QVBoxLayout(sheet);
  auto* name = new QLabel(file.wireName(), sheet);
  name->setObjectName(QStringLiteral("attachment-sheet-name"));
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  column->addWidget(name);
  const bool present = file.state() == MessageFileState::present;
  // The text takes an int, so the 64-bit size is capped before the cast: a file of 3221225472
  // bytes is shown as 2147483647 rather than as a wrapped, negative number. The size is shown only
  // for a present file.
  auto* size =
      new QLabel(present ? texts.outboxSizeBytes(int(std::min<qint64>(file.sizeBytes(), INT_MAX)))
                         : texts.attachmentMissing(),
                 sheet);
  size->setObjectName(QStringLiteral("attachment-sheet-size"));
  column->addWidget(size);
  // Shared between the row handlers and this coroutine, so the result can still be read after the
  // sheet is gone. It stays empty when the sheet is dismissed.
  auto choice = std::make_shared<std::optional<AttachmentAction>>();
  for (AttachmentAction action : actions) {
    auto* row =
        new QPushButton(actionIcon(action), withMnemonic(actionLabel(texts, action)), sheet);
    row->setObjectName(attachmentActionKey(action));
    row->setFlat(true);
    row->setIconSize(QSize(18, 18));
    row->setMinimumHeight(32);
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter would then press
    // one of them. Turning it off keeps an action from starting by a stray Enter.
    row->setAutoDefault(false);
    QObject::connect(row, &QPushButton::clicked, sheet, [sheet, choice, action] {
      *choice = action;
      // The choice must be stored before this call, because accepting ends the wait below and the
      // choice is read next.
      sheet->accept();
    });
    column->addWidget(row);
  }
  sheet->open();
  co_await dialogFinished(sheet.data());
  // The sheet does not delete itself on closing, so it is released here, unless its window has
  // already taken it along.
  if (sheet) sheet->deleteLater();
  co_return *choice;
}

// Expects a context that is still alive; the caller tests it just before. Each task is awaited
// inside its own case, so this ends only when the chosen flow has ended. Only linking needs the
// message.
QCoro::Task<> runAction(QWidget* context, ProviderContainer& scope, MessageSummary message,
                        MessageFile file, AttachmentAction action) {
  switch (action) {
    case AttachmentAction::share: {
      auto t = shareReceivedFile(context, scope, std::move(file));
      co_await t;
      break;
    }
    case AttachmentAction::save: {
      auto t = saveReceivedFile(context, scope, std::move(file));
      co_await t;
      break;
    }
    case AttachmentAction::link: {
      auto t = linkReceivedFile(context, scope, std::move(message), std::move(file));
      co_await t;
      break;
    }
    case AttachmentAction::remove: {
      auto t = removeReceivedFile(context, scope, std::move(file));
      co_await t;
      break;
    }
    case AttachmentAction::importNodelist: {
      auto t = importReceivedFileAsNodelist(context, scope, std::move(file));
      co_await t;
      break;
    }
  }
}

// The file on disk, or none (then the gone notice has been shown).
std::optional<QString> presentFileOrNotice(QWidget* context, ProviderContainer& scope,
                                           const MessageFile& file) {
  // A stored path does not prove that the file is still on disk, so the disk is asked as well;
  // isFile also turns away a directory. The answer holds for this moment only, and later opens
  // must handle failure themselves.
  const std::optional<QString> path = attachmentFile(scope, file);
  if (!path || !QFileInfo(*path).isFile()) {
    notify(scope, context, uiTexts(scope).attachmentFileGone());
    return std::nullopt;
  }
  return path;
}

// The network to install into: the only one, or the one the user picks; none when dismissed.
QCoro::Task<std::optional<QString>> chooseNetwork(QWidget* context, const AppLocalizations& texts,
                                                  QList<NodelistNetwork> networks) {
  // A single network is taken without asking. An empty list would open a dialog with nothing to
  // pick, so the caller must turn that case away first.
  if (networks.size() == 1) co_return networks.first().domain();
  QPointer<QDialog> dialog = new QDialog(context->window());
  dialog->setObjectName(QStringLiteral("nodelist-network-question"));
  dialog->setWindowTitle(texts.nodelistPickNetwork());
  auto* column = new QVBoxLayout(dialog);
  auto* title = new QLabel(texts.nodelistPickNetwork(), dialog);
  column->addWidget(title);
  auto* list = new QListWidget(dialog);
  list->setObjectName(QStringLiteral("nodelist-network-list"));
  list->setAccessibleName(texts.nodelistPickNetwork());
  for (const NodelistNetwork& n : networks) {
    auto* item = new QListWidgetItem(n.displayName(), list);
    // The row shows the display name but carries the domain, which is what the function returns.
    // Two networks with equal display names thus still give different results.
    item->setData(Qt::UserRole, n.domain());
  }
  column->addWidget(list);
  auto choice = std::make_shared<std::optional<QString>>();
  // Activation covers the keyboard, while the click handler below lets one click suffice on
  // platforms that activate by double click. Where a single click triggers both, they carry the
  // same item and so store the same domain.
  QObject::connect(list, &QListWidget::itemActivated, dialog,
                   [dialog, choice](QListWidgetItem* item) {
                     *choice = item->data(Qt::UserRole).toString();
                     dialog->accept();
                   });
  QObject::connect(list, &QListWidget::itemClicked, dialog,
                   [dialog, choice](QListWidgetItem* item) {
                     *choice = item->data(Qt::UserRole).toString();
                     dialog->accept();
                   });
  dialog->open();
  co_await dialogFinished(dialog.data());
  if (dialog) dialog->deleteLater();
  co_return *choice;
}

}  // namespace received_file_actions_detail
}  // namespace

// Takes the attachments root from the scope and leaves finding the path to the other overload.
// Callers test for themselves whether a file really lies there.
std::optional<QString> attachmentFile(ProviderContainer& scope, const MessageFile& file) {
  return attachmentFile(scope.read(attachmentsRootProvider), file);
}

QCoro::Task<> showAttachmentSheet(QWidget* context, ProviderContainer& scope,
                                  MessageSummary message, MessageFile file) {
  QPointer<QWidget> self(context);
  const AppLocalizations& texts = uiTexts(scope);
  const bool present = file.state() == MessageFileState::present;
  std::optional<AttachmentAction> chosen;
  if (scope.read(desktopShellActiveProvider)) {
    // Only the menu is told whether a nodelist service exists; the sheet's actions depend on the
    // file's presence alone.
    const bool service = scope.read(nodelistServiceProvider) != nullptr;
    auto t = received_file_actions_detail::chooseFromMenu(context, texts,
                                                          attachmentMenuActions(present, service));
    chosen = co_await t;
  } else {
    auto t = received_file_actions_detail::chooseFromSheet(context, texts, file,
                                                           attachmentSheetActions(present));
    chosen = co_await t;
  }
  // None covers every way of closing without a choice. The widget is tested as well, since it may
  // have gone while the menu or sheet was open, and runAction uses it directly.
  if (!chosen || !self) co_return;
  auto run = received_file_actions_detail::runAction(context, scope, std::move(message),
                                                     std::move(file), *chosen);
  co_await run;
}

QCoro::Task<> saveReceivedFile(QWidget* context, ProviderContainer& scope, MessageFile file) {
  const std::optional<QString> path =
      received_file_actions_detail::presentFileOrNotice(context, scope, file);
  if (!path) co_return;
  const AppLocalizations& texts = uiTexts(scope);
  SaveBytesRequest request;
  request.suggestedName = file.wireName();
  const QString source = *path;
  // Nothing is read until load is called. The captured path lives in the closure, not in the
  // coroutine's frame, so request.load must stay alive until the task it returned has finished.
  request.load = [source]() -> QCoro::Task<QByteArray> {
    QFile f(source);
    if (!f.open(QIODevice::ReadOnly))
      throw StateError(QStringLiteral("Cannot read %1: %2").arg(source, f.errorString()));
    // The whole file is held in memory at once, so the cost of a save grows with the file's size.
    co_return f.readAll();
  };
  // Captures texts by reference, so the localizations must remain valid until the save flow ends.
  request.doneText = [&texts](const QString& saved) { return texts.inboundSavedSnack(saved); };
  // The widget's rectangle in screen coordinates: one of 300 by 40 whose corner is at (200, 100)
  // on screen gives a rectangle at (200, 100) of that same size.
  request.anchor = QRect(context->mapToGlobal(QPoint(0, 0)), context->size());
  ProviderContainer* s = &scope;
  QPointer<QWidget> self(context);
  auto flow = saveBytesFlow(
      context, std::move(request), scope.read(savePathChooserProvider),
      [s, self](const QString& text) {
        if (self) received_file_actions_detail::notify(*s, self, text);
      },
      texts);
  co_await flow;
}

QCoro::Task<> shareReceivedFile(QWidget* context, ProviderContainer& scope, MessageFile file) {
  const std::optional<QString> path =
      received_file_actions_detail::presentFileOrNotice(context, scope, file);
  if (!path) co_return;
  // Without a share facility the flow ends with no notice; a missing file has already been
  // reported by then.
  const std::shared_ptr<ShareFacility> facility = scope.read(shareFacilityProvider);
  if (!facility) co_return;
  QPointer<QWidget> self(context);
  std::optional<QString> failure;
  try {
    auto t = facility->shareFile(context, *path);
    co_await t;
  } catch (...) {
    failure = exceptionText(std::current_exception());
  }
  // A failure is kept as text and shown only after the try block, and only if the view still
  // exists. Success shows nothing from here.
  if (failure && self)
    received_file_actions_detail::notify(scope, self, uiTexts(scope).commonError(*failure));
}

QCoro::Task<> removeReceivedFile(QWidget* context, ProviderContainer& scope, MessageFile file) {
  QPointer<QWidget> self(context);
  const AppLocalizations& texts = uiTexts(scope);
  auto ask = confirm(context, texts.commonRemove(), texts.attachmentRemoveDialogTitle(),
                     {.body = texts.attachmentRemoveBody(),
                      .cancelLabel = std::nullopt,
                      .filledConfirm = false,
                      .destructive = true});
  const bool yes = co_await ask;
  // Nothing has been touched yet, so declining or losing the view here leaves both the record and
  // the file as they were.
  if (!yes || !self) co_return;
  const std::shared_ptr<AppStorage> storage = scope.read(storageProvider);
  std::optional<QString> failure;
  try {
    // The record goes before the file. If this throws, the flow stops with the file still on disk,
    // so no surviving record is left pointing at a deleted file.
    auto t = storage->attachments->remove(file.id());
    co_await t;
  } catch (...) {
    failure = exceptionText(std::current_exception());
  }
  if (failure) {
    if (self) received_file_actions_detail::notify(scope, self, texts.commonError(*failure));
    co_return;
  }
  // The record is gone; its file goes too where there is one (a failure to delete it is
  // of no consequence: nothing refers to it any more).
  if (const std::optional<QString> path = attachmentFile(scope, file)) {
    // The view is not tested again after the record is removed, so the deletion completes even if
    // the user has left the message.
    if (QFileInfo(*path).isFile()) QFile::remove(*path);
  }
}

QCoro::Task<> linkReceivedFile(QWidget* context, ProviderContainer& scope, MessageSummary message,
                               MessageFile file) {
  QPointer<QWidget> self(context);
  const AppLocalizations& texts = uiTexts(scope);
  const std::shared_ptr<AttachmentBinder> binder = scope.read(attachmentBinderProvider);
  if (!binder) co_return;
  std::optional<Group> group;
  try {
    // The group is needed for its server id, which selects the inbound screen and is passed to the
    // binder. A failed lookup counts as no group and ends the flow quietly.
    auto t = readFuture(scope, groupProvider(message.groupId()));
    group = co_await t;
  } catch (...) {
    group.reset();
  }
  if (!group || !self) co_return;
  Router* router = Router::of(context);
  if (!router) co_return;
  // For a group on server 7 this gives /server/7/inbound.
  const QString location = QStringLiteral("/server/%1/inbound").arg(group->serverId());
  // Opens the inbound screen with the message's subject and the file's name, then waits until that
  // screen hands back a result.
  auto pick = router->push(location, InboundPick{message.subject(), file.wireName()});
  const std::any picked = co_await pick;
  if (!self) co_return;
  // The pointer form of any_cast yields null for an empty result or another type instead of
  // throwing, so leaving the screen without a pick simply ends the flow.
  const SpoolEntry* entry = std::any_cast<SpoolEntry>(&picked);
  if (!entry) co_return;
  std::optional<QString> failure;
  try {
    // Binding comes before removing the old record. If it throws, the removal is skipped and the
    // message keeps the entry it had.
    auto bind = binder->bind(*entry, message.id(), group->serverId(), file.wireName());
    co_await bind;
    auto drop = scope.read(storageProvider)->attachments->remove(file.id());
    co_await drop;
  } catch (...) {
    failure = exceptionText(std::current_exception());
  }
  // By now the storage work has ended either way; a vanished view costs only the notice.
  if (!self) co_return;
  received_file_actions_detail::notify(
      scope, self,
      failure ? texts.commonError(*failure) : texts.attachmentLinkedSnack(file.wireName()));
}

QCoro::Task<> importReceivedFileAsNodelist(QWidget* context, ProviderContainer& scope,
                                           MessageFile file) {
  QPointer<QWidget> self(context);
  const std::optional<QString> path = attachmentFile(scope, file);
  // Unlike saving and sharing, this ends without a notice when the file is not there.
  if (!path || !QFileInfo(*path).isFile()) co_return;
  QList<NodelistNetwork> networks;
  try {
    auto t = scope.read(storageProvider)->nodelistNetworks->getAll();
    networks = co_await t;
  } catch (...) {
    // A failed read is treated like having no networks: there is nothing to install into, so the
    // flow ends below.
    networks.clear();
  }
  if (networks.isEmpty() || !self) co_return;
  const AppLocalizations& texts = uiTexts(scope);
  auto choose = received_file_actions_detail::chooseNetwork(context, texts, networks);
  const std::optional<QString> domain = co_await choose;
  if (!domain || !self) co_return;
  const QFileInfo info(*path);
  // The size is tested before reading, so an oversized file is never loaded into memory. A file of
  // exactly the limit passes.
  if (info.size() > kNodelistImportLimit) {
    received_file_actions_detail::notify(scope, self, texts.nodelistFileTooLarge());
    co_return;
  }
  QFile f(*path);
  if (!f.open(QIODevice::ReadOnly)) co_return;
  const QByteArray bytes = f.readAll();
  f.close();
  if (!self) co_return;
  // The file's modification time goes along with its bytes and name, since the bytes alone do not
  // carry it.
  auto install =
      importNodelistFile(context, scope, *domain, bytes, file.wireName(), info.lastModified());
  co_await install;
}

void installReceivedFileActions(ProviderContainer& scope) {
  ProviderContainer* s = &scope;
  // The hook keeps a bare pointer to the scope, so the scope must live as long as the hook can be
  // called. Installing again replaces the earlier hook.
  messageViewHooks().showAttachmentSheet = [s](QWidget* from, const MessageSummary& summary,
                                               const MessageFile& file) {
    // The hook returns at the first wait while the flow goes on by itself. showAttachmentSheet
    // takes the summary and file by value, so the caller's references may end meanwhile.
    detach(showAttachmentSheet(from, *s, summary, file), QStringLiteral("attachment actions"));
  };
}

// Finds the open menu by its object name, or gives null. The visibility test leaves out a menu
// that has closed but is still waiting to be deleted.
QMenu* openAttachmentMenu() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* menu = qobject_cast<QMenu*>(w))
      if (menu->isVisible() && menu->objectName() == u"attachment-menu") return menu;
  return nullptr;
}

// The sheet has a parent but is a window of its own, so it appears among the top-level widgets. A
// closed one awaiting deletion is not visible and is passed over; null means none is open.
QDialog* openAttachmentSheet() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w))
      if (d->isVisible() && d->objectName() == u"attachment-sheet") return d;
  return nullptr;
}

}  // namespace lw
