#include "app/screens/startup/startup_launcher.h"

#include <QApplication>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include "app/application_view.h"
#include "app/main_window.h"
#include "app/navigation/router.h"
#include "app/nodelist/nodelist_refresh_runner.h"
#include "app/notifications/tray_notification_sink.h"
#include "app/providers/ui_providers.h"
#include "app/screens/startup/boot_screens.h"
#include "app/window_facade.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/compose/stock_template_texts.h"
#include "backend/compose/unsaved_work.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/diagnostics/diagnostics_log.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/startup/legacy_adoption.h"
#include "backend/sync/dbus_notification_sink.h"
#include "backend/sync/sync_keep_alive_runner.h"
#include "backend/sync/sync_services.h"
#include "core/runtime/async.h"
#include "core/runtime/uncaught.h"
#include "sync/new_mail_notifier.h"

namespace lw {

StartupLauncher::StartupLauncher(StartupEnvironment environment, RegisterScreens registerScreens,
                                 QObject* parent)
    : QObject(parent),
      _environment(std::move(environment)),
      _registerScreens(std::move(registerScreens)) {}

StartupLauncher::~StartupLauncher() {
  if (_root && _rootOwned) delete _root.data();
  _windowBinding.reset();
  _view.reset();
  _scope.reset();
}

void StartupLauncher::show(QWidget* window, bool owned) {
  QWidget* previous = _root;
  const bool previousOwned = _rootOwned;
  // The start-up screens take each other's place; the main window keeps its own bounds.
  if (previous && owned) window->setGeometry(previous->geometry());
  _root = window;
  _rootOwned = owned;
  window->show();
  // The window the program opens takes the keyboard, with or without a window manager to give
  // it (it asks the manager where there is one).
  window->activateWindow();
  if (previous && previous != window) {
    previous->hide();
    if (previousOwned)
      previous->deleteLater();  // I1; later: a button of it may still be on the stack
  }
  emit rootWindowChanged(window);
}

QCoro::Task<> StartupLauncher::launch() {
  ++_launches;
  QPointer<StartupLauncher> self(this);
  show(new BootLoadingView, true);
  auto where = std::make_shared<QString>();
  std::exception_ptr failure;
  std::optional<StartupOutcome> outcome;
  try {
    auto initializing = initializeStartup(_environment, where);
    outcome = co_await initializing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (!failure) {
    if (std::holds_alternative<StartupAlreadyRunning>(*outcome)) {
      std::function<void()> quit = _quit;
      show(new AlreadyRunningView(quit), true);
      co_return;
    }
    try {
      auto running = showRunning(std::get<StartupReady>(*outcome));
      co_await running;
      co_return;
    } catch (...) {
      failure = std::current_exception();
      *where = QStringLiteral("application view");
    }
  }
  if (!self) co_return;
  const QString text = exceptionText(failure);
  const QString record = startupFailureRecord(text, *where);
  DiagnosticsLog::record(record);  // I2
  // Also where nobody sees the window: one line on standard error.
  QString line = QStringLiteral("larkwing: ") + record;
  line.replace(u'\n', u' ');
  if (_environment.stderrLine)
    _environment.stderrLine(line);
  else
    writeStderrLine(line);
  show(new BootErrorView(text,
                         [self]() -> QCoro::Task<> {
                           if (!self) return []() -> QCoro::Task<> { co_return; }();
                           return self->launch();
                         }),
       true);
}

namespace {
namespace startup_launcher_detail {

// New-mail notifications go to the desktop's notification service, or to the tray icon where
// the desktop has none.
class DesktopNotificationSink final : public NotificationSink {
 public:
  DesktopNotificationSink() : _tray(QApplication::windowIcon()), _first({&_dbus, &_tray}) {}
  bool available() const override { return _first.available(); }
  void show(const DesktopNotification& notification) override { _first.show(notification); }

 private:
  DbusNotificationSink _dbus;
  TrayNotificationSink _tray;
  FirstAvailableNotificationSink _first;
};

// The close guard asks the unsaved-work registry: every open piece of work that registered there
// is settled before the window closes.
UnsavedWorkHooks registeredUnsavedWork() {
  return {[] { return hasUnsavedWork(); }, [] { return settleUnsavedWorkForClose(); }};
}

}  // namespace startup_launcher_detail
}  // namespace

QCoro::Task<> StartupLauncher::showRunning(StartupReady ready) {
  std::exception_ptr failure;
  try {
    std::shared_ptr<PrefsStore> prefs = ready.prefs;
    auto scope = std::make_unique<ProviderContainer>(std::vector<Override>{
        prefsProvider.overrideWithValue(ready.prefs),
        appBackendProvider.overrideWithValue(ready.backend),
        notificationSinkProvider.overrideWithValue(std::shared_ptr<NotificationSink>(
            std::make_shared<startup_launcher_detail::DesktopNotificationSink>()))});
    auto view = std::make_unique<ApplicationView>(
        [prefs] { return !DesktopShellPrefs::decode(prefs->desktopShell()).usePhoneLayout(); });
    view->follow(*scope);
    // The stock greetings of the templates follow a change of language (the backend set them to
    // the language it opened with).
    QObject::connect(view.get(), &ApplicationView::localeChanged, view.get(),
                     [storage = ready.backend->storage](const QString& locale) {
                       if (!storage || !storage->composeTemplates) return;
                       detach(followLanguageInStockGreetings(storage->composeTemplates,
                                                             lookupAppLocalizations(locale)),
                              QStringLiteral("stock greetings in ") + locale);
                     });
    // The windows of wide routes open where the user left them.
    view->router().setGeometryStore(
        {[](const QString& route) {
           return QSettings().value(QStringLiteral("windows/") + route).toByteArray();
         },
         [](const QString& route, const QByteArray& geometry) {
           QSettings().setValue(QStringLiteral("windows/") + route, geometry);
         }});
    // The sync log, the scheduler and the new-mail notifications run from the first screen on.
    scope->read(syncServicesProvider);
    // The nodelist due-check runs as long as the window.
    installNodelistRefreshRunner(view->window(), *scope);
    // The keep-alive notification of running exchanges, where the platform has one (not here).
    installSyncKeepAliveRunner(view->window(), *scope);
    if (_registerScreens) _registerScreens(view->router(), *view, *scope);
    view->router().go(ready.firstLocation);
    ApplicationView* shown = view.get();
    auto binding = std::make_unique<MainWindowBinding>(
        &view->window(), ready.prefs, startup_launcher_detail::registeredUnsavedWork(),
        [shown, scope = scope.get()](const QString& error) {
          scope->read(noticeProvider)(&shown->window(), shown->localizations().commonError(error));
        });
    _scope = std::move(scope);
    _view = std::move(view);
    _windowBinding = std::move(binding);
    _backend = ready.backend;
    show(&_view->window(), false);
    // The opening set a damaged settings file or status database aside: the user hears of it
    // here, once.
    QStringList notices;
    if (ready.settingsKeptAs)
      notices << _view->localizations().bootSettingsSetAside(
          QFileInfo(*ready.settingsKeptAs).fileName());
    if (ready.backend->statusDbKeptAs)
      notices << _view->localizations().bootStatusDbSetAside(
          QFileInfo(*ready.backend->statusDbKeptAs).fileName());
    if (!notices.isEmpty()) _scope->read(noticeProvider)(&_view->window(), notices.join(u' '));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    _backend.reset();
    _windowBinding.reset();
    _view.reset();
    _scope.reset();
    try {
      auto closing = ready.backend->close();  // I3
      co_await closing;
    } catch (...) {}
    std::rethrow_exception(failure);
  }
}

QCoro::Task<> StartupLauncher::shutdown() {
  std::shared_ptr<AppBackend> backend = std::move(_backend);
  if (!backend) co_return;
  _windowBinding.reset();
  _view.reset();
  _scope.reset();
  try {
    auto closing = backend->close();
    co_await closing;
  } catch (const std::exception& e) {
    DiagnosticsLog::record(QStringLiteral("shutdown: closing the backend failed: ") +
                           QString::fromUtf8(e.what()));
  }
}

}  // namespace lw
