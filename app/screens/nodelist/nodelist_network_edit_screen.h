// The nodelist network editor at "/settings/nodelist/new" and "/settings/nodelist/<domain>":
// domain, name, default zone, charset and where the nodelist comes from; for an existing network
// also importing a file, reinstalling the issue the program carries, sharing the installed file
// and removing the network. Every change goes through the nodelist service.
//
// States: loading (an existing network's row is read; a missing one closes the screen) → shown
// ⇄ busy (a save or a reinstall runs: Save, Import, Reinstall and Remove are disabled) → closed
// (after a save or a removal).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/nodelist/nodelist_network_form.h"
#include "core/model/nodelist_network.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace lw {

class AppLocalizations;
class EditorPageHeader;
class FormTextField;
class ProviderContainer;
class SnackBarHost;
class UnsavedChangesGuard;
class WidgetWatch;

// Installs `bytes` (the whole file; callers keep it to 16 MiB) as the nodelist of `domain` and
// reports the outcome in `context`'s message area: hard refusals are reported, soft ones asked
// about ("Install anyway?") and installed with force when confirmed. Nothing without a nodelist
// service; stops when `context` goes away.
QCoro::Task<> importNodelistFile(QWidget* context, ProviderContainer& scope, QString domain,
                                 QByteArray bytes, QString fileName,
                                 std::optional<QDateTime> modified);

class NodelistNetworkEditScreen : public QWidget {
  Q_OBJECT

 public:
  NodelistNetworkEditScreen(ProviderContainer& scope, std::optional<QString> domain,
                            QWidget* parent = nullptr);

  bool isNew() const { return !_domain; }
  bool loaded() const { return _loaded; }
  bool busy() const { return _busy; }
  const std::optional<NodelistNetwork>& network() const { return _network; }
  SnackBarHost* messages() const { return _messages; }
  FormTextField* domainField() const { return _domainField; }
  FormTextField* nameField() const { return _nameField; }
  FormTextField* zoneField() const { return _zoneField; }
  FormTextField* urlField() const { return _urlField; }
  QComboBox* charsetBox() const { return _charset; }
  QPushButton* urlSourceButton() const { return _urlSource; }
  QPushButton* fileSourceButton() const { return _fileSource; }
  QCheckBox* autoUpdateSwitch() const { return _autoUpdate; }
  QCheckBox* acceptCrcSwitch() const { return _acceptCrc; }
  QCheckBox* enabledSwitch() const { return _enabled; }
  QToolButton* saveButton() const { return _save; }
  QPushButton* importButton() const { return _import; }
  QPushButton* reinstallButton() const { return _reinstall; }
  QPushButton* shareButton() const { return _share; }
  QPushButton* removeButton() const { return _remove; }
  QToolButton* urlResetButton() const { return _urlReset; }
  // The URL row and the two source switches are shown.
  bool urlRowsShown() const;
  // The form differs from what it showed when it was loaded (or last saved).
  bool edited() const;
  UnsavedChangesGuard* guard() const { return _guard; }

  QCoro::Task<> save();
  QCoro::Task<> importFile();
  QCoro::Task<> reinstallBundled();
  QCoro::Task<> shareFile();
  QCoro::Task<> removeNetwork();

 signals:
  // The screen asked to close (after a save or a removal, or for a missing network).
  void closed();

 private:
  QCoro::Task<> load();
  // Sets every text in the language now chosen; what the form holds stays as it is.
  void relabel();
  QString title() const;
  void fill(const NodelistNetwork& network);
  void setSourceKind(NodelistSourceKind kind);
  void setBusy(bool busy);
  NodelistNetworkFormValues formValues() const;
  // The guard asks before unsaved edits are left, and lets a running save finish first.
  void followEdits();
  void showNetworkRows();
  void close();
  void showMessage(const QString& text);
  QCoro::Task<> reloadRow();

  ProviderContainer& _scope;
  const AppLocalizations* _texts;
  WidgetWatch* _watch;
  std::optional<QString> _domain;
  std::optional<NodelistNetwork> _network;
  NodelistSourceKind _sourceKind = NodelistSourceKind::url;
  bool _busy = false;
  bool _loaded = false;
  // What the form showed once loaded or saved; none after a removal.
  std::optional<NodelistNetworkFormValues> _shown;

  EditorPageHeader* _header;
  QStackedWidget* _pages;
  QScrollArea* _scroll;
  FormTextField* _domainField;
  FormTextField* _nameField;
  FormTextField* _zoneField;
  FormTextField* _urlField;
  QToolButton* _urlReset;
  QWidget* _urlRow;
  QLabel* _charsetLabel;
  QComboBox* _charset;
  QLabel* _sourceLabel;
  QPushButton* _urlSource;
  QPushButton* _fileSource;
  QCheckBox* _autoUpdate;
  QCheckBox* _acceptCrc;
  QCheckBox* _enabled;
  QWidget* _networkRows;
  QPushButton* _import;
  QPushButton* _reinstall;
  QPushButton* _share;
  QPushButton* _remove;
  QToolButton* _save;
  SnackBarHost* _messages;
  UnsavedChangesGuard* _guard;
};

}  // namespace lw
