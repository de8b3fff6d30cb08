// The main window's menus and keys while no desktop shell screen drives them: the menu bar (or,
// with the bar hidden, a menu button on a small tool bar of its own, or at the end of the shell's
// toolbar row while a shell lives), the one key dispatcher,
// and the commands that need no selection. Those run here: the layout, pane, list-style and
// menu-bar switches change the shell preferences, the zoom commands the text size, the tools
// open their routes ("/addressbook", "/nodelist", "/settings", "/log", "/about") and Quit asks
// the window to close through its close guard, which settles unsaved work first. Every command
// that needs a server, a group or a message stays greyed. A desktop shell screen takes the menus
// and keys over while it lives (attachShell).
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

#include "app/desktop/shell_menu_bar.h"
#include "app/desktop/shell_shortcut_manager.h"
#include "backend/startup/desktop_window.h"

class QMainWindow;
class QToolBar;

namespace lw {

class ApplicationView;
class ProviderContainer;
class Router;
class ShellToolbar;

class MainWindowCommands : public QObject, public ShellKeyTarget {
  Q_OBJECT

 public:
  // `facade` gives the window facade whose close request reaches the close guard (none: the
  // window is closed directly). The scope outlives the window.
  MainWindowCommands(ApplicationView& view, ProviderContainer& scope,
                     std::function<WindowFacade*()> facade);
  ~MainWindowCommands() override;

  ShellMenuBar& menus() { return _menus; }
  ShellShortcutManager& keys() { return *_keys; }
  // The commands enabled without a shell: those needing no server, group or message.
  static ShellActionSet standaloneActions();
  // Runs one command when it is enabled.
  void run(ShellAction action);

  // From now until `shell` is destroyed, the keys go to `target` (which lives as long) and the
  // menus show what the shell hands to menus().update(); then the standalone commands return.
  // While it lives, the shell's toolbar (a ShellToolbar inside it) holds the menu button at its
  // row's end; the shell hands it back before it goes (takeBackMenuButton), and the button
  // returns to the window's own small bar.
  void attachShell(QObject* shell, ShellKeyTarget& target);
  void takeBackMenuButton(const QObject* shell);
  // Shows the menu button while the menu bar is hidden, in whichever place holds it.
  void followMenuButton();
  bool shellAttached() const { return !_shell.isNull(); }

  bool runShellIntent(const ShellIntent& intent) override;
  bool insideReader(const QWidget* widget) const override;
  bool ownsFocus(const QWidget* focus) const override;

 private:
  void refresh();

  ApplicationView& _view;
  ProviderContainer& _scope;
  std::function<WindowFacade*()> _facade;
  ShellMenuBar _menus;
  QPointer<QToolBar> _buttonBar;
  QWidget* _buttonHolder = nullptr;
  QPointer<ShellToolbar> _menuButtonHost;
  QPointer<QObject> _shell;
  ShellKeyTarget* _shellTarget = nullptr;
  ShellShortcutManager* _keys = nullptr;
};

// Gives the application view's main window its menus and keys; they live as long as the window.
MainWindowCommands* installMainWindowCommands(ApplicationView& view, ProviderContainer& scope,
                                              std::function<WindowFacade*()> facade = {});

}  // namespace lw
