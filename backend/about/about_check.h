// The about screen's "Check for updates": runs the updater, then tells the user that the build is
// current, or offers the download page (desktop) or the installation (platforms that install
// packages themselves). Widget-free: the screen is reached through AboutScreen.
//
// States of AboutUpdateCheck
//   idle   the check button is enabled.
//   busy   a check runs; the button is disabled.
//   Events: checkForUpdates() moves idle -> busy at once and busy -> idle when it ends, in every
//   outcome, while the screen is shown.
// Invariants
//   1. At most one check runs: checkForUpdates() does nothing while busy.
//   2. Nothing is shown and nothing opened after the screen went away.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "backend/about/updater.h"

namespace lw {

class AppLocalizations;

class AboutScreen {
 public:
  virtual ~AboutScreen() = default;
  // The shared confirmation dialog with the toolkit's "Cancel" and a filled confirm button.
  virtual QCoro::Task<bool> confirm(QString confirmLabel, QString title, QString body) = 0;
  virtual bool isShown() const = 0;
  virtual void showSnack(QString text) = 0;
};

class AboutUpdateCheck {
 public:
  using MakeUpdater = std::function<std::unique_ptr<Updater>()>;
  using OpenUrl = std::function<QCoro::Task<bool>(QUrl)>;

  // The screen and texts must outlive every check.
  AboutUpdateCheck(AboutScreen& screen, const AppLocalizations& texts, MakeUpdater makeUpdater,
                   OpenUrl openUrl);

  bool busy() const { return _busy; }

  // `installs`: this platform installs packages itself (false on the desktop, which opens the
  // download page instead). Every failure shows "Update failed: <error>".
  QCoro::Task<> checkForUpdates(bool installs);

 private:
  AboutScreen& _screen;
  const AppLocalizations& _texts;
  MakeUpdater _makeUpdater;
  OpenUrl _openUrl;
  bool _busy = false;
};

}  // namespace lw
