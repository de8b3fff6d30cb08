// StartupLauncher: the way of the process from the loading screen to the running program, and
// back to the error screen when start-up fails.
//
// States (the root window that is shown):
//   loading         BootLoadingView; initializeStartup runs
//   failed          BootErrorView with the failure's text; its retry runs launch() again
//   alreadyRunning  AlreadyRunningView; its button ends the process
//   running         the application view's main window over the provider scope that holds the
//                   opened settings store and backend; the window is given its saved bounds and
//                   its close guard before it shows; its status bar names the kept copy of a
//                   damaged settings file or status database that the opening set aside
// Events: launch() moves any state but running to loading; the end of initializeStartup moves
// loading to running, alreadyRunning or failed.
// Invariants:
//   1. After the first launch exactly one root window is shown; the one it replaces is deleted.
//   2. A failure is recorded once in the diagnostics log as "startup: <error> @ <step>" and
//      written once to standard error as "larkwing: startup: <error> @ <step>" (one line).
//   3. When building the running program fails after the backend opened, the backend is closed
//      before the error screen shows, so that a retry opens it again.
//   4. shutdown() closes the running program's backend (the engine disposed, the database
//      closed) once; the process calls it when its event loop has ended.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "backend/startup/startup.h"

namespace lw {

class ApplicationView;
class MainWindowBinding;
class ProviderContainer;
class Router;

class StartupLauncher : public QObject {
  Q_OBJECT

 public:
  // Registers the screens of the running program's routes (the spool screens, ...), once the
  // application view and its provider scope exist.
  using RegisterScreens =
      std::function<void(Router& router, ApplicationView& view, ProviderContainer& scope)>;

  explicit StartupLauncher(StartupEnvironment environment, RegisterScreens registerScreens = {},
                           QObject* parent = nullptr);
  ~StartupLauncher() override;

  // Shows the loading screen, runs start-up and shows what it gives. Never fails.
  QCoro::Task<> launch();

  QWidget* rootWindow() const { return _root; }
  // How often launch() began.
  int launches() const { return _launches; }
  ApplicationView* applicationView() const { return _view.get(); }
  // The running program's main window: its saved bounds, close guard and bounds saving.
  MainWindowBinding* windowBinding() const { return _windowBinding.get(); }
  ProviderContainer* scope() const { return _scope.get(); }
  // Closes the running program's backend, once; does nothing in any other state. Never fails: a
  // failure to close is recorded in the diagnostics log.
  QCoro::Task<> shutdown();
  // What AlreadyRunningView's button does; the default exits the event loop with code 0.
  void setQuit(std::function<void()> quit) { _quit = std::move(quit); }

 signals:
  void rootWindowChanged(QWidget* window);

 private:
  void show(QWidget* window, bool owned);
  QCoro::Task<> showRunning(StartupReady ready);

  StartupEnvironment _environment;
  RegisterScreens _registerScreens;
  std::function<void()> _quit;
  int _launches = 0;
  QPointer<QWidget> _root;
  bool _rootOwned = false;
  std::unique_ptr<ProviderContainer> _scope;
  std::unique_ptr<ApplicationView> _view;
  std::unique_ptr<MainWindowBinding> _windowBinding;
  // The running program's backend, until shutdown() closes it.
  std::shared_ptr<AppBackend> _backend;
};

}  // namespace lw
