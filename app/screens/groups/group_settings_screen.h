// The settings of one group that override its server's: a description of the user's own,
// new-mail notification, charset and message template (echo and netmail groups), and retention
// (days and messages to keep, each inherited, unlimited or a number; deleting read messages),
// with the policy that results, "Refresh from server" (IMAP and NNTP) and "Purge now" by the
// saved retention. A form in rows; each retention override is three exclusive buttons with the
// number's error shown under its field. Leaving with unsaved edits asks (save, discard, stay).
//
// States: loading → editing → saving → closed; purging runs beside editing and saving.
// Invariants:
//  1. Nothing is dirty before the state at load is taken; afterwards dirty exactly when the
//     edit state differs from it.
//  2. The guard is busy exactly while saving.
#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/groups/group_settings_logic.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace lw {

class AppLocalizations;
class ProviderContainer;
class Router;
class UnsavedChangesGuard;
class WidgetWatch;

class GroupSettingsScreen : public QWidget {
  Q_OBJECT

 public:
  // `router` closes the page after saving (none: shown outside a router).
  GroupSettingsScreen(ProviderContainer& scope, qint64 groupId, Router* router = nullptr,
                      QWidget* parent = nullptr);

  // For tests and the guard.
  bool isLoading() const { return _loading; }
  bool isSaving() const { return _saving; }
  bool isPurging() const { return _purging; }
  bool edited() const;
  GroupSettingsEdit editState() const;
  const std::optional<Group>& loadedGroup() const { return _group; }
  bool templatesLoaded() const { return _templates.has_value(); }
  UnsavedChangesGuard* guard() const { return _guard; }
  QLabel* title() const { return _title; }
  QToolButton* saveButton() const { return _save; }
  QLineEdit* descriptionEdit() const { return _description; }
  QLabel* descriptionHint() const { return _descriptionHint; }
  QCheckBox* notifySwitch() const { return _notify; }
  QComboBox* charsetBox() const { return _charset; }
  QComboBox* templateBox() const { return _template; }
  QAbstractButton* daysMode(RetentionOverrideMode mode) const;
  QAbstractButton* countMode(RetentionOverrideMode mode) const;
  QLineEdit* daysEdit() const { return _days.edit; }
  QLineEdit* countEdit() const { return _count.edit; }
  QLabel* daysError() const { return _days.error; }
  QLabel* countError() const { return _count.error; }
  QCheckBox* purgeReadSwitch() const { return _purgeRead; }
  QLabel* policyLine() const { return _policy; }
  QPushButton* refreshButton() const { return _refresh; }
  QLabel* refreshHint() const { return _refreshHint; }
  QPushButton* purgeButton() const { return _purge; }
  // The last message shown on the screen or after it closed.
  const QString& lastMessage() const { return _lastMessage; }

  // The save action of the button and the leave question.
  QCoro::Task<> save();
  void purgeNow();
  void refreshFromServer();

 signals:
  void loadFinished();

 private:
  struct OverrideRow {
    QButtonGroup* modes = nullptr;
    QWidget* field = nullptr;
    QLineEdit* edit = nullptr;
    QLabel* error = nullptr;
    bool checkShown = false;
  };

  QCoro::Task<> load();
  void buildForm();
  QWidget* overrideRow(OverrideRow& row, const QString& caption);
  void fillTemplates();
  void setOverride(OverrideRow& row, const RetentionOverrideEdit& edit);
  RetentionOverrideEdit overrideOf(const OverrideRow& row) const;
  bool checkOverride(OverrideRow& row);
  void follow();
  void message(const QString& text);

  ProviderContainer& _scope;
  const AppLocalizations* _texts;
  WidgetWatch* _watch;
  qint64 _groupId;
  QPointer<Router> _router;
  std::optional<Group> _group;
  std::optional<ServerConfig> _server;
  std::optional<QList<ComposeTemplate>> _templates;
  std::optional<GroupSettingsEdit> _atLoad;
  std::optional<bool> _notifyOverride;
  std::optional<qint64> _templateOverride;
  std::optional<QString> _charsetOverride;
  bool _loading = true;
  bool _saving = false;
  bool _purging = false;
  bool _filling = false;
  QString _lastMessage;

  UnsavedChangesGuard* _guard;
  QLabel* _title;
  QToolButton* _save;
  QStackedWidget* _pages;
  QFormLayout* _form = nullptr;
  QLineEdit* _description = nullptr;
  QLabel* _descriptionHint = nullptr;
  QCheckBox* _notify = nullptr;
  QComboBox* _charset = nullptr;
  QComboBox* _template = nullptr;
  OverrideRow _days;
  OverrideRow _count;
  QCheckBox* _purgeRead = nullptr;
  QLabel* _policy = nullptr;
  QPushButton* _refresh = nullptr;
  QLabel* _refreshHint = nullptr;
  QPushButton* _purge = nullptr;
};

}  // namespace lw
