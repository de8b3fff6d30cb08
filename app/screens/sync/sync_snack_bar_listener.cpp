#include "app/screens/sync/sync_snack_bar_listener.h"

#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/widgets/snack_bar_host.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/sync/sync_services.h"
#include "backend/sync/sync_status_texts.h"
#include "core/runtime/async.h"

namespace lw {

SyncSnackBarListener::SyncSnackBarListener(Router& router, ProviderContainer& scope,
                                           std::function<void()> openLog)
    : QObject(&router), _router(router), _scope(scope), _openLog(std::move(openLog)) {
  if (!_openLog) {
    _openLog = [this] { detach(_router.push(QStringLiteral("/log")), QStringLiteral("log")); };
  }
  _reports = _scope.read(syncOutcomeReportsProvider).listen([this](const SyncOutcomeReport& r) {
    report(r);
  });
}

SyncSnackBarListener::~SyncSnackBarListener() {
  _reports.cancel();
}

void SyncSnackBarListener::report(const SyncOutcomeReport& r) {
  const AppLocalizations& t = uiTexts(_scope);
  const SyncOutcomeNotice notice =
      syncOutcomeNotice(t, r.completed, _scope.read(serverKindProvider(r.serverId)));
  SnackBarHost* host = _router.messages();
  if (!host) return;
  if (notice.hasDetails) {
    host->showMessage(notice.message, t.syncDetailsAction(), _openLog,
                      std::chrono::milliseconds(8000));
  } else {
    host->showMessage(notice.message, {}, {}, std::chrono::milliseconds(4000));
  }
}

}  // namespace lw
