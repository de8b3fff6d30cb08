// The desktop main window's page for "/desktop": the toolbar with the search field, the folder
// pane and the main column side by side in a splitter, and the status bar. The main column shows
// the reader pane of the selected group (or, without one, what to do next) and, while a composer
// is docked, a strip of two tabs that switches between the reader and the composer; both keep
// their state while the other is in front. The shell takes the window's menus and keys over
// while it lives, runs every ShellAction, keeps the window title, corrects and stores the
// selection, steps between groups with unread mail, debounces the quick filter and saves the
// window's bounds (500 ms after the last move or resize) while it is shown.
//
// The toolbar, the search field, the folder pane and the status bar are parts the shell is given
// (ShellChrome); without them it builds plain stand-ins (shell_stand_ins.h). Its widgets are laid
// out by buildDesktopShellLayout (desktop_shell_layout.h); the shell wires them.
//
// States: the reader in front, or the docked composer in front (only while one is docked).
// A docking puts the composer in front; the reader tab, the reader commands, a route seed and a
// choice in the folder pane bring the reader in front; the composer tab brings the composer back
// with the focus where it was.
// Invariants (assertInvariants() checks them after every rebuild):
//   1. The composer layer exists exactly while a composer is docked.
//   2. While the composer is in front, the reader layer is hidden and the withheld message
//      commands are not in the enabled set.
//   3. The reader pane shown is the one built for the selected group id; none without a group.
#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/desktop/desktop_shell_layout.h"
#include "app/desktop/shell_shortcut_manager.h"
#include "app/screens/reader/messages_screen.h"
#include "backend/desktop/desktop_shell_rules.h"
#include "backend/desktop/docked_compose.h"
#include "backend/desktop/shell_menus.h"
#include "backend/desktop/shell_selection.h"
#include "backend/reader/reader_pane_controller.h"

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace lw {

class ComposeScreen;
class QtWindowFacade;
class DesktopShell;
class MainWindowCommands;
class ProviderContainer;
class Router;
class WidgetWatch;
class WindowBoundsPersister;

// What the chrome parts show; handed to each part after every rebuild of the shell.
struct ShellChromeState {
  DesktopShellPrefs prefs;
  std::optional<qint64> sid;
  std::optional<qint64> gid;
  // The commands enabled now, and whether every selected message is read.
  ShellActionSet enabled;
  bool selectedRead = false;
  // The selected server's exchange runs.
  bool getMailBusy = false;
  // (matches, total) of the quick filter while either is above 0.
  std::optional<std::pair<int, int>> filterCount;
  // The search field: a group is selected and the reader is in front; shown as an icon alone.
  bool searchEnabled = false;
  bool searchCollapsed = false;
};

// One part of the chrome: its widget, placed and owned by the shell, and how it follows the
// shell's state.
class ShellChromePart {
 public:
  virtual ~ShellChromePart() = default;
  virtual QWidget* widget() = 0;
  virtual void update(const ShellChromeState& state) = 0;
};

// The search field: the shell reads and clears its text and gives it the focus.
class ShellSearchPart : public ShellChromePart {
 public:
  virtual QString text() const = 0;
  virtual void clear() = 0;
  // The widget that takes the keyboard focus.
  virtual QWidget* focusWidget() = 0;
};

// The factories of the chrome parts; an empty one gives the stand-in. Each is called once, when
// the shell is built, and reaches the shell through its public operations (run, searchChanged,
// searchAll, searchDone, focusSearch, chooseServer, chooseGroup).
struct ShellChrome {
  std::function<std::unique_ptr<ShellChromePart>(DesktopShell&)> toolbar;
  std::function<std::unique_ptr<ShellSearchPart>(DesktopShell&)> searchField;
  std::function<std::unique_ptr<ShellChromePart>(DesktopShell&)> sidebar;
  std::function<std::unique_ptr<ShellChromePart>(DesktopShell&)> statusBar;
};

class DesktopShell : public QWidget, public ShellKeyTarget {
  Q_OBJECT

 public:
  // Builds the reader pane of a group; the default builds a ReaderPane.
  using ReaderFactory = std::function<QWidget*(
      ProviderContainer& scope, const MessagesScreenInputs& inputs, ReaderPaneController* c)>;
  struct Options {
    ShellChrome chrome;
    ReaderFactory reader;
    // Hands new inputs to a pane the factory built (the same group: the pane keeps its state).
    std::function<void(QWidget* pane, const MessagesScreenInputs& inputs)> updateReader;
    // The timers of the quick filter and of the saving of the window bounds; none: the event
    // loop's.
    TimerService* timers = nullptr;
    // Sets the native window title (may throw); none: the window's title.
    std::function<void(const QString&)> setTitle;
    // Opening a route on top of the shell and going to a location; none: the router's.
    std::function<void(const QString&)> push;
    std::function<void(const QString&)> go;
  };

  DesktopShell(ProviderContainer& scope, std::optional<ShellSelection> seed, QString query,
               Options options, QWidget* parent = nullptr);
  ~DesktopShell() override;

  // Runs a command (enabled or not: the caller checks). Completes when an awaited step (group
  // stepping, add-area flow) is done.
  QCoro::Task<> run(ShellAction action);
  // The row context menu's command for the rows of `status`: dropped when the reader's live
  // selection is no longer theirs.
  void runFromRowMenu(ShellAction action, const ReaderPaneStatus& status);
  // Opens the row context menu for the rows of `status` at a global position.
  QMenu* openRowMenu(QPoint globalPos, const ReaderPaneStatus& status);
  // The enabled commands for a status of the reader.
  ShellActionSet enabledFor(const ReaderPaneStatus& status) const;
  // The enabled commands for the reader's current status.
  ShellActionSet enabled() const { return enabledFor(_controller->status()); }

  // The search field's callbacks.
  void searchChanged(const QString& text);
  // The field took or lost the focus (its folding is decided again).
  void searchFocusChanged();
  void searchAll();
  // Enter, or Escape on an empty field: the focus goes back to the shell.
  void searchDone();
  void focusSearch();
  // The folder pane's choices.
  void chooseServer(qint64 sid);
  void chooseGroup(qint64 sid, qint64 gid);

  // A changed route query: a seed with a server applies when the query differs.
  void setRoute(std::optional<ShellSelection> seed, QString query);
  // The router kept the shell for a location with another query.
  Q_INVOKABLE void applyRouteLocation(const QUrl& location);

  // ShellKeyTarget
  bool runShellIntent(const ShellIntent& intent) override;
  bool insideReader(const QWidget* widget) const override;
  bool ownsFocus(const QWidget* focus) const override;

  // For tests and the chrome parts.
  ProviderContainer& scope() const { return _scope; }
  ReaderPaneController* controller() const { return _controller; }
  ShellSplitter* splitter() const { return _ui.split; }
  QWidget* sidebarArea() const { return _ui.sidebarArea; }
  QWidget* mainColumn() const { return _ui.mainColumn; }
  QWidget* readerLayer() const { return _ui.readerLayer; }
  QWidget* dockLayer() const { return _ui.dockLayer; }
  QWidget* dockTabs() const { return _ui.dockTabs; }
  QToolButton* readerTab() const { return _ui.readerTab; }
  QToolButton* composerTab() const { return _ui.composerTab; }
  QToolButton* originalToggle() const { return _ui.originalToggle; }
  QWidget* originalView() const { return _original; }
  ComposeScreen* composer() const;
  QWidget* emptyReader() const { return _ui.empty; }
  QLabel* emptyTitle() const { return _ui.emptyTitle; }
  QPushButton* emptyButton() const { return _ui.emptyButton; }
  QWidget* readerPane() const { return _pane; }
  const MessagesScreenInputs& readerInputs() const { return _readerInputs; }
  QWidget* showSidebarBar() const { return _ui.showSidebarBar; }
  ShellChromePart* toolbarPart() const { return _toolbar.get(); }
  ShellSearchPart* searchPart() const { return _search.get(); }
  ShellChromePart* sidebarPart() const { return _sidebar.get(); }
  ShellChromePart* statusPart() const { return _status.get(); }
  MainWindowCommands* commands() const;
  QMenu* rowMenu() const;
  const ShellWindowTitle& title() const { return _title; }
  bool composerInFront() const { return _docked.has_value() && _composerInFront; }
  bool searchExpanded() const { return _searchExpanded; }
  const ShellChromeState& chromeState() const { return _chromeState; }
  // Saves the window's bounds while the shell is shown in a window of its own (none before).
  WindowBoundsPersister* boundsPersister() const { return _bounds.get(); }
  // Whether `context` lies in a pane that is shown (false inside a hidden layer).
  static bool paneVisible(const QWidget* context);
  // Brings the reader or the docked composer in front.
  void showReader();
  void showComposer();

 signals:
  // After every rebuild (the chrome parts were updated).
  void rebuilt();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The constructor's steps: the layout's widgets connected, the providers watched, the initial
  // selection (the route's seed, else the stored one) seeded.
  void wireLayout();
  void watchProviders();
  void seedSelection();
  void scheduleRebuild();
  void rebuild();
  void attachCommands();
  void attachBounds();
  void watchSelection(const ShellSelection& selection);
  void watchGroup(const std::optional<Group>& group);
  void selectionChanged(const ShellSelection& selection);
  void buildReader(const ShellSelection& selection, const DesktopShellPrefs& prefs);
  void buildDock();
  void applyToggleStyle();
  void updateEmptyReader(const ShellSelection& selection);
  void updateLayout(const DesktopShellPrefs& prefs);
  void updateChrome(const DesktopShellPrefs& prefs, const ShellSelection& selection);
  void ensureSelection(const ShellSelection& selection);
  void later(std::function<QCoro::Task<>()> step);
  void persistSelection();
  void clearSearch();
  void setForeground(bool value);
  void followRoute();
  void phoneLayoutAsked();
  void trackComposeFocus(QWidget* now);
  // Hands the keys typed while a composer opened to `focus` when it is one of its text fields.
  void releaseTypingTo(QWidget* focus);
  void rememberComposeSelection();
  QCoro::Task<> stepGroupWithUnread(int direction);
  QCoro::Task<> applySeed(ShellSelection seed);
  void zoomOrStandalone(ShellAction action);
  ShellGateInputs gateInputs(const ReaderPaneStatus& status) const;
  ShellMenuState menuState() const;
  ShellMenuHandlers menuHandlers(const ShellActionSet& enabled, bool allRead,
                                 std::function<void(ShellAction)> onAction);
  ShellSelectionNotifier& selection() const;
  Router* router() const;
  void push(const QString& location);
  void assertInvariants(const ShellSelection& shown) const;

  ProviderContainer& _scope;
  Options _options;
  std::optional<ShellSelection> _seed;
  QString _query;
  WidgetWatch* _watch;
  WidgetWatch* _selectionWatch;
  WidgetWatch* _groupWatch;
  ReaderPaneController* _controller;
  std::unique_ptr<TimerService> _ownTimers;
  std::unique_ptr<ShellQuickFilter> _quickFilter;
  ShellWindowTitle _title;
  QPointer<MainWindowCommands> _commands;
  // The window's bounds are saved under "desktop_window" while the shell lives.
  std::unique_ptr<QtWindowFacade> _windowFacade;
  std::unique_ptr<WindowBoundsPersister> _bounds;

  std::unique_ptr<ShellChromePart> _toolbar;
  std::unique_ptr<ShellSearchPart> _search;
  std::unique_ptr<ShellChromePart> _sidebar;
  std::unique_ptr<ShellChromePart> _status;
  ShellChromeState _chromeState;

  // The widgets of the layout (desktop_shell_layout.h).
  DesktopShellWidgets _ui;
  QPointer<QWidget> _pane;
  MessagesScreenInputs _readerInputs;
  std::optional<qint64> _paneGroup;
  QPointer<QWidget> _original;
  std::optional<qint64> _originalId;
  QPointer<ComposeScreen> _composer;
  QPointer<QMenu> _rowMenu;

  // The docked composer.
  std::optional<DockedCompose> _docked;
  std::shared_ptr<DockUnsavedHost> _dockHost;
  bool _composerInFront = true;
  bool _showOriginal = false;
  QPointer<QWidget> _lastComposeFocus;
  std::optional<std::pair<int, int>> _returnSelection;

  // The selection.
  ShellSelection _shown;
  SelectionMemory _memory;
  bool _correctionPending = false;
  std::optional<QString> _storedSelection;
  std::optional<Group> _group;
  std::optional<qint64> _unread;

  // The search field.
  bool _searchExpanded = false;

  bool _rebuildQueued = false;
  bool _routeCovered = false;
  bool _settlingPhone = false;
  bool _phoneLayout = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Registers the shell as the screen of "/desktop".
void registerDesktopShell(Router& router, ProviderContainer& scope);

}  // namespace lw
