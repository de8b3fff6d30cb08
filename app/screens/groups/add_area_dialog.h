// "New echo area": the dialog that asks for a name (an area tag, a newsgroup, an echo folder
// path), with "Also subscribe via areafix" where the server takes areafix requests and "Browse
// server list" where it has a list; and addAreaFlow, which opens it and creates the group.
#pragma once

#include <QDialog>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/groups/add_area.h"
#include "imap/namespace.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace lw {

class AppLocalizations;
class ProviderContainer;

class AddAreaDialog : public QDialog {
  Q_OBJECT

 public:
  AddAreaDialog(const AppLocalizations& texts, bool canAreafix, ImapFolderLayout layout,
                bool offerBrowse, ServerKind kind, QWidget* parent = nullptr);

  QLineEdit* nameField() const { return _name; }
  // None without areafix.
  QCheckBox* subscribeBox() const { return _subscribe; }
  // None unless browsing is offered (never for FTN).
  QPushButton* browseButton() const { return _browse; }
  QPushButton* createButton() const { return _create; }
  // Set when the dialog closed with Create or Browse.
  const std::optional<NewAreaResult>& answer() const { return _result; }

 private:
  QLineEdit* _name;
  QCheckBox* _subscribe = nullptr;
  QPushButton* _browse = nullptr;
  QPushButton* _create;
  std::optional<NewAreaResult> _result;
};

// Opens the dialog for the server (its kind FTN when unknown; the IMAP layout from its stored
// state) and creates the group through createNewArea, or goes to the server's subscriptions
// for "Browse server list". The services and the message area are taken before the dialog
// opens, so a queued subscribe still goes out when `context` has gone meanwhile.
QCoro::Task<> addAreaFlow(QWidget* context, ProviderContainer& scope, qint64 serverId,
                          bool offerBrowse = true);

}  // namespace lw
