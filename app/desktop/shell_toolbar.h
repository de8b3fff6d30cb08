// The toolbar row of the desktop main window: the user's buttons (shell actions and separators)
// on the left, then the search field and the menu button. It is our own row inside a fixed
// QToolBar, because QToolBar's extension button knows none of our rules: the buttons that do not
// fit (toolbarFit over the measured slot widths) move into the overflow menu at the right end
// of the button area, separators never end the row nor start or end that menu, and the Get-mail
// button carries a chevron with "Get mail from all servers" and a busy ring.
//
// What it follows by itself: the items and style of desktopShellPrefsProvider, the text size
// (the label font), the language, and whether the selected server (shellSelectionProvider) is
// in busyServersProvider (the Get-mail ring).
//
// What the host connects:
//   auto* toolbar = new ShellToolbar(scope, [this](ShellAction a) { run(a); });
//   toolbar->setSearchField(searchField);          // a ShellSearchField, right of the buttons
//   toolbar->setMenuButton(menuBar->menuButton()); // shown while the menu bar is hidden
//   toolbar->setEnabledActions(enabledShellActions(inputs));   // on every change
//   toolbar->setSelectedRead(status.allRead);                  // names the read toggle
// The toolbar is not movable or floatable; place it in a layout or with addToolBar.
#pragma once

#include <QFont>
#include <QList>
#include <QPointer>
#include <QString>
#include <QToolBar>
#include <functional>
#include <optional>

#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/desktop/shell_actions.h"
#include "backend/desktop/toolbar_layout.h"

class QHBoxLayout;
class QMenu;
class QTimer;
class QToolButton;

namespace lw {

class ProviderContainer;
class WidgetWatch;

class ShellToolbar : public QToolBar {
  Q_OBJECT

 public:
  using OnAction = std::function<void(ShellAction)>;

  ShellToolbar(ProviderContainer& scope, OnAction onAction, QWidget* parent = nullptr);

  void setSearchField(QWidget* field);
  void setMenuButton(QWidget* button);
  void setEnabledActions(const ShellActionSet& enabled);
  void setSelectedRead(bool selectedRead);

  // The width of one slot with `label` measured in `labelFont` (the empty text for a separator).
  static double slotWidth(const QFont& labelFont, const ToolbarItem& item, ToolbarStyle style,
                          const QString& label);
  // The label font at a text size: the scaled system font at medium weight. (This desktop has no
  // bold-text accessibility flag.)
  static QFont labelStyle(double textSize);

  const QList<ToolbarItem>& items() const { return _items; }
  ToolbarStyle toolbarStyle() const { return _style; }
  bool getMailBusy() const { return _busy; }
  const ToolbarSplit& split() const { return _split; }
  // The button of the first item holding `action` (shown or not), or none.
  QToolButton* button(ShellAction action) const;
  QToolButton* getMailChevron() const { return _chevron; }
  QMenu* getMailChevronMenu() const { return _chevronMenu; }
  // "toolbar-overflow"; hidden while everything fits.
  QToolButton* overflowButton() const { return _overflow; }
  QMenu* overflowMenu() const { return _overflowMenu; }
  // The width the buttons may take (the row less the search field, the menu button and gaps).
  int buttonAreaWidth() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuildButtons();
  void layoutButtons();
  void refreshStates();
  void rebuildOverflowMenu();
  void refreshBusy();
  QString labelOf(ShellAction action) const;
  QIcon iconOf(ShellAction action) const;

  ProviderContainer& _scope;
  OnAction _onAction;
  WidgetWatch* _watch;
  QWidget* _row;
  QHBoxLayout* _rowLayout;
  QWidget* _area;
  QPointer<QWidget> _searchField;
  QPointer<QWidget> _menuButton;
  QList<ToolbarItem> _items;
  ToolbarStyle _style = ToolbarStyle::iconsAndText;
  QFont _labelFont;
  // One widget per item (a button or a separator slot), in item order.
  QList<QWidget*> _slots;
  QList<double> _widths;
  QToolButton* _chevron = nullptr;
  QMenu* _chevronMenu = nullptr;
  QToolButton* _overflow;
  QMenu* _overflowMenu;
  QTimer* _spin;
  int _spinAngle = 0;
  ShellActionSet _enabled;
  ToolbarSplit _split;
  bool _selectedRead = false;
  bool _busy = false;
};

}  // namespace lw
