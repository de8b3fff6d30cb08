/*
 * Keeps the main window's menus and shortcuts working both with and without a desktop shell. The
 * shortcut manager asks this object as its key target, which forwards to the attached shell's
 * target or else answers from the standalone set. Changes of preferences or language lead to
 * refresh(), which rebuilds the menus but stands back while a shell is attached. One menu button
 * is shared between the window's small bar and the shell's toolbar, and followMenuButton() sets
 * the visibility for whichever holds it. The guarded pointer to the shell decides which mode
 * applies, so it must be set and cleared in step with the shell's life.
 */
#include "app/desktop/main_window_commands.h"

#include <QAction>
#include <QHBoxLayout>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>

#include "app/application_view.h"
#include "app/desktop/shell_edit.h"
#include "app/desktop/shell_toolbar.h"
#include "app/main_window.h"
#include "app/navigation/router.h"
#include "app/providers/widget_watch.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/startup/close_guard.h"
#include "core/runtime/async.h"

namespace lw {

namespace {
namespace main_window_commands_detail {

using A = ShellAction;

// Keeps a size within 12 to 28, so a zoom step at either end changes nothing: 28 + 1 gives 28 and
// 12 - 1 gives 12.
double clampTextSize(double size) {
  return std::clamp(size, 12.0, 28.0);
}

}  // namespace main_window_commands_detail
}  // namespace

MainWindowCommands::MainWindowCommands(ApplicationView& view, ProviderContainer& scope,
                                       std::function<WindowFacade*()> facade)
    : QObject(&view.window()), _view(view), _scope(scope), _facade(std::move(facade)) {
  MainWindow& window = _view.window();
  window.setMenuBar(_menus.menuBar());
  _buttonBar = new QToolBar(&window);
  _buttonBar->setObjectName(QStringLiteral("shell-menu-button-bar"));
  _buttonBar->setMovable(false);
  // The button sits in a holder of its own, so that a shell's toolbar can borrow it.
  _buttonHolder = new QWidget;
  auto* holder = new QHBoxLayout(_buttonHolder);
  holder->setContentsMargins(0, 0, 0, 0);
  holder->addWidget(_menus.menuButton());
  _buttonBar->addWidget(_buttonHolder);
  window.addToolBar(_buttonBar);
  // The manager gets this object as its target for good; attaching a shell swaps only the target
  // behind it, so the manager needs no rewiring.
  _keys = new ShellShortcutManager(&window, *this);
  auto* watch = new WidgetWatch(&window, _scope);
  watch->follow<DesktopShellPrefs>(desktopShellPrefsProvider,
                                   [this](const DesktopShellPrefs&) { refresh(); });
  connect(&_view, &ApplicationView::localeChanged, this, [this] { refresh(); });
  refresh();
}

MainWindowCommands::~MainWindowCommands() = default;

// Default gate inputs describe a state with nothing selected, so the set is the same at every
// call. Menus, run() and runShellIntent() share it and so agree on what is enabled.
ShellActionSet MainWindowCommands::standaloneActions() {
  return enabledShellActions(ShellGateInputs{});
}

// The target is kept as a raw pointer and used only while the guarded shell pointer is set, so it
// must stay valid until the shell is destroyed. A second shell may attach before the first is gone
// and then takes over both the keys and the menu button.
void MainWindowCommands::attachShell(QObject* shell, ShellKeyTarget& target) {
  _shell = shell;
  _shellTarget = &target;
  // Qt clears guarded pointers before it emits destroyed, so when the current shell dies the test
  // below finds null and the standalone menus return. If shell A dies after B attached, the
  // pointer still holds B and nothing is reset.
  connect(shell, &QObject::destroyed, this, [this] {
    if (_shell) return;  // another shell took over meanwhile
    _shellTarget = nullptr;
    refresh();
  });
  // The menu button goes to the end of the shell's toolbar row.
  auto* widget = qobject_cast<QWidget*>(shell);
  ShellToolbar* toolbar = widget ? widget->findChild<ShellToolbar*>() : nullptr;
  if (toolbar && _menus.menuButton()) {
    // The former toolbar must let go of the button before another receives it, or two toolbars
    // would refer to one widget.
    if (_menuButtonHost && _menuButtonHost != toolbar) _menuButtonHost->setMenuButton(nullptr);
    _menuButtonHost = toolbar;
    toolbar->setMenuButton(_menus.menuButton());
  }
  followMenuButton();
}

void MainWindowCommands::takeBackMenuButton(const QObject* shell) {
  QToolButton* button = _menus.menuButton();
  // A shell that has been replaced no longer matches and is ignored, so its late farewell cannot
  // pull the button out of its successor's toolbar.
  if (!_menuButtonHost || !button || shell != _shell) return;
  _menuButtonHost->setMenuButton(nullptr);
  _menuButtonHost = nullptr;
  // Adding the button to the holder's layout also makes the holder its parent, so it no longer
  // shares the fate of the shell's toolbar.
  _buttonHolder->layout()->addWidget(button);
  followMenuButton();
}

// With a host, the button itself is shown or hidden and the small bar stays hidden. Without one,
// the button stays visible inside its holder and the bar as a whole is shown or hidden. Call it
// after each change of host or of the menu state.
void MainWindowCommands::followMenuButton() {
  QToolButton* button = _menus.menuButton();
  if (!button || !_buttonBar) return;
  const bool wanted = _menus.menuButtonWanted();
  // A toolbar that holds the button shows it; the window's own bar stays hidden then.
  button->setVisible(!_menuButtonHost || wanted);
  _buttonBar->setVisible(!_menuButtonHost && wanted);
}

void MainWindowCommands::refresh() {
  // An attached shell supplies its own menu state, which a standalone update would overwrite.
  if (shellAttached()) return;
  ShellMenuState state;
  state.prefs = _scope.read(desktopShellPrefsProvider);
  state.platformMenus = usesPlatformMenus;
  ShellMenuHandlers handlers;
  handlers.enabled = standaloneActions();
  handlers.onAction = [this](ShellAction a) { run(a); };
  // Sorting needs a message list, so these handlers do nothing; they are still set, since calling
  // an empty std::function throws.
  handlers.onSort = [](MessageSortMode) {};
  handlers.onSortDescending = [] {};
  handlers.onEdit = &runShellEdit;
  _menus.update(_view.localizations(), state, handlers);
  followMenuButton();
}

void MainWindowCommands::run(ShellAction action) {
  using namespace main_window_commands_detail;
  // Checked here as well, so a caller that skips the greyed menus cannot run a command outside the
  // standalone set.
  if (!standaloneActions().contains(action)) return;
  // Takes a plain function pointer, so the lambdas passed in cannot capture. They get the
  // preferences that update() hands over, which lets a toggle invert the current value, not one
  // read earlier.
  auto prefs = [this](DesktopShellPrefs::Changes (*change)(const DesktopShellPrefs&)) {
    _scope.notifier<DesktopShellPrefsNotifier>(desktopShellPrefsProvider)
        .update([change](const DesktopShellPrefs& p) { return p.copyWith(change(p)); });
  };
  auto push = [this](const QString& location) {
    detach(_view.router().push(location), QStringLiteral("menu: open ") + location);
  };
  // The body size is optional and moves only when it has been set; each size is clamped on its
  // own. With text 18 and body 20, one step in gives 19 and 21.
  auto zoom = [this](double delta) {
    auto& text = _scope.notifier<PrefNotifier<double>>(textSizeProvider);
    text.set(clampTextSize(_scope.read(textSizeProvider) + delta));
    if (auto body = _scope.read(bodyTextSizeProvider)) {
      _scope.notifier<PrefNotifier<std::optional<double>>>(bodyTextSizeProvider)
          .set(clampTextSize(*body + delta));
    }
  };
  switch (action) {
    case A::layoutClassic:
      return prefs([](const DesktopShellPrefs&) {
        return DesktopShellPrefs::Changes{.layout = DesktopReaderLayout::classic};
      });
    case A::layoutWide:
      return prefs([](const DesktopShellPrefs&) {
        return DesktopShellPrefs::Changes{.layout = DesktopReaderLayout::wide};
      });
    case A::layoutListOnly:
      return prefs([](const DesktopShellPrefs&) {
        return DesktopShellPrefs::Changes{.layout = DesktopReaderLayout::listOnly};
      });
    case A::toggleSidebar:
      return prefs([](const DesktopShellPrefs& p) {
        return DesktopShellPrefs::Changes{.sidebarVisible = !p.sidebarVisible()};
      });
    case A::toggleStatusBar:
      return prefs([](const DesktopShellPrefs& p) {
        return DesktopShellPrefs::Changes{.statusBarVisible = !p.statusBarVisible()};
      });
    case A::toggleMenuBar:
      return prefs([](const DesktopShellPrefs& p) {
        return DesktopShellPrefs::Changes{.menuBarVisible = !p.menuBarVisible()};
      });
    case A::listStyleAuto:
      return prefs([](const DesktopShellPrefs&) {
        return DesktopShellPrefs::Changes{.listStyle = MessageListStyle::auto_};
      });
    case A::listStyleColumns:
      return prefs([](const DesktopShellPrefs&) {
        return DesktopShellPrefs::Changes{.listStyle = MessageListStyle::columns};
      });
    case A::listStyleCards:
      return prefs([](const DesktopShellPrefs&) {
        return DesktopShellPrefs::Changes{.listStyle = MessageListStyle::cards};
      });
    case A::zoomIn:
      return zoom(1);
    case A::zoomOut:
      return zoom(-1);
    // Reset returns the text to 18 and removes a separate body size instead of giving it a number,
    // so later zoom steps leave it unset.
    case A::zoomReset:
      _scope.notifier<PrefNotifier<double>>(textSizeProvider).set(18);
      if (_scope.read(bodyTextSizeProvider)) {
        _scope.notifier<PrefNotifier<std::optional<double>>>(bodyTextSizeProvider)
            .set(std::nullopt);
      }
      return;
    case A::addressBook:
      return push(QStringLiteral("/addressbook"));
    case A::nodelist:
      return push(QStringLiteral("/nodelist"));
    case A::settings:
      return push(QStringLiteral("/settings"));
    case A::syncLog:
      return push(QStringLiteral("/log"));
    case A::about:
      return push(QStringLiteral("/about"));
    case A::quit: {
      // Guarded because the close runs later from the event loop, when the window may already be
      // gone.
      QPointer<MainWindow> window = &_view.window();
      // The facade is fetched at the moment of quitting, not at construction, so one that appears
      // later is still used.
      requestWindowClose(_facade ? _facade() : nullptr, [window] {
        // Without a facade: closed from the event loop, as the facade does.
        QTimer::singleShot(0, window, [window] {
          if (window) window->close();
        });
      });
      return;
    }
    default:
      return;
  }
}

// False means the intent was not handled here: without a shell that covers every kind other than
// an action, and actions outside the standalone set.
bool MainWindowCommands::runShellIntent(const ShellIntent& intent) {
  if (shellAttached()) return _shellTarget->runShellIntent(intent);
  if (intent.kind != ShellIntent::Kind::action) return false;
  if (!standaloneActions().contains(intent.action)) return false;
  run(intent.action);
  return true;
}

bool MainWindowCommands::insideReader(const QWidget* widget) const {
  return shellAttached() && _shellTarget->insideReader(widget);
}

bool MainWindowCommands::ownsFocus(const QWidget* focus) const {
  if (shellAttached()) return _shellTarget->ownsFocus(focus);
  // A dialog page over the main window keeps its keys.
  const QList<bool> dialogs = _view.router().stackDialogs();
  // Only the topmost page counts: a stack of page then dialog gives false, an empty stack gives
  // true.
  return dialogs.isEmpty() || !dialogs.last();
}

MainWindowCommands* installMainWindowCommands(ApplicationView& view, ProviderContainer& scope,
                                              std::function<WindowFacade*()> facade) {
  return new MainWindowCommands(view, scope, std::move(facade));
}

}  // namespace lw
