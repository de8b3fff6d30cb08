// A start-up of the program over a given support directory, for the tests that need a second
// process: it runs the program's start-up (lock, settings, backend, first screen) and reports on
// standard output, one line each:
//   "settings opened"   the settings store was opened
//   "backend opened"    the backend was opened
//   "root <class>"      a root window other than the loading screen is shown
//   "notice <text>"     the main window's status bar shows a message
//   "error <text>"      the error screen shows this text (its line breaks as blanks)
// A line "quit" on standard input presses the notice's quit button when the notice is shown, and
// ends the process with code 0 otherwise; the end of standard input ends it with code 0 too.
//
//   startup_probe <support directory>
#include <QApplication>
#include <QCoro/QCoroTask>
#include <QList>
#include <QMainWindow>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStatusBar>
#include <cstdio>
#include <unistd.h>

#include "app/providers/ui_providers.h"
#include "app/screens/startup/boot_screens.h"
#include "app/screens/startup/startup_launcher.h"
#include "backend/app_backend.h"
#include "backend/settings/prefs_store.h"
#include "backend/startup/startup.h"
#include "core/runtime/async.h"

namespace {
namespace startup_probe_detail {

void say(const QString& line) {
  std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
  std::fflush(stdout);
}

}  // namespace startup_probe_detail
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fputs("usage: startup_probe <support directory>\n", stderr);
    return 2;
  }
  const QString support = QString::fromLocal8Bit(argv[1]);
  lw::StartupEnvironment env = lw::programStartupEnvironment();
  env.supportDir = [support] { return support; };
  auto openPrefs = env.openPrefs;
  env.openPrefs = [openPrefs](const QString& dir) {
    auto prefs = openPrefs(dir);
    startup_probe_detail::say(QStringLiteral("settings opened"));
    return prefs;
  };
  auto openBackend = env.openBackend;
  env.openBackend = [openBackend](
                        std::shared_ptr<lw::PrefsStore> prefs,
                        const QString& dir) -> QCoro::Task<std::shared_ptr<lw::AppBackend>> {
    auto opening = openBackend(std::move(prefs), dir);
    auto backend = co_await opening;
    startup_probe_detail::say(QStringLiteral("backend opened"));
    co_return backend;
  };
  lw::StartupLauncher launcher(env);
  QObject::connect(&launcher, &lw::StartupLauncher::rootWindowChanged, [](QWidget* window) {
    if (!qobject_cast<lw::BootLoadingView*>(window))
      startup_probe_detail::say(QStringLiteral("root ") +
                                QString::fromLatin1(window->metaObject()->className()));
    if (auto* error = qobject_cast<lw::BootErrorView*>(window))
      startup_probe_detail::say(QStringLiteral("error ") + error->errorText().replace(u'\n', u' '));
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
      // The notices go to the window's notice bar (the desktop shell's status bar), else to the
      // main window's own.
      QList<QStatusBar*> bars;
      for (QStatusBar* bar : main->findChildren<QStatusBar*>())
        if (bar->property(lw::kNoticeBarProperty).toBool()) bars.append(bar);
      if (bars.isEmpty()) bars.append(main->statusBar());
      for (QStatusBar* bar : bars)
        QObject::connect(bar, &QStatusBar::messageChanged, [](const QString& text) {
          if (!text.isEmpty()) startup_probe_detail::say(QStringLiteral("notice ") + text);
        });
    }
  });
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&launcher, &input] {
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      input.setEnabled(false);
      QCoreApplication::exit(0);
      return;
    }
    if (auto* notice = qobject_cast<lw::AlreadyRunningView*>(launcher.rootWindow())) {
      notice->quitButton()->click();
      return;
    }
    QCoreApplication::exit(0);
  });
  lw::detach(launcher.launch(), QStringLiteral("startup"));
  const int code = app.exec();
  // The engine stops and the database closes before the process ends.
  QCoro::waitFor(launcher.shutdown());
  return code;
}
