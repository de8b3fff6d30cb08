// The path of start-up from the single-instance lock to the first location, without widgets: the
// screens of start-up (loading, error with retry, already running) and the root view are the
// application's (app/screens/startup/).
//
//   initializeStartup      adoption (a no-op after the first call), the single-instance lock, the
//                          settings store, the backend, then the wiring: servers, the later
//                          start-up steps, the first location
//   launchLocation         the launch group or server of the settings, "/" when none or gone
//   startupFailureRecord   "startup: <error> @ <where>" for the diagnostics log
//
// A failure of the wiring closes the backend again (ignoring a failure of the close) before it
// propagates, so that a retry can open it afresh.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace lw {

class PrefsStore;
struct AppBackend;
struct AppStorage;

// The settings store as start-up opened it, with the kept copy of a damaged settings file that
// the opening set aside (the user hears of it once, in the main window).
struct OpenedPrefs {
  OpenedPrefs(std::shared_ptr<PrefsStore> store, std::optional<QString> settingsKeptAs = {})
      : store(std::move(store)), settingsKeptAs(std::move(settingsKeptAs)) {}
  std::shared_ptr<PrefsStore> store;
  std::optional<QString> settingsKeptAs;
};

// What start-up takes from the platform; tests replace any of it.
struct StartupEnvironment {
  std::function<QString()> supportDir;
  // acquireInstanceLock.
  std::function<bool(const QString& supportDir)> acquireInstanceLock;
  // The settings store over the settings file of the support directory.
  std::function<OpenedPrefs(const QString& supportDir)> openPrefs;
  // openAppBackend in the foreground, over the support directory.
  std::function<QCoro::Task<std::shared_ptr<AppBackend>>(std::shared_ptr<PrefsStore> prefs,
                                                         const QString& supportDir)>
      openBackend;
  // One line on standard error (a failure of start-up, "larkwing: startup: ..."); none: the
  // process's own.
  std::function<void(const QString& line)> stderrLine;
};

// The program's own: the platform's support directory, the lock file, the settings file and the
// backend with the program's joins.
StartupEnvironment programStartupEnvironment();

// Another process of the program holds the single-instance lock.
struct StartupAlreadyRunning {};
struct StartupReady {
  std::shared_ptr<PrefsStore> prefs;
  std::shared_ptr<AppBackend> backend;
  // The location the router opens first.
  QString firstLocation;
  // The kept copy of a damaged settings file that the opening set aside.
  std::optional<QString> settingsKeptAs;
};
using StartupOutcome = std::variant<StartupAlreadyRunning, StartupReady>;

// `where`, when given, names the step start-up is in at each moment ("data directory",
// "single-instance lock", "settings", "backend", "wiring"), so that a failure can say where it
// happened. A data directory that checkSupportDirUsable refuses stops start-up before anything
// is written there.
QCoro::Task<StartupOutcome> initializeStartup(StartupEnvironment env,
                                              std::shared_ptr<QString> where = nullptr);

// For a launch target "group:<gid>" whose group exists "/server/<sid>/group/<gid>"; for
// "server:<sid>" whose server exists "/server/<sid>"; a target that is gone is cleared from the
// settings; otherwise "/".
QCoro::Task<QString> launchLocation(PrefsStore& prefs, AppStorage& storage);

// "startup: " + error, then " @ " + where when that is not empty.
QString startupFailureRecord(const QString& error, const QString& where);

}  // namespace lw
