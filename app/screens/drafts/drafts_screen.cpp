/*
 * Lists the drafts of one server and keeps the list current by following the drafts provider. Each
 * new list is sorted, its groups are followed for their names, and the records go into the model,
 * which asks role() for what a row shows. Group names arrive later than the drafts and refresh the
 * rows when they change. Opening a row goes through the replaceable _open function; deleting runs
 * as a detached coroutine that must cope with the screen being closed while it waits.
 */
#include "app/screens/drafts/drafts_screen.h"

#include <QAction>
#include <QPointer>
#include <QToolButton>

#include "app/desktop/desktop_dialog.h"
#include "app/navigation/router.h"
#include "app/navigation/shell_navigator.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/confirm_dialog.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/compose/default_compose_service.h"
#include "backend/compose/drafts_rows.h"
#include "backend/groups/group_providers.h"
#include "backend/groups/special_groups.h"
#include "backend/l10n/app_localizations.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "core/runtime/uncaught.h"

namespace lw {

DraftsScreen::DraftsScreen(ProviderContainer& scope, qint64 serverId, QWidget* parent)
    : SpoolListPage(scope, parent), _serverId(serverId) {
  setObjectName(QStringLiteral("draftsScreen"));
  list()->setSelectionMode(QAbstractItemView::SingleSelection);
  // The model calls back into this screen for every role, so what a row shows is decided in role()
  // alone.
  _model = new RecordListModel<Draft>(
      [](const Draft& d) { return d.id(); },
      [this](const Draft& d, int role) { return this->role(d, role); }, this);
  setModel(_model);
  relabel();
  pane()->follow<QList<Draft>>(watch(), serverDraftsProvider(_serverId),
                               [this](const QList<Draft>& drafts) {
                                 const QList<Draft> sorted = draftsNewestFirst(drafts);
                                 watchGroups(sorted);
                                 _model->setRecords(sorted);
                                 return !sorted.isEmpty();
                               });
  // The default way to open a draft; setOpenDraft replaces it. Without a navigator for this screen
  // nothing happens.
  _open = [this](const Draft& draft, bool fromDialog) {
    if (auto navigator = ShellNavigator::of(this, this->scope())) {
      navigator->openComposer(draft, std::nullopt, fromDialog);
    }
  };
}

void DraftsScreen::relabel() {
  setTitle(texts().draftsTitle());
  removeAction()->setText(withMnemonic(texts().draftsDeleteTooltip()));
  removeAction()->setToolTip(texts().draftsDeleteTooltip());
  if (QToolButton* button = buttonOf(removeAction())) {
    button->setAccessibleName(texts().draftsDeleteTooltip());
  }
  pane()->setEmpty(texts().draftsEmpty());
}

void DraftsScreen::watchGroups(const QList<Draft>& drafts) {
  for (const Draft& d : drafts) {
    const qint64 groupId = d.groupId();
    if (_groupNames.contains(groupId)) continue;
    // The empty entry marks the group as followed, so several drafts of one group, or a later
    // list, start no second subscription. It is stored before following, so that a name delivered
    // at once is not overwritten by it.
    _groupNames.insert(groupId, std::nullopt);
    watch().follow<AsyncValue<std::optional<Group>>>(
        groupProvider(groupId), [this, groupId](const AsyncValue<std::optional<Group>>& value) {
          std::optional<QString> name;
          if (value.hasValue() && value.value()) name = displayName(*value.value(), texts());
          // An unchanged name, such as a group still loading, must not repaint the list.
          if (_groupNames.value(groupId) == name) return;
          _groupNames.insert(groupId, name);
          // Any number of rows can belong to this group, so all are refreshed.
          _model->refreshAll();
        });
  }
}

QVariant DraftsScreen::role(const Draft& draft, int role) const {
  switch (role) {
    case Qt::DisplayRole:
      return draftRowTitle(texts(), draft);
    case StripedRow::kSubtitleRole:
    case Qt::ToolTipRole:
      return joinedSubtitle(
          draftRowSubtitle(texts(), draft, _groupNames.value(draft.groupId()),
                           [this](const QDateTime& t) { return dates().row(t); }));
    // The spoken text joins the title and the subtitle, for which role() calls itself, so it
    // cannot drift from what is shown.
    case Qt::AccessibleTextRole:
      return draftRowTitle(texts(), draft) + QStringLiteral(", ") +
             this->role(draft, StripedRow::kSubtitleRole).toString();
    case StripedRow::kIconRole:
      return int(AppIcon::mail);
    default:
      return {};
  }
}

void DraftsScreen::activateRow(int row) {
  if (row < 0 || row >= _model->rowCount() || !_open) return;
  // The list closes and the composer opens in front of where it was, when it is a dialog or a
  // window of its own.
  const Router* router = Router::of(this);
  _open(_model->recordAt(row), InDesktopDialog::of(this) || (router && router->isDialogPage(this)));
}

void DraftsScreen::removeRows(const QList<int>& rows) {
  // The list has single selection, so just the first row counts; an empty selection or a row past
  // the end is ignored.
  if (rows.isEmpty() || rows.first() >= _model->rowCount()) return;
  detach(deleteAfterConfirm(_model->recordAt(rows.first())), QStringLiteral("delete draft"));
}

// The draft is taken by value: it lives in the coroutine's frame, whatever happens to the model's
// rows while the question is open.
QCoro::Task<> DraftsScreen::deleteAfterConfirm(Draft draft) {
  QPointer<DraftsScreen> self(this);
  const AppLocalizations& l10n = texts();
  // Every argument a named value: GCC 12 mishandles temporaries that live across a co_await.
  const QString label = l10n.commonDelete();
  const QString title = l10n.draftsDeleteDialogTitle();
  ConfirmOptions options;
  options.body = draftRowTitle(l10n, draft);
  options.destructive = true;
  const bool yes = co_await confirm(this, label, title, options);
  // The screen may have been destroyed during the question; no member may be touched before this
  // test.
  if (!self || !yes) co_return;
  // Fetched while the screen is known to be alive. The code after the next wait uses this pointer
  // and not scope(), because the deletion carries on even if the screen closes.
  ProviderContainer* providers = &scope();
  std::optional<QString> error;
  try {
    const std::shared_ptr<AppStorage> storage = providers->read(storageProvider);
    if (!storage || !storage->drafts) throw StateError(QStringLiteral("No drafts storage"));
    co_await storage->drafts->remove(draft.id());
    // The files go only once their rows are gone; their paths are joined safely under the root.
    const std::optional<QString> root = providers->read(attachmentsRootProvider);
    if (root && !draft.attachments().isEmpty()) deleteDraftAttachmentBlobs(*root, draft);
  } catch (...) {
    // A failure is kept as text, since it can be shown only if the screen still exists.
    error = exceptionText(std::current_exception());
  }
  if (self && error) notify(l10n.commonError(*error));
}

}  // namespace lw
