/*
 * Takes one update check from the request to its outcome: fetch the manifest, then either report
 * that the build is current or ask the user and start the installation or open the download page.
 * The screen may go away during each wait, so isShown() is asked again before anything further is
 * shown or opened. Exceptions from any of these steps meet in one handler and become a single
 * message.
 */
#include "backend/about/about_check.h"

#include "backend/l10n/app_localizations.h"
#include "core/model/wire_identity.h"
#include "core/runtime/uncaught.h"

namespace lw {

AboutUpdateCheck::AboutUpdateCheck(AboutScreen& screen, const AppLocalizations& texts,
                                   MakeUpdater makeUpdater, OpenUrl openUrl)
    : _screen(screen),
      _texts(texts),
      _makeUpdater(std::move(makeUpdater)),
      _openUrl(std::move(openUrl)) {}

QCoro::Task<> AboutUpdateCheck::checkForUpdates(bool installs) {
  if (_busy) co_return;  // invariant 1
  // Set before the first wait, so a second call made meanwhile returns at the test above.
  _busy = true;
  try {
    // Made inside the try, so a failing factory is reported like a failed check.
    std::unique_ptr<Updater> updater = _makeUpdater();
    auto check = updater->check();
    const UpdateInfo info = co_await check;
    if (_screen.isShown()) {
      if (const auto upToDate = upToDateText(info, _texts)) {
        _screen.showSnack(*upToDate);
      } else {
        const QString body =
            installs ? _texts.updateAvailableBody(info.version, info.build, appVersion(), kAppBuild)
                     : _texts.updateAvailableDesktopBody(info.version, info.build, appVersion(),
                                                         kAppBuild);
        const QString label =
            installs ? _texts.updateInstallAction() : _texts.updateOpenDownloadAction();
        auto asked = _screen.confirm(label, _texts.updateAvailableTitle(), body);
        const bool confirmed = co_await asked;
        if (confirmed && _screen.isShown()) {
          if (installs) {
            // An empty progress callback is allowed; the updater tests it before calling.
            auto download = updater->downloadAndInstall(info, {});
            co_await download;
          } else {
            auto open = _openUrl(updateDownloadPageUrl());
            co_await open;
          }
        }
      }
    }
  } catch (...) {
    const QString text = exceptionText(std::current_exception());
    if (_screen.isShown()) _screen.showSnack(_texts.updateFailed(text));
  }
  if (_screen.isShown()) _busy = false;
}

}  // namespace lw
