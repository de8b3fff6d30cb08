// The dialog that edits the toolbar's buttons ("Customize the toolbar…"), opened from the
// desktop section of the settings: a list of the buttons and separators in order, reordered by
// dragging (or Alt+Up / Alt+Down), each row removed with its close button (or Delete);
// "Add a button" offers every action not yet on the list, "Add a separator" appends one (they
// may repeat). Nothing is stored before Done (the edited list, [] for no buttons) or Restore
// (no stored list: the default buttons); Cancel stores nothing.
//
//   co_await showToolbarCustomizeDialog(settingsPage, scope);   // completes when it closes
#pragma once

#include <QDialog>
#include <QList>
#include <functional>
#include <qcoro/qcorotask.h>

#include "backend/desktop/shell_actions.h"

class QListWidget;
class QMenu;
class QPushButton;

namespace lw {

class AppLocalizations;
class ProviderContainer;

class ToolbarCustomizeDialog : public QDialog {
  Q_OBJECT

 public:
  ToolbarCustomizeDialog(const AppLocalizations& texts, const QList<ToolbarItem>& items,
                         std::function<void(const QList<ToolbarItem>&)> onSave,
                         std::function<void()> onReset, QWidget* parent = nullptr);

  // The edited list, in the order of the rows.
  QList<ToolbarItem> items() const;
  QListWidget* list() const { return _list; }
  QPushButton* addButton() const { return _add; }
  QMenu* addMenu() const { return _addMenu; }
  QPushButton* addSeparatorButton() const { return _addSeparator; }
  QPushButton* restoreButton() const { return _restore; }
  QPushButton* cancelButton() const { return _cancel; }
  QPushButton* doneButton() const { return _done; }

  void append(const ToolbarItem& item);
  void removeRow(int row);
  // Moves a row by `step` (-1 up, +1 down) and keeps it current.
  void moveRow(int row, int step);

  // The role holding a row's key: "slot-" + position + "-" + the action's name, or "|".
  static constexpr int kKeyRole = Qt::UserRole + 1;
  // The role holding the item: the action's int value, or -1 for a separator.
  static constexpr int kItemRole = Qt::UserRole + 2;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();

  const AppLocalizations& _texts;
  std::function<void(const QList<ToolbarItem>&)> _onSave;
  std::function<void()> _onReset;
  QListWidget* _list;
  QPushButton* _add;
  QMenu* _addMenu;
  QPushButton* _addSeparator;
  QPushButton* _restore;
  QPushButton* _cancel;
  QPushButton* _done;
};

// Opens the dialog over `parent` for the current preferences (a user without a custom toolbar
// starts from the default set) and returns it, open; Done and Restore store through
// desktopShellPrefsProvider.
ToolbarCustomizeDialog* openToolbarCustomizeDialog(QWidget* parent, ProviderContainer& scope);
// The same, completing when the dialog closes.
QCoro::Task<> showToolbarCustomizeDialog(QWidget* parent, ProviderContainer& scope);

}  // namespace lw
