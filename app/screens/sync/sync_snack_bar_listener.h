// The outcome notices of exchanges in the window's message area: each outcome worth telling
// (syncOutcomeReportsProvider) is shown there, 8 s with the "Details" action that opens "/log"
// for a failure or warnings, 4 s without. After a mail or news exchange with trouble the notice
// ends with what became of the posts: sent, perhaps sent (the verdict was lost, or could not be
// recorded) and still waiting. One listener per router, living as long as it.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

#include "backend/sync/sync_status_texts.h"
#include "core/runtime/event_stream.h"

namespace lw {

class ProviderContainer;
class Router;
class SnackBarHost;
class SpoolRepository;
struct SyncOutcomeReport;

class SyncSnackBarListener : public QObject {
  Q_OBJECT

 public:
  // `openLog` none: pushes "/log" on the router.
  SyncSnackBarListener(Router& router, ProviderContainer& scope,
                       std::function<void()> openLog = {});
  ~SyncSnackBarListener() override;

 private:
  void report(const SyncOutcomeReport& report);
  QCoro::Task<> reportWithQueue(SyncOutcomeReport report, std::shared_ptr<SpoolRepository> spool);
  void show(const SyncOutcomeReport& report, QueuedPosts queued);

  Router& _router;
  ProviderContainer& _scope;
  std::function<void()> _openLog;
  Subscription<SyncOutcomeReport> _reports;
};

}  // namespace lw
