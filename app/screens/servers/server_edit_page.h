// The server editor at "/server/new" and "/server/<sid>/edit" (inside the desktop shell a form
// dialog over the main window): one form of rows shown per server kind over ServerEditModel,
// saved and deleted by ServerEditActions, inside an unsaved-changes guard that asks while the form
// differs from what was loaded.
//
// States: loading (a busy line; Save does nothing), failed (the load's error in place of the
// form), editing, saving (Save and Delete disabled, the guard busy). Events: the load ends in
// editing or failed; Save validates, asks before expiry is first switched on, stores and closes,
// or shows "Could not save: <error>" and stays; Delete asks with the server's name. Another
// interface language relabels the page in any state; what was typed and chosen stays.
// Invariants
//   1. The form, the model and the actions live in one session that a running save or delete
//      keeps alive; after the page went away they only check isShown() and stop.
//   2. The kind selector is enabled only for a new server.
#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/servers/server_edit_model.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace lw {

class AppLocalizations;
class EditorPageHeader;
class FormTextField;
class ProviderContainer;
class SnackBarHost;
class UnsavedChangesGuard;
class WidgetWatch;

class ServerEditPage : public QWidget {
  Q_OBJECT

 public:
  // `sid` none: a new server.
  // `kind`: the kind a new server starts with (FTN when none); ignored for a stored server.
  ServerEditPage(ProviderContainer& scope, std::optional<qint64> sid, QWidget* parent = nullptr,
                 std::optional<ServerKind> kind = std::nullopt);
  ~ServerEditPage() override;

  const ServerEditModel& model() const;
  bool loading() const;
  bool saving() const;
  bool edited() const;

  FormTextField* field(EditField f) const { return _fields[size_t(f)]; }
  // Whether the row of a widget is shown for the current kind.
  bool rowShown(QWidget* rowWidget) const;
  // The row of a widget: the widget itself, or the box that holds it with its label or hint.
  QWidget* rowOf(QWidget* rowWidget) const { return _rowOf.value(rowWidget, rowWidget); }
  QLabel* titleLabel() const { return _title; }
  QToolButton* saveButton() const { return _save; }
  QToolButton* deleteButton() const { return _delete; }
  QPushButton* kindSegment(ServerKind kind) const { return _kinds[size_t(kind)]; }
  QComboBox* tlsChoice() const { return _tls; }
  QComboBox* newsCharsetChoice() const { return _newsCharset; }
  QComboBox* ftnCharsetChoice() const { return _ftnCharset; }
  QComboBox* templateChoice() const { return _template; }
  QComboBox* scheduleChoice() const { return _schedule; }
  QComboBox* readConfirmationsChoice() const { return _readConfirmations; }
  QPushButton* fileRequestButton() const { return _fileRequest; }
  QCheckBox* returnReceiptsSwitch() const { return _returnReceipts; }
  QLabel* failureLabel() const { return _failure; }
  QWidget* formWidget() const { return _form; }
  UnsavedChangesGuard* guard() const { return _guard; }
  SnackBarHost* messages() const { return _messages; }

  // Scrolls the form so that the row of `rowWidget` is seen whole.
  void reveal(QWidget* rowWidget);
  QScrollArea* scrollArea() const { return _scroll; }

  // The buttons' commands.
  void save();
  void remove();
  // The load failed: its error is shown in place of the form.
  bool loadFailed() const { return _loadError.has_value(); }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Session;
  QCoro::Task<> load();
  void buildForm();
  FormTextField* addText(EditField f, bool obscure = false, bool numeric = false);
  // The rows below get their texts from labelForm(). A combo's `items` are the texts that need
  // no translation, or blanks for the ones labelForm() gives.
  QComboBox* addCombo(const QStringList& items, int current);
  QCheckBox* addSwitch(bool hinted, bool on);
  QPushButton* addTile(const QString& key);
  // Every text of the page that does not depend on the kind, in the current language.
  void labelForm();
  void labelRow(QWidget* rowWidget, const QString& label);
  void labelCombo(QComboBox* combo, const QString& label, const QStringList& items);
  void labelSwitch(QCheckBox* box, const QString& label, const std::optional<QString>& hint);
  void relabel();
  void fillTemplateChoice();
  void showRow(QWidget* rowWidget, bool on);
  void fromModel();
  void applyKind();
  void assignMnemonics();
  void changed();
  void refreshBusy();

  ProviderContainer& _scope;
  const AppLocalizations* _texts;
  WidgetWatch* _watch;
  std::shared_ptr<Session> _session;
  std::array<FormTextField*, kEditFieldCount> _fields{};
  std::array<QPushButton*, 3> _kinds{};
  QButtonGroup* _kindGroup = nullptr;
  EditorPageHeader* _header = nullptr;
  QLabel* _title = nullptr;
  QToolButton* _save = nullptr;
  QToolButton* _delete = nullptr;
  QStackedWidget* _pages = nullptr;
  QLabel* _loadingLabel = nullptr;
  QLabel* _failure = nullptr;
  QScrollArea* _scroll = nullptr;
  QWidget* _form = nullptr;
  QVBoxLayout* _rows = nullptr;
  QHash<QWidget*, QWidget*> _rowOf;
  // The labels, switches and tiles that carry a mnemonic, with their texts without one, in
  // form order (the text fields carry theirs in their label).
  QList<std::pair<QWidget*, QString>> _mnemonicTexts;
  // The hint line under a switch.
  QHash<QCheckBox*, QLabel*> _hints;
  QCheckBox* _active = nullptr;
  QPushButton* _subscriptions = nullptr;
  QPushButton* _fileRequest = nullptr;
  QComboBox* _addressFamily = nullptr;
  QComboBox* _tls = nullptr;
  QComboBox* _newsCharset = nullptr;
  QComboBox* _ftnCharset = nullptr;
  QComboBox* _dialect = nullptr;
  QCheckBox* _packBundles = nullptr;
  QCheckBox* _answerPing = nullptr;
  QCheckBox* _returnReceipts = nullptr;
  QComboBox* _readConfirmations = nullptr;
  QComboBox* _template = nullptr;
  QPushButton* _manageTemplates = nullptr;
  QComboBox* _schedule = nullptr;
  QList<ComposeTemplate> _templates;
  bool _templatesLoaded = false;
  bool _filling = false;
  std::optional<QString> _loadError;
  UnsavedChangesGuard* _guard = nullptr;
  SnackBarHost* _messages = nullptr;
};

}  // namespace lw
