/*
 * Builds a working point in one constructor and takes it down in close(). Preferences held in
 * memory and a temporary directory feed the backend, the provider scope is laid over that backend,
 * and the sync services are read from the scope. The server is stored last, since that needs the
 * open storage. Each asynchronous step is run to its end before the next begins.
 */
#include "e2e/hub_point.h"

#include <QDir>

#include "backend/app_backend.h"
#include "backend/groups/special_groups.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_backend.h"
#include "backend/settings/prefs_store.h"
#include "backend/sync/sync_services.h"
#include "core/ports/repositories.h"
#include "e2e/ftn_hub.h"
#include "e2e/point_support.h"
#include "testing/async_testing.h"

namespace lw::e2e {

HubPoint::HubPoint(quint16 port, int waitMs,
                   const std::function<void(const QString& supportDir)>& prepare)
    : settings(std::make_shared<MemoryPrefsBackend>()),
      prefs(std::make_shared<PrefsStore>(settings)),
      _waitMs(waitMs) {
  if (prepare) {
    QDir().mkpath(supportDir());
    prepare(supportDir());
  }
  BackendPlatform platform = testPointPlatform(supportDir(), _root.filePath(QStringLiteral("tmp")));
  platform.stderrLine = [this](const QString& line) { stderrLines.append(line); };
  backend = lw::testing::runTask(openAppBackend(prefs, false, platform), _waitMs);
  // The overrides make the services use this very backend and these preferences.
  scope = std::make_unique<ProviderContainer>(std::vector<Override>{
      prefsProvider.overrideWithValue(prefs), appBackendProvider.overrideWithValue(backend)});
  services = scope->read(syncServicesProvider);

  ServerConfig::Fields s;
  s.name = QStringLiteral("Hub");
  s.kind = ServerKind::ftn;
  s.active = true;
  s.host = QStringLiteral("127.0.0.1");
  s.port = port;
  s.password = QString::fromLatin1(FtnHub::kSessionPassword);
  s.pktPassword = QString::fromLatin1(FtnHub::kPacketPassword);
  s.identity = NodeIdentity(*FtnAddress::tryParse(QString::fromLatin1(FtnHub::kPointAddress)));
  s.uplink = FtnAddress::tryParse(QString::fromLatin1(FtnHub::kHubAddress));
  s.userName = QStringLiteral("Point Seven");
  s.defaultCharset = QStringLiteral("CP866");
  s.answerPing = true;
  // The id returned here ties the special groups to the stored server.
  serverId = lw::testing::runTask(backend->storage->servers->upsert(ServerConfig(s)), _waitMs);
  // What the server editor does after saving a new server.
  lw::testing::runTask(ensureSpecialGroups(*backend->storage->groups, serverId, ServerKind::ftn),
                       _waitMs);
}

HubPoint::~HubPoint() {
  // Runs before any member is destroyed, so the backend closes while stderrLines and the temporary
  // directory still exist.
  close();
}

void HubPoint::close() {
  // Released in reverse order of creation, users before the backend they use. The reset at the end
  // leaves backend null, which makes a second call harmless.
  services.reset();
  scope.reset();
  if (backend) lw::testing::runTask(backend->close(), _waitMs);
  backend.reset();
}

}  // namespace lw::e2e
