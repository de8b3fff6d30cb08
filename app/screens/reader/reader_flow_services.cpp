/*
 * Fills the set of callables through which the reader's flows reach the rest of the program and
 * offers it as a provider. A slot holds either another screen's function directly or a small
 * adapter that first finds the router or navigator belonging to the calling widget; when there is
 * none, the adapter does nothing. The node card and the areafix picker are coroutines made here,
 * which a flow can await until the dialog is done.
 */
#include "app/screens/reader/reader_flow_services.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

#include "app/desktop/desktop_dialog.h"
#include "app/navigation/router.h"
#include "app/navigation/shell_navigator.h"
#include "app/providers/ui_providers.h"
#include "app/screens/files/attach_flows.h"
#include "app/screens/groups/group_picker_dialog.h"
#include "app/screens/groups/subscriptions_screen.h"
#include "app/screens/search/score_rule_dialog.h"
#include "app/widgets/dialog_finished.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/nodelist/nodelist_join.h"
#include "core/runtime/async.h"
#include "nodelist/service.h"

namespace lw {

namespace {
namespace reader_flow_services_detail {

void openComposer(QWidget* context, ProviderContainer& scope, const Draft& draft,
                  std::optional<ComposeAttachment> attach) {
  // Docks into the desktop shell while it is in front, else pushes "/compose".
  if (std::optional<ShellNavigator> navigator = ShellNavigator::of(context, scope))
    navigator->openComposer(draft, std::move(attach));
}

// The node card until the nodelist screens bring theirs: the address, and the system, sysop and
// location the nodelist gives, or why it gives none.
QCoro::Task<> showNodeCard(QWidget* context, ProviderContainer& scope, FtnAddress address,
                           std::optional<qint64> serverId) {
  // The look-up below suspends, and the view may be destroyed before it resumes, so the raw
  // pointer must not be used after the wait.
  QPointer<QWidget> self(context);
  const std::shared_ptr<NodelistService> service = scope.read(nodelistServiceProvider);
  if (!service) co_return;
  std::optional<ServerConfig> server;
  if (serverId) server = scope.read(serverConfigProvider(*serverId));
  // The task is made in a statement of its own, as in the reader pane: GCC 12 destroys temporaries
  // of a co_await expression twice once it really suspends.
  QCoro::Task<NodelistLookup> lookup = service->lookup(address, server);
  const NodelistLookup found = co_await std::move(lookup);
  if (!self) co_return;
  const AppLocalizations& t = uiTexts(scope);
  // The dialog is a child of the view and dies with it. The guarded pointer is null in that case,
  // which the check before deleteLater() relies on.
  QPointer<QDialog> dialog = new QDialog(self);
  dialog->setObjectName(QStringLiteral("nodeCard"));
  dialog->setWindowTitle(address.format());
  auto* column = new QVBoxLayout(dialog);
  auto* form = new QFormLayout;
  column->addLayout(form);
  if (found.entry) {
    auto* system = new QLabel(found.entry->displaySystemName());
    QFont bold = system->font();
    bold.setBold(true);
    system->setFont(bold);
    form->addRow(new QLabel(found.entry->address().format()), system);
    form->addRow(t.nodelistCardSysop(), new QLabel(found.entry->displaySysopName()));
    form->addRow(t.nodelistCardLocation(), new QLabel(found.entry->displayLocation()));
  } else if (found.unknownDomain) {
    form->addRow(new QLabel(t.nodelistCardNoNetwork(*found.unknownDomain)));
  } else {
    // The answer names the network that was matched; when none was, the address itself stands in
    // its place.
    const QString network = found.network ? found.network->domain() : address.format();
    form->addRow(new QLabel(t.nodelistCardNotFoundNoIssue(network)));
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.data(), &QDialog::reject);
  column->addWidget(buttons);
  // open() returns at once and leaves the event loop running, so the coroutine can wait for the
  // dialog without a nested loop.
  dialog->open();
  co_await dialogFinished(dialog.data());
  if (dialog) dialog->deleteLater();
}

QCoro::Task<> showAreafixPicker(QWidget* context, ProviderContainer& scope,
                                AreafixPickerRequest request, bool) {
  // The router is looked up before the screen is made, so that an early return leaves no screen
  // without an owner.
  Router* router = Router::of(context);
  if (!router) co_return;
  auto* screen =
      new AreafixPickerScreen(scope, request.serverId, std::move(request.entries),
                              std::move(request.otherLines), std::move(request.descriptions));
  QPointer<AreafixPickerScreen> guard(screen);
  // The screen asks to be closed and the router does it. The guard turns null if the screen goes
  // first.
  QObject::connect(screen, &SubscriptionsScreen::closeRequested, router,
                   [router, guard] { router->closePageOf(guard); });
  co_await pushDesktopDialog(context, screen);
}

}  // namespace reader_flow_services_detail
}  // namespace

ReaderFlowServices defaultReaderFlowServices() {
  ReaderFlowServices s;
  s.openComposer = [](QWidget* context, ProviderContainer& scope, const Draft& draft) {
    reader_flow_services_detail::openComposer(context, scope, draft, std::nullopt);
  };
  s.navigate = [](QWidget* context, const QString& location) {
    // The push is detached: the caller goes on at once and does not wait for the pushed page.
    if (Router* router = Router::of(context))
      detach(router->push(location), QStringLiteral("reader navigation"));
  };
  s.pickGroup = [](QWidget* context, ProviderContainer& scope, qint64 serverId, QString title) {
    return GroupPickerDialog::pick(context, scope, serverId, std::move(title));
  };
  s.showNodeCard = &reader_flow_services_detail::showNodeCard;
  s.scoreRuleDialog = &showScoreRuleDialog;
  s.areafixPicker = &reader_flow_services_detail::showAreafixPicker;
  s.postFile = [](QWidget* context, ProviderContainer& scope, Group group) {
    return postFileFlow(context, scope, std::move(group));
  };
  return s;
}

const Provider<ReaderFlowServices> readerFlowServicesProvider{
    QStringLiteral("readerFlowServices"), [](Ref&) { return defaultReaderFlowServices(); }};

}  // namespace lw
