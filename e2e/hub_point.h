// Our program as a point of the hub (e2e/ftn_hub.h): the backend opened as start-up opens it (the
// program's own joins) over a temporary support directory, with the sync services running over
// it and one FTN server whose uplink is the hub at `port` (or a relay in front of it), stored and
// given its special groups as the server editor does. Shared by the end-to-end tests and the
// load run.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "backend/providers/provider_registry.h"

namespace lw {
class MemoryPrefsBackend;
class PrefsStore;
struct AppBackend;
struct SyncServices;
}  // namespace lw

namespace lw::e2e {

class HubPoint {
 public:
  // `waitMs` bounds each step of opening and closing; `prepare`, when given, gets the support
  // directory (created) before the backend opens, to put files there as an earlier run left them.
  explicit HubPoint(quint16 port, int waitMs = 10000,
                    const std::function<void(const QString& supportDir)>& prepare = {});
  ~HubPoint();
  HubPoint(const HubPoint&) = delete;
  HubPoint& operator=(const HubPoint&) = delete;

  // Closes the backend as quitting does; later calls do nothing.
  void close();
  QString supportDir() const { return _root.filePath(QStringLiteral("support")); }
  // The support directory stays on disk after the point is gone.
  void keepSupportDir() { _root.setAutoRemove(false); }

  std::shared_ptr<MemoryPrefsBackend> settings;
  std::shared_ptr<PrefsStore> prefs;
  std::shared_ptr<AppBackend> backend;
  std::unique_ptr<ProviderContainer> scope;
  std::shared_ptr<SyncServices> services;
  qint64 serverId = 0;
  // What the backend wrote for standard error.
  QStringList stderrLines;

 private:
  QTemporaryDir _root;
  int _waitMs;
};

}  // namespace lw::e2e
