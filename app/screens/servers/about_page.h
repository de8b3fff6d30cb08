// The about screen at "/about" (a wide window of its own inside the desktop shell): the product
// name, version, description and support channels, links to the contact address, the privacy
// page and the terms for user content (read-only), and "Check for updates" (AboutUpdateCheck),
// which on the desktop offers the download page.
#pragma once

#include <QWidget>
#include <memory>

#include "backend/about/about_check.h"

class QLabel;
class QPushButton;

namespace lw {

class AppLocalizations;
class ProviderContainer;
class SnackBarHost;

// The maker's contact address, opened as "mailto:".
inline constexpr const char* kContactAddress = "larkwing@kesrel.net";

class AboutPage : public QWidget {
  Q_OBJECT

 public:
  // `makeUpdater` none: the updater over the product site's manifest.
  explicit AboutPage(ProviderContainer& scope, AboutUpdateCheck::MakeUpdater makeUpdater = {},
                     QWidget* parent = nullptr);
  ~AboutPage() override;

  QLabel* contactLink() const { return _contact; }
  QLabel* privacyLink() const { return _privacy; }
  QLabel* termsLink() const { return _terms; }
  QPushButton* checkButton() const { return _check; }
  SnackBarHost* messages() const { return _messages; }
  bool checking() const;

  void openContact();
  void openPrivacy();
  void showTerms();
  void checkForUpdates();

 private:
  struct Session;
  void refreshBusy();
  // The page's texts in the user-interface language, now and after each change of it.
  void relabel(const AppLocalizations& texts);

  ProviderContainer& _scope;
  const AppLocalizations* _texts;
  std::shared_ptr<Session> _session;
  QLabel* _title;
  QLabel* _version;
  QLabel* _description;
  QLabel* _support;
  QLabel* _contact;
  QLabel* _privacy;
  QLabel* _terms;
  QPushButton* _check;
  SnackBarHost* _messages;
};

}  // namespace lw
