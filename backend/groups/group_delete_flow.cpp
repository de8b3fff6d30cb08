/*
 * Deletes groups in chunks, each under its own sync lease, and words the question before and the
 * message after. groupDeleteServicesOf collects what the run needs from the provider container,
 * and runGroupDeletion then drives the chunks one after another. All chunks share one Run, which
 * gathers the report and the flags that decide whether the loop goes on and which messages appear.
 * An unsubscribe request, when wanted, is queued before the first group is removed.
 */
#include "backend/groups/group_delete_flow.h"

#include <QStringView>

#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/l10n/app_localizations.h"
#include "backend/providers/app_providers.h"
#include "backend/providers/send_queued_now.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"
#include "core/compose/compose_service.h"
#include "core/ports/repositories.h"
#include "core/runtime/uncaught.h"
#include "sync/lease_action.h"
#include "sync/sync_engine.h"
#include "sync/sync_status_db.h"

namespace lw {

namespace {
namespace group_delete_flow_detail {

// What one run holds between its chunks.
struct Run {
  GroupDeleteServices services;
  const AppLocalizations* texts = nullptr;
  std::function<void(const QString&)> show;
  qint64 serverId = 0;
  // The names of the whole run, not of one chunk, because the single unsubscribe request covers
  // them all.
  QStringList allNames;
  bool unsubscribeFirst = false;
  GroupDeleteReport report;
  // Set when the unsubscribe request could not be queued. It ends the loop and suppresses the
  // closing message, as the error has been shown already.
  bool areafixFailed = false;
  // Stays false when the lease was busy from the start, so that no outcome is shown for a run that
  // did nothing.
  bool anyChunkRan = false;
};

// Group 42 loses the keys lastread_42, lastread_at_42 and lastread_top_42.
QCoro::Task<> forgetReadingPositions(PrefsStore& prefs, qint64 groupId) {
  const QString id = QString::number(groupId);
  for (const char* prefix : {"lastread_", "lastread_at_", "lastread_top_"}) {
    auto removing = prefs.backend().remove(QLatin1String(prefix) + id);
    co_await removing;
  }
}

// The group itself goes first: if that throws, its reading positions, the launch target and the
// sync marks are still untouched.
QCoro::Task<> deleteOne(Run& run, Group group) {
  GroupDeleteServices& s = run.services;
  auto removing = s.groups->remove(group.id());
  co_await removing;
  auto forgetting = forgetReadingPositions(*s.prefs, group.id());
  co_await forgetting;
  // Clears both the copy held by this run and, through the setter, the stored target, so that
  // neither keeps pointing at the deleted group.
  if (s.launchTarget && *s.launchTarget == LaunchTarget::group(group.id())) {
    s.launchTarget.reset();
    if (s.setLaunchTarget) s.setLaunchTarget(std::nullopt);
  }
  if (s.forgetSyncState) {
    try {
      auto dropping = s.forgetSyncState(run.serverId, group.name());
      co_await dropping;
    } catch (...) {
      // The group is gone either way; its marks only cost a refetch.
    }
  }
}

// Runs inside the lease. Chunk and flag are taken by value, so they live in the coroutine's own
// frame, while the Run is shared and must outlive it. Failures end up in the Run instead of being
// thrown.
QCoro::Task<> deleteChunk(Run* run, QList<Group> chunk, bool first) {
  run->anyChunkRan = true;
  if (first && run->unsubscribeFirst) {
    std::exception_ptr failure;
    // A missing service takes the same path as a failed request, so the user sees one kind of
    // message for both.
    if (!run->services.compose) {
      failure = std::make_exception_ptr(
          StateError(QStringLiteral("the compose service is not available")));
    } else {
      try {
        AreafixRequest request;
        request.unsubscribe = run->allNames;
        auto queueing = run->services.compose->queueAreafix(run->serverId, std::move(request));
        co_await queueing;
        run->report.unsubscribeQueued = true;
      } catch (...) {
        failure = std::current_exception();
      }
    }
    // Returns before the loop below, so no group is deleted when its unsubscribe request could not
    // be queued.
    if (failure) {
      run->areafixFailed = true;
      if (run->show) run->show(run->texts->areafixFailed(exceptionText(failure)));
      co_return;
    }
  }
  for (const Group& group : chunk) {
    // Caught per group, so that one failure does not keep the rest of the chunk from being
    // deleted.
    try {
      auto deleting = deleteOne(*run, group);
      co_await deleting;
      run->report.deleted << group.name();
    } catch (...) {
      run->report.failures.append({group.name(), exceptionText(std::current_exception())});
    }
  }
}

}  // namespace group_delete_flow_detail
}  // namespace

// Empty also for a group that was never reached, so an empty result alone does not prove that the
// group was deleted.
std::optional<QString> GroupDeleteReport::failureOf(const QString& name) const {
  for (const Failure& f : failures) {
    if (f.name == name) return f.error;
  }
  return std::nullopt;
}

GroupDeleteQuestion groupDeleteQuestion(const AppLocalizations& texts, const QStringList& names,
                                        bool canAreafix, bool unsubscribeFirst) {
  GroupDeleteQuestion q;
  q.title = unsubscribeFirst ? texts.groupListUnsubscribeDeleteDialogTitle()
                             : texts.groupListDeleteDialogTitle();
  q.body = names.size() == 1 ? texts.groupListDeleteDialogBody(names.first())
                             : texts.groupListDeleteDialogBodyMany(
                                   names.size(), names.join(QStringLiteral(", ")));
  // At most one note is added; the unsubscribe note wins, and the areafix hint appears only when
  // no unsubscribing was chosen.
  if (unsubscribeFirst) {
    q.body += QStringLiteral("\n\n") + texts.groupListUnsubscribeDeleteNote();
  } else if (canAreafix) {
    q.body += QStringLiteral("\n\n") + texts.groupListDeleteAreafixNote();
  }
  q.confirmLabel = texts.commonDelete();
  return q;
}

GroupDeleteServices groupDeleteServicesOf(ProviderContainer& scope, bool unsubscribeFirst) {
  GroupDeleteServices s;
  s.groups = scope.read(storageProvider)->groups;
  s.prefs = scope.read(prefsProvider);
  s.forgetSyncState = scope.read(forgetGroupSyncStateProvider);
  if (unsubscribeFirst) s.compose = scope.read(composeServiceProvider);
  std::shared_ptr<SyncEngine> engine = scope.read(syncEngineProvider);
  std::shared_ptr<PrefsStore> prefs = s.prefs;
  // Holds shared pointers to the engine and the preferences, so both stay alive as long as this
  // function does.
  s.sendQueuedNow = [engine, prefs](qint64 serverId) {
    lw::sendQueuedNow(engine.get(), *prefs, serverId);
  };
  s.launchTarget = scope.read(launchTargetProvider);
  // A plain pointer into the container, so the container must outlive every use of
  // setLaunchTarget.
  auto* launch = &scope.notifier<PrefNotifier<std::optional<LaunchTarget>>>(launchTargetProvider);
  s.setLaunchTarget = [launch](std::optional<LaunchTarget> target) {
    launch->set(std::move(target));
  };
  std::shared_ptr<SyncStatusDb> status = scope.read(syncStatusProvider);
  s.underLease = [status](std::function<QCoro::Task<>()> action, std::function<void()> onBusy,
                          QString ownerPrefix, qint64 serverId) {
    // The status is copied at each call, so every chunk works with its own handle.
    std::optional<SyncStatusDb> db;
    if (status) db = *status;
    return leaseGuardedActionWith(std::move(db), std::move(action), std::move(onBusy),
                                  std::move(ownerPrefix), serverId);
  };
  return s;
}

// The texts are held by reference across every suspension, so the caller must keep them alive
// until the task finishes.
QCoro::Task<GroupDeleteReport> runGroupDeletion(GroupDeleteServices services,
                                                const AppLocalizations& texts, QList<Group> groups,
                                                GroupDeleteOptions options,
                                                std::function<void(const QString&)> show) {
  using group_delete_flow_detail::Run;
  Run run;
  run.services = std::move(services);
  run.texts = &texts;
  run.show = std::move(show);
  run.unsubscribeFirst = options.unsubscribeFirst;
  // Also protects the calls to first() below, which need at least one group.
  if (groups.isEmpty()) co_return run.report;
  run.serverId = groups.first().serverId();
  for (const Group& g : groups) run.allNames << g.name();

  // If the chunk size were 20, 45 groups would run as 20, 20 and 5, with the lease taken anew for
  // each chunk; mid() shortens the last one.
  for (qsizetype start = 0; start < groups.size(); start += kGroupDeleteChunk) {
    const QList<Group> chunk = groups.mid(start, kGroupDeleteChunk);
    const bool first = start == 0;
    bool busy = false;
    Run* r = &run;
    // The lambdas point at run and busy in this frame, which is valid because the task is awaited
    // before either goes out of scope.
    auto running = run.services.underLease(
        [r, chunk, first] { return group_delete_flow_detail::deleteChunk(r, chunk, first); },
        [&busy] { busy = true; }, QString::fromLatin1(kGroupDeleteLeaseOwner), run.serverId);
    co_await running;
    if (busy) {
      // Chunks finished earlier stay deleted and reported; only the remaining groups are given up.
      run.report.syncBusy = true;
      if (run.show) run.show(texts.groupListDeleteSyncBusy());
      break;
    }
    if (run.areafixFailed) break;
  }

  // After the loop, and also when a later chunk found the sync busy, since the queued request
  // should still go out.
  if (run.report.unsubscribeQueued && run.services.sendQueuedNow)
    run.services.sendQueuedNow(run.serverId);
  if (options.showResult && run.anyChunkRan && !run.areafixFailed && run.show)
    run.show(groupDeleteOutcome(texts, run.report, int(groups.size()), groups.first().name()));
  co_return run.report;
}

// For a single group, no recorded failure is read as success, so this must be called only after
// its chunk has run, as runGroupDeletion ensures.
QString groupDeleteOutcome(const AppLocalizations& texts, const GroupDeleteReport& report,
                           int requested, const QString& oneName) {
  if (requested == 1) {
    if (report.failures.isEmpty()) {
      return report.unsubscribeQueued ? texts.groupListUnsubscribeDeleted(oneName)
                                      : texts.groupListDeleted(oneName);
    }
    const QString error = report.failures.first().error;
    return report.unsubscribeQueued ? texts.groupListUnsubscribeDeleteDeleteFailed(oneName, error)
                                    : texts.commonError(error);
  }
  if (!report.anyFailure()) {
    return report.unsubscribeQueued ? texts.groupListUnsubscribeDeletedMany(report.deleted.size())
                                    : texts.groupListDeletedMany(report.deleted.size());
  }
  // Without a failed group, the shortfall is put down to the busy sync. If 20 of 45 groups were
  // deleted before that, the message counts 20 deleted and 25 left.
  const QString reason =
      report.failures.isEmpty() ? texts.groupListDeleteSyncBusy() : report.failures.first().error;
  return texts.groupListDeletedPartial(report.deleted.size(), requested - report.deleted.size(),
                                       reason);
}

}  // namespace lw
