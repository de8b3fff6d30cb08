// Creating and editing the filter groups of one server: a name, "All conditions" or "Any
// condition" over rows of field, relation and value (each with a remove button), "Add
// condition", and a score adjustment with its absolute switch and scope, which makes the filter
// a score rule. Saving writes the filter and the group together and rescores what the old and
// the new rule touch; deleting asks first. A stored tree the rows cannot show is kept (a notice
// says so) until a row replaces it. Leaving with unsaved edits asks (save, discard, stay).
//
// States: loading → editing → saving → closed (a failed save returns to editing).
// Invariants:
//  1. Nothing is dirty before the baseline snapshot is taken; afterwards dirty exactly when the
//     snapshot differs from it.
//  2. While saving, save, delete and the scope field are disabled and the guard is busy.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/groups/filter_edit_logic.h"
#include "backend/groups/filter_seed.h"
#include "core/model/records.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace lw {

class AppLocalizations;
class ProviderContainer;
class Router;
class ScoreScopeField;
class UnsavedChangesGuard;

class FilterEditScreen : public QWidget {
  Q_OBJECT

 public:
  // One condition line.
  struct Row {
    QWidget* line = nullptr;
    QComboBox* field = nullptr;
    QComboBox* relation = nullptr;
    QLineEdit* value = nullptr;
    QToolButton* remove = nullptr;
  };

  // No group id: a new group (prefilled from the seed when there is one).
  FilterEditScreen(ProviderContainer& scope, qint64 serverId, std::optional<qint64> groupId,
                   std::optional<FilterSeed> seed, Router* router = nullptr,
                   QWidget* parent = nullptr);

  bool isLoading() const { return _loading; }
  bool isSaving() const { return _saving; }
  bool edited() const;
  FilterEditState state() const;
  const QList<Row>& rows() const { return _rows; }
  UnsavedChangesGuard* guard() const { return _guard; }
  QLabel* title() const { return _title; }
  QToolButton* saveButton() const { return _save; }
  QToolButton* deleteButton() const { return _delete; }
  QLineEdit* nameEdit() const { return _name; }
  QRadioButton* allButton() const { return _all; }
  QRadioButton* anyButton() const { return _any; }
  QPushButton* addButton() const { return _add; }
  QLineEdit* scoreEdit() const { return _score; }
  QCheckBox* absoluteSwitch() const { return _absolute; }
  ScoreScopeField* scopeField() const { return _scopeField; }
  QLabel* keptNotice() const { return _kept; }
  const QString& lastMessage() const { return _lastMessage; }

  void addRow(const FilterEditRow& row = {});
  void removeRow(int index);
  QCoro::Task<> save();
  QCoro::Task<> deleteGroup();

 signals:
  void loadFinished();
  void closed();

 private:
  QCoro::Task<> load();
  void show(const FilterEditState& state);
  void follow();
  void message(const QString& text);
  void close();

  ProviderContainer& _scope;
  const AppLocalizations* _texts;
  qint64 _serverId;
  std::optional<qint64> _groupId;
  std::optional<FilterSeed> _seed;
  QPointer<Router> _router;
  std::optional<Group> _loadedGroup;
  std::optional<SavedFilter> _loadedFilter;
  FilterNodePtr _keptRoot;
  std::optional<QString> _baseline;
  bool _loading = true;
  bool _saving = false;
  bool _filling = false;
  QString _lastMessage;

  UnsavedChangesGuard* _guard;
  QStackedWidget* _pages;
  QLabel* _title;
  QToolButton* _delete;
  QToolButton* _save;
  QLineEdit* _name;
  QButtonGroup* _match;
  QRadioButton* _all;
  QRadioButton* _any;
  QLabel* _kept;
  QVBoxLayout* _rowsLayout;
  QList<Row> _rows;
  QPushButton* _add;
  QLineEdit* _score;
  QCheckBox* _absolute;
  ScoreScopeField* _scopeField;
};

}  // namespace lw
