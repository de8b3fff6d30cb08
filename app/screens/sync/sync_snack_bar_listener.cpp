/*
 * Listens to the stream of sync outcomes and turns each report into at most one snack bar message.
 * A report goes straight to show(), or, for an imap or nntp server whose outcome has details,
 * first through a coroutine that reads the server's pending spool entries. Both ways end in
 * show(), which words the notice and picks its duration and action.
 */
#include "app/screens/sync/sync_snack_bar_listener.h"

#include <QPointer>

#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/widgets/snack_bar_host.h"
#include "backend/app_storage.h"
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
  // A mail or news server whose exchange had trouble: say whether its posts went out.
  const std::optional<ServerKind> kind = _scope.read(serverKindProvider(r.serverId));
  const bool posts = kind == ServerKind::imap || kind == ServerKind::nntp;
  if (posts && syncOutcomeHasDetails(r.completed)) {
    const std::shared_ptr<AppStorage> storage = _scope.read(storageProvider);
    if (storage && storage->spool) {
      detach(reportWithQueue(r, storage->spool), QStringLiteral("sync outcome notice"));
      return;
    }
  }
  show(r, {});
}

// Both parameters come by value: the caller's report is a reference that need not outlive the
// stream callback, while the code after the suspension still reads it.
QCoro::Task<> SyncSnackBarListener::reportWithQueue(SyncOutcomeReport r,
                                                    std::shared_ptr<SpoolRepository> spool) {
  // The listener can be destroyed while the read is suspended. `self` is null then, and the
  // coroutine ends before it touches a member.
  QPointer<SyncSnackBarListener> self(this);
  auto reading = spool->pendingSend(r.serverId);
  const QList<SpoolEntry> pending = co_await reading;
  if (!self) co_return;
  show(r, queuedPostsOf(pending));
}

void SyncSnackBarListener::show(const SyncOutcomeReport& r, QueuedPosts queued) {
  const AppLocalizations& t = uiTexts(_scope);
  const SyncOutcomeNotice notice =
      syncOutcomeNotice(t, r.completed, _scope.read(serverKindProvider(r.serverId)), queued);
  // Without a message host the notice is dropped, not kept for later.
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
