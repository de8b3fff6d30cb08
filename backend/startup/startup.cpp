/*
 * Takes the program from nothing to an open backend and a first location to show. The steps run in
 * a fixed order: data directory, instance lock, settings, backend, wiring; each relies on the ones
 * before it. The outside work of the first four goes largely through the functions of a
 * StartupEnvironment. The name of the current step is kept in a shared string, so that a caller
 * can still tell after an exception how far start-up came.
 */
#include "backend/startup/startup.h"

#include "backend/app_backend.h"
#include "backend/settings/prefs_store.h"
#include "backend/startup/backend_joins.h"
#include "backend/startup/instance_lock.h"
#include "backend/startup/legacy_adoption.h"
#include "backend/startup/support_directory.h"
#include "core/ports/repositories.h"
#include "core/runtime/async.h"

namespace lw {

namespace {
namespace startup_detail {

// A caller that does not want the step may pass a null pointer.
void enter(const std::shared_ptr<QString>& where, const char* step) {
  if (where) *where = QString::fromLatin1(step);
}

// The shared pointers are taken by value so that the coroutine keeps both objects alive while it
// is suspended.
QCoro::Task<QString> wire(std::shared_ptr<PrefsStore> prefs, std::shared_ptr<AppBackend> backend) {
  auto listing = backend->storage->servers->getAll();
  const QList<ServerConfig> servers = co_await listing;
  auto later = wireLaterStartupSteps(*prefs, *backend);
  co_await later;
  // Existing servers outweigh an unfinished onboarding: the welcome page needs both conditions.
  if (!prefs->onboardingDone() && servers.isEmpty()) co_return QStringLiteral("/welcome");
  auto locating = launchLocation(*prefs, *backend->storage);
  co_return co_await locating;
}

}  // namespace startup_detail
}  // namespace

using namespace startup_detail;

StartupEnvironment programStartupEnvironment() {
  StartupEnvironment env;
  env.supportDir = &appSupportDirectory;
  env.acquireInstanceLock = &acquireInstanceLock;
  env.openPrefs = [](const QString& supportDir) {
    // Done before the settings are opened, so that the file is not read or created in a directory
    // still open to others.
    makeSupportDirPrivate(supportDir);
    std::optional<QString> problem;
    std::optional<QString> keptAs;
    auto backend =
        JsonFilePrefsBackend::openShared(settingsFilePath(supportDir), &problem, &keptAs);
    if (problem) writeStderrLine(QStringLiteral("larkwing: ") + *problem);
    return OpenedPrefs(std::make_shared<PrefsStore>(backend), keptAs);
  };
  env.openBackend = [](std::shared_ptr<PrefsStore> prefs, const QString& supportDir) {
    BackendPlatform platform;
    platform.supportDir = supportDir;
    return openAppBackend(std::move(prefs), false, std::move(platform));
  };
  return env;
}

QCoro::Task<StartupOutcome> initializeStartup(StartupEnvironment env,
                                              std::shared_ptr<QString> where) {
  enter(where, "data directory");
  const QString support = env.supportDir();
  checkSupportDirUsable(support);
  // Must come before the lock and the settings, which lie inside the directory that adoption may
  // delete and replace.
  adoptLegacyWindowsSupportDir(support);
  enter(where, "single-instance lock");
  if (!env.acquireInstanceLock(support)) co_return StartupAlreadyRunning{};
  enter(where, "settings");
  OpenedPrefs opened = env.openPrefs(support);
  std::shared_ptr<PrefsStore> prefs = opened.store;
  enter(where, "backend");
  auto opening = env.openBackend(prefs, support);
  std::shared_ptr<AppBackend> backend = co_await opening;
  enter(where, "wiring");
  // co_await is not allowed inside a catch handler, so the exception is kept here and the backend
  // closed after the handler ends.
  std::exception_ptr failure;
  QString first;
  try {
    auto wiring = wire(prefs, backend);
    first = co_await wiring;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // An error while closing is dropped, so that the caller sees the wiring failure that caused
    // it.
    try {
      auto closing = backend->close();
      co_await closing;
    } catch (...) {}
    std::rethrow_exception(failure);
  }
  // An empty step marks start-up as complete.
  enter(where, "");
  co_return StartupReady{prefs, backend, first, opened.settingsKeptAs};
}

// Group 7 on server 3 gives "/server/3/group/7". Both references must stay valid until the task
// finishes.
QCoro::Task<QString> launchLocation(PrefsStore& prefs, AppStorage& storage) {
  const std::optional<LaunchTarget> target = prefs.launchTarget();
  if (!target) co_return QStringLiteral("/");
  if (target->kind == LaunchTarget::Kind::group) {
    auto finding = storage.groups->getById(target->id);
    const std::optional<Group> group = co_await finding;
    if (group)
      co_return QStringLiteral("/server/") + QString::number(group->serverId()) +
          QStringLiteral("/group/") + QString::number(group->id());
  } else {
    auto finding = storage.servers->getById(target->id);
    const std::optional<ServerConfig> server = co_await finding;
    if (server) co_return QStringLiteral("/server/") + QString::number(server->id());
  }
  // Reached when the target's group or server no longer exists; forgetting it spares the next
  // launch the same failed lookup.
  auto clearing = prefs.setLaunchTarget(std::nullopt);
  co_await clearing;
  co_return QStringLiteral("/");
}

// Error "disk full" in step "settings" gives "startup: disk full @ settings".
QString startupFailureRecord(const QString& error, const QString& where) {
  QString text = QStringLiteral("startup: ") + error;
  if (!where.isEmpty()) text += QStringLiteral(" @ ") + where;
  return text;
}

}  // namespace lw
