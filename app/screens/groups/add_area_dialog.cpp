/*
 * Builds a small form whose wording depends on the kind of server, and runs a coroutine around it
 * that ends in a new group or a change of page. The dialog leaves its outcome in _result and then
 * closes; Cancel leaves _result empty. The coroutine gathers what it needs from the container,
 * loads the stored IMAP layout where there is one, waits for the dialog and acts on the outcome.
 * The context widget may vanish during a wait, so it is held by a QPointer and tested again
 * afterwards.
 */
#include "app/screens/groups/add_area_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

#include "app/desktop/desktop_dialog.h"
#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/dialog_finished.h"
#include "app/widgets/snack_bar_host.h"
#include "backend/app_storage.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "core/ports/repositories.h"

namespace lw {

AddAreaDialog::AddAreaDialog(const AppLocalizations& texts, bool canAreafix,
                             ImapFolderLayout layout, bool offerBrowse, ServerKind kind,
                             QWidget* parent)
    : QDialog(parent), _name(new QLineEdit(this)) {
  setObjectName(QStringLiteral("addAreaDialog"));
  setWindowTitle(texts.groupListNewArea());
  auto* layoutBox = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  QString label;
  QString hint;
  switch (kind) {
    case ServerKind::imap: {
      label = texts.groupListEchoFolderPathLabel();
      // Synchronet gets a hint made from the delimiter alone; the other dialects also show the
      // prefix of their first shared namespace.
      if (layout.dialect() == ImapDialect::synchronet) {
        hint = texts.groupListSynchronetFolderHint(layout.delim().value_or(QString()));
      } else {
        // A larkwing layout has at least one namespace, each with a delimiter.
        const ImapNamespace& first = layout.shared().first();
        hint = texts.groupListEchoFolderPathHint(first.prefix(), first.delim().value_or(QString()));
      }
      break;
    }
    case ServerKind::nntp:
      label = texts.groupListNewsgroupLabel();
      hint = texts.groupListNewsgroupHint();
      break;
    case ServerKind::ftn:
      label = texts.groupListAreaTagLabel();
      hint = texts.groupListAreaTagHint();
      break;
  }
  _name->setObjectName(QStringLiteral("areaNameField"));
  _name->setPlaceholderText(hint);
  _name->setAccessibleName(label);
  auto* fieldLabel = new QLabel(withMnemonic(label), this);
  fieldLabel->setBuddy(_name);
  form->addRow(fieldLabel, _name);
  layoutBox->addLayout(form);
  if (canAreafix) {
    _subscribe = new QCheckBox(withMnemonic(texts.groupListSubscribeViaAreafix()), this);
    _subscribe->setObjectName(QStringLiteral("subscribeBox"));
    _subscribe->setChecked(true);
    _subscribe->setToolTip(texts.groupListSubscribeViaAreafixHint());
    layoutBox->addWidget(_subscribe);
    auto* note = new QLabel(texts.groupListSubscribeViaAreafixHint(), this);
    note->setEnabled(false);
    note->setWordWrap(true);
    layoutBox->addWidget(note);
  }
  auto* buttons = new QDialogButtonBox(this);
  // FTN gets no button even when the caller asks for one, so addAreaFlow can pass offerBrowse on
  // without looking at the kind.
  if (offerBrowse && kind != ServerKind::ftn) {
    _browse = buttons->addButton(withMnemonic(texts.groupListBrowseServerList()),
                                 QDialogButtonBox::ActionRole);
    _browse->setObjectName(QStringLiteral("browseButton"));
    // This result carries no name, so whoever reads it must test the browse flag first. It is
    // stored before accept(), because the waiting flow reads the answer once the dialog has
    // finished.
    connect(_browse, &QPushButton::clicked, this, [this] {
      _result = NewAreaResult{.browse = true};
      accept();
    });
  }
  QPushButton* cancel = buttons->addButton(commonCancel(texts), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  _create = buttons->addButton(withMnemonic(texts.commonCreate()), QDialogButtonBox::AcceptRole);
  _create->setObjectName(QStringLiteral("createButton"));
  _create->setDefault(true);
  connect(_create, &QPushButton::clicked, this, [this] {
    // Without areafix the checkbox pointer is null and subscribe becomes false. The name is handed
    // on as typed.
    _result =
        NewAreaResult{.name = _name->text(), .subscribe = _subscribe && _subscribe->isChecked()};
    accept();
  });
  layoutBox->addWidget(buttons);
  _name->setFocus();
}

QCoro::Task<> addAreaFlow(QWidget* context, ProviderContainer& scope, qint64 serverId,
                          bool offerBrowse) {
  // Everything the flow uses after it first waits is taken now.
  const ServerKind kind = scope.read(serverKindProvider(serverId)).value_or(ServerKind::ftn);
  AreafixServices services = captureAreafixServices(scope);
  // A server of unknown kind counts as FTN here, so it too gets the areafix checkbox when
  // services.compose is set.
  const bool canAreafix = services.compose && kind == ServerKind::ftn;
  const AppLocalizations& texts = uiTexts(scope);
  std::shared_ptr<AppStorage> storage = scope.read(storageProvider);
  QPointer<SnackBarHost> bar = SnackBarHost::of(context);
  QPointer<QWidget> from = context;
  NoticeSink notice = scope.read(noticeProvider);
  // Holds guarded pointers and its own copy of the notice sink, so it can be called long after the
  // dialog has closed. The message area comes first, then the notice for the context widget; with
  // both gone the text is dropped.
  AreafixShow show = [bar, from, notice](const QString& text) {
    if (bar) {
      bar->showMessage(text);
    } else if (from && notice) {
      notice(from, text);
    }
  };
  // The default layout stays in force for other kinds of server and for storage without a sync
  // state. It feeds the dialog's hint and later createNewArea.
  ImapFolderLayout layout = ImapFolderLayout::defaultLayout();
  if (kind == ServerKind::imap && storage->syncState) {
    const SyncState state = co_await storage->syncState->load(serverId);
    layout = imapFolderLayout(state.transportData());
  }
  // Loading the state may have taken a while, and without its parent widget there is nothing to
  // open the dialog over.
  if (!from) co_return;
  QPointer<AddAreaDialog> dialog =
      new AddAreaDialog(texts, canAreafix, layout, offerBrowse, kind, from);
  // The answer is read from the dialog after it has closed, so closing must not delete it;
  // deleteLater() below does that instead.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->open();
  AddAreaDialog* shown = dialog.data();
  std::function<std::optional<NewAreaResult>(int)> read = [shown](int) { return shown->answer(); };
  const std::optional<NewAreaResult> result =
      co_await dialogAnswer<std::optional<NewAreaResult>>(shown, std::move(read));
  // The dialog is a child of the context widget and may have been destroyed along with it, which
  // the QPointer shows as null.
  if (dialog) dialog->deleteLater();
  if (!result || !from) co_return;
  // Server 7 leads to "/server/7/subscriptions". The flow ends here whether or not a router was
  // found, since a browse result has no name to create a group from.
  if (result->browse) {
    if (Router* router = Router::of(from)) {
      router->go(QStringLiteral("/server/%1/subscriptions").arg(serverId));
    }
    co_return;
  }
  co_await createNewArea(std::move(services), storage->groups, texts, std::move(show), serverId,
                         kind, std::move(layout), *result);
}

}  // namespace lw
