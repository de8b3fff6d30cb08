// The menus of the desktop main window drawn with Qt: a QMenuBar inside the window (never the
// system's), the menu button's drop-down holding the same menus, and the row context menu. Every
// ShellAction has one persistent QAction (object name "menu-<name>", checkable where its entry
// ticks), as have the sort modes, the sort direction and the Edit commands; update() refreshes
// their texts, ticks and enabled states from the menu model when its signature changes (the
// reader's status changed something visible) and rebuilds the menus only when their rows change
// (another language, the system menu bar). Chords and key hints are text after a tab in the
// entry, never registered shortcuts: the shell's shortcut manager owns every key.
#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QMenuBar>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QToolButton>

#include "backend/desktop/shell_menus.h"

class QAction;
class QActionGroup;
class QMenu;
class QWidget;

namespace lw {

class AppLocalizations;

class ShellMenuBar : public QObject {
  Q_OBJECT

 public:
  // The bar and the button are created without a parent; the shell places them (the bar as the
  // main window's menu bar, the button in the toolbar).
  explicit ShellMenuBar(QObject* parent = nullptr);
  ~ShellMenuBar() override;

  QMenuBar* menuBar() const { return _bar; }
  // "shell-menu-button", tooltip "Menu"; pressing it opens the same menus as a drop-down.
  QToolButton* menuButton() const { return _button; }
  // Whether the state of the last update asks for the button (the menu bar is hidden); the tool
  // bar that holds the button shows it then.
  bool menuButtonWanted() const { return _buttonWanted; }

  // Applies the menus of the state with the handlers. Returns whether anything was refreshed
  // (false when the signature, the language and the rows are unchanged). The bar is shown when
  // the menu bar preference is on and the platform keeps no system menu bar; the button is wanted
  // when the preference is off.
  bool update(const AppLocalizations& l10n, const ShellMenuState& state,
              const ShellMenuHandlers& handlers);

  QAction* action(ShellAction action) const;
  QAction* sortAction(MessageSortMode mode) const;
  QAction* sortDescendingAction() const { return _sortDescending; }
  QAction* editAction(ShellEditKind kind) const;
  const QList<QMenu*>& menus() const { return _menus; }
  const QString& signature() const { return _signature; }

  // The row context menu for the handlers of the row that was right-clicked: the context entries
  // that can run, with the chords and the plain-key hints after a tab. Its actions belong to the
  // menu (object names "menu-<name>") and run through these handlers.
  static QMenu* buildContextMenu(const AppLocalizations& l10n, const ShellMenuHandlers& handlers,
                                 QWidget* parent = nullptr);

 private:
  QAction* actionFor(const ShellMenuEntry& entry) const;
  QAction* makeAction(const QString& name, const ShellMenuEntry& entry, QActionGroup* group);
  void rebuild(const QList<ShellMenu>& menus, const QList<QList<ShellMenuRow>>& rows);
  void populate(QMenu* menu, const QList<ShellMenuRow>& rows);
  void applyRows(const QList<ShellMenuRow>& rows);
  void restoreTicks();

  QPointer<QMenuBar> _bar;
  QPointer<QToolButton> _button;
  QMenu* _buttonMenu = nullptr;
  QList<QMenu*> _menus;
  QList<QAction*> _actions;  // by ShellAction
  QMap<MessageSortMode, QAction*> _sortActions;
  QAction* _sortDescending = nullptr;
  QMap<ShellEditKind, QAction*> _editActions;
  ShellMenuHandlers _handlers;
  // The ticks last applied, restored after an activation the handlers left unanswered.
  QHash<QAction*, bool> _ticks;
  const AppLocalizations* _l10n = nullptr;
  QString _signature;
  QString _structure;
  bool _buttonWanted = false;
};

}  // namespace lw
